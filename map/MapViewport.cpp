#include "MapViewport.h"

#include <algorithm>
#include <cmath>

CMapRect CMapViewport::GetViewRect() const
{
    if (m_fScale <= 0)
        return {m_ptOrigin.x(), m_ptOrigin.y(), 0, 0};
    const double w = std::ceil(double(m_size.width()) / m_fScale);
    const double h = std::ceil(double(m_size.height()) / m_fScale);
    return {m_ptOrigin.x(), m_ptOrigin.y(), int32_t(std::min(w, 2.0e9)), int32_t(std::min(h, 2.0e9))};
}

QTransform CMapViewport::GetTransform() const
{
    const double s = m_fScale;
    return QTransform(s, 0, 0, -s, -double(m_ptOrigin.x()) * s, double(m_size.height()) + double(m_ptOrigin.y()) * s);
}

QPointF CMapViewport::MapToClient(QPointF pt) const
{
    return GetTransform().map(pt);
}

QPoint CMapViewport::ClientToMap(QPointF pt) const
{
    const QPointF m = GetTransform().inverted().map(pt);
    return QPoint(int(std::floor(m.x())), int(std::floor(m.y())));
}

CMapViewport CMapViewport::Fit(QSize size, const CMapRect& rc)
{
    const float s = float(std::min(double(size.width()) / std::max(rc.width, 1), double(size.height()) / std::max(rc.height, 1)));
    return CentredAt(size, QPoint(int(rc.x + int64_t(rc.width) / 2), int(rc.y + int64_t(rc.height) / 2)), s);
}

CMapViewport CMapViewport::CentredAt(QSize size, QPoint c, float fScale)
{
    const int32_t w = int32_t(double(size.width()) / fScale), h = int32_t(double(size.height()) / fScale);
    return CMapViewport(size, QPoint(c.x() - w / 2, c.y() - h / 2), fScale);
}
