#pragma once
// Picking on the live map view while an editor's sheet is hidden. A hidden modal sheet stops
// being modal, so while active this object filters the whole application's input: the map view
// and the sheet get theirs, every other window (menus, tree, tabs) gets none. The cursor is kept
// one pixel inside the view, a framed hint sits in the view's top-left corner, and the view shows
// the aiming cursor. The client sees the view's mouse first and every key; Esc and an application
// switch end picking through OnPickCancel. Every way out removes the filter.

#include <QObject>
#include <QPointer>
#include <QString>

class COrvoView;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QWheelEvent;
class QWidget;

class IMapPickClient
{
public:
    virtual ~IMapPickClient() = default;
    // A mouse event of the view (pt in view client coordinates, already confined for moves);
    // true consumes it, false lets the view have it. Right presses are always consumed.
    virtual bool OnViewMouse(QMouseEvent* pEvent, QPoint pt) = 0;
    // A wheel event of the view; true consumes it.
    virtual bool OnViewWheel(QWheelEvent*) { return false; }
    // A key other than Esc, wherever it was typed; it never reaches a window.
    virtual void OnPickKey(QKeyEvent*) {}
    // Esc or an application switch.
    virtual void OnPickCancel() = 0;
};

class CMapPicking : public QObject
{
public:
    explicit CMapPicking(IMapPickClient* pClient);
    ~CMapPicking() override;

    // Hides pSheet and starts filtering; false without a view.
    bool Start(COrvoView* pView, QWidget* pSheet, const QString& strHint);
    // Shows the sheet again and stops filtering (the right release of a taking click is still
    // eaten, so that the view shows no menu for it).
    void End(bool bEatRightRelease = false);
    bool IsActive() const { return m_bActive; }
    // The hint of the present step.
    void SetHint(const QString& strHint);
    QLabel* GetHint() const { return m_pHint; }
    COrvoView* GetView() const { return m_pView; }

    // pt confined to one pixel inside a w x h client area.
    static QPoint Confine(QPoint pt, int w, int h);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void OnAppStateChanged();
    void Uninstall();

    IMapPickClient* m_pClient;
    QPointer<COrvoView> m_pView;
    QPointer<QWidget> m_pSheet;
    QPointer<QLabel> m_pHint;
    bool m_bActive = false;
    bool m_bInstalled = false;
    bool m_bEatRightRelease = false;
    // Hiding the sheet moves the focus and may report a switch of our own; the switch counts
    // once the application was active again or the user worked in the view.
    bool m_bArmed = false;
    QMetaObject::Connection m_stateConn;
};
