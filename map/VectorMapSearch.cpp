// Questions asked of the map model about places: what lies under the cursor, which objects
// show a dictionary object, and the nearest named place; the map rectangle helpers and the
// arc-and-rectangle crossing used by the street names.

#include "VectorMap.h"

#include "map/DetailLevel.h"
#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "map/PlaceIndex.h"

#include "core/GeomLine.h"
#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Half the side of the search square, and also the largest distance at which an object still
// counts as found.
constexpr int c_nSearchReach = 50000;
constexpr int c_nMaxFound = 10;
// Groups and their cells are widened by this much before the point is tested, so that an object at
// a border can still be hit from just outside it.
constexpr int c_nHitMargin = 50;

// Moves every side outwards by d: {100, 100, 200, 50} grown by 50 is {50, 50, 300, 150}. The sums
// are made in 64 bits and clamped, so a rectangle near the end of the coordinate range does not
// wrap round.
CMapRect Grown(const CMapRect& r, int d)
{
    auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {clamp32(int64_t(r.x) - d), clamp32(int64_t(r.y) - d), clamp32(int64_t(r.width) + 2 * d),
            clamp32(int64_t(r.height) + 2 * d)};
}

bool IsEmptyRect(const CMapRect& r)
{
    return r.width <= 0 || r.height <= 0;
}

// The smallest rectangle around both. An empty argument is not left out but would pull the result
// towards its corner, so the caller tests for that first.
CMapRect Union(const CMapRect& a, const CMapRect& b)
{
    const int64_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    const int64_t r = std::max(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t btm = std::max(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

}  // namespace

// The left and top edges belong to the rectangle, the right and bottom ones do not: x = 0 with
// width 10 holds 0 to 9. The sums are 64 bits wide so that x + width cannot overflow.
bool MapRectHoldsPoint(const CMapRect& r, const QPoint& pt)
{
    return r.x <= pt.x() && int64_t(pt.x()) < int64_t(r.x) + r.width && r.y <= pt.y() &&
           int64_t(pt.y()) < int64_t(r.y) + r.height;
}

// Shared edges count as contained, so a rectangle contains itself.
bool MapRectContains(const CMapRect& o, const CMapRect& i)
{
    return i.x >= o.x && int64_t(i.x) + i.width <= int64_t(o.x) + o.width && i.y >= o.y &&
           int64_t(i.y) + i.height <= int64_t(o.y) + o.height;
}

// out is written even when the answer is false, and may then have a zero or negative size.
// Rectangles that only touch do not intersect.
bool MapRectIntersect(CMapRect& out, const CMapRect& a, const CMapRect& b)
{
    const int64_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int64_t r = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t btm = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    out = {int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
    return r > l && btm > t;
}

bool MapRectsOverlap(const CMapRect& a, const CMapRect& b)
{
    return a.Intersects(b);
}

// The tolerance applies to each axis separately, a square rather than a circle, and is exclusive:
// a tolerance of 0 matches nothing, not even equal points.
bool IsNearPoint(const QPoint& a, const QPoint& b, float fTol)
{
    return std::fabs(float(a.x()) - float(b.x())) < fTol && std::fabs(float(a.y()) - float(b.y())) < fTol;
}

// Finds a point where a street's line crosses the border of R. A sweep of 0 means the straight
// segment from A to B; otherwise the arc starts at A, turns about C by fSweep radians, and B is
// not used. The first crossing in the order of the sides tested is returned. The outputs are
// written only on success, and fAngleOut only for an arc.
bool IntersectArcRect(const CMapRect& R, const QPoint& A, const QPoint& B, const QPoint& C, float fSweep, float fRadius,
                      QPoint& ptOut, float& fAngleOut)
{
    const double pi = 3.1415926, twoPi = 6.2831852;
    const double left = R.x, right = double(R.x) + R.width, bottom = R.y, top = double(R.y) + R.height;
    if (fSweep != 0)
    {
        const double a = fSweep, r = fRadius;
        const bool inside = MapRectHoldsPoint(R, A);
        const double w = std::atan2(double(A.y()) - C.y(), double(A.x()) - C.x());
        // atan2 answers within -pi to pi, so an end angle beyond that is brought back by a full
        // turn and the arc is split in two spans at the seam: a start of 3 with a sweep of 1 ends
        // at 4, which becomes about -2.283, giving 3 to pi and -pi to -2.283.
        double e = w + a;
        std::vector<std::pair<double, double>> pairs;
        if (e > pi)
        {
            e -= twoPi;
            if (inside)
                pairs = {{w, pi}, {-pi, e}};
            else
                pairs = {{e, -pi}, {pi, w}};
        }
        else if (e < -pi)
        {
            e += twoPi;
            if (inside)
                pairs = {{-pi, w}, {pi, e}};
            else
                pairs = {{e, pi}, {-pi, w}};
        }
        else if (inside)
            pairs = {{w, e}};
        else
            pairs = {{e, w}};

        // Accepts a crossing of the full circle only if its angle lies on the arc. Without a
        // split, the angle is measured from the start when A is inside R, otherwise from the
        // crossing to the end: for an arc from 0 to 1 crossed at 0.4 that is 0.4 or 0.6. It is
        // given the sign of the sweep.
        auto tryAngle = [&](double angle, QPoint pt) {
            double acc = 0;
            for (const auto& [first, second] : pairs)
            {
                const double lo = std::min(first, second), hi = std::max(first, second);
                if (angle >= lo && angle <= hi)
                {
                    acc += inside ? angle - first : first - angle;
                    ptOut = pt;
                    fAngleOut = float((acc < 0) != (a < 0) && acc != 0 ? -acc : acc);
                    return true;
                }
                acc += second - first;
            }
            return false;
        };
        for (double ex : {left, right})
        {
            const double d = ex - C.x();
            // By Pythagoras the circle meets this side's line at C.y plus and minus the root of q:
            // radius 5 and distance 3 give 4 either way. A negative q means that the line misses
            // the circle.
            const double q = r * r - d * d;
            if (q < 0)
                continue;
            for (double y : {C.y() + std::sqrt(q), C.y() - std::sqrt(q)})
                if (y >= bottom && y <= top && tryAngle(std::atan2(y - C.y(), d), QPoint(TruncToInt32(ex), TruncToInt32(y))))
                    return true;
        }
        for (double ey : {top, bottom})
        {
            const double d = ey - C.y();
            const double q = r * r - d * d;
            if (q < 0)
                continue;
            for (double x : {C.x() + std::sqrt(q), C.x() - std::sqrt(q)})
                if (x >= left && x <= right && tryAngle(std::atan2(d, x - C.x()), QPoint(TruncToInt32(x), TruncToInt32(ey))))
                    return true;
        }
        return false;
    }
    const double ax = A.x(), ay = A.y(), bx = B.x(), by = B.y();
    // A vertical segment has no single crossing with a vertical side, and would divide by zero
    // below; the horizontal case is kept out in the same way further down.
    if (bx != ax)
        for (double ex : {left, right})
        {
            if (ex < std::min(ax, bx) || ex > std::max(ax, bx))
                continue;
            const double y = ay + (by - ay) * (ex - ax) / (bx - ax);
            if (y >= bottom && y <= top)
            {
                ptOut = QPoint(TruncToInt32(ex), TruncToInt32(y));
                return true;
            }
        }
    if (by != ay)
        for (double ey : {bottom, top})
        {
            if (ey < std::min(ay, by) || ey > std::max(ay, by))
                continue;
            const double x = ax + (bx - ax) * (ey - ay) / (by - ay);
            if (x >= left && x <= right)
            {
                ptOut = QPoint(TruncToInt32(x), TruncToInt32(ey));
                return true;
            }
        }
    return false;
}

// P is in map coordinates, ptClient serves the callouts alone. Callouts, vehicles, controls that
// are not areas, and routes are asked in that order, and the first hit ends the search. Objects of
// the map groups do not end it: their hits collect in the content, and control areas are still
// asked afterwards.
bool CVectorMap::HitTest(const QPoint& P, const QPoint& ptClient, IMapHitContent& content)
{
    content.SetMap(this);
    for (auto& p : m_pointers)
        if (p->TrackMouse(ptClient))
        {
            LogDebug("Hit in\n");
            return true;
        }
    // The rectangle where the map's own objects were last found clear of P says nothing of
    // vehicles, control points, routes and areas, which move or come and go between frames.
    const CMapRect rcValid0 = content.GetValidRect();
    const bool bMapClear = !IsEmptyRect(rcValid0) && MapRectHoldsPoint(rcValid0, P);
    CMapTipContent* pTip = content.GetTipContent();
    for (auto& p : m_rovers)
        if (p->HitTest(P, pTip))
            return true;
    for (auto& p : m_controls)
        if ((p->m_nFlags & VISFLAG_VISIBLE) && p->m_bVisible && !p->m_bArea && p->HitTest(P, pTip))
            return true;
    for (auto& p : m_routes)
        if ((p->m_nFlags & VISFLAG_VISIBLE) && p->m_bVisible && p->HitTest(P, pTip))
            return true;

    // Order of preference. The loop over kinds is outside the loop over objects, so within a cell
    // a metro entry is tried before any building, whatever their indexes.
    static const uint8_t c_kinds[] = {VISOBJ_METROENTRY, VISOBJ_BUILDING, VISOBJ_STREETNAME, VISOBJ_CNRPOINT,
                                      VISOBJ_TOWN, VISOBJ_AREA};
    for (CMapGroup* g : m_visibleGroups)
    {
        // The first null entry ends the list of visible groups; FindGeoObjects reads it the same
        // way.
        if (!g || bMapClear)
            break;
        if (!MapRectHoldsPoint(Grown(g->GetRect(), c_nHitMargin), P))
            continue;
        // At most one object of each group is hit. After that, the remaining ones only narrow the
        // valid rectangle.
        bool bHit = false;
        for (int i = 0; i < g->m_nRows; ++i)
            for (int j = 0; j < g->m_nCols; ++j)
            {
                const CMapGroup::CGridCell* pCell = g->GetCell(i, j);
                if (!pCell)
                    continue;
                const CMapRect rcCell = Grown(pCell->GetRect(), c_nHitMargin);
                if (!MapRectHoldsPoint(rcCell, P))
                    continue;
                CMapRect rcValid = content.GetValidRect();
                // An empty rectangle means that none is known yet, so the cell's own is taken
                // instead of a union with it.
                rcValid = IsEmptyRect(rcValid) ? rcCell : Union(rcValid, rcCell);
                for (uint8_t nKind : c_kinds)
                    for (int k = pCell->nCount - 1; k >= 0; --k)
                    {
                        const int idx = pCell->GetIndex(k);
                        if (idx >= g->GetObjectCount())
                            continue;
                        CVisObject* p = g->GetObject(idx);
                        if (p->m_nKind != nKind)
                            continue;
                        if (!bHit && p->HitTest(P, pTip))
                        {
                            bHit = true;
                            continue;
                        }
                        const CMapRect rcClear = p->GetClearRect(P, this);
                        // Once rcValid has become empty it stays empty for the rest of this cell.
                        if (!IsEmptyRect(rcClear) && !IsEmptyRect(rcValid))
                        {
                            CMapRect out;
                            if (MapRectIntersect(out, rcClear, rcValid))
                                rcValid = out;
                            else
                                rcValid = {};
                        }
                    }
                content.SetValidRect(rcValid);
            }
    }
    // A control area is listed with what lies in it (a street, a building), after it.
    for (auto& p : m_controls)
        if ((p->m_nFlags & VISFLAG_VISIBLE) && p->m_bVisible && p->m_bArea && p->HitTest(P, pTip))
            return true;
    return content.GetObjectCount() > 0;
}

// Adds to found without clearing it. A house number of 0 or more is tried first, and the first
// building holding it ends the search alone; if no building has it, the search goes on by geo id
// among the kinds that belong to nType. An unlisted nType finds nothing that way.
void CVectorMap::FindGeoObjects(int nType, int32_t nGeoId, int32_t nHouseId, std::vector<CVisObject*>& found) const
{
    std::vector<uint8_t> kinds;
    switch (nType)
    {
    case 3: case 21: kinds = {VISOBJ_AREA}; break;
    case 4: kinds = {VISOBJ_METROENTRY}; break;
    case 5: kinds = {VISOBJ_RAILWAYSTAT}; break;
    case 6: kinds = {VISOBJ_STREETNAME}; break;
    case 22: case 23: case 24: kinds = {VISOBJ_TOWN}; break;
    case 25: case 26: case 27: case 29: case 30: case 31: kinds = {VISOBJ_TOWN, VISOBJ_CNRPOINT}; break;
    default: break;
    }
    if (nHouseId >= 0 && m_pCodec)
        for (CMapGroup* g : m_visibleGroups)
        {
            if (!g)
                break;
            for (CVisObject* p : g->GetObjects())
                if (p->m_nKind == VISOBJ_BUILDING && m_pCodec->HasHouse(*p, nHouseId))
                {
                    found.push_back(p);
                    return;
                }
        }
    if (kinds.empty())
        return;
    for (CMapGroup* g : m_visibleGroups)
    {
        if (!g)
            break;
        for (CVisObject* p : g->GetObjects())
            if (p->m_nGeoId == nGeoId && std::find(kinds.begin(), kinds.end(), p->m_nKind) != kinds.end())
                found.push_back(p);
    }
}

// Works down through the finer levels where they cover this group, and turns to the group's own
// objects only if they give nothing. The result tells whether anything was in reach; the
// candidates themselves gather in found.
bool CMapGroup::FindCloseObjects(CMapDb& db, IVisObjectCodec& codec, const QPoint& P, CFoundCloseObjList& found)
{
    // The subtraction is made in 64 bits and stopped at INT32_MIN, so a point near the lower end
    // of the range does not wrap to the other side.
    const CMapRect rcSquare{int32_t(std::max<int64_t>(int64_t(P.x()) - c_nSearchReach, INT32_MIN)),
                            int32_t(std::max<int64_t>(int64_t(P.y()) - c_nSearchReach, INT32_MIN)), 2 * c_nSearchReach,
                            2 * c_nSearchReach};
    if (!Intersects(rcSquare))
        return false;
    if (m_bCovered && m_pLevel && m_pLevel->m_pFiner)
    {
        // The call stands before the || so that every child is searched; the other way round, the
        // first success would skip the rest and perhaps the nearest object.
        bool bAny = false;
        for (CMapGroup* c : m_children)
            bAny = c->FindCloseObjects(db, codec, P, found) || bAny;
        if (bAny)
            return true;
    }
    // Copies (editing mode) may hold edits the block does not: those are walked every time.
    if (db.m_nEdit == 0 && !(IsLoaded() && m_bOwnCopy))
    {
        // The index is built on the first search and answers later ones without the group being
        // loaded again.
        if (!m_pPlaces && !KeepPlaces(db, codec))
            return false;
        return m_pPlaces->AddNearest(P, c_nSearchReach, c_nMaxFound, found);
    }
    bool bLoadedHere = false;
    if (!IsLoaded())
    {
        if (!LoadOrSkip(db, codec))
            return false;
        // Remembered so that a group which was already loaded on entry is left loaded.
        bLoadedHere = true;
    }
    bool bResult = false;
    for (CVisObject* p : m_objects)
    {
        if (!CPlaceIndex::IsSearched(*p, codec))
            continue;
        const int d = CPlaceIndex::SearchDistance(*p, P, c_nSearchReach);
        if (d > c_nSearchReach)
            continue;
        bResult = true;
        CPlaceIndex::AddFound(found, d, *p, c_nMaxFound);
    }
    // Loaded only for the search: the candidates are clones, so nothing needs the group any
    // more (forced, so that the copies of editing mode go too; they hold no edits).
    if (bLoadedHere)
        Unload(&db, true);
    return bResult;
}

// Fills m_pPlaces from the group's objects and leaves the group loaded or unloaded as it was
// before. If the group cannot be loaded it returns false and no index is made.
bool CMapGroup::KeepPlaces(CMapDb& db, IVisObjectCodec& codec)
{
    const bool bLoadedHere = !IsLoaded();
    if (bLoadedHere && !LoadOrSkip(db, codec))
        return false;
    // Clones: the group loaded only for this goes again, so that what stays loaded (and
    // mapped) is what the view chose.
    try
    {
        m_pPlaces = std::make_unique<CPlaceIndex>(m_objects, codec);
    }
    catch (...)
    {
        // The group must go on this path too, or a failed build would leave it loaded.
        if (bLoadedHere)
            Unload(&db, true);
        throw;
    }
    if (bLoadedHere)
        Unload(&db, true);
    return true;
}

// strText is set only when true is returned. A map database error is logged and counts as nothing
// found; other exceptions go on to the caller.
bool CVectorMap::FindNearestLocation(CMapDb& db, CGeoDict* pDict, const QPoint& P, QString& strText)
{
    if (m_levels.empty() || !m_pCodec)
        return false;
    CFoundCloseObjList found;
    try
    {
        // Every group of the first level that meets the search square: the nearest object
        // may lie across a group border.
        bool bAny = false;
        for (const auto& g : m_levels.front()->m_groups)
            bAny = g->FindCloseObjects(db, *m_pCodec, P, found) || bAny;
        if (!bAny || found.empty())
            return false;
    }
    catch (const CMapDbException& e)
    {
        LogMessage("Nearest place search: %s\n", e.what());
        return false;
    }
    // The nearest object that names a place: the very nearest may be a road or a building
    // without a name in the dictionary, and a found place must have a text. The districts found
    // (those holding the point) come after everything else: a street the point stands on runs
    // along district borders, and names the place better.
    for (const bool bDistricts : {false, true})
        for (const CFoundCloseObj& f : found)
        {
            // The first pass takes everything but districts, the second only districts.
            if (!f.pObject || CPlaceIndex::IsDistrict(*f.pObject) != bDistricts)
                continue;
            QString text = f.pObject->GetGeoLocation(P, pDict, found);
            if (!text.isEmpty())
            {
                strText = std::move(text);
                return true;
            }
        }
    return false;
}
