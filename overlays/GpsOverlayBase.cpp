/*
 * Converts between screen sizes and map units, and strokes shapes in device pixels. The size
 * functions yield 0 for an unusable scale instead of dividing by it.
 */
#include "overlays/GpsOverlayBase.h"

#include "map/VectorMap.h"

#include <QPainter>

#include <cmath>

namespace GpsOverlay {

int ScaledSize(float nBase, float s)
{
    // At s = 0.01, d is 1 + 0.1 = 1.1 and a base of 1000 gives 909 units, about 9 pixels. A
    // negative s makes d NaN, which the negated test also catches.
    const float d = 100.0f * s + std::sqrt(s);
    if (!(d > 0))
        return 0;
    const float v = nBase / d;
    // Converting a float beyond the int range is undefined, hence the cap.
    return v >= 2147483647.0f ? 2147483647 : int(v);
}

int PinSize(float s)
{
    return ScaledSize(1000.0f, s);
}

QFont LabelFont(const CVectorMap* pMap)
{
    if (pMap && pMap->m_pFonts && pMap->m_nLabelFont >= 0 && pMap->m_nLabelFont < pMap->m_pFonts->GetCount())
        return pMap->m_pFonts->GetAt(pMap->m_nLabelFont);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    return font;
}

float LabelEmPixels(const QFont& font)
{
    if (font.pixelSize() > 0)
        return float(font.pixelSize());
    return font.pointSizeF() > 0 ? float(font.pointSizeF()) : 12.0f;
}

float FontSizeMap(const CVectorMap* pMap)
{
    const float s = pMap ? pMap->m_fScale : 0;
    if (!(s > 0))
        return 0;
    return LabelEmPixels(LabelFont(pMap)) / s;
}

bool ViewHolds(const CMapRect& rc, int32_t x, int32_t y)
{
    return int64_t(rc.x) <= x && x < int64_t(rc.x) + rc.width && int64_t(rc.y) <= y && y < int64_t(rc.y) + rc.height;
}

void StrokePath(QPainter& g, const QPainterPath& path, const QPen& pen)
{
    const QTransform t = g.transform();
    QPen devicePen = pen;
    // The root of the determinant is the mean scale: at 0.01 both ways, a 200-unit pen becomes 2
    // pixels.
    devicePen.setWidthF(pen.widthF() * std::sqrt(std::abs(t.determinant())));
    g.save();
    g.resetTransform();
    g.setBrush(Qt::NoBrush);
    g.setPen(devicePen);
    g.drawPath(t.map(path));
    g.restore();
}

void StrokeLine(QPainter& g, QPointF a, QPointF b, const QPen& pen)
{
    QPainterPath path(a);
    path.lineTo(b);
    StrokePath(g, path, pen);
}

void StrokeEllipse(QPainter& g, const QRectF& rc, const QPen& pen)
{
    QPainterPath path;
    path.addEllipse(rc);
    StrokePath(g, path, pen);
}

}  // namespace GpsOverlay
