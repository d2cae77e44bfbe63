#pragma once
// The context menus of the tracking overlays: a right press over an object asks the command
// window to select the object's tree item, the release shows the object's popup there, so that
// the popup's commands act on that item. A left click on the object (the map view passes its
// release) selects the item too. The tree panel implements the window.

#include <QMouseEvent>
#include <QPoint>

class CVisObject;

class IMapObjectMenuTarget
{
public:
    virtual ~IMapObjectMenuTarget() = default;
    // WM_GPS_SELECT_NODE: nKind 1 a vehicle's or tracker's object, 2 a control's; the object
    // may be a copy (the tooltip's). 1 when an item was selected, else 0.
    virtual int SelectMapObjectNode(int nKind, const CVisObject* pObject) = 0;
    // Shows the popup at nPopup of menu nMenu at a screen point; false when there is none.
    virtual bool TrackMapObjectPopup(int nMenu, int nPopup, const QPoint& ptScreen) = 0;
};

// Menu, popup position and command window; a menu 0 or no window: no context menu.
struct CMapObjectMenuRef
{
    int nMenu = 0;
    int nPopup = 0;
    IMapObjectMenuTarget* pWnd = nullptr;
};

// A right press over the object selects its tree item (nKind as for SelectMapObjectNode), the
// release shows its popup; the release of a left click selects the item. True when the event
// was taken.
inline bool HandleMapObjectMouse(const CMapObjectMenuRef& ref, const QMouseEvent* pEvent, int nKind,
                                 const CVisObject* pObject)
{
    if (!pEvent || ref.nMenu == 0 || !ref.pWnd)
        return false;
    if (pEvent->button() == Qt::LeftButton)
        return pEvent->type() == QEvent::MouseButtonRelease && ref.pWnd->SelectMapObjectNode(nKind, pObject) != 0;
    if (pEvent->button() != Qt::RightButton)
        return false;
    if (pEvent->type() == QEvent::MouseButtonPress)
        return ref.pWnd->SelectMapObjectNode(nKind, pObject) != 0;
    if (pEvent->type() == QEvent::MouseButtonRelease)
        // The window shows the popup without waiting for it: this may be the tooltip's copy,
        // which the tooltip may drop while the menu is open.
        return ref.pWnd->TrackMapObjectPopup(ref.nMenu, ref.nPopup, pEvent->globalPosition().toPoint());
    return false;
}
