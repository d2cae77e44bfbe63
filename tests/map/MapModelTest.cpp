// The map model without objects: the resource section, level linking, layer colours, the
// padding and the stop test of resumable drawing.

#include "map/DrawStopTest.h"
#include "map/MapDb.h"
#include "map/VectorMap.h"

#include "core/Crc32.h"
#include "core/Rc5Crypter.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "tools/MapSynth.h"

#include <QGuiApplication>
#include <QWheelEvent>

namespace {

CCipherKeys TestKeys()
{
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
        keys.defaultKey[size_t(i)] = uint8_t(0x21 + 3 * i);
    return keys;
}

SynthMapGroup Group(int32_t x, int32_t y, int32_t w, int32_t h)
{
    SynthMapGroup g;
    g.x = x;
    g.y = y;
    g.width = w;
    g.height = h;
    g.flags = 0x4242;
    return g;
}

class MapModelTest : public TempDirTest
{
protected:
    MapModelTest() : m_crypter(TestKeys()) {}

    // Writes the map and reads its resource section; with nVersion set, the section is read as
    // that file version says.
    void Read(const SynthMap& map, uint32_t nVersion = 6)
    {
        m_db = BuildSynthMapDb(map);
        m_db.version = 6;  // the header stays current; the section has the layout of the map's version
        const QString path = Path(QStringLiteral("area1.ndb"));
        ASSERT_TRUE(WriteSynthMapDbFile(path, m_db, m_crypter, &m_layout));
        m_pDb = std::make_unique<CMapDb>(m_crypter);
        ASSERT_TRUE(m_pDb->Open(path, 0));
        m_pDb->m_header.m_dwVersion = nVersion;
        m_pMap = std::make_unique<CVectorMap>();
        m_pMap->SerializeResources(*m_pDb);
    }

    // The section written with its first byte at the given file offset.
    QByteArray WriteAt(uint64_t offset)
    {
        CMapDb out(m_crypter);
        const QString path = Path(QStringLiteral("out.ndb"));
        EXPECT_TRUE(out.CreateNew(path, 818));
        out.Seek(offset);
        m_pMap->SerializeResources(out);
        out.Close();
        return ReadFileBytes(path).mid(qsizetype(offset));
    }

    CRc5Crypter m_crypter;
    SynthMapDb m_db;
    SynthLayout m_layout;
    std::unique_ptr<CMapDb> m_pDb;
    std::unique_ptr<CVectorMap> m_pMap;
};

}  // namespace

TEST_F(MapModelTest, ConstructedModel)
{
    CVectorMap map;
    EXPECT_EQ(map.m_layers[1]->m_nPasses, 2);
    EXPECT_EQ(map.m_layers[20]->m_nPasses, 2);
    EXPECT_EQ(map.m_layers[0]->m_nPasses, 1);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(map.m_layers[size_t(i)]->UsesGdiPlus(), i == 12 || (i >= 22 && i <= 33) || i == 35) << i;
    EXPECT_EQ(map.m_drawStop.m_nStopMsgFirst, 522);
    EXPECT_EQ(map.m_drawStop.m_nStopMsgLast, 522);
    EXPECT_EQ(map.m_byFillAlpha, 255);
    EXPECT_EQ(map.m_nLabelFont, -1);
    int w = 0, h = 0;
    map.GetFullViewSize(w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

TEST_F(MapModelTest, LevelOfVersionOneComputesItsChecksumsAndIsWrittenAsVersionTwo)
{
    SynthMap map;
    SynthLevel level;
    level.version = 1;
    level.maxViewWidth = 1;
    level.maxViewHeight = 1;
    level.groups = {Group(0, 0, 100, 100), Group(100, 0, 50, 100)};
    level.groups[1].content = SynthGroupObjects(100, 0, 50, 100, 22, 1, 4);
    map.levels = {level};
    Read(map);
    const CDetailLevel& l = *m_pMap->m_levels[0];
    EXPECT_EQ(l.m_wVersionRead, 1);
    std::array<uint16_t, 37> ends;
    std::array<uint32_t, 37> crcs;
    SynthLayerIndex(level.groups[1].content, ends, crcs);
    for (int i = 0; i < 37; ++i)
    {
        uint32_t expected = 0;
        CalcCrc32(&crcs[size_t(i)], 4, &expected);
        EXPECT_EQ(l.m_layerCrcs[size_t(i)], expected) << i;
    }
    int w = 0, h = 0;
    m_pMap->GetFullViewSize(w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // Written again: version 2 with the checksums, as the synthetic writer lays them out.
    map.levels[0].version = 2;
    const QByteArray expected = SynthResourceSection(map, m_layout.groups);
    EXPECT_TRUE(WriteAt(m_layout.resourceOffset).left(expected.size()) == expected);
}

TEST_F(MapModelTest, FileVersionFiveHasNoPerLayerPart)
{
    SynthMap map;
    map.fileVersion = 5;
    SynthLevel level;
    level.groups = {Group(0, 0, 10, 10)};
    level.groups[0].content = SynthGroupObjects(0, 0, 10, 10, 22, 1, 5);
    map.levels = {level};
    Read(map, 5);
    const CMapGroup& g = *m_pMap->m_levels[0]->m_groups[0];
    EXPECT_EQ(g.m_layerEnds, (std::array<uint16_t, 37>{}));
    EXPECT_EQ(g.m_layerCrcs, (std::array<uint32_t, 37>{}));
    EXPECT_EQ(g.m_wFlags, 0x4242);
    EXPECT_EQ(g.GetRect(), (CMapRect{0, 0, 10, 10}));
    EXPECT_EQ(g.m_nBlockOffset, int32_t(m_layout.groups[0].first));
}

TEST_F(MapModelTest, FontsCollapseAndLabelFontsAreAdded)
{
    SynthMap map;
    map.fonts = {{0, 0, 120}, {0, 0, 120}, {1, 0, 10}, {7, 0, 3}};
    Read(map);
    const CFontContainer& f = *m_pMap->m_pFonts;
    // The duplicate and the unknown type are dropped; (1, 10, bold) and (1, 9, bold) added.
    ASSERT_EQ(f.GetCount(), 4);
    EXPECT_EQ(f.m_types, (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(f.m_sizes, (std::vector<int>{120, 10, 10, 9}));
    EXPECT_EQ(f.m_styles, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(m_pMap->m_nLabelFont, 2);
    EXPECT_EQ(m_pMap->m_nLabelFont2, 3);
    EXPECT_EQ(m_pMap->GetFontPartSize(), 5 + 12 * 4);
    EXPECT_EQ(m_pMap->m_gdiFontHeights, (std::array<int32_t, 6>{120, 200, 8, 12, 14, 16}));
}

TEST_F(MapModelTest, PaddingEndsTheSectionOnTheBlockBoundary)
{
    SynthMap map;
    map.levels.resize(1);
    map.levels[0].groups = {Group(0, 0, 10, 10)};
    Read(map);
    const int size = m_pMap->GetLayerPartSize() + m_pMap->GetLevelPartSize() + m_pMap->GetFontPartSize();
    struct Case
    {
        uint64_t offset;
        int64_t written;
    };
    // Ending on the boundary gets nothing; any other end is padded up to it (bytes not
    // multiple of 4 included).
    const Case cases[] = {{65536 - uint64_t(size), size},
                          {65536 * 3 - uint64_t(size), size},
                          {100, 65536 - 100},
                          {101, 65536 - 101},
                          {65536 - uint64_t(size) + 1, 2 * 65536 - (65536 - size + 1)}};
    for (const Case& c : cases)
    {
        const QByteArray written = WriteAt(c.offset);
        EXPECT_EQ(written.size(), c.written) << c.offset;
    }
    // The generator is the 1998 reference: seeded again, it repeats itself.
    CVectorMap::MtSeed(4357);
    const uint32_t a = CVectorMap::MtGenRand(), b = CVectorMap::MtGenRand();
    CVectorMap::MtSeed(4357);
    EXPECT_EQ(CVectorMap::MtGenRand(), a);
    EXPECT_EQ(CVectorMap::MtGenRand(), b);
    EXPECT_NE(a, b);
}

TEST_F(MapModelTest, MapRectangleIsTheUnionOfTheGroups)
{
    SynthMap map;
    map.levels.resize(1);
    // The second group lies left of the first and reaches further right.
    map.levels[0].groups = {Group(100, 100, 50, 50), Group(50, 120, 300, 10), Group(120, 20, 5, 5)};
    Read(map);
    EXPECT_EQ(m_pMap->m_rcMap, (CMapRect{50, 20, 300, 130}));
}

TEST_F(MapModelTest, LayerColours)
{
    EXPECT_EQ(CMapLayer::GreyOf(0x0000FF), 0x939393u);
    EXPECT_EQ(CMapLayer::GreyOf(0x80FFFFFF), 0x80FFFFFFu);
    SynthMap map;
    map.layers[5].gdiPen = 0x000000FF;
    map.layers[5].fill = 0x40FF0000;
    map.layers[16].gdiPen = 0x123456;
    Read(map);
    const CMapLayer& l5 = *m_pMap->m_layers[5];
    EXPECT_EQ(l5.m_crGreyGdiPen, 0x939393u);
    EXPECT_EQ(l5.m_dwGreyFill, 0x40939393u);
    EXPECT_EQ(l5.m_gdiPen.color(), QColor(255, 0, 0));
    const CMapLayer& l16 = *m_pMap->m_layers[16];
    EXPECT_EQ(l16.m_crGdiPen, 0x123456u);
    EXPECT_EQ(l16.m_crGreyGdiPen, 0xF0F0F0u);
    EXPECT_EQ(l16.m_dwGreyFill, 0xFFF0F0F0u);
    EXPECT_EQ(m_pMap->m_layers[36]->m_crGdiPen, 0x0033CCu);
    EXPECT_EQ(m_pMap->m_layers[20]->m_crGreyGdiBrush, 0xA0A0A0u);
}

TEST(DrawStopTest, TheFilterMarksInputOfTheRange)
{
    // Input events take the application's pointing device; made without an application, Qt
    // creates one that nothing owns.
    EnsureTestApp<QGuiApplication>("test_map");
    CDrawStopTest test;
    CDrawInputFilter filter(test);
    QObject target;
    QWheelEvent wheel(QPointF(1, 1), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The default range is the wheel alone.
    EXPECT_FALSE(filter.eventFilter(&target, &press));
    EXPECT_FALSE(test.ShouldStop());
    EXPECT_FALSE(filter.eventFilter(&target, &wheel));
    EXPECT_TRUE(test.ShouldStop());
    EXPECT_TRUE(test.ShouldStopDC());
    test.ClearInput();
    test.SetStopRange(CDrawStopTest::msgLButtonDown, CDrawStopTest::msgLButtonDown);
    filter.eventFilter(&target, &wheel);
    EXPECT_FALSE(test.ShouldStop());
    filter.eventFilter(&target, &press);
    EXPECT_TRUE(test.ShouldStop());
}
