/*
 * Counts differing pixels by bringing both pictures to one 32-bit format, so that equal colours
 * become equal words, and comparing them row by row.
 */
#include "canvas/PixelDifference.h"

#include <QImage>

#include <algorithm>

CPixelDifference DifferingPixels(const QImage& a0, const QImage& b0)
{
    CPixelDifference d;
    if (a0.size() != b0.size())
    {
        // The floor of 1 keeps nDiffering above zero when a0 is empty and b0 is not.
        d.nPixels = d.nDiffering = std::max<int64_t>(1, int64_t(a0.width()) * a0.height());
        return d;
    }
    const QImage a = a0.convertToFormat(QImage::Format_ARGB32), b = b0.convertToFormat(QImage::Format_ARGB32);
    d.nPixels = int64_t(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y)
    {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            d.nDiffering += pa[x] != pb[x];
    }
    return d;
}
