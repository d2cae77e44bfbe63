#pragma once
// One picture in memory as a device-independent bitmap: a Windows bitmap header and its pixel
// rows, stored top row first, with per-pixel access for 8, 16, 24 and 32 bits per pixel. Its
// loader decodes a JPEG file, which may be enciphered with the photo key, into 24-bit rows
// (the building photos of the photo service).

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// BITMAPINFOHEADER, field by field.
struct CBitmapInfoHeader
{
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive although the rows are stored top-down
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// The header and the one colour-table entry that follows it.
struct CBitmapInfo
{
    CBitmapInfoHeader bmiHeader;
    uint32_t bmiColors[1] = {};
};

class CMapBitmap
{
public:
    // Largest pixel block a decoded picture may take; the photos are 640 x 480 at most, so
    // anything near this comes from a damaged or hostile file.
    static constexpr uint64_t c_nMaxImageBytes = uint64_t(128) << 20;

    CMapBitmap();
    virtual ~CMapBitmap();
    CMapBitmap(const CMapBitmap&) = delete;
    CMapBitmap& operator=(const CMapBitmap&) = delete;

    // argb is 0xAARRGGBB. Pixels outside the picture, and depths other than 8, 16, 24 and 32,
    // leave argb unchanged (GetPixel) or the bitmap unchanged (SetPixel).
    virtual void GetPixel(int x, int y, uint32_t& argb) const;
    virtual void SetPixel(int x, int y, uint32_t argb);

    // An empty picture (every byte 0) of the given depth; rows padded to 4 bytes. False for
    // sizes or depths it cannot hold.
    bool Create(int width, int height, int bitCount);

    // Decodes the JPEG file into 24-bit B, G, R rows. bEnciphered: the file is read through the
    // photo crypter with the photo key of the process's cipher keys. On failure (logged) the
    // bitmap keeps its previous picture whole; an unopenable file also shows
    // "Не могу открыть файл %s".
    bool LoadJpeg(const QString& path, bool bEnciphered);

    const CBitmapInfo& GetInfo() const { return m_info; }
    int GetWidth() const { return m_info.bmiHeader.biWidth; }
    int GetHeight() const { return m_info.bmiHeader.biHeight; }
    int GetBitCount() const { return m_info.bmiHeader.biBitCount; }
    int GetStride() const { return m_nStride; }
    const uint8_t* GetBits() const { return m_bits.empty() ? nullptr : m_bits.data(); }
    uint8_t* GetBits() { return m_bits.empty() ? nullptr : m_bits.data(); }

    // The 24-bit picture as an image over a copy of the rows (what the photo window draws);
    // a null image for other depths or no picture.
    QImage ToImage() const;

private:
    uint8_t* PixelAt(int x, int y, int bytes) const;

    CBitmapInfo m_info;
    std::vector<uint8_t> m_bits;
    int m_nStride = 0;
};

// Index of the first image writer whose MIME type equals mimeType exactly (case-sensitive),
// with its format name in *pFormat; -1 when none matches. The photo window saves its photos
// through the format found for "image/jpeg".
int GetEncoderClsid(const QString& mimeType, QByteArray* pFormat);
