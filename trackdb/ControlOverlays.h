#pragma once
// How control points, areas and routes reach their map objects and the map model's overlays.
// The map overlays implement these; tests use fakes.

#include <QPoint>
#include <cstdint>
#include <memory>

class CGpsNode;

// The map object of a control point or area (CVisGpsCtrlPt, CVisGpsCtrlArea) or of a route
// (CVisGpsRoute). The map draws it only while its shown flag is non-zero and sets its drawn
// mark once it has drawn it; clearing the mark makes the next frame draw it again.
class IControlVisObject
{
public:
    virtual ~IControlVisObject() = default;
    // The node the object draws; an area's object reads its vertices and bounds through it.
    virtual void SetNode(CGpsNode* pNode) = 0;
    virtual void SetShown(int32_t nShown) = 0;
    virtual void ClearDrawn() = 0;
    // The tree's selected control is drawn marked.
    virtual void SetSelected(bool bSelected) { (void)bSelected; }
};

// Follows the node's check box; the next frame draws the object again. Null: nothing to do.
inline void ShowControlVisObject(IControlVisObject* pObject, int nCheck)
{
    if (pObject)
    {
        pObject->SetShown(nCheck);
        pObject->ClearDrawn();
    }
}

class IRouteVisObject : public IControlVisObject
{
public:
    // Appends the map object of one of the route's control points, in route order.
    virtual void AddCtrlPtObject(IControlVisObject* pCtrlPt) = 0;
};

// The map model's overlays of controls and routes.
class IControlOverlays
{
public:
    virtual ~IControlOverlays() = default;
    // New map objects, not yet listed.
    virtual std::unique_ptr<IControlVisObject> NewCtrlPtObject(const QPoint& ptMap) = 0;
    virtual std::unique_ptr<IControlVisObject> NewCtrlAreaObject() = 0;
    virtual std::unique_ptr<IRouteVisObject> NewRouteObject() = 0;
    // Lists the object; the map model owns it from then on.
    virtual IControlVisObject* AddControl(std::unique_ptr<IControlVisObject> pObject) = 0;
    virtual IRouteVisObject* AddRoute(std::unique_ptr<IRouteVisObject> pObject) = 0;
    // Removes the object and deletes it; null does nothing.
    virtual void RemoveControl(IControlVisObject* pObject) = 0;
    virtual void RemoveRoute(IRouteVisObject* pObject) = 0;
};
