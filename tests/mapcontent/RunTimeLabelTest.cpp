// Run-time labels over synthetic maps: clipping street-name guide lines to the view, chaining
// pieces, letters along straight and curved lines, the fallbacks of the names and fonts, metro
// signs and names by their placement codes, area labels, and the font level by scale.

#include "mapcontent/GeoDict.h"
#include "mapcontent/MapTipHitContent.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/MapDb.h"
#include "map/MapFrameImage.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A street-name guide line: vertices with their sweeps and lengths (an arc's centre carries
// the radius, the arc's end vertex the arc's length).
SynthObject Guide(int32_t id, int32_t geoId, int16_t labelGroup, std::vector<std::array<int32_t, 2>> pts,
                  std::vector<float> sweeps, std::vector<float> lengths)
{
    SynthObject o;
    o.kind = VISOBJ_STREETNAME;
    o.layer = 35;
    o.id = id;
    o.geoId = geoId;
    o.points = std::move(pts);
    o.sweeps = std::move(sweeps);
    o.lengths = std::move(lengths);
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (auto& p : o.points)
    {
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
    }
    o.bounds = {x0, y0, x1 - x0, y1 - y0};
    o.labelGroup = labelGroup;
    o.textWidth = 1;
    o.length = 0;
    for (float l : o.lengths)
        o.length += l;
    o.minScale = 0;
    return o;
}

SynthObject Metro(int32_t id, int32_t geoId, uint8_t layer, int32_t x, int32_t y, int16_t labelPos)
{
    SynthObject o;
    o.kind = VISOBJ_METROENTRY;
    o.layer = layer;
    o.id = id;
    o.geoId = geoId;
    o.pos = {x, y};
    o.labelPos = labelPos;
    o.font = 1;
    o.labelScale = 0;
    return o;
}

SynthObject Area(int32_t id, int32_t geoId, uint8_t geoType, std::vector<std::array<int32_t, 2>> pts)
{
    SynthObject o;
    o.kind = VISOBJ_AREA;
    o.layer = 1;
    o.id = id;
    o.geoId = geoId;
    o.geoType = geoType;
    o.points = std::move(pts);
    for (size_t i = 0; i < o.points.size(); ++i)
        o.types.push_back(i == 0 ? 0 : 1);
    o.fillFlags = 1;
    return o;
}

SynthMap OneGroupMap(std::vector<SynthObject> objects)
{
    std::stable_sort(objects.begin(), objects.end(), [](auto& a, auto& b) { return a.layer < b.layer; });
    SynthMapGroup g;
    g.x = -100000;
    g.y = -100000;
    g.width = g.height = 200000;
    g.content.objects = std::move(objects);
    g.content.rows = g.content.cols = 1;
    SynthCell c;
    c.x = g.x;
    c.y = g.y;
    c.width = g.width;
    c.height = g.height;
    for (size_t i = 0; i < g.content.objects.size(); ++i)
        c.indexes.push_back(uint16_t(i));
    g.content.cells = {c};
    SynthMap m;
    SynthLevel l;
    l.maxViewWidth = l.maxViewHeight = 1 << 22;
    l.groups = {g};
    m.levels.push_back(std::move(l));
    return m;
}

class RunTimeLabelTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { EnsureGuiApplication(); }

    RunTimeLabelTest() : m_crypter(MapTestKeys()) {}

    void Open(const SynthMap& map)
    {
        ASSERT_TRUE(WriteAndOpenSynthMap(Path(QStringLiteral("area1.ndb")), map, m_crypter, m_pDb));
        m_pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        m_pMap->SerializeResources(*m_pDb);
        m_pMap->m_pLabelBuilder = &m_builder;
    }

    // The view rectangle (x, y, width, height) at this scale.
    void Layout(const CMapRect& rc, float fScale, CGeoDict* pDict = nullptr)
    {
        m_vp = CMapViewport(QSize(int(rc.width * fScale), int(rc.height * fScale)), QPoint(rc.x, rc.y), fScale);
        m_pMap->PrepareView(m_pDb.get(), pDict, m_vp);
    }

    template <typename T> std::vector<T*> Labels() const
    {
        std::vector<T*> out;
        for (auto& l : m_pMap->m_labels)
            if (auto* p = dynamic_cast<T*>(l.get()))
                out.push_back(p);
        return out;
    }

    CRc5Crypter m_crypter;
    CVisLabelBuilder m_builder;
    std::unique_ptr<CMapDb> m_pDb;
    std::unique_ptr<CVectorMap> m_pMap;
    CMapViewport m_vp;
};

TEST_F(RunTimeLabelTest, StraightGuideLineLeavingAndReenteringTheView)
{
    // In the strip -100 <= y < 100: out, in, in, out (up), out, in (down), out.
    Open(OneGroupMap({Guide(1, 500, 0, {{0, 0}, {1000, 0}, {2000, 0}, {3000, 5000}, {6000, 5000}, {7000, 0}, {9000, 0}},
                            {0, 0, 0, 0, 0, 0, 0}, {0, 1000, 1000, 5099, 3000, 5099, 2000})}));
    CVisMapState& state = *CVisMapState::Of(m_pMap.get());
    (void)state;
    m_pMap->m_fScale = 0.01f;
    m_pMap->ChooseVisibleGroups(*m_pDb, {-100000, -100000, 200000, 200000});
    const auto& line = static_cast<const CVisStreetName&>(*m_pMap->m_visibleGroups[0]->GetObject(0));
    CDynSegmentList pieces;
    CVisDynStreet::ClipToView(line, {500, -100, 8000, 200}, pieces);
    ASSERT_EQ(pieces.size(), 2u);
    const CDynSegment& p = *pieces[0];
    EXPECT_EQ(p.m_ptFrom, QPoint(500, 0));
    EXPECT_EQ(p.m_ptTo, QPoint(2020, 100));
    EXPECT_EQ(p.m_nFromVertex, 0);
    EXPECT_EQ(p.m_nToVertex, 4);
    EXPECT_FLOAT_EQ(p.m_fFromLength, 500);
    EXPECT_FLOAT_EQ(p.m_fToLength, float(std::hypot(20.0, 100.0)));
    const CDynSegment& q = *pieces[1];
    EXPECT_EQ(q.m_ptFrom, QPoint(6980, 100));
    EXPECT_EQ(q.m_ptTo, QPoint(8500, 0));
    EXPECT_EQ(q.m_nFromVertex, 4);
    EXPECT_EQ(q.m_nToVertex, 7);
    float run = 0;
    pieces[0]->Measure(run);
    EXPECT_NEAR(run, 500 + 1000 + std::hypot(20.0, 100.0), 0.01);
    pieces[1]->Measure(run);
    EXPECT_NEAR(pieces[1]->m_fLength, std::hypot(20.0, 100.0) + 1500, 0.01);
    float angle = 7;
    EXPECT_EQ(pieces[0]->GetPointAt(1000, angle), QPoint(1500, 0));
    EXPECT_FLOAT_EQ(angle, 0);
    // A line whose bounds miss the view gives nothing.
    pieces.clear();
    CVisDynStreet::ClipToView(line, {500, 500, 100, 100}, pieces);
    EXPECT_TRUE(pieces.empty());
}

TEST_F(RunTimeLabelTest, CurvedGuideLineLettersFollowTheArc)
{
    // A quarter arc of radius 10000 around (0, 0) from (10000, 0) to (0, 10000), then
    // straight on to (-20000, 10000).
    const float arc = float(M_PI / 2 * 10000);
    Open(OneGroupMap({Guide(1, 500, 0, {{10000, 0}, {0, 0}, {0, 10000}, {-20000, 10000}}, {float(M_PI / 2), 0, 0, 0},
                            {0, 10000, arc, 20000})}));
    Layout({-30000, -5000, 45000, 20000}, 0.01f);
    const auto streets = Labels<CVisDynStreet>();
    ASSERT_EQ(streets.size(), 1u);
    CVisDynStreet& s = *streets[0];
    ASSERT_EQ(s.m_arrPieces.size(), 1u);
    EXPECT_NEAR(s.m_arrPieces[0]->m_fLength, arc + 20000, 1);
    float angle = 0;
    const QPoint mid = s.GetPointAt(arc / 2, angle);
    EXPECT_NEAR(mid.x(), 7071, 2);
    EXPECT_NEAR(mid.y(), 7071, 2);
    EXPECT_NEAR(angle, 135, 0.01);
    // Without a dictionary the street is "Street not found", laid with the first font.
    EXPECT_EQ(s.m_bstrText, QStringLiteral("Street not found"));
    EXPECT_EQ(s.m_nFont, m_pMap->m_nLabelFont);
    EXPECT_EQ(s.m_nChars, 16);
    // Letters: the separators carry none; directions turn with the arc and never jump.
    EXPECT_TRUE(s.m_pLetterPos[6].isNull());
    float prev = s.m_pLetterAngles[0];
    for (int i = 0; i < s.m_nChars; ++i)
    {
        if (s.m_pLetterPos[size_t(i)].isNull())
            continue;
        EXPECT_LE(std::fabs(s.m_pLetterAngles[size_t(i)] - prev), 180) << i;
        prev = s.m_pLetterAngles[size_t(i)];
    }
}

// Points along a piece answer the same, to the bit, in whatever order they are asked and
// whether or not a walk carries on from the last answer (letters are placed that way): on
// stretch ends, on a stretch of no length, past a stretch of negative length (damaged data).
// The angle of the last stretch asked about is kept between calls; on straight stretches the
// angle is the stretch's own direction.
TEST_F(RunTimeLabelTest, PointsAlongAPieceDoNotDependOnTheOrderOfAsking)
{
    const float arc = float(M_PI / 2 * 10000);
    const struct
    {
        const char* name;
        std::vector<std::array<int32_t, 2>> pts;
        std::vector<float> sweeps, lengths;
    } guides[] = {
        {"lines and an arc",
         {{10000, 0}, {0, 0}, {0, 10000}, {-20000, 10000}, {-26000, 17000}, {-26000, 9000}},
         {float(M_PI / 2), 0, 0, 0, 0, 0},
         {0, 10000, arc, 20000, 9220, 8000}},
        {"a stretch of no length", {{0, 0}, {5000, 0}, {5000, 0}, {9000, 3000}}, {0, 0, 0, 0}, {0, 5000, 0, 5000}},
        {"a stretch of negative length",
         {{0, 0}, {5000, 0}, {8000, 4000}, {12000, 4000}, {15000, 0}},
         {0, 0, 0, 0, 0},
         {0, 5000, -3000, 4000, 5000}},
    };
    for (const auto& g : guides)
    {
        SCOPED_TRACE(g.name);
        Open(OneGroupMap({Guide(1, 500, 0, g.pts, g.sweeps, g.lengths)}));
        Layout({-30000, -5000, 50000, 25000}, 0.01f);
        const auto streets = Labels<CVisDynStreet>();
        ASSERT_EQ(streets.size(), 1u);
        ASSERT_EQ(streets[0]->m_arrPieces.size(), 1u);
        const CDynSegment& p = *streets[0]->m_arrPieces[0];
        std::vector<float> offsets;
        for (float d = -100; d <= p.m_fLength + 100; d += 777)
            offsets.push_back(d);
        float fEnd = p.m_fStart;
        for (size_t i = 1; i < g.lengths.size(); ++i)
        {
            fEnd += g.lengths[i];
            offsets.insert(offsets.end(), {fEnd, std::nextafter(fEnd, -1e9f), std::nextafter(fEnd, 1e9f), fEnd});
        }
        std::sort(offsets.begin(), offsets.end());
        std::vector<std::pair<QPoint, float>> expected;
        for (const float d : offsets)
        {
            float angle = 3;
            const QPoint pt = p.GetPointAt(d, angle);
            expected.emplace_back(pt, angle);
        }
        for (const uint32_t nStride : {0u, 1u, 7u, 13u})
        {
            CDynSegment::CWalk walk;
            for (size_t k = 0; k < offsets.size(); ++k)
            {
                const size_t i = nStride == 0 ? k : nStride == 1 ? offsets.size() - 1 - k : (k * nStride) % offsets.size();
                float angle = 3;
                const QPoint pt = p.GetPointAt(offsets[i], angle, &walk);
                EXPECT_EQ(pt, expected[i].first) << nStride << ' ' << i;
                EXPECT_EQ(std::memcmp(&angle, &expected[i].second, sizeof angle), 0) << nStride << ' ' << i;
                float plainAngle = 3;
                EXPECT_EQ(p.GetPointAt(offsets[i], plainAngle), expected[i].first) << nStride << ' ' << i;
                EXPECT_EQ(std::memcmp(&plainAngle, &expected[i].second, sizeof angle), 0) << nStride << ' ' << i;
            }
        }
        if (g.sweeps[0] != 0)
        {
            const struct
            {
                float d;
                QPoint a, b;
            } straight[] = {{arc + 1000, {0, 10000}, {-20000, 10000}},
                            {arc + 20000 + 4000, {-20000, 10000}, {-26000, 17000}},
                            {arc + 20000 + 9220 + 4000, {-26000, 17000}, {-26000, 9000}}};
            for (const auto& c : straight)
            {
                float angle = 0;
                p.GetPointAt(c.d, angle);
                EXPECT_EQ(angle, float(std::atan2(double(c.b.y() - c.a.y()), double(c.b.x() - c.a.x())) * 180.0 / 3.1415926))
                    << c.d;
            }
        }
    }
}

// The direction of a stretch kept on the guide line is the one atan2 gives for the vector asked
// about, to the bit: asked again, with another vector for the same end vertex (a piece cut by
// another view), and for vertices the line does not have.
TEST(StreetNameStretchTest, KeptDirectionsAreAtan2OfTheVectorAsked)
{
    CVisStreetName line;
    line.m_nPoints = 4;
    const struct
    {
        int nEnd;
        QPoint a, b;
    } asks[] = {{1, {0, 0}, {1000, 7}},        {1, {0, 0}, {1000, 7}},      {1, {500, 3}, {1000, 7}},
                {1, {0, 0}, {1000, 7}},        {2, {1000, 7}, {-3, 9000}},  {3, {-3, 9000}, {-3, 9000}},
                {3, {-3, 9000}, {-20000, 12}}, {0, {5, 5}, {-5, -5}},       {-1, {0, 0}, {1, 1}},
                {4, {0, 0}, {-1, 1}},          {2, {1000, 7}, {-3, 9000}},  {2, {1001, 7}, {-2, 9000}}};
    for (int nRound = 0; nRound < 2; ++nRound)
        for (const auto& c : asks)
        {
            const double expected = std::atan2(double(c.b.y() - c.a.y()), double(c.b.x() - c.a.x()));
            const double got = line.StretchAtan2(c.nEnd, c.a, c.b);
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << nRound << ' ' << c.nEnd << ' ' << c.a.x();
        }
}

TEST_F(RunTimeLabelTest, ArcCutByTheViewStartsAtItsCrossing)
{
    const float arc = float(M_PI / 2 * 10000);
    Open(OneGroupMap({Guide(1, 500, 0, {{10000, 0}, {0, 0}, {0, 10000}, {-20000, 10000}}, {float(M_PI / 2), 0, 0, 0},
                            {0, 10000, arc, 20000})}));
    Layout({-30000, -5000, 35000, 20000}, 0.01f);  // x below 5000: the arc enters at 60 degrees
    const auto streets = Labels<CVisDynStreet>();
    ASSERT_EQ(streets.size(), 1u);
    ASSERT_EQ(streets[0]->m_arrPieces.size(), 1u);
    const CDynSegment& p = *streets[0]->m_arrPieces[0];
    // The view's right edge is 5000 or 5001 (the viewport rounds the view outwards).
    EXPECT_NEAR(p.m_ptFrom.x(), 5000, 1);
    EXPECT_NEAR(p.m_ptFrom.y(), 8660, 1);
    EXPECT_EQ(p.m_nFromVertex, 0);
    EXPECT_EQ(p.m_nToVertex, 4);
    EXPECT_NEAR(p.m_fFromSweep, M_PI / 6, 2e-4);
    EXPECT_NEAR(p.m_fFromLength, 10000 * M_PI / 6, 2);
    EXPECT_NEAR(p.m_fLength, 10000 * M_PI / 6 + 20000, 2);
    float angle = 0;
    const QPoint pt = p.GetPointAt(float(10000 * M_PI / 12), angle);
    EXPECT_NEAR(pt.x(), 2588, 6);
    EXPECT_NEAR(pt.y(), 9659, 3);
    EXPECT_NEAR(angle, 165, 0.05);
}

TEST_F(RunTimeLabelTest, AWordMovesWholeToTheNextPiece)
{
    // Two pieces of one street far apart: 9000 and 12000 units long. At F = 1000 the first
    // pass cannot place "found"; the step shrinks by 1.1, "not" moves whole to the second
    // piece one step into it, and the first run is pushed to the end of its piece.
    Open(OneGroupMap({Guide(1, 500, 0, {{0, 0}, {9000, 0}}, {0, 0}, {0, 9000}),
                      Guide(2, 500, 0, {{20000, 0}, {32000, 0}}, {0, 0}, {0, 12000})}));
    Layout({-1000, -1000, 34000, 2000}, 0.01f);
    const auto streets = Labels<CVisDynStreet>();
    ASSERT_EQ(streets.size(), 1u);
    const CVisDynStreet& s = *streets[0];
    ASSERT_EQ(s.m_arrPieces.size(), 2u);
    ASSERT_EQ(s.m_nChars, 16);
    const float step = 21000.0f / 17 / 1.1f;
    EXPECT_NEAR(s.m_pLetterPos[7].x(), 20000 + step, 2);           // "not" one step into piece 2
    EXPECT_NEAR(s.m_pLetterPos[0].x(), 9000 - 7 * step + step, 2);  // "Street" pushed to the end
    EXPECT_NEAR(s.m_pLetterPos[15].x(), 20000 + 9 * step, 2);       // the last run stays
}

TEST_F(RunTimeLabelTest, NamesAndFontsFallBackAsThePathShortens)
{
    // Fonts of sizes 10 and 9 at scale 0.01: F = 1000 and 900 map units; a text of n
    // characters needs a path of at least F * (n + 1).
    struct Case
    {
        int32_t length;
        const char* text;
        int nFont;  // 1 first label font, 2 second, 0 none
    };
    const Case cases[] = {{22000, "Street not found", 1},
                          {16000, "Str.not fnd.", 1},
                          {12950, "Str.not fnd.", 2},
                          {11000, "", 0}};
    for (const Case& c : cases)
    {
        Open(OneGroupMap({Guide(1, 500, 0, {{0, 0}, {c.length, 0}}, {0, 0}, {0, float(c.length)})}));
        Layout({-1000, -1000, c.length + 2000, 2000}, 0.01f);
        const auto streets = Labels<CVisDynStreet>();
        ASSERT_EQ(streets.size(), 1u);
        const CVisDynStreet& s = *streets[0];
        const int expected = c.nFont == 1 ? m_pMap->m_nLabelFont : c.nFont == 2 ? m_pMap->m_nLabelFont2 : -1;
        EXPECT_EQ(s.m_nFont, expected) << c.length;
        EXPECT_EQ(s.m_nChars, int(strlen(c.text))) << c.length;
        if (c.nFont) {
            EXPECT_EQ(s.m_bstrText, QString::fromLatin1(c.text)) << c.length;
        }
    }
}

TEST_F(RunTimeLabelTest, NamesComeFromTheDictionary)
{
    SynthGeoDict d;
    d.version = (5u << 16) | 1u;
    d.objects = {GeoObj(4, 700, 0, 0, QStringLiteral("Пушкинская")), Street(500, QStringLiteral("Тверская улица"), {})};
    const QString path = Path(QStringLiteral("area.gdb"));
    ASSERT_TRUE(WriteSynthGeoDictFile(path, d));
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(path, 0, false));
    const CGeoObject* pStreet = dict.FindObject(500, {6});
    ASSERT_NE(pStreet, nullptr);
    const QString full = pStreet->GetName(), brief = pStreet->GetShortName();
    ASSERT_LT(brief.size(), full.size());
    // A path long enough for the full name at the first font, and one that takes only the
    // short name.
    for (const auto& [length, text] : {std::pair{30000, full}, std::pair{int(1040 * (full.size() + 1)) - 1100, brief}})
    {
        Open(OneGroupMap({Guide(1, 500, 0, {{0, 0}, {length, 0}}, {0, 0}, {0, float(length)}),
                          Metro(10, 700, 22, 100, 500, 1)}));
        Layout({-1000, -1000, length + 2000, 3000}, 0.01f, &dict);
        const auto streets = Labels<CVisDynStreet>();
        ASSERT_EQ(streets.size(), 1u);
        EXPECT_EQ(streets[0]->m_bstrText, text) << length;
        EXPECT_EQ(streets[0]->m_nFont, m_pMap->m_nLabelFont) << length;
        const auto metros = Labels<CVisDynMetro>();
        ASSERT_EQ(metros.size(), 1u);
        EXPECT_EQ(metros[0]->m_bstrText, QStringLiteral("Пушкинская"));
    }
}

TEST_F(RunTimeLabelTest, PiecesOfOneStreetChainAndOthersOrderByLeftmostX)
{
    // Street 500: two guide lines meeting within the tolerance (one label-font height, 1000
    // map units at 0.01) form one chain; street 600: two lines far apart stay two pieces,
    // ordered by their smallest x.
    Open(OneGroupMap({Guide(1, 500, 0, {{0, 0}, {5000, 0}}, {0, 0}, {0, 5000}),
                      Guide(2, 500, 0, {{5500, 300}, {9000, 300}}, {0, 0}, {0, 3500}),
                      Guide(3, 600, 0, {{20000, 5000}, {25000, 5000}}, {0, 0}, {0, 5000}),
                      Guide(4, 600, 0, {{10000, 5000}, {14000, 5000}}, {0, 0}, {0, 4000}),
                      Guide(5, 600, 1, {{0, 8000}, {4000, 8000}}, {0, 0}, {0, 4000})}));
    Layout({-1000, -1000, 30000, 12000}, 0.01f);
    const auto streets = Labels<CVisDynStreet>();
    ASSERT_EQ(streets.size(), 3u);
    ASSERT_EQ(streets[0]->m_arrPieces.size(), 1u);
    EXPECT_EQ(streets[0]->m_arrPieces[0]->m_nType, 1);
    EXPECT_EQ(static_cast<CSupDynSegment&>(*streets[0]->m_arrPieces[0]).m_arrParts.size(), 2u);
    EXPECT_NEAR(streets[0]->m_arrPieces[0]->m_fLength, 8500, 1);
    ASSERT_EQ(streets[1]->m_arrPieces.size(), 2u);
    EXPECT_EQ(streets[1]->m_arrPieces[0]->GetMinX(), 10000);
    EXPECT_EQ(streets[1]->m_arrPieces[1]->GetMinX(), 20000);
    EXPECT_EQ(streets[2]->m_nLabelGroup, 1);
}

TEST_F(RunTimeLabelTest, SkippedGuideLines)
{
    SynthObject noLabel = Guide(1, 500, 0, {{0, 0}, {30000, 0}}, {0, 0}, {0, 30000});
    noLabel.flags = VISFLAG_NOLABEL;
    SynthObject tooFine = Guide(2, 501, 0, {{0, 100}, {30000, 100}}, {0, 0}, {0, 30000});
    tooFine.minScale = 0.5f;
    SynthObject tooShort = Guide(3, 502, 0, {{0, 200}, {30000, 200}}, {0, 0}, {0, 30000});
    tooShort.textWidth = 400;  // 40000 map units at 0.01
    SynthObject unnamed = Guide(4, 0, 0, {{0, 300}, {30000, 300}}, {0, 0}, {0, 30000});
    SynthObject kept = Guide(5, 503, 0, {{0, 400}, {30000, 400}}, {0, 0}, {0, 30000});
    Open(OneGroupMap({noLabel, tooFine, tooShort, unnamed, kept}));
    Layout({-1000, -1000, 32000, 3000}, 0.01f);
    auto streets = Labels<CVisDynStreet>();
    ASSERT_EQ(streets.size(), 1u);
    EXPECT_EQ(streets[0]->m_nGeoId, 503);
    Layout({-1000, -1000, 32000, 3000}, 0.0006f);  // below 0.0007: no street labels
    EXPECT_TRUE(Labels<CVisDynStreet>().empty());
    // Moving: the labels are neither rebuilt nor emptied.
    Layout({-1000, -1000, 32000, 3000}, 0.01f);
    m_pMap->m_bFastMode = 1;
    Layout({-1000, -1000, 32000, 3000}, 0.0006f);
    EXPECT_EQ(Labels<CVisDynStreet>().size(), 1u);
}

TEST_F(RunTimeLabelTest, MetroSignsAndNamesByPlacementCode)
{
    std::vector<SynthObject> objects;
    for (int16_t code = 0; code <= 8; ++code)
        objects.push_back(Metro(10 + code, 700, 22, 1000 * code, 0, code));
    objects.push_back(Metro(30, 0, 21, 500, 5000, 1));  // no geo id, a layer that is not 22
    Open(OneGroupMap(objects));
    const float scale = 0.01f;
    Layout({-2000, -2000, 12000, 9000}, scale);
    const auto metros = Labels<CVisDynMetro>();
    ASSERT_EQ(metros.size(), 2u);
    // The unnamed entrance on layer 21 comes first (objects are in layer order).
    const CVisDynMetro& m = *metros[1];
    EXPECT_EQ(m.m_bDots, 0u);
    EXPECT_EQ(m.m_bstrText, QStringLiteral("Metro N/A"));
    ASSERT_EQ(m.m_arrSigns.size(), 9u);
    const double s = double(scale);
    const int S = int(10 / (std::sqrt(s) * 0.05 + s * 0.1));
    const int nFont = CVisMapState::Of(m_pMap.get())->m_nMetroFont;
    EXPECT_EQ(nFont, m_pMap->m_nLabelFont2);
    const int w = int(m_pMap->m_pFonts->GetSize(nFont) / s * 0.8 * 9);
    const QPoint d[9] = {{S / 2, 0},      {S / 2, S / 2},  {0, S},  {-w - S, S / 2}, {-w - S, 0},
                         {-w - S, -S / 2}, {0, -S / 2},    {S / 2, -S / 2}, {S / 2, 0}};
    for (int code = 0; code <= 8; ++code)
    {
        EXPECT_EQ(m.m_arrSigns[size_t(code)], QPoint(1000 * code, 0));
        EXPECT_EQ(m.m_arrTextPos[size_t(code)] - m.m_arrSigns[size_t(code)], d[code]) << "code " << code;
    }
    EXPECT_EQ(metros[0]->m_bDots, 1u);
    EXPECT_EQ(metros[0]->m_nChars, 0);
    EXPECT_EQ(metros[0]->m_arrTextPos[0], QPoint(500 + S / 2, 5000 + S / 2));

    // Drawn: a red sign with a white M over the name; dots are black.
    CMapFrameImage frame(m_vp.m_size);
    frame.Begin(*m_pMap);
    ASSERT_TRUE(frame.DrawMapSlice(*m_pMap, m_vp));
    const QImage img = frame.Compose();
    const QPointF sign = m_vp.MapToClient(QPointF(3000, 0) + QPointF(S / 4.0, S / 4.0));
    const QRgb red = img.pixel(sign.toPoint());
    EXPECT_GT(qRed(red), 200);
    EXPECT_LT(qGreen(red), 80);
    const QRgb dot = img.pixel(m_vp.MapToClient(QPointF(500, 5000)).toPoint());
    EXPECT_LT(qRed(dot) + qGreen(dot) + qBlue(dot), 100);
}

TEST_F(RunTimeLabelTest, FontLevelAndHitRadiusByScale)
{
    Open(OneGroupMap({Metro(10, 700, 22, 0, 0, 1)}));
    struct Case
    {
        float s;
        int nFont;  // 1 or 2
        int nRadius;
    };
    const Case cases[] = {{0.04f, 1, 0}, {0.039f, 2, 0}, {0.02f, 2, 0}, {0.019f, 2, int(5.0 / double(0.019f))}};
    for (const Case& c : cases)
    {
        Layout({-100, -100, 200, 200}, c.s);
        const CVisMapState& st = *CVisMapState::Of(m_pMap.get());
        EXPECT_EQ(st.m_nMetroFont, c.nFont == 1 ? m_pMap->m_nLabelFont : m_pMap->m_nLabelFont2) << c.s;
        EXPECT_EQ(st.m_nMetroHitRadius, c.nRadius) << c.s;
    }
}

TEST_F(RunTimeLabelTest, AreaLabelsAreCollectedAndNeverDrawn)
{
    Open(OneGroupMap({Area(1, 900, 3, {{0, 0}, {1000, 0}, {1000, 1000}}), Area(2, 900, 3, {{3000, 0}, {4000, 0}, {4000, 1000}}),
                      Area(3, 900, 4, {{0, 5000}, {100, 5000}, {100, 5100}}), Area(4, 0, 3, {{0, 0}, {10, 0}, {10, 10}})}));
    Layout({-1000, -1000, 8000, 8000}, 0.01f);
    const auto areas = Labels<CVisDynArea>();
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[0]->m_arrAreas.size(), 2u);
    EXPECT_EQ(areas[0]->m_bstrText, QStringLiteral("Area N/A"));
    EXPECT_EQ(areas[0]->m_ptCentre, QPoint(2166, 333));
    EXPECT_EQ(areas[1]->m_nGeoType, 4);
    EXPECT_EQ(areas[2]->m_nChars, 0);
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    for (auto* a : areas)
        a->Draw(p, m_pMap.get());
    p.end();
    EXPECT_EQ(img.pixel(5, 5), QColor(Qt::white).rgb());
}

// A reference picture: a street name along an arc and a straight stretch, metro signs with
// their names. ORVO_RENDER_REFERENCE_DIR set: the picture is written there instead.
TEST_F(RunTimeLabelTest, LabelsMatchTheReferencePicture)
{
    const float arc = float(M_PI / 2 * 10000);
    Open(OneGroupMap({Guide(1, 500, 0, {{10000, 0}, {0, 0}, {0, 10000}, {-20000, 10000}}, {float(M_PI / 2), 0, 0, 0},
                            {0, 10000, arc, 20000}),
                      Metro(10, 700, 22, -15000, 2000, 1), Metro(11, 700, 22, -5000, 2000, 4),
                      Metro(12, 0, 21, 5000, 12000, 0)}));
    Layout({-25000, -5000, 40000, 20000}, 0.012f);
    CMapFrameImage frame(m_vp.m_size);
    frame.Begin(*m_pMap);
    ASSERT_TRUE(frame.DrawMapSlice(*m_pMap, m_vp));
    const QImage img = frame.Compose();
    const QString name = QStringLiteral("labels.png");
    const QByteArray outDir = qgetenv("ORVO_RENDER_REFERENCE_DIR");
    if (!outDir.isEmpty())
    {
        ASSERT_TRUE(img.save(QString::fromLocal8Bit(outDir) + u'/' + name));
        return;
    }
    const QImage ref(QStringLiteral(ORVO_SOURCE_DIR "/tests/data/mapcontent/") + name);
    ASSERT_FALSE(ref.isNull());
    ASSERT_EQ(ref.size(), img.size());
    int64_t nBad = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            const QRgb a = img.pixel(x, y), b = ref.pixel(x, y);
            nBad += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 24;
        }
    EXPECT_LT(double(nBad) / double(img.width() * img.height()), 0.01);
}

}  // namespace

namespace {

template <typename T> std::unique_ptr<T> DynLabel(int32_t nGeoId)
{
    auto p = std::make_unique<T>();
    p->m_nGeoId = nGeoId;
    return p;
}

// Objects find their label by kind, place id and the street's label group or the area's
// place type; the first label of the list with a key wins, as a walk of the list finds it;
// a list changed behind the index's back is indexed anew.
TEST(DynLabelIndexTest, FindsTheFirstLabelOfEachKey)
{
    CMapLabelList labels;
    auto street = DynLabel<CVisDynStreet>(5);
    street->m_nLabelGroup = 1;
    auto street2 = DynLabel<CVisDynStreet>(5);
    street2->m_nLabelGroup = 1;
    auto area = DynLabel<CVisDynArea>(5);
    area->m_nGeoType = 3;
    IMapLabel* const pStreet = street.get();
    IMapLabel* const pArea = area.get();
    labels.push_back(DynLabel<CVisDynStreet>(0));
    labels.push_back(std::move(street));
    labels.push_back(std::move(area));
    labels.push_back(std::move(street2));
    CDynLabelIndex index;
    index.Sync(labels);
    EXPECT_EQ(index.Find(CVisDynamicObject::DYN_STREET, 5, 1), pStreet);
    EXPECT_EQ(index.Find(CVisDynamicObject::DYN_AREA, 5, 3), pArea);
    struct Miss
    {
        int32_t nKind, nGeoId, nSub;
    };
    for (const Miss& m : {Miss{CVisDynamicObject::DYN_STREET, 5, 2}, Miss{CVisDynamicObject::DYN_STREET, 0, 0},
                          Miss{CVisDynamicObject::DYN_METRO, 5, 0}, Miss{CVisDynamicObject::DYN_AREA, 5, 4},
                          Miss{CVisDynamicObject::DYN_AREA, 6, 3}, Miss{CVisDynamicObject::DYN_STREET, -5, 1}})
        EXPECT_EQ(index.Find(m.nKind, m.nGeoId, m.nSub), nullptr) << m.nKind << ' ' << m.nGeoId << ' ' << m.nSub;

    CVisDynamicObject* pMetro = index.Append(labels, DynLabel<CVisDynMetro>(5), 0);
    EXPECT_EQ(labels.back().get(), pMetro);
    EXPECT_EQ(index.Find(CVisDynamicObject::DYN_METRO, 5, 0), pMetro);
    index.Sync(labels);
    EXPECT_EQ(index.Find(CVisDynamicObject::DYN_STREET, 5, 1), pStreet);

    // Grown elsewhere: the new tail is indexed.
    labels.push_back(DynLabel<CVisDynMetro>(7));
    index.Sync(labels);
    EXPECT_NE(index.Find(CVisDynamicObject::DYN_METRO, 7, 0), nullptr);
    // Emptied and refilled elsewhere: nothing of the old list is found.
    labels.clear();
    labels.push_back(DynLabel<CVisDynMetro>(8));
    index.Sync(labels);
    EXPECT_EQ(index.Find(CVisDynamicObject::DYN_STREET, 5, 1), nullptr);
    EXPECT_EQ(index.Find(CVisDynamicObject::DYN_METRO, 8, 0), labels[0].get());
}

// The hit test's view of a tooltip content.
TEST(MapTipHitContentTest, StableRectangleAndObjectsOfTheContent)
{
    CMapTipContent content;
    CMapTipHitContent hit(content);
    EXPECT_EQ(hit.GetValidRect(), CMapRect{});
    hit.SetValidRect({-50, 100, 300, 20});
    EXPECT_EQ(content.m_rcStable, QRect(-50, 100, 300, 20));
    EXPECT_EQ(hit.GetValidRect(), (CMapRect{-50, 100, 300, 20}));
    hit.SetValidRect({});
    EXPECT_TRUE(content.m_rcStable.isEmpty());
    CVectorMap map;
    hit.SetMap(&map);
    EXPECT_EQ(content.m_pMap, &map);
    EXPECT_EQ(hit.GetTipContent(), &content);
    EXPECT_EQ(hit.GetObjectCount(), 0);
}

}  // namespace
