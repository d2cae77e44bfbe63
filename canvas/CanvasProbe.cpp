/*
 * Draws one small fixed scene through CMapCanvas twice, with direct drawing on and off, and
 * compares the two images to decide whether direct drawing may stay on. CheckDirectPixels asks its
 * draw function for both frames; by default that is DrawCanvasProbe, which sets the switch, paints
 * DrawScene into a fresh image and puts the switch back. The two frames share all their input, so
 * a differing pixel comes from the drawing path. The switch is process-wide state, and a failed
 * comparison leaves it off.
 */
#include "canvas/CanvasProbe.h"

#include "canvas/MapCanvas.h"
#include "canvas/PixelDifference.h"
#include "canvas/TextCache.h"

#include "core/Log.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A figure of the map's point types: the first point starts it, the others are lines.
void AddFigure(std::vector<QPoint>& p, std::vector<uint8_t>& t, std::initializer_list<QPoint> points)
{
    // Types are 0 for a start and 1 for a line. Calls append, so several figures can share one
    // pair of lists, which must be cleared together.
    bool bFirst = true;
    for (const QPoint& pt : points)
    {
        p.push_back(pt);
        t.push_back(bFirst ? 0 : 1);
        bFirst = false;
    }
}

QPen LinePen(QColor colour, double dWidth, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(colour);
    pen.setWidthF(dWidth);
    pen.setCapStyle(cap);
    pen.setJoinStyle(join);
    return pen;
}

// What the map draws, in map units under a y-up transform of a quarter pixel a unit, and the
// labels in pixels.
void DrawScene(QPainter& g)
{
    // Set before the map transform, so the rectangle is in device pixels.
    g.setClipRect(QRect(QPoint(0, 0), QSize(g.device()->width(), g.device()->height())));
    CMapCanvas c(g);
    // The fractional shifts keep corners off whole pixels: unit point (20, 20) lands at (5.3,
    // 170.4) in the 176-pixel-high frame.
    const QTransform map(0.25, 0, 0, -0.25, 0.3, g.device()->height() - 0.6);
    g.setTransform(map);
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setCompositionMode(QPainter::CompositionMode_Source);

    std::vector<QPoint> p;
    std::vector<uint8_t> t;
    // Blocks: a concave figure with a hole, a star crossing itself.
    AddFigure(p, t, {{20, 20}, {300, 30}, {310, 250}, {170, 140}, {30, 260}});
    // Lies inside the first figure, so the odd-even rule leaves it empty, as it does the star's
    // doubly wound middle.
    AddFigure(p, t, {{60, 60}, {120, 60}, {120, 110}, {60, 110}});
    AddFigure(p, t, {{400, 40}, {470, 250}, {520, 30}, {380, 180}, {560, 170}});
    c.FillFigures(p, t, Qt::OddEvenFill, QColor(230, 200, 160));
    QPainterPath path;
    path.moveTo(600, 30);
    path.lineTo(760, 60);
    path.lineTo(690, 230);
    path.closeSubpath();
    c.FillPath(path, QColor(180, 210, 170));
    g.setPen(QPen(QColor(90, 90, 90), 0));
    c.DrawPath(path.translated(240, 80), QColor(200, 180, 180));

    // Streets: one-pixel, round and dashed lines crossing the frame and leaving it.
    p.clear();
    t.clear();
    AddFigure(p, t, {{-40, 300}, {200, 330}, {420, 290}, {430, 600}, {1100, 620}});
    AddFigure(p, t, {{800, 20}, {803, 400}, {1000, 410}});
    c.StrokePolyline(p, t, QPen(QColor(60, 60, 60), 0));
    p.clear();
    t.clear();
    AddFigure(p, t, {{30, 420}, {250, 380}, {330, 520}, {600, 470}, {640, 340}, {980, 300}});
    c.StrokePolyline(p, t, LinePen(QColor(250, 240, 150), 26, Qt::RoundCap, Qt::RoundJoin));
    QPen dashed = LinePen(QColor(255, 255, 255), 12, Qt::FlatCap, Qt::RoundJoin);
    // Dash lengths count in pen widths: 3 and 2 times 12 units give 9 pixels on and 6 off.
    dashed.setDashPattern({3, 2});
    c.StrokePolyline(p, t, dashed);

    // A park with its outline, and point markers.
    p.clear();
    t.clear();
    AddFigure(p, t, {{700, 460}, {900, 470}, {960, 600}, {760, 620}, {690, 560}});
    g.setPen(QPen(QColor(40, 120, 40), 0));
    g.setBrush(QColor(150, 220, 150));
    c.FillAndStrokeClosed(p, t);
    g.setPen(QPen(QColor(0, 0, 0), 0));
    g.setBrush(QColor(250, 60, 60));
    for (int i = 0; i < 5; ++i)
        c.Ellipse(QRectF(80 + 37.3 * i, 560 - 11.7 * i, 22 + i, 22 + i));

    // Labels: upright names, a turned text and street letters.
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    g.setFont(font);
    g.setPen(QColor(20, 20, 90));
    const QString name = QStringLiteral("Тверская 12");
    c.UprightText(QPointF(12.4, 40.7), name, CachedText(g, name));
    const QTransform turned = QTransform().translate(150.6, 120.2).rotate(-23);
    g.save();
    g.resetTransform();
    const QString area = QStringLiteral("Парк Победы");
    c.Text(font, QColor(30, 100, 30), turned, QPointF(0, 9), area, CachedText(font, g.device(), turned, area));
    const QString street = QStringLiteral("Садовая");
    std::vector<QTransform> turns;
    std::vector<QChar> chars;
    for (int i = 0; i < int(street.size()); ++i)
    {
        // The seven letters turn from -14 to 4 degrees, each with its own sub-pixel position.
        turns.push_back(QTransform().translate(40.3 + 8.2 * i, 140.6 - 2.1 * i).rotate(-14.0 + 3 * i));
        chars.push_back(street[i]);
    }
    c.Letters(turns.data(), chars.data(), chars.size());
    g.restore();
}

}  // namespace

QImage DrawCanvasProbe(bool bDirect)
{
    const unsigned nWas = CMapCanvas::GetDirectPrimitives();
    CMapCanvas::SetDirectEnabled(bDirect);
    QImage img(256, 176, QImage::Format_RGB32);
    // A new QImage holds undefined pixels; without this fill, untouched background could count as
    // a difference.
    img.fill(QColor(220, 230, 240));
    {
        // The inner scope ends the painter before the image is returned.
        QPainter g(&img);
        DrawScene(g);
    }
    CMapCanvas::SetDirectPrimitives(nWas);
    return img;
}

bool CheckDirectPixels(const std::function<QImage(bool)>& draw)
{
    if (!CMapCanvas::IsDirectEnabled())
        return false;
    // C++ leaves open which call runs first, so draw must not depend on the order.
    const CPixelDifference d = DifferingPixels(draw(true), draw(false));
    // For 256 by 176, or 45056 pixels, the bound is 90.1: 90 differing pixels pass and 91 fail.
    if (d.Share() <= c_dMaxDirectPixelShare)
        return true;
    CMapCanvas::SetDirectEnabled(false);
    LogMessage("Direct map drawing is off: the probe frame differs from the painter's in %lld of %lld pixels\n",
               static_cast<long long>(d.nDiffering), static_cast<long long>(d.nPixels));
    return false;
}
