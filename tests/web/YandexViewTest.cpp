// The "Yandex" tab on a stand-in of the map API, from the application object: redraws that wait
// for the hidden tab, the page's narrow areas, window.external, alerts, the missing context
// menu (real X input), control points and routes, and the marker posts of the application.

#include "WebAppFixture.h"

#include "core/Cp1251.h"
#include "core/Log.h"
#include "dialogs/DialogHooks.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"
#include "web/GoogleView.h"
#include "web/YandexView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
// Sets how the fake serves the map API from now on: "ready", "hold" or "fail".
void SetApiMode(const char* szMode)
{
    QNetworkAccessManager nam;
    QNetworkReply* pReply = nam.get(QNetworkRequest(FakeMapPage::Get().Url(QStringLiteral("/__ymaps?mode=") + szMode)));
    WaitFor([&] { return pReply->isFinished(); }, 10000);
    pReply->deleteLater();
}

class YandexViewTest : public WebAppTest
{
protected:
    bool WithYandex() const override { return true; }
    // How the fake serves the map API when the program starts.
    virtual const char* StartApiMode() const { return "ready"; }
    void SetUp() override
    {
        SetApiMode(StartApiMode());
        // Boxes are taken from the start on.
        CDialogTestHooks hooks;
        hooks.fnMessageBox = [this](const CMessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        };
        SetDialogTestHooks(hooks);
        WebAppTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(m_pTabs->count(), 3);
        m_pView = qobject_cast<CYandexView*>(m_pTabs->widget(2));
        ASSERT_NE(m_pView, nullptr);
        EXPECT_EQ(m_app->GetWebTabs().GetMadeYandexView(), m_pView);
        EXPECT_EQ(GetYandexView(*m_app), m_pView);
    }
    void TearDown() override
    {
        SetDialogTestHooks({});
        WebAppTest::TearDown();
        SetApiMode("ready");
    }
    void WaitReady()
    {
        ASSERT_TRUE(WaitFor([&] { return m_pView->IsAttached() && m_pView->IsMapReady(); }));
        EXPECT_EQ(m_app->GetWebTabs().GetYandexView(), m_pView);
    }
    QVariant Js(const QString& script) { return RunJs(m_pView->page(), script); }
    QJsonValue JsJson(const QString& expr)
    {
        const QString text = Js(QStringLiteral("JSON.stringify(") + expr + u')').toString();
        return QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8()).array().at(0);
    }
    // Page functions record their calls in __calls.
    void RecordCalls(const QStringList& names)
    {
        Js(QStringLiteral("window.__calls = []; %1.forEach(function (n) { var f = window[n]; window[n] = function () "
                          "{ __calls.push(n); return f.apply(this, arguments); }; }); 1")
               .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact))));
    }
    std::vector<int> QueueTypes() const
    {
        std::vector<int> a;
        for (const auto& c : m_pView->PendingCommands())
            a.push_back(c.type);
        return a;
    }

    CYandexView* m_pView = nullptr;
    std::vector<CMessageBoxRequest> m_boxes;
};

// A view that counts the posts it gets.
class CountingView : public QWidget, public IWebMapView
{
public:
    bool OnUpdateMarkers(int nType) override
    {
        types.push_back(nType);
        return true;
    }
    void ShowArea(const CF2DRectF&) override {}
    void GetRectArea(std::function<void(const CF2DRectF&)> fn) override { fn({}); }
    void OnActivateView(bool, QWidget*) override {}
    std::vector<int> types;
};
}  // namespace

// Redraws asked while the tab is hidden wait, each kind once, and run in their order when the
// tab is shown.
TEST_F(YandexViewTest, HiddenRedrawsRunInOrderWhenTheTabIsShown)
{
    WaitReady();
    RecordCalls({"OnBeginUpdateCtrlPoints", "OnBeginUpdateRoutes", "OnBeginUpdateMarkers", "ShowRectArea"});
    for (int i = 0; i < 3; ++i)
        m_app->PostToGpsWindows();
    ASSERT_TRUE(WaitFor([&] { return QueueTypes() == std::vector<int>{2, 3, 1}; }, 10000));
    m_pTabs->setCurrentIndex(2);
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("__calls.length >= 4")));
    // The area of the map tab first (its activation), then what waited.
    EXPECT_EQ(JsJson(QStringLiteral("__calls")),
              QJsonArray({"ShowRectArea", "OnBeginUpdateCtrlPoints", "OnBeginUpdateRoutes", "OnBeginUpdateMarkers"}));
    EXPECT_TRUE(m_pView->PendingCommands().empty());
    // The vehicles are on the page, their tracks left alone when they go.
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("colRovers !== undefined")));
}

// The page honours the first area it gets and widens an axis narrower than 0.1 degree.
TEST_F(YandexViewTest, NarrowAreasAreWidenedToATenthOfADegree)
{
    m_pTabs->setCurrentIndex(2);
    WaitReady();
    struct Case
    {
        CF2DRectF rc;  // lon, lat, width, height
        double dLatSpan, dLonSpan;
    } const cases[] = {{{37.0f, 55.0f, 2.0f, 0.01f}, 0.1, 2.0}, {{37.0f, 55.0f, 0.01f, 2.0f}, 2.0, 0.1},
                       {{37.2f, 55.3f, 0.5f, 0.4f}, 0.4, 0.5}};
    int nCalls = Js(QStringLiteral("ymapsStub.setBoundsCalls.length")).toInt();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dLatSpan);
        m_pView->ShowArea(c.rc);
        ++nCalls;
        ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("ymapsStub.setBoundsCalls.length == %1").arg(nCalls)));
        const QJsonObject call = JsJson(QStringLiteral("ymapsStub.setBoundsCalls[%1]").arg(nCalls - 1)).toObject();
        const QJsonArray b = call[QStringLiteral("bounds")].toArray();
        EXPECT_NEAR(b[1][0].toDouble() - b[0][0].toDouble(), c.dLatSpan, 1e-5);
        EXPECT_NEAR(b[1][1].toDouble() - b[0][1].toDouble(), c.dLonSpan, 1e-5);
        EXPECT_NEAR((b[0][0].toDouble() + b[1][0].toDouble()) / 2, c.rc.y + c.rc.height / 2, 1e-5);
        EXPECT_TRUE(call[QStringLiteral("options")][QStringLiteral("preciseZoom")].toBool());
    }
    // While the map still moves, another area is dropped by the page.
    Js(QStringLiteral("ymapsStub.holdBounds = true"));
    m_pView->ShowArea({37.0f, 55.0f, 1.0f, 1.0f});
    m_pView->ShowArea({38.0f, 56.0f, 1.0f, 1.0f});
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("ymapsStub.setBoundsCalls.length == %1").arg(nCalls + 1)));
    EXPECT_EQ(RunJs(m_pView->page(), QStringLiteral("ymapsStub.setBoundsCalls.length")).toInt(), nCalls + 1);
}

// window.external answers IsOrvo and takes trace; alerts come captioned "ULMO"; a trace with
// line breaks is one line of the debug log.
TEST_F(YandexViewTest, ExternalAndAlerts)
{
    WaitReady();
    EXPECT_TRUE(Js(QStringLiteral("window.external.IsOrvo() === true && !!window.external.IsOrvo && "
                                  "window.external.IsOrvo == true && bIsOrvo"))
                    .toBool());
    EXPECT_TRUE(Js(QStringLiteral("window.external.trace(); window.external.trace(5); "
                                  "window.external.SaveYandexParams('p', 3); typeof window.external.isorvo === 'undefined'"))
                    .toBool());
    g_nDebugLevel = 1;
    Js(QStringLiteral("window.external.trace('первая\\n01.01.01 00:00:00: вторая'); 1"));
    const QString strLine = QStringLiteral("CYandexView trace: первая\\n01.01.01 00:00:00: вторая\r\n");
    const bool bTraced = WaitFor([&] { return Cp1251Decode(ReadFileBytes(g_strLogFile)).contains(strLine); }, 10000);
    g_nDebugLevel = 0;
    EXPECT_TRUE(bTraced) << Cp1251Decode(ReadFileBytes(g_strLogFile)).toStdString();
    Js(QStringLiteral("alert('Привет <b>')"));
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); }, 10000));
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Привет <b>"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("ULMO"));
}

// The page's scripts see window.external with its three names and no object of the program:
// no channel, no Qt member to call or property to write.
TEST_F(YandexViewTest, ThePageSeesOnlyTheBridgesOwnMembers)
{
    WaitReady();
    auto* pExternal = m_pView->findChild<CImpIDispatch*>();
    ASSERT_NE(pExternal, nullptr);
    const QString strName = pExternal->objectName();
    EXPECT_EQ(JsJson(QStringLiteral("Object.getOwnPropertyNames(window.external).sort()")),
              QJsonArray({"IsOrvo", "SaveYandexParams", "trace"}));
    EXPECT_EQ(Js(QStringLiteral("typeof qt + ' ' + typeof QWebChannel")).toString(), QStringLiteral("undefined undefined"));
    // What a script could try: the names of Qt's members on the bridge, and the call event
    // with names other than the bridge's own.
    Js(QStringLiteral(R"JS(
        ["objectName", "deleteLater", "destroyed", "objectNameChanged"].forEach(function (n) {
            try { window.external[n] = "renamed"; } catch (e) {}
        });
        ["objectName", "setObjectName", "deleteLater", "__proto__"].forEach(function (n) {
            document.dispatchEvent(new CustomEvent("orvo-external-call", { detail: JSON.stringify([n, "renamed"]) }));
        });
        1)JS"));
    EXPECT_EQ(Js(QStringLiteral("typeof window.external.objectName")).toString(), QStringLiteral("undefined"));
    // The call event still carries the bridge's own calls; nothing renamed the object.
    g_nDebugLevel = 1;
    Js(QStringLiteral("window.external.trace('after'); 1"));
    const bool bTraced = WaitFor(
        [&] { return Cp1251Decode(ReadFileBytes(g_strLogFile)).contains(QStringLiteral("CYandexView trace: after")); },
        10000);
    g_nDebugLevel = 0;
    EXPECT_TRUE(bTraced);
    EXPECT_EQ(pExternal->objectName(), strName);
    EXPECT_EQ(m_pView->findChild<CImpIDispatch*>(), pExternal);
}

// A map API that does not load: the tab says so in Russian, the log once per page, and no box
// comes up, neither at the start nor when the dispatcher opens the tab.
TEST_F(YandexViewTest, AMissingApiIsToldInTheTabOnly)
{
    WaitReady();
    SetApiMode("fail");
    m_pView->OnInitialUpdate();
    const QString strFault = QStringLiteral("Карта Яндекса недоступна: API Яндекс.Карт не загрузился");
    ASSERT_TRUE(WaitFor([&] { return !m_pView->ApiFault().isEmpty(); }, 30000));
    EXPECT_TRUE(m_pView->ApiFault().startsWith(strFault)) << m_pView->ApiFault().toStdString();
    // The API's own reason joins the one message.
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("document.getElementById('fault').textContent.indexOf('Invalid API key') >= 0")));
    EXPECT_EQ(Js(QStringLiteral("document.getElementById('fault').textContent")).toString(),
              strFault + QStringLiteral(" (Invalid API key)."));
    EXPECT_FALSE(m_pView->IsMapReady());
    auto logLines = [] {
        return Cp1251Decode(ReadFileBytes(g_strLogFile)).count(QStringLiteral("CYandexView: the map API did not load"));
    };
    EXPECT_EQ(logLines(), 1);
    m_pTabs->setCurrentIndex(2);
    EXPECT_TRUE(WaitFor([&] { return m_pView->isVisible(); }, 10000));
    // The next start of the page in the same session: the tab explains again.
    m_pView->OnInitialUpdate();
    ASSERT_TRUE(WaitFor([&] { return !m_pView->ApiFault().isEmpty() && logLines() == 2; }, 30000));
    QTest::qWait(1500);
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text.toStdString();
}

// A start without the map API (the service unreachable): no box for the tab the dispatcher
// did not open.
class YandexOfflineStartTest : public YandexViewTest
{
protected:
    const char* StartApiMode() const override { return "fail"; }
};

TEST_F(YandexOfflineStartTest, NoBoxAtTheStart)
{
    ASSERT_TRUE(WaitFor([&] { return !m_pView->ApiFault().isEmpty(); }, 30000));
    QTest::qWait(1500);
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text.toStdString();
    EXPECT_NE(m_pTabs->currentIndex(), 2);
}

// A right click (real X input) opens the OSM tab's menu but none on the Yandex tab.
TEST_F(YandexViewTest, TheYandexTabHasNoContextMenu)
{
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay)
        GTEST_SKIP() << "no X server";
    WaitReady();
    auto* pOsm = qobject_cast<CGoogleView*>(m_pTabs->widget(1));
    ASSERT_NE(pOsm, nullptr);
    GetMainFrame()->activateWindow();
    auto rightClick = [&](QWidget* pWidget) {
        const QPoint pt = pWidget->mapToGlobal(pWidget->rect().center());
        XTestFakeMotionEvent(pDisplay, -1, pt.x(), pt.y(), CurrentTime);
        XTestFakeButtonEvent(pDisplay, 3, True, CurrentTime);
        XTestFakeButtonEvent(pDisplay, 3, False, CurrentTime);
        XFlush(pDisplay);
    };
    const QString count = QStringLiteral("document.addEventListener('contextmenu', function () { window.__ctx = "
                                         "(window.__ctx || 0) + 1; }); window.__ctx = 0; 1");
    m_pTabs->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([&] { return pOsm->IsAttached(); }));
    RunJs(pOsm->page(), count);
    rightClick(pOsm);
    EXPECT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 20000));
    if (QWidget* pPopup = QApplication::activePopupWidget())
        pPopup->close();

    m_pTabs->setCurrentIndex(2);
    RunJs(m_pView->page(), count);
    rightClick(m_pView);
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("window.__ctx >= 1"), 20000));
    // The page saw the click; give a menu the same round trip before looking for it.
    RunJs(m_pView->page(), QStringLiteral("1"));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    XCloseDisplay(pDisplay);
}

// Checked control points, areas and routes reach the page; an unchecked route and a control
// point at latitude 0 are handled as the page's contract says.
TEST_F(YandexViewTest, ControlPointsAreasAndRoutes)
{
    m_pTabs->setCurrentIndex(2);
    WaitReady();
    CGpsDb& db = *m_app->GetGpsDb();
    int nPoints = 0, nAreas = 0, nRoutes = 0;
    CGpsCtrlPt* pPoint = nullptr;
    for (const auto& pSet : db.GetCtrlPtSets())
        for (int i = 0; i < pSet->GetChildCount(); ++i)
        {
            CGpsNode* p = pSet->GetChild(i);
            p->m_nCheck = 1;
            if (p->m_nKind == GPSNODE_CTRLPT)
            {
                ++nPoints;
                pPoint = static_cast<CGpsCtrlPt*>(p);
            }
            else if (p->m_nKind == GPSNODE_CTRLAREA)
                ++nAreas;
        }
    CGpsRoute* pRoute = nullptr;
    for (const auto& pSet : db.GetRouteSets())
        for (int i = 0; i < pSet->GetChildCount(); ++i)
            if ((pRoute = dynamic_cast<CGpsRoute*>(pSet->GetChild(i))))
            {
                pRoute->m_nCheck = 1;
                ++nRoutes;
            }
    ASSERT_GT(nPoints, 0);
    ASSERT_GT(nRoutes, 0);
    m_app->PostToGpsWindows();
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("Object.keys(ctrlPoints).length == %1 && "
                                                       "Object.keys(ctrlAreas).length == %2 && Object.keys(routes).length == %3")
                                            .arg(nPoints)
                                            .arg(nAreas)
                                            .arg(nRoutes)));
    const QString id = QString::number(pPoint->m_nID);
    EXPECT_EQ(Js(QStringLiteral("ctrlPoints['%1'].obj.properties.get('hintContent')").arg(id)).toString(),
              QStringLiteral("  Контрольная точка '%1'").arg(pPoint->m_strName.toHtmlEscaped()));
    EXPECT_NEAR(Js(QStringLiteral("ctrlPoints['%1'].obj.geometry.getRadius()").arg(id)).toDouble(), pPoint->m_fRadius, 1e-3);
    EXPECT_EQ(Js(QStringLiteral("routes['%1'].obj.geometry.getCoordinates().length").arg(pRoute->m_nID)).toInt(),
              int(pRoute->GetPoints().size()));

    // The route unchecked goes; the point moved to latitude 0 stays where it was.
    const QVariant centre = Js(QStringLiteral("ctrlPoints['%1'].obj.geometry.getCoordinates()[0]").arg(id));
    pRoute->m_nCheck = 0;
    pPoint->m_ptCentre.y = 0;
    m_app->PostToGpsWindows();
    ASSERT_TRUE(WaitJs(m_pView->page(), QStringLiteral("Object.keys(routes).length == %1").arg(nRoutes - 1)));
    EXPECT_EQ(Js(QStringLiteral("ctrlPoints['%1'].obj.geometry.getCoordinates()[0]").arg(id)), centre);
}

// The application's posts reach each registered view once, as queued calls, and nothing goes
// without a tracking database.
TEST_F(YandexViewTest, PostsReachEachViewOnce)
{
    CountingView osm, yandex;
    m_app->GetWebTabs().SetOsmView(&osm);
    m_app->GetWebTabs().SetYandexView(&yandex);
    m_app->PostToGpsWindows();
    EXPECT_TRUE(osm.types.empty());  // queued, not called at once
    ASSERT_TRUE(WaitFor([&] { return !osm.types.empty() && !yandex.types.empty(); }, 10000));
    m_app->PostUpdateMarkers(1);
    ASSERT_TRUE(WaitFor([&] { return osm.types.size() == 2 && yandex.types.size() == 2; }, 10000));
    EXPECT_EQ(osm.types, (std::vector<int>{2, 1}));
    EXPECT_EQ(yandex.types, (std::vector<int>{2, 1}));

    COrvoApp bare;
    bare.GetWebTabs().SetOsmView(&osm);
    bare.PostToGpsWindows();
    // A call queued after the post runs after anything the post queued.
    bool bLater = false;
    QMetaObject::invokeMethod(&osm, [&bLater] { bLater = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return bLater; }, 10000));
    EXPECT_EQ(osm.types.size(), 2u);
}

// A map API that cannot be reached at all (offline) gives no reason of its own: the tab shows
// the message by itself, on the screen.
TEST_F(YandexViewTest, AnUnreachableApiIsShownInTheTab)
{
    CWebMapConfig config;
    config.strStartDir = Path(QStringLiteral("other"));
    QDir().mkpath(config.strStartDir);
    config.urlYandexApi = QUrl(QStringLiteral("http://127.0.0.1:9"));
    CYandexView view(config, nullptr);
    view.resize(600, 300);
    view.show();
    view.raise();
    view.OnInitialUpdate();
    const QString strFault = QStringLiteral("Карта Яндекса недоступна: API Яндекс.Карт не загрузился.");
    ASSERT_TRUE(WaitFor([&] { return !view.ApiFault().isEmpty(); }, 60000));
    EXPECT_EQ(view.ApiFault(), strFault);
    EXPECT_EQ(RunJs(view.page(), QStringLiteral("document.getElementById('fault').textContent")).toString(), strFault);
    const QRect band(0, 0, 600, 50);
    EXPECT_TRUE(WaitFor([&] { return DarkPixelsOnScreen(&view, band) > 60; }, 30000)) << DarkPixelsOnScreen(&view, band);
}
