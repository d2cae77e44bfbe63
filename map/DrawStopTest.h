#pragma once
// The "stop now" test of resumable map drawing. Drawing gives way to input of a range
// (mouse wheel, or button presses while dragging), looked at before every object.
// Drawing runs in slices from the view's zero-interval timer: an event filter on the
// view marks input of the range as pending between slices, and every slice has a time
// budget. Drawing code asks ShouldStop (GDI+ layers: any pending input of the range) or
// ShouldStopDC (GDI layers: mouse moves within the tolerance do not count).

#include <QObject>
#include <QPoint>

#include <atomic>
#include <cstdint>
#include <functional>

class CDrawStopTest
{
public:
    // The Windows message numbers, which the map model keeps for its stop range.
    enum { msgMouseMove = 512, msgLButtonDown = 513, msgLButtonUp = 514, msgRButtonDown = 516,
           msgMouseWheel = 522, msgKeyDown = 256 };

    CDrawStopTest();

    // Starts a slice: clears nothing of the pending input; the budget runs from now. A
    // budget of 0 or less never runs out.
    void StartSlice(int64_t nBudgetMs);
    bool IsBudgetSpent() const;

    // Called by the event filter with the message number of an input event and the cursor's
    // screen position. A message outside the stop range is ignored; a mouse move within the
    // tolerance of the last position counts only for the GDI+ test.
    void NoteInput(int nMessage, QPoint ptScreen);
    void ClearInput();
    bool IsInputPending() const { return m_bPending.load(std::memory_order_relaxed); }

    bool ShouldStop() const;
    bool ShouldStopDC() const;

    void SetStopRange(int nFirst, int nLast);
    int m_nStopMsgFirst = msgMouseWheel;
    int m_nStopMsgLast = msgMouseWheel;
    // The last cursor position (screen) and the move tolerance of the GDI test.
    QPoint m_ptCursor;
    int m_nCursorTolerance = 0;
    // Non-zero: never interrupt (drawing for statistics).
    int m_bTimingMode = 0;

    // Milliseconds of a monotonic clock; tests inject their own.
    std::function<int64_t()> m_clock;

private:
    std::atomic<bool> m_bPending{false};
    std::atomic<bool> m_bPendingBeyondTolerance{false};
    int64_t m_nDeadline = 0;  // 0: no budget
};

// Installed on the map view (and its viewport) by the view: marks wheel, button and key
// input of the stop range as pending. It never eats an event.
class CDrawInputFilter : public QObject
{
    Q_OBJECT
public:
    // test must outlive the filter.
    explicit CDrawInputFilter(CDrawStopTest& test, QObject* pParent = nullptr);
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    // The Windows message number of a Qt event, or 0 for none.
    static int MessageOf(const QEvent* pEvent);

private:
    CDrawStopTest& m_test;
};
