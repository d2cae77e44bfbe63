#pragma once
// The map view as the overlays see it, recording what they ask it to show, and a vehicle map
// that makes the program's own vehicle and tracker objects.

#include "GpsDbTestSupport.h"
#include "overlays/OverlayMapView.h"
#include "overlays/VisGpsRover.h"

#include <memory>
#include <vector>

class FakeMapView : public IOverlayMapView
{
public:
    explicit FakeMapView(const CMapRect& rcView = CMapRect{0, 0, 100000, 100000}) : view(rcView) {}
    CMapRect GetViewRect() const override { return view; }
    void ShowRect(const CMapRect& rc, const CF2DRectF&) override { shown.push_back(rc); }
    CMapRect view;
    std::vector<CMapRect> shown;
};

class RealRoverMap : public FakeGpsMap
{
public:
    std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) override
    {
        if (bPhone)
            return std::make_unique<CVisGpsPhone>();
        return std::make_unique<CVisGpsRover>();
    }
};
