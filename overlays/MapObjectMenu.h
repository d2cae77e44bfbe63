#pragma once
// The context menus of the tracking overlays: a right press over an object asks the command
// window to select the object's tree item, the release shows the object's popup there, so that
// the popup's commands act on that item. The tree panel implements the window.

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
