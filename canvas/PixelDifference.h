#pragma once
// How far two pictures of one frame differ, pixel by pixel: what the canvas probe and the frame
// parity tests hold the direct drawing path to.

#include <cstdint>

class QImage;

struct CPixelDifference
{
    int64_t nPixels = 0;
    int64_t nDiffering = 0;  // pixels whose colour differs at all
    double Share() const { return nPixels ? double(nDiffering) / double(nPixels) : 1.0; }
};

// Pixels of a and b that differ (pictures of different sizes differ everywhere).
CPixelDifference DifferingPixels(const QImage& a, const QImage& b);
