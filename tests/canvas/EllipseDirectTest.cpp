// Ellipses written straight into the image take the pixels QPainter::drawEllipse gives with the
// same pen, brush and transform: small markers at sub-pixel places, a logical scale as the map
// draws with, unequal axes, no pen or no brush, and markers cut by the clip or the image edge.
// States our drawing does not cover are left to the painter.

#include "canvas/EllipseDirect.h"
#include "support/ImageDiff.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const QSize c_size(64, 48);
const QRgb c_pen = qRgb(0x55, 0x30, 0x20);
const QRgb c_brush = qRgb(0x75, 0x50, 0x40);

struct View
{
    double sx, sy, dx, dy;
};

struct Style
{
    std::string name;
    QPen pen;
    QBrush brush;
};

std::vector<Style> Styles()
{
    QPen cosmetic(QColor(c_pen), 1);
    cosmetic.setCosmetic(true);
    QPen flat(QColor(c_pen), 0);
    flat.setCapStyle(Qt::FlatCap);
    return {{"pen 0 and brush", QPen(QColor(c_pen), 0), QBrush(QColor(c_brush))},
            {"cosmetic pen 1 and brush", cosmetic, QBrush(QColor(c_brush))},
            {"flat pen and brush", flat, QBrush(QColor(c_brush))},
            {"brush only", QPen(Qt::NoPen), QBrush(QColor(c_brush))},
            {"pen only", QPen(QColor(c_pen), 0), QBrush(Qt::NoBrush)}};
}

// The transforms: whole pixels, the map's 1/50 with a fractional shift near the origin and a
// city's millions of units away, unequal axes, a mirror.
const View c_views[] = {{1, 1, 0, 0},
                        {0.02, 0.02, -3.37, 1.81},
                        {0.02, 0.02, -41234.37, -27001.81},
                        {0.75, 0.4, 0.25, -0.6},
                        {-1, 1, 63.5, 0}};

void Begin(QPainter& g, const View& v, const Style& s, const QRect& rcClip)
{
    g.setTransform(QTransform(v.sx, 0, 0, v.sy, v.dx, v.dy));
    g.setPen(s.pen);
    g.setBrush(s.brush);
    if (!rcClip.isNull())
    {
        // The clip is given in device pixels.
        g.save();
        g.resetTransform();
        g.setClipRect(rcClip);
        g.restore();
    }
}

}  // namespace

TEST(EllipseDirectTest, MarkersTakeThePainterPixels)
{
    int nCases = 0, nDiffering = 0, nCasesDiffering = 0;
    for (const Style& s : Styles())
        for (const View& v : c_views)
            for (const QRect& rcClip : {QRect(), QRect(9, 7, 37, 29)})
                for (int r = 1; r <= 8; ++r)
                    for (int k = 0; k < 24; ++k)
                    {
                        // Device centres over the whole image (some cut by the clip or the edge),
                        // at fractions of a pixel that repeat little.
                        const double cx = 2.0 + k * 2.61 + 0.13 * r, cy = 1.0 + k * 1.93 + 0.29 * r;
                        const double rx = r + 0.01 * k, ry = r - 0.25 * (k % 3);
                        const QRectF dev(cx - rx, cy - ry, 2 * rx, 2 * ry);
                        // The logical rectangle whose device image that is.
                        const QRectF rc = QTransform(v.sx, 0, 0, v.sy, v.dx, v.dy).inverted().mapRect(dev);
                        QImage ours(c_size, QImage::Format_RGB32), theirs(c_size, QImage::Format_RGB32);
                        ours.fill(Qt::white);
                        theirs.fill(Qt::white);
                        {
                            // The same size drawn elsewhere first: the outline kept from there is
                            // placed here.
                            QImage other(c_size, QImage::Format_RGB32);
                            QPainter g(&other);
                            Begin(g, v, s, QRect());
                            ASSERT_TRUE(DrawEllipseDirect(g, rc.translated(7.0 / v.sx, 3.0 / v.sy)));
                        }
                        {
                            QPainter g(&ours);
                            Begin(g, v, s, rcClip);
                            ASSERT_TRUE(DrawEllipseDirect(g, rc)) << s.name;
                        }
                        {
                            QPainter g(&theirs);
                            Begin(g, v, s, rcClip);
                            g.drawEllipse(rc);
                        }
                        const int n = int(DiffImages(ours, theirs).nDiffering);
                        ++nCases;
                        nDiffering += n;
                        nCasesDiffering += n != 0;
                        EXPECT_LE(n, 1) << s.name << " view " << v.sx << "," << v.sy << " r=" << r << " k=" << k
                                        << " clip " << !rcClip.isNull();
                    }
    EXPECT_LE(nCasesDiffering * 100, nCases) << nDiffering << " pixels differ";
    RecordProperty("cases", nCases);
    RecordProperty("differing", nDiffering);
}

TEST(EllipseDirectTest, StatesItDoesNotCoverAreLeftToThePainter)
{
    QImage img(c_size, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QRectF rc(10.3, 10.6, 7, 6);
    auto refused = [&](const std::function<void(QPainter&)>& set) {
        QPainter g(&img);
        g.setPen(QPen(QColor(c_pen), 0));
        g.setBrush(QColor(c_brush));
        set(g);
        return !DrawEllipseDirect(g, rc);
    };
    EXPECT_TRUE(refused([](QPainter& g) { g.setRenderHint(QPainter::Antialiasing); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.setBrush(QColor(0x10, 0x20, 0x30, 0x80)); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.setBrush(QBrush(Qt::red, Qt::Dense4Pattern)); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.setPen(QPen(QColor(c_pen), 2)); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.setPen(QPen(QColor(c_pen), 0, Qt::DashLine)); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.setPen(QPen(QColor(0x10, 0x20, 0x30, 0x80), 0)); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.rotate(30); }));
    EXPECT_TRUE(refused([](QPainter& g) { g.setOpacity(0.5); }));
    EXPECT_FALSE(refused([](QPainter&) {}));
    // Nothing was drawn by the refusals: only the last ellipse is on the image.
    QImage ref(c_size, QImage::Format_RGB32);
    ref.fill(Qt::white);
    {
        QPainter g(&ref);
        g.setPen(QPen(QColor(c_pen), 0));
        g.setBrush(QColor(c_brush));
        g.drawEllipse(rc);
    }
    EXPECT_EQ(int(DiffImages(img, ref).nDiffering), 0);
}
