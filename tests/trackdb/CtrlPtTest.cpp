/*
 * Tests control points, polygonal control areas and the sets that own them, from constructor
 * defaults and hit tests to stored records, cloning, map objects and change notices. PointRecord
 * and AreaRecord build records field by field, so reading is checked against a layout spelled out
 * here and not only against what Store writes. Area builds polygons in memory for the hit tests.
 * The set tests nest the same point and area records inside a set record, so a change to either
 * builder also changes what the set is expected to read and write back.
 */
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"

#include "support/TrackdbTestSupport.h"
#include "support/NodeChangeLog.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A control-point record of a schema, from the record table: check state, schema, then the
// fields (directly up to schema 4, in a length block from 5).
CBytes PointRecord(uint32_t schema, int32_t id = 17, const QByteArray& name = Cp1251Ivan())
{
    CBytes f;
    f.I32(id).Str(name).U32(0xA5A5).U32(0x00336699).U32(0);
    // Each schema appends its fields after those of the older ones, so the conditions accumulate:
    // a schema-4 record has the centre, the map point and both radii, but not the show-name flag.
    if (schema >= 2)
        f.F32(37.5f).F32(55.75f);
    if (schema >= 3)
        f.I32(-1200).I32(3400);
    if (schema >= 4)
        f.F32(250.0f).I32(640);
    if (schema >= 6)
        f.U32(1);
    CBytes rec;
    rec.U32(0).U32(schema);
    if (schema <= 4)
        rec.Bytes(f.Data());
    else
        rec.Block(f);
    return rec;
}

// One vertex in both coordinate systems. The record interleaves them as lon, lat, x, y, while
// CGpsCtrlArea holds them in two parallel vectors.
struct AreaVertex
{
    float lon, lat;
    int32_t x, y;
};

// Unlike a point, an area has its vertices and bounds in every schema built here; only the
// show-name flag depends on the schema. The vertex count comes right before the vertices and must
// match them, because the bounds follow with no marker of their own.
CBytes AreaRecord(uint32_t schema, const std::vector<AreaVertex>& vertices, int32_t id = 23)
{
    CBytes f;
    f.I32(id).Text("Zone").U32(0x00FF0000).U32(uint32_t(vertices.size()));
    for (const AreaVertex& v : vertices)
        f.F32(v.lon).F32(v.lat).I32(v.x).I32(v.y);
    // The map bounds, then the geographic bounds. The map values deliberately do not fit
    // c_triangle, whose x runs from 0 to 100, so a reader that recomputed them would be noticed.
    f.I32(10).I32(20).I32(30).I32(40);
    f.F32(37.0f).F32(55.0f).F32(0.5f).F32(0.25f);
    if (schema >= 6)
        f.U32(1);
    CBytes rec;
    rec.U32(1).U32(schema);
    if (schema <= 4)
        rec.Bytes(f.Data());
    else
        rec.Block(f);
    return rec;
}

const std::vector<AreaVertex> c_triangle = {{37.0f, 55.0f, 0, 0}, {37.5f, 55.0f, 100, 0}, {37.25f, 55.25f, 50, 50}};

// Puts the same numbers into the geographic and the map vertices, so one table of cases can drive
// both ContainsGeo and ContainsMap. The bounds stay as constructed, so the hit tests and the
// centre have to work from the vertices.
std::unique_ptr<CGpsCtrlArea> Area(const std::vector<std::pair<int, int>>& vertices)
{
    auto area = std::make_unique<CGpsCtrlArea>();
    for (const auto& [x, y] : vertices)
    {
        area->m_aVertices.emplace_back(float(x), float(y));
        area->m_aMapVertices.emplace_back(x, y);
    }
    return area;
}

}  // namespace

// These defaults are also what an old record leaves behind: a point read from schema 3 keeps the
// radius 500 and the map radius 1000 checked here.
TEST(CtrlPtTest, ConstructorsAndNames)
{
    CGpsCtrlPt pt;
    EXPECT_EQ(pt.m_nKind, GPSNODE_CTRLPT);
    EXPECT_EQ(pt.m_nImage, 10);
    EXPECT_EQ(pt.m_nAutoName, 1);
    EXPECT_EQ(pt.m_fRadius, 500.0f);
    EXPECT_EQ(pt.m_nMapRadius, 1000);
    EXPECT_EQ(pt.m_nShowName, 0);
    CGpsCtrlArea area;
    EXPECT_EQ(area.m_nKind, GPSNODE_CTRLAREA);
    EXPECT_EQ(area.m_nImage, 17);

    // With an empty name a point shows its id instead. A set has no such fallback: below, id 3
    // with no name still gives an empty string.
    pt.m_nID = 17;
    EXPECT_EQ(pt.GetName(), "17");
    pt.m_strName = QStringLiteral("Склад");
    EXPECT_EQ(pt.GetName(), QStringLiteral("Склад"));

    CGpsCtrlPtSet set;
    EXPECT_EQ(set.m_nKind, GPSNODE_CTRLPTSET);
    set.m_nID = 3;
    EXPECT_EQ(set.GetName(), "");
    EXPECT_EQ(GetGpsNodeImage(&set), 0);
}

TEST(CtrlPtTest, PointContainsMap)
{
    CGpsCtrlPt pt;  // map radius 1000 around (0, 0)
    // The circle includes its rim, so (1000, 0) is inside. On the diagonal, 707 gives 2 * 707 *
    // 707 = 999698, within 1000000, while 708 gives 1002528 and is outside.
    struct Case
    {
        int x, y;
        bool inside;
    } cases[] = {{0, 0, true},      {1000, 0, true},   {0, -1000, true}, {707, 707, true}, {-707, 707, true},
                 {1001, 0, false},  {0, 1001, false},  {708, 708, false}, {-708, -708, false}};
    for (const Case& c : cases)
        EXPECT_EQ(pt.ContainsMap(QPoint(c.x, c.y)), c.inside) << c.x << "," << c.y;

    // The offset to (5006, -3008) is (6, -8), exactly 10 long and so still inside. One step
    // further in x gives 49 + 64 = 113, more than 10 * 10.
    pt.m_ptMap = QPoint(5000, -3000);
    pt.m_nMapRadius = 10;
    EXPECT_TRUE(pt.ContainsMap(QPoint(5006, -3008)));
    EXPECT_FALSE(pt.ContainsMap(QPoint(5007, -3008)));
}

// The geographic test uses m_fRadius in metres, here the default 500, and not m_nMapRadius.
TEST(CtrlPtTest, PointContainsGeo)
{
    CGpsCtrlPt pt;
    pt.m_ptCentre = CF2DPointF(37.6f, 55.75f);
    // 0.0036 degrees of latitude are about 400 m, 0.0054 about 600 m.
    EXPECT_TRUE(pt.ContainsGeo(CF2DPointF(37.6f, 55.7536f)));
    EXPECT_TRUE(pt.ContainsGeo(CF2DPointF(37.6f, 55.7464f)));
    EXPECT_FALSE(pt.ContainsGeo(CF2DPointF(37.6f, 55.7554f)));
    // Off in both directions: about 630 m east, as a degree of longitude is shorter at this
    // latitude, and about 560 m north.
    EXPECT_FALSE(pt.ContainsGeo(CF2DPointF(37.61f, 55.755f)));

    // A zero radius still contains the centre itself. The second point is about 1 m away; the
    // difference of 0.00001 degrees survives in a float, whose step near 55 is about 0.000004.
    pt.m_fRadius = 0;
    EXPECT_TRUE(pt.ContainsGeo(pt.m_ptCentre));
    EXPECT_FALSE(pt.ContainsGeo(CF2DPointF(37.6f, 55.75001f)));
}

// Checks the polygon hit test, including points level with a vertex or on the outline, where a
// crossing count along the vertical line through the point can easily go wrong by one.
TEST(CtrlPtTest, PolygonContainment)
{
    const std::vector<std::pair<int, int>> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<std::pair<int, int>> diamond = {{0, 5}, {5, 0}, {10, 5}, {5, 10}};
    // A vertex on the test line where the outline passes on (x grows through it) counts once.
    const std::vector<std::pair<int, int>> zigzag = {{0, 0}, {4, 2}, {8, 0}, {8, 10}, {4, 6}, {0, 10}};
    // A notch from the left side whose tip (5, 5) turns back in x: below and above the tip is
    // inside.
    const std::vector<std::pair<int, int>> notch = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}};
    // The outline is not treated alike on all sides. On the square, the sides y = 0 and x = 10 are
    // inside, while y = 10 and x = 0 are outside, and so are the corners listed. Away from the
    // outline, the diamond's side from (0, 5) to (5, 0) is the line x + y = 5, so (2, 2) with sum
    // 4 is outside and (3, 3) with sum 6 is inside.
    struct Case
    {
        const std::vector<std::pair<int, int>>* polygon;
        int x, y;
        bool inside;
    } cases[] = {
        {&square, 5, 5, true},    {&square, 5, 0, true},    {&square, 10, 5, true},   {&square, 5, 10, false},
        {&square, 0, 5, false},   {&square, 0, 0, false},   {&square, 10, 10, false}, {&square, 11, 5, false},
        {&square, 5, -1, false},  {&diamond, 5, 5, true},   {&diamond, 5, 0, true},   {&diamond, 5, 10, false},
        {&diamond, 0, 5, false},  {&diamond, 10, 5, false}, {&diamond, 2, 2, false},  {&diamond, 3, 3, true},
        {&zigzag, 4, 4, true},    {&zigzag, 4, 2, true},    {&zigzag, 4, 1, false},   {&zigzag, 4, 7, false},
        {&zigzag, 2, 5, true},    {&diamond, 0, 3, false},  {&diamond, 10, 3, false}, {&notch, 5, 2, true},
        {&notch, 5, 7, true},     {&notch, 3, 5, false},    {&notch, 7, 5, true},
    };
    for (const Case& c : cases)
    {
        auto area = Area(*c.polygon);
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(area->ContainsMap(QPoint(c.x, c.y)), c.inside);
        // The small whole numbers are exact as floats, so the geographic test must agree with the
        // map test even on the outline.
        EXPECT_EQ(area->ContainsGeo(CF2DPointF(float(c.x), float(c.y))), c.inside);
    }

    // Fewer than three vertices enclose nothing: a point on the line, a point beside it and an
    // area without vertices all give false.
    auto line = Area({{0, 0}, {10, 10}});
    EXPECT_FALSE(line->ContainsMap(QPoint(5, 5)));
    EXPECT_FALSE(line->ContainsGeo(CF2DPointF(5, 4)));
    EXPECT_FALSE(CGpsCtrlArea().ContainsMap(QPoint(0, 0)));
}

TEST(CtrlPtTest, AreaCentre)
{
    auto area = Area({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_EQ(area->GetCentre(), CF2DPointF(5, 5));
    EXPECT_TRUE(area->IsValid());

    // The centre of an empty area is (0, 0), which could also be a real centre, so IsValid is what
    // tells the two apart.
    CGpsCtrlArea empty;
    EXPECT_EQ(empty.GetCentre(), CF2DPointF(0, 0));
    EXPECT_FALSE(empty.IsValid());
}

// Fields that a schema lacks must keep their constructor values. For example, schema 3 brings the
// centre and the map point, but both radii stay at 500 and 1000.
TEST(CtrlPtTest, PointRecordsOfEverySchema)
{
    for (uint32_t schema = 1; schema <= 6; ++schema)
    {
        SCOPED_TRACE(schema);
        CGpsCtrlPt pt;
        Load(pt, PointRecord(schema).Data());
        EXPECT_EQ(pt.m_nCheck, 0);
        EXPECT_EQ(pt.m_nID, 17);
        EXPECT_EQ(pt.m_strName, QStringLiteral("Иван"));
        EXPECT_EQ(pt.m_dwReserved, 0xA5A5u);
        EXPECT_EQ(pt.m_crColor, 0x00336699u);
        // The constructor sets 1, so the 0 shows that the flag was taken from the record, where it
        // is the last field common to every schema.
        EXPECT_EQ(pt.m_nAutoName, 0);
        EXPECT_EQ(pt.m_ptCentre, schema >= 2 ? CF2DPointF(37.5f, 55.75f) : CF2DPointF());
        EXPECT_EQ(pt.m_ptMap, schema >= 3 ? QPoint(-1200, 3400) : QPoint());
        EXPECT_EQ(pt.m_fRadius, schema >= 4 ? 250.0f : 500.0f);
        EXPECT_EQ(pt.m_nMapRadius, schema >= 4 ? 640 : 1000);
        EXPECT_EQ(pt.m_nShowName, schema >= 6 ? 1 : 0);
    }
}

// A byte comparison also covers values that are merely carried along, such as the reserved 0xA5A5
// of the point: a field dropped on reading or writing would change the bytes.
TEST(CtrlPtTest, NewestRecordsRoundTripByteForByte)
{
    const QByteArray point = PointRecord(6).Data();
    CGpsCtrlPt pt;
    Load(pt, point);
    EXPECT_EQ(Store(pt), point);

    const QByteArray area = AreaRecord(6, c_triangle).Data();
    CGpsCtrlArea a;
    Load(a, area);
    EXPECT_EQ(Store(a), area);
}

TEST(CtrlPtTest, AreaRecordsOfEverySchema)
{
    for (uint32_t schema = 1; schema <= 6; ++schema)
    {
        SCOPED_TRACE(schema);
        CGpsCtrlArea area;
        // Set beforehand to show that reading a schema below 6 resets the flag to 0 and does not
        // leave the old value in place.
        area.m_nShowName = 1;
        Load(area, AreaRecord(schema, c_triangle).Data());
        EXPECT_EQ(area.m_nCheck, 1);
        EXPECT_EQ(area.m_nID, 23);
        EXPECT_EQ(area.m_strName, "Zone");
        EXPECT_EQ(area.m_crColor, 0x00FF0000u);
        ASSERT_EQ(area.m_aVertices.size(), 3u);
        ASSERT_EQ(area.m_aMapVertices.size(), 3u);
        EXPECT_EQ(area.m_aVertices[2], CF2DPointF(37.25f, 55.25f));
        EXPECT_EQ(area.m_aMapVertices[1], QPoint(100, 0));
        EXPECT_EQ(area.m_rcMapBounds, (CMapRect{10, 20, 30, 40}));
        EXPECT_EQ(area.m_rcBounds, CF2DRectF(37.0f, 55.0f, 0.5f, 0.25f));
        EXPECT_EQ(area.m_nShowName, schema >= 6 ? 1 : 0);
        EXPECT_TRUE(area.ContainsGeo(CF2DPointF(37.25f, 55.1f)));
        // (50, 10) lies inside the triangle but outside the stored map bounds, so the hit test
        // must not use those bounds to reject points early.
        EXPECT_TRUE(area.ContainsMap(QPoint(50, 10)));
    }
}

TEST(CtrlPtTest, LaterSchemaFieldsAreSkipped)
{
    CBytes f;
    // A schema-7 point: the schema-6 fields, then one value that the reader does not know. The
    // block length is what lets it step over that value.
    f.I32(4).Text("P").U32(0).U32(0).U32(1).F32(1).F32(2).I32(3).I32(4).F32(5).I32(6).U32(1).U32(0xFEEDFACE);
    CBytes rec;
    rec.U32(1).U32(7).Block(f);
    rec.U32(99);  // what follows the record stays unread
    CQelMemFile file(rec.Data(), 0);
    CQelArchive ar(&file, CQelArchive::load);
    CGpsCtrlPt pt;
    // Serialize is called directly on an archive that stays open, so the next read shows where the
    // record ended. Had the unknown value not been skipped, next would be 0xFEEDFACE and not 99.
    pt.Serialize(ar, nullptr, true);
    EXPECT_EQ(pt.m_nMapRadius, 6);
    EXPECT_EQ(pt.m_nShowName, 1);
    uint32_t next = 0;
    ar >> next;
    EXPECT_EQ(next, 99u);
}

// The record has one count for both kinds of vertex, so with three geographic and two map vertices
// only two pairs are written and (5, 6) is dropped.
TEST(CtrlPtTest, AreaStoresOnlyTheCommonVertices)
{
    CGpsCtrlArea area;
    area.m_aVertices = {{1, 2}, {3, 4}, {5, 6}};
    area.m_aMapVertices = {{10, 20}, {30, 40}};
    CGpsCtrlArea back;
    Load(back, Store(area));
    ASSERT_EQ(back.m_aVertices.size(), 2u);
    ASSERT_EQ(back.m_aMapVertices.size(), 2u);
    EXPECT_EQ(back.m_aVertices[1], CF2DPointF(3, 4));
    EXPECT_EQ(back.m_aMapVertices[1], QPoint(30, 40));
}

TEST(CtrlPtTest, DamagedRecordsRaise)
{
    const QByteArray point = PointRecord(6).Data();
    const QByteArray area = AreaRecord(5, c_triangle).Data();
    // A cut at 6 ends inside the 8 bytes of check state and schema; the last cut loses a single
    // byte. Every cut must raise, not leave fields silently at their defaults.
    for (int cut : {6, 10, 20, int(point.size()) - 1})
    {
        CGpsCtrlPt pt;
        EXPECT_THROW(Load(pt, point.left(cut)), CArchiveException) << cut;
    }
    for (int cut : {12, 40, int(area.size()) - 1})
    {
        CGpsCtrlArea a;
        EXPECT_THROW(Load(a, area.left(cut)), CArchiveException) << cut;
    }
    // A vertex count far beyond the record.
    CBytes f;
    // The count claims 268435455 vertices of 16 bytes each, about 4 GiB, and none follow. The read
    // must end in the archive exception.
    f.I32(1).Text("").U32(0).U32(0x0FFFFFFF);
    CBytes huge;
    huge.U32(1).U32(5).Block(f);
    CGpsCtrlArea a;
    EXPECT_THROW(Load(a, huge.Data()), CArchiveException);
    // A schema-4 point cut inside its radius.
    CGpsCtrlPt pt;
    // Schema 4 has no length block, so only the end of the data can reveal the cut. The two
    // missing bytes belong to the map radius, the last field.
    EXPECT_THROW(Load(pt, PointRecord(4).Data().chopped(2)), CArchiveException);
}

// Schema 2 adds the list of points, schema 3 the list of areas, and schema 4 puts id and name in a
// length block. The children are whole records with their own schema, here 6, whatever the schema
// of the set.
TEST(CtrlPtTest, SetRecordsOfEverySchema)
{
    const CBytes point = PointRecord(6, 5);
    const CBytes area = AreaRecord(6, c_triangle, 6);
    for (uint32_t schema = 1; schema <= 4; ++schema)
    {
        SCOPED_TRACE(schema);
        CBytes rec;
        rec.U32(1).U32(schema);
        CBytes head;
        head.I32(42).Str(QByteArray("\xCA\xCF"));  // "КП"
        // The block covers only id and name; the counts and the children follow outside it.
        if (schema >= 4)
            rec.Block(head);
        else
            rec.Bytes(head.Data());
        if (schema >= 2)
            rec.U32(1).Bytes(point.Data());
        if (schema >= 3)
            rec.U32(1).Bytes(area.Data());

        CGpsCtrlPtSet set;
        Load(set, rec.Data());
        EXPECT_EQ(set.m_nID, 42);
        EXPECT_EQ(set.m_strName, QStringLiteral("КП"));
        ASSERT_EQ(set.GetChildCount(), int(schema >= 3 ? 2 : schema >= 2 ? 1 : 0));
        // The parent link is not in the record, so reading has to set it on each child.
        for (int i = 0; i < set.GetChildCount(); ++i)
            EXPECT_EQ(set.GetChild(i)->m_pParent, &set);
        if (schema >= 2)
        {
            EXPECT_EQ(set.GetChild(0)->m_nKind, GPSNODE_CTRLPT);
        }
        if (schema >= 3)
        {
            EXPECT_EQ(set.GetChild(1)->m_nKind, GPSNODE_CTRLAREA);
        }
        if (schema == 4)
        {
            EXPECT_EQ(Store(set), rec.Data());
        }
    }
}

// The record has one list per kind, so the order between kinds is lost: ids 1, 2, 3 of point,
// area, point come back as 1, 3, 2. The order within a kind is kept.
TEST(CtrlPtTest, SetReadsPointsBeforeAreas)
{
    CGpsCtrlPtSet set;
    set.m_nID = 1;
    // Fills the set directly, bypassing AddChild, which would store a copy; the parent therefore
    // has to be set by hand.
    auto add = [&set](std::unique_ptr<CGpsAbstractControl> p, int32_t id) {
        p->m_nID = id;
        p->m_pParent = &set;
        set.m_aChildren.push_back(std::move(p));
    };
    add(std::make_unique<CGpsCtrlPt>(), 1);    // A
    add(std::make_unique<CGpsCtrlArea>(), 2);  // B
    add(std::make_unique<CGpsCtrlPt>(), 3);    // C
    set.m_aChildren.back()->m_crColor = 0x123456;
    EXPECT_EQ(set.GetLastColor(), 0x123456u);

    CGpsCtrlPtSet back;
    back.m_aChildren.push_back(std::make_unique<CGpsCtrlPt>());  // replaced by the read
    Load(back, Store(set));
    ASSERT_EQ(back.GetChildCount(), 3);
    EXPECT_EQ(back.GetItem(0)->m_nID, 1);
    EXPECT_EQ(back.GetItem(1)->m_nID, 3);
    EXPECT_EQ(back.GetItem(2)->m_nID, 2);
    EXPECT_EQ(CGpsCtrlPtSet().GetLastColor(), 0u);
    EXPECT_THROW(back.GetChild(3), std::invalid_argument);
}

// The count promises two points and the second is cut after 15 bytes. The exception leaves the set
// partly filled, with only fully read children, so a caller that wants all or nothing must discard
// it.
TEST(CtrlPtTest, SetWithADamagedChildKeepsTheChildrenReadBeforeIt)
{
    CBytes rec;
    rec.U32(1).U32(4).Block(CBytes().I32(1).Text("S"));
    rec.U32(2).Bytes(PointRecord(6, 1).Data()).Bytes(PointRecord(6, 2).Data().left(15));
    CGpsCtrlPtSet set;
    EXPECT_THROW(Load(set, rec.Data()), CArchiveException);
    ASSERT_EQ(set.GetChildCount(), 1);
    EXPECT_EQ(set.GetItem(0)->m_nID, 1);
}

// The fields are given values unlike the constructor's, such as radius 5 against 500, so that a
// forgotten copy shows up in the comparison of the stored bytes. Flags and the map object belong
// to the original and must not pass to the clone.
TEST(CtrlPtTest, CloneCopiesStoredFieldsOnly)
{
    CFakeOverlays map;
    CGpsCtrlPt pt;
    pt.m_nID = 9;
    pt.m_strName = "P";
    pt.m_crColor = 0xFF;
    pt.m_nShowName = 1;
    pt.m_nCheck = 0;
    pt.m_nAutoName = 0;
    pt.m_dwReserved = 7;
    pt.m_ptCentre = CF2DPointF(1, 2);
    pt.m_ptMap = QPoint(3, 4);
    pt.m_fRadius = 5;
    pt.m_nMapRadius = 6;
    pt.m_wFlags = NODEFLAG_MERGED;
    pt.CreateVisObject(&map, nullptr);
    CGpsCtrlPtSet parent;

    auto clone = pt.Clone(nullptr, &parent);
    auto* c = dynamic_cast<CGpsCtrlPt*>(clone.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_pParent, &parent);
    EXPECT_EQ(c->m_wFlags, 0);
    EXPECT_EQ(c->GetVisObject(), nullptr);
    EXPECT_EQ(Store(*c), Store(pt));
    EXPECT_TRUE(c->IsSame(&pt));

    CGpsCtrlArea area;
    area.m_nID = 9;
    EXPECT_TRUE(area.IsSame(&pt));  // one id space for points and areas
    area.m_aVertices = {{1, 1}, {2, 2}, {3, 1}};
    area.m_aMapVertices = {{1, 1}, {2, 2}, {3, 1}};
    auto areaClone = area.Clone(nullptr, nullptr);
    EXPECT_EQ(Store(*areaClone), Store(area));
}

TEST(CtrlPtTest, MapObjects)
{
    CFakeOverlays map;
    CGpsCtrlPt pt;
    pt.m_ptMap = QPoint(12, 34);
    pt.m_nCheck = 0;
    pt.SetCheck(1);  // no map object yet: only the state
    EXPECT_EQ(pt.m_nCheck, 1);

    // A new map object takes its position and its shown state from the node, here the check state
    // set before the object existed.
    auto* first = static_cast<CFakeVisObject*>(pt.CreateVisObject(&map, nullptr));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_nKind, 5);
    EXPECT_EQ(first->m_ptMap, QPoint(12, 34));
    EXPECT_EQ(first->m_pNode, &pt);
    EXPECT_EQ(first->m_nShown, 1);

    pt.SetCheck(0);
    EXPECT_EQ(first->m_nShown, 0);
    EXPECT_FALSE(first->m_bDrawn);

    // Creating a second object on the same map removes the first, so the node never has two there.
    // The pointer first must not be used from here on.
    auto* second = static_cast<CFakeVisObject*>(pt.CreateVisObject(&map, nullptr));
    EXPECT_EQ(map.m_nRemoved, 1);
    ASSERT_EQ(map.m_aObjects.size(), 1u);
    EXPECT_EQ(map.m_aObjects[0].get(), second);
    EXPECT_EQ(second->m_nShown, 0);

    CGpsCtrlArea area;
    auto* areaObject = static_cast<CFakeVisObject*>(area.CreateVisObject(&map, nullptr));
    EXPECT_EQ(areaObject->m_nKind, 7);
    EXPECT_EQ(areaObject->m_pNode, &area);
}

TEST(CtrlPtTest, SetAddsAndRemovesChildrenAndTellsTheObserver)
{
    CNodeChangeLog log;
    CObservedNodeDb db(&log);
    CGpsCtrlPtSet set;
    set.m_strName = "set";

    CGpsCtrlArea source;
    source.m_nID = 8;
    source.m_strName = "Area";
    // The set stores a copy marked as added and the caller keeps source. Removal marks the set
    // itself, as the child is no longer there to carry a flag.
    set.AddChild(&source, &db);
    ASSERT_EQ(set.GetChildCount(), 1);
    CGpsAbstractControl* child = set.GetItem(0);
    EXPECT_NE(child, &source);
    EXPECT_EQ(child->m_pParent, &set);
    EXPECT_EQ(child->m_wFlags, NODEFLAG_ADDED);

    set.RemoveChild(0, &db);
    EXPECT_EQ(set.GetChildCount(), 0);
    EXPECT_TRUE(set.m_wFlags & NODEFLAG_CHILD_REMOVED);

    CGpsCtrlPtSet other;
    // Ignored without an error and without a notice, which is why the log ends with only the two
    // lines for the area.
    set.AddChild(&other, &db);  // not a control
    EXPECT_EQ(set.GetChildCount(), 0);
    EXPECT_EQ(log.lines, (QStringList{"add set/Area", "remove set/Area"}));
}

TEST(CtrlPtTest, SetCloneHasNoChildren)
{
    CGpsCtrlPtSet set;
    set.m_nID = 4;
    set.m_strName = "S";
    set.m_nCheck = 0;
    set.m_aChildren.push_back(std::make_unique<CGpsCtrlPt>());
    int owner = 0;
    // The address of an int stands in for the owner. It is only stored and compared; a Clone that
    // called through the pointer would fail here.
    auto clone = set.Clone(reinterpret_cast<IGpsNodeDb*>(&owner), nullptr);
    auto* c = static_cast<CGpsCtrlPtSet*>(clone.get());
    EXPECT_EQ(c->m_nKind, GPSNODE_CTRLPTSET);
    EXPECT_EQ(c->m_nID, 4);
    EXPECT_EQ(c->m_strName, "S");
    EXPECT_EQ(c->m_nCheck, 0);
    EXPECT_EQ(c->m_pOwner, reinterpret_cast<IGpsNodeDb*>(&owner));
    EXPECT_EQ(c->GetChildCount(), 0);
    EXPECT_TRUE(c->IsSame(&set));
}

