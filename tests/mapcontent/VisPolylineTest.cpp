// Geometry of the polyline family: containment, rectangle tests, distances, bounds, visible
// centres, the broken outline of areas and the fitting to curves.

#include "MapContentFixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Pts = std::vector<std::array<int32_t, 2>>;

const Pts c_square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

std::unique_ptr<CVisPolyline> Figure(const Pts& pts, uint8_t fill = CVisPolyline::VISPOLY_FILL,
                                     std::vector<uint8_t> types = {})
{
    return MakeObject<CVisPolyline>(PolyObject(VISOBJ_POLYLINE, pts, fill, std::move(types)));
}

// Two figures in one object: the first points, then the second starting with type 0.
std::unique_ptr<CVisPolyline> TwoFigures(const Pts& a, const Pts& b, uint8_t fill = CVisPolyline::VISPOLY_FILL)
{
    Pts pts = a;
    pts.insert(pts.end(), b.begin(), b.end());
    std::vector<uint8_t> types(pts.size(), 1);
    types[0] = 0;
    types[a.size()] = 0;
    return Figure(pts, fill, types);
}

Pts Square(int32_t x, int32_t y, int32_t size)
{
    return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

}  // namespace

TEST(VisPolylineGeometry, ContainsPointIsEvenOddOverEveryFigure)
{
    const auto square = Figure(c_square);
    const auto open = Figure(c_square, 0);
    const auto outlineOnly = Figure(c_square, CVisPolyline::VISPOLY_OUTLINE);
    const auto two = Figure({{0, 0}, {10, 0}});
    // Two parts side by side, and a ring (a square with a square hole).
    const auto parts = TwoFigures(Square(0, 0, 10), Square(20, 0, 10));
    const auto ring = TwoFigures(Square(0, 0, 30), Square(10, 10, 10));
    // Vertices straight above the point: a pass-through (triangle top) and turning points
    // (diamond).
    const auto triangle = Figure({{0, 0}, {10, 10}, {20, 0}});
    const auto diamond = Figure({{10, 0}, {20, 10}, {10, 20}, {0, 10}});
    struct Case
    {
        const CVisPolyline* p;
        QPoint pt;
        bool inside;
    };
    const Case cases[] = {
        {square.get(), {5, 5}, true},
        {square.get(), {15, 5}, false},
        {square.get(), {-1, 5}, false},
        {square.get(), {5, 12}, false},
        // On the boundary: the side where the upper edge (going left) starts is inside.
        {square.get(), {0, 5}, false},
        {square.get(), {10, 5}, true},
        {open.get(), {5, 5}, false},
        {outlineOnly.get(), {5, 5}, false},
        {two.get(), {5, 0}, false},
        {parts.get(), {5, 5}, true},
        {parts.get(), {25, 5}, true},
        {parts.get(), {15, 5}, false},  // between the parts
        {parts.get(), {15, 1}, false},
        {parts.get(), {15, 9}, false},
        {ring.get(), {5, 5}, true},
        {ring.get(), {15, 15}, false},  // in the hole
        {ring.get(), {25, 15}, true},
        {ring.get(), {15, 25}, true},
        {triangle.get(), {10, 5}, true},
        {triangle.get(), {10, -5}, false},
        {triangle.get(), {10, 11}, false},
        {diamond.get(), {10, 10}, true},
        {diamond.get(), {10, -5}, false},
        {diamond.get(), {10, 25}, false},
        {diamond.get(), {1, 10}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.p->ContainsPoint(c.pt), c.inside) << c.pt.x() << "," << c.pt.y();
}

TEST(VisPolylineGeometry, IntersectsRectByPointsBoundsAndFlattenedFigure)
{
    const auto square = Figure(Square(0, 0, 100));
    const auto line = Figure({{-50, 50}, {150, 50}}, 0);
    // A thin band across the rectangle: over every corner the edges count twice.
    const auto band = Figure({{-50, 40}, {150, 40}, {150, 60}, {-50, 60}}, 0);
    // A cubic bulge over (0, 0)-(100, 0): at x = 50 it reaches 75 while its control points
    // stand at 100.
    const auto bulge = Figure({{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}}, CVisPolyline::VISPOLY_FILL,
                              {0, 3, 3, 3, 1});
    const auto empty = Figure({}, 0);
    struct Case
    {
        const CVisPolyline* p;
        CMapRect rc;
        bool meets;
    };
    const Case cases[] = {
        {square.get(), {90, 90, 20, 20}, true},     // a point inside
        {square.get(), {100, 100, 5, 5}, true},     // the corner point on the near edges
        {square.get(), {200, 0, 10, 10}, false},    // bounds apart
        {square.get(), {-10, -10, 200, 200}, true}, // bounds inside
        {square.get(), {40, 40, 10, 10}, true},     // a corner inside the figure
        {square.get(), {40, -20, 10, 200}, false},  // crosses, no corner inside
        {band.get(), {0, 0, 100, 100}, false},      // crosses, no point or corner inside
        {line.get(), {0, 0, 100, 100}, true},       // the corners below a single line count once
        {bulge.get(), {45, 50, 10, 10}, true},
        {bulge.get(), {45, 80, 10, 5}, false},      // above the curve, below its control points
        {empty.get(), {0, 0, 100, 100}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.p->IntersectsRect(c.rc), c.meets) << c.rc.x << "," << c.rc.y << " " << c.rc.width << "x" << c.rc.height;
}

TEST(VisPolylineGeometry, DistanceToTheDrawnOutline)
{
    const auto square = Figure(Square(0, 0, 10));
    const auto line = Figure({{0, 0}, {100, 0}, {100, 100}}, 0);
    // Two pieces of a road: the leg from the first to the second is not drawn.
    const auto pieces = Figure({{0, 0}, {10, 0}, {100, 100}, {110, 100}}, 0, {0, 1, 0, 1});
    const auto single = Figure({{5, 5}}, 0);
    struct Case
    {
        const CVisPolyline* p;
        QPoint pt;
        int distance;
    };
    const Case cases[] = {
        {square.get(), {5, 5}, 50000},  // inside: the value passed
        {square.get(), {15, 5}, 5},
        {square.get(), {-3, 5}, 3},     // the closing edge counts for a filled figure
        {square.get(), {13, 14}, 5},
        {line.get(), {50, 7}, 7},
        {line.get(), {50, 50}, 50},     // no closing edge for a line
        {line.get(), {103, 200}, 100},
        {pieces.get(), {55, 50}, 67},   // far from both pieces, on the leg between them
        {pieces.get(), {5, -2}, 2},
        {single.get(), {5, 5}, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.p->DistanceTo(c.pt, 50000), c.distance) << c.pt.x() << "," << c.pt.y();
}

TEST(VisPolylineGeometry, BoundsOffsetAndRegion)
{
    auto p = Figure({{5, -7}, {-3, 20}, {12, 4}});
    CMapRect rc;
    p->GetBounds(nullptr, rc);
    EXPECT_EQ(rc, (CMapRect{-3, -7, 15, 27}));
    p->Offset(QPoint(100, -100));
    p->GetBounds(nullptr, rc);
    EXPECT_EQ(rc, (CMapRect{97, -107, 15, 27}));
    EXPECT_EQ(p->GetPoint(0), QPoint(105, -107));
    EXPECT_EQ(p->GetType(0), 0);
    Figure({}, 0)->GetBounds(nullptr, rc);
    EXPECT_EQ(rc, CMapRect{});

    QPainterPath region;
    Figure(Square(0, 0, 10))->AddToRegion(region, nullptr);
    Figure(Square(20, 0, 10))->AddToRegion(region, nullptr);
    EXPECT_TRUE(region.contains(QPointF(5, 5)));
    EXPECT_TRUE(region.contains(QPointF(25, 5)));
    EXPECT_FALSE(region.contains(QPointF(15, 5)));
}

TEST(VisPolylineGeometry, VisibleCentreLiesInTheFigureAndTheView)
{
    const auto square = Figure(Square(0, 0, 1000));
    // A U: two arms joined at the bottom, the view's centre in the gap between the arms.
    const auto u = Figure({{0, 0}, {3000, 0}, {3000, 3000}, {2000, 3000}, {2000, 1000}, {1000, 1000}, {1000, 3000},
                           {0, 3000}});
    // A disc of four curves around (5000, 5000); (0, 0) stands for "none".
    Pts circle = {{0, -1000}, {552, -1000}, {1000, -552}, {1000, 0}, {1000, 552}, {552, 1000}, {0, 1000},
                  {-552, 1000}, {-1000, 552}, {-1000, 0}, {-1000, -552}, {-552, -1000}, {0, -1000}};
    for (auto& q : circle)
        q = {q[0] + 5000, q[1] + 5000};
    const auto disc = Figure(circle, CVisPolyline::VISPOLY_FILL, {0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    EXPECT_EQ(Figure(Square(0, 0, 1000), 0)->GetVisibleCentre(0, {-100, -100, 1200, 1200}), QPoint(0, 0));
    // Only the flattened corners' verticals give candidates; the left edge is outside.
    EXPECT_EQ(square->GetVisibleCentre(0, {-100, -100, 1200, 1200}), QPoint(1000, 500));
    EXPECT_EQ(square->GetVisibleCentre(0, {5000, 5000, 100, 100}), QPoint(0, 0));
    struct Case
    {
        CVisPolyline* p;
        CMapRect view;
        int maxDistance;
    };
    const Case cases[] = {
        {u.get(), {-500, -500, 4000, 4000}, 1200},
        {u.get(), {1500, 500, 3000, 3000}, 1100},
        {disc.get(), {3000, 3000, 4000, 4000}, 600},
        {disc.get(), {5000, 5000, 2000, 2000}, 1450},
    };
    for (const Case& c : cases)
    {
        const QPoint pt = c.p->GetVisibleCentre(7, c.view);
        SCOPED_TRACE(::testing::Message() << c.view.x << " " << pt.x() << "," << pt.y());
        ASSERT_NE(pt, QPoint(0, 0));
        EXPECT_TRUE(c.p->ContainsPoint(pt));
        EXPECT_TRUE(c.view.x <= pt.x() && pt.x() < c.view.x + c.view.width && c.view.y <= pt.y() &&
                    pt.y() < c.view.y + c.view.height);
        const double dx = pt.x() - (c.view.x + c.view.width / 2), dy = pt.y() - (c.view.y + c.view.height / 2);
        EXPECT_LE(std::hypot(dx, dy), c.maxDistance);
    }
}

TEST(VisPolylineGeometry, FlatteningFollowsTheCurveWithinTheFlatness)
{
    const auto disc = Figure({{0, -1000}, {552, -1000}, {1000, -552}, {1000, 0}}, 0, {0, 3, 3, 3});
    for (double flatness : {100.0, 10.0, 1.0})
    {
        const std::vector<QPointF> f = disc->Flatten(flatness);
        ASSERT_GE(f.size(), 2u);
        EXPECT_EQ(f.front(), QPointF(0, -1000));
        EXPECT_EQ(f.back(), QPointF(1000, 0));
        // The quarter circle: every flattened point lies near radius 1000, and finer flatness
        // gives more points.
        for (const QPointF& q : f)
            EXPECT_NEAR(std::hypot(q.x(), q.y()), 1000, flatness + 2) << flatness;
        if (flatness == 1.0) {
            EXPECT_GT(f.size(), disc->Flatten(100).size());
        }
    }
}

TEST(VisPolylineGeometry, SmoothToBeziersReplacesPointsByCurvesAndLines)
{
    EXPECT_EQ(Figure({{0, 0}, {10, 0}, {20, 5}, {30, 0}}, 0)->SmoothToBeziers({}), 0);
    Pts arc;
    for (int i = 0; i <= 40; ++i)
    {
        const double a = M_PI * i / 40;
        arc.push_back({int32_t(std::lround(-10000 * std::cos(a))), int32_t(std::lround(10000 * std::sin(a)))});
    }
    const auto p = Figure(arc, 0);
    CSmoothParams params;
    params.nTolerance = 50;
    params.dStep = 500;
    ASSERT_EQ(p->SmoothToBeziers(params), 1);
    ASSERT_GE(p->m_nPoints, 2);
    EXPECT_LT(p->m_nPoints, 41);
    EXPECT_EQ(p->GetType(0), 0);
    for (int i = 1; i < p->m_nPoints; ++i)
        EXPECT_TRUE(p->GetType(i) == 1 || p->GetType(i) == 3) << i;
    // The new figure still follows the half circle and ends where it ended.
    EXPECT_LE(std::hypot(p->GetPoint(0).x() + 10000, p->GetPoint(0).y()), 60);
    const QPoint last = p->GetPoint(p->m_nPoints - 1);
    EXPECT_LE(std::hypot(last.x() - 10000, last.y()), 60);
    for (const QPointF& q : p->Flatten(5))
        EXPECT_NEAR(std::hypot(q.x(), q.y()), 10000, 150);
    // A town keeps its name behind the new points.
    SynthObject t = PolyObject(VISOBJ_TOWN, arc);
    t.name = "Town";
    const auto town = MakeObject<CVisTown>(t);
    ASSERT_EQ(town->SmoothToBeziers(params), 1);
    EXPECT_EQ(QByteArray(town->GetName(), town->m_nNameLen), QByteArray("Town"));
    EXPECT_EQ(town->GetRecordSize(), 46 + 9 * town->m_nPoints + 5);
}

TEST(VisAreaOutline, BrokenOutlineLeavesOutTheEdgesAroundABreak)
{
    SynthObject s = PolyObject(VISOBJ_AREA, {{0, 0}, {100, 0}, {200, 0}, {200, 100}, {100, 100}, {0, 100}},
                               CVisPolyline::VISPOLY_FILL);
    s.breaks = {3, -1, -1, -1, -1};
    s.geoId = 5;
    s.geoType = 20;
    const auto area = MakeObject<CVisArea>(s);
    QImage image = WhiteImage(300, 200);
    {
        QPainter painter(&image);
        painter.setTransform(MapTransform(1, QPoint(-50, -50), 200));
        painter.strokePath(area->GetBrokenOutline(), QPen(Qt::black, 0));
    }
    // Pixel of the map point (x, y).
    auto drawn = [&](int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (Near(image.pixel(x + 50 + dx, 200 - (y + 50) + dy), Qt::black, 100))
                    return true;
        return false;
    };
    EXPECT_TRUE(drawn(50, 0));     // 0-1
    EXPECT_TRUE(drawn(150, 0));    // 1-2
    EXPECT_FALSE(drawn(200, 50));  // 2-3
    EXPECT_FALSE(drawn(150, 100)); // 3-4
    EXPECT_TRUE(drawn(50, 100));   // 4-5
    EXPECT_TRUE(drawn(0, 50));     // 5-0, closing

    // Without breaks the whole outline is drawn once closed.
    s.breaks = {-1, -1, -1, -1, -1};
    const QPainterPath whole = MakeObject<CVisArea>(s)->GetBrokenOutline();
    EXPECT_TRUE(whole.intersects(QRectF(199, 40, 2, 20)));
    EXPECT_TRUE(whole.intersects(QRectF(140, 99, 20, 2)));
}
