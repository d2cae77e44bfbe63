#include "reports/EventsReport.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "history/GpsCondition.h"
#include "history/GpsNodeDb.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "mapcontent/Geocoder.h"
#include "reports/ReportScopes.h"
#include "reports/RoverReport.h"
#include "reports/SheetTable.h"
#include "reports/XLEzAutomation.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"

#include <QStringList>
#include <chrono>

namespace {

const QString c_strNoExcel = QStringLiteral("Не удалось запустить MS Excel. Может быть, он не установлен?");
constexpr int c_nAlignCenter = -4108;
constexpr int c_nPeriodFill = 38;
// A scan pumps events at most this often: Cancel stays prompt without an event pass per record.
constexpr auto c_pumpInterval = std::chrono::milliseconds(50);

// A fix by its own kind. A record without position carries the last fix's place for drawing,
// which must not make it a fix here.
bool IsPositioned(const CMapEpoch& e)
{
    return e.nType == ET_OK && e.lon != 0 && e.lat != 0;
}

// The places of one vehicle's events: the nearest positions before and after a record, found
// once per stretch of records without position, and their addresses.
class CEventPlaces
{
public:
    CEventPlaces(const std::vector<CMapEpoch>& aEpochs, IPointGeocoder* pGeocoder, IMapLocator* pMap, CGeoDict* pDict)
        : m_aEpochs(aEpochs), m_pGeocoder(pGeocoder), m_pMap(pMap), m_pDict(pDict)
    {
    }

    // Called for every record in order, so that the nearest earlier position is known.
    void Passed(int i)
    {
        if (IsPositioned(m_aEpochs[size_t(i)]))
            m_nLast = i;
    }
    int Before(int) const { return m_nLast; }
    int After(int i)
    {
        // The answer for an earlier record holds while it lies beyond i: nothing in between has
        // a position.
        if (m_nAfterFor < 0 || m_nAfterFor > i || (m_nAfter != -1 && m_nAfter <= i))
        {
            m_nAfter = FindPositionedEpoch(m_aEpochs, i, false);
            m_nAfterFor = i;
        }
        return m_nAfter;
    }
    QString Address(int i)
    {
        if (!m_pGeocoder)
            return {};
        const CMapEpoch& e = m_aEpochs[size_t(i)];
        return m_pGeocoder->GetAddressOfPoint(m_pMap, m_pDict, QPoint(e.x, e.y), e.lon, e.lat);
    }
    // "%s (- %s *)" by the nearest earlier position, "%s (+ %s *)" by the next one.
    QString Place(int i, bool bPrevious)
    {
        const int p = bPrevious ? Before(i) : After(i);
        if (p < 0)
            return {};
        const QString strAddress = Address(p);
        if (strAddress.isEmpty())
            return {};
        const int64_t t0 = m_aEpochs[size_t(i)].t.GetTime();
        const int64_t t1 = m_aEpochs[size_t(p)].t.GetTime();
        return QStringLiteral("%1 (%2 %3 *)")
            .arg(strAddress, bPrevious ? QStringLiteral("-") : QStringLiteral("+"),
                 FormatEventElapsed(bPrevious ? t0 - t1 : t1 - t0));
    }

private:
    const std::vector<CMapEpoch>& m_aEpochs;
    IPointGeocoder* m_pGeocoder;
    IMapLocator* m_pMap;
    CGeoDict* m_pDict;
    int m_nLast = -1;
    int m_nAfter = -1;
    int m_nAfterFor = -1;
};

// The rows' columns: the time a date of the spreadsheet's, so that events sort and subtract.
CSheetTable EventsTable(CXLEzAutomation& xl)
{
    return CSheetTable(xl, {{QStringLiteral("ТС")},
                            {QStringLiteral("Время"), ECellKind::dateTime},
                            {QStringLiteral("Событие")},
                            {QStringLiteral("Место")}});
}

} // namespace

int FindPositionedEpoch(const std::vector<CMapEpoch>& aEpochs, int nIndex, bool bBackward)
{
    const int n = int(aEpochs.size());
    if (nIndex < 0 || nIndex > n)
        return -1;
    if (bBackward)
    {
        for (int i = std::min(nIndex, n) - 1; i >= 0; --i)
            if (IsPositioned(aEpochs[size_t(i)]))
                return i;
        return -1;
    }
    for (int i = nIndex + 1; i < n; ++i)
        if (IsPositioned(aEpochs[size_t(i)]))
            return i;
    return -1;
}

QString FormatEventElapsed(int64_t s)
{
    if (s < 0)
        s = 0;
    const int64_t nDays = s / 86400;
    if (nDays >= 1)
        return QStringLiteral("%1 дн. %2 час.").arg(nDays).arg(s / 3600 - 24 * nDays);
    const int64_t nHours = s / 3600;
    if (nHours >= 1)
        return QStringLiteral("%1 час. %2 мин").arg(nHours).arg(s / 60 - 60 * nHours);
    return QStringLiteral("%1 мин").arg(s / 60);
}

bool CRoverReport::BuildEventsReport(bool& bPowerOffInferred, CGpsRoverInfo& rover, const CGpsCondition& query,
                                     int nEvents, CXLEzAutomation& xl, int nRow, int& nRows, IProgress* pProgress,
                                     IPointGeocoder* pGeocoder, bool bFitColumns,
                                     const std::function<std::chrono::steady_clock::time_point()>& fnPumpClock)
{
    nRows = 0;
    CRoverTrack* pTrack = rover.GetTrack();
    if (!rover.GetVisObject() || !pTrack)
        return false;
    IGpsNodeDb* pDb = rover.GetDb();
    const std::vector<CMapEpoch>& aEpochs = pTrack->m_aHistory;
    CEventPlaces places(aEpochs, pGeocoder, pDb ? pDb->GetVectorMap() : nullptr, pDb ? pDb->GetGeoDict() : nullptr);
    const QString strName = rover.GetName();
    const CSheetTable table = EventsTable(xl);

    auto writeRow = [&](CTime32 t, const QString& strEvent, const QString& strPlace) {
        CTableRow v = table.NewRow();
        v[1] = CCellValue::Text(strName);
        v[2] = CCellValue::Time(t);
        v[3] = CCellValue::Text(strEvent);
        v[4] = CCellValue::Text(strPlace);
        table.WriteRow(nRow + nRows++, v);
    };

    bool bPowerOffSeen = false;
    bool bPositionLost = false;
    using Clock = std::chrono::steady_clock;
    const auto now = [&] { return fnPumpClock ? fnPumpClock() : Clock::now(); };
    bool bPumped = false;
    Clock::time_point tLastPump;
    const int n = int(aEpochs.size());
    for (int i = 0; i < n; places.Passed(i), ++i)
    {
        const CMapEpoch& r = aEpochs[size_t(i)];
        if (r.t < query.tFrom)
            continue;
        if (r.t > query.tTo)
            break;

        if (nEvents & EVENTS_POWER)
        {
            if (r.nType == ET_POWER_OFF)
            {
                writeRow(r.t, QStringLiteral("Выкл. питания"), places.Place(i, true));
                bPowerOffSeen = true;
            }
            else if (r.nType == ET_POWER_ON)
            {
                if (!bPowerOffSeen)
                {
                    const int p = places.Before(i);
                    if (p >= 0)
                    {
                        writeRow(aEpochs[size_t(p)].t, QStringLiteral("Выкл. питания (**)"), places.Address(p));
                        bPowerOffInferred = true;
                    }
                }
                bPowerOffSeen = false;
                writeRow(r.t, QStringLiteral("Вкл. питания"), places.Place(i, false));
            }
        }
        bool bIgnitionTest = true;
        if (nEvents & EVENTS_TRACKING)
        {
            if (r.nType == ET_NO_POSITION && !bPositionLost)
            {
                writeRow(r.t, QStringLiteral("Нет позиции"), places.Place(i, true));
                bPositionLost = true;
                bIgnitionTest = false;
            }
            else if (bPositionLost && IsPositioned(r))
            {
                writeRow(r.t, QStringLiteral("Есть позиция"), places.Address(i));
                bPositionLost = false;
                bIgnitionTest = false;
            }
        }
        if ((nEvents & EVENTS_IGNITION) && bIgnitionTest)
        {
            if (r.nType == ET_IGNITION_ON)
                writeRow(r.t, QStringLiteral("Вкл.зажигания"), places.Place(i, true));
            else if (r.nType == ET_IGNITION_OFF)
                writeRow(r.t, QStringLiteral("Выкл.зажигания"), places.Place(i, true));
        }

        if (pProgress)
        {
            const Clock::time_point tNow = now();
            if (!bPumped || tNow - tLastPump >= c_pumpInterval)
            {
                bPumped = true;
                tLastPump = tNow;
                pProgress->PeekAndPump(true);
                // The rows so far stay; no "none" row for a scan cut short.
                if (pProgress->Cancelled())
                    return true;
            }
        }
    }

    if (nRows == 0)
    {
        xl.SetCellText(1, nRow, strName);
        xl.SetCellText(2, nRow, QStringLiteral("Событий не обнаружено"));
        xl.MergeCells(2, nRow, 4, nRow);
        xl.SetCellAlignment(2, nRow, c_nAlignCenter);
        nRows = 1;
    }
    if (bFitColumns)
        for (int c = 1; c <= 4; ++c)
            xl.AutoFitColumn(c);
    return true;
}

void ReportEvents(CGpsDlg& dlg, const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query, int nEvents,
                  const CEventsReportHooks& hooks)
{
    if (aRovers.empty())
        return;
    // Engine steps that would change the tree wait while the report pumps events.
    CGpsDlg::CBusyMark busy;
    CGpsTreeView& view = dlg.View();
    std::vector<uint32_t> aIds;
    for (const CGpsRoverInfo* p : aRovers)
        aIds.push_back(p ? p->m_nID : 0);

    std::unique_ptr<IProgress> pProgress = OpenProgressWindow(QStringLiteral("Формирование отчета о событиях"));
    pProgress->SetText("%s", "");
    pProgress->SetRange(0, int(aIds.size()), 1);

    CGeocoder* pGeocoder = hooks.pGeocoder;
    CGeocodeModeScope mode(pGeocoder);

    CXLEzAutomation xl(true);
    // Checked before the long run, not after it.
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(c_strNoExcel);
        xl.Quit();
        return;
    }
    xl.SetWorksheetName(QStringLiteral("События"));

    QStringList aGroups;
    if (nEvents & EVENTS_POWER)
        aGroups << QStringLiteral("включения питания");
    if (nEvents & EVENTS_TRACKING)
        aGroups << QStringLiteral("срывов слежения");
    if (nEvents & EVENTS_IGNITION)
        aGroups << QStringLiteral("включения зажигания");
    xl.SetCellText(1, 1, QStringLiteral("Контроль событий %1 за период").arg(aGroups.join(QStringLiteral(", "))));
    xl.SetCellFontSize(1, 1, 12);
    xl.SetCellBold(1, 1, true);
    xl.MergeCells(1, 1, 4, 1);
    xl.SetCellText(7, 1, QStringLiteral("с"));
    const CSheetTable period(xl, {{}, {}, {}, {}, {}, {}, {}, {QString(), ECellKind::date}, {}, {QString(), ECellKind::date}});
    period.WriteCell(8, 1, CCellValue::Time(query.tFrom));
    xl.SetCellText(9, 1, QStringLiteral("по"));
    period.WriteCell(10, 1, CCellValue::Time(query.tTo));
    for (int c = 7; c <= 10; ++c)
    {
        xl.SetCellFontSize(c, 1, 12);
        xl.SetCellBold(c, 1, true);
        xl.SetCellAlignment(c, 1, c_nAlignCenter);
    }
    xl.SetCellInteriorColor(8, 1, c_nPeriodFill);
    xl.SetCellInteriorColor(10, 1, c_nPeriodFill);
    EventsTable(xl).WriteHeadings(3);
    xl.SetRangeBorders(1, 3, 4, 3);

    int nRow = 4;
    bool bPowerOffInferred = false;
    bool bCancelled = false;
    for (size_t i = 0; i < aIds.size(); ++i)
    {
        const uint32_t nId = aIds[i];
        CGpsRoverInfo* pRover = RoverOf(FindRoverItem(view, {}, nId));
        if (!pRover)
            continue;
        pProgress->SetPos(int(i));
        pProgress->SetText("Формирование отчета для %s", qUtf8Printable(pRover->GetName()));
        pProgress->PeekAndPump(true);
        if (pProgress->Cancelled())
        {
            bCancelled = true;
            break;
        }
        CTreeCursor item = FindRoverItem(view, {}, nId);
        if (!RoverOf(item))
            continue;

        // The query outlives the scope below: the loaded segments point at it until cleared.
        CGpsCondition q(query);
        q.m_nCheck = 1;
        const bool bShown = item.GetStateImage() == 2;
        CRoverScratchScope scratch(view, nId, bShown);
        pRover = scratch.Load(q, pProgress.get(), bCancelled);
        if (bCancelled)
            break;
        if (!pRover)
            continue;

        int nRows = 0;
        CRoverReport report;
        // The columns are fitted once below: a fit measures every cell of its column.
        if (report.BuildEventsReport(bPowerOffInferred, *pRover, q, nEvents, xl, nRow, nRows, pProgress.get(),
                                     pGeocoder, false, hooks.fnPumpClock) &&
            nRows > 0)
        {
            xl.SetRangeBorders(1, nRow, 4, nRow + nRows - 1);
            nRow += nRows;
        }
        // A cancel during the scan keeps this vehicle's rows; the next vehicle is not begun.
        if (pProgress->Cancelled())
        {
            bCancelled = i + 1 < aIds.size();
            break;
        }
    }

    for (int c = 1; c <= 4; ++c)
        xl.AutoFitColumn(c);
    if (!bCancelled)
    {
        nRow += 2;
        xl.SetCellText(2, nRow,
                       QStringLiteral("* Место события определяется по предыдущему (-) или следующему (+) результату "
                                      "позиционирования"));
        if (bPowerOffInferred)
            xl.SetCellText(2, nRow + 1,
                           QStringLiteral("** Время и место выключения питания определяется по последнему "
                                          "позиционированию перед включением питания"));
    }
    pProgress.reset();
    // The facade tells the user when the workbook cannot be saved or opened.
    xl.Release();
}
