#include "reports/QelPlot.h"

#include "core/Log.h"
#include "reports/XLEzAutomation.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The colour of the i-th automatic curve of a side when n automatic curves existed before.
COLORREF AutomaticColor(int n, int i)
{
    int nHue = 0;
    if (n > 0)
    {
        const int16_t h = int16_t(int(220.0 / n * i));
        nHue = std::max<int>(h, 0);
    }
    return HlsToRgb(uint16_t(nHue), 120, 240);
}

bool IsUsableView(const CF2DRect& v)
{
    return std::isfinite(v.first.x) && std::isfinite(v.first.y) && std::isfinite(v.second.x) &&
           std::isfinite(v.second.y) && v.Width() > 0 && v.Height() > 0;
}

// The plot rectangle with its right and bottom edge lines, where the curves, areas and markers
// may draw.
QRect ClipOf(const CQelRect& rc)
{
    return QRect(rc.left, rc.top, rc.Width() + 1, rc.Height() + 1);
}

// The plot's columns over the whole height: bar labels and event labels may stand above or
// below the plot area, as long as they are over its x range.
QRect ColumnsOf(const CQelRect& rc, int nHeight)
{
    return QRect(rc.left, 0, rc.Width() + 1, nHeight);
}

// Narrows the painter's clip to rc: a partial render's clip stays in force.
void ClipTo(QPainter& dc, const QRect& rc)
{
    dc.setClipRect(rc, dc.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

// A text box of the crosshair: white, outlined in the current pen.
void DrawReadout(QPainter& dc, const QRect& rcBox, int nFlags, const QString& strText)
{
    dc.fillRect(rcBox, Qt::white);
    dc.drawRect(rcBox.adjusted(0, 0, -1, -1));
    dc.drawText(rcBox, nFlags | Qt::TextDontClip, strText);
}

} // namespace

CQelPlot::CQelPlot(QWidget* pParent) : QWidget(pParent)
{
    m_penGrid = QPen(Qt::black, 1, Qt::DotLine);
    m_penFrame = QPen(Qt::black, 1, Qt::SolidLine);
    m_xAxis.m_font = m_yAxis.m_font = m_y2Axis.m_font = font();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // The chart takes the focus itself, on a click inside the plot area only.
    setFocusPolicy(Qt::NoFocus);
}

CQelPlot::~CQelPlot()
{
    RemoveAll();
}

bool CQelPlot::InitFonts(const QWidget* pSource)
{
    if (!pSource)
        return true;
    const QFont font = pSource->font();
    m_xAxis.m_font = font;
    QFont fontVertical = font;
    fontVertical.setFamily(QStringLiteral("Liberation Sans"));  // Arial's stand-in
    m_yAxis.m_font = m_y2Axis.m_font = fontVertical;
    m_bStale = true;
    return true;
}

void CQelPlot::SetAxisTitle(bool bHorizontal, const QString& strText, bool bSecondary)
{
    (bHorizontal ? static_cast<CQelAxis&>(m_xAxis) : bSecondary ? m_y2Axis : m_yAxis).m_strTitle = strText;
    m_bStale = true;
}

int CQelPlot::CountAutomatic() const
{
    const auto count = [](const std::vector<std::unique_ptr<CQelCurve>>& list) {
        return int(std::count_if(list.begin(), list.end(), [](const auto& p) { return p->m_bAuto; }));
    };
    return count(m_aCurves) + count(m_aCurves2);
}

void CQelPlot::AddCurve(int id, const QString& strName, const std::vector<CF2DPoint>& aSamples, int nWidth, int nStyle,
                        COLORREF crColor, bool bSecondary, bool bRedraw)
{
    if (aSamples.empty())
    {
        RemoveCurve(id);
        return;
    }
    auto pCurve = std::make_unique<CQelCurve>();
    pCurve->SetData(id, strName, aSamples);
    AddOrReplace(std::move(pCurve), id, crColor, nWidth, nStyle, bSecondary, bRedraw);
}

void CQelPlot::AddBarCurve(int id, const QString& strName, const std::vector<CF2DPoint>& aSamples,
                           const std::vector<double>& aSecond, const std::vector<double>& aBase, int nWidth, int nStyle,
                           COLORREF crColor, bool bSecondary)
{
    if (aSamples.empty())
    {
        RemoveCurve(id);
        return;
    }
    auto pCurve = std::make_unique<CQelBarCurve>();
    pCurve->SetBarData(id, strName, aSamples, aSecond, aBase);
    AddOrReplace(std::move(pCurve), id, crColor, nWidth, nStyle, bSecondary, true);
}

// A curve with the id already on the side is replaced where it stands (a bar curve by a plain
// one or the other way round too), keeping its visibility; its colour follows alone.
void CQelPlot::AddOrReplace(std::unique_ptr<CQelCurve> pNew, int id, COLORREF crColor, int nWidth, int nStyle,
                            bool bSecondary, bool bRedraw)
{
    int n = CountAutomatic();
    if (bSecondary)
        m_bSecondaryAxis = true;
    auto& list = bSecondary ? m_aCurves2 : m_aCurves;
    const bool bAuto = crColor == c_crAutomatic;
    int e = 0;
    for (auto& pOld : list)
    {
        if (pOld->m_nId != id)
        {
            e += pOld->m_bAuto;
            continue;
        }
        pNew->m_bVisible = pOld->m_bVisible;
        pNew->m_rcLegendBox = pOld->m_rcLegendBox;
        if (bAuto && !pOld->m_bAuto)
            ++n;
        pOld = std::move(pNew);
        CQelCurve& curve = *pOld;
        curve.m_nStyle = nStyle;
        curve.m_dMaxGap = m_dDefaultMaxGap;
        curve.m_bAuto = bAuto;
        curve.SetPen(nWidth, bAuto ? AutomaticColor(n, e) : crColor);
        RecalcLayout(m_xAxis.m_bAuto, m_yAxis.m_bAuto, m_y2Axis.m_bAuto);
        Invalidate();
        return;
    }
    if (int(list.size()) >= c_nMaxCurves)
    {
        LogDebug("Too many curves\n");
        return;
    }
    pNew->m_nStyle = nStyle;
    pNew->m_dMaxGap = m_dDefaultMaxGap;
    pNew->m_bAuto = bAuto;
    pNew->m_crColor = bAuto ? 0 : crColor;
    pNew->m_nWidth = nWidth;
    list.push_back(std::move(pNew));
    RecalcLayout(m_xAxis.m_bAuto, m_yAxis.m_bAuto, m_y2Axis.m_bAuto);
    int i = 0;
    for (auto& p : list)
        p->SetPen(p->m_nWidth, p->m_bAuto ? AutomaticColor(n, i++) : p->m_crColor);
    if (bRedraw)
        Invalidate();
    else
        m_bStale = true;
}

void CQelPlot::RemoveCurve(int id)
{
    for (auto* pList : {&m_aCurves, &m_aCurves2})
    {
        auto it = std::find_if(pList->begin(), pList->end(), [id](const auto& p) { return p->m_nId == id; });
        if (it == pList->end())
            continue;
        pList->erase(it);
        RecalcLayout(m_xAxis.m_bAuto, m_yAxis.m_bAuto, m_y2Axis.m_bAuto);
        Invalidate();
        return;
    }
}

void CQelPlot::RemoveAll()
{
    m_aCurves.clear();
    m_aCurves2.clear();
    m_aInscriptions.clear();
    m_aMarkers.clear();
    m_aEvents.clear();
    m_aAreas.clear();
    m_bStale = true;
}

void CQelPlot::SetCurveMaxGap(double dGap, int id, bool bSecondary)
{
    auto& list = bSecondary ? m_aCurves2 : m_aCurves;
    if (id == 0)
    {
        for (auto& p : list)
            p->m_dMaxGap = dGap;
        if (!list.empty())
            m_dDefaultMaxGap = dGap;
    }
    else if (CQelCurve* pCurve = FindCurve(id, bSecondary))
        pCurve->m_dMaxGap = dGap;
    m_bStale = true;
}

CQelCurve* CQelPlot::FindCurve(int id, bool bSecondary) const
{
    const auto& list = bSecondary ? m_aCurves2 : m_aCurves;
    auto it = std::find_if(list.begin(), list.end(), [id](const auto& p) { return p->m_nId == id; });
    return it == list.end() ? nullptr : it->get();
}

// The view follows the extent of the side's curves through the automatic axis, which keeps its
// range (and so the view) when the extent is empty, inverted or not finite.
void CQelPlot::FitSide(bool bSecondary, bool bXAuto, bool bYAuto)
{
    const auto& list = bSecondary ? m_aCurves2 : m_aCurves;
    CF2DRect& view = bSecondary ? m_rcView2 : m_rcView;
    CQelAxis& yAxis = bSecondary ? static_cast<CQelAxis&>(m_y2Axis) : m_yAxis;
    CF2DPoint ptMin = list.front()->m_ptMin, ptMax = list.front()->m_ptMax;
    for (const auto& p : list)
    {
        if (!p->HasFiniteExtent())
        {
            ptMin = ptMax = CF2DPoint(NAN, NAN);
            break;
        }
        ptMin.x = std::min(ptMin.x, p->m_ptMin.x);
        ptMin.y = std::min(ptMin.y, p->m_ptMin.y);
        ptMax.x = std::max(ptMax.x, p->m_ptMax.x);
        ptMax.y = std::max(ptMax.y, p->m_ptMax.y);
    }
    if (bXAuto)
    {
        view.first.x = ptMin.x;
        view.second.x = ptMax.x;
        m_xAxis.SetRange(ptMin.x, ptMax.x);
        view.first.x = m_xAxis.m_dMin;
        view.second.x = m_xAxis.m_dMax;
    }
    if (bYAuto)
    {
        view.first.y = ptMin.y;
        view.second.y = ptMax.y;
        yAxis.SetRange(ptMin.y, ptMax.y);
        view.first.y = yAxis.m_dMin;
        view.second.y = yAxis.m_dMax;
    }
}

void CQelPlot::RecalcLayout(bool bXAuto, bool bYAuto, bool bY2Auto)
{
    m_xAxis.m_bAuto = bXAuto;
    m_yAxis.m_bAuto = bYAuto;
    if (!m_aCurves.empty())
        FitSide(false, bXAuto, bYAuto);
    else
    {
        if (bXAuto)
            m_rcView.first.x = 0, m_rcView.second.x = 1;
        if (bYAuto)
            m_rcView.first.y = 0, m_rcView.second.y = 1;
    }
    if (!m_aCurves2.empty())
    {
        FitSide(true, false, bY2Auto);
        // Both sides share the horizontal axis: secondary curves drawn against an x range of
        // their own would stand apart from the labels below them.
        if (bXAuto)
            m_rcView2.first.x = m_rcView.first.x, m_rcView2.second.x = m_rcView.second.x;
    }
    else
    {
        if (bXAuto)
            m_rcView2.first.x = 0, m_rcView2.second.x = 1;
        if (bY2Auto)
            m_rcView2.first.y = 0, m_rcView2.second.y = 1;
    }
    Layout(rect());
    m_bStale = true;
}

void CQelPlot::SetAxisRange(bool bHorizontal, double dMin, double dMax, int nIntervals, bool bSecondary)
{
    if (!std::isfinite(dMin) || !std::isfinite(dMax) || !(dMin < dMax) || nIntervals < 1)
    {
        LogDebug("CQelPlot::SetAxisRange: refused the range %g .. %g with %d intervals\n", dMin, dMax, nIntervals);
        return;
    }
    if (bHorizontal)
    {
        m_xAxis.m_bAuto = false;
        m_xAxis.m_nIntervals = nIntervals;
        m_xAxis.m_dMin = dMin;
        m_xAxis.m_dMax = dMax;
        m_rcView.first.x = m_rcView2.first.x = dMin;
        m_rcView.second.x = m_rcView2.second.x = dMax;
    }
    else
    {
        CQelAxis& axis = bSecondary ? static_cast<CQelAxis&>(m_y2Axis) : m_yAxis;
        CF2DRect& view = bSecondary ? m_rcView2 : m_rcView;
        axis.m_bAuto = false;
        axis.m_nIntervals = nIntervals;
        axis.m_dMin = dMin;
        axis.m_dMax = dMax;
        view.first.y = dMin;
        view.second.y = dMax;
    }
    Layout(rect());
    m_bStale = true;
}

void CQelPlot::SetZoomLimits()
{
    m_rcZoomLimits = m_rcView;
    m_rcZoomLimits2 = m_rcView2;
}

// The pixels a marker's line covers, with a column (row) to spare on each side.
QRect CQelPlot::MarkerStrip(const CMarker& m) const
{
    if (!std::isfinite(m.dValue))
        return QRect();
    if (m.bVertical)
        return QRect(DataToClient(m.dValue, m_rcView.first.y).x() - 1, 0, 3, height());
    return QRect(0, DataToClient(m_rcView.first.x, m.dValue).y() - 1, width(), 3);
}

// A moved marker redraws only the strips it left and reached (paintEvent), not the whole chart.
void CQelPlot::SetMarker(int id, double dValue, bool bVertical, COLORREF crColor)
{
    for (CMarker& m : m_aMarkers)
    {
        if (m.id != id)
            continue;
        const CMarker old = m;
        m.dValue = dValue;
        m.bVertical = bVertical;
        m.crColor = crColor;
        const QRect a = MarkerStrip(old), b = MarkerStrip(m);
        m_rgnDirty += a;
        m_rgnDirty += b;
        // On its pixel it shows its new colour with the next paint.
        if (a != b)
        {
            update(a);
            update(b);
        }
        return;
    }
    m_aMarkers.push_back({id, bVertical, dValue, crColor});
    const QRect b = MarkerStrip(m_aMarkers.back());
    m_rgnDirty += b;
    update(b);
}

void CQelPlot::RemoveAllMarkers()
{
    m_aMarkers.clear();
    Invalidate();
}

void CQelPlot::SetInscription(int nKey, const QString& strText, int nFormat, COLORREF crColor)
{
    m_bStale = true;
    for (auto& p : m_aInscriptions)
    {
        if (p->nKey == nKey)
        {
            p->strText = strText;
            p->nFormat = nFormat;
            p->crColor = crColor;
            return;
        }
    }
    auto p = std::make_unique<CInscription>();
    p->nKey = nKey;
    p->strText = strText;
    p->nFormat = nFormat;
    p->crColor = crColor;
    m_aInscriptions.push_back(std::move(p));
}

void CQelPlot::RemoveInscription(int nKey)
{
    auto it = std::find_if(m_aInscriptions.begin(), m_aInscriptions.end(), [nKey](const auto& p) { return p->nKey == nKey; });
    if (it != m_aInscriptions.end())
        m_aInscriptions.erase(it);
    m_bStale = true;
}

void CQelPlot::RemoveAllInscriptions()
{
    m_aInscriptions.clear();
    m_bStale = true;
}

void CQelPlot::RemoveAllAreas()
{
    m_aAreas.clear();
    m_bStale = true;
}

void CQelPlot::Invalidate()
{
    m_bStale = true;
    update();
}

QPoint CQelPlot::DataToClient(double x, double y, bool bSecondary) const
{
    const CF2DRect& view = bSecondary ? m_rcView2 : m_rcView;
    const CF2DPoint& scale = bSecondary ? m_ptScale2 : m_ptScale;
    return QPoint(QelPixel((x - view.first.x) * scale.x + m_ptOrigin.x()),
                  QelPixel((y - view.first.y) * scale.y + m_ptOrigin.y()));
}

CF2DPoint CQelPlot::ClientToData(int px, int py, bool bSecondary) const
{
    const CF2DRect& view = bSecondary ? m_rcView2 : m_rcView;
    const CF2DPoint& scale = bSecondary ? m_ptScale2 : m_ptScale;
    return CF2DPoint((px - m_ptOrigin.x()) / scale.x + view.first.x, (py - m_ptOrigin.y()) / scale.y + view.first.y);
}

void CQelPlot::Layout(const QRect& rcClient)
{
    // Room on the right for the last time label, or for the legend beside the plot: it never
    // covers a curve.
    const int nLegend = GetLegendSize(rcClient.height()).width();
    const int nRight = nLegend > 0 ? nLegend + c_nLegendGap : 30;
    const CQelRect inner{rcClient.left(), rcClient.top() + 10, rcClient.left() + rcClient.width() - nRight,
                         rcClient.top() + rcClient.height()};
    m_xAxis.Measure(inner, *this);
    m_yAxis.Measure(inner, *this);
    m_xAxis.m_rcStrip.left = m_yAxis.m_rcStrip.right;
    if (m_bSecondaryAxis)
    {
        m_y2Axis.Measure(inner, *this);
        m_xAxis.m_rcStrip.right = m_y2Axis.m_rcStrip.left;
    }
    m_yAxis.m_rcStrip.bottom = m_y2Axis.m_rcStrip.bottom = m_xAxis.m_rcStrip.top;
    const CQelRect plot = GetStripPlotRect();
    m_ptOrigin = QPoint(plot.left, plot.bottom);
    const double w = plot.Width(), h = plot.Height();
    m_ptScale = CF2DPoint(w / m_rcView.Width(), -h / m_rcView.Height());
    m_ptScale2 = CF2DPoint(w / m_rcView2.Width(), -h / m_rcView2.Height());
}

CQelRect CQelPlot::GetPlotRect() const
{
    const QPoint a = DataToClient(m_rcView.first.x, m_rcView.second.y);
    const QPoint b = DataToClient(m_rcView.second.x, m_rcView.first.y);
    return {a.x(), a.y(), b.x(), b.y()};
}

CQelRect CQelPlot::GetStripPlotRect() const
{
    return {m_xAxis.m_rcStrip.left, m_yAxis.m_rcStrip.top, m_xAxis.m_rcStrip.right, m_yAxis.m_rcStrip.bottom};
}

bool CQelPlot::IsDrawable() const
{
    return IsUsableView(m_rcView) && !GetStripPlotRect().IsEmpty() && std::isfinite(m_ptScale.x) &&
           std::isfinite(m_ptScale.y) && !GetPlotRect().IsEmpty();
}

// ---- painting ----

void CQelPlot::paintEvent(QPaintEvent*)
{
    const qreal dRatio = devicePixelRatioF();
    if (m_pixBuffer.isNull() || size() != m_sizeBuffer || m_pixBuffer.devicePixelRatio() != dRatio)
    {
        m_sizeBuffer = size();
        m_pixBuffer = QPixmap(size() * dRatio);
        m_pixBuffer.setDevicePixelRatio(dRatio);
        m_bStale = true;
    }
    if (m_bStale)
    {
        if (m_pixUnder.size() != m_pixBuffer.size() || m_pixUnder.devicePixelRatio() != dRatio)
        {
            m_pixUnder = QPixmap(m_pixBuffer.size());
            m_pixUnder.setDevicePixelRatio(dRatio);
        }
        {
            QPainter dc(&m_pixUnder);
            m_bUnderDrawable = RenderUnder(dc);
        }
        QPainter dc(&m_pixBuffer);
        dc.drawPixmap(0, 0, m_pixUnder);
        if (m_bUnderDrawable)
            RenderOver(dc);
        m_bStale = false;
    }
    else if (!m_rgnDirty.isEmpty())
    {
        // Within the strips the kept picture below the markers is put back and what lies over it
        // drawn again: the same pixels as a whole render, without walking the curves' samples.
        QPainter dc(&m_pixBuffer);
        dc.setClipRegion(m_rgnDirty);
        dc.drawPixmap(0, 0, m_pixUnder);
        if (m_bUnderDrawable)
            RenderOver(dc);
    }
    m_rgnDirty = QRegion();
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixBuffer);
    if (!m_bNoCrosshair)
        DrawCrosshair(painter);
}

void CQelPlot::resizeEvent(QResizeEvent*)
{
    Layout(rect());
    m_bStale = true;
}

// What lies below the markers; false when there is no plot to draw in.
bool CQelPlot::RenderUnder(QPainter& dc)
{
    Layout(rect());
    dc.setBrush(QelColor(m_crBackground));
    dc.setBackground(QelColor(m_crBackground));
    dc.setPen(m_penGrid);
    dc.setFont(font());
    EraseBackground(dc);
    if (!IsDrawable())
        return false;
    DrawAxes(dc);
    DrawAreas(dc);
    DrawFrame(dc);
    DrawCurves(dc, 0);
    DrawEvents(dc);
    return true;
}

// The markers and what is drawn over them, from the painter's state RenderUnder leaves.
void CQelPlot::RenderOver(QPainter& dc)
{
    dc.setBrush(QelColor(m_crBackground));
    dc.setBackground(QelColor(m_crBackground));
    dc.setPen(m_penFrame);
    dc.setFont(font());
    DrawMarkers(dc);
    DrawInscriptions(dc);
    DrawLegend(dc);
    dc.setFont(m_xAxis.m_font);
    dc.setBackground(QelColor(m_crBackground));
    DrawCurves(dc, 1);
}

void CQelPlot::EraseBackground(QPainter& dc)
{
    dc.fillRect(rect(), QelColor(m_crBackground));
}

void CQelPlot::DrawAxes(QPainter& dc)
{
    dc.setPen(m_penGrid);
    m_xAxis.Draw(dc, *this);
    m_yAxis.Draw(dc, *this);
    if (m_bSecondaryAxis && IsUsableView(m_rcView2))
        m_y2Axis.Draw(dc, *this);
}

// Filled after the axes: an area covers the grid inside it.
void CQelPlot::DrawAreas(QPainter& dc)
{
    dc.save();
    ClipTo(dc, ClipOf(GetPlotRect()));
    for (const CArea& a : m_aAreas)
    {
        if (!std::isfinite(a.x0) || !std::isfinite(a.x1))
            continue;
        const QPoint p = DataToClient(a.x0, m_rcView.second.y), q = DataToClient(a.x1, m_rcView.first.y);
        if (q.x() > p.x() && q.y() > p.y())
            dc.fillRect(QRect(p.x(), p.y(), q.x() - p.x(), q.y() - p.y()), QelColor(a.crColor));
    }
    dc.restore();
}

void CQelPlot::DrawFrame(QPainter& dc)
{
    dc.setPen(m_penFrame);
    const QPoint a = DataToClient(m_rcView.first.x, m_rcView.first.y), b = DataToClient(m_rcView.first.x, m_rcView.second.y),
                 c = DataToClient(m_rcView.second.x, m_rcView.second.y), d = DataToClient(m_rcView.second.x, m_rcView.first.y);
    dc.drawPolyline(QPolygon({a, b, c, d, a}));
}

// Clipped to the plot area: after a wheel zoom the samples outside the view would otherwise be
// drawn over the axes.
void CQelPlot::DrawCurves(QPainter& dc, int nPass)
{
    const CQelRect plot = GetPlotRect();
    dc.save();
    ClipTo(dc, nPass == 0 ? ClipOf(plot) : ColumnsOf(plot, height()));
    for (const auto& p : m_aCurves)
        p->Draw(dc, plot, m_rcView, nPass);
    if (m_bSecondaryAxis && IsUsableView(m_rcView2))
        for (const auto& p : m_aCurves2)
            p->Draw(dc, plot, m_rcView2, nPass);
    dc.restore();
}

// Each label hangs 9 pixels below the top edge; a label that would meet the one before it moves
// 4 pixels below that one, with a longer tick. Only the label before is looked at, so crowded
// labels take turns between the top row and the row below it: the picture stays within a few
// rows however many events crowd together.
void CQelPlot::DrawEvents(QPainter& dc)
{
    dc.save();
    ClipTo(dc, ColumnsOf(GetPlotRect(), height()));
    dc.setFont(m_xAxis.m_font);
    const QFontMetrics fm(m_xAxis.m_font);
    CQelRect rcPrev;
    bool bFirst = true;
    QHash<QString, QSize> sizes;  // the owner's texts repeat
    for (const CEvent& ev : m_aEvents)
    {
        if (!std::isfinite(ev.x))
            continue;
        const QPoint p = DataToClient(ev.x, m_rcView.second.y);
        auto itSize = sizes.find(ev.strText);
        if (itSize == sizes.end())
            itSize = sizes.insert(ev.strText, fm.size(0, ev.strText));
        const QSize size = *itSize;
        const int w = size.width(), h = size.height();
        CQelRect rc{p.x() - w / 2, p.y() + 9, p.x() + w / 2, p.y() + 9 + h};
        int nLower = p.y() + 5;
        if (!bFirst && rc.Intersects(rcPrev))
        {
            rc.top = rcPrev.bottom + 4;
            rc.bottom = rc.top + h;
            nLower = rc.top - 4;
        }
        dc.setPen(QPen(QelColor(ev.crColor), 3, Qt::SolidLine, Qt::RoundCap));
        dc.drawLine(p, QPoint(p.x(), nLower));
        const QRect rcText(p.x() - w / 2, rc.top, w, h);
        dc.fillRect(rcText, QelColor(m_crBackground));
        dc.setPen(QPen(Qt::black));
        DrawTextIn(dc, fm, rcText, Qt::AlignHCenter | Qt::AlignTop, ev.strText);
        rcPrev = rc;
        bFirst = false;
    }
    dc.restore();
}

void CQelPlot::DrawMarkers(QPainter& dc)
{
    dc.save();
    ClipTo(dc, ClipOf(GetPlotRect()));
    for (const CMarker& m : m_aMarkers)
    {
        if (!std::isfinite(m.dValue))
            continue;
        dc.setPen(QPen(QelColor(m.crColor), 1));
        if (m.bVertical)
            dc.drawLine(DataToClient(m.dValue, m_rcView.first.y), DataToClient(m.dValue, m_rcView.second.y));
        else
            dc.drawLine(DataToClient(m_rcView.first.x, m.dValue), DataToClient(m_rcView.second.x, m.dValue));
    }
    dc.restore();
}

void CQelPlot::CInscription::Draw(QPainter& dc, const CQelPlot& plot) const
{
    dc.save();
    dc.setPen(QPen(QelColor(crColor)));
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.drawText(plot.GetPlotRect().ToQRect(), nFormat, strText);
    dc.restore();
}

void CQelPlot::DrawInscriptions(QPainter& dc)
{
    dc.setFont(font());
    for (const auto& p : m_aInscriptions)
        p->Draw(dc, *this);
}

// Bottom right of the plot area by default, only with two curves or more: a check box per curve
// and its name in the curve's colour. While no legend shows, no check box can be hit.
CQelPlot::CLegendLayout CQelPlot::LayoutLegend(int nHeight) const
{
    CLegendLayout l;
    if (!m_bLegend || m_aCurves.size() + m_aCurves2.size() < 2)
        return l;
    const QFontMetrics fm(font());
    const int h = fm.height();
    int wmax = 0, T = 0, nRows = 0;
    for (const auto* pList : {&m_aCurves, &m_aCurves2})
    {
        if (!pList->empty())
            T += h / 2;
        for (const auto& p : *pList)
        {
            // A curve without a name has no row: a box with nothing beside it tells nothing.
            if (p->m_strName.isEmpty())
                continue;
            wmax = std::max(wmax, fm.horizontalAdvance(p->m_strName));
            T += h + h / 2;
            ++nRows;
        }
    }
    if (nRows == 0)
        return l;
    l.nRowHeight = h;
    l.nColumnWidth = wmax + 30 + h;
    l.nStep = h + h / 2;
    l.nRowsPerColumn = nRows;
    l.size = QSize(l.nColumnWidth, T);
    // Too low for one column: the rows closer, and beside each other as the height asks.
    if (T > nHeight)
    {
        l.nStep = h + h / 4;
        l.nRowsPerColumn = std::clamp((nHeight - h / 2) / l.nStep, 1, nRows);
        const int nColumns = (nRows + l.nRowsPerColumn - 1) / l.nRowsPerColumn;
        l.size = QSize(nColumns * l.nColumnWidth, h / 2 + l.nRowsPerColumn * l.nStep);
    }
    return l;
}

QSize CQelPlot::GetLegendSize(int nHeight) const
{
    return LayoutLegend(nHeight < 0 ? height() : nHeight).size;
}

void CQelPlot::DrawLegend(QPainter& dc)
{
    for (auto* pList : {&m_aCurves, &m_aCurves2})
        for (auto& p : *pList)
            p->m_rcLegendBox = CQelRect();
    const CLegendLayout l = LayoutLegend(height());
    if (l.size.isEmpty())
        return;
    const QFont font = this->font();
    dc.setFont(font);
    const QFontMetrics fm(font);
    const int h = l.nRowHeight;
    // Right of the plot area, at the plot's top or bottom by the corner.
    const CQelRect plot = GetPlotRect();
    const int x0 = width() - l.size.width();
    const int y0 = std::clamp(m_nLegendCorner <= 1 ? plot.top : plot.bottom - l.size.height(), 0,
                              std::max(0, height() - l.size.height()));
    int nRow = 0, nRowTop = y0 + h / 2;
    for (auto* pList : {&m_aCurves, &m_aCurves2})
    {
        for (auto& p : *pList)
        {
            if (p->m_strName.isEmpty())
                continue;
            const int x = x0 + (nRow / l.nRowsPerColumn) * l.nColumnWidth;
            if (nRow % l.nRowsPerColumn == 0 && nRow > 0)
                nRowTop = y0 + h / 2;
            ++nRow;
            p->m_rcLegendBox = {x, nRowTop, x + h, nRowTop + h};
            QStyleOptionButton opt;
            opt.initFrom(this);
            opt.rect = p->m_rcLegendBox.ToQRect();
            opt.state = QStyle::State_Enabled | (p->m_bVisible ? QStyle::State_On : QStyle::State_Off);
            dc.save();
            style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &dc, this);
            dc.restore();
            const int nNameLeft = p->m_rcLegendBox.right + 10;
            const QRect rcName(nNameLeft, nRowTop, std::min(fm.horizontalAdvance(p->m_strName), x + l.nColumnWidth - nNameLeft), h);
            dc.fillRect(rcName, QelColor(m_crBackground));
            dc.setPen(QPen(QelColor(p->m_crColor)));
            dc.drawText(rcName, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, p->m_strName);
            nRowTop += l.nStep;
        }
    }
}

// Over the kept picture: dotted lines through the mouse point across the plot area and the
// values there, y at the left (and right) edge, x below with the text of the area it is in.
void CQelPlot::DrawCrosshair(QPainter& dc)
{
    const CQelRect plot = GetStripPlotRect();
    if (!plot.Contains(m_ptMouse) || !IsDrawable())
        return;
    const int mx = m_ptMouse.x(), my = m_ptMouse.y();
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.setFont(m_xAxis.m_font);
    const QFontMetrics fm(m_xAxis.m_font);
    dc.setPen(QPen(Qt::black, 1, Qt::DotLine));
    dc.drawLine(plot.left, my, plot.right, my);
    dc.drawLine(mx, plot.top, mx, plot.bottom);
    dc.setPen(QPen(Qt::black, 1, Qt::SolidLine));

    const CF2DPoint d = ClientToData(mx, my, false);
    const auto box = [&](const QSize& size) { return QSize(size.width() + 6, size.height() + 4); };

    const QString strY = QString::asprintf("%.2f", d.y);
    QSize sz = box(QSize(fm.horizontalAdvance(strY), fm.height()));
    DrawReadout(dc, QRect(plot.left - 6 - sz.width(), my - sz.height() / 2, sz.width(), sz.height()),
                Qt::AlignCenter | Qt::TextSingleLine, strY);

    QString strX = m_xAxis.m_nLabelKind == 1   ? QelTimeOf(d.x).Format("%H:%M:%S")
                   : m_xAxis.m_nLabelKind == 2 ? QelTimeOf(d.x).Format("%d.%m.%y %H:%M:%S")
                                               : QString::asprintf("%f", d.x);
    auto itArea = std::find_if(m_aAreas.begin(), m_aAreas.end(), [&](const CArea& a) { return a.x0 <= d.x && d.x <= a.x1; });
    int nFlags = Qt::AlignCenter | Qt::TextSingleLine;
    if (itArea != m_aAreas.end())
    {
        strX += QLatin1Char('\n') + itArea->strText;
        nFlags = Qt::AlignHCenter | Qt::AlignTop;
        sz = box(fm.size(0, strX));
    }
    else
        sz = box(QSize(fm.horizontalAdvance(strX), fm.height()));
    DrawReadout(dc, QRect(mx - sz.width() / 2, plot.bottom + 4, sz.width(), sz.height()), nFlags, strX);

    if (m_bSecondaryAxis && IsUsableView(m_rcView2))
    {
        const QString strY2 = QString::asprintf("%.2f", ClientToData(mx, my, true).y);
        sz = box(QSize(fm.horizontalAdvance(strY2), fm.height()));
        DrawReadout(dc, QRect(plot.right + 6, my - sz.height() / 2, sz.width(), sz.height()),
                    Qt::AlignCenter | Qt::TextSingleLine, strY2);
    }
}

// ---- interaction ----

void CQelPlot::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton)
        OnLButtonDown(pEvent->position().toPoint());
    pEvent->accept();
}

// The second press of a double click is not a click.
void CQelPlot::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    pEvent->accept();
}

void CQelPlot::OnLButtonDown(QPoint pt)
{
    if (m_bLegend)
    {
        for (auto* pList : {&m_aCurves, &m_aCurves2})
            for (auto& p : *pList)
                if (p->m_rcLegendBox.Contains(pt))
                {
                    p->m_bVisible = !p->m_bVisible;
                    Invalidate();
                    return;
                }
    }
    if (!IsDrawable() || !GetPlotRect().Contains(pt))
        return;
    m_ptClicked = ClientToData(pt.x(), pt.y(), false);
    emit PointClicked(m_ptClicked);
    setFocus(Qt::MouseFocusReason);
}

void CQelPlot::mouseMoveEvent(QMouseEvent* pEvent)
{
    OnMouseMove(pEvent->position().toPoint());
    QWidget::mouseMoveEvent(pEvent);
}

void CQelPlot::OnMouseMove(QPoint pt)
{
    bool bOverBox = false;
    if (m_bLegend)
        for (auto& p : m_aCurves)
            bOverBox = bOverBox || p->m_rcLegendBox.Contains(pt);
    m_bCrossCursor = !bOverBox && GetStripPlotRect().Contains(pt);
    const Qt::CursorShape shape = m_bCrossCursor ? Qt::CrossCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
    if (bOverBox || pt == m_ptMouse)
        return;
    m_ptMouse = pt;
    m_bNoCrosshair = false;
    update();
}

// Whole notches of 120 angle units each zoom one step; a touchpad's small deltas add up to
// them (and a turn the other way starts the sum again).
void CQelPlot::wheelEvent(QWheelEvent* pEvent)
{
    const int nDelta = pEvent->angleDelta().y();
    if (nDelta == 0)
    {
        pEvent->ignore();
        return;
    }
    if ((nDelta > 0) != (m_nWheelSum > 0))
        m_nWheelSum = 0;
    m_nWheelSum += nDelta;
    while (std::abs(m_nWheelSum) >= 120)
    {
        const int nNotch = m_nWheelSum > 0 ? 120 : -120;
        m_nWheelSum -= nNotch;
        OnMouseWheel(nNotch, pEvent->position().toPoint());
    }
    pEvent->accept();
}

// Zooms the x range around the x under the mouse: towards the user to 0.9 of its width, away to
// 1/0.9, held within the zoom limits once they are set.
void CQelPlot::OnMouseWheel(int nDelta, QPoint pt)
{
    const int nNotches = -nDelta / 120;
    const double x = ClientToData(pt.x(), pt.y(), false).x;
    double dLeft = x - m_rcView.first.x, dRight = m_rcView.second.x - x;
    if (nNotches > 0)
        dLeft *= 0.9, dRight *= 0.9;
    else
        dLeft /= 0.9, dRight /= 0.9;
    double dMin = x - dLeft, dMax = x + dRight;
    // All zero: never set; clamping to them would collapse the view to nothing.
    if (!(m_rcZoomLimits == CF2DRect()))
    {
        dMin = std::max(dMin, m_rcZoomLimits.first.x);
        dMax = std::min(dMax, m_rcZoomLimits.second.x);
    }
    SetAxisRange(true, dMin, dMax, m_xAxis.m_nIntervals, false);
    SetAxisRange(true, dMin, dMax, m_xAxis.m_nIntervals, true);
    Invalidate();
}

void CQelPlot::contextMenuEvent(QContextMenuEvent* pEvent)
{
    if (m_pContextMenu)
        m_pContextMenu->exec(pEvent->globalPos());
    pEvent->accept();
}

bool CQelPlot::event(QEvent* pEvent)
{
    if (pEvent->type() != QEvent::ToolTip || !m_bToolTips)
        return QWidget::event(pEvent);
    auto* pHelp = static_cast<QHelpEvent*>(pEvent);
    const QPoint pt = pHelp->pos();
    if (!IsDrawable() || !GetPlotRect().Contains(pt))
    {
        QToolTip::hideText();
        pEvent->ignore();
        return true;
    }
    const CF2DPoint d = ClientToData(pt.x(), pt.y(), false);
    QString strText;
    if (m_xAxis.m_nLabelKind == 1 || m_xAxis.m_nLabelKind == 2)
        strText = QStringLiteral("x=%1 y=%2")
                      .arg(QelTimeOf(d.x).Format(m_xAxis.m_nLabelKind == 1 ? "%H:%M:%S" : "%d.%m.%y %H:%M:%S"),
                           QString::asprintf("%f", d.y));
    else
        strText = QString::asprintf("x=%f y=%f", d.x, d.y);
    QToolTip::showText(pHelp->globalPos(), strText, this, QRect(), 30000);
    return true;
}

// ---- export ----

void CQelPlot::OnExportToSpreadsheet()
{
    CXLEzAutomation xl(true);
    if (!xl.IsReady())
        return;
    // A sheet holds a little over a million rows: a longer curve goes in as far as it fits.
    const auto rows = [](const CQelCurve& c) {
        return int(std::min<size_t>(c.m_aSamples.size(), size_t(CXLEzAutomation::c_nMaxRows)));
    };
    for (size_t i = 0; i < m_aCurves.size(); ++i)
    {
        const CQelCurve& curve = *m_aCurves[i];
        const int n = rows(curve);
        if (size_t(n) < curve.m_aSamples.size())
            LogMessage("CQelPlot::OnExportToSpreadsheet: the curve %s has %zu samples, the sheet takes the first %d\n",
                       qUtf8Printable(curve.m_strName), curve.m_aSamples.size(), n);
        const int c = 2 * int(i) + 1;
        for (int j = 0; j < n; ++j)
        {
            xl.SetCellNumber(c, j + 1, curve.m_aSamples[size_t(j)].x);
            xl.SetCellNumber(c + 1, j + 1, curve.m_aSamples[size_t(j)].y);
        }
    }
    xl.AddChartSheet();
    xl.DeleteChartSeries();
    for (size_t i = 0; i < m_aCurves.size(); ++i)
    {
        const int c = 2 * int(i) + 1, n = rows(*m_aCurves[i]);
        xl.AddChartSeries(m_aCurves[i]->m_strName, c, 1, c, n, c + 1, 1, c + 1, n, nullptr);
    }
    xl.Release();
}
