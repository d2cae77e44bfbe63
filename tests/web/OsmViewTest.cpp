// The "OSM" tab on the real OpenLayers 2 page, from the application object: markers, tracks and
// stop markers of the vehicles, popups, the command queue, the area handed over both ways with
// the "Orvo" tab, and the marker posts.

#include "WebAppFixture.h"

#include "core/Cp1251.h"
#include "core/Ellipsoid.h"
#include "core/Log.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/GpsNodeCommands.h"
#include "shell/GpsTreeView.h"
#include "web/GoogleView.h"
#include "web/JsObjects.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

namespace
{
class OsmViewTest : public WebAppTest
{
protected:
    void SetUp() override
    {
        WebAppTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(m_pTabs->count(), 2);
        m_pView = qobject_cast<CGoogleView*>(m_pTabs->widget(1));
        ASSERT_NE(m_pView, nullptr);
        EXPECT_EQ(m_app->GetWebTabs().GetMadeOsmView(), m_pView);
        // The typed accessors, with the document: the OSM view, no Yandex view.
        EXPECT_EQ(GetGoogleView(*m_app), m_pView);
        EXPECT_EQ(GetYandexView(*m_app), nullptr);
    }
    // Shows the tab and waits until its page is attached and its map made.
    void ShowOsmTab()
    {
        m_pTabs->setCurrentIndex(1);
        ASSERT_TRUE(WaitFor([&] { return m_pView->IsAttached(); }, 60000));
        ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("isOsmLoaded")));
        EXPECT_EQ(m_app->GetWebTabs().GetOsmView(), m_pView);
    }
    QVariant Js(const QString& script) { return RunJs(m_pView->page(), script); }
    QJsonValue JsJson(const QString& expr)
    {
        const QString text = Js(QStringLiteral("JSON.stringify(") + expr + u')').toString();
        return QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8()).array().at(0);
    }
    // Gives every vehicle a recent fix of its own and returns how many have a status keyword.
    int PlaceRovers()
    {
        int n = 0;
        const auto rovers = Rovers();
        for (size_t i = 0; i < rovers.size(); ++i)
        {
            CRoverTrack* pTrack = rovers[i]->GetTrack();
            pTrack->m_aRecent = {FixAt(0.2f + 0.1f * float(i % 6), 0.3f + 0.1f * float(i / 6), 1700000000)};
            Object(rovers[i])->OnTrackChanged(IRoverTrackView::TC_RECENT);
            ++n;
        }
        return n;
    }
    CF2DRectF PageRect()
    {
        CF2DRectF rc;
        bool bDone = false;
        m_pView->GetRectArea([&](const CF2DRectF& r) {
            rc = r;
            bDone = true;
        });
        EXPECT_TRUE(WaitFor([&] { return bDone; }, 30000));
        return rc;
    }

    CGoogleView* m_pView = nullptr;
};

bool Contains(const CF2DRectF& outer, const CF2DRectF& inner, float tol)
{
    return outer.x <= inner.x + tol && outer.y <= inner.y + tol && outer.x + outer.width >= inner.x + inner.width - tol &&
           outer.y + outer.height >= inner.y + inner.height - tol;
}
}  // namespace

TEST_F(OsmViewTest, VehiclesTheirTracksAndStopsAppearWithTheirStatus)
{
    ShowOsmTab();
    const auto rovers = Rovers();
    ASSERT_GE(rovers.size(), 3u);
    const int n = PlaceRovers();
    // The first vehicle's name holds markup: its popup shows it as text.
    CVisGpsRover* pFirst = Object(rovers[0]);
    pFirst->m_strName = QStringLiteral("<b>Жирный</b> & \"К\"");
    // The second has a loaded history: 12 fixes 200 m apart, a stop, a move and a stop.
    CVisGpsRover* pSecond = Object(rovers[1]);
    CRoverTrack* pTrack = rovers[1]->GetTrack();
    const CMapEpoch start = FixAt(0.5f, 0.5f, 1699990000);
    pTrack->m_aHistory.clear();
    for (int i = 0; i < 12; ++i)
    {
        CMapEpoch e = start;
        e.t = CTime32(start.t.GetTime() + 60 * i);
        e.lat = float(start.lat + i * 200.0 / 111320.0);
        pTrack->m_aHistory.push_back(e);
    }
    auto seg = [&](int32_t eType, int i0, int i1) {
        CTrajSegment s;
        s.eType = eType;
        s.nEpoch0 = i0;
        s.nEpoch1 = i1;
        s.tTime0 = pTrack->m_aHistory[size_t(i0)].t;
        s.tTime1 = pTrack->m_aHistory[size_t(i1)].t;
        s.latAvg = pTrack->m_aHistory[size_t(i0)].lat;
        s.lonAvg = pTrack->m_aHistory[size_t(i0)].lon;
        return s;
    };
    pTrack->m_aSegments = {seg(CTrajSegment::TS_PARKING, 0, 0), seg(CTrajSegment::TS_MOVE, 0, 11),
                           seg(CTrajSegment::TS_PARKING, 11, 11)};
    pSecond->OnTrackChanged(IRoverTrackView::TC_HISTORY);
    ASSERT_EQ(pSecond->m_wChanged & (CJsRover::c_wOsmFlag | CJsRover::c_wYandexFlag),
              CJsRover::c_wOsmFlag | CJsRover::c_wYandexFlag);

    // New positions reach the view as a queued post.
    m_app->PostUpdateMarkers(1);
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("Object.keys(rovers).length == %1").arg(n)));
    for (CGpsRoverInfo* p : rovers)
    {
        CMapEpoch e;
        QString keyword;
        ASSERT_TRUE(Object(p)->GetStatusKeyword(e, keyword));
        const QString id = QString::number(Object(p)->m_nRoverId);
        const QString url = Js(QStringLiteral("rovers['%1'].marker.icon.url").arg(id)).toString();
        EXPECT_TRUE(url.contains(keyword == u"active" ? u"fileName=flag2.png" : u"fileName=bullet.png")) << url.toStdString();
        EXPECT_TRUE(url.endsWith(QStringLiteral("&argb=%1").arg(ColorToArgb(Object(p)->m_crColor)))) << url.toStdString();
        EXPECT_EQ(Js(QStringLiteral("rovers['%1'].state").arg(id)).toString(), keyword);
    }
    // The track and the two stop markers of the history; the flag of this view only is clear.
    const QString second = QString::number(pSecond->m_nRoverId);
    EXPECT_EQ(Js(QStringLiteral("histories['%1'].line.geometry.components.length").arg(second)).toInt(), 12);
    EXPECT_EQ(Js(QStringLiteral("histories['%1'].line.style.strokeColor").arg(second)).toString(),
              ColorToText(pSecond->m_crColor));
    EXPECT_EQ(JsJson(QStringLiteral("histories['%1'].markers.map(function(m){return m.icon.url.split('/').pop();})").arg(second)),
              QJsonArray({"start.png", "end.png"}));
    EXPECT_EQ(Js(QStringLiteral("layerTraj.features.length")).toInt(), 1);
    EXPECT_TRUE(WaitFor([&] { return !(pSecond->m_wChanged & CJsRover::c_wOsmFlag); }, 10000));
    EXPECT_TRUE(pSecond->m_wChanged & CJsRover::c_wYandexFlag);

    // The popup shows the name as text.
    const QString first = QString::number(pFirst->m_nRoverId);
    Js(QStringLiteral("rovers['%1'].marker.events.triggerEvent('click')").arg(first));
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("popup != null")));
    EXPECT_TRUE(Js(QStringLiteral("popup.contentDiv.textContent")).toString().contains(pFirst->m_strName));
    EXPECT_FALSE(Js(QStringLiteral("popup.contentDiv.querySelector('b') != null")).toBool());

    // A vehicle without a position keeps its marker where it was; an unchecked one loses it.
    const QString third = QString::number(Object(rovers[2])->m_nRoverId);
    const QVariant before = Js(QStringLiteral("rovers['%1'].marker.lonlat.lat").arg(third));
    rovers[2]->GetTrack()->m_aRecent.front().lat = 0;
    rovers[0]->m_nCheck = 0;
    m_app->PostUpdateMarkers(1);
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("Object.keys(rovers).length == %1").arg(n - 1)));
    EXPECT_EQ(Js(QStringLiteral("rovers['%1'].marker.lonlat.lat").arg(third)), before);
    EXPECT_FALSE(Js(QStringLiteral("'%1' in rovers").arg(first)).toBool());
    // Only 1 and 2 redraw.
    EXPECT_FALSE(m_pView->OnUpdateMarkers(3));
    EXPECT_TRUE(m_pView->OnUpdateMarkers(2));
}

// A thinning changed in the settings reaches the open tab: the shown history is sent again,
// thinned the new way.
TEST_F(OsmViewTest, ANewThinningSendsTheShownHistoryAgain)
{
    ShowOsmTab();
    const auto rovers = Rovers();
    ASSERT_GE(rovers.size(), 2u);
    PlaceRovers();
    CVisGpsRover* pObject = Object(rovers[1]);
    CRoverTrack* pTrack = rovers[1]->GetTrack();
    // 12 fixes 200 m apart.
    const CMapEpoch start = FixAt(0.5f, 0.5f, 1699990000);
    pTrack->m_aHistory.clear();
    for (int i = 0; i < 12; ++i)
    {
        CMapEpoch e = start;
        e.t = CTime32(start.t.GetTime() + 60 * i);
        e.lat = float(start.lat + i * 200.0 / 111320.0);
        pTrack->m_aHistory.push_back(e);
    }
    pObject->OnTrackChanged(IRoverTrackView::TC_HISTORY);
    const double dOld = theSettings.m_values.map.dThinning;
    ASSERT_DOUBLE_EQ(m_pView->GetThinning(), dOld);
    m_app->PostUpdateMarkers(1);
    const QString id = QString::number(pObject->m_nRoverId);
    const QString points = QStringLiteral("histories['%1'].line.geometry.components.length").arg(id);
    ASSERT_TRUE(WaitJs(m_pView->page(), points + QStringLiteral(" == 12")));
    ASSERT_TRUE(WaitFor([&] { return !(pObject->m_wChanged & CJsRover::c_wOsmFlag); }, 10000));

    // 500 m keeps the fixes 0, 3, 6 and 9 and always the last.
    theSettings.m_values.map.dThinning = 500;
    m_app->ApplySettings();
    EXPECT_DOUBLE_EQ(m_pView->GetThinning(), 500);
    EXPECT_TRUE(WaitJs(m_pView->page(), points + QStringLiteral(" == 5")));
    // The same value again sends nothing new.
    EXPECT_TRUE(WaitFor([&] { return !(pObject->m_wChanged & CJsRover::c_wOsmFlag); }, 10000));
    m_app->ApplySettings();
    EXPECT_FALSE(pObject->m_wChanged & CJsRover::c_wOsmFlag);
    theSettings.m_values.map.dThinning = dOld;
}

// Commands before the page has loaded: ten redraws leave one, rectangles only the latest; both
// run once the page is attached with the tab shown. A hidden tab neither draws nor queues.
TEST_F(OsmViewTest, CommandsWaitForThePageAndTheTab)
{
    ASSERT_FALSE(m_pView->IsAttached());
    m_pTabs->setCurrentIndex(1);
    for (int i = 0; i < 10; ++i)
        m_pView->ShowRovers(m_app->GetGpsDb());
    const CF2DRectF area = m_app->GetMapView()->GetController().m_rcGeoView;
    ASSERT_GT(area.width, 0.f);
    const CF2DRectF rects[] = {{area.x, area.y, area.width / 2, area.height / 2},
                               {area.x + area.width / 2, area.y, area.width / 2, area.height / 2},
                               {area.x + area.width / 4, area.y + area.height / 4, area.width / 4, area.height / 4}};
    for (const CF2DRectF& rc : rects)
        m_pView->ShowArea(rc);
    if (!m_pView->IsAttached())
    {
        const auto& q = m_pView->PendingCommands();
        EXPECT_EQ(std::count_if(q.begin(), q.end(), [](const auto& c) { return c.type == 1; }), 1);
        ASSERT_EQ(std::count_if(q.begin(), q.end(), [](const auto& c) { return c.type == 0; }), 1);
        EXPECT_EQ(q.back().type, 0);
        EXPECT_EQ(q.back().lon0, rects[2].x);
    }
    ASSERT_TRUE(WaitFor([&] { return m_pView->IsAttached() && m_pView->PendingCommands().empty(); }, 60000));
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("isOsmLoaded")));
    // The page shows the last rectangle (OpenLayers fits it into whole zoom levels).
    ASSERT_TRUE(WaitFor([&] { return Contains(PageRect(), rects[2], 1e-4f); }, 30000));
    EXPECT_FALSE(Contains(rects[2], PageRect(), 1e-4f) && PageRect().width < rects[2].width / 2);

    m_pTabs->setCurrentIndex(0);
    EXPECT_FALSE(m_pView->IsActive());
    m_pView->ShowRovers(m_app->GetGpsDb());
    EXPECT_TRUE(m_pView->PendingCommands().empty());
    m_pView->ShowArea(rects[0]);
    EXPECT_EQ(m_pView->PendingCommands().size(), 1u);
}

// The "Orvo" tab hands its area to the web tab, and takes the web tab's area when shown again.
TEST_F(OsmViewTest, TheAreaGoesBothWaysWithTheMapTab)
{
    ShowOsmTab();
    m_pTabs->setCurrentIndex(0);
    COrvoView* pMap = m_app->GetMapView();
    const CF2DRectF area = pMap->GetController().m_rcGeoView;
    // The map shows a quarter of its area; the web tab takes it over when shown.
    const CF2DRectF quarter{area.x + area.width / 4, area.y + area.height / 4, area.width / 4, area.height / 4};
    const CGeoMapping* pGeo = m_app->GetGpsDb()->GetGeoMapping();
    pMap->GetController().ShowRect(pGeo->GeoRectToMap(quarter.x, quarter.y, quarter.width, quarter.height), quarter);
    const CF2DRectF shown = pMap->GetController().m_rcGeoView;
    m_pTabs->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([&] { return Contains(PageRect(), shown, 1e-4f); }, 30000));
    EXPECT_LT(PageRect().width, area.width);

    // The page moves elsewhere; the map tab takes that area over when it is shown.
    const CF2DRectF other{area.x + area.width / 2, area.y + area.height / 2, area.width / 8, area.height / 8};
    m_pView->ShowArea(other);
    ASSERT_TRUE(WaitFor([&] { return Contains(PageRect(), other, 1e-4f); }, 30000));
    const CF2DRectF page = PageRect();
    m_pTabs->setCurrentIndex(0);
    ASSERT_TRUE(WaitFor([&] {
        const CF2DRectF rc = pMap->GetController().m_rcGeoView;
        return std::fabs(rc.x + rc.width / 2 - (page.x + page.width / 2)) < page.width / 10 &&
               std::fabs(rc.y + rc.height / 2 - (page.y + page.height / 2)) < page.height / 10;
    }, 30000));
}

// The tab's first show, its page loaded while hidden (as at every start): the map's area fills
// the page as near as OpenLayers' whole zoom levels allow, not a corner of a far view.
TEST_F(OsmViewTest, TheFirstShowFitsTheMapsArea)
{
    ASSERT_TRUE(WaitFor([&] { return m_pView->IsAttached(); }, 60000));
    const CF2DRectF area = m_app->GetMapView()->GetController().m_rcGeoView;
    ASSERT_GT(area.width, 0.f);
    m_pTabs->setCurrentIndex(1);
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("isOsmLoaded")));
    auto fitted = [&] {
        const CF2DRectF page = PageRect();
        return Contains(page, area, 1e-4f) && (page.width < 2.5f * area.width || page.height < 2.5f * area.height);
    };
    EXPECT_TRUE(WaitFor(fitted, 30000)) << PageRect().width << " x " << PageRect().height << " for " << area.width
                                        << " x " << area.height;
}

// Every request the views made stayed with the fake server: the guard had nothing to block.
TEST_F(OsmViewTest, NoRequestLeavesTheMachine)
{
    ShowOsmTab();
    PlaceRovers();
    m_app->PostToGpsWindows();
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("Object.keys(rovers).length > 0")));
    EXPECT_EQ(GetWebRequestGuard()->GetBlockedCount(), m_nBlockedBefore)
        << GetWebRequestGuard()->GetLastBlocked().join(u' ').toStdString();
    const QVariantList requests = FakeMapPage::Get().Requests();
    EXPECT_FALSE(requests.isEmpty());
    for (const QVariant& r : requests)
        EXPECT_EQ(r.toMap().value(QStringLiteral("host")).toString(), FakeMapPage::Get().Address());
}

// A click on a stop's label in the tree moves the shown web tab to the stop and marks it.
TEST_F(OsmViewTest, ASegmentClickMovesTheShownWebTab)
{
    ShowOsmTab();
    CGpsRoverInfo* pRover = Rovers().front();
    auto pQuery = std::make_unique<CGpsCondition>();
    CGpsCondition* pCondition = pQuery.get();
    pCondition->m_pParent = pRover;
    pCondition->bRelative = 0;
    pCondition->tTo = CTime32::GetCurrentTime();
    pCondition->tFrom = CTime32(pCondition->tTo.GetTime() - 4 * 86400);
    pCondition->m_nCheck = 1;
    pRover->m_aConditions.push_back(std::move(pQuery));
    CGpsDlg* pDlg = m_app->GetGpsDlg();
    ASSERT_NE(pDlg, nullptr);
    pDlg->View().FillTree();
    pRover->LoadCondition(pCondition, false, nullptr);
    const CTreeCursor roverItem = pDlg->View().FindNodeItem(pRover, {}, true);
    ASSERT_FALSE(roverItem.IsNull());
    pDlg->View().UpdateRoverItem(roverItem);
    const auto& segs = pRover->GetTrack()->m_aSegments;
    ASSERT_FALSE(segs.empty());
    // A stop in the middle of the history, and its item under the query.
    size_t nStop = segs.size();
    for (size_t i = 1; i + 1 < segs.size() && nStop == segs.size(); ++i)
        if (segs[i].eType == CTrajSegment::TS_PARKING || segs[i].eType == CTrajSegment::TS_STOP)
            nStop = i;
    ASSERT_LT(nStop, segs.size());
    CTreeCursor item = roverItem.GetChild().GetChild();
    for (size_t i = 0; i < nStop && !item.IsNull(); ++i)
        item = item.GetNext();
    ASSERT_FALSE(item.IsNull());
    ASSERT_EQ(CGpsTreeView::NodeOf(item), &segs[nStop]);
    const CF2DRectF before = PageRect();
    pDlg->Commands().OnSegmentClick(item);
    ASSERT_TRUE(WaitFor([&] { return PageRect().width < before.width / 4; }, 30000));
    const CF2DRectF after = PageRect();
    const double lon = segs[nStop].lonAvg, lat = segs[nStop].latAvg;
    EXPECT_TRUE(after.x <= lon && lon <= after.x + after.width && after.y <= lat && lat <= after.y + after.height);
    const CVisGpsRover::CTrajMarker& marker = Object(pRover)->m_aMarkers.front();
    if (marker.nKind == 2)
    {
        EXPECT_TRUE(WaitJs(m_pView->page(), QStringLiteral("trajMarker != null")));
    }
}

// A page call's failure is logged on one line, whatever line breaks its text holds.
TEST_F(OsmViewTest, AFailureTextWithLineBreaksIsOneLogLine)
{
    ShowOsmTab();
    Js(QStringLiteral("ShowRectArea = function () { throw new Error('bad\\r\\n01.01.01 00:00:00: forged line'); }; 1"));
    m_pView->ShowArea(m_app->GetMapView()->GetController().m_rcGeoView);
    const QString strLine = QStringLiteral("CGoogleView:: Can't show rect: bad\\r\\n01.01.01 00:00:00: forged line\r\n");
    EXPECT_TRUE(WaitFor([&] { return Cp1251Decode(ReadFileBytes(g_strLogFile)).contains(strLine); }, 30000))
        << Cp1251Decode(ReadFileBytes(g_strLogFile)).toStdString();
    EXPECT_FALSE(Cp1251Decode(ReadFileBytes(g_strLogFile)).contains(QStringLiteral("\n01.01.01 00:00:00: forged")));
}

namespace
{
// The program as it runs without a map-page server: the OSM tab shows the built-in page from the
// start directory with the system's OpenLayers; the fake serves the tiles only.
class OsmBuiltInPageTest : public OsmViewTest
{
protected:
    bool WithMapPageServer() const override { return false; }
};
}  // namespace

// The built-in page loads its library and the fake's tiles, and its script still reads no other
// file of the disk: neither by a file address nor by another name where the library comes from.
TEST_F(OsmBuiltInPageTest, TheLibraryLoadsAndNoOtherFile)
{
    ShowOsmTab();
    EXPECT_EQ(m_pView->PageUrl(), QUrl::fromLocalFile(QDir(Dir()).filePath(QStringLiteral("Google2.htm"))));
    EXPECT_EQ(Js(QStringLiteral("typeof OpenLayers.Map")).toString(), QStringLiteral("function"));
    EXPECT_EQ(Js(QStringLiteral("document.getElementById('fault').textContent")).toString(), QString());
    ASSERT_TRUE(WaitFor([] {
        for (const QVariant& r : FakeMapPage::Get().Requests())
            if (r.toMap().value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/tiles/")))
                return true;
        return false;
    }, 30000));
    for (const QVariant& r : FakeMapPage::Get().Requests())
        EXPECT_EQ(r.toMap().value(QStringLiteral("host")).toString(), FakeMapPage::Get().Address());

    const QString strSecret = Path(QStringLiteral("Gps/client.key"));
    QDir().mkpath(Path(QStringLiteral("Gps")));
    WriteFileBytes(strSecret, "TOP-SECRET-KEY");
    const QString strSecretUrl = QUrl::fromLocalFile(strSecret).toString();
    const QString strLibraryFolder = QStringLiteral("file:///usr/share/javascript/openlayers/");
    Js(QStringLiteral(R"JS(
        window.reads = {};
        var read = function (way, url) {
            fetch(url).then(function (r) { return r.text(); })
                .then(function (t) { reads[way] = t.slice(0, 40); }, function () { reads[way] = "refused"; });
        };
        read("file", "%1");
        read("library folder", "%2OpenLayers.light.js");
        var load = function (way, src) {
            var s = document.createElement("script");
            s.onload = function () { reads[way] = "loaded"; };
            s.onerror = function () { reads[way] = "refused"; };
            s.src = src;
            document.head.appendChild(s);
        };
        load("the library", "orvo-lib:OpenLayers.js");
        load("another name", "orvo-lib:OpenLayers.light.js");
        load("a path", "orvo-lib:../openlayers/OpenLayers.light.js");
        load("a full path", "orvo-lib:%3");
        load("an escaped path", "orvo-lib:" + encodeURIComponent("../../etc/passwd"));
        var f = document.createElement("iframe");
        f.onload = function () {
            try { reads.frame = String(f.contentDocument.body.textContent); } catch (e) { reads.frame = "refused"; }
        };
        f.src = "%1";
        document.body.appendChild(f);
        1)JS")
           .arg(strSecretUrl, strLibraryFolder, strSecret));
    const QStringList ways = {QStringLiteral("file"),       QStringLiteral("library folder"), QStringLiteral("the library"),
                              QStringLiteral("another name"), QStringLiteral("a path"),       QStringLiteral("a full path"),
                              QStringLiteral("an escaped path")};
    QStringList waits;
    for (const QString& way : ways)
        waits << QStringLiteral("reads['%1'] !== undefined").arg(way);
    ASSERT_TRUE(WaitJs(m_pView->page(), waits.join(QStringLiteral(" && "))));
    for (const QString& way : ways)
        EXPECT_EQ(Js(QStringLiteral("reads['%1']").arg(way)).toString(),
                  way == u"the library" ? QStringLiteral("loaded") : QStringLiteral("refused"))
            << way.toStdString();
    // A frame of the file may load or not; its text is never the page's to read.
    QTest::qWait(1000);
    EXPECT_FALSE(Js(QStringLiteral("String(reads.frame)")).toString().contains(QStringLiteral("SECRET")));
}

// A built-in page whose library is missing says so in its tab, in Russian.
TEST_F(OsmBuiltInPageTest, AMissingLibraryIsToldInTheTab)
{
    CWebMapConfig config;
    config.strStartDir = Path(QStringLiteral("other"));
    QDir().mkpath(config.strStartDir);
    config.strOsmTiles = FakeMapPage::Get().Url(QStringLiteral("/tiles/")).toString() + QStringLiteral("${z}/${x}/${y}.png");
    config.strOsmLibrary = Path(QStringLiteral("missing/OpenLayers.js"));
    CGoogleView view(config, nullptr);
    view.resize(400, 300);
    view.show();
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitFor([&] { return view.IsAttached(); }, 60000));
    ASSERT_TRUE(WaitJs(view.page(), QStringLiteral("document.getElementById('fault').textContent.length > 0")));
    EXPECT_EQ(RunJs(view.page(), QStringLiteral("document.getElementById('fault').textContent")).toString(),
              QStringLiteral("Карта OpenStreetMap недоступна: не загрузилась библиотека OpenLayers (%1).")
                  .arg(config.strOsmLibrary));
    EXPECT_FALSE(RunJs(view.page(), QStringLiteral("isOsmLoaded")).toBool());
}

// Tiles that do not load are said in the tab, in Russian, over the map; a view that then loads
// whole takes the words away.
TEST_F(OsmBuiltInPageTest, TilesThatDoNotLoadAreToldInTheTab)
{
    CWebMapConfig config;
    config.strStartDir = Path(QStringLiteral("other"));
    QDir().mkpath(config.strStartDir);
    config.strOsmTiles = FakeMapPage::Get().Url(QStringLiteral("/missing/")).toString() + QStringLiteral("${z}/${x}/${y}.png");
    CGoogleView view(config, nullptr);
    view.resize(600, 400);
    view.show();
    view.raise();
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitFor([&] { return view.IsAttached(); }, 60000));
    ASSERT_TRUE(WaitJs(view.page(), QStringLiteral("isOsmLoaded")));
    const QString fault = QStringLiteral("document.getElementById('fault').textContent");
    ASSERT_TRUE(WaitJs(view.page(), fault + QStringLiteral(".length > 0")));
    EXPECT_EQ(RunJs(view.page(), fault).toString(),
              QStringLiteral("Карта OpenStreetMap: не загрузились тайлы (%1).").arg(config.strOsmTiles));
    // The words are on the screen: dark text at the top of the tab.
    const QRect band(0, 0, 600, 50);
    EXPECT_TRUE(WaitFor([&] { return DarkPixelsOnScreen(&view, band) > 60; }, 30000)) << DarkPixelsOnScreen(&view, band);

    // The tiles' server answers again; the next view loads whole.
    RunJs(view.page(), QStringLiteral("map.layers[0].url = ['%1${z}/${x}/${y}.png']; map.zoomIn(); 1")
                           .arg(FakeMapPage::Get().Url(QStringLiteral("/tiles/")).toString()));
    EXPECT_TRUE(WaitJs(view.page(), fault + QStringLiteral(" === ''")));
    EXPECT_EQ(RunJs(view.page(), QStringLiteral("getComputedStyle(document.getElementById('fault')).display")).toString(),
              QStringLiteral("none"));
}
