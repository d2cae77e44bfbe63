#pragma once
// The tooltip window of the vector map view: a child of the view that covers the highlighted
// objects and a balloon with their texts and paints the view's frame under itself as its
// background. It takes no mouse or keyboard input: every event over it reaches the view, whose
// controller shows, keeps or hides the tip as the cursor moves, and hides it on a press, a
// key or a wheel turn. Its own timer hides it once the cursor has left the view or the map's
// window is no longer the active one.

#include "map/MapOverlayObjects.h"
#include "mapcontent/MapTipContent.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class CMapToolTipCtrl : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize s_szMargin{4, 2};
    static constexpr QSize s_szShadow{5, 5};
    static constexpr int c_nHideTimerMs = 200;

    // pView: the map view, parent of the window; it must outlive the tip.
    explicit CMapToolTipCtrl(QWidget* pView);
    ~CMapToolTipCtrl() override;

    // Shows a copy of the content a hover's hit test filled, for a cursor at ptScreen over a
    // view with this origin and scale; false (nothing shown) while the view's window is not
    // the active one or nothing was hit.
    bool ShowTip(const CMapTipContent& content, const QPoint& ptScreen, float fScale, const QPoint& ptOrigin);
    void HideTip();
    bool IsTipVisible() const { return isVisible(); }
    // The tip shows the same objects as the content.
    bool ShowsSame(const CMapTipContent& other) const;
    // The view's frame, painted under the tip; the controller sets it before each show.
    void SetBackground(const QImage* pImage) { m_pBackground = pImage; }

    QPoint ClientToMap(const QPoint& ptClient) const;
    QPoint ScreenToMap(const QPoint& ptScreen) const;
    QPoint MapToView(const QPoint& ptMap) const;

    void SetMap(CVectorMap* pMap);

    CMapTipContent m_content;
    // The text of the balloon (the objects' tip texts when the content has none).
    QString GetText();
    QRect m_rcBalloon;  // in the tip's own coordinates
    QPoint m_ptAnchor;  // the balloon's pointer, in the tip's own coordinates
    // The hide timer: the tip goes when the cursor has left the view or the view's window is
    // no longer active.
    void OnTimer();
    // The cursor's screen position the hide timer reads (tests that send their own mouse
    // events inject where those events put it).
    std::function<QPoint()> m_cursorPos;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QWidget* m_pView;
    const QImage* m_pBackground = nullptr;
    CVectorMap* m_pMap = nullptr;
    QPoint m_ptOrigin;
    float m_fScale = 1;
    QTimer m_timer;
    QFont m_font;
};
