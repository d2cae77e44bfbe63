// The renderer of the map model over synthetic maps with stand-in objects: layer and pass
// order, stopping and resuming a frame, special pens and colour schemes, overlay arrays, the
// hit test and its valid rectangle, the nearest-place search, the dictionary objects on the
// map, and reference pictures of a synthetic city.

#include "map/MapDb.h"
#include "map/MapFrameImage.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"

#include "core/Rc5Crypter.h"
#include "support/ImageDiff.h"
#include "support/RenderTestObjects.h"
#include "support/TestApp.h"
#include "support/SynthMapDbOpen.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"
#include "tools/MapSynth.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Fixed keys: the fixture builds one crypter from them and passes it to the helper that both
// writes the synthetic map file and opens it, so the two sides agree.
CCipherKeys RenderKeys()
{
    return SteppedMapKeys(0x21, 11, 0x0BADF00Du, 0x5EED1234u);
}

// Builds an object from its outline and moves the points in, so a caller that still needs its
// vector must pass a copy. Geo id 0 is the default for objects that the place and dictionary tests
// don't look for.
SynthObject Poly(uint8_t kind, uint8_t layer, int32_t id, std::vector<std::array<int32_t, 2>> pts, int32_t geoId = 0)
{
    SynthObject o;
    o.kind = kind;
    o.layer = layer;
    o.id = id;
    o.geoId = geoId;
    o.points = std::move(pts);
    // The types run parallel to the points: 0 for the first one and 1 for each later one, so four
    // corners give 0, 1, 1, 1.
    for (size_t i = 0; i < o.points.size(); ++i)
        o.types.push_back(i == 0 ? 0 : 1);
    o.fillFlags = 1;
    return o;
}

// The position is the centre and half is half the side. With x and y at 500 and half at 600 the
// corners run from -100 to 1100, which covers a group of 1000 by 1000 completely.
SynthObject Square(uint8_t kind, uint8_t layer, int32_t id, int32_t x, int32_t y, int32_t half, int32_t geoId = 0)
{
    return Poly(kind, layer, id, {{x - half, y - half}, {x + half, y - half}, {x + half, y + half}, {x - half, y + half}},
                geoId);
}

// Point objects carry a position instead of an outline, so their points and types stay empty.
SynthObject Point(uint8_t kind, uint8_t layer, int32_t id, int32_t x, int32_t y, int32_t geoId = 0)
{
    SynthObject o;
    o.kind = kind;
    o.layer = layer;
    o.id = id;
    o.geoId = geoId;
    o.pos = {x, y};
    // Of the kinds built here only the railway station is given a name; the others keep the
    // default.
    if (kind == VISOBJ_RAILWAYSTAT)
        o.name = "S";
    return o;
}

// A group whose grid is one cell over the whole group holding every object.
SynthMapGroup OneCellGroup(int32_t x, int32_t y, int32_t w, int32_t h, std::vector<SynthObject> objects)
{
    // Callers may list objects in whatever layer order reads best: the hit test passes layers 3,
    // 20, 22, 1 and gets 1, 3, 20, 22. The sort is stable, so objects of one layer stay in the
    // order given. It must come before the cell's indexes are made, because those are positions in
    // the sorted list.
    std::stable_sort(objects.begin(), objects.end(), [](auto& a, auto& b) { return a.layer < b.layer; });
    SynthMapGroup g;
    g.x = x;
    g.y = y;
    g.width = w;
    g.height = h;
    g.content.objects = std::move(objects);
    g.content.rows = g.content.cols = 1;
    // The cell repeats the group's rectangle, so a view or point that meets the group also meets
    // this cell, and the tests need not reckon with a finer grid.
    SynthCell c;
    c.x = x;
    c.y = y;
    c.width = w;
    c.height = h;
    // The cell refers to objects by position, held in 16 bits, which limits a group built here to
    // 65536 objects.
    for (size_t i = 0; i < g.content.objects.size(); ++i)
        c.indexes.push_back(uint16_t(i));
    g.content.cells = {c};
    return g;
}

// A map with a single level. Its view limit of 1 << 22, or 4194304 units, is far wider than the
// views used with it, so the level is not passed over for being too detailed.
SynthMap OneLevel(std::vector<SynthMapGroup> groups)
{
    SynthMap m;
    SynthLevel l;
    l.maxViewWidth = l.maxViewHeight = 1 << 22;
    l.groups = std::move(groups);
    m.levels.push_back(std::move(l));
    return m;
}

// Holds one synthetic map per test. A test calls Open first, which writes the file, opens the
// database and creates the map; after that it either calls Render for a full picture or drives
// PrepareView, Draw and HitTest itself.
class MapRendererTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { EnsureTestApp<QGuiApplication>("test_map"); }

    MapRendererTest() : m_crypter(RenderKeys()) {}

    void Open(const SynthMap& map, bool bRealContent = false)
    {
        ASSERT_TRUE(WriteAndOpenSynthMap(Path(QStringLiteral("area1.ndb")), map, m_crypter, m_pDb));
        if (bRealContent)
            m_pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        else
        {
            auto codec = std::make_unique<CRenderTestCodec>(&m_log);
            m_pCodec = codec.get();
            m_pMap = std::make_unique<CVectorMap>(std::move(codec));
        }
        m_pMap->SerializeResources(*m_pDb);
    }

    // Prepares the view and draws the map frame whole, or in slices of nBudget clock ticks.
    QImage Render(const CMapViewport& vp, int nBudget = 0, int* pSlices = nullptr)
    {
        // The view has to be prepared before the frame begins, since the slices draw the groups
        // that PrepareView chose for this viewport.
        m_pMap->PrepareView(m_pDb.get(), nullptr, vp);
        CMapFrameImage frame(vp.m_size);
        frame.Begin(*m_pMap);
        int64_t ticks = 0;
        m_pMap->m_drawStop.m_clock = [&ticks] { return ++ticks; };
        int nSlices = 0;
        for (;;)
        {
            ++nSlices;
            // The clock set above advances by one at each reading and knows nothing of real time.
            // A budget of 7 therefore runs out after the same number of readings on a fast or a
            // slow machine, and the frame stops at the same places in each run.
            m_pMap->m_drawStop.StartSlice(nBudget);
            if (frame.DrawMapSlice(*m_pMap, vp))
                break;
            // A frame that never reports its end would otherwise hang the test run. The limit lets
            // the test go on and fail on its picture or its counts.
            if (nSlices > 100000)
                break;
        }
        // Takes the slice budget away again, so that the overlays are drawn in one go and only the
        // map part is interrupted.
        m_pMap->m_drawStop.StartSlice(0);
        frame.DrawOverlays(*m_pMap, vp);
        if (pSlices)
            *pSlices = nSlices;
        return frame.Compose();
    }

    // Used by Open for writing and for reading the map file.
    CRc5Crypter m_crypter;
    // Declared before m_pMap on purpose: members are destroyed in reverse order, so the map and
    // the codec it owns, which holds a pointer to this log, go first. The database likewise
    // outlives the map.
    CRenderTestLog m_log;
    CRenderTestCodec* m_pCodec = nullptr;
    std::unique_ptr<CMapDb> m_pDb;
    std::unique_ptr<CVectorMap> m_pMap;
};

// Thirteen layers of three squares give ids 1 to 39; layer 20, eighth in the list, has 22 to 24.
// Squares are 12000 wide and 9000 apart, so neighbours overlap by 3000 and a wrong order changes
// the picture. The outermost corner is at (69200, 82800), still inside the group of 100000.
SynthMap LayeredMap()
{
    // Layers of both drawing kinds, two-pass layers 1, 2, 3 and 20, objects overlapping.
    std::vector<SynthObject> objects;
    int id = 1;
    for (uint8_t layer : {0, 1, 2, 3, 5, 12, 19, 20, 21, 22, 24, 35, 36})
        for (int k = 0; k < 3; ++k, ++id)
            objects.push_back(Square(VISOBJ_POLYLINE, layer, id, 20000 + 9000 * k + 700 * layer, 30000 + 1300 * layer, 6000));
    return OneLevel({OneCellGroup(0, 0, 100000, 100000, objects)});
}

TEST_F(MapRendererTest, LayersInOrderThenSecondPassOfLayers1To3And20)
{
    Open(LayeredMap());
    // 200 pixels for 100000 units give the 0.002 pixels per unit mentioned below.
    Render(CMapViewport::Fit(QSize(200, 200), {0, 0, 100000, 100000}));
    // At 0.002 pixels per unit layer 20 is left out entirely.
    std::vector<std::pair<int, int>> seen;
    // Runs of draws with the same pass and layer are folded into one entry. A layer that was left
    // and entered again would appear twice, so comparing the list proves both the order and that
    // each layer is drawn in one stretch.
    for (const auto& e : m_log.draws)
        if (seen.empty() || seen.back() != std::make_pair(e.nPass, e.nLayer))
            seen.push_back({e.nPass, e.nLayer});
    const std::vector<std::pair<int, int>> expected = {{0, 0},  {0, 1},  {0, 2},  {0, 3},  {0, 5},  {0, 12}, {0, 19},
                                                       {0, 21}, {0, 22}, {0, 24}, {0, 35}, {0, 36}, {1, 1},  {1, 2},
                                                       {1, 3}};
    EXPECT_EQ(seen, expected);
    for (const auto& e : m_log.draws)
    {
        // Of the layers in this map, 12, 22, 24 and 35 are expected with bDC false and the rest
        // with bDC true.
        const bool plus = e.nLayer == 12 || (e.nLayer >= 22 && e.nLayer <= 33) || e.nLayer == 35;
        EXPECT_EQ(e.bDC, !plus) << "layer " << e.nLayer;
    }

    // The log keeps growing from frame to frame, so it is emptied before the second picture is
    // counted.
    m_log.draws.clear();
    Render(CMapViewport::CentredAt(QSize(200, 200), QPoint(50000, 50000), 0.02f));
    int nLayer20[2] = {0, 0};
    for (const auto& e : m_log.draws)
        if (e.nLayer == 20)
            ++nLayer20[e.nPass];
    // All three squares are expected, although the first spans x from 28000 to 40000 and the view
    // of 200 / 0.02 = 10000 units only shows 45000 to 55000. They share one cell, and its objects
    // are drawn together.
    EXPECT_EQ(nLayer20[0], 3);
    EXPECT_EQ(nLayer20[1], 3);
}

// A new frame clears the map image to white whatever was drawn, in the frame's own format and in
// others, and leaves an image composed earlier (which shares the map image's pixels) as it was.
TEST_F(MapRendererTest, NewFrameClearsTheMapImageToWhite)
{
    Open(LayeredMap());
    const CMapViewport vp = CMapViewport::Fit(QSize(120, 90), {0, 0, 100000, 100000});
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32,
                                        QImage::Format_RGB888})
    {
        SCOPED_TRACE(int(format));
        CMapFrameImage frame(vp.m_size);
        // Replacing the frame's image checks that Begin clears the format it finds and doesn't
        // assume the usual one or put a new image of another format in its place.
        frame.m_imgMap = QImage(vp.m_size, format);
        // A dark fill makes pixels left over from before the first Begin easy to tell from white.
        frame.m_imgMap.fill(QColor(10, 20, 30));
        m_pMap->PrepareView(m_pDb.get(), nullptr, vp);
        frame.Begin(*m_pMap);
        while (!frame.DrawMapSlice(*m_pMap, vp))
        {
        }
        const QImage drawn = frame.Compose();
        // copy() makes a deep copy. A plain assignment would share the pixels with the frame, so a
        // Begin that wrote into shared memory would change both images alike and the comparison at
        // the end would still pass.
        const QImage drawnCopy = drawn.copy();
        int nInk = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                nInk += drawn.pixel(x, y) != qRgb(255, 255, 255);
        // Guards the test itself: more than 100 of the 10800 pixels must be coloured, or clearing
        // them would prove nothing.
        ASSERT_GT(nInk, 100);
        frame.Begin(*m_pMap);
        EXPECT_EQ(frame.m_imgMap.format(), format);
        for (int y = 0; y < frame.m_imgMap.height(); ++y)
            for (int x = 0; x < frame.m_imgMap.width(); ++x)
                ASSERT_EQ(frame.m_imgMap.pixel(x, y), qRgb(255, 255, 255)) << x << ',' << y;
        // pixel() reports an RGB32 pixel as opaque whatever its top byte holds, so the raw words
        // are compared too. Rows of 32-bit pixels have no padding, which makes the byte count
        // divided by 4 the pixel count. RGB888, with 24 bits, is left out.
        if (frame.m_imgMap.depth() == 32)
        {
            // constBits() doesn't detach the image, so reading the words here leaves the sharing
            // with the composed image as it is.
            const auto* p = reinterpret_cast<const uint32_t*>(frame.m_imgMap.constBits());
            for (qsizetype i = 0; i < frame.m_imgMap.sizeInBytes() / 4; ++i)
                ASSERT_EQ(p[i], 0xFFFFFFFFu) << i;
        }
        EXPECT_EQ(drawn, drawnCopy);
    }
}

TEST_F(MapRendererTest, InterruptedFrameResumesToTheSameImage)
{
    Open(LayeredMap());
    // The view covers 60000 by 45000 units, 240 / 0.004 by 180 / 0.004, enough of the map to give
    // the stop test many places to interrupt.
    const CMapViewport vp = CMapViewport::CentredAt(QSize(240, 180), QPoint(40000, 50000), 0.004f);
    const QImage whole = Render(vp);
    const size_t nWholeDraws = m_log.draws.size();
    // Several budgets that are not multiples of a common step, so that the stops fall at different
    // objects, layers and passes.
    for (int nBudget : {3, 7, 20, 41})
    {
        m_log.draws.clear();
        int nSlices = 0;
        const QImage sliced = Render(vp, nBudget, &nSlices);
        // Confirms that the frame really was interrupted; a picture drawn in one slice would match
        // without testing the resuming.
        EXPECT_GT(nSlices, 2) << nBudget;
        // Tolerance 0: a resumed frame must match the whole one exactly, unlike the reference
        // pictures below, where small differences are accepted.
        const CImageDiff d = DiffImages(whole, sliced, 0, false);
        EXPECT_EQ(d.nMaxChannel, 0) << "budget " << nBudget;
        // Nothing is drawn twice: the frame resumes where it stopped, also inside pass 1.
        EXPECT_EQ(m_log.draws.size(), nWholeDraws) << nBudget;
        // Set at the first draw of pass 1 and kept, so a later draw of pass 0 shows that a resumed
        // frame went back to the beginning.
        bool inPass1 = false;
        for (const auto& e : m_log.draws)
        {
            inPass1 = inPass1 || e.nPass == 1;
            EXPECT_FALSE(inPass1 && e.nPass == 0) << "pass 0 drawn again after pass 1 began";
        }
    }
    EXPECT_TRUE(m_pMap->AreGroupsDrawn());
}

TEST_F(MapRendererTest, PendingInputStopsAndInvalidateRestarts)
{
    Open(LayeredMap());
    const CMapViewport vp = CMapViewport::CentredAt(QSize(100, 100), QPoint(40000, 50000), 0.004f);
    m_pMap->PrepareView(m_pDb.get(), nullptr, vp);
    // Makes sure that the groups count as not drawn before the first Draw, so the false result
    // below comes from the waiting input.
    m_pMap->Invalidate();
    QImage img(vp.m_size, QImage::Format_RGB32);
    QPainter p(&img);
    // A wheel message that is waiting stops Draw before its first object: it returns false, the
    // log stays empty and the groups stay undrawn.
    m_pMap->m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
    EXPECT_FALSE(m_pMap->Draw(p, vp));
    EXPECT_TRUE(m_log.draws.empty());
    EXPECT_FALSE(m_pMap->AreGroupsDrawn());
    // Once the input is cleared the same frame can be drawn to its end with no new PrepareView.
    m_pMap->m_drawStop.ClearInput();
    EXPECT_TRUE(m_pMap->Draw(p, vp));
    EXPECT_TRUE(m_pMap->AreGroupsDrawn());
    const size_t n = m_log.draws.size();
    EXPECT_TRUE(m_pMap->Draw(p, vp));  // a finished frame draws nothing more
    EXPECT_EQ(m_log.draws.size(), n);
    // Invalidate only marks the groups as not drawn; the drawing itself waits for the next Draw.
    m_pMap->Invalidate();
    EXPECT_FALSE(m_pMap->AreGroupsDrawn());
}

TEST_F(MapRendererTest, EmptyViewChangesOnlyTheViewRectangle)
{
    Open(LayeredMap());
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport::CentredAt(QSize(100, 100), QPoint(40000, 50000), 0.004f));
    // Copies, not references, so that the comparison after the second PrepareView is against the
    // earlier state.
    const auto groups = m_pMap->m_visibleGroups;
    const float s = m_pMap->m_fScale;
    // A viewport of width 0, as a collapsed window would give. The view rectangle still follows
    // it, with height 100 / 0.5 = 200, while the chosen groups and the scale stay those of the
    // last usable view.
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport(QSize(0, 100), QPoint(7, 8), 0.5f));
    EXPECT_EQ(m_pMap->m_rcView, (CMapRect{7, 8, 0, 200}));
    EXPECT_EQ(m_pMap->m_visibleGroups, groups);
    EXPECT_EQ(m_pMap->m_fScale, s);
}

// Layer tools chosen by scale for the layers drawn with plain pens and brushes (DrawDC).
TEST_F(MapRendererTest, LayerToolsByScale)
{
    CVectorMap map;
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    struct Case
    {
        int nLayer;
        float s;
        int bFast;
        int nPen;
    };
    // Each row gives a layer, a scale, the fast mode and the pen index expected. For layer 13 the
    // pen changes from 19 to 18 to 17 as the scale grows from 0.0005 to 0.0009 to 0.0015. The
    // scales lie inside the ranges, so the exact limits are not covered. Fast mode matters for
    // layer 11 at 0.0002: pen 55 instead of 54.
    const Case cases[] = {{9, 0.03f, 0, 52},    {9, 0.01f, 0, 50},    {9, 0.003f, 0, 48},    {9, 0.001f, 0, 5},
                          {10, 0.03f, 0, 53},   {10, 0.001f, 0, 6},   {11, 0.0002f, 1, 55},  {11, 0.0002f, 0, 54},
                          {13, 0.0005f, 0, 19}, {13, 0.0009f, 0, 18}, {13, 0.0015f, 0, 17},  {11, 0.003f, 0, 16},
                          {11, 0.007f, 0, 15},  {11, 0.01f, 0, 14},   {19, 0.0015f, 0, 17},  {36, 0.0004f, 0, 44},
                          {36, 0.0009f, 0, 45}, {36, 0.0015f, 0, 46}, {36, 0.003f, 0, 47}};
    for (const Case& c : cases)
    {
        // Scale and mode are set directly, because the choice of tools needs neither a database
        // nor a prepared view.
        map.m_fScale = c.s;
        map.m_bFastMode = c.bFast;
        // Saving and restoring keeps a pen from one case out of the next, where it could hide a
        // layer that selected nothing.
        p.save();
        map.SelectLayerTools(*map.m_layers[size_t(c.nLayer)], p, 0);
        // QPen compares by its properties, so this checks how the pen looks and not which object
        // it was copied from.
        EXPECT_EQ(p.pen(), *map.m_gdiPens[size_t(c.nPen)]) << c.nLayer << " at " << c.s;
        p.restore();
    }
}

TEST_F(MapRendererTest, CornerPointSymbolSizeFollowsTheScale)
{
    Open(LayeredMap());
    // The size before the first view is prepared; the render below replaces it.
    EXPECT_EQ(m_pCodec->m_nPointMarkerRadius, 200);
    Render(CMapViewport::CentredAt(QSize(50, 50), QPoint(40000, 50000), 0.01f));
    // Widened from the float on purpose. At scale 0.01 the quotient is 1.8 / (0.005 + 0.001) =
    // 300, right where int() may drop to 299. The float lies slightly below 0.01, which puts the
    // result just above 300, and the test must follow the same rounding as the map.
    const double s = double(0.01f);
    EXPECT_EQ(m_pCodec->m_nPointMarkerRadius, int(1.8 / (0.05 * std::sqrt(s) + 0.1 * s)));
}

// Pens.

TEST(MapPensTest, CreatedAsTheTableSays)
{
    // A map without a database is enough here: the constructor creates the pens.
    CVectorMap map;
    int nPlus = 0, nGdi = 0;
    for (int i = 0; i < CVectorMap::c_nSpecialPens; ++i)
    {
        nPlus += map.m_pens[size_t(i)] != nullptr;
        nGdi += map.m_gdiPens[size_t(i)] != nullptr;
    }
    // The two arrays share one index range and have gaps, so the counts catch an entry that is
    // dropped, added or created in the wrong array.
    EXPECT_EQ(nPlus, 14);
    EXPECT_EQ(nGdi, 44);
    EXPECT_EQ(map.m_pens[0]->color(), QColor(200, 0, 0, 200));
    EXPECT_EQ(map.m_pens[0]->widthF(), 800);
    // Qt measures dash patterns in pen widths: at width 800 this is a dash of 3200 units, a gap of
    // 800, a dash of 800 and a gap of 800.
    EXPECT_EQ(map.m_pens[0]->dashPattern(), (QList<qreal>{4, 1, 1, 1}));
    EXPECT_EQ(map.m_gdiPens[5]->color(), QColor(0xF2, 0xF6, 0xEB));
    EXPECT_EQ(map.m_gdiPens[21]->width(), 400);
    EXPECT_EQ(map.m_gdiPens[21]->style(), Qt::CustomDashLine);
    // At width 400 this gives dashes and gaps of 1000 units each.
    EXPECT_EQ(map.m_gdiPens[21]->dashPattern(), (QList<qreal>{2.5, 2.5}));
    EXPECT_EQ(map.m_gdiPens[32]->color(), QColor(255, 0, 0));
    EXPECT_EQ(map.m_gdiPens[55]->width(), 1);
}

TEST(MapPensTest, GreyThenNormalGivesThePensAsCreated)
{
    // The second map never changes its scheme and serves as the picture of the pens as created.
    CVectorMap map, fresh;
    map.SetColorScheme(1);
    // Only the colour turns grey; the alpha of 200 is kept.
    EXPECT_EQ(map.m_pens[0]->color(), QColor(200, 200, 200, 200));
    EXPECT_EQ(map.m_gdiPens[32]->color(), QColor(147, 147, 147));
    EXPECT_EQ(map.m_gdiPens[48]->width(), 0);
    // The grey scheme makes this dashed pen solid but keeps its width, so going back has to
    // restore the dash pattern as well as the colour.
    EXPECT_EQ(map.m_gdiPens[21]->style(), Qt::SolidLine);
    EXPECT_EQ(map.m_gdiPens[21]->width(), 400);
    map.SetColorScheme(0);
    for (int i = 0; i < CVectorMap::c_nSpecialPens; ++i)
    {
        // Both maps must have a pen at the same indexes. The assertion comes first because the
        // lines below test only one of the two pointers before reading through both.
        ASSERT_EQ(bool(map.m_pens[size_t(i)]), bool(fresh.m_pens[size_t(i)])) << i;
        ASSERT_EQ(bool(map.m_gdiPens[size_t(i)]), bool(fresh.m_gdiPens[size_t(i)])) << i;
        if (map.m_pens[size_t(i)]) {
            EXPECT_EQ(*map.m_pens[size_t(i)], *fresh.m_pens[size_t(i)]) << "pen " << i;
        }
        if (map.m_gdiPens[size_t(i)]) {
            EXPECT_EQ(*map.m_gdiPens[size_t(i)], *fresh.m_gdiPens[size_t(i)]) << "GDI pen " << i;
        }
    }
}

TEST(MapPensTest, LayersTakeTheirGreyToolsAndBack)
{
    CVectorMap map;
    CMapLayer& l = *map.m_layers[7];
    // The source colours are set by hand, then the grey ones are computed from them and the normal
    // tools built. The order matters: the copies taken below must show these colours and not the
    // layer's defaults.
    l.m_crGdiPen = 0x0000FF;
    l.m_crGdiBrush = 0x00FF00;
    l.m_dwFill = 0xFF102030u;
    l.ComputeGreyColors();
    l.ApplyColorScheme(false);
    const QPen pen = l.m_gdiPen;
    const QBrush brush = l.m_gdiBrush, fill = l.m_brush;
    map.SetColorScheme(1);
    EXPECT_EQ(l.m_gdiPen.color(), QColor(147, 147, 147));
    EXPECT_EQ(l.m_gdiBrush.color(), QColor(147, 147, 147));
    // Repeating the scheme checks that the way back still leads to the normal tools after two
    // calls for grey.
    map.SetColorScheme(1);  // the scheme in force: nothing happens
    map.SetColorScheme(0);
    EXPECT_EQ(l.m_gdiPen, pen);
    EXPECT_EQ(l.m_gdiBrush, brush);
    EXPECT_EQ(l.m_brush, fill);
}

// Overlay arrays.

struct CTestOverlay : CVisGpsObject
{
    CTestOverlay(CMapRect rc, int* pDeleted = nullptr) : m_rc(rc), m_pDeleted(pDeleted) {}
    // Counts deletions through a pointer owned by the test, since the object itself is gone when
    // the count is read.
    ~CTestOverlay() override
    {
        if (m_pDeleted)
            ++*m_pDeleted;
    }
    std::unique_ptr<CVisObject> Clone() const override { return nullptr; }
    void Offset(const QPoint&) override {}
    // The counter is reached through a pointer, so this const method can still record that the
    // bounds were asked for. The insertion test relies on it.
    void GetBounds(CVectorMap*, CMapRect& rc) const override
    {
        if (m_pBoundsAsked)
            ++*m_pBoundsAsked;
        rc = m_rc;
    }
    int DistanceTo(const QPoint&, int n) const override { return n; }
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }
    // The id is recorded before the answer is worked out, so the list shows the overlays that were
    // asked, including those that miss.
    bool HitTest(const QPoint& pt, CMapTipContent*) override
    {
        if (m_pOrder)
            m_pOrder->push_back(m_nId);
        return m_bHit && MapRectHoldsPoint(m_rc, pt);
    }
    // Paints the two passes differently, opaque green and then half-transparent blue, so that a
    // single pixel shows whether both passes ran and in which order. It sets the drawn flag
    // itself.
    bool Draw(QPainter& g, CVectorMap*, int16_t nPass) override
    {
        g.fillRect(QRectF(m_rc.x, m_rc.y, m_rc.width, m_rc.height), nPass ? QColor(0, 0, 255, 128) : QColor(0, 200, 0));
        m_bDrawn = 1;
        return true;
    }
    CMapRect m_rc;
    int* m_pDeleted;
    // This and the next pointer belong to the test; null means that nothing is recorded.
    std::vector<int>* m_pOrder = nullptr;
    int* m_pBoundsAsked = nullptr;
    // False makes an overlay that is asked but never hit, which lets the hit test go on to the
    // next one.
    bool m_bHit = true;
};

// The rectangle starts at the origin because these tests need only its area, which decides the
// place in the arrays.
std::unique_ptr<CTestOverlay> Overlay(int id, int w, int h, int* pDeleted = nullptr)
{
    auto p = std::make_unique<CTestOverlay>(CMapRect{0, 0, w, h}, pDeleted);
    p->m_nId = id;
    return p;
}

TEST(MapOverlaysTest, ControlsAndRoutesSmallestAreaFirstEqualAreasInAddingOrder)
{
    CVectorMap map;
    map.AddControl(Overlay(1, 5, 10));
    map.AddControl(Overlay(2, 10, 1));
    map.AddControl(Overlay(3, 3, 10));
    map.AddControl(Overlay(4, 30, 1));
    std::vector<int> ids;
    for (auto& p : map.m_controls)
        ids.push_back(p->m_nId);
    // The areas are 50, 10, 30 and 30 for ids 1 to 4. Ids 3 and 4 are equal and keep the order in
    // which they were added.
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 1}));
    map.AddRoute(Overlay(5, 100, 100));
    map.AddRoute(Overlay(6, 1, 1));
    // Area 1 goes ahead of area 10000 although it was added later.
    EXPECT_EQ(map.m_routes.front()->m_nId, 6);
}

// Thousands of controls and routes, added and removed in turns: every insertion measures the
// new object only, and the arrays stay ordered by area, equal areas in adding order.
TEST(MapOverlaysTest, InsertionMeasuresOnlyTheNewObject)
{
    CVectorMap map;
    int nAsked = 0;
    uint32_t seed = 7;
    // A small generator with a fixed seed, so each run sees the same sizes. The multiplication
    // wraps at 32 bits as unsigned arithmetic does, and the shift leaves 0 to 4095, which the
    // remainder by 50 turns into sides of 1 to 50.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 20);
    };
    struct Entry
    {
        int64_t area;
        int id;
    };
    std::vector<Entry> controls, routes;
    std::vector<CVisGpsObject*> added;
    for (int i = 0; i < 3000; ++i)
    {
        auto p = Overlay(i, 1 + next() % 50, 1 + next() % 50);
        p->m_pBoundsAsked = &nAsked;
        // Read back from the object, since C++ leaves open which of the two arguments above is
        // evaluated first.
        const int64_t area = int64_t(p->m_rc.width) * p->m_rc.height;
        // Every third object is a route, which makes 1000 routes and 2000 controls, each kind with
        // its own expected list.
        const bool bRoute = i % 3 == 0;
        (bRoute ? routes : controls).push_back({area, i});
        // One pointer is stored per turn, so an object's id is also its index here and the removal
        // below can look it up.
        added.push_back(bRoute ? map.AddRoute(std::move(p)) : map.AddControl(std::move(p)));
        // Every seventh insertion takes an earlier control away again.
        if (i % 7 == 6)
        {
            // Takes the middle one of the controls still listed. The first time, at i = 6, these
            // are 1, 2, 4 and 5, so control 4 goes. Its entry leaves the expected list as well, so
            // an id is never removed twice.
            const int id = controls[controls.size() / 2].id;
            controls.erase(controls.begin() + ptrdiff_t(controls.size() / 2));
            map.RemoveControl(added[size_t(id)]);
        }
    }
    // One question per insertion: neither the objects already listed nor the removals may add to
    // it.
    EXPECT_EQ(nAsked, 3000);
    auto expectOrder = [](std::vector<Entry> want, const std::vector<std::unique_ptr<CVisGpsObject>>& list) {
        // The expected order is made by a stable sort of the entries in adding order, which is the
        // rule that the one-by-one insertion has to keep.
        std::stable_sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.area < b.area; });
        ASSERT_EQ(list.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k)
            ASSERT_EQ(list[k]->m_nId, want[k].id) << k;
    };
    expectOrder(controls, map.m_controls);
    expectOrder(routes, map.m_routes);
}

TEST(MapOverlaysTest, DrawnFlags)
{
    CVectorMap map;
    // A map without overlays doesn't count as drawn.
    EXPECT_FALSE(map.AreOverlaysDrawn());
    auto* r = map.AddRoute(Overlay(1, 1, 1));
    r->m_bDrawn = 1;
    EXPECT_FALSE(map.AreOverlaysDrawn());  // routes alone: drawn with every frame
    auto* v = map.AddRover(Overlay(2, 1, 1));
    auto* c = map.AddControl(Overlay(3, 1, 1));
    EXPECT_EQ(c->m_bDrawn, 0);
    // Marks the rover and the control as drawn, and with them the overlays as a whole.
    map.SetOverlaysDrawn(true);
    EXPECT_TRUE(map.AreOverlaysDrawn());
    // The control keeps its drawn flag but is hidden, so that Invalidate can be seen to reset only
    // what is shown.
    c->m_bVisible = 0;
    map.Invalidate();
    EXPECT_EQ(v->m_bDrawn, 0);
    EXPECT_EQ(r->m_bDrawn, 0);
    EXPECT_EQ(c->m_bDrawn, 1);  // not shown: left as it was
    EXPECT_FALSE(map.AreOverlaysDrawn());
}

TEST(MapOverlaysTest, RemovingDeletesAlsoWhatIsNotListedAndCalloutsReplace)
{
    CVectorMap map;
    int nDeleted = 0;
    auto* p = map.AddControl(Overlay(1, 1, 1, &nDeleted));
    // Removing also deletes the object, so p must not be used after this line.
    map.RemoveControl(p);
    EXPECT_EQ(nDeleted, 1);
    EXPECT_TRUE(map.m_controls.empty());
    // release() gives up the test's ownership, and the map deletes the object although it was
    // never in its list. A caller therefore hands over ownership in either case.
    map.RemoveRover(Overlay(2, 1, 1, &nDeleted).release());
    EXPECT_EQ(nDeleted, 2);
}

// Overlays are drawn into a transparent image over the map: a half-transparent overlay is
// blended with the map, never with a key colour.
TEST_F(MapRendererTest, OverlaysBlendOverTheMap)
{
    // The square reaches from -100 to 1100, so the map part of the whole view has one colour.
    Open(OneLevel({OneCellGroup(0, 0, 1000, 1000, {Square(VISOBJ_AREA, 1, 1, 500, 500, 600)})}));
    auto* c = m_pMap->AddControl(std::make_unique<CTestOverlay>(CMapRect{100, 100, 200, 200}));
    const CMapViewport vp(QSize(100, 100), QPoint(0, 0), 0.1f);
    const QImage img = Render(vp);
    EXPECT_EQ(c->m_bDrawn, 1);
    // The view shows 1000 units in 100 pixels, with y growing upwards on the map. The control from
    // 100 to 300 covers columns 10 to 30 and rows 70 to 90, so pixel (20, 80) lies in it, while
    // (80, 20) is map point (800, 800) outside.
    const QRgb map = img.pixel(80, 20), over = img.pixel(20, 80);
    // Pass 1 of the control: blue at alpha 128 over pass 0's green.
    EXPECT_NEAR(qBlue(over), 128, 3);
    // Pass 0 left green 200, of which 127 / 255 remain under the blue: about 100.
    EXPECT_NEAR(qGreen(over), 100, 3);
    // No red at all shows that the opaque first pass covered the map completely.
    EXPECT_EQ(qRed(over), 0);
    EXPECT_NE(map, over);
}

// Hit test.

struct CTestHitContent : IMapHitContent
{
    void SetMap(CVectorMap* p) override { pMap = p; }
    CMapRect GetValidRect() const override { return rcValid; }
    void SetValidRect(const CMapRect& rc) override { rcValid = rc; }
    int GetObjectCount() const override { return nObjects + (pLog ? pLog->nHits : 0); }
    // There is no tip to fill: the test overlays ignore the argument.
    CMapTipContent* GetTipContent() override { return nullptr; }
    CVectorMap* pMap = nullptr;
    CMapRect rcValid;
    int nObjects = 0;
    CRenderTestLog* pLog = nullptr;
};

TEST_F(MapRendererTest, HitOrderKindsAndValidRectangle)
{
    // One group, one cell: a metro entrance and a building under the point, a street name and
    // a town elsewhere.
    Open(OneLevel({OneCellGroup(0, 0, 10000, 10000,
                                {Square(VISOBJ_TOWN, 3, 13, 8000, 8000, 500), Point(VISOBJ_BUILDING, 20, 10, 5000, 5000),
                                 Point(VISOBJ_METROENTRY, 22, 11, 5100, 5100),
                                 Square(VISOBJ_AREA, 1, 12, 1000, 1000, 300)})}));
    // The view is 100 / 0.01 = 10000 units wide and shows the whole group.
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport(QSize(100, 100), QPoint(0, 0), 0.01f));
    CTestHitContent content;
    content.pLog = &m_log;
    std::vector<int> roverOrder;
    // The rover's rectangle ends near the origin, away from the point, so at first it is asked and
    // misses.
    auto* rover = m_pMap->AddRover(std::make_unique<CTestOverlay>(CMapRect{0, 0, 10, 10}));
    static_cast<CTestOverlay*>(rover)->m_pOrder = &roverOrder;
    rover->m_nId = 99;
    // Midway between the building at 5000 and the metro entrance at 5100, so that the bounds of
    // both can hold it.
    const QPoint P(5050, 5050);
    EXPECT_TRUE(m_pMap->HitTest(P, QPoint(), content));
    EXPECT_EQ(content.pMap, m_pMap.get());
    EXPECT_EQ(roverOrder, std::vector<int>{99});
    // The metro entrance is asked first; it hits, so nothing else is asked.
    EXPECT_EQ(m_log.hitAsked, std::vector<int>{11});
    // The valid rectangle: the grown cell narrowed by the clear rectangles of the others.
    const CMapRect rc = content.GetValidRect();
    EXPECT_FALSE(rc.width <= 0 || rc.height <= 0);
    EXPECT_TRUE(MapRectHoldsPoint(rc, P));
    // The cell from 0 to 10000 grown by 50 on each side, hence -50 and a size of 10100. The valid
    // rectangle must not reach beyond that.
    EXPECT_TRUE(MapRectContains({-50, -50, 10100, 10100}, rc));
    // Inside the valid rectangle the answer stands for the map's own objects: none is asked.
    // Vehicles move between frames, so they still are, and one that came there is hit.
    m_log.hitAsked.clear();
    // The content takes its count from the log, so the earlier hit is cleared to keep it out of
    // the next answer.
    m_log.nHits = 0;
    roverOrder.clear();
    // The valid rectangle kept in content comes from the first call and still holds the point.
    // False means that this call hit nothing new.
    EXPECT_FALSE(m_pMap->HitTest(P, QPoint(), content));
    EXPECT_TRUE(m_log.hitAsked.empty());
    EXPECT_EQ(roverOrder, std::vector<int>{99});
    // Moves the rover so that its corner lies on the point; the left and top edges belong to the
    // rectangle.
    static_cast<CTestOverlay*>(rover)->m_rc = {P.x(), P.y(), 10, 10};
    EXPECT_TRUE(m_pMap->HitTest(P, QPoint(), content));
    EXPECT_TRUE(m_log.hitAsked.empty());
    // Beside the point the building's bounds hold, it is asked again: it may be hit there.
    EXPECT_FALSE(MapRectHoldsPoint(content.GetValidRect(), P + QPoint(1, 1)));
}

TEST_F(MapRendererTest, HitOrderOfOverlays)
{
    Open(OneLevel({OneCellGroup(0, 0, 10000, 10000, {Point(VISOBJ_BUILDING, 20, 10, 5000, 5000)})}));
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport(QSize(100, 100), QPoint(0, 0), 0.01f));
    std::vector<int> order;
    // Adds an overlay whose calls go into the shared order list; route decides which of the map's
    // two arrays takes it.
    auto add = [&](int id, CMapRect rc, bool area, bool hit, bool route) {
        auto p = std::make_unique<CTestOverlay>(rc);
        p->m_nId = id;
        p->m_bArea = area;
        p->m_bHit = hit;
        p->m_pOrder = &order;
        p->m_nFlags = VISFLAG_VISIBLE;
        route ? m_pMap->AddRoute(std::move(p)) : m_pMap->AddControl(std::move(p));
    };
    add(1, {0, 0, 9000, 9000}, true, true, false);   // large area: asked last
    add(2, {4000, 4000, 2000, 2000}, false, false, false);
    add(3, {4900, 4900, 200, 200}, false, false, false);
    add(4, {0, 0, 9000, 9000}, false, false, true);
    CTestHitContent content;
    m_pCodec->m_nHalf = 10;  // the building lies away from the point
    // The point lies outside overlays 2 and 3, which are asked all the same: whether the point is
    // inside is left to each overlay's own test.
    EXPECT_TRUE(m_pMap->HitTest(QPoint(1000, 1000), QPoint(), content));
    // Controls come smallest first, 3 with 40000 square units before 2 with 4000000, then route 4.
    // Control 1 has the same rectangle as the route but is marked as an area, so it comes last
    // even though it was added first.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1}));
}

TEST_F(MapRendererTest, AControlAreaIsListedWithTheBuildingInsideIt)
{
    Open(OneLevel({OneCellGroup(0, 0, 10000, 10000, {Point(VISOBJ_BUILDING, 20, 10, 5000, 5000)})}));
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport(QSize(100, 100), QPoint(0, 0), 0.01f));
    std::vector<int> order;
    // Two areas with the same rectangle, one that hits and one that only answers no, so the order
    // list tells them apart by id.
    for (const bool bHit : {true, false})
    {
        auto p = std::make_unique<CTestOverlay>(CMapRect{0, 0, 9000, 9000});
        p->m_nId = bHit ? 1 : 2;
        p->m_bArea = true;
        p->m_bHit = bHit;
        p->m_pOrder = &order;
        p->m_nFlags = VISFLAG_VISIBLE;
        m_pMap->AddControl(std::move(p));
    }
    CTestHitContent content;
    // Lets the building's hit count in the content, which is the state in which the areas must
    // still be asked.
    content.pLog = &m_log;
    EXPECT_TRUE(m_pMap->HitTest(QPoint(5000, 5000), QPoint(), content));
    // The building was hit, and still the areas around it were asked.
    EXPECT_EQ(m_log.hitAsked, std::vector<int>{10});
    EXPECT_EQ(m_log.nHits, 1);
    ASSERT_FALSE(order.empty());
    // Exactly once: an area must not be asked both before and after the map's own objects, or it
    // would be listed twice.
    EXPECT_EQ(std::count(order.begin(), order.end(), 1), 1);
}

struct CTestCallout : CVisCalloutBase
{
    std::unique_ptr<CVisObject> Clone() const override { return nullptr; }
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = {}; }
    int DistanceTo(const QPoint&, int n) const override { return n; }
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }
    // Works in window pixels, not map units: the callout takes columns and rows 10 to 29, and each
    // point asked is kept.
    bool TrackMouse(const QPoint& pt) override
    {
        asked.push_back(pt);
        return QRect(10, 10, 20, 20).contains(pt);
    }
    // Counted to show that preparing a view lays the callouts out anew.
    void UpdateLayout(const CMapViewport&) override { ++nLayouts; }
    std::vector<QPoint> asked;
    int nLayouts = 0;
};

TEST_F(MapRendererTest, CalloutsAreAskedWithTheCursorPoint)
{
    Open(OneLevel({OneCellGroup(0, 0, 10000, 10000, {Point(VISOBJ_BUILDING, 20, 10, 5000, 5000)})}));
    auto* c = static_cast<CTestCallout*>(m_pMap->AddPointer(std::make_unique<CTestCallout>(), false));
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport(QSize(100, 100), QPoint(0, 0), 0.01f));
    EXPECT_EQ(c->nLayouts, 1);
    CTestHitContent content;
    // The map point lies on the building and the cursor point in the callout. The callout answers
    // first, so the building is never asked.
    EXPECT_TRUE(m_pMap->HitTest(QPoint(5000, 5000), QPoint(15, 15), content));
    EXPECT_EQ(c->asked, std::vector<QPoint>{QPoint(15, 15)});
    EXPECT_TRUE(m_log.hitAsked.empty());
    m_pMap->AddPointer(std::make_unique<CTestCallout>(), false);
    EXPECT_EQ(m_pMap->m_pointers.size(), 2u);
    // With true the new callout replaces those already there, the first one included, so c must
    // not be used afterwards; with false it is added to them.
    m_pMap->AddPointer(std::make_unique<CTestCallout>(), true);
    EXPECT_EQ(m_pMap->m_pointers.size(), 1u);
}

// Nearest place.

TEST_F(MapRendererTest, NearestPlaceAcrossAGroupBorder)
{
    // Two first-level groups side by side; the point lies in the first near the border, a
    // far candidate in the first group, the nearest one just across the border.
    Open(OneLevel({OneCellGroup(0, 0, 100000, 100000, {Point(VISOBJ_BUILDING, 20, 1, 60000, 50000, 101)}),
                   OneCellGroup(100000, 0, 100000, 100000, {Point(VISOBJ_BUILDING, 20, 2, 101000, 50000, 102)})}));
    QString text;
    // Object 1 is 39000 units away in the point's own group and object 2 only 2000 away in the
    // next, so a search limited to the group holding the point would give the wrong place.
    EXPECT_TRUE(m_pMap->FindNearestLocation(*m_pDb, nullptr, QPoint(99000, 50000), text));
    EXPECT_EQ(text, QStringLiteral("place 2"));
    // From here object 1 is 10000 away and object 2 is 31000, so the answer changes.
    EXPECT_TRUE(m_pMap->FindNearestLocation(*m_pDb, nullptr, QPoint(70000, 50000), text));
    EXPECT_EQ(text, QStringLiteral("place 1"));
    EXPECT_FALSE(m_pMap->FindNearestLocation(*m_pDb, nullptr, QPoint(-200000, 50000), text));
}

// The place is the nearest object's that names one: a nearer object whose layer names no place
// is passed over, and only nameless objects within reach find nothing (the text untouched).
TEST_F(MapRendererTest, NearestPlaceIsTheNearestThatNamesOne)
{
    Open(OneLevel({OneCellGroup(0, 0, 100000, 100000,
                                {Point(VISOBJ_BUILDING, CRenderTestObject::c_nNamelessLayer, 1, 50000, 50000, 101),
                                 Point(VISOBJ_BUILDING, 20, 2, 53000, 50000, 102)})}));
    QString text;
    // The nameless object is 500 units away and the named one 2500, so distance alone would pick
    // the wrong one.
    EXPECT_TRUE(m_pMap->FindNearestLocation(*m_pDb, nullptr, QPoint(50500, 50000), text));
    EXPECT_EQ(text, QStringLiteral("place 2"));
    text = QStringLiteral("before");
    // From here the nameless object is 50000 away and the named one 53000, which is expected to be
    // out of reach.
    EXPECT_FALSE(m_pMap->FindNearestLocation(*m_pDb, nullptr, QPoint(0, 50000), text));
    EXPECT_EQ(text, QStringLiteral("before"));
}

TEST_F(MapRendererTest, NearestPlaceKeepsTheTenNearestEqualDistancesInFoundOrder)
{
    // Ids 1 to 11 lie from x 60000 down to 50000 in steps of 1000, so the farthest is found first
    // and the nearest last. Keeping the first ten found would give a different list from keeping
    // the ten nearest.
    std::vector<SynthObject> objects;
    for (int i = 0; i < 11; ++i)
        objects.push_back(Point(VISOBJ_BUILDING, 20, 1 + i, 50000 + 1000 * (10 - i), 50000, 500 + i));
    objects.push_back(Point(VISOBJ_BUILDING, 20, 50, 50000, 50000, 0));  // no geo id, no houses
    Open(OneLevel({OneCellGroup(0, 0, 200000, 200000, objects)}));
    m_pCodec->m_nHalf = 0;
    CMapGroup& g = *m_pMap->m_levels[0]->m_groups[0];
    CFoundCloseObjList found;
    ASSERT_TRUE(g.FindCloseObjects(*m_pDb, *m_pCodec, QPoint(50000, 50000), found));
    ASSERT_EQ(found.size(), 10u);
    EXPECT_EQ(found.front().pObject->m_nId, 11);
    EXPECT_EQ(found.front().nDistance, 0);
    // Id 2 at distance 9000 is tenth; id 1 at 10000 has dropped out.
    EXPECT_EQ(found.back().pObject->m_nId, 2);
    // Equal distances: the earlier found stays first.
    CFoundCloseObjList twice;
    // The list may already hold results, as it does when several groups are searched in turn. The
    // entry put in here has the same distance, 1000, as object 10.
    twice.push_back({1000, std::make_unique<CRenderTestObject>()});
    twice.front().pObject->m_nId = -1;
    ASSERT_TRUE(g.FindCloseObjects(*m_pDb, *m_pCodec, QPoint(50000, 50000), twice));
    // Object 11 at distance 0 goes in front; of the two at 1000 the one already in the list stays
    // ahead of the new one.
    EXPECT_EQ(twice[1].pObject->m_nId, -1);
    EXPECT_EQ(twice[2].pObject->m_nId, 10);
}

// Dictionary objects on the map.

TEST_F(MapRendererTest, FindGeoObjectsByDictionaryType)
{
    const int32_t G = 77;
    // The building has no geo id of its own, so it can be found only through the id of its house.
    SynthObject building = Point(VISOBJ_BUILDING, 20, 10, 100, 100, 0);
    building.steps = {{0, 0}, {10, 0}, {10, 10}};
    SynthHouse h;
    h.houseId = 4242;
    h.text = "1";
    building.houses = {h};
    // One object of each kind shares the geo id G. The area with G + 1 must never be found, which
    // shows that the id is compared as well as the kind.
    std::vector<SynthObject> objects = {Square(VISOBJ_AREA, 1, 12, 500, 500, 100, G),
                                        Square(VISOBJ_TOWN, 3, 13, 900, 900, 100, G),
                                        Point(VISOBJ_CNRPOINT, 21, 8, 1200, 1200, G),
                                        Point(VISOBJ_METROENTRY, 22, 11, 1500, 1500, G),
                                        Point(VISOBJ_RAILWAYSTAT, 19, 14, 1800, 1800, G),
                                        Square(VISOBJ_AREA, 1, 112, 300, 300, 100, G + 1),
                                        building};
    SynthObject street;
    street.kind = VISOBJ_STREETNAME;
    street.layer = 35;
    street.id = 9;
    street.geoId = G;
    street.bounds = {2000, 2000, 500, 50};
    street.points = {{2000, 2000}, {2500, 2000}};
    street.sweeps = {0, 0};
    street.lengths = {500, 500};
    objects.push_back(street);
    Open(OneLevel({OneCellGroup(0, 0, 10000, 10000, objects)}));
    m_pMap->PrepareView(m_pDb.get(), nullptr, CMapViewport(QSize(100, 100), QPoint(0, 0), 0.01f));
    struct Case
    {
        int nType;
        std::vector<int> ids;
    };
    // The dictionary type decides which kinds are searched: types 25 to 27 and 29 to 31 accept the
    // town and the corner point, 22 to 24 the town alone, and 28, 0 and 1 nothing, although
    // objects with the id exist.
    const Case cases[] = {{3, {12}},      {21, {12}},     {4, {11}},      {5, {14}},      {6, {9}},
                          {22, {13}},     {23, {13}},     {24, {13}},     {25, {13, 8}},  {26, {13, 8}},
                          {27, {13, 8}},  {29, {13, 8}},  {30, {13, 8}},  {31, {13, 8}},  {28, {}},
                          {0, {}},        {1, {}}};
    for (const Case& c : cases)
    {
        std::vector<CVisObject*> found;
        // House id -1 asks for no particular house.
        m_pMap->FindGeoObjects(c.nType, G, -1, found);
        std::vector<int> ids;
        for (CVisObject* p : found)
            ids.push_back(p->m_nId);
        // Both lists are sorted, so the test doesn't depend on the order in which the groups and
        // cells deliver the objects.
        std::sort(ids.begin(), ids.end(), std::greater<>());
        std::vector<int> expected = c.ids;
        std::sort(expected.begin(), expected.end(), std::greater<>());
        EXPECT_EQ(ids, expected) << "type " << c.nType;
    }
    std::vector<CVisObject*> found;
    // Type 31 alone would give objects 13 and 8; a house that exists takes precedence, and only
    // its building is returned.
    m_pMap->FindGeoObjects(31, G, 4242, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->m_nId, 10);
    found.clear();
    m_pMap->FindGeoObjects(4, G, 999, found);  // no such house: the kinds of the type
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->m_nId, 11);
}

// Rectangles and crossings.

TEST(MapRectsTest, EdgesAndCrossings)
{
    EXPECT_TRUE(MapRectContains({0, 0, 10, 10}, {0, 0, 10, 10}));
    // The second rectangle ends at 11 and sticks out by one unit.
    EXPECT_FALSE(MapRectContains({0, 0, 10, 10}, {1, 0, 10, 10}));
    CMapRect out;
    EXPECT_TRUE(MapRectIntersect(out, {0, 0, 10, 10}, {5, 5, 10, 10}));
    EXPECT_EQ(out, (CMapRect{5, 5, 5, 5}));
    // The first rectangle ends where the second begins. The right edge is not part of a rectangle,
    // so touching is no crossing; the same holds for the overlap test below.
    EXPECT_FALSE(MapRectIntersect(out, {0, 0, 10, 10}, {10, 0, 5, 5}));
    EXPECT_FALSE(MapRectsOverlap({0, 0, 10, 10}, {10, 0, 5, 5}));
    // The distance is taken per axis: (2, -2) is about 2.83 away in a straight line, yet within
    // 2.5 on both axes. The limit itself is excluded, as the next line shows.
    EXPECT_TRUE(IsNearPoint(QPoint(0, 0), QPoint(2, -2), 2.5f));
    EXPECT_FALSE(IsNearPoint(QPoint(0, 0), QPoint(2, 0), 2.0f));

    QPoint pt;
    // A value that no crossing gives, to show when the angle is left alone.
    float angle = 99;
    EXPECT_FALSE(IntersectArcRect({0, 0, 100, 100}, QPoint(50, 50), QPoint(50, 50), QPoint(), 0, 0, pt, angle));
    EXPECT_TRUE(IntersectArcRect({0, 0, 100, 100}, QPoint(50, 50), QPoint(150, 70), QPoint(), 0, 0, pt, angle));
    // The line rises 20 over 100 units, so at the right edge x = 100 it has reached 50 + 10 = 60.
    EXPECT_EQ(pt, QPoint(100, 60));
    // A straight segment, given by sweep and radius 0, has no angle to report.
    EXPECT_EQ(angle, 99);
    // A quarter arc of radius 100 around (0, 0) from (100, 0) to (0, 100), starting outside
    // the strip 20 <= x <= 50: the left edge is tried first.
    EXPECT_TRUE(IntersectArcRect({20, 0, 30, 200}, QPoint(100, 0), QPoint(0, 100), QPoint(0, 0), float(M_PI / 2), 100, pt,
                                 angle));
    // At x = 20 the height is the square root of 10000 - 400, about 97.98; the coordinate is cut
    // off, not rounded.
    EXPECT_EQ(pt, QPoint(20, 97));
    // Coming from outside, the angle is the part of the sweep left after the crossing: 1.571 -
    // 1.369, about 0.201.
    EXPECT_NEAR(angle, M_PI / 2 - std::atan2(std::sqrt(9600.0), 20.0), 1e-3);
    // Starting inside, sweeping clockwise: the angle from the start to the crossing, with the
    // sweep's sign.
    EXPECT_TRUE(IntersectArcRect({-10, -10, 60, 200}, QPoint(0, 100), QPoint(100, 0), QPoint(0, 0), float(-M_PI / 2), 100,
                                 pt, angle));
    // At x = 50 the height is the square root of 7500, about 86.6, cut to 86.
    EXPECT_EQ(pt, QPoint(50, 86));
    EXPECT_NEAR(angle, -M_PI / 6, 1e-3);
    // A circle that misses the rectangle.
    EXPECT_FALSE(IntersectArcRect({500, 500, 10, 10}, QPoint(100, 0), QPoint(0, 100), QPoint(0, 0), float(M_PI / 2), 100, pt,
                                  angle));
}

// Reference pictures of a synthetic city at three scales. ORVO_RENDER_REFERENCE_DIR set:
// the pictures are written there instead (to make new references).
void CheckCityPictures(const std::function<QImage(const CMapViewport&)>& render, const char* prefix)
{
    // The city is 1048576 units square. The views show all of it, then about 106667 units across
    // (320 / 0.003), then 16000 (320 / 0.02).
    const int32_t size = 1 << 20;
    struct Case
    {
        const char* name;
        CMapViewport vp;
    };
    const Case cases[] = {
        {"city", CMapViewport::Fit(QSize(320, 240), {0, 0, size, size})},
        {"district", CMapViewport::CentredAt(QSize(320, 240), QPoint(size / 3, size / 3), 0.003f)},
        {"street", CMapViewport::CentredAt(QSize(320, 240), QPoint(size / 3, size / 3), 0.02f)},
    };
    const QByteArray outDir = qgetenv("ORVO_RENDER_REFERENCE_DIR");
    for (const Case& c : cases)
    {
        const QImage img = render(c.vp);
        const QString name = QStringLiteral("%1-%2.png").arg(QLatin1String(prefix), QLatin1String(c.name));
        // While references are being written nothing is compared, so such a run says nothing about
        // the drawing.
        if (!outDir.isEmpty())
        {
            ASSERT_TRUE(img.save(QDir(QString::fromLocal8Bit(outDir)).filePath(name)));
            continue;
        }
        const QImage ref(QStringLiteral(ORVO_SOURCE_DIR "/tests/data/render/") + name);
        ASSERT_FALSE(ref.isNull()) << name.toStdString();
        // A tolerance of 16 per channel and a small share below allow for slight differences in
        // smoothing between platforms.
        const CImageDiff d = DiffImages(img, ref, 16, false);
        EXPECT_LT(d.Share(), 0.005) << name.toStdString();
        // The picture is not empty: the map drew something.
        QImage white(img.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        // Without this a blank picture would match a blank reference and the test would pass on
        // nothing.
        EXPECT_GT(DiffImages(img, white, 0, false).Share(), 0.005) << name.toStdString();
    }
}

// Both picture tests take their city from here, so a changed value alters the pictures of both and
// their references must be made again.
SynthCityParams PictureCity()
{
    SynthCityParams p;
    p.levels = 3;
    p.split = 4;
    p.objectsPerGroup = 300;
    p.gridSize = 4;
    p.maxPoints = 6;
    return p;
}

TEST_F(MapRendererTest, SyntheticCityMatchesReferencePictures)
{
    Open(SynthCity(PictureCity()));
    m_pCodec->m_nHalf = 2500;
    CheckCityPictures([&](const CMapViewport& vp) { return Render(vp); }, "city");
}

// The same city drawn by the map content's own kinds, whole and in slices.
TEST_F(MapRendererTest, SyntheticCityWithMapContentMatchesReferencePictures)
{
    Open(SynthCity(PictureCity()), true);
    CheckCityPictures([&](const CMapViewport& vp) { return Render(vp); }, "content");
    // The sliced frames are held against the same references as the whole ones, so the map's own
    // kinds too must resume without a visible seam. When references are being written, this second
    // run saves under the same names as the first.
    CheckCityPictures([&](const CMapViewport& vp) { return Render(vp, 5); }, "content");
}

}  // namespace
