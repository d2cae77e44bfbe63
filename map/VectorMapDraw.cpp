// The renderer of the map model: choosing what a view shows, and drawing a frame layer by
// layer, resumable where the stop test stops it.

#include "VectorMap.h"

#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "canvas/MapCanvas.h"

#include "core/Log.h"

#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Clears the re-entry flag on every way out.
struct CPrepareGuard
{
    explicit CPrepareGuard(bool& b) : m_b(b) { m_b = true; }
    ~CPrepareGuard() { m_b = false; }
    bool& m_b;
};

// Index into m_gdiPens, falling as the scale grows: 0.0005 gives 19, and exactly 0.001 already
// gives 17. Fast mode changes the answer only below 0.0003.
int PenOfWaterRule(float s, int32_t bFastMode)
{
    if (s < 0.0003f)
        return bFastMode ? 55 : 54;
    if (s < 0.0006f)
        return 19;
    if (s < 0.001f)
        return 18;
    if (s < 0.002f)
        return 17;
    if (s < 0.004f)
        return 16;
    if (s < 0.008f)
        return 15;
    return 14;
}

}  // namespace

// Prepares the state Draw works from: groups, visibility of controls and routes, labels and
// callout layouts. A call made while another is running returns at once. An empty view rectangle
// is stored in m_rcView but leaves the earlier groups and scale in place.
void CVectorMap::PrepareView(CMapDb* pDb, CGeoDict* pDict, const CMapViewport& viewport, bool bLabels)
{
    if (m_bPreparing)
        return;
    // Made only after the test above: a guard in a nested call would clear the outer call's flag
    // on its way out.
    CPrepareGuard guard(m_bPreparing);
    const CMapRect rcView = viewport.GetViewRect();
    m_rcView = rcView;
    if (rcView.width < 1 || rcView.height < 1)
        return;
    m_fScale = viewport.m_fScale;
    m_nDrawPass = 0;

    // A copy, because ChooseVisibleGroups clears the array. Unloading waits until the new choice
    // is known, so that a group shown in both views keeps its objects.
    const auto previous = m_visibleGroups;
    if (pDb)
        ChooseVisibleGroups(*pDb, rcView);
    else
        m_visibleGroups.fill(nullptr);
    for (CMapGroup* g : previous)
    {
        if (!g)
            break;
        if (g->IsLoaded() && std::find(m_visibleGroups.begin(), m_visibleGroups.end(), g) == m_visibleGroups.end())
            g->Unload(pDb, false);
    }

    for (auto& p : m_controls)
        p->UpdateVisibility(rcView);
    for (auto& p : m_routes)
        p->UpdateVisibility(rcView);
    if (m_pCodec)
        m_pCodec->SetMarkerScale(m_fScale);

    if (m_bFastMode)
        return;
    // Labels refer to objects of the groups they were made for.
    m_labels.clear();
    if (bLabels)
        LayOutLabels(pDict);
    for (auto& p : m_pointers)
        p->UpdateLayout(viewport);
}

// Collects the labels group by group, then lets the builder see the whole list before each label
// is prepared. It relies on the groups, m_rcView and m_fScale that PrepareView set, so a separate
// call has to come after it.
void CVectorMap::LayOutLabels(CGeoDict* pDict)
{
    m_labels.clear();
    if (!m_pLabelBuilder || m_rcView.width < 1 || m_rcView.height < 1)
        return;
    // The label font's size divided by the scale: a size of 10 at scale 0.02 gives 500. It stays 0
    // when no label font is registered or the scale is not positive.
    float fJoin = 0;
    if (m_pFonts && m_nLabelFont >= 0 && m_nLabelFont < m_pFonts->GetCount() && m_fScale > 0)
        fJoin = float(m_pFonts->GetSize(m_nLabelFont)) / m_fScale;
    for (CMapGroup* g : m_visibleGroups)
    {
        if (!g)
            break;
        m_pLabelBuilder->BuildDynamicObjects(*g, m_rcView, *this, m_labels, fJoin);
    }
    m_pLabelBuilder->PrepareFrame(*this, pDict, m_labels);
    for (auto& l : m_labels)
        l->Prepare(this, pDict);
}

// Makes the next frame start over. The pass has to go back to 0 together with the groups'
// progress: left at 1, Draw would draw only the layers that have a second pass. Hidden controls
// and routes keep their flag.
void CVectorMap::Invalidate()
{
    for (CMapGroup* g : m_visibleGroups)
    {
        if (!g)
            break;
        g->m_nDrawProgress = 0;
    }
    m_nDrawPass = 0;
    for (auto& p : m_rovers)
        p->m_bDrawn = 0;
    for (auto& p : m_controls)
        if (p->m_bVisible)
            p->m_bDrawn = 0;
    for (auto& p : m_routes)
        if (p->m_bVisible)
            p->m_bDrawn = 0;
}

bool CVectorMap::AreGroupsDrawn() const
{
    for (CMapGroup* g : m_visibleGroups)
    {
        if (!g)
            break;
        if (g->m_nDrawProgress < g->GetObjectCount())
            return false;
    }
    return true;
}

bool CVectorMap::IsLayerDrawnInPass(int nLayer, int16_t nPass) const
{
    if (nLayer < 0 || nLayer >= c_nMapLayerCount || !m_layers[size_t(nLayer)])
        return false;
    if (nLayer == 20 && m_fScale < 0.02f)
        return false;
    return nPass < m_layers[size_t(nLayer)]->m_nPasses;
}

// m_nDrawProgress is a cursor into the group's objects, which must be sorted by layer. For layers
// 1, 1, 5, 20 the call for layer 1 draws two and stops at index 2, where the call for 5 goes on.
// Objects of a layer that this pass leaves out are stepped over by the next higher call. On a stop
// the cursor stays on the object, so the next call begins with it.
bool CVectorMap::DrawGroupLayer(CMapGroup& group, bool bGdiPlus, QPainter& g, int nLayer, int16_t nPass,
                                const CDrawStopTest& stop)
{
    const int nCount = group.GetObjectCount();
    while (group.m_nDrawProgress < nCount)
    {
        CVisObject* p = group.GetObject(group.m_nDrawProgress);
        if (p->m_nLayer > nLayer)
            return true;
        if (p->m_nLayer == nLayer)
        {
            if (bGdiPlus ? stop.ShouldStop() : stop.ShouldStopDC())
                return false;
            if (!(bGdiPlus ? p->Draw(g, this, nPass) : p->DrawDC(g, this, nPass)))
                return false;
        }
        ++group.m_nDrawProgress;
    }
    return true;
}

void CVectorMap::SelectLayerTools(const CMapLayer& layer, QPainter& dc, int16_t)
{
    const float s = m_fScale;
    auto font = [&](int k) {
        if (m_gdiFonts[size_t(k)])
            dc.setFont(*m_gdiFonts[size_t(k)]);
    };
    auto pen = [&](int k) {
        if (m_gdiPens[size_t(k)])
            dc.setPen(*m_gdiPens[size_t(k)]);
    };
    auto layerTools = [&] {
        dc.setPen(layer.m_gdiPen);
        dc.setBrush(layer.m_gdiBrush);
    };
    dc.setBackground(QBrush(Qt::white));
    switch (layer.m_nId)
    {
    case 1: case 2: case 3:
        font(5);
        layerTools();
        dc.setBackgroundMode(Qt::TransparentMode);
        break;
    case 9:
        // The comparisons are strict: exactly 0.02 gives pen 50, not 52. Layer 10 uses the same
        // steps with each pen one higher.
        pen(s > 0.02f ? 52 : s > 0.0045f ? 50 : s > 0.002f ? 48 : 5);
        break;
    case 10:
        pen(s > 0.02f ? 53 : s > 0.0045f ? 51 : s > 0.002f ? 49 : 6);
        break;
    case 11: case 13:
        pen(PenOfWaterRule(s, m_bFastMode));
        break;
    case 19:
        font(5);
        layerTools();
        // Comes after layerTools, which sets the layer's own pen: the brush stays the layer's, the
        // pen becomes the one chosen by scale.
        pen(PenOfWaterRule(s, m_bFastMode));
        dc.setBackgroundMode(Qt::TransparentMode);
        break;
    case 21:
        font(s > 0.006f ? 5 : s > 0.005f ? 4 : 3);
        layerTools();
        dc.setBackgroundMode(Qt::TransparentMode);
        // The radius grows as the scale falls; at 0.01 it is 1.8 / (0.005 + 0.001) = 300. A scale
        // of 0 would divide by zero.
        if (m_pCodec && s > 0)
            m_pCodec->SetPointMarkerRadius(int(1.8 / (0.05 * std::sqrt(double(s)) + 0.1 * double(s))));
        break;
    case 36:
        pen(s < 0.0005f ? 44 : s < 0.001f ? 45 : s < 0.002f ? 46 : 47);
        break;
    default:
        font(0);
        layerTools();
        dc.setBackgroundMode(Qt::OpaqueMode);
        break;
    }
}

// Draws layer by layer across all visible groups, so an upper layer of one group lies over the
// lower layers of its neighbours. After a stop the loops begin at layer 0 of the stored pass
// again, but DrawGroupLayer returns at once for layers its cursor has passed, so nothing finished
// in that pass is drawn twice.
bool CMapContentLayer::Draw(QPainter& g, const CMapViewport& viewport, const CDrawStopTest& stop)
{
    CVectorMap& m = m_map;
    const QTransform t = viewport.GetTransform();
    for (int16_t nPass = m.m_nDrawPass; nPass < 2; ++nPass)
    {
        if (nPass != m.m_nDrawPass)
        {
            // Entering pass 1: its layers are drawn again from each group's start. A frame
            // stopped in pass 1 resumes there, so pass 0's upper layers are not drawn over
            // what pass 1 drew already.
            for (CMapGroup* grp : m.m_visibleGroups)
            {
                if (!grp)
                    break;
                grp->m_nDrawProgress = 0;
            }
            m.m_nDrawPass = nPass;
        }
        for (int nLayer = 0; nLayer < c_nMapLayerCount; ++nLayer)
        {
            if (!m.IsLayerDrawnInPass(nLayer, nPass))
                continue;
            const CMapLayer& layer = *m.m_layers[size_t(nLayer)];
            const bool bPlus = layer.UsesGdiPlus();
            QElapsedTimer timer;
            if (m_pLayerNanos)
                timer.start();
            g.save();
            // A clip rectangle of our own lets the raster engine's one-pixel lines write their
            // pixels straight into the image (without one, it clips them span by span).
            g.resetTransform();
            if (const QPaintDevice* pDevice = g.device())
                g.setClipRect(QRect(0, 0, pDevice->width(), pDevice->height()),
                              g.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
            // The layer's canvas, made here so that it records the clip once: the objects'
            // own pixel writers need not ask the painter for its clip region.
            const CMapCanvas canvas(g);
            g.setTransform(t);
            g.setRenderHint(QPainter::Antialiasing, false);
            if (bPlus)
            {
                g.setCompositionMode(QPainter::CompositionMode_Source);
                g.setRenderHint(QPainter::TextAntialiasing, false);
            }
            else
                m.SelectLayerTools(layer, g, nPass);
            for (CMapGroup* grp : m.m_visibleGroups)
            {
                if (!grp)
                    break;
                if (!m.DrawGroupLayer(*grp, bPlus, g, nLayer, nPass, stop))
                {
                    g.restore();
                    return false;
                }
            }
            g.restore();
            if (m_pLayerNanos)
                (*m_pLayerNanos)[size_t(nLayer)] += timer.nsecsElapsed();
        }
    }
    // Pass 1 can leave a cursor at the first object above its last layer, and AreGroupsDrawn would
    // then still report work. Set to the end, the cursors also make a further Draw in pass 1 add
    // no content.
    for (CMapGroup* grp : m.m_visibleGroups)
    {
        if (!grp)
            break;
        grp->m_nDrawProgress = grp->GetObjectCount();
    }
    return true;
}

bool CMapLabelLayer::Draw(QPainter& g, const CMapViewport& viewport, const CDrawStopTest&)
{
    if (m_map.m_bFastMode || m_map.m_labels.empty())
        return true;
    g.save();
    g.setTransform(viewport.GetTransform());
    g.setRenderHint(QPainter::TextAntialiasing, true);
    for (auto& l : m_map.m_labels)
        l->Draw(g, &m_map);
    g.restore();
    return true;
}

// m_nPass tells the frame's instance (0) from the overlay's (1). Fast mode silences only the
// frame's, so the overlay's controls and routes are still drawn.
bool CMapControlLayer::Draw(QPainter& g, const CMapViewport& viewport, const CDrawStopTest&)
{
    if (m_nPass == 0 && m_map.m_bFastMode)
        return true;
    if (m_map.m_controls.empty() && m_map.m_routes.empty())
        return true;
    g.save();
    g.setTransform(viewport.GetTransform());
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    // An object that stops keeps its drawn flag clear; the frame is drawn again.
    for (auto& p : m_map.m_controls)
        p->Draw(g, &m_map, m_nPass);
    for (auto& p : m_map.m_routes)
        p->Draw(g, &m_map, m_nPass);
    g.restore();
    return true;
}

bool CMapCalloutLayer::Draw(QPainter& g, const CMapViewport&, const CDrawStopTest&)
{
    if (m_map.m_bFastMode || m_map.m_pointers.empty())
        return true;
    g.save();
    g.resetTransform();
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (auto& p : m_map.m_pointers)
        p->DrawDC(g, &m_map, 0);
    g.restore();
    return true;
}

bool CMapRoverLayer::Draw(QPainter& g, const CMapViewport& viewport, const CDrawStopTest&)
{
    if (m_map.m_rovers.empty())
        return true;
    g.save();
    g.setTransform(viewport.GetTransform());
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    for (auto& p : m_map.m_rovers)
        p->Draw(g, &m_map, 0);
    g.restore();
    return true;
}

// This is the drawing order: the content comes first because its Source mode layers would
// overwrite anything already there. The map keeps ownership of the layers.
std::vector<IMapDrawLayer*> CVectorMap::GetFrameLayers()
{
    return {&m_contentLayer, &m_labelLayer, &m_controlLayer, &m_calloutLayer};
}

std::vector<IMapDrawLayer*> CVectorMap::GetStripLayers()
{
    return {&m_controlLayer, &m_calloutLayer};
}

std::vector<IMapDrawLayer*> CVectorMap::GetOverlayLayers()
{
    return {&m_roverLayer, &m_controlOverlayLayer};
}

// Of these layers only the content can return false, so labels, controls and callouts appear once
// the content is complete. The next call resumes from the groups' cursors and m_nDrawPass.
bool CVectorMap::Draw(QPainter& g, const CMapViewport& viewport)
{
    for (IMapDrawLayer* p : GetFrameLayers())
        if (!p->Draw(g, viewport, m_drawStop))
            return false;
    return true;
}

// The results are dropped since both overlay layers run to the end and return true.
void CVectorMap::DrawOverlays(QPainter& g, const CMapViewport& viewport)
{
    for (IMapDrawLayer* p : GetOverlayLayers())
        p->Draw(g, viewport, m_drawStop);
}
