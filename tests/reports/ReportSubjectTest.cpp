// The report's subject as the pane resolves it from the tree panel's items: which items give a
// vehicle and a query, and the map object and loaded history read through the vehicle, so that
// a vehicle that loses its map object while the report shows gives none.

#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/TrajSegment.h"
#include "reports/ReportSubject.h"
#include "support/RoverHistory.h"
#include "support/TestApp.h"
#include "ui/TreeCursor.h"

#include <QApplication>

#include <gtest/gtest.h>

TEST(ReportSubjectTest, ItemsResolveToTheVehicleAndItsQuery)
{
    EnsureTestApp<QApplication>("test_reports");
    CTestRoverHistory h;
    CGpsFirmInfo group;
    CGpsCondition query;
    CTrajSegment segment;
    CTreeCtrlEx tree;
    const CTreeCursor roverItem = tree.InsertItem(QStringLiteral("Truck"));
    roverItem.SetData(&h.rover);
    const CTreeCursor groupItem = tree.InsertItem(QStringLiteral("Group"));
    groupItem.SetData(&group);
    const CTreeCursor historyItem = roverItem.AddChild(QStringLiteral("История"));
    historyItem.SetData(&query);

    const struct
    {
        const char* what;
        CTreeCursor vehicleItem;
        CGpsNode* pHistory;
        bool bRover, bQuery;
    } cases[] = {
        {"a vehicle's history", roverItem, &query, true, true},
        {"a group is no vehicle", groupItem, &query, false, true},
        {"a segment is no query", roverItem, &segment, true, false},
        {"no items", {}, nullptr, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CReportSubject subject = CReportSubject::Of(c.vehicleItem, historyItem, c.pHistory);
        EXPECT_EQ(subject.pRover, c.bRover ? &h.rover : nullptr);
        EXPECT_EQ(subject.pQuery, c.bQuery ? &query : nullptr);
        EXPECT_EQ(subject.historyItem, historyItem);
        EXPECT_EQ(subject.MapObject() != nullptr, c.bRover);
        EXPECT_EQ(subject.Track(), c.bRover ? h.rover.GetTrack() : nullptr);
        EXPECT_EQ(subject.IsComplete(), c.bRover && c.bQuery);
    }
}

TEST(ReportSubjectTest, TheMapObjectIsReadThroughTheVehicle)
{
    CTestRoverHistory h;
    CGpsCondition query;
    const CReportSubject subject{&h.rover, &query, {}};
    ASSERT_TRUE(subject.IsComplete());
    EXPECT_EQ(subject.MapObject(), h.rover.GetVisObject());
    // The map model removed the vehicle's object: the report has nothing left to show of it.
    h.rover.DetachVisObject();
    EXPECT_EQ(subject.MapObject(), nullptr);
    EXPECT_EQ(subject.Track(), nullptr);
    EXPECT_FALSE(subject.IsComplete());
}
