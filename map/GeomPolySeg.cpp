/*
 * Builds line and cubic Bezier segments of a polyline and finds points on them by distance. Create
 * wraps existing vertices without copying them, while FitPoints lengthens a run point by point and
 * turns the last acceptable least-squares solution into points the segment owns. Either way the
 * length is measured as soon as the points are known, because GetPointAt turns a distance into a
 * curve parameter through m_dStart and m_dLength.
 */
#include "GeomPolySeg.h"

#include "core/GeomLine.h"
#include "core/Matrix.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Degenerate control points (coinciding or nearly so) make the halves' integer midpoints stop
// changing; the refinement ends here instead of recursing for ever.
constexpr int c_nMaxSplitDepth = 20;

double Dist(QPoint a, QPoint b)
{
    // The subtraction is done in double, since the difference of two far apart int coordinates
    // could overflow.
    const double dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
    return std::sqrt(dx * dx + dy * dy);
}

double PolygonLength(const QPoint p[4])
{
    return Dist(p[0], p[1]) + Dist(p[1], p[2]) + Dist(p[2], p[3]);
}

QPoint Mid(QPoint a, QPoint b)
{
    // The sum is taken in 64 bits to avoid overflow. The division truncates towards zero: 3 and 0
    // give 1, -3 and 0 give -1.
    return QPoint(int((int64_t(a.x()) + b.x()) / 2), int((int64_t(a.y()) + b.y()) / 2));
}

double SplitLength(const QPoint p[4], double dLength, int nDepth)
{
    // All control points coincide here; returning now avoids dividing by zero below.
    if (dLength == 0)
        return 0;
    const QPoint m01 = Mid(p[0], p[1]), m12 = Mid(p[1], p[2]), m23 = Mid(p[2], p[3]);
    const QPoint m012 = Mid(m01, m12), m123 = Mid(m12, m23);
    const QPoint m = Mid(m012, m123);
    const QPoint left[4] = { p[0], m01, m012, m };
    const QPoint right[4] = { m, m123, m23, p[3] };
    const double dLeft = PolygonLength(left), dRight = PolygonLength(right);
    // With a whole of 100 and halves adding up to 99.5, the ratio is off by 0.005 and 99.5 is the
    // answer. Otherwise each half is refined against its own polygon length.
    if (std::fabs((dLeft + dRight) / dLength - 1) < 0.01 || nDepth >= c_nMaxSplitDepth)
        return dLeft + dRight;
    return SplitLength(left, dLeft, nDepth + 1) + SplitLength(right, dRight, nDepth + 1);
}

// p + trunc(d) without overflow.
int32_t Offset(int32_t p, double d)
{
    // The offset loses its fraction before it is added: 10 and -0.5 give 10, not 9.
    return TruncToInt32(double(p) + std::trunc(d));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CGeomPolySeg

QPoint CGeomPolySeg::GetPointAt(double) const
{
    return QPoint(0, 0);
}

QPoint* CGeomPolySeg::AllocatePoints(int n)
{
    // This frees a previous array of the segment, so pointers taken from it earlier become
    // invalid.
    m_ownPoints = std::make_unique<QPoint[]>(size_t(n));
    m_pPoints = m_ownPoints.get();
    m_nPoints = n;
    m_bOwnsPoints = true;
    return m_ownPoints.get();
}

void CGeomPolySeg::ReferPoints(const QPoint* pts, int n)
{
    // The segment's own array is freed first, so pts must not point into it.
    m_ownPoints.reset();
    m_pPoints = pts;
    m_nPoints = n;
    m_bOwnsPoints = false;
}

std::unique_ptr<CGeomPolySeg> CGeomPolySeg::Create(const QPoint* pts, const uint8_t* types, int nCount, int& nUsed,
                                                   double dStart)
{
    nUsed = 0;
    // The count is tested first, so types[0] and types[1] are read only when they exist. On each
    // null return nUsed stays 0.
    if (nCount < 2 || (types[0] != kindMove && types[0] != kindLine && types[0] != kindBezier))
        return nullptr;
    if (types[1] == kindBezier) {
        if (nCount < 4)
            return nullptr;
        return std::make_unique<CGeomSegBezier>(pts, nUsed, dStart);
    }
    return std::make_unique<CGeomSegLine>(pts, nUsed, dStart);
}

std::unique_ptr<CGeomPolySeg> CGeomPolySeg::FitPoints(const QPoint* pts, int nCount, int& nUsed, double dTolerance,
                                                      double dStart, bool bPinEnds, bool bAllowLine)
{
    nUsed = 0;
    if (nCount < 2)
        return nullptr;
    // Two or three points are too few for the cubic's four unknowns. The first two become an exact
    // line, whatever the tolerance and bAllowLine say.
    if (nCount < 4) {
        nUsed = 2;
        return std::make_unique<CGeomSegLine>(pts[0], pts[1], dStart);
    }

    CRMatrix M(4, 4);
    CRVector X(4), Y(4), cx(4), cy(4);
    CRMatrix L(2, 2);
    CRVector LX(2), LY(2), lx(2), ly(2);
    std::vector<double> s(size_t(nCount), 0.0);
    std::unique_ptr<CGeomSegLine> pLine;
    std::unique_ptr<CGeomSegBezier> pBezier;
    int nUsedLine = 0, nUsedBezier = 0;

    for (int i = 0; i < nCount; ++i) {
        // s is the running chord length, the parameter of both fits: (0,0), (3,4), (3,10) give 0,
        // 5, 11.
        if (i > 0)
            s[size_t(i)] = s[size_t(i) - 1] + Dist(pts[i - 1], pts[i]);
        const double si = s[size_t(i)];
        // Element (r, c) of the normal equations sums s^(r+c); with r and c up to 3, powers up to
        // 6 are needed.
        double pw[7];
        pw[0] = 1;
        for (int k = 1; k < 7; ++k)
            pw[k] = pw[k - 1] * si;
        const double px = pts[i].x(), py = pts[i].y();

        int nFirstSummed = 0;
        if (bPinEnds) {
            // The cubic goes through the first point and the current one.
            M.ElementAt(0, 0) = 1;
            M.ElementAt(0, 1) = M.ElementAt(0, 2) = M.ElementAt(0, 3) = 0;
            X.ElementAt(0) = pts[0].x();
            Y.ElementAt(0) = pts[0].y();
            // Row 1 is overwritten on each pass because the pinned end moves on with the current
            // point. Rows 2 and 3 keep their sums.
            for (int c = 0; c < 4; ++c)
                M.ElementAt(1, c) = pw[c];
            X.ElementAt(1) = px;
            Y.ElementAt(1) = py;
            nFirstSummed = 2;
        }
        // The sums carry over from pass to pass, so a longer run only adds its new point. This
        // needs M, X and Y to start at zero.
        for (int r = nFirstSummed; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                M.ElementAt(r, c) += pw[r + c];
            X.ElementAt(r) += pw[r] * px;
            Y.ElementAt(r) += pw[r] * py;
        }
        if (i < 3)
            continue;

        // The upper left 2 x 2 block is the line's own system. With pinned ends it describes the
        // line through the first and the current point.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c)
                L.ElementAt(r, c) = M.ElementAt(r, c);
            LX.ElementAt(r) = X.ElementAt(r);
            LY.ElementAt(r) = Y.ElementAt(r);
        }
        try {
            // M serves two solves and its sums go on into the next pass, so solving must leave M,
            // X and Y unchanged.
            SolveLinearSystem(M, cx, X);
            SolveLinearSystem(M, cy, Y);
            SolveLinearSystem(L, lx, LX);
            SolveLinearSystem(L, ly, LY);
        } catch (const CMatrixException&) {
            continue;  // e.g. repeated points; the next point may give a solvable system
        }

        double dErrCubic = 0, dErrLine = 0;
        // A new point changes the coefficients, so the whole run is measured again. The largest
        // single deviation counts, not the average.
        for (int k = 0; k <= i; ++k) {
            const double sk = s[size_t(k)];
            const double qx = cx.ElementAt(0) + sk * (cx.ElementAt(1) + sk * (cx.ElementAt(2) + sk * cx.ElementAt(3)));
            const double qy = cy.ElementAt(0) + sk * (cy.ElementAt(1) + sk * (cy.ElementAt(2) + sk * cy.ElementAt(3)));
            const double lxk = lx.ElementAt(0) + sk * lx.ElementAt(1);
            const double lyk = ly.ElementAt(0) + sk * ly.ElementAt(1);
            dErrCubic = std::max(dErrCubic, std::hypot(qx - pts[k].x(), qy - pts[k].y()));
            dErrLine = std::max(dErrLine, std::hypot(lxk - pts[k].x(), lyk - pts[k].y()));
        }

        // A line that misses the tolerance does not end the loop; only the cubic does. A later
        // point can therefore still make the line acceptable and move nUsedLine forward.
        if (dErrLine < dTolerance && bAllowLine) {
            if (!pLine)
                pLine = std::make_unique<CGeomSegLine>();
            const double xc[2] = { lx.ElementAt(0), lx.ElementAt(1) };
            const double yc[2] = { ly.ElementAt(0), ly.ElementAt(1) };
            pLine->SetFromLinear(xc, yc, dStart, si);
            nUsedLine = i + 1;
        }
        if (dErrCubic >= dTolerance)
            break;
        if (!pBezier)
            pBezier = std::make_unique<CGeomSegBezier>();
        const double xc[4] = { cx.ElementAt(0), cx.ElementAt(1), cx.ElementAt(2), cx.ElementAt(3) };
        const double yc[4] = { cy.ElementAt(0), cy.ElementAt(1), cy.ElementAt(2), cy.ElementAt(3) };
        pBezier->SetFromCubic(xc, yc, dStart, si);
        nUsedBezier = i + 1;
    }

    if (pLine && pBezier) {
        // The cubic wins only when it is at least three times as long as the line: against a line
        // of 100, a cubic of 250 loses and one of 300 wins.
        if (pBezier->GetLength() < 3 * pLine->GetLength()) {
            nUsed = nUsedLine;
            return pLine;
        }
        nUsed = nUsedBezier;
        return pBezier;
    }
    if (pLine) {
        nUsed = nUsedLine;
        return pLine;
    }
    if (pBezier) {
        nUsed = nUsedBezier;
        return pBezier;
    }
    // Neither shape was ever accepted; nUsed is still 0, so a caller cannot advance by it.
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// CGeomSegLine

CGeomSegLine::CGeomSegLine(QPoint p0, QPoint p1, double dStart)
{
    QPoint* p = AllocatePoints(2);
    p[0] = p0;
    p[1] = p1;
    m_dStart = dStart;
    m_dLength = Dist(p0, p1);
}

CGeomSegLine::CGeomSegLine(const QPoint* pts, int& nUsed, double dStart)
{
    ReferPoints(pts, 2);
    nUsed = 2;
    m_dStart = dStart;
    m_dLength = Dist(pts[0], pts[1]);
}

QPoint CGeomSegLine::GetPointAt(double dDistance) const
{
    if (!m_pPoints)
        return QPoint(0, 0);
    const QPoint p0 = m_pPoints[0], p1 = m_pPoints[1];
    if (m_dLength == 0)
        return p0;
    // A segment starting at 100 with length 50 gives t = 0.5 for distance 125.
    const double t = (dDistance - m_dStart) / m_dLength;
    return QPoint(TruncToInt32((double(p1.x()) - p0.x()) * t + p0.x()),
                  TruncToInt32((double(p1.y()) - p0.y()) * t + p0.y()));
}

void CGeomSegLine::SetFromLinear(const double xc[2], const double yc[2], double dStart, double dS)
{
    // FitPoints calls this repeatedly on one object, so an array of the right size is reused.
    QPoint* p = (m_ownPoints && m_nPoints == 2) ? m_ownPoints.get() : AllocatePoints(2);
    p[0] = QPoint(TruncToInt32(xc[0]), TruncToInt32(yc[0]));
    // The end is offset from the truncated start. For xc = {10.6, 0.5} and dS = 9 the points are
    // 10 and 14, though 10.6 + 4.5 is 15.1. The length is then measured between these integer
    // points and may differ from dS.
    p[1] = QPoint(Offset(p[0].x(), xc[1] * dS), Offset(p[0].y(), yc[1] * dS));
    m_dStart = dStart;
    m_dLength = Dist(p[0], p[1]);
}

// ---------------------------------------------------------------------------------------------
// CGeomSegBezier

CGeomSegBezier::CGeomSegBezier(const QPoint* pts, int& nUsed, double dStart)
{
    ReferPoints(pts, 4);
    nUsed = 4;
    m_dStart = dStart;
    CalcCoefficients();
    m_dLength = CalcLength(pts);
}

void CGeomSegBezier::CalcCoefficients()
{
    const QPoint* p = m_pPoints;
    m_x0 = p[0].x();
    m_y0 = p[0].y();
    // Each step uses the ones before it: c first, then b, then a. Evenly spaced x values 0, 10,
    // 20, 30 give c = 30, b = 0, a = 0, a plain line.
    m_cx = 3.0 * (double(p[1].x()) - p[0].x());
    m_cy = 3.0 * (double(p[1].y()) - p[0].y());
    m_bx = 3.0 * (double(p[2].x()) - p[1].x()) - m_cx;
    m_by = 3.0 * (double(p[2].y()) - p[1].y()) - m_cy;
    m_ax = double(p[3].x()) - p[0].x() - m_cx - m_bx;
    m_ay = double(p[3].y()) - p[0].y() - m_cy - m_by;
}

double CGeomSegBezier::CalcLength(const QPoint pts[4])
{
    return SplitLength(pts, PolygonLength(pts), 0);
}

QPoint CGeomSegBezier::GetPointAt(double dDistance) const
{
    if (!m_pPoints)
        return QPoint(0, 0);
    const QPoint* p = m_pPoints;
    if (m_dLength == 0)
        return p[0];
    // Distance maps to t in proportion, so equal distances are equal steps of t, which on an
    // unevenly curved segment are not equal arc lengths.
    const double t = (dDistance - m_dStart) / m_dLength;
    const double u = 1 - t;
    const double w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
    return QPoint(TruncToInt32(w0 * p[0].x() + w1 * p[1].x() + w2 * p[2].x() + w3 * p[3].x()),
                  TruncToInt32(w0 * p[0].y() + w1 * p[1].y() + w2 * p[2].y() + w3 * p[3].y()));
}

void CGeomSegBezier::SetFromCubic(const double xc[4], const double yc[4], double dStart, double dS)
{
    // Putting s = t * dS into the cubic moves the parameter to 0..1, which scales the coefficients
    // by dS, its square and its cube.
    m_x0 = xc[0];
    m_y0 = yc[0];
    m_cx = xc[1] * dS;
    m_cy = yc[1] * dS;
    m_bx = xc[2] * dS * dS;
    m_by = yc[2] * dS * dS;
    m_ax = xc[3] * dS * dS * dS;
    m_ay = yc[3] * dS * dS * dS;

    QPoint* p = (m_ownPoints && m_nPoints == 4) ? m_ownPoints.get() : AllocatePoints(4);
    p[0] = QPoint(TruncToInt32(m_x0), TruncToInt32(m_y0));
    // This reverses CalcCoefficients. The last point is offset from p[0], so the truncation of
    // p[1] and p[2] does not reach it. The coefficient members keep their fractions and can differ
    // slightly from the integer points.
    p[1] = QPoint(Offset(p[0].x(), m_cx / 3), Offset(p[0].y(), m_cy / 3));
    p[2] = QPoint(Offset(p[1].x(), (m_cx + m_bx) / 3), Offset(p[1].y(), (m_cy + m_by) / 3));
    p[3] = QPoint(Offset(p[0].x(), m_cx + m_bx + m_ax), Offset(p[0].y(), m_cy + m_by + m_ay));
    m_dStart = dStart;
    m_dLength = CalcLength(p);
}
