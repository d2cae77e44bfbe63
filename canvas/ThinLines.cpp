#include "canvas/ThinLines.h"

#include "canvas/RasterTarget.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace {

constexpr int c_nCapStart = 1;
constexpr int c_nCapEnd = 2;

int SwapCaps(int nCaps)
{
    return ((nCaps & c_nCapStart) ? c_nCapEnd : 0) | ((nCaps & c_nCapEnd) ? c_nCapStart : 0);
}

// 26.6 fixed point, truncated as the raster engine converts.
int Fixed6(double v)
{
    return int(v * 64.0);
}

// a / b in 16.16 fixed point, a and b in the same units, |a| <= |b|.
int Ratio16(int a, int b)
{
    return int((int64_t(a) * 65536) / b);
}

// The stepping of one segment along its major axis a (minor axis b), ends sorted, in 26.6:
// the pixels whose major-axis centres lie in [a1, a2).
struct CStepping
{
    int a = 0;      // first pixel on the major axis
    int aEnd = 0;   // one past the last
    int b = 0;      // minor coordinate at a, 16.16
    int nInc = 0;   // minor change per pixel, 16.16
};

// The minor position is taken at the pixel's centre where the line climbs and at its leading
// edge where it falls, as the raster engine does.
void PlaceMinor(CStepping& s, int a1)
{
    if (s.a != s.aEnd)
        s.b += int((int64_t(s.a * 64 + (s.nInc > 0 ? 32 : 0) - a1) * s.nInc) >> 6);
}

int MinorAt(const CStepping& s, int a)
{
    return int((int64_t(s.b) + int64_t(a - s.a) * s.nInc) >> 16);
}

// Cuts a segment to lo <= a <= hi along one axis (b is the other), as the raster engine cuts:
// the start first, then the end. Returns 0 when it keeps all, 1 when the end was cut, -1 when
// nothing is left.
int CutAxis(double& a1, double& b1, double& a2, double& b2, double lo, double hi)
{
    if (a1 < lo)
    {
        if (a2 <= lo)
            return -1;
        b1 += (b2 - b1) / (a2 - a1) * (lo - a1);
        a1 = lo;
    }
    else if (a1 > hi)
    {
        if (a2 >= hi)
            return -1;
        b1 += (b2 - b1) / (a2 - a1) * (hi - a1);
        a1 = hi;
    }
    if (a2 < lo || a2 > hi)
    {
        const double edge = a2 < lo ? lo : hi;
        b2 += (b2 - b1) / (a2 - a1) * (edge - a2);
        a2 = edge;
        return 1;
    }
    return 0;
}

}  // namespace

CThinLineStroker::CThinLineStroker(const CThinLineCanvas& canvas, ISpanSink& sink, bool bCaps)
    : m_canvas(canvas), m_sink(sink), m_pWriter(sink.PixelWriter()), m_bCaps(bCaps)
{
    m_dMinX = canvas.rcDevice.left() - 1;
    m_dMaxX = canvas.rcDevice.right() + 2;
    m_dMinY = canvas.rcDevice.top() - 1;
    m_dMaxY = canvas.rcDevice.bottom() + 2;
    m_canvas.rcClip &= canvas.rcDevice;
}

bool CThinLineStroker::Fits(const CThinLineCanvas& canvas)
{
    const QRect& d = canvas.rcDevice;
    return !d.isEmpty() && d.left() > -c_nMaxDeviceSize &&
           d.top() > -c_nMaxDeviceSize && d.right() < c_nMaxDeviceSize && d.bottom() < c_nMaxDeviceSize;
}

// Cuts the segment to the grown device. True when nothing of it is left. A segment cut at its
// end (or dropped) leaves no last pixel for the joins, as the raster engine does.

bool CThinLineStroker::Cut(double& x1, double& y1, double& x2, double& y2)
{
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
    {
        m_last.x = c_nNoPixel;
        return true;
    }
    const int nX = CutAxis(x1, y1, x2, y2, m_dMinX, m_dMaxX);
    const int nY = nX < 0 ? -1 : CutAxis(y1, x1, y2, x2, m_dMinY, m_dMaxY);
    if (nX != 0 || nY != 0)
        m_last.x = c_nNoPixel;
    if (nY < 0)
        return true;
    // Rounding in a cut of far-away ends must not leave the fixed-point range.
    x1 = std::clamp(x1, m_dMinX - 1, m_dMaxX + 1);
    x2 = std::clamp(x2, m_dMinX - 1, m_dMaxX + 1);
    y1 = std::clamp(y1, m_dMinY - 1, m_dMaxY + 1);
    y2 = std::clamp(y2, m_dMinY - 1, m_dMaxY + 1);
    return false;
}

void CThinLineStroker::DrawFigure(const QPointF* p, size_t n, bool bClosed)
{
    m_last = {c_nNoPixel, c_nNoPixel};
    if (n < 2)
        return;
    if (bClosed)
        TakeLastOfClosed(p[n - 2].x(), p[n - 2].y(), p[n - 1].x(), p[n - 1].y());
    int nCaps = !bClosed && m_bCaps ? c_nCapStart : 0;
    for (size_t i = 1; i < n; ++i)
    {
        if (!bClosed && m_bCaps && i == n - 1)
            nCaps |= c_nCapEnd;
        Segment(p[i - 1].x(), p[i - 1].y(), p[i].x(), p[i].y(), nCaps);
        nCaps = 0;
    }
}

void CThinLineStroker::DrawClosedCurveFigure(const QPointF* p, size_t n, QPointF closeFrom, QPointF closeTo)
{
    m_last = {c_nNoPixel, c_nNoPixel};
    if (n < 2)
        return;
    TakeLastOfClosed(closeFrom.x(), closeFrom.y(), closeTo.x(), closeTo.y());
    for (size_t i = 1; i < n; ++i)
        Segment(p[i - 1].x(), p[i - 1].y(), p[i].x(), p[i].y(), 0);
}

void CThinLineStroker::Segment(double x1, double y1, double x2, double y2, int nCaps)
{
    if (Cut(x1, y1, x2, y2))
        return;
    const int fx1 = Fixed6(x1), fy1 = Fixed6(y1), fx2 = Fixed6(x2), fy2 = Fixed6(y2);
    if (std::abs(fx2 - fx1) < std::abs(fy2 - fy1))
        Step<false>(fy1, fx1, fy2, fx2, nCaps);
    else if (fx1 != fx2)
        Step<true>(fx1, fy1, fx2, fy2, nCaps);
}

template<bool bXMajor>
void CThinLineStroker::Step(int a1, int b1, int a2, int b2, int nCaps)
{
    const bool bReversed = a1 > a2;
    if (bReversed)
    {
        std::swap(a1, a2);
        std::swap(b1, b2);
        nCaps = SwapCaps(nCaps);
    }
    const uint8_t nDir = bXMajor ? (bReversed ? c_nLeft : c_nRight) : (bReversed ? c_nUp : c_nDown);
    const uint8_t nAxis = bXMajor ? (c_nLeft | c_nRight) : (c_nUp | c_nDown);
    // Turning back along the same axis: the joint gets half a pixel more, as a cap would.
    if ((m_nLastDir ^ nAxis) == nDir)
        nCaps |= bReversed ? c_nCapEnd : c_nCapStart;
    CStepping s;
    s.nInc = Ratio16(b2 - b1, a2 - a1);
    s.b = b1 * 1024;
    if (nCaps & c_nCapStart)
    {
        a1 -= 32;
        s.b -= s.nInc >> 1;
    }
    if (nCaps & c_nCapEnd)
        a2 += 32;
    s.a = (a1 + 32) >> 6;
    s.aEnd = (a2 + 32) >> 6;
    // A start cap must not move the first pixel off the row (column) where the previous
    // segment ended.
    // (A cut only forgets the last pixel's column, so its row still counts here.)
    if ((nCaps & c_nCapStart) && (bXMajor ? m_last.x : m_last.y) == s.a + 1)
        ++s.a;
    if (s.a == s.aEnd)
        return;
    PlaceMinor(s, a1);
    const int nInc = s.nInc;
    auto pixel = [](int a, int b) { return bXMajor ? CPixel{a, b} : CPixel{b, a}; };
    CPixel first = pixel(s.a, MinorAt(s, s.a));
    CPixel last = pixel(s.aEnd - 1, MinorAt(s, s.aEnd - 1));
    if (bReversed)
        std::swap(first, last);
    const bool bFlat = std::abs(nInc) < (1 << 14);
    if (m_last.x != c_nNoPixel)
    {
        if (first == m_last)
        {
            // The previous segment drew this pixel.
            if (bReversed)
                --s.aEnd;
            else
            {
                ++s.a;
                s.b += nInc;
            }
        }
        else if (m_nLastDir != nDir &&
                 ((bFlat && m_bLastFlat && m_last.x != first.x && m_last.y != first.y) ||
                  std::abs(m_last.x - first.x) > 1 || std::abs(m_last.y - first.y) > 1))
        {
            // A turn would leave a gap: one pixel more at the joint.
            if (bReversed)
                ++s.aEnd;
            else
            {
                --s.a;
                s.b -= nInc;
            }
        }
        else if (m_nLastDir == nDir && std::abs(m_last.x - first.x) <= 1 && std::abs(m_last.y - first.y) > 1)
        {
            // Going on the same way after a jump across: the line moves half a step over.
            s.b += nInc >> 1;
            const int a = bReversed ? s.a : s.aEnd - 1;
            last = pixel(a, MinorAt(s, a));
        }
    }
    m_nLastDir = nDir;
    m_bLastFlat = bFlat;
    // At least one pixel, also where the repeated pixel was the segment's only one.
    Put<bXMajor>(s.a, std::max(s.aEnd, s.a + 1), s.b, nInc);
    m_last = last;
}

template<bool bXMajor>
void CThinLineStroker::Put(int a, int aEnd, int b, int nInc)
{
    if (m_pWriter)
        PutTo<bXMajor>(*m_pWriter, a, aEnd, b, nInc);
    else
        PutTo<bXMajor>(m_sink, a, aEnd, b, nInc);
}

template<bool bXMajor, class TSink>
void CThinLineStroker::PutTo(TSink& sink, int a, int aEnd, int b, int nInc)
{
    const QRect& rc = m_canvas.rcClip;
    const int nMajorLo = bXMajor ? rc.left() : rc.top(), nMajorHi = bXMajor ? rc.right() : rc.bottom();
    const int nMinorLo = bXMajor ? rc.top() : rc.left(), nMinorHi = bXMajor ? rc.bottom() : rc.right();
    const int aLo = std::max(a, nMajorLo), aHi = std::min(aEnd, nMajorHi + 1);
    if (aLo >= aHi)
        return;
    b = int(int64_t(b) + int64_t(aLo - a) * nInc);
    if (bXMajor && std::abs(nInc) < (1 << 14))
    {
        // A flat line: at least four pixels a row, filled as runs.
        for (int i = aLo; i < aHi;)
        {
            const int m = b >> 16;
            int64_t nRun = aHi - i;
            if (nInc > 0)
                nRun = ((int64_t(m + 1) << 16) - b + nInc - 1) / nInc;
            else if (nInc < 0)
                nRun = (int64_t(b) - (int64_t(m) << 16)) / -nInc + 1;
            const int e = int(std::min<int64_t>(aHi, i + nRun));
            if (m >= nMinorLo && m <= nMinorHi)
                sink.Span(m, i, e - i);
            b += (e - i) * nInc;
            i = e;
        }
        return;
    }
    for (int i = aLo; i < aHi; ++i, b += nInc)
    {
        const int m = b >> 16;
        if (m < nMinorLo || m > nMinorHi)
            continue;
        const int x = bXMajor ? i : m, y = bXMajor ? m : i;
        if constexpr (std::is_same_v<TSink, CPixelWriter>)
            sink.Pixel(y, x);
        else
            sink.Span(y, x, 1);
    }
}

// A closed figure starts with the last pixel and direction of its closing segment, so that its
// first segment joins the closing one as any other.
void CThinLineStroker::TakeLastOfClosed(double x1, double y1, double x2, double y2)
{
    m_last = {c_nNoPixel, c_nNoPixel};
    if (Cut(x1, y1, x2, y2))
        return;
    const int fx1 = Fixed6(x1), fy1 = Fixed6(y1), fx2 = Fixed6(x2), fy2 = Fixed6(y2);
    const bool bXMajor = !(std::abs(fx2 - fx1) < std::abs(fy2 - fy1));
    if (bXMajor && fx1 == fx2)
        return;
    int a1 = bXMajor ? fx1 : fy1, b1 = bXMajor ? fy1 : fx1, a2 = bXMajor ? fx2 : fy2, b2 = bXMajor ? fy2 : fx2;
    const bool bReversed = a1 > a2;
    if (bReversed)
    {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    CStepping s;
    s.nInc = Ratio16(b2 - b1, a2 - a1);
    s.b = b1 * 1024;
    s.a = (a1 + 32) >> 6;
    s.aEnd = (a2 + 32) >> 6;
    if (s.a == s.aEnd)
        return;
    PlaceMinor(s, a1);
    const int a = bReversed ? s.a : s.aEnd - 1;
    const int b = MinorAt(s, a);
    m_last = bXMajor ? CPixel{a, b} : CPixel{b, a};
    m_nLastDir = bXMajor ? (bReversed ? c_nLeft : c_nRight) : (bReversed ? c_nUp : c_nDown);
    m_bLastFlat = std::abs(s.nInc) < (1 << 14);
}

bool IsThinOpaquePen(const QPen& pen, uint32_t& nPixel)
{
    // Thinner cosmetic pens and thin non-cosmetic ones are drawn by Qt with a reduced opacity.
    return pen.style() == Qt::SolidLine && (pen.widthF() == 0 || (pen.isCosmetic() && pen.widthF() == 1)) &&
           CRasterTarget::OpaqueSolid(pen.brush(), nPixel);
}

CThinLineCanvas ThinLineCanvasOf(const CRasterTarget& target)
{
    CThinLineCanvas canvas;
    canvas.rcDevice = QRect(QPoint(0, 0), target.m_szImage);
    canvas.rcClip = target.m_rcClip;
    return canvas;
}

bool StrokeThinRuns(QPainter& g, const std::vector<QPoint>& p, const std::vector<uint8_t>& t,
                    const std::vector<CClipRun>& runs, const QPen& pen)
{
    uint32_t nPixel = 0;
    if (!IsThinOpaquePen(pen, nPixel))
        return false;
    const CRasterTarget target(g);
    if (!target.IsValid())
        return false;
    const CThinLineCanvas canvas = ThinLineCanvasOf(target);
    if (!CThinLineStroker::Fits(canvas))
        return false;
    CPixelWriter writer(target, nPixel);
    CThinLineStroker stroker(canvas, writer, pen.capStyle() != Qt::FlatCap);
    thread_local std::vector<QPointF> q;
    const size_t n = std::min(p.size(), t.size());
    // As the path takes the points: a move starts a figure, a line to where the path already
    // is adds nothing, and a figure is closed when it ends where it began.
    QPoint first, last;
    auto flush = [&] {
        stroker.DrawFigure(q.data(), q.size(), q.size() > 1 && first == last);
        q.clear();
    };
    for (const CClipRun& r : runs)
    {
        const size_t nEnd = std::min(r.nEnd, n);
        for (size_t i = r.nFirst; i < nEnd; ++i)
        {
            if (i == r.nFirst || t[i] == 0)
            {
                flush();
                first = last = p[i];
                q.push_back(target.Map(QPointF(p[i])));
            }
            else if (t[i] == 1 && p[i] != last)
            {
                last = p[i];
                q.push_back(target.Map(QPointF(p[i])));
            }
        }
        flush();
    }
    return true;
}
