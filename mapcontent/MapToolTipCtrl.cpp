#include "MapToolTipCtrl.h"

#include "core/Log.h"
#include "map/VectorMap.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>


CMapToolTipCtrl::CMapToolTipCtrl(QWidget* pView)
    : QWidget(pView), m_nDblClickTime(QGuiApplication::styleHints()->mouseDoubleClickInterval()), m_pView(pView),
      m_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    hide();
    m_timer.setInterval(c_nHideTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CMapToolTipCtrl::OnTimer);
    LogDebug("MapToolTipCtrl::Create: '%s'\n", qUtf8Printable(m_font.family()));
}

CMapToolTipCtrl::~CMapToolTipCtrl() = default;

int64_t CMapToolTipCtrl::Now() const
{
    if (m_clock)
        return m_clock();
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed();
}

void CMapToolTipCtrl::SetMap(CVectorMap* pMap)
{
    m_pMap = pMap;
    m_content.m_pMap = pMap;
}

void CMapToolTipCtrl::PrepareContent()
{
    const QRect rcStable = m_content.m_rcStable;
    m_content.Reset();
    m_content.m_rcStable = rcStable;
}

QPoint CMapToolTipCtrl::ClientToMap(const QPoint& pt) const
{
    const QPoint p = mapTo(m_pView, pt);
    return QPoint(int(p.x() / m_fScale) + m_ptOrigin.x(), int((m_pView->height() - p.y()) / m_fScale) + m_ptOrigin.y());
}

QPoint CMapToolTipCtrl::ScreenToMap(const QPoint& ptScreen) const
{
    return ClientToMap(mapFromGlobal(ptScreen));
}

QPoint CMapToolTipCtrl::MapToView(const QPoint& ptMap) const
{
    return QPoint(int((double(ptMap.x()) - m_ptOrigin.x()) * m_fScale),
                  int(m_pView->height() - (double(ptMap.y()) - m_ptOrigin.y()) * m_fScale));
}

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

bool CMapToolTipCtrl::ShowTip(const QPoint& ptScreen, float fScale, const QPoint& ptOrigin)
{
    if (!QApplication::focusWidget() || m_content.GetCount() == 0)
        return false;
    m_fScale = fScale;
    m_ptOrigin = ptOrigin;
    const QPoint ptCursorView = m_pView->mapFromGlobal(ptScreen);
    const QPoint ptCursorMap(int(ptCursorView.x() / fScale) + ptOrigin.x(),
                             int((m_pView->height() - ptCursorView.y()) / fScale) + ptOrigin.y());
    QPoint ptAnchor = ptCursorView;
    if (!m_content.m_arrObjects.empty())
        ptAnchor = MapToView(m_content.m_arrObjects.front()->GetTipAnchor(ptCursorMap, &m_content, 0));

    const QFontMetrics fm(m_font);
    const QRect rcText = fm.boundingRect(QRect(0, 0, 400, 10000), Qt::TextWordWrap, GetText());
    const QSize szBalloon(rcText.width() + 2 * s_szMargin.width(), rcText.height() + 2 * s_szMargin.height());
    const QRect rcView = m_pView->rect();
    // The objects' rectangle on the view, clipped to it.
    const CMapRect& o = m_content.m_rcObjects;
    QRect rcObjects = QRect(MapToView(QPoint(o.x, o.y + o.height)), MapToView(QPoint(o.x + o.width, o.y))).normalized() & rcView;
    if (rcObjects.isEmpty())
        rcObjects = QRect(ptAnchor, QSize(1, 1));
    // The balloon below and right of the pointer, turned inwards where the view ends.
    QPoint ptBalloon = ptAnchor + QPoint(12, 16);
    if (ptBalloon.x() + szBalloon.width() + s_szShadow.width() > rcView.right())
        ptBalloon.setX(ptAnchor.x() - 12 - szBalloon.width());
    if (ptBalloon.y() + szBalloon.height() + s_szShadow.height() > rcView.bottom())
        ptBalloon.setY(ptAnchor.y() - 16 - szBalloon.height());
    const QRect rcBalloon(ptBalloon, szBalloon);
    const QRect rcShadow = rcBalloon.translated(s_szShadow.width(), s_szShadow.height());
    QRect rcWindow = rcObjects | rcBalloon | rcShadow | QRect(ptAnchor, QSize(1, 1));
    rcWindow.adjust(0, 0, 1, 1);
    setGeometry(rcWindow);
    m_rcBalloon = rcBalloon.translated(-rcWindow.topLeft());
    m_ptAnchor = ptAnchor - rcWindow.topLeft();
    show();
    raise();
    m_timer.start();
    grabMouse();
    grabKeyboard();
    update();
    return true;
}

void CMapToolTipCtrl::HideTip()
{
    m_timer.stop();
    m_content.Reset();
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
    hide();
    m_pBackground = nullptr;
}

void CMapToolTipCtrl::OnTimer()
{
    if (!isVisible())
        return;
    const QPoint ptCursor = m_cursorPos ? m_cursorPos() : QCursor::pos();
    if (!rect().contains(mapFromGlobal(ptCursor)))
        HideTip();
}

bool CMapToolTipCtrl::IsSameAs(CMapTipContent& other) const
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

QWidget* CMapToolTipCtrl::TargetAt(const QPoint& ptScreen) const
{
    QWidget* p = QApplication::widgetAt(ptScreen);
    if (!p || p == this || isAncestorOf(p))
        return m_pView;
    return p;
}

void CMapToolTipCtrl::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint ptScreen = pEvent->globalPosition().toPoint();
    bool bChanged = false;
    if (m_pMap)
    {
        for (auto& p : m_pMap->m_pointers)
            if (p->TrackMouse(m_pView->mapFromGlobal(ptScreen)))
            {
                bChanged = true;
                break;
            }
        if (!bChanged)
        {
            CMapTipContent fresh;
            fresh.m_pDict = m_content.m_pDict;
            CMapTipHitContent hit(fresh);
            m_pMap->HitTest(ScreenToMap(ptScreen), m_pView->mapFromGlobal(ptScreen), hit);
            bChanged = !IsSameAs(fresh);
        }
    }
    if (!bChanged)
        return;
    HideTip();
    QWidget* pTarget = TargetAt(ptScreen);
    const QPointF ptLocal = pTarget->mapFromGlobal(pEvent->globalPosition());
    QCoreApplication::postEvent(pTarget, new QMouseEvent(QEvent::MouseMove, ptLocal, pEvent->globalPosition(), pEvent->button(),
                                                         pEvent->buttons(), pEvent->modifiers()));
}

void CMapToolTipCtrl::mousePressEvent(QMouseEvent* pEvent)
{
    const QPoint ptScreen = pEvent->globalPosition().toPoint();
    if (pEvent->button() == Qt::LeftButton)
        m_content.m_ptPress = ptScreen;
    for (int i = 0; i < m_content.GetCount(); ++i)
        if (m_content.m_arrObjects[size_t(i)]->OnMouseMessage(pEvent, &m_content, i))
            return;
    const int64_t now = Now();
    const bool bDouble = (pEvent->button() == Qt::LeftButton || pEvent->button() == Qt::RightButton) && m_dwLastPress >= 0 &&
                         now - m_dwLastPress <= m_nDblClickTime;
    if (pEvent->button() == Qt::LeftButton || pEvent->button() == Qt::RightButton)
        m_dwLastPress = now;
    QWidget* pTarget = TargetAt(ptScreen);
    const QPointF ptLocal = pTarget->mapFromGlobal(pEvent->globalPosition());
    // A double click reaches the target as one; a right press stays a right press. Both
    // end the tip first.
    if (bDouble && pEvent->button() == Qt::LeftButton)
    {
        HideTip();
        QCoreApplication::postEvent(pTarget, new QMouseEvent(QEvent::MouseButtonDblClick, ptLocal, pEvent->globalPosition(),
                                                             Qt::LeftButton, pEvent->buttons(), pEvent->modifiers()));
        return;
    }
    if (pEvent->button() == Qt::RightButton)
        HideTip();
    // The view's own press handling hides the tip when it has to.
    QCoreApplication::postEvent(pTarget, new QMouseEvent(QEvent::MouseButtonPress, ptLocal, pEvent->globalPosition(),
                                                         pEvent->button(), pEvent->buttons(), pEvent->modifiers()));
}

void CMapToolTipCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // Qt pairs presses itself; the tip decides by its own press times.
    mousePressEvent(pEvent);
}

void CMapToolTipCtrl::mouseReleaseEvent(QMouseEvent* pEvent)
{
    // A right release over an object that took the press shows that object's menu.
    for (int i = 0; i < m_content.GetCount(); ++i)
        if (m_content.m_arrObjects[size_t(i)]->OnMouseMessage(pEvent, &m_content, i))
            return;
    QWidget* pTarget = TargetAt(pEvent->globalPosition().toPoint());
    QCoreApplication::postEvent(pTarget, new QMouseEvent(QEvent::MouseButtonRelease, pTarget->mapFromGlobal(pEvent->globalPosition()),
                                                         pEvent->globalPosition(), pEvent->button(), pEvent->buttons(),
                                                         pEvent->modifiers()));
}

void CMapToolTipCtrl::keyPressEvent(QKeyEvent* pEvent)
{
    HideTip();
    QCoreApplication::postEvent(m_pView, new QKeyEvent(pEvent->type(), pEvent->key(), pEvent->modifiers(), pEvent->text(),
                                                       pEvent->isAutoRepeat(), ushort(pEvent->count())));
}

void CMapToolTipCtrl::wheelEvent(QWheelEvent* pEvent)
{
    HideTip();
    QCoreApplication::postEvent(m_pView, new QWheelEvent(m_pView->mapFromGlobal(pEvent->globalPosition()), pEvent->globalPosition(),
                                                         pEvent->pixelDelta(), pEvent->angleDelta(), pEvent->buttons(),
                                                         pEvent->modifiers(), pEvent->phase(), pEvent->inverted()));
}

void CMapToolTipCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_pBackground && !m_pBackground->isNull())
        p.drawImage(QPoint(0, 0), *m_pBackground, QRect(pos(), size()));
    // The highlights under the map transform of the view, moved to the tip's corner.
    p.save();
    p.translate(-pos());
    p.setTransform(QTransform(m_fScale, 0, 0, -m_fScale, -double(m_ptOrigin.x()) * m_fScale,
                              double(m_pView->height()) + double(m_ptOrigin.y()) * m_fScale) *
                   p.transform());
    for (int i = 0; i < m_content.GetCount(); ++i)
        m_content.m_arrObjects[size_t(i)]->DrawSelection(p, &m_content, i);
    p.restore();

    // Balloon: shadow, body, pointer, text.
    QPolygon balloon;
    const QRect& b = m_rcBalloon;
    balloon << b.topLeft() << b.topRight() << b.bottomRight() << b.bottomLeft();
    QPolygon pointer;
    const QPoint c = b.center();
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
    p.drawText(b.adjusted(s_szMargin.width(), s_szMargin.height(), -s_szMargin.width(), -s_szMargin.height()),
               Qt::TextWordWrap | Qt::AlignCenter, GetText());
}
