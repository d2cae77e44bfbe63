// Queries of a vehicle track's loaded history: sensor and fuel series, channels met, the
// nearest record, bounds of a period, and the engine-on and engine-off spans.

#include <gtest/gtest.h>

#include "history/GpsCondition.h"
#include "history/MapLocator.h"
#include "history/RoverTrack.h"
#include "support/MapEpochs.h"

#include <vector>

namespace {

// Hand-made histories go straight into m_aHistory of a CRoverTrack, and the answers of its queries
// are compared with values worked out by hand. FixAt makes records with a position, while MapEvent
// gives a kind, time, value and age. Pairs and Spans reduce the results to the fields under test,
// so that a whole answer fits one expectation. The later tests cut a history into parking and move
// spans at the engine's switches, then check points, fuel and place names.
CMapEpoch FixAt(int32_t t, int32_t x, int32_t y, float lon, float lat)
{
    CMapEpoch e;
    e.t = CTime32(t);
    e.x = x;
    e.y = y;
    e.lon = lon;
    e.lat = lat;
    return e;
}

using Items = std::vector<std::pair<uint32_t, uint16_t>>;

Items Pairs(const std::vector<CRoverFuelLevelItem>& a)
{
    Items r;
    for (const CRoverFuelLevelItem& i : a)
        r.emplace_back(uint32_t(i.t), uint16_t(i.wLevel));  // copies: the packed fields may be misaligned
    return r;
}

// Names a map point "x/y"; points with x below 0 have no name.
class NamingMap : public IMapLocator
{
public:
    // A refused point leaves text as it was, but the call is counted before the refusal, so nCalls
    // gives the attempts and not the names found.
    bool FindNearestLocation(CGeoDict*, const QPoint& pt, QString& text) override
    {
        ++nCalls;
        if (pt.x() < 0)
            return false;
        text = QStringLiteral("%1/%2").arg(pt.x()).arg(pt.y());
        return true;
    }
    int nCalls = 0;
};

}  // namespace

TEST(RoverEpochQueries, SensorSeriesGiveReadingTimesAndFuelValuesOnly)
{
    CRoverTrack o;
    // The last argument is the age in seconds: the fuel record of 200 with age 30 was read at 170.
    // The temperature and odometer records carry ages too, to show that theirs are not subtracted.
    o.m_aHistory = {FixAt(100, 1, 1, 37, 55), MapEvent(ET_FUEL2, 200, 512, 30), MapEvent(ET_TEMPERATURE1, 300, 21, 5),
                    MapEvent(ET_FUEL2, 400, 500, 0), MapEvent(ET_ODOMETER1, 500, 7, 1)};
    std::vector<CRoverFuelLevelItem> a;
    o.GetSensorValues(ET_FUEL2, a);
    EXPECT_EQ(Pairs(a), (Items{{170, 512}, {400, 500}}));  // time minus the age
    a.clear();
    o.GetSensorValues(ET_TEMPERATURE1, a);
    EXPECT_EQ(Pairs(a), (Items{{300, 0}}));  // not a fuel kind: value 0; no age below kind 20
    a.clear();
    o.GetRawSensorValues(ET_TEMPERATURE1, a);
    EXPECT_EQ(Pairs(a), (Items{{300, 21}}));
    a.clear();
    o.GetRawSensorValues(ET_ODOMETER1, a);
    EXPECT_EQ(Pairs(a), (Items{{500, 7}}));  // no age outside kinds 20 to 43
}

TEST(RoverEpochQueries, FuelLevelsAreTheStoredSamplesElseTheMainChannel)
{
    CRoverTrack o;
    // The age of 60 is ignored here: the level is expected at 200 and not at 140, unlike in
    // GetSensorValues. The ET_FUEL2 record at 250 must be left out.
    o.m_aHistory = {MapEvent(ET_FUEL1, 200, 40, 60), MapEvent(ET_FUEL2, 250, 41), MapEvent(ET_FUEL1, 300, 39, 0)};
    std::vector<CRoverFuelLevelItem> a{{1, 1}};
    o.GetFuelLevels(a);
    EXPECT_EQ(Pairs(a), (Items{{1, 1}, {200, 40}, {300, 39}}));  // appended, the records' own times

    // Stored samples replace what the caller's vector held, so {1, 1} is gone, while the fallback
    // above appended behind it.
    o.m_aFuel = {{150, 70}, {160, 69}};
    a = {{1, 1}};
    o.GetFuelLevels(a);
    EXPECT_EQ(Pairs(a), (Items{{150, 70}, {160, 69}}));  // exactly the samples
}

TEST(RoverEpochQueries, KindListsAreUniqueAndAscending)
{
    CRoverTrack o;
    o.m_aHistory = {MapEvent(ET_FUEL3, 1), MapEvent(ET_FUEL2, 2), MapEvent(ET_IGNITION4, 3, 1), MapEvent(ET_IGNITION2, 4),
                    MapEvent(ET_FUEL1, 5), MapEvent(ET_IGNITION1, 6), MapEvent(ET_IGNITION_ON, 7), MapEvent(ET_FUEL3, 8),
                    MapEvent(ET_CONSUMPTION3, 9), MapEvent(ET_CONSUMPTION1, 10), MapEvent(ET_CONSUMPTION3, 11)};
    std::vector<uint8_t> kinds;
    o.GetSensorKinds(kinds);
    EXPECT_EQ(kinds, (std::vector<uint8_t>{21, 22, 23}));  // ignition 31 and fuel 21 meet in 21
    kinds.clear();
    o.GetConsumptionKinds(kinds);
    EXPECT_EQ(kinds, (std::vector<uint8_t>{25, 27}));

    EXPECT_TRUE(o.HasEpochType(ET_IGNITION_ON));
    EXPECT_FALSE(o.HasEpochType(ET_IGNITION_OFF));
    // One match is enough: the history has ET_CONSUMPTION1 but no ET_POWER_ON. With a count of 0
    // the same list gives false.
    const uint8_t some[] = {ET_POWER_ON, ET_CONSUMPTION1};
    const uint8_t none[] = {ET_POWER_ON, ET_ALARM};
    EXPECT_TRUE(o.HasAnyEpochType(some, 2));
    EXPECT_FALSE(o.HasAnyEpochType(none, 2));
    EXPECT_FALSE(o.HasAnyEpochType(some, 0));
}

TEST(RoverEpochQueries, NearestEpochWithinThirtyDays)
{
    constexpr int32_t kMonth = 2592000;
    struct Case
    {
        std::vector<int32_t> times;
        int32_t t;
        bool bFound;
        int32_t tFound;
    } cases[] = {
        {{1000, 2000, 3000}, 2400, true, 2000},
        {{1000, 2000, 3000}, 2500, true, 2000},  // a tie: the earlier
        {{1000, 2000, 3000}, 2600, true, 3000},
        {{1000}, 1000 + kMonth, false, 0},        // exactly 30 days away
        {{1000}, 1000 + kMonth - 1, true, 1000},
        {{}, 1000, false, 0},
    };
    for (const Case& c : cases)
    {
        CRoverTrack o;
        // It goes in first, so the history is not sorted by time. For t = 2400 the order is 2400,
        // 1000, 2000, 3000, and 2000 wins with a distance of 400 against 600.
        o.m_aHistory.push_back(MapEvent(ET_FUEL1, c.t));  // another kind at the very time
        for (int32_t t : c.times)
            o.m_aHistory.push_back(MapEvent(ET_TEMPERATURE2, t, uint16_t(t)));
        CMapEpoch e = MapEvent(ET_ALARM, 7);
        EXPECT_EQ(o.FindNearestEpoch(CTime32(c.t), ET_TEMPERATURE2, e), c.bFound) << c.t;
        EXPECT_EQ(e.t.GetTime(), c.bFound ? c.tFound : 7) << c.t;  // untouched when none
    }
}

TEST(RoverEpochQueries, BoundsOfAPeriodGrowByATenth)
{
    CGpsCondition q;
    q.tFrom = CTime32(100);
    q.tTo = CTime32(300);
    CRoverTrack o;
    o.m_aHistory = {FixAt(50, -500, -500, 1, 1), MapEvent(ET_POWER_ON, 150), FixAt(200, 1000, 2000, 37.5f, 55.75f)};
    CMapRect rc{1, 1, 1, 1};
    CF2DRectF geo;
    ASSERT_TRUE(o.GetEpochBounds(q, rc, geo));
    EXPECT_EQ(rc, (CMapRect{1000, 2000, 1, 1}));  // a tenth of 1 is 0
    // A single point has no extent; the numbers are those of a side of 0.02 degrees with a tenth
    // added at both ends: 0.02 + 2 * 0.002 = 0.024.
    EXPECT_FLOAT_EQ(geo.x, 37.5f - 0.002f);
    EXPECT_FLOAT_EQ(geo.y, 55.75f - 0.002f);
    EXPECT_FLOAT_EQ(geo.width, 0.024f);
    EXPECT_FLOAT_EQ(geo.height, 0.024f);

    o.m_aHistory.push_back(FixAt(300, 1100, 2050, 37.6f, 55.8f));  // the end is included
    o.m_aHistory.push_back(FixAt(301, 9000, 9000, 40, 60));
    ASSERT_TRUE(o.GetEpochBounds(q, rc, geo));
    // The fixes at 200 and 300 span 100 by 50 map units, and a tenth goes on each side: 1000 - 10
    // and 100 + 2 * 10, then 2000 - 5 and 50 + 2 * 5.
    EXPECT_EQ(rc, (CMapRect{990, 1995, 120, 60}));
    EXPECT_NEAR(geo.x, 37.5 - 0.01, 1e-5);
    EXPECT_NEAR(geo.width, 0.12, 1e-5);
    EXPECT_NEAR(geo.height, 0.06, 1e-5);

    // No fix lies in this period. The map rectangle is reset, but geo keeps the caller's values,
    // so the result must be checked before geo is used.
    q.tFrom = CTime32(400);
    q.tTo = CTime32(500);
    geo = CF2DRectF(1, 2, 3, 4);
    EXPECT_FALSE(o.GetEpochBounds(q, rc, geo));
    EXPECT_EQ(rc, CMapRect{});
    EXPECT_EQ(geo, CF2DRectF(1, 2, 3, 4));
}

namespace {

// The segment fields checked here. A fuel level of -1 means that no sample fell into the span, so
// expectations may leave the last two out.
struct Span
{
    int32_t eType;
    int32_t t0, t1;
    int32_t nFuel0 = -1, nFuel1 = -1;
};

std::vector<Span> Spans(const std::vector<CTrajSegment>& a)
{
    std::vector<Span> r;
    for (const CTrajSegment& s : a)
        r.push_back({s.eType, s.tTime0.GetTime(), s.tTime1.GetTime(), s.nFuel0, s.nFuel1});
    return r;
}

bool operator==(const Span& a, const Span& b)
{
    return a.eType == b.eType && a.t0 == b.t0 && a.t1 == b.t1 && a.nFuel0 == b.nFuel0 && a.nFuel1 == b.nFuel1;
}

void PrintTo(const Span& s, std::ostream* os)
{
    *os << "{" << s.eType << ", " << s.t0 << "-" << s.t1 << ", fuel " << s.nFuel0 << "-" << s.nFuel1 << "}";
}

constexpr int32_t P = CTrajSegment::TS_PARKING;
constexpr int32_t M = CTrajSegment::TS_MOVE;

}  // namespace

TEST(RoverEngineSpans, IgnitionRecordsSwitchBetweenParkingAndMove)
{
    // In these cases the first span is a parking from the first record on, and the last is a
    // parking too. An engine still on at the end closes its move at the last record: on at 200
    // with a last fix at 500 gives a move 200-500 and an empty parking 500-500. A repeated off
    // only stretches the parking, as in 300-400.
    struct Case
    {
        const char* name;
        std::vector<CMapEpoch> history;
        // 0 selects the main ignition, that is the on and off records and the values of
        // ET_IGNITION1. With another kind, those no longer switch.
        uint8_t nKind;
        std::vector<Span> expected;
    } cases[] = {
        {"no ignition record", {MapEvent(ET_POWER_ON, 100), FixAt(200, 5, 6, 37, 55), FixAt(300, 7, 8, 38, 56)}, 0,
         {{P, 100, 100}}},
        {"on, then the end", {FixAt(100, 5, 6, 37, 55), MapEvent(ET_IGNITION_ON, 200), FixAt(500, 7, 8, 38, 56)}, 0,
         {{P, 100, 200}, {M, 200, 500}, {P, 500, 500}}},
        {"two on in a row", {MapEvent(ET_IGNITION_ON, 100), MapEvent(ET_IGNITION_ON, 200), MapEvent(ET_IGNITION_OFF, 300),
                             MapEvent(ET_IGNITION_OFF, 400)}, 0,
         {{P, 100, 100}, {M, 100, 300}, {P, 300, 400}}},
        {"main ignition channel by value", {MapEvent(ET_IGNITION1, 100, 1), MapEvent(ET_IGNITION1, 200, 0),
                                            MapEvent(ET_IGNITION2, 300, 1)}, 0,
         {{P, 100, 100}, {M, 100, 200}, {P, 200, 200}}},
        {"an extra engine", {MapEvent(ET_IGNITION_ON, 100), MapEvent(ET_IGNITION3, 200, 1), MapEvent(ET_IGNITION3, 300, 0),
                             MapEvent(ET_IGNITION_ON, 400)}, ET_IGNITION3,
         {{P, 100, 200}, {M, 200, 300}, {P, 300, 300}}},
        // Outside the ignition channels a 1 is not "on"; the span ends at the reading time.
        {"a kind that is never on", {MapEvent(ET_IGNITION_ON, 100), MapEvent(ET_CONSUMPTION2, 200, 1, 50)},
         ET_CONSUMPTION2, {{P, 100, 150}}},
    };
    for (const Case& c : cases)
    {
        CRoverTrack o;
        o.m_aHistory = c.history;
        std::vector<CTrajSegment> a;
        o.GetTrajSegments(c.nKind, a, {});
        EXPECT_EQ(Spans(a), c.expected) << c.name;
    }
}

TEST(RoverEngineSpans, PointsComeFromTheFixesAndTheFirstFixSetsAnEmptyStart)
{
    CRoverTrack o;
    o.m_aHistory = {MapEvent(ET_IGNITION_OFF, 50), FixAt(100, 10, 20, 37.0f, 55.0f), MapEvent(ET_IGNITION_ON, 150),
                    FixAt(200, 30, 40, 37.5f, 55.5f), MapEvent(ET_IGNITION_OFF, 250)};
    std::vector<CTrajSegment> a;
    o.GetTrajSegments(0, a, {});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].Start(), CF2DPoint(37, 55));
    EXPECT_EQ(a[0].End(), CF2DPoint(37, 55));
    EXPECT_EQ(a[0].ptMapAvg, QPoint(10, 20));
    EXPECT_EQ(a[1].Start(), CF2DPoint(37, 55));
    EXPECT_EQ(a[1].End(), CF2DPoint(37.5, 55.5));
    EXPECT_EQ(a[1].Avg(), CF2DPoint(37.25, 55.25));
    EXPECT_EQ(a[1].ptMapAvg, QPoint(10, 20));  // a switch keeps the map centre
    EXPECT_EQ(a[2].Start(), CF2DPoint(37.5, 55.5));
    EXPECT_EQ(a[2].ptMapAvg, QPoint(30, 40));
    // The check, record index and odometer reading still have the defaults of a new segment.
    EXPECT_EQ(a[2].m_nSegCheck, 1);
    EXPECT_EQ(a[2].nEpoch0, -1);
    EXPECT_TRUE(std::isnan(a[2].dOdo0));
}

TEST(RoverEngineSpans, FuelSamplesAtAnEndBelongToTheNextSpanAndPlacesAreNamed)
{
    CRoverTrack o;
    o.m_aHistory = {FixAt(100, 10, 20, 37, 55), MapEvent(ET_IGNITION_ON, 200), FixAt(300, -5, 40, 37.5f, 55.5f),
                    MapEvent(ET_IGNITION_OFF, 400), FixAt(500, 50, 60, 38, 56)};
    // A segment already in the vector stays in front of the new spans and takes part in the fuel
    // step too: the sample at 50 gives it 90 at both ends.
    CTrajSegment earlier;
    earlier.tTime0 = CTime32(0);
    earlier.tTime1 = CTime32(100);
    earlier.eType = M;
    std::vector<CTrajSegment> a{earlier};
    // A sample belongs to a span when tTime0 <= t < tTime1. The one at 200 therefore opens the
    // move, and the one at 400 falls into no span, as the last parking is 400-400.
    const std::vector<CRoverFuelLevelItem> fuel{{50, 90}, {100, 80}, {150, 79}, {200, 78}, {350, 60}, {400, 59}};
    NamingMap map;
    o.GetTrajSegments(0, a, fuel, &map, nullptr);
    EXPECT_EQ(Spans(a), (std::vector<Span>{{M, 0, 100, 90, 90}, {P, 100, 200, 80, 79}, {M, 200, 400, 78, 60},
                                           {P, 400, 400, -1, -1}}));
    EXPECT_EQ(map.nCalls, 4);  // every segment, moves too
    // The fix at 100 names the parking. The move keeps that map centre despite its own fix at 300,
    // so both get the same name.
    EXPECT_EQ(a[1].strGeoName, QStringLiteral("10/20"));
    EXPECT_EQ(a[2].strGeoName, QStringLiteral("10/20"));
    EXPECT_EQ(a[3].strGeoName, QString());  // the fix at x -5 has no name
}
