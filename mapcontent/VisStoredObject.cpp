#include "VisStoredObject.h"

#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"

#include "map/MapDb.h"

#include "core/Log.h"

#include "core/QelArchive.h"

#include <cfloat>
#include <cstdlib>
#include <vector>

namespace {

template <typename T> T Ld(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void St(uint8_t* p, T v)
{
    memcpy(p, &v, sizeof v);
}

// Packing writer; with a null buffer it only counts, which gives the packed size.
struct COut
{
    uint8_t* p;
    size_t n = 0;
    template <typename T> void Put(T v)
    {
        if (p)
            memcpy(p + n, &v, sizeof v);
        n += sizeof v;
    }
    void Bytes(const void* s, size_t k)
    {
        if (p && k)
            memcpy(p + n, s, k);
        n += k;
    }
};

struct CIn
{
    const uint8_t* p;
    size_t n = 0;
    template <typename T> T Get()
    {
        T v;
        memcpy(&v, p + n, sizeof v);
        n += sizeof v;
        return v;
    }
    const uint8_t* Bytes(size_t k)
    {
        const uint8_t* q = p + n;
        n += k;
        return q;
    }
};

uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n)
{
    return CrcAdd(crc, p, n);
}

// A run of a kind's field table in its CRC or packed form; slots are not part of either.
uint32_t CrcFields(uint32_t crc, const CVisStoredObject& o, std::span<const CVisField> fields)
{
    auto& self = const_cast<CVisStoredObject&>(o);
    for (const CVisField& f : fields)
        if (!f.bSlot)
            crc = CrcAdd(crc, f.pAt(self), f.nSize);
    return crc;
}

void PutFields(COut& out, const CVisStoredObject& o, std::span<const CVisField> fields)
{
    auto& self = const_cast<CVisStoredObject&>(o);
    for (const CVisField& f : fields)
        if (!f.bSlot)
            out.Bytes(f.pAt(self), f.nSize);
}

void GetFields(CIn& in, CVisStoredObject& o, std::span<const CVisField> fields)
{
    for (const CVisField& f : fields)
        if (!f.bSlot)
            memcpy(f.pAt(o), in.Bytes(f.nSize), f.nSize);
}

int PackedFieldsSize(std::span<const CVisField> fields)
{
    int n = 0;
    for (const CVisField& f : fields)
        if (!f.bSlot)
            n += f.nSize;
    return n;
}

// The packed forms of the point kinds and street lines begin with the two ids.
void PutIds(COut& out, const CVisObject& o)
{
    out.Put(o.m_nId);
    out.Put(o.m_nGeoId);
}

void GetIds(CIn& in, CVisObject& o)
{
    o.m_nId = in.Get<int32_t>();
    o.m_nGeoId = in.Get<int32_t>();
}

template <size_t A, size_t B>
constexpr std::array<CVisField, A + B> Join(const std::array<CVisField, A>& a, const std::array<CVisField, B>& b)
{
    std::array<CVisField, A + B> r{};
    for (size_t i = 0; i < A; ++i)
        r[i] = a[i];
    for (size_t i = 0; i < B; ++i)
        r[A + i] = b[i];
    return r;
}

// The fixed fields of each kind after the 15-byte header. The polyline's four open the
// tables of its derived kinds.
constexpr std::array c_polylineFields{
    VisField<&CVisPolyline::m_nFillFlags>(15), VisField<&CVisPolyline::m_nPoints>(16),
    VisField<&CVisPolyline::m_dwPointsSlot>(20, true), VisField<&CVisPolyline::m_dwTypesSlot>(24, true)};
constexpr size_t c_nPolylineFields = c_polylineFields.size();

constexpr auto c_borderFields = Join(c_polylineFields, std::array{VisField<&CVisBorder::m_nPen>(28)});

constexpr auto c_areaFields = Join(c_polylineFields, std::array{VisField<&CVisArea::m_nBreaks>(28),
                                                                VisField<&CVisArea::m_nGeoType>(38),
                                                                VisField<&CVisArea::m_fSpare>(39)});

// The name's bytes come between its length and the label fields in the CRC and packed forms.
constexpr auto c_townFields = Join(
    c_polylineFields,
    std::array{VisField<&CVisTown::m_nNameLen>(28), VisField<&CVisTown::m_dwNameSlot>(29, true),
               VisField<&CVisTown::m_fLabelScale>(33), VisField<&CVisTown::m_nLabelAlign>(37),
               VisField<&CVisTown::m_ptLabel>(38)});
constexpr size_t c_nTownLabelFields = c_nPolylineFields + 2;

constexpr std::array c_textFields{
    VisField<&CVisText::m_nFont>(15),    VisField<&CVisText::m_ptPos>(17),     VisField<&CVisText::m_fAngle>(25),
    VisField<&CVisText::m_nLength>(29), VisField<&CVisText::m_ptCorners>(31), VisField<&CVisText::m_dwTextSlot>(63, true)};

constexpr std::array c_cnrPointFields{
    VisField<&CVisCnrPoint::m_ptPos>(15),       VisField<&CVisCnrPoint::m_fLabelScale>(23),
    VisField<&CVisCnrPoint::m_nLabelAlign>(27), VisField<&CVisCnrPoint::m_nLabelLen>(28),
    VisField<&CVisCnrPoint::m_dwLabelSlot>(29, true)};

constexpr std::array c_metroEntryFields{
    VisField<&CVisMetroEntry::m_ptPos>(15), VisField<&CVisMetroEntry::m_nLabelPos>(23),
    VisField<&CVisMetroEntry::m_nFont>(25), VisField<&CVisMetroEntry::m_fLabelScale>(27)};

constexpr std::array c_railwayStatFields{
    VisField<&CVisRailwayStat::m_ptPos>(15),       VisField<&CVisRailwayStat::m_fDirX>(23),
    VisField<&CVisRailwayStat::m_fDirY>(27),       VisField<&CVisRailwayStat::m_nLabelAlign>(31),
    VisField<&CVisRailwayStat::m_fLabelScale>(32), VisField<&CVisRailwayStat::m_nNameLen>(36),
    VisField<&CVisRailwayStat::m_dwNameSlot>(37, true)};

// The points come after the count; the CRC takes the label group before the spare (see
// UpdateCrc), the packed form in this order.
constexpr std::array c_streetNameFields{
    VisField<&CVisStreetName::m_rcBounds>(15),          VisField<&CVisStreetName::m_nPoints>(31),
    VisField<&CVisStreetName::m_dwPointsSlot>(35, true), VisField<&CVisStreetName::m_dwSweepsSlot>(39, true),
    VisField<&CVisStreetName::m_dwLengthsSlot>(43, true), VisField<&CVisStreetName::m_nSpare>(47),
    VisField<&CVisStreetName::m_nLabelGroup>(49),       VisField<&CVisStreetName::m_fTextWidth>(51),
    VisField<&CVisStreetName::m_fLength>(55),           VisField<&CVisStreetName::m_fMinScale>(59)};
constexpr size_t c_nStreetPointsAfter = 2, c_nStreetLabelFields = 7;

// The outline's steps come after its count in the CRC.
constexpr std::array c_buildingFields{
    VisField<&CVisBuilding::m_ptOrigin>(15),             VisField<&CVisBuilding::m_dwOutlineSlot>(23, true),
    VisField<&CVisBuilding::m_nOutline>(27),             VisField<&CVisBuilding::m_nSpare>(29),
    VisField<&CVisBuilding::m_nNumbers>(31),             VisField<&CVisBuilding::m_dwNumPosSlot>(32, true),
    VisField<&CVisBuilding::m_dwNumTextSlot>(36, true),  VisField<&CVisBuilding::m_dwHouseIdsSlot>(40, true),
    VisField<&CVisBuilding::m_dwStreetIdsSlot>(44, true), VisField<&CVisBuilding::m_dwNumFlagsSlot>(48, true)};
constexpr size_t c_nBuildingStepsAfter = 3;

std::span<const CVisField> Tail(std::span<const CVisField> fields, size_t nFrom)
{
    return fields.subspan(nFrom);
}

void ArchiveBytes(CQelArchive& ar, std::vector<uint8_t>& bytes, size_t n)
{
    if (ar.IsStoring())
        ar.Write(bytes.data(), n);
    else
    {
        ar.CheckCount(n, 1);
        bytes.resize(n);
        if (n)
            ar.ReadExact(bytes.data(), n);
    }
}

// The header form of the archive: kind, flags, id, geo id, layer.
void ArchiveHeader(CQelArchive& ar, CVisObject& o)
{
    o.CVisObject::Serialize(ar);
}

void ArchiveIds(CQelArchive& ar, CVisObject& o)
{
    if (ar.IsStoring())
        ar << o.m_nId << o.m_nGeoId;
    else
        ar >> o.m_nId >> o.m_nGeoId;
}

template <typename T> void ArchiveRaw(CQelArchive& ar, T& v)
{
    if (ar.IsStoring())
        ar.Write(&v, sizeof v);
    else
        ar.ReadExact(&v, sizeof v);
}

template <typename T> void Archive(CQelArchive& ar, T& v)
{
    if (ar.IsStoring())
        ar << v;
    else
        ar >> v;
}

// A name or label tail of L bytes and its zero.
int64_t NameTail(uint8_t nLen, size_t nLeft)
{
    const int64_t n = nLen ? int64_t(nLen) + 1 : 0;
    return uint64_t(n) <= nLeft ? n : -1;
}

}  // namespace

// --- common ---

void CVisStoredObject::ReadFixed(const uint8_t* p)
{
    m_dwTableSlot = Ld<uint32_t>(p);
    m_nKind = p[4];
    m_nFlags = p[5];
    m_nId = Ld<int32_t>(p + 6);
    m_nGeoId = Ld<int32_t>(p + 10);
    m_nLayer = p[14];
    for (const CVisField& f : Fields())
        memcpy(f.pAt(*this), p + f.nOffset, f.nSize);
}

void CVisStoredObject::WriteFixed(uint8_t* p) const
{
    St(p, m_dwTableSlot);
    p[4] = m_nKind;
    p[5] = m_nFlags;
    St(p + 6, m_nId);
    St(p + 10, m_nGeoId);
    p[14] = m_nLayer;
    auto& self = const_cast<CVisStoredObject&>(*this);
    for (const CVisField& f : Fields())
        memcpy(p + f.nOffset, f.pAt(self), f.nSize);
}

QString CVisStoredObject::GetGeoLocation(const QPoint&, CGeoDict* pDict, const CFoundCloseObjList&) const
{
    const int nType = GetGeoLookupType(m_nLayer);
    if (m_nGeoId == 0 || !pDict || nType == 0)
        return QString();
    if (nType == 1)
    {
        const CGeoPlace* pPlace = pDict->FindPlace(m_nGeoId);
        if (!pPlace)
        {
            LogMessage("CVisObject::GetGeoLocation: Cannot find geo place %li\n", long(m_nGeoId));
            return QString();
        }
        return pPlace->GetFullText(*pDict);
    }
    const CGeoObject* pObject = pDict->FindObject(m_nGeoId, {uint8_t(nType)});
    return pObject ? pObject->GetFullText(*pDict) : QString();
}

void CVisStoredObject::WriteRecord(CMapDb* pDb) const
{
    uint8_t fixed[72];
    WriteFixed(fixed);
    pDb->WriteBytes(fixed, GetFixedSize());
    if (m_tail.Size())
        pDb->WriteBytes(m_tail.Data(), int(m_tail.Size()));
}

int GetStoredKindIndex(uint8_t nKind)
{
    switch (nKind)
    {
    case VISOBJ_POLYLINE: return 0;
    case VISOBJ_TEXT: return 1;
    case VISOBJ_BORDER: return 2;
    case VISOBJ_LINEROAD: return 3;
    case VISOBJ_CNRPOINT: return 4;
    case VISOBJ_STREETNAME: return 5;
    case VISOBJ_BUILDING: return 6;
    case VISOBJ_METROENTRY: return 7;
    case VISOBJ_AREA: return 8;
    case VISOBJ_TOWN: return 9;
    case VISOBJ_RAILWAYSTAT: return 10;
    default: return -1;
    }
}

std::unique_ptr<CVisStoredObject> CreateStoredObject(uint8_t nKind)
{
    switch (nKind)
    {
    case VISOBJ_POLYLINE: return std::make_unique<CVisPolyline>();
    case VISOBJ_TEXT: return std::make_unique<CVisText>();
    case VISOBJ_BORDER: return std::make_unique<CVisBorder>();
    case VISOBJ_LINEROAD: return std::make_unique<CVisLineRoad>();
    case VISOBJ_CNRPOINT: return std::make_unique<CVisCnrPoint>();
    case VISOBJ_STREETNAME: return std::make_unique<CVisStreetName>();
    case VISOBJ_BUILDING: return std::make_unique<CVisBuilding>();
    case VISOBJ_METROENTRY: return std::make_unique<CVisMetroEntry>();
    case VISOBJ_AREA: return std::make_unique<CVisArea>();
    case VISOBJ_TOWN: return std::make_unique<CVisTown>();
    case VISOBJ_RAILWAYSTAT: return std::make_unique<CVisRailwayStat>();
    default: return nullptr;
    }
}

// --- polyline ---

std::span<const CVisField> CVisPolyline::Fields() const
{
    return c_polylineFields;
}


int64_t CVisPolyline::MeasureTail(const uint8_t*, size_t nLeft) const
{
    if (m_nPoints < 0)
        return -1;
    const uint64_t n = 9 * uint64_t(m_nPoints);
    return n <= nLeft ? int64_t(n) : -1;
}

QPoint CVisPolyline::GetPoint(int i) const
{
    const uint8_t* p = m_tail.Data() + 8 * size_t(i);
    return QPoint(Ld<int32_t>(p), Ld<int32_t>(p + 4));
}

void CVisPolyline::SetPoints(const std::vector<QPoint>& pts, const std::vector<uint8_t>& types)
{
    const uint32_t nOld = PointBytes();
    const uint32_t nExtra = m_tail.Size() > nOld ? m_tail.Size() - nOld : 0;
    std::vector<uint8_t> b(9 * pts.size() + nExtra);
    for (size_t i = 0; i < pts.size(); ++i)
    {
        St(b.data() + 8 * i, int32_t(pts[i].x()));
        St(b.data() + 8 * i + 4, int32_t(pts[i].y()));
        b[8 * pts.size() + i] = i < types.size() ? types[i] : 1;
    }
    if (nExtra)
        memcpy(b.data() + 9 * pts.size(), m_tail.Data() + nOld, nExtra);
    m_nPoints = int32_t(pts.size());
    m_tail.Own(b.data(), uint32_t(b.size()));
}

uint32_t CVisPolyline::PolylineCrc() const
{
    return Crc(CrcFields(HeaderCrc(), *this, c_polylineFields), m_tail.Data(), PointBytes());
}

void CVisPolyline::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(PolylineCrc());
}

namespace {

// Point differences: 2 bytes below a magnitude of 32767, else 0x7FFF and 4 bytes.
void PutDiff32(COut& out, uint32_t d)
{
    const int32_t v = int32_t(d);
    if (std::abs(int64_t(v)) < 32767)
        out.Put(int16_t(v));
    else
    {
        out.Put(int16_t(0x7FFF));
        out.Put(v);
    }
}

int32_t GetDiff32(CIn& in)
{
    const int16_t v = in.Get<int16_t>();
    return v == 0x7FFF ? in.Get<int32_t>() : int32_t(v);
}

// Step differences of buildings: 1 byte below a magnitude of 127, else 127 and 2 bytes.
void PutDiff16(COut& out, int16_t d)
{
    if (std::abs(int(d)) < 127)
        out.Put(int8_t(d));
    else
    {
        out.Put(int8_t(127));
        out.Put(d);
    }
}

int16_t GetDiff16(CIn& in)
{
    const int8_t v = in.Get<int8_t>();
    return v == 127 ? in.Get<int16_t>() : int16_t(v);
}

}  // namespace

int CVisPolyline::PackPolyline(bool bStore, uint8_t* p, uint32_t nExtraTail, const uint8_t* pExtraTail)
{
    if (bStore)
    {
        COut out{p};
        out.Put(m_nId);
        out.Put(m_nGeoId);
        out.Put(m_nFillFlags);
        out.Put(m_nPoints);
        if (m_nPoints > 0)
        {
            out.Bytes(m_tail.Data() + 8 * size_t(m_nPoints), size_t(m_nPoints));
            QPoint prev = GetPoint(0);
            out.Put(int32_t(prev.x()));
            out.Put(int32_t(prev.y()));
            for (int i = 1; i < m_nPoints; ++i)
            {
                const QPoint pt = GetPoint(i);
                PutDiff32(out, uint32_t(pt.x()) - uint32_t(prev.x()));
                PutDiff32(out, uint32_t(pt.y()) - uint32_t(prev.y()));
                prev = pt;
            }
        }
        return int(out.n);
    }
    CIn in{p};
    m_nId = in.Get<int32_t>();
    m_nGeoId = in.Get<int32_t>();
    m_nFillFlags = in.Get<uint8_t>();
    const int32_t n = std::max(0, in.Get<int32_t>());
    std::vector<uint8_t> b(9 * size_t(n) + nExtraTail);
    if (n > 0)
    {
        memcpy(b.data() + 8 * size_t(n), in.Bytes(size_t(n)), size_t(n));
        uint32_t x = in.Get<uint32_t>(), y = in.Get<uint32_t>();
        St(b.data(), x);
        St(b.data() + 4, y);
        for (int i = 1; i < n; ++i)
        {
            x += uint32_t(GetDiff32(in));
            y += uint32_t(GetDiff32(in));
            St(b.data() + 8 * size_t(i), x);
            St(b.data() + 8 * size_t(i) + 4, y);
        }
    }
    if (nExtraTail)
        memcpy(b.data() + 9 * size_t(n), pExtraTail, nExtraTail);
    m_nPoints = n;
    m_tail.Own(b.data(), uint32_t(b.size()));
    return int(in.n);
}

int CVisPolyline::PolylinePackedSize() const
{
    return const_cast<CVisPolyline*>(this)->PackPolyline(true, nullptr, 0, nullptr);
}

int CVisPolyline::GetPackedSize() const
{
    return PolylinePackedSize();
}

int CVisPolyline::Pack(bool bStore, uint8_t* p)
{
    return PackPolyline(bStore, p, 0, nullptr);
}

int CVisPolyline::PackPolylineAnd(bool bStore, uint8_t* p, std::span<const CVisField> fields)
{
    const size_t n = size_t(PackPolyline(bStore, p, 0, nullptr));
    if (bStore)
    {
        COut out{p, n};
        PutFields(out, *this, fields);
        return int(out.n);
    }
    CIn in{p, n};
    GetFields(in, *this, fields);
    return int(in.n);
}

void CVisPolyline::SerializePolyline(CQelArchive& ar)
{
    ArchiveHeader(ar, *this);
    Archive(ar, m_nFillFlags);
    if (ar.IsStoring())
    {
        ar << m_nPoints;
        ar.Write(m_tail.Data(), PointBytes());
        return;
    }
    int32_t n = 0;
    ar >> n;
    if (n < 1)
        return;  // the arrays stay as they are
    std::vector<uint8_t> b;
    ArchiveBytes(ar, b, 9 * size_t(n));
    m_nPoints = n;
    m_tail.Own(b.data(), uint32_t(b.size()));
}

void CVisPolyline::Serialize(CQelArchive& ar)
{
    SerializePolyline(ar);
}

// --- border and road ---

std::span<const CVisField> CVisBorder::Fields() const
{
    return c_borderFields;
}


void CVisBorder::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(CrcFields(PolylineCrc(), *this, Tail(c_borderFields, c_nPolylineFields)));
}

int CVisBorder::GetPackedSize() const
{
    return PolylinePackedSize() + PackedFieldsSize(Tail(c_borderFields, c_nPolylineFields));
}

int CVisBorder::Pack(bool bStore, uint8_t* p)
{
    return PackPolylineAnd(bStore, p, Tail(c_borderFields, c_nPolylineFields));
}

void CVisBorder::Serialize(CQelArchive& ar)
{
    SerializePolyline(ar);
    Archive(ar, m_nPen);
}

// --- area ---

CVisArea::CVisArea() : m_fSpare(FLT_MAX)
{
    m_nKind = VISOBJ_AREA;
    for (int16_t& b : m_nBreaks)
        b = -1;
}

std::span<const CVisField> CVisArea::Fields() const
{
    return c_areaFields;
}


void CVisArea::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(CrcFields(PolylineCrc(), *this, Tail(c_areaFields, c_nPolylineFields)));
}

int CVisArea::GetPackedSize() const
{
    return PolylinePackedSize() + PackedFieldsSize(Tail(c_areaFields, c_nPolylineFields));
}

int CVisArea::Pack(bool bStore, uint8_t* p)
{
    return PackPolylineAnd(bStore, p, Tail(c_areaFields, c_nPolylineFields));
}

void CVisArea::Serialize(CQelArchive& ar)
{
    SerializePolyline(ar);
    ArchiveRaw(ar, m_nBreaks);
    ArchiveRaw(ar, m_nGeoType);
    ArchiveRaw(ar, m_fSpare);
}

// --- town ---

std::span<const CVisField> CVisTown::Fields() const
{
    return c_townFields;
}


int64_t CVisTown::MeasureTail(const uint8_t* pTail, size_t nLeft) const
{
    const int64_t n = CVisPolyline::MeasureTail(pTail, nLeft);
    if (n < 0)
        return -1;
    const int64_t name = NameTail(m_nNameLen, nLeft - size_t(n));
    return name < 0 ? -1 : n + name;
}

const char* CVisTown::GetName() const
{
    return m_nNameLen ? reinterpret_cast<const char*>(m_tail.Data() + PointBytes()) : nullptr;
}

void CVisTown::UpdateCrc(uint32_t* pCrc) const
{
    const std::span<const CVisField> fields(c_townFields);
    uint32_t crc = CrcFields(PolylineCrc(), *this, fields.subspan(c_nPolylineFields, 2));
    crc = CrcAdd(crc, GetName(), m_nNameLen);
    crc = CrcFields(crc, *this, Tail(fields, c_nTownLabelFields));
    *pCrc = CrcEnd(crc);
}

int CVisTown::GetPackedSize() const
{
    return PolylinePackedSize() + 1 +
           (m_nNameLen ? m_nNameLen + PackedFieldsSize(Tail(c_townFields, c_nTownLabelFields)) : 0);
}

int CVisTown::Pack(bool bStore, uint8_t* p)
{
    if (bStore)
    {
        COut out{p};
        out.n = size_t(PackPolyline(true, p, 0, nullptr));
        out.Put(m_nNameLen);
        if (m_nNameLen)
        {
            out.Bytes(GetName(), m_nNameLen);
            PutFields(out, *this, Tail(c_townFields, c_nTownLabelFields));
        }
        return int(out.n);
    }
    // The name follows the points in the packed form; it is read first so that the tail can
    // be built once.
    CVisPolyline tmp;
    const size_t nPoly = size_t(tmp.Pack(false, p));
    CIn in{p, nPoly};
    const uint8_t nLen = in.Get<uint8_t>();
    std::vector<uint8_t> name;
    if (nLen)
    {
        const uint8_t* s = in.Bytes(nLen);
        name.assign(s, s + nLen);
        name.push_back(0);
        GetFields(in, *this, Tail(c_townFields, c_nTownLabelFields));
    }
    PackPolyline(false, p, uint32_t(name.size()), name.data());
    m_nNameLen = nLen;
    return int(in.n);
}

void CVisTown::Serialize(CQelArchive& ar)
{
    SerializePolyline(ar);
    Archive(ar, m_nNameLen);
    if (ar.IsStoring())
    {
        if (m_nNameLen)
            ar.Write(GetName(), size_t(m_nNameLen) + 1);
        return;
    }
    std::vector<uint8_t> b(m_tail.Data(), m_tail.Data() + std::min(m_tail.Size(), PointBytes()));
    if (m_nNameLen)
    {
        std::vector<uint8_t> name;
        ArchiveBytes(ar, name, size_t(m_nNameLen) + 1);
        b.insert(b.end(), name.begin(), name.end());
    }
    m_tail.Own(b.data(), uint32_t(b.size()));
}

bool CVisTown::IsSame(const CVisObject& other) const
{
    if (other.m_nKind != m_nKind || other.m_nLayer != m_nLayer)
        return false;
    const auto& o = static_cast<const CVisTown&>(other);
    // A town without points has no tail to compare (and memcmp takes no null pointer).
    return o.m_nPoints == m_nPoints &&
           (m_nPoints <= 0 || memcmp(o.m_tail.Data(), m_tail.Data(), 8 * size_t(m_nPoints)) == 0);
}

void CVisTown::UpdateFrom(const CVisObject& other)
{
    const auto& o = static_cast<const CVisTown&>(other);
    m_nGeoId = o.m_nGeoId;
    m_fLabelScale = o.m_fLabelScale;
    m_nLabelAlign = o.m_nLabelAlign;
    m_ptLabel[0] = o.m_ptLabel[0];
    m_ptLabel[1] = o.m_ptLabel[1];
    std::vector<uint8_t> b(m_tail.Data(), m_tail.Data() + PointBytes());
    if (o.m_nNameLen)
        b.insert(b.end(), o.m_tail.Data() + o.PointBytes(), o.m_tail.Data() + o.PointBytes() + o.m_nNameLen + 1);
    m_nNameLen = o.m_nNameLen;
    m_tail.Own(b.data(), uint32_t(b.size()));
}

// --- text ---

std::span<const CVisField> CVisText::Fields() const
{
    return c_textFields;
}


int64_t CVisText::MeasureTail(const uint8_t*, size_t nLeft) const
{
    if (m_nLength < 0)
        return -1;
    const uint64_t n = 2 * uint64_t(m_nLength);
    return n <= nLeft ? int64_t(n) : -1;
}

QString CVisText::GetText() const
{
    std::vector<char16_t> s(size_t(std::max<int16_t>(m_nLength, 0)));
    if (!s.empty())
        memcpy(s.data(), m_tail.Data(), 2 * s.size());
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

void CVisText::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(Crc(CrcFields(HeaderCrc(), *this, c_textFields), m_tail.Data(), m_tail.Size()));
}

void CVisText::Serialize(CQelArchive& ar)
{
    ArchiveHeader(ar, *this);
    Archive(ar, m_nFont);
    ArchiveRaw(ar, m_ptPos);
    Archive(ar, m_fAngle);
    Archive(ar, m_nLength);
    ArchiveRaw(ar, m_ptCorners);
    if (ar.IsStoring())
    {
        ar.Write(m_tail.Data(), m_tail.Size());
        return;
    }
    if (m_nLength < 0)
        throw CArchiveException(CArchiveException::badIndex);
    std::vector<uint8_t> b;
    ArchiveBytes(ar, b, 2 * size_t(m_nLength));
    m_tail.Own(b.data(), uint32_t(b.size()));
}

// --- corner point ---

std::span<const CVisField> CVisCnrPoint::Fields() const
{
    return c_cnrPointFields;
}


int64_t CVisCnrPoint::MeasureTail(const uint8_t*, size_t nLeft) const
{
    return NameTail(m_nLabelLen, nLeft);
}

void CVisCnrPoint::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(Crc(CrcFields(HeaderCrc(), *this, c_cnrPointFields), m_tail.Data(), m_nLabelLen));
}

int CVisCnrPoint::GetPackedSize() const
{
    return 8 + PackedFieldsSize(c_cnrPointFields) + m_nLabelLen;
}

int CVisCnrPoint::Pack(bool bStore, uint8_t* p)
{
    if (bStore)
    {
        COut out{p};
        PutIds(out, *this);
        PutFields(out, *this, c_cnrPointFields);
        out.Bytes(m_tail.Data(), m_nLabelLen);
        return int(out.n);
    }
    CIn in{p};
    GetIds(in, *this);
    GetFields(in, *this, c_cnrPointFields);
    std::vector<uint8_t> b;
    if (m_nLabelLen)
    {
        const uint8_t* s = in.Bytes(m_nLabelLen);
        b.assign(s, s + m_nLabelLen);
        b.push_back(0);
    }
    m_tail.Own(b.data(), uint32_t(b.size()));
    return int(in.n);
}

void CVisCnrPoint::Serialize(CQelArchive& ar)
{
    ArchiveIds(ar, *this);
    ArchiveRaw(ar, m_ptPos);
    Archive(ar, m_fLabelScale);
    Archive(ar, m_nLabelAlign);
    Archive(ar, m_nLabelLen);
    if (ar.IsStoring())
    {
        ar.Write(m_tail.Data(), m_nLabelLen);
        return;
    }
    std::vector<uint8_t> b;
    ArchiveBytes(ar, b, m_nLabelLen);
    if (m_nLabelLen)
        b.push_back(0);
    m_tail.Own(b.data(), uint32_t(b.size()));
}

bool CVisCnrPoint::IsSame(const CVisObject& other) const
{
    if (other.m_nKind != m_nKind || other.m_nLayer != m_nLayer)
        return false;
    const auto& o = static_cast<const CVisCnrPoint&>(other);
    return o.m_ptPos[0] == m_ptPos[0] && o.m_ptPos[1] == m_ptPos[1];
}

void CVisCnrPoint::UpdateFrom(const CVisObject& other)
{
    const auto& o = static_cast<const CVisCnrPoint&>(other);
    m_nGeoId = o.m_nGeoId;
    m_fLabelScale = o.m_fLabelScale;
    m_nLabelAlign = o.m_nLabelAlign;
    m_nLabelLen = o.m_nLabelLen;
    m_tail = o.m_tail;
}

// --- metro entrance ---

std::span<const CVisField> CVisMetroEntry::Fields() const
{
    return c_metroEntryFields;
}


void CVisMetroEntry::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(CrcFields(HeaderCrc(), *this, c_metroEntryFields));
}

int CVisMetroEntry::GetPackedSize() const
{
    return 8 + PackedFieldsSize(c_metroEntryFields);
}

int CVisMetroEntry::Pack(bool bStore, uint8_t* p)
{
    if (bStore)
    {
        COut out{p};
        PutIds(out, *this);
        PutFields(out, *this, c_metroEntryFields);
        return int(out.n);
    }
    CIn in{p};
    GetIds(in, *this);
    GetFields(in, *this, c_metroEntryFields);
    return int(in.n);
}

void CVisMetroEntry::Serialize(CQelArchive& ar)
{
    ArchiveRaw(ar, m_ptPos);
    Archive(ar, m_nLabelPos);
    Archive(ar, m_nFont);
    Archive(ar, m_fLabelScale);
}

// --- railway station ---

std::span<const CVisField> CVisRailwayStat::Fields() const
{
    return c_railwayStatFields;
}


int64_t CVisRailwayStat::MeasureTail(const uint8_t*, size_t nLeft) const
{
    return NameTail(m_nNameLen, nLeft);
}

void CVisRailwayStat::UpdateCrc(uint32_t* pCrc) const
{
    *pCrc = CrcEnd(Crc(CrcFields(HeaderCrc(), *this, c_railwayStatFields), m_tail.Data(), m_nNameLen));
}

int CVisRailwayStat::GetPackedSize() const
{
    return 8 + PackedFieldsSize(c_railwayStatFields) + m_nNameLen;
}

int CVisRailwayStat::Pack(bool bStore, uint8_t* p)
{
    if (bStore)
    {
        COut out{p};
        PutIds(out, *this);
        PutFields(out, *this, c_railwayStatFields);
        out.Bytes(m_tail.Data(), m_nNameLen);
        return int(out.n);
    }
    CIn in{p};
    GetIds(in, *this);
    GetFields(in, *this, c_railwayStatFields);
    std::vector<uint8_t> b;
    if (m_nNameLen)
    {
        const uint8_t* s = in.Bytes(m_nNameLen);
        b.assign(s, s + m_nNameLen);
        b.push_back(0);
    }
    m_tail.Own(b.data(), uint32_t(b.size()));
    return int(in.n);
}

void CVisRailwayStat::Serialize(CQelArchive& ar)
{
    ArchiveIds(ar, *this);
    ArchiveRaw(ar, m_ptPos);
    Archive(ar, m_fDirX);
    Archive(ar, m_fDirY);
    Archive(ar, m_fLabelScale);
    Archive(ar, m_nLabelAlign);
    Archive(ar, m_nNameLen);
    if (ar.IsStoring())
    {
        ar.Write(m_tail.Data(), m_nNameLen);
        return;
    }
    std::vector<uint8_t> b;
    ArchiveBytes(ar, b, m_nNameLen);
    if (m_nNameLen)
        b.push_back(0);
    m_tail.Own(b.data(), uint32_t(b.size()));
}

// --- street-name line ---

std::span<const CVisField> CVisStreetName::Fields() const
{
    return c_streetNameFields;
}


int64_t CVisStreetName::MeasureTail(const uint8_t*, size_t nLeft) const
{
    if (m_nPoints < 0)
        return -1;
    const uint64_t n = 16 * uint64_t(m_nPoints);
    return n <= nLeft ? int64_t(n) : -1;
}

QPoint CVisStreetName::GetPoint(int i) const
{
    const uint8_t* p = m_tail.Data() + 8 * size_t(i);
    return QPoint(Ld<int32_t>(p), Ld<int32_t>(p + 4));
}

float CVisStreetName::GetSweep(int i) const
{
    return Ld<float>(m_tail.Data() + 8 * size_t(m_nPoints) + 4 * size_t(i));
}

float CVisStreetName::GetLength(int i) const
{
    return Ld<float>(m_tail.Data() + 12 * size_t(m_nPoints) + 4 * size_t(i));
}

void CVisStreetName::UpdateCrc(uint32_t* pCrc) const
{
    const std::span<const CVisField> fields(c_streetNameFields);
    uint32_t crc = CrcFields(HeaderCrc(), *this, fields.first(c_nStreetPointsAfter));
    crc = Crc(crc, m_tail.Data(), 8 * size_t(m_nPoints));
    // The label group before the spare, unlike the record and the packed form.
    crc = CrcAddValue(crc, m_nLabelGroup);
    crc = CrcAddValue(crc, m_nSpare);
    crc = CrcFields(crc, *this, Tail(fields, c_nStreetLabelFields));
    *pCrc = CrcEnd(crc);
}

int CVisStreetName::GetPackedSize() const
{
    return 8 + PackedFieldsSize(c_streetNameFields) + 16 * m_nPoints;
}

int CVisStreetName::Pack(bool bStore, uint8_t* p)
{
    const std::span<const CVisField> fields(c_streetNameFields);
    if (bStore)
    {
        COut out{p};
        PutIds(out, *this);
        PutFields(out, *this, fields.first(c_nStreetPointsAfter));
        out.Bytes(m_tail.Data(), 16 * size_t(m_nPoints));
        PutFields(out, *this, Tail(fields, c_nStreetPointsAfter));
        return int(out.n);
    }
    CIn in{p};
    GetIds(in, *this);
    GetFields(in, *this, fields.first(c_nStreetPointsAfter));
    m_nPoints = std::max(0, m_nPoints);
    m_tail.Own(in.Bytes(16 * size_t(m_nPoints)), 16 * uint32_t(m_nPoints));
    GetFields(in, *this, Tail(fields, c_nStreetPointsAfter));
    return int(in.n);
}

void CVisStreetName::Serialize(CQelArchive& ar)
{
    ArchiveIds(ar, *this);
    ArchiveRaw(ar, m_rcBounds);
    Archive(ar, m_nPoints);
    if (ar.IsStoring())
        ar.Write(m_tail.Data(), 16 * size_t(m_nPoints));
    else
    {
        if (m_nPoints < 0)
            throw CArchiveException(CArchiveException::badIndex);
        std::vector<uint8_t> b;
        ArchiveBytes(ar, b, 16 * size_t(m_nPoints));
        m_tail.Own(b.data(), uint32_t(b.size()));
    }
    Archive(ar, m_nSpare);
    Archive(ar, m_nLabelGroup);
    Archive(ar, m_fTextWidth);
    Archive(ar, m_fLength);
    Archive(ar, m_fMinScale);
}

void CVisStreetName::UpdateFrom(const CVisObject& other)
{
    const auto& o = static_cast<const CVisStreetName&>(other);
    m_nGeoId = o.m_nGeoId;
    m_fTextWidth = o.m_fTextWidth;
    m_fLength = o.m_fLength;
    m_fMinScale = o.m_fMinScale;
}

// --- building ---

std::unique_ptr<CVisObject> CVisBuilding::Clone() const
{
    auto p = std::unique_ptr<CVisBuilding>(new CVisBuilding(*this));
    p->m_nSpare = 0;  // not copied
    return p;
}

std::span<const CVisField> CVisBuilding::Fields() const
{
    return c_buildingFields;
}


int64_t CVisBuilding::MeasureTail(const uint8_t* pTail, size_t nLeft) const
{
    if (m_nOutline < 0)
        return -1;
    uint64_t pos = 4 * uint64_t(m_nOutline) + 4 * uint64_t(m_nNumbers);
    if (pos > nLeft)
        return -1;
    // The texts: m length-prefixed strings, each inside the bytes left.
    for (int i = 0; i < m_nNumbers; ++i)
    {
        if (pos >= nLeft)
            return -1;
        pos += 1 + uint64_t(pTail[pos]);
    }
    pos += 9 * uint64_t(m_nNumbers);
    return pos <= nLeft ? int64_t(pos) : -1;
}

uint32_t CVisBuilding::TextBytes() const
{
    uint32_t pos = 4 * uint32_t(m_nOutline) + 4 * uint32_t(m_nNumbers);
    const uint32_t start = pos;
    for (int i = 0; i < m_nNumbers; ++i)
        pos += 1 + m_tail.Data()[pos];
    return pos - start;
}

QPoint CVisBuilding::GetStep(int i) const
{
    const uint8_t* p = m_tail.Data() + 4 * size_t(i);
    return QPoint(Ld<int16_t>(p), Ld<int16_t>(p + 2));
}

int32_t CVisBuilding::GetHouseId(int i) const
{
    return Ld<int32_t>(m_tail.Data() + 4 * size_t(m_nOutline) + 4 * size_t(m_nNumbers) + TextBytes() + 4 * size_t(i));
}

int32_t CVisBuilding::GetStreetId(int i) const
{
    return GetHouseId(m_nNumbers + i);
}

void CVisBuilding::UpdateCrc(uint32_t* pCrc) const
{
    const size_t n = size_t(std::max<int16_t>(m_nOutline, 0)), m = m_nNumbers, t = TextBytes();
    const uint8_t* tail = m_tail.Data();
    const std::span<const CVisField> fields(c_buildingFields);
    uint32_t crc = CrcFields(HeaderCrc(), *this, fields.first(c_nBuildingStepsAfter));
    crc = Crc(crc, tail, 4 * n);
    crc = CrcFields(crc, *this, Tail(fields, c_nBuildingStepsAfter));
    crc = Crc(crc, tail ? tail + 4 * n + 4 * m : nullptr, t);
    crc = Crc(crc, tail ? tail + 4 * n + 4 * m + t : nullptr, 8 * m);
    *pCrc = CrcEnd(crc);
}

int CVisBuilding::GetPackedSize() const
{
    return const_cast<CVisBuilding*>(this)->Pack(true, nullptr);
}

int CVisBuilding::Pack(bool bStore, uint8_t* p)
{
    if (bStore)
    {
        const size_t n = size_t(std::max<int16_t>(m_nOutline, 0)), m = m_nNumbers, t = m ? TextBytes() : 0;
        const uint8_t* tail = m_tail.Data();
        COut out{p};
        out.Put(m_nId);
        out.Put(m_ptOrigin[0]);
        out.Put(m_ptOrigin[1]);
        if (n < 255)
            out.Put(uint8_t(n));
        else
        {
            out.Put(uint8_t(255));
            out.Put(int16_t(n));
        }
        if (n > 0)
        {
            QPoint prev = GetStep(0);
            out.Put(int16_t(prev.x()));
            out.Put(int16_t(prev.y()));
            for (size_t i = 1; i < n; ++i)
            {
                const QPoint s = GetStep(int(i));
                PutDiff16(out, int16_t(s.x() - prev.x()));
                PutDiff16(out, int16_t(s.y() - prev.y()));
                prev = s;
            }
        }
        out.Put(m_nNumbers);
        if (m > 0)
        {
            out.Bytes(tail + 4 * n, 4 * m);                  // anchors
            out.Bytes(tail + 4 * n + 4 * m + t, 4 * m);      // house ids
            out.Bytes(tail + 4 * n + 8 * m + t, 4 * m);      // street ids
            out.Put(uint8_t(t));
            out.Bytes(tail + 4 * n + 4 * m, t);              // texts
        }
        return int(out.n);
    }
    CIn in{p};
    m_nId = in.Get<int32_t>();
    m_ptOrigin[0] = in.Get<int32_t>();
    m_ptOrigin[1] = in.Get<int32_t>();
    size_t n = in.Get<uint8_t>();
    if (n == 255)
        n = size_t(uint16_t(in.Get<int16_t>()));
    std::vector<uint8_t> steps(4 * n);
    if (n > 0)
    {
        int16_t x = in.Get<int16_t>(), y = in.Get<int16_t>();
        St(steps.data(), x);
        St(steps.data() + 2, y);
        for (size_t i = 1; i < n; ++i)
        {
            x = int16_t(x + GetDiff16(in));
            y = int16_t(y + GetDiff16(in));
            St(steps.data() + 4 * i, x);
            St(steps.data() + 4 * i + 2, y);
        }
    }
    const size_t m = in.Get<uint8_t>();
    std::vector<uint8_t> b(steps);
    if (m > 0)
    {
        const uint8_t* anchors = in.Bytes(4 * m);
        const uint8_t* houses = in.Bytes(4 * m);
        const uint8_t* streets = in.Bytes(4 * m);
        const size_t t = in.Get<uint8_t>();
        const uint8_t* texts = in.Bytes(t);
        b.insert(b.end(), anchors, anchors + 4 * m);
        b.insert(b.end(), texts, texts + t);
        b.insert(b.end(), houses, houses + 4 * m);
        b.insert(b.end(), streets, streets + 4 * m);
        b.insert(b.end(), m, 0);  // flags are not packed
    }
    m_nOutline = int16_t(n);
    m_nNumbers = uint8_t(m);
    m_tail.Own(b.data(), uint32_t(b.size()));
    return int(in.n);
}

void CVisBuilding::Serialize(CQelArchive& ar)
{
    Archive(ar, m_nId);  // no geo id in this form
    if (ar.IsStoring())
    {
        const size_t n = size_t(std::max<int16_t>(m_nOutline, 0)), m = m_nNumbers, t = m ? TextBytes() : 0;
        const uint8_t* tail = m_tail.Data();
        ar.Write(m_ptOrigin, 8);
        if (n < 255)
            ar << uint8_t(n);
        else
            ar << uint8_t(255) << int16_t(n);
        ar.Write(tail, 4 * n);
        ar << m_nNumbers;
        ar.Write(tail + 4 * n, 4 * m);
        ar.Write(tail + 4 * n + 4 * m + t, 8 * m);
        ar << uint8_t(t);
        ar.Write(tail + 4 * n + 4 * m, t);
        return;
    }
    ar.ReadExact(m_ptOrigin, 8);
    uint8_t byCount = 0;
    ar >> byCount;
    size_t n = byCount;
    if (n == 255)
    {
        int16_t w = 0;
        ar >> w;
        n = size_t(uint16_t(w));
    }
    std::vector<uint8_t> steps, anchors, ids, texts;
    ArchiveBytes(ar, steps, 4 * n);
    ar >> m_nNumbers;
    const size_t m = m_nNumbers;
    ArchiveBytes(ar, anchors, 4 * m);
    ArchiveBytes(ar, ids, 8 * m);
    uint8_t t = 0;
    ar >> t;
    ArchiveBytes(ar, texts, t);
    std::vector<uint8_t> b(steps);
    b.insert(b.end(), anchors.begin(), anchors.end());
    b.insert(b.end(), texts.begin(), texts.end());
    b.insert(b.end(), ids.begin(), ids.end());
    b.insert(b.end(), m, 0);
    m_nOutline = int16_t(n);
    m_nGeoId = 0;
    m_nLayer = 20;
    m_nSpare = 0;
    m_tail.Own(b.data(), uint32_t(b.size()));
}
