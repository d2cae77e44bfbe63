#pragma once
// An image whose picture moves by whole pixels without its pixels being copied: the image is a
// window into a buffer of its own width with spare rows above and below, and a move shifts the
// window's start. Only when the window would leave the buffer are the pixels moved back, once,
// with room for further moves the same way.
//
// The image may be handed out (copies of a QImage share its pixels). While a copy is held
// elsewhere the pixels are not moved or written in place: a move is refused, and a write through
// Image() makes the image a copy of its own, as any shared QImage does. The buffer lives until
// the last image made on it is gone.

#include <QImage>
#include <QPoint>
#include <QSize>

#include <memory>

class CMovableImage
{
public:
    // The spare rows of the buffer above and below the image.
    static constexpr int c_nMargin = 128;

    CMovableImage() = default;
    CMovableImage(const CMovableImage&) = delete;
    CMovableImage& operator=(const CMovableImage&) = delete;

    // An image of the size, in the middle of its buffer (the buffer is reused when it is of the
    // size and nothing else holds its pixels); what it shows is undefined.
    void Reset(QSize size);
    QImage& Image() { return m_img; }
    const QImage& Image() const { return m_img; }
    QSize GetSize() const { return m_img.size(); }
    // Nothing but this object refers to the pixels: they may be moved and written in place.
    bool IsExclusive() const;
    // Moves the picture by ptOffset (a point at p is at p + ptOffset); what it uncovers holds
    // stale pixels. False, with nothing changed, when the pixels are held elsewhere or the move
    // is not smaller than the image.
    bool Move(QPoint ptOffset);

private:
    struct CBuffer;
    // The image over the buffer with its top-left pixel at the buffer's pixel nStart.
    void MakeWindow(qsizetype nStart);
    // The buffer's pixel n, counted from its first.
    QRgb* At(qsizetype n) const;
    // The last pixel a window may start at.
    qsizetype MaxStart() const;

    std::shared_ptr<CBuffer> m_pBuffer;
    QSize m_size;
    // The buffer's pixel the window starts at, from 0 to MaxStart().
    qsizetype m_nStart = 0;
    QImage m_img;
};
