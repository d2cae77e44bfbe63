/*
 * Lays out, draws and hit-tests the callout that points at found objects. UpdateLayout has to run
 * first: it keeps the map transform, measures the text, places the balloon and then makes the
 * balloon's parts relative to m_rcBox. DrawDC paints the objects through the kept transform and
 * the balloon from the box's corner, while the mouse tests subtract that same corner from the
 * cursor position.
 */
#include "mapcontent/VisObjPointer.h"

#include "map/MapViewport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <limits>

CVisObjPointer::CVisObjPointer() : m_pContent(std::make_unique<CMapTipContent>())
{
    m_nKind = VISOBJ_POINTER;
}

CVisObjPointer::CVisObjPointer(const CVisObjPointer& other)
    : CVisCalloutBase(other), m_pView(other.m_pView), m_pContent(std::make_unique<CMapTipContent>()),
      m_rcBox(other.m_rcBox), m_rcObjectsScreen(other.m_rcObjectsScreen), m_rcText(other.m_rcText),
      m_matMap(other.m_matMap), m_font(other.m_font)
{
    if (other.m_pContent)
    {
        // The balloon's layout is taken over along with m_rcBox and m_matMap, so the copy can be
        // drawn and hit-tested without another UpdateLayout.
        m_pContent->CopyFrom(*other.m_pContent);
        m_pContent->m_rcBalloon = other.m_pContent->m_rcBalloon;
        m_pContent->m_rcShadow = other.m_pContent->m_rcShadow;
        m_pContent->m_rcClose = other.m_pContent->m_rcClose;
        m_pContent->m_ptBalloon = other.m_pContent->m_ptBalloon;
    }
}

std::unique_ptr<CVisObject> CVisObjPointer::Clone() const
{
    return std::make_unique<CVisObjPointer>(*this);
}

void CVisObjPointer::GetBounds(CVectorMap*, CMapRect& rc) const
{
    if (!m_pContent)
    {
        rc = {};
        return;
    }
    const QRect r = QPolygon(QList<QPoint>(m_pContent->m_ptBalloon.begin(), m_pContent->m_ptBalloon.end())).boundingRect();
    rc = {r.x(), r.y(), r.width(), r.height()};
}

int CVisObjPointer::DistanceTo(const QPoint&, int) const
{
    // The largest distance, so that a search for the nearest object prefers one that reports less.
    return std::numeric_limits<int32_t>::max();
}

void CVisObjPointer::UpdateLayout(const CMapViewport& viewport)
{
    if (!m_pContent)
        return;
    CMapTipContent& c = *m_pContent;
    const QTransform tm = viewport.GetTransform();
    m_matMap = tm;
    const QRect rcView(QPoint(0, 0), viewport.m_size);
    const QPoint ptTip = tm.map(QPointF(c.m_ptAnchor)).toPoint();

    c.CollectTexts(nullptr);

    m_font = QApplication::font();
    const QFontMetrics fm(m_font);
    const QRect rcMeasured = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, c.m_strText);
    const int tw = rcMeasured.width(), th = rcMeasured.height();
    // Sets the size of the close box: a line's height, or less when the text itself is lower. The
    // balloon's width makes room for it beside the text.
    const int m = std::min(fm.height(), th);
    const int mx = CMapTipContent::s_nMarginX, my = CMapTipContent::s_nMarginY;
    const QSize size(tw + 3 * mx + m, th + 2 * my);

    const CMapRect& o = c.m_rcObjects;
    const QRectF rcObj = tm.mapRect(QRectF(o.x, o.y, o.width, o.height));
    // Cut to the view, so it is empty when the objects lie wholly outside; the box below then uses
    // the balloon's edges instead.
    m_rcObjectsScreen = rcObj.toAlignedRect() & rcView;
    c.PlaceBalloon(m_rcObjectsScreen, ptTip, rcView, size);

    const QRect& b = c.m_rcBalloon;
    // QRect counts both corners as inside: with the balloon's left at 100 and m at 16, the box
    // covers pixels 104 to 115, 12 in all, and the text area begins at 116 plus the margin.
    c.m_rcClose = QRect(QPoint(b.left() + 4, b.top() + 4), QPoint(b.left() + m - 1, b.top() + m - 1));
    m_rcText = QRect(QPoint(c.m_rcClose.right() + 1, b.top()), b.bottomRight()).adjusted(mx, my, -mx, -my);

    const int l = std::min({b.left(), ptTip.x(), m_rcObjectsScreen.isEmpty() ? b.left() : m_rcObjectsScreen.left()});
    const int t = std::min({b.top(), ptTip.y(), m_rcObjectsScreen.isEmpty() ? b.top() : m_rcObjectsScreen.top()});
    const int r = std::max({c.m_rcShadow.right(), ptTip.x(), m_rcObjectsScreen.isEmpty() ? b.right() : m_rcObjectsScreen.right()}) + 1;
    const int bt = std::max({c.m_rcShadow.bottom(), ptTip.y(), m_rcObjectsScreen.isEmpty() ? b.bottom() : m_rcObjectsScreen.bottom()}) + 1;
    m_rcBox = QRect(QPoint(l, t), QPoint(r, bt));

    // The rest is relative to the box, as the hover and close tests take it.
    const QPoint d = -m_rcBox.topLeft();
    // m_rcObjectsScreen is not moved and stays in view pixels.
    c.m_rcBalloon.translate(d);
    c.m_rcShadow.translate(d);
    c.m_rcClose.translate(d);
    m_rcText.translate(d);
    for (QPoint& pt : c.m_ptBalloon)
        pt += d;
}

bool CVisObjPointer::DrawDC(QPainter& dc, CVectorMap*, int16_t)
{
    if (!m_pContent)
        return true;
    CMapTipContent& c = *m_pContent;
    dc.save();
    dc.setTransform(m_matMap);
    for (int i = 0; i < c.GetCount(); ++i)
    {
        CVisObject* p = c.m_arrObjects[size_t(i)].get();
        // Painting a repeated object again would deepen a half-transparent highlight.
        if (IsCopyOfEarlier(c, i))
            continue;
        const int k = p->m_nKind;
        // A kind whose number is not listed here is highlighted by its plates.
        if (k == 8 || k == 9 || k == 11 || k == 12 || k == 13 || k == 15)
            p->DrawSelection(dc, &c, i);
        else
            p->DrawPlates(dc, &c, i);
    }
    // This replaces the map transform instead of adding to it, so the balloon keeps its pixel size
    // at every scale.
    dc.setTransform(QTransform::fromTranslate(m_rcBox.left(), m_rcBox.top()));
    c.DrawBalloon(dc);
    c.DrawCloseBox(dc);
    dc.setFont(m_font);
    dc.setPen(Qt::black);
    int nFlags = Qt::AlignLeft | Qt::AlignTop;
    if (c.m_nTextFormat & CMapTipContent::DT_CENTER)
        nFlags = (nFlags & ~Qt::AlignLeft) | Qt::AlignHCenter;
    dc.drawText(m_rcText, nFlags, c.m_strText);
    dc.restore();
    return true;
}

bool CVisObjPointer::TrackMouse(const QPoint& ptClient)
{
    if (!m_pContent)
        return false;
    CMapTipContent& c = *m_pContent;
    const QPoint pt = ptClient - m_rcBox.topLeft();
    const int h = c.m_rcClose.contains(pt) ? 1 : 0;
    // Moves that stay on one side of the close box's edge cause no repaint. The rectangle is moved
    // back to view pixels for the widget.
    if (h != c.m_nCloseState)
    {
        c.m_nCloseState = h;
        // Only the close box (with its bevel) is repainted; nothing else is marked valid.
        if (m_pView)
            m_pView->update(c.m_rcClose.translated(m_rcBox.topLeft()).adjusted(-1, -1, 2, 2));
    }
    return c.m_rcBalloon.contains(pt);
}

bool CVisObjPointer::IsOnClose(const QPoint& ptClient) const
{
    return m_pContent && m_pContent->m_rcClose.contains(ptClient - m_rcBox.topLeft());
}
