/*
 * Converts between map units and view pixels, and builds viewports that show a given rectangle or
 * point. The point conversions in both directions go through one transform made from origin,
 * sub-unit part, scale and pixel height, so they stay consistent.
 */
#include "MapViewport.h"

#include <algorithm>
#include <cmath>

CMapRect CMapViewport::GetViewRect() const
{
    if (m_fScale <= 0)
        return {m_ptOrigin.x(), m_ptOrigin.y(), 0, 0};
    // A fraction of a unit past the origin shows part of one more unit at the far side.
    const double w = std::ceil(double(m_size.width()) / m_fScale + m_ptSubUnit.x());
    const double h = std::ceil(double(m_size.height()) / m_fScale + m_ptSubUnit.y());
    // The cap keeps the conversion to int32_t in range at tiny scales.
    return {m_ptOrigin.x(), m_ptOrigin.y(), int32_t(std::min(w, 2.0e9)), int32_t(std::min(h, 2.0e9))};
}

QTransform CMapViewport::GetTransform() const
{
    const double s = m_fScale;
    const double x = double(m_ptOrigin.x()) + m_ptSubUnit.x(), y = double(m_ptOrigin.y()) + m_ptSubUnit.y();
    // With height 600, origin y 1000 and scale 0.5, map y 1000 lands on pixel 600 and map y 1200
    // on pixel 500.
    return QTransform(s, 0, 0, -s, -x * s, double(m_size.height()) + y * s);
}

bool CMapViewport::WholePixelOffset(const CMapViewport& other, QPoint& ptOffset) const
{
    if (m_size != other.m_size || m_fScale != other.m_fScale || !(m_fScale > 0))
        return false;
    const double s = m_fScale;
    // An origin 10 units further right than other's at scale 0.5 gives dx = -5: the picture lies 5
    // pixels to the left.
    const double dx = ((double(other.m_ptOrigin.x()) - m_ptOrigin.x()) + (other.m_ptSubUnit.x() - m_ptSubUnit.x())) * s;
    const double dy = ((double(m_ptOrigin.y()) - other.m_ptOrigin.y()) + (m_ptSubUnit.y() - other.m_ptSubUnit.y())) * s;
    // Far offsets (beyond the view) are no reuse either; the bound keeps the rounding exact.
    if (!(std::abs(dx) < 1e6 && std::abs(dy) < 1e6))
        return false;
    const double rx = std::round(dx), ry = std::round(dy);
    if (std::abs(dx - rx) > 1e-3 || std::abs(dy - ry) > 1e-3)
        return false;
    ptOffset = QPoint(int(rx), int(ry));
    return true;
}

QPointF CMapViewport::MapToClient(QPointF pt) const
{
    return GetTransform().map(pt);
}

QPoint CMapViewport::ClientToMap(QPointF pt) const
{
    const QPointF m = GetTransform().inverted().map(pt);
    // Rounding down, not towards zero, keeps units equally wide across the axes: -0.5 belongs to
    // unit -1.
    return QPoint(int(std::floor(m.x())), int(std::floor(m.y())));
}

CMapViewport CMapViewport::Fit(QSize size, const CMapRect& rc)
{
    // The smaller ratio lets both sides fit; an empty side counts as one unit to avoid dividing by
    // zero.
    const float s = float(std::min(double(size.width()) / std::max(rc.width, 1), double(size.height()) / std::max(rc.height, 1)));
    return CentredAt(size, QPoint(int(rc.x + int64_t(rc.width) / 2), int(rc.y + int64_t(rc.height) / 2)), s);
}

CMapViewport CMapViewport::CentredAt(QSize size, QPoint c, float fScale)
{
    const int32_t w = int32_t(double(size.width()) / fScale), h = int32_t(double(size.height()) / fScale);
    return CMapViewport(size, QPoint(c.x() - w / 2, c.y() - h / 2), fScale);
}
