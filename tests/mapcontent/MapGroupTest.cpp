// The map model over a synthetic city with the map content's codec: loading every group,
// writing blocks and the resource section back, level linking, the choice of visible groups
// and damaged blocks.

#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/MapDb.h"
#include "map/MapViewport.h"
#include "map/RectList.h"
#include "map/VectorMap.h"

#include "core/Crc32.h"
#include "core/Rc5Crypter.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"
#include "tools/GeoDictSynth.h"
#include "tools/MapSynth.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <tuple>

namespace {

CCipherKeys TestKeys()
{
    return SteppedMapKeys(0x5A, 13, 0x01020304u, 0xA0B0C0D0u);
}

class MapGroupTest : public TempDirTest
{
protected:
    MapGroupTest() : m_crypter(TestKeys()) {}

    // Writes the map, opens it and reads its resource section.
    void Open(const SynthMap& map, int nEdit = 0)
    {
        m_synth = map;
        m_db = BuildSynthMapDb(map);
        m_path = Path(QStringLiteral("area1.ndb"));
        ASSERT_TRUE(WriteSynthMapDbFile(m_path, m_db, m_crypter, &m_layout));
        m_pDb = std::make_unique<CMapDb>(m_crypter);
        ASSERT_TRUE(m_pDb->Open(m_path, nEdit));
        m_pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        m_pMap->SerializeResources(*m_pDb);
    }

    // The nearest-place search's candidates around pt, as it gathers them over the first
    // level's groups: these maps have no names dictionary, so no candidate names a place and
    // the search itself finds none.
    bool CandidatesNear(const QPoint& pt) const
    {
        CFoundCloseObjList found;
        bool bAny = false;
        for (const auto& g : m_pMap->m_levels.front()->m_groups)
            bAny = g->FindCloseObjects(*m_pDb, *m_pMap->GetObjectCodec(), pt, found) || bAny;
        return bAny && !found.empty();
    }

    std::vector<CMapGroup*> AllGroups() const
    {
        std::vector<CMapGroup*> out;
        for (const auto& l : m_pMap->m_levels)
            for (const auto& g : l->m_groups)
                out.push_back(g.get());
        return out;
    }
    std::vector<const SynthMapGroup*> AllSynthGroups() const
    {
        std::vector<const SynthMapGroup*> out;
        for (const SynthLevel& l : m_synth.levels)
            for (const SynthMapGroup& g : l.groups)
                out.push_back(&g);
        return out;
    }

    // Writes the group's block with a fresh database and returns its bytes.
    QByteArray WriteGroup(CMapGroup& g)
    {
        CMapDb out(m_crypter);
        const QString path = Path(QStringLiteral("out.ndb"));
        EXPECT_TRUE(out.CreateNew(path, 818));
        out.Seek(0);
        g.Write(out);
        out.Close();
        return ReadFileBytes(path);
    }

    // Another database over content, written to a file of its own and opened in edit mode nEdit,
    // and a map object over its resources.
    struct CSecondMap
    {
        std::unique_ptr<CMapDb> pDb;
        std::unique_ptr<CVectorMap> pMap;
    };
    ::testing::AssertionResult OpenSecond(const QString& name, const SynthMapDb& content, int nEdit, CSecondMap& out)
    {
        const QString path = Path(name);
        if (!WriteSynthMapDbFile(path, content, m_crypter))
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        out.pDb = std::make_unique<CMapDb>(m_crypter);
        if (!out.pDb->Open(path, nEdit))
            return ::testing::AssertionFailure() << "cannot open " << path.toStdString();
        out.pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        out.pMap->SerializeResources(*out.pDb);
        return ::testing::AssertionSuccess();
    }

    QString LogText() const { return QString::fromLatin1(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }

    CRc5Crypter m_crypter;
    SynthMap m_synth;
    SynthMapDb m_db;
    SynthLayout m_layout;
    QString m_path;
    std::unique_ptr<CMapDb> m_pDb;
    std::unique_ptr<CVectorMap> m_pMap;
};

SynthCityParams SmallCity()
{
    SynthCityParams p;
    p.levels = 3;
    p.split = 2;
    p.objectsPerGroup = 44;
    p.gridSize = 3;
    p.size = 1 << 20;
    return p;
}

}  // namespace

TEST_F(MapGroupTest, CityLoadsEveryGroupAndWritesTheSameBytesBack)
{
    Open(SynthCity(SmallCity()));
    ASSERT_EQ(m_pMap->m_levels.size(), 3u);
    const auto groups = AllGroups();
    const auto synth = AllSynthGroups();
    ASSERT_EQ(groups.size(), synth.size());
    ASSERT_EQ(groups.size(), 1u + 4u + 15u);
    bool kinds[16] = {};
    for (size_t i = 0; i < groups.size(); ++i)
    {
        SCOPED_TRACE(i);
        CMapGroup& g = *groups[i];
        const SynthGroupContent& s = synth[i]->content;
        // The header's per-layer part as stored.
        std::array<uint16_t, 37> ends;
        std::array<uint32_t, 37> crcs;
        SynthLayerIndex(s, ends, crcs);
        EXPECT_EQ(g.m_layerEnds, ends);
        EXPECT_EQ(g.m_layerCrcs, crcs);

        ASSERT_TRUE(g.Load(*m_pDb, *m_pMap->GetObjectCodec()));
        EXPECT_TRUE(g.IsLoaded());
        EXPECT_EQ(g.m_bOwnCopy, 0);
        ASSERT_EQ(g.GetObjectCount(), int(s.objects.size()));
        for (int k = 0; k < g.GetObjectCount(); ++k)
        {
            EXPECT_EQ(g.GetObject(k)->m_nId, s.objects[size_t(k)].id);
            kinds[g.GetObject(k)->m_nKind] = true;
        }
        // The index rebuilt from the objects gives the stored values.
        g.m_layerEnds.fill(0);
        g.m_layerCrcs.fill(0);
        g.BuildLayerIndex();
        EXPECT_EQ(g.m_layerEnds, ends);
        EXPECT_EQ(g.m_layerCrcs, crcs);

        // Written back: the stored body, zero padding to the block size, the block CRC.
        const QByteArray block = WriteGroup(g);
        ASSERT_EQ(block.size(), g.m_nBlockSize);
        QByteArray body = SynthGroupBody(s);
        body.append(QByteArray(block.size() - 16 - body.size(), '\0'));
        EXPECT_TRUE(block.mid(16) == body);
        uint32_t crc = 0;
        CalcCrc32(block.constData() + 16, int32_t(block.size() - 16), &crc);
        uint32_t stored;
        memcpy(&stored, block.constData(), 4);
        EXPECT_EQ(stored, crc);
        EXPECT_EQ(g.GetBlockSize(), 65536);
        g.Unload(m_pDb.get(), false);
        EXPECT_FALSE(g.IsLoaded());
    }
    EXPECT_EQ(m_pDb->GetMappedCount(), 0);
    for (int k : {2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14})
        EXPECT_TRUE(kinds[k]) << k;
}

TEST_F(MapGroupTest, EditingModeKeepsCopiesAndWritesTheSameBytes)
{
    Open(SynthCity(SmallCity()), 1);
    CMapGroup& g = *m_pMap->m_levels[2]->m_groups[3];
    const SynthGroupContent& s = m_synth.levels[2].groups[3].content;
    ASSERT_TRUE(g.Load(*m_pDb, *m_pMap->GetObjectCodec()));
    EXPECT_EQ(g.m_bOwnCopy, 1);
    EXPECT_EQ(m_pDb->GetMappedCount(), 0);
    // Selected objects are stored without the bit and keep it in memory.
    g.GetObject(0)->m_nFlags |= VISFLAG_SELECTED;
    const QByteArray block = WriteGroup(g);
    EXPECT_TRUE(g.GetObject(0)->m_nFlags & VISFLAG_SELECTED);
    QByteArray body = SynthGroupBody(s);
    body.append(QByteArray(block.size() - 16 - body.size(), '\0'));
    EXPECT_TRUE(block.mid(16) == body);
    // Copies stay loaded unless forced.
    g.Unload(m_pDb.get(), false);
    EXPECT_TRUE(g.IsLoaded());
    g.Unload(m_pDb.get(), true);
    EXPECT_FALSE(g.IsLoaded());
}

TEST_F(MapGroupTest, ResourceSectionReadsAndWritesBackApartFromPadding)
{
    Open(SynthCity(SmallCity()));
    EXPECT_EQ(m_pMap->m_rcMap, (CMapRect{0, 0, 1 << 20, 1 << 20}));
    EXPECT_EQ(m_pMap->m_pFonts->GetCount(), 4);
    EXPECT_EQ(m_pMap->m_nLabelFont, 2);
    EXPECT_EQ(m_pMap->m_nLabelFont2, 3);
    EXPECT_EQ(m_pMap->m_layers[22]->m_dwFill, 0xFFCC0033u);
    EXPECT_EQ(m_pMap->m_layers[5]->m_crGreyGdiPen, CMapLayer::GreyOf(m_pMap->m_layers[5]->m_crGdiPen) & 0xFFFFFF);
    int w = 0, h = 0;
    m_pMap->GetFullViewSize(w, h);
    EXPECT_EQ(w, 1 << 20);

    // Written at the source file's resource offset: the same bytes, then padding to the
    // next 65536 boundary of the file offset.
    const uint32_t offset = m_layout.resourceOffset;
    CMapDb out(m_crypter);
    const QString path = Path(QStringLiteral("res.ndb"));
    ASSERT_TRUE(out.CreateNew(path, 818));
    out.Seek(offset);
    m_pMap->SerializeResources(out);
    out.Close();
    const QByteArray written = ReadFileBytes(path).mid(int(offset));
    EXPECT_EQ((offset + uint64_t(written.size())) % 65536, 0u);
    EXPECT_TRUE(written.left(m_db.resource.size()) == m_db.resource);
    EXPECT_EQ(m_pMap->GetLayerPartSize() + m_pMap->GetLevelPartSize() + m_pMap->GetFontPartSize(),
              int(m_db.resource.size()));
}

TEST_F(MapGroupTest, LevelLinksAndCoveredFlags)
{
    Open(SynthCity(SmallCity()));
    const auto& levels = m_pMap->m_levels;
    EXPECT_EQ(levels[0]->m_pFiner, levels[1].get());
    EXPECT_EQ(levels[1]->m_pCoarser, levels[0].get());
    EXPECT_EQ(levels[2]->m_pFiner, nullptr);
    struct Case
    {
        int level, group, children, covered;
    };
    // Level 1's last group lacks one child (the hole).
    const Case cases[] = {{0, 0, 4, 1}, {1, 0, 4, 1}, {1, 2, 4, 1}, {1, 3, 3, 0}, {2, 0, 0, 0}, {2, 14, 0, 0}};
    for (const Case& c : cases)
    {
        const CMapGroup& g = *levels[size_t(c.level)]->m_groups[size_t(c.group)];
        EXPECT_EQ(int(g.m_children.size()), c.children) << c.level << "/" << c.group;
        EXPECT_EQ(g.m_bCovered, c.covered) << c.level << "/" << c.group;
        for (const CMapGroup* child : g.m_children)
            EXPECT_EQ(child->m_pParent, &g);
    }
    EXPECT_EQ(levels[0]->m_groups[0]->m_pParent, nullptr);
    // Children that tile their parent in another arrangement cover it too.
    SynthMap map;
    SynthLevel top, fine;
    top.groups.resize(1);
    top.groups[0].width = 100;
    top.groups[0].height = 100;
    for (auto r : {std::array<int, 4>{0, 0, 100, 30}, {0, 30, 40, 70}, {40, 30, 60, 70}})
    {
        SynthMapGroup g;
        g.x = r[0];
        g.y = r[1];
        g.width = r[2];
        g.height = r[3];
        fine.groups.push_back(g);
    }
    map.levels = {top, fine};
    m_pMap.reset();
    m_pDb.reset();
    Open(map);
    EXPECT_EQ(m_pMap->m_levels[0]->m_groups[0]->m_bCovered, 1);
}

TEST_F(MapGroupTest, ChoiceOfVisibleGroups)
{
    SynthCityParams p = SmallCity();
    p.split = 4;  // level 2: 16 children per covered group of level 1
    p.objectsPerGroup = 22;
    const int32_t s = 1 << 20;
    SynthMap city = SynthCity(p);
    city.levels[2].maxViewWidth = city.levels[2].maxViewHeight = s / 2;
    Open(city);
    struct Case
    {
        const char* name;
        CMapRect view;
        std::vector<std::pair<int, int>> groups;  // level, index
    };
    std::vector<std::pair<int, int>> first12;
    for (int i = 0; i < 12; ++i)
        first12.push_back({2, i});
    const std::vector<Case> cases = {
        {"whole map: the first level", {0, 0, s, s}, {{0, 0}}},
        {"inside one group of level 1: the first 12 of its 16 children", {10, 10, s / 2 - 20, s / 2 - 20}, first12},
        {"inside the uncovered group: the group itself", {s / 2 + 10, s / 2 + 10, s / 4, s / 4}, {{1, 3}}},
        {"inside one group of level 2", {s / 2 + 10, 10, s / 16, s / 16}, {{2, 16}}},
        {"across a covered and the uncovered group", {s / 2 + 10, s / 4, s / 8, s / 2},
         {{2, 24}, {2, 25}, {2, 28}, {2, 29}, {1, 3}}},
        {"the whole map again", {0, 0, s, s}, {{0, 0}}},
        {"outside the map", {-s, -s, 100, 100}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int n = m_pMap->ChooseVisibleGroups(*m_pDb, c.view);
        ASSERT_EQ(n, int(c.groups.size()));
        for (int i = 0; i < n; ++i)
        {
            const auto [level, index] = c.groups[size_t(i)];
            EXPECT_EQ(m_pMap->m_visibleGroups[size_t(i)], m_pMap->m_levels[size_t(level)]->m_groups[size_t(index)].get())
                << i;
            EXPECT_TRUE(m_pMap->m_visibleGroups[size_t(i)]->IsLoaded());
        }
        for (int i = n; i < CVectorMap::c_nMaxVisibleGroups; ++i)
            EXPECT_EQ(m_pMap->m_visibleGroups[size_t(i)], nullptr);
        // Groups not chosen that hang below a chosen one were unloaded.
        int loaded = 0;
        for (CMapGroup* g : AllGroups())
            loaded += g->IsLoaded() && g->m_pLevel && std::find(m_pMap->m_visibleGroups.begin(),
                                                               m_pMap->m_visibleGroups.end(), g) == m_pMap->m_visibleGroups.end();
        if (std::string(c.name).find("whole") != std::string::npos)
        {
            EXPECT_EQ(loaded, 0);
        }
    }
}

TEST_F(MapGroupTest, VisibleMarksComeFromTheCellsThatMeetTheView)
{
    Open(SynthCity(SmallCity()));
    CMapGroup& g = *m_pMap->m_levels[2]->m_groups[0];
    const SynthGroupContent& s = m_synth.levels[2].groups[0].content;
    ASSERT_TRUE(g.Load(*m_pDb, *m_pMap->GetObjectCodec()));
    const SynthCell& c0 = s.cells[0];
    g.MarkVisibleObjects({c0.x + 1, c0.y + 1, 10, 10});
    int visible = 0;
    for (int i = 0; i < g.GetObjectCount(); ++i)
    {
        const bool listed = std::find(c0.indexes.begin(), c0.indexes.end(), uint16_t(i)) != c0.indexes.end();
        EXPECT_EQ(bool(g.GetObject(i)->m_nFlags & VISFLAG_VISIBLE), listed) << i;
        visible += listed;
    }
    EXPECT_GT(visible, 0);
    // Empty cells are null.
    int empty = 0;
    for (int i = 0; i < g.m_nRows; ++i)
        for (int j = 0; j < g.m_nCols; ++j)
            empty += s.cells[size_t(i * g.m_nCols + j)].empty ? (g.GetCell(i, j) == nullptr ? 1 : -100) : 0;
    EXPECT_GE(empty, 0);
}

TEST_F(MapGroupTest, DamagedBlocksAreSkippedWithALogLine)
{
    SynthMap map;
    SynthLevel level;
    level.maxViewWidth = level.maxViewHeight = 1 << 20;
    const SynthGroupContent good = SynthGroupObjects(0, 0, 1000, 1000, 22, 2, 3);
    const QByteArray body = SynthGroupBody(good);
    auto put32 = [](QByteArray b, int at, uint32_t v) {
        memcpy(b.data() + at, &v, 4);
        return b;
    };
    // Offsets inside the body: object count, first record, the grid after the records.
    int gridAt = 4 + 4 * 22;
    for (const SynthObject& o : good.objects)
        gridAt += int(SynthRecord(o).size());
    const int firstCell = gridAt + 8 + 4 * 4;
    struct Case
    {
        const char* name;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"object count past the block", put32(body, 0, 0x40000000u)},
        // 12000 table slots fit in the block, 12000 records of even the smallest kind do not.
        {"object count the block cannot hold", put32(body, 0, 12000u)},
        {"unknown kind", [&] { QByteArray b = body; b[4 + 4 * 22 + 4] = 6; return b; }()},
        {"point count past the block", put32(body, 4 + 4 * 22 + 16, 0x7FFFFFF0u)},
        {"grid past the block", put32(body, gridAt, 0x10000u)},
        {"cell index count negative", [&] { QByteArray b = body; b[firstCell + 22] = char(0xFF); b[firstCell + 23] = char(0xFF); return b; }()},
        {"cell index above the objects", [&] { QByteArray b = body; b[firstCell + 28] = char(0x50); b[firstCell + 29] = 0; return b; }()},
    };
    for (const Case& c : cases)
    {
        SynthMapGroup g;
        g.width = g.height = 1000;
        g.content = good;
        g.bodyOverride = c.body;
        // A body that fills the block exactly, so that nothing after it hides a bad read.
        g.bodyOverride.append(QByteArray(65536 - 16 - g.bodyOverride.size(), '\0'));
        level.groups.push_back(g);
    }
    SynthMapGroup fine;
    fine.x = 5000;
    fine.width = fine.height = 1000;
    fine.content = good;
    level.groups.push_back(fine);
    map.levels = {level};
    Open(map);
    const auto groups = AllGroups();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        try
        {
            groups[i]->Load(*m_pDb, *m_pMap->GetObjectCodec());
            ADD_FAILURE() << "no exception";
        }
        catch (const CMapDbException& e)
        {
            // A count beyond what the block can hold is refused before anything is sized by it.
            if (QByteArray(cases[i].name).startsWith("object count"))
            {
                EXPECT_TRUE(e.m_strText.endsWith(QStringLiteral(": object count"))) << e.m_strText.toStdString();
            }
        }
        EXPECT_FALSE(groups[i]->IsLoaded());
        EXPECT_EQ(m_pDb->GetMappedCount(), 0);
    }
    // The choice of groups skips them with a log line and shows the sound one.
    const int n = m_pMap->ChooseVisibleGroups(*m_pDb, {0, 0, 7000, 1000});
    EXPECT_EQ(n, 1);
    EXPECT_EQ(m_pMap->m_visibleGroups[0], groups.back());
    EXPECT_EQ(LogText().count(QStringLiteral("is skipped")), int(cases.size()));
    m_pMap->ChooseVisibleGroups(*m_pDb, {0, 0, 7000, 1000});
    EXPECT_EQ(LogText().count(QStringLiteral("is skipped")), int(cases.size()));  // not tried again
}

namespace {

// A filled square of layer 2 named by a geo id.
SynthObject Square(int32_t x, int32_t y, int32_t side, int32_t geoId)
{
    SynthObject o;
    o.kind = VISOBJ_POLYLINE;
    o.layer = 2;
    o.geoId = geoId;
    o.fillFlags = CVisPolyline::VISPOLY_FILL;
    o.points = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    o.types = {0, 1, 1, 1};
    return o;
}

// A group over (x, 0, 1000, 1000) filled by five strips, in one cell.
SynthMapGroup StripGroup(int32_t x, int32_t geoId)
{
    SynthMapGroup g;
    g.x = x;
    g.width = g.height = 1000;
    for (int i = 0; i < 5; ++i)
    {
        SynthObject o = Square(x + 200 * i, 0, 200, geoId);
        o.points = {{x + 200 * i, 0}, {x + 200 * i + 200, 0}, {x + 200 * i + 200, 1000}, {x + 200 * i, 1000}};
        o.id = i + 1;
        g.content.objects.push_back(o);
    }
    g.content.rows = g.content.cols = 1;
    SynthCell c;
    c.x = x;
    c.width = c.height = 1000;
    c.indexes = {0, 1, 2, 3, 4};
    g.content.cells = {c};
    return g;
}

}  // namespace

// A record that fails to bind after sound ones (first, middle, last; unknown kind or arrays
// past the block) costs its group and nothing else: the nearest-place search and the view
// skip the group with one log line between them, the frame draws the sound group beside it,
// in viewing mode (records bound in place) and in editing mode (copies).
TEST_F(MapGroupTest, ADamagedRecordAtAnyIndexCostsOnlyItsGroup)
{
    const QColor sand(0xF0, 0xD0, 0x80);
    struct Damage
    {
        const char* name;
        int at;  // offset inside the record
        QByteArray bytes;
    };
    const uint32_t huge = 0x7FFFFFF0u;
    const Damage damages[] = {{"unknown kind", 4, QByteArray(1, '\x06')},
                              {"points past the block", 16, QByteArray(reinterpret_cast<const char*>(&huge), 4)}};
    int nLogged = 0;
    for (int nEdit : {0, 1})
        for (int index : {0, 2, 4})
            for (const Damage& d : damages)
            {
                SCOPED_TRACE(testing::Message() << (nEdit ? "editing" : "viewing") << ", record " << index << ", "
                                                << d.name);
                SynthMap map;
                map.layers[2].gdiPen = 0x0080D0F0u;
                map.layers[2].gdiBrush = 0x0080D0F0u;
                SynthLevel level;
                level.maxViewWidth = level.maxViewHeight = 1 << 20;
                SynthMapGroup bad = StripGroup(0, 7), good = StripGroup(1000, 8);
                QByteArray body = SynthGroupBody(bad.content);
                int at = 4 + 4 * int(bad.content.objects.size());
                for (int k = 0; k < index; ++k)
                    at += int(SynthRecord(bad.content.objects[size_t(k)]).size());
                body.replace(at + d.at, d.bytes.size(), d.bytes);
                bad.bodyOverride = body + QByteArray(65536 - 16 - body.size(), '\0');
                level.groups = {bad, good};
                map.levels = {level};
                m_pMap.reset();
                m_pDb.reset();
                Open(map, nEdit);
                const auto groups = AllGroups();

                // The search near the damaged group finds the sound one and keeps nothing loaded.
                EXPECT_TRUE(CandidatesNear(QPoint(500, 500)));
                QString text;
                m_pMap->FindNearestLocation(*m_pDb, nullptr, QPoint(500, 500), text);
                EXPECT_TRUE(groups[0]->m_bDamaged);
                EXPECT_FALSE(groups[0]->IsLoaded());
                EXPECT_FALSE(groups[1]->IsLoaded());
                EXPECT_EQ(m_pDb->GetMappedCount(), 0);
                EXPECT_EQ(LogText().count(QStringLiteral("is skipped")), ++nLogged);
                EXPECT_TRUE(CandidatesNear(QPoint(500, 500)));
                EXPECT_EQ(LogText().count(QStringLiteral("is skipped")), nLogged);  // not tried again

                // The frame over both groups: the sound one drawn, the damaged one not tried again.
                const CMapViewport vp(QSize(200, 100), QPoint(0, 0), 0.1f);
                m_pMap->PrepareView(m_pDb.get(), nullptr, vp);
                EXPECT_EQ(m_pMap->m_visibleGroups[0], groups[1]);
                EXPECT_EQ(m_pMap->m_visibleGroups[1], nullptr);
                QImage image(vp.m_size, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::white);
                {
                    QPainter painter(&image);
                    m_pMap->Invalidate();
                    EXPECT_TRUE(m_pMap->Draw(painter, vp));
                }
                for (int x : {110, 150, 190})
                {
                    EXPECT_EQ(QColor(image.pixel(x, 50)), sand) << x;
                    EXPECT_EQ(QColor(image.pixel(x - 100, 50)), QColor(Qt::white)) << x - 100;
                }
                EXPECT_EQ(LogText().count(QStringLiteral("is skipped")), nLogged);
            }
}

// Address look-ups scattered over a city of 85 groups: the groups a look-up loads are released
// once it has its texts, so what stays loaded (and mapped) is what the view chose.
TEST_F(MapGroupTest, NearestPlaceSearchesLeaveLoadedOnlyWhatTheViewNeeds)
{
    SynthCityParams p = SmallCity();
    p.levels = 4;
    p.hole = false;
    p.objectsPerGroup = 22;
    for (int nEdit : {0, 1})
    {
        SCOPED_TRACE(nEdit ? "editing" : "viewing");
        m_pMap.reset();
        m_pDb.reset();
        Open(SynthCity(p), nEdit);
        ASSERT_EQ(AllGroups().size(), 85u);
        const int32_t s = p.size;
        const int nView = m_pMap->ChooseVisibleGroups(*m_pDb, {s / 4 + 100, s / 4 + 100, s / 8, s / 8});
        ASSERT_GT(nView, 1);
        auto loaded = [&] {
            int n = 0;
            for (CMapGroup* g : AllGroups())
                n += g->IsLoaded();
            return n;
        };
        EXPECT_EQ(loaded(), nView);
        const int nMapped = m_pDb->GetMappedCount();
        EXPECT_EQ(nMapped, nEdit ? 0 : nView);
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return int32_t((seed >> 8) & 0xFFFFF);
        };
        int nFound = 0;
        for (int i = 0; i < 64; ++i)
        {
            nFound += CandidatesNear(QPoint(next() % s, next() % s));
        }
        EXPECT_GT(nFound, 32);
        EXPECT_LE(m_pDb->GetMappedCount(), nMapped + 1);
        EXPECT_LE(loaded(), nView + 1);
        // The view's own groups are still there, loaded and in the table.
        for (int i = 0; i < nView; ++i)
            EXPECT_TRUE(m_pMap->m_visibleGroups[size_t(i)]->IsLoaded()) << i;
    }
}

namespace {

// The nearest-place candidates around pt over the first level's groups, as (distance, kind,
// id, geo id) in their order, and whether a group answered.
struct CCandidates
{
    bool bAny = false;
    std::vector<std::tuple<int, int, int32_t, int32_t>> list;
    bool operator==(const CCandidates&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CCandidates& c)
{
    os << (c.bAny ? "answered:" : "none:");
    for (const auto& [d, kind, id, geoId] : c.list)
        os << " " << d << "/" << kind << "/" << id << "/" << geoId;
    return os;
}

CCandidates CandidatesOf(CVectorMap& map, CMapDb& db, const QPoint& pt)
{
    CFoundCloseObjList found;
    CCandidates c;
    for (const auto& g : map.m_levels.front()->m_groups)
        c.bAny = g->FindCloseObjects(db, *map.GetObjectCodec(), pt, found) || c.bAny;
    for (const CFoundCloseObj& f : found)
        c.list.emplace_back(f.nDistance, f.pObject->m_nKind, f.pObject->m_nId, f.pObject->m_nGeoId);
    return c;
}

}  // namespace

// Viewing mode keeps each group's searched objects from its first search on and measures only
// those near the point; editing mode walks the loaded copies every time. Both give the same
// candidates in the same order over a city of every kind (street arcs, filled figures, objects
// right on the point), at random points, on the objects and far outside, asked once and again.
// Each object has a twin right after it, and each group holds its predecessor's objects too,
// so that equal distances, within a group and across groups, decide which stay.
TEST_F(MapGroupTest, KeptPlacesGiveTheCandidatesOfTheWalkOverEveryObject)
{
    SynthCityParams p = SmallCity();
    p.objectsPerGroup = 330;
    p.maxPoints = 12;
    SynthMap city = SynthCity(p);
    for (SynthLevel& level : city.levels)
    {
        std::vector<SynthObject> previous;
        for (SynthMapGroup& g : level.groups)
        {
            const std::vector<SynthObject> own = g.content.objects;
            std::vector<SynthObject> objects;
            for (const SynthObject& o : own)
            {
                objects.push_back(o);
                objects.push_back(o);
                objects.back().id ^= 0x40000000;
            }
            for (SynthObject o : previous)
            {
                o.id ^= 0x20000000;
                objects.push_back(o);
            }
            for (SynthCell& c : g.content.cells)
                for (uint16_t& k : c.indexes)
                    k = uint16_t(2 * k);
            g.content.objects = std::move(objects);
            previous = own;
        }
    }
    Open(city, 0);
    CSecondMap edit;
    ASSERT_TRUE(OpenSecond(QStringLiteral("edit.ndb"), m_db, 1, edit));
    CMapDb& editDb = *edit.pDb;
    CVectorMap& editMap = *edit.pMap;

    std::vector<QPoint> points;
    uint32_t seed = 777;
    auto next = [&seed](int32_t lo, int32_t hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + int32_t((seed >> 8) % uint32_t(hi - lo));
    };
    for (int i = 0; i < 150; ++i)
        points.emplace_back(next(-120000, p.size + 120000), next(-120000, p.size + 120000));
    for (const SynthMapGroup* g : AllSynthGroups())
        for (size_t k = 0; k < g->content.objects.size(); k += 53)
        {
            const SynthObject& o = g->content.objects[k];
            points.emplace_back(o.pos[0], o.pos[1]);
            if (!o.points.empty())
                points.emplace_back(o.points.back()[0], o.points.back()[1]);
        }
    int nFull = 0, nTied = 0, nNone = 0;
    for (int nRound = 0; nRound < 2; ++nRound)
        for (const QPoint& pt : points)
        {
            const CCandidates kept = CandidatesOf(*m_pMap, *m_pDb, pt);
            const CCandidates walked = CandidatesOf(editMap, editDb, pt);
            ASSERT_EQ(kept, walked) << "round " << nRound << " at " << pt.x() << "," << pt.y();
            nFull += kept.list.size() == 10;
            nNone += !kept.bAny;
            for (size_t i = 1; i < kept.list.size(); ++i)
                if (std::get<0>(kept.list[i]) == std::get<0>(kept.list[i - 1]))
                {
                    ++nTied;
                    break;
                }
        }
    // The cases the search must get right all came up.
    EXPECT_GT(nFull, 100);
    EXPECT_GT(nTied, 100);
    EXPECT_GT(nNone, 4);
    // Nothing stays loaded or mapped for the searches.
    for (CMapGroup* g : AllGroups())
        EXPECT_FALSE(g->IsLoaded());
    EXPECT_EQ(m_pDb->GetMappedCount(), 0);
}

// The search skips an object whose box lies farther than its circle: that is sound only while
// no kind measures a point nearer than the point's distance to the box. Every object of a
// city of all kinds, at points all round and inside its box (a street's arc bulges past its
// vertices, a filled figure counts its inside as the reach).
TEST_F(MapGroupTest, NoKindMeasuresNearerThanItsBox)
{
    SynthCityParams p = SmallCity();
    p.objectsPerGroup = 110;
    p.maxPoints = 12;
    Open(SynthCity(p), 0);
    std::set<int> boxedKinds;
    for (CMapGroup* g : AllGroups())
    {
        ASSERT_TRUE(g->Load(*m_pDb, *m_pMap->GetObjectCodec()));
        for (const CVisObject* o : g->GetObjects())
        {
            CDistanceBox box;
            if (!o->GetDistanceBox(box))
                continue;
            ASSERT_FALSE(box.IsEmpty());
            boxedKinds.insert(o->m_nKind);
            const double w = box.x1 - box.x0 + 3000, h = box.y1 - box.y0 + 3000;
            for (int i = 0; i <= 12; ++i)
                for (int j = 0; j <= 12; ++j)
                {
                    const QPoint pt(int(box.x0 - 1500 + w * i / 12), int(box.y0 - 1500 + h * j / 12));
                    const double dx = std::max({box.x0 - pt.x(), 0.0, pt.x() - box.x1});
                    const double dy = std::max({box.y0 - pt.y(), 0.0, pt.y() - box.y1});
                    const int d = o->DistanceTo(pt, 50000);
                    ASSERT_GE(double(d) + 1, std::hypot(dx, dy))
                        << "kind " << int(o->m_nKind) << " id " << o->m_nId << " at " << pt.x() << "," << pt.y();
                }
        }
        g->Unload(m_pDb.get(), true);
    }
    // Polylines, borders, roads, areas, towns, texts, corner points, metro, railway, streets,
    // buildings.
    EXPECT_EQ(boxedKinds.size(), 11u);
}

// The kept objects are those of the map as read: the same database and model read again from
// a changed file (groups at the same places, other objects in them) answer from the new file.
TEST_F(MapGroupTest, SearchesAfterTheMapIsReadAgainAnswerFromTheNewFile)
{
    SynthCityParams p = SmallCity();
    Open(SynthCity(p), 0);
    std::vector<QPoint> points;
    for (int i = 0; i < 40; ++i)
        points.emplace_back((i * 7919 * 131) % p.size, (i * 104729) % p.size);
    std::vector<CCandidates> before;
    for (const QPoint& pt : points)
        before.push_back(CandidatesOf(*m_pMap, *m_pDb, pt));

    p.seed = 2;
    const SynthMapDb second = BuildSynthMapDb(SynthCity(p));
    m_pDb->Close();
    ASSERT_TRUE(WriteSynthMapDbFile(m_path, second, m_crypter));
    ASSERT_TRUE(m_pDb->Open(m_path, 0));
    m_pMap->SerializeResources(*m_pDb);

    CSecondMap fresh;
    ASSERT_TRUE(OpenSecond(QStringLiteral("fresh.ndb"), second, 0, fresh));
    CMapDb& freshDb = *fresh.pDb;
    CVectorMap& freshMap = *fresh.pMap;
    int nChanged = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const CCandidates after = CandidatesOf(*m_pMap, *m_pDb, points[i]);
        EXPECT_EQ(after, CandidatesOf(freshMap, freshDb, points[i])) << points[i].x() << "," << points[i].y();
        nChanged += !(after == before[i]);
    }
    EXPECT_GT(nChanged, 30);
}

TEST_F(MapGroupTest, DamagedResourceSectionsAreRefused)
{
    const SynthMap city = SynthCity(SmallCity());
    struct Case
    {
        const char* name;
        int at;  // offset inside the section; -1: cut the section short
        QByteArray value;
        int code;
    };
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const int levels = 4 + 37 * 22;
    const std::vector<Case> cases = {
        {"36 layers", 0, u32(36), CMapDbException::damaged},
        {"layer record version 3", 4, QByteArray(1, '\3'), CMapDbException::badVersion},
        {"level count huge", levels, u32(0x7FFFFFFF), CMapDbException::damaged},
        {"group count huge", levels + 4 + 160, u32(0x10000000), CMapDbException::damaged},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SynthMapDb db = BuildSynthMapDb(city);
        db.resource.replace(c.at, c.value.size(), c.value);
        const QString path = Path(QStringLiteral("area1.ndb"));
        ASSERT_TRUE(WriteSynthMapDbFile(path, db, m_crypter));
        CMapDb mapDb(m_crypter);
        ASSERT_TRUE(mapDb.Open(path, 0));
        CVectorMap map(std::make_unique<CVisMapState>());
        try
        {
            map.SerializeResources(mapDb);
            ADD_FAILURE() << "no exception";
        }
        catch (const CMapDbException& e)
        {
            EXPECT_EQ(e.m_nCode, c.code) << e.m_strText.toStdString();
        }
    }
}

TEST_F(MapGroupTest, BlockSizeRoundsUpToWholeBlocks)
{
    auto text = [](int n) {
        SynthObject o;
        o.kind = 3;
        o.layer = 24;
        o.text.assign(size_t(n), u'a');
        return o;
    };
    SynthObject metro;
    metro.kind = 11;
    metro.layer = 25;
    SynthObject corner;
    corner.kind = 8;
    corner.layer = 26;
    corner.name = "ab";
    corner.id = 9;
    // Layer 255 (none) after them: the layer index closes the 37 layers and no more.
    SynthObject none;
    none.kind = 11;
    none.layer = 255;
    SynthMap map;
    map.levels.resize(1);
    SynthMapGroup a, b;
    a.width = b.width = a.height = b.height = 10;
    a.content.objects = {text(32701), metro};
    b.content.objects = {text(32699), corner, none};
    map.levels[0].groups = {a, b};
    Open(map, 1);
    CMapGroup& ga = *m_pMap->m_levels[0]->m_groups[0];
    CMapGroup& gb = *m_pMap->m_levels[0]->m_groups[1];
    ASSERT_TRUE(ga.Load(*m_pDb, *m_pMap->GetObjectCodec()));
    ASSERT_TRUE(gb.Load(*m_pDb, *m_pMap->GetObjectCodec()));
    EXPECT_EQ(ga.GetBlockSize(), 65536);
    EXPECT_EQ(gb.GetBlockSize(), 131072);
    gb.BuildLayerIndex();
    EXPECT_EQ(gb.m_layerEnds[26], 2);
    EXPECT_EQ(gb.m_layerEnds[36], 2);
    uint32_t crc = 0;
    gb.GetObject(1)->UpdateCrc(&crc);
    EXPECT_EQ(gb.m_layerCrcs[26], crc);
    EXPECT_EQ(gb.m_layerCrcs[36], 0u);
}

TEST_F(MapGroupTest, GeoLocationByLayer)
{
    SynthGeoCityParams params;
    params.okrugs = 2;
    params.districtsPerOkrug = 2;
    params.towns = 2;
    params.metroStations = 3;
    params.railwayStations = 3;
    params.streets = 3;
    params.housesPerStreet = 1;
    const QString path = Path(QStringLiteral("area1.gdb"));
    ASSERT_TRUE(WriteSynthGeoDictFile(path, SynthGeoCity(params)));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 1, false));
    // One object of each looked-up type: a place, a metro station, a railway station, a street.
    auto first = [&](auto pred) -> const CGeoObject* {
        for (const CGeoObject* o : dict.GetObjects())
            if (pred(o))
                return o;
        return nullptr;
    };
    const CGeoObject* place = first([&](const CGeoObject* o) { return dict.FindPlace(o->m_nId) == o; });
    const CGeoObject* metro = first([](const CGeoObject* o) { return o->m_nType == 4; });
    const CGeoObject* railway = first([](const CGeoObject* o) { return o->m_nType == 5; });
    const CGeoObject* street = first([](const CGeoObject* o) { return o->m_nType == 6; });
    ASSERT_TRUE(place && metro && railway && street);
    struct Case
    {
        uint8_t layer;
        int32_t geoId;
        QString text;
    };
    const Case cases[] = {
        {1, place->m_nId, place->GetFullText(dict)},
        {36, place->m_nId, place->GetFullText(dict)},
        {22, metro->m_nId, metro->GetFullText(dict)},
        {19, railway->m_nId, railway->GetFullText(dict)},
        {35, street->m_nId, street->GetFullText(dict)},
        {35, 0, QString()},                      // no geo id
        {4, place->m_nId, QString()},            // a layer that names nothing
        {22, 0x7FFFFFF1, QString()},             // no such metro station: no text, no log line
        {2, 0x7FFFFFF0, QString()},              // a missing place: a log line
    };
    for (const Case& c : cases)
    {
        CVisPolyline o;
        o.m_nLayer = c.layer;
        o.m_nGeoId = c.geoId;
        EXPECT_EQ(o.GetGeoLocation(QPoint(), &dict, {}), c.text) << int(c.layer);
    }
    EXPECT_FALSE(place->GetFullText(dict).isEmpty());
    EXPECT_EQ(LogText().count(QStringLiteral("CVisObject::GetGeoLocation: Cannot find geo place 2147483632")), 1);
    EXPECT_EQ(LogText().count(QStringLiteral("Cannot find")), 1);
}
