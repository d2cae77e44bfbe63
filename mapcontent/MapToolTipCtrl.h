#pragma once
// The tooltip window of the vector map view: a child of the view that covers the highlighted
// objects and a balloon with their texts, paints the view's frame under itself as its
// background, and holds the mouse grab while shown. It alone decides when the tip goes: a
// move onto something else, the cursor leaving it, a key, a wheel turn, a right press or a
// double click. Presses are passed on to the widget under the cursor as synthetic events, so
// a click on the tip is a click on the map.

#include "map/MapOverlayObjects.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/MapTipHitContent.h"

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

    // Shows the content the hit test filled, for a cursor at ptScreen over a view with this
    // origin and scale; false (nothing shown) while no widget of the program has the focus.
    bool ShowTip(const QPoint& ptScreen, float fScale, const QPoint& ptOrigin);
    void HideTip();
    bool IsTipVisible() const { return isVisible(); }
    // The view's frame, painted under the tip; the controller sets it before each show.
    void SetBackground(const QImage* pImage) { m_pBackground = pImage; }

    QPoint ClientToMap(const QPoint& ptClient) const;
    QPoint ScreenToMap(const QPoint& ptScreen) const;
    QPoint MapToView(const QPoint& ptMap) const;

    void SetMap(CVectorMap* pMap);
    // Empties the content for the next hit test; the rectangle in which nothing can be hit
    // stays.
    void PrepareContent();
    IMapHitContent& GetHitContent() { return m_hit; }

    CMapTipContent m_content;
    // The text of the balloon (the objects' tip texts when the content has none).
    QString GetText();
    QRect m_rcBalloon;  // in the tip's own coordinates
    QPoint m_ptAnchor;  // the balloon's pointer, in the tip's own coordinates
    int m_nDblClickTime;
    int64_t m_dwLastPress = -1;
    // The hide timer: the tip goes when the cursor is no longer over it.
    void OnTimer();
    // Milliseconds of a monotonic clock (tests inject their own).
    std::function<int64_t()> m_clock;
    // The cursor's screen position the hide timer reads (tests that send their own mouse
    // events inject where those events put it).
    std::function<QPoint()> m_cursorPos;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;

private:
    int64_t Now() const;
    // The widget under a screen point; the tip itself stands for the view.
    QWidget* TargetAt(const QPoint& ptScreen) const;
    bool IsSameAs(CMapTipContent& other) const;

    QWidget* m_pView;
    const QImage* m_pBackground = nullptr;
    CVectorMap* m_pMap = nullptr;
    QPoint m_ptOrigin;
    float m_fScale = 1;
    QTimer m_timer;
    QFont m_font;
    CMapTipHitContent m_hit{m_content};
};
