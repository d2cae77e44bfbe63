// The speed and sensor chart built from a vehicle's track without a window: the axis ladders and
// ranges as tables of cases, and fixture histories of each quantity group with the curves, bars,
// areas, events and inscription the chart is given.

#include "support/TestSupport.h"
#include "support/TrackdbTestSupport.h"

#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "reports/QelPlot.h"
#include "reports/RoverRepFuelPg.h"

#include <cmath>

namespace {

using CXRange = CRoverRepFuelPg::CXRange;
using CTimeRange = CRoverRepFuelPg::CTimeRange;

// 15.11.23 10:00:00 in Moscow (the test main sets the zone): the fixtures' day.
CTime32 Start()
{
    return CTime32(2023, 11, 15, 10, 0, 0);
}

// Offsets are plain seconds from 10:00, so At(3600) is 11:00 and At(5 * 3600 + 30 * 60) is 15:30.
// The tests keep their times in this form so that the same number can be used for a record and for
// its expected place on the chart.
CTime32 At(int32_t s)
{
    return Start() + CTimeSpan32(s);
}

// The two value words mean something different for each kind: one reading, an average with a
// maximum, the low and high half of a counter, or a state with its age. A signed reading has to be
// passed through uint16_t, so -35 travels as 65501. The position is the same for all records
// because the chart tests assert nothing about it.
CMapEpoch Record(uint8_t nKind, CTime32 t, uint16_t v1 = 0, uint16_t v2 = 0)
{
    CMapEpoch e;
    e.nType = nKind;
    e.t = t;
    e.x = 1000;
    e.y = 2000;
    e.lon = 37.5f;
    e.lat = 55.7f;
    e.wValue1 = v1;
    e.wValue2 = v2;
    return e;
}

// A fix at a speed given in hundredths of a knot.
CMapEpoch Fix(CTime32 t, uint16_t wSpeed = 0)
{
    // The speed travels in the first value word: 1000 stands for 10 knots, that is 1000 * 1.852 /
    // 100 = 18.52 km/h on the chart.
    return Record(ET_OK, t, wSpeed);
}

CRoverFuelLevelItem Sample(CTime32 t, uint16_t wLevel)
{
    CRoverFuelLevelItem f;
    // Fuel samples hold their time as a bare number of seconds, unlike the history records, which
    // hold a CTime32. Both come from the same clock and can be compared directly.
    f.t = uint32_t(t.GetTime());
    f.wLevel = wLevel;
    return f;
}

// Taking the abscissas and ordinates apart lets a test compare a whole series in one expectation,
// which checks the count and the order of the points as well as their values.
std::vector<double> Xs(const std::vector<CF2DPoint>& a)
{
    std::vector<double> v;
    for (const CF2DPoint& p : a)
        v.push_back(p.x);
    return v;
}
std::vector<double> Ys(const std::vector<CF2DPoint>& a)
{
    std::vector<double> v;
    for (const CF2DPoint& p : a)
        v.push_back(p.y);
    return v;
}

// The chart's horizontal coordinate is the time in seconds as a double. A 32-bit count of seconds
// fits a double exactly, so the tests can compare these values with plain equality.
double X(CTime32 t)
{
    return double(t.GetTime());
}

// Made before the fixture's chart.
struct CWithApplication
{
    // The application has to exist before the chart is constructed. Base classes are initialised
    // before members, so having this as a base of the fixture runs it ahead of m_chart; a call in
    // SetUp would come too late.
    CWithApplication() { EnsureTrackdbTestApp(); }
};

// One build: a track, the vehicle's settings and a chart that is never shown.
class FuelChartBuildTest : public TempDirTest, private CWithApplication
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_chart.resize(800, 400);
        // Refuel detection and the automatic tank volume start switched off, so a rise in a
        // fixture's samples adds no bar curve unless the test asks for it.
        m_rover.m_bDetectFuelBreaks = 0;
        m_rover.m_bTankVolumeAuto = 0;
    }

    // The default present moment lies five days after the fixtures' day. An axis that wrongly fell
    // back to today would therefore start on 20.11 and miss the expected 15.11. Repeated calls
    // draw into the same m_chart, so a second Build in a test also relies on the first one's
    // content being dropped.
    void Build(int nQuantity, bool bShowSpeed, std::vector<int> aKinds = {}, CTime32 tNow = CTime32(2023, 11, 20, 15, 0, 0))
    {
        CRoverRepFuelPg::CChoice c;
        c.nQuantity = nQuantity;
        c.bShowSpeed = bShowSpeed;
        c.aSensorKinds = std::move(aKinds);
        c.tNow = tNow;
        CRoverRepFuelPg::BuildChartModel(m_chart, m_track, m_rover, c);
    }

    // The result is null when the chart has no such curve on that side. Tests use this both ways:
    // to reach a curve and to prove that one is absent.
    const CQelCurve* Curve(int id, bool bSecondary) const { return m_chart.FindCurve(id, bSecondary); }
    // The ids come in the order in which the chart holds its curves, so comparing with a list
    // checks presence, absence and order together.
    std::vector<int> Ids(bool bSecondary) const
    {
        std::vector<int> a;
        for (const auto& p : m_chart.GetCurves(bSecondary))
            a.push_back(p->m_nId);
        return a;
    }
    const CQelAxis& YAxis(bool bSecondary) const
    {
        // The cast gives both arms of the conditional one type, so that the function returns a
        // reference to the chart's own axis rather than to a temporary.
        return bSecondary ? static_cast<const CQelAxis&>(m_chart.m_y2Axis) : m_chart.m_yAxis;
    }
    // The axis range and its tick intervals.
    void ExpectAxis(const CQelAxis& axis, double dMin, double dMax, int nTicks) const
    {
        EXPECT_DOUBLE_EQ(axis.m_dMin, dMin);
        EXPECT_DOUBLE_EQ(axis.m_dMax, dMax);
        EXPECT_EQ(axis.m_nIntervals, nTicks);
        // A fixed range must also have automatic scaling off, or the limits set by the builder
        // would not be the ones in force.
        EXPECT_FALSE(axis.m_bAuto);
    }

    CRoverTrack m_track;
    CGpsRoverInfo m_rover;
    // Declared as a member, the chart is constructed after both bases. One chart serves all builds
    // of a test, while each test gets a fixture of its own.
    CQelPlot m_chart;
};

} // namespace

// ---- ladders and ranges

TEST(FuelChartLadders, FuelAxisTopIsTheFirstRungAboveTheRoundedHighestLevel)
{
    // The level is first rounded up to a whole litre, then the first rung strictly above it is
    // taken. So 24.2 becomes 25, which does not fit under 25 and gives 50, while 499.5 becomes 500
    // and gives 600. The last rung is the cap: 2500 and 3000 both stay at 2500.
    const struct
    {
        double dHighest, dTop;
    } cases[] = {
        {0, 25},     {24, 25},      {24.2, 50},   {25, 50},     {349, 350},   {350, 400},   {480, 500},
        {499.5, 600}, {500, 600},   {749, 750},   {1000, 1250}, {2499, 2500}, {2500, 2500},
        {3000, 2500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRoverRepFuelPg::FuelAxisTop(c.dHighest), c.dTop) << c.dHighest;
}

TEST(FuelChartLadders, SpeedAxisTopReachesTheLadderOrKeepsTheComputedTop)
{
    // The rows agree with rounding up, adding 20 and taking the first rung not below the sum. For
    // 37 the sum is 57 and the top 75; for 80 it is exactly 100, which is accepted. Past the 300
    // rung the sum itself is the top: 290 gives 310, and 400.2 gives 401 + 20 = 421.
    const struct
    {
        double dHighest, dTop;
    } cases[] = {{0, 25}, {4, 25}, {37, 75}, {80, 100}, {100, 125}, {279, 300}, {290, 310}, {400.2, 421}};
    for (const auto& c : cases)
        EXPECT_EQ(CRoverRepFuelPg::SpeedAxisTop(c.dHighest), c.dTop) << c.dHighest;
}

TEST(FuelChartLadders, NiceRangeTakesTheFirstStepAndShiftThatHoldTheValues)
{
    // With five ticks a step spans five times its length. The sensor steps thus cover 25 to 300,
    // and the short steps at the head of the hours list go down to 0.5.
    const std::vector<double> sensor{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60};
    const std::vector<double> hours{0.1, 0.5, 1, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60};
    // For a step and a shift g the range runs from -g * step to (5 - g) * step. Take -12 .. 0 with
    // step 5: the shifts 0, 1 and 2 begin at 0, -5 and -10 and miss -12, and shift 3 gives -15 ..
    // 10. When even five steps of 60 are too short, the ends rounded outwards to whole numbers are
    // used, as for 1000.5 .. 1001.5.
    const struct
    {
        const std::vector<double>* pSteps;
        double dLow, dHigh, dMin, dMax;
    } cases[] = {
        {&sensor, -3.5, 21.2, -10, 40},  // step 10, g = 1
        {&sensor, 0, 8, 0, 25},          // 2 .. 8 clamped to hold 0
        {&sensor, -12, 0, -15, 10},      // step 5, g = 3
        {&sensor, 0, 0, 0, 25},
        {&sensor, 0, 299, 0, 300},
        {&sensor, 0, 2100, 0, 2100},     // no step is long enough: the values' own ends
        {&sensor, -400, 0, -400, 0},
        {&hours, 0, 0, 0, 0.5},
        {&hours, 0, 0.4, 0, 2.5},        // 0.4 rounds up to 1
        {&hours, -0.3, 0, -1, 1.5},
        {&hours, 1000.5, 1001.5, 1000, 1002},
    };
    for (const auto& c : cases)
    {
        // NaN compares unequal to everything, so an output that NiceRange left unwritten would
        // fail the expectations below.
        double dMin = NAN, dMax = NAN;
        CRoverRepFuelPg::NiceRange(c.dLow, c.dHigh, *c.pSteps, 5, dMin, dMax);
        EXPECT_DOUBLE_EQ(dMin, c.dMin) << c.dLow << " .. " << c.dHigh;
        EXPECT_DOUBLE_EQ(dMax, c.dMax) << c.dLow << " .. " << c.dHigh;
    }
}

TEST(FuelChartLadders, TimeAxisTicksByHoursAndWholeDays)
{
    // A shorthand for a local time in November 2023, the month of nearly all the rows; the two
    // that reach into December spell their dates out.
    const auto t = [](int d, int h, int m = 0) { return CTime32(2023, 11, d, h, m, 0); };
    // The start goes down to its full hour and the end up to the next one. Up to 11 such hours get
    // a tick each; from 12 on, a single day is shown whole. Longer periods take whole days and a
    // tick count of at most 12: 8 days get 4 ticks of two days, while 13 days get 6 ticks of 52
    // hours, which fall off the midnights.
    const struct
    {
        const char* what;
        CTime32 tEarliest, tLatest;
        CXRange x;
    } cases[] = {
        {"5 h 10 min: 6 rounded hours", t(15, 10, 20), t(15, 15, 30), {t(15, 10), t(15, 16), 6}},
        {"7 rounded hours", t(15, 8, 5), t(15, 14, 59), {t(15, 8), t(15, 15), 7}},
        {"11 rounded hours", t(15, 0), t(15, 10, 1), {t(15, 0), t(15, 11), 11}},
        {"one record: one hour", t(15, 9, 30), t(15, 9, 30), {t(15, 9), t(15, 10), 1}},
        // Mended: 13 hours of one day take the whole day with lines every 2 hours.
        {"13 hours on one day", t(15, 6), t(15, 18, 40), {t(15, 0), t(16, 0), 12}},
        {"12 hours on one day", t(15, 6), t(15, 17, 59), {t(15, 0), t(16, 0), 12}},
        {"14 hours over midnight", t(15, 20), t(16, 9, 10), {t(15, 20), t(16, 10), 7}},
        {"3 whole days", t(15, 0), t(17, 23, 30), {t(15, 0), t(18, 0), 6}},
        {"25 hours: 2 days", t(15, 10), t(16, 10, 10), {t(15, 0), t(17, 0), 4}},
        // Mended: the axis ends with the last day, whatever the tick count.
        {"7 days", t(15, 0), t(21, 23), {t(15, 0), t(22, 0), 7}},
        {"8 days", t(15, 0), t(22, 23), {t(15, 0), t(23, 0), 4}},
        {"10 days", t(10, 3), t(19, 22), {t(10, 0), t(20, 0), 5}},
        {"11 days: a tick a day", t(10, 3), t(20, 22), {t(10, 0), t(21, 0), 11}},
        {"13 days: six ticks off midnights", t(1, 3), t(13, 22), {t(1, 0), t(14, 0), 6}},
        {"14 days ending 23:59", t(1, 0), t(14, 23, 59), {t(1, 0), t(15, 0), 7}},
        {"30 days", t(1, 3), t(30, 22), {t(1, 0), CTime32(2023, 12, 1, 0, 0, 0), 6}},
        {"31 days", t(1, 3), CTime32(2023, 12, 1, 22, 0, 0), {t(1, 0), CTime32(2023, 12, 2, 0, 0, 0), 6}},
    };
    for (const auto& c : cases)
    {
        CTimeRange range;
        range.Widen(c.tEarliest);
        range.Widen(c.tLatest);
        // The present moment passed here lies outside all the rows' periods, so a range that fell
        // back to today could not match by chance.
        const CXRange x = CRoverRepFuelPg::CalcXRange(range, CTime32(2023, 12, 24, 15, 0, 0), 12);
        // Comparing the formatted text makes a failure print readable dates instead of counts of
        // seconds. The comparison is therefore exact to the minute.
        EXPECT_EQ(x.tMin.Format("%d.%m.%y %H:%M"), c.x.tMin.Format("%d.%m.%y %H:%M")) << c.what;
        EXPECT_EQ(x.tMax.Format("%d.%m.%y %H:%M"), c.x.tMax.Format("%d.%m.%y %H:%M")) << c.what;
        EXPECT_EQ(x.nTicks, c.x.nTicks) << c.what;
    }
    // Nothing widened the range: today.
    const CXRange today = CRoverRepFuelPg::CalcXRange(CTimeRange(), t(20, 15, 45), 12);
    // The fallback is the whole local day holding the present moment, 15:45 here, and the last
    // argument comes back as the tick count: 12 intervals of two hours.
    EXPECT_EQ(today, (CXRange{t(20, 0), t(21, 0), 12}));
}

TEST(FuelChartLadders, TheTimeAxisEndsWithTheLastDayInEveryZone)
{
    // Periods of 1 to 62 days over a spring and an autumn clock change of each hemisphere.
    for (const char* pszZone : {"Europe/Moscow", "Europe/Berlin", "America/New_York", "Australia/Sydney"})
    {
        // The zone must be set before the dates below are made, since CTime32 turns local calendar
        // fields into seconds with the zone then in force. The object restores nothing until the
        // loop body ends, so all work for a zone stays inside it.
        ScopedTimeZone tz(pszZone);
        // Counting 62 days from 1 March reaches 1 May, and from 20 September reaches 20 November.
        // These spans hold the 2024 clock changes of Berlin, New York and Sydney; Moscow has none
        // and serves as the plain case.
        for (const CTime32 tFirst : {CTime32(2024, 3, 1, 0, 0, 0), CTime32(2024, 9, 20, 0, 0, 0)})
        {
            for (int nDays = 1; nDays <= 62; ++nDays)
            {
                CTimeRange range;
                // Starting at seven hours past midnight makes the axis round down to reach tFirst.
                // It also keeps the one-day period long enough, 14 rounded hours, to be widened to
                // the whole day.
                range.Widen(tFirst + CTimeSpan32(7 * 3600));
                CTime32 tLastDay = tFirst;
                // The last day is reached midnight by midnight, because adding multiples of 86400
                // seconds would land an hour off once the period holds a day of 23 or 25 hours.
                for (int i = 1; i < nDays; ++i)
                    tLastDay = NextLocalMidnight(tLastDay);
                // An offset of 20 h 59 min stays inside the last day even when that day has just
                // 23 hours.
                range.Widen(tLastDay + CTimeSpan32(20 * 3600 + 59 * 60));
                const CXRange x = CRoverRepFuelPg::CalcXRange(range, CTime32(2024, 12, 24, 15, 0, 0), 12);
                const std::string what = std::string(pszZone) + " " + tFirst.Format("%d.%m").toStdString() + " +" +
                                         std::to_string(nDays);
                EXPECT_EQ(x.tMin, tFirst) << what;
                EXPECT_EQ(x.tMax, NextLocalMidnight(tLastDay)) << what;
                // The exact tick count depends on the number of days and is left to the tables;
                // here it just has to stay within limits that keep the axis readable.
                EXPECT_GE(x.nTicks, 2) << what;
                EXPECT_LE(x.nTicks, 12) << what;
            }
        }
    }
}

TEST(FuelChartLadders, DaysComeFromTheCalendarAcrossADaylightSavingChange)
{
    ScopedTimeZone tz("Europe/Berlin");
    // 25.03.24 .. 31.03.24 with the clocks moved on the 31st: 7 calendar days, not 7 x 86400 s.
    CTimeRange range;
    // The seven days last 167 hours. Seven times 86400 seconds from the first midnight would end
    // at 01:00 on 1 April, and dividing the real length by 86400 would give less than 7.
    range.Widen(CTime32(2024, 3, 25, 9, 0, 0));
    range.Widen(CTime32(2024, 3, 31, 20, 0, 0));
    const CXRange x = CRoverRepFuelPg::CalcXRange(range, CTime32(2024, 4, 10, 12, 0, 0), 12);
    EXPECT_EQ(x.tMin, CTime32(2024, 3, 25, 0, 0, 0));
    EXPECT_EQ(x.tMax, CTime32(2024, 4, 1, 0, 0, 0));
    EXPECT_EQ(x.nTicks, 7);
    // The 23-hour day itself is widened to its own midnights.
    CTimeRange day;
    // From 06:00 to 20:00 there are 15 rounded hours on one day, enough for the whole-day view.
    day.Widen(CTime32(2024, 3, 31, 6, 0, 0));
    day.Widen(CTime32(2024, 3, 31, 20, 0, 0));
    const CXRange d = CRoverRepFuelPg::CalcXRange(day, CTime32(2024, 4, 10, 12, 0, 0), 12);
    EXPECT_EQ(d, (CXRange{CTime32(2024, 3, 31, 0, 0, 0), CTime32(2024, 4, 1, 0, 0, 0), 12}));
    // The difference is taken in real time: the axis spans 23 hours though its ends are
    // consecutive midnights, and it still has 12 intervals.
    EXPECT_EQ((d.tMax - d.tMin).GetTotalHours(), 23);
}

// ---- the axes through the builders

TEST_F(FuelChartBuildTest, FuelAxisFromTheHighestSampleOnTheSideTheSpeedLeaves)
{
    const struct
    {
        uint16_t wHighest;
        double dTop;
    } cases[] = {{480, 500}, {500, 600}, {3000, 2500}};
    // Both settings of the speed run for each level, since the choice of side must not change the
    // range. The track is assigned afresh in the loop, so nothing carries over from the previous
    // case.
    for (const auto& c : cases)
        for (bool bSpeed : {true, false})
        {
            m_track.m_aHistory = {Fix(At(0), 1000), Fix(At(600), 0)};
            m_track.m_aFuel = {Sample(At(0), 100), Sample(At(200), c.wHighest), Sample(At(400), c.wHighest),
                               Sample(At(600), 90)};
            Build(0, bSpeed);
            // The speed flag doubles as the side: with the speed drawn the primary axis is taken,
            // and the level goes to the secondary one; without it the level has the primary axis.
            // The level curve keeps id 2 on either side.
            ExpectAxis(YAxis(bSpeed), 0, c.dTop, 5);
            EXPECT_EQ(YAxis(bSpeed).m_strTitle, QStringLiteral("Уровень топлива [литры]"));
            ASSERT_NE(Curve(2, bSpeed), nullptr) << c.wHighest;
            EXPECT_EQ(Curve(2, !bSpeed), nullptr);
        }
}

TEST_F(FuelChartBuildTest, SpeedAxisFromTheFastestFix)
{
    // The first row gives 1998 * 1.852 / 100 = 37.003 km/h, rounded up to 38; with the margin of
    // 20 that is 58, so the top is 75. The second rounds up to 290 and ends at 310, above the
    // ladder.
    const struct
    {
        uint16_t wKnots;  // hundredths of a knot
        double dTop;
    } cases[] = {{1998, 75}, {15658, 310}, {0, 25}};  // 37.0, 289.99 and 0 km/h
    for (const auto& c : cases)
    {
        // The temperature record gives the chosen quantity something to draw. Its time, 90 s, must
        // not appear among the speed curve's points, which come from the fixes alone.
        m_track.m_aHistory = {Fix(At(0), 0), Fix(At(60), c.wKnots), Record(ET_TEMPERATURE1, At(90), 50)};
        Build(ET_TEMPERATURE1, true, {ET_TEMPERATURE1});
        ExpectAxis(m_chart.m_yAxis, 0, c.dTop, 5);
        EXPECT_EQ(m_chart.m_yAxis.m_strTitle, QStringLiteral("Скорость [км/ч]"));
        const CQelCurve* p = Curve(1, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Xs(p->m_aSamples), (std::vector<double>{X(At(0)), X(At(60))}));
        EXPECT_DOUBLE_EQ(p->m_aSamples[1].y, c.wKnots * 1.852 / 100);
        EXPECT_EQ(p->m_strName, QStringLiteral("Скорость"));
        EXPECT_EQ(p->m_nWidth, 1);
        // Colours are COLORREF values with red in the lowest byte, so 0xFF0000 is blue and
        // 0x0000FF is red.
        EXPECT_EQ(p->m_crColor, 0xFF0000u);
    }
}

TEST_F(FuelChartBuildTest, TemperatureRangesTakeTheFirstFittingStep)
{
    const struct
    {
        int16_t a, b;  // tenths of a degree
        double dMin, dMax;
    } cases[] = {{-35, 212, -10, 40}, {20, 80, 0, 25}};
    for (const auto& c : cases)
    {
        // The lowest value comes from one sensor and the highest from another, so the range has to
        // be taken over all the listed sensors together. In the first case -3.5 and 21.2 need step
        // 10 with one step below zero.
        m_track.m_aHistory = {Record(ET_TEMPERATURE1, At(0), uint16_t(c.a)), Record(ET_TEMPERATURE3, At(60), uint16_t(c.b))};
        Build(ET_TEMPERATURE1, false, {ET_TEMPERATURE1, ET_TEMPERATURE3});
        ExpectAxis(m_chart.m_yAxis, c.dMin, c.dMax, 5);
    }
}

TEST_F(FuelChartBuildTest, TimeAxisFromTheFixesAndTheFuelSamples)
{
    // Fixes over 5 h 10 min, fuel samples reaching an hour further: 7 whole hours.
    m_track.m_aHistory = {Fix(At(20 * 60)), Fix(At(5 * 3600 + 30 * 60))};
    m_track.m_aFuel = {Sample(At(0), 50), Sample(At(6 * 3600 + 5), 40)};
    Build(0, true);
    ExpectAxis(m_chart.m_xAxis, X(Start()), X(At(7 * 3600)), 7);
    // The zoom limits are the views just set.
    EXPECT_EQ(m_chart.GetZoomLimits(false), m_chart.GetView(false));
    EXPECT_EQ(m_chart.GetZoomLimits(true), m_chart.GetView(true));
    EXPECT_DOUBLE_EQ(m_chart.GetZoomLimits(false).first.x, X(Start()));
    // Without the speed only the fuel samples count.
    Build(0, false);
    ExpectAxis(m_chart.m_xAxis, X(Start()), X(At(7 * 3600)), 7);
    // With the samples gone, the fixes alone give 10:20 .. 15:30, which rounds to 10:00 .. 16:00.
    m_track.m_aFuel.clear();
    Build(0, true);
    ExpectAxis(m_chart.m_xAxis, X(Start()), X(At(6 * 3600)), 6);
}

// ---- the quantity groups

TEST_F(FuelChartBuildTest, FuelWithARefuelAndADrainDrawsTheLevelAndTheBarsOnTheirLevels)
{
    m_rover.m_bDetectFuelBreaks = 1;
    m_rover.m_bTankVolumeAuto = 0;
    m_rover.m_nTankVolume = 400;   // refuels from 20 l, drains from 68 l
    m_rover.m_bRoundFills = 1;
    m_rover.m_wRoundFillsUpTo = 5;
    m_rover.m_bDetectDisOnStop = 1;
    // One fix and one sample a minute over three hours, 181 of each. The speed is zero throughout.
    for (int s = 0; s <= 3 * 3600; s += 60)
    {
        m_track.m_aHistory.push_back(Fix(At(s)));  // standing: drains count
        // The level stands at 200, then reads 250, 300 and 350 at 3660, 3720 and 3780 s. It holds
        // 350 up to 7200 s and falls through 300 at 7260 s to 250 at 7320 s. Sample number 62 is
        // therefore the one at 3720 s with 300 l.
        const uint16_t w = s <= 3600 ? 200 : s < 3600 + 180 ? uint16_t(200 + (s - 3600) / 60 * 50)
                         : s <= 7200 ? 350 : s < 7200 + 120 ? uint16_t(350 - (s - 7200) / 60 * 50) : 250;
        m_track.m_aFuel.push_back(Sample(At(s), w));
    }
    Build(0, true);
    EXPECT_EQ(Ids(false), (std::vector<int>{1}));
    // The detection adds two curves beside the level: id 3 for refuels and id 4 for drains, both
    // on the level's axis so that the bars can stand on its values.
    EXPECT_EQ(Ids(true), (std::vector<int>{2, 3, 4}));
    const CQelCurve* pFuel = Curve(2, true);
    ASSERT_NE(pFuel, nullptr);
    EXPECT_EQ(pFuel->m_strName, QStringLiteral("Топливо"));
    EXPECT_EQ(pFuel->m_nWidth, 2);
    EXPECT_EQ(pFuel->m_crColor, 0x0000FFu);
    EXPECT_EQ(pFuel->m_aSamples.size(), m_track.m_aFuel.size());
    EXPECT_EQ(pFuel->m_aSamples[62], CF2DPoint(X(At(62 * 60)), 300));
    // Samples more than 15 minutes apart are not to be joined by a line. The fixture's samples are
    // a minute apart, far inside that limit.
    EXPECT_DOUBLE_EQ(pFuel->m_dMaxGap, 900.0);
    // The highest level is 350, and the rung must lie strictly above it, so the top is 400.
    ExpectAxis(m_chart.m_y2Axis, 0, 400, 5);

    // The cast yields null both for a missing curve and for one of another class, so the
    // assertions below cover the two failures at once.
    const auto* pFill = dynamic_cast<const CQelBarCurve*>(Curve(3, true));
    const auto* pDrain = dynamic_cast<const CQelBarCurve*>(Curve(4, true));
    ASSERT_NE(pFill, nullptr);
    ASSERT_NE(pDrain, nullptr);
    EXPECT_EQ(pFill->m_strName, QStringLiteral("Заправка"));
    EXPECT_EQ(pDrain->m_strName, QStringLiteral("Слив"));
    // The three arrays run in parallel: for each bar the sample holds its time and height, the
    // base the level it stands on, and the second value its duration. They must keep equal
    // lengths.
    for (const CQelBarCurve* p : {pFill, pDrain})
    {
        EXPECT_EQ(p->m_nStyle, CQelCurve::STYLE_BARS);
        EXPECT_EQ(p->m_nWidth, 5);
        ASSERT_EQ(p->m_aSamples.size(), 1u);
        ASSERT_EQ(p->m_aBase.size(), 1u);
        ASSERT_EQ(p->m_aSecond.size(), 1u);
    }
    EXPECT_EQ(pFill->m_crColor, 0x00FF00u);
    EXPECT_EQ(pDrain->m_crColor, 0xFF00FFu);
    // The refuel at its start, 150 l on the 200 before it; the drain at its end, 100 l on the
    // 250 after it; the durations beside them.
    EXPECT_GE(pFill->m_aSamples[0].x, X(At(3600 - 60)));
    EXPECT_LE(pFill->m_aSamples[0].x, X(At(3600 + 60)));
    EXPECT_DOUBLE_EQ(pFill->m_aSamples[0].y, 150);
    EXPECT_NEAR(pFill->m_aBase[0], 200, 2);
    EXPECT_GT(pFill->m_aSecond[0], 0);
    EXPECT_GE(pDrain->m_aSamples[0].x, X(At(7200 + 60)));
    // The last falling sample is at 7320 s, the middle of this window; a bar placed at the drain's
    // start, 7200 s, would fall outside it.
    EXPECT_LE(pDrain->m_aSamples[0].x, X(At(7200 + 180)));
    EXPECT_NEAR(pDrain->m_aSamples[0].y, 100, 2);
    EXPECT_NEAR(pDrain->m_aBase[0], 250, 2);
    // No warning without the fault flag.
    EXPECT_TRUE(m_chart.GetInscriptions().empty());
}

// The chart changes nothing of the vehicle: its tank volume stays whatever the samples and the
// settings.
TEST_F(FuelChartBuildTest, TheVehiclesTankVolumeStays)
{
    const struct
    {
        uint8_t bDetect, bAuto;
    } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    // The rise to 420 goes past the configured volume of 300, so a volume worked out from the
    // samples would differ from the setting and show up here.
    m_track.m_aFuel = {Sample(At(0), 100), Sample(At(60), 420), Sample(At(120), 410)};
    for (const auto& c : cases)
    {
        // Set again for each case: the vehicle is shared by the loop, and a changed volume would
        // otherwise spoil the cases after it.
        m_rover.m_nTankVolume = 300;
        m_rover.m_bDetectFuelBreaks = c.bDetect;
        m_rover.m_bTankVolumeAuto = c.bAuto;
        Build(0, false);
        EXPECT_EQ(m_rover.m_nTankVolume, 300) << int(c.bDetect) << int(c.bAuto);
        // The rise is a refuel bar with detection only.
        EXPECT_EQ(Curve(3, false) != nullptr, c.bDetect != 0) << int(c.bDetect) << int(c.bAuto);
    }
}

TEST_F(FuelChartBuildTest, TheFaultFlagWritesTheWarningAndASingleSampleDrawsNothing)
{
    m_rover.m_dwServiceFlags = 4;
    m_track.m_aHistory = {Fix(At(0)), Fix(At(600))};
    // Two samples are enough for a curve, and the fall of one litre is not meant as a drain.
    m_track.m_aFuel = {Sample(At(0), 100), Sample(At(60), 99)};
    Build(0, true);
    ASSERT_EQ(m_chart.GetInscriptions().size(), 1u);
    const CQelPlot::CInscription& ins = *m_chart.GetInscriptions()[0];
    EXPECT_EQ(ins.nKey, 1);
    EXPECT_EQ(ins.strText, QStringLiteral("Внимание! Датчик топлива не работает или не откалиброван"));
    EXPECT_EQ(ins.nFormat, int(Qt::AlignCenter | Qt::TextSingleLine));
    EXPECT_EQ(ins.crColor, 0x0000FFu);

    // One sample: no curve and no warning, the axis left as it was.
    m_track.m_aFuel = {Sample(At(0), 100)};
    Build(0, true);
    // The fault flag is still set at this point. The warning goes together with the level curve,
    // so it disappears when there are too few samples to draw one.
    EXPECT_TRUE(m_chart.GetInscriptions().empty());
    EXPECT_EQ(Ids(true), std::vector<int>{});
    EXPECT_EQ(Ids(false), (std::vector<int>{1}));
    // Another quantity never shows the warning.
    m_track.m_aFuel = {Sample(At(0), 100), Sample(At(60), 99)};
    // A temperature record is added so that the next build has a curve of its own and the missing
    // warning is not just the result of an empty chart.
    m_track.m_aHistory.push_back(Record(ET_TEMPERATURE1, At(30), 100));
    Build(ET_TEMPERATURE1, true, {ET_TEMPERATURE1});
    EXPECT_TRUE(m_chart.GetInscriptions().empty());
}

TEST_F(FuelChartBuildTest, FuelSensorAndConsumptionSeriesComeFromTheirRecords)
{
    // These samples are a decoy. If they were used for the second sensor, their 300 l would raise
    // the axis to 350; its own highest reading, 120, gives 125.
    m_track.m_aFuel = {Sample(At(0), 300), Sample(At(60), 290)};
    m_track.m_aHistory = {Fix(At(0)),
                          Record(ET_FUEL2, At(60), 120),
                          Record(ET_CONSUMPTION1, At(90), 3),
                          Record(ET_FUEL2, At(120), 118),
                          Record(ET_CONSUMPTION1, At(150), 4),
                          Record(ET_CONSUMPTION1, At(210), 2),
                          Fix(At(300))};
    Build(ET_FUEL2, true);
    const CQelCurve* p = Curve(2, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_aSamples, (std::vector<CF2DPoint>{{X(At(60)), 120}, {X(At(120)), 118}}));
    EXPECT_EQ(m_chart.m_y2Axis.m_strTitle, QStringLiteral("Уровень топлива [литры]"));
    ExpectAxis(m_chart.m_y2Axis, 0, 125, 5);

    // The consumption's running total, under its own title.
    Build(ET_CONSUMPTION1, true);
    p = Curve(2, true);
    ASSERT_NE(p, nullptr);
    // Each point adds its record to the sum so far: 3, then 3 + 4 = 7, then 7 + 2 = 9. The axis is
    // fitted to the total.
    EXPECT_EQ(Ys(p->m_aSamples), (std::vector<double>{3, 7, 9}));
    EXPECT_EQ(m_chart.m_y2Axis.m_strTitle, QStringLiteral("Расход [литры]"));
    ExpectAxis(m_chart.m_y2Axis, 0, 25, 5);
}

TEST_F(FuelChartBuildTest, TemperatureCurvesPerSensorWithTheirNamesAndColours)
{
    // Readings are tenths of a degree, so -35 becomes -3.5 and 212 becomes 21.2. The second
    // sensor's 500 would be 50 degrees; as it is not listed, it must neither draw a curve nor
    // stretch the axis past 40.
    m_track.m_aHistory = {Fix(At(0)), Record(ET_TEMPERATURE1, At(60), uint16_t(int16_t(-35))),
                          Record(ET_TEMPERATURE3, At(90), 212), Record(ET_TEMPERATURE1, At(120), 15),
                          Record(ET_TEMPERATURE2, At(150), 500)};
    // Kind 14 listed but without records adds nothing; kind 13 is not listed.
    Build(ET_TEMPERATURE1, true, {ET_TEMPERATURE1, ET_TEMPERATURE3, ET_TEMPERATURE4});
    // The id is 5 plus the sensor's place among the four kinds, not its place in the list, so the
    // third sensor has 7 even when the second is left out. Names and colours follow the same
    // place.
    EXPECT_EQ(Ids(true), (std::vector<int>{5, 7}));
    const CQelCurve* a = Curve(5, true);
    const CQelCurve* b = Curve(7, true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->m_strName, QStringLiteral("Температура"));
    EXPECT_EQ(b->m_strName, QStringLiteral("Температура 3"));
    EXPECT_EQ(a->m_crColor, 0x0000FFu);
    EXPECT_EQ(b->m_crColor, 0x006464u);
    EXPECT_EQ(a->m_nWidth, 2);
    EXPECT_EQ(a->m_aSamples, (std::vector<CF2DPoint>{{X(At(60)), -3.5}, {X(At(120)), 1.5}}));
    EXPECT_EQ(Ys(b->m_aSamples), (std::vector<double>{21.2}));
    EXPECT_EQ(m_chart.m_y2Axis.m_strTitle, QStringLiteral("Температура [° C]"));
    ExpectAxis(m_chart.m_y2Axis, -10, 40, 5);
}

TEST_F(FuelChartBuildTest, NoCurveIsJoinedOverANight)
{
    // The last fix of a day at speed and the first of the next morning standing: the chart
    // must not slope down over the night.
    const CTime32 tEvening = CTime32(2023, 11, 15, 21, 40, 0);
    // The pause from 21:40 to 07:05 is 9 h 25 min, or 33900 s, well above the 3600 s allowed
    // between joined points.
    const CTime32 tMorning = CTime32(2023, 11, 16, 7, 5, 0);
    // Each series has a point on both sides of the pause: the speed falls from 55.56 km/h to 0,
    // the temperature from 5 to 3 degrees and the engine speed from 900 to 0. Joining any of them
    // would draw a false slope over the night.
    const std::vector<CMapEpoch> aHistory = {
        Fix(tEvening - CTimeSpan32(60), 3000), Fix(tEvening, 3000), Record(ET_TEMPERATURE1, tEvening, 50),
        Record(ET_RPM1, tEvening, 900, 1200), Fix(tMorning, 0), Record(ET_TEMPERATURE1, tMorning, 30),
        Record(ET_RPM1, tMorning, 0, 0), Fix(tMorning + CTimeSpan32(60), 0)};
    // The vehicle and the tracker differ in the gap given to the track, yet the curves are
    // expected to have the same limit of one hour. Engine speed brings two secondary curves,
    // average and maximum, and both need it.
    const struct
    {
        const char* what;
        int nTrackGapMinutes;
        int nQuantity;
        std::vector<int> aKinds;
        std::vector<std::pair<int, bool>> aCurves;  // id, secondary
        double dGap;
    } cases[] = {
        {"vehicle, temperature", CRoverTrack::c_nVehicleGapMinutes, ET_TEMPERATURE1, {ET_TEMPERATURE1},
         {{1, false}, {5, true}}, 3600},
        {"vehicle, engine speed", CRoverTrack::c_nVehicleGapMinutes, ET_RPM1, {ET_RPM1},
         {{1, false}, {5, true}, {6, true}}, 3600},
        {"tracker", CRoverTrack::c_nPhoneGapMinutes, ET_TEMPERATURE1, {ET_TEMPERATURE1}, {{1, false}, {5, true}}, 3600},
    };
    for (const auto& c : cases)
    {
        // The gap is a constructor argument, so each case makes its own track instead of using the
        // fixture's. The chart and the vehicle are still shared.
        CRoverTrack track(c.nTrackGapMinutes);
        track.m_aHistory = aHistory;
        CRoverRepFuelPg::CChoice choice;
        choice.nQuantity = c.nQuantity;
        choice.bShowSpeed = true;
        choice.aSensorKinds = c.aKinds;
        CRoverRepFuelPg::BuildChartModel(m_chart, track, m_rover, choice);
        for (const auto& [id, bSecondary] : c.aCurves)
        {
            const CQelCurve* p = Curve(id, bSecondary);
            ASSERT_NE(p, nullptr) << c.what << " curve " << id;
            EXPECT_DOUBLE_EQ(p->m_dMaxGap, c.dGap) << c.what << " curve " << id;
            // This guards the fixture itself: if someone shortened the night below the limit, the
            // test would no longer show that the line is broken.
            EXPECT_GT(X(tMorning) - X(tEvening), p->m_dMaxGap) << c.what;
        }
        // The time axis ends with the hour of the last fix.
        EXPECT_DOUBLE_EQ(m_chart.m_xAxis.m_dMax, X(CTime32(2023, 11, 16, 8, 0, 0))) << c.what;
    }
}

TEST_F(FuelChartBuildTest, EngineSpeedAverageAndMaximumCurvesPerEngine)
{
    // A record carries the average in its first word and the maximum in its second, and so yields
    // one point on each of two curves.
    m_track.m_aHistory = {Record(ET_RPM1, At(0), 1500, 2100), Record(ET_RPM2, At(60), 800, 1200),
                          Record(ET_RPM1, At(120), 900, 1000)};
    Build(ET_RPM1, false, {ET_RPM1, ET_RPM2});
    // Each engine takes two consecutive ids, the average and then the maximum: 5 and 6 for the
    // first engine, 7 and 8 for the second. Without the speed they all stand on the primary axis.
    EXPECT_EQ(Ids(false), (std::vector<int>{5, 6, 7, 8}));
    const struct
    {
        int id;
        const char* name;
        COLORREF cr;
        std::vector<double> ys;
    } cases[] = {{5, "RPM средн.", 0x0000FF, {1500, 900}},
                 {6, "RPM макс.", 0x000080, {2100, 1000}},
                 {7, "RPM 2 средн.", 0xFF00FF, {800}},
                 {8, "RPM 2 макс.", 0x800080, {1200}}};
    for (const auto& c : cases)
    {
        const CQelCurve* p = Curve(c.id, false);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->m_strName, QString::fromUtf8(c.name));
        EXPECT_EQ(p->m_crColor, c.cr) << c.id;
        EXPECT_EQ(Ys(p->m_aSamples), c.ys) << c.id;
    }
    EXPECT_EQ(m_chart.m_yAxis.m_strTitle, QStringLiteral("RPM [об/мин]"));
    // No step of 5 .. 60 reaches 2100 in five ticks: the values' own range.
    ExpectAxis(m_chart.m_yAxis, 0, 2100, 5);
}

TEST_F(FuelChartBuildTest, AxleLoadCurvesPerAxle)
{
    m_track.m_aHistory = {Record(ET_AXLE_LOAD1, At(0), 3000), Record(ET_AXLE_LOAD3, At(60), 250),
                          Record(ET_AXLE_LOAD5, At(90), 100)};
    Build(ET_AXLE_LOAD1, true, {ET_AXLE_LOAD1, ET_AXLE_LOAD3, ET_AXLE_LOAD5});
    // Ids follow the axle's number, so axles 1, 3 and 5 get 5, 7 and 9. The unused numbers in
    // between are not closed up.
    EXPECT_EQ(Ids(true), (std::vector<int>{5, 7, 9}));
    EXPECT_EQ(Curve(5, true)->m_strName, QStringLiteral("Нагрузка"));
    EXPECT_EQ(Curve(7, true)->m_strName, QStringLiteral("Нагрузка 3"));
    EXPECT_EQ(Curve(9, true)->m_crColor, 0x00FFFFu);
    EXPECT_EQ(Ys(Curve(7, true)->m_aSamples), (std::vector<double>{250}));
    EXPECT_EQ(m_chart.m_y2Axis.m_strTitle, QStringLiteral("Нагрузка на ось [кг]"));
    // Five steps of 60 reach no further than 300, so the range is the loads' own, 0 .. 3000.
    ExpectAxis(m_chart.m_y2Axis, 0, 3000, 5);
    // Only the small sensors: a step of 50 holds them.
    Build(ET_AXLE_LOAD1, true, {ET_AXLE_LOAD3, ET_AXLE_LOAD5});
    EXPECT_EQ(Ids(true), (std::vector<int>{7, 9}));
    // The first axle's 3000 is still in the track but no longer listed, so it must not count. Step
    // 45 would end at 225, and step 50 ends exactly at 250, which is enough because the end may
    // equal the highest value.
    ExpectAxis(m_chart.m_y2Axis, 0, 250, 5);
}

TEST_F(FuelChartBuildTest, EngineHoursFromTheThirtyTwoBitCounterWithTheCorrection)
{
    // The correction is in seconds and is added to the counter before the division into hours;
    // 1800 shifts the curve up by half an hour.
    m_rover.m_nEngineHoursCorrection = 1800;
    // 0x00371234 s = 3 609 140 s; 0x00370000 s = 3 604 480 s.
    m_track.m_aHistory = {Record(ET_ENGINE_HOURS1, At(0), 0x0000, 0x37), Record(ET_ENGINE_HOURS1, At(600), 0x1234, 0x37),
                          Record(ET_ENGINE_HOURS2, At(900), 5, 0)};
    // No sensor kinds are passed: the quantity alone selects the counter. The second engine's
    // record therefore adds no curve.
    Build(ET_ENGINE_HOURS1, true);
    EXPECT_EQ(Ids(true), (std::vector<int>{5}));
    const CQelCurve* p = Curve(5, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_strName, QStringLiteral("Моточасы"));
    EXPECT_EQ(p->m_crColor, 0x0000FFu);
    ASSERT_EQ(p->m_aSamples.size(), 2u);
    // The first word is the low half of the counter and the second the high half: 0x37 * 65536 =
    // 3604480 s. With the correction this gives about 1001.74 h, and the later record about
    // 1003.04 h.
    EXPECT_DOUBLE_EQ(p->m_aSamples[0].y, (3604480.0 + 1800) / 3600);
    EXPECT_DOUBLE_EQ(p->m_aSamples[1].y, (3609140.0 + 1800) / 3600);
    EXPECT_EQ(m_chart.m_y2Axis.m_strTitle, QStringLiteral("Моточасы [час]"));
    // No step reaches values this far from zero, so the axis takes the ends rounded outwards:
    // 1001.74 down to 1001 and 1003.04 up to 1004.
    ExpectAxis(m_chart.m_y2Axis, 1001, 1004, 5);

    // Small counters take the short steps (0.4 h rounds up to 1).
    m_rover.m_nEngineHoursCorrection = 0;
    m_track.m_aHistory = {Record(ET_ENGINE_HOURS1, At(0), 0), Record(ET_ENGINE_HOURS1, At(600), 1440)};
    Build(ET_ENGINE_HOURS1, true);
    ExpectAxis(m_chart.m_y2Axis, 0, 2.5, 5);
}

TEST_F(FuelChartBuildTest, VoltageAndCurrentDrawOnlyTheSpeedAndTheStates)
{
    // Both quantities have a record here, so the missing curves follow from the kind and not from
    // an empty track.
    m_track.m_aHistory = {Fix(At(0), 1000), Record(ET_VOLTAGE1, At(30), 120), Record(ET_CURRENT1, At(40), 5),
                          Record(ET_IGNITION_ON, At(60)), Fix(At(600))};
    for (int q : {int(ET_VOLTAGE1), int(ET_CURRENT1)})
    {
        Build(q, true, {ET_VOLTAGE1, ET_CURRENT1});
        EXPECT_EQ(Ids(false), (std::vector<int>{1})) << q;
        EXPECT_EQ(Ids(true), std::vector<int>{}) << q;
        // The single ignition record divides the time into two areas: off from 0 to 60 s and on
        // from 60 to 600 s.
        EXPECT_EQ(m_chart.m_aAreas.size(), 2u) << q;
    }
}

// ---- states

TEST_F(FuelChartBuildTest, PowerAndIgnitionAreasWithTheirTextsAndThePowerEvents)
{
    // The last ignition record belongs to the second channel, which a temperature chart does not
    // follow. If it were counted, the last area would be split at 3300 s.
    m_track.m_aHistory = {Fix(At(0), 500),          Record(ET_IGNITION_ON, At(600)), Record(ET_IGNITION_OFF, At(1800)),
                          Record(ET_POWER_OFF, At(2400)), Record(ET_POWER_ON, At(3000)),
                          Record(ET_IGNITION2, At(3300), 1), Fix(At(3600))};
    Build(ET_TEMPERATURE1, true, {});
    const struct
    {
        int id;
        int32_t s0, s1;
        const char* text;
        // The areas join without gaps from the first fix to the last. Lost power hides the
        // ignition state between 2400 and 3000 s; when the power returns, the state known before
        // it, off, is shown again.
        COLORREF cr;
    } areas[] = {
        {1, 0, 600, "Зажигание выключено", 0xC4FFFF},   {2, 600, 1800, "Зажигание включено", 0xC4FFC4},
        {3, 1800, 2400, "Зажигание выключено", 0xC4FFFF}, {4, 2400, 3000, "Питание выключено", 0xC4C4FF},
        {5, 3000, 3600, "Зажигание выключено", 0xC4FFFF},
    };
    ASSERT_EQ(m_chart.m_aAreas.size(), std::size(areas));
    for (size_t i = 0; i < std::size(areas); ++i)
    {
        const CQelPlot::CArea& a = m_chart.m_aAreas[i];
        EXPECT_EQ(a.id, areas[i].id);
        EXPECT_EQ(a.x0, X(At(areas[i].s0))) << i;
        EXPECT_EQ(a.x1, X(At(areas[i].s1))) << i;
        EXPECT_EQ(a.strText, QString::fromUtf8(areas[i].text)) << i;
        EXPECT_EQ(a.crColor, areas[i].cr) << i;
    }
    // Power records alone become events in this chart, whereas ignition changes show as areas.
    // Events are numbered from 1 separately from the areas.
    ASSERT_EQ(m_chart.m_aEvents.size(), 2u);
    EXPECT_EQ(m_chart.m_aEvents[0].id, 1);
    EXPECT_EQ(m_chart.m_aEvents[0].x, X(At(2400)));
    EXPECT_EQ(m_chart.m_aEvents[0].strText, QStringLiteral("Power OFF"));
    EXPECT_EQ(m_chart.m_aEvents[0].crColor, 0x808080u);
    EXPECT_EQ(m_chart.m_aEvents[1].id, 2);
    EXPECT_EQ(m_chart.m_aEvents[1].strText, QStringLiteral("Power ON"));
    EXPECT_EQ(m_chart.m_aEvents[1].crColor, 0x0080FFu);

    // The first record a power-on: the time before it was without power.
    m_track.m_aHistory = {Fix(At(0)), Record(ET_POWER_ON, At(300)), Fix(At(900))};
    // There are no fuel samples at all, so this also shows that the state areas do not depend on
    // the chosen quantity having a curve.
    Build(0, true);
    ASSERT_EQ(m_chart.m_aAreas.size(), 2u);
    EXPECT_EQ(m_chart.m_aAreas[0].strText, QStringLiteral("Питание выключено"));
    // With no ignition record in the track, the ignition counts as off once the power is there.
    EXPECT_EQ(m_chart.m_aAreas[1].strText, QStringLiteral("Зажигание выключено"));
    EXPECT_EQ(m_chart.m_aAreas[1].x1, X(At(900)));
}

TEST_F(FuelChartBuildTest, TheQuantityChoosesTheIgnitionChannelAndItsRecordsAreMovedByTheirAge)
{
    // Channel 31's records are 60 s old and 30 s ahead (a signed age).
    m_track.m_aHistory = {Fix(At(0)),
                          Record(ET_IGNITION1, At(600), 1),
                          Record(ET_IGNITION2, At(1200), 1, 60),
                          Record(ET_IGNITION_ON, At(1500)),
                          Record(ET_IGNITION2, At(2400), 0, uint16_t(int16_t(-30))),
                          Fix(At(3600))};
    m_track.m_aFuel = {Sample(At(0), 50), Sample(At(3600), 40)};
    // For channel 31 the age is subtracted from the record's time: 1200 - 60 = 1140 and 2400 + 30
    // = 2430. Each followed record ends an area even when the state stays the same, so the plain
    // ignition-on at 1500 s divides a stretch that was already on.
    const struct
    {
        int nQuantity;
        std::vector<int32_t> bounds;  // the areas' ends, in order
    } cases[] = {
        {0, {0, 600, 1500, 3600}},               // channel 30 and the plain kinds, never 31
        {ET_TEMPERATURE1, {0, 600, 1500, 3600}},
        {ET_FUEL1, {0, 600, 3600}},              // fuel sensor 1: channel 30 only
        {ET_FUEL2, {0, 1140, 2430, 3600}},       // fuel sensor 2: channel 31
        {ET_CONSUMPTION2, {0, 1140, 2430, 3600}},  // consumption 2: channel 31
        {ET_CONSUMPTION1, {0, 600, 3600}},
    };
    for (const auto& c : cases)
    {
        Build(c.nQuantity, true, {c.nQuantity});
        std::vector<int32_t> bounds;
        for (const CQelPlot::CArea& a : m_chart.m_aAreas)
        {
            if (bounds.empty())
                bounds.push_back(int32_t(a.x0) - Start().GetTime());
            // Each area must begin where the one before it ended. That is what allows the whole
            // set to be described by a single list of bounds.
            EXPECT_EQ(int32_t(a.x0) - Start().GetTime(), bounds.back()) << c.nQuantity;
            bounds.push_back(int32_t(a.x1) - Start().GetTime());
        }
        EXPECT_EQ(bounds, c.bounds) << c.nQuantity;
        // The first area holds the opposite of the first change.
        ASSERT_FALSE(m_chart.m_aAreas.empty());
        EXPECT_EQ(m_chart.m_aAreas.front().strText, QStringLiteral("Зажигание выключено")) << c.nQuantity;
    }
}

TEST_F(FuelChartBuildTest, CraneBoomWithoutTheSpeedShowsTodayAndTheAreasAtTheirOwnTimes)
{
    m_track.m_aHistory = {Fix(At(0), 300),
                          Record(ET_CRANE_BOOM, At(300), 0),
                          Record(ET_CRANE_BOOM, At(600), 1),
                          Record(ET_CRANE_BOOM, At(1200), 0),
                          Record(ET_CRANE_BOOM, At(1500), 0),
                          Record(ET_POWER_OFF, At(1600)),
                          Record(ET_CRANE_BOOM, At(1800), 1),
                          Fix(At(3600))};
    const CTime32 tNow(2023, 11, 20, 15, 30, 0);
    Build(ET_CRANE_BOOM, false, {ET_CRANE_BOOM}, tNow);
    // The boom has no curve, and without the speed nothing widens the time range, so the axis
    // shows the day of tNow. The areas keep the times of their records and lie outside it.
    ExpectAxis(m_chart.m_xAxis, X(CTime32(2023, 11, 20, 0, 0, 0)), X(CTime32(2023, 11, 21, 0, 0, 0)), 12);
    EXPECT_TRUE(m_chart.GetCurves(false).empty());
    // Boom-on areas only; the numbers skip where a record closed nothing.
    const struct
    {
        int id;
        int32_t s0, s1;
    } areas[] = {{1, 0, 300}, {3, 600, 1200}, {6, 1800, 3600}};
    ASSERT_EQ(m_chart.m_aAreas.size(), std::size(areas));
    for (size_t i = 0; i < std::size(areas); ++i)
    {
        const CQelPlot::CArea& a = m_chart.m_aAreas[i];
        EXPECT_EQ(a.id, areas[i].id) << i;
        EXPECT_EQ(a.x0, X(At(areas[i].s0))) << i;
        EXPECT_EQ(a.x1, X(At(areas[i].s1))) << i;
        EXPECT_EQ(a.strText, QStringLiteral("Стрела включена"));
        EXPECT_EQ(a.crColor, 0xC4C4FFu);
    }
    // Every boom record is an event; power records are not, for this quantity.
    const struct
    {
        int32_t s;
        const char* text;
        COLORREF cr;
    } events[] = {{300, "Стрела выключена", 0x808080}, {600, "Стрела включена", 0x0080FF},
                  {1200, "Стрела выключена", 0x808080}, {1500, "Стрела выключена", 0x808080},
                  {1800, "Стрела включена", 0x0080FF}};
    ASSERT_EQ(m_chart.m_aEvents.size(), std::size(events));
    for (size_t i = 0; i < std::size(events); ++i)
    {
        const CQelPlot::CEvent& e = m_chart.m_aEvents[i];
        // Unlike the areas, the events are numbered without gaps, and the repeated switch-off at
        // 1500 s still gets an event of its own.
        EXPECT_EQ(e.id, int(i) + 1);
        EXPECT_EQ(e.x, X(At(events[i].s))) << i;
        EXPECT_EQ(e.strText, QString::fromUtf8(events[i].text)) << i;
        EXPECT_EQ(e.crColor, events[i].cr) << i;
    }
    // With the speed the fixes place the axis on the records' day.
    Build(ET_CRANE_BOOM, true, {ET_CRANE_BOOM}, tNow);
    // The last fix is at exactly 11:00, and a full hour counts as the start of the next one, so
    // the axis ends at 12:00 with two ticks.
    ExpectAxis(m_chart.m_xAxis, X(Start()), X(At(2 * 3600)), 2);
}

TEST_F(FuelChartBuildTest, EveryBuildStartsFromAnEmptyChart)
{
    m_track.m_aHistory = {Fix(At(0), 1000), Record(ET_TEMPERATURE1, At(30), 100), Record(ET_POWER_OFF, At(60)),
                          Fix(At(600))};
    m_track.m_aFuel = {Sample(At(0), 100), Sample(At(60), 99)};
    m_rover.m_dwServiceFlags = 4;
    Build(0, true);
    // The marker is set by hand, standing for what a user adds to a finished chart. The next build
    // has to clear this as well as what the builder itself drew.
    m_chart.SetMarker(1, X(At(30)), true, 0x0000FF);
    ASSERT_EQ(m_chart.m_aEvents.size(), 1u);
    Build(ET_TEMPERATURE1, false, {ET_TEMPERATURE1});
    // The temperature moves to the primary axis now that the speed is off. The earlier speed curve
    // there, and the level curve on the secondary axis, must both be gone.
    EXPECT_EQ(Ids(false), (std::vector<int>{5}));
    EXPECT_EQ(Ids(true), std::vector<int>{});
    EXPECT_TRUE(m_chart.GetMarkers().empty());
    EXPECT_TRUE(m_chart.GetInscriptions().empty());
    // The power record is an event for this quantity too, so one is expected again; two would mean
    // that the events of the first build were kept.
    EXPECT_EQ(m_chart.m_aEvents.size(), 1u);
}
