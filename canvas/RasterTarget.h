#pragma once
// Direct access to the pixels a painter draws into, for our own fills and lines where the
// painter's state makes them equal to what Qt's raster engine would write: a 32-bit image
// (RGB32 or premultiplied ARGB32) of device pixel ratio 1, no antialiasing, SourceOver or
// Source, full opacity, a transform that only scales and translates, and a clip that is one
// rectangle. Anything else is left to the painter.

#include <QBrush>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <cstdint>

class QPainter;

class CRasterTarget
{
public:
    // Decides from the painter's state; cheap when the layer drawing set up a
    // CRasterClipScope for this painter (canvas/RasterClip.h), otherwise the clip costs a region.
    explicit CRasterTarget(const QPainter& g);

    // Direct pixel writing is allowed.
    bool IsValid() const { return m_pBits != nullptr; }

    // The 32-bit pixel an opaque solid brush writes (premultiplied, alpha 255), or false for
    // any other brush.
    static bool OpaqueSolid(const QBrush& brush, uint32_t& nPixel);

    // Device pixels of a logical point.
    QPointF Map(QPointF p) const { return {p.x() * m_dScaleX + m_dDx, p.y() * m_dScaleY + m_dDy}; }
    uint32_t* Line(int y) const { return reinterpret_cast<uint32_t*>(m_pBits + qsizetype(y) * m_nBytesPerLine); }

    uint8_t* m_pBits = nullptr;
    qsizetype m_nBytesPerLine = 0;
    // The whole image the pixels belong to (the painter's device).
    QSize m_szImage;
    // The pixels that may be written (device pixels, never empty when valid).
    QRect m_rcClip;
    // Logical to device: x' = x * sx + dx, y' = y * sy + dy.
    double m_dScaleX = 1, m_dScaleY = 1, m_dDx = 0, m_dDy = 0;
};
