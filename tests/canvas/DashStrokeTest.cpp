// Wide dashed lines with flat caps and round joins (the map's border patterns) filled from our
// own dash outlines: the pixels Qt's dash stroker fills, but for a few on the rims of join arcs;
// the dash phase carried across a line cut to the view; other pens left to Qt.

#include "canvas/DashStroke.h"

#include "canvas/PolylineClip.h"

#include "canvas/RasterClip.h"

#include "WanderLine.h"
#include "support/ImageDiff.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Shape
{
    const char* name;
    std::vector<QPoint> points;
};

std::vector<QPoint> Wander(int n, double step, double turn, uint32_t seed)
{
    return WanderLine(QPoint(3000, 25000), 0.2, n, step, turn, seed);
}

std::vector<Shape> Shapes()
{
    return {
        // (A path of one line is stroked by Qt's line rasterizer, which dashes in pixels.)
        {"straight", {{2000, 3000}, {35000, 25000}, {68000, 47000}}},
        {"sharp zigzag", {{5000, 5000}, {15000, 40000}, {25000, 6000}, {35000, 42000}, {45000, 5000}}},
        {"u-turns", {{5000, 20000}, {60000, 20300}, {4000, 27500}, {58000, 31000}}},
        {"repeated points", {{5000, 5000}, {5000, 5000}, {30000, 20000}, {30000, 20000}, {31000, 45000}}},
        {"right angles", {{10000, 10000}, {50000, 10000}, {50000, 40000}, {10000, 40000}, {10000, 12000}}},
        {"gentle wander", Wander(60, 1500, 0.6, 7)},
        {"wild wander", Wander(80, 1200, 3.0, 11)},
        {"short steps", Wander(300, 150, 0.8, 5)},
    };
}

const QColor c_ink(20, 90, 200);
const double c_dScale = 0.01;  // pixels per unit, y up, as the map view draws
const QTransform c_xf(c_dScale, 0, 0, -c_dScale, 0, 500);

QPen DashedPen(double dWidth, double dDash, double dGap, double dOffset)
{
    QPen pen(c_ink);
    pen.setWidthF(dWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setDashPattern({dDash / dWidth, dGap / dWidth});
    pen.setDashOffset(dOffset);
    return pen;
}

QImage White()
{
    QImage img(700, 500, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

QPainterPath PathOf(const std::vector<QPoint>& p)
{
    QPainterPath path;
    path.moveTo(p[0]);
    for (size_t i = 1; i < p.size(); ++i)
        path.lineTo(p[i]);
    return path;
}

// The line drawn whole by Qt, and its runs drawn by StrokeDashedRuns under the layer's clip
// record; with no runs given, the whole line is one run.
std::pair<QImage, QImage> QtsAndOurs(const std::vector<QPoint>& p, const QPen& pen, std::vector<CClipRun> runs = {})
{
    const std::vector<uint8_t> t(p.size(), 1);
    QImage qt = White(), ours = White();
    {
        QPainter g(&qt);
        g.setTransform(c_xf);
        g.strokePath(PathOf(p), pen);
    }
    QPainter g(&ours);
    g.setClipRect(ours.rect());
    const CRasterClipScope scope(g);
    g.setTransform(c_xf);
    if (runs.empty())
        runs = {{0, p.size(), 0}};
    EXPECT_TRUE(StrokeDashedRuns(g, p, t, runs, pen));
    g.end();
    return {qt, ours};
}

}  // namespace

TEST(DashStrokeTest, OutlinesFillWhatQtsDashStrokerFills)
{
    // The map's white border patterns (width, dash, gap in map units) at 1 pixel per 100 units,
    // and a pattern of several lengths.
    const double pens[][3] = {{400, 1000, 1000}, {250, 600, 500}, {180, 500, 250}, {1000, 2000, 2000}, {3000, 10000, 10000}};
    for (const Shape& shape : Shapes())
        for (const auto& k : pens)
            for (const double dOffset : {0.0, 0.37, 3.1, -1.3})
            {
                const QPen pen = DashedPen(k[0], k[1], k[2], dOffset);
                QImage qt = White(), ours = White();
                {
                    QPainter g(&qt);
                    g.setTransform(c_xf);
                    g.strokePath(PathOf(shape.points), pen);
                }
                int nPieces = 0;
                {
                    QPainter g(&ours);
                    g.setTransform(c_xf);
                    QPainterPath path;
                    path.setFillRule(Qt::WindingFill);
                    ForEachDashOutline(shape.points.data(), shape.points.size(), k[0], DashLengths(pen.dashPattern(), k[0]),
                                       dOffset, c_dScale, QRectF(), [&](const QPointF* q, size_t n) {
                                           path.addPolygon(QPolygonF(QList<QPointF>(q, q + n)));
                                           path.closeSubpath();
                                           ++nPieces;
                                       });
                    g.fillPath(path, c_ink);
                }
                const CImageDiff d = DiffImages(qt, ours);
                const int64_t nDiff = d.nDiffering, nInk = d.nInk;
                const std::string what = std::string(shape.name) + " width " + std::to_string(k[0]) + " offset " +
                                         std::to_string(dOffset);
                EXPECT_GT(nInk, 100) << what;
                EXPECT_GT(nPieces, 1) << what;  // dashes
                EXPECT_LE(nDiff, nInk / 500 + 4) << what << ": " << nDiff << " of " << nInk;
            }
}

// A line cut to the view and stroked run by run, each from its dash phase, into the image
// directly, looks as Qt draws it whole.
TEST(DashStrokeTest, CutLineLooksAsDrawnWhole)
{
    const std::vector<QPoint> p = {{-400000, 30000}, {20000, 30000}, {45000, 12000}, {277000, 9000},
                                   {300000, 50000}, {60000, 20000}, {-91700, -33300}, {40000, 49000}};
    const std::vector<uint8_t> t(p.size(), 1);
    std::vector<CClipRun> runs;
    bool bCurves = false;
    ClipPolylineRuns(p, t, c_xf.inverted().mapRect(QRectF(White().rect())).adjusted(-1000, -1000, 1000, 1000), runs,
                     bCurves);
    ASSERT_GE(runs.size(), 2u);
    for (const double dOffset : {0.0, 0.6})
    {
        const auto [qt, ours] = QtsAndOurs(p, DashedPen(500, 1300, 700, dOffset), runs);
        const CImageDiff d = DiffImages(qt, ours);
        const int64_t nDiff = d.nDiffering, nInk = d.nInk;
        EXPECT_GT(nInk, 2000);
        EXPECT_LE(nDiff, nInk / 500 + 4) << nDiff << " of " << nInk;
    }
}

// A segment holding more than 10000 repetitions of the pattern is drawn solid by Qt's dash
// stroker (and the next goes on dashed from the phase it kept); only dashes near the view are
// outlined.
TEST(DashStrokeTest, SegmentsOfTooManyDashesAreSolid)
{
    const std::vector<QPoint> p = {{-5000000, 25000}, {5000000, 26000}, {40000, 40000}, {60000, 10000}, {20000, 5000}};
    for (const double dGap : {150.0, 1400.0})
    {
        const auto [qt, ours] = QtsAndOurs(p, DashedPen(300, 150, dGap, 0.4));
        const CImageDiff d = DiffImages(qt, ours);
        const int64_t nDiff = d.nDiffering, nInk = d.nInk;
        EXPECT_GT(nInk, 300) << dGap;
        EXPECT_LE(nDiff, nInk / 500 + 4) << dGap << ": " << nDiff << " of " << nInk;
        // Solid along the first segment where it repeats too often, dashed where it does not.
        int nRow = 0;
        for (int x = 0; x < qt.width(); ++x)
            nRow += ours.pixel(x, qRound(c_xf.map(QPointF(x / c_dScale, 25000 + 0.0001 * (x / c_dScale + 5000000))).y())) != qRgb(255, 255, 255);
        if (dGap < 1000)
            EXPECT_GT(nRow, qt.width() - 10) << dGap;
        else
            EXPECT_LT(nRow, qt.width() / 2) << dGap;
    }
}

// Far along a long line (here 100 segments across the whole coordinate range, drawn solid for
// their many repetitions), dashes shorter than the position's rounding step cannot move the
// walk on; the segment ends instead of looping for ever.
TEST(DashStrokeTest, DashesTooShortToMoveOnEndTheirSegment)
{
    std::vector<QPoint> p;
    for (int i = 0; i <= 100; ++i)
        p.push_back(i % 2 ? QPoint(INT_MAX, INT_MAX) : QPoint(INT_MIN, INT_MIN));
    p.push_back(p.back() + QPoint(1, 0));
    p.push_back(p.back() + QPoint(0, 1));
    int nFigures = 0;
    ForEachDashOutline(p.data(), p.size(), 1e-5, {5.5e-5, 5.5e-5}, 0, 1, QRectF(),
                       [&](const QPointF*, size_t n) { nFigures += n > 0; });
    EXPECT_GE(nFigures, 1);
}

TEST(DashStrokeTest, LeavesOtherPensAndPaintersToQt)
{
    const std::vector<QPoint> p = {{0, 0}, {50000, 40000}};
    const std::vector<uint8_t> t = {0, 1};
    const std::vector<CClipRun> runs = {{0, 2, 0}};
    QPen square = DashedPen(400, 1000, 1000, 0);
    square.setCapStyle(Qt::SquareCap);
    QPen translucent = DashedPen(400, 1000, 1000, 0);
    translucent.setColor(QColor(20, 90, 200, 120));
    QPen cosmetic = DashedPen(3, 10, 10, 0);
    cosmetic.setCosmetic(true);
    const QPen pens[] = {square, translucent, cosmetic, DashedPen(90, 1000, 1000, 0), QPen(c_ink, 400)};
    QImage img = White();
    for (const QPen& pen : pens)
    {
        QPainter g(&img);
        g.setTransform(c_xf);
        EXPECT_FALSE(StrokeDashedRuns(g, p, t, runs, pen)) << pen.widthF() << " " << pen.capStyle();
    }
    const QPen pen = DashedPen(400, 1000, 1000, 0);
    {
        QPainter g(&img);
        g.setTransform(QTransform(0.01, 0, 0, -0.02, 0, 500));
        EXPECT_FALSE(StrokeDashedRuns(g, p, t, runs, pen));
    }
    {
        QPainter g(&img);
        g.setTransform(c_xf);
        g.rotate(20);
        EXPECT_FALSE(StrokeDashedRuns(g, p, t, runs, pen));
    }
    EXPECT_EQ(img, White());
    QPainter g(&img);
    g.setTransform(c_xf);
    EXPECT_TRUE(StrokeDashedRuns(g, p, t, runs, pen));
    g.end();
    EXPECT_NE(img, White());
}
