// Cutting runs of stored records into moves, stops, parkings and spans without power.

#include "support/RoverFileFixture.h"
#include "support/TestSupport.h"

#include "core/Ellipsoid.h"
#include "core/Log.h"
#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "history/TrajSegment.h"
#include "history/MapEpoch.h"

#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>
#include <map>

namespace {

using Kind = CTrajSegment::SegmentType;
constexpr Kind STOP = CTrajSegment::TS_STOP;
constexpr Kind MOVE = CTrajSegment::TS_MOVE;
constexpr Kind PARK = CTrajSegment::TS_PARKING;
constexpr Kind NOPOWER = CTrajSegment::TS_NOPOWER;

class TrajSegmentationTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_oldDebug = g_nDebugLevel;
    }
    void TearDown() override
    {
        g_nDebugLevel = m_oldDebug;
        TempDirTest::TearDown();
    }
    ScopedTimeZone m_tz{"Europe/Moscow"};
    uint32_t m_oldDebug = 0;
};

// Tracks start at 10:00:00 local time on 5 March 2013.
int32_t Base()
{
    return fixture::LocalTime(2013, 3, 5, 10, 0, 0);
}

// The tracks of tests/data/history/tracks.csv (see make_tracks.py), by name.
const std::map<std::string, std::vector<CEpochFullData>>& Tracks()
{
    static const std::map<std::string, std::vector<CEpochFullData>> tracks = [] {
        std::map<std::string, std::vector<CEpochFullData>> m;
        QFile f(QStringLiteral(ORVO_TEST_DATA_DIR "/history/tracks.csv"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        QTextStream in(&f);
        while (!in.atEnd())
        {
            const QString line = in.readLine();
            if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
                continue;
            const QStringList v = line.split(QLatin1Char(','));
            CEpochFullData e;
            e.t = uint32_t(Base() + v[1].toInt());
            e.lat = v[2].toInt();
            e.lon = v[3].toInt();
            e.pt = {v[4].toInt(), v[5].toInt()};
            m[v[0].toStdString()].push_back(e);
        }
        return m;
    }();
    return tracks;
}

std::string Hms(CTime32 t)
{
    return t.Format("%H:%M:%S").toStdString();
}

struct ExpectedSegment
{
    Kind kind;
    const char* from;
    const char* to;
    const char* name = nullptr;  // the tree text when given
};

struct TrackCase
{
    const char* track;
    int nMaxGapMin;
    double dRun;  // metres of the moves
    std::vector<ExpectedSegment> segments;
};

TEST_F(TrajSegmentationTest, GeneratedTracks)
{
    const TrackCase cases[] = {
        // Fixes every 30 s: the parking at the end is a parking too, not part of the trip.
        {"trip", 5, 6000,
         {{PARK, "10:00:00", "10:10:00", "Стоянка 10 мин (10:00:00 - 10:10:00) "},
          {MOVE, "10:10:00", "10:20:00", "Движение 10 мин (10:10:00 - 10:20:00) 6.0 км "},
          {PARK, "10:20:00", "10:30:00", "Стоянка 10 мин (10:20:00 - 10:30:00) "}}},
        // 5 min 59 s is not more than 5 whole minutes: the gap is driven through.
        {"gap_559", 5, 8400, {{MOVE, "10:00:00", "10:14:59"}}},
        {"gap_600", 5, 5400, {{MOVE, "10:00:00", "10:04:30"}, {MOVE, "10:10:30", "10:15:00"}}},
        // A tracker allows 40 minutes, and 3 km in 6 minutes is no jump.
        {"gap_600", 40, 8400, {{MOVE, "10:00:00", "10:15:00"}}},
        // The two trips ended and began 150 m apart: a stop fills the gap.
        {"gap_600_near", 5, 5400,
         {{MOVE, "10:00:00", "10:04:30"},
          {STOP, "10:04:30", "10:10:30", "Остановка 6 мин (10:04:30 - 10:10:30) "},
          {MOVE, "10:10:30", "10:15:00"}}},
        // The step across the ignition-off record is not counted; the two halves join.
        {"ignition", 5, 5400, {{MOVE, "10:00:00", "10:09:30"}}},
        {"power", 5, 5400,
         {{MOVE, "10:00:00", "10:04:30"},
          {NOPOWER, "10:05:00", "10:15:00", "Нет питания 10 мин (10:05:00 - 10:15:00) "},
          {MOVE, "10:15:30", "10:20:00"}}},
        {"jump_16666", 5, 5400 + 16666, {{MOVE, "10:00:00", "10:10:10"}}},
        {"jump_16667", 5, 5400, {{MOVE, "10:00:00", "10:10:10"}}},
    };
    for (const TrackCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.track) + " max gap " + std::to_string(c.nMaxGapMin));
        const std::vector<CEpochFullData>& recs = Tracks().at(c.track);
        std::vector<CTrajSegment> segs;
        CGpsCondition::BuildSegments(segs, recs.data(), int(recs.size()), 0, 5, 5, c.nMaxGapMin);
        ASSERT_EQ(segs.size(), c.segments.size());
        double dMoves = 0;
        for (size_t i = 0; i < segs.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(segs[i].eType, c.segments[i].kind);
            EXPECT_EQ(Hms(segs[i].tTime0), c.segments[i].from);
            EXPECT_EQ(Hms(segs[i].tTime1), c.segments[i].to);
            EXPECT_EQ(segs[i].nCount, segs[i].nEpoch1 - segs[i].nEpoch0 + 1);
            if (c.segments[i].name) {
                EXPECT_EQ(segs[i].GetName(), QString::fromUtf8(c.segments[i].name));
            }
            if (segs[i].eType == MOVE)
                dMoves += segs[i].dTotRun * 1000;
        }
        // Float positions put each step within a fraction of a metre.
        EXPECT_NEAR(dMoves, c.dRun, 3.0);

        CGpsCondition q;
        q.dRun = 100;  // the run is added
        q.DetectSegments(recs.data(), int(recs.size()), 0, 5, 5, c.nMaxGapMin);
        EXPECT_NEAR(q.dRun, 100 + c.dRun, 3.0);
    }
}

TEST_F(TrajSegmentationTest, SegmentsCoverTheirRecords)
{
    const std::vector<CEpochFullData>& recs = Tracks().at("ignition");
    std::vector<CTrajSegment> segs;
    CGpsCondition::BuildSegments(segs, recs.data(), int(recs.size()), 0, 5, 5, 5);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].nEpoch0, 0);
    EXPECT_EQ(segs[0].nEpoch1, int(recs.size()) - 1);
    EXPECT_EQ(segs[0].nCount, int(recs.size()));  // the ignition record inside counts too
    EXPECT_EQ(segs[0].nID, 1);
    const auto [lon, lat] = recs.back().GetLonLat();
    EXPECT_FLOAT_EQ(float(segs[0].lon1), lon);
    EXPECT_FLOAT_EQ(float(segs[0].lat1), lat);
    EXPECT_EQ(segs[0].ptMap1, QPoint(recs.back().pt.x, recs.back().pt.y));
}

TEST_F(TrajSegmentationTest, RunCorrectionScalesEveryDistance)
{
    const std::vector<CEpochFullData>& recs = Tracks().at("gap_600");
    CGpsCondition plain, corrected;
    plain.DetectSegments(recs.data(), int(recs.size()), 0, 5, 5, 5);
    corrected.DetectSegments(recs.data(), int(recs.size()), 10, 5, 5, 5);
    EXPECT_NEAR(corrected.dRun, plain.dRun * 1.1, 1e-6);
}

TEST_F(TrajSegmentationTest, DebugLineForEverySegment)
{
    g_nDebugLevel = 1;
    const std::vector<CEpochFullData>& recs = Tracks().at("power");
    CGpsCondition q;
    q.DetectSegments(recs.data(), int(recs.size()), 0, 5, 5, 5);
    const QString log = QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Seg 10:00:00 00:04:30 Run Dist: 2.7 TotDist: 2.70 Vel: ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Seg 10:05:00 00:10:00 Stop Dist: 0.0 TotDist: 0.00 Vel: 0.00")))
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" - D: Seg ")), 3);
}

// Records of a hand-made run: fixes every 60 s, events between them.
class RunBuilder
{
public:
    // A fix `metres` east of the start.
    RunBuilder& Fix(double metres, int dt = 60)
    {
        Advance(dt);
        CEpochFullData e;
        e.t = uint32_t(m_t);
        // 0.001 degree of longitude is about 63 m at 55.75 degrees north.
        const double lon = 37.6 + metres / 62.8 * 0.001;
        e.lon = fixture::Pack(37, (lon - 37) * 60);
        e.lat = fixture::Pack(55, 0.75 * 60);
        e.pt = {int32_t(1000 + metres), 2000};
        recs.push_back(e);
        return *this;
    }
    RunBuilder& Event(uint8_t kind, int dt = 10)
    {
        Advance(dt);
        CEpochFullData e;
        e.t = uint32_t(m_t);
        e.lon = kind;
        recs.push_back(e);
        return *this;
    }
    std::vector<CEpochFullData> recs;

private:
    void Advance(int dt)
    {
        if (!recs.empty())
            m_t += dt;
    }
    int32_t m_t = Base();
};

std::vector<int> Kinds(const std::vector<CTrajSegment>& segs)
{
    std::vector<int> out;
    for (const CTrajSegment& s : segs)
        out.push_back(s.eType);
    return out;
}

std::vector<std::pair<int, int>> Spans(const std::vector<CTrajSegment>& segs)
{
    std::vector<std::pair<int, int>> out;
    for (const CTrajSegment& s : segs)
        out.emplace_back(s.nEpoch0, s.nEpoch1);
    return out;
}

TEST_F(TrajSegmentationTest, WindowsOfThreeFixesSharingTheirEnds)
{
    // Parked, driving, parked, driving: each window gets a kind of its own, so none joins.
    RunBuilder b;
    b.Fix(0).Fix(0).Fix(0).Fix(500).Fix(1000).Fix(1000).Fix(1000).Fix(1500);
    std::vector<CTrajSegment> segs;
    CGpsCondition::CutSegments(segs, b.recs.data(), 0, 8, 0, 5, 5, 5);
    // The last, shorter window takes the eighth fix.
    EXPECT_EQ(Spans(segs), (std::vector<std::pair<int, int>>{{0, 2}, {2, 4}, {4, 6}, {6, 7}}));
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_EQ(segs[0].eType, PARK);
    EXPECT_EQ(segs[1].eType, MOVE);
    EXPECT_EQ(segs[3].eType, MOVE);
    EXPECT_EQ(segs[3].nID, 4);

    // A record without position does not count toward a window's three fixes.
    RunBuilder c;
    c.Fix(0).Event(ET_POWER_OFF).Fix(0, 50).Fix(0).Fix(500).Fix(1000).Fix(1000).Fix(1000).Fix(1500);
    segs.clear();
    CGpsCondition::CutSegments(segs, c.recs.data(), 0, 9, 0, 5, 5, 5);
    EXPECT_EQ(Spans(segs), (std::vector<std::pair<int, int>>{{0, 3}, {3, 5}, {5, 7}, {7, 8}}));
}

TEST_F(TrajSegmentationTest, ShortPartsAndTheirEnds)
{
    struct Case
    {
        const char* what;
        std::vector<double> metres;  // fixes 60 s apart
        bool bEventAtEnd;
        size_t nSegments;
        double dRun;
    } cases[] = {
        {"one fix", {0}, false, 0, 0},
        {"two fixes", {0, 500}, false, 1, 500},
        {"three fixes", {0, 500, 1000}, false, 1, 1000},
        {"four fixes", {0, 500, 1000, 1500}, false, 1, 1500},
        // The window grows over the record without position at the end and still ends at
        // its last fix.
        {"three fixes and an event", {0, 500, 1000}, true, 1, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunBuilder b;
        for (double m : c.metres)
            b.Fix(m);
        if (c.bEventAtEnd)
            b.Event(ET_TEMPERATURE1);
        std::vector<CTrajSegment> segs;
        CGpsCondition::CutSegments(segs, b.recs.data(), 0, int(b.recs.size()), 0, 5, 5, 5);
        ASSERT_EQ(segs.size(), c.nSegments);
        if (c.nSegments)
        {
            EXPECT_NEAR(segs[0].dTotRun * 1000, c.dRun, 2.0);
            EXPECT_EQ(segs[0].nEpoch1, int(c.metres.size()) - 1);
        }
    }
}

TEST_F(TrajSegmentationTest, NoStepIsLostBehindACut)
{
    // The gap lies between the first two fixes of a window: the fixes behind it still form
    // the trip from its first fix on.
    RunBuilder b;
    b.Fix(0).Fix(500, 600).Fix(1000).Fix(1500).Fix(2000);
    std::vector<CTrajSegment> segs;
    CGpsCondition::CutSegments(segs, b.recs.data(), 0, 5, 0, 5, 5, 5);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].nEpoch0, 1);
    EXPECT_EQ(segs[0].nEpoch1, 4);
    EXPECT_NEAR(segs[0].dTotRun * 1000, 1500, 2.0);
}

// A fuel record right after every fix: a GPS glitch 50 km away and a 40-minute gap are found
// between the fixes as they are without the sensor records, so the run stays the same.
// A vehicle that drives 30 minutes and parks 30 minutes every hour gives one trip and one
// parking an hour however often it reports: a parked window of three dense fixes is too short
// to be a parking on its own, yet it must not melt the parking into the trip before it.
TEST_F(TrajSegmentationTest, HourCycleGivesTheSameTripsAndParkingsAtAnyFixRate)
{
    constexpr int c_nDays = 2;
    for (const int nStep : {10, 30, 120})
    {
        SCOPED_TRACE(nStep);
        RunBuilder b;
        double x = 0;
        for (int h = 0; h < 24 * c_nDays; ++h)
        {
            // 36 km/h, east and back on alternate hours; the parked fixes wander by a few metres.
            const double dir = h % 2 == 0 ? 1 : -1;
            for (int t = 0; t < 1800; t += nStep)
                b.Fix(x + dir * 10.0 * t, nStep);
            x += dir * 18000;
            for (int t = 0; t < 1800; t += nStep)
                b.Fix(x + ((t / nStep) % 2 == 0 ? 3 : -3), nStep);
        }
        std::vector<CTrajSegment> segs;
        CGpsCondition::BuildSegments(segs, b.recs.data(), int(b.recs.size()), 0, 5, 5, 5);
        ASSERT_EQ(segs.size(), size_t(48 * c_nDays)) << ::testing::PrintToString(Kinds(segs));
        for (size_t i = 0; i < segs.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(segs[i].eType, i % 2 == 0 ? MOVE : PARK);
            // Each starts on its half hour, give or take one fix.
            const int32_t nStart = segs[i].tTime0.GetTime() - Base();
            EXPECT_NEAR(nStart, int32_t(i) * 1800, nStep);
            if (segs[i].eType == MOVE) {
                EXPECT_NEAR(segs[i].dTotRun, 18.0, 0.5);
            }
        }
    }
}

TEST_F(TrajSegmentationTest, SensorRecordsBetweenFixesHideNoGapOrJump)
{
    auto build = [](bool bSensors) {
        RunBuilder b;
        auto fix = [&](double metres, int dt = 60) {
            b.Fix(metres, bSensors && !b.recs.empty() ? dt - 5 : dt);
            if (bSensors)
                b.Event(ET_FUEL1, 5);
        };
        for (int k = 0; k <= 5; ++k)
            fix(500.0 * k);
        fix(50000);  // the glitch
        for (int k = 6; k <= 10; ++k)
            fix(500.0 * k);
        fix(5500, 40 * 60);  // back after a 40-minute gap
        for (int k = 12; k <= 16; ++k)
            fix(500.0 * k);
        return b.recs;
    };
    const std::vector<CEpochFullData> plain = build(false), mixed = build(true);
    CGpsCondition a, b;
    a.DetectSegments(plain.data(), int(plain.size()), 0, 5, 5, 20);
    b.DetectSegments(mixed.data(), int(mixed.size()), 0, 5, 5, 20);
    EXPECT_LT(a.dRun, 12000);
    EXPECT_NEAR(b.dRun, a.dRun, 1.0);
    std::vector<CTrajSegment> sa, sb;
    CGpsCondition::BuildSegments(sa, plain.data(), int(plain.size()), 0, 5, 5, 20);
    CGpsCondition::BuildSegments(sb, mixed.data(), int(mixed.size()), 0, 5, 5, 20);
    EXPECT_EQ(Kinds(sb), Kinds(sa));
}

TEST_F(TrajSegmentationTest, IgnitionOffOnlyWhenTheWholeFieldSaysSo)
{
    // A record of kind 6 with more in its longitude field does not cut.
    for (int32_t lon : {int32_t(ET_IGNITION_OFF), int32_t(0x100 | ET_IGNITION_OFF)})
    {
        RunBuilder b;
        b.Fix(0).Fix(500).Event(uint8_t(ET_IGNITION_OFF), 5);
        b.recs.back().lon = lon;
        b.Fix(1000, 55).Fix(1500);
        std::vector<CTrajSegment> segs;
        CGpsCondition::CutSegments(segs, b.recs.data(), 0, 5, 0, 5, 5, 5);
        ASSERT_EQ(segs.size(), 1u);
        // Cut: the window ends at the second fix and the next one starts behind the event,
        // and the two halves join again; the step across the event is not counted.
        EXPECT_NEAR(segs[0].dTotRun * 1000, lon == ET_IGNITION_OFF ? 1000 : 1500, 2.0) << lon;
    }
}

TEST_F(TrajSegmentationTest, PowerOnGivesASpanWithoutPower)
{
    // Fix at 10:00, an event at 10:05, power back at 10:20.
    RunBuilder b;
    b.Fix(0).Event(ET_TEMPERATURE1, 300).Event(ET_POWER_ON, 900).Fix(0, 60).Fix(0);
    std::vector<CTrajSegment> segs;
    CGpsCondition::BuildSegments(segs, b.recs.data(), int(b.recs.size()), 0, 5, 5, 5);
    ASSERT_EQ(Kinds(segs), (std::vector<int>{NOPOWER, STOP}));
    EXPECT_EQ(Hms(segs[0].tTime0), "10:05:00");
    EXPECT_EQ(Hms(segs[0].tTime1), "10:20:00");
    EXPECT_EQ(segs[0].ptMap0, QPoint(1000, 2000));
    EXPECT_EQ(segs[0].ptMap1, QPoint(1000, 2000));
    EXPECT_EQ(segs[0].nID, 1);
    EXPECT_EQ(segs[0].dTotRun, 0.0);

    // Power back before any fix: nothing to place the span at.
    RunBuilder c;
    c.Event(ET_POWER_ON).Fix(0).Fix(500).Fix(1000);
    segs.clear();
    CGpsCondition::BuildSegments(segs, c.recs.data(), int(c.recs.size()), 0, 5, 5, 5);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].eType, MOVE);
}

// A segment of the join tests: kind, start and end in minutes after 10:00.
CTrajSegment Seg(Kind kind, int m0, int m1, double km = 0)
{
    CTrajSegment s;
    s.eType = kind;
    s.tTime0 = CTime32(Base() + m0 * 60);
    s.tTime1 = CTime32(Base() + m1 * 60);
    s.dTotRun = s.dAvgRun = km;
    s.dAvgVel = s.dPathVel = m1 > m0 ? km / (m1 - m0) * 60 : 0;
    s.lon0 = s.lon1 = 37.6;
    s.lat0 = s.lat1 = 55.75;
    return s;
}


TEST_F(TrajSegmentationTest, JoinPasses)
{
    struct Case
    {
        const char* what;
        std::vector<CTrajSegment> in;
        std::vector<int> kinds;
    } cases[] = {
        // A 3-minute parking and a move 2 minutes later: joined, the kind by the speeds.
        {"short parking", {Seg(PARK, 0, 3), Seg(MOVE, 5, 15, 5)}, {MOVE}},
        // A 6-minute parking does not absorb the move.
        {"long parking", {Seg(PARK, 0, 6), Seg(MOVE, 8, 18, 5)}, {PARK, MOVE}},
        {"two parkings", {Seg(PARK, 0, 10), Seg(PARK, 12, 30)}, {PARK}},
        {"parkings too far apart", {Seg(PARK, 0, 10), Seg(PARK, 15, 30)}, {PARK, PARK}},
        // A move absorbs a 4-minute parking and then the next move.
        {"move, parking, move", {Seg(MOVE, 0, 10, 5), Seg(PARK, 11, 15), Seg(MOVE, 16, 26, 5)}, {MOVE}},
        {"moves 6 minutes apart", {Seg(MOVE, 0, 10, 5), Seg(MOVE, 16, 26, 5)}, {MOVE, MOVE}},
        {"stop after a move", {Seg(MOVE, 0, 10, 5), Seg(STOP, 10, 11)}, {MOVE, STOP}},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CGpsCondition::JoinSegments(c.in, 5, 5);
        EXPECT_EQ(Kinds(c.in), c.kinds);
    }

    std::vector<CTrajSegment> a = {Seg(MOVE, 0, 10, 5), Seg(PARK, 11, 15), Seg(MOVE, 16, 26, 5)};
    a[0].dOdo0 = 100;
    a[2].dOdo1 = 126;
    CGpsCondition::JoinSegments(a, 5, 5);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].tTime1, CTime32(Base() + 26 * 60));
    EXPECT_DOUBLE_EQ(a[0].dTotRun, 10);
    EXPECT_DOUBLE_EQ(a[0].dOdo0, 100);
    EXPECT_DOUBLE_EQ(a[0].dOdo1, 126);
}

TEST_F(TrajSegmentationTest, GapClosing)
{
    const CF2DPoint here(37.6, 55.75);
    // 150 m and 2500 m east.
    const double dNear = 150.0 / 62.8 * 0.001, dFar = 2500.0 / 62.8 * 0.001;
    auto moves = [&](double dLon, int gapMin) {
        std::vector<CTrajSegment> a = {Seg(MOVE, 0, 10, 5), Seg(MOVE, 10 + gapMin, 20 + gapMin, 5)};
        a[0].nEpoch1 = 7;
        a[1].nEpoch0 = 9;
        a[1].lon0 = here.x + dLon;
        return a;
    };
    std::vector<CTrajSegment> a = moves(dNear, 6);
    CGpsCondition::CloseGaps(a, 0);
    ASSERT_EQ(Kinds(a), (std::vector<int>{MOVE, STOP, MOVE}));
    EXPECT_EQ(a[1].tTime0, a[0].tTime1);
    EXPECT_EQ(a[1].tTime1, a[2].tTime0);
    EXPECT_EQ(a[1].nEpoch0, 7);
    EXPECT_EQ(a[1].nEpoch1, 9);
    EXPECT_NEAR(a[1].dTotRun, theEllipsoid.Distance(CF2DPoint(here.x + dNear, here.y), here, 0) / 1000, 1e-9);
    EXPECT_NEAR(a[1].dTotRun, 0.150, 0.002);

    a = moves(dFar, 6);
    CGpsCondition::CloseGaps(a, 0);
    EXPECT_EQ(Kinds(a), (std::vector<int>{MOVE, MOVE}));
    a = moves(dNear, 3);  // a gap of 3 minutes stays
    CGpsCondition::CloseGaps(a, 0);
    EXPECT_EQ(Kinds(a), (std::vector<int>{MOVE, MOVE}));

    // Next to a stop or parking, that one spans the gap and becomes a parking.
    a = {Seg(STOP, 0, 1), Seg(MOVE, 6, 16, 5)};
    CGpsCondition::CloseGaps(a, 0);
    EXPECT_EQ(Kinds(a), (std::vector<int>{PARK, MOVE}));
    EXPECT_EQ(a[0].tTime1, a[1].tTime0);
    a = {Seg(MOVE, 0, 10, 5), Seg(STOP, 15, 16)};
    CGpsCondition::CloseGaps(a, 0);
    EXPECT_EQ(Kinds(a), (std::vector<int>{MOVE, PARK}));
    EXPECT_EQ(a[1].tTime0, a[0].tTime1);
}

} // namespace
