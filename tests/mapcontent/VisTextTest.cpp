// Stored map texts: geometry from the stored box, and drawing upright at the anchor in the
// map font with the layer's style; a font the map lacks skips the text and is logged once.

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Corners in order around the box.
const std::array<int32_t, 8> c_box = {0, 0, 100, 0, 100, 20, 0, 20};
// A box turned by 45 degrees: a diamond around (50, 50).
const std::array<int32_t, 8> c_diamond = {50, 0, 100, 50, 50, 100, 0, 50};

std::unique_ptr<CVisText> Text(const std::array<int32_t, 8>& corners, uint8_t layer = 24, int16_t font = 0,
                               std::u16string text = u"Map")
{
    return MakeObject<CVisText>(TextObject(std::move(text), corners, layer, font));
}

struct Ink
{
    int n = 0;
    QRect bounds;
    QPointF centroid;
};

// Pixels darker than the background, or of the colour given.
Ink InkOf(const QImage& image, std::function<bool(QRgb)> isInk)
{
    Ink ink;
    double sx = 0, sy = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isInk(image.pixel(x, y)))
            {
                ++ink.n;
                sx += x;
                sy += y;
                ink.bounds |= QRect(x, y, 1, 1);
            }
    if (ink.n)
        ink.centroid = QPointF(sx / ink.n, sy / ink.n);
    return ink;
}

class VisTextDrawTest : public TempDirTest
{
protected:
    VisTextDrawTest()
    {
        EnsureGuiApplication();
        m_map.m_pFonts->GetFont(0, 20, 0);  // font 0: 20 map units
        for (int i : {0, 7, 24})
        {
            CMapLayer& l = *m_map.m_layers[size_t(i)];
            l.m_dwFill = 0xFF2040C0u;
            l.m_brush = QBrush(QColor(0x20, 0x40, 0xC0));
            l.m_fPenWidth = 1;
        }
    }

    // The text drawn on a 200 x 200 image, map (0, 0) at the centre, 1 pixel per map unit.
    QImage Draw(CVisText& t, bool* pResult = nullptr, QColor background = Qt::white)
    {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(background);
        QPainter painter(&image);
        painter.setTransform(MapTransform(1, QPoint(-100, -100), 200));
        const bool b = t.Draw(painter, &m_map, 0);
        if (pResult)
            *pResult = b;
        return image;
    }

    CVectorMap m_map;
};

}  // namespace

TEST(VisTextGeometry, ContainsAndDistanceFromTheStoredBox)
{
    const auto box = Text(c_box);
    const auto diamond = Text(c_diamond);
    struct Case
    {
        const CVisText* t;
        QPoint pt;
        bool inside;
        int distance;
    };
    const Case cases[] = {
        {box.get(), {50, 10}, true, 777},
        {box.get(), {1, 1}, true, 777},
        {box.get(), {50, 0}, false, 0},   // on a side: not inside, distance 0
        {box.get(), {0, 0}, false, 0},    // a corner
        {box.get(), {100, 10}, false, 0},
        {box.get(), {50, 25}, false, 5},
        {box.get(), {103, 24}, false, 5},
        {box.get(), {-30, 10}, false, 30},
        {diamond.get(), {50, 50}, true, 777},
        {diamond.get(), {10, 10}, false, 21},  // (10, 10) to the side from (0, 50) to (50, 0)
        {diamond.get(), {25, 25}, false, 0},
        {diamond.get(), {90, 50}, true, 777},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.t->ContainsPoint(c.pt), c.inside) << c.pt.x() << "," << c.pt.y();
        EXPECT_EQ(c.t->DistanceTo(c.pt, 777), c.distance) << c.pt.x() << "," << c.pt.y();
    }
    // Corners in the other order around the box answer the same.
    const auto reversed = Text({0, 20, 100, 20, 100, 0, 0, 0});
    EXPECT_TRUE(reversed->ContainsPoint(QPoint(50, 10)));
    EXPECT_FALSE(reversed->ContainsPoint(QPoint(50, 20)));
}

TEST(VisTextGeometry, IntersectsRectByCornersBoundsAndRegion)
{
    const auto box = Text(c_box);
    const auto diamond = Text(c_diamond);
    // A tall narrow box crossed by a wide flat rectangle: no corner of either inside the other.
    const auto tall = Text({-5, -100, 5, -100, 5, 100, -5, 100});
    struct Case
    {
        const CVisText* t;
        CMapRect rc;
        bool meets;
    };
    const Case cases[] = {
        {box.get(), {90, 10, 50, 50}, true},     // a box corner inside
        {box.get(), {100, 20, 5, 5}, true},      // the corner on the near edges
        {box.get(), {200, 0, 10, 10}, false},    // bounds apart
        {box.get(), {101, 0, 10, 10}, false},
        {box.get(), {-10, -10, 200, 200}, true}, // around the box
        {box.get(), {40, 5, 10, 5}, true},       // inside the box
        {tall.get(), {-50, -5, 100, 10}, true},  // only the region test finds it
        {diamond.get(), {0, 0, 10, 10}, false},  // bounds meet, the box does not
        {diamond.get(), {80, 80, 30, 30}, false},
        {diamond.get(), {20, 20, 10, 10}, true}, // a corner of the rectangle inside
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.t->IntersectsRect(c.rc), c.meets) << c.rc.x << "," << c.rc.y << " " << c.rc.width << "x" << c.rc.height;
}

TEST(VisTextGeometry, BoundsOffsetAndRegion)
{
    auto t = Text(c_diamond);
    CMapRect rc;
    t->GetBounds(nullptr, rc);
    EXPECT_EQ(rc, (CMapRect{0, 0, 100, 100}));
    t->m_ptPos[0] = 7;
    t->m_ptPos[1] = 8;
    t->Offset(QPoint(-10, 1000));
    t->GetBounds(nullptr, rc);
    EXPECT_EQ(rc, (CMapRect{-10, 1000, 100, 100}));
    EXPECT_EQ(t->m_ptPos[0], -3);
    EXPECT_EQ(t->m_ptPos[1], 1008);
    QPainterPath region;
    Text(c_diamond)->AddToRegion(region, nullptr);
    EXPECT_TRUE(region.contains(QPointF(50, 50)));
    EXPECT_FALSE(region.contains(QPointF(5, 5)));
    // Texts have no packed form, no tooltip and no hit.
    EXPECT_EQ(t->GetPackedSize(), 0);
    EXPECT_FALSE(t->HitTest(QPoint(50, 50), nullptr));
}

TEST_F(VisTextDrawTest, UprightAtTheAnchorTurnedByTheAngle)
{
    auto t = Text(c_box, 24, 0, u"MMMM");
    t->m_nFlags = VISFLAG_VISIBLE;
    const QColor layerColour(0x20, 0x40, 0xC0);
    auto isLayerInk = [&](QRgb c) { return Near(c, layerColour, 60); };
    // The anchor at the image centre (100, 100): the text's top left is there.
    Ink ink = InkOf(Draw(*t), isLayerInk);
    ASSERT_GT(ink.n, 30);
    EXPECT_GE(ink.bounds.left(), 98);
    EXPECT_GE(ink.bounds.top(), 98);
    EXPECT_GT(ink.bounds.width(), ink.bounds.height());
    EXPECT_LT(ink.bounds.bottom(), 125);
    // Turned by a quarter: reads upwards, the text's top to the left of the line.
    t->m_fAngle = float(M_PI / 2);
    ink = InkOf(Draw(*t), isLayerInk);
    ASSERT_GT(ink.n, 30);
    EXPECT_GT(ink.bounds.height(), ink.bounds.width());
    EXPECT_LE(ink.bounds.bottom(), 102);
    EXPECT_GE(ink.bounds.left(), 98);
    // Selected: purple.
    t->m_fAngle = 0;
    t->m_nFlags = VISFLAG_VISIBLE | VISFLAG_SELECTED;
    EXPECT_GT(InkOf(Draw(*t), [](QRgb c) { return Near(c, QColor(128, 0, 128), 60); }).n, 30);
    EXPECT_EQ(InkOf(Draw(*t), isLayerInk).n, 0);
}

TEST_F(VisTextDrawTest, LayerStylesOfPathTexts)
{
    // Layer 7: white letters outlined in black, on a grey ground.
    auto t = Text(c_box, 7, 0, u"MMMM");
    t->m_nFlags = VISFLAG_VISIBLE;
    QImage image = Draw(*t, nullptr, QColor(128, 128, 128));
    EXPECT_GT(InkOf(image, [](QRgb c) { return qGray(c) > 230; }).n, 20);
    EXPECT_GT(InkOf(image, [](QRgb c) { return qGray(c) < 30; }).n, 20);
    // Layer 0: the layer's colour inside, darkened only at the edges, outlined in black.
    t->m_nLayer = 0;
    image = Draw(*t, nullptr, Qt::white);
    const Ink colour = InkOf(image, [](QRgb c) { return Near(c, QColor(0x20, 0x40, 0xC0), 50); });
    const Ink dark = InkOf(image, [](QRgb c) { return qGray(c) < 30; });
    EXPECT_GT(colour.n, 20);
    EXPECT_GT(dark.n, 20);
    EXPECT_TRUE(colour.bounds.intersects(dark.bounds));
}

TEST_F(VisTextDrawTest, WhatIsNotDrawn)
{
    struct Case
    {
        const char* what;
        uint8_t layer;
        int16_t font;
        uint8_t flags;
        int fastMode;
        bool pendingInput;
        bool result;
        bool drawn;
    };
    const uint8_t V = VISFLAG_VISIBLE;
    const Case cases[] = {
        {"plain", 24, 0, V, 0, false, true, true},
        {"no font", 24, -1, V, 0, false, true, false},
        {"not in view", 24, 0, 0, 0, false, true, false},
        {"not in view, input pending", 24, 0, 0, 0, true, true, false},
        {"input pending", 24, 0, V, 0, true, false, false},
        {"moving, layer 0", 0, 0, V, 1, false, true, false},
        {"moving, layer 7", 7, 0, V, 1, false, true, false},
        {"moving, layer 24", 24, 0, V, 1, false, true, false},
        {"font outside the map's", 24, 5, V, 0, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto t = Text(c_box, c.layer, c.font, u"MMMM");
        t->m_nFlags = c.flags;
        m_map.m_bFastMode = c.fastMode;
        if (c.pendingInput)
            m_map.m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
        bool bResult = false;
        const QImage image = Draw(*t, &bResult);
        // Texts draw nothing the GDI way; only the input test.
        QPainter painter;
        EXPECT_EQ(t->DrawDC(painter, &m_map, 0), !c.pendingInput);
        m_map.m_drawStop.ClearInput();
        m_map.m_bFastMode = 0;
        EXPECT_EQ(bResult, c.result);
        EXPECT_EQ(InkOf(image, [](QRgb c) { return qGray(c) < 200; }).n > 0, c.drawn);
    }
}

TEST_F(VisTextDrawTest, AFontOutsideTheMapsIsLoggedOncePerMap)
{
    CVectorMap other(std::make_unique<CVisMapState>());
    CVectorMap map(std::make_unique<CVisMapState>());
    map.m_pFonts->GetFont(0, 20, 0);
    other.m_pFonts->GetFont(0, 20, 0);
    QImage image = WhiteImage(50, 50);
    QPainter painter(&image);
    for (int16_t font : {3, 4, 3})
    {
        auto t = Text(c_box, 24, font);
        t->m_nFlags = VISFLAG_VISIBLE;
        EXPECT_TRUE(t->Draw(painter, &map, 0));
    }
    auto t = Text(c_box, 24, 9);
    t->m_nFlags = VISFLAG_VISIBLE;
    EXPECT_TRUE(t->Draw(painter, &other, 0));
    EXPECT_EQ(ReadLogText(Path(QStringLiteral("Orvo.log"))).count(QStringLiteral("CVisText::Draw: no font")), 2);
}

TEST_F(VisTextDrawTest, StylesOfTheLayersAgainstAReference)
{
    // From the top: the layer's brush, selected, layer 7 (white, outlined), layer 0 (the
    // layer's colour darkening at the edges), and turned by 30 degrees.
    m_map.m_pFonts->GetFont(0, 28, 1);  // font 1: 28 map units, bold
    QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 220, 200));
    QPainter painter(&image);
    painter.setTransform(MapTransform(1, QPoint(0, 0), 240));
    struct Line
    {
        uint8_t layer;
        uint8_t flags;
        int y;
        float angle;
    };
    const Line lines[] = {{24, 0, 235, 0}, {24, VISFLAG_SELECTED, 195, 0}, {7, 0, 155, 0}, {0, 0, 115, 0},
                          {24, 0, 20, float(M_PI / 6)}};
    for (const Line& l : lines)
    {
        auto t = Text({10, l.y, 230, l.y, 230, l.y - 30, 10, l.y - 30}, l.layer, 1, u"Тверская 12");
        t->m_ptPos[0] = 10;
        t->m_ptPos[1] = l.y;
        t->m_fAngle = l.angle;
        t->m_nFlags = uint8_t(VISFLAG_VISIBLE | l.flags);
        EXPECT_TRUE(t->Draw(painter, &m_map, 0));
    }
    painter.end();
    ExpectLikeReference(image, QStringLiteral("texts.png"));
}
