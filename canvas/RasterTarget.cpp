/*
 * Decides once, in the constructor, whether a painter's pixels may be written directly. A failed
 * test returns with m_pBits still null, which is what IsValid reads; the fields are filled
 * together at the end. Image and clip come from the painter's scope if it has one, otherwise from
 * the painter itself.
 */
#include "canvas/RasterTarget.h"

#include "canvas/RasterClip.h"
#include "canvas/SpanSink.h"

#include <QImage>
#include <QPainter>

#include <cmath>

CRasterTarget::CRasterTarget(const QPainter& g)
{
    if (!g.isActive() || g.testRenderHint(QPainter::Antialiasing) || g.opacity() != 1.0)
        return;
    const QPainter::CompositionMode mode = g.compositionMode();
    if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source)
        return;
    const QTransform& xf = g.deviceTransform();
    // Transform types are ordered by complexity, so this turns away rotation, shear and
    // perspective.
    if (xf.type() > QTransform::TxScale || !std::isfinite(xf.m11()) || !std::isfinite(xf.m22()) ||
        !std::isfinite(xf.dx()) || !std::isfinite(xf.dy()) || xf.m11() == 0 || xf.m22() == 0)
        return;

    QRect rc;
    uint8_t* pBits = nullptr;
    qsizetype nBytesPerLine = 0;
    QSize szImage;
    if (const CRasterClipScope* pScope = CRasterClipScope::Find(g))
    {
        // A scope that refuses ends the attempt; the clip region is not tried instead.
        if (!pScope->CurrentRect(g, rc))
            return;
        pBits = pScope->m_pBits;
        nBytesPerLine = pScope->m_nBytesPerLine;
        szImage = pScope->m_szImage;
    }
    else
    {
        const QImage* pImage = RasterImageOf(g);
        if (!pImage)
            return;
        // Without the layer's record the clip region is asked for.
        if (!SingleClipRect(g, *pImage, rc))
            return;
        rc &= QRect(0, 0, pImage->width(), pImage->height());
        pBits = const_cast<uint8_t*>(pImage->constBits());
        nBytesPerLine = pImage->bytesPerLine();
        szImage = pImage->size();
    }
    // An empty clip leaves the target invalid, so users of a valid one have at least one pixel.
    if (rc.isEmpty())
        return;
    m_pBits = pBits;
    m_nBytesPerLine = nBytesPerLine;
    m_szImage = szImage;
    m_rcClip = rc;
    m_dScaleX = xf.m11();
    m_dScaleY = xf.m22();
    m_dDx = xf.dx();
    m_dDy = xf.dy();
}

bool CRasterTarget::OpaqueSolid(const QBrush& brush, uint32_t& nPixel)
{
    if (brush.style() != Qt::SolidPattern)
        return false;
    const QRgb c = brush.color().rgba();
    if (qAlpha(c) != 255)
        return false;
    // At alpha 255 the plain and premultiplied values are the same word.
    nPixel = c;
    return true;
}

CPixelWriter::CPixelWriter(const CRasterTarget& target, uint32_t nPixel)
    : CPixelWriter(target.m_pBits, target.m_nBytesPerLine, nPixel)
{
}
