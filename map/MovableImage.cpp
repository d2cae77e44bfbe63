#include "MovableImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

struct CMovableImage::CBuffer
{
    explicit CBuffer(QSize size)
        : size(size.width() + 2 * c_nMargin, size.height() + 2 * c_nMargin), nBytesPerLine(qsizetype(this->size.width()) * 4),
          pData(new uchar[size_t(nBytesPerLine) * size_t(this->size.height())])
    {
    }
    QSize size;
    qsizetype nBytesPerLine;
    std::unique_ptr<uchar[]> pData;
};

namespace {

// The cleanup of an image made on a buffer: its hold on the buffer ends with it.
void ReleaseBuffer(void* pInfo)
{
    delete static_cast<std::shared_ptr<void>*>(pInfo);
}

}  // namespace

uchar* CMovableImage::At(QPoint pt) const
{
    return m_pBuffer->pData.get() + qsizetype(pt.y()) * m_pBuffer->nBytesPerLine + qsizetype(pt.x()) * 4;
}

void CMovableImage::MakeWindow(QPoint ptWindow)
{
    m_ptWindow = ptWindow;
    m_img = QImage(At(ptWindow), m_size.width(), m_size.height(), m_pBuffer->nBytesPerLine, QImage::Format_RGB32, ReleaseBuffer,
                   new std::shared_ptr<void>(m_pBuffer));
}

void CMovableImage::Reset(QSize size)
{
    // The image's hold on the buffer ends here unless a copy of it is held elsewhere.
    m_img = QImage();
    if (!m_pBuffer || m_size != size || m_pBuffer.use_count() != 1)
        m_pBuffer = std::make_shared<CBuffer>(size);
    m_size = size;
    MakeWindow(QPoint(c_nMargin, c_nMargin));
}

bool CMovableImage::IsExclusive() const
{
    // The buffer is held by this object and its image alone, and the image is still the window
    // (a write while it was shared gave it pixels of its own).
    return m_pBuffer && m_img.isDetached() && m_img.constBits() == At(m_ptWindow) && m_pBuffer.use_count() == 2;
}

bool CMovableImage::Move(QPoint d)
{
    const int w = m_size.width(), h = m_size.height();
    if (!IsExclusive() || std::abs(d.x()) >= w || std::abs(d.y()) >= h)
        return false;
    if (d.isNull())
        return true;
    const int nMax = 2 * c_nMargin;
    const QPoint ptTo = m_ptWindow - d;
    auto inside = [nMax](int v) { return v >= 0 && v <= nMax; };
    if (inside(ptTo.x()) && inside(ptTo.y()))
    {
        MakeWindow(ptTo);
        return true;
    }
    // The window would leave the buffer: the pixels that stay in view are moved to where a window
    // at the far side (room for more moves the same way) shows them moved.
    auto place = [&](int nTo, int nD) { return inside(nTo) ? nTo : nD > 0 ? nMax : 0; };
    const QPoint ptWindow(place(ptTo.x(), d.x()), place(ptTo.y(), d.y()));
    const int u0 = std::max(0, -d.x()), u1 = w - std::max(0, d.x());
    const int v0 = std::max(0, -d.y()), v1 = h - std::max(0, d.y());
    const uchar* pFrom = At(m_ptWindow + QPoint(u0, v0));
    uchar* pTo = At(ptWindow + d + QPoint(u0, v0));
    const qsizetype bpl = m_pBuffer->nBytesPerLine;
    const size_t nRow = size_t(u1 - u0) * 4;
    // Rows are taken before they are written over: from the last when they move to later bytes.
    if (pTo > pFrom)
        for (int r = v1 - v0 - 1; r >= 0; --r)
            memmove(pTo + r * bpl, pFrom + r * bpl, nRow);
    else if (pTo < pFrom)
        for (int r = 0; r < v1 - v0; ++r)
            memmove(pTo + r * bpl, pFrom + r * bpl, nRow);
    MakeWindow(ptWindow);
    return true;
}
