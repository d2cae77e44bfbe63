/*
 * Supplies what map objects have in common: checksums, the drawing checks, the rectangle free of
 * an object, identity, and the storing of the header fields. The checksum functions are chained,
 * begin, add, end, with the running value handed from call to call; HeaderCrc does this for the
 * header. The base drawing methods paint nothing and only report whether drawing may go on.
 * GetClearRect turns an object's bounds into the area that the map's hit test can use to narrow
 * its valid rectangle.
 */
#include "VisObject.h"

#include "map/VectorMap.h"

#include "core/QelArchive.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

uint32_t CrcBegin()
{
    return uint32_t(crc32(0L, Z_NULL, 0));
}

// An empty run must not reach zlib: given a null pointer, crc32 returns its starting value and the
// sum so far would be lost.
uint32_t CrcAdd(uint32_t crc, const void* p, size_t n)
{
    return n ? uint32_t(crc32(crc, static_cast<const Bytef*>(p), uInt(n))) : crc;
}

// zlib applies the final inversion in every call, so nothing is left to do here.
uint32_t CrcEnd(uint32_t crc)
{
    return crc;
}

// True means carry on. Without a map there is nothing to ask for a stop, so drawing continues.
bool CVisObject::CheckInput(const CVectorMap* pMap)
{
    return !pMap || !pMap->m_drawStop.ShouldStop();
}

bool CVisObject::CheckInputDC(const CVectorMap* pMap)
{
    return !pMap || !pMap->m_drawStop.ShouldStopDC();
}

bool CVisObject::Draw(QPainter&, CVectorMap* pMap, int16_t)
{
    return CheckInput(pMap);
}

bool CVisObject::DrawDC(QPainter&, CVectorMap* pMap, int16_t)
{
    return CheckInputDC(pMap);
}

bool CVisObject::IsDrawnWhileMoving(const CVectorMap* pMap) const
{
    // Only fast mode 1 holds layers back; in any other mode, or without a map, everything is
    // drawn.
    if (!pMap || pMap->m_bFastMode != 1)
        return true;
    return m_nLayer == 11 || m_nLayer == 13 || m_nLayer == 15 || m_nLayer == 17 || m_nLayer == 19;
}

int CVisObject::GetGeoLookupType(uint8_t nLayer)
{
    switch (nLayer)
    {
    case 1: case 2: case 3: case 21: case 36: return 1;
    case 19: return 5;  // railway station
    case 22: return 4;  // metro station
    case 35: return 6;  // street
    default: return 0;
    }
}

QString CVisObject::GetGeoLocation(const QPoint&, CGeoDict* pDict, const CFoundCloseObjList&) const
{
    // The names dictionary answers through the map content's kinds; without one, or without
    // a geo id or a layer that names a place, there is no text.
    (void)pDict;
    return QString();
}

CMapRect CVisObject::GetClearRect(const QPoint& pt, CVectorMap* pMap) const
{
    CMapRect b;
    GetBounds(pMap, b);
    return ClearRectOutside(b, pt);
}

CMapRect CVisObject::ClearRectOutside(const CMapRect& bounds, const QPoint& pt)
{
    // A unit beyond the bounds on every side: some hit tests take their edges inclusively.
    const int64_t px = pt.x(), py = pt.y();
    const int64_t left = int64_t(bounds.x) - 1, top = int64_t(bounds.y) - 1;
    const int64_t right = int64_t(bounds.x) + bounds.width + 1, bottom = int64_t(bounds.y) + bounds.height + 1;
    // Gives the whole strip on the point's side, and left and right are tried before top and
    // bottom. For bounds starting at x = 101, left is 100 and the strip ends just before 100.
    if (px < left)
        return {-715827882, -536870911, int32_t(left + 715827882), 1073741823};
    if (px > right)
        return {int32_t(right + 1), -536870911, 715827882, 1073741823};
    if (py < top)
        return {-536870911, -715827882, 1073741823, int32_t(top + 715827882)};
    if (py > bottom)
        return {-536870911, int32_t(bottom + 1), 1073741823, 715827882};
    // Within the bounds the object may be hit right beside the point: only the point is clear.
    return {pt.x(), pt.y(), 1, 1};
}

bool CVisObject::IsSame(const CVisObject& other) const
{
    return m_nKind == other.m_nKind && m_nId == other.m_nId;
}

void CVisObject::UpdateFrom(const CVisObject& other)
{
    m_nGeoId = other.m_nGeoId;
}

// The order of the fields is part of the sum. The flags are left out, so changing them does not
// alter it.
uint32_t CVisObject::HeaderCrc() const
{
    uint32_t crc = CrcBegin();
    crc = CrcAddValue(crc, m_nKind);
    crc = CrcAddValue(crc, m_nId);
    crc = CrcAddValue(crc, m_nGeoId);
    crc = CrcAddValue(crc, m_nLayer);
    return crc;
}

void CVisObject::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(HeaderCrc());
}

// Reads or writes 8 bytes at p, the id and then the geo id in the machine's byte order, and
// returns that count. memcpy allows p to be unaligned.
int CVisObject::Pack(bool bStore, uint8_t* p)
{
    if (bStore)
    {
        memcpy(p, &m_nId, 4);
        memcpy(p + 4, &m_nGeoId, 4);
    }
    else
    {
        memcpy(&m_nId, p, 4);
        memcpy(&m_nGeoId, p + 4, 4);
    }
    return 8;
}

void CVisObject::Serialize(CQelArchive& ar)
{
    // Both branches must list the fields in the same order, or stored objects read back wrongly.
    if (ar.IsStoring())
        ar << m_nKind << m_nFlags << m_nId << m_nGeoId << m_nLayer;
    else
        ar >> m_nKind >> m_nFlags >> m_nId >> m_nGeoId >> m_nLayer;
}

void CVisObject::CopyFrom(const CVisObject& other)
{
    m_nKind = other.m_nKind;
    m_nFlags = other.m_nFlags;
    m_nId = other.m_nId;
    m_nGeoId = other.m_nGeoId;
    m_nLayer = other.m_nLayer;
    // Copied here although Serialize does not store it.
    m_dwTableSlot = other.m_dwTableSlot;
}
