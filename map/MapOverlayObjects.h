#pragma once
// What the map model needs of the objects it draws over the stored map content: the tracking
// overlays (vehicles, control points and areas, routes), the callouts, the run-time labels,
// and the tooltip content that the hit test fills. The higher folders implement these; the
// map model owns the overlay objects, callouts and labels it is handed.

#include "map/VisObject.h"

#include <QPoint>

#include <memory>
#include <vector>

class CGeoDict;
class CMapGroup;
class CMapViewport;
class QPainter;

// Base of the tracking overlays' map objects (vehicles and trackers, controls, routes).
class CVisGpsObject : public CVisObject
{
public:
    // The map marks the object visible when its bounds meet the view; overlays may refine.
    virtual void UpdateVisibility(const CMapRect& rcView);

    // 1: the object is to be drawn (the check state of its tree node).
    int32_t m_bVisible = 1;
    // 1: the object was drawn completely in the current frame.
    int32_t m_bDrawn = 0;
    // Controls: 1 for an area, 0 for a point.
    int32_t m_bArea = 0;

protected:
    CVisGpsObject() = default;
    CVisGpsObject(const CVisGpsObject&) = default;
};

// Base of the callouts: laid out in pixels for a view, drawn with DrawDC under the pixel
// transform, asked whether the cursor is on them.
class CVisCalloutBase : public CVisObject
{
public:
    // ptClient is the cursor's point in the view, in pixels.
    virtual bool TrackMouse(const QPoint& ptClient) = 0;
    // True when a left press at ptClient closes the callout (only its close mark does).
    virtual bool IsOnClose(const QPoint& ptClient) const { return false; }
    virtual void UpdateLayout(const CMapViewport& viewport) = 0;

protected:
    CVisCalloutBase() = default;
    CVisCalloutBase(const CVisCalloutBase&) = default;
};

// A run-time label (street names along streets, metro and area names), built per view.
class IMapLabel
{
public:
    virtual ~IMapLabel() = default;
    // Measures and places the label; false when it cannot be shown (only counted).
    virtual bool Prepare(CVectorMap* pMap, CGeoDict* pDict) { return true; }
    virtual void Draw(QPainter& g, CVectorMap* pMap) = 0;
};
using CMapLabelList = std::vector<std::unique_ptr<IMapLabel>>;

// Builds the labels of a view (the map content implements it).
class IMapLabelBuilder
{
public:
    virtual ~IMapLabelBuilder() = default;
    // Appends the labels of one visible group; fJoinTolerance joins street pieces.
    virtual void BuildDynamicObjects(CMapGroup& group, const CMapRect& rcView, CVectorMap& map, CMapLabelList& labels,
                                     float fJoinTolerance) = 0;
    // Runs once after every group added its labels, before the labels are prepared.
    virtual void PrepareFrame(CVectorMap& map, CGeoDict* pDict, CMapLabelList& labels) {}
};

// What the hit test reads and writes of a tooltip content (the map content's CMapTipContent
// is reached through it).
class IMapHitContent
{
public:
    virtual ~IMapHitContent() = default;
    virtual void SetMap(CVectorMap* pMap) = 0;
    // The rectangle inside which the last result stays right; empty (zero width or height)
    // for none.
    virtual CMapRect GetValidRect() const = 0;
    virtual void SetValidRect(const CMapRect& rc) = 0;
    virtual int GetObjectCount() const = 0;
    // The content handed to the objects' HitTest.
    virtual CMapTipContent* GetTipContent() = 0;
};
