#include "MovableImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Rows of the buffer are the image's own rows, with c_nMargin spare rows above and below: the
// image's pixels are one block, copied in one piece. A move shifts the window's start by whole
// pixels; pixels carried past a row's end land at the other end of the next row (or the last),
// in what the move uncovered.
struct CMovableImage::CBuffer
{
    explicit CBuffer(QSize size)
        : size(size), nPixels(qsizetype(size.width()) * (size.height() + 2 * c_nMargin)), pData(new QRgb[size_t(nPixels)])
    {
    }
    QSize size;
    qsizetype nPixels;
    std::unique_ptr<QRgb[]> pData;
};

namespace {

// The cleanup of an image made on a buffer: its hold on the buffer ends with it.
void ReleaseBuffer(void* pInfo)
{
    delete static_cast<std::shared_ptr<void>*>(pInfo);
}

}  // namespace

QRgb* CMovableImage::At(qsizetype nPixel) const
{
    return m_pBuffer->pData.get() + nPixel;
}

qsizetype CMovableImage::MaxStart() const
{
    return m_pBuffer->nPixels - qsizetype(m_size.width()) * m_size.height();
}

void CMovableImage::MakeWindow(qsizetype nStart)
{
    m_nStart = nStart;
    m_img = QImage(reinterpret_cast<uchar*>(At(nStart)), m_size.width(), m_size.height(), qsizetype(m_size.width()) * 4,
                   QImage::Format_RGB32, ReleaseBuffer, new std::shared_ptr<void>(m_pBuffer));
}

void CMovableImage::Reset(QSize size)
{
    // The image's hold on the buffer ends here unless a copy of it is held elsewhere.
    m_img = QImage();
    if (!m_pBuffer || m_size != size || m_pBuffer.use_count() != 1)
        m_pBuffer = std::make_shared<CBuffer>(size);
    m_size = size;
    MakeWindow(MaxStart() / 2);
}

bool CMovableImage::IsExclusive() const
{
    // The buffer is held by this object and its image alone, and the image is still the window
    // (a write while it was shared gave it pixels of its own).
    return m_pBuffer && m_img.isDetached() && m_img.constBits() == reinterpret_cast<const uchar*>(At(m_nStart)) &&
           m_pBuffer.use_count() == 2;
}

bool CMovableImage::Move(QPoint d)
{
    const int w = m_size.width(), h = m_size.height();
    if (!IsExclusive() || std::abs(d.x()) >= w || std::abs(d.y()) >= h)
        return false;
    if (d.isNull())
        return true;
    // A pixel at p of the image is at m_nStart + p; moved by d it is at p + nD.
    const qsizetype nD = qsizetype(d.y()) * w + d.x();
    const qsizetype nMax = MaxStart();
    const qsizetype nTo = m_nStart - nD;
    if (nTo >= 0 && nTo <= nMax)
    {
        MakeWindow(nTo);
        return true;
    }
    // The window would leave the buffer: the pixels that stay in view are moved, in one block,
    // to where a window at the far side (room for more moves the same way) shows them moved.
    const qsizetype nStart = nTo < 0 ? nMax : 0;
    const qsizetype nPixels = qsizetype(w) * h;
    const qsizetype p0 = std::max<qsizetype>(0, -nD), p1 = std::min(nPixels, nPixels - nD);
    memmove(At(nStart + nD + p0), At(m_nStart + p0), size_t(p1 - p0) * sizeof(QRgb));
    MakeWindow(nStart);
    return true;
}
