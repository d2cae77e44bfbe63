#pragma once
// One curve of the chart: its (x, y) samples, how they are drawn and the pens they are drawn
// with; the bar curve adds a base level per sample.

#include "core/Colors.h"
#include "core/F2DPoint.h"
#include "reports/QelAxis.h"

#include <QPen>
#include <QString>
#include <vector>

class QPainter;

class CQelCurve
{
public:
    // Drawing styles.
    enum
    {
        STYLE_LINES = 0,       // lines between neighbouring samples
        STYLE_LINES_CROSSES,   // lines and a cross at every sample
        STYLE_CROSSES,         // a cross at every sample
        STYLE_MEAN_CIRCLE,     // a circle at the mean of all samples
        STYLE_BARS,            // a bar per sample with its value above it
    };

    CQelCurve() = default;
    virtual ~CQelCurve() = default;
    CQelCurve(const CQelCurve&) = delete;
    CQelCurve& operator=(const CQelCurve&) = delete;

    // Copies the samples; the minimum and maximum points become their component-wise extent
    // (NaN when a sample is not finite: such a curve fits no axis and draws nothing).
    void SetData(int id, const QString& name, const std::vector<CF2DPoint>& samples);
    // The pen: solid, the width and colour.
    void SetPen(int width, COLORREF colour);

    // The pixel of a data point in the plot rectangle showing the view, truncated toward zero.
    static QPoint PointToClient(const CF2DPoint& pt, const CQelRect& plot, const CF2DRect& view);
    QPoint SampleToClient(size_t i, const CQelRect& plot, const CF2DRect& view) const;

    // Pass 0 draws the curve, pass 1 the labels of bars (the caller has set the font and the
    // text background). A hidden curve or one without samples draws nothing.
    virtual void Draw(QPainter& dc, const CQelRect& plot, const CF2DRect& view, int nPass) const;

    bool HasFiniteExtent() const;

    int m_nId = 0;
    QString m_strName;
    CF2DPoint m_ptMin;
    CF2DPoint m_ptMax;
    int m_nStyle = STYLE_LINES;
    bool m_bAuto = true;        // colour chosen by the chart
    COLORREF m_crColor = 0;
    int m_nWidth = 1;
    double m_dMaxGap = NAN;     // NaN: every neighbour joined
    QPen m_pen;
    bool m_bVisible = true;     // toggled by the legend's check box
    CQelRect m_rcLegendBox;     // where the legend drew its check box; empty while no legend shows
    std::vector<CF2DPoint> m_aSamples;

protected:
    void DrawLines(QPainter& dc, const CQelRect& plot, const CF2DRect& view) const;
};

class CQelBarCurve : public CQelCurve
{
public:
    // SetData, then the base levels and second values (one per sample).
    void SetBarData(int id, const QString& name, const std::vector<CF2DPoint>& samples,
                    const std::vector<double>& second, const std::vector<double>& base);
    // Only style 4 draws: each bar stands on its base level. A sample without a base level
    // draws nothing.
    void Draw(QPainter& dc, const CQelRect& plot, const CF2DRect& view, int nPass) const override;

    std::vector<double> m_aBase;    // the level each bar rises from
    std::vector<double> m_aSecond;  // kept for the owner, not drawn
};

// A COLORREF as a Qt colour.
inline QColor QelColor(COLORREF cr)
{
    return QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr));
}
