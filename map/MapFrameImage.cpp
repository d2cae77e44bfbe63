#include "MapFrameImage.h"

#include "map/VectorMap.h"

#include <QPainter>

CMapFrameImage::CMapFrameImage(QSize size)
    : m_imgMap(size, QImage::Format_RGB32), m_imgOverlay(size, QImage::Format_ARGB32_Premultiplied)
{
    m_imgMap.fill(Qt::white);
    m_imgOverlay.fill(Qt::transparent);
}

void CMapFrameImage::Begin(CVectorMap& map)
{
    m_imgMap.fill(Qt::white);
    map.Invalidate();
}

bool CMapFrameImage::DrawMapSlice(CVectorMap& map, const CMapViewport& viewport)
{
    QPainter p(&m_imgMap);
    return map.Draw(p, viewport);
}

void CMapFrameImage::DrawOverlays(CVectorMap& map, const CMapViewport& viewport)
{
    const bool bEmpty = map.m_rovers.empty() && map.m_controls.empty() && map.m_routes.empty();
    if (bEmpty && m_bOverlayEmpty)
        return;
    m_bOverlayEmpty = bEmpty;
    // A transparent fill: a key colour would tint semi-transparent overlays.
    m_imgOverlay.fill(Qt::transparent);
    if (bEmpty)
        return;
    QPainter p(&m_imgOverlay);
    map.DrawOverlays(p, viewport);
}

QImage CMapFrameImage::Compose() const
{
    if (m_bOverlayEmpty)
        return m_imgMap;
    QImage out = m_imgMap.copy();
    QPainter p(&out);
    p.drawImage(0, 0, m_imgOverlay);
    return out;
}
