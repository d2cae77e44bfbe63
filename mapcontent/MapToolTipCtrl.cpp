/*
 * Shows a tip as a child window of the map view, just large enough for the highlighted objects,
 * the balloon and its shadow. ShowTip copies the content, works out the layout in view pixels and
 * stores balloon and anchor relative to the window's corner, where paintEvent reads them. Scale
 * and origin are those of the last ShowTip, and the coordinate conversions and the highlights
 * depend on them. A repeating timer runs from ShowTip until HideTip.
 */
#include "MapToolTipCtrl.h"

#include "core/Log.h"
#include "map/VectorMap.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QPainter>

#include <algorithm>


CMapToolTipCtrl::CMapToolTipCtrl(QWidget* pView)
    : QWidget(pView), m_pView(pView), m_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
{
    // Every mouse event goes to the view under it: a tip never stands in the way of a drag,
    // a click or a hover.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
    hide();
    m_timer.setInterval(c_nHideTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CMapToolTipCtrl::OnTimer);
    LogDebug("MapToolTipCtrl::Create: '%s'\n", qUtf8Printable(m_font.family()));
}

CMapToolTipCtrl::~CMapToolTipCtrl() = default;

// The map is kept twice because ShowTip overwrites the content's pointer with that of the copied
// content; m_pMap fills in when that one is null.
void CMapToolTipCtrl::SetMap(CVectorMap* pMap)
{
    m_pMap = pMap;
    m_content.m_pMap = pMap;
}

// Map y grows upwards and view y downwards, so y is measured from the view's bottom edge. With
// scale 2, origin (1000, 2000) and a view 600 high, view point (100, 200) is map point (1050,
// 2200).
QPoint CMapToolTipCtrl::ClientToMap(const QPoint& pt) const
{
    const QPoint p = mapTo(m_pView, pt);
    return QPoint(int(p.x() / m_fScale) + m_ptOrigin.x(), int((m_pView->height() - p.y()) / m_fScale) + m_ptOrigin.y());
}

QPoint CMapToolTipCtrl::ScreenToMap(const QPoint& ptScreen) const
{
    return ClientToMap(mapFromGlobal(ptScreen));
}

// The reverse of ClientToMap, except that the result is in the view's pixels, not the tip's:
// (1050, 2200) gives (100, 200) again.
QPoint CMapToolTipCtrl::MapToView(const QPoint& ptMap) const
{
    return QPoint(int((double(ptMap.x()) - m_ptOrigin.x()) * m_fScale),
                  int(m_pView->height() - (double(ptMap.y()) - m_ptOrigin.y()) * m_fScale));
}

// Objects without text leave no blank line here. ShowTip measures this text and paintEvent draws
// it, so both must get the same string for it to fit the balloon.
QString CMapToolTipCtrl::GetText()
{
    if (!m_content.m_strText.isEmpty())
        return m_content.m_strText;
    QStringList lines;
    for (int i = 0; i < m_content.GetCount(); ++i)
    {
        const QString s = m_content.m_arrObjects[size_t(i)]->GetTipText(&m_content, i);
        if (!s.isEmpty())
            lines << s;
    }
    return lines.join(u'\n');
}

bool CMapToolTipCtrl::ShowTip(const CMapTipContent& content, const QPoint& ptScreen, float fScale, const QPoint& ptOrigin)
{
    // Returns before anything is changed, so a tip already on screen stays as it is.
    if (!m_pView->isActiveWindow() || content.GetCount() == 0)
        return false;
    m_content.CopyFrom(content);
    if (!m_content.m_pMap)
        m_content.m_pMap = m_pMap;
    // Must be set before the first MapToView below, which reads both.
    m_fScale = fScale;
    m_ptOrigin = ptOrigin;
    const QPoint ptCursorView = m_pView->mapFromGlobal(ptScreen);
    const QPoint ptCursorMap(int(ptCursorView.x() / fScale) + ptOrigin.x(),
                             int((m_pView->height() - ptCursorView.y()) / fScale) + ptOrigin.y());
    QPoint ptAnchor = ptCursorView;
    if (!m_content.m_arrObjects.empty())
        ptAnchor = MapToView(m_content.m_arrObjects.front()->GetTipAnchor(ptCursorMap, &m_content, 0));

    const QFontMetrics fm(m_font);
    // Lines wrap at 400 pixels; the 10000 is only room for the height. The flags and font have to
    // agree with the drawing in paintEvent.
    const QRect rcText = fm.boundingRect(QRect(0, 0, 400, 10000), Qt::TextWordWrap, GetText());
    const QSize szBalloon(rcText.width() + 2 * s_szMargin.width(), rcText.height() + 2 * s_szMargin.height());
    const QRect rcView = m_pView->rect();
    // The objects' rectangle on the view, clipped to it.
    const CMapRect& o = m_content.m_rcObjects;
    // The map rectangle's upper edge is y + height, so that corner becomes the top left on the
    // view.
    QRect rcObjects = QRect(MapToView(QPoint(o.x, o.y + o.height)), MapToView(QPoint(o.x + o.width, o.y))).normalized() & rcView;
    if (rcObjects.isEmpty())
        rcObjects = QRect(ptAnchor, QSize(1, 1));
    // The balloon below and right of the pointer, turned inwards where the view ends.
    QPoint ptBalloon = ptAnchor + QPoint(12, 16);
    // The shadow counts as part of the width. In a view 800 wide, anchor x 700 and a balloon 120
    // wide reach 712 + 120 + 5 = 837, past 799, so the balloon moves to x 568 and ends 12 pixels
    // left of the anchor.
    if (ptBalloon.x() + szBalloon.width() + s_szShadow.width() > rcView.right())
        ptBalloon.setX(ptAnchor.x() - 12 - szBalloon.width());
    if (ptBalloon.y() + szBalloon.height() + s_szShadow.height() > rcView.bottom())
        ptBalloon.setY(ptAnchor.y() - 16 - szBalloon.height());
    const QRect rcBalloon(ptBalloon, szBalloon);
    const QRect rcShadow = rcBalloon.translated(s_szShadow.width(), s_szShadow.height());
    // A widget's painting is clipped to its own area, so the window must enclose everything drawn,
    // the pointer's end included.
    QRect rcWindow = rcObjects | rcBalloon | rcShadow | QRect(ptAnchor, QSize(1, 1));
    rcWindow.adjust(0, 0, 1, 1);
    setGeometry(rcWindow);
    m_rcBalloon = rcBalloon.translated(-rcWindow.topLeft());
    m_ptAnchor = ptAnchor - rcWindow.topLeft();
    show();
    raise();
    m_timer.start();
    // Needed for a tip that is already visible: new content in an unchanged geometry would not
    // cause a repaint by itself.
    update();
    return true;
}

void CMapToolTipCtrl::HideTip()
{
    m_timer.stop();
    m_content.Reset();
    hide();
    // The image belongs to the caller and is only borrowed, so it must live as long as the tip
    // shows it.
    m_pBackground = nullptr;
}

void CMapToolTipCtrl::OnTimer()
{
    // Also true when the view itself is hidden; content and timer are then kept.
    if (!isVisible())
        return;
    // Moves over the view keep or change the tip; what no move tells is the cursor leaving
    // the view or the window losing the input.
    const QPoint ptCursor = m_cursorPos ? m_cursorPos() : QCursor::pos();
    if (!m_pView->rect().contains(m_pView->mapFromGlobal(ptCursor)) || !m_pView->isActiveWindow())
        HideTip();
}

// Stricter than CMapTipContent::IsSame: kinds count as well, and the order must match, so the same
// two objects swapped are a different tip.
bool CMapToolTipCtrl::ShowsSame(const CMapTipContent& other) const
{
    if (other.GetCount() != m_content.GetCount())
        return false;
    for (int i = 0; i < other.GetCount(); ++i)
    {
        if (other.m_arrIds[size_t(i)] != m_content.m_arrIds[size_t(i)])
            return false;
        const CVisObject& a = *other.m_arrObjects[size_t(i)];
        const CVisObject& b = *m_content.m_arrObjects[size_t(i)];
        if (a.m_nKind != b.m_nKind || a.m_nId != b.m_nId)
            return false;
    }
    return true;
}

void CMapToolTipCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Copies the part of the frame that lies under the window, taking one image pixel for one view
    // pixel.
    if (m_pBackground && !m_pBackground->isNull())
        p.drawImage(QPoint(0, 0), *m_pBackground, QRect(pos(), size()));
    // The highlights under the map transform of the view, moved to the tip's corner.
    p.save();
    p.translate(-pos());
    // The left factor applies first: map to view, with the same flip as MapToView, then view to
    // window. setTransform replaces the current transform, so the translation has to be multiplied
    // in.
    p.setTransform(QTransform(m_fScale, 0, 0, -m_fScale, -double(m_ptOrigin.x()) * m_fScale,
                              double(m_pView->height()) + double(m_ptOrigin.y()) * m_fScale) *
                   p.transform());
    for (int i = 0; i < m_content.GetCount(); ++i)
        if (!IsCopyOfEarlier(m_content, i))
            m_content.m_arrObjects[size_t(i)]->DrawSelection(p, &m_content, i);
    p.restore();

    // Balloon: shadow, body, pointer, text.
    QPolygon balloon;
    const QRect& b = m_rcBalloon;
    balloon << b.topLeft() << b.topRight() << b.bottomRight() << b.bottomLeft();
    QPolygon pointer;
    const QPoint c = b.center();
    // The pointer starts from the edge that faces the anchor, at least 6 pixels from the corners,
    // as it is 5 wide to either side. A balloon 12 pixels right of the anchor gets its base 18
    // right of it.
    const QPoint base = QPoint(std::clamp(m_ptAnchor.x(), b.left() + 6, b.right() - 6), m_ptAnchor.y() < b.top() ? b.top() : b.bottom());
    pointer << m_ptAnchor << base + QPoint(-5, 0) << base + QPoint(5, 0);
    (void)c;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 100));
    p.drawPolygon(balloon.translated(s_szShadow.width(), s_szShadow.height()));
    p.setBrush(palette().color(QPalette::ToolTipBase));
    p.setPen(QPen(Qt::black, 1));
    p.drawPolygon(balloon);
    p.drawPolygon(pointer);
    p.setFont(m_font);
    p.setPen(palette().color(QPalette::ToolTipText));
    // Taking off the margins ShowTip added leaves the size it measured for the text.
    p.drawText(b.adjusted(s_szMargin.width(), s_szMargin.height(), -s_szMargin.width(), -s_szMargin.height()),
               Qt::TextWordWrap | Qt::AlignCenter, GetText());
}
