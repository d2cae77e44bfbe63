/*
 * Keeps the map objects a tip or callout is about, joins their texts, and lays out and paints the
 * callout's balloon. The clones, their ids and their tip rectangles sit in three arrays that share
 * one index, and the objects get that index back in their calls. AddObject fills the arrays,
 * CollectTexts then sets the text and the rectangles, and CopyFrom carries the result to another
 * content. DrawBalloon paints the outline left by the last PlaceBalloon, so placing comes first.
 */
#include "MapTipContent.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <climits>

// Leaves the map, dictionary, anchor, press point, balloon geometry and callbacks as they were.
void CMapTipContent::Reset()
{
    m_strText.clear();
    m_arrObjects.clear();
    m_arrTipRects.clear();
    m_arrIds.clear();
    m_rcObjects = {};
    m_rcStable = QRect();
    m_nTextFormat = DT_CENTER;
    m_nCloseState = 0;
}

// Looks only at the entry directly before, so the parts of one object must stand together: with
// ids 7, 7, 9 index 1 is a repeat, with 7, 9, 7 index 2 is not.
bool IsRepeatedPart(const CMapTipContent* pContent, int nIndex, int32_t nGeoId)
{
    return pContent && nIndex > 0 && size_t(nIndex - 1) < pContent->m_arrIds.size() &&
           pContent->m_arrIds[size_t(nIndex - 1)] == nGeoId;
}

bool IsCopyOfEarlier(const CMapTipContent& content, int nIndex)
{
    if (nIndex <= 0 || nIndex >= content.GetCount())
        return false;
    const CVisObject& o = *content.m_arrObjects[size_t(nIndex)];
    for (int i = 0; i < nIndex; ++i)
    {
        const CVisObject& e = *content.m_arrObjects[size_t(i)];
        // Objects with id 0 do not count as copies, even when kind and dictionary id agree.
        if (e.m_nKind == o.m_nKind && e.m_nId == o.m_nId && e.m_nGeoId == o.m_nGeoId && o.m_nId != 0)
            return true;
    }
    return false;
}

void CMapTipContent::AddObject(const CVisObject& object, int32_t nId)
{
    m_arrObjects.push_back(object.Clone());
    m_arrTipRects.push_back({});
    m_arrIds.push_back(nId);
}

// The other content must not be this one: Reset empties the arrays before they are read.
void CMapTipContent::CopyFrom(const CMapTipContent& other)
{
    Reset();
    m_strText = other.m_strText;
    m_nTextFormat = other.m_nTextFormat;
    m_pDict = other.m_pDict;
    m_pMap = other.m_pMap;
    m_rcObjects = other.m_rcObjects;
    m_arrIds = other.m_arrIds;
    for (const auto& o : other.m_arrObjects)
        m_arrObjects.push_back(o->Clone());
    m_arrTipRects = other.m_arrTipRects;
    m_rcStable = other.m_rcStable;
    m_ptAnchor = other.m_ptAnchor;
}

// Order does not matter: each pair is searched for in the whole other content. Two empty contents
// are the same.
bool CMapTipContent::IsSame(const CMapTipContent& other) const
{
    if (m_arrIds.size() != other.m_arrIds.size())
        return false;
    for (size_t i = 0; i < m_arrIds.size(); ++i)
    {
        bool bFound = false;
        for (size_t j = 0; j < other.m_arrIds.size() && !bFound; ++j)
            bFound = other.m_arrIds[j] == m_arrIds[i] && j < other.m_arrObjects.size() && i < m_arrObjects.size() &&
                     other.m_arrObjects[j]->m_nId == m_arrObjects[i]->m_nId;
        if (!bFound)
            return false;
    }
    return true;
}

QPoint CMapTipContent::GetAnchor(const QPoint& ptMap)
{
    return m_arrObjects.empty() ? ptMap : m_arrObjects.front()->GetTipAnchor(ptMap, this, 0);
}

// The first object that takes the event ends the loop; those after it do not see it.
bool CMapTipContent::OnMouseMessage(const QMouseEvent* pEvent)
{
    for (size_t i = 0; i < m_arrObjects.size(); ++i)
        if (m_arrObjects[i]->OnMouseMessage(pEvent, this, int(i)))
            return true;
    return false;
}

void CMapTipContent::CollectTexts(QPainter* pDC)
{
    m_strText.clear();
    m_rcObjects = {};
    for (size_t i = 0; i < m_arrTipRects.size() && i < m_arrObjects.size(); ++i)
    {
        const QString text = m_arrObjects[i]->GetTipText(this, int(i));
        if (i > 0)
            m_strText += u'\n';
        m_strText += text;
        const CMapRect rc = m_arrObjects[i]->GetTipRect(pDC, this, int(i));
        m_arrTipRects[i] = rc;
        if (i == 0)
            m_rcObjects = rc;
        else
        {
            // 64 bits, because x + width can exceed the int32 range. {0, 0, 10, 10} and {20, 5,
            // 10, 10} join to {0, 0, 30, 15}.
            const int64_t l = std::min(m_rcObjects.x, rc.x), t = std::min(m_rcObjects.y, rc.y);
            const int64_t r = std::max(int64_t(m_rcObjects.x) + m_rcObjects.width, int64_t(rc.x) + rc.width);
            const int64_t b = std::max(int64_t(m_rcObjects.y) + m_rcObjects.height, int64_t(rc.y) + rc.height);
            m_rcObjects = {int32_t(l), int32_t(t), int32_t(std::min<int64_t>(r - l, INT32_MAX)),
                           int32_t(std::min<int64_t>(b - t, INT32_MAX))};
        }
    }
}

void CMapTipContent::PlaceBalloon(const QRect& o, const QPoint& tip, const QRect& v, const QSize& size)
{
    const int w = size.width(), h = size.height();
    const int x = tip.x(), y = tip.y();
    // The gap to the tip follows the object's right and top edges, but stays within 15 to 50
    // pixels, so a huge object cannot push the balloon far away.
    const int dx = std::clamp(o.x() + o.width() - x, 15, 50);
    const int dy = std::clamp(y - o.y(), 15, 50);
    const bool bRight = x + dx + w < v.x() + v.width();
    const int bx = bRight ? x + dx : x - dx - w;
    const bool bAbove = v.y() < y - dy - h;
    const int by = bAbove ? y - dy - h : y + dy;
    m_rcBalloon = QRect(bx, by, w, h);
    m_rcShadow = QRect(bx + s_nShadow, by + s_nShadow, w, h);
    const int s = bRight ? 1 : -1;
    const int e = bAbove ? y - dy : y + dy;  // the near edge
    const int f = bAbove ? by : by + h;      // the far edge
    // From the tip to the near edge, round the body and back; the pointer opens between w/8 and
    // w/3. Tip (100, 100), object (90, 80, 40, 30), size 160 x 48 and an 800 x 600 view at 0, 0
    // give dx 30, dy 20 and a body at (130, 32); the pointer meets its edge y = 80 at x 150 and
    // 183.
    m_ptBalloon = {QPoint(x, y),
                   QPoint(x + s * (dx + w / 8), e),
                   QPoint(x + s * dx, e),
                   QPoint(x + s * dx, f),
                   QPoint(x + s * (dx + w), f),
                   QPoint(x + s * (dx + w), e),
                   QPoint(x + s * (dx + w / 3), e)};
}

void CMapTipContent::DrawBalloon(QPainter& g) const
{
    QPolygon shadow, body;
    for (size_t i = 0; i < m_ptBalloon.size(); ++i)
    {
        body << m_ptBalloon[i];
        // The tip point is not shifted, so shadow and body meet where the balloon points.
        shadow << (i == 0 ? m_ptBalloon[i] : m_ptBalloon[i] + QPoint(s_nShadow, s_nShadow));
    }
    QPainterPath pShadow, pBody;
    pShadow.addPolygon(shadow);
    pShadow.closeSubpath();
    pBody.addPolygon(body);
    pBody.closeSubpath();
    g.fillPath(pShadow, QColor(0, 0, 0, 100));
    g.fillPath(pBody, QColor(255, 255, 225));  // the tooltip background of the system
    g.strokePath(pBody, QPen(QColor(0, 0, 0), 1));
}

void CMapTipContent::DrawCloseBox(QPainter& g) const
{
    // Paints beyond m_rcClose too: one pixel at the left and top, two at the right and bottom. A
    // repaint has to cover them.
    const QRect& r = m_rcClose;
    const int l = r.x(), t = r.y(), rr = r.x() + r.width(), b = r.y() + r.height();
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    g.fillRect(r, m_nCloseState ? QColor(255, 0, 0) : QColor(255, 153, 153));
    g.setPen(QPen(m_nCloseState ? QColor(0, 0, 0) : QColor(204, 204, 204), 1));
    g.setBrush(Qt::NoBrush);
    g.drawRect(QRect(l, t, r.width() - 1, r.height() - 1));
    g.setPen(QPen(QColor(255, 255, 255), 1));
    g.drawLine(l - 1, t - 1, rr - 1, t - 1);
    g.drawLine(l - 1, t - 1, l - 1, b - 1);
    g.setPen(QPen(QColor(204, 204, 204), 1));
    g.drawLine(rr + 1, b + 1, rr + 1, t + 1);
    g.drawLine(rr + 1, b + 1, l + 1, b + 1);
    g.setPen(QPen(QColor(255, 255, 255), 1));
    g.drawLine(l + 2, t + 2, rr - 2, b - 2);
    g.drawLine(rr - 2, t + 2, l + 2, b - 2);
    g.restore();
}

QString CMapTipContent::ToHtml(const QString& strText)
{
    QString s = strText.toHtmlEscaped();
    // The pair goes before the lone line feed; the other way round a carriage return would stay in
    // the page.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    s.replace(u'\n', QStringLiteral("<br>"));
    return s;
}
