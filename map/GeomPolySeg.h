#pragma once
// Curve segments of a polyline, parameterised by arc length: straight lines and cubic Bezier
// curves, and the least-squares fitting of a run of polyline points into one of them.
// Points are integer map units.

#include <QPoint>
#include <cstdint>
#include <memory>

class CGeomPolySeg
{
public:
    // The vertex type codes of map polylines.
    enum { kindMove = 0, kindLine = 1, kindBezier = 3 };

    CGeomPolySeg() = default;
    CGeomPolySeg(const CGeomPolySeg&) = delete;
    CGeomPolySeg& operator=(const CGeomPolySeg&) = delete;
    virtual ~CGeomPolySeg() = default;

    // The point at an arc length along the whole polyline; not clamped, so distances outside
    // the segment extrapolate. A segment of length 0 answers its start point.
    virtual QPoint GetPointAt(double dDistance) const;
    virtual int GetKind() const { return kindMove; }

    // The segment that begins at pts[0]: a Bezier over pts[0..3] when types[1] is a Bezier
    // code, else a line over pts[0..1]. It refers to the caller's points, which must outlive
    // it. Null when types[0] is not a move, line or Bezier code, or nCount is too small.
    static std::unique_ptr<CGeomPolySeg> Create(const QPoint* pts, const uint8_t* types, int nCount, int& nUsed,
                                                double dStart);
    // Fits the longest run of points from pts[0] that stays within dTolerance, as a line or a
    // cubic; nUsed receives the length of the run (the next fit starts at its last point).
    static std::unique_ptr<CGeomPolySeg> FitPoints(const QPoint* pts, int nCount, int& nUsed, double dTolerance,
                                                   double dStart, bool bPinEnds, bool bAllowLine);

    double GetStart() const { return m_dStart; }
    double GetLength() const { return m_dLength; }
    int GetPointCount() const { return m_nPoints; }
    const QPoint* GetPoints() const { return m_pPoints; }
    bool OwnsPoints() const { return m_bOwnsPoints; }

protected:
    // Points of the segment's own, replacing any reference to the caller's.
    QPoint* AllocatePoints(int n);
    void ReferPoints(const QPoint* pts, int n);

    bool m_bOwnsPoints = true;
    const QPoint* m_pPoints = nullptr;
    int m_nPoints = 0;
    double m_dStart = 0;
    double m_dLength = 0;
    std::unique_ptr<QPoint[]> m_ownPoints;
};

class CGeomSegLine : public CGeomPolySeg
{
public:
    CGeomSegLine() = default;
    CGeomSegLine(QPoint p0, QPoint p1, double dStart);                 // copies both points
    CGeomSegLine(const QPoint* pts, int& nUsed, double dStart);        // refers to pts[0..1]

    QPoint GetPointAt(double dDistance) const override;
    int GetKind() const override { return kindLine; }

    // x(s) = xc[0] + xc[1]*s, y likewise, for the absolute arc length s in [0, dS].
    void SetFromLinear(const double xc[2], const double yc[2], double dStart, double dS);
};

class CGeomSegBezier : public CGeomPolySeg
{
public:
    CGeomSegBezier() = default;
    CGeomSegBezier(const QPoint* pts, int& nUsed, double dStart);      // refers to pts[0..3]

    QPoint GetPointAt(double dDistance) const override;
    int GetKind() const override { return kindBezier; }

    // x(s) = xc[0] + xc[1]*s + xc[2]*s^2 + xc[3]*s^3, y likewise, for s in [0, dS].
    void SetFromCubic(const double xc[4], const double yc[4], double dStart, double dS);

    // Arc length of a control polygon: halved by de Casteljau on integer midpoints until the
    // halves' polygons agree with the whole within 1 %.
    static double CalcLength(const QPoint pts[4]);

    // Power-basis coefficients: B(t) = a*t^3 + b*t^2 + c*t + P0.
    double m_x0 = 0, m_y0 = 0, m_cx = 0, m_cy = 0, m_bx = 0, m_by = 0, m_ax = 0, m_ay = 0;

private:
    void CalcCoefficients();
};
