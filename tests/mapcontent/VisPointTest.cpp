// Labelled points, metro entrances and railway stations: hits and drawings at their scale
// thresholds, marker sizes from the map's object state, tip texts and selections.

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include "mapcontent/MapTipContent.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Builds single labelled points, metro entrances and railway stations from synthetic records and
// checks how they answer to one shared map state. Point fills a record, MakeObject turns it into
// an object, and a test then sets the map's scale and the marker sizes in that state before it
// asks for hits, bounds, tip texts or drawings. Hits are collected in a tip content that is tied
// to the same map, and drawings are judged by counting dark pixels or sampling colours. The scale
// has to be set before each question, because the same object answers differently on either side
// of its threshold.
SynthObject Point(uint8_t kind, int32_t geoId, std::array<int32_t, 2> pos, float labelScale = 0, QByteArray name = {})
{
    SynthObject o;
    o.kind = kind;
    // The layer follows the kind: 21 for labelled points, 22 for metro entrances, 19 for stations.
    // The drawing test gives pens and brushes to these same three indices, so the two lists must
    // change together.
    o.layer = kind == VISOBJ_CNRPOINT ? 21 : kind == VISOBJ_METROENTRY ? 22 : 19;
    // Kept different from geoId on purpose of the checks below: for geoId 7 the record id is 107,
    // so a hit that stored the record id in place of the geo id would fail.
    o.id = 100 + geoId;
    o.geoId = geoId;
    o.pos = pos;
    o.labelScale = labelScale;
    o.name = std::move(name);
    o.font = 0;
    return o;
}

class VisPointTest : public TempDirTest
{
protected:
    // The map takes ownership of the new state and m_state is then looked up from the map. Members
    // are initialised in the order of declaration, so m_map must stay declared above m_state.
    VisPointTest() : m_map(std::make_unique<CVisMapState>()), m_state(*CVisMapState::Of(&m_map))
    {
        EnsureGuiApplication();
        m_content.m_pMap = &m_map;
    }

    // Empties the content first, so that afterwards its count is 0 or 1 for this one object. Use
    // HitTest directly where hits of several objects must add up.
    bool Hit(CVisObject& o, QPoint pt)
    {
        m_content.Reset();
        return o.HitTest(pt, &m_content);
    }

    CVectorMap m_map;
    CVisMapState& m_state;
    CMapTipContent m_content;
};

// Counts the pixels with a grey value below 128, over the whole image when rc is null. Pure red
// has a qGray of 87 and so counts as ink too. The rectangle is not clipped, so it must lie within
// the image.
int InkOf(const QImage& image, QRect rc = QRect())
{
    if (rc.isNull())
        rc = image.rect();
    int n = 0;
    // QRect's right() and bottom() are the last pixels inside, hence the inclusive loops.
    for (int y = rc.top(); y <= rc.bottom(); ++y)
        for (int x = rc.left(); x <= rc.right(); ++x)
            n += qGray(image.pixel(x, y)) < 128;
    return n;
}

}  // namespace

TEST_F(VisPointTest, HitsAtTheirScaleThresholdsAndMarkerSizes)
{
    auto cnr = MakeObject<CVisCnrPoint>(Point(VISOBJ_CNRPOINT, 7, {1000, 1000}));
    auto cnrNoPlace = MakeObject<CVisCnrPoint>(Point(VISOBJ_CNRPOINT, 0, {1000, 1000}));
    auto metro = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 1, {1000, 1000}, 0.01f));
    auto metroNoPlace = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 0, {1000, 1000}, 0.01f));
    auto rail = MakeObject<CVisRailwayStat>(Point(VISOBJ_RAILWAYSTAT, 1, {1000, 1000}, 0.002f));
    struct Case
    {
        const char* what;
        CVisObject* o;
        float scale;
        int pointRadius, metroRadius;
        QPoint pt;
        bool hit;
    };
    // With radius 100 the point's square has side 1200 and runs from 400 up to but not including
    // 1600; with radius 200 it reaches 2200, which takes in 2100. Metro entrances and stations go
    // by distance, the limit included: (1400, 1400) is about 566 from the position, beyond 500,
    // and an offset of (1500, 1500) is about 2121, beyond 2000.
    const Case cases[] = {
        {"point: in the 12r square", cnr.get(), 0.01f, 100, 0, {1599, 400}, true},
        {"point: square half-open", cnr.get(), 0.01f, 100, 0, {1600, 1000}, false},
        {"point: left edge in", cnr.get(), 0.01f, 100, 0, {400, 1000}, true},
        {"point: larger marker", cnr.get(), 0.01f, 200, 0, {2100, 1000}, true},
        {"point without place", cnrNoPlace.get(), 0.01f, 100, 0, {1000, 1000}, false},
        {"metro at 0.02: only its position", metro.get(), 0.02f, 200, 0, {1000, 1000}, true},
        {"metro at 0.02: beside", metro.get(), 0.02f, 200, 0, {1001, 1000}, false},
        {"metro within S", metro.get(), 0.01f, 200, 500, {1500, 1000}, true},
        {"metro beyond S by distance", metro.get(), 0.01f, 200, 500, {1400, 1400}, false},
        {"metro below its label scale", metro.get(), 0.009f, 200, 500, {1000, 1000}, false},
        {"metro without place: any scale", metroNoPlace.get(), 0.001f, 200, 500, {1000, 1000}, true},
        {"station within L", rail.get(), 0.002f, 200, 0, {1000 + 2000, 1000}, true},
        {"station beyond L", rail.get(), 0.002f, 200, 0, {1000 + 1500, 1000 + 1500}, false},
        {"station below its label scale", rail.get(), 0.0019f, 200, 0, {1000, 1000}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_map.m_fScale = c.scale;
        // The station's hit distance L is the marker unit computed here from the scale, so this
        // must run for each row before the hit.
        m_state.SetMarkerScale(c.scale);
        m_state.m_nPointMarkerRadius = c.pointRadius;
        m_state.m_nMetroHitRadius = c.metroRadius;
        EXPECT_EQ(Hit(*c.o, c.pt), c.hit);
        // Fatal on a mismatch, because the checks below read entry 0.
        ASSERT_EQ(m_content.GetCount(), c.hit ? 1 : 0);
        if (c.hit)
        {
            EXPECT_EQ(m_content.m_arrIds[0], c.o->m_nGeoId);
            EXPECT_EQ(m_content.m_arrObjects[0]->m_nKind, c.o->m_nKind);
            EXPECT_TRUE(m_content.m_arrTipRects[0].IsNull());
        }
    }
    // The railway unit at scale 0.002 is (int)(8 / (0.0026 + 0.000004)) clamped: 2000.
    EXPECT_EQ(m_state.m_nMarkerUnit, 2000);
}

TEST_F(VisPointTest, GeometryOfTheThreeKinds)
{
    m_map.m_fScale = 0.01f;
    m_state.m_nPointMarkerRadius = 100;
    m_state.m_nMetroHitRadius = 300;
    m_state.SetMarkerScale(0.5f);  // unit (int)(8 / 0.9) = 8, clamped to 200; half 100
    ASSERT_EQ(m_state.m_nMarkerUnit, 200);
    auto cnr = MakeObject<CVisCnrPoint>(Point(VISOBJ_CNRPOINT, 7, {1000, 2000}));
    auto metro = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 1, {1000, 2000}));
    auto rail = MakeObject<CVisRailwayStat>(Point(VISOBJ_RAILWAYSTAT, 1, {1000, 2000}));
    CMapRect rc;
    cnr->GetBounds(&m_map, rc);
    // The side is 12 * 100 = 1200 about (1000, 2000), so the corner is at 1000 - 600 and 2000 -
    // 600.
    EXPECT_EQ(rc, (CMapRect{400, 1400, 1200, 1200}));
    metro->GetBounds(&m_map, rc);
    // Worked out at run time as the code does (a compiler may fold the constant expression
    // with a fused multiply-add and round it differently).
    volatile float fScale = 0.01f;
    const float s = fScale;
    // About 15 / (0.005 + 0.001) = 2500, cut to an integer, so rounding may decide between 2499
    // and 2500. The size comes from the scale alone; the hit radius of 300 set above plays no part
    // in it.
    const int32_t b = int32_t(15.0f / (0.05f * std::sqrt(s) + 0.1f * s));
    EXPECT_EQ(rc, (CMapRect{1000 - b / 2, 2000 - b / 2, b, b}));
    rail->GetBounds(&m_map, rc);
    EXPECT_EQ(rc, (CMapRect{800, 1800, 400, 400}));
    EXPECT_EQ(rail->GetTipRect(nullptr, &m_content, 0), rc);

    // Rectangle tests: the labelled point includes the far edges, the others do not.
    EXPECT_TRUE(cnr->IntersectsRect({0, 0, 1000, 2000}));
    // The position lies exactly on the far edges x = 1000 and y = 2000, which these two kinds
    // leave out.
    EXPECT_FALSE(metro->IntersectsRect({0, 0, 1000, 2000}));
    EXPECT_FALSE(rail->IntersectsRect({0, 0, 1000, 2000}));
    EXPECT_TRUE(metro->IntersectsRect({1000, 2000, 1, 1}));

    // Distances, anchors, visible centres, offsets.
    EXPECT_EQ(metro->DistanceTo(QPoint(1003, 2004), 50000), 5);
    EXPECT_EQ(cnr->DistanceTo(QPoint(1000, 2000), 50000), 0);
    // The true distance is about 3.04e9, more than an int holds, so the answer expected is INT_MAX
    // and not a wrapped value.
    EXPECT_EQ(cnr->DistanceTo(QPoint(INT_MIN, INT_MIN), 50000), INT_MAX);
    // The anchor is the station's own position, whatever point is passed in.
    EXPECT_EQ(rail->GetTipAnchor(QPoint(5, 5), &m_content, 0), QPoint(1000, 2000));
    EXPECT_EQ(rail->GetVisibleCentre(0, {0, 0, 2000, 3000}), QPoint(1000, 2000));
    // At width 1000 the view ends just before x = 1000, so the station is outside and (0, 0)
    // stands for no centre.
    EXPECT_EQ(rail->GetVisibleCentre(0, {0, 0, 1000, 3000}), QPoint(0, 0));
    rail->Offset(QPoint(-10, 20));
    EXPECT_EQ(rail->GetPos(), QPoint(990, 2020));

    // The station sign: 2L along the direction, 2W across, turning with it.
    const std::array<QPoint, 4> flat = rail->GetCorners(m_state);
    // L is the unit 200 and W its half 100. The corners start at the low end of the direction and
    // go round, so corner 2 is opposite corner 0.
    EXPECT_EQ(flat[0], QPoint(990 - 200, 2020 - 100));
    EXPECT_EQ(flat[1], QPoint(990 + 200, 2020 - 100));
    EXPECT_EQ(flat[2], QPoint(990 + 200, 2020 + 100));
    EXPECT_EQ(flat[3], QPoint(990 - 200, 2020 + 100));
    // The direction (0, 1) is a quarter turn that takes an offset (x, y) to (-y, x): corner 0 goes
    // from (-200, -100) to (100, -200).
    rail->m_fDirX = 0;
    rail->m_fDirY = 1;
    const std::array<QPoint, 4> up = rail->GetCorners(m_state);
    EXPECT_EQ(up[0], QPoint(990 + 100, 2020 - 200));
    EXPECT_EQ(up[2], QPoint(990 - 100, 2020 + 200));
    QPainterPath region;
    rail->AddToRegion(region, &m_map);
    // 150 is within L = 200 along the direction but beyond W = 100 across it, so the pair of
    // checks shows that the region turns with the sign.
    EXPECT_TRUE(region.contains(QPointF(990, 2020 + 150)));
    EXPECT_FALSE(region.contains(QPointF(990 + 150, 2020)));
    region = QPainterPath();
    metro->AddToRegion(region, &m_map);
    // This point is about 410 from the position, so a disc of the hit radius 300 would not contain
    // it.
    EXPECT_TRUE(region.contains(QPointF(1290, 2290)));
    region = QPainterPath();
    cnr->AddToRegion(region, &m_map);
    EXPECT_TRUE(region.isEmpty());
}

TEST_F(VisPointTest, TipTextsOnePerStation)
{
    const QString path = Path(QStringLiteral("area.gdb"));
    ASSERT_TRUE(WriteSynthGeoDictFile(path, GeoFixture((5u << 16) | 1u)));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    // The objects carry only geo ids; the names come from this dictionary, which must stay open
    // while the texts are asked for.
    m_content.m_pDict = &dict;
    m_map.m_fScale = 0.01f;
    m_state.m_nMetroHitRadius = 500;
    // Two entrances of one station: a clone each, one text.
    auto a = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 1, {1000, 1000}));
    auto b = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 1, {1100, 1000}));
    // HitTest is called directly because Hit would empty the content and lose the first entrance.
    // The point is 50 from each entrance, well within 500.
    ASSERT_TRUE(a->HitTest(QPoint(1050, 1000), &m_content));
    ASSERT_TRUE(b->HitTest(QPoint(1050, 1000), &m_content));
    ASSERT_EQ(m_content.GetCount(), 2);
    EXPECT_EQ(m_content.m_arrObjects[0]->GetTipText(&m_content, 0), QStringLiteral("Пушкинская"));
    // Entry 0 already named station 1, so entry 1 returns an empty text and the tip does not show
    // the name twice. The index passed must therefore be the object's own place in the content.
    EXPECT_EQ(m_content.m_arrObjects[1]->GetTipText(&m_content, 1), QString());

    auto rail = MakeObject<CVisRailwayStat>(Point(VISOBJ_RAILWAYSTAT, 1, {0, 0}));
    EXPECT_EQ(rail->GetTipText(&m_content, 0), QStringLiteral("Серп и Молот"));
    auto unknown = MakeObject<CVisRailwayStat>(Point(VISOBJ_RAILWAYSTAT, 9, {0, 0}));
    // An unknown station gives an empty text, while an unknown place below gives a visible "Not
    // found".
    EXPECT_EQ(unknown->GetTipText(&m_content, 0), QString());

    // Set to something other than 0 first, so that the reset made by the point's GetTipText can be
    // seen.
    m_content.m_nTextFormat = CMapTipContent::DT_CENTER;
    auto cnr = MakeObject<CVisCnrPoint>(Point(VISOBJ_CNRPOINT, 5, {0, 0}));
    EXPECT_EQ(cnr->GetTipText(&m_content, 0), dict.GetPlaceText(*dict.FindPlace(5)));
    EXPECT_EQ(m_content.m_nTextFormat, 0);
    auto nowhere = MakeObject<CVisCnrPoint>(Point(VISOBJ_CNRPOINT, 99, {0, 0}));
    EXPECT_EQ(nowhere->GetTipText(&m_content, 0), QStringLiteral("Not found"));
    // The location text comes from the object the layer names (21: a place).
    EXPECT_EQ(cnr->GetGeoLocation(QPoint(), &dict, {}), dict.FindPlace(5)->GetFullText(dict));
}

TEST_F(VisPointTest, DrawingsAtTheirScales)
{
    // 200 x 200 pixels centred on (10000, 10000): over (0, 0) .. (20000, 20000) at 0.01.
    auto draw = [&](CVisObject& o, float scale, bool bGdi) {
        // The objects read the scale from the map while the painter gets it through the transform,
        // so both must be given the same value.
        m_map.m_fScale = scale;
        QImage image = WhiteImage(200, 200);
        QPainter painter(&image);
        // Keeps (10000, 10000) at the middle of the image at every scale: at 0.01 the origin is 0,
        // at 0.07 it is 10000 - 1428 = 8572.
        const int origin = 10000 - int(100 / scale);
        painter.setTransform(MapTransform(scale, QPoint(origin, origin), 200));
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(QColor(0, 0, 0));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        painter.setFont(font);
        // Both ways of drawing are expected to return true even when the scale or the flags leave
        // nothing to paint, so what was drawn has to be judged from the pixels.
        EXPECT_TRUE(bGdi ? o.DrawDC(painter, &m_map, 0) : o.Draw(painter, &m_map, 0));
        return image;
    };
    m_map.m_pFonts->GetFont(0, 2000, 0);
    for (int i : {19, 21, 22})
    {
        // Black, so that whatever is drawn with the layer's own pen and brush counts in InkOf.
        m_map.m_layers[size_t(i)]->m_brush = QBrush(QColor(0, 0, 0));
        m_map.m_layers[size_t(i)]->m_pen = QPen(QColor(0, 0, 0), 0);
    }

    // A labelled point: the marker of radius r, the label right of it from its scale on, in
    // pixels of the same size whatever the zoom.
    m_state.m_nPointMarkerRadius = 300;
    SynthObject labelled = Point(VISOBJ_CNRPOINT, 7, {5000, 10000}, 0.01f);
    labelled.name = "Label";
    auto cnr = MakeObject<CVisCnrPoint>(labelled);
    ASSERT_EQ(cnr->GetLabel(), QStringLiteral("Label"));
    cnr->m_nFlags = VISFLAG_VISIBLE;
    const QRect rightOfMarker(60, 80, 60, 20);  // pixels right of (5000, 10000) at 0.01
    QImage image = draw(*cnr, 0.01f, true);
    EXPECT_GT(InkOf(image, QRect(46, 96, 8, 8)), 20);  // the marker, 6 pixels across
    const int nLabelInk = InkOf(image, rightOfMarker);
    EXPECT_GT(nLabelInk, 20);
    // The rectangle starts at x = 60, clear of the marker near x = 50, and takes the full height
    // so that a label shifted up or down would still be found.
    EXPECT_EQ(InkOf(draw(*cnr, 0.0099f, true), QRect(60, 0, 140, 200)), 0);  // below its scale
    cnr->m_nGeoId = 0;
    EXPECT_EQ(InkOf(draw(*cnr, 0.01f, true), rightOfMarker), 0);  // no place, no label
    // The place must be put back, since without it the next checks would find no label on either
    // side.
    cnr->m_nGeoId = 7;
    cnr->m_nLabelAlign = 1;  // left of the marker
    EXPECT_EQ(InkOf(draw(*cnr, 0.01f, true), rightOfMarker), 0);
    // Ends before x = 44, so the marker, which starts at about 47, adds nothing to the count.
    EXPECT_GT(InkOf(draw(*cnr, 0.01f, true), QRect(0, 80, 44, 20)), 20);
    // GDI+: a disc of radius 3r.
    EXPECT_GT(InkOf(draw(*cnr, 0.01f, false), QRect(42, 92, 16, 16)), 200);

    // Metro entrances draw only when selected.
    auto metro = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 1, {10000, 10000}));
    metro->m_nFlags = VISFLAG_VISIBLE;
    EXPECT_EQ(InkOf(draw(*metro, 0.01f, false)), 0);
    EXPECT_EQ(InkOf(draw(*metro, 0.01f, true)), 0);
    metro->m_nFlags = VISFLAG_VISIBLE | VISFLAG_SELECTED;
    EXPECT_GT(InkOf(draw(*metro, 0.01f, false)), 5);
    EXPECT_GT(InkOf(draw(*metro, 0.01f, true)), 5);
    // No input test: a pending wheel does not stop them.
    m_map.m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
    // The images are dropped: what is checked is the true result tested inside draw.
    draw(*metro, 0.01f, false);
    draw(*metro, 0.01f, true);

    // Railway stations: GDI+ always (red), GDI from 0.0015, the name from 0.07 and its own
    // scale.
    m_state.SetMarkerScale(0.01f);
    SynthObject named = Point(VISOBJ_RAILWAYSTAT, 1, {10000, 10000}, 0.05f, "Depot");
    auto rail = MakeObject<CVisRailwayStat>(named);
    rail->m_nFlags = VISFLAG_VISIBLE;
    image = draw(*rail, 0.01f, false);
    EXPECT_TRUE(Near(image.pixel(100, 100), QColor(255, 0, 0), 10));
    // The wheel noted for the metro entrances stays pending up to here, also during the GDI+
    // station drawing above; the drawings that follow start without it.
    m_map.m_drawStop.ClearInput();
    // Unit and half are set by hand and must keep their ratio of two to one. At 0.0015 the sign is
    // then 4000 * 0.0015 = 6 pixels long and 3 wide.
    m_state.m_nMarkerUnit = 2000;
    m_state.m_nMarkerHalf = 1000;
    EXPECT_GT(InkOf(draw(*rail, 0.0015f, true)), 0);
    EXPECT_EQ(InkOf(draw(*rail, 0.0014f, true)), 0);
    // Set once for both drawings below, so the sign has the same map size in each and the
    // additional ink can only be the name.
    m_state.SetMarkerScale(0.07f);
    const int nSign = InkOf(draw(*rail, 0.069f, true));
    EXPECT_GT(InkOf(draw(*rail, 0.07f, true)), nSign);  // now with its name
    // Now above the scale drawn at: 0.07 meets the general limit but not the station's own, so the
    // ink falls back to that of the sign alone.
    rail->m_fLabelScale = 0.08f;
    EXPECT_EQ(InkOf(draw(*rail, 0.07f, true)), nSign);
    // Selected: red, stroked and filled.
    rail->m_nFlags = VISFLAG_VISIBLE | VISFLAG_SELECTED;
    image = draw(*rail, 0.01f, true);
    EXPECT_TRUE(Near(image.pixel(100, 100), QColor(255, 0, 0), 10));
}

TEST_F(VisPointTest, Selections)
{
    m_map.m_fScale = 0.01f;
    auto cnr = MakeObject<CVisCnrPoint>(Point(VISOBJ_CNRPOINT, 7, {10000, 10000}));
    auto metro = MakeObject<CVisMetroEntry>(Point(VISOBJ_METROENTRY, 1, {10000, 10000}));
    for (CVisObject* o : {static_cast<CVisObject*>(cnr.get()), static_cast<CVisObject*>(metro.get())})
    {
        m_content.Reset();
        // DrawSelection is given index 0, so the content must hold the object and its tip
        // rectangle before the call.
        m_content.AddObject(*o, o->m_nGeoId);
        // At 0.01 with origin 0 this covers pixels 80 to 120 both ways. The sample at y = 85 is
        // thus 5 pixels inside the upper edge and the one at y = 75 is 5 outside.
        m_content.m_arrTipRects[0] = {8000, 8000, 4000, 4000};
        QImage image = WhiteImage(200, 200);
        QPainter painter(&image);
        painter.setTransform(MapTransform(0.01, QPoint(0, 0), 200));
        o->DrawSelection(painter, &m_content, 0);
        // Ends the painting before the pixels are read.
        painter.end();
        if (o == cnr.get())
            EXPECT_TRUE(Near(image.pixel(100, 85), QColor(105, 135, 255), 10));
        else
        {
            // A red disc with a white M over the position.
            EXPECT_TRUE(Near(image.pixel(100, 85), QColor(255, 0, 0), 10));
            int nWhite = 0;
            for (int y = 82; y < 118; ++y)
                for (int x = 82; x < 118; ++x)
                    nWhite += Near(image.pixel(x, y), QColor(255, 255, 255), 20);
            EXPECT_GT(nWhite, 30);
        }
        EXPECT_TRUE(Near(image.pixel(100, 75), QColor(255, 255, 255), 0));  // outside the rectangle
    }
}
