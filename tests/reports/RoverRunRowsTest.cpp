// The rows of trips and stops shared by the report pane's list and the printed page: the three
// ways the two differ, levels completed from the other end, a refuel running past its segment's
// end that sets the end level from the samples, and the duration texts around one day.

#include "reports/RoverRunRows.h"

#include "history/GpsCondition.h"
#include "support/RoverHistory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t T = 1700000000;

} // namespace

TEST(RoverRunRowsTest, ListAndPageDifferInShownStartRefuelWindowAndPowerOffStops)
{
    struct Case
    {
        ERoverRunStyle eStyle;
        int32_t tShownStop;   // the stop's shown start
        double dStopFills;    // the refuel in the gap before the stop counts for it or not
        int64_t nStopSeconds;
    };
    const Case cases[] = {
        {ERoverRunStyle::List, T + 1000, 50 + 30, 3800},
        {ERoverRunStyle::Page, T + 1200, 30, 3800 + 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.eStyle));
        CTestRoverHistory h;
        h.Segment(CTrajSegment::TS_MOVE, T, T + 1000, 5, {}, 100, 90)
            .Segment(CTrajSegment::TS_PARKING, T + 1200, T + 5000, 0, QStringLiteral("Склад"), -1, 90)
            .Segment(CTrajSegment::TS_NOPOWER, T + 5000, T + 6000, 0, {}, 95, -1)
            .Fuel(T + 4900, 95)
            .Fuel(T + 5400, 140)
            .Fuel(T + 5600, 150);
        CRoverRunRows rows;
        // A refuel in the gap before the stop, and one that starts in the stop and ends after it.
        rows.m_aFills = {CF2DPoint(T + 1100, 50), CF2DPoint(T + 4900, 30)};
        rows.m_aFillDurations = {60, 600};
        rows.m_aDrains = {CF2DPoint(T + 1100, 7)};
        rows.m_aDrainDurations = {60};
        rows.Build(h.Track(), {0, 1, 2}, c.eStyle);
        ASSERT_EQ(rows.m_aRows.size(), 3u);
        const std::vector<CTrajSegment>& s = h.Track().m_aSegments;
        EXPECT_EQ(rows.m_aRows[1].tShown, CTime32(c.tShownStop));
        EXPECT_EQ(rows.m_aRows[0].tShown, CTime32(T));
        EXPECT_DOUBLE_EQ(rows.m_aRows[1].dFills, c.dStopFills);
        // Drains always count from the segment's own start.
        EXPECT_DOUBLE_EQ(rows.m_aRows[1].dDrains, 0);
        EXPECT_EQ(rows.m_totals.nStopSeconds, c.nStopSeconds);
        EXPECT_EQ(rows.m_totals.nMoveSeconds, 1000);
        // The stop knew only its end level; the refuel past its end set it from the last
        // sample inside the refuel, and the next span's start with it.
        EXPECT_EQ(s[1].nFuel0, 90);
        EXPECT_EQ(s[1].nFuel1, 140);
        EXPECT_EQ(s[2].nFuel0, 140);
        EXPECT_EQ(s[2].nFuel1, 140);  // completed from its new start
        EXPECT_EQ(rows.m_totals.nFuel0, 100);
        EXPECT_EQ(rows.m_totals.nFuel1, 140);
        EXPECT_DOUBLE_EQ(rows.m_totals.dRun, 5);
        EXPECT_EQ(rows.m_totals.tFirst, CTime32(T));
        EXPECT_EQ(rows.m_totals.tLast, CTime32(T + 6000));
    }
}

TEST(RoverRunRowsTest, PeriodDetectionAndTexts)
{
    CTestRoverHistory h;
    h.Segment(CTrajSegment::TS_MOVE, T - 100, T + 100).Segment(CTrajSegment::TS_STOP, T + 100, T + 200)
        .Segment(CTrajSegment::TS_STOP, T + 300, T + 400);
    CGpsCondition q;
    q.tFrom = CTime32(T);
    q.tTo = CTime32(T + 300);
    EXPECT_EQ(CRoverRunRows::SegmentsInPeriod(h.Track(), q), (std::vector<size_t>{1, 2}));
    // Without detection no refuel or drain is found.
    h.rover.m_bDetectFuelBreaks = 0;
    h.Fuel(T, 10).Fuel(T + 100, 90);
    CRoverRunRows rows;
    rows.DetectFuel(h.rover, h.Track());
    EXPECT_TRUE(rows.m_aFills.empty());

    struct Text
    {
        int64_t n;
        const char* text;
    };
    for (const Text& t : {Text{0, "00:00:00"}, Text{86399, "23:59:59"}, Text{86400, "1 00:00:00"},
                          Text{25 * 3600 + 61, "1 01:01:01"}})
        EXPECT_EQ(FormatRunDuration(t.n), QString::fromUtf8(t.text)) << t.n;
    EXPECT_EQ(FormatConsumption(100, 90, 20, 5), QStringLiteral("25"));
    EXPECT_EQ(FormatConsumption(-1, 90, 20, 5), QString());
    EXPECT_EQ(FormatLevel(-1), QString());
    EXPECT_EQ(FormatLevel(0), QStringLiteral("0"));
    EXPECT_EQ(FormatLitres(0), QString());
    EXPECT_EQ(FormatLitres(12.6), QStringLiteral("13"));
}

// Across a day that could not be read the rows' totals are those of the two sides loaded apart:
// the level's change across the lost part is nobody's consumption, and no run is booked to it.
// The stop parked over the day and the trip through the lost end of a partly read one.
TEST(RoverRunRowsTest, TheTotalsAcrossAnUnreadDayAreThoseOfItsTwoSidesApart)
{
    ScopedTimeZone tz("Europe/Moscow");
    const auto at = [](int d, int h, int mi = 0, int s = 0) { return CTime32(2015, 3, d, h, mi, s).GetTime(); };
    struct Side
    {
        std::vector<std::pair<int32_t, float>> fixes;  // time, longitude
        std::vector<std::pair<int32_t, uint16_t>> fuels;
    };
    struct Case
    {
        const char* what;
        Side before, after;
        CUnreadDay lost;
        const char* consumption;  // of the two sides, apart
    };
    std::vector<Case> cases;
    {
        Case c{"a stop over a whole unread day", {}, {}, CUnreadDay::Whole(CTime32(at(2, 0)), CTime32(at(3, 0))), "0"};
        for (int k = 0; k <= 12; ++k)
        {
            c.before.fixes.emplace_back(at(1, 18, 5 * k), 37.5f);
            c.before.fuels.emplace_back(at(1, 18, 5 * k), 42);
            c.after.fixes.emplace_back(at(3, 8, 5 * k), 37.5f);
            c.after.fuels.emplace_back(at(3, 8, 5 * k), 35);
        }
        cases.push_back(c);
    }
    {
        Case c{"a trip through the lost end of a partly read day", {}, {},
               CUnreadDay{CTime32(at(1, 0)), CTime32(at(2, 0)), CTime32(at(1, 23, 59, 1)), true}, "9"};
        for (int k = 0; k <= 29; ++k)
        {
            c.before.fixes.emplace_back(at(1, 23, 30 + k), 37.5f + 0.01f * float(k));
            c.before.fuels.emplace_back(at(1, 23, 30 + k), uint16_t(60 - k / 6));
            c.after.fixes.emplace_back(at(2, 0, k, 30), 37.805f + 0.01f * float(k));
            c.after.fuels.emplace_back(at(2, 0, k, 30), uint16_t(52 - k / 5));
        }
        cases.push_back(c);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The vehicle's rows with the given sides loaded, and with the day marked when given.
        const auto rowsOf = [&](std::vector<const Side*> sides, const CUnreadDay* pLost) {
            CTestRoverHistory h;
            for (const Side* p : sides)
            {
                for (const auto& [t, lon] : p->fixes)
                    h.Fix(t, lon, 55.75f, 2000);
                for (const auto& [t, level] : p->fuels)
                    h.Fuel(t, level);
            }
            if (pLost)
                h.Track().AddUnreadDay(*pLost);
            h.Track().SplitIntoSegments(5, 5, nullptr, nullptr);
            CRoverRunRows rows;
            rows.DetectFuel(h.rover, h.Track());
            std::vector<size_t> all(h.Track().m_aSegments.size());
            for (size_t i = 0; i < all.size(); ++i)
                all[i] = i;
            rows.Build(h.Track(), all, ERoverRunStyle::List);
            return rows.m_totals;
        };
        const CRoverRunTotals cut = rowsOf({&c.before, &c.after}, &c.lost);
        const CRoverRunTotals side0 = rowsOf({&c.before}, nullptr);
        const CRoverRunTotals side1 = rowsOf({&c.after}, nullptr);
        const CRoverRunTotals whole = rowsOf({&c.before, &c.after}, nullptr);
        EXPECT_EQ(FormatConsumption(cut), QString::fromUtf8(c.consumption));
        EXPECT_EQ(FormatConsumption(cut).toInt(), FormatConsumption(side0).toInt() + FormatConsumption(side1).toInt());
        EXPECT_NE(FormatConsumption(cut), FormatConsumption(whole));
        EXPECT_NEAR(cut.dRun, side0.dRun + side1.dRun, 1e-9);
        // The first and last levels of the period stay as they are.
        EXPECT_EQ(cut.nFuel0, side0.nFuel0);
        EXPECT_EQ(cut.nFuel1, side1.nFuel1);
    }
}
