// One-pixel lines written straight into the image choose the pixels Qt's raster engine chooses
// for a non-antialiased cosmetic pen: every octant, sub-pixel ends, caps, joins and turns,
// closed figures, lines cut by the device and the clip, and far-away or degenerate points.

#include "canvas/ThinLines.h"
#include "support/ImageDiff.h"

#include "canvas/RasterClip.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Figure = std::vector<QPointF>;

// Qt gets all the figures as one path, while the stroker under test gets them one after another;
// the name opens the failure message.
struct LineCase
{
    std::string name;
    std::vector<Figure> figures;
};

const QSize c_size(160, 120);
// qRgb sets alpha to 255, so the value is the same in plain and premultiplied formats and pixels
// can be compared with it exactly.
const QRgb c_ink = qRgb(20, 90, 200);

// Both the comparison with Qt and the clip test draw these. A figure needs at least one point,
// because PathOf and DrawOurs read the first one unchecked.
std::vector<LineCase> Cases()
{
    std::vector<LineCase> out;
    // Every octant and the axes, from a pixel centre, a pixel corner and an odd sub-pixel point,
    // at a few lengths.
    for (const QPointF c : {QPointF(80.5, 60.5), QPointF(80, 60), QPointF(80.37, 59.81)})
        for (const double r : {0.7, 3.2, 17.0, 55.3})
        {
            LineCase k{"star r=" + std::to_string(r) + " at " + std::to_string(c.x()) + "," + std::to_string(c.y()), {}};
            for (int i = 0; i < 24; ++i)
            {
                // Rays 15 degrees apart: multiples of 6 give the axes, 3, 9, 15 and 21 the
                // diagonals, and the others put two rays inside each octant.
                const double a = 2 * M_PI * i / 24;
                k.figures.push_back({c, c + QPointF(r * std::cos(a), r * std::sin(a))});
            }
            out.push_back(k);
        }
    out.push_back({"horizontal, vertical, diagonal",
                   {{{10, 10}, {100, 10}},
                    {{100.5, 20.5}, {10.5, 20.5}},
                    {{20, 30}, {20, 110}},
                    {{30.5, 110.5}, {30.5, 30.5}},
                    {{40, 30}, {120, 110}},
                    {{150.25, 30.75}, {70.25, 110.75}},
                    {{60.3, 100.2}, {140.3, 20.2}}}});
    out.push_back({"short and sub-pixel",
                   {{{5.1, 5.1}, {5.4, 5.2}},
                    {{7.6, 5.5}, {8.4, 5.5}},
                    {{10.49, 9.99}, {11.51, 10.01}},
                    {{12.0, 12.0}, {12.0, 13.0}},
                    {{15.9, 15.1}, {15.1, 15.9}},
                    {{20.2, 20.7}, {22.8, 21.3}}}});
    // A lone point becomes a move with no line. In all three figures the first and last points are
    // equal, so DrawOurs passes them as closed.
    out.push_back({"points and zero length", {{{30, 30}}, {{40.5, 40.5}, {40.5, 40.5}}, {{50, 50}, {50, 50}, {50, 50}}}});
    out.push_back({"zigzag",
                   {{{5, 100}, {20, 10}, {35, 100}, {50, 12}, {65, 98}, {80, 11}, {95, 99}, {110, 13.5}, {125, 97.5}}}});
    out.push_back({"u-turns and back-tracking",
                   {{{10, 50}, {150, 50.3}, {12, 50.6}, {149, 51.4}},
                    {{80, 5}, {80.4, 115}, {80.9, 6}, {81.2, 114}},
                    {{20, 20}, {60, 60}, {20, 20}}}});
    // Found by comparing random polylines: the same way on after a jump across, and a closed figure
    // whose turns outside the device follow segments cut at their ends.
    out.push_back({"same way after a jump", {{{32.67, 29.11}, {36.47, 32.7}, {36.23, 33.36}, {39.08, 31.64}}}});
    out.push_back({"turns after a cut end",
                   {{{145.992349, 115.838826}, {146.640756, 122.668515}, {152.458347, 126.415464}, {159.486106, 125.756925},
                     {162.113367, 124.551212}, {159.347346, 131.278678}, {145.992349, 115.838826}}}});
    // The first figure stops at (10, 12), two pixels short of its start, and stays open; the
    // second returns exactly to (30.5, 30.5) and is drawn closed.
    out.push_back({"right angles and a closed square",
                   {{{10, 10}, {150, 10}, {150, 110}, {10, 110}, {10, 12}},
                    {{30.5, 30.5}, {130.5, 30.5}, {130.5, 90.5}, {30.5, 90.5}, {30.5, 30.5}}}});
    out.push_back({"closed polygons",
                   {{{80, 10}, {140, 60}, {90, 110}, {20, 70}, {80, 10}},
                    {{50.3, 40.7}, {55.1, 41.2}, {52.8, 47.9}, {50.3, 40.7}},
                    {{100, 60}, {101, 61}, {100, 62}, {99, 61}, {100, 60}}}});
    // Many short segments, as a wandering street is drawn at a small scale.
    for (const uint32_t seed : {7u, 11u})
    {
        Figure f{{80, 60}};
        double x = 80, y = 60, a = 0.3;
        uint32_t s = seed;
        for (int i = 0; i < 400; ++i)
        {
            s = s * 1664525u + 1013904223u;
            // The upper 24 bits make a fraction in [0, 1), so a turn lies between -0.6 and +0.6
            // radians.
            a += 1.2 * (double(s >> 8) / double(1u << 24) - 0.5);
            // The low byte sets the length, from 0.3 for 0 to 3.3 for 255.
            const double step = 0.3 + 3.0 * double(s & 0xFF) / 255.0;
            x += step * std::cos(a);
            y += step * std::sin(a);
            f.emplace_back(x, y);
        }
        out.push_back({"wander " + std::to_string(seed), {f}});
    }
    // Flat lines written a row run at a time: runs of 4 to the whole width at every slope and
    // sub-pixel start, both ways, cut by the device and the clip, and zigzags folding back over
    // themselves as the map's long flat lines do.
    {
        LineCase k{"flat runs", {}};
        for (int i = 0; i < 24; ++i)
        {
            // dy goes from -7.32 at i = 0 through exactly 0 at i = 12 to 6.97 at i = 23, so lines
            // of both slopes and a level one are covered.
            const double y = 3.3 + 4.7 * i, dy = (i - 12) * 0.61 + 0.13 * (i % 3);
            // At i = 0 the line spans -4 to 164 and is cut on both sides; from i = 14 on both ends
            // lie within the 160 columns.
            k.figures.push_back({{-4.0 + 0.37 * i, y}, {164.0 - 0.29 * i, y + dy}});
            k.figures.push_back({{150.0 - 3.1 * i, y + 1.9}, {10.0 + 0.45 * i, y + 1.9 - dy * 0.3}});
        }
        out.push_back(k);
    }
    for (const uint32_t seed : {3u, 5u, 9u})
    {
        Figure f{{80, 60}};
        double y = 60;
        uint32_t s = seed;
        for (int i = 0; i < 120; ++i)
        {
            s = s * 1664525u + 1013904223u;
            // x falls between -20 and just under 180, so a segment can cross the whole device and
            // leave it on either side.
            const double x = 200.0 * double(s >> 8) / double(1u << 24) - 20.0;
            // A change of at most 7 in y keeps long segments flat, and the clamp lets them pass
            // the top and bottom edges by no more than 3.
            y = std::clamp(y + 14.0 * (double(s & 0xFF) / 255.0 - 0.5), -3.0, 123.0);
            f.emplace_back(x, y);
        }
        out.push_back({"flat zigzag " + std::to_string(seed), {f}});
    }
    // The last figure has all its corners outside the device and crosses it on both diagonals, so
    // its turns happen where nothing can be drawn.
    out.push_back({"long lines crossing the device",
                   {{{-5000, 30}, {5000, 120.5}},
                    {{170, -3000}, {20.5, 4000}},
                    {{-300, -200}, {400, 350}},
                    {{-10, 60}, {200, 61}, {80, 300}, {81, -50}},
                    {{-20, -20}, {180, 140}, {-20, 140}, {180, -20}, {-20, -20}}}});
    out.push_back({"lines on the device edges",
                   {{{0, 0}, {159, 0}},
                    {{-0.5, 119.5}, {160.5, 119.5}},
                    {{159.9, -1}, {159.9, 121}},
                    {{-1.5, 5}, {-1.5, 100}},
                    {{161.2, 5}, {161.8, 100}}}});
    // 1e9 fits a 32-bit int and 1e12 does not; the last line spans the whole int range, so its
    // length of 4294967295 overflows one. At 1e15 doubles are 0.125 apart, so that one-unit line
    // still has two distinct ends.
    out.push_back({"huge coordinates",
                   {{{-1e9, -1e9}, {1e9, 1e9 + 7}},
                    {{-1e12, 55.5}, {1e12, 65.5}},
                    {{3e11, -7e11}, {80, 60}, {-2e10, 3e10}},
                    {{1e15, 1e15}, {1e15 + 1, 1e15 + 1}},
                    {{-2147483648.0, 40}, {2147483647.0, 41}}}});
    out.push_back({"far outside", {{{-500, -500}, {-400, -300}, {-600, -200}}, {{500, 500}, {700, 900}}}});
    return out;
}

// No closeSubpath is used: a closed figure is one whose last point repeats its first, the same
// condition DrawOurs tests for the stroker.
QPainterPath PathOf(const std::vector<Figure>& figures)
{
    QPainterPath path;
    for (const Figure& f : figures)
    {
        path.moveTo(f[0]);
        for (size_t i = 1; i < f.size(); ++i)
            path.lineTo(f[i]);
    }
    return path;
}

// Draws into the image memory without a painter, so img must keep its pixel buffer until the last
// figure is done. bCaps applies to all the figures.
void DrawOurs(QImage& img, const std::vector<Figure>& figures, const QRect& rcClip, bool bCaps)
{
    CThinLineCanvas canvas;
    canvas.rcDevice = img.rect();
    canvas.rcClip = rcClip;
    // A failure returns from this function only; the calling test goes on and compares an image
    // without lines.
    ASSERT_TRUE(CThinLineStroker::Fits(canvas));
    CPixelWriter writer(img.bits(), img.bytesPerLine(), c_ink);
    CThinLineStroker stroker(canvas, writer, bCaps);
    for (const Figure& f : figures)
        stroker.DrawFigure(f.data(), f.size(), f.front() == f.back());
}

// Differing pixels, and the first few of them for the message.
int Differ(const QImage& a, const QImage& b, std::string& where)
{
    const CImageDiff d = DiffImages(a, b);
    // a is Qt's picture, so ink there means that only Qt painted the pixel; otherwise it is
    // labelled ours. The text is appended, so where must come in empty.
    for (const QPoint& p : d.first)
        where += " (" + std::to_string(p.x()) + "," + std::to_string(p.y()) + (a.pixel(p) == c_ink ? " qt" : " ours") + ")";
    return int(d.nDiffering);
}

int Ink(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == c_ink;
    return n;
}

}  // namespace

TEST(ThinLinesTest, SamePixelsAsQtsCosmeticPen)
{
    const QRect rcInner(23, 17, 101, 77);
    for (const LineCase& k : Cases())
        for (const Qt::PenCapStyle cap : {Qt::SquareCap, Qt::FlatCap, Qt::RoundCap})
            for (const bool bClip : {false, true})
            {
                const QRect rcClip = bClip ? rcInner : QRect(QPoint(0, 0), c_size);
                QImage qt(c_size, QImage::Format_ARGB32_Premultiplied), ours(c_size, QImage::Format_ARGB32_Premultiplied);
                qt.fill(Qt::white);
                ours.fill(Qt::white);
                {
                    // The inner scope ends the painter before the image is read.
                    QPainter g(&qt);
                    if (bClip)
                        g.setClipRect(rcClip);
                    // Width 0 makes the pen cosmetic, one pixel wide under any transform.
                    QPen pen{QColor(c_ink), 0};
                    pen.setCapStyle(cap);
                    g.strokePath(PathOf(k.figures), pen);
                }
                // Square and round caps share one setting, so Qt's pictures for both must match
                // the same output; only the flat cap turns caps off.
                DrawOurs(ours, k.figures, rcClip, cap != Qt::FlatCap);
                std::string where;
                const int nDiff = Differ(qt, ours, where);
                EXPECT_EQ(nDiff, 0) << k.name << " cap " << int(cap) << (bClip ? " clipped" : "") << ": " << nDiff
                                    << " of " << Ink(qt) << " pixels differ:" << where;
            }
}

// Nothing is written outside the clip, whatever the lines do.
TEST(ThinLinesTest, WritesOnlyInsideTheClip)
{
    const QRect rcClip(40, 30, 50, 40);
    QImage img(c_size, QImage::Format_RGB32);
    img.fill(Qt::white);
    std::vector<Figure> all;
    for (const LineCase& k : Cases())
        all.insert(all.end(), k.figures.begin(), k.figures.end());
    DrawOurs(img, all, rcClip, true);
    int nInside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            // Compared with white instead of the ink, so a write in a wrong colour is caught too.
            const bool bInk = img.pixel(x, y) != qRgb(255, 255, 255);
            if (!rcClip.contains(x, y))
            {
                ASSERT_FALSE(bInk) << x << "," << y;
            }
            nInside += bInk;
        }
    // A stroker that draws nothing would pass the loop above, so a quarter of the clip's 2000
    // pixels must be inked.
    EXPECT_GT(nInside, 500);
}

// Points with types as the map stores them, cut to the view, drawn through a map-like transform
// under the layer's clip: the same pixels as strokePath of the path the runs make, where the
// path drops repeated points, starts a figure at each move and skips other point types.
TEST(ThinLinesTest, RunsAsStrokePathDrawsThem)
{
    // Holds repeated points (indices 1-2, 4-5, 11-12), a closed figure (10-14) and one that never
    // leaves its start (20-22). The lone type 2 at index 17 is skipped, so the line goes from
    // (12500, 7600) straight to (13500, 7600).
    const std::vector<QPoint> p = {{-40000, 300},  {200, 300},   {200, 300},  {2500, 2900}, {9000, 12000},
                                   {9000, 12000},  {15000, 900}, {400, 600},  {-300, 20000}, {41000, 1500},
                                   {5000, 5000},   {9000, 5600}, {9000, 5600}, {5400, 8000}, {5000, 5000},
                                   {12000, 7000},  {12500, 7600}, {13000, 7000}, {13500, 7600}, {14000, 7000},
                                   {20000, 2000},  {20000, 2000}, {20000, 2000}, {3000, 3000}, {3300, 3300}};
    const std::vector<uint8_t> t = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 2, 1, 1, 0, 1, 1, 0, 1};
    // Scales map units to pixels and flips y: (5000, 5000) lands at 68.5 + 3.3 = 71.8 and 177.6 -
    // 68.5 = 109.1, inside the clip.
    const QTransform xf(0.0137, 0, 0, -0.0137, 3.3, 177.6);
    const QRect rcClip(7, 5, 140, 108);
    std::vector<CClipRun> runs;
    bool bCurves = true;
    // The clip is taken back to map units and widened by 300, about 4 pixels (300 * 0.0137 =
    // 4.11). bCurves starts true, so a false afterwards must come from the call.
    ClipPolylineRuns(p, t, xf.inverted().mapRect(QRectF(rcClip)).adjusted(-300, -300, 300, 300), runs, bCurves);
    ASSERT_FALSE(bCurves);
    ASSERT_GE(runs.size(), 3u);
    for (const Qt::PenCapStyle cap : {Qt::SquareCap, Qt::FlatCap})
        for (const qreal w : {0.0, 1.0})
        {
            QPen pen{QColor(c_ink), w};
            // Without this the transform would shrink width 1 to 0.0137 pixels; width 0 is
            // cosmetic already.
            pen.setCosmetic(true);
            pen.setCapStyle(cap);
            QImage qt(c_size, QImage::Format_RGB32), ours(c_size, QImage::Format_RGB32);
            qt.fill(Qt::white);
            ours.fill(Qt::white);
            {
                QPainter g(&qt);
                // Set before the transform, because setClipRect takes logical coordinates and
                // rcClip is in pixels.
                g.setClipRect(rcClip);
                g.setTransform(xf);
                QPainterPath path;
                // A run may begin in the middle of a figure, at a point of type 1, so its first
                // point becomes a move whatever its type. nEnd is one past the last point.
                for (const CClipRun& r : runs)
                    for (size_t i = r.nFirst; i < r.nEnd; ++i)
                        if (i == r.nFirst || t[i] == 0)
                            path.moveTo(p[i]);
                        else if (t[i] == 1)
                            path.lineTo(p[i]);
                g.strokePath(path, pen);
            }
            {
                QPainter g(&ours);
                g.setClipRect(rcClip);
                const CRasterClipScope scope(g);
                g.setTransform(xf);
                ASSERT_TRUE(StrokeThinRuns(g, p, t, runs, pen));
            }
            std::string where;
            EXPECT_EQ(Differ(qt, ours, where), 0) << "cap " << int(cap) << " width " << w << where;
            // Two blank pictures would also be equal, so Qt's must hold some ink.
            EXPECT_GT(Ink(qt), 200);
        }
}

// Pens and painters the raster engine draws otherwise are left to it.
TEST(ThinLinesTest, LeavesOtherPensAndPaintersToQt)
{
    const std::vector<QPoint> p = {{0, 0}, {50, 40}};
    const std::vector<uint8_t> t = {0, 1};
    const std::vector<CClipRun> runs = {{0, 2, 0}};
    QPen dashed(QColor(c_ink), 0);
    dashed.setStyle(Qt::DashLine);
    QPen half(QColor(c_ink), 0.5);
    half.setCosmetic(true);
    QPen wide(QColor(c_ink), 2);
    wide.setCosmetic(true);
    // In turn: half-transparent, dashed, cosmetic but 0.5 and 2 wide, 0.02 wide without being
    // cosmetic, and a patterned brush.
    const QPen pens[] = {QPen(QColor(20, 90, 200, 128), 0), dashed, half, wide, QPen(QColor(c_ink), 0.02),
                         QPen(QBrush(QColor(c_ink), Qt::Dense4Pattern), 0)};
    QImage img(c_size, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (const QPen& pen : pens)
    {
        QPainter g(&img);
        EXPECT_FALSE(StrokeThinRuns(g, p, t, runs, pen)) << pen.style() << " " << pen.widthF();
    }
    // The last check accepts this same pen, so the three refusals below come from the painter's
    // state alone.
    const QPen solid(QColor(c_ink), 0);
    {
        QPainter g(&img);
        g.setRenderHint(QPainter::Antialiasing);
        EXPECT_FALSE(StrokeThinRuns(g, p, t, runs, solid));
    }
    {
        QPainter g(&img);
        g.rotate(10);
        EXPECT_FALSE(StrokeThinRuns(g, p, t, runs, solid));
    }
    {
        QPainter g(&img);
        g.setCompositionMode(QPainter::CompositionMode_Multiply);
        EXPECT_FALSE(StrokeThinRuns(g, p, t, runs, solid));
    }
    // A refusal must also leave the image untouched, or a caller falling back to Qt would paint
    // over part of a line.
    EXPECT_EQ(img, [] {
        QImage white(c_size, QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
    }());
    QImage argb(c_size, QImage::Format_ARGB32_Premultiplied);
    argb.fill(Qt::white);
    QPainter g(&argb);
    // Accepting the same points and runs here shows that the refusals are not blanket ones. The
    // line advances 50 columns with a pixel in each, hence the bound of 40.
    EXPECT_TRUE(StrokeThinRuns(g, p, t, runs, solid));
    EXPECT_GT(Ink(argb), 40);
}
