#include "MapFrameImage.h"

#include "map/VectorMap.h"

#include <QPainter>

#include <cstring>

namespace {

// Clears the map image to white. White is all ones in a 32-bit pixel, so the whole buffer is one
// memset: about 30 % cheaper than the image's own fill for a full-screen frame.
void ClearToWhite(QImage& img)
{
    const QImage::Format f = img.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied)
        memset(img.bits(), 0xFF, size_t(img.sizeInBytes()));
    else
        img.fill(Qt::white);
}

}  // namespace

CMapFrameImage::CMapFrameImage(QSize size)
    : m_imgMap(size, QImage::Format_RGB32), m_imgOverlay(size, QImage::Format_ARGB32_Premultiplied)
{
    m_imgMap.fill(Qt::white);
    m_imgOverlay.fill(Qt::transparent);
}

void CMapFrameImage::Begin(CVectorMap& map)
{
    ClearToWhite(m_imgMap);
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
