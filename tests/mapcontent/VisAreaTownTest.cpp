// Areas and towns on a loaded map: hit tests with their scale limits and all parts of a place,
// tip texts from the names dictionary, selection fills and outlines, the editor-only drawing
// of areas without a place, town names by scale and pass; borders and roads by their pens.

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include "mapcontent/MapTipContent.h"

#include "core/Log.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using Pts = std::vector<std::array<int32_t, 2>>;

Pts Square(int32_t x, int32_t y, int32_t size)
{
    return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

SynthObject Area(int32_t id, int32_t geoId, uint8_t geoType, const Pts& pts, uint8_t layer = 1)
{
    SynthObject o = PolyObject(VISOBJ_AREA, pts, CVisPolyline::VISPOLY_FILL);
    o.id = id;
    o.geoId = geoId;
    o.geoType = geoType;
    o.layer = layer;
    return o;
}

SynthObject Town(int32_t id, int32_t geoId, const Pts& pts, QByteArray name = {})
{
    SynthObject o = PolyObject(VISOBJ_TOWN, pts, CVisPolyline::VISPOLY_FILL);
    o.id = id;
    o.geoId = geoId;
    o.layer = 3;
    o.name = std::move(name);
    return o;
}

// Map units to pixels 1:1 over (-10, -10) .. (110, 110).
constexpr int c_nSize = 120;
QTransform SmallTransform()
{
    return MapTransform(1, QPoint(-10, -10), c_nSize);
}
QRgb PixelAt(const QImage& image, int x, int y)
{
    return image.pixel(x + 10, c_nSize - (y + 10) - 1);
}
// The colour at the map point: white exactly there, any other colour within a pixel of it
// (lines on a pixel boundary may land on either side).
bool Probe(const QImage& image, int x, int y, QColor c, int nTolerance = 12)
{
    if (c == QColor(Qt::white))
        return Near(PixelAt(image, x, y), c, 4);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
        {
            const int px = x + 10 + dx, py = c_nSize - (y + 10) - 1 + dy;
            if (image.rect().contains(px, py) && Near(image.pixel(px, py), c, nTolerance))
                return true;
        }
    return false;
}

class VisAreaTownTest : public MapContentTest
{
protected:
    // Pieces 1 and 2 of place 3 (a district), an area without a place, an area of type 20 with
    // breaks, towns with and without a place.
    void OpenAreas(int nEdit = 0)
    {
        SynthObject broken = Area(5, 4, 20, {{0, 0}, {50, 0}, {100, 0}, {100, 50}, {50, 50}, {0, 50}});
        broken.breaks = {3, -1, -1, -1, -1};
        OpenMap({Area(1, 3, 3, Square(0, 0, 40)), Area(2, 3, 3, Square(60, 0, 40)), Area(3, 0, 3, Square(0, 60, 40)),
                 Area(4, 1, 4, Square(60, 60, 40)), broken, Area(6, 99, 3, Square(200, 200, 10)),
                 Town(10, 5, Square(0, 0, 100), "Town"), Town(11, 0, Square(0, 0, 100)),
                 Town(12, 77, Square(500, 500, 10))},
                nEdit);
        m_content.m_pMap = m_pMap.get();
    }

    void OpenDict()
    {
        const QString path = Path(QStringLiteral("area.gdb"));
        ASSERT_TRUE(WriteSynthGeoDictFile(path, GeoFixture((5u << 16) | 1u)));
        ASSERT_TRUE(m_dict.Open(path, 0, false));
        m_content.m_pDict = &m_dict;
    }

    CMapTipContent m_content;
    CGeoDict m_dict;
};

}  // namespace

TEST_F(VisAreaTownTest, AreaHitOnlyAtSmallScalesWithEveryPartOfThePlace)
{
    OpenAreas();
    struct Case
    {
        int32_t id;
        QPoint pt;
        float scale;
        bool hit;
        std::vector<int32_t> partIds;  // objects collected, in the map's search order
    };
    const Case cases[] = {
        {1, {20, 20}, 0.0011f, true, {2, 1}},
        {1, {20, 20}, 0.001f, true, {2, 1}},
        {2, {80, 20}, 0.0005f, true, {2, 1}},
        {1, {20, 20}, 0.0012f, false, {}},  // inside, but the map is shown too large
        {1, {50, 20}, 0.001f, false, {}},   // between the parts
        {3, {20, 80}, 0.001f, false, {}},   // no place: only the editor hits it
        {4, {80, 80}, 0.001f, true, {4}},
        {10, {50, 50}, 0.5f, true, {10}},   // towns have no scale limit
        {10, {150, 50}, 0.5f, false, {}},
        {11, {50, 50}, 0.001f, false, {}},  // a town without a place is never hit
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        m_content.Reset();
        m_pMap->m_fScale = c.scale;
        CVisObject* o = ObjectById(c.id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->HitTest(c.pt, &m_content), c.hit);
        ASSERT_EQ(m_content.GetCount(), int(c.partIds.size()));
        ASSERT_EQ(m_content.m_arrTipRects.size(), c.partIds.size());
        for (size_t i = 0; i < c.partIds.size(); ++i)
        {
            EXPECT_EQ(m_content.m_arrObjects[i]->m_nId, c.partIds[i]);
            EXPECT_NE(m_content.m_arrObjects[i].get(), ObjectById(c.partIds[i]));  // a clone
            EXPECT_EQ(m_content.m_arrIds[i], o->m_nGeoId);
            EXPECT_TRUE(m_content.m_arrTipRects[i].IsNull());
        }
    }
}

TEST_F(VisAreaTownTest, EditorHitsAndDrawsAreasWithoutPlace)
{
    OpenAreas(1);
    m_pMap->m_fScale = 0.001f;
    CVisObject* o = ObjectById(3);
    ASSERT_TRUE(o->HitTest(QPoint(20, 80), &m_content));
    ASSERT_EQ(m_content.GetCount(), 1);
    EXPECT_EQ(m_content.m_arrIds[0], 0);

    // Its outline only, and the highlight fill when selected.
    m_pMap->m_layers[1]->m_pen = QPen(QColor(0, 128, 0), 0);
    for (bool bSelected : {false, true})
    {
        QImage image = WhiteImage(c_nSize, c_nSize);
        QPainter painter(&image);
        painter.setTransform(SmallTransform());
        o->m_nFlags = uint8_t(VISFLAG_VISIBLE | (bSelected ? VISFLAG_SELECTED : 0));
        EXPECT_TRUE(o->Draw(painter, m_pMap.get(), 0));
        painter.end();
        EXPECT_TRUE(Near(PixelAt(image, 20, 80), bSelected ? QColor(50, 200, 250) : QColor(Qt::white), 8)) << bSelected;
        if (!bSelected) {
            EXPECT_TRUE(Probe(image, 20, 60, QColor(0, 128, 0), 60));
        }
    }
}

TEST_F(VisAreaTownTest, TipTextsFromTheDictionary)
{
    OpenAreas();
    OpenDict();
    m_pMap->m_fScale = 0.001f;
    ASSERT_TRUE(ObjectById(1)->HitTest(QPoint(20, 20), &m_content));
    ASSERT_EQ(m_content.GetCount(), 2);
    const CGeoObject* pDistrict = m_dict.FindObject(3, {3});
    ASSERT_NE(pDistrict, nullptr);
    EXPECT_EQ(m_content.m_arrObjects[0]->GetTipText(&m_content, 0), m_dict.GetPlaceText(*pDistrict));
    EXPECT_TRUE(m_content.m_arrObjects[0]->GetTipText(&m_content, 0).contains(u'\n'));
    EXPECT_EQ(m_content.m_arrObjects[1]->GetTipText(&m_content, 1), QString());  // the second part
    // A tip rectangle is the part's bounds.
    EXPECT_EQ(m_content.m_arrObjects[1]->GetTipRect(nullptr, &m_content, 1), (CMapRect{0, 0, 40, 40}));

    // Not a place: its name; not found: the word for an area.
    EXPECT_EQ(ObjectById(4)->GetTipText(&m_content, 0), m_dict.FindObject(1, {4})->GetName());
    EXPECT_EQ(ObjectById(6)->GetTipText(&m_content, 0), QStringLiteral("Область"));
    m_content.m_pDict = nullptr;
    EXPECT_EQ(ObjectById(1)->GetTipText(&m_content, 0), QStringLiteral("Область"));
    m_content.m_pDict = &m_dict;

    // Towns: the place text, left-aligned.
    m_content.m_nTextFormat = CMapTipContent::DT_CENTER;
    EXPECT_EQ(ObjectById(10)->GetTipText(&m_content, 0), m_dict.GetPlaceText(*m_dict.FindPlace(5)));
    EXPECT_EQ(m_content.m_nTextFormat, 0);
    EXPECT_EQ(ObjectById(12)->GetTipText(&m_content, 0), QStringLiteral("Not found"));

    // The nearest-place text of an area is its object's name.
    EXPECT_EQ(ObjectById(1)->GetGeoLocation(QPoint(), &m_dict, {}), pDistrict->GetName());
    EXPECT_EQ(ObjectById(6)->GetGeoLocation(QPoint(), &m_dict, {}), QStringLiteral("???"));
}

TEST_F(VisAreaTownTest, SelectionFillsAndOutlines)
{
    OpenAreas();
    struct Case
    {
        int32_t id;
        float scale;
        QPoint probe;
        QColor expected;
    };
    const QColor blueOverWhite(105, 135, 255), redOverWhite(255, 105, 105);
    const Case cases[] = {
        {1, 0.001f, {20, 20}, blueOverWhite},       // a district is filled
        {5, 1.0f, {0, 25}, redOverWhite},           // the broken outline: the closing edge
        {5, 1.0f, {25, 0}, redOverWhite},
        {5, 1.0f, {100, 25}, Qt::white},            // the edge after the break is left out
        {5, 1.0f, {25, 25}, Qt::white},
        {4, 0.001f, {80, 80}, Qt::white},           // a metro station's area shows nothing
        {10, 0.0049f, {50, 50}, blueOverWhite},     // towns only below 0.005
        {10, 0.0051f, {50, 50}, Qt::white},        // (the float 0.005 lies just below 0.005)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.id << " at " << c.probe.x() << "," << c.probe.y());
        m_pMap->m_fScale = c.scale;
        QImage image = WhiteImage(c_nSize, c_nSize);
        QPainter painter(&image);
        painter.setTransform(SmallTransform());
        ObjectById(c.id)->DrawSelection(painter, &m_content, 0);
        painter.end();
        EXPECT_TRUE(Probe(image, c.probe.x(), c.probe.y(), c.expected));
    }
    // The selection pen is four pixels wide whatever the scale.
    m_pMap->m_fScale = 2;
    QImage image = WhiteImage(c_nSize * 2, c_nSize * 2);
    QPainter painter(&image);
    painter.setTransform(MapTransform(2, QPoint(-10, -10), c_nSize * 2));
    ObjectById(5)->DrawSelection(painter, &m_content, 0);
    painter.end();
    int nRed = 0;
    for (int x = 0; x < image.width(); ++x)
        nRed += Near(image.pixel(x, c_nSize * 2 - 20 - 50), redOverWhite, 12);  // across y = 25
    EXPECT_EQ(nRed, 4);
}

TEST_F(VisAreaTownTest, AreaOutlinesAndTownsInTheFrame)
{
    OpenAreas();
    m_pMap->m_fScale = 0.5f;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    auto draw = [&](CVisObject* o, int16_t nPass) {
        QImage image = WhiteImage(c_nSize, c_nSize);
        QPainter painter(&image);
        painter.setTransform(SmallTransform());
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(QColor(200, 200, 0));
        painter.setFont(font);
        EXPECT_TRUE(o->DrawDC(painter, m_pMap.get(), nPass));
        return image;
    };
    auto inked = [](const QImage& image, QRect rc) {
        int n = 0;
        for (int y = rc.top(); y <= rc.bottom(); ++y)
            for (int x = rc.left(); x <= rc.right(); ++x)
                n += qGray(image.pixel(x, y)) < 128;
        return n;
    };

    // The type-20 area's outline is drawn even when its grid cell is not in view, but not
    // while the map moves (layer 1).
    CVisObject* broken = ObjectById(5);
    broken->m_nFlags = 0;
    EXPECT_TRUE(Probe(draw(broken, 0), 0, 25, Qt::black, 100));
    EXPECT_TRUE(Probe(draw(broken, 0), 100, 25, Qt::white));
    m_pMap->m_bFastMode = 1;
    EXPECT_EQ(inked(draw(broken, 0), QRect(0, 0, c_nSize, c_nSize)), 0);
    m_pMap->m_bFastMode = 0;
    // A district has no outline in the viewer.
    EXPECT_EQ(inked(draw(ObjectById(1), 0), QRect(0, 0, c_nSize, c_nSize)), 0);

    // A town: its figure in pass 0, its name (top left at the label point) in pass 1 from
    // its label scale on.
    auto* town = static_cast<CVisTown*>(ObjectById(10));
    town->m_ptLabel[0] = 10;
    town->m_ptLabel[1] = 90;
    town->m_fLabelScale = 0.5f;
    EXPECT_TRUE(Near(PixelAt(draw(town, 0), 50, 50), QColor(200, 200, 0), 8));
    EXPECT_TRUE(Near(PixelAt(draw(town, 1), 50, 50), Qt::white, 0));
    const QRect nameBox(20, 20, 40, 14);  // pixels right of and below the label point
    EXPECT_GT(inked(draw(town, 1), nameBox), 10);
    town->m_nLabelAlign = 1;  // ends at the label point: nothing right of it
    EXPECT_EQ(inked(draw(town, 1), nameBox), 0);
    town->m_nLabelAlign = 0;
    town->m_fLabelScale = 0.6f;
    EXPECT_EQ(inked(draw(town, 1), nameBox), 0);
    town->m_fLabelScale = 0.5f;
    m_pMap->m_bFastMode = 1;
    EXPECT_EQ(inked(draw(town, 1), nameBox), 0);
    m_pMap->m_bFastMode = 0;
    // Its GDI+ drawing is a white veil.
    QImage veil(c_nSize, c_nSize, QImage::Format_ARGB32_Premultiplied);
    veil.fill(Qt::black);
    {
        QPainter painter(&veil);
        painter.setTransform(SmallTransform());
        EXPECT_TRUE(town->Draw(painter, m_pMap.get(), 0));
    }
    EXPECT_TRUE(Near(PixelAt(veil, 50, 50), QColor(100, 100, 100), 3));
}

TEST(VisLineDrawing, SelectedFiguresAndLayerPens)
{
    CVectorMap map;
    MakeTestPens(map);
    CMapLayer& layer = *map.m_layers[2];
    layer.m_dwFill = 0xFF0000A0u;  // the layer's colour, used for outlines
    layer.m_brush = QBrush(QColor(0, 160, 0));
    layer.m_pen = QPen(QColor(160, 0, 160), 0);
    layer.m_fPenWidth = 4;
    struct Case
    {
        uint8_t fill;
        uint8_t flags;
        QPoint probe;
        QColor expected;
    };
    const uint8_t V = VISFLAG_VISIBLE, S = VISFLAG_SELECTED, F = CVisPolyline::VISPOLY_FILL,
                  O = CVisPolyline::VISPOLY_OUTLINE;
    // The square is open: its left side (the leg back to the start) is filled, never stroked.
    const Case cases[] = {
        {F, V, {50, 50}, QColor(0, 160, 0)},
        {F, V | S, {50, 50}, QColor(50, 200, 250)},  // highlight, not the layer's brush
        {F | O, V | S, {50, 0}, QColor(50, 200, 250)},
        {F | O, V, {50, 50}, QColor(0, 160, 0)},
        {F | O, V, {50, 0}, QColor(0, 0, 160)},      // the outline in the layer's opaque colour
        {O, V, {50, 50}, Qt::white},
        {O, V, {50, 0}, QColor(0, 0, 160)},
        {0, V, {50, 0}, QColor(160, 0, 160)},         // the layer's pen
        {0, V | S, {50, 0}, QColor(160, 0, 160)},     // a selected line draws as usual
        {F, 0, {50, 50}, Qt::white},                  // not in view
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << int(c.fill) << "/" << int(c.flags) << " " << c.probe.x());
        auto p = MakeObject<CVisPolyline>(PolyObject(VISOBJ_POLYLINE, Square(0, 0, 100), c.fill));
        p->m_nFlags = c.flags;
        QImage image = WhiteImage(c_nSize, c_nSize);
        QPainter painter(&image);
        painter.setTransform(SmallTransform());
        EXPECT_TRUE(p->Draw(painter, &map, 0));
        painter.end();
        EXPECT_TRUE(Probe(image, c.probe.x(), c.probe.y(), c.expected));
    }
}

TEST(VisLineDrawing, BordersAndRoadsByPen)
{
    CVectorMap map;
    MakeTestPens(map);
    const QColor pen4 = map.m_pens[4]->color(), pen13 = map.m_pens[13]->color(), pen32 = map.m_pens[32]->color(),
                 pen6 = map.m_pens[6]->color(), selected(20, 20, 20);
    struct Case
    {
        uint8_t kind;
        uint8_t pen;
        bool gdi;
        QColor centre;  // on the line
        QColor beside;  // two pixels beside it
    };
    const QColor white(Qt::white), red(255, 0, 0), blue(0, 0, 255);
    const Case cases[] = {
        {VISOBJ_BORDER, 4, false, pen4, white},
        {VISOBJ_BORDER, 4, true, white, white},
        {VISOBJ_BORDER, 21, false, white, white},
        {VISOBJ_BORDER, 21, true, white, white},
        {VISOBJ_BORDER, 20, false, blue, red},  // a narrow pattern over a wide pen
        {VISOBJ_BORDER, 20, true, blue, red},
        {VISOBJ_BORDER, 32, false, pen32, white},
        {VISOBJ_BORDER, 32, true, pen32, white},
        {VISOBJ_BORDER, 44, false, white, white},
        {VISOBJ_LINEROAD, 6, false, pen6, white},
        {VISOBJ_LINEROAD, 12, false, pen13, white},
        {VISOBJ_LINEROAD, 3, false, white, white},
        {VISOBJ_LINEROAD, 9, false, white, white},
        {VISOBJ_LINEROAD, 9, true, selected, white},  // GDI: the pen the renderer selected
    };
    const uint32_t oldLevel = g_nDebugLevel.exchange(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << int(c.kind) << " pen " << int(c.pen) << (c.gdi ? " GDI" : ""));
        SynthObject s = PolyObject(c.kind, {{0, 50}, {100, 50}});
        s.pen = c.pen;
        auto p = MakeObject<CVisBorder>(s);
        ASSERT_NE(p, nullptr);
        p->m_nFlags = VISFLAG_VISIBLE;
        QImage image = WhiteImage(c_nSize, c_nSize);
        QPainter painter(&image);
        painter.setTransform(SmallTransform());
        painter.setPen(QPen(selected, 0));
        EXPECT_TRUE(c.gdi ? p->DrawDC(painter, &map, 0) : p->Draw(painter, &map, 0));
        painter.end();
        const int row = c_nSize - 60;
        auto near = [&](int y, QColor color) {
            for (int dy = -1; dy <= 0; ++dy)
                if (Near(image.pixel(60, y + dy), color, 30))
                    return true;
            return false;
        };
        EXPECT_TRUE(near(row, c.centre));
        EXPECT_TRUE(near(row + 2, c.beside) || near(row - 2, c.beside));
    }
    g_nDebugLevel = oldLevel;
    const QString log = ReadLogText(QStringLiteral("Orvo.log"));
    EXPECT_EQ(log.count(QStringLiteral("Unexpected pen for LineRoad")), 2);

    // A filled border draws as a figure of its layer.
    map.m_layers[9]->m_brush = QBrush(QColor(0, 160, 0));
    SynthObject s = PolyObject(VISOBJ_BORDER, Square(0, 0, 100), CVisPolyline::VISPOLY_FILL);
    s.pen = 20;
    s.layer = 9;
    auto filled = MakeObject<CVisBorder>(s);
    filled->m_nFlags = VISFLAG_VISIBLE;
    QImage image = WhiteImage(c_nSize, c_nSize);
    QPainter painter(&image);
    painter.setTransform(SmallTransform());
    EXPECT_TRUE(filled->Draw(painter, &map, 0));
    painter.end();
    EXPECT_TRUE(Near(PixelAt(image, 50, 50), QColor(0, 160, 0), 8));
}

TEST(VisLineDrawing, EveryLineKindStopsOnInputAndSkipsWhileMoving)
{
    CVectorMap map;
    MakeTestPens(map);
    QImage image = WhiteImage(8, 8);
    QPainter painter(&image);
    for (uint8_t kind : {VISOBJ_POLYLINE, VISOBJ_BORDER, VISOBJ_LINEROAD, VISOBJ_TOWN})
    {
        SCOPED_TRACE(int(kind));
        SynthObject s = PolyObject(kind, Square(0, 0, 10));
        s.pen = 6;
        auto o = MakeObject(s);
        o->m_nFlags = VISFLAG_VISIBLE;
        o->m_nLayer = 12;
        map.m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
        if (kind != VISOBJ_TOWN) {
            EXPECT_FALSE(o->Draw(painter, &map, 0));
        }
        EXPECT_FALSE(o->DrawDC(painter, &map, 0));
        // Not in view: nothing to stop.
        o->m_nFlags = 0;
        if (kind != VISOBJ_TOWN) {
            EXPECT_TRUE(o->Draw(painter, &map, 0));
        }
        EXPECT_TRUE(o->DrawDC(painter, &map, 0));
        map.m_drawStop.ClearInput();
    }
    // A town's GDI+ veil makes no test at all.
    auto town = MakeObject(PolyObject(VISOBJ_TOWN, Square(0, 0, 10)));
    map.m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
    EXPECT_TRUE(town->Draw(painter, &map, 0));
    map.m_drawStop.ClearInput();
}
