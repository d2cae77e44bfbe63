/*
 * Runs a picking session over the live map. Start hides the sheet, puts up the hint and the cross
 * cursor and hooks a filter into the application; the filter then sorts input between the sheet,
 * the client and nobody; End brings the sheet back. Being active and being installed are separate
 * states, because the filter may outlast the session until one right button release has come.
 * View, sheet and hint are held through QPointer, so one that is destroyed meanwhile reads as
 * null.
 */
#include "dialogs/MapPicking.h"

#include "shell/OrvoView.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

CMapPicking::CMapPicking(IMapPickClient* pClient) : m_pClient(pClient) {}

CMapPicking::~CMapPicking()
{
    // The sheet is not shown again here; only End does that.
    Uninstall();
    delete m_pHint.data();
    if (m_pView)
        m_pView->unsetCursor();
}

// Clamps each axis on its own to 1..size - 1. With w = 300, x = -5 or 0 becomes 1 and x = 300
// becomes 299, while 299 stays. The filter compares the result with its input to learn whether the
// pointer has to be moved.
QPoint CMapPicking::Confine(QPoint pt, int w, int h)
{
    if (pt.x() <= 0)
        pt.setX(1);
    else if (pt.x() >= w)
        pt.setX(w - 1);
    if (pt.y() <= 0)
        pt.setY(1);
    else if (pt.y() >= h)
        pt.setY(h - 1);
    return pt;
}

bool CMapPicking::Start(COrvoView* pView, QWidget* pSheet, const QString& strHint)
{
    if (!pView)
        return false;
    m_pView = pView;
    m_pSheet = pSheet;
    m_bActive = true;
    m_bArmed = false;
    m_bEatRightRelease = false;
    if (pSheet)
        pSheet->hide();
    SetHint(strHint);
    pView->setCursor(Qt::CrossCursor);
    // The filter can still be in place from an End that waits for its right release.
    if (!m_bInstalled)
    {
        qApp->installEventFilter(this);
        m_bInstalled = true;
    }
    m_stateConn = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { OnAppStateChanged(); });
    pView->window()->activateWindow();
    return true;
}

void CMapPicking::SetHint(const QString& strHint)
{
    if (!m_pView)
        return;
    // The label is built anew for each text, since its height follows from the wrapped text. Text
    // wraps at 300 pixels; with a frame of 2 the label is 304 wide and 4 higher than the text.
    delete m_pHint.data();
    auto* pHint = new QLabel(strHint, m_pView);
    pHint->setObjectName(QStringLiteral("pickHint"));
    pHint->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pHint->setLineWidth(2);
    pHint->setWordWrap(true);
    pHint->setAutoFillBackground(true);
    pHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int nFrame = pHint->frameWidth();
    const QRect rcText = pHint->fontMetrics().boundingRect(QRect(0, 0, 300, 10000), Qt::TextWordWrap, strHint);
    pHint->setGeometry(0, 0, 300 + 2 * nFrame, rcText.height() + 2 * nFrame);
    pHint->show();
    m_pHint = pHint;
}

void CMapPicking::End(bool bEatRightRelease)
{
    if (!m_bActive)
        return;
    // Cleared before the sheet is shown and activated, so that the focus change finds the session
    // over. A second End returns above and cannot alter a pending wait for the right release.
    m_bActive = false;
    disconnect(m_stateConn);
    delete m_pHint.data();
    if (m_pView)
        m_pView->unsetCursor();
    if (m_pSheet)
    {
        m_pSheet->show();
        m_pSheet->activateWindow();
    }
    m_bEatRightRelease = bEatRightRelease;
    if (!m_bEatRightRelease)
        Uninstall();
}

void CMapPicking::Uninstall()
{
    if (m_bInstalled)
    {
        qApp->removeEventFilter(this);
        m_bInstalled = false;
    }
    m_bEatRightRelease = false;
}

void CMapPicking::OnAppStateChanged()
{
    if (!m_bActive)
        return;
    // Hiding the sheet may report inactive and then active: the first is passed over and the
    // second arms. Once armed, the next change cancels, whatever the new state is.
    if (!m_bArmed)
    {
        if (qApp->applicationState() == Qt::ApplicationActive)
            m_bArmed = true;
        return;
    }
    m_pClient->OnPickCancel();
}

static bool IsInputEvent(QEvent::Type t)
{
    switch (t)
    {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        return true;
    default:
        return false;
    }
}

// True swallows the event, false lets it travel on. The order of the tests matters: the sheet's
// own input is let through before keys are taken for the client, and keys are handled before the
// view is needed.
bool CMapPicking::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    const QEvent::Type t = pEvent->type();
    if (!IsInputEvent(t))
        return false;
    auto* pWidget = qobject_cast<QWidget*>(pWatched);
    if (!pWidget)
        return false;  // the window stage; its widget gets the event next

    if (!m_bActive)
    {
        // Only the release of the taking click is still due.
        if (m_bEatRightRelease && (t == QEvent::MouseButtonRelease || t == QEvent::ContextMenu))
        {
            if (t == QEvent::ContextMenu || static_cast<QMouseEvent*>(pEvent)->button() == Qt::RightButton)
            {
                // The wait ends with the right release; a context menu event that comes before it
                // is swallowed too and leaves the wait standing.
                if (t == QEvent::MouseButtonRelease)
                    Uninstall();
                return true;
            }
        }
        // A new press ends the wait, so that the release of a later right click is not swallowed.
        if (t == QEvent::MouseButtonPress)
            Uninstall();
        return false;
    }

    if (m_pSheet && (pWidget == m_pSheet || m_pSheet->isAncestorOf(pWidget)))
        return false;

    if (t == QEvent::ShortcutOverride)
    {
        // The key goes to the focus window as a key press, which is handled below.
        pEvent->accept();
        return true;
    }
    if (t == QEvent::Shortcut)
        return true;
    if (t == QEvent::KeyPress)
    {
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pKey->key() == Qt::Key_Escape)
            m_pClient->OnPickCancel();
        else
            m_pClient->OnPickKey(pKey);
        return true;
    }
    if (t == QEvent::KeyRelease)
        return true;

    COrvoView* pView = m_pView;
    // Keys still reach the client when the view is gone; pointer input has no target then and is
    // swallowed.
    if (!pView)
        return true;
    const bool bInView = pWidget == pView || pView->isAncestorOf(pWidget);

    if (t == QEvent::MouseMove)
    {
        auto* pMouse = static_cast<QMouseEvent*>(pEvent);
        const QPoint ptGlobal = pMouse->globalPosition().toPoint();
        const QPoint pt = pView->mapFromGlobal(ptGlobal);
        const QPoint ptIn = Confine(pt, pView->width(), pView->height());
        if (ptIn != pt)
            QCursor::setPos(pView->mapToGlobal(ptIn));
        // Outside the view the cursor has just been pulled back; the client hears nothing of this
        // move.
        if (!bInView)
            return true;
        m_bArmed = true;
        if (ptIn != pt)
        {
            // The view sees the confined position.
            QMouseEvent moved(QEvent::MouseMove, QPointF(ptIn), QPointF(pView->mapToGlobal(ptIn)), pMouse->button(),
                              pMouse->buttons(), pMouse->modifiers());
            // The sent event passes this filter again. Its position needs no confining any more,
            // so it takes the plain path below instead of producing another event.
            if (!m_pClient->OnViewMouse(&moved, ptIn))
                QApplication::sendEvent(pView, &moved);
            return true;
        }
        return m_pClient->OnViewMouse(pMouse, ptIn);
    }
    if (!bInView)
        return true;
    m_bArmed = true;
    if (t == QEvent::Wheel)
        return m_pClient->OnViewWheel(static_cast<QWheelEvent*>(pEvent));
    if (t == QEvent::ContextMenu)
        return true;
    // Only press, release and double click are left here, which makes the cast valid.
    auto* pMouse = static_cast<QMouseEvent*>(pEvent);
    const QPoint pt = pView->mapFromGlobal(pMouse->globalPosition().toPoint());
    if (pMouse->button() == Qt::RightButton)
    {
        // The client hears of right presses and double clicks but not of right releases; the view
        // gets none of them.
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
            m_pClient->OnViewMouse(pMouse, pt);
        return true;
    }
    return m_pClient->OnViewMouse(pMouse, pt);
}
