/*
 * Checks line and cubic Bezier segments that are addressed by a distance along the path, a start
 * plus a length, rather than by a parameter from 0 to 1. The tests build segments directly, from
 * typed vertices, from polynomials and by fitting runs of points. Each way reports how many points
 * it took or which integer end points it made. Curve lengths are compared with an independent
 * numeric integral, and fitted curves with the points they were fitted to.
 */
#include "map/GeomPolySeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Arc length of the cubic Bezier by composite Simpson's rule over |B'(t)|.
double QuadratureLength(const QPoint p[4])
{
    // The derivative is 3u²(P1-P0) + 6ut(P2-P1) + 3t²(P3-P2) with u = 1-t; its magnitude
    // integrated over t is the arc length.
    auto speed = [&](double t) {
        const double u = 1 - t;
        const double dx = 3 * u * u * (p[1].x() - p[0].x()) + 6 * u * t * (p[2].x() - p[1].x()) + 3 * t * t * (p[3].x() - p[2].x());
        const double dy = 3 * u * u * (p[1].y() - p[0].y()) + 6 * u * t * (p[2].y() - p[1].y()) + 3 * t * t * (p[3].y() - p[2].y());
        return std::hypot(dx, dy);
    };
    // Simpson's rule needs an even number of intervals.
    const int n = 20000;
    double sum = speed(0) + speed(1);
    // Inner samples weigh 4 at odd and 2 at even positions; the two ends, already in the sum,
    // weigh 1.
    for (int k = 1; k < n; ++k)
        sum += (k % 2 ? 4 : 2) * speed(double(k) / n);
    return sum / (3.0 * n);
}

double Dist(QPoint a, QPoint b)
{
    return std::hypot(double(a.x() - b.x()), double(a.y() - b.y()));
}

}  // namespace

TEST(GeomPolySeg, LinePointsAlongTheSegment)
{
    // The sides 300 and 400 give the length 500, so the segment covers the positions 1000 to 1500.
    const CGeomSegLine line(QPoint(100, 200), QPoint(400, 600), 1000);
    EXPECT_EQ(line.GetKind(), 1);
    EXPECT_DOUBLE_EQ(line.GetLength(), 500);
    EXPECT_EQ(line.GetPointAt(1000), QPoint(100, 200));
    EXPECT_EQ(line.GetPointAt(1500), QPoint(400, 600));
    EXPECT_EQ(line.GetPointAt(1250), QPoint(250, 400));
    // Position 2000 is t = (2000-1000)/500 = 2, which gives (100+600, 200+800). Position 900 is t
    // = -0.2 and goes back by (60, 80).
    EXPECT_EQ(line.GetPointAt(2000), QPoint(700, 1000));  // extrapolates
    EXPECT_EQ(line.GetPointAt(900), QPoint(40, 120));

    // A segment of length 0 answers its start point.
    const CGeomSegLine dot(QPoint(7, 8), QPoint(7, 8), 0);
    EXPECT_EQ(dot.GetPointAt(0), QPoint(7, 8));
    EXPECT_EQ(dot.GetPointAt(50), QPoint(7, 8));

    EXPECT_EQ(CGeomPolySeg().GetPointAt(5), QPoint(0, 0));
    EXPECT_EQ(CGeomPolySeg().GetKind(), 0);
}

TEST(GeomPolySeg, BezierEndsAndCoefficients)
{
    const QPoint pts[4] = { { 0, 0 }, { 0, 1000 }, { 1000, 1000 }, { 1000, 0 } };
    int used = 0;
    const CGeomSegBezier bezier(pts, used, 10);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(bezier.GetKind(), 3);
    EXPECT_FALSE(bezier.OwnsPoints());
    // The addresses are compared, not the values: the segment borrows the caller's array, which
    // must outlive it.
    EXPECT_EQ(bezier.GetPoints(), pts);
    EXPECT_EQ(bezier.GetPointAt(10), pts[0]);
    EXPECT_EQ(bezier.GetPointAt(10 + bezier.GetLength()), pts[3]);
    // At t = 0.5 the weights are 1, 3, 3, 1 over 8: x = (3000+1000)/8 = 500 and y = (3000+3000)/8
    // = 750.
    EXPECT_EQ(bezier.GetPointAt(10 + bezier.GetLength() / 2), QPoint(500, 750));
    // c = 3(P1 - P0), b = 3(P2 - P1) - c, a = P3 - P0 - c - b
    EXPECT_EQ(bezier.m_cx, 0);
    EXPECT_EQ(bezier.m_cy, 3000);
    EXPECT_EQ(bezier.m_bx, 3000);
    EXPECT_EQ(bezier.m_by, -3000);
    EXPECT_EQ(bezier.m_ax, -2000);
    EXPECT_EQ(bezier.m_ay, 0);
}

TEST(GeomPolySeg, BezierLengthAgreesWithQuadrature)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> coord(0, 5000);
    for (int k = 0; k < 300; ++k) {
        const QPoint p[4] = { { coord(rng), coord(rng) }, { coord(rng), coord(rng) }, { coord(rng), coord(rng) }, { coord(rng), coord(rng) } };
        const double exact = QuadratureLength(p);
        // Short curves are skipped because 2% of them is less than 2 units, too little room for
        // integer rounding.
        if (exact < 100)
            continue;
        EXPECT_NEAR(CGeomSegBezier::CalcLength(p), exact, exact * 0.02)
            << p[0].x() << "," << p[0].y() << " " << p[1].x() << "," << p[1].y() << " " << p[2].x() << "," << p[2].y() << " "
            << p[3].x() << "," << p[3].y();
    }
}

TEST(GeomPolySeg, DegenerateBezierLengthsEnd)
{
    const QPoint same[4] = { { 5, 5 }, { 5, 5 }, { 5, 5 }, { 5, 5 } };
    EXPECT_EQ(CGeomSegBezier::CalcLength(same), 0);
    int used = 0;
    const CGeomSegBezier dot(same, used, 3);
    EXPECT_EQ(dot.GetPointAt(3), QPoint(5, 5));
    // With length 0 no parameter can be formed by division, so any position must answer the common
    // point.
    EXPECT_EQ(dot.GetPointAt(100), QPoint(5, 5));

    // Integer midpoints that stop changing: the refinement must still end.
    const QPoint jitter[4] = { { 0, 0 }, { 1, 0 }, { 0, 0 }, { 1, 0 } };
    const double len = CGeomSegBezier::CalcLength(jitter);
    EXPECT_GE(len, 0);
    // A Bezier is no longer than its control polygon, here three steps of length 1.
    EXPECT_LE(len, 3);
}

TEST(GeomPolySeg, CreateFollowsTheVertexTypes)
{
    const QPoint pts[4] = { { 0, 0 }, { 30, 40 }, { 60, 0 }, { 90, 40 } };
    int used = 0;
    // The second vertex's type picks the segment: 1 gives a line that takes two points, 3 a curve
    // that takes four. The first vertex may be 0 or 1.
    const uint8_t lineTypes[4] = { 0, 1, 1, 1 };
    auto seg = CGeomPolySeg::Create(pts, lineTypes, 4, used, 5);
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->GetKind(), 1);
    EXPECT_EQ(used, 2);
    EXPECT_DOUBLE_EQ(seg->GetLength(), 50);
    EXPECT_DOUBLE_EQ(seg->GetStart(), 5);
    EXPECT_EQ(seg->GetPoints(), pts);

    const uint8_t curveTypes[4] = { 1, 3, 3, 3 };
    seg = CGeomPolySeg::Create(pts, curveTypes, 4, used, 0);
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->GetKind(), 3);
    EXPECT_EQ(used, 4);

    // The second type is a valid 1 here, so the refusal comes from the first vertex's type.
    const uint8_t badTypes[4] = { 2, 1, 1, 1 };
    EXPECT_FALSE(CGeomPolySeg::Create(pts, badTypes, 4, used, 0));
    EXPECT_FALSE(CGeomPolySeg::Create(pts, curveTypes, 3, used, 0));  // a curve needs four points
    EXPECT_FALSE(CGeomPolySeg::Create(pts, lineTypes, 1, used, 0));
}

TEST(GeomPolySeg, FromPolynomials)
{
    CGeomSegLine line;
    const double lx[2] = { 10.7, 2 }, ly[2] = { -5.2, 0.5 };
    line.SetFromLinear(lx, ly, 100, 30);
    EXPECT_TRUE(line.OwnsPoints());
    // The start is truncated before the offset 30 * (2, 0.5) = (60, 15) is added, giving (70, 10).
    // Truncating the exact end (70.7, 9.8) would give (70, 9).
    EXPECT_EQ(line.GetPoints()[0], QPoint(10, -5));
    EXPECT_EQ(line.GetPoints()[1], QPoint(70, 10));
    EXPECT_DOUBLE_EQ(line.GetStart(), 100);
    // The length comes from the integer end points, about 61.8, and not from the 30 passed in.
    EXPECT_DOUBLE_EQ(line.GetLength(), Dist(QPoint(10, -5), QPoint(70, 10)));

    // x(s) = 10 + 2s, y(s) = s^2 / 64 over s in [0, 32]: c = (64, 0), b = (0, 16), a = 0.
    CGeomSegBezier bezier;
    const double cx[4] = { 10, 2, 0, 0 }, cy[4] = { 0, 0, 1.0 / 64, 0 };
    bezier.SetFromCubic(cx, cy, 0, 32);
    ASSERT_EQ(bezier.GetPointCount(), 4);
    EXPECT_EQ(bezier.m_cx, 64);
    EXPECT_EQ(bezier.m_by, 16);
    EXPECT_EQ(bezier.GetPoints()[0], QPoint(10, 0));
    EXPECT_EQ(bezier.GetPoints()[1], QPoint(31, 0));   // P0 + trunc(c / 3)
    EXPECT_EQ(bezier.GetPoints()[2], QPoint(52, 5));   // P1 + trunc((c + b) / 3)
    EXPECT_EQ(bezier.GetPoints()[3], QPoint(74, 16));  // P0 + trunc(c + b + a)
}

TEST(GeomPolySeg, FitTooFewPoints)
{
    const QPoint pts[3] = { { 0, 0 }, { 100, 10 }, { 200, 50 } };
    int used = -1;
    EXPECT_FALSE(CGeomPolySeg::FitPoints(pts, 1, used, 5, 0, false, true));
    auto seg = CGeomPolySeg::FitPoints(pts, 3, used, 5, 7, false, true);
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->GetKind(), 1);
    // Three points are too few for a curve here, so the line joins the first two and leaves the
    // third to the next call.
    EXPECT_EQ(used, 2);
    EXPECT_EQ(seg->GetPoints()[0], pts[0]);
    EXPECT_EQ(seg->GetPoints()[1], pts[1]);
    EXPECT_DOUBLE_EQ(seg->GetStart(), 7);
}

TEST(GeomPolySeg, FitCollinearPointsGivesALine)
{
    std::vector<QPoint> pts;
    for (int k = 0; k < 12; ++k)
        pts.emplace_back(100 * k, 50 * k);
    for (bool pin : { false, true }) {
        int used = 0;
        auto seg = CGeomPolySeg::FitPoints(pts.data(), int(pts.size()), used, 2, 0, pin, true);
        ASSERT_TRUE(seg);
        EXPECT_EQ(seg->GetKind(), 1) << pin;
        EXPECT_EQ(used, 12);
        // An end may be off by one unit in both coordinates, a distance of about 1.41.
        EXPECT_LE(Dist(seg->GetPoints()[0], pts.front()), 1.5);
        EXPECT_LE(Dist(seg->GetPoints()[1], pts.back()), 1.5);
    }
    // Without lines the same run becomes a curve.
    int used = 0;
    auto seg = CGeomPolySeg::FitPoints(pts.data(), int(pts.size()), used, 2, 0, false, false);
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->GetKind(), 3);
    EXPECT_EQ(used, 12);
}

TEST(GeomPolySeg, FitArcGivesACurveThroughThePoints)
{
    std::vector<QPoint> pts;
    std::vector<double> s;
    // A quarter circle of radius 10000 in steps of 4.5 degrees; s holds the running chord length
    // up to each point.
    for (int k = 0; k <= 20; ++k) {
        const double a = M_PI / 2 * k / 20;
        pts.emplace_back(int(std::lround(10000 * std::cos(a))), int(std::lround(10000 * std::sin(a))));
        s.push_back(k ? s.back() + Dist(pts[k - 1], pts[k]) : 0);
    }
    for (bool pin : { false, true }) {
        int used = 0;
        const double tolerance = 30;
        auto seg = CGeomPolySeg::FitPoints(pts.data(), int(pts.size()), used, tolerance, 500, pin, true);
        ASSERT_TRUE(seg);
        ASSERT_EQ(seg->GetKind(), 3) << pin;
        // The fit may stop before the last point, so the checks below use the run it reports.
        EXPECT_GE(used, 10);
        if (pin) {
            EXPECT_EQ(seg->GetPoints()[0], pts[0]);
        }
        // B(t) at t = s_k / S lies within the tolerance of every point of the run (plus
        // integer rounding), S being the chord length of the run.
        for (size_t k = 0; k < size_t(used); ++k) {
            // The chord length is rescaled to the taken run, so its last point has t = 1;
            // positions then start at 500.
            const double t = s[k] / s[size_t(used) - 1];
            EXPECT_LT(Dist(seg->GetPointAt(500 + t * seg->GetLength()), pts[k]), tolerance + 3) << pin << " " << k;
        }
    }
}

TEST(GeomPolySeg, FitStopsAtACorner)
{
    // Points 0 to 7 run along the x axis and the rest turn straight up at (700, 0). The corner is
    // the eighth point, so a run of up to 9 allows one point beyond it.
    std::vector<QPoint> pts;
    for (int k = 0; k < 8; ++k)
        pts.emplace_back(100 * k, 0);
    for (int k = 1; k < 8; ++k)
        pts.emplace_back(700, 100 * k);
    int used = 0;
    auto seg = CGeomPolySeg::FitPoints(pts.data(), int(pts.size()), used, 5, 0, true, true);
    ASSERT_TRUE(seg);
    EXPECT_GE(used, 4);
    EXPECT_LE(used, 9);
    EXPECT_LT(used, int(pts.size()));
}

TEST(GeomPolySeg, FitSurvivesRepeatedPoints)
{
    const QPoint pts[8] = { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 100, 0 }, { 200, 5 }, { 300, 20 }, { 400, 40 } };
    for (bool pin : { false, true }) {
        int used = -1;
        auto seg = CGeomPolySeg::FitPoints(pts, 8, used, 10, 0, pin, true);
        if (seg) {
            // The first four points coincide, so a segment must reach at least the fifth to have
            // any extent.
            EXPECT_GE(used, 5);
            EXPECT_LE(used, 8);
        } else {
            EXPECT_EQ(used, 0);
        }
    }
    const QPoint same[5] = { { 3, 3 }, { 3, 3 }, { 3, 3 }, { 3, 3 }, { 3, 3 } };
    int used = -1;
    EXPECT_FALSE(CGeomPolySeg::FitPoints(same, 5, used, 10, 0, true, true));
    // The -1 set before the call shows that a failed fit does write 0 here.
    EXPECT_EQ(used, 0);
}
