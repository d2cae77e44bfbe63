// Control points, areas and routes on the map: the nodes create their objects, the map model
// orders and owns them; bounds, visibility, route control points looked up by id, and their
// drawing (pixel probes and reference images of our own).

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "mapcontent/MapTipContent.h"
#include "overlays/GpsMapOverlays.h"
#include "overlays/VisGpsControls.h"
#include "trackdb/GpsControlDb.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsRoute.h"

#include <memory>
#include <vector>

namespace {

// A database with a single set that owns the points and areas the tests add. Routes look their
// control points up here by id.
class CControlDb : public IGpsControlDb
{
public:
    CControlDb() { m_set = std::make_unique<CGpsCtrlPtSet>(); }
    int GetCtrlPtSetCount() const override { return 1; }
    // The index is ignored; whatever is asked for, the one set is returned.
    CGpsCtrlPtSet* GetCtrlPtSet(int) const override { return m_set.get(); }
    // Linear search in which the first match wins; an unknown id gives null. The kind is tested
    // because areas sit in the same child list, and the static_cast relies on that test.
    CGpsCtrlPt* FindCtrlPt(int32_t nId) const override
    {
        for (const auto& p : m_set->m_aChildren)
            if (p->m_nKind == GPSNODE_CTRLPT && p->m_nID == nId)
                return static_cast<CGpsCtrlPt*>(p.get());
        return nullptr;
    }
    // The set keeps ownership. The returned pointer stays valid while more children are added,
    // since the vector moves the unique_ptrs and not the nodes. Ids are not checked for
    // duplicates.
    CGpsCtrlPt* AddPoint(int32_t nId, QPoint pt, int32_t nRadius, COLORREF cr = RGB(0, 160, 0))
    {
        auto p = std::make_unique<CGpsCtrlPt>();
        p->m_nID = nId;
        p->m_strName = QStringLiteral("Точка %1").arg(nId);
        p->m_ptMap = pt;
        p->m_nMapRadius = nRadius;
        p->m_crColor = cr;
        // Checked, so that the map object starts visible; a test wanting an unchecked point must
        // clear this before CreateVisObject.
        p->m_nCheck = 1;
        m_set->m_aChildren.push_back(std::move(p));
        return static_cast<CGpsCtrlPt*>(m_set->m_aChildren.back().get());
    }
    // pts must hold at least one vertex, because the bounds start from pts[0].
    CGpsCtrlArea* AddArea(int32_t nId, std::vector<QPoint> pts, COLORREF cr = RGB(200, 0, 0))
    {
        auto p = std::make_unique<CGpsCtrlArea>();
        p->m_nID = nId;
        p->m_strName = QStringLiteral("Область %1").arg(nId);
        p->m_crColor = cr;
        p->m_nCheck = 1;
        p->m_aMapVertices = pts;
        // Same count as the map vertices but default values: the tests work in map units alone.
        p->m_aVertices.resize(pts.size());
        // Starting from the first vertex rather than from zero keeps the map's origin out of the
        // bounds. For (100, 100), (900, 200), (500, 800) the result is l = 100, t = 100, r = 900,
        // b = 800.
        int32_t l = pts[0].x(), t = pts[0].y(), r = l, b = t;
        for (const QPoint& q : pts)
        {
            l = std::min(l, q.x());
            t = std::min(t, q.y());
            r = std::max(r, q.x());
            b = std::max(b, q.y());
        }
        // Stored as corner and size, so the example above becomes {100, 100, 800, 700}.
        p->m_rcMapBounds = {l, t, r - l, b - t};
        m_set->m_aChildren.push_back(std::move(p));
        return static_cast<CGpsCtrlArea*>(m_set->m_aChildren.back().get());
    }

    std::unique_ptr<CGpsCtrlPtSet> m_set;
};

// The ids are neither checked nor sorted: a route may name points that do not exist, and their
// order is the order in which the route lists its points.
std::unique_ptr<CGpsRoute> MakeRoute(std::vector<int32_t> ids, std::vector<QPoint> pts)
{
    auto r = std::make_unique<CGpsRoute>();
    r->m_nID = 900;
    r->m_strName = QStringLiteral("Маршрут 1");
    r->m_crColor = RGB(0, 0, 200);
    r->m_nCheck = 1;
    r->m_aControlIds = std::move(ids);
    // Default points stand beside the map points so that both lists have the same length.
    r->SetPolyline(std::vector<CF2DPointF>(pts.size()), pts);
    return r;
}

// Returns the rectangle by value so that a test can compare it in one expression.
CMapRect BoundsOf(CVisObject* p, CVectorMap* pMap)
{
    CMapRect rc;
    p->GetBounds(pMap, rc);
    return rc;
}

class ControlOverlays : public ::testing::Test
{
protected:
    // 200 px at 0.02 px per unit cover 10000 units, so one pixel is 50 units; the probe positions
    // and hit distances below depend on it. overlays works on frame.map, so frame has to be
    // declared first.
    ControlOverlays() : frame(200, 200, 0, 0, 0.02f), overlays(frame.map) {}

    COverlayFrame frame;  // 10000 x 10000 map units
    CGpsMapOverlays overlays;
    CControlDb db;
};

}  // namespace

TEST_F(ControlOverlays, NodesCreateObjectsTheMapOrdersBySizeAndOwns)
{
    // Radii 25, 5, 15 give areas 2500, 100, 900; a fourth of 900 goes after the first.
    for (auto [nId, r] : {std::pair{1, 25}, {2, 5}, {3, 15}, {4, 15}})
        db.AddPoint(nId, QPoint(1000 * nId, 1000), r)->CreateVisObject(&overlays, nullptr);
    // The map holds objects, not nodes, so the ids are read through the node each object points
    // to.
    std::vector<int32_t> order;
    for (const auto& p : frame.map.m_controls)
        order.push_back(static_cast<CVisGpsAbstractControl*>(p.get())->m_pNode->m_nID);
    // Ascending by area, with equal areas in adding order: point 3 was added before point 4.
    EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 4, 1}));

    // Creating again replaces the object; the old one is gone from the map.
    CGpsCtrlPt* pNode = db.FindCtrlPt(3);
    // Kept for comparing addresses only; the next call destroys the object it points to.
    IControlVisObject* pOld = pNode->GetVisObject();
    pNode->CreateVisObject(&overlays, nullptr);
    EXPECT_NE(pNode->GetVisObject(), pOld);
    EXPECT_EQ(frame.map.m_controls.size(), 4u);
    auto* pObj = dynamic_cast<CVisGpsCtrlPt*>(pNode->GetVisObject());
    ASSERT_NE(pObj, nullptr);
    // The new object takes its place from the node: 1000 * 3 = 3000.
    EXPECT_EQ(pObj->m_ptMap, QPoint(3000, 1000));
    EXPECT_EQ(pObj->m_nOverlayKind, GPSVIS_CONTROL);
    EXPECT_EQ(pObj->m_nKind, VISOBJ_GPS);

    // Removal needs the pointer the node still holds, so it comes first; detaching then keeps the
    // node from holding on to a destroyed object.
    overlays.RemoveControl(pNode->GetVisObject());
    pNode->DetachVisObject();
    EXPECT_EQ(frame.map.m_controls.size(), 3u);
}

TEST_F(ControlOverlays, VehiclesAreListedInAddingOrder)
{
    // One vehicle and one phone: both kinds go into the same list.
    auto a = overlays.NewRoverObject(false);
    auto b = overlays.NewRoverObject(true);
    IRoverVisObject* pa = overlays.AddRover(std::move(a));
    IRoverVisObject* pb = overlays.AddRover(std::move(b));
    ASSERT_EQ(frame.map.m_rovers.size(), 2u);
    // The cast brings the list's element to the same interface type as pa; addresses of different
    // base classes of one object need not be equal.
    EXPECT_EQ(dynamic_cast<IRoverVisObject*>(frame.map.m_rovers[0].get()), pa);
    EXPECT_EQ(dynamic_cast<IRoverVisObject*>(frame.map.m_rovers[1].get()), pb);
    overlays.RemoveRover(pa);
    EXPECT_EQ(frame.map.m_rovers.size(), 1u);
}

TEST_F(ControlOverlays, Bounds)
{
    // The square around the circle: 5000 - 300 = 4700, 6000 - 300 = 5700, side 2 * 300 = 600.
    CGpsCtrlPt* pt = db.AddPoint(1, QPoint(5000, 6000), 300);
    pt->CreateVisObject(&overlays, nullptr);
    EXPECT_EQ(BoundsOf(dynamic_cast<CVisObject*>(pt->GetVisObject()), &frame.map), (CMapRect{4700, 5700, 600, 600}));

    CGpsCtrlArea* area = db.AddArea(2, {{100, 100}, {900, 200}, {500, 800}});
    area->CreateVisObject(&overlays, nullptr);
    EXPECT_EQ(BoundsOf(dynamic_cast<CVisObject*>(area->GetVisObject()), &frame.map), (CMapRect{100, 100, 800, 700}));

    // Route: the control point's square widened over every polyline point, whatever the order.
    auto route = MakeRoute({1}, {{9000, 9000}, {4000, 7000}, {2000, 5000}});
    // The point's square spans 4700 to 5300 by 5700 to 6300. The line runs from x 9000 down to
    // 2000 and from y 9000 down to 5000, which widens the bounds to 7000 x 4000.
    route->CreateVisObject(&overlays, &db);
    EXPECT_EQ(BoundsOf(dynamic_cast<CVisObject*>(route->GetVisObject()), &frame.map),
              (CMapRect{2000, 5000, 7000, 4000}));

    // Without control points the bounds start at the first point, not at the map's origin.
    auto bare = MakeRoute({}, {{3000, 3000}, {4000, 3500}});
    bare->CreateVisObject(&overlays, &db);
    EXPECT_EQ(BoundsOf(dynamic_cast<CVisObject*>(bare->GetVisObject()), &frame.map), (CMapRect{3000, 3000, 1000, 500}));
}

TEST_F(ControlOverlays, Visibility)
{
    // Covers 1000 to 2000 on both axes. The right edge is exclusive, so an area that begins at x =
    // 2000 is not visible.
    const CMapRect view{1000, 1000, 1000, 1000};
    struct Case
    {
        const char* what;
        std::vector<QPoint> area;
        bool bVisible;
    };
    const Case cases[] = {
        {"vertex inside", {{1500, 1500}, {5000, 1500}, {5000, 5000}}, true},
        {"around the whole view", {{0, 0}, {9000, 0}, {9000, 9000}, {0, 9000}}, true},
        {"beside the view", {{3000, 3000}, {4000, 3000}, {4000, 4000}}, false},
        {"touching the right edge only", {{2000, 1000}, {3000, 1000}, {3000, 2000}}, false},
    };
    int nId = 10;
    for (const Case& c : cases)
    {
        // Numbered from 11, clear of the points 1 and 2 added further down to the same set.
        CGpsCtrlArea* a = db.AddArea(++nId, c.area);
        auto* p = dynamic_cast<CVisGpsCtrlArea*>(a->CreateVisObject(&overlays, nullptr));
        p->UpdateVisibility(view);
        EXPECT_EQ((p->m_nFlags & VISFLAG_VISIBLE) != 0, c.bVisible) << c.what;
    }

    // The centre is outside the view but the circle reaches in: 2100 - 200 = 1900. Moved to 2300
    // it begins at 2100 and is out.
    CGpsCtrlPt* pt = db.AddPoint(1, QPoint(2100, 1500), 200);
    auto* pp = dynamic_cast<CVisGpsCtrlPt*>(pt->CreateVisObject(&overlays, nullptr));
    pp->UpdateVisibility(view);
    EXPECT_TRUE(pp->m_nFlags & VISFLAG_VISIBLE);
    // Changed on the object, not on the node, so no new object is needed.
    pp->m_ptMap = QPoint(2300, 1500);
    pp->UpdateVisibility(view);
    EXPECT_FALSE(pp->m_nFlags & VISFLAG_VISIBLE);

    // A route: by a control point's centre, a point of the line, or a piece crossing the view.
    db.AddPoint(2, QPoint(1500, 1500), 10)->CreateVisObject(&overlays, nullptr);
    // The three routes separate the reasons: the first has its line far away and point 2 in view,
    // the second has both ends outside while the piece at y = 1500 crosses the view, and the third
    // has neither.
    auto byPoint = MakeRoute({2}, {{5000, 5000}, {6000, 6000}});
    auto across = MakeRoute({}, {{0, 1500}, {5000, 1500}});
    auto away = MakeRoute({}, {{5000, 5000}, {6000, 6000}});
    for (auto [pRoute, bVisible] : {std::pair{byPoint.get(), true}, {across.get(), true}, {away.get(), false}})
    {
        auto* p = dynamic_cast<CVisGpsRoute*>(pRoute->CreateVisObject(&overlays, &db));
        p->UpdateVisibility(view);
        EXPECT_EQ((p->m_nFlags & VISFLAG_VISIBLE) != 0, bVisible);
    }
}

TEST_F(ControlOverlays, ARouteFindsItsControlPointsAgainAfterTheyAreReplaced)
{
    CGpsCtrlPt* a = db.AddPoint(1, QPoint(1000, 1000), 100);
    CGpsCtrlPt* b = db.AddPoint(2, QPoint(2000, 2000), 100);
    a->CreateVisObject(&overlays, nullptr);
    b->CreateVisObject(&overlays, nullptr);
    // The ids are not in adding order, which shows that the objects come back in the route's
    // order.
    auto route = MakeRoute({2, 1, 77}, {{1000, 1000}, {2000, 2000}});
    auto* r = dynamic_cast<CVisGpsRoute*>(route->CreateVisObject(&overlays, &db));
    ASSERT_NE(r, nullptr);
    auto objs = r->GetCtrlPtObjects();
    ASSERT_EQ(objs.size(), 2u);  // id 77 has no control point
    EXPECT_EQ(objs[0]->m_pNode, b);
    EXPECT_EQ(objs[1]->m_pNode, a);

    // Editing replaces the point's object; the route uses the new one.
    a->m_ptMap = QPoint(1200, 1200);
    // The route object is not told about this; asking it again is enough, as it looks its points
    // up by id instead of keeping pointers.
    a->CreateVisObject(&overlays, nullptr);
    objs = r->GetCtrlPtObjects();
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[1], dynamic_cast<CVisGpsCtrlPt*>(a->GetVisObject()));
    EXPECT_EQ(objs[1]->m_ptMap, QPoint(1200, 1200));

    // A deleted point is left out.
    overlays.RemoveControl(b->GetVisObject());
    b->DetachVisObject();
    EXPECT_EQ(r->GetCtrlPtObjects().size(), 1u);
    CMapRect rc;
    r->GetBounds(&frame.map, rc);
    // Point 1 now covers 1100 to 1300, within the line's 1000 to 2000, so the line alone decides.
    // Point 2 would have stretched the bounds to 2100.
    EXPECT_EQ(rc, (CMapRect{1000, 1000, 1000, 1000}));
}

TEST_F(ControlOverlays, TipTextsAndHits)
{
    CGpsCtrlPt* pt = db.AddPoint(1, QPoint(5000, 5000), 2000);
    auto* p = dynamic_cast<CVisGpsCtrlPt*>(pt->CreateVisObject(&overlays, nullptr));
    EXPECT_EQ(p->GetTipText(nullptr, 0), QStringLiteral("Контрольная точка 'Точка 1'"));
    // The sensitive circle is one font size (12 px = 600 units here), not the radius.
    EXPECT_TRUE(p->HitsPoint(QPoint(5500, 5000), &frame.map));
    EXPECT_FALSE(p->HitsPoint(QPoint(5700, 5000), &frame.map));

    CGpsCtrlArea* area = db.AddArea(2, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    auto* pa = dynamic_cast<CVisGpsCtrlArea*>(area->CreateVisObject(&overlays, nullptr));
    EXPECT_EQ(pa->GetTipText(nullptr, 0), QStringLiteral("Область контроля 'Область 2'"));
    EXPECT_TRUE(pa->HitsPoint(QPoint(500, 500), &frame.map));
    EXPECT_FALSE(pa->HitsPoint(QPoint(1500, 500), &frame.map));

    // A route is hit through the full radius of its control points, unlike the point itself:
    // (6500, 5000) is 1500 from the centre, within 2000.
    auto route = MakeRoute({1}, {{0, 0}, {9000, 9000}});
    auto* r = dynamic_cast<CVisGpsRoute*>(route->CreateVisObject(&overlays, &db));
    EXPECT_EQ(r->GetTipText(nullptr, 0), QStringLiteral("Маршрут 'Маршрут 1'"));
    EXPECT_TRUE(r->HitsPoint(QPoint(6500, 5000), &frame.map));   // inside the point's radius
    EXPECT_FALSE(r->HitsPoint(QPoint(1000, 1000), &frame.map));  // on the line only
}

namespace {

// Runs one drawing pass over controls, then routes. Visibility is refreshed before each Draw
// because the tests change objects between calls. The image is not cleared here, so successive
// passes add up until the test calls Clear.
void DrawControls(COverlayFrame& f, int16_t nPass)
{
    f.Paint([&](QPainter& g) {
        for (auto& p : f.map.m_controls)
        {
            p->UpdateVisibility(f.map.m_rcView);
            p->Draw(g, &f.map, nPass);
        }
        for (auto& p : f.map.m_routes)
        {
            p->UpdateVisibility(f.map.m_rcView);
            p->Draw(g, &f.map, nPass);
        }
    });
}

}  // namespace

TEST_F(ControlOverlays, AreasAreHatchedInsideTheBorderOrFilledWhenSelected)
{
    CGpsCtrlArea* area = db.AddArea(1, {{1000, 1000}, {9000, 1000}, {9000, 9000}, {1000, 9000}}, RGB(200, 0, 0));
    auto* p = dynamic_cast<CVisGpsCtrlArea*>(area->CreateVisObject(&overlays, nullptr));
    // Hatching, radius circles and route lines are probed after pass 0, pins after pass 1.
    DrawControls(frame, 0);
    EXPECT_EQ(p->m_bDrawn, 1);
    // The hatched band lies inside the border (5 px wide): some red pixels there, none in the
    // middle and none outside.
    int nBand = 0;
    // The border of 5 px is 250 units, x 1000 to 1250. Probing one pixel apart gives three columns
    // of 120 rows; the low threshold allows for the gaps in the hatching.
    for (int x = 1100; x < 1250; x += 50)
        for (int y = 2000; y < 8000; y += 50)
            nBand += frame.At(x, y).red() > 100 ? 1 : 0;
    EXPECT_GT(nBand, 10);
    // The frame starts transparent, so alpha 0 means that nothing was painted here.
    EXPECT_EQ(frame.At(5000, 5000).alpha(), 0);
    EXPECT_EQ(frame.At(500, 5000).alpha(), 0);
    EXPECT_TRUE(MatchesReference(frame.image, QStringLiteral("area-hatched")));

    p->m_bSelected = 1;
    // Without this the translucent fill would land on top of the earlier hatching.
    frame.Clear();
    DrawControls(frame, 0);
    const QColor c = frame.At(5000, 5000);
    // The fill is translucent, 80 of 255; the margin of 2 leaves room for rounding.
    EXPECT_NEAR(c.alpha(), 80, 2);
    EXPECT_GT(c.red(), 150);

    // Unchecked: nothing, but drawn.
    p->m_bVisible = 0;
    // The earlier passes left this at 1; resetting it makes the last check show that a pass over
    // an unchecked area sets it as well.
    p->m_bDrawn = 0;
    frame.Clear();
    DrawControls(frame, 0);
    EXPECT_EQ(frame.At(5000, 5000).alpha(), 0);
    EXPECT_EQ(p->m_bDrawn, 1);
}

TEST_F(ControlOverlays, PointsShowPinNameAndTheRadiusWhenSelected)
{
    CGpsCtrlPt* pt = db.AddPoint(1, QPoint(5000, 5000), 2000, RGB(0, 160, 0));
    // Set before the object is created from the node.
    pt->m_nShowName = 1;
    auto* p = dynamic_cast<CVisGpsCtrlPt*>(pt->CreateVisObject(&overlays, nullptr));
    DrawControls(frame, 0);
    EXPECT_EQ(frame.At(6500, 5000).alpha(), 0);  // no radius circle unselected
    // Painted over pass 0 without clearing, so the reference image holds both passes.
    DrawControls(frame, 1);
    EXPECT_GT(frame.At(5000, 5000).alpha(), 200);  // the pin's head
    EXPECT_TRUE(MatchesReference(frame.image, QStringLiteral("point-pin-name")));

    p->m_bSelected = 1;
    frame.Clear();
    DrawControls(frame, 0);
    // The probe is 1500 units from the centre, inside the radius of 2000 and 30 px away from the
    // pin's head.
    const QColor c = frame.At(6500, 5000);
    EXPECT_NEAR(c.alpha(), 150, 2);
    EXPECT_GT(c.green(), 100);
}

TEST_F(ControlOverlays, RoutesDrawTheirLineAndTheirUncheckedPoints)
{
    CGpsCtrlPt* a = db.AddPoint(1, QPoint(2000, 2000), 300, RGB(0, 160, 0));
    // Cleared before CreateVisObject, so the object starts invisible and can appear through the
    // route alone.
    a->m_nCheck = 0;
    auto* pa = dynamic_cast<CVisGpsCtrlPt*>(a->CreateVisObject(&overlays, nullptr));
    EXPECT_EQ(pa->m_bVisible, 0);
    auto route = MakeRoute({1}, {{2000, 2000}, {8000, 2000}, {8000, 8000}});
    route->CreateVisObject(&overlays, &db);
    DrawControls(frame, 0);
    const QColor line = frame.At(5000, 2000);
    EXPECT_EQ(line.alpha(), 255);
    EXPECT_GT(line.blue(), 150);
    // A line closing the route from (8000, 8000) back to (2000, 2000) would pass here, so this
    // shows that the route is neither closed nor filled.
    EXPECT_EQ(frame.At(5000, 5000).alpha(), 0);
    DrawControls(frame, 1);
    EXPECT_EQ(pa->m_bVisible, 0);  // the user's state is left alone
    EXPECT_TRUE(MatchesReference(frame.image, QStringLiteral("route-with-point")));
}

TEST_F(ControlOverlays, HitsFillTheTooltipContent)
{
    CGpsCtrlPt* pt = db.AddPoint(1, QPoint(5000, 5000), 2000);
    auto* p = dynamic_cast<CVisGpsCtrlPt*>(pt->CreateVisObject(&overlays, nullptr));
    auto route = MakeRoute({1}, {{0, 0}, {9000, 9000}});
    auto* r = dynamic_cast<CVisGpsRoute*>(route->CreateVisObject(&overlays, &db));
    CMapTipContent content;
    // The hit test gets its map from here, and with it the scale that turns the font's 12 px into
    // 600 units.
    content.m_pMap = &frame.map;
    // Within the radius but farther than one font size: the route, not the point.
    EXPECT_FALSE(p->HitTest(QPoint(6500, 5000), &content));
    EXPECT_TRUE(r->HitTest(QPoint(6500, 5000), &content));
    EXPECT_TRUE(p->HitTest(QPoint(5100, 5000), &content));
    ASSERT_EQ(content.GetCount(), 2);
    // The ids stand in the order of the hits, route first; the point's earlier miss added nothing.
    EXPECT_EQ(content.m_arrIds, (std::vector<int32_t>{900, 1}));
    EXPECT_NE(dynamic_cast<CVisGpsCtrlPt*>(content.m_arrObjects[1].get()), nullptr);
    // The content holds an object of its own of the same class, not the one on the map.
    EXPECT_NE(content.m_arrObjects[1].get(), p);
    EXPECT_EQ(content.m_arrObjects[1]->GetTipText(&content, 1), QStringLiteral("Контрольная точка 'Точка 1'"));
    EXPECT_EQ(content.m_nTextFormat, CMapTipContent::DT_RIGHT);
    // The tip square: twice the font size or the radius, whichever is larger.
    EXPECT_EQ(content.m_arrObjects[1]->GetTipRect(nullptr, &content, 1), (CMapRect{3000, 3000, 4000, 4000}));
    // Unchecked: no hit.
    p->m_bVisible = 0;
    EXPECT_FALSE(p->HitTest(QPoint(5100, 5000), &content));
}
