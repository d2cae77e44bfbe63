#pragma once
// Where the scan converter and the line stepper put what they choose: runs of pixels of one row.
// The pixel writer, which writes one opaque pixel value into the frame, is one sink; a test or
// a mask can be another. The converters call the pixel writer without going through the table
// of the interface for every run.

#include "canvas/PixelSpan.h"

#include <QtGlobal>

#include <cstdint>

class CPixelWriter;
class CRasterTarget;

class ISpanSink
{
public:
    virtual ~ISpanSink() = default;
    // Pixels x to x + n - 1 of row y, n >= 1, inside the clip the converter was given.
    virtual void Span(int y, int x, int n) = 0;
    // This sink as the pixel writer, or null.
    virtual CPixelWriter* PixelWriter() { return nullptr; }
};

// Writes one opaque 32-bit pixel value into the rows of an image.
class CPixelWriter final : public ISpanSink
{
public:
    // pBits: the first row, nBytesPerLine apart; they must outlive the writer.
    CPixelWriter(uint8_t* pBits, qsizetype nBytesPerLine, uint32_t nPixel)
        : m_pBits(pBits), m_nBytesPerLine(nBytesPerLine), m_nPixel(nPixel)
    {
    }
    // The pixels of a valid target.
    CPixelWriter(const CRasterTarget& target, uint32_t nPixel);

    void Span(int y, int x, int n) override { FillPixelSpan(Line(y) + x, n, m_nPixel); }
    void Pixel(int y, int x) { Line(y)[x] = m_nPixel; }
    CPixelWriter* PixelWriter() override { return this; }

private:
    uint32_t* Line(int y) const { return reinterpret_cast<uint32_t*>(m_pBits + qsizetype(y) * m_nBytesPerLine); }

    uint8_t* m_pBits;
    qsizetype m_nBytesPerLine;
    uint32_t m_nPixel;
};
