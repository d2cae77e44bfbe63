// The page bridge on a stub page that records every call and every property's typeof: what
// the generated scripts build, in which order, with which values and types.

#include "WebTestSupport.h"

#include "history/RoverTrack.h"
#include "overlays/VisGpsRover.h"
#include "support/TestSupport.h"
#include "web/JsObjects.h"
#include "web/ScriptDispatch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace
{
// Owns its track, so a test can fill history and segments directly. The two are linked by address
// in the constructor body, once the track is built, so the object should stay where it was
// created.
class TestRover : public CVisGpsRover
{
public:
    TestRover() : track(CRoverTrack::c_nVehicleGapMinutes)
    {
        SetTrack(&track);
        track.SetView(this);
    }
    CRoverTrack track;
};

// Positions are narrowed to float, which is why expected values are written as double(55.75f). The
// speed is stored raw: 1000 here reaches the page as 18.52.
CMapEpoch Fix(int32_t t, double lat, double lon, uint16_t wSpeed = 0, uint8_t nType = ET_OK)
{
    CMapEpoch e;
    e.nType = nType;
    e.t = CTime32(t);
    e.lat = float(lat);
    e.lon = float(lon);
    e.wValue1 = wSpeed;
    return e;
}

// One stub page serves the whole suite, while every test gets its own bridge. A test builds a
// CJsScript, passes it to Run() and reads back through Calls() what the page recorded, so each
// check sees values after the full trip through the page.
class BridgeTest : public TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        EnsureWebApp();
        ASSERT_TRUE(FakeMapPage::Get().IsRunning());
        // Has to come before the load, so that the request guard already knows the stub's server
        // when the page is asked for.
        GetWebRequestGuard()->AllowServer(FakeMapPage::Get().Url(QStringLiteral("/")));
        s_pPage = new CWebMapPage("BridgeTest", nullptr);
        ASSERT_TRUE(LoadAndWait(s_pPage, FakeMapPage::Get().Url(QStringLiteral("/stub/bridge.html"))));
    }
    static void TearDownTestSuite()
    {
        delete s_pPage;
        s_pPage = nullptr;
    }
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The page outlives the single test, so the calls of the one before must be dropped.
        RunJs(s_pPage, QStringLiteral("calls = []"));
        m_bridge.Attach(s_pPage);
    }

    // Runs the script and waits for its results.
    CJsResults Run(CJsScript& script)
    {
        // The bridge answers through a callback. If it does not come within the wait, the test
        // fails and the results stay empty.
        bool bDone = false;
        CJsResults results;
        m_bridge.Run(script, [&](const CJsResults& r) {
            results = r;
            bDone = true;
        });
        EXPECT_TRUE(WaitFor([&] { return bDone; }, 30000));
        return results;
    }
    // The list travels as JSON text, so every number comes back as a double.
    QJsonArray Calls() { return QJsonDocument::fromJson(RunJs(s_pPage, "JSON.stringify(calls)").toString().toUtf8()).array(); }

    static inline CWebMapPage* s_pPage = nullptr;
    CScriptDispatch m_bridge;
};
}  // namespace

TEST_F(BridgeTest, ShowRoverArrivesAsRoverThenEpochWithExactValuesAndTypes)
{
    // OLE dates are of the local time; in UTC the epoch's first second is one of the reference
    // dates a CTime32 holds.
    ScopedTimeZone tz("UTC");
    TestRover rover;
    // Above 2147483647, so a signed 32-bit conversion on the way would show as a negative id.
    rover.m_nRoverId = 4000000001u;
    // Quotes or a closing script tag would end the generated text early if they were not escaped.
    rover.m_strName = QStringLiteral("Газель \"7\" </script><b>'x'</b>");
    // A raw line feed is not allowed in a quoted JavaScript string, and older engines treat U+2028
    // as a line end too.
    rover.m_strComment = QStringLiteral("line\nnext \u2028 end");
    rover.m_crColor = 0x0000FF;  // red
    // Marks the history as changed for the view that Fill is asked about below; without it no eps,
    // segs or trajMarkers would be sent.
    rover.m_wChanged = CJsRover::c_wOsmFlag;
    const CTime32 t(2014, 3, 30, 12, 0, 0);
    rover.track.m_aHistory = {Fix(t.GetTime(), 55.75, 37.61, 1000), Fix(t.GetTime() + 30, 55.76, 37.62, 0)};
    CTrajSegment seg;
    seg.eType = CTrajSegment::TS_PARKING;
    seg.tTime0 = CTime32(1970, 1, 1, 0, 0, 0);
    seg.tTime1 = t;
    seg.strGeoName = QStringLiteral("ул. <Ленина>");
    rover.track.m_aSegments = {seg};
    CVisGpsRover::CTrajMarker marker;
    marker.nKind = 2;
    // Segments are numbered from 1 on the page: the only one arrives with nID "1", and this marker
    // points at it.
    marker.nSegment = 1;
    marker.t = t;
    // Longitude is x and latitude y, so lat0 is expected to be 55.5.
    marker.ptGeo = CF2DPointF(37.5f, 55.5f);
    rover.m_aMarkers = {marker};

    CJsScript script;
    CJsRover jr(script);
    // True means that the history went along.
    ASSERT_TRUE(jr.Fill(script, rover, CJsRover::c_wOsmFlag, QStringLiteral("active"), 30.0));
    CJsEpoch je(script);
    je.Fill(rover.track.m_aHistory[0]);
    script.CallFunction("ShowRover", {jr, je});
    const CJsResults results = Run(script);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].bOk) << results[0].strErr.toStdString();

    const QJsonArray calls = Calls();
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject call = calls[0].toObject();
    EXPECT_EQ(call["fn"].toString(), "ShowRover");
    const QJsonObject r = call["args"][0].toObject(), e = call["args"][1].toObject();
    EXPECT_EQ(r["ctor"].toString(), "JsRover");
    EXPECT_EQ(e["ctor"].toString(), "JsEpoch");
    const QStringList roverOrder{"id", "name", "comment", "state", "argb", "color", "text", "bHistoryDirty", "eps", "segs", "trajMarkers"};
    EXPECT_EQ(r["order"].toVariant().toStringList(), roverOrder);
    const QJsonObject rp = r["props"].toObject(), rt = r["types"].toObject();
    EXPECT_EQ(rp["id"].toString(), "4000000001");
    EXPECT_EQ(rp["name"].toString(), rover.m_strName);
    EXPECT_EQ(rp["comment"].toString(), rover.m_strComment);
    // Red sits in the low byte of m_crColor. The page gets opaque red as 0xFFFF0000, which is
    // -65536 as a signed 32-bit number.
    EXPECT_EQ(rp["argb"].toDouble(), -65536.0);
    EXPECT_EQ(rp["color"].toString(), "#ff0000");
    EXPECT_EQ(rp["bHistoryDirty"].toDouble(), 1.0);
    for (const char* k : {"id", "name", "comment", "state", "color", "text"})
        EXPECT_EQ(rt[k].toString(), "string") << k;
    for (const char* k : {"argb", "bHistoryDirty"})
        EXPECT_EQ(rt[k].toString(), "number") << k;
    // JavaScript's typeof gives "object" for arrays as well.
    for (const char* k : {"eps", "segs", "trajMarkers"})
        EXPECT_EQ(rt[k].toString(), "object") << k;

    const QJsonObject ep = e["props"].toObject();
    EXPECT_EQ(e["order"].toVariant().toStringList(), (QStringList{"cFlags", "t", "lat", "lon", "vel"}));
    for (const char* k : {"cFlags", "t", "lat", "lon", "vel"})
        EXPECT_EQ(e["types"][k].toString(), "number") << k;
    // 1000 * 0.01852 = 18.52.
    EXPECT_EQ(ep["vel"].toDouble(), 18.52);
    // Whole days since 30 December 1899, with noon as the half day.
    EXPECT_EQ(ep["t"].toDouble(), 41728.5);
    EXPECT_EQ(ep["lat"].toDouble(), double(55.75f));

    const QJsonArray segs = rp["segs"]["items"].toArray();
    ASSERT_EQ(segs.size(), 1);
    const QJsonObject sp = segs[0]["props"].toObject();
    EXPECT_EQ(segs[0]["ctor"].toString(), "TrajSegment");
    EXPECT_EQ(sp["nID"].toString(), "1");
    EXPECT_EQ(segs[0]["types"]["nID"].toString(), "string");
    // The Unix epoch is day 25569 of the OLE calendar; the zone set above keeps it free of an
    // offset.
    EXPECT_EQ(sp["tTime0"].toDouble(), 25569.0);
    EXPECT_EQ(sp["strGeoName"].toString(), seg.strGeoName);
    const QJsonArray markers = rp["trajMarkers"]["items"].toArray();
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0]["ctor"].toString(), "TrajMarker");
    // The kind travels as text, but the segment number as a number.
    EXPECT_EQ(markers[0]["props"]["eType"].toString(), "2");
    EXPECT_EQ(markers[0]["props"]["segID"].toDouble(), 1.0);
    EXPECT_EQ(markers[0]["props"]["lat0"].toDouble(), 55.5);
}

// Positions 11 m apart with a 30-m thinning: the first, every one at least 30 m from the last
// kept, and the last; records without a position and events are left out.
TEST_F(BridgeTest, TheHistoryIsThinnedByTheSetting)
{
    TestRover rover;
    rover.m_wChanged = CJsRover::c_wOsmFlag;
    const double dStep = 11.0 / 111320.0;  // degrees of latitude
    for (int i = 0; i <= 10; ++i)
    {
        rover.track.m_aHistory.push_back(Fix(1400000000 + 30 * i, 55.0 + i * dStep, 37.0));
        if (i == 4)
        {
            // Neither extra record may appear in the result: a latitude of 0 counts as no
            // position, and the ignition event is left out by its type although it has one. If
            // sent, their latitudes would give indices far outside 0 to 10.
            rover.track.m_aHistory.push_back(Fix(1400000000 + 30 * i + 1, 0.0, 37.0));
            rover.track.m_aHistory.push_back(Fix(1400000000 + 30 * i + 2, 56.0, 38.0, 0, ET_IGNITION_ON));
        }
    }
    struct Case
    {
        double dThinning;
        std::vector<int> kept;  // indices of the fixes (i above)
    } const cases[] = {{30.0, {0, 3, 6, 9, 10}}, {0.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {1000.0, {0, 10}}};
    // With 30 m, fixes 1 and 2 lie 11 and 22 m from the first and are dropped; fix 3, at 33 m, is
    // kept and becomes the new point to measure from. Fix 10 is only 11 m past fix 9 but stays as
    // the last. 0 drops no fix, and 1000 m exceeds the whole 110 m, leaving the two ends.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dThinning);
        RunJs(s_pPage, QStringLiteral("calls = []"));
        CJsScript script;
        CJsRover jr(script);
        jr.Fill(script, rover, CJsRover::c_wOsmFlag, QStringLiteral("offline"), c.dThinning);
        CJsEpoch je(script);
        je.Fill(rover.track.m_aHistory.back());
        script.CallFunction("ShowRover", {jr, je});
        { const CJsResults r = Run(script); ASSERT_TRUE(r.at(0).bOk) << r.at(0).strErr.toStdString(); }
        const QJsonArray eps = Calls()[0][QStringLiteral("args")][0][QStringLiteral("props")][QStringLiteral("eps")][QStringLiteral("items")].toArray();
        std::vector<int> kept;
        // Turns a latitude back into its index. The rounding absorbs the float error, about 2
        // percent of a step.
        for (const auto& v : eps)
            kept.push_back(int(std::lround((v[QStringLiteral("props")][QStringLiteral("lat")].toDouble() - 55.0) / dStep)));
        EXPECT_EQ(kept, c.kept);
    }
}

// The flag of the other view does not send this view the history: no eps, segs or
// trajMarkers at all.
TEST_F(BridgeTest, ACleanFlagSendsNoHistory)
{
    TestRover rover;
    // The change is marked for the other view only, while Fill is asked for this one.
    rover.m_wChanged = CJsRover::c_wYandexFlag;
    rover.track.m_aHistory = {Fix(1400000000, 55.0, 37.0)};
    CJsScript script;
    CJsRover jr(script);
    EXPECT_FALSE(jr.Fill(script, rover, CJsRover::c_wOsmFlag, QStringLiteral("active"), 30.0));
    CJsEpoch je(script);
    je.Fill(rover.track.m_aHistory[0]);
    script.CallFunction("ShowRover", {jr, je});
    { const CJsResults r = Run(script); ASSERT_TRUE(r.at(0).bOk) << r.at(0).strErr.toStdString(); }
    const QJsonObject r = Calls()[0][QStringLiteral("args")][0].toObject();
    // The flag is still sent, as 0, so the page can tell that the history was left out.
    EXPECT_EQ(r["props"]["bHistoryDirty"].toDouble(), 0.0);
    for (const char* k : {"eps", "segs", "trajMarkers"})
        EXPECT_FALSE(r["props"].toObject().contains(k)) << k;
    // Filling does not clear the flag: the view does once the page took the rover.
    EXPECT_EQ(rover.m_wChanged, CJsRover::c_wYandexFlag);
}

// Each call of a batch answers for itself; a stopping batch runs nothing after a failure.
TEST_F(BridgeTest, FailuresCarryTheirTextsPerCall)
{
    for (bool bStop : {false, true})
    {
        SCOPED_TRACE(bStop);
        RunJs(s_pPage, QStringLiteral("calls = []"));
        CJsScript script(bStop);
        script.CallFunction("OnBeginUpdateMarkers");
        // An unknown constructor has no result of its own; the failure appears in the call that
        // uses the object.
        CJsObj foo = script.CreateObject("JsFoo");
        script.CallFunction("ShowRectArea", {foo});
        script.CallFunction("NoSuchFunction");
        script.CallFunction("Fails");
        CJsRectArea ra(script);
        ra.SetRect(55.f, 37.f, 56.f, 38.f);
        script.CallFunction("ShowRectArea", {ra});
        const CJsResults r = Run(script);
        if (bStop)
        {
            // The first call succeeds and the second fails. The failed call is the last to get a
            // result, and the other three have none.
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(Calls().size(), 1);
        }
        else
        {
            ASSERT_EQ(r.size(), 5u);
            EXPECT_FALSE(r[2].bOk);
            EXPECT_EQ(r[2].strErr, "Unknown name.");
            EXPECT_FALSE(r[3].bOk);
            EXPECT_EQ(r[3].strErr, "page says no");
            EXPECT_TRUE(r[4].bOk);
            // Of the five calls, only the first and the last are recorded by the page.
            EXPECT_EQ(Calls().size(), 2);
        }
        EXPECT_TRUE(r[0].bOk);
        EXPECT_FALSE(r[1].bOk);
        EXPECT_EQ(r[1].strErr, "Can't find object JsFoo");
    }
    // Without a page nothing runs.
    CScriptDispatch detached;
    CJsScript script;
    script.CallFunction("OnBeginUpdateMarkers");
    bool bDone = false;
    // A bridge with no page still answers once per call, so a caller waiting for the callback is
    // not left hanging.
    detached.Run(script, [&](const CJsResults& r) {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].strErr, "Script dispatch not initialized");
        bDone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return bDone; }, 5000));
}

TEST_F(BridgeTest, GetRectAreaAnswersTheRectangle)
{
    bool bDone = false;
    // Calls a page function directly, without a script, and hands back its single result.
    m_bridge.CallFunction0("GetRectArea", [&](const CJsResult& r) {
        ASSERT_TRUE(r.bOk);
        const CF2DRectF rc = CJsRectArea::GetRect(r.value);
        EXPECT_EQ(rc.x, 37.f);
        EXPECT_EQ(rc.y, 55.f);
        EXPECT_EQ(rc.width, 1.f);
        EXPECT_EQ(rc.height, 1.f);
        bDone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return bDone; }, 30000));
    // A value that is not a rectangle object gives zero width instead of an error.
    EXPECT_EQ(CJsRectArea::GetRect(QVariant(5)).width, 0.f);
}

// The script's dates, looked up once per quarter hour, are the shared helper's across the
// clock changes of a zone with summer time.
TEST(JsScriptDates, OleDatesMatchTheHelperAcrossClockChanges)
{
    for (const char* zone : {"Europe/Moscow", "Asia/Kolkata", "UTC"})
    {
        ScopedTimeZone tz(zone);
        CJsScript script;
        // Each run covers 24 hours from noon, across the nights when Moscow changed its clocks in
        // 2010. Steps of 419 s put two or three times into each quarter hour at shifting offsets,
        // so remembered lookups are tested as well as new ones. The script is kept for both days,
        // so whatever it remembers from March is still there in October.
        for (const CTime32 day : {CTime32(2010, 3, 27, 12, 0, 0), CTime32(2010, 10, 30, 12, 0, 0)})
            for (int32_t t = day.GetTime(); t < day.GetTime() + 86400; t += 419)
                ASSERT_EQ(script.OleDate(CTime32(t)), Time32ToOleDateTime(CTime32(t))) << zone << " " << t;
    }
}
