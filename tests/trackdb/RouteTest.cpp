/*
 * Checks how a GPS route measures itself, tells whether a point is near it, loads and stores its
 * records, and turns a run of position records into events. Helpers build record bytes for schemas
 * 1 to 4, position records and straight routes along a parallel, and the tests pass them through
 * Load, Store, SetPolyline or AnalyseRun. Nearness takes two calls: ProjectToRoute turns longitude
 * and latitude into the plane of the route, and IsNearRoute tests that projected point. Fakes
 * replace the map, the control database and the geocoder, and the fake map and geocoder also
 * record what was asked of them.
 */
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"

#include "support/TrackdbTestSupport.h"
#include "core/Ellipsoid.h"
#include "history/EpochFullData.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Field values for RouteRecord. Some differ on purpose from what a new route holds, such as
// autoName 0 against 1, so a load that skips the field shows up. The UTM pairs are not projections
// of the points, and 1234.5 is not their real length of about 1750 m, so a stored value can be
// told from a computed one.
struct RouteFields
{
    int32_t id = 7;
    QByteArray name = "North";
    std::vector<int32_t> ids = {3, 1};
    uint32_t colour = 0x0000FF00;
    std::vector<CF2DPointF> points = {{37.0f, 55.0f}, {37.01f, 55.0f}, {37.01f, 55.01f}};
    std::vector<QPoint> mapPoints = {{0, 0}, {100, 0}, {100, 100}};
    uint32_t autoName = 0;
    std::vector<CF2DPointF> utm = {{1, 2}, {3, 4}, {5, 6}};
    double length = 1234.5;
};

// A route record of a schema, from the record table.
CBytes RouteRecord(uint32_t schema, const RouteFields& r = RouteFields())
{
    CBytes f;
    f.I32(r.id).Str(r.name).U32(uint32_t(r.ids.size()));
    for (int32_t id : r.ids)
        f.I32(id);
    f.U32(r.colour).U32(uint32_t(r.points.size()));
    for (const CF2DPointF& p : r.points)
        f.F32(p.x).F32(p.y);
    f.U32(uint32_t(r.mapPoints.size()));
    for (const QPoint& p : r.mapPoints)
        f.I32(p.x()).I32(p.y());
    // Newer schemas append their fields and leave the earlier ones in place: schema 1 ends after
    // the map points, while schema 4 ends with the length in the last 8 bytes.
    if (schema >= 2)
        f.U32(r.autoName);
    if (schema >= 3)
    {
        f.U32(uint32_t(r.utm.size()));
        for (const CF2DPointF& p : r.utm)
            f.F32(p.x).F32(p.y);
    }
    if (schema >= 4)
        f.F64(r.length);
    // Check state and schema stay outside the length-prefixed block, which puts the block length
    // at byte 8 and the id at byte 12. The tests that patch bytes depend on these offsets.
    CBytes rec;
    rec.U32(1).U32(schema).Block(f);
    return rec;
}

// A stored record with a position.
CEpochFullData Fix(uint32_t t, double lon, double lat)
{
    CEpochFullData e;
    e.t = t;
    e.lon = PackCoordinate(lon);
    e.lat = PackCoordinate(lat);
    return e;
}

// A record with a time but no position, which AnalyseRun has to pass over without breaking the
// sequence of events around it.
CEpochFullData NoFix(uint32_t t)
{
    CEpochFullData e;
    e.t = t;
    e.lon = 5;  // kind in the low byte
    return e;
}

// A straight route along a parallel from lon0 to lon1 with a vertex every 0.01 degrees.
std::unique_ptr<CGpsRoute> RouteAlong(double lat, double lon0, double lon1)
{
    auto route = std::make_unique<CGpsRoute>();
    std::vector<CF2DPointF> points;
    // The small tolerance keeps the last vertex when repeated adding of 0.01 ends slightly above
    // lon1. From 37.0 to 37.1 this gives 11 vertices.
    for (double lon = lon0; lon <= lon1 + 1e-9; lon += 0.01)
        points.emplace_back(float(lon), float(lat));
    // The map points are zeros, but there must be one for each vertex to match the list of points.
    route->SetPolyline(points, std::vector<QPoint>(points.size()));
    return route;
}

// The set owns the new point; the pointer returned is for looking at it and is valid as long as
// the set keeps the child.
CGpsCtrlPt* AddPoint(CGpsCtrlPtSet* set, int32_t id, float lon, float lat, float radius)
{
    auto pt = std::make_unique<CGpsCtrlPt>();
    pt->m_nID = id;
    pt->m_ptCentre = CF2DPointF(lon, lat);
    pt->m_fRadius = radius;
    pt->m_pParent = set;
    set->m_aChildren.push_back(std::move(pt));
    return static_cast<CGpsCtrlPt*>(set->m_aChildren.back().get());
}

// An action cut down to its code and time, so that whole sequences can be compared with one
// EXPECT_EQ.
struct Event
{
    int code;
    uint32_t time;
    bool operator==(const Event&) const = default;
};

std::vector<Event> Events(const std::vector<CGpsRouteAction>& actions)
{
    std::vector<Event> events;
    for (const CGpsRouteAction& a : actions)
        events.push_back({a.m_nCode, uint32_t(a.m_tTime.GetTime())});
    return events;
}

// GoogleTest finds this by argument lookup and prints a failed sequence as, for instance, 4@2
// instead of raw bytes.
void PrintTo(const Event& e, std::ostream* os) { *os << e.code << "@" << e.time; }

}  // namespace

TEST(RouteTest, ConstructorAndNames)
{
    CGpsRoute route;
    EXPECT_EQ(route.m_nKind, GPSNODE_ROUTE);
    EXPECT_EQ(route.m_nAutoName, 1);
    EXPECT_EQ(route.m_crColor, 120u);
    // NaN marks a length that has not been computed yet; 0 would not do, since it is the real
    // length of a route with one point.
    EXPECT_TRUE(std::isnan(route.m_dLength));
    route.m_nID = 7;
    EXPECT_EQ(route.GetName(), QStringLiteral("Маршрут 7"));
    route.m_strName = "R";
    EXPECT_EQ(route.GetName(), "R");
    EXPECT_EQ(GetGpsNodeImage(&route), 25);

    CGpsRouteSet set;
    EXPECT_EQ(set.m_nKind, GPSNODE_ROUTESET);
    EXPECT_EQ(set.GetName(), "");
}

TEST(RouteTest, ActionTexts)
{
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {{0, ""},
                 {1, "Выход на маршрут"},
                 {2, "Уход с маршрута"},
                 {3, "Движение по маршруту"},
                 {4, "Посещение контрольной точки"},
                 {5, "Выход с контрольной точки"},
                 {6, ""},
                 {-1, ""}};
    // Codes outside 1 to 5, negative ones included, give an empty text.
    for (const Case& c : cases)
        EXPECT_EQ(CGpsRouteAction(c.code).GetActionText(), QString::fromUtf8(c.text)) << c.code;
    EXPECT_EQ(CGpsRouteAction().m_nCode, 0);
}

TEST(RouteTest, NearAPolyline)
{
    // The limit is 50 m and exclusive, measured to the nearest point of the segment, so the ends
    // are round. At x = -30 a point 39.9 m aside is sqrt(900 + 1592) = 49.9 m from the end and
    // counts as near; at 40 m aside the distance is exactly 50 and it does not.
    const std::vector<CF2DPoint> line = {{0, 0}, {1000, 0}};
    struct Case
    {
        double x, y;
        bool near;
    } cases[] = {{500, 49.9, true},  {500, 50, false},   {500, -49.9, true}, {-30, 39.9, true},
                 {-30, 40, false},   {1030, 39.9, true}, {1030, 40, false},  {0, 0, true},
                 {2000, 0, false},   {500, 1e6, false}};
    for (const Case& c : cases)
    {
        int start = 1;
        EXPECT_EQ(CGpsRoute::IsNearPolyline(line, CF2DPoint(c.x, c.y), start), c.near) << c.x << "," << c.y;
    }

    // Large UTM-like values lose nothing.
    const std::vector<CF2DPoint> far = {{400000, 6100000}, {401000, 6100000}};
    // At a northing near 6,100,000 neighbouring float values lie 0.5 m apart, so telling 49.9 from
    // 50.1 needs double precision throughout.
    int start = 1;
    EXPECT_TRUE(CGpsRoute::IsNearPolyline(far, CF2DPoint(400500, 6100049.9), start));
    EXPECT_FALSE(CGpsRoute::IsNearPolyline(far, CF2DPoint(400500, 6100050.1), start));

    // One vertex makes no segment, so even the vertex itself is not near.
    int one = 1;
    EXPECT_FALSE(CGpsRoute::IsNearPolyline({{0, 0}}, CF2DPoint(0, 0), one));
}

TEST(RouteTest, SearchStartsWhereTheLastHitWasAndWraps)
{
    const std::vector<CF2DPoint> square = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    // The start value is the index of the vertex that ends a segment, so it counts from 1. A hit
    // writes back the segment found, which lets the next search begin there when points arrive in
    // driving order.
    int start = 1;
    EXPECT_TRUE(CGpsRoute::IsNearPolyline(square, CF2DPoint(1010, 500), start));
    EXPECT_EQ(start, 2);
    EXPECT_TRUE(CGpsRoute::IsNearPolyline(square, CF2DPoint(500, 990), start));
    EXPECT_EQ(start, 3);
    // The search begins at segment 3, finds nothing there and wraps round to segment 1.
    EXPECT_TRUE(CGpsRoute::IsNearPolyline(square, CF2DPoint(500, 10), start));
    EXPECT_EQ(start, 1);
    // The centre is 500 m from the sides. A miss leaves the start index as it was.
    EXPECT_FALSE(CGpsRoute::IsNearPolyline(square, CF2DPoint(500, 500), start));
    EXPECT_EQ(start, 1);
    // An index past the last segment must not be used to read the list; the search still covers
    // the segments and finds number 2.
    start = 9;
    EXPECT_TRUE(CGpsRoute::IsNearPolyline(square, CF2DPoint(990, 600), start));
    EXPECT_EQ(start, 2);
}

TEST(RouteTest, OnePointAndEmptyRoutes)
{
    CGpsRoute one;
    one.SetPolyline({{37.0f, 55.0f}}, {{0, 0}});
    EXPECT_FALSE(one.IsNearRoute(one.ProjectToRoute(CF2DPointF(37.0f, 55.0f))));
    EXPECT_EQ(one.GetLength(), 0.0);
    ASSERT_TRUE(one.GetBounds().has_value());
    // A single point has a box of zero size, whereas a route without points has no box, so callers
    // must check the optional before using it.
    EXPECT_EQ(*one.GetBounds(), CF2DRectF(37.0f, 55.0f, 0, 0));

    CGpsRoute empty;
    EXPECT_FALSE(empty.GetBounds().has_value());
    EXPECT_EQ(empty.GetLength(), 0.0);
    EXPECT_FALSE(empty.IsNearRoute(CF2DPoint(0, 0)));
}

TEST(RouteTest, Bounds)
{
    CGpsRoute route;
    route.SetPolyline({{37.0f, 55.0f}, {37.5f, 54.5f}, {36.8f, 55.2f}}, std::vector<QPoint>(3));
    const CF2DRectF box = *route.GetBounds();
    EXPECT_FLOAT_EQ(box.x, 36.8f);
    EXPECT_FLOAT_EQ(box.y, 54.5f);
    EXPECT_FLOAT_EQ(box.width, 37.5f - 36.8f);
    EXPECT_FLOAT_EQ(box.height, 55.2f - 54.5f);
}

TEST(RouteTest, LengthAndStoredUtmPoints)
{
    auto route = RouteAlong(55.0, 37.0, 37.1);
    // The reference length is the sum of ellipsoid distances between neighbouring vertices, which
    // the length from plane coordinates has to match within 5 cm.
    double expected = 0;
    const auto& points = route->GetPoints();
    for (size_t i = 1; i < points.size(); ++i)
        expected += theEllipsoid.Distance(points[i - 1], points[i], 0);
    EXPECT_NEAR(route->GetLength(), expected, 0.05);
    EXPECT_NEAR(route->m_dLength, expected, 0.05);

    ASSERT_EQ(route->GetUtmPoints().size(), points.size());
    QString zone;
    const CF2DPoint u = theEllipsoid.LatLonToUtm(55.0, double(points[3].x), zone);
    EXPECT_EQ(route->GetUtmPoints()[3], CF2DPointF(float(u.x), float(u.y)));
}

TEST(RouteTest, RouteAcrossAZoneBorderMeasuresInOnePlane)
{
    // 29.95 E lies in zone 35, 30.05 E in zone 36.
    auto route = RouteAlong(55.0, 29.95, 30.05);
    const auto& points = route->GetPoints();
    // Were each point measured in its own zone, the segment across 30 E would gain hundreds of
    // kilometres. In one common plane the route is about 6.4 km long, which the limit of 7000
    // confirms.
    EXPECT_NEAR(route->GetLength(), theEllipsoid.Distance(points.front(), points.back(), 0), 1.0);
    EXPECT_LT(route->GetLength(), 7000.0);

    // The stored points keep each point's own zone.
    const auto& utm = route->GetUtmPoints();
    // Eastings restart in each zone: 29.95 E lies far east of the middle of zone 35 and 30.05 E
    // far west of the middle of zone 36. This is why GetUtmPoints is no basis for measuring.
    EXPECT_GT(std::fabs(utm.front().x - utm.back().x), 300000.0f);

    // 0.0003 degrees of latitude is about 33 m and 0.0006 about 67 m, one on either side of the 50
    // m limit, tested on both sides of the border and on it.
    for (double lon : {29.951, 29.999, 30.0, 30.001, 30.049})
    {
        EXPECT_TRUE(route->IsNearRoute(route->ProjectToRoute(CF2DPointF(float(lon), 55.0003f)))) << lon;
        EXPECT_FALSE(route->IsNearRoute(route->ProjectToRoute(CF2DPointF(float(lon), 55.0006f)))) << lon;
    }
}

TEST(RouteTest, RouteRecordsOfEverySchema)
{
    for (uint32_t schema = 1; schema <= 4; ++schema)
    {
        SCOPED_TRACE(schema);
        CGpsRoute route;
        Load(route, RouteRecord(schema).Data());
        EXPECT_EQ(route.m_nID, 7);
        EXPECT_EQ(route.m_strName, "North");
        EXPECT_EQ(route.m_aControlIds, (std::vector<int32_t>{3, 1}));
        EXPECT_EQ(route.m_crColor, 0x0000FF00u);
        ASSERT_EQ(route.GetPoints().size(), 3u);
        EXPECT_EQ(route.GetPoints()[1], CF2DPointF(37.01f, 55.0f));
        EXPECT_EQ(route.GetMapPoints()[2], QPoint(100, 100));
        // Schema 1 has no such field, so the value from the constructor must survive the load.
        EXPECT_EQ(route.m_nAutoName, schema >= 2 ? 0 : 1);
        if (schema >= 3)
        {
            EXPECT_EQ(route.GetUtmPoints(), RouteFields().utm);
        }
        else
        {
            // Computed from the points, each in its own zone.
            ASSERT_EQ(route.GetUtmPoints().size(), 3u);
            QString zone;
            const CF2DPoint u = theEllipsoid.LatLonToUtm(55.01f, 37.01f, zone);
            EXPECT_EQ(route.GetUtmPoints()[2], CF2DPointF(float(u.x), float(u.y)));
        }
        // Schema 4 takes the stored length as it is. Older records get one computed from the
        // points: about 638 m east plus 1112 m north.
        if (schema >= 4)
            EXPECT_EQ(route.m_dLength, 1234.5);
        else
            EXPECT_NEAR(route.m_dLength, 637.8 + 1111.9, 5.0);
        // The route follows its points whatever the stored UTM values.
        EXPECT_TRUE(route.IsNearRoute(route.ProjectToRoute(CF2DPointF(37.005f, 55.0f))));
    }
}

TEST(RouteTest, NewestRecordRoundTripsByteForByte)
{
    const QByteArray bytes = RouteRecord(4).Data();
    CGpsRoute route;
    Load(route, bytes);
    // Store has to write the newest schema with the same field order and the loaded length, not a
    // recomputed one.
    EXPECT_EQ(Store(route), bytes);

    // Fields a later schema appends are skipped.
    CBytes longer = RouteRecord(4);
    QByteArray grown = longer.Data();
    // The block length grows by the 4 bytes appended below. The reader must go by this length to
    // find the end of the record, and the extra bytes are lost when the route is stored again.
    const uint32_t length = *reinterpret_cast<const uint32_t*>(grown.constData() + 8) + 4;
    grown.replace(8, 4, QByteArray(reinterpret_cast<const char*>(&length), 4));
    grown.append("\x01\x02\x03\x04", 4);
    CGpsRoute later;
    Load(later, grown);
    EXPECT_EQ(Store(later), bytes);
}

TEST(RouteTest, WritingComputesAMissingLength)
{
    RouteFields fields;
    fields.utm.clear();
    CGpsRoute route;
    Load(route, RouteRecord(2, fields).Data());
    const double length = route.m_dLength;
    // Puts the route back into the state without a length. Store must fill it in on the route as
    // well as in the bytes.
    route.m_dLength = std::numeric_limits<double>::quiet_NaN();
    const QByteArray bytes = Store(route);
    EXPECT_EQ(route.m_dLength, length);
    double stored = 0;
    memcpy(&stored, bytes.constData() + bytes.size() - 8, 8);
    EXPECT_EQ(stored, length);
}

TEST(RouteTest, DamagedRecordsRaise)
{
    const QByteArray bytes = RouteRecord(4).Data();
    // The cuts fall after the check state, after the schema, inside the block length, between the
    // two ids and one byte before the end.
    for (int cut : {4, 8, 11, 30, int(bytes.size()) - 1})
    {
        CGpsRoute route;
        EXPECT_THROW(Load(route, bytes.left(cut)), CArchiveException) << cut;
    }
    RouteFields hostile;
    hostile.ids.clear();
    QByteArray huge = RouteRecord(4, hostile).Data();
    // The id count (after check state, schema, length, id and the name) claims a billion ids.
    const int countAt = 4 + 4 + 4 + 4 + 1 + 5;
    const uint32_t many = 1000000000;
    // The count must be checked against the bytes that are left; trusting it would mean asking for
    // 4 GB of ids before the read fails.
    huge.replace(countAt, 4, QByteArray(reinterpret_cast<const char*>(&many), 4));
    CGpsRoute route;
    EXPECT_THROW(Load(route, huge), CArchiveException);
}

TEST(RouteTest, CloneCopiesAllButTheLength)
{
    CGpsRoute route;
    Load(route, RouteRecord(4).Data());
    route.m_nCheck = 0;
    // The flag and the map object belong to the original's own state, so the clone must start
    // without them, while check state and fields are copied.
    route.m_wFlags = NODEFLAG_MERGED;
    CFakeOverlays map;
    CFakeControlDb db;
    route.CreateVisObject(&map, &db);
    CGpsRouteSet parent;
    auto clone = route.Clone(nullptr, &parent);
    auto* c = static_cast<CGpsRoute*>(clone.get());
    EXPECT_EQ(c->m_pParent, &parent);
    EXPECT_EQ(c->m_wFlags, 0);
    EXPECT_EQ(c->GetVisObject(), nullptr);
    EXPECT_TRUE(std::isnan(c->m_dLength));
    EXPECT_EQ(c->m_nCheck, 0);
    EXPECT_TRUE(c->IsSame(&route));
    // Without this line Store would compute about 1750 for the clone and the bytes would differ
    // from the original's 1234.5.
    c->m_dLength = route.m_dLength;
    EXPECT_EQ(Store(*c), Store(route));
    EXPECT_TRUE(c->IsNearRoute(c->ProjectToRoute(CF2DPointF(37.005f, 55.0f))));
}

TEST(RouteTest, ControlsAndMapObjects)
{
    CFakeControlDb db;
    CFakeOverlays map;
    CGpsCtrlPtSet* first = db.AddSet();
    CGpsCtrlPtSet* second = db.AddSet();
    CGpsCtrlPt* p1 = AddPoint(first, 1, 37.0f, 55.0f, 100);
    auto area = std::make_unique<CGpsCtrlArea>();
    area->m_nID = 2;
    first->m_aChildren.push_back(std::move(area));
    CGpsCtrlPt* p3 = AddPoint(second, 3, 37.1f, 55.0f, 100);
    // The controls need their map objects first, because the route's object is given those of its
    // control points when it is created.
    for (auto& set : db.m_aSets)
        for (auto& control : set->m_aChildren)
            control->CreateVisObject(&map, nullptr);

    CGpsRoute route;
    // The result follows the order of the ids. Id 2 is an area and 99 does not exist, so both drop
    // out and p3, p1 remain.
    route.m_aControlIds = {3, 2, 99, 1};
    // The null entry shows that GetControls replaces what the list held before.
    std::vector<CGpsCtrlPt*> controls = {nullptr};
    route.GetControls(&db, controls);
    EXPECT_EQ(controls, (std::vector<CGpsCtrlPt*>{p3, p1}));
    // 0.0005 degrees north is about 56 m, inside the 100 m radius. The next position is over 3 km
    // from both centres.
    EXPECT_EQ(CGpsRoute::FindControlAt(controls, CF2DPointF(37.0f, 55.0005f)), p1);
    EXPECT_EQ(CGpsRoute::FindControlAt(controls, CF2DPointF(37.05f, 55.0f)), nullptr);

    route.m_nCheck = 0;
    auto* object = static_cast<CFakeVisObject*>(route.CreateVisObject(&map, &db));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->m_nKind, 16);
    EXPECT_EQ(object->m_pNode, &route);
    EXPECT_EQ(object->m_nShown, 0);
    EXPECT_EQ(object->m_aCtrlPts, (std::vector<IControlVisObject*>{p3->GetVisObject(), p1->GetVisObject()}));

    route.SetCheck(1);
    EXPECT_EQ(object->m_nShown, 1);
    EXPECT_FALSE(object->m_bDrawn);

    // Creating the object again must remove the old one from the map, so the number of objects
    // stays the same.
    const size_t count = map.m_aObjects.size();
    route.CreateVisObject(&map, &db);
    EXPECT_EQ(map.m_nRemoved, 1);
    EXPECT_EQ(map.m_aObjects.size(), count);
}

TEST(RouteTest, AnalyseRunEvents)
{
    // A route along 55 N from 37.00 to 37.10 E; point 1 on it (radius 300 m) is the route's,
    // point 2 on it (radius 200 m) is not.
    CFakeControlDb db;
    CGpsCtrlPtSet* set = db.AddSet();
    AddPoint(set, 2, 37.02f, 55.0f, 200);
    AddPoint(set, 1, 37.05f, 55.0f, 300);
    auto route = RouteAlong(55.0, 37.0, 37.1);
    // Id 404 has no control point, and the analysis has to carry on without it.
    route->m_aControlIds = {1, 404};

    // In the first case record 2 is 64 m from the centre of point 1, which gives 4; record 3 is
    // still inside and adds nothing; record 4 is 640 m away and on the line, which gives 5 and
    // then 1. A visit also counts as being on the route, so the second case has no 1 at time 2,
    // and its last record gives 5 without a 2. In the third case the route is left and rejoined
    // inside the radius.
    struct Case
    {
        const char* what;
        std::vector<CEpochFullData> records;
        std::vector<Event> events;
    } cases[] = {
        {"enters a control point, stays, leaves onto the route",
         {Fix(1, 37.03, 55.0), Fix(2, 37.049, 55.0), Fix(3, 37.051, 55.0), Fix(4, 37.06, 55.0),
          Fix(5, 37.07, 55.01)},
         {{1, 1}, {4, 2}, {5, 4}, {1, 4}, {2, 5}}},
        {"enters a control point from off the route",
         {Fix(1, 37.05, 55.002), Fix(2, 37.051, 55.0), Fix(3, 37.06, 55.01)},
         {{4, 1}, {5, 3}}},
        {"off the route inside a control point",
         {Fix(1, 37.05, 55.0), Fix(2, 37.05, 55.002), Fix(3, 37.05, 55.0)},
         {{4, 1}, {2, 2}, {1, 3}}},
        {"passes a control point that is not the route's",
         {Fix(1, 37.019, 55.0), Fix(2, 37.02, 55.0), Fix(3, 37.021, 55.0)},
         {{1, 1}}},
        {"never near the route", {Fix(1, 37.0, 55.01), Fix(2, 37.05, 55.01), Fix(3, 37.1, 54.99)}, {}},
        {"records without position are skipped",
         {NoFix(1), Fix(2, 37.03, 55.0), NoFix(3), Fix(4, 37.03, 55.01), NoFix(5)},
         {{1, 2}, {2, 4}}},
        {"no records", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CFakeGeocoder geocoder;
        // The leftover action must be gone afterwards, even when there are no records.
        std::vector<CGpsRouteAction> actions = {CGpsRouteAction(3)};
        route->AnalyseRun(&db, c.records, &geocoder, actions);
        EXPECT_EQ(Events(actions), c.events);
        // One address lookup is made per event, not per record, in the order of the events.
        ASSERT_EQ(geocoder.m_aCalls.size(), actions.size());
        for (size_t i = 0; i < actions.size(); ++i)
        {
            EXPECT_EQ(geocoder.m_aFlags[i], 0);
            EXPECT_EQ(geocoder.m_aCalls[i], CF2DPoint(actions[i].m_fLon, actions[i].m_fLat));
            EXPECT_EQ(actions[i].m_strAddress, QString::asprintf("%.4f %.4f", actions[i].m_fLon, actions[i].m_fLat));
        }
    }
}

TEST(RouteTest, AnalyseRunEventsCarryTheRecordPosition)
{
    CFakeControlDb db;
    auto route = RouteAlong(55.0, 37.0, 37.1);
    std::vector<CGpsRouteAction> actions;
    // Without a geocoder the events are still made, and their address stays empty.
    route->AnalyseRun(&db, {Fix(100, 37.03, 55.0)}, nullptr, actions);
    ASSERT_EQ(actions.size(), 1u);
    // The expected position comes from the packed record, since packing rounds the coordinate and
    // 37.03 itself need not come back exactly.
    const auto [lon, lat] = Fix(100, 37.03, 55.0).GetLonLat();
    EXPECT_EQ(actions[0].m_fLon, lon);
    EXPECT_EQ(actions[0].m_fLat, lat);
    EXPECT_NEAR(lon, 37.03, 1e-5);
    EXPECT_TRUE(actions[0].m_strAddress.isEmpty());
}

TEST(RouteTest, AnalyseRunAcrossTheZoneBorder)
{
    CFakeControlDb db;
    auto route = RouteAlong(55.0, 29.95, 30.05);
    std::vector<CEpochFullData> records;
    uint32_t t = 0;
    // Records every 0.005 degrees cross 30 E. They must be projected into the plane of the route,
    // or crossing the border would produce false leave and enter events.
    for (double lon = 29.955; lon < 30.05; lon += 0.005)
        records.push_back(Fix(++t, lon, 55.0));
    records.push_back(Fix(++t, 30.045, 55.001));  // 111 m north
    std::vector<CGpsRouteAction> actions;
    route->AnalyseRun(&db, records, nullptr, actions);
    EXPECT_EQ(Events(actions), (std::vector<Event>{{1, 1}, {2, t}}));
}

TEST(RouteTest, RouteSetRecords)
{
    CBytes rec;
    rec.U32(1).U32(1).Block(CBytes().I32(5).Str(QByteArray("\xCC\xE0\xF0\xF8\xF0\xF3\xF2\xFB")));  // "Маршруты"
    RouteFields second;
    second.id = 8;
    // The number of routes comes after the set's own block, followed by complete route records,
    // each with its own check state and schema.
    rec.U32(2).Bytes(RouteRecord(4).Data()).Bytes(RouteRecord(4, second).Data());

    CGpsRouteSet set;
    // A child present before the load must be replaced, so the count below is 2 and not 3.
    set.m_aChildren.push_back(std::make_unique<CGpsRoute>());
    Load(set, rec.Data());
    EXPECT_EQ(set.m_nID, 5);
    EXPECT_EQ(set.m_strName, QStringLiteral("Маршруты"));
    ASSERT_EQ(set.GetChildCount(), 2);
    EXPECT_EQ(set.GetItem(1)->m_nID, 8);
    EXPECT_EQ(set.GetItem(0)->m_pParent, &set);
    EXPECT_EQ(Store(set), rec.Data());

    auto clone = set.Clone(nullptr, nullptr);
    // Clone copies the set without its routes, and IsSame does not mind the difference in
    // children.
    EXPECT_EQ(clone->GetChildCount(), 0);
    EXPECT_EQ(clone->m_nKind, GPSNODE_ROUTESET);
    EXPECT_TRUE(clone->IsSame(&set));
}
