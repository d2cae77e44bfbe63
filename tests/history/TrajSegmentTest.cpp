// The trajectory segment value: kinds, joining and texts.

#include "support/TestSupport.h"

#include "core/Ellipsoid.h"
#include "history/TrajSegment.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Segments are built by hand or through the computing constructor, to check the rules a segment
// keeps by itself: its kind from speeds and duration, which neighbours it may join, what a join
// carries over and what a copy leaves alone. Seg sets only kind, times and number, and the tests
// add the fields they need. The time zone is pinned because the expected Russian texts, exact down
// to trailing spaces, contain clock times.
class TrajSegmentTest : public ::testing::Test
{
protected:
    ScopedTimeZone m_tz{"Europe/Moscow"};
};

CTime32 At(int day, int h, int m, int s = 0)
{
    return CTime32(2013, 3, day, h, m, s);
}

// The default number is 2 because number 1 is special in the texts: a parking of no length is then
// called the start, not the end.
CTrajSegment Seg(int32_t eType, CTime32 t0, CTime32 t1, int32_t nID = 2)
{
    CTrajSegment s;
    s.eType = eType;
    s.tTime0 = t0;
    s.tTime1 = t1;
    s.nID = nID;
    return s;
}

TEST_F(TrajSegmentTest, NewSegmentDefaults)
{
    CTrajSegment s;
    EXPECT_EQ(s.m_nKind, GPSNODE_TRAJSEGMENT);
    EXPECT_EQ(s.m_nCheck, 1);
    EXPECT_EQ(s.m_nSegCheck, 1);
    EXPECT_EQ(s.nID, 0);
    EXPECT_EQ(s.nEpoch0, -1);
    EXPECT_EQ(s.nEpoch1, -1);
    EXPECT_EQ(s.nCount, 0);
    // Missing readings are NaN or -1, so a reading of 0 stays distinct. NaN does not equal even
    // itself, hence std::isnan.
    EXPECT_TRUE(std::isnan(s.dOdo0));
    EXPECT_TRUE(std::isnan(s.dOdo1));
    EXPECT_EQ(s.nFuel0, -1);
    EXPECT_EQ(s.nFuel1, -1);
    EXPECT_EQ(s.nMark, 1);
    s.SetCheck(0);
    EXPECT_EQ(s.m_nSegCheck, 0);
    EXPECT_EQ(s.m_nCheck, 1);
    EXPECT_FALSE(s.IsSame(&s));
}

TEST_F(TrajSegmentTest, BuiltSegmentComputesSpeedsAndKind)
{
    const CF2DPoint a(37.60, 55.75), b(37.62, 55.75);
    const double dStraight = theEllipsoid.Distance(b, a, 0) / 1000;
    // Records 3 to 7 inclusive make 5. Six minutes are a tenth of an hour, so speeds are distances
    // times 10: a path of 1.5 km gives 15 km/h.
    CTrajSegment s(1.5, 0, At(10, 10, 0), At(10, 10, 6), 3, 7, a, b, QPoint(1, 2), QPoint(3, 4));
    EXPECT_EQ(s.nCount, 5);
    EXPECT_NEAR(s.dAvgRun, dStraight, 1e-9);
    EXPECT_NEAR(s.dAvgVel, dStraight * 10, 1e-9);
    EXPECT_NEAR(s.dPathVel, 15.0, 1e-9);
    EXPECT_EQ(s.eType, CTrajSegment::TS_MOVE);
    EXPECT_EQ(s.ptMapAvg, QPoint(1, 2));
    EXPECT_EQ(s.lonAvg, 37.60);

    // Both ends are the same moment, so no speed can be worked out, and the kind is a stop despite
    // the path of 1.5 km.
    CTrajSegment still(1.5, 0, At(10, 10, 0), At(10, 10, 0), 3, 7, a, b, QPoint(), QPoint());
    EXPECT_EQ(still.eType, CTrajSegment::TS_STOP);
    EXPECT_EQ(still.dAvgVel, 0.0);  // left as they were
}

TEST_F(TrajSegmentTest, Classification)
{
    // Line and path are speeds in km/h. The moves here cover about 139 m or more in a straight
    // line: 5 for 100 s is 139 m and 1.3 for 400 s is 144 m, while 1.2 for 400 s is 133 m, a stop.
    // The rows with 1.5 and 4 differ only in duration: 90 s make a parking, 50 s do not.
    struct Case
    {
        int seconds;
        double line, path;
        int32_t kind;
    } cases[] = {
        {0, 50, 50, CTrajSegment::TS_STOP},
        {10, 50, 50, CTrajSegment::TS_MOVE},  // the rule has no minimum duration beyond 1 s
        {10, 1.5, 4, CTrajSegment::TS_STOP},
        {90, 1.5, 4, CTrajSegment::TS_PARKING},
        {50, 1.5, 4, CTrajSegment::TS_STOP},
        {400, 1.2, 3, CTrajSegment::TS_STOP},
        {400, 1.3, 3, CTrajSegment::TS_MOVE},
        {100, 5, 6, CTrajSegment::TS_MOVE},
        {100, 4.9, 6, CTrajSegment::TS_STOP},
        {100, std::nan(""), 6, CTrajSegment::TS_STOP},
    };
    for (const Case& c : cases)
    {
        CTrajSegment s = Seg(CTrajSegment::TS_MOVE, At(10, 10, 0), At(10, 10, 0) + CTimeSpan32(c.seconds));
        s.dAvgVel = c.line;
        s.dPathVel = c.path;
        s.Classify();
        EXPECT_EQ(s.eType, c.kind) << c.seconds << " " << c.line;
    }
}

TEST_F(TrajSegmentTest, CanJoin)
{
    const CTrajSegment stop = Seg(CTrajSegment::TS_STOP, 0, 1);
    const CTrajSegment move = Seg(CTrajSegment::TS_MOVE, 0, 1);
    const CTrajSegment park = Seg(CTrajSegment::TS_PARKING, 0, 1);
    EXPECT_TRUE(stop.CanJoin(move));
    EXPECT_TRUE(move.CanJoin(stop));
    EXPECT_TRUE(move.CanJoin(move));
    EXPECT_FALSE(move.CanJoin(park));
}

TEST_F(TrajSegmentTest, JoinExtendsOverTheFollowingSegment)
{
    CTrajSegment f = Seg(CTrajSegment::TS_MOVE, At(10, 10, 0), At(10, 10, 10));
    f.nEpoch0 = 2;
    f.nEpoch1 = 5;
    f.dTotRun = 5;
    f.dAvgRun = 4;
    f.lon0 = 1;
    // It starts two minutes after f ends and shares record 5 with it, which the join counts once:
    // 9 - 2 + 1 = 8.
    CTrajSegment g = Seg(CTrajSegment::TS_MOVE, At(10, 10, 12), At(10, 10, 20));
    g.nEpoch0 = 5;
    g.nEpoch1 = 9;
    g.dTotRun = 3;
    g.dAvgRun = 2;
    g.lon1 = 7;
    g.lat1 = 8;
    g.ptMap1 = QPoint(70, 80);
    g.nFuel0 = 40;
    g.tFuel0 = CTime32(111);
    g.nFuel1 = 35;
    g.tFuel1 = CTime32(222);
    g.dOdo0 = 100;
    g.dOdo1 = 120;
    g.dCorPerc = 3;

    // Copied before Join changes f. With start readings of its own it covers the other case: f
    // takes the missing ones from g, h keeps its own.
    CTrajSegment h = f;
    h.dOdo0 = 50;
    h.nFuel0 = 44;

    f.Join(g);
    EXPECT_EQ(f.tTime1, At(10, 10, 20));
    EXPECT_EQ(f.nEpoch1, 9);
    EXPECT_EQ(f.nCount, 8);
    EXPECT_EQ(f.lon1, 7);
    EXPECT_EQ(f.lat1, 8);
    EXPECT_EQ(f.lon0, 1);
    EXPECT_EQ(f.ptMap1, QPoint(70, 80));
    EXPECT_EQ(f.dTotRun, 8);
    EXPECT_EQ(f.dAvgRun, 6);
    // The two-minute pause counts as time: 10:00 to 10:20 is 1200 s, so 8 km give 24 km/h. The
    // straight runs are summed, 4 + 2, not measured anew.
    EXPECT_NEAR(f.dPathVel, 8 / 1200.0 * 3600, 1e-9);
    EXPECT_NEAR(f.dAvgVel, 6 / 1200.0 * 3600, 1e-9);
    EXPECT_EQ(f.eType, CTrajSegment::TS_MOVE);
    EXPECT_EQ(f.nFuel0, 40);
    EXPECT_EQ(f.tFuel0, CTime32(111));
    EXPECT_EQ(f.nFuel1, 35);
    EXPECT_EQ(f.tFuel1, CTime32(222));
    EXPECT_EQ(f.dOdo0, 100);
    EXPECT_EQ(f.dOdo1, 120);
    EXPECT_EQ(f.dCorPerc, 3);

    h.Join(g);
    EXPECT_EQ(h.dOdo0, 50);   // its own start reading stays
    EXPECT_EQ(h.nFuel0, 44);

    CTrajSegment k = f;
    CTrajSegment noOdo = g;
    noOdo.dOdo1 = std::nan("");
    k.Join(noOdo);
    EXPECT_EQ(k.dOdo1, 120);  // an unset reading does not replace a set one
}

TEST_F(TrajSegmentTest, CopiesKeepFlagsAndTakeEverythingElse)
{
    CTrajSegment a = Seg(CTrajSegment::TS_PARKING, At(10, 1, 0), At(10, 2, 0), 7);
    a.strGeoName = "Place";
    a.nMark = 5;
    a.m_wFlags = 0x20;
    CTrajSegment b;
    // Different flags on both sides show which survive: assignment keeps the target's 0x01, and a
    // clone starts with 0.
    b.m_wFlags = 0x01;
    b = a;
    EXPECT_EQ(b.m_wFlags, 0x01);
    EXPECT_EQ(b.strGeoName, "Place");
    EXPECT_EQ(b.nMark, 5);
    EXPECT_EQ(b.nID, 7);
    CTrajSegment parent;
    std::unique_ptr<CGpsNode> c = a.Clone(nullptr, &parent);
    EXPECT_EQ(c->m_pParent, &parent);
    EXPECT_EQ(c->m_wFlags, 0);
    EXPECT_EQ(static_cast<CTrajSegment*>(c.get())->tTime1, At(10, 2, 0));
}

TEST_F(TrajSegmentTest, TreeTexts)
{
    CTrajSegment move = Seg(CTrajSegment::TS_MOVE, At(10, 10, 0), At(10, 10, 30));
    move.dTotRun = 12.34;
    EXPECT_EQ(move.GetName(), QString::fromUtf8("Движение 30 мин (10:00:00 - 10:30:00) 12.3 км "));
    move.nFuel0 = 40;
    move.nFuel1 = 35;
    EXPECT_EQ(move.GetName(), QString::fromUtf8("Движение 30 мин (10:00:00 - 10:30:00) 12.3 км  Топливо: 40 - 35 = 5"));
    // Seconds are dropped from the duration, so 1:05:59 reads as 1 hour 5 minutes. Without an end
    // level the whole fuel part disappears, although nFuel0 is still 40.
    move.tTime1 = At(10, 11, 5, 59);
    move.nFuel1 = -1;
    move.strGeoName = "Place";  // not shown for moves
    EXPECT_EQ(move.GetName(), QString::fromUtf8("Движение 1 час 5 мин (10:00:00 - 11:05:59) 12.3 км "));

    // Dates appear because the span crosses midnight; moved into a single day with the same 75
    // minutes, it shows times only.
    CTrajSegment park = Seg(CTrajSegment::TS_PARKING, At(9, 23, 30), At(10, 0, 45));
    EXPECT_EQ(park.GetName(), QString::fromUtf8("Стоянка 1 час 15 мин (09.03.13 23:30:00 - 10.03.13 00:45:00) "));
    park.tTime0 = At(10, 0, 30);
    park.tTime1 = At(10, 1, 45);
    park.strGeoName = QString::fromUtf8("ул. Ленина");
    EXPECT_EQ(park.GetName(), QString::fromUtf8("Стоянка 1 час 15 мин (00:30:00 - 01:45:00)  ул. Ленина"));

    EXPECT_EQ(Seg(CTrajSegment::TS_STOP, At(10, 10, 0), At(10, 10, 20)).GetName(),
              QString::fromUtf8("Остановка 20 мин (10:00:00 - 10:20:00) "));
    EXPECT_EQ(Seg(CTrajSegment::TS_NOPOWER, At(10, 10, 0), At(10, 10, 20)).GetName(),
              QString::fromUtf8("Нет питания 20 мин (10:00:00 - 10:20:00) "));
    EXPECT_EQ(Seg(7, At(10, 10, 0), At(10, 10, 20)).GetName(),
              QString::fromUtf8("Стоянка 20 мин (10:00:00 - 10:20:00) "));

    // A parking of no length marks an end of the track, and its date is shown although midnight is
    // not crossed.
    CTrajSegment first = Seg(CTrajSegment::TS_PARKING, At(10, 10, 0), At(10, 10, 0), 1);
    EXPECT_EQ(first.GetName(), QString::fromUtf8("Начало 10.03.13 10:00:00 "));
    first.strGeoName = "P";
    EXPECT_EQ(first.GetName(), QString::fromUtf8("Начало 10.03.13 10:00:00  P"));
    EXPECT_EQ(Seg(CTrajSegment::TS_PARKING, At(10, 10, 0), At(10, 10, 0), 2).GetName(),
              QString::fromUtf8("Конец 10.03.13 10:00:00 "));
}

TEST_F(TrajSegmentTest, TooltipTexts)
{
    EXPECT_EQ(Seg(CTrajSegment::TS_MOVE, At(10, 10, 0), At(10, 10, 30)).GetDescription(true, true), "");

    CTrajSegment park = Seg(CTrajSegment::TS_PARKING, At(10, 10, 0), At(10, 10, 20));
    park.strGeoName = "Place";
    EXPECT_EQ(park.GetDescription(false, false), QString::fromUtf8("20 мин  c 10:00:00 до 10:20:00  Place"));
    EXPECT_EQ(park.GetDescription(true, true),
              QString::fromUtf8("20 мин \n c 10.03.13 10:00:00 до 10.03.13 10:20:00 \n Place"));

    // The second flag asks for dates, but across midnight they are shown without it. The first
    // puts the parts on separate lines.
    CTrajSegment night = Seg(CTrajSegment::TS_PARKING, At(9, 23, 30), At(10, 0, 45));
    EXPECT_EQ(night.GetDescription(false, false),
              QString::fromUtf8("1 час 15 мин  с 09.03.13 23:30:00 до 10.03.13 00:45:00  "));
    night.dOdo0 = 1000;
    // The end reading is shown, rounded and grouped by thousands. The empty place name still keeps
    // its line.
    night.dOdo1 = 1234567.6;
    EXPECT_EQ(night.GetDescription(true, false),
              QString::fromUtf8("1 час 15 мин \n с 09.03.13 23:30:00 до 10.03.13 00:45:00 \n \n Одометр 1 234 568"));

    EXPECT_EQ(Seg(CTrajSegment::TS_PARKING, At(10, 10, 0), At(10, 10, 0)).GetDescription(false, false),
              "10.03.13 10:00:00");
}

}  // namespace
