// The report's subject as the pane resolves it from the tree panel's items: which items give a
// vehicle and a query, and the map object and loaded history read through the vehicle, so that
// a vehicle that loses its map object while the report shows gives none; and no vehicle or
// query at all once the items it was made from go.

#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/TrajSegment.h"
#include "reports/ReportSubject.h"
#include "support/RoverHistory.h"
#include "support/TestApp.h"
#include "ui/TreeCursor.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An item of the tree that shows pNode, under parent or at the top.
CTreeCursor AddItem(CTreeCtrlEx& tree, const CTreeCursor& parent, const char* text, void* pNode)
{
    const CTreeCursor item = tree.InsertItem(QString::fromUtf8(text), parent.GetItem());
    item.SetData(pNode);
    return item;
}

}  // namespace

TEST(ReportSubjectTest, ItemsResolveToTheVehicleAndItsQuery)
{
    EnsureTestApp<QApplication>("test_reports");
    CTestRoverHistory h;
    CGpsFirmInfo group;
    CGpsCondition query;
    CTrajSegment segment;
    CTreeCtrlEx tree;
    const CTreeCursor roverItem = AddItem(tree, {}, "Truck", &h.rover);
    const CTreeCursor groupItem = AddItem(tree, {}, "Group", &group);
    const CTreeCursor historyItem = AddItem(tree, roverItem, "История", &query);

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
        EXPECT_EQ(subject.Rover(), c.bRover ? &h.rover : nullptr);
        EXPECT_EQ(subject.Query(), c.bQuery ? &query : nullptr);
        EXPECT_EQ(subject.HistoryItem(), historyItem);
        EXPECT_EQ(subject.VehicleItem(), c.vehicleItem);
        EXPECT_EQ(subject.MapObject() != nullptr, c.bRover);
        EXPECT_EQ(subject.Track(), c.bRover ? h.rover.GetTrack() : nullptr);
        EXPECT_EQ(subject.IsComplete(), c.bRover && c.bQuery);
    }
}

TEST(ReportSubjectTest, TheMapObjectIsReadThroughTheVehicle)
{
    CTestRoverHistory h;
    CGpsCondition query;
    const CReportSubject subject(&h.rover, &query);
    ASSERT_TRUE(subject.IsComplete());
    EXPECT_EQ(subject.MapObject(), h.rover.GetVisObject());
    // The map model removed the vehicle's object: the report has nothing left to show of it.
    h.rover.DetachVisObject();
    EXPECT_EQ(subject.MapObject(), nullptr);
    EXPECT_EQ(subject.Track(), nullptr);
    EXPECT_FALSE(subject.IsComplete());
}

// What deletes or refills the tree takes the subject's vehicle and query with the items: a
// subject never hands out a node whose item went, nor one whose item now shows another node.
TEST(ReportSubjectTest, ASubjectIsEmptyOnceItsItemsGo)
{
    EnsureTestApp<QApplication>("test_reports");
    CTestRoverHistory h;
    CGpsFirmInfo group;
    CGpsCondition query, other;
    const struct
    {
        const char* what;
        std::function<void(CTreeCtrlEx&, const CTreeCursor& groupItem, const CTreeCursor& roverItem,
                           const CTreeCursor& historyItem)>
            fn;
        bool bLive;
    } cases[] = {
        {"another item deleted", [](CTreeCtrlEx& t, const CTreeCursor&, const CTreeCursor& roverItem, const CTreeCursor&) {
             t.DeleteItem(roverItem.AddChild(QStringLiteral("Другая")).GetItem());
         }, true},
        {"the segment items replaced", [](CTreeCtrlEx&, const CTreeCursor&, const CTreeCursor&, const CTreeCursor& historyItem) {
             historyItem.AddChild(QStringLiteral("Стоянка"));
             historyItem.DeleteChildren();
         }, true},
        {"the tree filled anew", [](CTreeCtrlEx& t, const CTreeCursor&, const CTreeCursor&, const CTreeCursor&) {
             t.DeleteAllItems();
         }, false},
        {"the history deleted", [](CTreeCtrlEx& t, const CTreeCursor&, const CTreeCursor&, const CTreeCursor& historyItem) {
             t.DeleteItem(historyItem.GetItem());
         }, false},
        {"the vehicle's group deleted", [](CTreeCtrlEx& t, const CTreeCursor& groupItem, const CTreeCursor&, const CTreeCursor&) {
             t.DeleteItem(groupItem.GetItem());
         }, false},
        {"the vehicle's children deleted", [](CTreeCtrlEx&, const CTreeCursor&, const CTreeCursor& roverItem, const CTreeCursor&) {
             roverItem.DeleteChildren();
         }, false},
        {"another node under the history's item", [&other](CTreeCtrlEx&, const CTreeCursor&, const CTreeCursor&, const CTreeCursor& historyItem) {
             historyItem.SetData(&other);
         }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTreeCtrlEx tree;
        const CTreeCursor groupItem = AddItem(tree, {}, "Group", &group);
        const CTreeCursor roverItem = AddItem(tree, groupItem, "Truck", &h.rover);
        const CTreeCursor historyItem = AddItem(tree, roverItem, "История", &query);
        const CReportSubject subject = CReportSubject::Of(roverItem, historyItem, &query);
        ASSERT_TRUE(subject.IsComplete());
        c.fn(tree, groupItem, roverItem, historyItem);
        EXPECT_EQ(subject.IsLive(), c.bLive);
        EXPECT_EQ(subject.Rover(), c.bLive ? &h.rover : nullptr);
        EXPECT_EQ(subject.Query(), c.bLive ? &query : nullptr);
        EXPECT_EQ(subject.MapObject() != nullptr, c.bLive);
        EXPECT_EQ(subject.IsComplete(), c.bLive);
        EXPECT_EQ(bool(subject.HistoryItem()), c.bLive);
        EXPECT_EQ(bool(subject.VehicleItem()), c.bLive);
        // A copy keeps what it was made from.
        const CReportSubject copy = subject;
        EXPECT_EQ(copy.Rover(), subject.Rover());
    }
    // A tree that goes leaves no item behind.
    CReportSubject subject;
    {
        CTreeCtrlEx tree;
        const CTreeCursor roverItem = AddItem(tree, {}, "Truck", &h.rover);
        subject = CReportSubject::Of(roverItem, AddItem(tree, roverItem, "История", &query), &query);
        ASSERT_TRUE(subject.IsComplete());
    }
    EXPECT_EQ(subject.Rover(), nullptr);
    EXPECT_FALSE(subject.HistoryItem());
}
