#pragma once
// The clip rectangle and the image a map layer draws into, recorded once per layer so that
// objects writing pixels themselves need not ask the painter for its clip region (which builds
// a region per call) nor test the device again.

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <cstdint>

class QImage;
class QPainter;

// The image the painter draws into when its pixels are 32-bit words our own code can write as
// Qt's raster engine would (RGB32 or premultiplied ARGB32, device pixel ratio 1); else null.
const QImage* RasterImageOf(const QPainter& g);

// The painter's clip on image as one rectangle in device pixels, not yet cut to the image (the
// image itself without a clip). The clip region is given in logical units, so only a transform
// of whole-pixel shifts maps it back exactly; false for any other, or for a clip of more than
// one rectangle.
bool SingleClipRect(const QPainter& g, const QImage& image, QRect& rc);

class CRasterClipScope
{
public:
    // Records the painter's clip as it is now. Made while the painter's transform is the
    // identity (the layer sets its clip rectangle that way); otherwise, or when the clip is not
    // one rectangle, or the device is not such an image, the record refuses direct writing.
    explicit CRasterClipScope(const QPainter& g);
    ~CRasterClipScope();
    CRasterClipScope(const CRasterClipScope&) = delete;
    CRasterClipScope& operator=(const CRasterClipScope&) = delete;

    // The innermost scope of this thread made for this painter, or null.
    static const CRasterClipScope* Find(const QPainter& g);

    // The clip in device pixels when it is still the one recorded: the painter's clip bounding
    // rectangle, taken to device pixels, must be the recorded one (an object that sets a clip
    // of its own changes it). A clip path set inside the recorded rectangle with the very same
    // bounds would not be seen; map objects set none.
    bool CurrentRect(const QPainter& g, QRect& rc) const;

    const QPainter* m_pPainter;
    const CRasterClipScope* m_pOuter;
    // The image's pixels, null when the record refuses.
    uint8_t* m_pBits = nullptr;
    qsizetype m_nBytesPerLine = 0;
    // The image's size in pixels.
    QSize m_szImage;
    // The clip in device pixels, cut to the image.
    QRect m_rcDevice;
    // The clip as the painter bounds it, before the cut.
    QRect m_rcBounds;
    // The painter had a clip when recorded (without one, the clip is the device).
    bool m_bClipping = false;

private:
    // The last logical clip bounds and transform found to match the record.
    mutable QRectF m_rcLastLogical;
    mutable QTransform m_xfLast;
};
