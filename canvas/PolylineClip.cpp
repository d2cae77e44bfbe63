#include "canvas/PolylineClip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// The edges of a rectangle for integer points: x < left exactly when x < ceil(left), x > right
// exactly when x > floor(right) (so the codes are those against the rectangle itself). A NaN
// edge holds no point beyond it, as a comparison with NaN is false.
struct CIntEdges
{
    explicit CIntEdges(const QRectF& rc)
        : nLeft(Below(rc.left())), nRight(Above(rc.right())), nTop(Below(rc.top())), nBottom(Above(rc.bottom()))
    {
    }
    static int64_t Below(double v)
    {
        return std::isnan(v) ? INT64_MIN : int64_t(std::clamp(std::ceil(v), -4e18, 4e18));
    }
    static int64_t Above(double v)
    {
        return std::isnan(v) ? INT64_MAX : int64_t(std::clamp(std::floor(v), -4e18, 4e18));
    }
    int64_t nLeft, nRight, nTop, nBottom;
};

// Cohen-Sutherland outcode of a point against the rectangle.
unsigned OutCode(const QPoint& p, const CIntEdges& rc)
{
    unsigned c = 0;
    if (p.x() < rc.nLeft)
        c |= 1;
    else if (p.x() > rc.nRight)
        c |= 2;
    if (p.y() < rc.nTop)
        c |= 4;
    else if (p.y() > rc.nBottom)
        c |= 8;
    return c;
}

double Length(const QPoint& a, const QPoint& b)
{
    return std::hypot(double(b.x()) - a.x(), double(b.y()) - a.y());
}

}  // namespace

void ClipPolylineRuns(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, const QRectF& rcWindow,
                      std::vector<CClipRun>& out, bool& bCurves, bool bMeasure)
{
    const CIntEdges rc(rcWindow);
    out.clear();
    bCurves = false;
    const size_t n = std::min(p.size(), t.size());
    if (n == 0)
        return;
    const QPoint* const pts = p.data();
    const uint8_t* const types = t.data();
    size_t nLast = 0;       // the point the next segment starts from
    unsigned nLastCode = OutCode(pts[0], rc);
    double dLength = 0;     // along the current figure up to nLast
    bool bOpen = false;     // a run is open and ends at nLast
    auto startFigure = [&](size_t i) {
        nLast = i;
        nLastCode = OutCode(pts[i], rc);
        dLength = 0;
        bOpen = false;
    };
    // A lone point of a figure draws nothing, so no run is made for it. Inlined: it runs for
    // every segment of every line drawn, and its state then stays in registers.
    auto segment = [&](size_t nEnd, unsigned nCodes, double dLen) __attribute__((always_inline)) {
        if (nCodes == 0)
        {
            // Some part may show: extend the open run or start one at the segment's start.
            if (bOpen)
                out.back().nEnd = nEnd + 1;
            else
            {
                out.push_back({nLast, nEnd + 1, dLength});
                bOpen = true;
            }
        }
        else
            bOpen = false;
        dLength += dLen;
    };
    startFigure(0);
    for (size_t i = 1; i < n; ++i)
    {
        switch (types[i])
        {
        case 0: startFigure(i); break;
        case 1:
        {
            const unsigned c = OutCode(pts[i], rc);
            segment(i, nLastCode & c, bMeasure ? Length(pts[nLast], pts[i]) : 0.0);
            nLast = i;
            nLastCode = c;
            break;
        }
        case 3:
        {
            if (i + 2 >= n)
                return;
            bCurves = true;
            const unsigned c1 = OutCode(pts[i], rc), c2 = OutCode(pts[i + 1], rc), c3 = OutCode(pts[i + 2], rc);
            segment(i + 2, nLastCode & c1 & c2 & c3, bMeasure ? Length(pts[nLast], pts[i + 2]) : 0.0);
            nLast = i + 2;
            nLastCode = c3;
            i += 2;
            break;
        }
        default: break;
        }
    }
}
