#include "reports/GroupRunReport.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/TextUtils.h"
#include "core/Time32.h"
#include "dialogs/DialogHooks.h"
#include "history/FuelBreak.h"
#include "history/FuelTankSettings.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsNode.h"
#include "history/GpsRoverInfo.h"
#include "reports/HtmlPage.h"
#include "reports/SheetTable.h"
#include "reports/WrittenReport.h"
#include "reports/XLEzAutomation.h"
#include "reports/RoverRunRows.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const QString c_strTitle = QStringLiteral("Пробег группы транспортных средств");
const char* const c_pszDateTime = "%d.%m.%y %H:%M:%S";
constexpr uint32_t c_dwFuelSensorFault = 4;
constexpr int c_nFuelChannel = 0;

const char c_szHead[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\" />\n"
    "<title>Пробег группы транспортных средств</title>\n"
    "<style type=\"text/css\">\n"
    "body { font-family: Verdana, Arial, Sans-Serif; color: #3e3e3e; background-color: White; font-size: 9pt; }\n"
    "h2 { font-size: 14pt; font-weight: normal; }\n"
    "table { border-collapse: collapse; empty-cells: show; font-size: 1em; }\n"
    "th, td { padding: 5px; }\n"
    "th { font-size: 1em; font-weight: bold; border-bottom: 2px solid; }\n"
    "td { text-align: center; }\n"
    "th:first-child { border-right: 1px solid; }\n"
    "td:first-child { text-align: right; border-right: 1px solid; }\n"
    "tr.overall { font-weight: bold; }\n"
    "tr.overall td { border-top: 2px solid; }\n"
    "@media screen { th, td { border-color: #3e3e3e; } }\n"
    "@media print\n"
    "{\n"
    "body { color: Black; font-family: Times New Roman; }\n"
    "th, td, tr.overall td { border-color: Black; border-width: 1px; }\n"
    "}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

QString StartDirOf(const CGroupRunHooks& hooks)
{
    if (!hooks.strStartDir.isEmpty())
        return hooks.strStartDir;
    return QDir::currentPath();
}

// One vehicle's run over [tFrom, tTo]: the query's run and levels, the first and last record
// and their number.
struct CRun
{
    CGpsCondition q;
    CTime32 tFirst, tLast;
    int nCount = 0;

    CRun(CGpsRoverInfo& rover, const CGpsCondition& query, CTime32 tFrom, CTime32 tTo) : q(query)
    {
        q.tFrom = tFrom;
        q.tTo = tTo;
        // A vehicle without data file leaves the query as it was given.
        q.dRun = 0;
        q.nFuelStart = q.nFuelEnd = q.nRefuelled = q.nDrained = -1;
        rover.GetRun(q, &tFirst, &tLast, &nCount);
    }
    double Km() const { return q.dRun / 1000; }
};

// One vehicle's fuel over the period: the levels of its samples (with its tank, cut at the lost
// parts of its days not read whole), those lost parts, and its refuels and drains when it
// detects them. Every row of the vehicle, by days or not, reckons with these.
struct CFuel
{
    std::vector<CRoverFuelLevelItem> aLevels;
    std::vector<CUnreadDay> aUnread;
    std::vector<CFuelBreak> aBreaks;

    CFuel(CGpsRoverInfo& rover, const CGpsCondition& query, const std::vector<CUnreadDay>& aUnreadDays)
        : aUnread(aUnreadDays)
    {
        CGpsCondition q(query);
        std::vector<CRoverFuelLevelItem> aSamples;
        rover.GetEpochs(q, c_nFuelChannel, aBreaks, &aSamples);
        if (!rover.m_bDetectFuelBreaks)
            aBreaks.clear();
        CFuelTankSettings tank = CFuelTankSettings::Of(rover);
        aLevels = FuelFilters::LevelSamples(tank, aSamples, aUnread);
    }
};

// The levels of a vehicle taken in time order, one span after another (the whole period, or
// day after day): a level follows the one before it unless a lost part lies between them, and
// the change across a lost part is booked to no span. So the spans' falls add up to the
// period's, in whatever zone the days are reckoned.
class CLevelChain
{
public:
    explicit CLevelChain(const CFuel& fuel) : m_fuel(fuel), m_lost(fuel.aUnread) {}

    struct CSpan
    {
        int nStart = -1;  // the level carried into the span when its first one follows on, else
                          // its first; -1 when the span has no level
        int nEnd = -1;    // its last level
        int nFall = 0;    // litres the levels fell from the start, across no lost part
    };

    // The levels up to tEnd not taken yet.
    CSpan Take(CTime32 tEnd)
    {
        CSpan span;
        const std::vector<CRoverFuelLevelItem>& a = m_fuel.aLevels;
        for (; m_k < a.size() && !(tEnd < a[m_k].GetTime()); ++m_k)
        {
            const int x = a[m_k].wLevel;
            const bool bFollows = m_nCarried >= 0 && !m_lost.Between(m_tCarried, a[m_k].GetTime());
            if (span.nStart < 0)
                span.nStart = bFollows ? m_nCarried : x;
            if (bFollows)
                span.nFall += m_nCarried - x;
            m_nCarried = span.nEnd = x;
            m_tCarried = a[m_k].GetTime();
        }
        return span;
    }
    // The level carried on from the last span taken, when that span's end was corrected.
    void Carry(int nLevel) { m_nCarried = nLevel; }

private:
    const CFuel& m_fuel;
    FuelFilters::CLostParts m_lost;
    size_t m_k = 0;
    int m_nCarried = -1;
    CTime32 m_tCarried;
};

// Refuel and drain sums of breaks, converted to whole litres; 0 gives -1.
struct CBreakSums
{
    double dRefuels = 0, dDrains = 0;

    void Add(const CFuelBreak& b)
    {
        if (b.dChange > 0)
            dRefuels += b.dChange;
        else
            dDrains += std::fabs(b.dChange);
    }
    static int Truncated(double d) { return int(d) == 0 ? -1 : int(d); }
    static int Rounded(double d) { return RoundToInt(d) == 0 ? -1 : RoundToInt(d); }
};

struct CTotals
{
    int nRecords = 0;
    bool bTimes = false;
    CTime32 tFirst, tLast;
    double dRun = 0;      // metres
    int nRefuels = 0, nDrains = 0, nConsumption = 0;
    double dFuelRun = 0;  // metres of the runs with a consumption rate

    // Only vehicles with records move the group's times.
    void AddRecords(const CRun& run)
    {
        if (run.nCount <= 0)
            return;
        tFirst = bTimes ? std::min(tFirst, run.tFirst) : run.tFirst;
        tLast = bTimes ? std::max(tLast, run.tLast) : run.tLast;
        bTimes = true;
        nRecords += run.nCount;
    }
};

// The sheet's columns; a by-days sheet shows the days in column 1 and only the time of the day
// in columns 3 and 4.
const char* const c_pszDay = "[$-419]dd.mm.yyyy ddd";  // Russian weekday names, as the other texts

std::vector<CSheetColumn> GroupRunColumns()
{
    return {{QStringLiteral("Транспортное\nсредство")},
            {QStringLiteral("Кол-во\nсообщений"), ECellKind::number, "0"},
            {QStringLiteral("Первое\nсообщение"), ECellKind::dateTime},
            {QStringLiteral("Последнее\nсообщение"), ECellKind::dateTime},
            {QStringLiteral("Пробег"), ECellKind::number, "0.0"},
            {QStringLiteral("Топливо\nна начало"), ECellKind::number, "0"},
            {QStringLiteral("Топливо\nна конец"), ECellKind::number, "0"},
            {QStringLiteral("Заправки"), ECellKind::number, "0"},
            {QStringLiteral("Сливы"), ECellKind::number, "0"},
            {QStringLiteral("Расход\nтоплива"), ECellKind::number, "0"},
            {QStringLiteral("Расход топлива/\n100км"), ECellKind::number, "0.0"}};
}

class CGroupRunSheet
{
public:
    CGroupRunSheet(CXLEzAutomation& xl, const CGpsCondition& query) : m_xl(xl), m_query(query), m_table(xl, GroupRunColumns()) {}

    void Write(const std::vector<CGpsRoverInfo*>& aRovers, bool bByDays)
    {
        int r = 3;
        if (!bByDays)
        {
            Headings(r, QStringLiteral("Транспортное\nсредство"));
            ++r;
            for (CGpsRoverInfo* pRover : aRovers)
                if (pRover)
                    VehicleRow(*pRover, r);
            m_xl.SetRangeBorders(1, 4, 11, r - 1);
        }
        else
        {
            for (CGpsRoverInfo* pRover : aRovers)
                if (pRover)
                    VehicleDays(*pRover, r);
        }
        TotalsRow(r);
        for (int c = 1; c <= 7; ++c)
            m_xl.AutoFitColumn(c);
        m_xl.SetRangeBorders(1, 3, 11, 3);
        m_xl.SetRangeBorders(1, r, 11, r);
        WriteListTitle(m_xl, c_strTitle, m_query.tFrom, m_query.tTo);
        if (m_bNa)
            m_xl.SetCellText(1, r + 2,
                             QStringLiteral("* NA - для данного ТС детектирование заправок и сливов топлива запрещено в "
                                            "настройках его свойств."));
        if (m_bFault)
            m_xl.SetCellText(1, r + 3,
                             QStringLiteral("** По вопросам калибровки топливного датчика обратитесь, пожалуйста, по "
                                            "тел. (000)111-22-33"));
    }

private:
    // The fuel columns 6 to 11 of one row.
    struct CFuelTexts
    {
        CCellValue a[6];
    };

    void Headings(int r, const QString& strFirst)
    {
        m_xl.SetCellText(1, r, strFirst);
        m_table.WriteHeadings(r, 2);
        for (int c = 2; c <= 9; ++c)
            m_xl.SetCellAlignment(c, r, -4108);
    }

    // Levels, refuels and drains (-1 none) as cells; the consumption C when both levels are
    // known (bConsumption): the levels' fall (nFall, which leaves out their change across data
    // not read) + refuels - drains; and the rate when the run is above 0 (bRate).
    CFuelTexts FuelTexts(const CGpsRoverInfo& rover, int nStart, int nEnd, int nFall, int nRefuels, int nDrains,
                         double dRunM, bool bNa, int& nC, bool& bConsumption, bool& bRate)
    {
        CFuelTexts t;
        if (nStart >= 0)
            t.a[0] = CCellValue::Num(nStart);
        if (nEnd >= 0)
            t.a[1] = CCellValue::Num(nEnd);
        const bool bDetect = rover.m_bDetectFuelBreaks != 0;
        auto breakCell = [&](int n) {
            if (n >= 1)
                return CCellValue::Num(n);
            if (bNa && !bDetect)
            {
                m_bNa = true;
                return CCellValue::Text(QStringLiteral("NA*"));
            }
            return CCellValue();
        };
        t.a[2] = breakCell(nRefuels);
        t.a[3] = breakCell(nDrains);
        bConsumption = bRate = false;
        if (nStart >= 0 && nEnd >= 0)
        {
            const int R = nRefuels >= 1 ? nRefuels : 0;
            const int D = nDrains >= 1 ? nDrains : 0;
            nC = nFall + R - D;
            bConsumption = true;
            t.a[4] = CCellValue::Num(nC);
            if (dRunM > 0)
            {
                t.a[5] = CCellValue::Num(nC / (dRunM / 1000 / 100));
                bRate = true;
            }
        }
        return t;
    }

    void FuelCells(const CGpsRoverInfo& rover, int r, const CFuelTexts& t)
    {
        if (IsFault(rover))
        {
            m_xl.SetCellText(6, r, QStringLiteral("Датчик топлива не работает или не откалиброван.**"));
            m_xl.SetCellFontColor(6, r, 255);
            m_xl.MergeCells(6, r, 11, r);
            m_bFault = true;
            return;
        }
        for (int i = 0; i < 6; ++i)
            m_table.WriteCell(6 + i, r, t.a[i]);
    }

    // Columns 2 to 5: records, first and last record (when there are records), run.
    void RunCells(int r, const CRun& run, const char* pszTimeFormat = nullptr)
    {
        m_table.WriteCell(2, r, CCellValue::Num(run.nCount));
        if (run.nCount > 0)
        {
            m_table.WriteCell(3, r, CCellValue::Time(run.tFirst), pszTimeFormat);
            m_table.WriteCell(4, r, CCellValue::Time(run.tLast), pszTimeFormat);
        }
        m_table.WriteCell(5, r, CCellValue::Num(run.Km()));
    }

    static bool IsFault(const CGpsRoverInfo& rover) { return (rover.m_dwServiceFlags & c_dwFuelSensorFault) != 0; }

    // A day whose data could not be read whole: a row of its own, so that the day is never
    // taken for one without movement.
    void UnreadDayRow(const CUnreadDay& day, int& r)
    {
        m_table.WriteNote(r, UnreadDayText(day));
        m_xl.SetCellFontColor(1, r, 255);
        ++r;
    }

    // The vehicle's row at r and a row for each unread day of the period; r moves past them.
    void VehicleRow(CGpsRoverInfo& rover, int& r)
    {
        const CRun run(rover, m_query, m_query.tFrom, m_query.tTo);
        const CFuel fuel(rover, m_query, run.q.aUnreadDays);
        int nRefuels = run.q.nRefuelled, nDrains = run.q.nDrained;
        if (rover.m_bDetectFuelBreaks)
        {
            CBreakSums sums;
            for (const CFuelBreak& b : fuel.aBreaks)
                sums.Add(b);
            nRefuels = CBreakSums::Truncated(sums.dRefuels);
            nDrains = CBreakSums::Truncated(sums.dDrains);
        }
        m_totals.AddRecords(run);
        const CLevelChain::CSpan span = CLevelChain(fuel).Take(m_query.tTo);
        int nC = 0;
        bool bConsumption, bRate;
        const CFuelTexts t = FuelTexts(rover, span.nStart, span.nEnd, span.nFall, nRefuels, nDrains, run.q.dRun, true,
                                       nC, bConsumption, bRate);
        if (bConsumption && !IsFault(rover))
        {
            m_totals.nConsumption += nC;
            m_totals.nRefuels += std::max(nRefuels, 0);
            m_totals.nDrains += std::max(nDrains, 0);
        }
        if (bRate)
            m_totals.dFuelRun += run.q.dRun;

        m_xl.SetCellText(1, r, GroupRunDisplayName(rover));
        RunCells(r, run);
        FuelCells(rover, r, t);
        m_totals.dRun += run.q.dRun;
        ++r;
        for (const CUnreadDay& day : run.q.aUnreadDays)
            UnreadDayRow(day, r);
    }

    // What the day rows of a vehicle add up to, for its summary below them.
    struct CDaysFuel
    {
        int nStart = -1;  // the first day's start level
        int nEnd = -1;    // the last day's end level
        int nFall = 0;    // the days' falls, as their rows reckon them
    };

    void VehicleDays(CGpsRoverInfo& rover, int& r)
    {
        Headings(r, GroupRunDisplayName(rover));
        m_xl.SetRangeBorders(1, r, 11, r);
        ++r;
        const int nFirstDayRow = r;

        const CRun whole(rover, m_query, m_query.tFrom, m_query.tTo);
        const CFuel fuel(rover, m_query, whole.q.aUnreadDays);
        std::vector<bool> aUsed(fuel.aBreaks.size(), false);
        CLevelChain chain(fuel);
        CDaysFuel days;

        const CTime32 tPeriodEnd = m_query.tTo;
        // A day without records has no row: its levels and breaks go to the next row.
        CTime32 tSinceRow = m_query.tFrom;
        // Calendar days: a day of a daylight-saving change has 23 or 25 hours.
        for (CTime32 d = m_query.tFrom; d < tPeriodEnd; d = NextLocalMidnight(d))
        {
            const CTime32 tDayEnd = std::min(NextLocalMidnight(d) - CTimeSpan32(1), tPeriodEnd);
            const CRun day(rover, m_query, d, tDayEnd);
            UnreadDayRows(day, d, tDayEnd, r);
            if (day.nCount <= 0)
                continue;
            int nRefuels = -1, nDrains = -1;
            if (rover.m_bDetectFuelBreaks)
            {
                const CBreakSums sums = DayBreakSums(fuel.aBreaks, aUsed, tSinceRow, tDayEnd);
                nRefuels = CBreakSums::Truncated(sums.dRefuels);
                nDrains = CBreakSums::Truncated(sums.dDrains);
            }
            DayRow(rover, day, d, nRefuels, nDrains, chain, days, r);
            tSinceRow = tDayEnd + CTimeSpan32(1);
        }
        m_xl.SetRangeBorders(1, nFirstDayRow, 11, std::max(nFirstDayRow, r - 1));
        VehicleSummary(rover, whole, fuel, days, r);
    }

    // The breaks that reach into [tFrom, tDayEnd], each counted on the first such day only.
    static CBreakSums DayBreakSums(const std::vector<CFuelBreak>& aBreaks, std::vector<bool>& aUsed, CTime32 tFrom,
                                  CTime32 tDayEnd)
    {
        CBreakSums sums;
        for (size_t i = 0; i < aBreaks.size(); ++i)
        {
            const CFuelBreak& b = aBreaks[i];
            if (b.tEnd < tFrom)
                continue;
            if (b.tStart > tDayEnd)
                break;
            if (aUsed[i])
                continue;
            aUsed[i] = true;
            sums.Add(b);
        }
        return sums;
    }

    // A row for each unread day whose middle lies in the calendar day [d, tDayEnd], each once.
    void UnreadDayRows(const CRun& day, CTime32 d, CTime32 tDayEnd, int& r)
    {
        for (const CUnreadDay& unread : day.q.aUnreadDays)
            if (!(unread.Middle() < d) && !(tDayEnd < unread.Middle()))
                UnreadDayRow(unread, r);
    }

    // The day's row at r: its levels taken from the chain, its start the level carried from the
    // day before where its first level follows on. A day without a level shows none and no
    // consumption.
    void DayRow(const CGpsRoverInfo& rover, const CRun& day, CTime32 d, int nRefuels, int nDrains, CLevelChain& chain,
                CDaysFuel& days, int& r)
    {
        const CLevelChain::CSpan span = chain.Take(day.q.tTo);
        int N = span.nEnd, nFall = span.nFall;
        if (span.nStart >= 0 && N >= 0)
        {
            const int R = nRefuels >= 1 ? nRefuels : 0;
            const int D = nDrains >= 1 ? nDrains : 0;
            if (nFall + R - D < 0 && D == 0)
            {
                // A level read too high at the day's end: the day used nothing and the next one
                // starts from what the tank can have held.
                N += nFall + R;
                nFall = -R;
                chain.Carry(N);
            }
            if (days.nStart < 0)
                days.nStart = span.nStart;
            days.nEnd = N;
            days.nFall += nFall;
        }
        int nC = 0;
        bool bConsumption, bRate;
        const CFuelTexts t =
            FuelTexts(rover, span.nStart, N, nFall, nRefuels, nDrains, day.q.dRun, true, nC, bConsumption, bRate);
        if (bRate)
            m_totals.dFuelRun += day.q.dRun;
        m_table.WriteCell(1, r, CCellValue::Time(LocalMidnight(d)), c_pszDay);
        RunCells(r, day, "hh:mm:ss");
        FuelCells(rover, r, t);
        ++r;
    }

    // The vehicle's summary over the whole period below its days: the days' levels and falls as
    // their rows reckon them, so that the rows add up to it.
    void VehicleSummary(CGpsRoverInfo& rover, const CRun& run, const CFuel& fuel, const CDaysFuel& days, int& r)
    {
        const int nLastLevel = fuel.aLevels.empty() ? -1 : int(fuel.aLevels.back().wLevel);
        if (nLastLevel != days.nEnd)
            LogDebug("Total rover fuel out %i != iterated by days fuel out %i\n", nLastLevel, days.nEnd);
        int nRefuels = -1, nDrains = -1;
        if (rover.m_bDetectFuelBreaks)
        {
            CBreakSums sums;
            for (const CFuelBreak& b : fuel.aBreaks)
                sums.Add(b);
            nRefuels = CBreakSums::Rounded(sums.dRefuels);
            nDrains = CBreakSums::Rounded(sums.dDrains);
            if (!IsFault(rover))
            {
                m_totals.nRefuels += std::max(nRefuels, 0);
                m_totals.nDrains += std::max(nDrains, 0);
            }
        }
        m_totals.AddRecords(run);
        int nC = 0;
        bool bConsumption, bRate;
        const CFuelTexts t = FuelTexts(rover, days.nStart, days.nEnd, days.nFall, nRefuels, nDrains, run.q.dRun, false,
                                       nC, bConsumption, bRate);
        if (bConsumption && !IsFault(rover))
            m_totals.nConsumption += nC;

        RunCells(r, run);
        FuelCells(rover, r, t);
        m_xl.SetRangeBorders(1, r, 11, r);
        r += 2;
        m_totals.dRun += run.q.dRun;
    }

    void TotalsRow(int r)
    {
        CTableRow v = m_table.NewRow();
        v[1] = CCellValue::Text(QStringLiteral("Итого:"));
        v[2] = CCellValue::Num(m_totals.nRecords);
        if (m_totals.bTimes)
        {
            v[3] = CCellValue::Time(m_totals.tFirst);
            v[4] = CCellValue::Time(m_totals.tLast);
        }
        v[5] = CCellValue::Num(m_totals.dRun / 1000);
        if (m_totals.nRefuels >= 1)
            v[8] = CCellValue::Num(m_totals.nRefuels);
        if (m_totals.nDrains >= 1)
            v[9] = CCellValue::Num(m_totals.nDrains);
        if (m_totals.nConsumption >= 1)
        {
            v[10] = CCellValue::Num(m_totals.nConsumption);
            if (m_totals.dFuelRun > 0)
                v[11] = CCellValue::Num(m_totals.nConsumption / (m_totals.dFuelRun / 1000 / 100));
        }
        m_table.WriteRow(r, v);
    }

    CXLEzAutomation& m_xl;
    const CGpsCondition& m_query;
    const CSheetTable m_table;
    CTotals m_totals;
    bool m_bNa = false;
    bool m_bFault = false;
};

} // namespace

QString GroupRunDisplayName(const CGpsRoverInfo& rover)
{
    if (!rover.m_strName.isEmpty())
        return rover.m_strName;
    return QStringLiteral("ТС %1").arg(rover.m_nID);
}

bool ReportGroupRunHtml(const CGpsFirmInfo& group, const CGpsCondition& query, const CGroupRunHooks& hooks)
{
    QString page = QString::fromUtf8(c_szHead);
    page += QStringLiteral("<h2>Пробег группы транспортных средств '%1' за период с %2 по %3</h2>\n")
                .arg(EscapeHtml(group.GetName()), query.tFrom.Format(c_pszDateTime), query.tTo.Format(c_pszDateTime));
    page += QStringLiteral("<table>\n<thead><tr><th>Транспортное средство</th><th>Пробег</th></tr></thead>\n");
    double dTotal = 0;
    for (int i = 0; i < group.GetChildCount(); ++i)
    {
        auto* pRover = dynamic_cast<CGpsRoverInfo*>(group.GetChild(i));
        if (!pRover)
            continue;
        const CRun run(*pRover, query, query.tFrom, query.tTo);
        page += QStringLiteral("<tr><td>") + EscapeHtml(GroupRunDisplayName(*pRover)) + QStringLiteral("</td><td>") +
                FormatNodeText("%.1f", run.Km()) + QStringLiteral("</td></tr>\n");
        for (const CUnreadDay& day : run.q.aUnreadDays)
            page += QStringLiteral("<tr><td colspan=\"2\">") + EscapeHtml(UnreadDayText(day)) + QStringLiteral("</td></tr>\n");
        dTotal += run.Km();
    }
    page += QStringLiteral("<tr class=\"overall\"><td>Итого:</td><td>") + FormatNodeText("%.1f", dTotal) +
            QStringLiteral("</td></tr>\n");
    page += QStringLiteral("</table>\n</body>\n</html>\n");

    const QString strPath = QDir(StartDirOf(hooks)).filePath(QStringLiteral("GroupRun.htm"));
    int nErr = 0;
    if (!WriteFileAtomic(strPath, EncodeHtmlPage(page), c_nKeepMode, &nErr))
    {
        LogMessage("Cannot write %s: %s\n", qUtf8Printable(strPath), strerror(nErr));
        ShowMessageBox(QStringLiteral("Не удалось записать файл %1").arg(QDir::toNativeSeparators(strPath)));
        return false;
    }
    // Written is done: a desktop without a browser is told where the page lies.
    ShowWrittenReport(strPath, {hooks.fnOpen, hooks.fnAsk});
    return true;
}

void WriteGroupRunSheet(CXLEzAutomation& xl, const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query,
                        bool bByDays)
{
    CGroupRunSheet(xl, query).Write(aRovers, bByDays);
}

bool ReportGroupRun(const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query, bool bByDays)
{
    CXLEzAutomation xl(true);
    if (!xl.IsReady())
    {
        ShowMessageBox(CXLEzAutomation::NotReadyText());
        return false;
    }
    WriteGroupRunSheet(xl, aRovers, query, bByDays);
    return xl.Release();
}
