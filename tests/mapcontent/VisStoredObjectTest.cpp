/*
 * Checks how stored map objects are read from record bytes, answer questions about geometry, and
 * are written back as records, packed bytes and archives. Most tests describe an object as a
 * SynthObject, let SynthRecord turn it into bytes, bind or copy those bytes through a
 * CVisMapState, and compare what the object gives back. Bound objects are views into the caller's
 * bytes, so the byte array has to live longer than the object. PackedForm and ArchiveForm spell
 * out the two other formats by hand, and LoadedFrom says which fields survive each of them. The
 * remaining tests cover the marker scale per map, the clear rectangle around an object and the
 * conditions that interrupt drawing.
 */
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/MapDb.h"
#include "map/VectorMap.h"

#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "core/Rc5Crypter.h"
#include "tools/MapSynth.h"

#include <QPainter>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A function-local static is built on the first call and then shared, so each CMapDb made in
// WrittenRecord gets the same crypter, which outlives it.
const CRc5Crypter& Crypter()
{
    static const CRc5Crypter crypter{CCipherKeys{}};
    return crypter;
}

// Lets the object write itself into a database buffer and copies the written part out. The copy is
// needed because the CMapDb is local and goes away on return.
QByteArray WrittenRecord(const CVisObject& o)
{
    CMapDb db(Crypter());
    o.WriteRecord(&db);
    return QByteArray(reinterpret_cast<const char*>(db.GetBuffer()), db.GetWrittenSize());
}

// Keeps a bound object together with the arena it was built in. A monotonic arena releases memory
// without running destructors, so ~Bound calls the object's destructor by hand. This works because
// the destructor body runs before the members are destroyed, while the arena still exists.
struct Bound
{
    std::pmr::monotonic_buffer_resource arena;
    // Stays null when binding is refused, and ~Bound then has nothing to destroy.
    CVisObject* pObject = nullptr;
    size_t nSize = 0;
    ~Bound()
    {
        if (pObject)
            pObject->~CVisObject();
    }
};

// Binds bytes as a record of the current layout; false with the error text when refused.
bool Bind(CVisMapState& state, const QByteArray& bytes, Bound& out, QString* pError = nullptr)
{
    // Only CMapDbException counts as a refusal. Any other exception leaves Bind and fails the test
    // that called it. When BindRecord throws, the assignment to out.pObject never happens.
    try
    {
        // The size passed in is that of the whole buffer, which may run on past the record. The
        // record's own length comes back in out.nSize.
        out.pObject = state.BindRecord(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                                       out.nSize, out.arena);
        return true;
    }
    catch (const CMapDbException& e)
    {
        if (pError)
            *pError = e.m_strText;
        return false;
    }
}

// One object of every stored kind, from the city generator, with awkward values added.
std::vector<SynthObject> EveryKind()
{
    const SynthGroupContent g = SynthGroupObjects(1000, 2000, 300000, 200000, 44, 2, 9);
    std::vector<SynthObject> out;
    // Keeps the first object of each kind, in the order the generator made them. The linear search
    // is enough for so few entries.
    for (const SynthObject& o : g.objects)
        if (std::none_of(out.begin(), out.end(), [&](const SynthObject& x) { return x.kind == o.kind; }))
            out.push_back(o);
    return out;
}

}  // namespace

TEST(VisStoredObject, EveryKindBindsWritesBackTheSameBytesAndItsCrc)
{
    CVisMapState state;
    const std::vector<SynthObject> kinds = EveryKind();
    // Guards the loops over EveryKind: if the generator stopped making one kind, they would
    // otherwise skip it without a failure.
    ASSERT_EQ(kinds.size(), 11u);
    for (const SynthObject& s : kinds)
    {
        SCOPED_TRACE(int(s.kind));
        QByteArray record = SynthRecord(s);
        const int nRecord = int(record.size());
        // The record does not run to the end of the buffer, so binding has to work out its length
        // from the counts stored inside. nSize must still equal the length before the append.
        record.append("trailing bytes of the next record");
        Bound b;
        ASSERT_TRUE(Bind(state, record, b));
        EXPECT_EQ(b.nSize, size_t(nRecord));
        EXPECT_EQ(b.pObject->m_nKind, s.kind);
        EXPECT_EQ(b.pObject->m_nId, s.id);
        EXPECT_EQ(b.pObject->m_nGeoId, s.geoId);
        EXPECT_EQ(b.pObject->m_nLayer, s.layer);
        EXPECT_EQ(b.pObject->GetRecordSize(), nRecord);
        EXPECT_EQ(WrittenRecord(*b.pObject), record.left(nRecord));
        // The start value is arbitrary. The byte-for-byte test starts from 0 and expects the same
        // SynthRecordCrc, so UpdateCrc must not let the old value into the result.
        uint32_t crc = 0x12345678;
        b.pObject->UpdateCrc(&crc);
        EXPECT_EQ(crc, SynthRecordCrc(s));
        // A clone owns its arrays and writes the same record (the building's spare excepted).
        std::unique_ptr<CVisObject> clone = b.pObject->Clone();
        QByteArray expected = record.left(nRecord);
        // Bytes 29 and 30 of a building record hold its spare 16-bit value. Clone does not carry
        // it over, so the clone writes zeros there.
        if (s.kind == VISOBJ_BUILDING)
            expected[29] = expected[30] = 0;
        EXPECT_EQ(WrittenRecord(*clone), expected);
        EXPECT_TRUE(static_cast<CVisStoredObject&>(*clone).m_tail.IsOwned() ||
                    static_cast<CVisStoredObject&>(*clone).m_tail.Size() == 0);
        // The view never writes into the bytes it was bound on.
        EXPECT_EQ(record.left(nRecord), SynthRecord(s));
    }
}

TEST(VisStoredObject, RecordSizesOfTheListedCases)
{
    CVisMapState state;
    SynthObject poly;
    poly.kind = 2;
    poly.points = {{1, 2}, {3, 4}, {5, 6}};
    poly.types = {0, 1, 1};
    // The views point into the bytes they were bound on, which must outlive them.
    const QByteArray r1 = SynthRecord(poly);
    Bound b1;
    ASSERT_TRUE(Bind(state, r1, b1));
    // 28 fixed bytes, 3 points of 8 bytes and 3 type bytes: 28 + 24 + 3 = 55.
    EXPECT_EQ(b1.nSize, 55u);
    const auto& p = static_cast<CVisPolyline&>(*b1.pObject);
    EXPECT_EQ(p.GetPoint(2), QPoint(5, 6));
    EXPECT_EQ(p.GetType(0), 0);
    const auto* start = reinterpret_cast<const uint8_t*>(r1.constData());
    // The tail is not a copy: it starts right behind the fixed part inside r1. The types follow
    // the points, at 28 + 3 * 8 = 52.
    EXPECT_EQ(p.m_tail.Data(), start + 28);
    EXPECT_EQ(&p.m_tail.Data()[8 * 3], start + 52);

    SynthObject town;
    town.kind = 13;
    town.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    town.name = "Town1";
    const QByteArray r2 = SynthRecord(town);
    Bound b2;
    ASSERT_TRUE(Bind(state, r2, b2));
    // Four points with their types take 4 * 9 = 36 bytes and the name takes 5 letters plus one
    // closing byte. With 46 fixed bytes this gives 46 + 36 + 6 = 88.
    EXPECT_EQ(b2.nSize, 88u);
    EXPECT_EQ(QByteArray(static_cast<CVisTown&>(*b2.pObject).GetName(), 5), QByteArray("Town1"));
    town.name.clear();
    const QByteArray r3 = SynthRecord(town);
    Bound b3;
    ASSERT_TRUE(Bind(state, r3, b3));
    // An empty name takes no bytes at all, not even the closing one, so the size falls by 6 to 82
    // and GetName has nothing to point at.
    EXPECT_EQ(b3.nSize, 82u);
    EXPECT_EQ(static_cast<CVisTown&>(*b3.pObject).GetName(), nullptr);

    SynthObject house;
    house.kind = 10;
    house.steps = {{10, 0}, {0, 10}, {-10, 0}, {0, -10}};
    house.houses = {{1, 1, "12", 5, 6, 0}, {2, 2, "14", 7, 8, 4}};
    const QByteArray r4 = SynthRecord(house);
    Bound b4;
    ASSERT_TRUE(Bind(state, r4, b4));
    EXPECT_EQ(b4.nSize, 100u);
    // Each of the two texts has 2 characters and one more byte, so 2 * 3 = 6.
    EXPECT_EQ(static_cast<CVisBuilding&>(*b4.pObject).TextBytes(), 6u);
    EXPECT_EQ(static_cast<CVisBuilding&>(*b4.pObject).GetHouseId(1), 7);
}

// Each kind's table fills its fixed record from the header on, with no gap and no overlap, so
// that no stored byte is left unread or read twice, and the record is as long as the program's
// object-version list says.
TEST(VisStoredObject, FieldTablesCoverTheFixedRecord)
{
    const auto& versions = CMapDbHeader::ProgramObjectVersions();
    int nKinds = 0;
    // Tries each number below 32 and skips those for which CreateStoredObject gives null, so a new
    // kind in that range is noticed by the count at the end.
    for (uint8_t nKind = 0; nKind < 32; ++nKind)
    {
        std::unique_ptr<CVisStoredObject> o = CreateStoredObject(nKind);
        if (!o)
            continue;
        SCOPED_TRACE(int(nKind));
        ++nKinds;
        std::vector<CVisField> fields;
        // nForms is a bit mask of the forms that carry a field. Fields without the inRecord bit
        // have no place in the fixed record and would upset the gap check.
        for (const CVisField& f : o->Fields())
            if (f.nForms & CVisField::inRecord)
                fields.push_back(f);
        std::sort(fields.begin(), fields.end(),
                  [](const CVisField& a, const CVisField& b) { return a.nOffset < b.nOffset; });
        int nNext = 0;
        for (const CVisField& f : fields)
        {
            // After sorting, each field has to start where the one before it ended. A gap makes
            // nOffset larger than nNext and an overlap makes it smaller.
            EXPECT_EQ(f.nOffset, nNext);
            nNext = f.nOffset + f.nSize;
        }
        EXPECT_EQ(nNext, o->GetFixedSize());
        // The version list is indexed by position and not by kind number. The area, for example,
        // is kind 12 but entry 8, hence the extra check that the entry names the same kind.
        const CVisObjVerInfo& version = versions[size_t(GetStoredKindIndex(nKind))];
        EXPECT_EQ(version.byKind, nKind);
        EXPECT_EQ(o->GetFixedSize(), int(version.dwSize));
    }
    EXPECT_EQ(nKinds, 11);
}

TEST(VisStoredObject, OldAreaRecordTakesTheFileSizeAndKeepsDefaults)
{
    CVisMapState state;
    SynthObject area;
    area.kind = 12;
    area.id = 77;
    area.points = {{5, 5}, {6, 6}};
    area.types = {0, 1};
    area.spareF = 1.0f;
    const QByteArray current = SynthRecord(area);
    // The file's area layout ends after the geo type: 39 bytes, then the tail.
    QByteArray old = current.left(39) + current.mid(43);
    // Works on a copy, since the list of the program itself is shared and must keep its current
    // sizes.
    std::vector<CVisObjVerInfo> versions(CMapDbHeader::ProgramObjectVersions().begin(),
                                         CMapDbHeader::ProgramObjectVersions().end());
    // Entry 8 describes the area. Its size of 39 is the current 43 without the 4-byte float at the
    // end of the fixed part.
    versions[8].dwSize = 39;
    versions[8].dwVersion = 3;
    size_t nSize = 0;
    std::unique_ptr<CVisObject> o =
        state.BindOldRecord(reinterpret_cast<const uint8_t*>(old.constData()), size_t(old.size()), nSize, versions);
    // The size consumed follows the file's layout: 39 fixed bytes and 2 points of 9 bytes, 57 in
    // all.
    EXPECT_EQ(nSize, 39u + 18u);
    auto& a = static_cast<CVisArea&>(*o);
    EXPECT_EQ(a.m_nId, 77);
    // The current record held 1.0 here, but those four bytes were cut out, so the field has to
    // show the default, the largest float.
    EXPECT_FLOAT_EQ(a.m_fSpare, 3.4028235e38f);
    EXPECT_EQ(a.GetPoint(1), QPoint(6, 6));
    // Once loaded, the object measures itself in the current layout: 43 + 18 = 61 bytes, although
    // only 57 were read.
    EXPECT_EQ(a.GetRecordSize(), 43 + 18);
    // A kind beyond the file's list is damage of that block, not an index error.
    versions.resize(8);
    EXPECT_THROW(state.BindOldRecord(reinterpret_cast<const uint8_t*>(old.constData()), size_t(old.size()), nSize,
                                     versions),
                 CMapDbException);
}

TEST(VisStoredObject, DamagedRecordsAreRefused)
{
    CVisMapState state;
    const std::vector<SynthObject> kinds = EveryKind();
    // Returns the record of one kind from the generated set, or an empty array if the kind is
    // absent.
    auto rec = [&](uint8_t kind) {
        for (const SynthObject& s : kinds)
            if (s.kind == kind)
                return SynthRecord(s);
        return QByteArray();
    };
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // Takes the array by value, so the caller's record stays intact. It overwrites as many bytes
    // as it puts in, so the length does not change and only the patched field is wrong.
    auto with = [](QByteArray b, int at, const QByteArray& v) {
        b.replace(at, v.size(), v);
        return b;
    };
    auto i32 = [](int32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto i16 = [](int16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    // Each row spoils one thing in a good record. Byte 4 is the kind, and '\17' is octal, so 15.
    // The counts are chosen to be negative, to point past the end, or to overflow: 0x10000000
    // points of 8 bytes make 2^31, one more than a signed 32-bit size can hold.
    const std::vector<Case> cases = {
        {"kind 1", with(rec(2), 4, QByteArray(1, '\1'))},
        {"kind 6", with(rec(2), 4, QByteArray(1, '\6'))},
        {"kind 15", with(rec(2), 4, QByteArray(1, '\17'))},
        {"header cut", rec(2).left(10)},
        {"fixed part cut", rec(3).left(60)},
        {"negative point count", with(rec(2), 16, i32(-1))},
        {"points past the block", with(rec(5), 16, i32(0x10000000))},
        {"huge point count", with(rec(9), 31, i32(INT32_MAX))},
        {"negative text length", with(rec(3), 29, i16(-2))},
        {"text past the block", with(rec(3), 29, i16(30000))},
        {"town name past the block", rec(13).left(rec(13).size() - 1)},
        {"label past the block", with(rec(8), 28, QByteArray(1, char(200)))},
        {"negative outline count", with(rec(10), 27, i16(-1))},
        {"building texts past the block", rec(10).left(rec(10).size() - 1)},
        {"railway name past the block", with(rec(14), 36, QByteArray(1, char(250)))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A copy of exactly the bytes, so that a read past them is caught by the sanitizer.
        Bound b;
        QString error;
        EXPECT_FALSE(Bind(state, c.bytes, b, &error));
        // Compares only the start of the message, so the text may go on with details after the
        // wording for damaged data.
        EXPECT_TRUE(error.startsWith(CMapDbException::GetCodeText(CMapDbException::damaged))) << error.toStdString();
    }
}

// Records whose values sit at the ends of their ranges (positions at the int32 limits, arc
// radii too large for any integer, not a number, infinite; towns without points): every answer
// is worked out without overflow, so that the undefined-behaviour sanitizer stays silent, and
// positions still lie in their bounds.
TEST(VisStoredObject, HostileValuesAreWorkedOutWithoutOverflow)
{
    CVisMapState state;
    // Uses CopyRecord and not Bind, because the record bytes are local to the lambda. An object
    // that merely viewed them would dangle as soon as the lambda returned.
    auto copy = [&](const SynthObject& s) {
        const QByteArray b = SynthRecord(s);
        size_t n = 0;
        return state.CopyRecord(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), n);
    };
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    // Results cast to void are not compared: those calls are made so that the sanitizer sees their
    // arithmetic. The mirror point uses ~ because it turns INT32_MIN into INT32_MAX, while a unary
    // minus would itself overflow there.
    for (uint8_t kind : {uint8_t(VISOBJ_CNRPOINT), uint8_t(VISOBJ_METROENTRY), uint8_t(VISOBJ_RAILWAYSTAT)})
        for (const std::array<int32_t, 2> pos : {std::array<int32_t, 2>{lo, lo}, {hi, hi}, {lo, hi}})
        {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " at " << pos[0] << ", " << pos[1]);
            SynthObject s;
            s.kind = kind;
            s.layer = 20;
            s.pos = pos;
            s.name = "x";
            const auto o = copy(s);
            ASSERT_TRUE(o);
            CMapRect rc;
            o->GetBounds(nullptr, rc);
            EXPECT_GE(rc.width, 0);
            // Compared in 64 bits, since x + width may lie beyond INT32_MAX when the position sits
            // at the limit and the sum would overflow in 32 bits.
            EXPECT_LE(int64_t(rc.x), pos[0]);
            EXPECT_GE(int64_t(rc.x) + rc.width, pos[0]);
            EXPECT_LE(int64_t(rc.y), pos[1]);
            EXPECT_GE(int64_t(rc.y) + rc.height, pos[1]);
            (void)o->ContainsPoint(QPoint(pos[0], pos[1]));
            (void)o->ContainsPoint(QPoint(~pos[0], ~pos[1]));  // the mirror point
            (void)o->GetClearRect(QPoint(0, 0), nullptr);
        }

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Covers values with no integer counterpart (3e38, not a number, infinity), one just beyond
    // the 32-bit range (1e10) and a plain negative one.
    for (float radius : {3e38f, -3e38f, nan, inf, 1e10f, -5.0f})
    {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        SynthObject s;
        s.kind = VISOBJ_STREETNAME;
        s.layer = 35;
        s.geoId = 3;
        // From the far left around a centre at the far right to the far left again, then on.
        s.points = {{lo, 0}, {hi, 0}, {lo, 10}, {hi, hi}};
        s.sweeps = {float(M_PI), 0, 0, 0};
        // The tested radius goes in through the lengths array, at the two middle points. The
        // neighbouring x values span 2^32 - 1, so even their plain difference does not fit into an
        // int32.
        s.lengths = {0, radius, radius, 1e9f};
        s.bounds = {lo, lo, hi, hi};
        const auto o = copy(s);
        ASSERT_TRUE(o);
        auto& line = static_cast<CVisStreetName&>(*o);
        QPainterPath path;
        line.BuildPath(path);
        for (const QPoint& pt : {QPoint(0, 0), QPoint(lo, 0), QPoint(hi, hi), QPoint(lo, hi)})
        {
            (void)line.ContainsPoint(pt);
            EXPECT_GE(line.DistanceTo(pt, 50000), 0);
        }
        (void)line.IntersectsRect({-1000, -1000, 2000, 2000});
        (void)line.GetVisibleCentre(0, {lo, lo, hi, hi});
        // The run-time label's pieces of the line, measured, walked and drawn.
        for (const CMapRect& view : {CMapRect{lo, lo, hi, hi}, CMapRect{-1000, -1000, 2000, 2000}})
        {
            // Starts empty for each view, so that only pieces cut to this view are measured.
            CDynSegmentList pieces;
            CVisDynStreet::ClipToView(line, view, pieces);
            float fRunning = 0;
            for (const auto& p : pieces)
            {
                // Measure has to run before m_fStart and m_fLength are read below. The same
                // fRunning is handed to the pieces in their order, so each can start where the
                // previous one ended.
                p->Measure(fRunning);
                float fAngle = 0;
                // Asks for the start, the middle and the very end of the piece, the end being
                // where rounding could carry a position past it.
                for (float d : {p->m_fStart, p->m_fStart + p->m_fLength / 2, p->m_fStart + p->m_fLength})
                    (void)p->GetPointAt(d, fAngle);
                QPainterPath piecePath;
                p->AddToPath(piecePath);
            }
        }
    }

    // A building whose outline steps past the int32 range from its origin, and its house
    // anchors beside it.
    SynthObject building;
    building.kind = VISOBJ_BUILDING;
    building.layer = 20;
    // The origin lies 5 units inside the corner of the range. A step of 100 to the right ends at
    // INT32_MAX + 95, and one of -100 in y ends 95 below INT32_MIN.
    building.pos = {hi - 5, lo + 5};
    building.steps = {{100, 0}, {0, -100}, {-100, 0}};
    SynthHouse house;
    // The house anchor is an offset from the building as well, and these values take it far past
    // the same corner.
    house.dx = 30000;
    house.dy = -30000;
    house.text = "1";
    building.houses = {house};
    const auto b1 = copy(building);
    ASSERT_TRUE(b1);
    CMapRect rc;
    b1->GetBounds(nullptr, rc);
    EXPECT_GE(rc.width, 0);
    EXPECT_GE(rc.height, 0);
    (void)b1->ContainsPoint(QPoint(hi, lo));
    (void)b1->IntersectsRect({lo, lo, hi, hi});
    EXPECT_GE(b1->DistanceTo(QPoint(0, 0), 50000), 0);

    // Towns without points compare without touching arrays they do not have.
    SynthObject town;
    town.kind = VISOBJ_TOWN;
    town.layer = 3;
    town.name = "T";
    const auto a = copy(town), b = copy(town);
    EXPECT_TRUE(a->IsSame(*b));
    town.points = {{1, 2}, {3, 4}};
    town.types = {0, 1};
    // One town has two points and the other none, so they must be found different without
    // comparing point arrays that one side lacks.
    EXPECT_FALSE(copy(town)->IsSame(*a));
}

TEST(VisStoredObject, PackEscapesRoundTrip)
{
    // Polyline differences: below 32767 in magnitude 2 bytes, else 0x7FFF and 4 bytes.
    struct PolyCase
    {
        int32_t dx;
        int size;
    };
    // The 21 bytes are two ids, the fill flags, the count and the first point (4 + 4 + 1 + 4 + 8),
    // followed by 2 type bytes. The x difference takes 2 or 6 bytes and the y difference of 1
    // takes 2, giving 27 or 31. -32767 is escaped although it fits into 16 bits, because the short
    // range is open at both ends.
    for (const PolyCase& c : {PolyCase{40000, 21 + 2 + 6 + 2}, PolyCase{-32767, 21 + 2 + 6 + 2},
                              PolyCase{-32766, 21 + 2 + 2 + 2}, PolyCase{32766, 21 + 2 + 2 + 2},
                              PolyCase{INT32_MIN, 21 + 2 + 6 + 2}})
    {
        SCOPED_TRACE(c.dx);
        CVisPolyline p;
        p.m_nId = 5;
        p.m_nGeoId = 6;
        // Adds in unsigned arithmetic, which wraps. With dx = INT32_MIN the signed sum -100 + dx
        // would overflow; wrapped, it gives 2147483548, and the wrapped difference is INT32_MIN
        // again.
        p.SetPoints({QPoint(-100, 7), QPoint(int(uint32_t(-100) + uint32_t(c.dx)), 8)}, {0, 1});
        EXPECT_EQ(p.GetPackedSize(), c.size);
        std::vector<uint8_t> buf(size_t(p.GetPackedSize()) + 4, 0xEE);
        EXPECT_EQ(p.Pack(true, buf.data()), c.size);
        if (c.dx == 40000)
        {
            int16_t esc;
            // The first difference follows the fixed values and the two type bytes, at offset 23.
            // memcpy is used because that address is not aligned for an int16_t.
            memcpy(&esc, buf.data() + 21 + 2, 2);
            EXPECT_EQ(esc, 0x7FFF);
        }
        CVisPolyline q;
        EXPECT_EQ(q.Pack(false, buf.data()), c.size);
        EXPECT_EQ(q.m_nId, 5);
        EXPECT_EQ(q.m_nGeoId, 6);
        EXPECT_EQ(q.GetPoint(1), p.GetPoint(1));
        // Compares whole records, so fields beyond those checked above must agree too.
        EXPECT_EQ(WrittenRecord(q), WrittenRecord(p));
    }
    // Building step differences: below 127 one byte, else 127 and 2 bytes.
    struct StepCase
    {
        int16_t d;
        int bytes;
    };
    // 127 is the escape mark itself, so a difference of 127 cannot be stored in one byte and takes
    // 1 + 2.
    for (const StepCase& c : {StepCase{127, 3}, StepCase{-127, 3}, StepCase{126, 1}, StepCase{-126, 1}})
    {
        SCOPED_TRACE(c.d);
        SynthObject s;
        s.kind = 10;
        s.steps = {{10, 10}, {int16_t(10 + c.d), 10}};
        CVisMapState state;
        const QByteArray record = SynthRecord(s);
        Bound b;
        ASSERT_TRUE(Bind(state, record, b));
        CVisObject& o = *b.pObject;
        // Id, position and step count take 4 + 8 + 1 = 13 bytes and the first step 4. Then come
        // the x difference, one byte for the y difference of 0 and one for the house count: 22
        // bytes when escaped, 20 when not.
        EXPECT_EQ(o.GetPackedSize(), 13 + 4 + c.bytes + 1 + 1);
        std::vector<uint8_t> buf(size_t(o.GetPackedSize()));
        o.Pack(true, buf.data());
        CVisBuilding q;
        EXPECT_EQ(q.Pack(false, buf.data()), int(buf.size()));
        EXPECT_EQ(q.GetStep(1), static_cast<CVisBuilding&>(o).GetStep(1));
    }
    // Every kind's packed form loads back to the same object (flags of houses are not packed).
    CVisMapState state;
    for (SynthObject s : EveryKind())
    {
        SCOPED_TRACE(int(s.kind));
        // Flags are cleared before the record is made, because the packed form drops them and the
        // reloaded object could not match otherwise.
        for (SynthHouse& h : s.houses)
            h.flags = 0;
        s.flags = 0;
        const QByteArray record = SynthRecord(s);
        Bound b;
        ASSERT_TRUE(Bind(state, record, b));
        // The extra byte keeps the buffer from being empty for a text, whose packed size is 0.
        std::vector<uint8_t> buf(size_t(b.pObject->GetPackedSize()) + 1);
        const int n = b.pObject->Pack(true, buf.data());
        EXPECT_EQ(n, b.pObject->GetPackedSize());
        std::unique_ptr<CVisStoredObject> q = CreateStoredObject(s.kind);
        // Layer and table slot are not in the packed form. They are set by hand so that the CRC
        // compares only what Pack had to restore.
        q->m_nLayer = s.layer;
        q->m_dwTableSlot = s.slot;
        EXPECT_EQ(q->Pack(false, buf.data()), n);
        if (s.kind == VISOBJ_TEXT)
            continue;  // a text packs to nothing
        uint32_t a = 0, c = 0;
        // A building also packs without its geo id and, below, without its spare value, so both
        // are supplied before the CRC is taken.
        q->m_nGeoId = s.kind == VISOBJ_BUILDING ? s.geoId : q->m_nGeoId;
        b.pObject->UpdateCrc(&a);
        if (s.kind == VISOBJ_BUILDING)
            static_cast<CVisBuilding&>(*q).m_nSpare = s.spare16;
        q->UpdateCrc(&c);
        EXPECT_EQ(a, c);
    }
    CVisStreetName street;
    street.m_nPoints = 0;
    EXPECT_EQ(street.GetPackedSize(), 44);
    EXPECT_EQ(CVisMetroEntry().GetPackedSize(), 24);
    EXPECT_EQ(CVisText().GetPackedSize(), 0);
}

TEST(VisStoredObject, SameAndUpdateRules)
{
    CVisCnrPoint a, b;
    a.m_nId = 1;
    b.m_nId = 2;
    a.m_nLayer = b.m_nLayer = 21;
    a.m_ptPos[0] = b.m_ptPos[0] = 10;
    // Corner points with different ids still count as the same when layer and position agree. The
    // change of layer below is enough to make them differ.
    EXPECT_TRUE(a.IsSame(b));
    b.m_nLayer = 22;
    EXPECT_FALSE(a.IsSame(b));
    CVisPolyline p, q;
    p.m_nId = q.m_nId = 3;
    EXPECT_TRUE(p.IsSame(q));
    q.m_nGeoId = 9;
    p.UpdateFrom(q);
    EXPECT_EQ(p.m_nGeoId, 9);
}

TEST(VisMapState, MarkerScaleIsPerMap)
{
    CVisMapState a, b;
    EXPECT_EQ(a.m_nMarkerUnit, 2000);
    EXPECT_EQ(a.m_nMarkerHalf, 800);
    // 1 / 0.001 gives 1000. For the scale 1.0 below the reciprocal would be only 1, yet 100 is
    // expected, so small results are held at a lower limit. The marker unit is twice the returned
    // value in both cases.
    EXPECT_EQ(a.SetMarkerScale(0.001f), 1000);
    EXPECT_EQ(a.m_nMarkerUnit, 2000);
    EXPECT_EQ(b.SetMarkerScale(1.0f), 100);
    EXPECT_EQ(b.m_nMarkerUnit, 200);
    EXPECT_EQ(a.m_nMarkerUnit, 2000);  // the other map is untouched
    CVectorMap map(std::make_unique<CVisMapState>());
    EXPECT_NE(CVisMapState::Of(&map), nullptr);
    CVectorMap bare;
    // A map made without a state object gives null, so callers of Of have to check the result.
    EXPECT_EQ(CVisMapState::Of(&bare), nullptr);
}

TEST(VisObjectBase, ClearRectAroundTheBounds)
{
    struct Box : CVisPolyline
    {
        // Fixes the bounds at x 100 to 150 and y 200 to 240, so the expected rectangles do not
        // depend on points.
        void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = {100, 200, 50, 40}; }
    } box;
    struct Case
    {
        QPoint pt;
        CMapRect rc;
    };
    // Clear beyond the bounds and a unit more (edges may be hit); within them only the point.
    const Case cases[] = {
        {{98, 220}, {-715827882, -536870911, 99 + 715827882, 1073741823}},
        {{152, 220}, {152, -536870911, 715827882, 1073741823}},
        {{120, 198}, {-536870911, -715827882, 1073741823, 199 + 715827882}},
        {{120, 242}, {-536870911, 242, 1073741823, 715827882}},
        {{99, 220}, {99, 220, 1, 1}},
        {{151, 220}, {151, 220, 1, 1}},
        {{120, 220}, {120, 220, 1, 1}},
        {{101, 201}, {101, 201, 1, 1}},
    };
    // With one unit of margin the object reaches from 99 to 151 in x. The point at x = 98 is
    // clear, and its strip ends at -715827882 + (99 + 715827882) = 99. At 99 the point is already
    // in the margin and gets only its own 1 by 1 rectangle.
    for (const Case& c : cases)
        EXPECT_EQ(box.GetClearRect(c.pt, nullptr), c.rc) << c.pt.x() << "," << c.pt.y();
}

TEST(VisObjectBase, DrawingStopsOnPendingInputAndMovingFilter)
{
    CVectorMap map;
    QImage image(8, 8, QImage::Format_ARGB32);
    QPainter painter(&image);
    CVisPolyline p;
    p.m_nLayer = 12;
    p.m_nFlags = VISFLAG_VISIBLE;
    // Draw returns true when it was allowed to finish and false when it was stopped.
    EXPECT_TRUE(p.Draw(painter, &map, 0));
    // A pending wheel stops both; a small mouse move stops only the GDI+ layers.
    map.m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint(5, 5));
    EXPECT_FALSE(p.Draw(painter, &map, 0));
    EXPECT_FALSE(p.DrawDC(painter, &map, 0));
    map.m_drawStop.ClearInput();
    map.m_drawStop.SetStopRange(CDrawStopTest::msgMouseMove, CDrawStopTest::msgMouseWheel);
    // The move to (102, 97) is 2 and 3 units off along the axes but about 3.6 in a straight line.
    // DrawDC goes on, so the tolerance is applied to each axis and includes the limit itself.
    map.m_drawStop.m_nCursorTolerance = 3;
    map.m_drawStop.m_ptCursor = QPoint(100, 100);
    map.m_drawStop.NoteInput(CDrawStopTest::msgMouseMove, QPoint(102, 97));
    EXPECT_FALSE(p.Draw(painter, &map, 0));
    EXPECT_TRUE(p.DrawDC(painter, &map, 0));
    map.m_drawStop.NoteInput(CDrawStopTest::msgMouseMove, QPoint(110, 100));
    EXPECT_FALSE(p.DrawDC(painter, &map, 0));
    // A move beyond the tolerance also becomes the new reference position for later moves.
    EXPECT_EQ(map.m_drawStop.m_ptCursor, QPoint(110, 100));
    // The timing mode never stops; the time budget does.
    map.m_drawStop.m_bTimingMode = 1;
    EXPECT_TRUE(p.Draw(painter, &map, 0));
    map.m_drawStop.m_bTimingMode = 0;
    // Input has to be cleared before the time budget is tested, or the pending move would stop the
    // drawing first.
    map.m_drawStop.ClearInput();
    int64_t now = 1000;
    // The clock reads the local variable by reference, so the test moves time by changing now and
    // needs no waiting.
    map.m_drawStop.m_clock = [&now] { return now; };
    map.m_drawStop.StartSlice(8);
    EXPECT_TRUE(p.Draw(painter, &map, 0));
    // The slice began at 1000 with a budget of 8. At 1008 it is used up: reaching the limit
    // exactly already stops.
    now += 8;
    EXPECT_FALSE(p.Draw(painter, &map, 0));
    // A budget of 0 means no time limit, not an immediate stop.
    map.m_drawStop.StartSlice(0);
    EXPECT_TRUE(p.Draw(painter, &map, 0));
    // While moving only layers 11, 13, 15, 17 and 19 are drawn.
    map.m_bFastMode = 1;
    for (int layer = 0; layer < 37; ++layer)
    {
        p.m_nLayer = uint8_t(layer);
        const bool drawn = layer == 11 || layer == 13 || layer == 15 || layer == 17 || layer == 19;
        EXPECT_EQ(p.IsDrawnWhileMoving(&map), drawn) << layer;
    }
    map.m_bFastMode = 0;
    // The loop leaves the layer at 36, which is not drawn while moving, so the true result comes
    // from the mode being off.
    EXPECT_TRUE(p.IsDrawnWhileMoving(&map));
    EXPECT_EQ(CVisObject::GetGeoLookupType(35), 6);
    EXPECT_EQ(CVisObject::GetGeoLookupType(4), 0);
}

TEST(VisStoredObject, ArchiveFormsLoadBack)
{
    CVisMapState state;
    for (const SynthObject& s : EveryKind())
    {
        SCOPED_TRACE(int(s.kind));
        const QByteArray record = SynthRecord(s);
        Bound b;
        ASSERT_TRUE(Bind(state, record, b));
        CQelMemFile file;
        {
            // The archive is closed and its scope ended before the file's data is read, so that
            // everything buffered has reached the file.
            CQelArchive ar(&file, CQelArchive::store);
            b.pObject->Serialize(ar);
            ar.Close();
        }
        const QByteArray stored = file.GetData();
        std::unique_ptr<CVisStoredObject> q = CreateStoredObject(s.kind);
        CQelMemFile in(stored);
        CQelArchive ar(&in, CQelArchive::load);
        q->Serialize(ar);
        // Nothing may be left over: loading has to consume exactly the bytes that storing
        // produced.
        EXPECT_EQ(ar.BytesRemaining(), 0u);
        // Stored again, the loaded object gives the same archive bytes.
        CQelMemFile again;
        {
            CQelArchive ar2(&again, CQelArchive::store);
            q->Serialize(ar2);
            ar2.Close();
        }
        EXPECT_EQ(again.GetData(), stored);
        // The CRC is compared only for these kinds. Others lose record values in the archive: a
        // metro entry, for example, is stored without its ids.
        if (s.kind == VISOBJ_POLYLINE || s.kind == VISOBJ_TEXT || s.kind == VISOBJ_AREA)
        {
            uint32_t a = 0, c = 0;
            b.pObject->UpdateCrc(&a);
            q->UpdateCrc(&c);
            EXPECT_EQ(a, c);
        }
    }
    // A cut archive is an archive error, not a read past the bytes.
    CVisStreetName street;
    // The bytes give two ids, 16 bytes of bounds and a little-endian count of 0x00FFFFFF, or
    // 16777215 points, and then end. Loading has to fail on the missing data instead of trusting
    // the count.
    CQelMemFile cut(QByteArray::fromHex("0100000002000000") + QByteArray(16, '\0') + QByteArray::fromHex("ffffff00"));
    CQelArchive ar(&cut, CQelArchive::load);
    EXPECT_THROW(street.Serialize(ar), CArchiveException);
}

namespace {

// The packed and archive forms written field by field from the format's lists, apart from the
// codec, so that the codec's bytes are pinned by what the formats say.
template <typename... T> void Put(QByteArray& b, T... v)
{
    (b.append(reinterpret_cast<const char*>(&v), sizeof v), ...);
}

// Writes all points first and then all types. A type missing from the description is written as 1,
// which the kind 7 case relies on.
void PutPointsAndTypes(QByteArray& b, const SynthObject& s)
{
    for (const auto& p : s.points)
        Put(b, p[0], p[1]);
    for (size_t i = 0; i < s.points.size(); ++i)
        Put(b, uint8_t(i < s.types.size() ? s.types[i] : 1));
}

// Writes three arrays one after another, not point by point. All take their length from the
// points; sweeps or lengths that are not given become 0.
void PutStreetArrays(QByteArray& b, const SynthObject& s)
{
    for (const auto& p : s.points)
        Put(b, p[0], p[1]);
    for (size_t i = 0; i < s.points.size(); ++i)
        Put(b, i < s.sweeps.size() ? s.sweeps[i] : 0.0f);
    for (size_t i = 0; i < s.points.size(); ++i)
        Put(b, i < s.lengths.size() ? s.lengths[i] : 0.0f);
}

// 255 marks the long form, so one byte serves only up to 254. A count of 300 becomes FF 2C 01, and
// 255 itself needs three bytes as well.
void PutStepCount(QByteArray& b, size_t n)
{
    if (n < 255)
        Put(b, uint8_t(n));
    else
        Put(b, uint8_t(255), int16_t(n));
}

// Anchors, house ids, street ids, T and the texts.
void PutHouses(QByteArray& b, const SynthObject& s)
{
    // The texts are collected first because their total size stands before them. Each has a length
    // byte, so "12" and "14a" take 3 + 4 = 7. The total is a single byte and therefore cannot
    // exceed 255.
    QByteArray texts;
    for (const SynthHouse& h : s.houses)
        Put(b, h.dx, h.dy);
    for (const SynthHouse& h : s.houses)
        Put(b, h.houseId);
    for (const SynthHouse& h : s.houses)
        Put(b, h.streetId);
    for (const SynthHouse& h : s.houses)
        texts.append(char(h.text.size())).append(h.text);
    Put(b, uint8_t(texts.size()));
    b.append(texts);
}

// These five kinds share a layout that starts with the common values and a list of typed points;
// the other kinds each have their own.
bool IsLineKind(uint8_t kind)
{
    return kind == 2 || kind == 5 || kind == 7 || kind == 12 || kind == 13;
}

// The fields the line kinds add after their points, in both forms but the town's.
void PutLineExtras(QByteArray& b, const SynthObject& s)
{
    if (s.kind == 5 || s.kind == 7)
        Put(b, s.pen);
    else if (s.kind == 12)
    {
        for (int16_t v : s.breaks)
            Put(b, v);
        Put(b, s.geoType, s.spareF);
    }
}

// Builds the packed bytes by hand. Line kinds put the types before the points here, while the
// archive form puts them after.
QByteArray PackedForm(const SynthObject& s)
{
    QByteArray b;
    const int32_t n = int32_t(s.points.size());
    if (IsLineKind(s.kind))
    {
        Put(b, s.id, s.geoId, s.fillFlags, n);
        if (n > 0)
        {
            for (int i = 0; i < n; ++i)
                Put(b, uint8_t(size_t(i) < s.types.size() ? s.types[size_t(i)] : 1));
            Put(b, s.points[0][0], s.points[0][1]);
            for (size_t i = 1; i < s.points.size(); ++i)
                for (int c = 0; c < 2; ++c)
                {
                    // Subtracts unsigned so that far apart points wrap instead of overflowing.
                    // From 39899 to INT32_MIN the stored difference is 2147443749, and adding it
                    // with wrapping leads back to INT32_MIN.
                    const int32_t d = int32_t(uint32_t(s.points[i][c]) - uint32_t(s.points[i - 1][c]));
                    if (d > -32767 && d < 32767)
                        Put(b, int16_t(d));
                    else
                        Put(b, int16_t(0x7FFF), d);
                }
        }
        PutLineExtras(b, s);
        if (s.kind == 13)
        {
            Put(b, uint8_t(s.name.size()));
            // A town without a name ends after the zero length, so its label scale, alignment and
            // label point are lost.
            if (!s.name.isEmpty())
            {
                b.append(s.name);
                Put(b, s.labelScale, s.align, s.labelPt[0], s.labelPt[1]);
            }
        }
        return b;
    }
    switch (s.kind)
    {
    case 3: break;  // a text has no packed form
    case 8:
        Put(b, s.id, s.geoId, s.pos[0], s.pos[1], s.labelScale, s.align, uint8_t(s.name.size()));
        b.append(s.name);
        break;
    case 11: Put(b, s.id, s.geoId, s.pos[0], s.pos[1], s.labelPos, s.font, s.labelScale); break;
    case 14:
        Put(b, s.id, s.geoId, s.pos[0], s.pos[1], s.dirX, s.dirY, s.align, s.labelScale, uint8_t(s.name.size()));
        b.append(s.name);
        break;
    case 9:
        Put(b, s.id, s.geoId, s.bounds[0], s.bounds[1], s.bounds[2], s.bounds[3], n);
        PutStreetArrays(b, s);
        Put(b, s.spare16, s.labelGroup, s.textWidth, s.length, s.minScale);
        break;
    case 10:
    {
        Put(b, s.id, s.pos[0], s.pos[1]);
        PutStepCount(b, s.steps.size());
        if (!s.steps.empty())
            Put(b, s.steps[0][0], s.steps[0][1]);
        for (size_t i = 1; i < s.steps.size(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                // Steps are 16-bit, and so is their difference, which wraps when it does not fit.
                // The short form takes -126 to 126, because 127 is the mark.
                const int16_t d = int16_t(s.steps[i][c] - s.steps[i - 1][c]);
                if (d > -127 && d < 127)
                    Put(b, int8_t(d));
                else
                    Put(b, int8_t(127), d);
            }
        Put(b, uint8_t(s.houses.size()));
        // Without houses the packed form ends at the zero count. The archive form still writes the
        // zero text size after it.
        if (!s.houses.empty())
            PutHouses(b, s);
        break;
    }
    default: break;
    }
    return b;
}

// Builds the archive bytes by hand. Values are stored in full, without differences or escapes, and
// line kinds and texts carry kind, flags and layer as well.
QByteArray ArchiveForm(const SynthObject& s)
{
    QByteArray b;
    const int32_t n = int32_t(s.points.size());
    if (IsLineKind(s.kind))
    {
        Put(b, s.kind, s.flags, s.id, s.geoId, s.layer, s.fillFlags, n);
        PutPointsAndTypes(b, s);
        PutLineExtras(b, s);
        if (s.kind == 13)
        {
            Put(b, uint8_t(s.name.size()));
            // The closing zero follows the name but is not counted in the length byte before it.
            // An empty name has no zero either.
            if (!s.name.isEmpty())
                b.append(s.name).append('\0');
        }
        return b;
    }
    switch (s.kind)
    {
    case 3:
        // The length counts UTF-16 units, so the text itself takes twice as many bytes.
        Put(b, s.kind, s.flags, s.id, s.geoId, s.layer, s.font, s.pos[0], s.pos[1], s.angle, int16_t(s.text.size()));
        for (int32_t c : s.corners)
            Put(b, c);
        b.append(reinterpret_cast<const char*>(s.text.data()), qsizetype(2 * s.text.size()));
        break;
    case 8:
    case 9: return PackedForm(s);  // the same bytes in both forms
    case 11: Put(b, s.pos[0], s.pos[1], s.labelPos, s.font, s.labelScale); break;
    case 14:
        // Scale comes before alignment here, the reverse of the packed form.
        Put(b, s.id, s.geoId, s.pos[0], s.pos[1], s.dirX, s.dirY, s.labelScale, s.align, uint8_t(s.name.size()));
        b.append(s.name);
        break;
    case 10:
    {
        Put(b, s.id, s.pos[0], s.pos[1]);
        PutStepCount(b, s.steps.size());
        for (const auto& st : s.steps)
            Put(b, st[0], st[1]);
        Put(b, uint8_t(s.houses.size()));
        PutHouses(b, s);
        break;
    }
    default: break;
    }
    return b;
}

// What loading a form into a new object of the kind gives: the fields the form carries, the
// constructor's values for the rest (slots 0, house flags 0).
SynthObject LoadedFrom(const SynthObject& s, bool bArchive)
{
    SynthObject e = s;
    e.slot = 0;
    for (SynthHouse& h : e.houses)
        h.flags = 0;
    // Only line kinds and texts store flags and layer, and only in the archive. Everything else
    // comes back with flags 0 and the constructor's layer 255.
    const bool bWholeHeader = bArchive && (IsLineKind(s.kind) || s.kind == 3);
    if (!bWholeHeader)
    {
        e.flags = 0;
        e.layer = 255;
    }
    // A text packs to nothing, so the expected object is a fresh one in which only kind and layer
    // are set.
    if (s.kind == 3 && !bArchive)
    {
        e = SynthObject{};
        e.kind = 3;
        e.layer = 255;
    }
    if (s.kind == 11 && bArchive)
        e.id = e.geoId = 0;
    // Neither form carries a building's geo id or spare value. Loading from an archive gives it
    // layer 20, while unpacking leaves 255.
    if (s.kind == 10)
    {
        e.geoId = 0;
        e.spare16 = 0;
        if (bArchive)
            e.layer = 20;
    }
    // The label values survive only in the packed form of a town that has a name.
    if (s.kind == 13 && (bArchive || s.name.isEmpty()))
    {
        e.labelScale = 0;
        e.align = 0;
        e.labelPt = {0, 0};
    }
    return e;
}

// One object of every kind with every array filled, and the forms' edge cases: empty arrays,
// names left out, escaped differences and the long step count.
std::vector<SynthObject> FormCases()
{
    std::vector<SynthObject> out;
    // Fills the common values with something other than the defaults and different for each kind,
    // so a field that is dropped or swapped shows up in the bytes.
    auto base = [](uint8_t kind) {
        SynthObject s;
        s.kind = kind;
        s.flags = 2;
        s.id = 1000 + kind;
        s.geoId = 700 + kind;
        s.layer = uint8_t(3 + kind);
        s.slot = 0xA5C3E1F0u;
        return s;
    };
    SynthObject s = base(2);
    s.fillFlags = 3;
    // The x differences are 40000 and -32767, both escaped, then 32766 in short form, and last one
    // that wraps. In y the steps of -40009 and 40000 are escaped too.
    s.points = {{-100, 7}, {39900, 8}, {39900 - 32767, 9}, {39900 - 32767 + 32766, -40000}, {INT32_MIN, 0}};
    s.types = {0, 1, 3, 3, 3};
    out.push_back(s);
    out.push_back(base(2));
    s = base(5);
    s.pen = 9;
    s.points = {{1, 2}, {3, 4}};
    s.types = {0, 1};
    out.push_back(s);
    s = base(7);
    s.pen = 5;
    s.points = {{10, 20}, {30, 40}, {-50, 60}};
    out.push_back(s);
    s = base(12);
    s.points = {{0, 0}, {100, 0}, {100, 100}};
    s.types = {0, 1, 1};
    s.breaks = {1, -1, 2, -1, -1};
    s.geoType = 4;
    s.spareF = 1.5f;
    out.push_back(s);
    s = base(13);
    s.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    s.name = "Town";
    s.labelScale = 0.25f;
    s.align = 1;
    s.labelPt = {5, 6};
    out.push_back(s);
    s.name.clear();
    s.labelPt = {7, 8};
    out.push_back(s);
    s = base(3);
    s.font = 2;
    s.pos = {11, 12};
    s.angle = 0.5f;
    // Cyrillic letters do not fit into one byte each: these 5 take 10 bytes, so a mix-up of
    // characters and bytes would be caught.
    s.text = u"Улица";
    s.corners = {1, 2, 3, 4, 5, 6, 7, 8};
    out.push_back(s);
    s.text.clear();
    out.push_back(s);
    s = base(8);
    s.pos = {-5, 6};
    s.labelScale = 0.125f;
    s.align = 2;
    s.name = "Corner";
    out.push_back(s);
    s.name.clear();
    out.push_back(s);
    s = base(11);
    s.pos = {7, -8};
    s.labelPos = 3;
    s.font = 1;
    s.labelScale = 0.0625f;
    out.push_back(s);
    s = base(14);
    s.pos = {9, 10};
    s.dirX = 0.6f;
    s.dirY = 0.8f;
    s.align = 1;
    s.labelScale = 0.375f;
    s.name = "Station";
    out.push_back(s);
    s = base(9);
    // Bounds are a corner and a size: 1 + 300 = 301 and 2 + 40 = 42 reach the last point.
    s.bounds = {1, 2, 300, 40};
    s.points = {{1, 2}, {150, 20}, {301, 42}};
    s.sweeps = {0, 0.5f, 0};
    s.lengths = {0, 700, 150};
    s.spare16 = 7;
    s.labelGroup = 2;
    s.textWidth = 80;
    s.length = 850;
    s.minScale = 0.02f;
    out.push_back(s);
    // The sweeps and lengths stay filled but are written by the number of points, so none of them
    // may appear.
    s.points.clear();
    out.push_back(s);
    s = base(10);
    s.pos = {1000, 2000};
    // The x differences 127, -127 and -127 need the escape, while the y differences -120 and 120
    // still fit into one byte.
    s.steps = {{10, 0}, {137, 0}, {10, -120}, {-117, 0}};
    s.spare16 = 3;
    s.houses = {{1, 2, "12", 31, 41, 4}, {-3, 4, "14a", 32, 42, 0}};
    out.push_back(s);
    s.houses.clear();
    // 300 steps force the three-byte count, and since all steps are equal each difference is a
    // single zero byte.
    s.steps.assign(300, {1, -1});
    out.push_back(s);
    s.steps.clear();
    out.push_back(s);
    return out;
}

}  // namespace

// The record, CRC, packed and archive bytes of every kind against the formats' own lists, and
// what loading each form gives back.
TEST(VisStoredObject, EveryFormOfEveryKindByteForByte)
{
    CVisMapState state;
    std::vector<uint8_t> kinds;
    for (const SynthObject& s : FormCases())
    {
        SCOPED_TRACE(testing::Message() << "kind " << int(s.kind) << ", " << s.points.size() << " points, "
                                        << s.steps.size() << " steps, name " << s.name.constData());
        kinds.push_back(s.kind);
        const QByteArray record = SynthRecord(s);
        Bound b;
        ASSERT_TRUE(Bind(state, record, b));
        CVisObject& o = *b.pObject;
        EXPECT_EQ(o.GetRecordSize(), int(record.size()));
        EXPECT_EQ(WrittenRecord(o), record);
        uint32_t crc = 0;
        o.UpdateCrc(&crc);
        EXPECT_EQ(crc, SynthRecordCrc(s));

        const QByteArray packed = PackedForm(s);
        EXPECT_EQ(o.GetPackedSize(), int(packed.size()));
        // Four bytes beyond the expected size are filled with 0xEE. The last of them is checked
        // after packing to notice a write past the end.
        std::vector<uint8_t> buf(size_t(packed.size()) + 4, 0xEE);
        EXPECT_EQ(o.Pack(true, buf.data()), int(packed.size()));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.data()), packed.size()), packed);
        EXPECT_EQ(buf.back(), 0xEE);
        std::unique_ptr<CVisStoredObject> fromPacked = CreateStoredObject(s.kind);
        // Loads from the bytes built by hand, not from those Pack has just written, so an error
        // made alike in storing and loading cannot cancel out.
        buf.assign(packed.begin(), packed.end());
        EXPECT_EQ(fromPacked->Pack(false, buf.data()), int(packed.size()));
        // Compares with the record of what this form can carry, so values it omits must hold their
        // constructor defaults.
        EXPECT_EQ(WrittenRecord(*fromPacked), SynthRecord(LoadedFrom(s, false)));

        CQelMemFile file;
        {
            CQelArchive ar(&file, CQelArchive::store);
            o.Serialize(ar);
            ar.Close();
        }
        EXPECT_EQ(file.GetData(), ArchiveForm(s));
        std::unique_ptr<CVisStoredObject> fromArchive = CreateStoredObject(s.kind);
        CQelMemFile in(ArchiveForm(s));
        CQelArchive ar(&in, CQelArchive::load);
        fromArchive->Serialize(ar);
        EXPECT_EQ(ar.BytesRemaining(), 0u);
        EXPECT_EQ(WrittenRecord(*fromArchive), SynthRecord(LoadedFrom(s, true)));
    }
    // std::unique removes only neighbouring duplicates, so the kinds are sorted first. The count
    // then confirms that the cases reach all 11 kinds.
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    EXPECT_EQ(kinds.size(), 11u);
}
