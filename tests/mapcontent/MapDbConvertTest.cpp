// Conversion of map databases of versions 1 to 5 and the upgrade of old object records: the
// converted file holds the same objects as the version-6 file of the same description, and a
// failure at any step leaves the old file as it was.

#include "mapcontent/VisMapState.h"

#include "map/MapDb.h"
#include "map/VectorMap.h"

#include "core/AtomicFile.h"
#include "core/Rc5Crypter.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"
#include "tools/MapSynth.h"

#include <QDir>

#include <cerrno>
#include <map>

namespace {

CCipherKeys TestKeys()
{
    return SteppedMapKeys(0x77, 9, 0x11111111u, 0x22222222u);
}

// Every group's records as written, level by level.
struct CObjectsOf
{
    std::vector<QByteArray> records;
    std::vector<CMapRect> rects;
    std::vector<std::array<uint32_t, 37>> crcs;
};

class MapDbConvertTest : public TempDirTest
{
protected:
    MapDbConvertTest() : m_crypter(TestKeys()) {}

    void SetUp() override
    {
        TempDirTest::SetUp();
        CMapDb::SetQuestionHook([](const QString&) { return true; });
    }
    void TearDown() override
    {
        CMapDb::SetQuestionHook(nullptr);
        SetAtomicIoFaultHook(nullptr);
        TempDirTest::TearDown();
    }

    QString Write(const SynthMapDb& db, const QString& name, SynthLayout* pLayout = nullptr)
    {
        const QString path = Path(name);
        EXPECT_TRUE(WriteSynthMapDbFile(path, db, m_crypter, pLayout));
        return path;
    }

    std::unique_ptr<CMapDb> OpenDb(const QString& path, bool* pOk)
    {
        auto db = std::make_unique<CMapDb>(m_crypter);
        db->m_makeCodec = [] { return std::make_unique<CVisMapState>(); };
        *pOk = db->Open(path, 0);
        return db;
    }

    CObjectsOf Objects(const QString& path)
    {
        CObjectsOf out;
        bool ok = false;
        auto db = OpenDb(path, &ok);
        EXPECT_TRUE(ok);
        if (!ok)
            return out;
        EXPECT_EQ(db->m_header.m_dwVersion, 6u);
        CVectorMap map(std::make_unique<CVisMapState>());
        map.SerializeResources(*db);
        for (const auto& level : map.m_levels)
            for (const auto& g : level->m_groups)
            {
                out.rects.push_back(g->GetRect());
                out.crcs.push_back(g->m_layerCrcs);
                EXPECT_TRUE(g->Load(*db, *map.GetObjectCodec()));
                for (const CVisObject* o : g->GetObjects())
                {
                    CMapDb buffer(m_crypter);
                    o->WriteRecord(&buffer);
                    out.records.emplace_back(reinterpret_cast<const char*>(buffer.GetBuffer()), buffer.GetWrittenSize());
                }
                g->Unload(db.get(), true);
            }
        return out;
    }

    void ExpectSameObjects(const CObjectsOf& a, const CObjectsOf& b)
    {
        ASSERT_EQ(a.records.size(), b.records.size());
        EXPECT_GT(a.records.size(), 0u);
        for (size_t i = 0; i < a.records.size(); ++i)
            EXPECT_TRUE(a.records[i] == b.records[i]) << i;
        EXPECT_EQ(a.rects, b.rects);
        EXPECT_EQ(a.crcs, b.crcs);
    }

    int AsideFiles() const
    {
        int n = 0;
        for (const QString& name : QDir(Dir()).entryList(QDir::Files))
            n += IsAsideFileName(name);
        return n;
    }

    CRc5Crypter m_crypter;
};

SynthMap City(int split, uint32_t version)
{
    SynthCityParams p;
    p.levels = 3;
    p.split = split;
    p.objectsPerGroup = 33;
    p.gridSize = 2;
    SynthMap map = SynthCity(p);
    map.fileVersion = version;
    return map;
}

// One level: a group of areas in the 39-byte layout that outgrows its block once upgraded, a
// small group, and a free run of two blocks after them.
SynthMapDb OldAreaFile(bool bFreeRun, SynthMap* pMap)
{
    SynthMap map;
    SynthLevel level;
    SynthMapGroup big, small;
    big.width = big.height = small.width = small.height = 1000;
    small.x = 1000;
    for (int i = 0; i < 1050; ++i)
    {
        SynthObject a;
        a.kind = 12;
        a.layer = 1;
        a.id = i + 1;
        a.points = {{i, 0}, {i, 5}};
        a.types = {0, 1};
        a.oldArea = true;
        big.content.objects.push_back(a);
    }
    small.content = SynthGroupObjects(1000, 0, 1000, 1000, 22, 2, 7);
    for (SynthObject& o : small.content.objects)
        o.oldArea = o.kind == 12;
    level.groups = {big, small};
    map.levels = {level};
    SynthMapDb db = BuildSynthMapDb(map);
    db.objectVersions[8] = {12, 3, 39};
    SynthGroup filler;
    filler.blockSize = 2 * 65536;
    db.groups.push_back(filler);
    const SynthLayout layout = PlanSynthMapDb(db);
    db.blockCount = int32_t(layout.fileSize / 65536);
    if (bFreeRun)
        for (uint32_t b = layout.groups[2].first / 65536; b < layout.groups[2].first / 65536 + 2; ++b)
            db.bitmap[b / 8] |= uint8_t(1u << (b % 8));
    for (SynthMapGroup& g : map.levels[0].groups)
        for (SynthObject& o : g.content.objects)
            o.oldArea = false;
    *pMap = map;
    return db;
}

}  // namespace

TEST_F(MapDbConvertTest, OldVersionsConvertInPlaceOrRebuiltWithTheSameObjects)
{
    struct Case
    {
        uint32_t version;
        int split;
        bool inPlace;
    };
    // Small maps keep their blocks where they are; a map with 400 groups outgrows its first
    // 65536 bytes once the group headers carry their per-layer part, and is rebuilt.
    const Case cases[] = {{5, 2, true}, {4, 2, true}, {3, 2, true}, {2, 2, true}, {1, 2, true},
                          {5, 10, false}, {2, 10, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " split " << c.split);
        SynthLayout old;
        SynthMapDb oldDb = BuildSynthMapDb(City(c.split, c.version));
        const QString path = Write(oldDb, QStringLiteral("area1.ndb"), &old);
        const QString reference = Write(BuildSynthMapDb(City(c.split, 6)), QStringLiteral("area2.ndb"));
        {
            bool ok = false;
            auto db = OpenDb(path, &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(db->m_header.m_dwVersion, 6u);
            EXPECT_EQ(db->m_header.m_dwFirstBlockOffset == old.firstBlockOffset, c.inPlace);
            if (c.inPlace)
            {
                // The blocks are untouched.
                const QByteArray now = ReadFileBytes(path);
                const QByteArray before = BuildSynthMapDb(oldDb, m_crypter);
                EXPECT_TRUE(now.mid(qsizetype(old.firstBlockOffset)) == before.mid(qsizetype(old.firstBlockOffset)));
            }
        }
        ExpectSameObjects(Objects(path), Objects(reference));
        EXPECT_EQ(AsideFiles(), 0);
    }
}

TEST_F(MapDbConvertTest, UpgradeMovesGrownGroupsThroughTheBitmapOrToTheEnd)
{
    for (bool bFreeRun : {true, false})
    {
        SCOPED_TRACE(bFreeRun);
        SynthMap map;
        SynthLayout layout;
        const QString path = Write(OldAreaFile(bFreeRun, &map), QStringLiteral("area1.ndb"), &layout);
        const QString reference = Write(BuildSynthMapDb(map), QStringLiteral("area2.ndb"));
        {
            bool ok = false;
            auto db = OpenDb(path, &ok);
            ASSERT_TRUE(ok);
            CVectorMap model;
            model.SerializeResources(*db);
            const CMapGroup& big = *model.m_levels[0]->m_groups[0];
            const CMapGroup& small = *model.m_levels[0]->m_groups[1];
            EXPECT_EQ(big.m_nBlockSize, 2 * 65536);
            const uint32_t expected = bFreeRun ? layout.groups[2].first : uint32_t(layout.fileSize);
            EXPECT_EQ(uint32_t(big.m_nBlockOffset), expected);
            EXPECT_EQ(uint32_t(small.m_nBlockOffset), layout.groups[1].first);  // same size: same place
            EXPECT_EQ(db->m_header.m_objVersions[8].dwSize, 43u);
            // The old blocks of the moved group are free, its new ones claimed.
            EXPECT_TRUE(db->IsBlockFree(int(layout.groups[0].first / 65536)));
            EXPECT_FALSE(db->IsBlockFree(int(expected / 65536)));
        }
        ExpectSameObjects(Objects(path), Objects(reference));
    }
}

TEST_F(MapDbConvertTest, AFailureAtAnyStepLeavesTheOriginal)
{
    struct Case
    {
        const char* name;
        SynthMapDb db;
    };
    SynthMap map;
    const std::vector<Case> cases = {
        {"in place", BuildSynthMapDb(City(2, 5))},
        {"rebuilt", BuildSynthMapDb(City(10, 3))},
        {"upgrade", OldAreaFile(true, &map)},
    };
    const EAtomicIo ops[] = {EAtomicIo::create, EAtomicIo::write, EAtomicIo::shortWrite, EAtomicIo::sync,
                             EAtomicIo::close, EAtomicIo::rename};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.db, QStringLiteral("area1.ndb"));
        const QByteArray original = ReadFileBytes(path);
        // How often each step runs in a whole rewrite.
        std::map<EAtomicIo, int> counts;
        SetAtomicIoFaultHook([&](EAtomicIo op, const QString&) {
            ++counts[op];
            return 0;
        });
        {
            bool ok = false;
            OpenDb(path, &ok);
            ASSERT_TRUE(ok);
        }
        ASSERT_GT(counts[EAtomicIo::write], 0);
        int injected = 0;
        for (EAtomicIo op : ops)
        {
            // The first calls, then calls spread up to the last one.
            const int total = std::max(counts[op], 1);
            std::vector<int> calls;
            for (int k = 0; k < total; ++k)
                if (k < 6 || k == total - 1 || k % std::max(1, total / 6) == 0)
                    calls.push_back(k);
            for (int k : calls)
            {
                SCOPED_TRACE(testing::Message() << "step " << int(op) << " call " << k);
                WriteFileBytes(path, original);
                int seen = 0;
                SetAtomicIoFaultHook([&](EAtomicIo o, const QString&) {
                    if (o == op)
                        return seen++ == k ? ENOSPC : 0;
                    return 0;
                });
                bool ok = true;
                OpenDb(path, &ok);
                if (seen > k)
                {
                    ++injected;
                    EXPECT_FALSE(ok);
                    EXPECT_TRUE(ReadFileBytes(path) == original);
                }
                EXPECT_EQ(AsideFiles(), 0);
            }
        }
        SetAtomicIoFaultHook(nullptr);
        EXPECT_GE(injected, 2 * int(std::size(ops)));
        // Without a fault the rewrite goes through.
        WriteFileBytes(path, original);
        bool ok = false;
        OpenDb(path, &ok);
        EXPECT_TRUE(ok);
    }
}

// A record that fails to bind after sound ones, met while an old map is converted on opening:
// the conversion stops cleanly (objects bound before it are destroyed while their storage is
// still there) and the old file stays as it was.
TEST_F(MapDbConvertTest, ADamagedRecordStopsTheConversionAndLeavesTheOriginal)
{
    for (uint32_t version : {5u, 3u})
        for (int index : {0, 2, 5})
        {
            SCOPED_TRACE(testing::Message() << "version " << version << ", record " << index);
            SynthMap map = City(2, version);
            SynthMapGroup& g = map.levels[1].groups[0];
            QByteArray body = SynthGroupBody(g.content);
            int at = 4 + 4 * int(g.content.objects.size());
            for (int k = 0; k < index; ++k)
                at += int(SynthRecord(g.content.objects[size_t(k)]).size());
            body[at + 4] = 6;  // no such kind
            g.bodyOverride = body;
            const QString path = Write(BuildSynthMapDb(map), QStringLiteral("area1.ndb"));
            const QByteArray original = ReadFileBytes(path);
            bool ok = true;
            OpenDb(path, &ok);
            EXPECT_FALSE(ok);
            EXPECT_TRUE(ReadFileBytes(path) == original);
            EXPECT_EQ(AsideFiles(), 0);
        }
}

// Group sizes from the file can take the sum of a group's child areas past the 64-bit range, up
// or down: such a group is not covered, in a file read as it is and in one converted from an
// older version; children that tile a group of the largest size still cover it.
TEST_F(MapDbConvertTest, ChildAreasPastTheIntegerRangeCoverNothing)
{
    constexpr int32_t x0 = -(1 << 30), y0 = -(1 << 30);
    auto group = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        SynthMapGroup g;
        g.x = x;
        g.y = y;
        g.width = w;
        g.height = h;
        return g;
    };
    const SynthMapGroup whole = group(x0, y0, INT32_MAX, INT32_MAX);
    struct Case
    {
        const char* name;
        std::vector<SynthMapGroup> children;
        int32_t covered;
    } const cases[] = {
        {"three the parent's size", {whole, whole, whole}, 0},
        {"three of negative area", std::vector<SynthMapGroup>(3, group(x0, y0, INT32_MIN, INT32_MAX)), 0},
        {"two that tile it", {group(x0, y0, 1 << 30, INT32_MAX), group(x0 + (1 << 30), y0, INT32_MAX - (1 << 30), INT32_MAX)}, 1},
    };
    for (const Case& c : cases)
        for (uint32_t version : {6u, 5u})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", version " << version);
            SynthMap map;
            map.fileVersion = version;
            SynthLevel top, fine;
            top.groups = {whole};
            fine.groups = c.children;
            map.levels = {top, fine};
            const QString path = Write(BuildSynthMapDb(map), QStringLiteral("area1.ndb"));
            bool ok = false;
            auto db = OpenDb(path, &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(db->m_header.m_dwVersion, 6u);
            CVectorMap model(std::make_unique<CVisMapState>());
            model.SerializeResources(*db);
            const CMapGroup& parent = *model.m_levels[0]->m_groups[0];
            EXPECT_EQ(parent.m_children.size(), c.children.size());
            EXPECT_EQ(parent.m_bCovered, c.covered);
        }
}
