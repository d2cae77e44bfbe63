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
#include "shell/OrvoApp.h"

#include <QStringList>
#include <chrono>

namespace {

constexpr int c_nAlignCenter = -4108;
// A scan pumps events at most this often: Cancel stays prompt without an event pass per record.
constexpr auto c_pumpInterval = std::chrono::milliseconds(50);

// A fix by its own kind. A record without position carries the last fix's place for drawing,
// which must not make it a fix here.
bool IsPositioned(const CMapEpoch& e)
{
    return e.nType == ET_OK && e.lon != 0 && e.lat != 0;
}

CGeocoder* AppGeocoder()
{
    COrvoApp* pApp = GetApp();
    return pApp ? pApp->GetGeocoder() : nullptr;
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

// One vehicle's event rows from nRow on, found in one pass over its records in time order.
class CEventRows
{
public:
    CEventRows(const CSheetTable& table, int nRow, const QString& strName, const std::vector<CMapEpoch>& aEpochs,
               CEventPlaces& places, int nEvents, int& nRows, bool& bPowerOffInferred)
        : m_table(table), m_nRow(nRow), m_strName(strName), m_aEpochs(aEpochs), m_places(places), m_nEvents(nEvents),
          m_nRows(nRows), m_bPowerOffInferred(bPowerOffInferred)
    {
    }

    // The rows of record i.
    void See(int i)
    {
        if (m_nEvents & EVENTS_POWER)
            Power(i);
        // A record that lost or found the position says nothing of the ignition.
        const bool bTracking = (m_nEvents & EVENTS_TRACKING) && Tracking(i);
        if ((m_nEvents & EVENTS_IGNITION) && !bTracking)
        {
            const CMapEpoch& r = m_aEpochs[size_t(i)];
            if (r.nType == ET_IGNITION_ON)
                Write(r.t, QStringLiteral("Вкл.зажигания"), m_places.Place(i, true));
            else if (r.nType == ET_IGNITION_OFF)
                Write(r.t, QStringLiteral("Выкл.зажигания"), m_places.Place(i, true));
        }
    }

private:
    void Write(CTime32 t, const QString& strEvent, const QString& strPlace)
    {
        CTableRow v = m_table.NewRow();
        v[1] = CCellValue::Text(m_strName);
        v[2] = CCellValue::Time(t);
        v[3] = CCellValue::Text(strEvent);
        v[4] = CCellValue::Text(strPlace);
        m_table.WriteRow(m_nRow + m_nRows++, v);
    }

    // A power-on without a power-off before it gets one at the last position before it.
    void Power(int i)
    {
        const CMapEpoch& r = m_aEpochs[size_t(i)];
        if (r.nType == ET_POWER_OFF)
        {
            Write(r.t, QStringLiteral("Выкл. питания"), m_places.Place(i, true));
            m_bPowerOffSeen = true;
        }
        else if (r.nType == ET_POWER_ON)
        {
            if (!m_bPowerOffSeen)
            {
                const int p = m_places.Before(i);
                if (p >= 0)
                {
                    Write(m_aEpochs[size_t(p)].t, QStringLiteral("Выкл. питания (**)"), m_places.Address(p));
                    m_bPowerOffInferred = true;
                }
            }
            m_bPowerOffSeen = false;
            Write(r.t, QStringLiteral("Вкл. питания"), m_places.Place(i, false));
        }
    }

    // True when the record lost or found the position.
    bool Tracking(int i)
    {
        const CMapEpoch& r = m_aEpochs[size_t(i)];
        if (r.nType == ET_NO_POSITION && !m_bPositionLost)
        {
            Write(r.t, QStringLiteral("Нет позиции"), m_places.Place(i, true));
            m_bPositionLost = true;
            return true;
        }
        if (m_bPositionLost && IsPositioned(r))
        {
            Write(r.t, QStringLiteral("Есть позиция"), m_places.Address(i));
            m_bPositionLost = false;
            return true;
        }
        return false;
    }

    const CSheetTable& m_table;
    const int m_nRow;
    const QString& m_strName;
    const std::vector<CMapEpoch>& m_aEpochs;
    CEventPlaces& m_places;
    const int m_nEvents;
    int& m_nRows;
    bool& m_bPowerOffInferred;
    bool m_bPowerOffSeen = false;
    bool m_bPositionLost = false;
};

// The pumps of a scan: at its first record, then whenever the clock has moved on by the pump
// interval.
class CPumpSpacing
{
public:
    explicit CPumpSpacing(const EventsPumpClock& fnClock) : m_fnClock(fnClock) {}

    bool Due()
    {
        const Clock::time_point tNow = m_fnClock ? m_fnClock() : Clock::now();
        if (m_bPumped && tNow - m_tLast < c_pumpInterval)
            return false;
        m_bPumped = true;
        m_tLast = tNow;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    const EventsPumpClock& m_fnClock;
    bool m_bPumped = false;
    Clock::time_point m_tLast;
};

// The sheet's title: the chosen event groups and the period.
void WriteEventsTitle(CXLEzAutomation& xl, int nEvents, const CGpsCondition& query)
{
    QStringList aGroups;
    if (nEvents & EVENTS_POWER)
        aGroups << QStringLiteral("включения питания");
    if (nEvents & EVENTS_TRACKING)
        aGroups << QStringLiteral("срывов слежения");
    if (nEvents & EVENTS_IGNITION)
        aGroups << QStringLiteral("включения зажигания");
    WritePeriodTitle(xl, 1, QStringLiteral("Контроль событий %1 за период").arg(aGroups.join(QStringLiteral(", "))),
                     query.tFrom, query.tTo);
    xl.MergeCells(1, 1, 4, 1);
    EventsTable(xl).WriteHeadings(3);
    xl.SetRangeBorders(1, 3, 4, 3);
}

// What the marks of the places say, two rows below the last row.
void WriteEventsNotes(CXLEzAutomation& xl, int nRow, bool bPowerOffInferred)
{
    xl.SetCellText(2, nRow + 2,
                   QStringLiteral("* Место события определяется по предыдущему (-) или следующему (+) результату "
                                  "позиционирования"));
    if (bPowerOffInferred)
        xl.SetCellText(2, nRow + 3,
                       QStringLiteral("** Время и место выключения питания определяется по последнему "
                                      "позиционированию перед включением питания"));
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
    if (!pGeocoder)
        pGeocoder = AppGeocoder();
    IGpsNodeDb* pDb = rover.GetDb();
    const std::vector<CMapEpoch>& aEpochs = pTrack->m_aHistory;
    CEventPlaces places(aEpochs, pGeocoder, pDb ? pDb->GetVectorMap() : nullptr, pDb ? pDb->GetGeoDict() : nullptr);
    const QString strName = rover.GetName();
    const CSheetTable table = EventsTable(xl);
    CEventRows rows(table, nRow, strName, aEpochs, places, nEvents, nRows, bPowerOffInferred);
    CPumpSpacing pumps(fnPumpClock);
    const int n = int(aEpochs.size());
    for (int i = 0; i < n; places.Passed(i), ++i)
    {
        const CMapEpoch& r = aEpochs[size_t(i)];
        if (r.t < query.tFrom)
            continue;
        if (r.t > query.tTo)
            break;
        rows.See(i);
        if (pProgress && pumps.Due())
        {
            pProgress->PeekAndPump(true);
            // The rows so far stay; no "none" row for a scan cut short.
            if (pProgress->Cancelled())
                return true;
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
    const std::vector<uint32_t> aIds = RoverIds(aRovers);
    std::unique_ptr<IProgress> pProgress =
        OpenRoversProgress(QStringLiteral("Формирование отчета о событиях"), aIds.size());

    CGeocoder* pGeocoder = hooks.pGeocoder ? hooks.pGeocoder : AppGeocoder();
    CGeocodeModeScope mode(pGeocoder);

    CXLEzAutomation xl(true);
    // Checked before the long run, not after it.
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(CXLEzAutomation::NotReadyText());
        xl.Quit();
        return;
    }
    xl.SetWorksheetName(QStringLiteral("События"));
    WriteEventsTitle(xl, nEvents, query);

    int nRow = 4;
    bool bPowerOffInferred = false;
    bool bCancelled = false;
    for (size_t i = 0; i < aIds.size(); ++i)
    {
        CRoverReportStep step(view, aIds[i], query);
        CGpsRoverInfo* pRover = step.Begin(*pProgress, int(i), bCancelled);
        if (bCancelled)
            break;
        if (!pRover)
            continue;

        int nRows = 0;
        CRoverReport report;
        // The columns are fitted once below: a fit measures every cell of its column.
        if (report.BuildEventsReport(bPowerOffInferred, *pRover, step.Query(), nEvents, xl, nRow, nRows, pProgress.get(),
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
        WriteEventsNotes(xl, nRow, bPowerOffInferred);
    pProgress.reset();
    // The facade tells the user when the workbook cannot be saved or opened.
    xl.Release();
}
