#pragma once
// The vector map view as the overlays' users (the history player, the tree panel's segment
// items) see it: the rectangle in view and a way to show another one.

#include "core/F2DPointF.h"
#include "core/MapRect.h"

class IOverlayMapView
{
public:
    virtual ~IOverlayMapView() = default;
    virtual CMapRect GetViewRect() const = 0;
    // Shows the map rectangle (and the geographic one on the web map when not empty), and
    // redraws the overlays.
    virtual void ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo) = 0;
    // What showing rc may show: rc itself, or where rc is wider than the wheel zooms out, the
    // widest view the wheel shows, over the map as the wheel keeps it.
    virtual CMapRect LimitZoomOut(const CMapRect& rc) const { return rc; }
};
