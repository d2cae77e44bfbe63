// The overlay arrays of the map model: vehicles, controls and routes (smallest bounding area
// first, which the hit test relies on), and callouts.

#include "VectorMap.h"

#include <algorithm>

namespace {

int64_t BoundsArea(CVisGpsObject& o, CVectorMap* pMap)
{
    CMapRect rc;
    o.GetBounds(pMap, rc);
    // Width times height, computed wide so that large areas keep their order.
    return int64_t(rc.width) * int64_t(rc.height);
}

// The list stays ordered by area, each entry's area kept beside it (areas[i] for list[i]):
// an insertion measures only the new object, not every listed one again.
CVisGpsObject* InsertByArea(std::vector<std::unique_ptr<CVisGpsObject>>& list, std::vector<int64_t>& areas,
                            std::unique_ptr<CVisGpsObject> p, CVectorMap* pMap)
{
    if (areas.size() != list.size())
    {
        areas.clear();
        for (auto& o : list)
            areas.push_back(BoundsArea(*o, pMap));
    }
    p->m_bDrawn = 0;
    const int64_t area = BoundsArea(*p, pMap);
    // After every entry of the same area: equal areas keep the adding order.
    const size_t at = size_t(std::upper_bound(areas.begin(), areas.end(), area) - areas.begin());
    areas.insert(areas.begin() + ptrdiff_t(at), area);
    return list.insert(list.begin() + ptrdiff_t(at), std::move(p))->get();
}

void RemoveFrom(std::vector<std::unique_ptr<CVisGpsObject>>& list, CVisGpsObject* p,
                std::vector<int64_t>* pAreas = nullptr)
{
    auto it = std::find_if(list.begin(), list.end(), [&](auto& o) { return o.get() == p; });
    if (it == list.end())
    {
        delete p;
        return;
    }
    if (pAreas && pAreas->size() == list.size())
        pAreas->erase(pAreas->begin() + (it - list.begin()));
    else if (pAreas)
        pAreas->clear();
    list.erase(it);
}

}  // namespace

void CVisGpsObject::UpdateVisibility(const CMapRect& rcView)
{
    CMapRect rc;
    GetBounds(nullptr, rc);
    if (rc.Intersects(rcView) || (rc.width == 0 && rc.height == 0 && MapRectHoldsPoint(rcView, QPoint(rc.x, rc.y))))
        m_nFlags |= VISFLAG_VISIBLE;
    else
        m_nFlags &= uint8_t(~VISFLAG_VISIBLE);
}

CVisGpsObject* CVectorMap::AddRover(std::unique_ptr<CVisGpsObject> p)
{
    if (!p)
        return nullptr;
    m_rovers.push_back(std::move(p));
    return m_rovers.back().get();
}

CVisGpsObject* CVectorMap::AddControl(std::unique_ptr<CVisGpsObject> p)
{
    return p ? InsertByArea(m_controls, m_controlAreas, std::move(p), this) : nullptr;
}

CVisGpsObject* CVectorMap::AddRoute(std::unique_ptr<CVisGpsObject> p)
{
    return p ? InsertByArea(m_routes, m_routeAreas, std::move(p), this) : nullptr;
}

CVisCalloutBase* CVectorMap::AddPointer(std::unique_ptr<CVisCalloutBase> p, bool bReplace)
{
    if (bReplace)
        m_pointers.clear();
    if (!p)
        return nullptr;
    m_pointers.push_back(std::move(p));
    return m_pointers.back().get();
}

void CVectorMap::RemoveRover(CVisGpsObject* p)
{
    if (p)
        RemoveFrom(m_rovers, p);
}

void CVectorMap::RemoveControl(CVisGpsObject* p)
{
    if (p)
        RemoveFrom(m_controls, p, &m_controlAreas);
}

void CVectorMap::RemoveRoute(CVisGpsObject* p)
{
    if (p)
        RemoveFrom(m_routes, p, &m_routeAreas);
}

bool CVectorMap::AreOverlaysDrawn() const
{
    if (m_rovers.empty() && m_controls.empty())
        return false;
    auto drawn = [](const auto& list) {
        return std::all_of(list.begin(), list.end(), [](const auto& p) { return p->m_bDrawn != 0; });
    };
    return drawn(m_rovers) && drawn(m_controls) && drawn(m_routes);
}

void CVectorMap::SetOverlaysDrawn(bool bDrawn)
{
    for (auto* list : {&m_rovers, &m_controls, &m_routes})
        for (auto& p : *list)
            p->m_bDrawn = bDrawn ? 1 : 0;
}
