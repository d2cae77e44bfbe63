#include "map/PlaceIndex.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The first circle of a search (200 m on a map in decimetres): most stops have their ten
// nearest named objects within it; each further circle is four times as wide.
constexpr int64_t c_nFirstRadius = 2000;
// Room for the rounding of the kinds' own distances against the box's.
constexpr double c_dSlack = 2;
// About this many boxes per grid cell, at most this many cells a side.
constexpr double c_dPerCell = 8;
constexpr int c_nMaxSide = 128;

double BoxDistance2(const CDistanceBox& b, const QPoint& pt)
{
    const double x = pt.x(), y = pt.y();
    const double dx = std::max({b.x0 - x, 0.0, x - b.x1}), dy = std::max({b.y0 - y, 0.0, y - b.y1});
    return dx * dx + dy * dy;
}

bool IsFinite(const CDistanceBox& b)
{
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}

}  // namespace

bool CPlaceIndex::IsSearched(const CVisObject& object, const IVisObjectCodec& codec)
{
    return object.m_nGeoId != 0 || (object.m_nKind == VISOBJ_BUILDING && codec.GetHouseCount(object) > 0);
}

bool CPlaceIndex::IsDistrict(const CVisObject& object)
{
    return object.m_nKind == VISOBJ_AREA || object.m_nKind == VISOBJ_TOWN;
}

int CPlaceIndex::SearchDistance(const CVisObject& object, const QPoint& pt, int nReach)
{
    if (IsDistrict(object) && !object.ContainsPoint(pt))
        return INT_MAX;
    return object.DistanceTo(pt, nReach);
}

void CPlaceIndex::AddFound(CFoundCloseObjList& found, int nDistance, const CVisObject& object, int nMax)
{
    // Before the first larger distance, so that equal distances keep the earlier object first.
    auto it = std::find_if(found.begin(), found.end(), [&](const CFoundCloseObj& f) { return f.nDistance > nDistance; });
    if (it == found.end() && int(found.size()) >= nMax)
        return;
    found.insert(it, CFoundCloseObj{nDistance, object.Clone()});
    if (int(found.size()) > nMax)
        found.resize(size_t(std::max(nMax, 0)));
}

CPlaceIndex::CPlaceIndex(const std::vector<CVisObject*>& objects, const IVisObjectCodec& codec)
{
    CDistanceBox all;
    size_t nBoxed = 0;
    for (const CVisObject* p : objects)
    {
        if (!p || !IsSearched(*p, codec))
            continue;
        CEntry e;
        e.pObject = p->Clone();
        e.bBox = e.pObject->GetDistanceBox(e.box) && !e.box.IsEmpty() && IsFinite(e.box);
        if (e.bBox)
        {
            all.Add(e.box.x0, e.box.y0);
            all.Add(e.box.x1, e.box.y1);
            ++nBoxed;
        }
        else
            m_unboxed.push_back(uint32_t(m_entries.size()));
        m_entries.push_back(std::move(e));
    }
    if (nBoxed == 0)
        return;
    const int nSide = std::clamp(int(std::sqrt(double(nBoxed) / c_dPerCell)), 1, c_nMaxSide);
    m_nCols = m_nRows = nSide;
    m_x0 = all.x0;
    m_y0 = all.y0;
    m_cellW = std::max((all.x1 - all.x0) / nSide, 1.0);
    m_cellH = std::max((all.y1 - all.y0) / nSide, 1.0);
    // Each box filed in every cell it meets: counted first, then placed.
    m_cellStarts.assign(size_t(m_nCols) * size_t(m_nRows) + 1, 0);
    const auto forCells = [&](const CDistanceBox& b, auto fn) {
        const int c0 = Col(b.x0), c1 = Col(b.x1), r0 = Row(b.y0), r1 = Row(b.y1);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                fn(size_t(r) * size_t(m_nCols) + size_t(c));
    };
    for (const CEntry& e : m_entries)
        if (e.bBox)
            forCells(e.box, [&](size_t k) { ++m_cellStarts[k + 1]; });
    for (size_t k = 1; k < m_cellStarts.size(); ++k)
        m_cellStarts[k] += m_cellStarts[k - 1];
    m_cellItems.resize(m_cellStarts.back());
    std::vector<uint32_t> fill(m_cellStarts.begin(), m_cellStarts.end() - 1);
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].bBox)
            forCells(m_entries[i].box, [&](size_t k) { m_cellItems[fill[k]++] = uint32_t(i); });
}

int CPlaceIndex::Col(double x) const
{
    return int(std::clamp(std::floor((x - m_x0) / m_cellW), 0.0, double(m_nCols - 1)));
}

int CPlaceIndex::Row(double y) const
{
    return int(std::clamp(std::floor((y - m_y0) / m_cellH), 0.0, double(m_nRows - 1)));
}

uint32_t CPlaceIndex::NextStamp()
{
    if (++m_nStamp == 0)
    {
        // Once in four billion sweeps: no old mark may pass for a new one.
        for (CEntry& e : m_entries)
            e.nSeen = e.nMeasured = 0;
        m_nStamp = 1;
    }
    return m_nStamp;
}

template <class Fn> bool CPlaceIndex::Sweep(const QPoint& pt, double dRadius, Fn fn)
{
    const uint32_t nSweep = NextStamp();
    if (m_nCols > 0)
    {
        const double r2 = dRadius * dRadius;
        const int c0 = Col(pt.x() - dRadius), c1 = Col(pt.x() + dRadius);
        const int r0 = Row(pt.y() - dRadius), r1 = Row(pt.y() + dRadius);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
            {
                const size_t k = size_t(r) * size_t(m_nCols) + size_t(c);
                for (uint32_t j = m_cellStarts[k]; j < m_cellStarts[k + 1]; ++j)
                {
                    const uint32_t i = m_cellItems[j];
                    CEntry& e = m_entries[i];
                    if (e.nSeen == nSweep)
                        continue;
                    e.nSeen = nSweep;
                    if (BoxDistance2(e.box, pt) < r2 && !fn(i))
                        return false;
                }
            }
    }
    for (uint32_t i : m_unboxed)
        if (!fn(i))
            return false;
    return true;
}

int CPlaceIndex::Measure(CEntry& e, const QPoint& pt, int nReach, uint32_t nSearch)
{
    if (e.nMeasured != nSearch)
    {
        e.nDistance = SearchDistance(*e.pObject, pt, nReach);
        e.nMeasured = nSearch;
    }
    return e.nDistance;
}

bool CPlaceIndex::AddNearest(const QPoint& pt, int nReach, int nMax, CFoundCloseObjList& found)
{
    const uint32_t nSearch = NextStamp();
    // Into a full list only an object nearer than its last one gets.
    int64_t nLimit = nReach;
    if (int(found.size()) >= nMax && !found.empty())
        nLimit = std::min<int64_t>(nLimit, int64_t(found.back().nDistance) - 1);
    m_near.clear();
    if (nLimit >= 0)
    {
        // The circle widens until it holds nMax objects or every one that could get in: one
        // outside it is farther than all of those, so it would not stay in the list.
        int64_t nRadius = std::min(c_nFirstRadius, nLimit);
        for (;;)
        {
            m_near.clear();
            Sweep(pt, double(nRadius) + c_dSlack, [&](uint32_t i) {
                if (Measure(m_entries[i], pt, nReach, nSearch) <= nRadius)
                    m_near.push_back(i);
                return true;
            });
            if (nRadius >= nLimit || int(m_near.size()) >= nMax)
                break;
            nRadius = std::min(nRadius * 4, nLimit);
        }
    }
    if (!m_near.empty())
    {
        // In the group's order, as the walk over all of them adds them.
        std::sort(m_near.begin(), m_near.end());
        for (uint32_t i : m_near)
            AddFound(found, m_entries[i].nDistance, *m_entries[i].pObject, nMax);
        return true;
    }
    // None gets in; whether one lies within reach at all still tells the caller whether this
    // group answered for the area.
    return !Sweep(pt, double(nReach) + c_dSlack,
                  [&](uint32_t i) { return Measure(m_entries[i], pt, nReach, nSearch) > nReach; });
}
