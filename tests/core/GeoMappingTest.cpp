#include "core/GeoMapping.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "support/G2nWriter.h"
#include "support/TestSupport.h"

#include <QFile>
#include <cmath>
#include <cstring>
#include <random>

namespace {

bool LoadBytes(CGeoMapping& map, const QByteArray& bytes, IProgress* progress = nullptr)
{
    CQelMemFile file(bytes);
    CQelArchive ar(&file, CQelArchive::load);
    try {
        map.Serialize(ar, progress);
        return true;
    } catch (const CArchiveException&) {
        return false;
    }
}

QByteArray StoreBytes(CGeoMapping& map)
{
    CQelMemFile file;
    {
        CQelArchive ar(&file, CQelArchive::store);
        map.Serialize(ar);
    }
    return file.GetData();
}

// Source square 30..32 E, 50..52 N; 1000 map units per degree, except that the north-west
// corner's target is moved so that the two triangles map differently.
//   4 ---- 3
//   | up / |
//   | / low|
//   1 ---- 2
G2nFile SquareFile(uint32_t version = 4)
{
    G2nFile f;
    f.version = version;
    f.check = 0xA1B2C3D4;
    f.time = 1500000000;
    f.points = { { 1, 30, 50, 0, 0 }, { 2, 32, 50, 2000, 0 }, { 3, 32, 52, 2000, 2000 }, { 4, 30, 52, 300, 2500 } };
    // File order: low first, but k1 sorts "up" before it.
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3, 1, 0), G2nMakeTriangle(f, 1, 3, 4, 0, 0) };
    return f;
}

QPoint Affine(const G2nTriangle& t, double x, double y)
{
    const float X = float(t.coef[0] * x + t.coef[2] * y + t.coef[4]);
    const float Y = float(t.coef[1] * x + t.coef[3] * y + t.coef[5]);
    return QPoint(int(X), int(Y));
}

// The triangle of the map whose vertex ids are those given.
bool IsTriangle(const CGeoTriangle* tri, uint32_t a, uint32_t b, uint32_t c)
{
    return tri && tri->m_pPoints[0]->id == a && tri->m_pPoints[1]->id == b && tri->m_pPoints[2]->id == c;
}

class RecordingProgress : public CProgressStub
{
public:
    void SetRange(int lo, int hi, int) override { range = { lo, hi }; }
    int SetPos(int pos) override { positions.push_back(pos); return 0; }
    void SetText(const char* format, ...) override { text = format; }
    void PeekAndPump(bool bCancelOnEsc) override { ++pumps; escCancels |= bCancelOnEsc; }

    std::pair<int, int> range;
    std::vector<int> positions;
    std::string text;
    int pumps = 0;
    bool escCancels = false;
};

class GeoMappingFileTest : public TempDirTest
{
};

}  // namespace

TEST(GeoMapping, NewGeoreferenceIsEmpty)
{
    ScopedTimeZone tz("Europe/Moscow");
    CGeoMapping map;
    EXPECT_EQ(map.m_dwCheck, 0u);
    EXPECT_EQ(map.m_time, CTime32(2000, 1, 1, 0, 0, 0));
    EXPECT_EQ(map.GeoToMap(37.6f, 55.7f), QPoint(0, 0));
    EXPECT_EQ(map.Transform(37.6f, 55.7f, 5), QPoint(0, 0));
    EXPECT_EQ(map.MapToGeo(100, 200), CF2DPointF(0, 0));
    EXPECT_EQ(map.MetresToMapUnits(37.6f, 55.7f, 1000), 0);
}

TEST(GeoMapping, SharedSideBelongsToTheNorthernTriangle)
{
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(SquareFile())));
    const CGeoTriangle* tri = nullptr;
    map.Transform(31, 51, 0, &tri);  // on the diagonal 1-3
    EXPECT_TRUE(IsTriangle(tri, 1, 3, 4));
    map.Transform(31, 50.5f, 0, &tri);
    EXPECT_TRUE(IsTriangle(tri, 1, 2, 3));
    // Southern and western borders belong to the square, northern and eastern do not.
    EXPECT_TRUE(map.GetTriangles()[1]->Contains(31, 50, CGeoTriangle::source));
    EXPECT_FALSE(map.GetTriangles()[0]->Contains(31, 52, CGeoTriangle::source));
    EXPECT_FALSE(map.GetTriangles()[1]->Contains(31, 52, CGeoTriangle::source));
    EXPECT_TRUE(map.GetTriangles()[0]->Contains(30, 51, CGeoTriangle::source));
}

TEST(GeoMapping, SharedVerticalSideBelongsToTheEasternTriangle)
{
    G2nFile f;
    f.points = { { 1, 30, 50, 0, 0 }, { 2, 31, 50, 1000, 0 }, { 3, 31, 52, 1000, 2000 }, { 4, 32, 51, 2000, 1000 } };
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 2, 4, 3) };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    const CGeoTriangle* tri = nullptr;
    map.Transform(31, 51, 0, &tri);
    EXPECT_TRUE(IsTriangle(tri, 2, 4, 3));
    EXPECT_FALSE(map.GetTriangles()[0]->Contains(31, 51, CGeoTriangle::source));
}

TEST(GeoMapping, PointsOnSharedSidesLandInExactlyOneTriangle)
{
    // Irregular vertices: the side's y must come out the same for both of its triangles.
    G2nFile f;
    f.points = { { 1, 37.1234f, 55.6789f, 0, 0 }, { 2, 37.9876f, 55.7012f, 1, 0 }, { 3, 37.5432f, 56.3456f, 0, 1 },
                 { 4, 37.3111f, 55.1357f, 1, 1 } };
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 2, 1, 4) };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    const auto& tris = map.GetTriangles();
    for (int k = 1; k < 200; ++k) {
        const float t = k / 200.0f;
        const float x = 37.1234f + t * (37.9876f - 37.1234f);
        const float y = 55.6789f + t * (55.7012f - 55.6789f);
        const int inside = int(tris[0]->Contains(x, y, CGeoTriangle::source)) + int(tris[1]->Contains(x, y, CGeoTriangle::source));
        EXPECT_EQ(inside, 1) << x << " " << y;
    }
}

// A loaded triangle tests points with its sides' slopes worked out once: the answer is the
// one the triangle gives working them out each time, on its sides and vertices too.
TEST(GeoMapping, PreparedSidesAnswerAsTheSidesThemselves)
{
    G2nFile f;
    f.points = { { 1, 37.1234f, 55.6789f, 0, 0 }, { 2, 37.9876f, 55.7012f, 1, 0 }, { 3, 37.5432f, 56.3456f, 0, 1 },
                 { 4, 37.3111f, 55.1357f, 1, 1 }, { 5, 37.1234f, 56.0001f, 1, 2 } };
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 2, 1, 4), G2nMakeTriangle(f, 1, 3, 5) };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    std::vector<std::pair<float, float>> probes;
    for (int i = 0; i <= 60; ++i)
        for (int j = 0; j <= 60; ++j)
            probes.emplace_back(37.1f + 0.015f * float(i), 55.1f + 0.0225f * float(j));
    for (const CGeoMappingPoint& p : map.GetPoints())
        probes.emplace_back(p.sx, p.sy);
    for (const auto& tri : map.GetTriangles())
        for (int s = 0; s < 3; ++s) {
            const CGeoMappingPoint* a = tri->m_pPoints[size_t(s)];
            const CGeoMappingPoint* b = tri->m_pPoints[size_t((s + 1) % 3)];
            for (int k = 1; k < 50; ++k)
                probes.emplace_back(a->sx + (b->sx - a->sx) * float(k) / 50, a->sy + (b->sy - a->sy) * float(k) / 50);
        }
    for (const auto& tri : map.GetTriangles()) {
        const CGeoTriangle plain(tri->m_pPoints[0], tri->m_pPoints[1], tri->m_pPoints[2]);
        int nInside = 0;
        for (const auto& [x, y] : probes) {
            const bool bInside = tri->Contains(x, y, CGeoTriangle::source);
            EXPECT_EQ(bInside, plain.Contains(x, y, CGeoTriangle::source)) << x << " " << y;
            nInside += bInside ? 1 : 0;
        }
        EXPECT_GT(nInside, 0);
    }
}

TEST(GeoMapping, OutsidePointsUseTheNearestTriangleAndTiesTheEarlier)
{
    const G2nFile f = SquareFile();
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    ASSERT_TRUE(IsTriangle(map.GetTriangles()[0].get(), 1, 3, 4));  // sorted by k1

    const CGeoTriangle* tri = nullptr;
    EXPECT_EQ(map.Transform(40, 51, 0, &tri), Affine(f.triangles[0], 40, 51));
    EXPECT_TRUE(IsTriangle(tri, 1, 2, 3));
    EXPECT_EQ(map.GeoToMap(31, 60), Affine(f.triangles[1], 31, 60));

    // (29, 49) is as far from one triangle as from the other: the first in the list wins.
    map.Transform(29, 49, 0, &tri);
    EXPECT_TRUE(IsTriangle(tri, 1, 3, 4));
}

TEST(GeoMapping, RememberedTrianglePerKey)
{
    const G2nFile f = SquareFile();
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));

    const CGeoTriangle* tri = nullptr;
    map.Transform(31.5f, 50.5f, 7, &tri);
    EXPECT_TRUE(IsTriangle(tri, 1, 2, 3));
    // Still in the remembered triangle: nothing is reported.
    tri = nullptr;
    map.Transform(31.8f, 50.2f, 7, &tri);
    EXPECT_EQ(tri, nullptr);
    // Inside the covered area but outside the remembered one: searched and remembered anew.
    map.Transform(30.5f, 51.5f, 7, &tri);
    EXPECT_TRUE(IsTriangle(tri, 1, 3, 4));
    // Outside the covered rectangle the remembered triangle extrapolates, although the
    // search would choose the other one.
    tri = nullptr;
    EXPECT_EQ(map.Transform(40, 51, 7, &tri), Affine(f.triangles[1], 40, 51));
    EXPECT_EQ(tri, nullptr);
    EXPECT_EQ(map.GeoToMap(40, 51), Affine(f.triangles[0], 40, 51));
    // Other keys and key 0 keep nothing of it.
    map.Transform(40, 51, 8, &tri);
    EXPECT_TRUE(IsTriangle(tri, 1, 2, 3));
    tri = nullptr;
    map.Transform(31.8f, 50.2f, 0, &tri);
    EXPECT_TRUE(IsTriangle(tri, 1, 2, 3));
    // Asked for again after another key, key 7 still has its own.
    tri = nullptr;
    EXPECT_EQ(map.Transform(40, 51, 7, &tri), Affine(f.triangles[1], 40, 51));
    EXPECT_EQ(tri, nullptr);
    // A georeference loaded anew remembers nothing of the former one.
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    EXPECT_EQ(map.Transform(40, 51, 7, &tri), Affine(f.triangles[0], 40, 51));
    EXPECT_TRUE(IsTriangle(tri, 1, 2, 3));
}

// Every key keeps its own remembered triangle however many keys there are, whatever their
// values and however the room for them was made; ReplaceRemembered sees and changes that key's
// alone.
TEST(GeoMapping, RememberedTrianglesOfManyKeys)
{
    const G2nFile f = SquareFile();
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    std::vector<int32_t> keys;
    for (int32_t i = 1; i <= 6000; ++i)
        keys.push_back(i % 3 == 0 ? -i : i % 3 == 1 ? i * 65536 : i);
    // Even places remember the first triangle, odd ones the second.
    auto inside = [](size_t k) { return k % 2 == 0 ? std::pair{31.5f, 50.5f} : std::pair{30.5f, 51.5f}; };
    // Room made for some first, then grown past it; the last key used is used again after
    // room was made anew.
    map.ReserveRemembered(keys.size() / 2);
    for (size_t k = 0; k < keys.size(); ++k)
        map.Transform(inside(k).first, inside(k).second, keys[k]);
    map.ReserveRemembered(4 * keys.size());
    EXPECT_EQ(map.Transform(40, 51, keys.back()), Affine(f.triangles[(keys.size() - 1) % 2], 40, 51));
    for (size_t k = 0; k < keys.size(); ++k)
        ASSERT_EQ(map.Transform(40, 51, keys[k]), Affine(f.triangles[k % 2], 40, 51)) << keys[k];
    const CGeoTriangle* pFirst = nullptr;
    const CGeoTriangle* pSecond = nullptr;
    map.Transform(31.5f, 50.5f, 0, &pFirst);
    map.Transform(30.5f, 51.5f, 0, &pSecond);
    EXPECT_FALSE(map.ReplaceRemembered(keys[0], pSecond, pFirst));
    EXPECT_TRUE(map.ReplaceRemembered(keys[0], pFirst, pSecond));
    EXPECT_EQ(map.Transform(40, 51, keys[0]), Affine(f.triangles[1], 40, 51));
    EXPECT_EQ(map.Transform(40, 51, keys[2]), Affine(f.triangles[0], 40, 51));
    // A key not seen yet remembers nothing.
    EXPECT_TRUE(map.ReplaceRemembered(777, nullptr, pFirst));
    EXPECT_EQ(map.Transform(40, 51, 777), Affine(f.triangles[0], 40, 51));
}

TEST(GeoMapping, TransformTruncatesTowardZero)
{
    // Identity map, a vertex at longitude 0 (the solver meets a zero pivot), version 1 so the
    // coefficients are computed on loading.
    G2nFile f;
    f.version = 1;
    f.points = { { 1, 0, -10, 0, -10 }, { 2, 30, -10, 30, -10 }, { 3, 0, 30, 0, 30 } };
    f.triangles = { G2nTriangle{ { 1, 2, 3 } } };  // stored coefficients all 0
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    EXPECT_EQ(map.GeoToMap(-0.7f, 12.9f), QPoint(0, 12));
    EXPECT_EQ(map.GeoToMap(5.5f, -3.2f), QPoint(5, -3));
}

TEST(GeoMapping, LoadsEveryVersion)
{
    ScopedTimeZone tz("Europe/Moscow");
    for (uint32_t version = 1; version <= 5; ++version) {
        G2nFile f = SquareFile(version);
        const std::array<double, 6> exact = f.triangles[0].coef;
        // Stored coefficients are recomputed for versions 1 and 2 and kept from version 3 on.
        f.triangles[0].coef[4] += 100;
        CGeoMapping map;
        ASSERT_TRUE(LoadBytes(map, WriteG2n(f))) << version;
        EXPECT_EQ(map.m_nVersion, version);
        EXPECT_EQ(map.GetPoints().size(), 4u);
        ASSERT_EQ(map.GetTriangles().size(), 2u);
        const CGeoTriangle& low = *map.GetTriangles()[1];
        if (version >= 3) {
            EXPECT_EQ(low.m_coef[4], exact[4] + 100) << version;
        } else {
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(low.m_coef[k], exact[k], 1e-6) << version << " " << k;
        }
        EXPECT_EQ(map.m_dwCheck, version >= 2 ? 0xA1B2C3D4 : 0u);
        EXPECT_EQ(map.m_time, version >= 2 ? CTime32(1500000000) : CTime32(2000, 1, 1, 0, 0, 0));
        EXPECT_EQ(map.GetIndex().m_nx, 10);
        EXPECT_EQ(map.GetIndex().m_ny, 10);
        EXPECT_EQ(map.GetCoveredRect(), CF2DRectF(30, 50, 2, 2));
    }
}

TEST(GeoMapping, SingularOldTriangleKeepsStoredCoefficients)
{
    G2nFile f;
    f.version = 2;
    f.points = { { 1, 30, 50, 0, 0 }, { 2, 30, 51, 1, 1 }, { 3, 30, 52, 2, 2 } };  // on one meridian
    G2nTriangle t{ { 1, 2, 3 } };
    t.coef = { 1.5, 2.5, 3.5, 4.5, 5.5, 6.5 };
    f.triangles = { t };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    EXPECT_EQ(map.GetTriangles()[0]->m_coef, t.coef);
}

TEST(GeoMapping, DuplicatePointsAndTriangleOrder)
{
    G2nFile f = SquareFile();
    f.points.push_back({ 9, 32, 52, 77, 77 });  // same source as point 3
    G2nTriangle a = G2nMakeTriangle(f, 1, 2, 3, 2, 5);
    G2nTriangle b = G2nMakeTriangle(f, 2, 3, 4, 2, 5);
    G2nTriangle c = G2nMakeTriangle(f, 1, 2, 4, 2, 1);
    f.triangles = { a, b, c };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    EXPECT_EQ(map.GetPoints().size(), 4u);
    EXPECT_EQ(map.FindPoint(9), nullptr);
    ASSERT_NE(map.FindPoint(3), nullptr);
    EXPECT_EQ(map.FindPoint(3)->tx, 2000);
    // Sorted by k1 then k2; equal keys keep the file order.
    const auto& tris = map.GetTriangles();
    EXPECT_TRUE(IsTriangle(tris[0].get(), 1, 2, 4));
    EXPECT_TRUE(IsTriangle(tris[1].get(), 1, 2, 3));
    EXPECT_TRUE(IsTriangle(tris[2].get(), 2, 3, 4));
    // Points are kept in source order.
    float lastX = -1000, lastY = -1000;
    for (const CGeoMappingPoint& p : map.GetPoints()) {
        EXPECT_TRUE(p.sx > lastX || (p.sx == lastX && p.sy > lastY));
        lastX = p.sx;
        lastY = p.sy;
    }
}

TEST(GeoMapping, MapToGeoInvertsTheTriangle)
{
    G2nFile f;
    f.points = { { 1, 37, 55, 0, 0 }, { 2, 38, 55, 100000, 0 }, { 3, 38, 56, 100000, 100000 }, { 4, 37, 56, 0, 100000 } };
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 1, 3, 4) };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    for (const CF2DPointF p : { CF2DPointF(37.25f, 55.5f), CF2DPointF(37.75f, 55.1f), CF2DPointF(37.9f, 55.95f) }) {
        const QPoint m = map.GeoToMap(p.x, p.y);
        const CF2DPointF back = map.MapToGeo(m.x(), m.y());
        EXPECT_NEAR(back.x, p.x, 2e-5);
        EXPECT_NEAR(back.y, p.y, 2e-5);
    }
    // Outside every triangle: the nearest one extrapolates.
    const CF2DPointF far = map.MapToGeo(150000, 50000);
    EXPECT_NEAR(far.x, 38.5, 1e-4);
    EXPECT_NEAR(far.y, 55.5, 1e-4);

    const CMapRect rc = map.GeoRectToMap(37.1f, 55.2f, 0.5f, 0.25f);
    EXPECT_NEAR(rc.x, 10000, 1);
    EXPECT_NEAR(rc.y, 20000, 1);
    EXPECT_NEAR(rc.width, 50000, 2);
    EXPECT_NEAR(rc.height, 25000, 2);
    const CF2DRectF geo = map.MapRectToGeo(10000, 20000, 50000, 25000);
    EXPECT_NEAR(geo.x, 37.1, 1e-5);
    EXPECT_NEAR(geo.y, 55.2, 1e-5);
    EXPECT_NEAR(geo.width, 0.5, 1e-5);
    EXPECT_NEAR(geo.height, 0.25, 1e-5);

    EXPECT_TRUE(map.ContainsRect(37, 55, 0.5f, 0.5f));
    EXPECT_FALSE(map.ContainsRect(37, 55, 1, 0.5f));  // the eastern edge is outside
    EXPECT_FALSE(map.ContainsRect(36.9f, 55, 0.5f, 0.5f));
}

// A georeference of two thousand million map units a degree: rectangles whose corners lie at
// the ends of the int32 range are more than an int32 wide, and a map rectangle may reach past
// the range. Sides are worked out in 64 bits and cut to the range, never wrapped.
TEST(GeoMapping, RectanglesAtTheEndsOfTheRange)
{
    G2nFile f;
    f.points = { { 1, 37, 55, -2e9f, -2e9f }, { 2, 38, 55, 2e9f, -2e9f }, { 3, 38, 56, 2e9f, 2e9f },
                 { 4, 37, 56, -2e9f, 2e9f } };
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 1, 3, 4) };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    struct Case
    {
        float x, y, w, h;
        CMapRect expected;
    };
    const Case cases[] = {
        { 37.25f, 55.25f, 0.5f, 0.25f, { -1000000000, -1000000000, 2000000000, 1000000000 } },
        { 37, 55, 1, 1, { -2000000000, -2000000000, INT32_MAX, INT32_MAX } },
        { 36, 54, 3, 3, { INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX } },  // extrapolated past the range
        { 38, 56, -1, -1, { 2000000000, 2000000000, INT32_MIN, INT32_MIN } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.w << " " << c.h);
        const CMapRect rc = map.GeoRectToMap(c.x, c.y, c.w, c.h);
        EXPECT_NEAR(rc.x, c.expected.x, 300);
        EXPECT_NEAR(rc.y, c.expected.y, 300);
        EXPECT_NEAR(double(rc.width), double(c.expected.width), 600);
        EXPECT_NEAR(double(rc.height), double(c.expected.height), 600);
    }
    // The far corner past INT32_MAX is converted where it lies.
    const CF2DRectF geo = map.MapRectToGeo(INT32_MAX - 1000, 0, 400000, 400000);
    EXPECT_NEAR(geo.width, 400000 / 4e9, 2e-5);
    EXPECT_GT(geo.width, 0);
    EXPECT_NEAR(geo.height, 400000 / 4e9, 2e-5);
}

TEST(GeoMapping, MetresToMapUnits)
{
    // 100000 map units per degree around Moscow: 1000 m north is about 0.00898 degrees.
    G2nFile f;
    f.points = { { 1, 37, 55, 0, 0 }, { 2, 39, 55, 200000, 0 }, { 3, 39, 57, 200000, 200000 }, { 4, 37, 57, 0, 200000 } };
    f.triangles = { G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 1, 3, 4) };
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    EXPECT_NEAR(map.MetresToMapUnits(37.62f, 55.75f, 1000), 898, 2);
    EXPECT_NEAR(map.MetresToMapUnits(37.62f, 55.75f, 100), 90, 1);
    EXPECT_EQ(map.MetresToMapUnits(37.62f, 55.75f, 0), 0);
}

TEST(GeoMapping, IndexAgreesWithTheFullScan)
{
    // A jittered 12 x 9 grid, two triangles per cell.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
    G2nFile f;
    const int nx = 12, ny = 9;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const bool border = i == 0 || j == 0 || i == nx - 1 || j == ny - 1;
            const float x = 37.0f + 0.1f * i + (border ? 0 : jitter(rng));
            const float y = 55.5f + 0.1f * j + (border ? 0 : jitter(rng));
            f.points.push_back({ uint32_t(j * nx + i + 1), x, y, (x - 37) * 60000, (y - 55.5f) * 100000 });
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const uint32_t a = j * nx + i + 1, b = a + 1, c = a + nx + 1, d = a + nx;
            f.triangles.push_back(G2nMakeTriangle(f, a, b, c, float(j), float(i)));
            f.triangles.push_back(G2nMakeTriangle(f, a, c, d, float(j), float(i) + 0.5f));
        }
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    std::uniform_real_distribution<float> px(36.9f, 38.2f), py(55.4f, 56.4f);
    int found = 0;
    for (int k = 0; k < 5000; ++k) {
        const float x = px(rng), y = py(rng);
        const CGeoTriangle* scan = nullptr;
        for (const auto& t : map.GetTriangles())
            if (t->Contains(x, y, CGeoTriangle::source)) {
                scan = t.get();
                break;
            }
        const CGeoTriangle* indexed = map.GetIndex().FindTriangle(x, y);
        if (scan) {
            ++found;
            EXPECT_EQ(indexed, scan) << x << " " << y;
        } else {
            EXPECT_EQ(indexed, nullptr);
        }
    }
    EXPECT_GT(found, 3000);
}

// The choice of the nearest triangle for points outside every triangle is the one that
// measuring every triangle in list order makes, also a hair's breadth from the sides, where the
// sides' integer measure and the box bound differ most.
TEST(GeoMapping, NearestTriangleAgreesWithMeasuringEveryOne)
{
    auto reference = [](const CGeoMapping& map, float x, float y) -> const CGeoTriangle* {
        const CGeoTriangle* pNearest = nullptr;
        float fNearest = 0;
        for (const auto& t : map.GetTriangles()) {
            if (t->Contains(x, y, CGeoTriangle::source))
                return t.get();
            const float d = t->GetDistance(CF2DPointF(x, y), CGeoTriangle::source);
            if (!pNearest || d < fNearest) {
                pNearest = t.get();
                fNearest = d;
            }
        }
        return pNearest;
    };
    std::mt19937 rng(7);
    // A jittered grid with every third cell's triangles left out (holes inside the covered
    // rectangle), and a lone triangle.
    G2nFile grid;
    const int nx = 8, ny = 7;
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float x = 37.0f + 0.1f * i + jitter(rng), y = 55.5f + 0.1f * j + jitter(rng);
            grid.points.push_back({ uint32_t(j * nx + i + 1), x, y, (x - 37) * 60000, (y - 55.5f) * 100000 });
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            if ((i + 2 * j) % 3 == 0)
                continue;
            const uint32_t a = j * nx + i + 1, b = a + 1, c = a + nx + 1, d = a + nx;
            grid.triangles.push_back(G2nMakeTriangle(grid, a, b, c, float(j), float(i)));
            grid.triangles.push_back(G2nMakeTriangle(grid, a, c, d, float(j), float(i) + 0.5f));
        }
    G2nFile lone;
    lone.points = { { 1, 37.0f, 55.0f, 0, 0 }, { 2, 38.0f, 55.0f, 1000, 0 }, { 3, 37.0f, 56.0f, 0, 1000 } };
    lone.triangles = { G2nMakeTriangle(lone, 1, 2, 3) };
    for (const G2nFile* f : { &grid, &lone }) {
        CGeoMapping map;
        ASSERT_TRUE(LoadBytes(map, WriteG2n(*f)));
        std::vector<std::pair<float, float>> points;
        std::uniform_real_distribution<float> px(36.8f, 38.2f), py(54.9f, 56.4f), tiny(-3e-4f, 3e-4f);
        for (int k = 0; k < 3000; ++k)
            points.emplace_back(px(rng), py(rng));
        // Near the vertices and along the sides.
        for (const auto& t : map.GetTriangles())
            for (int v = 0; v < 3; ++v) {
                const CGeoMappingPoint* a = t->m_pPoints[size_t(v)];
                const CGeoMappingPoint* b = t->m_pPoints[size_t((v + 1) % 3)];
                for (float u : { 0.0f, 0.25f, 0.5f, 0.9f })
                    points.emplace_back(a->sx + u * (b->sx - a->sx) + tiny(rng), a->sy + u * (b->sy - a->sy) + tiny(rng));
            }
        int outside = 0;
        for (const auto& [x, y] : points) {
            const CGeoTriangle* expected = reference(map, x, y);
            const CGeoTriangle* chosen = nullptr;
            map.Transform(x, y, 0, &chosen);
            EXPECT_EQ(chosen, expected) << x << " " << y;
            outside += !expected->Contains(x, y, CGeoTriangle::source);
        }
        EXPECT_GT(outside, 500);
    }
}

TEST(GeoMapping, LoadingReportsProgress)
{
    G2nFile f = SquareFile();
    for (int k = 0; k < 23; ++k)
        f.triangles.push_back(G2nMakeTriangle(f, 1, 2, 3, 5, float(k)));
    RecordingProgress progress;
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f), &progress));
    EXPECT_EQ(progress.text, "Loading triangulation ...");
    EXPECT_EQ(progress.range, std::make_pair(0, 25));
    EXPECT_EQ(progress.positions, (std::vector<int>{ 0, 0, 10, 20 }));
    EXPECT_EQ(progress.pumps, 3);
    EXPECT_FALSE(progress.escCancels);
}

TEST(GeoMapping, ResavedFileIsByteIdentical)
{
    G2nFile f = SquareFile(3);
    f.points.push_back({ 5, 33, 51, 3000, 1000 });
    f.triangles.push_back(G2nMakeTriangle(f, 2, 5, 3, 1, 1));
    f.triangles[0].k3 = 0.25f;
    f.triangles[0].k4 = -7.5f;
    CGeoMapping first;
    ASSERT_TRUE(LoadBytes(first, WriteG2n(f)));
    const QByteArray once = StoreBytes(first);
    EXPECT_EQ(first.m_nVersion, 4u);

    CGeoMapping second;
    ASSERT_TRUE(LoadBytes(second, once));
    EXPECT_EQ(second.m_nVersion, 4u);
    const QByteArray twice = StoreBytes(second);
    EXPECT_EQ(twice, once);

    // The written layout, read by hand.
    auto u32 = [&](int offset) { uint32_t v; std::memcpy(&v, once.constData() + offset, 4); return v; };
    EXPECT_EQ(u32(0), 5u);
    EXPECT_EQ(u32(4), 3u);
    EXPECT_EQ(u32(8), 16u + 20 * 5 + 76 * 3);
    EXPECT_EQ(u32(12), 4u);
    EXPECT_EQ(u32(16), 0xA1B2C3D4u);
    EXPECT_EQ(u32(20), 1500000000u);
    const int index = 24 + 20 * 5 + 76 * 3;
    EXPECT_EQ(u32(index), 1u);
    EXPECT_EQ(u32(index + 4), 10u);
    EXPECT_EQ(u32(index + 8), 10u);
    // 100 cells of 20 bytes plus their positions make up the rest.
    int offset = index + 36;
    uint32_t positions = 0;
    for (int cell = 0; cell < 100; ++cell) {
        const uint32_t count = u32(offset + 16);
        for (uint32_t k = 0; k < count; ++k)
            EXPECT_LT(u32(offset + 20 + 4 * int(k)), 3u);
        positions += count;
        offset += 20 + 4 * int(count);
    }
    EXPECT_EQ(offset, once.size());
    EXPECT_GT(positions, 0u);
}

TEST(GeoMapping, DamagedFilesAreRefused)
{
    const QByteArray good = WriteG2n(SquareFile());
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, good));

    for (int n = 0; n < good.size(); ++n)
        EXPECT_FALSE(LoadBytes(map, good.left(n))) << "prefix " << n;

    auto patched = [&](int offset, uint32_t value) {
        QByteArray b = good;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    const int triangles = 24 + 4 * 20;
    const int index = triangles + 2 * 76;
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "huge point count", patched(0, 0xFFFFFFFF) },
        { "huge triangle count", patched(4, 0x7FFFFFFF) },
        { "missing vertex", patched(triangles + 4, 999) },
        { "huge grid", patched(index + 4, 0x10000) },
        { "huge grid rows", patched(index + 8, 0xFFFFFFFF) },
        { "huge cell list", patched(index + 36 + 16, 0x40000000) },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(LoadBytes(map, c.bytes)) << c.name;

    // What was read before the damage stays: here the points.
    EXPECT_FALSE(LoadBytes(map, patched(triangles + 76 + 8, 999)));
    EXPECT_EQ(map.GetPoints().size(), 4u);
    EXPECT_EQ(map.GetTriangles().size(), 1u);

    // Cell positions beyond the triangle list add nothing.
    EXPECT_TRUE(LoadBytes(map, patched(index + 36 + 20, 77)));
}

TEST_F(GeoMappingFileTest, LoadAndSaveFiles)
{
    QString error;
    CGeoMapping map;
    const QString missing = Path("Moscow.g2n");
    EXPECT_FALSE(map.Load(missing, &error));
    EXPECT_EQ(error, QStringLiteral("Файл %1 недоступен").arg(missing));

    const QString path = Path("Area.g2n");
    WriteFileBytes(path, WriteG2n(SquareFile(2)));
    error.clear();
    ASSERT_TRUE(map.Load(path, &error));
    EXPECT_TRUE(error.isEmpty());

    WriteFileBytes(Path("Short.g2n"), QByteArray(10, '\0'));
    CGeoMapping damaged;
    EXPECT_FALSE(damaged.Load(Path("Short.g2n"), &error));

    ASSERT_TRUE(map.Save(path));
    EXPECT_EQ(map.m_nVersion, 4u);
    const QByteArray saved = ReadFileBytes(path);
    CGeoMapping again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(StoreBytes(again), saved);
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files | QDir::Hidden), (QStringList{ "Area.g2n", "Orvo.log", "Short.g2n" }));
}

TEST_F(GeoMappingFileTest, SaveFailureIsReported)
{
    QString shown;
    SetMessageBoxHook([&](const QString& text, const QString&) { shown = text; });
    CGeoMapping map;
    const QString path = Path("missing/Area.g2n");
    EXPECT_FALSE(map.Save(path));
    EXPECT_EQ(shown, QStringLiteral("Cannot open output file %1").arg(path));
    SetMessageBoxHook(nullptr);
}

// The index answers from parts of its cells; the answer must stay the first triangle of the
// whole cell's list that contains the point. A jittered city grid (as the benchmark's) is
// probed at random points, at every vertex and on every side's midpoint.
TEST(GeoMapping, IndexAnswersAsTheWholeCellList)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> jitter(-0.002f, 0.002f);
    G2nFile f;
    const int nx = 40, ny = 30;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const bool border = i == 0 || j == 0 || i == nx - 1 || j == ny - 1;
            const float x = 37.2f + 0.8f * i / (nx - 1) + (border ? 0 : jitter(rng));
            const float y = 55.5f + 0.5f * j / (ny - 1) + (border ? 0 : jitter(rng));
            f.points.push_back({ uint32_t(j * nx + i + 1), x, y, (x - 37.2f) * 62700, (y - 55.5f) * 111300 });
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const uint32_t a = uint32_t(j * nx + i + 1), b = a + 1, c = a + nx + 1, d = a + nx;
            f.triangles.push_back(G2nMakeTriangle(f, a, b, c, float(j), float(i)));
            f.triangles.push_back(G2nMakeTriangle(f, a, c, d, float(j), float(i) + 0.5f));
        }
    CGeoMapping map;
    ASSERT_TRUE(LoadBytes(map, WriteG2n(f)));
    const CGeoTriangleIndex& index = map.GetIndex();

    auto wholeCell = [&](float x, float y) -> const CGeoTriangle* {
        const double col = std::trunc(double((x - index.m_minX) / index.m_cellWidth));
        const double row = std::trunc(double((y - index.m_minY) / index.m_cellHeight));
        if (!(col >= 0 && col < index.m_nx && row >= 0 && row < index.m_ny))
            return nullptr;
        for (const CGeoTriangle* tri : index.m_cells[size_t(row) * size_t(index.m_nx) + size_t(col)].triangles)
            if (tri->Contains(x, y, CGeoTriangle::source))
                return tri;
        return nullptr;
    };

    std::vector<std::pair<float, float>> probes;
    std::uniform_real_distribution<float> px(36.9f, 38.3f), py(55.3f, 56.2f);
    for (int k = 0; k < 100000; ++k)
        probes.emplace_back(px(rng), py(rng));
    for (const G2nPoint& p : f.points)
        probes.emplace_back(p.sx, p.sy);
    for (const auto& tri : map.GetTriangles())
        for (int s = 0; s < 3; ++s) {
            const CGeoMappingPoint* a = tri->m_pPoints[size_t(s)];
            const CGeoMappingPoint* b = tri->m_pPoints[size_t((s + 1) % 3)];
            probes.emplace_back((a->sx + b->sx) / 2, (a->sy + b->sy) / 2);
        }
    // Cell borders of the grid.
    for (int32_t i = 0; i <= index.m_nx; ++i)
        for (int k = 0; k < 200; ++k)
            probes.emplace_back(index.m_minX + float(i) * index.m_cellWidth, py(rng));

    int nFound = 0;
    for (const auto& [x, y] : probes) {
        const CGeoTriangle* expected = wholeCell(x, y);
        ASSERT_EQ(index.FindTriangle(x, y), expected) << x << " " << y;
        nFound += expected != nullptr;
    }
    EXPECT_GT(nFound, 30000);
}
