#pragma once
// The program's time-series chart: curves of (x, y) samples against a horizontal axis and one or
// two vertical axes, bar curves, shaded x intervals (areas), labelled event ticks, marker lines,
// free texts (inscriptions), a legend whose check boxes hide curves, a crosshair with value
// read-outs, and zoom of the horizontal axis with the mouse wheel. A click in the plot area is
// reported with its data point. UI thread only.
//
// The chart is painted into a kept pixmap whenever something changed and on resizes; a mouse
// move paints only the kept pixmap with the crosshair on top. Changes made through the public
// lists (events, areas) and the axes' public members show after Invalidate().

#include "core/Colors.h"
#include "core/F2DPoint.h"
#include "reports/QelAxis.h"
#include "reports/QelCurve.h"

#include <QPixmap>
#include <QRegion>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QMenu;

class CQelPlot : public QWidget
{
    Q_OBJECT

public:
    // A straight line across the plot area.
    struct CMarker
    {
        int id = 0;
        bool bVertical = true;  // a vertical line at x = value, else a horizontal one at y = value
        double dValue = 0;
        COLORREF crColor = 0;
    };
    // A labelled tick hanging from the top edge of the plot area.
    struct CEvent
    {
        int id = 0;             // the owner's running number; not read
        double x = 0;
        COLORREF crColor = 0;
        QString strText;
    };
    // A shaded x interval over the plot area's full height; its text shows under the crosshair's
    // x read-out while the mouse is inside it.
    struct CArea
    {
        int id = 0;             // the owner's running number; not read
        double x0 = 0;
        double x1 = 0;
        COLORREF crColor = 0;
        QString strText;
    };
    // A free text placed in the plot area by its alignment flags.
    struct CInscription
    {
        int nKey = 0;
        QString strText;
        int nFormat = Qt::AlignCenter;  // Qt::Alignment and Qt::TextFlag bits
        COLORREF crColor = 0;

        void Draw(QPainter& dc, const CQelPlot& plot) const;
    };

    static constexpr COLORREF c_crAutomatic = COLORREF(-1);  // AddCurve's "choose a colour"
    static constexpr int c_nMaxCurves = 40;                  // per side
    static constexpr int c_nLegendGap = 10;                  // between the plot (or its right axis) and the legend

    explicit CQelPlot(QWidget* pParent = nullptr);
    ~CQelPlot() override;

    // The horizontal axis takes the source's font; the vertical axes its size and style in the
    // Arial stand-in, drawn upwards for their titles. Always TRUE.
    bool InitFonts(const QWidget* pSource);
    // The title of the horizontal axis, else of the right (secondary) or left axis. No redraw.
    void SetAxisTitle(bool bHorizontal, const QString& strText, bool bSecondary);

    // Adds the curve, or replaces the samples, style, width and colour of the one with this id on
    // that side (which always redraws). c_crAutomatic spreads the side's automatic curves over the
    // hues 0 to 220. Empty samples remove the curve with this id from either side. At most 40
    // curves per side: a 41st is refused ("Too many curves" in the debug log).
    void AddCurve(int id, const QString& strName, const std::vector<CF2DPoint>& aSamples, int nWidth, int nStyle,
                  COLORREF crColor, bool bSecondary, bool bRedraw);
    // The same for bars standing on their base levels (one per sample); the second values are
    // kept, not drawn. Always redraws.
    void AddBarCurve(int id, const QString& strName, const std::vector<CF2DPoint>& aSamples,
                     const std::vector<double>& aSecond, const std::vector<double>& aBase, int nWidth, int nStyle,
                     COLORREF crColor, bool bSecondary);
    // Removes the first curve with this id (primary side first) and redraws; an unknown id
    // changes nothing and does not redraw.
    void RemoveCurve(int id);
    // Every curve, inscription, marker, event and area; no layout, no redraw.
    void RemoveAll();
    // id 0: every curve of the side and, when the side has a curve, the default for new curves;
    // else the first curve with the id. Neighbours further apart in x are not joined. No redraw.
    void SetCurveMaxGap(double dGap, int id, bool bSecondary);

    // Sets the axes' automatic flags (the right axis keeps its own; y2Auto selects its fitting)
    // and fits the automatic axes to the curves.
    void RecalcLayout(bool bXAuto, bool bYAuto, bool bY2Auto);
    // Fixes an axis's range and tick count; the horizontal range applies to both sides. No
    // redraw. A range that is empty, inverted or not finite, or fewer than 1 interval, is
    // refused (debug log) and changes nothing.
    void SetAxisRange(bool bHorizontal, double dMin, double dMax, int nIntervals, bool bSecondary);
    // The views now shown become the widest the wheel may zoom out to.
    void SetZoomLimits();

    // Moves the marker with this id, or adds it; no redraw while it stays on its pixel.
    void SetMarker(int id, double dValue, bool bVertical, COLORREF crColor);
    void RemoveAllMarkers();
    // No redraw.
    void SetInscription(int nKey, const QString& strText, int nFormat, COLORREF crColor);
    void RemoveInscription(int nKey);
    void RemoveAllInscriptions();
    // No redraw.
    void RemoveAllAreas();

    // The chart is painted again at the next paint event.
    void Invalidate();
    // Tooltips with the data point under the mouse; off unless switched on.
    void EnableToolTips(bool bEnable = true) { m_bToolTips = bEnable; }

    // Client pixel of a data point on a side (truncated toward zero) and back.
    QPoint DataToClient(double x, double y, bool bSecondary = false) const;
    CF2DPoint ClientToData(int px, int py, bool bSecondary = false) const;

    // Places the axes and the plot area in the client rectangle and sets origin and scales.
    void Layout(const QRect& rcClient);

    // Read access for the owner and the tests.
    const std::vector<std::unique_ptr<CQelCurve>>& GetCurves(bool bSecondary) const
    {
        return bSecondary ? m_aCurves2 : m_aCurves;
    }
    CQelCurve* FindCurve(int id, bool bSecondary) const;
    const CF2DRect& GetView(bool bSecondary) const { return bSecondary ? m_rcView2 : m_rcView; }
    const CF2DRect& GetZoomLimits(bool bSecondary) const { return bSecondary ? m_rcZoomLimits2 : m_rcZoomLimits; }
    const CF2DPoint& GetScale(bool bSecondary) const { return bSecondary ? m_ptScale2 : m_ptScale; }
    QPoint GetOrigin() const { return m_ptOrigin; }
    bool HasSecondaryAxis() const { return m_bSecondaryAxis; }
    double GetDefaultMaxGap() const { return m_dDefaultMaxGap; }
    const std::vector<CMarker>& GetMarkers() const { return m_aMarkers; }
    const std::vector<std::unique_ptr<CInscription>>& GetInscriptions() const { return m_aInscriptions; }
    // The plot area from the primary view's corners.
    CQelRect GetPlotRect() const;
    // The plot area from the axis strips (where the crosshair shows).
    CQelRect GetStripPlotRect() const;
    // The legend's size (empty without one) in a chart of the given height (-1: the chart's
    // own): it stands right of the plot area and its axis, a row per named curve, in as many
    // columns as the height asks for.
    QSize GetLegendSize(int nHeight = -1) const;

    // Data point of the last left click in the plot area (primary side).
    CF2DPoint m_ptClicked;
    // The owner appends to these; Invalidate() shows the change.
    std::vector<CEvent> m_aEvents;
    std::vector<CArea> m_aAreas;
    // Their label kinds and the axes' state; set the label kinds before the chart is shown.
    CQelXAxis m_xAxis;
    CQelYAxis m_yAxis;
    CQelYAxisSecondary m_y2Axis;
    // The popup of a right click; none, as the program has it.
    QPointer<QMenu> m_pContextMenu;

public slots:
    // The primary curves into a new workbook: x and y columns per curve on "Лист1" and a chart
    // sheet with one series per curve; the workbook is shown to the user.
    void OnExportToSpreadsheet();

signals:
    // A left click inside the plot area, after the clicked point was stored.
    void PointClicked(const CF2DPoint& pt);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    void AddOrReplace(std::unique_ptr<CQelCurve> pNew, int id, COLORREF crColor, int nWidth, int nStyle,
                      bool bSecondary, bool bRedraw);
    int CountAutomatic() const;
    void FitSide(bool bSecondary, bool bXAuto, bool bYAuto);

    // Painting steps, in their order.
    bool RenderUnder(QPainter& dc);
    void RenderOver(QPainter& dc);
    void EraseBackground(QPainter& dc);
    void DrawAxes(QPainter& dc);
    void DrawAreas(QPainter& dc);
    void DrawFrame(QPainter& dc);
    void DrawCurves(QPainter& dc, int nPass);
    void DrawEvents(QPainter& dc);
    void DrawMarkers(QPainter& dc);
    void DrawInscriptions(QPainter& dc);
    void DrawLegend(QPainter& dc);
    // Where the legend's rows go in a chart of the given height.
    struct CLegendLayout
    {
        QSize size;              // empty: no legend
        int nRowHeight = 0;      // the font's line height: the box's side
        int nStep = 0;           // from one row to the next
        int nRowsPerColumn = 0;
        int nColumnWidth = 0;
    };
    CLegendLayout LayoutLegend(int nHeight) const;
    void DrawCrosshair(QPainter& dc);
    QRect MarkerStrip(const CMarker& m) const;
    // The views and the plot area can be drawn (finite, non-empty).
    bool IsDrawable() const;

    void OnLButtonDown(QPoint pt);
    void OnMouseMove(QPoint pt);
    void OnMouseWheel(int nDelta, QPoint pt);

    COLORREF m_crBackground = 0xFFFFFF;
    QPen m_penGrid;
    QPen m_penFrame;
    std::vector<std::unique_ptr<CQelCurve>> m_aCurves;   // on the left axis
    std::vector<std::unique_ptr<CQelCurve>> m_aCurves2;  // on the right axis
    std::vector<std::unique_ptr<CInscription>> m_aInscriptions;
    double m_dDefaultMaxGap = NAN;
    bool m_bSecondaryAxis = false;  // set by the first secondary curve, for good
    CF2DPoint m_ptScale;
    QPoint m_ptOrigin;
    CF2DRect m_rcView{0, 0, 1, 1};
    CF2DRect m_rcZoomLimits;        // all zero: never set
    CF2DPoint m_ptScale2;
    CF2DRect m_rcView2;
    CF2DRect m_rcZoomLimits2;
    std::vector<CMarker> m_aMarkers;
    QSize m_sizeBuffer;
    QPixmap m_pixBuffer;
    QPixmap m_pixUnder;             // the picture below the markers, put back where they move
    bool m_bUnderDrawable = false;
    bool m_bStale = true;           // the kept pixmap no longer shows the chart
    QRegion m_rgnDirty;             // where markers moved since the pixmap was drawn
    QPoint m_ptMouse{-1, -1};
    bool m_bNoCrosshair = true;     // until the mouse first moves over the chart
    bool m_bCrossCursor = false;
    bool m_bLegend = true;
    int m_nLegendCorner = 3;        // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    bool m_bToolTips = false;
    int m_nWheelSum = 0;            // angle units not yet a whole notch
};
