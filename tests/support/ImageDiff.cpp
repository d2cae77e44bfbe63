/*
 * Brings two pictures of equal size to one 32-bit format and gathers all the figures in a single
 * pass.
 */
#include "ImageDiff.h"

#include <algorithm>
#include <cstdlib>

CImageDiff DiffImages(const QImage& a0, const QImage& b0, int nTolerance, bool bAlpha)
{
    CImageDiff d;
    if (a0.size() != b0.size())
    {
        // At least 1 even when the first picture is empty, so a size mismatch never counts as
        // equal; nPixels stays 0, which makes Share() return 1.
        d.nDiffering = std::max<int64_t>(1, int64_t(a0.width()) * a0.height());
        d.nMaxChannel = 255;
        return d;
    }
    const QImage a = a0.convertToFormat(QImage::Format_ARGB32), b = b0.convertToFormat(QImage::Format_ARGB32);
    d.nPixels = int64_t(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y)
    {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
        {
            d.nInk += pa[x] != 0xFFFFFFFFu;
            if (pa[x] == pb[x])
                continue;
            int m = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                              std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            if (bAlpha)
                m = std::max(m, std::abs(qAlpha(pa[x]) - qAlpha(pb[x])));
            d.nMaxChannel = std::max(d.nMaxChannel, m);
            // The increment runs only past the tolerance test, so the ninth differing pixel is
            // still counted but its position is not kept.
            if (m > nTolerance && ++d.nDiffering <= 8)
                d.first.push_back(QPoint(x, y));
        }
    }
    return d;
}
