// The outline of wide round-joined lines built without the general stroker: the pixels it
// fills are the stroker's, but for a few on the rim of joins and caps.

#include "mapcontent/RoundStroke.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Rasterises the same polylines in two ways into 700 by 500 images and compares them pixel by
// pixel, so the round-stroke code is judged by its picture and not by its coordinates. The shape
// generators feed both picture tests, which draw each shape at six pen widths. One test compares
// Qt's own stroker with the filled outline, the other compares that outline with its pieces
// painted separately. Small differences are allowed in proportion to the painted area. The last
// test covers input that has no length.
struct Shape
{
    const char* name;
    std::vector<QPoint> points;
};

// Pixels that differ between the two pictures, and pixels painted in the stroker's one.
std::pair<int64_t, int64_t> Differ(const QImage& a, const QImage& b)
{
    int64_t nDiff = 0, nInk = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            nDiff += a.pixel(x, y) != b.pixel(x, y);
            // Ink is counted in the first picture only, and white counts as background, so the
            // drawing colour must not be white. A pixel painted only in the second picture still
            // shows up as a difference.
            nInk += a.pixel(x, y) != qRgb(255, 255, 255);
        }
    return {nDiff, nInk};
}

// A random walk that is the same on every run for a given seed. Position is kept in doubles and
// rounded only for output, so rounding errors do not add up along the line.
std::vector<QPoint> Wander(int n, double step, double turn, uint32_t seed)
{
    std::vector<QPoint> p{{20000, 30000}};
    double x = 20000, y = 30000, a = 0.3;
    for (int i = 1; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed give a fraction from 0 up to but not including 1, so the
        // heading changes by at most half of turn: 0.3 radians per step for a turn of 0.6.
        a += turn * (double(seed >> 8) / double(1u << 24) - 0.5);
        x += step * std::cos(a);
        y += step * std::sin(a);
        p.emplace_back(int(std::lround(x)), int(std::lround(y)));
    }
    return p;
}

// A curl of short segments each turning a little, tighter than the wider pens' half width.
std::vector<QPoint> Curl(int n, double radius, double step)
{
    std::vector<QPoint> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(int(std::lround(30000 + radius * std::cos(step * i))), int(std::lround(25000 + radius * std::sin(step * i))));
    return p;
}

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
    // Unit (30000, 20000) lands on pixel (300, 300), as 500 - 0.01 * 20000 = 300. The widths below
    // become 1.5 to 88 pixels.
    const QTransform xf(s, 0, 0, -s, 0, 500);
    for (const int width : {150, 300, 600, 1000, 2400, 8800})
        for (const Shape& shape : shapes)
        {
            QImage a(700, 500, QImage::Format_RGB32), b(700, 500, QImage::Format_RGB32);
            // A new QImage holds undefined pixels, so both need the same background before they
            // can be compared.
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
                // A path starts with the odd-even rule, which would leave holes wherever the
                // outline covers an area twice.
                path.setFillRule(Qt::WindingFill);
                // The outline takes half the pen width, in the units of the points, while the pen
                // above takes the full width.
                ASSERT_TRUE(AddRoundStrokeOutline(path, shape.points.data(), shape.points.size(), width / 2.0, s));
                g.fillPath(path, pen.brush());
            }
            const auto [nDiff, nInk] = Differ(a, b);
            // Two blank pictures would agree perfectly, so some ink is required first.
            EXPECT_GT(nInk, 20) << shape.name << ' ' << width;
            // With 10000 painted pixels fewer than 24 may differ. The constant 4 keeps thin or
            // small shapes from failing over a few rim pixels.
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
                // The default pen would also draw the edge of each polygon and add pixels that
                // fillPath does not paint.
                g.setPen(Qt::NoPen);
                g.setBrush(color);
                ASSERT_TRUE(ForEachRoundStrokePiece(shape.points.data(), shape.points.size(), width / 2.0, s,
                                                    [&](const QPointF* q, size_t n, bool bConvex) {
                                                        if (bConvex)
                                                            g.drawConvexPolygon(q, int(n));
                                                        else
                                                            g.drawPolygon(q, int(n), Qt::WindingFill);
                                                        (bConvex ? nConvex : nBands)++;
                                                    }));
            }
            // Each shape has to produce both kinds of piece, so both drawing branches above are
            // exercised.
            EXPECT_GE(nConvex, 2) << shape.name << ' ' << width;
            EXPECT_GE(nBands, 1) << shape.name << ' ' << width;
            const auto [nDiff, nInk] = Differ(a, b);
            EXPECT_GT(nInk, 20) << shape.name << ' ' << width;
            // Tighter than the comparison with the stroker, as both pictures come from the
            // round-stroke code: 10000 painted pixels allow 7 differences.
            EXPECT_LE(double(nDiff), 0.0005 * double(nInk) + 2) << shape.name << ' ' << width << ": " << nDiff << " of " << nInk;
        }
}

TEST(RoundStrokeTest, LonePointAddsNothing)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const std::vector<QPoint> one{{5, 5}}, same{{5, 5}, {5, 5}, {5, 5}};
    EXPECT_FALSE(AddRoundStrokeOutline(path, one.data(), one.size(), 10, 1));
    EXPECT_FALSE(AddRoundStrokeOutline(path, same.data(), same.size(), 10, 1));
    // A null pointer is acceptable when the count is zero.
    EXPECT_FALSE(AddRoundStrokeOutline(path, nullptr, 0, 10, 1));
    EXPECT_TRUE(path.isEmpty());
    int nPieces = 0;
    // Repeated points leave no stretch with a direction, so the result is false and the callback
    // is not run even once.
    EXPECT_FALSE(ForEachRoundStrokePiece(same.data(), same.size(), 10, 1, [&](const QPointF*, size_t, bool) { ++nPieces; }));
    EXPECT_EQ(nPieces, 0);
}

}  // namespace
