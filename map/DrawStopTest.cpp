/*
 * Decides when a running map draw should give way, from input noted by an event filter and from a
 * deadline set per slice. The filter turns Qt events into message numbers for NoteInput, which
 * raises one or both pending flags. ShouldStop and ShouldStopDC each combine one flag with the
 * deadline. A raised flag stays up across slices until ClearInput lowers it.
 */
#include "DrawStopTest.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdlib>

CDrawStopTest::CDrawStopTest()
{
    m_clock = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return int64_t(timer.elapsed()) + 1;
    };
}

void CDrawStopTest::StartSlice(int64_t nBudgetMs)
{
    m_nDeadline = nBudgetMs > 0 ? m_clock() + nBudgetMs : 0;
}

bool CDrawStopTest::IsBudgetSpent() const
{
    // The deadline itself counts as spent: a budget of 30 started at clock 100 runs out at 130.
    return m_nDeadline != 0 && m_clock() >= m_nDeadline;
}

void CDrawStopTest::SetStopRange(int nFirst, int nLast)
{
    m_nStopMsgFirst = nFirst;
    m_nStopMsgLast = nLast;
}

void CDrawStopTest::NoteInput(int nMessage, QPoint ptScreen)
{
    // Both ends belong to the range, so equal ends select a single message.
    if (nMessage < m_nStopMsgFirst || nMessage > m_nStopMsgLast)
        return;
    m_bPending.store(true, std::memory_order_relaxed);
    // A small move leaves m_ptCursor alone, so slow drift adds up. With tolerance 3 and the cursor
    // at x = 100, a move to 102 passes, but a later one to 104 is beyond tolerance.
    if (nMessage == msgMouseMove && std::abs(ptScreen.x() - m_ptCursor.x()) <= m_nCursorTolerance &&
        std::abs(ptScreen.y() - m_ptCursor.y()) <= m_nCursorTolerance)
        return;  // a small move: the GDI layers go on
    if (nMessage == msgMouseMove)
        m_ptCursor = ptScreen;
    m_bPendingBeyondTolerance.store(true, std::memory_order_relaxed);
}

void CDrawStopTest::ClearInput()
{
    m_bPending.store(false, std::memory_order_relaxed);
    m_bPendingBeyondTolerance.store(false, std::memory_order_relaxed);
}

bool CDrawStopTest::ShouldStop() const
{
    if (m_bTimingMode)
        return false;
    return IsInputPending() || IsBudgetSpent();
}

bool CDrawStopTest::ShouldStopDC() const
{
    if (m_bTimingMode)
        return false;
    return m_bPendingBeyondTolerance.load(std::memory_order_relaxed) || IsBudgetSpent();
}

CDrawInputFilter::CDrawInputFilter(CDrawStopTest& test, QObject* pParent) : QObject(pParent), m_test(test) {}

int CDrawInputFilter::MessageOf(const QEvent* pEvent)
{
    switch (pEvent->type())
    {
    case QEvent::Wheel: return CDrawStopTest::msgMouseWheel;
    case QEvent::MouseMove: return CDrawStopTest::msgMouseMove;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A button other than the left one is reported as the right.
        return static_cast<const QMouseEvent*>(pEvent)->button() == Qt::LeftButton ? CDrawStopTest::msgLButtonDown
                                                                                     : CDrawStopTest::msgRButtonDown;
    case QEvent::MouseButtonRelease: return CDrawStopTest::msgLButtonUp;
    case QEvent::KeyPress: return CDrawStopTest::msgKeyDown;
    default: return 0;
    }
}

bool CDrawInputFilter::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (const int nMessage = MessageOf(pEvent))
    {
        QPoint pt;
        // Key events carry no position; pt stays (0, 0), which NoteInput reads only for mouse
        // moves.
        if (pEvent->type() == QEvent::Wheel)
            pt = static_cast<QWheelEvent*>(pEvent)->globalPosition().toPoint();
        else if (pEvent->type() != QEvent::KeyPress)
            pt = static_cast<QMouseEvent*>(pEvent)->globalPosition().toPoint();
        m_test.NoteInput(nMessage, pt);
    }
    return QObject::eventFilter(pWatched, pEvent);
}
