// The map object record codec: any bytes bound in place, copied and read with an older layout
// list; a record taken is written back byte for byte, its copy and clone agree with the view,
// and the geometry every view asks of an object (bounds, distance, containment, rectangle
// test, checksum) runs on whatever the record holds.
//
// Input: one byte choosing a kind of the older layout list, one signed byte added to that
// kind's stored size, then the record bytes. With the first byte's top bit set the record is
// instead a sound one of the kind it names (of the 11, in stored order) and the rest are edits
// (two bytes of position, one of value), so that damage inside sound records is reached.

#include "map/MapDb.h"
#include "map/VisObject.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "core/Rc5Crypter.h"
#include "tools/MapSynth.h"

#include "FuzzSupport.h"

#include <cstdlib>
#include <memory_resource>

namespace {

const CRc5Crypter& Crypter()
{
    static const CRc5Crypter crypter{CCipherKeys{}};
    return crypter;
}

QByteArray Written(const CVisObject& o)
{
    CMapDb db(Crypter());
    o.WriteRecord(&db);
    return QByteArray(reinterpret_cast<const char*>(db.GetBuffer()), db.GetWrittenSize());
}

uint32_t Crc(const CVisObject& o)
{
    uint32_t crc = 0;
    o.UpdateCrc(&crc);
    return crc;
}

// What a view asks of the objects it shows, near and far from the object.
void Ask(CVisObject& o)
{
    CMapRect rc;
    o.GetBounds(nullptr, rc);
    const int64_t cx = int64_t(rc.x) + rc.width / 2, cy = int64_t(rc.y) + rc.height / 2;
    const QPoint centre(int32_t(std::clamp<int64_t>(cx, INT32_MIN, INT32_MAX)),
                        int32_t(std::clamp<int64_t>(cy, INT32_MIN, INT32_MAX)));
    for (const QPoint& pt : {centre, QPoint(rc.x, rc.y), QPoint(0, 0), QPoint(INT32_MIN, INT32_MAX)})
    {
        (void)o.DistanceTo(pt, 50000);
        (void)o.ContainsPoint(pt);
    }
    (void)o.IntersectsRect(CMapRect{rc.x, rc.y, 1000, 1000});
    (void)o.IntersectsRect(CMapRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
}

// One sound record of each stored kind, in the order of the layout list.
const std::vector<QByteArray>& SoundRecords()
{
    static const std::vector<QByteArray> records = [] {
        const SynthGroupContent g = SynthGroupObjects(1000, 2000, 300000, 200000, 44, 2, 9);
        std::vector<QByteArray> out;
        for (uint8_t kind : {2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14})
            for (const SynthObject& o : g.objects)
                if (o.kind == kind)
                {
                    out.push_back(SynthRecord(o));
                    break;
                }
        return out;
    }();
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool bInit = [] {
        FuzzFolder();
        g_strLogFile = QStringLiteral("/dev/null");
        return true;
    }();
    (void)bInit;
    if (size < 2)
        return 0;
    CVisMapState state;
    QByteArray input(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    if (data[0] & 0x80)
    {
        const std::vector<QByteArray>& sound = SoundRecords();
        QByteArray edited = sound[size_t((data[0] & 0x7F) % sound.size())];
        for (qsizetype i = 0; i + 3 <= input.size(); i += 3)
            edited[(uint8_t(input[i]) | uint8_t(input[i + 1]) << 8) % edited.size()] = input[i + 2];
        input = edited;
    }
    // An exact copy of the record, so that a read past it is caught.
    const size_t n = size_t(input.size());
    std::unique_ptr<uint8_t[]> record(new uint8_t[n ? n : 1]);
    memcpy(record.get(), input.constData(), n);
    const QByteArray bytes(reinterpret_cast<const char*>(record.get()), qsizetype(n));

    // Bound in place and copied: the same record size, the same bytes back, the same checksum.
    size_t nView = 0, nCopy = 0;
    bool bView = false;
    {
        std::pmr::monotonic_buffer_resource arena;
        CVisObject* pView = nullptr;
        try
        {
            pView = state.BindRecord(record.get(), n, nView, arena);
            bView = true;
        }
        catch (const CMapDbException&)
        {
        }
        if (pView)
        {
            if (nView == 0 || nView > n || Written(*pView) != bytes.left(qsizetype(nView)))
                std::abort();
            std::unique_ptr<CVisObject> copy;
            try
            {
                copy = state.CopyRecord(record.get(), n, nCopy);
            }
            catch (const CMapDbException&)
            {
                std::abort();  // the copy refuses what the view took
            }
            if (nCopy != nView || Written(*copy) != Written(*pView) || Crc(*copy) != Crc(*pView))
                std::abort();
            const std::unique_ptr<CVisObject> clone = pView->Clone();
            if (!clone->IsSame(*pView))
                std::abort();
            Ask(*pView);
            Ask(*clone);
            pView->~CVisObject();
        }
    }
    if (!bView)
    {
        try
        {
            state.CopyRecord(record.get(), n, nCopy);
            std::abort();  // the view refused what the copy takes
        }
        catch (const CMapDbException&)
        {
        }
    }

    // An older layout list: one kind's stored size moved by the second byte.
    std::vector<CVisObjVerInfo> versions = {{2, 1, 28},  {3, 1, 67},  {5, 1, 29},  {7, 1, 29},
                                            {8, 2, 33},  {9, 2, 63},  {10, 1, 52}, {11, 1, 31},
                                            {12, 4, 43}, {13, 2, 46}, {14, 1, 41}};
    CVisObjVerInfo& v = versions[size_t(data[0] % versions.size())];
    v.dwSize = uint32_t(std::max(0, int(v.dwSize) + int(int8_t(data[1]))));
    try
    {
        size_t nOld = 0;
        std::unique_ptr<CVisObject> old = state.BindOldRecord(record.get(), n, nOld, versions);
        if (nOld > n)
            std::abort();
        (void)Written(*old);
        (void)Crc(*old);
        Ask(*old);
    }
    catch (const CMapDbException&)
    {
    }
    (void)state.GetMinRecordSize(&versions);
    return 0;
}
