// Street-name guide lines: the path with its arcs, hit tests with the label width, distances,
// rectangle tests, tooltips over all pieces of a street, and the location text.

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include "mapcontent/MapTipContent.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A street along y = 0 from x = 0 to 1000, a quarter arc around (1000, 1000) up to (2000, 1000),
// then up to (2000, 2000).
std::vector<StreetVertex> Bend()
{
    return {{0, 0}, {1000, 0, float(M_PI / 2), 1000}, {1000, 1000, 0, 1000}, {2000, 1000, 0, 1571}, {2000, 2000, 0, 1000}};
}

double NearestOnPath(const QPainterPath& path, QPointF q)
{
    double d = 1e300;
    for (const QPolygonF& f : FlattenPath(path, 1))
        for (int i = 0; i < f.size(); ++i)
        {
            const QPointF a = f[i], b = f[i > 0 ? i - 1 : 0];
            const QPointF ab = b - a;
            const double len2 = QPointF::dotProduct(ab, ab);
            const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(q - a, ab) / len2, 0.0, 1.0) : 0.0;
            const QPointF foot = a + t * ab;
            d = std::min(d, std::hypot(q.x() - foot.x(), q.y() - foot.y()));
        }
    return d;
}

class StreetMapTest : public MapContentTest
{
protected:
    void OpenStreets()
    {
        OpenMap({StreetLine(1, {{0, 0}, {1000, 100}}, 1), StreetLine(1, {{1000, 100}, {2000, 200}}, 2),
                 StreetLine(1, {{2000, 200}, {3000, 300}}, 3), StreetLine(2, {{0, 500}, {3000, 600}}, 4),
                 StreetLine(0, {{0, 800}, {3000, 800}}, 5)},
                0, {-1000, -1000, 6000, 6000});
        // The street-label font: 10 pixels.
        m_pMap->m_nLabelFont = int16_t(m_pMap->m_pFonts->GetFont(1, 10, 1));
        m_content.m_pMap = m_pMap.get();
    }
    CMapTipContent m_content;
};

}  // namespace

TEST(VisStreetName, PathOfStraightRunsAndArcs)
{
    auto s = MakeObject<CVisStreetName>(StreetLine(1, Bend()));
    QPainterPath path;
    s->BuildPath(path);
    EXPECT_LT(NearestOnPath(path, QPointF(500, 0)), 2);
    EXPECT_LT(NearestOnPath(path, QPointF(1000 + 1000 * std::cos(-M_PI / 4), 1000 + 1000 * std::sin(-M_PI / 4))), 5);
    EXPECT_LT(NearestOnPath(path, QPointF(2000, 1500)), 2);
    EXPECT_GT(NearestOnPath(path, QPointF(1000, 1000)), 600);  // the centre is no point of the line
    EXPECT_GT(NearestOnPath(path, QPointF(1000 - 707, 1000 + 707)), 600);  // the other side of the circle
    // A clockwise arc: the sweep's sign turns it.
    auto cw = MakeObject<CVisStreetName>(StreetLine(1, {{0, 1000, float(-M_PI / 2), 0}, {0, 0, 0, 1000}, {1000, 0, 0, 1571}}));
    QPainterPath p2;
    cw->BuildPath(p2);
    EXPECT_LT(NearestOnPath(p2, QPointF(707, 707)), 5);
    EXPECT_GT(NearestOnPath(p2, QPointF(-707, -707)), 600);
    // A single vertex adds nothing.
    QPainterPath p3;
    MakeObject<CVisStreetName>(StreetLine(1, {{5, 5}}))->BuildPath(p3);
    EXPECT_TRUE(p3.isEmpty());
}

TEST(VisStreetName, ContainsPointAndDistanceTo)
{
    auto bend = MakeObject<CVisStreetName>(StreetLine(1, Bend()));
    auto flat = MakeObject<CVisStreetName>(StreetLine(1, {{0, 0}, {1000, 0}, {1000, 0}, {3000, 0}}));
    struct Case
    {
        const CVisStreetName* s;
        QPoint pt;
        bool inside;  // with the tolerance of 200 before any hit test
        int distance;
    };
    const Case cases[] = {
        {bend.get(), {500, 0}, true, 0},
        {bend.get(), {1000, 150}, true, 150},     // near a vertex
        {bend.get(), {500, 150}, true, 150},
        {bend.get(), {500, -150}, true, 150},     // outside the bounds, inside them grown by the tolerance
        {bend.get(), {500, -250}, false, 250},    // beyond the grown bounds
        {bend.get(), {1707 - 100, 293 + 100}, true, 141},  // inside the arc, near it
        {bend.get(), {1500, 800}, false, 461},    // inside the arc, far from it
        {bend.get(), {1990, 1500}, true, 10},
        {bend.get(), {100000, 0}, false, INT_MAX},  // beyond the bounds grown by the limit
        // A street along an axis: its bounds of height 0 are grown by the tolerance too.
        {flat.get(), {2000, 0}, true, 0},
        {flat.get(), {2000, 120}, true, 120},
        {flat.get(), {2000, -120}, true, 120},
        {flat.get(), {2000, 250}, false, 250},
        {flat.get(), {3150, 0}, true, 150},      // past its end, within the tolerance
        {flat.get(), {3250, 0}, false, 250},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.pt.x() << "," << c.pt.y());
        EXPECT_EQ(c.s->ContainsPoint(c.pt), c.inside);
        EXPECT_EQ(c.s->DistanceTo(c.pt, 50000), c.distance);
    }
    // A zero-length piece adds nothing: only repeated vertices give no distance.
    auto dot = MakeObject<CVisStreetName>(StreetLine(1, {{7, 7}, {7, 7}}));
    EXPECT_EQ(dot->DistanceTo(QPoint(7, 7), 50000), INT_MAX);
    // The tolerance is the parameter of the test.
    EXPECT_FALSE(bend->ContainsPointWithin(QPoint(1500, 800), 400));
    EXPECT_TRUE(bend->ContainsPointWithin(QPoint(1500, 800), 500));
}

TEST(VisStreetName, IntersectsRectAndVisibleCentre)
{
    auto s = MakeObject<CVisStreetName>(StreetLine(1, Bend()));
    EXPECT_TRUE(s->IntersectsRect({400, -100, 200, 200}));    // a point inside
    EXPECT_TRUE(s->IntersectsRect({400, -100, 10, 200}));     // crossed, no point inside
    EXPECT_FALSE(s->IntersectsRect({400, -300, 200, 200}));
    EXPECT_FALSE(s->IntersectsRect({2100, 0, 100, 100}));
    // The area of the closed flattened line counts: inside the arc's turn, and between the
    // line and its closing leg back to the start.
    EXPECT_TRUE(s->IntersectsRect({1100, 500, 200, 200}));
    EXPECT_TRUE(s->IntersectsRect({400, 100, 200, 200}));
    EXPECT_TRUE(s->IntersectsRect({1650, 200, 100, 100}));    // across the arc
    EXPECT_FALSE(MakeObject<CVisStreetName>(StreetLine(1, {}))->IntersectsRect({0, 0, 10, 10}));

    EXPECT_EQ(s->GetVisibleCentre(0, {5000, 5000, 100, 100}), QPoint(0, 0));
    const QPoint c = s->GetVisibleCentre(0, {900, -100, 300, 300});
    EXPECT_TRUE(c.x() >= 900 && c.x() < 1200 && c.y() >= -100 && c.y() < 200) << c.x() << "," << c.y();
    EXPECT_TRUE(s->ContainsPoint(c));
    const QPoint top = s->GetVisibleCentre(0, {1500, 1000, 1000, 1000});
    EXPECT_NEAR(top.x(), 2000, 1);
    EXPECT_GE(top.y(), 1000);
}

TEST(VisStreetName, DrawnOnlyWhenSelected)
{
    EnsureGuiApplication();
    auto s = MakeObject<CVisStreetName>(StreetLine(1, Bend()));
    auto draw = [&]() {
        QImage image = WhiteImage(220, 220);
        QPainter painter(&image);
        painter.setTransform(MapTransform(0.1, QPoint(-100, -100), 220));
        EXPECT_TRUE(s->Draw(painter, nullptr, 0));
        EXPECT_TRUE(s->DrawDC(painter, nullptr, 0));
        return image;
    };
    // Pixel of a map point.
    auto px = [](const QImage& im, int x, int y) { return im.pixel(int((x + 100) * 0.1), 220 - 1 - int((y + 100) * 0.1)); };
    QImage image = draw();
    EXPECT_TRUE(Near(px(image, 500, 0), Qt::white, 0));
    s->m_nFlags = VISFLAG_SELECTED;
    image = draw();
    EXPECT_TRUE(Near(px(image, 500, 0), QColor(255, 0, 0), 10));
    EXPECT_TRUE(Near(px(image, 500, 350), QColor(255, 0, 0), 10));  // 800 wide
    EXPECT_TRUE(Near(px(image, 500, 500), Qt::white, 0));
    EXPECT_TRUE(Near(px(image, 1707, 293), QColor(255, 0, 0), 10));  // along the arc
}

// The hover keeps a rectangle in which nothing was hit and tests nothing there again: no point
// of a street's clear rectangle may hit it, beside its ends and along an axis too.
TEST_F(StreetMapTest, NoPointOfAClearRectangleHitsTheStreet)
{
    OpenStreets();
    for (const float fScale : {0.04f, 0.2f})
    {
        m_pMap->m_fScale = fScale;
        for (const int nId : {2, 5})
        {
            CVisObject* piece = ObjectById(nId);
            ASSERT_NE(piece, nullptr);
            const auto hits = [&](QPoint q) {
                m_content.Reset();
                m_content.m_pMap = m_pMap.get();
                return piece->HitTest(q, &m_content);
            };
            int nClear = 0;
            for (int py = -700; py <= 1500; py += 110)
                for (int px = -700; px <= 3700; px += 110)
                {
                    const QPoint p(px, py);
                    if (hits(p))
                        continue;
                    const CMapRect rc = piece->GetClearRect(p, m_pMap.get());
                    ASSERT_TRUE(MapRectHoldsPoint(rc, p)) << px << "," << py;
                    for (int qy = -800; qy <= 1600; qy += 40)
                        for (int qx = -800; qx <= 3800; qx += 40)
                            if (MapRectHoldsPoint(rc, QPoint(qx, qy)))
                            {
                                ++nClear;
                                ASSERT_FALSE(hits(QPoint(qx, qy)))
                                    << "street " << nId << " at " << qx << "," << qy << " within the clear rectangle of " << px << "," << py;
                            }
                }
            EXPECT_GT(nClear, 0);
        }
    }
}

TEST_F(StreetMapTest, HitTestCollectsEveryPieceOfTheStreet)
{
    OpenStreets();
    // Before any hit test the tolerance is 200; a hit at 0.04 makes it 10 / 0.04 = 250.
    CVisObject* piece = ObjectById(2);
    ASSERT_NE(piece, nullptr);
    EXPECT_DOUBLE_EQ(*CVisMapState::Of(m_pMap.get())->m_pStreetHitTolerance, 200.0);
    m_pMap->m_fScale = 0.04f;
    EXPECT_FALSE(piece->HitTest(QPoint(1500, 460), &m_content));  // beyond the bounds grown by 250
    EXPECT_DOUBLE_EQ(*CVisMapState::Of(m_pMap.get())->m_pStreetHitTolerance, 250.0);
    // Inside the grown bounds the distance to the line decides.
    EXPECT_FALSE(piece->HitTest(QPoint(1500, 440), &m_content));  // about 288 from the line
    EXPECT_EQ(m_content.GetCount(), 0);
    EXPECT_TRUE(piece->HitTest(QPoint(1500, 300), &m_content));   // 149 from it, above the bounds
    m_content.Reset();
    EXPECT_TRUE(piece->HitTest(QPoint(1500, 190), &m_content));
    ASSERT_EQ(m_content.GetCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_content.m_arrIds[size_t(i)], 1);
        EXPECT_TRUE(m_content.m_arrTipRects[size_t(i)].IsNull());
        EXPECT_EQ(m_content.m_arrObjects[size_t(i)]->m_nKind, VISOBJ_STREETNAME);
    }
    // An unnamed piece is never hit.
    m_content.Reset();
    EXPECT_FALSE(ObjectById(5)->HitTest(QPoint(1500, 800), &m_content));

    // Tip texts: the street's full name once.
    const QString path = Path(QStringLiteral("area.gdb"));
    ASSERT_TRUE(WriteSynthGeoDictFile(path, GeoFixture((5u << 16) | 1u)));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    m_content.Reset();
    m_content.m_pDict = &dict;
    ASSERT_TRUE(ObjectById(1)->HitTest(QPoint(500, 50), &m_content));
    ASSERT_EQ(m_content.GetCount(), 3);
    EXPECT_EQ(m_content.m_arrObjects[0]->GetTipText(&m_content, 0), QStringLiteral("улица Тверская"));
    EXPECT_EQ(m_content.m_arrObjects[1]->GetTipText(&m_content, 1), QString());
    EXPECT_EQ(m_content.m_arrObjects[2]->GetTipText(&m_content, 2), QString());
    m_content.m_pDict = nullptr;
    EXPECT_EQ(m_content.m_arrObjects[0]->GetTipText(&m_content, 0), QStringLiteral(" "));

    // The tip rectangle and the highlight: the band of the label width along the piece.
    // (Pieces come from the group's last object to its first.)
    EXPECT_EQ(m_content.m_arrObjects[2]->m_nId, 1);
    const CMapRect rc = m_content.m_arrObjects[2]->GetTipRect(nullptr, &m_content, 2);
    // (0, 0) to (1000, 100) widened by 125 on each side.
    EXPECT_NEAR(rc.x, -13, 2);
    EXPECT_NEAR(rc.width, 1025, 3);
    EXPECT_NEAR(rc.y, -125, 2);
    EXPECT_NEAR(rc.height, 349, 3);

    // The location text: the street's full text, or its name with the town the point lies in
    // (a town across a border from the point, though nearer, is passed over).
    CFoundCloseObjList found;
    const QPoint inTown(5, 5), outside(50, 5);
    EXPECT_EQ(ObjectById(1)->GetGeoLocation(inTown, &dict, found), dict.FindObject(1, {6})->GetFullText(dict));
    SynthObject town = PolyObject(VISOBJ_TOWN, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, CVisPolyline::VISPOLY_FILL);
    town.geoId = 5;
    SynthObject across = PolyObject(VISOBJ_TOWN, {{10, 0}, {60, 0}, {60, 10}, {10, 10}}, CVisPolyline::VISPOLY_FILL);
    across.geoId = 6;
    found.push_back({1, MakeObject(StreetLine(1, {{0, 0}, {1, 0}}))});
    found.push_back({5, MakeObject(across)});
    found.push_back({20, MakeObject(town)});
    EXPECT_EQ(ObjectById(1)->GetGeoLocation(inTown, &dict, found),
              dict.FindObject(1, {6})->GetName() + QStringLiteral(", ") + dict.FindPlace(5)->GetFullText(dict));
    EXPECT_EQ(ObjectById(1)->GetGeoLocation(outside, &dict, found),
              dict.FindObject(1, {6})->GetName() + QStringLiteral(", ") + dict.FindPlace(6)->GetFullText(dict));
    EXPECT_EQ(ObjectById(1)->GetGeoLocation(QPoint(500, 500), &dict, found),
              dict.FindObject(1, {6})->GetFullText(dict));
    EXPECT_EQ(ObjectById(5)->GetGeoLocation(inTown, &dict, found), dict.FindPlace(5)->GetFullText(dict));
}

// A street names the place by the nearest house on it or on a street that passes the point within
// the hit tolerance (a crossing), or by a building of another street that lies within twice the
// distance of the nearest object.
TEST_F(StreetMapTest, LocationNamesTheNearestHouseOfTheStreetsAtThePoint)
{
    OpenStreets();
    const QString path = Path(QStringLiteral("area.gdb"));
    ASSERT_TRUE(WriteSynthGeoDictFile(path, GeoFixture((5u << 16) | 1u)));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    // Street 1 is улица Тверская (houses 11 "10", 12 "2", 13 "10а", 14 "1/2"), street 2 Садовая
    // улица (21 "1", 22 "3"). A building at x has its houses anchored at (x + dx, 110).
    struct Entry
    {
        int nDistance;
        int32_t x;  // 0: a piece of a street, this one unless another is named
        std::vector<SynthHouse> houses;
        int32_t street = 1;
    };
    struct Case
    {
        const char* what;
        std::vector<Entry> list;
        const char16_t* expected;
        int32_t nLine = 1;  // the piece asked: 1 is of street 1, 4 of street 2
    };
    const std::vector<Case> cases = {
        {"two houses of the street: the nearer",
         {{1, 0, {}}, {300, 300, {HouseAt(0, 10, "2", 12)}}, {500, 500, {HouseAt(0, 10, "10", 11)}}},
         u"улица Тверская 2"},
        {"four of the street: the nearest, not the last",
         {{1, 0, {}},
          {100, 100, {HouseAt(0, 10, "1/2", 14)}},
          {200, 200, {HouseAt(0, 10, "2", 12)}},
          {300, 300, {HouseAt(0, 10, "10", 11)}},
          {400, 400, {HouseAt(0, 10, W1251(QStringLiteral("10а")), 13)}}},
         u"улица Тверская 1/2"},
        {"a building whose second house is on the street, named by its house nearest the point",
         {{1, 0, {}},
          {300, 300, {HouseAt(0, 10, "1", 21, 2), HouseAt(-300, 10, "2", 12)}},
          {400, 400, {HouseAt(0, 10, "10", 11)}}},
         u"улица Тверская 2"},
        {"a nearer building of another street beyond twice the nearest distance is passed over",
         {{1, 0, {}}, {100, 100, {HouseAt(0, 10, "3", 22, 2)}}, {300, 300, {HouseAt(0, 10, "10", 11)}}},
         u"улица Тверская 10"},
        {"a building of another street within twice the nearest distance",
         {{100, 0, {}}, {150, 150, {HouseAt(0, 10, "3", 22, 2)}}, {160, 160, {HouseAt(0, 10, "10", 11)}}},
         u"Садовая улица 3"},
        {"at a crossing, the crossing street's nearer house",
         {{0, 0, {}}, {0, 0, {}, 2}, {150, 150, {HouseAt(0, 10, "3", 22, 2)}}, {300, 300, {HouseAt(0, 10, "10", 11)}}},
         u"Садовая улица 3"},
        {"at a crossing met first on the other street, the same house",
         {{0, 0, {}, 2}, {0, 0, {}}, {150, 150, {HouseAt(0, 10, "3", 22, 2)}}, {300, 300, {HouseAt(0, 10, "10", 11)}}},
         u"Садовая улица 3", 4},
        {"at a crossing, this street's house when it is the nearer",
         {{0, 0, {}}, {0, 0, {}, 2}, {150, 150, {HouseAt(0, 10, "10", 11)}}, {300, 300, {HouseAt(0, 10, "3", 22, 2)}}},
         u"улица Тверская 10"},
        {"a street just within the tolerance passes the point",
         {{1, 0, {}}, {200, 0, {}, 2}, {250, 250, {HouseAt(0, 10, "3", 22, 2)}}, {300, 300, {HouseAt(0, 10, "10", 11)}}},
         u"Садовая улица 3"},
        {"a street beyond the tolerance does not",
         {{1, 0, {}}, {201, 0, {}, 2}, {250, 250, {HouseAt(0, 10, "3", 22, 2)}}, {300, 300, {HouseAt(0, 10, "10", 11)}}},
         u"улица Тверская 10"},
        {"of a building on the street, its house on the street, not a nearer one of a street elsewhere",
         {{1, 0, {}}, {300, 300, {HouseAt(0, 10, "1", 21, 2), HouseAt(300, 10, "2", 12)}}},
         u"улица Тверская 2"},
    };
    for (const Case& c : cases)
    {
        CVisObject* line = ObjectById(c.nLine);
        ASSERT_NE(line, nullptr);
        CFoundCloseObjList found;
        for (const Entry& e : c.list)
        {
            if (e.x == 0)
            {
                found.push_back({e.nDistance, MakeObject(StreetLine(e.street, {{0, 0}, {1000, 0}}))});
                continue;
            }
            SynthObject b;
            b.kind = VISOBJ_BUILDING;
            b.layer = 20;
            b.pos = {e.x, 100};
            b.steps = {{20, 0}, {0, 20}, {-20, 0}};
            b.houses = e.houses;
            found.push_back({e.nDistance, MakeObject(b)});
        }
        EXPECT_EQ(line->GetGeoLocation(QPoint(0, 0), &dict, found), QString::fromStdU16String(c.expected)) << c.what;
    }
}

// The containment test (also behind the centre a callout is placed at) measures with the label
// width of the last street-name hit test of the object's own map, clones included.
TEST_F(StreetMapTest, ContainmentUsesTheToleranceOfTheLastHitTestOnItsMap)
{
    OpenMap({StreetLine(7, {{0, 0}, {3000, 3000}}, 1)}, 0, {-1000, -1000, 6000, 6000});
    m_pMap->m_nLabelFont = int16_t(m_pMap->m_pFonts->GetFont(1, 10, 1));
    m_content.m_pMap = m_pMap.get();
    CVisObject* line = ObjectById(1);
    ASSERT_NE(line, nullptr);
    const QPoint off(1500 + 160, 1500 - 160);  // 226 map units off the line
    EXPECT_FALSE(line->ContainsPoint(off));    // 200 before any hit test
    m_pMap->m_fScale = 0.04f;                  // label width 10 / 0.04 = 250
    EXPECT_TRUE(line->HitTest(QPoint(1500, 1500), &m_content));
    EXPECT_TRUE(line->ContainsPoint(off));
    const std::unique_ptr<CVisObject> clone = line->Clone();
    EXPECT_TRUE(clone->ContainsPoint(off));
    m_pMap->m_fScale = 0.08f;                  // 125
    EXPECT_TRUE(line->HitTest(QPoint(1500, 1500), &m_content));
    EXPECT_FALSE(line->ContainsPoint(off));
    EXPECT_FALSE(clone->ContainsPoint(off));
    // An object another map read keeps its own map's value; one of no map the first value.
    const auto other = MakeObject(StreetLine(7, {{0, 0}, {3000, 3000}}));
    EXPECT_TRUE(other->ContainsPoint(QPoint(1500 + 130, 1500 - 130)));  // 184
    EXPECT_FALSE(other->ContainsPoint(off));
    m_content.Reset();
    m_content.m_pMap = nullptr;
    m_pMap.reset();
    EXPECT_FALSE(clone->ContainsPoint(off));  // the value outlives the map
}
