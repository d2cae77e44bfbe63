// The rows of trips and stops shared by the report pane's list and the printed page: the three
// ways the two differ, levels completed from the other end, a refuel running past its segment's
// end that sets the end level from the samples, and the duration texts around one day.

#include "reports/RoverRunRows.h"

#include "history/GpsCondition.h"
#include "support/RoverHistory.h"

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
