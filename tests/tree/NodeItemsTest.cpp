// What the tree panel's tree makes of the nodes' reports and how it paints their items: a
// set's children come and go with their items, and alarms and controls are tinted with their
// colours.

#include "support/NodeTestSupport.h"

#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "core/Colors.h"
#include "ui/TreeCursor.h"
#include "shell/GpsTreeDelegate.h"
#include "shell/GpsTreeObserver.h"
#include "support/TestApp.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

TEST(NodeItemsTest, SetChildrenComeAndGoWithTheirItems)
{
    EnsureTestApp<QApplication>("test_tree");
    CTreeCtrlEx tree;
    CGpsTreeObserver observer(&tree);
    CObservedNodeDb db(&observer);
    CGpsCtrlPtSet set;
    CTreeCursor setItem = tree.InsertItem("set");
    setItem.SetData(&set);
    CGpsAlarmSet alarms;
    CTreeCursor alarmItem = tree.InsertItem("alarms");
    alarmItem.SetData(&alarms);

    CGpsCtrlArea source;
    source.m_nID = 8;
    source.m_strName = "Area";
    set.AddChild(&source, &db);
    CTreeCursor childItem = setItem.GetChild();
    ASSERT_FALSE(childItem.IsNull());
    EXPECT_EQ(childItem.GetText(), "Area");
    EXPECT_EQ(childItem.GetData(), set.GetItem(0));
    EXPECT_EQ(childItem.GetImage(), 17);

    CGpsButtonAlarm button;
    button.m_nID = 57;
    alarms.AddChild(&button, &db);
    ASSERT_FALSE(alarmItem.GetChild().IsNull());
    EXPECT_EQ(alarmItem.GetChild().GetText(), "57");
    EXPECT_EQ(alarmItem.GetChild().GetData(), alarms.GetAlarm(0));

    set.RemoveChild(0, &db);
    EXPECT_TRUE(setItem.GetChild().IsNull());
    alarms.RemoveChild(0, &db);
    EXPECT_TRUE(alarmItem.GetChild().IsNull());

    // A node without an item shows nothing of its children.
    CGpsCtrlPtSet hidden;
    hidden.AddChild(&source, &db);
    EXPECT_EQ(hidden.GetChildCount(), 1);
    EXPECT_TRUE(tree.FindItemByData(hidden.GetItem(0)).IsNull());
}

TEST(NodeItemsTest, NewGroupsGoAboveTheFirstControlPointSet)
{
    EnsureTestApp<QApplication>("test_tree");
    CGpsFirmInfo firm;
    CGpsPhoneSet phones;
    CGpsCtrlPtSet set1, set2;
    CTreeCtrlEx tree;
    CGpsTreeObserver observer(&tree);
    EXPECT_TRUE(observer.FindCtrlPtSetItem().IsNull());

    auto add = [&](CGpsNode* p) {
        CTreeCursor item = tree.InsertItem(p->GetName());
        item.SetData(p);
        return item;
    };
    add(&set1);
    EXPECT_TRUE(observer.FindCtrlPtSetItem().IsNull());

    tree.DeleteAllItems();
    add(&firm);
    const CTreeCursor phoneItem = add(&phones);
    EXPECT_EQ(observer.FindCtrlPtSetItem(), phoneItem);  // the last root item when no set
    add(&set1);
    add(&set2);
    EXPECT_EQ(observer.FindCtrlPtSetItem(), phoneItem);

    // A new group goes there, a new set last.
    CGpsFirmInfo added;
    observer.OnTopNodeAdded(&added);
    EXPECT_EQ(phoneItem.GetNext().GetData(), &added);
    CGpsCtrlPtSet addedSet;
    observer.OnTopNodeAdded(&addedSet);
    CTreeCursor last;
    for (CTreeCursor c = tree.GetRootItem(); c; c = c.GetNext())
        last = c;
    EXPECT_EQ(last.GetData(), &addedSet);
}

// The icon square (8, 8, 16, 16) of a 32 x 32 picture of background bg, painted for pNode.
QImage Painted(CGpsNode& node, QColor bg)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(bg);
    QPainter painter(&image);
    CGpsItemPaint paint;
    paint.pPainter = &painter;
    paint.rcIcon = QRect(8, 8, 16, 16);
    PaintNodeItem(paint, &node, nullptr, nullptr);
    painter.end();
    return image;
}

TEST(NodeItemsTest, AlarmsAreTintedAndDamagedAlarmsCrossed)
{
    EnsureTestApp<QApplication>("test_tree");
    CGpsButtonAlarm alarm;
    alarm.m_crColor = 0x000000FF;  // red in the low byte
    QImage image = Painted(alarm, Qt::white);
    // White under red at alpha 0x66.
    const QColor tinted = image.pixelColor(10, 20);
    EXPECT_EQ(tinted.red(), 255);
    EXPECT_NEAR(tinted.green(), 255 - 0x66, 2);
    EXPECT_NEAR(tinted.blue(), 255 - 0x66, 2);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));  // outside the square
    EXPECT_EQ(image.pixelColor(16, 16), tinted);

    alarm.m_crColor = 0;
    alarm.m_keptCommon.bKept = true;
    image = Painted(alarm, Qt::white);
    EXPECT_EQ(image.pixelColor(16, 16).red(), 255);  // the cross
    EXPECT_LT(image.pixelColor(16, 16).green(), 40);
}

TEST(NodeItemsTest, ControlsAreTintedInTheirSquare)
{
    EnsureTestApp<QApplication>("test_tree");
    CGpsCtrlPt pt;
    pt.m_crColor = RGB(255, 0, 0);
    const QImage image = Painted(pt, Qt::black);
    // White under red at alpha 0x66.
    const QColor c = image.pixelColor(12, 12);
    EXPECT_EQ(c.red(), 255);
    EXPECT_NEAR(c.green(), 153, 1);
    EXPECT_NEAR(c.blue(), 153, 1);
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::black));
}

}  // namespace
