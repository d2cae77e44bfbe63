// Our own aliased fill against the raster engine's: the same pixels but for a few along edges,
// where a pixel centre lies within rounding of an edge.

#include "canvas/ScanFill.h"

#include "canvas/RasterClip.h"

#include "tests/support/ImageDiff.h"
#include "tests/support/TestApp.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Draws the same figures into two white images, one by a reference and one by the scan fill, and
// counts the pixels that differ. Shapes() gives fixed figures in device pixels; PathOf takes them
// back to logical coordinates, so that the painter's transform lands them on the same pixels
// again. Against QPainter the allowance grows with the outline length from Perimeter, while
// whole-pixel spans, and random pieces checked against ReferenceFill, must match exactly. The last
// test checks that a refused call leaves the image untouched.
class ScanFillTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTestApp<QGuiApplication>("ScanFillTest"); }
};

using Figure = std::vector<QPointF>;

// Figures are closed implicitly: the last point joins the first, so a shape need not repeat its
// starting point. All figures of a shape are filled together under its one rule.
struct Shape
{
    const char* name;
    std::vector<Figure> figures;
    Qt::FillRule rule;
};

// Takes every step-th of n points on a circle. With n = 5 and step = 2 the corners come at 0, 144,
// 288, 72 and 216 degrees, so the outline circles the centre twice: odd-even leaves the middle
// empty, winding fills it. Step 1 gives a plain polygon close to a disc.
Figure Star(QPointF c, double r, int n, int step, double turn = 0)
{
    Figure f;
    for (int i = 0; i < n; ++i)
    {
        const double a = turn + 2 * M_PI * i * step / n;
        f.emplace_back(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    return f;
}

// The outline stays the same but its direction turns round, which flips the sign of the winding it
// adds.
Figure Reversed(Figure f)
{
    std::reverse(f.begin(), f.end());
    return f;
}

// The angle only grows while the radius jumps between 0.3 r and r, so the outline is ragged but
// does not cross itself. The generator is seeded on entry, so both fill rules get the same figure.
Figure Wobbly(QPointF c, double r, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> k(0.3, 1.0);
    Figure f;
    for (int i = 0; i < n; ++i)
    {
        const double a = 2 * M_PI * i / n;
        const double rr = r * k(rng);
        f.emplace_back(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
    }
    return f;
}

// The shapes in pixels of a 200 x 150 image; the drawing maps them through other transforms.
std::vector<Shape> Shapes()
{
    std::vector<Shape> v;
    for (const Qt::FillRule rule : {Qt::OddEvenFill, Qt::WindingFill})
    {
        v.push_back({"triangle", {{{10.3, 12.7}, {180.2, 40.1}, {60.6, 140.4}}}, rule});
        v.push_back({"square on whole pixels", {{{20, 20}, {120, 20}, {120, 100}, {20, 100}}}, rule});
        // Here the edges run exactly through pixel centres, so this shape tests which side of a
        // tie is filled; on whole pixels the nearest centres are half a pixel away.
        v.push_back({"square on half pixels", {{{20.5, 20.5}, {120.5, 20.5}, {120.5, 100.5}, {20.5, 100.5}}}, rule});
        v.push_back({"concave", {{{10, 10}, {190, 10}, {190, 140}, {100, 40}, {10, 140}}}, rule});
        v.push_back({"pentagram", {Star({100, 75}, 70, 5, 2, 0.1)}, rule});
        v.push_back({"heptagram", {Star({100, 75}, 72, 7, 3, 0.3)}, rule});
        v.push_back({"wobbly", {Wobbly({100, 75}, 70, 60, 7)}, rule});
        // Pushed without figures; the loop below fills them in through v.back(), so nothing may be
        // pushed in between.
        v.push_back({"many small discs", {}, rule});
        for (int i = 0; i < 40; ++i)
            v.back().figures.push_back(Star({8.0 + 4.7 * i, 10.0 + 3.3 * i}, 1.0 + 0.2 * i, 12, 1, 0.05 * i));
        // Inside the inner ring the winding is 2: a hole under odd-even, filled under winding.
        // With the inner ring reversed, the sum is 0 and the hole stays under both rules.
        v.push_back({"hole wound the same way", {Star({100, 75}, 70, 24, 1), Star({100, 75}, 30, 24, 1)}, rule});
        v.push_back(
            {"hole wound the other way", {Star({100, 75}, 70, 24, 1), Reversed(Star({100, 75}, 30, 24, 1))}, rule});
        v.push_back({"overlapping figures", {Star({80, 75}, 50, 16, 1), Star({120, 75}, 50, 16, 1)}, rule});
        // Lies within row 50, whose centre line is y = 50.5. The lower side reaches that line only
        // at x = 163.3 or so, hence just the right-hand end has pixels to fill.
        v.push_back({"thin sliver", {{{5, 50}, {195, 50.3}, {195, 50.6}}}, rule});
        v.push_back({"thin slanted sliver", {{{5, 5}, {195, 145}, {195.4, 144.6}}}, rule});
        // Only 0.4 pixels wide, yet it holds the centres at x = 50.5, so one full column is
        // expected.
        v.push_back({"hair-thin vertical", {{{50.2, 5}, {50.6, 5}, {50.6, 140}, {50.2, 140}}}, rule});
        v.push_back({"reaching far out", {{{-1e6, -5e5}, {3e6, 75}, {100, 2e6}}}, rule});
        v.push_back({"huge around the view", {{{-4e7, -4e7}, {4e7, -4e7}, {4e7, 4e7}, {-4e7, 4e7}}}, rule});
        // A stretch of a wide road running far out of the view: along its long sides the
        // engine's fixed-point stepping shows after thousands of rows.
        v.push_back({"long band from far above",
                     {{{6008.03, -9802.44}, {126.03, 163.56}, {113.97, 156.44}, {5995.97, -9809.56}}},
                     rule});
        v.push_back({"crossing the sides", {{{-50, 30}, {250, 20}, {260, 130}, {-40, 120}}}, rule});
        v.push_back({"all outside", {{{-100, -100}, {-10, -100}, {-50, -10}}}, rule});
        // This and the shapes after it are degenerate: an edge there and back, no height,
        // zero-length edges, no figures at all. They must be accepted like the others, not
        // refused.
        v.push_back({"two points", {{{10, 10}, {150, 120}}}, rule});
        v.push_back({"flat", {{{10, 10}, {100, 10}, {190, 10}}}, rule});
        v.push_back({"repeated points", {{{10, 10}, {10, 10}, {100, 20}, {100, 20}, {50, 100}, {10, 10}}}, rule});
        v.push_back({"empty", {}, rule});
    }
    return v;
}

// The caller passes the inverse of the painter's transform. For the flip by 0.01, device point
// (20, 20) becomes logical (1675, 13150) and is drawn back at (20, 20).
QPainterPath PathOf(const Shape& s, const QTransform& toLogical)
{
    QPainterPath path;
    path.setFillRule(s.rule);
    for (const Figure& f : s.figures)
    {
        // An empty figure has no f[0] to move to.
        if (f.empty())
            continue;
        path.moveTo(toLogical.map(f[0]));
        for (size_t i = 1; i < f.size(); ++i)
            path.lineTo(toLogical.map(f[i]));
        path.closeSubpath();
    }
    return path;
}

struct Setting
{
    const char* name;
    QTransform xf;  // logical to device
    QRect rcClip;   // empty: none
    QImage::Format format;
};

// Outline length of the shape's figures inside the image, for the tolerance.
double Perimeter(const Shape& s)
{
    double d = 0;
    for (const Figure& f : s.figures)
        for (size_t i = 0; i < f.size(); ++i)
        {
            QPointF a = f[i], b = f[(i + 1) % f.size()];
            // Each coordinate is clamped on its own to a box one pixel larger than the image, so
            // far-off edges collapse onto its border instead of adding their full length. The huge
            // square counts as 2 * (202 + 152) = 708, which allows 5 differing pixels; a shape
            // wholly outside one corner counts as 0 and allows 2.
            a = QPointF(std::clamp(a.x(), -1.0, 201.0), std::clamp(a.y(), -1.0, 151.0));
            b = QPointF(std::clamp(b.x(), -1.0, 201.0), std::clamp(b.y(), -1.0, 151.0));
            d += std::hypot(b.x() - a.x(), b.y() - a.y());
        }
    return d;
}

TEST_F(ScanFillTest, FillsThePixelsQtFills)
{
    const std::vector<Setting> settings = {
        {"identity", QTransform(), {}, QImage::Format_RGB32},
        {"map-like flip", QTransform(0.01, 0, 0, -0.01, 3.25, 151.5), {}, QImage::Format_ARGB32_Premultiplied},
        {"scaled, clipped", QTransform(2.5, 0, 0, 2.5, -0.3, 0.7), QRect(13, 9, 150, 120), QImage::Format_RGB32},
        {"mirrored, clipped", QTransform(-1, 0, 0, 1, 200, 0), QRect(0, 75, 200, 75), QImage::Format_RGB32},
    };
    const QColor color(30, 140, 200);
    // Guards against an empty success: two blank images would agree as well, so the sum over all
    // cases must show that much was really drawn.
    int64_t nInkTotal = 0;
    for (const Setting& st : settings)
        for (const Shape& s : Shapes())
        {
            SCOPED_TRACE(std::string(st.name) + " / " + s.name +
                         (s.rule == Qt::WindingFill ? " / winding" : " / odd-even"));
            const QPainterPath path = PathOf(s, st.xf.inverted());
            QImage want(200, 150, st.format), got(200, 150, st.format);
            want.fill(Qt::white);
            got.fill(Qt::white);
            {
                QPainter g(&want);
                // Set while the transform is still the identity, because QPainter takes a clip
                // rectangle in the coordinates current at that moment and rcClip is in device
                // pixels.
                if (!st.rcClip.isEmpty())
                    g.setClipRect(st.rcClip);
                g.setTransform(st.xf);
                g.fillPath(path, color);
            }
            {
                QPainter g(&got);
                if (!st.rcClip.isEmpty())
                    g.setClipRect(st.rcClip);
                const CRasterClipScope scope(g);
                g.setTransform(st.xf);
                ASSERT_TRUE(ScanFillPath(g, path, color));
            }
            const CImageDiff d = DiffImages(want, got);
            nInkTotal += d.nInk;
            // Along edges only: a pixel per 200 of outline, at most.
            EXPECT_LE(double(d.nDiffering), 2 + Perimeter(s) / 200) << d.nInk << " ink";
        }
    EXPECT_GT(nInkTotal, 200000);
}

// Polygons given as points fill as drawPolygon does.
TEST_F(ScanFillTest, PolygonAsDrawPolygon)
{
    const QColor color(200, 10, 60);
    for (const Shape& s : Shapes())
    {
        // Both calls take a single run of points, so shapes with several figures or none are left
        // out.
        if (s.figures.size() != 1)
            continue;
        SCOPED_TRACE(std::string(s.name) + (s.rule == Qt::WindingFill ? " / winding" : " / odd-even"));
        const Figure& f = s.figures[0];
        QImage want(200, 150, QImage::Format_RGB32), got(200, 150, QImage::Format_RGB32);
        want.fill(Qt::white);
        got.fill(Qt::white);
        {
            QPainter g(&want);
            // Without this drawPolygon would also stroke the outline and cover pixels beyond the
            // fill.
            g.setPen(Qt::NoPen);
            g.setBrush(color);
            g.drawPolygon(f.data(), int(f.size()), s.rule);
        }
        {
            QPainter g(&got);
            ASSERT_TRUE(ScanFillPolygon(g, f.data(), f.size(), s.rule, color));
        }
        EXPECT_LE(double(DiffImages(want, got).nDiffering), 2 + Perimeter(s) / 200);
    }
}

// Spans of every length up to past the widest store, at every alignment: exactly the pixels
// of the rectangle, none written past either end.
TEST_F(ScanFillTest, SpansOfEveryLengthAreExact)
{
    QImage want(120, 100, QImage::Format_RGB32), got(120, 100, QImage::Format_RGB32);
    want.fill(Qt::white);
    got.fill(Qt::white);
    QPainter gw(&want), gg(&got);
    gw.setPen(Qt::NoPen);
    gw.setBrush(QColor(5, 6, 7));
    for (int w = 1; w <= 90; ++w)
    {
        // Each width has its own row, so spans cannot hide each other's errors. The start moves
        // through x = 1 to 8 with the width; the furthest end is 8 + 87 = 95, well inside the 120
        // columns.
        const double x = 1 + w % 8, y = w;
        const Figure f = {{x, y}, {x + w, y}, {x + w, y + 1}, {x, y + 1}};
        gw.drawPolygon(f.data(), int(f.size()));
        ASSERT_TRUE(ScanFillPolygon(gg, f.data(), f.size(), Qt::OddEvenFill, QColor(5, 6, 7)));
    }
    gw.end();
    gg.end();
    EXPECT_EQ(DiffImages(want, got).nDiffering, 0);
    // For w = 90 the start is 1 + 2 = 3, so the last filled pixel is 92 and 93 must still be
    // white.
    EXPECT_EQ(got.pixel(1 + 90 % 8 + 89, 90), qRgb(5, 6, 7));
    EXPECT_EQ(got.pixel(1 + 90 % 8 + 90, 90), qRgb(255, 255, 255));
}

// The rows of a fill taken one at a time, plainly: every edge's crossing of the row's centre line
// stepped from its top row in 16.16, crossings sorted, spans filled by the winding between them.
// The converter's fast paths (two edges stepped in registers, edges kept in crossing order) must
// write exactly these pixels.
void ReferenceFill(const CRasterTarget& t, const std::vector<Figure>& figures, Qt::FillRule rule, uint32_t nPixel)
{
    // One edge, always running downwards: x is its crossing at the centre line of row nTop and dx
    // its step per row, both in 16.16. nWind is 1 if the figure ran down along it, -1 if up.
    struct E
    {
        int64_t x, dx;
        int nTop, nBottom, nWind;
    };
    // Rounds to the nearest 1/64 pixel, halves upwards for negative values too: 10.3 becomes 659.
    const auto fixed = [](double v) { return int64_t(std::floor(v * 64 + 0.5)); };
    const QRect& rc = t.m_rcClip;
    std::vector<E> edges;
    for (const Figure& f : figures)
        for (size_t i = 0; i < f.size(); ++i)
        {
            // For i = 0 this is the last point, which gives the closing edge; adding the size
            // first keeps the unsigned index from wrapping.
            const QPointF a = t.Map(f[(i + f.size() - 1) % f.size()]), b = t.Map(f[i]);
            int64_t ax = fixed(a.x()), ay = fixed(a.y()), bx = fixed(b.x()), by = fixed(b.y());
            int nWind = 1;
            if (ay > by)
            {
                std::swap(ax, bx);
                std::swap(ay, by);
                nWind = -1;
            }
            // Row y has its centre at 64 y + 32. A centre exactly on the upper end is left out and
            // one on the lower end is kept, so edges meeting there do not both count. From y =
            // 20.5 to 100.5 the rows are 21 to 100.
            const int64_t nTop = std::max<int64_t>((ay + 32) >> 6, rc.top());
            const int64_t nBottom = std::min<int64_t>((by - 32) >> 6, rc.bottom());
            // Also drops every horizontal edge, whose bottom row comes out above its top row, so
            // the division by the height below never meets zero.
            if (nTop > nBottom)
                continue;
            // 1024 turns 1/64 pixels into 16.16, and 32768 adds the half pixel that makes the
            // later shift by 16 round to pixel centres: a crossing at 20.5 gives 21, so a centre
            // on the left edge is left out, as with the rows.
            E e{32768 + ax * 1024, 0, int(nTop), int(nBottom), nWind};
            if (bx != ax)
            {
                e.dx = int64_t(double(bx - ax) / double(by - ay) * 65536.0);
                // Moves the crossing from the edge's upper end to the centre of its first row.
                // With a slope of 1.5 and a half-pixel distance, 98304 * 32768 >> 16 adds 49152,
                // or 0.75 pixels. The product is taken in 128 bits since far-off edges can exceed
                // 64.
                e.x += int64_t((__int128(e.dx) * (nTop * 65536 + 32768 - ay * 1024)) >> 16);
            }
            edges.push_back(e);
        }
    // The winding is tested through this mask: any non-zero value counts under winding, only odd
    // ones under odd-even, negative numbers included.
    const int nMask = rule == Qt::WindingFill ? ~0 : 1;
    // QRect::right() is the last column inside, so the exclusive end is one more.
    const int64_t nLeft = int64_t(rc.left()) << 16, nRight = int64_t(rc.right() + 1) << 16;
    for (int y = rc.top(); y <= rc.bottom(); ++y)
    {
        std::vector<std::pair<int, int>> cross;
        // Crossings beyond the clip are moved to its border, not dropped: their winding still
        // decides whether the visible pixels lie inside.
        for (const E& e : edges)
            if (e.nTop <= y && y <= e.nBottom)
                cross.emplace_back(int(std::clamp(e.x + (y - e.nTop) * e.dx, nLeft, nRight) >> 16), e.nWind);
        // Crossings in the same pixel may come in any order, as the span between them is empty.
        std::sort(cross.begin(), cross.end());
        int nWind = 0;
        for (size_t i = 0; i < cross.size(); ++i)
        {
            if ((nWind & nMask) && i > 0)
                for (int x = cross[i - 1].first; x < cross[i].first; ++x)
                    t.Line(y)[x] = nPixel;
            // Added only after the span is filled, so the test above sees the winding to the left
            // of this crossing.
            nWind += cross[i].second;
        }
    }
}

// Small pieces as the map's round lines give them (discs, bands), random polygons and several
// figures at once, at random sub-pixel places, partly outside the clip: bit for bit as the
// plain row-by-row fill.
TEST_F(ScanFillTest, SameAsPlainRowByRowFill)
{
    // One generator feeds all cases in turn, so an added or removed draw changes every case after
    // it.
    std::mt19937 rnd(29);
    std::uniform_real_distribution<double> u(0, 1);
    const QColor color(90, 20, 160);
    int64_t nInk = 0;
    for (int nCase = 0; nCase < 4000; ++nCase)
    {
        std::vector<Figure> figures;
        const int nFigures = nCase % 5 == 0 ? 1 + int(u(rnd) * 4) : 1;
        for (int k = 0; k < nFigures; ++k)
        {
            const QPointF c(-8 + u(rnd) * 96, -8 + u(rnd) * 80);
            Figure f;
            switch (nCase % 4)
            {
            case 0:  // a disc
            {
                const int n = 6 + int(u(rnd) * 12);
                const double r = 0.3 + u(rnd) * 7;
                for (int i = 0; i < n; ++i)
                    f.emplace_back(c.x() + r * std::cos(-2 * M_PI * i / n), c.y() + r * std::sin(-2 * M_PI * i / n));
                break;
            }
            case 1:  // a band
            {
                const double a = u(rnd) * 2 * M_PI, len = u(rnd) * 60, r = 0.3 + u(rnd) * 5;
                // d runs along the band and n across it with length r, so the band is 2 r wide.
                const QPointF d(std::cos(a) * len, std::sin(a) * len), n(-std::sin(a) * r, std::cos(a) * r);
                f = {c + n, c + d + n, c + d - n, c - n};
                break;
            }
            default:  // any polygon, also self-crossing
            {
                const int n = 3 + int(u(rnd) * 10);
                const double r = 1 + u(rnd) * 40;
                for (int i = 0; i < n; ++i)
                    f.emplace_back(c.x() + (u(rnd) - 0.5) * r, c.y() + (u(rnd) - 0.5) * r);
                break;
            }
            }
            figures.push_back(f);
        }
        const Qt::FillRule rule = nCase % 3 == 0 ? Qt::OddEvenFill : Qt::WindingFill;
        const bool bClip = nCase % 2 == 1;
        const QTransform xf = nCase % 7 == 3 ? QTransform(0.5, 0, 0, -0.5, 3.1, 60.2) : QTransform();
        SCOPED_TRACE("case " + std::to_string(nCase));
        QImage want(80, 64, QImage::Format_RGB32), got(80, 64, QImage::Format_RGB32);
        want.fill(Qt::white);
        got.fill(Qt::white);
        // Taken back through the transform, so that it returns the figures to their places in the
        // small image.
        std::vector<Figure> logical = figures;
        for (Figure& f : logical)
            for (QPointF& p : f)
                p = xf.inverted().map(p);
        for (QImage* img : {&want, &got})
        {
            QPainter g(img);
            if (bClip)
                g.setClipRect(QRect(7, 5, 61, 47));
            const CRasterClipScope scope(g);
            g.setTransform(xf);
            // Built once the transform is set, since both branches pass it logical points.
            const CRasterTarget t(g);
            ASSERT_TRUE(t.IsValid());
            uint32_t nPixel = 0;
            ASSERT_TRUE(CRasterTarget::OpaqueSolid(color, nPixel));
            if (img == &want)
                ReferenceFill(t, logical, rule, nPixel);
            else
            {
                // All figures go in before the single Fill, because the winding is summed across
                // them.
                CScanFill fill(t);
                for (const Figure& f : logical)
                    fill.AddFigure(f.data(), f.size());
                fill.Fill(rule, nPixel);
            }
        }
        const CImageDiff d = DiffImages(want, got);
        nInk += d.nInk;
        ASSERT_EQ(d.nDiffering, 0);
    }
    EXPECT_GT(nInk, 200000);
}

// Where the painter or the brush does not allow it, nothing is drawn and the caller is told.
TEST_F(ScanFillTest, RefusesWhatItCannotDrawAsQtWould)
{
    QPainterPath square;
    square.addRect(10, 10, 50, 50);
    QPainterPath curved;
    curved.addEllipse(10, 10, 50, 50);
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    // QImage shares its data until written to, so this copy keeps the white pixels once painting
    // starts.
    const QImage blank = img;
    QPainter g(&img);
    EXPECT_FALSE(ScanFillPath(g, square, QColor(0, 0, 0, 128)));
    EXPECT_FALSE(ScanFillPath(g, square, QBrush(Qt::black, Qt::CrossPattern)));
    EXPECT_FALSE(ScanFillPath(g, curved, Qt::black));
    g.setRenderHint(QPainter::Antialiasing);
    EXPECT_FALSE(ScanFillPath(g, square, Qt::black));
    // Each setting is undone before the next is tried, so that a refusal has one cause only.
    g.setRenderHint(QPainter::Antialiasing, false);
    g.rotate(5);
    EXPECT_FALSE(ScanFillPath(g, square, Qt::black));
    g.resetTransform();
    g.end();
    EXPECT_EQ(img, blank);
    // The same square is accepted by a fresh painter, which shows that the refusals came from the
    // brush or the painter's state.
    g.begin(&img);
    EXPECT_TRUE(ScanFillPath(g, square, Qt::black));
    g.end();
    EXPECT_EQ(img.pixel(30, 30), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
}

}  // namespace
