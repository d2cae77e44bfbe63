/*
 * Turns stored records into map objects and keeps the sizes that depend on the map's scale. The
 * three readers check the header, make an empty object from the kind byte, attach the shared hit
 * tolerance and let ReadRecord fill the fixed fields and the tail, which also gives the record's
 * size. They differ in where the object lives, in whether its arrays are viewed or copied, and in
 * which fixed size they assume. Damaged input ends in a CMapDbException, not in a half-read
 * object.
 */
#include "VisMapState.h"

#include "mapcontent/VisStoredObject.h"

#include "map/VectorMap.h"

#include <algorithm>
#include <new>

namespace {

// The stored kinds in the order of the file's object-version list (GetStoredKindIndex).
constexpr int c_nStoredKinds = 11;

// The kind byte is at offset 4, so it is read only when at least five bytes are left; otherwise
// the message shows kind -1.
[[noreturn]] void Damaged(const uint8_t* p, size_t nLeft, const char* what)
{
    const int nKind = nLeft > 4 ? p[4] : -1;
    throw CMapDbException(CMapDbException::damaged,
                          QStringLiteral("Object record of kind %1: %2").arg(nKind).arg(QLatin1String(what)));
}

// Street names measure their hits with the tolerance of the map that read them.
void AttachState(CVisStoredObject& o, const CVisMapState& state)
{
    // The pointer is shared, not the value: a tolerance stored through one street name is seen by
    // the others attached to the same state.
    if (o.m_nKind == VISOBJ_STREETNAME)
        static_cast<CVisStreetName&>(o).m_pHitTolerance = state.m_pStreetHitTolerance;
}

template <typename T> CVisStoredObject* PlaceView(std::pmr::memory_resource& arena)
{
    // The arena gives raw memory and runs no destructor, so the object must be ended by an
    // explicit destructor call and not by delete.
    return new (arena.allocate(sizeof(T), alignof(T))) T();
}

CVisStoredObject* PlaceByKind(uint8_t nKind, std::pmr::memory_resource& arena)
{
    switch (nKind)
    {
    case VISOBJ_POLYLINE: return PlaceView<CVisPolyline>(arena);
    case VISOBJ_TEXT: return PlaceView<CVisText>(arena);
    case VISOBJ_BORDER: return PlaceView<CVisBorder>(arena);
    case VISOBJ_LINEROAD: return PlaceView<CVisLineRoad>(arena);
    case VISOBJ_CNRPOINT: return PlaceView<CVisCnrPoint>(arena);
    case VISOBJ_STREETNAME: return PlaceView<CVisStreetName>(arena);
    case VISOBJ_BUILDING: return PlaceView<CVisBuilding>(arena);
    case VISOBJ_METROENTRY: return PlaceView<CVisMetroEntry>(arena);
    case VISOBJ_AREA: return PlaceView<CVisArea>(arena);
    case VISOBJ_TOWN: return PlaceView<CVisTown>(arena);
    case VISOBJ_RAILWAYSTAT: return PlaceView<CVisRailwayStat>(arena);
    default: return nullptr;
    }
}

}  // namespace

namespace {

// Reads the record at p into o: the fixed part of nFile bytes (the file's layout; fields the
// file lacks keep o's defaults, bytes beyond the current layout are dropped), then the tail,
// viewed or copied. Returns the record size; damage throws.
size_t ReadRecord(CVisStoredObject& o, const uint8_t* p, size_t nLeft, size_t nFile, bool bView)
{
    if (nFile > nLeft)
        Damaged(p, nLeft, "record past the block");
    const size_t nCurrent = size_t(o.GetFixedSize());
    if (nFile == nCurrent)
        o.ReadFixed(p);
    else
    {
        // For a file size of 40 and a current size of 48, the first 40 bytes replace the defaults
        // and the last 8 keep them. The buffer must be able to hold the largest current fixed
        // size.
        uint8_t image[72];
        o.WriteFixed(image);
        memcpy(image, p, std::min(nFile, nCurrent));
        o.ReadFixed(image);
    }
    // The tail starts after the file's fixed size, not the current one, or an older record's
    // arrays would be looked for in the wrong place.
    const int64_t nTail = o.MeasureTail(p + nFile, nLeft - nFile);
    if (nTail < 0)
        Damaged(p, nLeft, "arrays past the block");
    // A viewed tail stays in the block's bytes, so the block must outlive the object.
    if (bView)
        o.m_tail.View(p + nFile, uint32_t(nTail));
    else
        o.m_tail.Own(p + nFile, uint32_t(nTail));
    return nFile + size_t(nTail);
}

}  // namespace

CVisObject* CVisMapState::BindRecord(const uint8_t* p, size_t nLeft, size_t& nSize, std::pmr::memory_resource& arena)
{
    if (nLeft < size_t(c_nVisHeaderSize))
        Damaged(p, nLeft, "header past the block");
    CVisStoredObject* o = PlaceByKind(p[4], arena);
    if (!o)
        Damaged(p, nLeft, "unknown kind");
    AttachState(*o, *this);
    try
    {
        nSize = ReadRecord(*o, p, nLeft, size_t(o->GetFixedSize()), true);
    }
    catch (...)
    {
        // No owner exists yet for an object in the arena, so it is destroyed here before the error
        // goes on.
        o->~CVisStoredObject();
        throw;
    }
    return o;
}

std::unique_ptr<CVisObject> CVisMapState::CopyRecord(const uint8_t* p, size_t nLeft, size_t& nSize)
{
    if (nLeft < size_t(c_nVisHeaderSize))
        Damaged(p, nLeft, "header past the block");
    std::unique_ptr<CVisStoredObject> o = CreateStoredObject(p[4]);
    if (!o)
        Damaged(p, nLeft, "unknown kind");
    AttachState(*o, *this);
    nSize = ReadRecord(*o, p, nLeft, size_t(o->GetFixedSize()), false);
    return o;
}

std::unique_ptr<CVisObject> CVisMapState::BindOldRecord(const uint8_t* p, size_t nLeft, size_t& nSize,
                                                        const std::vector<CVisObjVerInfo>& fileVersions)
{
    // Only the kind byte is needed at this point; ReadRecord checks the rest against the size that
    // the file lists.
    if (nLeft < 5)
        Damaged(p, nLeft, "header past the block");
    std::unique_ptr<CVisStoredObject> o = CreateStoredObject(p[4]);
    const int nIndex = GetStoredKindIndex(p[4]);
    if (!o || nIndex < 0)
        Damaged(p, nLeft, "unknown kind");
    if (size_t(nIndex) >= fileVersions.size())
        Damaged(p, nLeft, "kind missing from the file's version list");
    AttachState(*o, *this);
    nSize = ReadRecord(*o, p, nLeft, fileVersions[size_t(nIndex)].dwSize, false);
    return o;
}

size_t CVisMapState::GetMinRecordSize(const std::vector<CVisObjVerInfo>* pFileVersions) const
{
    // Worked out once, by trying all 256 kind bytes.
    static const size_t nCurrent = [] {
        size_t n = SIZE_MAX;
        for (int k = 0; k < 256; ++k)
            if (const auto o = CreateStoredObject(uint8_t(k)))
                n = std::min(n, size_t(o->GetFixedSize()));
        return n;
    }();
    if (!pFileVersions)
        return nCurrent;
    // An older record is its kind's listed size and its arrays; kinds the list lacks are refused.
    size_t n = SIZE_MAX;
    for (size_t i = 0; i < pFileVersions->size() && i < size_t(c_nStoredKinds); ++i)
        n = std::min<size_t>(n, (*pFileVersions)[i].dwSize);
    // An empty list leaves SIZE_MAX and gives 1, and a listed size of 0 also becomes 1.
    return n == SIZE_MAX ? 1 : std::max<size_t>(n, 1);
}

int CVisMapState::SetMarkerScale(float s)
{
    const double d = 8.0 / (1.3 * double(s) + double(s * s));
    // A scale of 0.01 gives 610.6, so unit 610 and half 305; a scale of 1 gives 3 and is raised to
    // 200. Infinity (scale 0) and NaN are caught before the cast to int, which could not hold
    // them.
    int unit = d >= 2000.0 || !(d == d) ? 2000 : int(d);
    unit = std::clamp(unit, 200, 2000);
    m_nMarkerUnit = unit;
    m_nMarkerHalf = unit / 2;
    return m_nMarkerHalf;
}

CVisMapState* CVisMapState::Of(const CVectorMap* pMap)
{
    return pMap ? dynamic_cast<CVisMapState*>(pMap->GetObjectCodec()) : nullptr;
}

int CVisMapState::GetHouseCount(const CVisObject& object) const
{
    const auto* p = object.m_nKind == VISOBJ_BUILDING ? dynamic_cast<const CVisBuilding*>(&object) : nullptr;
    return p ? p->m_nNumbers : 0;
}

bool CVisMapState::HasHouse(const CVisObject& object, int32_t nHouseId) const
{
    const auto* p = object.m_nKind == VISOBJ_BUILDING ? dynamic_cast<const CVisBuilding*>(&object) : nullptr;
    if (!p)
        return false;
    for (int i = 0; i < p->m_nNumbers; ++i)
        if (p->GetHouseId(i) == nHouseId)
            return true;
    return false;
}

const CVisMapState& CVisMapState::OfOrDefaults(const CVectorMap* pMap)
{
    // Shared by callers without a state, hence const. Its half is 800, not half of the unit 2000;
    // that relation holds only after SetMarkerScale.
    static const CVisMapState defaults;
    const CVisMapState* p = Of(pMap);
    return p ? *p : defaults;
}
