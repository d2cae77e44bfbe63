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

// A heading cell: bold, 9 points, centred, wrapped except in the place column.
void StyleHeading(CXLEzAutomation& xl, int c, int nRow)
{
    xl.SetCellBold(c, nRow, true);
    if (c != 3)
        xl.SetCellWrapText(c, nRow, true);
    xl.SetCellFontSize(c, nRow, 9);
    xl.SetCellAlignment(c, nRow, c_nCentre);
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
        StyleHeading(xl, c, nRow);
    xl.SetRangeBorders(1, nRow, n, nRow);
    ++nRow;
}

// The headings of the segment columns and the duration (1 to 7), each over rows nRow and
// nRow + 1.
void WriteTallHeadings(CXLEzAutomation& xl, int nRow, const CSheetTable& table)
{
    for (int c = 1; c <= 7; ++c)
    {
        xl.SetCellText(c, nRow, table.Column(c).strHeading);
        xl.MergeCells(c, nRow, c, nRow + 1);
        StyleHeading(xl, c, nRow);
    }
}

// The totals row T under a table's rows from nFirstRow on: the rows and the totals row framed
// apart, "Итого" in column 1 of the values it returns.
CTableRow TotalsRow(CXLEzAutomation& xl, const CSheetTable& table, int nFirstRow, int T)
{
    const int n = table.Width();
    if (T > nFirstRow)
        xl.SetRangeBorders(1, nFirstRow, n, T - 1);
    xl.SetRangeBorders(1, T, n, T);
    CTableRow v = table.NewRow();
    v[1] = CCellValue::Text(QStringLiteral("Итого"));
    return v;
}

// The first start level and the last end level met over a stretch of rows.
struct CLevelSpan
{
    int nFirst = -1, nLast = -1;

    void See(const CTrajSegment& s)
    {
        if (nFirst == -1 && s.nFuel0 != -1)
            nFirst = s.nFuel0;
        if (s.nFuel1 != -1)
            nLast = s.nFuel1;
    }
    bool Known() const { return nFirst != -1 && nLast != -1; }
    double Fall() const { return double(nFirst) - nLast; }
};

// One row's litres refuelled and drained and, when both levels are known, what it used.
struct CRowFuel
{
    double dFill = 0, dDrain = 0;
    bool bLevels = false;
    double dUsed = 0;
};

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

    // Segment i's levels in columns 9 and 10 and its refuels and drains in 12 and 13.
    CRowFuel Cells(CTableRow& v, const std::vector<CRoverFuelLevelItem>& aSamples,
                   std::vector<CTrajSegment>& aSegments, size_t i) const
    {
        CRowFuel f;
        f.dFill = Sum(aFills, aFillDurations, aSamples, aSegments, i);
        f.dDrain = Sum(aDrains, aDrainDurations, aSamples, aSegments, i);
        const CTrajSegment& s = aSegments[i];
        if (s.nFuel0 != -1)
            v[9] = CCellValue::Num(s.nFuel0);
        if (s.nFuel1 != -1)
            v[10] = CCellValue::Num(s.nFuel1);
        if (f.dFill > 0)
            v[12] = CCellValue::Num(f.dFill);
        if (f.dDrain > 0)
            v[13] = CCellValue::Num(f.dDrain);
        f.bLevels = s.nFuel0 != -1 && s.nFuel1 != -1;
        if (f.bLevels)
            f.dUsed = double(s.nFuel0) - s.nFuel1 + f.dFill - f.dDrain;
        return f;
    }
};

// The engine's hours line, when the ignition channel had an on interval.
void AddEngineHours(CIgnHoursList& aHours, uint8_t nChannel, const std::vector<CTrajSegment>& aSegments)
{
    CIgnHours h;
    h.FromSegments(nChannel, aSegments);
    if (h.bPresent)
        aHours.push_back(h);
}

// ---------------------------------------------------------------------------------------------
// The first sheet's head, engine hours and notes

void WriteFilledCell(CXLEzAutomation& xl, int c, int r, const CCellValue& value, int nFill)
{
    if (value.Type() == CCellValue::number)
    {
        xl.SetCellNumber(c, r, value.Value());
        xl.SetCellNumberFormat(c, r, QStringLiteral("0"));
    }
    else
        xl.SetCellText(c, r, value.String());
    xl.SetCellAlignment(c, r, c_nCentre);
    xl.SetCellInteriorColor(c, r, nFill);
}

void WriteLabel(CXLEzAutomation& xl, int r, const QString& strText)
{
    xl.SetCellText(5, r, strText);
    xl.MergeCells(5, r, 7, r);
    xl.SetCellAlignment(5, r, c_nRightAlign);
}

// Title and period, a warning when the fuel sensor is out of order, the vehicle, its tracker
// and the tank's thresholds.
void WriteHeaderBlock(CXLEzAutomation& xl, const CGpsRoverInfo& rover, const CGpsCondition& query,
                      const CFuelTankSettings& tank)
{
    xl.SetWorksheetName(QStringLiteral("Маршрут и топливо"));
    WritePeriodTitle(xl, 1, QStringLiteral("Контроль заправок-сливов топлива за период"), query.tFrom, query.tTo);
    if (rover.m_dwServiceFlags & 4)
    {
        xl.SetCellText(1, 2,
                       QStringLiteral("ВНИМАНИЕ! Датчик топлива не работает либо не откалиброван! По вопросам калибровки "
                                      "обратитесь, пожалуйста, по тел. (000)111-22-33"));
        xl.SetCellFontSize(1, 2, 10);
        xl.SetCellBold(1, 2, true);
        xl.SetCellFontColor(1, 2, c_crRed);
    }
    xl.SetCellText(1, 3, QStringLiteral("Имя трансп.средства"));
    WriteFilledCell(xl, 3, 3, CCellValue::Text(rover.GetName()), c_nFillName);
    WriteLabel(xl, 3, QStringLiteral("Устройство слежения"));
    WriteFilledCell(xl, 8, 3, CCellValue::Num(rover.m_nID), c_nFillDates);
    xl.SetCellText(9, 3, QStringLiteral("(номер трекера)"));
    WriteLabel(xl, 5, QStringLiteral("\"Разрешеный слив\""));
    WriteFilledCell(xl, 8, 5, CCellValue::Num(tank.MinDrain()), c_nFillDates);
    xl.SetCellText(9, 5, QStringLiteral("литров"));
    WriteLabel(xl, 6, QStringLiteral("Минимальная заправка"));
    WriteFilledCell(xl, 8, 6, CCellValue::Num(tank.MinFill()), c_nFillDates);
    xl.SetCellText(9, 6, QStringLiteral("литров"));
}

// The hours of each engine that ran, in columns 3 and 4 from nRow on, framed; returns the row
// below them and a blank one.
int WriteEngineHours(CXLEzAutomation& xl, const CRoverTrack& track, const CIgnHoursList& aHours, int nRow)
{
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
    return nRow + nLines + 1;
}

// What the marks "*" and "**" of the tables mean, in rows nRow and nRow + 1.
void WriteFootnotes(CXLEzAutomation& xl, int nRow)
{
    xl.SetCellText(3, nRow,
                   QStringLiteral("*  - длительность интервала движения меньше 15 минут или показания датчика некорректны, "
                                  "поэтому оценка расхода топлива не осуществляется."));
    xl.SetCellText(3, nRow + 1,
                   QStringLiteral("** - длительность стоянки меньше 15 минут или показания датчика некорректны, поэтому "
                                  "оценка расхода топлива не осуществляется"));
}

// ---------------------------------------------------------------------------------------------
// Route table

std::vector<CSheetColumn> RouteColumns(bool bHours)
{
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
    return aColumns;
}

// The route table's rows from nFirstRow on: each trip and stop of the period with its fuel and
// engine hours, the days that could not be read whole among them, and the totals row.
class CRouteRows
{
public:
    CRouteRows(CXLEzAutomation& xl, const CSheetTable& table, int nFirstRow, const CRoverTrack& track,
               const CGpsCondition& query, const std::vector<CRoverFuelLevelItem>& aFuels, bool bHours)
        : m_xl(xl), m_table(table), m_nFirstRow(nFirstRow), m_track(track), m_aFuels(aFuels), m_bHours(bHours),
          m_aUnread(CRoverRunRows::UnreadDaysInPeriod(track, query))
    {
    }

    void Add(std::vector<CTrajSegment>& aSegments, size_t i, const CFuelEvents& events)
    {
        CTrajSegment& s = aSegments[i];
        NoteUnreadBefore(s.tTime0);
        const int row = NextRow();
        s.CompleteFuelLevels();
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        CTableRow v = m_table.NewRow();
        FillSegment(v, m_nRows + 1, bMove ? QStringLiteral("Движение") : QStringLiteral("Стоянка"),
                    bMove ? QString() : PlaceOf(s), s.tTime0, s.tTime1);
        v[7] = CCellValue::Seconds(s.Duration());
        if (bMove)
            v[8] = CCellValue::Num(s.dTotRun);
        if (!m_aFuels.empty())
            FuelCells(v, aSegments, i, events);
        if (m_bHours)
        {
            m_dPrevHours = CRoverReport::EngineHoursAt(s.tTime1, m_track, m_dPrevHours);
            if (!std::isnan(m_dPrevHours))
                v[17] = CCellValue::Num(m_dPrevHours);
        }
        m_table.WriteRow(row, v);
        StyleCells(m_xl, row, 1, m_table.Width() - 1, 10);

        if (m_nRows == 0 || s.tTime0 < m_tEarliest)
            m_tEarliest = s.tTime0;
        if (m_nRows == 0 || m_tLatest < s.tTime1)
            m_tLatest = s.tTime1;
        if (bMove)
            m_dRun += s.dTotRun;
        if (!m_aFuels.empty())
            m_stretch.See(s);
        ++m_nRows;
    }

    // The days left to note and the totals row; returns the totals row.
    int WriteTotals()
    {
        NoteUnreadBefore(CTime32(INT32_MAX));
        CloseStretch();
        const int N = m_table.Width();
        const int T = NextRow();
        CTableRow v = TotalsRow(m_xl, m_table, m_nFirstRow, T);
        v[7] = CCellValue::Seconds(m_nRows > 0 ? int64_t(m_tLatest.GetTime()) - m_tEarliest.GetTime() : 0);
        v[8] = CCellValue::Num(m_dRun);
        const double dTotal = m_bLevels ? m_dLevelFall + m_dFills - m_dDrains : 0;
        if (m_bLevels)
            v[11] = CCellValue::Num(dTotal);
        if (m_dFills > 0)
            v[12] = CCellValue::Num(m_dFills);
        if (m_dDrains > 0)
            v[13] = CCellValue::Num(m_dDrains);
        if (m_dMoveRun > 0)
            v[14] = TextOr(m_dMoveCons > 0, m_dMoveCons / m_dMoveRun * 100, QStringLiteral("*"));
        if (m_bLevels && m_dRun > 0)
            v[16] = CCellValue::Num(dTotal / m_dRun * 100);
        m_table.WriteRow(T, v);
        // The stops' hourly rate of the whole period with two decimals.
        if (m_nStopSeconds > 0)
        {
            const double dRate = m_dStopCons / (m_nStopSeconds / 3600.0);
            m_table.WriteCell(15, T, TextOr(m_dStopCons > 0, dRate, QStringLiteral("*")), "0.00");
        }
        StyleCells(m_xl, T, 1, N - 1, 10, true);
        return T;
    }

private:
    int NextRow() const { return m_nFirstRow + m_nRows + m_nNotes; }

    // Levels, refuels, drains, consumption and rates of segment i.
    void FuelCells(CTableRow& v, std::vector<CTrajSegment>& aSegments, size_t i, const CFuelEvents& events)
    {
        const CRowFuel f = events.Cells(v, m_aFuels, aSegments, i);
        m_dFills += f.dFill;
        m_dDrains += f.dDrain;
        if (!f.bLevels)
            return;
        const CTrajSegment& s = aSegments[i];
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        const bool bParking = s.eType == CTrajSegment::TS_PARKING;
        const int nDuration = s.Duration();
        const double V = f.dUsed;
        if (V >= 0)
            v[11] = CCellValue::Num(V);
        else if (bMove)
            v[11] = CCellValue::Text(QStringLiteral("*"));
        else if (bParking)
            v[11] = CCellValue::Text(QStringLiteral("**"));
        const bool bLong = nDuration / 60 > 15 && V > 0;
        if (bMove)
        {
            v[14] = TextOr(bLong && s.dTotRun > 0, V / s.dTotRun * 100, QStringLiteral("*"));
            m_dMoveRun += s.dTotRun;
            m_dMoveCons += V;
        }
        else if (bParking)
        {
            v[15] = TextOr(bLong, V / (nDuration / 3600.0), QStringLiteral("**"));
            m_dStopCons += V;
            m_nStopSeconds += nDuration;
        }
    }

    // A day whose data could not be read whole is a note row where it lies among the trips and
    // stops.
    void NoteUnreadBefore(CTime32 t)
    {
        for (; m_nUnread < m_aUnread.size() && !(t < m_aUnread[m_nUnread].LostFrom()); ++m_nUnread, ++m_nNotes)
        {
            const int row = NextRow();
            m_table.WriteNote(row, UnreadDayText(m_aUnread[m_nUnread]));
            m_xl.SetCellFontColor(1, row, 255);
            CloseStretch();
        }
    }

    // The levels' fall is summed over the stretches of rows between days that could not be
    // read: the change of level across such a day is nobody's consumption.
    void CloseStretch()
    {
        if (m_stretch.Known())
        {
            m_dLevelFall += m_stretch.Fall();
            m_bLevels = true;
        }
        m_stretch = {};
    }

    CXLEzAutomation& m_xl;
    const CSheetTable& m_table;
    const int m_nFirstRow;
    const CRoverTrack& m_track;
    const std::vector<CRoverFuelLevelItem>& m_aFuels;
    const bool m_bHours;
    const std::vector<CUnreadDay> m_aUnread;
    size_t m_nUnread = 0;
    int m_nRows = 0, m_nNotes = 0;
    double m_dPrevHours = std::numeric_limits<double>::quiet_NaN();
    CTime32 m_tEarliest, m_tLatest;
    double m_dRun = 0, m_dMoveRun = 0, m_dMoveCons = 0, m_dStopCons = 0, m_dFills = 0, m_dDrains = 0;
    int64_t m_nStopSeconds = 0;
    CLevelSpan m_stretch;
    double m_dLevelFall = 0;
    bool m_bLevels = false;
};

// ---------------------------------------------------------------------------------------------
// Engine blocks

std::vector<CSheetColumn> EngineColumns()
{
    return SectionColumns({{QStringLiteral("Длит. вкл"), ECellKind::duration},
                           {QStringLiteral("Длит. выкл"), ECellKind::duration},
                           {QStringLiteral("Топливо нач."), ECellKind::number, "0"},
                           {QStringLiteral("Топливо кон."), ECellKind::number, "0"},
                           {QStringLiteral("Расход топлива"), ECellKind::number, "0"},
                           {QStringLiteral("Заправки"), ECellKind::number, "0"},
                           {QStringLiteral("Сливы"), ECellKind::number, "0"},
                           {QStringLiteral("Расход л/час"), ECellKind::number, "0.0"}});
}

// One further engine's rows from nFirstRow on: each ignition interval of the period with the
// fuel of the engine's tank (none for an engine without fuel channel), then the totals row.
class CEngineRows
{
public:
    CEngineRows(CXLEzAutomation& xl, const CSheetTable& table, int nFirstRow,
                const std::vector<CRoverFuelLevelItem>& aSamples, const CFuelEvents& events)
        : m_xl(xl), m_table(table), m_nFirstRow(nFirstRow), m_aSamples(aSamples), m_events(events)
    {
    }

    void Add(std::vector<CTrajSegment>& aIntervals, size_t i)
    {
        CTrajSegment& s = aIntervals[i];
        const int row = m_nFirstRow + m_nRows;
        s.CompleteFuelLevels();
        const bool bOn = s.eType == CTrajSegment::TS_MOVE;
        const int nDuration = s.Duration();
        CTableRow v = m_table.NewRow();
        FillSegment(v, m_nRows + 1, bOn ? QStringLiteral("Вкл") : QStringLiteral("Выкл"),
                    bOn ? s.strGeoName : PlaceOf(s), s.tTime0, s.tTime1);
        v[bOn ? 7 : 8] = CCellValue::Seconds(nDuration);
        (bOn ? m_nOn : m_nOff) += nDuration;
        if (!m_aSamples.empty())
        {
            const CRowFuel f = m_events.Cells(v, m_aSamples, aIntervals, i);
            m_dFills += f.dFill;
            m_dDrains += f.dDrain;
            if (f.bLevels)
            {
                v[11] = CCellValue::Num(f.dUsed);
                v[14] = TextOr(nDuration / 60 > 15, f.dUsed / (nDuration / 3600.0), QStringLiteral("**"));
                m_dCons += f.dUsed;
                m_nConsSeconds += nDuration;
            }
            m_levels.See(s);
        }
        m_table.WriteRow(row, v);
        StyleCells(m_xl, row, 1, 15, 10);
        ++m_nRows;
    }

    // Returns the totals row.
    int WriteTotals()
    {
        const int T = m_nFirstRow + m_nRows;
        CTableRow v = TotalsRow(m_xl, m_table, m_nFirstRow, T);
        v[7] = CCellValue::Seconds(m_nOn);
        v[8] = CCellValue::Seconds(m_nOff);
        if (m_levels.Known())
            v[11] = CCellValue::Num(m_levels.Fall() + m_dFills - m_dDrains);
        if (m_dFills > 0)
            v[12] = CCellValue::Num(m_dFills);
        if (m_dDrains > 0)
            v[13] = CCellValue::Num(m_dDrains);
        if (m_nConsSeconds > 0)
            v[14] = CCellValue::Num(m_dCons / (m_nConsSeconds / 3600.0));
        m_table.WriteRow(T, v);
        for (int c : {7, 8, 11, 12, 13})
            if (v[c].Type() != CCellValue::empty)
                m_xl.SetCellAlignment(c, T, c_nCentre);
        return T;
    }

private:
    CXLEzAutomation& m_xl;
    const CSheetTable& m_table;
    const int m_nFirstRow;
    const std::vector<CRoverFuelLevelItem>& m_aSamples;
    const CFuelEvents& m_events;
    int m_nRows = 0;
    int64_t m_nOn = 0, m_nOff = 0, m_nConsSeconds = 0;
    double m_dFills = 0, m_dDrains = 0, m_dCons = 0;
    CLevelSpan m_levels;
};

// ---------------------------------------------------------------------------------------------
// Consumption blocks

std::vector<CSheetColumn> ConsumptionColumns()
{
    return SectionColumns({{QStringLiteral("Длит. движ."), ECellKind::duration},
                           {QStringLiteral("Длит. ост."), ECellKind::duration},
                           {QStringLiteral("Пробег"), ECellKind::number, "0.0"},
                           {QStringLiteral("Расход за период на ост."), ECellKind::number, "0"},
                           {QStringLiteral("Расход за период в движ."), ECellKind::number, "0"},
                           {QStringLiteral("Расход л/100 км в движении"), ECellKind::number, "0.0"},
                           {QStringLiteral("Расход л/час на стоянке"), ECellKind::number, "0.0"}});
}

// Each trip and stop with the sum of the readings inside it as its end level (its start level
// 0), from prefix sums.
std::vector<CTrajSegment> SegmentsWithReadings(const CRoverTrack& track,
                                               const std::vector<CRoverFuelLevelItem>& aSamples)
{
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
    std::vector<CTrajSegment> aSegments = track.m_aSegments;
    for (CTrajSegment& s : aSegments)
    {
        s.nFuel0 = 0;
        const size_t k0 = before(s.tTime0), k1 = std::max(k0, before(s.tTime1));
        s.nFuel1 = int32_t(std::min<int64_t>(aPrefix[k1] - aPrefix[k0], INT32_MAX));
    }
    return aSegments;
}

// One consumption channel's rows from nFirstRow on: each trip and stop (on and off for the
// further channels) with what the channel read over it, then the totals row.
class CConsumptionRows
{
public:
    CConsumptionRows(CXLEzAutomation& xl, const CSheetTable& table, int nFirstRow, bool bFirst, bool bSamples)
        : m_xl(xl), m_table(table), m_nFirstRow(nFirstRow), m_bFirst(bFirst), m_bSamples(bSamples)
    {
    }

    void Add(CTrajSegment& s)
    {
        const int row = m_nFirstRow + m_nRows;
        s.CompleteFuelLevels();
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        const int nDuration = s.Duration();
        CTableRow v = m_table.NewRow();
        FillSegment(v, m_nRows + 1,
                    bMove ? (m_bFirst ? QStringLiteral("Движение") : QStringLiteral("Вкл"))
                          : (m_bFirst ? QStringLiteral("Остановка") : QStringLiteral("Выкл")),
                    bMove ? s.strGeoName : PlaceOf(s), s.tTime0, s.tTime1);
        if (bMove)
        {
            v[9] = CCellValue::Num(s.dTotRun);
            v[7] = CCellValue::Seconds(nDuration);
            m_nMoveAll += nDuration;
            m_dRunAll += s.dTotRun;
        }
        else
        {
            v[8] = CCellValue::Seconds(nDuration);
            m_nStopAll += nDuration;
        }
        if (m_bSamples && s.nFuel0 != -1 && s.nFuel1 != -1)
            UsedCells(v, s);
        m_table.WriteRow(row, v);
        StyleCells(m_xl, row, 1, 13, 10);
        ++m_nRows;
    }

    // The totals row; with readings, the parts used on stops and on trips too, and the channel's
    // whole total two rows below. Returns the totals row.
    int WriteTotals(double dChannel)
    {
        const int T = m_nFirstRow + m_nRows;
        CTableRow v = TotalsRow(m_xl, m_table, m_nFirstRow, T);
        v[7] = CCellValue::Seconds(m_nMoveAll);
        v[8] = CCellValue::Seconds(m_nStopAll);
        v[9] = CCellValue::Num(m_dRunAll);
        if (m_nMoveCons > 0 && m_dMoveRun > 0)
            v[12] = CCellValue::Num(m_dMoveCons / m_dMoveRun * 100);
        if (m_nStopCons > 0)
            v[13] = CCellValue::Num(m_dStopCons / (m_nStopCons / 3600.0));
        m_table.WriteRow(T, v);
        m_xl.SetCellAlignment(7, T, c_nCentre);
        m_xl.SetCellAlignment(8, T, c_nCentre);
        if (dChannel > 0)
        {
            // Each figure a number of its own: the parts here, the channel's total in its line,
            // whose format carries the words.
            m_table.WriteCell(10, T, CCellValue::Num(m_dStopCons));
            m_table.WriteCell(11, T, CCellValue::Num(m_dMoveCons));
            m_xl.SetCellAlignment(10, T, c_nCentre);
            m_xl.SetCellAlignment(11, T, c_nCentre);
            m_xl.SetCellNumber(3, T + 2, dChannel);
            m_xl.SetCellNumberFormat(3, T + 2, QStringLiteral("\"Полный расход за период : \"0\" л.\""));
            m_xl.SetCellBold(3, T + 2, true);
            m_xl.SetCellFontSize(3, T + 2, 10);
            m_xl.SetCellAlignment(3, T + 2, c_nCentre);
        }
        return T;
    }

private:
    // What the segment used, and its rate.
    void UsedCells(CTableRow& v, const CTrajSegment& s)
    {
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        const bool bParking = s.eType == CTrajSegment::TS_PARKING;
        const int nDuration = s.Duration();
        const double C = double(s.nFuel1) - s.nFuel0;
        v[bParking ? 10 : 11] = CCellValue::Num(C);
        // A rate only over a divisor above zero: a trip without run gets "*", a stop without
        // run nothing.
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
            m_dMoveCons += C;
            m_dMoveRun += s.dTotRun;
            m_nMoveCons += nDuration;
        }
        else
        {
            m_dStopCons += C;
            m_nStopCons += nDuration;
        }
    }

    CXLEzAutomation& m_xl;
    const CSheetTable& m_table;
    const int m_nFirstRow;
    const bool m_bFirst, m_bSamples;
    int m_nRows = 0;
    int64_t m_nMoveAll = 0, m_nStopAll = 0, m_nMoveCons = 0, m_nStopCons = 0;
    double m_dRunAll = 0, m_dMoveRun = 0, m_dMoveCons = 0, m_dStopCons = 0;
};

// ---------------------------------------------------------------------------------------------
// Temperature sheet

// The temperature sensors with readings in the period, in order.
std::vector<uint8_t> TemperatureKinds(const CRoverTrack& track, const CGpsCondition& query)
{
    std::vector<uint8_t> aKinds;
    for (const CMapEpoch& e : track.m_aHistory)
        if (e.nType >= ET_TEMPERATURE1 && e.nType <= ET_TEMPERATURE8 && InPeriod(e.t, query) &&
            std::find(aKinds.begin(), aKinds.end(), e.nType) == aKinds.end())
            aKinds.push_back(e.nType);
    std::sort(aKinds.begin(), aKinds.end());
    return aKinds;
}

double Degrees(const CMapEpoch& e)
{
    return double(int16_t(e.wValue1)) / 10;
}

// Minimum, maximum and mean of one sensor's readings.
struct CStat
{
    double dMin = 0, dMax = 0, dMean = 0;
    int64_t nCount = 0;

    void Take(double v)
    {
        dMin = nCount ? std::min(dMin, v) : v;
        dMax = nCount ? std::max(dMax, v) : v;
        dMean = (double(nCount) * dMean + v) / double(nCount + 1);
        ++nCount;
    }
    void Add(const CStat& o)
    {
        if (o.nCount == 0)
            return;
        dMin = nCount ? std::min(dMin, o.dMin) : o.dMin;
        dMax = nCount ? std::max(dMax, o.dMax) : o.dMax;
        dMean = (double(nCount) * dMean + double(o.nCount) * o.dMean) / double(nCount + o.nCount);
        nCount += o.nCount;
    }
};
using CStats = std::vector<CStat>;

// Each sensor's readings over [start, end) of the segment, found by time: the history is in
// time order.
CStats SegmentStats(const std::vector<CMapEpoch>& aEpochs, const CTrajSegment& s, const std::vector<uint8_t>& aKinds)
{
    CStats aStats(aKinds.size());
    const auto first = std::lower_bound(aEpochs.begin(), aEpochs.end(), s.tTime0,
                                        [](const CMapEpoch& e, CTime32 t) { return e.t < t; });
    for (auto it = first; it != aEpochs.end() && it->t < s.tTime1; ++it)
    {
        const auto k = std::find(aKinds.begin(), aKinds.end(), it->nType);
        if (k != aKinds.end())
            aStats[size_t(k - aKinds.begin())].Take(Degrees(*it));
    }
    return aStats;
}

// Minimum, maximum and mean of sensor i in columns 3i + 8 to 3i + 10.
void PutStats(CTableRow& v, const CStats& aStats)
{
    for (size_t i = 0; i < aStats.size(); ++i)
    {
        const CStat& st = aStats[i];
        if (!st.nCount)
            continue;
        const int c = 3 * int(i) + 8;
        v[c] = CCellValue::Num(st.dMin);
        v[c + 1] = CCellValue::Num(st.dMax);
        v[c + 2] = CCellValue::Num(st.dMean);
    }
}

// The segment columns, then minimum, maximum and mean of each sensor.
std::vector<CSheetColumn> TemperatureColumns(size_t nSensors)
{
    std::vector<CSheetColumn> aColumns = SectionColumns({{QStringLiteral("Длительность"), ECellKind::duration}});
    for (size_t i = 0; i < nSensors; ++i)
        for (const QString& s : {QStringLiteral("Мин"), QStringLiteral("Макс"), QStringLiteral("Сред")})
            aColumns.push_back({s, ECellKind::number, "0.0"});
    return aColumns;
}

// Rows nRow and nRow + 1: the segment columns' headings, and each sensor's name over its
// minimum, maximum and mean; framed.
void WriteTemperatureHeadings(CXLEzAutomation& xl, int nRow, const CSheetTable& table,
                              const std::vector<uint8_t>& aKinds)
{
    WriteTallHeadings(xl, nRow, table);
    for (size_t i = 0; i < aKinds.size(); ++i)
    {
        const int c = 3 * int(i) + 8;
        xl.SetCellText(c, nRow, QStringLiteral("Датчик температуры %1").arg(int(aKinds[i]) - 11));
        xl.MergeCells(c, nRow, c + 2, nRow);
        xl.SetCellAlignment(c, nRow, c_nCentre);
        for (int k = 0; k < 3; ++k)
        {
            xl.SetCellText(c + k, nRow + 1, table.Column(c + k).strHeading);
            xl.SetCellAlignment(c + k, nRow + 1, c_nCentre);
        }
    }
    xl.SetRangeBorders(1, nRow, table.Width(), nRow + 1);
}

// Each trip and stop of the period in the row of its place among all segments from nRow on,
// with each sensor's figures over it, then the totals row below the last segment's place;
// returns the totals row.
int WriteTemperatureRows(CXLEzAutomation& xl, int nRow, const CSheetTable& table, const CRoverTrack& track,
                         const CGpsCondition& query, const std::vector<uint8_t>& aKinds)
{
    const int nLast = table.Width();
    const std::vector<CTrajSegment>& aSegments = track.m_aSegments;
    const int S = int(aSegments.size());
    CStats aTotals(aKinds.size());
    bool bAny = false;
    CTime32 tFirst, tLast;
    for (int j = 0; j < S; ++j)
    {
        const CTrajSegment& s = aSegments[size_t(j)];
        if (!InPeriod(s.tTime0, query))
            continue;
        const int row = nRow + j;
        if (!bAny)
            tFirst = s.tTime0;
        bAny = true;
        tLast = s.tTime1;
        const bool bMove = s.eType == CTrajSegment::TS_MOVE;
        CTableRow v = table.NewRow();
        FillSegment(v, j + 1, bMove ? QStringLiteral("Движение") : QStringLiteral("Стоянка"),
                    s.eType == CTrajSegment::TS_PARKING ? PlaceOf(s) : QString(), s.tTime0, s.tTime1);
        v[7] = CCellValue::Seconds(s.Duration());
        const CStats aStats = SegmentStats(track.m_aHistory, s, aKinds);
        PutStats(v, aStats);
        table.WriteRow(row, v);
        for (size_t i = 0; i < aStats.size(); ++i)
            aTotals[i].Add(aStats[i]);
        StyleCells(xl, row, 1, nLast, 10);
    }

    const int T = nRow + S;
    xl.SetRangeBorders(1, nRow, nLast, T);
    CTableRow v = table.NewRow();
    v[1] = CCellValue::Text(QStringLiteral("Итого"));
    if (bAny)
    {
        v[4] = v[5] = CCellValue::Time(tFirst);
        v[6] = CCellValue::Time(tLast);
        v[7] = CCellValue::Seconds(int64_t(tLast.GetTime()) - tFirst.GetTime());
    }
    PutStats(v, aTotals);
    table.WriteRow(T, v);
    StyleCells(xl, T, 1, nLast, 10, true);
    xl.SetRangeBorders(1, T, nLast, T);
    return T;
}

// Every reading of the period, two columns (time, temperature) a sensor from nRow on, and a
// chart of them on the sheet; returns the row below the longest column.
int WriteMeasurements(CXLEzAutomation& xl, int nRow, const QString& strSheet, const CRoverTrack& track,
                      const CGpsCondition& query, const std::vector<uint8_t>& aKinds)
{
    const int n = int(aKinds.size());
    int r = nRow;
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
    for (const CMapEpoch& e : track.m_aHistory)
    {
        if (!InPeriod(e.t, query))
            continue;
        const auto k = std::find(aKinds.begin(), aKinds.end(), e.nType);
        if (k == aKinds.end())
            continue;
        const int c = int(k - aKinds.begin());
        const int row = r + aCounts[size_t(c)]++;
        xl.SetCellDate(2 * c + 1, row, e.t);
        xl.SetCellNumber(2 * c + 2, row, Degrees(e));
    }

    if (xl.AddChart(strSheet))
        for (int c = 0; c < n; ++c)
            if (aCounts[size_t(c)] > 0)
            {
                const int nEnd = r + aCounts[size_t(c)] - 1;
                xl.AddChartSeries(QStringLiteral("Датчик %1").arg(int(aKinds[size_t(c)]) - 11), 2 * c + 1, r, 2 * c + 1,
                                  nEnd, 2 * c + 2, r, 2 * c + 2, nEnd, &strSheet);
            }
    return r + *std::max_element(aCounts.begin(), aCounts.end());
}

// ---------------------------------------------------------------------------------------------
// Crane boom sheet

// One period of the boom's drive on; a time of 0 where the period's start or end was not seen.
struct CBoomPeriod
{
    int32_t nNumber = 0;
    CTime32 tStart, tEnd;
    int32_t nDuration = 0;
};

// The drive's periods in the period's records. A period open at the start counts from the
// first record, one still open at the end up to the last record.
std::vector<CBoomPeriod> BoomPeriods(const CRoverTrack& track, const CGpsCondition& query)
{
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
    return aPeriods;
}

// The trip or stop that holds t; null for no time.
const CTrajSegment* SegmentAt(const std::vector<CTrajSegment>& aSegments, CTime32 t)
{
    if (t.GetTime() == 0)
        return nullptr;
    for (const CTrajSegment& s : aSegments)
        if (!(t < s.tTime0) && t < s.tTime1)
            return &s;
    return nullptr;
}

// A period's row: its number, the trip or stop it began (or else ended) in, its times.
CTableRow BoomRow(const CSheetTable& table, const CBoomPeriod& p, const std::vector<CTrajSegment>& aSegments)
{
    const CTrajSegment* pSeg = SegmentAt(aSegments, p.tStart);
    if (!pSeg)
        pSeg = SegmentAt(aSegments, p.tEnd);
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
    return v;
}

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
        ShowCoreMessageBox(CXLEzAutomation::NotReadyText());
        xl.Quit();
        return false;
    }

    // The thresholds of the tank as the route table's detection takes it.
    std::vector<CRoverFuelLevelItem> aFuels;
    track.GetFuelLevels(aFuels);
    CFuelTankSettings tank = CFuelTankSettings::Of(rover);
    FuelFilters::SeeLevels(tank, FuelFilters::ToFuelSeries(aFuels), track.m_aUnreadDays);
    WriteHeaderBlock(xl, rover, query, tank);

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

    // Back into the gap below the last totals row, but never onto a line written there.
    if (!aHours.empty())
        nRow = WriteEngineHours(xl, track, aHours, std::max(nRow - 2, m_nTailRow + 2));

    for (int c = 3; c <= 8; ++c)
        xl.AutoFitColumn(c);
    WriteFootnotes(xl, nRow);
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

void CRoverReport::WriteRouteTable(CXLEzAutomation& xl, const std::vector<CRoverFuelLevelItem>& aFuels,
                                   CRoverTrack& track, CGpsRoverInfo& rover, const CGpsCondition& query, int& nRow,
                                   CIgnHoursList& aHours, IProgress* pProgress)
{
    const bool bHours = track.HasEpochType(ET_ENGINE_HOURS1);
    const CSheetTable table(xl, RouteColumns(bHours));
    int r = nRow;
    WriteTitleAndHeadings(xl, r, QStringLiteral("Маршрут движения"), table);

    // The shown history stays as it is: the levels are completed on a copy.
    std::vector<CTrajSegment> aSegments = track.m_aSegments;
    CFuelEvents events;
    if (rover.m_bDetectFuelBreaks)
        events.Detect(CFuelTankSettings::Of(rover), aFuels, track, aSegments);

    // What the rows reckon with are the samples' levels, as the detection's.
    CFuelTankSettings tank = CFuelTankSettings::Of(rover);
    const std::vector<CRoverFuelLevelItem> aLevels = FuelFilters::LevelSamples(tank, aFuels, track.m_aUnreadDays);
    CRouteRows rows(xl, table, r, track, query, aLevels, bHours);
    for (size_t i = 0; i < aSegments.size(); ++i)
    {
        if (pProgress)
        {
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled())
                return;
        }
        if (InPeriod(aSegments[i].tTime0, query))
            rows.Add(aSegments, i, events);
    }
    nRow = rows.WriteTotals() + 4;

    std::vector<CTrajSegment> aIgnition;
    track.GetTrajSegments(0, aIgnition, {});
    AddEngineHours(aHours, ET_IGNITION1, aIgnition);
}

void CRoverReport::WriteEngineBlock(CXLEzAutomation& xl, CGpsRoverInfo& rover, CRoverTrack& track,
                                    const CGpsCondition& query, int& nRow, CIgnHoursList& aHours)
{
    std::vector<uint8_t> aKinds;
    track.GetSensorKinds(aKinds);
    IGpsNodeDb* pDb = rover.GetDb();
    const CSheetTable table(xl, EngineColumns());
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
        // The intervals and rows go by the samples' levels, as the detection does.
        const CFuelTankSettings tank = CFuelTankSettings::Of(rover, k - ET_FUEL1);
        CFuelTankSettings seen = tank;
        const std::vector<CRoverFuelLevelItem> aLevels = FuelFilters::LevelSamples(seen, aSamples, track.m_aUnreadDays);

        std::vector<CTrajSegment> aIntervals;
        track.GetTrajSegments(uint8_t(k + 10), aIntervals, aLevels, pDb ? pDb->GetVectorMap() : nullptr,
                              pDb ? pDb->GetGeoDict() : nullptr);
        AddEngineHours(aHours, uint8_t(k + 10), aIntervals);

        CFuelEvents events;
        if (!aSamples.empty())
            events.Detect(tank, aSamples, track, aIntervals);

        CEngineRows rows(xl, table, r, aLevels, events);
        for (size_t i = 0; i < aIntervals.size(); ++i)
            if (InPeriod(aIntervals[i].tTime0, query))
                rows.Add(aIntervals, i);
        nRow = rows.WriteTotals() + 4;
    }
}

void CRoverReport::WriteFuelConsumptionBlock(CXLEzAutomation& xl, bool bFirstChannel, CGpsRoverInfo& rover,
                                             CRoverTrack& track, const CGpsCondition& query, int& nRow)
{
    std::vector<uint8_t> aKinds;
    track.GetConsumptionKinds(aKinds);
    IGpsNodeDb* pDb = rover.GetDb();
    const CSheetTable table(xl, ConsumptionColumns());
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
            aSegments = SegmentsWithReadings(track, aSamples);
        else
            track.GetTrajSegments(uint8_t(c + 5), aSegments, aSamples, pDb ? pDb->GetVectorMap() : nullptr,
                                  pDb ? pDb->GetGeoDict() : nullptr);

        CConsumptionRows rows(xl, table, r, bFirst, !aSamples.empty());
        for (CTrajSegment& s : aSegments)
            if (InPeriod(s.tTime0, query))
                rows.Add(s);
        const int T = rows.WriteTotals(dChannel);
        if (dChannel > 0)
            m_nTailRow = T + 2;
        nRow = T + 4;
    }
}

void CRoverReport::WriteTemperatureSheet(CXLEzAutomation& xl, int& nRow, const CRoverTrack& track,
                                         const CGpsCondition& query)
{
    const std::vector<uint8_t> aKinds = TemperatureKinds(track, query);
    if (aKinds.empty())
        return;
    const CSheetTable table(xl, TemperatureColumns(aKinds.size()));

    const QString strSheet = QStringLiteral("Температура");
    xl.SetWorksheetName(strSheet);
    int r = nRow;
    WritePeriodTitle(xl, r, QStringLiteral("Контроль температуры за период"), query.tFrom, query.tTo);
    r += 2;

    xl.SetCellText(1, r,
                   QStringLiteral("Минимальные/Максимальные/Средние значения температуры на интервалах движения/остановки"));
    xl.MergeCells(1, r, table.Width(), r);
    xl.SetCellAlignment(1, r, c_nCentre);
    ++r;
    WriteTemperatureHeadings(xl, r, table, aKinds);
    r += 2;
    r = WriteTemperatureRows(xl, r, table, track, query, aKinds) + 3;
    nRow = WriteMeasurements(xl, r, strSheet, track, query, aKinds);
}

void CRoverReport::WriteCraneBoomSheet(CXLEzAutomation& xl, int& nRow, const CRoverTrack& track,
                                       const CGpsCondition& query)
{
    const std::vector<CBoomPeriod> aPeriods = BoomPeriods(track, query);

    int r = nRow;
    xl.SetWorksheetName(QStringLiteral("Стрела крана"));
    WritePeriodTitle(xl, r, QStringLiteral("Контроль привода стрелы крана"), query.tFrom, query.tTo);
    xl.MergeCells(1, r, 6, r);

    xl.SetCellText(1, r + 2, QStringLiteral("Периоды включения привода стрелы крана"));
    xl.MergeCells(1, r + 2, 7, r + 2);
    xl.SetCellAlignment(1, r + 2, c_nCentre);
    const CSheetTable table(xl, SectionColumns({{QStringLiteral("Длительность"), ECellKind::duration}}));
    WriteTallHeadings(xl, r + 3, table);
    xl.SetRangeBorders(1, r + 3, 7, r + 4);

    const int d = r + 5;
    int64_t nTotal = 0;
    for (const CBoomPeriod& p : aPeriods)
    {
        const int row = d + p.nNumber;
        table.WriteRow(row, BoomRow(table, p, track.m_aSegments));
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
