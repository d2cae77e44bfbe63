// Route following over the records that a vehicle's data file holds for a history query.

#include "trackdb/GpsRoute.h"

#include "support/TrackdbTestSupport.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "support/RoverFileFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using RouteRunTest = TempDirTest;

// Checks that the query period limits which stored records become events, that a record without a
// position causes none, and that a vehicle without a file clears earlier results.
TEST_F(RouteRunTest, EventsOfTheQueryPeriodFromTheDataFile)
{
    using namespace fixture;
    // The zone comes first because the local noon below is converted under it.
    ScopedTimeZone tz("Europe/Moscow");
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    // These bounds repeat the times of the first and last records in the block below.
    file.tFirst = now - 7200;
    file.tLast = now - 600;
    file.entries = CalendarSlots(now, 200, 400);
    // 37.03 E (37 deg 1.8') on the route; 55.01 N (55 deg 0.6') a kilometre off it.
    file.entries[200].block = Block(2, {{now - 7200, Pack(55, 0.6), Pack(37, 1.8)},
                                        {now - 3000, Pack(55, 0), Pack(37, 1.8)},
                                        {now - 2000, 0, 5},
                                        {now - 1000, Pack(55, 0.6), Pack(37, 1.8)},
                                        {now - 600, Pack(55, 0), Pack(37, 1.8)}});
    WriteFileBytes(Path("00001234.rvr"), Write(file));

    CGpsRoverInfo rover;
    rover.m_nID = 1234;
    ASSERT_TRUE(rover.OpenFile(Path("00001234.rvr")));
    CGpsCondition condition;
    // The period keeps the records at now - 3000, - 2000 and - 1000. The one at now - 600 is back
    // on the route, so letting it in would add a second enter event.
    condition.tFrom = CTime32(now - 3600);
    condition.tTo = CTime32(now - 900);

    CGpsRoute route;
    // Longitude comes first here, while the records above pack latitude first.
    std::vector<CF2DPointF> points = {{37.0f, 55.0f}, {37.05f, 55.0f}, {37.1f, 55.0f}};
    route.SetPolyline(points, std::vector<QPoint>(points.size()));
    CFakeControlDb db;
    CFakeGeocoder geocoder;
    std::vector<CGpsRouteAction> actions;
    route.AnalyseRun(&db, rover, condition, &geocoder, actions);
    // On the route at - 3000, off it at - 1000; the zero-latitude record between them must not
    // count as leaving.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].m_nCode, CGpsRouteAction::RA_ENTER_ROUTE);
    EXPECT_EQ(actions[0].m_tTime, CTime32(now - 3000));
    EXPECT_EQ(actions[1].m_nCode, CGpsRouteAction::RA_LEAVE_ROUTE);
    EXPECT_EQ(actions[1].m_tTime, CTime32(now - 1000));
    // One address lookup for each reported event, none for the other records.
    EXPECT_EQ(geocoder.m_aCalls.size(), 2u);

    // A vehicle without data file has no events.
    CGpsRoverInfo empty;
    // The vector still holds two actions, so the call itself must empty it.
    route.AnalyseRun(&db, empty, condition, &geocoder, actions);
    EXPECT_TRUE(actions.empty());
}
