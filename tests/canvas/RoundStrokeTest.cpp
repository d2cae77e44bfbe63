// The outline of wide round-joined lines built without the general stroker: the pixels it
// fills are the stroker's, but for a few on the rim of joins and caps.

#include "canvas/RoundStroke.h"

#include "WanderLine.h"
#include "support/ImageDiff.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Checks the outline and the pieces built for wide round-joined lines against three references:
// Qt's stroker, each other, and a plain construction kept here. A fixed set of awkward polylines
// is run through a range of widths, and the first two tests draw each pair of results into two
// images and count differing pixels within a small allowance. A further test covers input without
// any length, which must yield nothing. The last test skips drawing and compares the corners
// themselves, so even the order of the pieces and the rounding of the arithmetic must agree.
struct Shape
{
    const char* name;
    std::vector<QPoint> points;
};

// Lines start at (20000, 30000), which the transform used by the drawing tests puts at pixel (200,
// 200) of a 700 by 500 image.
std::vector<QPoint> Wander(int n, double step, double turn, uint32_t seed)
{
    return WanderLine(QPoint(20000, 30000), 0.3, n, step, turn, seed);
}

// A curl of short segments each turning a little, tighter than the wider pens' half width.
std::vector<QPoint> Curl(int n, double radius, double step)
{
    // With radius 300 and step 0.17 the segments are about 51 units long, half a pixel at the
    // tests' scale, and 36 points stop just short of a full turn.
    std::vector<QPoint> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(int(std::lround(30000 + radius * std::cos(step * i))), int(std::lround(25000 + radius * std::sin(step * i))));
    return p;
}

// Coordinates are in map units, 100 to a pixel in the drawing tests. The hand-written shapes cover
// the awkward joins: reversals, repeated points that make segments of no length, turns too slight
// to need a disc, and right angles.
std::vector<Shape> Shapes()
{
    return {
        {"gentle wander", Wander(40, 900, 0.6, 7)},
        {"sharp zigzag", {{5000, 5000}, {15000, 40000}, {25000, 6000}, {35000, 42000}, {45000, 5000}}},
        {"u-turns", {{5000, 20000}, {60000, 20300}, {4000, 20500}, {58000, 21000}}},
        {"repeated points", {{5000, 5000}, {5000, 5000}, {30000, 20000}, {30000, 20000}, {31000, 45000}}},
        {"almost straight", {{2000, 30000}, {20000, 30100}, {40000, 30150}, {62000, 30160}}},
        {"right angles", {{10000, 10000}, {50000, 10000}, {50000, 40000}, {10000, 40000}, {10000, 12000}}},
        {"wild wander", Wander(60, 1500, 3.0, 11)},
        {"tight curl", Curl(36, 300, 0.17)},
        {"fine wander", Wander(200, 60, 0.3, 5)},
    };
}

TEST(RoundStrokeTest, FillsWhatTheStrokerFills)
{
    const std::vector<Shape> shapes = Shapes();
    const double s = 0.01;  // pixels per unit, y up, as the map view draws
    const QTransform xf(s, 0, 0, -s, 0, 500);
    // Widths are in units, so the lines are 1.5 to 88 pixels wide. The wider ones exceed many
    // segments' length, and their joins overlap heavily.
    for (const int width : {150, 300, 600, 1000, 2400, 8800})
        for (const Shape& shape : shapes)
        {
            QImage a(700, 500, QImage::Format_RGB32), b(700, 500, QImage::Format_RGB32);
            a.fill(Qt::white);
            b.fill(Qt::white);
            QPen pen(QColor(20, 90, 200));
            pen.setWidth(width);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            {
                QPainter g(&a);
                g.setTransform(xf);
                QPainterPath path;
                path.moveTo(shape.points[0]);
                for (size_t i = 1; i < shape.points.size(); ++i)
                    path.lineTo(shape.points[i]);
                g.strokePath(path, pen);
            }
            {
                QPainter g(&b);
                g.setTransform(xf);
                QPainterPath path;
                // Parts of the outline overlap at turns. The path's default odd-even rule would
                // leave holes where an area is covered twice.
                path.setFillRule(Qt::WindingFill);
                // The builder takes half the width, as a radius, and the scale in pixels per unit.
                ASSERT_TRUE(AddRoundStrokeOutline(path, shape.points.data(), shape.points.size(), width / 2.0, s));
                g.fillPath(path, pen.brush());
            }
            const CImageDiff d = DiffImages(a, b);
            const int64_t nDiff = d.nDiffering, nInk = d.nInk;
            // Two blank images would agree perfectly, so the comparison counts only if something
            // was drawn.
            EXPECT_GT(nInk, 20) << shape.name << ' ' << width;
            // The constant gives small shapes room on their rims: with an ink of 1000 the limit is
            // 6, so up to 5 pixels may differ.
            EXPECT_LT(double(nDiff), 0.002 * double(nInk) + 4) << shape.name << ' ' << width << ": " << nDiff << " of " << nInk;
        }
}

// Without antialiasing, the pieces filled one by one with an opaque brush paint the pixels the
// whole outline paints.
TEST(RoundStrokeTest, PiecesFillWhatTheOutlineFills)
{
    const double s = 0.01;
    const QTransform xf(s, 0, 0, -s, 0, 500);
    const QColor color(20, 90, 200);
    for (const int width : {150, 300, 600, 1000, 2400, 8800})
        for (const Shape& shape : Shapes())
        {
            QImage a(700, 500, QImage::Format_RGB32), b(700, 500, QImage::Format_RGB32);
            a.fill(Qt::white);
            b.fill(Qt::white);
            {
                QPainter g(&a);
                g.setTransform(xf);
                QPainterPath path;
                path.setFillRule(Qt::WindingFill);
                ASSERT_TRUE(AddRoundStrokeOutline(path, shape.points.data(), shape.points.size(), width / 2.0, s));
                g.fillPath(path, color);
            }
            int nConvex = 0, nBands = 0;
            {
                QPainter g(&b);
                g.setTransform(xf);
                // A pen would trace each polygon's edge as well and fatten the line beyond the
                // filled outline.
                g.setPen(Qt::NoPen);
                g.setBrush(color);
                ASSERT_TRUE(ForEachRoundStrokePiece(shape.points.data(), shape.points.size(), width / 2.0, s,
                                                    [&](const QPointF* q, size_t n, bool bConvex) {
                                                        // Only discs are flagged convex. A band can cross
                                                        // itself, so it goes through drawPolygon with the
                                                        // winding rule.
                                                        if (bConvex)
                                                            g.drawConvexPolygon(q, int(n));
                                                        else
                                                            g.drawPolygon(q, int(n), Qt::WindingFill);
                                                        (bConvex ? nConvex : nBands)++;
                                                    }));
            }
            // Even the simplest line has a disc at each end and a band between them.
            EXPECT_GE(nConvex, 2) << shape.name << ' ' << width;
            EXPECT_GE(nBands, 1) << shape.name << ' ' << width;
            const CImageDiff d = DiffImages(a, b);
            const int64_t nDiff = d.nDiffering, nInk = d.nInk;
            EXPECT_GT(nInk, 20) << shape.name << ' ' << width;
            EXPECT_LE(double(nDiff), 0.0005 * double(nInk) + 2) << shape.name << ' ' << width << ": " << nDiff << " of " << nInk;
        }
}

TEST(RoundStrokeTest, LonePointAddsNothing)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // Both a single point and a point repeated give no direction to stroke along. The path must be
    // left empty and the callback never called.
    const std::vector<QPoint> one{{5, 5}}, same{{5, 5}, {5, 5}, {5, 5}};
    EXPECT_FALSE(AddRoundStrokeOutline(path, one.data(), one.size(), 10, 1));
    EXPECT_FALSE(AddRoundStrokeOutline(path, same.data(), same.size(), 10, 1));
    EXPECT_FALSE(AddRoundStrokeOutline(path, nullptr, 0, 10, 1));
    EXPECT_TRUE(path.isEmpty());
    int nPieces = 0;
    EXPECT_FALSE(ForEachRoundStrokePiece(same.data(), same.size(), 10, 1, [&](const QPointF*, size_t, bool) { ++nPieces; }));
    EXPECT_EQ(nPieces, 0);
}

}  // namespace

namespace {

// The pieces as the first version of ForEachRoundStrokePiece made them (a disc's corner count
// worked out for every line, the disc gathered point by point): the pieces of today must be
// the very same numbers.
std::vector<std::pair<std::vector<QPointF>, bool>> PiecesAsFirstMade(const std::vector<QPoint>& pts, double dRadius,
                                                                     double dPixelsPerUnit)
{
    // Each entry holds a polygon's corners and whether it is a convex disc (true) or a band
    // (false), in the order the callback is expected to receive them.
    std::vector<std::pair<std::vector<QPointF>, bool>> out;
    const QPoint* p = pts.data();
    const size_t n = pts.size();
    // Written as a negation so that a NaN radius is refused too. The search looks for the first
    // pair of neighbours that differ; finding none means the line has no length, or no points at
    // all.
    if (!(dRadius > 0) || std::adjacent_find(p, p + n, std::not_equal_to<QPoint>()) == p + n)
        return out;
    const double rPixels = dRadius * std::fabs(dPixelsPerUnit);
    int nCorners = 4;
    // Takes enough corners that the gap between an arc and its chord stays near 0.1 pixel. A
    // radius of 44 pixels gives 47 corners. The max keeps the argument of acos within its domain,
    // and discs of 0.05 pixel or less stay with 4 corners.
    if (rPixels > 0.05)
        nCorners = std::clamp(int(std::ceil(M_PI / std::acos(std::max(-1.0, 1.0 - 0.1 / rPixels)))), 6, 256);
    std::vector<QPointF> unit;
    // Puts the corners as far outside the circle as the middles of the sides fall inside it. For 6
    // corners the factor is 1.0718, and the sides pass at 0.9282.
    const double dOut = 2.0 / (1.0 + std::cos(M_PI / nCorners));
    for (int i = 0; i < nCorners; ++i)
    {
        // The negative angle runs the corners round the same way as the bands. Turning the other
        // way, disc and band would cancel under a winding fill where they overlap.
        const double a = -2.0 * M_PI * i / nCorners;
        unit.emplace_back(dOut * std::cos(a), dOut * std::sin(a));
    }
    // Cosine of the half turn at which a bevel strays 0.05 pixel from the round join; the next
    // line doubles the angle. At a radius of 44 pixels, turns up to about 5.5 degrees count as
    // gentle, at 0.75 pixel up to about 42.
    const double dCosHalf = 1.0 - 0.05 / std::max(rPixels, 0.05);
    const double dCosGentle = 2 * dCosHalf * dCosHalf - 1;
    std::vector<QPointF> left, right;
    auto closeBand = [&] {
        if (left.empty())
            return;
        // Goes out along one side and back along the other, so the right side is appended in
        // reverse to close the polygon without crossing over.
        left.insert(left.end(), right.rbegin(), right.rend());
        out.emplace_back(left, false);
        left.clear();
        right.clear();
    };
    auto addDisc = [&](QPointF c) {
        std::vector<QPointF> disc;
        for (const QPointF& u : unit)
            disc.push_back(c + u * dRadius);
        out.emplace_back(disc, true);
    };
    // The starting cap. The closing one is added after the loop, so a line of two distinct points
    // gives disc, band, disc.
    addDisc(p[0]);
    QPointF prevDir;
    double dPrevLen = 0;
    bool bPrev = false;
    size_t nLast = 0;
    for (size_t i = 1; i < n; ++i)
    {
        const QPointF a = p[nLast], b = p[i];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len = std::hypot(dx, dy);
        // A repeated point has no direction and would divide by zero. nLast stays put, so the next
        // segment still starts from the last point used.
        if (!(len > 0))
            continue;
        const QPointF dir(dx / len, dy / len);
        const QPointF nrm(-dir.y() * dRadius, dir.x() * dRadius);
        // A gentle turn between segments at least a radius long continues the band. Otherwise the
        // band ends and a disc covers the join: a right angle has a dot product of 0 and always
        // splits at 44 pixels, while the tight curl splits at every join for radii of 75 units and
        // up.
        if (bPrev && (prevDir.x() * dir.x() + prevDir.y() * dir.y() < dCosGentle || len < dRadius || dPrevLen < dRadius))
        {
            closeBand();
            addDisc(a);
        }
        // Both ends are pushed for every segment, so a band carried through a gentle turn holds
        // two corners per side at the join, and the edge between them is the bevel.
        left.push_back(a + nrm);
        right.push_back(a - nrm);
        left.push_back(b + nrm);
        right.push_back(b - nrm);
        prevDir = dir;
        dPrevLen = len;
        bPrev = true;
        nLast = i;
    }
    closeBand();
    addDisc(p[nLast]);
    return out;
}

}  // namespace

TEST(RoundStrokeTest, PiecesAreTheFirstVersionsToTheBit)
{
    std::vector<Shape> shapes = Shapes();
    shapes.push_back({"lone point", {{5, 5}}});
    shapes.push_back({"two points", {{-70000, 3}, {91000, -12}}});
    // Near the limit of int, doubles are spaced about 2.4e-7 apart, so a different order of
    // operations is likely to show in the last bits.
    shapes.push_back({"far out", {{2000000000, -2000000000}, {2000030000, -1999990000}, {1999000000, -1999000000}}});
    // Radii in pixels from below the smallest disc to the largest, with repeats and changes
    // between lines in between (a kept corner count must follow the radius).
    const double s = 0.01;
    // In pixels these run from 0.02, which takes the 4-corner disc, to 10000, where the count is
    // capped at 256.
    for (const double dRadius : {2.0, 5.0, 75.0, 75.0, 150.0, 75.0, 300.0, 4400.0, 4400.0, 1e6, 150.0})
        for (const Shape& shape : shapes)
        {
            const auto expected = PiecesAsFirstMade(shape.points, dRadius, s);
            std::vector<std::pair<std::vector<QPointF>, bool>> got;
            const bool bDrawn = ForEachRoundStrokePiece(shape.points.data(), shape.points.size(), dRadius, s,
                                                        [&](const QPointF* q, size_t m, bool bConvex) {
                                                            // Copies the corners, so the comparison does not
                                                            // depend on what q points to once the callback has
                                                            // returned.
                                                            got.emplace_back(std::vector<QPointF>(q, q + m), bConvex);
                                                        });
            EXPECT_EQ(bDrawn, !expected.empty()) << shape.name << ' ' << dRadius;
            // Sizes are asserted before the loops, since both lists are indexed by the same
            // counters.
            ASSERT_EQ(got.size(), expected.size()) << shape.name << ' ' << dRadius;
            for (size_t i = 0; i < got.size(); ++i)
            {
                ASSERT_EQ(got[i].second, expected[i].second) << shape.name << ' ' << dRadius << ' ' << i;
                ASSERT_EQ(got[i].first.size(), expected[i].first.size()) << shape.name << ' ' << dRadius << ' ' << i;
                for (size_t k = 0; k < got[i].first.size(); ++k)
                {
                    // Bit for bit: == would let -0 pass for 0.
                    const QPointF a = got[i].first[k], b = expected[i].first[k];
                    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << shape.name << ' ' << dRadius << ' ' << i << ' ' << k;
                }
            }
        }
}
