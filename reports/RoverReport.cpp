#include "reports/RoverReport.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "history/FuelBreak.h"
#include "history/FuelFilters.h"
#include "history/FuelTankSettings.h"
#include "history/GpsCondition.h"
#include "history/GpsNode.h"
#include "history/GpsNodeDb.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/PlaceCache.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"
#include "reports/RoverRunRows.h"
#include "reports/SheetTable.h"
#include "reports/XLEzAutomation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int c_nCentre = -4108;
constexpr int c_nRightAlign = -4152;
constexpr int c_nFillDates = 38;
constexpr int c_nFillName = 43;
constexpr uint32_t c_crRed = 255;
const QString c_strNoExcel = QStringLiteral("Не удалось запустить MS Excel. Может быть, он не установлен?");

// The columns every section starts with: number, trip or stop, place, date, start, end.
std::vector<CSheetColumn> SegmentColumns()
{
    return {{QStringLiteral("№ пп"), ECellKind::number, "0"},
            {QStringLiteral("Движение/ Остановка")},
            {QStringLiteral("Место стоянки")},
            {QStringLiteral("Дата"), ECellKind::date},
            {QStringLiteral("Начало"), ECellKind::clock},
            {QStringLiteral("Конец"), ECellKind::clock}};
}

// The sections' tables: the segment columns followed by the section's own.
std::vector<CSheetColumn> SectionColumns(std::initializer_list<CSheetColumn> aOwn)
{
    std::vector<CSheetColumn> a = SegmentColumns();
    a.insert(a.end(), aOwn);
    return a;
}

// Columns 1 to 6 of a segment's row.
void FillSegment(CTableRow& row, int nNumber, const QString& strKind, const QString& strPlace, CTime32 t0, CTime32 t1)
{
    row[1] = CCellValue::Num(nNumber);
    row[2] = CCellValue::Text(strKind);
    row[3] = CCellValue::Text(strPlace);
    row[4] = CCellValue::Time(t0);
    row[5] = CCellValue::Time(t0);
    row[6] = CCellValue::Time(t1);
}

// A stop's place; one that no search could name says so rather than leave the cell empty.
QString PlaceOf(const CTrajSegment& s)
{
    return s.strGeoName.isEmpty() ? QStringLiteral("место не определено") : s.strGeoName;
}

CCellValue TextOr(bool bNumber, double d, const QString& strText)
{
    return bNumber ? CCellValue::Num(d) : CCellValue::Text(strText);
}

bool InPeriod(CTime32 t, const CGpsCondition& q)
{
    return !(t < q.tFrom) && !(q.tTo < t);
}

void StyleCells(CXLEzAutomation& xl, int nRow, int nColumn1, int nColumn2, double dSize, bool bBold = false)
{
    for (int c = nColumn1; c <= nColumn2; ++c)
    {
        xl.SetCellAlignment(c, nRow, c_nCentre);
        xl.SetCellFontSize(c, nRow, dSize);
        if (bBold)
            xl.SetCellBold(c, nRow, true);
    }
}

// A section's title over columns 1 to 15 and the table's headings in the next row, framed;
// nRow ends on the first data row.
void WriteTitleAndHeadings(CXLEzAutomation& xl, int& nRow, const QString& strTitle, const CSheetTable& table)
{
    xl.SetCellText(1, nRow, strTitle);
    xl.MergeCells(1, nRow, 15, nRow);
    xl.SetCellAlignment(1, nRow, c_nCentre);
    ++nRow;
    table.WriteHeadings(nRow);
    const int n = table.Width();
    for (int c = 1; c <= n; ++c)
    {
        xl.SetCellBold(c, nRow, true);
        if (c != 3)
            xl.SetCellWrapText(c, nRow, true);
        xl.SetCellFontSize(c, nRow, 9);
        xl.SetCellAlignment(c, nRow, c_nCentre);
    }
    xl.SetRangeBorders(1, nRow, n, nRow);
    ++nRow;
}

// The period's dates in the title row of a sheet: "с" start "по" end in columns 7 to 10.
void WritePeriodCells(CXLEzAutomation& xl, int nRow, const CGpsCondition& q)
{
    const auto style = [&](int c, bool bFill) {
        xl.SetCellFontSize(c, nRow, 12);
        xl.SetCellBold(c, nRow, true);
        xl.SetCellAlignment(c, nRow, c_nCentre);
        if (bFill)
            xl.SetCellInteriorColor(c, nRow, c_nFillDates);
    };
    const CSheetTable dates(xl, {{}, {}, {}, {}, {}, {}, {}, {QString(), ECellKind::date}, {}, {QString(), ECellKind::date}});
    xl.SetCellText(7, nRow, QStringLiteral("с"));
    dates.WriteCell(8, nRow, CCellValue::Time(q.tFrom));
    xl.SetCellText(9, nRow, QStringLiteral("по"));
    dates.WriteCell(10, nRow, CCellValue::Time(q.tTo));
    for (int c = 7; c <= 10; ++c)
        style(c, c == 8 || c == 10);
}

// A missing start level takes the end level and the other way round.
void CompleteLevels(CTrajSegment& s)
{
    if (s.nFuel0 == -1 && s.nFuel1 != -1)
    {
        s.nFuel0 = s.nFuel1;
        s.tFuel0 = s.tFuel1;
    }
    else if (s.nFuel1 == -1 && s.nFuel0 != -1)
    {
        s.nFuel1 = s.nFuel0;
        s.tFuel1 = s.tFuel0;
    }
}

// The detected refuels and drains as the sections read them: (time, litres, seconds).
struct CFuelEvents
{
    std::vector<CF2DPoint> aFills, aDrains;
    std::vector<double> aFillLevels, aFillDurations, aDrainLevels, aDrainDurations;

    // The history's fuel pipeline over the samples of one tank (a copy of its settings).
    void Detect(CFuelTankSettings tank, const std::vector<CRoverFuelLevelItem>& aSamples, const CRoverTrack& track,
                std::vector<CTrajSegment>& aSegments)
    {
        CFuelBreaks breaks;
        FuelFilters::DetectFuel(tank, FuelFilters::ToFuelSeries(aSamples), track.m_aHistory, track.m_aUnreadDays,
                                breaks);
        FillFuelBreakSeries(breaks, aFills, aDrains, aFillLevels, aFillDurations, aDrainLevels, aDrainDurations,
                            aSegments);
    }

    // The litres of the events of one series whose point time lies in the segment; an event
    // that runs past the segment's end sets its end level (and the next one's start level) from
    // the last sample of the event.
    static double Sum(const std::vector<CF2DPoint>& aPoints, const std::vector<double>& aDurations,
                      const std::vector<CRoverFuelLevelItem>& aSamples, std::vector<CTrajSegment>& aSegments, size_t i)
    {
        CTrajSegment& s = aSegments[i];
        double dSum = 0;
        for (size_t k = 0; k < aPoints.size(); ++k)
        {
            const CTime32 t(int32_t(aPoints[k].x));
            if (t < s.tTime0 || !(t < s.tTime1))
                continue;
            dSum += aPoints[k].y;
            const CTime32 tEnd = t + CTimeSpan32(int32_t(aDurations[k]));
            if (s.tTime1 < tEnd)
                s.SetFuelLevels(aSamples, t, tEnd, i + 1 < aSegments.size() ? &aSegments[i + 1] : nullptr);
        }
        return dSum;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Engine hours

void CIgnHours::FromSegments(uint8_t nChannel, const std::vector<CTrajSegment>& aSegments)
{
    nType = nChannel;
    bPresent = 0;
    dwTotal = 0;
    for (const CTrajSegment& s : aSegments)
        if (s.eType == CTrajSegment::TS_MOVE)
        {
            dwTotal += uint32_t(std::max(0, s.Duration()));
            bPresent = 1;
        }
}

QString CIgnHours::GetEngineName(bool bGenitive) const
{
    if (nType == ET_IGNITION1)
        return bGenitive ? QStringLiteral("главного двигателя") : QStringLiteral("главный двигатель");
    return (bGenitive ? QStringLiteral("двигателя %1") : QStringLiteral("двигатель %1")).arg(int(nType) - 29);
}

double CIgnHours::Hours() const
{
    return double(dwTotal / 3600) + double((dwTotal % 3600) / 60) / 60;
}

double CRoverReport::EngineHoursAt(CTime32 t, const CRoverTrack& track, double dDefault)
{
    double d = dDefault;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        if (t < e.t)
            break;
        if (e.nType == ET_ENGINE_HOURS1)
            d = double(int32_t(uint32_t(e.wValue2) << 16 | e.wValue1)) / 3600;
    }
    return d;
}

// ---------------------------------------------------------------------------------------------
// The workbook

bool CRoverReport::BuildWorkbook(CGpsRoverInfo& rover, const CGpsCondition& query, bool bVisible,
                                 const QString* pFileName, IProgress* pProgress)
{
    CRoverTrack* pTrack = rover.GetVisObject() ? rover.GetTrack() : nullptr;
    if (!pTrack)
        return false;
    CRoverTrack& track = *pTrack;
    // The engine, sensor and stop tables name the same stops again: each spot is searched once.
    CPlaceCache places;
    const CPlaceCache::CScope placeScope(places);

    CXLEzAutomation xl(bVisible);
    // Every way out: an invisible workbook is dropped, a visible one written and shown here, so
    // that a workbook that could not be written is no success.
    const auto finish = [&](bool bResult) {
        if (!bVisible)
            xl.Quit();
        else if (!xl.Release())
            return false;
        return bResult;
    };
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(c_strNoExcel);
        xl.Quit();
        return false;
    }

    // Header block.
    xl.SetWorksheetName(QStringLiteral("Маршрут и топливо"));
    xl.SetCellText(1, 1, QStringLiteral("Контроль заправок-сливов топлива за период"));
    xl.SetCellFontSize(1, 1, 12);
    xl.SetCellBold(1, 1, true);
    WritePeriodCells(xl, 1, query);
    if (rover.m_dwServiceFlags & 4)
    {
        xl.SetCellText(1, 2,
                       QStringLiteral("ВНИМАНИЕ! Датчик топлива не работает либо не откалиброван! По вопросам калибровки "
                                      "обратитесь, пожалуйста, по тел. (000)111-22-33"));
        xl.SetCellFontSize(1, 2, 10);
        xl.SetCellBold(1, 2, true);
        xl.SetCellFontColor(1, 2, c_crRed);
    }
    const auto filled = [&](int c, int r, const CCellValue& value, int nFill) {
        if (value.Type() == CCellValue::number)
        {
            xl.SetCellNumber(c, r, value.Value());
            xl.SetCellNumberFormat(c, r, QStringLiteral("0"));
        }
        else
            xl.SetCellText(c, r, value.String());
        xl.SetCellAlignment(c, r, c_nCentre);
        xl.SetCellInteriorColor(c, r, nFill);
    };
    const auto label = [&](int r, const QString& text) {
        xl.SetCellText(5, r, text);
        xl.MergeCells(5, r, 7, r);
        xl.SetCellAlignment(5, r, c_nRightAlign);
    };
    xl.SetCellText(1, 3, QStringLiteral("Имя трансп.средства"));
    filled(3, 3, CCellValue::Text(rover.GetName()), c_nFillName);
    label(3, QStringLiteral("Устройство слежения"));
    filled(8, 3, CCellValue::Num(rover.m_nID), c_nFillDates);
    xl.SetCellText(9, 3, QStringLiteral("(номер трекера)"));
    // The thresholds of the tank as the route table's detection takes it.
    std::vector<CRoverFuelLevelItem> aFuels;
    track.GetFuelLevels(aFuels);
    CFuelTankSettings tank = CFuelTankSettings::Of(rover);
    FuelFilters::SeeLevels(tank, FuelFilters::ToFuelSeries(aFuels), track.m_aUnreadDays);
    label(5, QStringLiteral("\"Разрешеный слив\""));
    filled(8, 5, CCellValue::Num(tank.MinDrain()), c_nFillDates);
    xl.SetCellText(9, 5, QStringLiteral("литров"));
    label(6, QStringLiteral("Минимальная заправка"));
    filled(8, 6, CCellValue::Num(tank.MinFill()), c_nFillDates);
    xl.SetCellText(9, 6, QStringLiteral("литров"));

    int nRow = 8;
    m_nTailRow = 0;
    CIgnHoursList aHours;
    const bool bConsumption = track.HasEpochType(ET_CONSUMPTION1);
    if (!aFuels.empty() || !bConsumption)
        WriteRouteTable(xl, aFuels, track, rover, query, nRow, aHours, pProgress);
    if (bConsumption)
        WriteFuelConsumptionBlock(xl, true, rover, track, query, nRow);

    if (pProgress)
    {
        pProgress->PeekAndPump(true);
        if (pProgress->Cancelled())
            return finish(true);
    }

    WriteEngineBlock(xl, rover, track, query, nRow, aHours);
    WriteFuelConsumptionBlock(xl, false, rover, track, query, nRow);

    if (!aHours.empty())
    {
        // Back into the gap below the last totals row, but never onto a line written there.
        nRow = std::max(nRow - 2, m_nTailRow + 2);
        const QString strLabel =
            track.HasEpochType(ET_ENGINE_HOURS1) ? QStringLiteral("Время работы ") : QStringLiteral("Моточасы для ");
        int nLines = 0;
        for (const CIgnHours& h : aHours)
        {
            if (!h.bPresent)
                continue;
            xl.SetCellText(3, nRow + nLines, strLabel + h.GetEngineName(true));
            xl.SetCellNumber(4, nRow + nLines, h.Hours());
            xl.SetCellNumberFormat(4, nRow + nLines, QStringLiteral("0.00\" час\""));
            ++nLines;
        }
        if (nLines > 0)
            xl.SetRangeBorders(3, nRow, 4, nRow + nLines - 1);
        nRow += nLines + 1;
    }

    for (int c = 3; c <= 8; ++c)
        xl.AutoFitColumn(c);

    xl.SetCellText(3, nRow,
                   QStringLiteral("*  - длительность интервала движения меньше 15 минут или показания датчика некорректны, "
                                  "поэтому оценка расхода топлива не осуществляется."));
    xl.SetCellText(3, nRow + 1,
                   QStringLiteral("** - длительность стоянки меньше 15 минут или показания датчика некорректны, поэтому "
                                  "оценка расхода топлива не осуществляется"));
    nRow += 3;
    xl.FreezePanes(1, 10, true);

    static const uint8_t aTemperatures[] = {ET_TEMPERATURE1, ET_TEMPERATURE2, ET_TEMPERATURE3, ET_TEMPERATURE4,
                                            ET_TEMPERATURE5, ET_TEMPERATURE6, ET_TEMPERATURE7, ET_TEMPERATURE8};
    if (track.HasAnyEpochType(aTemperatures, 8))
    {
        xl.AddWorksheet(QStringLiteral("Температура"));
        int nSheetRow = 1;
        WriteTemperatureSheet(xl, nSheetRow, track, query);
    }
    if (track.HasEpochType(ET_CRANE_BOOM))
    {
        xl.AddWorksheet(QStringLiteral("Стрела крана"));
        int nSheetRow = 1;
        WriteCraneBoomSheet(xl, nSheetRow, track, query);
    }
    xl.SelectWorksheet(0);

    if (pFileName && !xl.SaveAs(*pFileName, -4143))
    {
        ShowCoreMessageBox(QStringLiteral("Не удалось сохранить отчет в файл %1").arg(*pFileName));
        return finish(false);
    }
    return finish(true);
}

// ---------------------------------------------------------------------------------------------
// Route table

void CRoverReport::WriteRouteTable(CXLEzAutomation& xl, const std::vector<CRoverFuelLevelItem>& aFuels,
                                   CRoverTrack& track, CGpsRoverInfo& rover, const CGpsCondition& query, int& nRow,
                                   CIgnHoursList& aHours, IProgress* pProgress)
{
    const bool bHours = track.HasEpochType(ET_ENGINE_HOURS1);
    std::vector<CSheetColumn> aColumns = SectionColumns({{QStringLiteral("Длит."), ECellKind::duration},
                                                         {QStringLiteral("Пробег"), ECellKind::number, "0.0"},
                                                         {QStringLiteral("Топливо нач."), ECellKind::number, "0"},
                                                         {QStringLiteral("Топливо кон."), ECellKind::number, "0"},
                                                         {QStringLiteral("Расход топлива"), ECellKind::number, "0"},
                                                         {QStringLiteral("Заправки"), ECellKind::number, "0"},
                                                         {QStringLiteral("Сливы"), ECellKind::number, "0"},
                                                         {QStringLiteral("Расход л/100км в движении"), ECellKind::number, "0.0"},
                                                         {QStringLiteral("Расход л/час на стоянке"), ECellKind::number, "0.0"},
                                                         {QStringLiteral("Расход л/100км (всего)"), ECellKind::number, "0.0"}});
    if (bHours)
        aColumns.push_back({QStringLiteral("Моточасы"), ECellKind::number, "0.00"});
    const CSheetTable table(xl, std::move(aColumns));
    const int N = table.Width();
    int r = nRow;
    WriteTitleAndHeadings(xl, r, QStringLiteral("Маршрут движения"), table);

    // The shown history stays as it is: the levels are completed on a copy.
    std::vector<CTrajSegment> aSegments = track.m_aSegments;
    CFuelEvents events;
    if (rover.m_bDetectFuelBreaks)
        events.Detect(CFuelTankSettings::Of(rover), aFuels, track, aSegments);
    const bool bFuels = !aFuels.empty();

    const double dUnset = std::numeric_limits<double>::quiet_NaN();
    double dPrevHours = dUnset;
    int w = 0;
    CTime32 tEarliest, tLatest;
    double dRun = 0, dMoveRun = 0, dMoveCons = 0, dStopCons = 0, dFills = 0, dDrains = 0;
    int64_t nStopSeconds = 0;
    // The levels' fall of the stretches of rows between days that could not be read: the
    // change of level across such a day is nobody's consumption.
    int nFirstLevel = -1, nLastLevel = -1;
    double dLevelFall = 0;
    bool bLevels = false;
    const auto closeStretch = [&] {
        if (nFirstLevel != -1 && nLastLevel != -1)
        {
            dLevelFall += double(nFirstLevel) - nLastLevel;
            bLevels = true;
        }
        nFirstLevel = nLastLevel = -1;
    };
    // A day whose data could not be read whole is a note row where it lies among the trips and
    // stops.
    const std::vector<CUnreadDay> aUnread = CRoverRunRows::UnreadDaysInPeriod(track, query);
    size_t nUnread = 0;
    int nNotes = 0;
    const auto noteUnreadBefore = [&](CTime32 t) {
        for (; nUnread < aUnread.size() && !(t < aUnread[nUnread].LostFrom()); ++nUnread, ++nNotes)
        {
            const int row = r + w + nNotes;
            table.WriteNote(row, UnreadDayText(aUnread[nUnread]));
            xl.SetCellFontColor(1, row, 255);
            closeStretch();
        }
    };
    for (size_t i = 0; i < aSegments.size(); ++i)
    {
        if (pProgress)
        {
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled())
                return;
        }
        CTrajSegment& s = aSegments[i];
        if (!InPeriod(s.tTime0, query))
            continue;
        noteUnreadBefore(s.tTime0);
        const int row = r + w + nNotes;
        CompleteLevels(s);
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        const int nDuration = s.Duration();
        CTableRow v = table.NewRow();
        FillSegment(v, w + 1, bMove ? QStringLiteral("Движение") : QStringLiteral("Стоянка"), bMove ? QString() : PlaceOf(s),
                    s.tTime0, s.tTime1);
        v[7] = CCellValue::Seconds(nDuration);
        if (bMove)
            v[8] = CCellValue::Num(s.dTotRun);

        if (bFuels)
        {
            const double dFill = CFuelEvents::Sum(events.aFills, events.aFillDurations, aFuels, aSegments, i);
            const double dDrain = CFuelEvents::Sum(events.aDrains, events.aDrainDurations, aFuels, aSegments, i);
            dFills += dFill;
            dDrains += dDrain;
            if (s.nFuel0 != -1)
                v[9] = CCellValue::Num(s.nFuel0);
            if (s.nFuel1 != -1)
                v[10] = CCellValue::Num(s.nFuel1);
            if (dFill > 0)
                v[12] = CCellValue::Num(dFill);
            if (dDrain > 0)
                v[13] = CCellValue::Num(dDrain);
            if (s.nFuel0 != -1 && s.nFuel1 != -1)
            {
                const double V = double(s.nFuel0) - s.nFuel1 + dFill - dDrain;
                if (V >= 0)
                    v[11] = CCellValue::Num(V);
                else if (bMove)
                    v[11] = CCellValue::Text(QStringLiteral("*"));
                else if (s.eType == CTrajSegment::TS_PARKING)
                    v[11] = CCellValue::Text(QStringLiteral("**"));
                const bool bLong = nDuration / 60 > 15 && V > 0;
                if (bMove)
                {
                    v[14] = TextOr(bLong && s.dTotRun > 0, V / s.dTotRun * 100, QStringLiteral("*"));
                    dMoveRun += s.dTotRun;
                    dMoveCons += V;
                }
                else if (s.eType == CTrajSegment::TS_PARKING)
                {
                    v[15] = TextOr(bLong, V / (nDuration / 3600.0), QStringLiteral("**"));
                    dStopCons += V;
                    nStopSeconds += nDuration;
                }
            }
        }

        if (bHours)
        {
            dPrevHours = EngineHoursAt(s.tTime1, track, dPrevHours);
            if (!std::isnan(dPrevHours))
                v[17] = CCellValue::Num(dPrevHours);
        }
        table.WriteRow(row, v);
        StyleCells(xl, row, 1, N - 1, 10);

        if (w == 0 || s.tTime0 < tEarliest)
            tEarliest = s.tTime0;
        if (w == 0 || tLatest < s.tTime1)
            tLatest = s.tTime1;
        if (bMove)
            dRun += s.dTotRun;
        if (bFuels && nFirstLevel == -1 && s.nFuel0 != -1)
            nFirstLevel = s.nFuel0;
        if (s.nFuel1 != -1)
            nLastLevel = s.nFuel1;
        ++w;
    }

    noteUnreadBefore(CTime32(INT32_MAX));
    closeStretch();
    if (w + nNotes > 0)
        xl.SetRangeBorders(1, r, N, r + w + nNotes - 1);
    const int T = r + w + nNotes;
    xl.SetRangeBorders(1, T, N, T);
    CTableRow v = table.NewRow();
    v[1] = CCellValue::Text(QStringLiteral("Итого"));
    v[7] = CCellValue::Seconds(w > 0 ? int64_t(tLatest.GetTime()) - tEarliest.GetTime() : 0);
    v[8] = CCellValue::Num(dRun);
    const bool bTotal = bLevels;
    const double dTotal = bTotal ? dLevelFall + dFills - dDrains : 0;
    if (bTotal)
        v[11] = CCellValue::Num(dTotal);
    if (dFills > 0)
        v[12] = CCellValue::Num(dFills);
    if (dDrains > 0)
        v[13] = CCellValue::Num(dDrains);
    if (dMoveRun > 0)
        v[14] = TextOr(dMoveCons > 0, dMoveCons / dMoveRun * 100, QStringLiteral("*"));
    if (bTotal && dRun > 0)
        v[16] = CCellValue::Num(dTotal / dRun * 100);
    table.WriteRow(T, v);
    // The stops' hourly rate of the whole period with two decimals.
    if (nStopSeconds > 0)
        table.WriteCell(15, T, TextOr(dStopCons > 0, dStopCons / (nStopSeconds / 3600.0), QStringLiteral("*")), "0.00");
    StyleCells(xl, T, 1, N - 1, 10, true);
    nRow = T + 4;

    std::vector<CTrajSegment> aIgnition;
    track.GetTrajSegments(0, aIgnition, {});
    CIgnHours h;
    h.FromSegments(ET_IGNITION1, aIgnition);
    if (h.bPresent)
        aHours.push_back(h);
}

// ---------------------------------------------------------------------------------------------
// Engine blocks

void CRoverReport::WriteEngineBlock(CXLEzAutomation& xl, CGpsRoverInfo& rover, CRoverTrack& track,
                                    const CGpsCondition& query, int& nRow, CIgnHoursList& aHours)
{
    std::vector<uint8_t> aKinds;
    track.GetSensorKinds(aKinds);
    IGpsNodeDb* pDb = rover.GetDb();
    const CSheetTable table(xl, SectionColumns({{QStringLiteral("Длит. вкл"), ECellKind::duration},
                                                {QStringLiteral("Длит. выкл"), ECellKind::duration},
                                                {QStringLiteral("Топливо нач."), ECellKind::number, "0"},
                                                {QStringLiteral("Топливо кон."), ECellKind::number, "0"},
                                                {QStringLiteral("Расход топлива"), ECellKind::number, "0"},
                                                {QStringLiteral("Заправки"), ECellKind::number, "0"},
                                                {QStringLiteral("Сливы"), ECellKind::number, "0"},
                                                {QStringLiteral("Расход л/час"), ECellKind::number, "0.0"}}));
    for (uint8_t k : aKinds)
    {
        if (k < ET_FUEL2)
            continue;
        int r = nRow;
        WriteTitleAndHeadings(xl, r, QStringLiteral("Информация о двигателе %1").arg(int(k) - 19), table);

        // Engines 25 to 29 have an ignition channel but no fuel channel.
        std::vector<CRoverFuelLevelItem> aSamples;
        if (k <= ET_FUEL5)
            track.GetSensorValues(k, aSamples);

        std::vector<CTrajSegment> aIntervals;
        track.GetTrajSegments(uint8_t(k + 10), aIntervals, aSamples, pDb ? pDb->GetVectorMap() : nullptr,
                              pDb ? pDb->GetGeoDict() : nullptr);
        CIgnHours h;
        h.FromSegments(uint8_t(k + 10), aIntervals);
        if (h.bPresent)
            aHours.push_back(h);

        CFuelEvents events;
        const bool bSamples = !aSamples.empty();
        if (bSamples)
            events.Detect(CFuelTankSettings::Of(rover, k - ET_FUEL1), aSamples, track, aIntervals);

        int n = 0;
        int64_t nOn = 0, nOff = 0, nConsSeconds = 0;
        double dFills = 0, dDrains = 0, dCons = 0;
        int nFirstLevel = -1, nLastLevel = -1;
        for (size_t i = 0; i < aIntervals.size(); ++i)
        {
            CTrajSegment& s = aIntervals[i];
            if (!InPeriod(s.tTime0, query))
                continue;
            const int row = r + n;
            CompleteLevels(s);
            const bool bOn = s.eType == CTrajSegment::TS_MOVE;
            const int nDuration = s.Duration();
            CTableRow v = table.NewRow();
            FillSegment(v, n + 1, bOn ? QStringLiteral("Вкл") : QStringLiteral("Выкл"), bOn ? s.strGeoName : PlaceOf(s),
                        s.tTime0, s.tTime1);
            v[bOn ? 7 : 8] = CCellValue::Seconds(nDuration);
            (bOn ? nOn : nOff) += nDuration;
            if (bSamples)
            {
                const double dFill = CFuelEvents::Sum(events.aFills, events.aFillDurations, aSamples, aIntervals, i);
                const double dDrain = CFuelEvents::Sum(events.aDrains, events.aDrainDurations, aSamples, aIntervals, i);
                dFills += dFill;
                dDrains += dDrain;
                if (s.nFuel0 != -1)
                    v[9] = CCellValue::Num(s.nFuel0);
                if (s.nFuel1 != -1)
                    v[10] = CCellValue::Num(s.nFuel1);
                if (dFill > 0)
                    v[12] = CCellValue::Num(dFill);
                if (dDrain > 0)
                    v[13] = CCellValue::Num(dDrain);
                if (s.nFuel0 != -1 && s.nFuel1 != -1)
                {
                    const double C = double(s.nFuel0) - s.nFuel1 + dFill - dDrain;
                    v[11] = CCellValue::Num(C);
                    v[14] = TextOr(nDuration / 60 > 15, C / (nDuration / 3600.0), QStringLiteral("**"));
                    dCons += C;
                    nConsSeconds += nDuration;
                }
                if (nFirstLevel == -1 && s.nFuel0 != -1)
                    nFirstLevel = s.nFuel0;
                if (s.nFuel1 != -1)
                    nLastLevel = s.nFuel1;
            }
            table.WriteRow(row, v);
            StyleCells(xl, row, 1, 15, 10);
            ++n;
        }
        if (n > 0)
            xl.SetRangeBorders(1, r, 14, r + n - 1);
        const int T = r + n;
        xl.SetRangeBorders(1, T, 14, T);
        CTableRow v = table.NewRow();
        v[1] = CCellValue::Text(QStringLiteral("Итого"));
        v[7] = CCellValue::Seconds(nOn);
        v[8] = CCellValue::Seconds(nOff);
        if (nFirstLevel != -1 && nLastLevel != -1)
            v[11] = CCellValue::Num(double(nFirstLevel) - nLastLevel + dFills - dDrains);
        if (dFills > 0)
            v[12] = CCellValue::Num(dFills);
        if (dDrains > 0)
            v[13] = CCellValue::Num(dDrains);
        if (nConsSeconds > 0)
            v[14] = CCellValue::Num(dCons / (nConsSeconds / 3600.0));
        table.WriteRow(T, v);
        for (int c : {7, 8, 11, 12, 13})
            if (v[c].Type() != CCellValue::empty)
                xl.SetCellAlignment(c, T, c_nCentre);
        nRow = T + 4;
    }
}

// ---------------------------------------------------------------------------------------------
// Consumption blocks

void CRoverReport::WriteFuelConsumptionBlock(CXLEzAutomation& xl, bool bFirstChannel, CGpsRoverInfo& rover,
                                             CRoverTrack& track, const CGpsCondition& query, int& nRow)
{
    std::vector<uint8_t> aKinds;
    track.GetConsumptionKinds(aKinds);
    IGpsNodeDb* pDb = rover.GetDb();
    const CSheetTable table(xl, SectionColumns({{QStringLiteral("Длит. движ."), ECellKind::duration},
                                                {QStringLiteral("Длит. ост."), ECellKind::duration},
                                                {QStringLiteral("Пробег"), ECellKind::number, "0.0"},
                                                {QStringLiteral("Расход за период на ост."), ECellKind::number, "0"},
                                                {QStringLiteral("Расход за период в движ."), ECellKind::number, "0"},
                                                {QStringLiteral("Расход л/100 км в движении"), ECellKind::number, "0.0"},
                                                {QStringLiteral("Расход л/час на стоянке"), ECellKind::number, "0.0"}}));
    for (uint8_t c : aKinds)
    {
        const bool bFirst = c == ET_CONSUMPTION1;
        if (bFirst != bFirstChannel)
            continue;
        int r = nRow;
        WriteTitleAndHeadings(xl, r,
                              bFirst ? QStringLiteral("Расход топлива")
                                     : QStringLiteral("Расход топлива по двигателю %1").arg(int(c) - 24),
                              table);

        std::vector<CRoverFuelLevelItem> aSamples;
        track.GetRawSensorValues(c, aSamples);
        double dChannel = 0;
        for (const CRoverFuelLevelItem& f : aSamples)
            dChannel += f.wLevel;

        std::vector<CTrajSegment> aSegments;
        if (bFirst)
        {
            // Each trip and stop with the sum of the readings inside it, from prefix sums.
            std::vector<CRoverFuelLevelItem> aSorted = aSamples;
            std::stable_sort(aSorted.begin(), aSorted.end(),
                             [](const CRoverFuelLevelItem& a, const CRoverFuelLevelItem& b) { return int32_t(a.t) < int32_t(b.t); });
            std::vector<int64_t> aPrefix(aSorted.size() + 1, 0);
            for (size_t k = 0; k < aSorted.size(); ++k)
                aPrefix[k + 1] = aPrefix[k] + aSorted[k].wLevel;
            const auto before = [&](CTime32 t) {
                return size_t(std::lower_bound(aSorted.begin(), aSorted.end(), t,
                                               [](const CRoverFuelLevelItem& a, CTime32 x) { return a.GetTime() < x; }) -
                              aSorted.begin());
            };
            aSegments = track.m_aSegments;
            for (CTrajSegment& s : aSegments)
            {
                s.nFuel0 = 0;
                const size_t k0 = before(s.tTime0), k1 = std::max(k0, before(s.tTime1));
                s.nFuel1 = int32_t(std::min<int64_t>(aPrefix[k1] - aPrefix[k0], INT32_MAX));
            }
        }
        else
            track.GetTrajSegments(uint8_t(c + 5), aSegments, aSamples, pDb ? pDb->GetVectorMap() : nullptr,
                                  pDb ? pDb->GetGeoDict() : nullptr);

        const bool bSamples = !aSamples.empty();
        int n = 0;
        int64_t nMoveAll = 0, nStopAll = 0, nMoveCons = 0, nStopCons = 0;
        double dRunAll = 0, dMoveRun = 0, dMoveCons = 0, dStopCons = 0;
        for (CTrajSegment& s : aSegments)
        {
            if (!InPeriod(s.tTime0, query))
                continue;
            const int row = r + n;
            CompleteLevels(s);
            const bool bMove = s.eType == CTrajSegment::TS_MOVE;
            const bool bParking = s.eType == CTrajSegment::TS_PARKING;
            const int nDuration = s.Duration();
            CTableRow v = table.NewRow();
            FillSegment(v, n + 1,
                        bMove ? (bFirst ? QStringLiteral("Движение") : QStringLiteral("Вкл"))
                              : (bFirst ? QStringLiteral("Остановка") : QStringLiteral("Выкл")),
                        bMove ? s.strGeoName : PlaceOf(s), s.tTime0, s.tTime1);
            if (bMove)
            {
                v[9] = CCellValue::Num(s.dTotRun);
                v[7] = CCellValue::Seconds(nDuration);
                nMoveAll += nDuration;
                dRunAll += s.dTotRun;
            }
            else
            {
                v[8] = CCellValue::Seconds(nDuration);
                nStopAll += nDuration;
            }
            if (bSamples && s.nFuel0 != -1 && s.nFuel1 != -1)
            {
                const double C = double(s.nFuel1) - s.nFuel0;
                v[bParking ? 10 : 11] = CCellValue::Num(C);
                // A rate only over a divisor above zero: a trip without run gets "*", a stop
                // without run nothing.
                if (nDuration / 60 > 15)
                {
                    if (bParking)
                        v[13] = CCellValue::Num(C / (nDuration / 3600.0));
                    else if (s.dTotRun > 0)
                        v[12] = CCellValue::Num(C / s.dTotRun * 100);
                    else if (bMove)
                        v[12] = CCellValue::Text(QStringLiteral("*"));
                }
                else if (bMove)
                    v[12] = CCellValue::Text(QStringLiteral("*"));
                else
                    v[13] = CCellValue::Text(QStringLiteral("**"));
                if (bMove)
                {
                    dMoveCons += C;
                    dMoveRun += s.dTotRun;
                    nMoveCons += nDuration;
                }
                else
                {
                    dStopCons += C;
                    nStopCons += nDuration;
                }
            }
            table.WriteRow(row, v);
            StyleCells(xl, row, 1, 13, 10);
            ++n;
        }
        if (n > 0)
            xl.SetRangeBorders(1, r, 13, r + n - 1);
        const int T = r + n;
        xl.SetRangeBorders(1, T, 13, T);
        CTableRow v = table.NewRow();
        v[1] = CCellValue::Text(QStringLiteral("Итого"));
        v[7] = CCellValue::Seconds(nMoveAll);
        v[8] = CCellValue::Seconds(nStopAll);
        v[9] = CCellValue::Num(dRunAll);
        if (nMoveCons > 0 && dMoveRun > 0)
            v[12] = CCellValue::Num(dMoveCons / dMoveRun * 100);
        if (nStopCons > 0)
            v[13] = CCellValue::Num(dStopCons / (nStopCons / 3600.0));
        table.WriteRow(T, v);
        xl.SetCellAlignment(7, T, c_nCentre);
        xl.SetCellAlignment(8, T, c_nCentre);
        if (dChannel > 0)
        {
            // Each figure a number of its own: the parts here, the channel's total in its line,
            // whose format carries the words.
            table.WriteCell(10, T, CCellValue::Num(dStopCons));
            table.WriteCell(11, T, CCellValue::Num(dMoveCons));
            xl.SetCellAlignment(10, T, c_nCentre);
            xl.SetCellAlignment(11, T, c_nCentre);
            xl.SetCellNumber(3, T + 2, dChannel);
            xl.SetCellNumberFormat(3, T + 2, QStringLiteral("\"Полный расход за период : \"0\" л.\""));
            xl.SetCellBold(3, T + 2, true);
            xl.SetCellFontSize(3, T + 2, 10);
            xl.SetCellAlignment(3, T + 2, c_nCentre);
            m_nTailRow = T + 2;
        }
        nRow = T + 4;
    }
}

// ---------------------------------------------------------------------------------------------
// Temperature sheet

void CRoverReport::WriteTemperatureSheet(CXLEzAutomation& xl, int& nRow, const CRoverTrack& track,
                                         const CGpsCondition& query)
{
    const std::vector<CMapEpoch>& aEpochs = track.m_aHistory;
    std::vector<uint8_t> aKinds;
    for (const CMapEpoch& e : aEpochs)
        if (e.nType >= ET_TEMPERATURE1 && e.nType <= ET_TEMPERATURE8 && InPeriod(e.t, query) &&
            std::find(aKinds.begin(), aKinds.end(), e.nType) == aKinds.end())
            aKinds.push_back(e.nType);
    std::sort(aKinds.begin(), aKinds.end());
    const int n = int(aKinds.size());
    if (n == 0)
        return;
    const int nLast = 3 * n + 7;
    const auto degrees = [](const CMapEpoch& e) { return double(int16_t(e.wValue1)) / 10; };

    const QString strSheet = QStringLiteral("Температура");
    xl.SetWorksheetName(strSheet);
    int r = nRow;
    xl.SetCellText(1, r, QStringLiteral("Контроль температуры за период"));
    xl.SetCellFontSize(1, r, 12);
    xl.SetCellBold(1, r, true);
    WritePeriodCells(xl, r, query);
    r += 2;

    xl.SetCellText(1, r,
                   QStringLiteral("Минимальные/Максимальные/Средние значения температуры на интервалах движения/остановки"));
    xl.MergeCells(1, r, nLast, r);
    xl.SetCellAlignment(1, r, c_nCentre);
    ++r;

    // The segment columns, then minimum, maximum and mean of each sensor.
    std::vector<CSheetColumn> aColumns = SectionColumns({{QStringLiteral("Длительность"), ECellKind::duration}});
    for (int i = 0; i < n; ++i)
        for (const QString& s : {QStringLiteral("Мин"), QStringLiteral("Макс"), QStringLiteral("Сред")})
            aColumns.push_back({s, ECellKind::number, "0.0"});
    const CSheetTable table(xl, std::move(aColumns));
    for (int c = 1; c <= 7; ++c)
    {
        xl.SetCellText(c, r, table.Column(c).strHeading);
        xl.MergeCells(c, r, c, r + 1);
        xl.SetCellBold(c, r, true);
        if (c != 3)
            xl.SetCellWrapText(c, r, true);
        xl.SetCellFontSize(c, r, 9);
        xl.SetCellAlignment(c, r, c_nCentre);
    }
    for (int i = 0; i < n; ++i)
    {
        const int c = 3 * i + 8;
        xl.SetCellText(c, r, QStringLiteral("Датчик температуры %1").arg(int(aKinds[size_t(i)]) - 11));
        xl.MergeCells(c, r, c + 2, r);
        xl.SetCellAlignment(c, r, c_nCentre);
        for (int k = 0; k < 3; ++k)
        {
            xl.SetCellText(c + k, r + 1, table.Column(c + k).strHeading);
            xl.SetCellAlignment(c + k, r + 1, c_nCentre);
        }
    }
    xl.SetRangeBorders(1, r, nLast, r + 1);
    r += 2;

    struct CStat
    {
        double dMin = 0, dMax = 0, dMean = 0;
        int64_t nCount = 0;
        void Add(double dMin1, double dMax1, double dMean1, int64_t nCount1)
        {
            if (nCount1 == 0)
                return;
            dMin = nCount ? std::min(dMin, dMin1) : dMin1;
            dMax = nCount ? std::max(dMax, dMax1) : dMax1;
            dMean = (double(nCount) * dMean + double(nCount1) * dMean1) / double(nCount + nCount1);
            nCount += nCount1;
        }
    };
    std::vector<CStat> aTotals(static_cast<size_t>(n));
    const auto putStats = [&](CTableRow& v, const std::vector<CStat>& aStats) {
        for (int i = 0; i < n; ++i)
        {
            const CStat& st = aStats[size_t(i)];
            if (!st.nCount)
                continue;
            v[3 * i + 8] = CCellValue::Num(st.dMin);
            v[3 * i + 9] = CCellValue::Num(st.dMax);
            v[3 * i + 10] = CCellValue::Num(st.dMean);
        }
    };

    const std::vector<CTrajSegment>& aSegments = track.m_aSegments;
    const int S = int(aSegments.size());
    bool bAny = false;
    CTime32 tFirst, tLast;
    for (int j = 0; j < S; ++j)
    {
        const CTrajSegment& s = aSegments[size_t(j)];
        if (!InPeriod(s.tTime0, query))
            continue;
        const int row = r + j;
        if (!bAny)
            tFirst = s.tTime0;
        bAny = true;
        tLast = s.tTime1;
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        CTableRow v = table.NewRow();
        FillSegment(v, j + 1, bMove ? QStringLiteral("Движение") : QStringLiteral("Стоянка"),
                    s.eType == CTrajSegment::TS_PARKING ? PlaceOf(s) : QString(), s.tTime0, s.tTime1);
        v[7] = CCellValue::Seconds(s.Duration());

        // The records of [start, end), found by time: the history is in time order.
        const auto first = std::lower_bound(aEpochs.begin(), aEpochs.end(), s.tTime0,
                                             [](const CMapEpoch& e, CTime32 t) { return e.t < t; });
        std::vector<CStat> aStats(static_cast<size_t>(n));
        for (auto it = first; it != aEpochs.end() && it->t < s.tTime1; ++it)
        {
            const auto k = std::find(aKinds.begin(), aKinds.end(), it->nType);
            if (k == aKinds.end())
                continue;
            const double v = degrees(*it);
            CStat& st = aStats[size_t(k - aKinds.begin())];
            st.dMin = st.nCount ? std::min(st.dMin, v) : v;
            st.dMax = st.nCount ? std::max(st.dMax, v) : v;
            st.dMean = (double(st.nCount) * st.dMean + v) / double(st.nCount + 1);
            ++st.nCount;
        }
        putStats(v, aStats);
        table.WriteRow(row, v);
        for (int i = 0; i < n; ++i)
            aTotals[size_t(i)].Add(aStats[size_t(i)].dMin, aStats[size_t(i)].dMax, aStats[size_t(i)].dMean,
                                   aStats[size_t(i)].nCount);
        StyleCells(xl, row, 1, nLast, 10);
    }

    const int T = r + S;
    xl.SetRangeBorders(1, r, nLast, T);
    CTableRow v = table.NewRow();
    v[1] = CCellValue::Text(QStringLiteral("Итого"));
    if (bAny)
    {
        v[4] = v[5] = CCellValue::Time(tFirst);
        v[6] = CCellValue::Time(tLast);
        v[7] = CCellValue::Seconds(int64_t(tLast.GetTime()) - tFirst.GetTime());
    }
    putStats(v, aTotals);
    table.WriteRow(T, v);
    StyleCells(xl, T, 1, nLast, 10, true);
    xl.SetRangeBorders(1, T, nLast, T);
    r = T + 3;

    xl.SetCellText(1, r, QStringLiteral("Измерения температуры"));
    xl.MergeCells(1, r, 2 * n, r);
    ++r;
    for (int c = 0; c < n; ++c)
    {
        xl.SetCellText(2 * c + 1, r, QStringLiteral("Датчик %1").arg(int(aKinds[size_t(c)]) - 11));
        xl.MergeCells(2 * c + 1, r, 2 * c + 2, r);
        xl.SetCellText(2 * c + 1, r + 1, QStringLiteral("Время"));
        xl.SetCellText(2 * c + 2, r + 1, QStringLiteral("Температура"));
    }
    r += 2;
    std::vector<int> aCounts(static_cast<size_t>(n), 0);
    for (const CMapEpoch& e : aEpochs)
    {
        if (!InPeriod(e.t, query))
            continue;
        const auto k = std::find(aKinds.begin(), aKinds.end(), e.nType);
        if (k == aKinds.end())
            continue;
        const int c = int(k - aKinds.begin());
        const int row = r + aCounts[size_t(c)]++;
        xl.SetCellDate(2 * c + 1, row, e.t);
        xl.SetCellNumber(2 * c + 2, row, degrees(e));
    }

    if (xl.AddChart(strSheet))
        for (int c = 0; c < n; ++c)
            if (aCounts[size_t(c)] > 0)
            {
                const int nEnd = r + aCounts[size_t(c)] - 1;
                xl.AddChartSeries(QStringLiteral("Датчик %1").arg(int(aKinds[size_t(c)]) - 11), 2 * c + 1, r, 2 * c + 1,
                                  nEnd, 2 * c + 2, r, 2 * c + 2, nEnd, &strSheet);
            }
    nRow = r + *std::max_element(aCounts.begin(), aCounts.end());
}

// ---------------------------------------------------------------------------------------------
// Crane boom sheet

void CRoverReport::WriteCraneBoomSheet(CXLEzAutomation& xl, int& nRow, const CRoverTrack& track,
                                       const CGpsCondition& query)
{
    struct CBoomPeriod
    {
        int32_t nNumber = 0;
        CTime32 tStart, tEnd;
        int32_t nDuration = 0;
    };
    std::vector<CBoomPeriod> aPeriods;
    bool bAny = false;
    CTime32 tFirst, tLast;
    CTime32 S, E;
    int32_t n = 0;
    const auto since = [&](CTime32 tStart, CTime32 tTo) {
        return (tTo - (tStart.GetTime() ? tStart : tFirst)).GetTotalSeconds();
    };
    for (const CMapEpoch& e : track.m_aHistory)
    {
        if (!InPeriod(e.t, query))
            continue;
        if (!bAny)
            tFirst = e.t;
        bAny = true;
        tLast = e.t;
        if (e.nType != ET_CRANE_BOOM)
            continue;
        if (e.wValue1 == 1)
        {
            if (S == E)
                S = e.t;
            E = CTime32();
        }
        else if (S != E || S.GetTime() == 0)
        {
            E = e.t;
            aPeriods.push_back({n++, S, E, since(S, E)});
            S = E;
        }
        else if (!aPeriods.empty())
        {
            CBoomPeriod& p = aPeriods.back();
            p.tEnd = e.t;
            p.nDuration = since(p.tStart, p.tEnd);
        }
    }
    if (S != E)
        aPeriods.push_back({n++, S, CTime32(), since(S, tLast)});

    int r = nRow;
    xl.SetWorksheetName(QStringLiteral("Стрела крана"));
    xl.SetCellText(1, r, QStringLiteral("Контроль привода стрелы крана"));
    xl.SetCellFontSize(1, r, 12);
    xl.SetCellBold(1, r, true);
    xl.MergeCells(1, r, 6, r);
    WritePeriodCells(xl, r, query);

    xl.SetCellText(1, r + 2, QStringLiteral("Периоды включения привода стрелы крана"));
    xl.MergeCells(1, r + 2, 7, r + 2);
    xl.SetCellAlignment(1, r + 2, c_nCentre);
    const CSheetTable table(xl, SectionColumns({{QStringLiteral("Длительность"), ECellKind::duration}}));
    for (int c = 1; c <= 7; ++c)
    {
        xl.SetCellText(c, r + 3, table.Column(c).strHeading);
        xl.MergeCells(c, r + 3, c, r + 4);
        xl.SetCellBold(c, r + 3, true);
        if (c != 3)
            xl.SetCellWrapText(c, r + 3, true);
        xl.SetCellFontSize(c, r + 3, 9);
        xl.SetCellAlignment(c, r + 3, c_nCentre);
    }
    xl.SetRangeBorders(1, r + 3, 7, r + 4);

    const int d = r + 5;
    const std::vector<CTrajSegment>& aSegments = track.m_aSegments;
    const auto segmentOf = [&](CTime32 t) -> const CTrajSegment* {
        if (t.GetTime() == 0)
            return nullptr;
        for (const CTrajSegment& s : aSegments)
            if (!(t < s.tTime0) && t < s.tTime1)
                return &s;
        return nullptr;
    };
    int64_t nTotal = 0;
    for (const CBoomPeriod& p : aPeriods)
    {
        const int row = d + p.nNumber;
        const CTrajSegment* pSeg = segmentOf(p.tStart);
        if (!pSeg)
            pSeg = segmentOf(p.tEnd);
        CTableRow v = table.NewRow();
        v[1] = CCellValue::Num(p.nNumber + 1);
        if (pSeg)
        {
            v[2] = CCellValue::Text(pSeg->eType == CTrajSegment::TS_MOVE ? QStringLiteral("Движение") : QStringLiteral("Стоянка"));
            if (pSeg->eType == CTrajSegment::TS_PARKING)
                v[3] = CCellValue::Text(PlaceOf(*pSeg));
        }
        const CTime32 tDate = p.tStart.GetTime() ? p.tStart : p.tEnd;
        if (tDate.GetTime())
            v[4] = CCellValue::Time(tDate);
        if (p.tStart.GetTime())
            v[5] = CCellValue::Time(p.tStart);
        if (p.tEnd.GetTime())
            v[6] = CCellValue::Time(p.tEnd);
        v[7] = CCellValue::Seconds(p.nDuration);
        table.WriteRow(row, v);
        StyleCells(xl, row, 1, 7, 10);
        nTotal += p.nDuration;
    }
    const int T = d + int(aPeriods.size());
    xl.SetRangeBorders(1, d, 7, T);
    xl.SetCellText(1, T, QStringLiteral("Общее время работы"));
    xl.MergeCells(1, T, 6, T);
    table.WriteCell(7, T, CCellValue::Seconds(nTotal));
    StyleCells(xl, T, 2, 7, 10, true);
    for (int c = 1; c <= 7; ++c)
        xl.AutoFitColumn(c);
    xl.SetRangeBorders(1, T, 7, T);
    nRow = T + 3;
}
