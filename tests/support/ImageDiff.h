#pragma once
// The one comparison of two pictures that the drawing tests share: how many pixels differ, by
// how much, where the first of them lie, and how much ink the first picture holds.

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

struct CImageDiff
{
    int64_t nPixels = 0;     // pixels compared
    int64_t nDiffering = 0;  // pixels with a channel apart by more than the tolerance
    int nMaxChannel = 0;     // the largest difference of a channel
    int64_t nInk = 0;        // pixels of the first picture other than opaque white
    std::vector<QPoint> first;  // the first differing pixels, row by row, at most 8

    // Share of the pixels that differ; 1 for pictures of different sizes.
    double Share() const { return nPixels ? double(nDiffering) / double(nPixels) : 1.0; }
};

// Compares a and b pixel by pixel (unpremultiplied ARGB). A pixel differs when a colour channel,
// or the alpha channel when bAlpha, is apart by more than nTolerance. Pictures of different
// sizes differ everywhere.
CImageDiff DiffImages(const QImage& a, const QImage& b, int nTolerance = 0, bool bAlpha = true);
