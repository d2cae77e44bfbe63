#include "VisStoredObject.h"

#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"

#include "map/MapDb.h"

#include "core/Log.h"

#include "core/QelArchive.h"

#include <cfloat>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

// Packing reader and writer; storing with a null buffer only counts, which gives the packed
// size.
struct CVisPackIo
{
    bool bStore;
    uint8_t* p;
    size_t n = 0;

    template <typename T> void Put(T v) { Write(&v, sizeof v); }
    void Write(const void* s, size_t k)
    {
        if (p && k)
            memcpy(p + n, s, k);
        n += k;
    }
    template <typename T> T Get()
    {
        T v;
        memcpy(&v, Read(sizeof v), sizeof v);
        return v;
    }
    const uint8_t* Read(size_t k)
    {
        const uint8_t* q = p + n;
        n += k;
        return q;
    }
};

struct CVisTailCodec
{
    // The run's size from the counts already read, checked against the nLeft bytes at p; -1
    // when it does not fit.
    int64_t (*pMeasure)(const CVisStoredObject& o, const uint8_t* p, size_t nLeft);
    uint32_t (*pCrc)(const CVisStoredObject& o, uint32_t crc);
    // False ends the packed form after the run. Null for a kind without a packed form.
    bool (*pPack)(CVisStoredObject& o, CVisPackIo& io);
    void (*pArchive)(CVisStoredObject& o, CQelArchive& ar);
};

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

int64_t Fits(uint64_t n, size_t nLeft)
{
    return n <= nLeft ? int64_t(n) : -1;
}

// A name or label tail of L bytes and its zero.
int64_t NameTail(uint8_t nLen, size_t nLeft)
{
    return Fits(nLen ? uint64_t(nLen) + 1 : 0, nLeft);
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

// A difference packed as a Small value when its magnitude is below Small's largest value, else
// as that value (the escape) and the Wide difference: 2 and 4 bytes for line points, 1 and 2
// bytes for building steps.
template <typename Small, typename Wide> void PutDiff(CVisPackIo& io, Wide d)
{
    constexpr Small escape = std::numeric_limits<Small>::max();
    if (std::abs(int64_t(d)) < escape)
        io.Put(Small(d));
    else
    {
        io.Put(escape);
        io.Put(d);
    }
}

template <typename Small, typename Wide> Wide GetDiff(CVisPackIo& io)
{
    const Small v = io.Get<Small>();
    return v == std::numeric_limits<Small>::max() ? io.Get<Wide>() : Wide(v);
}

// The codec of a tail run: Run names its Kind and has Measure, Crc and Archive, and Pack
// where the kind has a packed form.
template <typename Run> constexpr CVisTailCodec TailCodec()
{
    using K = typename Run::Kind;
    CVisTailCodec c{};
    c.pMeasure = [](const CVisStoredObject& o, const uint8_t* p, size_t nLeft) {
        return Run::Measure(static_cast<const K&>(o), p, nLeft);
    };
    c.pCrc = [](const CVisStoredObject& o, uint32_t crc) { return Run::Crc(static_cast<const K&>(o), crc); };
    if constexpr (requires(K& o, CVisPackIo& io) { Run::Pack(o, io); })
        c.pPack = [](CVisStoredObject& o, CVisPackIo& io) { return Run::Pack(static_cast<K&>(o), io); };
    c.pArchive = [](CVisStoredObject& o, CQelArchive& ar) { Run::Archive(static_cast<K&>(o), ar); };
    return c;
}

template <typename Run> constexpr CVisTailCodec c_tailCodec = TailCodec<Run>();

constexpr uint8_t c_nTailForms = CVisField::inCrc | CVisField::inPacked | CVisField::inArchive;

// The row of a tail run. The runs follow each other in the record's tail in table order.
template <typename Run> constexpr CVisField VisTail(uint8_t nForms = c_nTailForms)
{
    return {0, 0, nForms, nullptr, &c_tailCodec<Run>};
}

// A stored pointer: in the record only.
template <auto M> constexpr CVisField VisSlot(uint8_t nOffset)
{
    return VisField<M>(nOffset, CVisField::inRecord);
}

constexpr uint8_t c_nRecordAndCrc = CVisField::inRecord | CVisField::inCrc;
constexpr uint8_t c_nNotArchived = c_nRecordAndCrc | CVisField::inPacked;
constexpr uint8_t c_nNotPacked = c_nRecordAndCrc | CVisField::inArchive;

// How much of the header a packed or archive form carries: nothing, the id, the id and the
// geo id, or all of it (kind, flags, id, geo id, layer).
enum class CHeaderForm { none, id, ids, whole };

// The header's rows: the table slot, kind, flags, id, geo id, layer. The CRC takes the kind,
// the ids and the layer.
constexpr std::array<CVisField, 6> Header(CHeaderForm packed, CHeaderForm archived)
{
    const auto forms = [&](uint8_t nAlways, CHeaderForm least) {
        return uint8_t(nAlways | (packed >= least ? CVisField::inPacked : 0) |
                       (archived >= least ? CVisField::inArchive : 0));
    };
    return {VisSlot<&CVisObject::m_dwTableSlot>(0),
            VisField<&CVisObject::m_nKind>(4, forms(c_nRecordAndCrc, CHeaderForm::whole)),
            VisField<&CVisObject::m_nFlags>(5, forms(CVisField::inRecord, CHeaderForm::whole)),
            VisField<&CVisObject::m_nId>(6, forms(c_nRecordAndCrc, CHeaderForm::id)),
            VisField<&CVisObject::m_nGeoId>(10, forms(c_nRecordAndCrc, CHeaderForm::ids)),
            VisField<&CVisObject::m_nLayer>(14, forms(c_nRecordAndCrc, CHeaderForm::whole))};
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

// The record's own walks, unrolled from the table at compile time so that every row is a copy
// of a known member and size (binding runs them for every record of a block).
template <const auto& Fields, size_t I> void ReadRow(CVisStoredObject& o, const uint8_t* p)
{
    constexpr CVisField f = Fields[I];
    if constexpr ((f.nForms & CVisField::inRecord) != 0)
        memcpy(f.pAt(o), p + f.nOffset, f.nSize);
}

template <const auto& Fields, size_t I> void WriteRow(CVisStoredObject& o, uint8_t* p)
{
    constexpr CVisField f = Fields[I];
    if constexpr ((f.nForms & CVisField::inRecord) != 0)
        memcpy(p + f.nOffset, f.pAt(o), f.nSize);
}

// Adds the run's size to nAt; false when it does not fit.
template <const auto& Fields, size_t I>
bool MeasureRow(const CVisStoredObject& o, const uint8_t* pTail, size_t nLeft, size_t& nAt)
{
    constexpr CVisField f = Fields[I];
    if constexpr (f.pTail != nullptr)
    {
        const int64_t n = f.pTail->pMeasure(o, pTail + nAt, nLeft - nAt);
        if (n < 0)
            return false;
        nAt += size_t(n);
    }
    return true;
}

template <const auto& Fields, size_t... I> constexpr CVisLayout MakeLayout(std::index_sequence<I...>)
{
    int nEnd = 0;
    for (const CVisField& f : Fields)
        if (f.nForms & CVisField::inRecord)
            nEnd = std::max(nEnd, f.nOffset + f.nSize);
    return {Fields, nEnd, [](CVisStoredObject& o, const uint8_t* p) { (ReadRow<Fields, I>(o, p), ...); },
            [](const CVisStoredObject& o, uint8_t* p) {
                (WriteRow<Fields, I>(const_cast<CVisStoredObject&>(o), p), ...);
            },
            [](const CVisStoredObject& o, const uint8_t* pTail, size_t nLeft) {
                size_t nAt = 0;
                const bool bFits = (MeasureRow<Fields, I>(o, pTail, nLeft, nAt) && ...);
                return bFits ? int64_t(nAt) : int64_t(-1);
            }};
}

// A kind's layout: its table, the fixed size its fields fill and the record's walks.
template <const auto& Fields>
constexpr CVisLayout c_layout = MakeLayout<Fields>(std::make_index_sequence<std::size(Fields)>());

// The archive of a tail that is one run of nUnit bytes a count: nStored bytes stored; loading
// reads the count's bytes, and a negative count is a bad index.
void ArchiveCounted(CVisStoredObject& o, CQelArchive& ar, size_t nStored, int64_t nCount, size_t nUnit)
{
    if (ar.IsStoring())
    {
        ar.Write(o.m_tail.Data(), nStored);
        return;
    }
    if (nCount < 0)
        throw CArchiveException(CArchiveException::badIndex);
    std::vector<uint8_t> b;
    ArchiveBytes(ar, b, nUnit * size_t(nCount));
    o.m_tail.Own(b.data(), uint32_t(b.size()));
}

// A name of nLen bytes, stored with its zero, after nBefore bytes of the tail.
uint32_t CrcName(const CVisStoredObject& o, uint32_t crc, uint32_t nBefore, uint8_t nLen)
{
    return CrcAdd(crc, nLen ? o.m_tail.Data() + nBefore : nullptr, nLen);
}

// Packs the name's bytes; loading keeps the tail's first nBefore bytes and adds the name with
// its zero. False without a name: what follows a name in the packed form is packed only with it.
bool PackName(CVisStoredObject& o, CVisPackIo& io, uint32_t nBefore, uint8_t nLen)
{
    if (io.bStore)
        io.Write(o.m_tail.Data() + nBefore, nLen);
    else
    {
        std::vector<uint8_t> b(o.m_tail.Data(), o.m_tail.Data() + nBefore);
        if (nLen)
        {
            const uint8_t* s = io.Read(nLen);
            b.insert(b.end(), s, s + nLen);
            b.push_back(0);
        }
        o.m_tail.Own(b.data(), uint32_t(b.size()));
    }
    return nLen != 0;
}

// The archive takes the name with its zero (bZero) or without; loading keeps the tail's first
// nBefore bytes and adds the name with its zero.
void ArchiveName(CVisStoredObject& o, CQelArchive& ar, uint32_t nBefore, uint8_t nLen, bool bZero)
{
    const size_t nStored = nLen ? size_t(nLen) + (bZero ? 1 : 0) : 0;
    if (ar.IsStoring())
    {
        ar.Write(o.m_tail.Data() + nBefore, nStored);
        return;
    }
    std::vector<uint8_t> b(o.m_tail.Data(), o.m_tail.Data() + std::min(o.m_tail.Size(), nBefore));
    std::vector<uint8_t> name;
    ArchiveBytes(ar, name, nStored);
    if (nLen && !bZero)
        name.push_back(0);
    b.insert(b.end(), name.begin(), name.end());
    o.m_tail.Own(b.data(), uint32_t(b.size()));
}

}  // namespace

// --- common ---

void CVisStoredObject::UpdateCrc(uint32_t* pCrc) const
{
    auto& self = const_cast<CVisStoredObject&>(*this);
    uint32_t crc = CrcBegin();
    for (const CVisField& f : Fields())
        if (f.nForms & CVisField::inCrc)
            crc = f.pTail ? f.pTail->pCrc(*this, crc) : CrcAdd(crc, f.pAt(self), f.nSize);
    *pCrc = CrcEnd(crc);
}

int CVisStoredObject::GetPackedSize() const
{
    return const_cast<CVisStoredObject*>(this)->Pack(true, nullptr);
}

int CVisStoredObject::Pack(bool bStore, uint8_t* p)
{
    CVisPackIo io{bStore, p};
    for (const CVisField& f : Fields())
    {
        if (!(f.nForms & CVisField::inPacked))
            continue;
        if (f.pTail)
        {
            if (!f.pTail->pPack(*this, io))
                break;
        }
        else if (bStore)
            io.Write(f.pAt(*this), f.nSize);
        else
            memcpy(f.pAt(*this), io.Read(f.nSize), f.nSize);
    }
    return int(io.n);
}

void CVisStoredObject::Serialize(CQelArchive& ar)
{
    for (const CVisField& f : Fields())
    {
        if (!(f.nForms & CVisField::inArchive))
            continue;
        if (f.pTail)
            f.pTail->pArchive(*this, ar);
        else if (ar.IsStoring())
            ar.Write(f.pAt(*this), f.nSize);
        else
            ar.ReadExact(f.pAt(*this), f.nSize);
    }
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

namespace {

// The line kinds' points and types (9n bytes). The packed form takes the types, the first point
// and then each point's difference to the one before; the archive takes the count with the
// arrays, and a count below 1 loads nothing, leaving the arrays as they are.
struct CLinePoints
{
    using Kind = CVisPolyline;
    static int64_t Measure(const CVisPolyline& o, const uint8_t*, size_t nLeft)
    {
        return o.m_nPoints < 0 ? -1 : Fits(9 * uint64_t(o.m_nPoints), nLeft);
    }
    static uint32_t Crc(const CVisPolyline& o, uint32_t crc) { return CrcAdd(crc, o.m_tail.Data(), o.PointBytes()); }
    static bool Pack(CVisPolyline& o, CVisPackIo& io)
    {
        if (io.bStore)
        {
            if (o.m_nPoints > 0)
            {
                io.Write(o.m_tail.Data() + 8 * size_t(o.m_nPoints), size_t(o.m_nPoints));
                QPoint prev = o.GetPoint(0);
                io.Put(int32_t(prev.x()));
                io.Put(int32_t(prev.y()));
                for (int i = 1; i < o.m_nPoints; ++i)
                {
                    const QPoint pt = o.GetPoint(i);
                    PutDiff<int16_t>(io, int32_t(uint32_t(pt.x()) - uint32_t(prev.x())));
                    PutDiff<int16_t>(io, int32_t(uint32_t(pt.y()) - uint32_t(prev.y())));
                    prev = pt;
                }
            }
            return true;
        }
        const int32_t n = std::max(0, o.m_nPoints);
        std::vector<uint8_t> b(9 * size_t(n));
        if (n > 0)
        {
            memcpy(b.data() + 8 * size_t(n), io.Read(size_t(n)), size_t(n));
            uint32_t x = io.Get<uint32_t>(), y = io.Get<uint32_t>();
            St(b.data(), x);
            St(b.data() + 4, y);
            for (int i = 1; i < n; ++i)
            {
                x += uint32_t(GetDiff<int16_t, int32_t>(io));
                y += uint32_t(GetDiff<int16_t, int32_t>(io));
                St(b.data() + 8 * size_t(i), x);
                St(b.data() + 8 * size_t(i) + 4, y);
            }
        }
        o.m_nPoints = n;
        o.m_tail.Own(b.data(), uint32_t(b.size()));
        return true;
    }
    static void Archive(CVisPolyline& o, CQelArchive& ar)
    {
        if (ar.IsStoring())
        {
            ar << o.m_nPoints;
            ar.Write(o.m_tail.Data(), o.PointBytes());
            return;
        }
        int32_t n = 0;
        ar >> n;
        if (n < 1)
            return;
        std::vector<uint8_t> b;
        ArchiveBytes(ar, b, 9 * size_t(n));
        o.m_nPoints = n;
        o.m_tail.Own(b.data(), uint32_t(b.size()));
    }
};

// The fixed fields of the line kinds after the header. The count is archived with the points.
constexpr auto c_polylineFields =
    Join(Header(CHeaderForm::ids, CHeaderForm::whole),
         std::array{VisField<&CVisPolyline::m_nFillFlags>(15), VisField<&CVisPolyline::m_nPoints>(16, c_nNotArchived),
                    VisSlot<&CVisPolyline::m_dwPointsSlot>(20), VisSlot<&CVisPolyline::m_dwTypesSlot>(24),
                    VisTail<CLinePoints>()});

}  // namespace

const CVisLayout& CVisPolyline::Layout() const
{
    return c_layout<c_polylineFields>;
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

// --- border and road ---

namespace {

constexpr auto c_borderFields = Join(c_polylineFields, std::array{VisField<&CVisBorder::m_nPen>(28)});

}  // namespace

const CVisLayout& CVisBorder::Layout() const
{
    return c_layout<c_borderFields>;
}

// --- area ---

namespace {

constexpr auto c_areaFields = Join(c_polylineFields, std::array{VisField<&CVisArea::m_nBreaks>(28),
                                                                VisField<&CVisArea::m_nGeoType>(38),
                                                                VisField<&CVisArea::m_fSpare>(39)});

}  // namespace

CVisArea::CVisArea() : m_fSpare(FLT_MAX)
{
    m_nKind = VISOBJ_AREA;
    for (int16_t& b : m_nBreaks)
        b = -1;
}

const CVisLayout& CVisArea::Layout() const
{
    return c_layout<c_areaFields>;
}

// --- town ---

namespace {

// The town's name after its points; the archive takes it with its zero.
struct CTownName
{
    using Kind = CVisTown;
    static int64_t Measure(const CVisTown& o, const uint8_t*, size_t nLeft) { return NameTail(o.m_nNameLen, nLeft); }
    static uint32_t Crc(const CVisTown& o, uint32_t crc) { return CrcName(o, crc, o.PointBytes(), o.m_nNameLen); }
    static bool Pack(CVisTown& o, CVisPackIo& io) { return PackName(o, io, o.PointBytes(), o.m_nNameLen); }
    static void Archive(CVisTown& o, CQelArchive& ar) { ArchiveName(o, ar, o.PointBytes(), o.m_nNameLen, true); }
};

// The label fields are packed only with a name and never archived.
constexpr auto c_townFields = Join(
    c_polylineFields,
    std::array{VisField<&CVisTown::m_nNameLen>(28), VisSlot<&CVisTown::m_dwNameSlot>(29), VisTail<CTownName>(),
               VisField<&CVisTown::m_fLabelScale>(33, c_nNotArchived),
               VisField<&CVisTown::m_nLabelAlign>(37, c_nNotArchived),
               VisField<&CVisTown::m_ptLabel>(38, c_nNotArchived)});

}  // namespace

const CVisLayout& CVisTown::Layout() const
{
    return c_layout<c_townFields>;
}

const char* CVisTown::GetName() const
{
    return m_nNameLen ? reinterpret_cast<const char*>(m_tail.Data() + PointBytes()) : nullptr;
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

namespace {

// The UTF-16 text, 2 bytes a unit. A text has no packed form.
struct CTextUnits
{
    using Kind = CVisText;
    static int64_t Measure(const CVisText& o, const uint8_t*, size_t nLeft)
    {
        return o.m_nLength < 0 ? -1 : Fits(2 * uint64_t(o.m_nLength), nLeft);
    }
    static uint32_t Crc(const CVisText& o, uint32_t crc) { return CrcAdd(crc, o.m_tail.Data(), o.m_tail.Size()); }
    static void Archive(CVisText& o, CQelArchive& ar) { ArchiveCounted(o, ar, o.m_tail.Size(), o.m_nLength, 2); }
};

constexpr auto c_textFields =
    Join(Header(CHeaderForm::none, CHeaderForm::whole),
         std::array{VisField<&CVisText::m_nFont>(15, c_nNotPacked), VisField<&CVisText::m_ptPos>(17, c_nNotPacked),
                    VisField<&CVisText::m_fAngle>(25, c_nNotPacked), VisField<&CVisText::m_nLength>(29, c_nNotPacked),
                    VisField<&CVisText::m_ptCorners>(31, c_nNotPacked), VisSlot<&CVisText::m_dwTextSlot>(63),
                    VisTail<CTextUnits>(CVisField::inCrc | CVisField::inArchive)});

// The label or name of a point kind, alone in its tail; the archive takes it without its zero.
template <auto Len> struct CPointName
{
    using Kind = typename CVisMemberOf<decltype(Len)>::Class;
    static int64_t Measure(const Kind& o, const uint8_t*, size_t nLeft) { return NameTail(o.*Len, nLeft); }
    static uint32_t Crc(const Kind& o, uint32_t crc) { return CrcName(o, crc, 0, o.*Len); }
    static bool Pack(Kind& o, CVisPackIo& io) { return PackName(o, io, 0, o.*Len); }
    static void Archive(Kind& o, CQelArchive& ar) { ArchiveName(o, ar, 0, o.*Len, false); }
};

}  // namespace

const CVisLayout& CVisText::Layout() const
{
    return c_layout<c_textFields>;
}

QString CVisText::GetText() const
{
    std::vector<char16_t> s(size_t(std::max<int16_t>(m_nLength, 0)));
    if (!s.empty())
        memcpy(s.data(), m_tail.Data(), 2 * s.size());
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// --- corner point ---

namespace {

constexpr auto c_cnrPointFields =
    Join(Header(CHeaderForm::ids, CHeaderForm::ids),
         std::array{VisField<&CVisCnrPoint::m_ptPos>(15), VisField<&CVisCnrPoint::m_fLabelScale>(23),
                    VisField<&CVisCnrPoint::m_nLabelAlign>(27), VisField<&CVisCnrPoint::m_nLabelLen>(28),
                    VisSlot<&CVisCnrPoint::m_dwLabelSlot>(29), VisTail<CPointName<&CVisCnrPoint::m_nLabelLen>>()});

}  // namespace

const CVisLayout& CVisCnrPoint::Layout() const
{
    return c_layout<c_cnrPointFields>;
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

namespace {

// No header field in the archive.
constexpr auto c_metroEntryFields =
    Join(Header(CHeaderForm::ids, CHeaderForm::none),
         std::array{VisField<&CVisMetroEntry::m_ptPos>(15), VisField<&CVisMetroEntry::m_nLabelPos>(23),
                    VisField<&CVisMetroEntry::m_nFont>(25), VisField<&CVisMetroEntry::m_fLabelScale>(27)});

}  // namespace

const CVisLayout& CVisMetroEntry::Layout() const
{
    return c_layout<c_metroEntryFields>;
}

// --- railway station ---

namespace {

// The archive takes the label scale before the alignment.
constexpr auto c_railwayStatFields =
    Join(Header(CHeaderForm::ids, CHeaderForm::ids),
         std::array{VisField<&CVisRailwayStat::m_ptPos>(15), VisField<&CVisRailwayStat::m_fDirX>(23),
                    VisField<&CVisRailwayStat::m_fDirY>(27), VisField<&CVisRailwayStat::m_nLabelAlign>(31, c_nNotArchived),
                    VisField<&CVisRailwayStat::m_fLabelScale>(32),
                    VisField<&CVisRailwayStat::m_nLabelAlign>(31, CVisField::inArchive),
                    VisField<&CVisRailwayStat::m_nNameLen>(36), VisSlot<&CVisRailwayStat::m_dwNameSlot>(37),
                    VisTail<CPointName<&CVisRailwayStat::m_nNameLen>>()});

}  // namespace

const CVisLayout& CVisRailwayStat::Layout() const
{
    return c_layout<c_railwayStatFields>;
}

// --- street-name line ---

namespace {

// The points (8n), sweeps (4n) and lengths (4n); the CRC takes the points only.
struct CStreetArrays
{
    using Kind = CVisStreetName;
    static int64_t Measure(const CVisStreetName& o, const uint8_t*, size_t nLeft)
    {
        return o.m_nPoints < 0 ? -1 : Fits(16 * uint64_t(o.m_nPoints), nLeft);
    }
    static uint32_t Crc(const CVisStreetName& o, uint32_t crc)
    {
        return CrcAdd(crc, o.m_tail.Data(), 8 * size_t(o.m_nPoints));
    }
    static bool Pack(CVisStreetName& o, CVisPackIo& io)
    {
        if (io.bStore)
            io.Write(o.m_tail.Data(), 16 * size_t(o.m_nPoints));
        else
        {
            o.m_nPoints = std::max(0, o.m_nPoints);
            o.m_tail.Own(io.Read(16 * size_t(o.m_nPoints)), 16 * uint32_t(o.m_nPoints));
        }
        return true;
    }
    static void Archive(CVisStreetName& o, CQelArchive& ar)
    {
        ArchiveCounted(o, ar, 16 * size_t(o.m_nPoints), o.m_nPoints, 16);
    }
};

// The CRC takes the label group before the spare, the record and the other forms after it.
constexpr auto c_streetNameFields =
    Join(Header(CHeaderForm::ids, CHeaderForm::ids),
         std::array{VisField<&CVisStreetName::m_rcBounds>(15), VisField<&CVisStreetName::m_nPoints>(31),
                    VisSlot<&CVisStreetName::m_dwPointsSlot>(35), VisSlot<&CVisStreetName::m_dwSweepsSlot>(39),
                    VisSlot<&CVisStreetName::m_dwLengthsSlot>(43), VisTail<CStreetArrays>(),
                    VisField<&CVisStreetName::m_nLabelGroup>(49, CVisField::inCrc),
                    VisField<&CVisStreetName::m_nSpare>(47),
                    VisField<&CVisStreetName::m_nLabelGroup>(49, uint8_t(c_nVisEveryForm & ~CVisField::inCrc)),
                    VisField<&CVisStreetName::m_fTextWidth>(51), VisField<&CVisStreetName::m_fLength>(55),
                    VisField<&CVisStreetName::m_fMinScale>(59)});

}  // namespace

const CVisLayout& CVisStreetName::Layout() const
{
    return c_layout<c_streetNameFields>;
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

void CVisStreetName::UpdateFrom(const CVisObject& other)
{
    const auto& o = static_cast<const CVisStreetName&>(other);
    m_nGeoId = o.m_nGeoId;
    m_fTextWidth = o.m_fTextWidth;
    m_fLength = o.m_fLength;
    m_fMinScale = o.m_fMinScale;
}

// --- building ---

namespace {

size_t OutlineSteps(const CVisBuilding& o)
{
    return size_t(std::max<int16_t>(o.m_nOutline, 0));
}

// The outline's steps (4n). Packed and archived after their count, one byte below 255, else
// the byte 255 and 2 bytes; the packed form takes the first step and then each step's
// difference to the one before.
struct CBuildingOutline
{
    using Kind = CVisBuilding;
    static int64_t Measure(const CVisBuilding& o, const uint8_t*, size_t nLeft)
    {
        return o.m_nOutline < 0 ? -1 : Fits(4 * uint64_t(o.m_nOutline), nLeft);
    }
    static uint32_t Crc(const CVisBuilding& o, uint32_t crc) { return CrcAdd(crc, o.m_tail.Data(), 4 * OutlineSteps(o)); }
    static bool Pack(CVisBuilding& o, CVisPackIo& io)
    {
        if (io.bStore)
        {
            const size_t n = OutlineSteps(o);
            if (n < 255)
                io.Put(uint8_t(n));
            else
            {
                io.Put(uint8_t(255));
                io.Put(int16_t(n));
            }
            if (n > 0)
            {
                QPoint prev = o.GetStep(0);
                io.Put(int16_t(prev.x()));
                io.Put(int16_t(prev.y()));
                for (size_t i = 1; i < n; ++i)
                {
                    const QPoint s = o.GetStep(int(i));
                    PutDiff<int8_t>(io, int16_t(s.x() - prev.x()));
                    PutDiff<int8_t>(io, int16_t(s.y() - prev.y()));
                    prev = s;
                }
            }
            return true;
        }
        size_t n = io.Get<uint8_t>();
        if (n == 255)
            n = size_t(uint16_t(io.Get<int16_t>()));
        std::vector<uint8_t> steps(4 * n);
        if (n > 0)
        {
            int16_t x = io.Get<int16_t>(), y = io.Get<int16_t>();
            St(steps.data(), x);
            St(steps.data() + 2, y);
            for (size_t i = 1; i < n; ++i)
            {
                x = int16_t(x + GetDiff<int8_t, int16_t>(io));
                y = int16_t(y + GetDiff<int8_t, int16_t>(io));
                St(steps.data() + 4 * i, x);
                St(steps.data() + 4 * i + 2, y);
            }
        }
        o.m_nOutline = int16_t(n);
        o.m_tail.Own(steps.data(), uint32_t(steps.size()));
        return true;
    }
    static void Archive(CVisBuilding& o, CQelArchive& ar)
    {
        if (ar.IsStoring())
        {
            const size_t n = OutlineSteps(o);
            if (n < 255)
                ar << uint8_t(n);
            else
                ar << uint8_t(255) << int16_t(n);
            ar.Write(o.m_tail.Data(), 4 * n);
            return;
        }
        uint8_t byCount = 0;
        ar >> byCount;
        size_t n = byCount;
        if (n == 255)
        {
            int16_t w = 0;
            ar >> w;
            n = size_t(uint16_t(w));
        }
        std::vector<uint8_t> steps;
        ArchiveBytes(ar, steps, 4 * n);
        o.m_nOutline = int16_t(n);
        o.m_tail.Own(steps.data(), uint32_t(steps.size()));
    }
};

// The house numbers after the outline: anchors (4m), texts (T), house ids (4m), street ids (4m),
// flags (m). The CRC takes the texts and the ids; the packed and archive forms take the
// anchors, the ids, T and the texts, and no flags (loading gives every house the flag byte 0).
// Loading the archive also sets the geo id 0, the layer 20 and the spare 0.
struct CBuildingHouses
{
    using Kind = CVisBuilding;
    static int64_t Measure(const CVisBuilding& o, const uint8_t* p, size_t nLeft)
    {
        uint64_t pos = 4 * uint64_t(o.m_nNumbers);
        if (pos > nLeft)
            return -1;
        // The texts: m length-prefixed strings, each inside the bytes left.
        for (int i = 0; i < o.m_nNumbers; ++i)
        {
            if (pos >= nLeft)
                return -1;
            pos += 1 + uint64_t(p[pos]);
        }
        return Fits(pos + 9 * uint64_t(o.m_nNumbers), nLeft);
    }
    static uint32_t Crc(const CVisBuilding& o, uint32_t crc)
    {
        const size_t n = OutlineSteps(o), m = o.m_nNumbers, t = o.TextBytes();
        const uint8_t* tail = o.m_tail.Data();
        crc = CrcAdd(crc, tail ? tail + 4 * n + 4 * m : nullptr, t);
        return CrcAdd(crc, tail ? tail + 4 * n + 4 * m + t : nullptr, 8 * m);
    }
    static bool Pack(CVisBuilding& o, CVisPackIo& io)
    {
        const size_t n = OutlineSteps(o), m = o.m_nNumbers;
        if (m == 0)
            return true;
        if (io.bStore)
        {
            const size_t t = o.TextBytes();
            const uint8_t* tail = o.m_tail.Data();
            io.Write(tail + 4 * n, 4 * m);              // anchors
            io.Write(tail + 4 * n + 4 * m + t, 4 * m);  // house ids
            io.Write(tail + 4 * n + 8 * m + t, 4 * m);  // street ids
            io.Put(uint8_t(t));
            io.Write(tail + 4 * n + 4 * m, t);  // texts
            return true;
        }
        const uint8_t* anchors = io.Read(4 * m);
        const uint8_t* houses = io.Read(4 * m);
        const uint8_t* streets = io.Read(4 * m);
        const size_t t = io.Get<uint8_t>();
        const uint8_t* texts = io.Read(t);
        std::vector<uint8_t> b(o.m_tail.Data(), o.m_tail.Data() + 4 * n);
        b.insert(b.end(), anchors, anchors + 4 * m);
        b.insert(b.end(), texts, texts + t);
        b.insert(b.end(), houses, houses + 4 * m);
        b.insert(b.end(), streets, streets + 4 * m);
        b.insert(b.end(), m, 0);
        o.m_tail.Own(b.data(), uint32_t(b.size()));
        return true;
    }
    static void Archive(CVisBuilding& o, CQelArchive& ar)
    {
        const size_t n = OutlineSteps(o), m = o.m_nNumbers;
        if (ar.IsStoring())
        {
            const size_t t = m ? o.TextBytes() : 0;
            const uint8_t* tail = o.m_tail.Data();
            ar.Write(tail + 4 * n, 4 * m);
            ar.Write(tail + 4 * n + 4 * m + t, 8 * m);
            ar << uint8_t(t);
            ar.Write(tail + 4 * n + 4 * m, t);
            return;
        }
        std::vector<uint8_t> anchors, ids, texts;
        ArchiveBytes(ar, anchors, 4 * m);
        ArchiveBytes(ar, ids, 8 * m);
        uint8_t t = 0;
        ar >> t;
        ArchiveBytes(ar, texts, t);
        std::vector<uint8_t> b(o.m_tail.Data(), o.m_tail.Data() + 4 * n);
        b.insert(b.end(), anchors.begin(), anchors.end());
        b.insert(b.end(), texts.begin(), texts.end());
        b.insert(b.end(), ids.begin(), ids.end());
        b.insert(b.end(), m, 0);
        o.m_nGeoId = 0;
        o.m_nLayer = 20;
        o.m_nSpare = 0;
        o.m_tail.Own(b.data(), uint32_t(b.size()));
    }
};

// The CRC takes the step count and the spare around the steps; the packed and archive forms
// take neither field (the steps carry their own count).
constexpr auto c_buildingFields =
    Join(Header(CHeaderForm::id, CHeaderForm::id),
         std::array{VisField<&CVisBuilding::m_ptOrigin>(15), VisSlot<&CVisBuilding::m_dwOutlineSlot>(23),
                    VisField<&CVisBuilding::m_nOutline>(27, c_nRecordAndCrc), VisTail<CBuildingOutline>(),
                    VisField<&CVisBuilding::m_nSpare>(29, c_nRecordAndCrc), VisField<&CVisBuilding::m_nNumbers>(31),
                    VisSlot<&CVisBuilding::m_dwNumPosSlot>(32), VisSlot<&CVisBuilding::m_dwNumTextSlot>(36),
                    VisSlot<&CVisBuilding::m_dwHouseIdsSlot>(40), VisSlot<&CVisBuilding::m_dwStreetIdsSlot>(44),
                    VisSlot<&CVisBuilding::m_dwNumFlagsSlot>(48), VisTail<CBuildingHouses>()});

}  // namespace

const CVisLayout& CVisBuilding::Layout() const
{
    return c_layout<c_buildingFields>;
}

std::unique_ptr<CVisObject> CVisBuilding::Clone() const
{
    auto p = std::unique_ptr<CVisBuilding>(new CVisBuilding(*this));
    p->m_nSpare = 0;  // not copied
    return p;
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
