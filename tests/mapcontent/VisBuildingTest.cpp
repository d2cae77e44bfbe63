// Buildings: outline and numbers by scale, containment and rectangle tests, the house under the
// cursor by its number's centre, addresses and the photo bit, plates coloured by it.

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include "mapcontent/GeoBuilding.h"
#include "mapcontent/MapTipContent.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <climits>

namespace {

// A 1000 x 1000 square from (1000, 1000) with two houses: 11 ("10", a photo in the dictionary)
// at (1500, 1600) and 12 ("2") at (1500, 1250).
SynthObject Block()
{
    SynthObject o;
    o.kind = VISOBJ_BUILDING;
    o.layer = 20;
    o.id = 1;
    o.pos = {1000, 1000};
    o.steps = {{1000, 0}, {0, 1000}, {-1000, 0}};
    o.houses = {HouseAt(500, 600, "10", 11), HouseAt(500, 250, "2", 12)};
    return o;
}

class VisBuildingTest : public TempDirTest
{
protected:
    VisBuildingTest() : m_map(std::make_unique<CVisMapState>())
    {
        EnsureGuiApplication();
        m_map.CreateGdiFonts();
        m_content.m_pMap = &m_map;
    }

    void OpenDict()
    {
        const QString path = Path(QStringLiteral("area.gdb"));
        ASSERT_TRUE(WriteSynthGeoDictFile(path, GeoFixture((5u << 16) | 1u)));
        ASSERT_TRUE(m_dict.Open(path, 0, false));
        m_content.m_pDict = &m_dict;
    }

    // 300 x 300 pixels centred on (1500, 1500).
    QImage Frame(const std::function<void(QPainter&)>& draw, float scale)
    {
        m_map.m_fScale = scale;
        QImage image = WhiteImage(300, 300);
        QPainter painter(&image);
        const int origin = 1500 - int(150 / scale);
        painter.setTransform(MapTransform(scale, QPoint(origin, origin), 300));
        painter.setPen(QPen(QColor(0, 0, 0), 0));
        painter.setBrush(QColor(200, 200, 200));
        painter.setFont(*m_map.m_gdiFonts[0]);
        draw(painter);
        return image;
    }

    CVectorMap m_map;
    CMapTipContent m_content;
    CGeoDict m_dict;
};

int CountNear(const QImage& image, QColor c, int nTolerance = 30)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += Near(image.pixel(x, y), c, nTolerance);
    return n;
}

}  // namespace

TEST_F(VisBuildingTest, OutlineAndNumbersByScale)
{
    auto b = MakeObject<CVisBuilding>(Block());
    b->m_nFlags = VISFLAG_VISIBLE;
    struct Case
    {
        float scale;
        bool filled, numbers, stroked;
    };
    const Case cases[] = {
        {0.019f, false, false, false},
        {0.02f, false, false, false},  // the float 0.02 lies just below 0.02
        {0.0201f, true, false, false},
        {0.06f, true, false, false},
        {0.061f, true, true, false},
        {0.1f, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scale);
        const QImage image = Frame(
            [&](QPainter& p) {
                EXPECT_TRUE(b->DrawDC(p, &m_map, 0));
                EXPECT_TRUE(b->DrawDC(p, &m_map, 1));
            },
            c.scale);
        // Map (1200, 1200), away from the numbers.
        const int px = 150 - int(300 * c.scale), py = 150 + int(300 * c.scale);
        EXPECT_EQ(Near(image.pixel(px, py), QColor(200, 200, 200), 4), c.filled);
        // Ink near the anchors' numbers (the only dark pixels but a stroked outline).
        const int nDark = CountNear(image, QColor(0, 0, 0), 60);
        const int nOutline = c.stroked ? int(4 * 1000 * c.scale) : 0;
        EXPECT_EQ(nDark > nOutline + 5, c.numbers) << nDark;
        if (c.stroked) {
            EXPECT_GE(nDark, nOutline - 8);
        }
    }
    // Selected: the highlight colour.
    b->m_nFlags = VISFLAG_VISIBLE | VISFLAG_SELECTED;
    const QImage image = Frame([&](QPainter& p) { b->DrawDC(p, &m_map, 0); }, 0.05f);
    EXPECT_TRUE(Near(image.pixel(150, 150), QColor(0x66, 0x99, 0x99), 4));
    // Pending input stops it; its GDI+ drawing is the input test only.
    m_map.m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
    Frame([&](QPainter& p) {
        EXPECT_FALSE(b->DrawDC(p, &m_map, 0));
        EXPECT_FALSE(b->Draw(p, &m_map, 0));
    }, 0.05f);
    m_map.m_drawStop.ClearInput();
}

TEST_F(VisBuildingTest, GeometryOfTheOutlineAndHouses)
{
    auto b = MakeObject<CVisBuilding>(Block());
    EXPECT_EQ(b->GetVertices().size(), 4u);
    CMapRect rc;
    b->GetBounds(&m_map, rc);
    EXPECT_EQ(rc, (CMapRect{1000, 1000, 1000, 1000}));
    SynthObject bare = Block();
    bare.steps.clear();
    MakeObject<CVisBuilding>(bare)->GetBounds(&m_map, rc);
    EXPECT_EQ(rc, CMapRect{});
    EXPECT_FALSE(MakeObject<CVisBuilding>(bare)->IntersectsRect({0, 0, 5000, 5000}));

    struct Case
    {
        QPoint pt;
        bool inside;
    };
    const Case contains[] = {
        {{1500, 1500}, true}, {{1000, 1500}, true},  // the left edge counts (half-open in x)
        {{2000, 1500}, false}, {{1500, 999}, false},  {{1500, 1000}, true}, {{2500, 1500}, false},
    };
    for (const Case& c : contains)
        EXPECT_EQ(b->ContainsPoint(c.pt), c.inside) << c.pt.x() << "," << c.pt.y();

    struct RectCase
    {
        CMapRect rc;
        bool meets;
    };
    const RectCase rects[] = {
        {{900, 900, 200, 200}, true},      // a vertex inside
        {{3000, 0, 10, 10}, false},        // apart
        {{0, 0, 5000, 5000}, true},        // around it
        {{1400, 1400, 100, 100}, true},    // inside it: a corner contained
        {{1400, 500, 100, 2000}, false},   // across it, no vertex or corner inside
    };
    for (const RectCase& c : rects)
        EXPECT_EQ(b->IntersectsRect(c.rc), c.meets) << c.rc.x << "," << c.rc.y;

    // Distances go to the house anchors, not the outline.
    EXPECT_EQ(b->DistanceTo(QPoint(1500, 1250), 50000), 0);
    EXPECT_EQ(b->DistanceTo(QPoint(1000, 1250), 50000), 500);
    SynthObject empty = Block();
    empty.houses.clear();
    EXPECT_EQ(MakeObject<CVisBuilding>(empty)->DistanceTo(QPoint(1500, 1500), 50000), INT_MAX);
    // Visible centre by house id; offsets move everything.
    EXPECT_EQ(b->GetVisibleCentre(12, {0, 0, 5000, 5000}), QPoint(1500, 1250));
    EXPECT_EQ(b->GetVisibleCentre(12, {0, 0, 1500, 5000}), QPoint(0, 0));
    EXPECT_EQ(b->GetVisibleCentre(99, {0, 0, 5000, 5000}), QPoint(0, 0));
    b->Offset(QPoint(10, -10));
    EXPECT_EQ(b->GetAnchor(0), QPoint(1510, 1590));
    QPainterPath region;
    b->AddToRegion(region, &m_map);
    EXPECT_TRUE(region.contains(QPointF(1600, 1600)));
}

TEST_F(VisBuildingTest, TheHouseUnderTheCursorByItsNumbersCentre)
{
    auto b = MakeObject<CVisBuilding>(Block());
    // Number centres lie 60 below the anchors: "10" at (1500, 1540), "2" at (1500, 1190).
    struct Case
    {
        int y;
        int32_t house;
    };
    const Case cases[] = {
        {1400, 11},  // nearer to the anchor of "2" (150 against 200), to the number of "10"
        {1300, 12},
        {1365, 11},  // equally near both numbers: the first house
        {1900, 11},
        {1100, 12},
    };
    for (const Case& c : cases)
    {
        m_content.Reset();
        ASSERT_TRUE(b->HitTest(QPoint(1500, c.y), &m_content)) << c.y;
        ASSERT_EQ(m_content.GetCount(), 1);
        EXPECT_EQ(m_content.m_arrIds[0], c.house) << c.y;
        EXPECT_TRUE(m_content.m_arrTipRects[0].IsNull());
    }
    m_content.Reset();
    EXPECT_FALSE(b->HitTest(QPoint(500, 500), &m_content));
    EXPECT_EQ(m_content.GetCount(), 0);
    SynthObject empty = Block();
    empty.houses.clear();
    EXPECT_FALSE(MakeObject<CVisBuilding>(empty)->HitTest(QPoint(1500, 1500), &m_content));
}

TEST_F(VisBuildingTest, AddressesPhotoBitAndPlates)
{
    OpenDict();
    auto b = MakeObject<CVisBuilding>(Block());
    m_content.AddObject(*b, 11);
    m_content.AddObject(*b, 12);
    m_content.AddObject(*b, 99);
    auto* clone = static_cast<CVisBuilding*>(m_content.m_arrObjects[0].get());
    EXPECT_EQ(clone->GetNumFlags(0), 0);
    EXPECT_EQ(clone->GetTipText(&m_content, 0), m_dict.GetAddress(1, 11));
    EXPECT_EQ(clone->GetNumFlags(0) & CVisBuilding::NUMFLAG_PHOTO, CVisBuilding::NUMFLAG_PHOTO);
    EXPECT_EQ(clone->GetTipText(&m_content, 1), m_dict.GetAddress(1, 12));
    EXPECT_EQ(clone->GetNumFlags(1), 0);
    EXPECT_EQ(clone->GetTipText(&m_content, 2), QString());
    EXPECT_EQ(clone->GetTipAnchor(QPoint(), &m_content, 0), QPoint(1500, 1540));
    EXPECT_EQ(clone->GetTipAnchor(QPoint(), &m_content, 2), QPoint(0, 0));
    // The location text: the address of the nearest house.
    EXPECT_EQ(b->GetGeoLocation(QPoint(1500, 1200), &m_dict, {}), m_dict.GetAddress(1, 12));
    // The tip rectangle covers the building and the plate below the anchor.
    const CMapRect rc = clone->GetTipRect(nullptr, &m_content, 0);
    EXPECT_EQ(rc.x, 1000);
    EXPECT_EQ(rc.width, 1000);
    EXPECT_EQ(rc.y + rc.height, 2000);
    const CMapRect none = clone->GetTipRect(nullptr, &m_content, 2);
    EXPECT_EQ(none, (CMapRect{1000, 1000, 1000, 1000}));

    // Plates: aquamarine for a house with a photo, light blue without.
    auto plates = [&](int nIndex) {
        return Frame(
            [&](QPainter& p) {
                p.setFont(*m_map.m_gdiFonts[1]);
                clone->m_nFlags = VISFLAG_VISIBLE;
                clone->DrawPlates(p, &m_content, nIndex);
            },
            0.1f);
    };
    const QImage withPhoto = plates(0), without = plates(1);
    EXPECT_GT(CountNear(withPhoto, QColor(0x33, 0xFF, 0xCC), 40), 10);
    EXPECT_EQ(CountNear(withPhoto, QColor(0x33, 0xCC, 0xFF), 20), 0);
    EXPECT_GT(CountNear(without, QColor(0x33, 0xCC, 0xFF), 40), 10);
    EXPECT_EQ(CountNear(without, QColor(0x33, 0xFF, 0xCC), 20), 0);
    // The building is drawn in the highlight colour under the plate and left unselected.
    EXPECT_GT(CountNear(without, QColor(0x66, 0x99, 0x99), 4), 1000);
    EXPECT_EQ(clone->m_nFlags & VISFLAG_SELECTED, 0);
}

TEST_F(VisBuildingTest, PhotoClickOpensOnlyAStillPressOnAHouseWithAPhoto)
{
    OpenDict();
    auto b = MakeObject<CVisBuilding>(Block());
    m_content.AddObject(*b, 11);  // has a photo
    m_content.AddObject(*b, 12);  // has none
    auto* clone = static_cast<CVisBuilding*>(m_content.m_arrObjects[0].get());
    clone->GetTipText(&m_content, 0);
    clone->GetTipText(&m_content, 1);

    std::vector<std::pair<int, std::function<void()>>> deferred;
    std::vector<int32_t> shown;
    QPoint ptCursor;
    m_content.m_fnDefer = [&](int ms, std::function<void()> fn) { deferred.emplace_back(ms, std::move(fn)); };
    m_content.m_fnCursorPos = [&] { return ptCursor; };
    m_content.m_fnShowPhoto = [&](const CGeoBuilding& building, const QPoint&) { shown.push_back(building.m_nId); };
    m_content.m_ptPress = QPoint(200, 100);

    const QMouseEvent left(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(200, 100), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    const QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(200, 100), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    struct Case
    {
        const QMouseEvent* pEvent;
        int nIndex;
        float fScale;
        QPoint ptAfter;  // the cursor when the timer fires
        bool bShown;
    };
    const Case cases[] = {
        {&left, 0, 0.1f, QPoint(200, 100), true},   // still
        {&left, 0, 0.1f, QPoint(201, 101), true},   // 2 pixels
        {&left, 0, 0.1f, QPoint(202, 101), false},  // 3 pixels: a drag
        {&left, 0, 0.06f, QPoint(200, 100), false}, // numbers not shown
        {&left, 1, 0.1f, QPoint(200, 100), false},  // no photo
        {&right, 0, 0.1f, QPoint(200, 100), false}, // right button
    };
    for (const Case& c : cases)
    {
        deferred.clear();
        shown.clear();
        m_map.m_fScale = c.fScale;
        ptCursor = QPoint(200, 100);
        // The press always goes on to the map, so that a drag can start.
        EXPECT_FALSE(clone->OnMouseMessage(c.pEvent, &m_content, c.nIndex));
        ptCursor = c.ptAfter;
        for (auto& d : deferred)
        {
            EXPECT_EQ(d.first, 100);
            d.second();
        }
        EXPECT_EQ(shown, c.bShown ? std::vector<int32_t>{11} : std::vector<int32_t>{})
            << c.nIndex << " " << c.fScale << " " << c.ptAfter.x() << "," << c.ptAfter.y();
    }

    // The timer's check holds its own copies: the tip may be reset before it fires.
    deferred.clear();
    shown.clear();
    m_map.m_fScale = 0.1f;
    ptCursor = QPoint(200, 100);
    EXPECT_FALSE(clone->OnMouseMessage(&left, &m_content, 0));
    m_content.Reset();
    ASSERT_EQ(deferred.size(), 1u);
    deferred[0].second();
    EXPECT_EQ(shown, std::vector<int32_t>{11});
}
