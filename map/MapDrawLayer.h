#pragma once
// The layers of a map frame. Every layer draws with one call that takes the painter, the
// view's viewport and the stop test; a layer that returns false was stopped and goes on where
// it stopped at its next call. Layers read the map model they were made for and nothing
// global; none owns another. The frame of the map view is, in order: the map content (the
// visible groups in two passes), the labels, the controls and routes, the callouts; the
// vehicles, and the controls' and routes' second pass, go into the overlay image.

#include "map/DrawStopTest.h"
#include "map/MapViewport.h"

#include <array>
#include <cstdint>

class CVectorMap;
class QPainter;

class IMapDrawLayer
{
public:
    virtual ~IMapDrawLayer() = default;
    virtual bool Draw(QPainter& painter, const CMapViewport& viewport, const CDrawStopTest& stop) = 0;
    virtual const char* GetName() const = 0;
};

// The visible groups of the map model, layer by layer in two passes, resumable.
class CMapContentLayer : public IMapDrawLayer
{
public:
    // map must outlive the layer.
    explicit CMapContentLayer(CVectorMap& map) : m_map(map) {}
    bool Draw(QPainter& painter, const CMapViewport& viewport, const CDrawStopTest& stop) override;
    const char* GetName() const override { return "map"; }

    // Non-null: nanoseconds spent per model layer are added here (benchmarks).
    std::array<int64_t, 37>* m_pLayerNanos = nullptr;

private:
    CVectorMap& m_map;
};

// The run-time labels of the view, anti-aliased.
class CMapLabelLayer : public IMapDrawLayer
{
public:
    explicit CMapLabelLayer(CVectorMap& map) : m_map(map) {}
    bool Draw(QPainter& painter, const CMapViewport& viewport, const CDrawStopTest& stop) override;
    const char* GetName() const override { return "labels"; }

private:
    CVectorMap& m_map;
};

// Control points, areas and routes: nPass 0 on the map, 1 in the overlay image.
class CMapControlLayer : public IMapDrawLayer
{
public:
    CMapControlLayer(CVectorMap& map, int16_t nPass) : m_map(map), m_nPass(nPass) {}
    bool Draw(QPainter& painter, const CMapViewport& viewport, const CDrawStopTest& stop) override;
    const char* GetName() const override { return m_nPass ? "controls (overlay)" : "controls"; }

private:
    CVectorMap& m_map;
    int16_t m_nPass;
};

// The callouts, laid out and drawn in pixels.
class CMapCalloutLayer : public IMapDrawLayer
{
public:
    explicit CMapCalloutLayer(CVectorMap& map) : m_map(map) {}
    bool Draw(QPainter& painter, const CMapViewport& viewport, const CDrawStopTest& stop) override;
    const char* GetName() const override { return "callouts"; }

private:
    CVectorMap& m_map;
};

// Vehicles and trackers, into the overlay image.
class CMapRoverLayer : public IMapDrawLayer
{
public:
    explicit CMapRoverLayer(CVectorMap& map) : m_map(map) {}
    bool Draw(QPainter& painter, const CMapViewport& viewport, const CDrawStopTest& stop) override;
    const char* GetName() const override { return "vehicles"; }

private:
    CVectorMap& m_map;
};
