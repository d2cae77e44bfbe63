/*
 * Keeps a per-thread chain of scopes, each recording one painter's clip and image memory, so that
 * pixel-writing code can look the record up. The constructor links a scope in and fills it only if
 * the image, the transform and the clip all qualify; the destructor unlinks it. Find walks the
 * chain outwards, and CurrentRect compares the painter's present clip with the record before
 * giving the rectangle out.
 */
#include "canvas/RasterClip.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace {
thread_local const CRasterClipScope* s_pInnermost = nullptr;

// The rectangle in device pixels that r (logical) covers under xf, when it lies on whole pixels.
bool DeviceRect(const QTransform& xf, const QRectF& r, QRect& out)
{
    const QRectF d = xf.mapRect(r);
    const double l = std::round(d.left()), t = std::round(d.top()), rr = std::round(d.right()),
                 b = std::round(d.bottom());
    const double tol = 1.0 / 256;
    // NaN passes the tolerance tests, since its comparisons are false, but fails the negated range
    // test, which also keeps the casts to int in range.
    if (std::fabs(d.left() - l) > tol || std::fabs(d.top() - t) > tol || std::fabs(d.right() - rr) > tol ||
        std::fabs(d.bottom() - b) > tol ||
        !(std::fabs(l) < 1e9 && std::fabs(rr) < 1e9 && std::fabs(t) < 1e9 && std::fabs(b) < 1e9))
        return false;
    // QRect takes its last pixel as inside: edges at 10 and 20 give columns 10 to 19.
    out = QRect(QPoint(int(l), int(t)), QPoint(int(rr) - 1, int(b) - 1));
    return true;
}
}  // namespace

const QImage* RasterImageOf(const QPainter& g)
{
    const QPaintEngine* pEngine = g.paintEngine();
    if (!pEngine || pEngine->type() != QPaintEngine::Raster)
        return nullptr;
    const QPaintDevice* pDevice = g.device();
    if (!pDevice || pDevice->devType() != QInternal::Image)
        return nullptr;
    const QImage* pImage = static_cast<const QImage*>(pDevice);
    if ((pImage->format() != QImage::Format_RGB32 && pImage->format() != QImage::Format_ARGB32_Premultiplied) ||
        pImage->devicePixelRatio() != 1.0)
        return nullptr;
    return pImage;
}

bool SingleClipRect(const QPainter& g, const QImage& image, QRect& rc)
{
    if (!g.hasClipping())
    {
        rc = QRect(0, 0, image.width(), image.height());
        return true;
    }
    const QTransform& xf = g.deviceTransform();
    if (xf.type() > QTransform::TxTranslate || xf.dx() != std::round(xf.dx()) || xf.dy() != std::round(xf.dy()))
        return false;
    const QRegion rg = g.clipRegion();
    // An empty region has no rectangles and passes, giving an empty rc.
    if (rg.rectCount() > 1)
        return false;
    rc = rg.boundingRect().translated(int(xf.dx()), int(xf.dy()));
    return true;
}

CRasterClipScope::CRasterClipScope(const QPainter& g) : m_pPainter(&g), m_pOuter(s_pInnermost)
{
    // Linked before the tests, so a scope that refuses still hides an outer one for the same
    // painter.
    s_pInnermost = this;
    const QImage* pImage = RasterImageOf(g);
    if (!pImage || !g.deviceTransform().isIdentity())
        return;
    m_bClipping = g.hasClipping();
    if (!SingleClipRect(g, *pImage, m_rcBounds))
        return;
    // m_rcBounds stays uncut because CurrentRect compares it with the painter's bounds, which may
    // reach beyond the image.
    m_rcDevice = m_rcBounds & QRect(0, 0, pImage->width(), pImage->height());
    // The engine writes into the buffer it took when painting began; the const access does not
    // detach the image from it.
    m_pBits = const_cast<uint8_t*>(pImage->constBits());
    m_nBytesPerLine = pImage->bytesPerLine();
    m_szImage = pImage->size();
}

CRasterClipScope::~CRasterClipScope()
{
    // Scopes end in the reverse order of their making.
    s_pInnermost = m_pOuter;
}

const CRasterClipScope* CRasterClipScope::Find(const QPainter& g)
{
    for (const CRasterClipScope* p = s_pInnermost; p; p = p->m_pOuter)
        if (p->m_pPainter == &g)
            return p;
    return nullptr;
}

bool CRasterClipScope::CurrentRect(const QPainter& g, QRect& rc) const
{
    if (!m_pBits || g.hasClipping() != m_bClipping)
        return false;
    if (m_bClipping)
    {
        const QRectF rcLogical = g.clipBoundingRect();
        const QTransform& xf = g.deviceTransform();
        // Logical bounds change with the transform though the clip does not: device 0 to 100 reads
        // as 0 to 50 at scale 2. Only a new pair is mapped and compared.
        if (rcLogical != m_rcLastLogical || xf != m_xfLast)
        {
            QRect now;
            if (!DeviceRect(xf, rcLogical, now) || now != m_rcBounds)
                return false;
            m_rcLastLogical = rcLogical;
            m_xfLast = xf;
        }
    }
    rc = m_rcDevice;
    return true;
}
