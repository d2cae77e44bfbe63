/*
 * Checks a line built from two points: its unit-normal form A*x + B*y = D, intersections,
 * perpendiculars and distances, along with a conversion from double to 32-bit integer. Hand-worked
 * cases come first; a random run then compares segment distances with SegmentDistance, which works
 * in plain doubles without the class under test.
 */
#include "core/GeomLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Exact distance of (px, py) from the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // Position of the perpendicular's foot along a-b, 0 at a and 1 at b. A segment of zero length
    // would divide by zero, so t stays 0 and the distance is taken to a.
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    // A foot outside the segment moves to the nearer end: for (15, 3) and the segment (0, 0)-(10,
    // 0), t = 1.5 becomes 1 and the distance is sqrt(25 + 9).
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

TEST(GeomLine, NormalisedForm)
{
    struct Case
    {
        int x1, y1, x2, y2;
    };
    const Case cases[] = { { 0, 0, 10, 0 }, { 3, 7, -5, 2 }, { -100, -100, 100, 100 }, { 5, 5, 5, -9 }, { 0, 10, 10, 0 } };
    for (const Case& c : cases) {
        const CGeomLine line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_NEAR(line.m_A * line.m_A + line.m_B * line.m_B, 1, 1e-12);
        EXPECT_GE(line.m_D, 0);
        EXPECT_NEAR(line.m_A * c.x1 + line.m_B * c.y1, line.m_D, 1e-9);
        EXPECT_NEAR(line.m_A * c.x2 + line.m_B * c.y2, line.m_D, 1e-9);
    }
    // The normal points from the origin towards the line: y = 5 has A = 0, B = 1, D = 5.
    const CGeomLine horizontal(-3, 5, 8, 5);
    EXPECT_NEAR(horizontal.m_A, 0, 1e-15);
    EXPECT_DOUBLE_EQ(horizontal.m_B, 1);
    EXPECT_DOUBLE_EQ(horizontal.m_D, 5);

    // Equal points have no direction to normalise; the coefficients must be exactly zero, not NaN
    // from dividing by a zero length.
    const CGeomLine point(4, 4, 4, 4);
    EXPECT_EQ(point.m_A, 0);
    EXPECT_EQ(point.m_B, 0);
    EXPECT_EQ(point.m_D, 0);
}

TEST(GeomLine, IntersectAndPerpendicular)
{
    // The value (-1, -1) marks an untouched result: crossing lines must overwrite it, parallel
    // ones must leave it.
    QPoint pt(-1, -1);
    EXPECT_TRUE(CGeomLine(0, 0, 10, 10).Intersect(CGeomLine(0, 10, 10, 0), pt));
    EXPECT_EQ(pt, QPoint(5, 5));
    pt = QPoint(-1, -1);
    EXPECT_FALSE(CGeomLine(0, 0, 10, 0).Intersect(CGeomLine(0, 5, 10, 5), pt));
    EXPECT_EQ(pt, QPoint(-1, -1));

    QPointF fp;
    EXPECT_TRUE(CGeomLineF(0, 0, 1, 1).Intersect(CGeomLineF(0, 1, 1, 0), fp));
    EXPECT_FLOAT_EQ(fp.x(), 0.5f);
    EXPECT_FLOAT_EQ(fp.y(), 0.5f);

    // The first end is the given point and the second its foot on the line; the result is x = 4,
    // so A = 1, B = 0, D = 4.
    const CGeomLine perp = CGeomLine(0, 0, 10, 0).Perpendicular(4, 7);
    EXPECT_EQ(QPoint(perp.m_x1, perp.m_y1), QPoint(4, 7));
    EXPECT_EQ(QPoint(perp.m_x2, perp.m_y2), QPoint(4, 0));
    EXPECT_NEAR(perp.m_A * perp.m_A + perp.m_B * perp.m_B, 1, 1e-12);
    EXPECT_GE(perp.m_D, 0);
    EXPECT_NEAR(perp.m_A * 4 + perp.m_B * 7, perp.m_D, 1e-12);
}

TEST(GeomLine, DistanceToLineAndSegment)
{
    const CGeomLine line(0, 0, 10, 0);
    EXPECT_DOUBLE_EQ(line.Distance(5, 3, false), 3);
    EXPECT_DOUBLE_EQ(line.Distance(15, 3, false), 3);
    EXPECT_DOUBLE_EQ(line.Distance(5, 3, true), 3);
    EXPECT_DOUBLE_EQ(line.Distance(15, 3, true), std::sqrt(34.0));  // beyond the end: to the nearer end
    EXPECT_DOUBLE_EQ(line.Distance(-3, -4, true), 5);

    const CGeomLineF fline(0.0f, 0.0f, 0.5f, 0.0f);
    EXPECT_NEAR(fline.Distance(0.25, 0.125, true), 0.125, 1e-7);
    EXPECT_NEAR(fline.Distance(0.8, 0.4, true), 0.5, 1e-7);

    // Both ends equal: the distance to that point.
    EXPECT_DOUBLE_EQ(CGeomLine(2, 2, 2, 2).Distance(5, 6, true), 5);
}

TEST(GeomLine, SegmentDistanceMatchesGeometry)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-5000, 5000);
    for (int k = 0; k < 2000; ++k) {
        const int ax = coord(rng), ay = coord(rng), bx = coord(rng), by = coord(rng), px = coord(rng), py = coord(rng);
        const double expected = SegmentDistance(px, py, ax, ay, bx, by);
        // The integer foot may misplace an end case by a unit.
        EXPECT_NEAR(CGeomLine(ax, ay, bx, by).Distance(px, py, true), expected, 1.5)
            << ax << "," << ay << " " << bx << "," << by << " " << px << "," << py;
        // The same points scaled by 1/1000: 1e-4 here equals 0.1 in the integer units, far tighter
        // than the 1.5 above.
        EXPECT_NEAR(CGeomLineF(ax / 1000.0f, ay / 1000.0f, bx / 1000.0f, by / 1000.0f).Distance(px / 1000.0, py / 1000.0, true),
                    expected / 1000, 1e-4);
    }
}

TEST(GeomLine, TruncToInt32Saturates)
{
    EXPECT_EQ(TruncToInt32(-0.7), 0);
    EXPECT_EQ(TruncToInt32(12.9), 12);
    EXPECT_EQ(TruncToInt32(-12.9), -12);
    // Converting an out-of-range double or a NaN to an integer is undefined in C++, so the
    // function has to settle these inputs itself.
    EXPECT_EQ(TruncToInt32(1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TruncToInt32(-1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncToInt32(std::nan("")), 0);
}
