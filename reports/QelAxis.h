#pragma once
// The chart's three axes: the range and tick step of an automatic axis, the strip each axis takes
// in the window, and the drawing of its tick labels, grid lines and title.

#include "core/Time32.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>

class CQelPlot;
class QFontMetrics;
class QPainter;

// A client rectangle whose right and bottom edges lie outside it, as the chart's layout computes
// it: right - left is the width.
struct CQelRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(QPoint pt) const { return pt.x() >= left && pt.x() < right && pt.y() >= top && pt.y() < bottom; }
    bool Intersects(const CQelRect& o) const
    {
        return std::max(left, o.left) < std::min(right, o.right) && std::max(top, o.top) < std::min(bottom, o.bottom);
    }
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
    bool operator==(const CQelRect&) const = default;
};

class CQelAxis
{
public:
    virtual ~CQelAxis() = default;

    // Fits an automatic axis to the data extent a .. b: a step of 2 to 6 intervals from the
    // factors 0.1 .. 0.6 of a power of ten, the ends on whole steps. An empty, inverted or
    // non-finite extent changes nothing (debug log).
    void SetRange(double a, double b);
    // The strip within the inner rectangle of the window.
    virtual void Measure(const CQelRect& inner, const CQelPlot& plot) = 0;
    // Labels, grid or tick lines and the title; the caller has selected the grid pen.
    virtual void Draw(QPainter& dc, const CQelPlot& plot) const = 0;

    // The tick values from the minimum in steps of (maximum - minimum) / intervals, up to the
    // maximum with a fifth of a step to spare; none for a tick count below 1 or an empty or
    // non-finite range, and never more than intervals + 1 (a step lost in the rounding of a
    // large minimum would otherwise never end the loop). fn(value, step, index).
    template <class F> void ForEachTick(F fn) const
    {
        if (m_nIntervals < 1 || !std::isfinite(m_dMin) || !std::isfinite(m_dMax))
            return;
        const double dStep = (m_dMax - m_dMin) / m_nIntervals;
        if (dStep == 0 || !std::isfinite(dStep))
            return;
        int k = 0;
        for (double v = m_dMin; v <= m_dMax + dStep / 5 && k <= m_nIntervals; v += dStep, ++k)
            fn(v, dStep, k);
    }
    // The tick label of v by the label kind.
    QString FormatLabel(double v) const;

    bool m_bAuto = true;    // fitted to the data by CQelPlot::RecalcLayout
    int m_nLabelKind = 0;   // 1 time, 2 time with the date below, 3 "%.4g", 4 "%.0f", else "%.2f"
    CQelRect m_rcStrip;     // set by Measure
    QString m_strTitle;
    double m_dMin = 0.0;    // first tick
    double m_dMax = 1.0;    // last tick
    int m_nIntervals = 5;
    QFont m_font;           // the application's font until CQelPlot::InitFonts

    static constexpr int c_nHGap = 2;
    static constexpr int c_nVGap = 2;
};

// Below the plot area; its labels' font also serves the vertical axes' labels.
class CQelXAxis : public CQelAxis
{
public:
    void Measure(const CQelRect& inner, const CQelPlot& plot) override;
    void Draw(QPainter& dc, const CQelPlot& plot) const override;

    int m_nTickLength = 0;  // half the label height, set by Measure
};

// Left of the plot area, for the primary curves; its own font (rotated) serves only the title.
class CQelYAxis : public CQelAxis
{
public:
    void Measure(const CQelRect& inner, const CQelPlot& plot) override;
    void Draw(QPainter& dc, const CQelPlot& plot) const override;

protected:
    int MeasureWidth(const CQelPlot& plot) const;
};

// Right of the plot area, for the secondary curves; present once a secondary curve was added.
class CQelYAxisSecondary : public CQelYAxis
{
public:
    void Measure(const CQelRect& inner, const CQelPlot& plot) override;
    void Draw(QPainter& dc, const CQelPlot& plot) const override;
};

// Text in a rectangle by alignment flags, not clipped to it. A single line takes the painter's
// quick path from its baseline (charts draw thousands of labels per picture).
void DrawTextIn(QPainter& dc, const QFontMetrics& fm, const QRect& rc, int nFlags, const QString& strText);

// The 4-byte time of a data value: truncated toward zero, held within the 32-bit range.
CTime32 QelTimeOf(double v);
// A pixel coordinate from a double: truncated toward zero, held within +-2^22 (far beyond any
// window, still safe for the painter), 0 for NaN.
inline int QelPixel(double v)
{
    constexpr double c_dFar = 4194304.0;  // 2^22
    if (v > -c_dFar && v < c_dFar)
        return int(v);  // truncated toward zero
    return std::isnan(v) ? 0 : v < 0 ? -int(c_dFar) : int(c_dFar);
}
