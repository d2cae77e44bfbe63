// Groups, vehicles, trackers and queries in an offscreen tree as the tree panel's observer shows
// them: places, images, check boxes and the painted icon tints.

#include "support/VehicleTestSupport.h"

#include "ui/TreeCursor.h"
#include "history/TrajSegment.h"
#include "shell/GpsTreeDelegate.h"
#include "shell/GpsTreeObserver.h"
#include "support/TestApp.h"

#include <QApplication>

#include <QImage>
#include <gtest/gtest.h>

namespace {

// Image i is transparent but for one marker pixel; images 8 and 23 are solid black.
QList<QIcon> TestImages()
{
    QList<QIcon> images;
    for (int i = 0; i < 30; ++i)
    {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(i == 8 || i == 23 || i == 9 ? QColor(0, 0, 0) : QColor(Qt::transparent));
        if (i == 5 || i == 22)
            img.setPixelColor(0, 0, QColor(0, 0, 255));  // overlay images mark the top left corner
        images.append(QIcon(QPixmap::fromImage(img)));
    }
    return images;
}

class TrackingTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTestApp<QApplication>("test_tree");
        m_pTree = std::make_unique<CTreeCtrlEx>();
        m_pObserver = std::make_unique<CGpsTreeObserver>(m_pTree.get());
        m_pTree->setItemDelegate(new CGpsTreeDelegate(m_pTree.get()));
        m_pTree->setIconSize(QSize(16, 16));
        m_pTree->resize(400, 300);
        m_pTree->SetImageList(TestImages(), TVSIL_NORMAL);
    }

    template <typename T> static T* Add(CGpsFirmInfo& g, uint32_t id, const QString& name = QString())
    {
        auto v = std::make_unique<T>();
        v->m_nID = id;
        v->m_strName = name;
        v->m_pParent = &g;
        g.m_aRovers.push_back(std::move(v));
        return static_cast<T*>(g.m_aRovers.back().get());
    }
    static CGpsCondition* AddQuery(CGpsRoverInfo& v)
    {
        v.m_aConditions.push_back(std::make_unique<CGpsCondition>());
        v.m_aConditions.back()->m_pParent = &v;
        return v.m_aConditions.back().get();
    }
    QImage Shot()
    {
        m_pTree->expandAll();
        return m_pTree->viewport()->grab().toImage();
    }
    // The 16 x 16 square whose top left corner holds the overlay image's marker in the
    // item's row; null when the row has no marker.
    QRect MarkedSquare(const QImage& shot, const CTreeCursor& item)
    {
        const QRect row = m_pTree->visualItemRect(item.GetItem());
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == QColor(0, 0, 255))
                    return QRect(x, y, 16, 16);
        return QRect();
    }

    // A group's items at nPosition among the root items of its kind.
    void Show(CGpsNode& group, int nPosition) { m_pObserver->OnTopNodeShown(&group, nPosition); }

    std::unique_ptr<CTreeCtrlEx> m_pTree;
    std::unique_ptr<CGpsTreeObserver> m_pObserver;
};

TEST_F(TrackingTreeTest, ItemsInTheirPlacesWithImagesAndCheckBoxes)
{
    CGpsFirmInfo fleet;
    fleet.m_nID = 1;
    fleet.m_strName = QString::fromUtf8("Гараж 1");
    CGpsRoverInfo* a = Add<CGpsRoverInfo>(fleet, 10, "A");
    CGpsRoverInfo* b = Add<CGpsRoverInfo>(fleet, 11);
    b->m_nCheck = 0;
    CGpsCondition* q0 = AddQuery(*a);
    CGpsCondition* q1 = AddQuery(*a);
    q1->nFromBack = 86400 + 86399;
    q1->nToBack = 86400;
    q1->UpdateInterval();
    CGpsPhoneSet people;
    people.m_nID = 2;
    people.m_strName = "People";
    CGpsPhoneInfo* t = Add<CGpsPhoneInfo>(people, 77);

    Show(people, 0);
    Show(fleet, 0);

    const CTreeCursor g = m_pTree->GetRootItem();
    EXPECT_EQ(g.GetData(), &fleet);
    EXPECT_EQ(g.GetText(), QString::fromUtf8("Гараж 1"));
    EXPECT_EQ(g.GetImage(), 0);
    EXPECT_EQ(g.GetStateImage(), 2);
    const CTreeCursor p = g.GetNext();
    EXPECT_EQ(p.GetData(), &people);
    EXPECT_EQ(p.GetImage(), 24);
    EXPECT_EQ(p.GetSelectedImage(), 24);

    const CTreeCursor ia = g.GetChild();
    EXPECT_EQ(ia.GetData(), a);
    EXPECT_EQ(ia.GetImage(), 1);
    const CTreeCursor ib = ia.GetNext();
    EXPECT_EQ(ib.GetData(), b);
    EXPECT_EQ(ib.GetText(), QString::fromUtf8("ТС 11"));
    EXPECT_EQ(ib.GetStateImage(), 1);

    EXPECT_EQ(ia.GetChild().GetData(), q0);
    EXPECT_EQ(ia.GetChild().GetText(), QString::fromUtf8("Сегодня"));
    EXPECT_EQ(ia.GetChild().GetImage(), 2);
    EXPECT_EQ(ia.GetChild().GetStateImage(), 1);  // queries start unticked in the tree
    EXPECT_EQ(ia.GetChild().GetNext().GetData(), q1);
    EXPECT_EQ(ia.GetChild().GetNext().GetText(), QString::fromUtf8("Вчера"));

    const CTreeCursor it = p.GetChild();
    EXPECT_EQ(it.GetData(), t);
    EXPECT_EQ(it.GetImage(), 21);
    EXPECT_EQ(it.GetText(), QString::fromUtf8("ТС 77"));
}

TEST_F(TrackingTreeTest, QueriesFollowTheListOrderBeforeOtherChildren)
{
    CGpsFirmInfo fleet;
    CGpsRoverInfo* a = Add<CGpsRoverInfo>(fleet, 10, "A");
    Show(fleet, 0);
    const CTreeCursor ia = m_pTree->GetRootItem().GetChild();
    CTrajSegment segment;
    ia.AddChild("segment").SetData(&segment);

    CGpsCondition* q[3];
    for (auto& p : q)
        p = AddQuery(*a);
    for (int i = 0; i < 3; ++i)
        m_pObserver->InsertItems(q[i], ia, i);

    CTreeCursor c = ia.GetChild();
    for (auto* p : q)
    {
        EXPECT_EQ(c.GetData(), p);
        c = c.GetNext();
    }
    EXPECT_EQ(c.GetData(), &segment);
}

TEST_F(TrackingTreeTest, TrackerGroupStopsBeforeAVehicleGroup)
{
    CGpsFirmInfo fleet;
    Show(fleet, 0);
    CGpsPhoneSet people;
    Show(people, 1);
    EXPECT_EQ(m_pTree->GetRootItem().GetData(), &people);

    // Vehicle groups go after the vehicle groups before them, up to the position.
    CGpsFirmInfo second;
    Show(second, 5);
    EXPECT_EQ(m_pTree->GetRootItem().GetData(), &second);
}

TEST_F(TrackingTreeTest, VehicleIconsAreTintedWithTheirColour)
{
    CGpsFirmInfo fleet;
    CGpsRoverInfo* a = Add<CGpsRoverInfo>(fleet, 10, "A");
    a->m_crColor = RGB(255, 0, 0);
    CGpsRoverInfo* b = Add<CGpsRoverInfo>(fleet, 11, "B");
    b->m_crColor = RGB(255, 0, 0);
    b->m_nLinkState = 3;
    CGpsPhoneSet people;
    CGpsPhoneInfo* t = Add<CGpsPhoneInfo>(people, 77, "T");
    t->m_crColor = RGB(0, 255, 0);
    t->m_nLinkState = 3;
    Show(fleet, 0);
    Show(people, 1);

    const QImage shot = Shot();
    auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) <= 2 && std::abs(c.green() - g) <= 2 && std::abs(c.blue() - b) <= 2;
    };
    // White under a red tint of alpha 0x66; image 5 drawn on top, its marker in the corner.
    const QRect ra = MarkedSquare(shot, m_pTree->FindItemByData(a));
    ASSERT_FALSE(ra.isNull());
    EXPECT_PRED4(near, shot.pixelColor(ra.center()), 255, 153, 153);
    // Not polled: image 8 (black) under the tint.
    const QRect rb = MarkedSquare(shot, m_pTree->FindItemByData(b));
    ASSERT_FALSE(rb.isNull());
    EXPECT_PRED4(near, shot.pixelColor(rb.center()), 102, 0, 0);
    // A tracker not polled: image 23 (black) under a green tint, image 22 on top.
    const QRect rt = MarkedSquare(shot, m_pTree->FindItemByData(t));
    ASSERT_FALSE(rt.isNull());
    EXPECT_PRED4(near, shot.pixelColor(rt.center()), 0, 102, 0);
}

TEST_F(TrackingTreeTest, TotalItemShowsItsIconWithoutCheckBox)
{
    CGpsCondition q;
    q.trajTotal.dRunMove = 12.5;
    q.trajTotal.nTimeMove = 3900;
    CTreeCursor item = m_pTree->InsertItem(q.trajTotal.GetName(), 9, 9);
    item.SetData(&q.trajTotal);
    item.SetStateImage(1);
    const QImage shot = Shot();
    const QRect row = m_pTree->visualItemRect(item.GetItem());
    const int y = row.center().y();
    int xIcon = -1;
    for (int x = 0; x < shot.width() && xIcon < 0; ++x)
        if (shot.pixelColor(x, y) == QColor(0, 0, 0))
            xIcon = x;  // image 9
    ASSERT_GT(xIcon, 0);
    EXPECT_EQ(shot.pixelColor(xIcon + 15, y), QColor(0, 0, 0));
    // Left of the icon only the window colour remains: the check box is covered.
    const QColor window = m_pTree->palette().color(QPalette::Base);
    for (int x = 0; x < xIcon; ++x)
        EXPECT_EQ(shot.pixelColor(x, y), window) << x;
}

TEST_F(TrackingTreeTest, RemovingTheLastTrackerClearsTheExpandButton)
{
    FakeNodeDb db;
    db.pObserver = m_pObserver.get();
    CGpsPhoneSet people;
    Add<CGpsPhoneInfo>(people, 77, "T");
    Show(people, 0);
    const CTreeCursor item = m_pTree->GetRootItem();
    item.SetHasChildren(true);
    people.RemoveChild(0, &db);
    EXPECT_EQ(db.nPhonesDeleted, 1);
    EXPECT_FALSE(item.GetChild());
    EXPECT_EQ(item.GetItem()->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
    EXPECT_EQ(people.m_wFlags, NODEFLAG_CHILD_REMOVED);
}

}  // namespace
