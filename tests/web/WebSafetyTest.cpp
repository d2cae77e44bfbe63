// What the web tabs keep from their pages and from a browser that cannot run: a page's script
// reads no local file, a server address without a scheme is HTTPS, and a start as root without
// the engine's sandbox switch shows the window with the tabs' explanation instead of ending.

#include "WebAppFixture.h"

#include "core/Cp1251.h"
#include "core/Log.h"
#include "web/GoogleView.h"
#include "web/WebViews.h"

#include <QLabel>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace
{
class WebPageFilesTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureWebApp();
    }
};

// A page in the views' own profile, loaded from the start directory as the built-in pages are,
// tries to read a workspace file three ways and send it out; every read is refused.
TEST_F(WebPageFilesTest, APageScriptReadsNoWorkspaceFile)
{
    const QString strSecret = Path(QStringLiteral("Gps/client.key"));
    QDir().mkpath(Path(QStringLiteral("Gps")));
    WriteFileBytes(strSecret, "TOP-SECRET-KEY");
    const QString strSecretUrl = QUrl::fromLocalFile(strSecret).toString();
    const QString strPage = Path(QStringLiteral("Probe.htm"));
    const QString html = QStringLiteral(R"HTML(<!DOCTYPE html><html><head><script>
var results = {};
var url = "%1";
try {
    var x = new XMLHttpRequest();
    x.open("GET", url, false);
    x.send();
    results.xhr = x.responseText;
} catch (e) { results.xhr = "refused"; }
fetch(url).then(function (r) { return r.text(); }).then(function (t) { results.fetch = t; },
                                                       function () { results.fetch = "refused"; });
// A read the browser blocks may never answer: after a while it counts as refused.
setTimeout(function () {
    if (results.fetch === undefined) results.fetch = "no answer";
    if (results.frame === undefined) results.frame = "no answer";
}, 3000);
function probeFrame() {
    var f = document.createElement("iframe");
    f.onload = function () {
        try { results.frame = f.contentDocument.body.textContent; } catch (e) { results.frame = "refused"; }
        if (results.frame === undefined || results.frame === null) results.frame = "refused";
    };
    f.src = url;
    document.body.appendChild(f);
}
</script></head><body onload="probeFrame()">probe</body></html>)HTML")
                             .arg(strSecretUrl);
    WriteFileBytes(strPage, html.toUtf8());
    GetWebRequestGuard()->AllowFile(strPage);

    CWebMapPage page("WebPageFilesTest", nullptr);
    EXPECT_FALSE(page.profile()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
    ASSERT_TRUE(LoadAndWait(&page, QUrl::fromLocalFile(strPage)));
    ASSERT_TRUE(WaitJs(&page, QStringLiteral("results.fetch !== undefined && results.frame !== undefined")));
    for (const char* way : {"xhr", "fetch", "frame"})
    {
        const QString got = RunJs(&page, QStringLiteral("String(results.%1)").arg(QLatin1String(way))).toString();
        EXPECT_FALSE(got.contains(QStringLiteral("TOP-SECRET"))) << way << ": " << got.toStdString();
    }
    // The guard lets the page's own file through by its path, nothing beside it.
    CWebRequestGuard* pGuard = GetWebRequestGuard();
    EXPECT_TRUE(pGuard->IsAllowed(QUrl::fromLocalFile(strPage)));
    EXPECT_TRUE(pGuard->IsAllowed(QUrl::fromLocalFile(Path(QStringLiteral("Gps/../Probe.htm")))));
    EXPECT_FALSE(pGuard->IsAllowed(QUrl(strSecretUrl)));
    EXPECT_FALSE(pGuard->IsAllowed(QUrl::fromLocalFile(Dir())));
    EXPECT_FALSE(pGuard->IsAllowed(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(pGuard->IsAllowed(QUrl(QStringLiteral("file://otherhost") + strPage)));
}

namespace
{
// A page that asks WebRTC for STUN over UDP and TURN over TCP to the listener, and WebTransport
// to its UDP port, every way a script can name a constructor: its own window's, the prefixed
// one, and those of new frames reached through the element, window[i], the parser, innerHTML,
// a script or a handler the parser meets in the same write as the frame, and the frame's own
// script. results.<way> tells what each got.
QString WebRtcProbePage(const LocalListener& to)
{
    return QStringLiteral(R"HTML(<!DOCTYPE html><html><head><script>
var results = {};
var config = { iceServers: [{ urls: "stun:127.0.0.1:%1" },
                            { urls: "turn:127.0.0.1:%1?transport=tcp", username: "u", credential: "p" }],
               iceCandidatePoolSize: 2 };
function probe(way, w) {
    try {
        var pc = new w.RTCPeerConnection(config);
        pc.createDataChannel("d");
        pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })
            .then(function () { results[way] = "sent"; }, function (e) { results[way] = "failed " + e; });
    } catch (e) { results[way] = "refused"; }
}
probe("page", window);
try { new webkitRTCPeerConnection(config); results.prefixed = "sent"; } catch (e) { results.prefixed = "refused"; }
try { new WebTransport("https://127.0.0.1:%1/"); results.transport = "sent"; } catch (e) { results.transport = "refused"; }
var f = document.createElement("iframe");
document.documentElement.appendChild(f);
probe("element", f.contentWindow);
document.documentElement.appendChild(document.createElement("iframe"));
probe("index", window[1]);
document.write('<iframe src="http://127.0.0.1:9/"></iframe>');
probe("written", window[2]);
var d = document.createElement("div");
d.innerHTML = "<iframe></iframe>";
document.documentElement.appendChild(d);
probe("innerHTML", window[3]);
document.write('<iframe></iframe><script>probe("written script", window[4]);<\/script>');
document.write('<iframe onload="probe(\'written handler\', window[5])"></iframe>');
</script></head><body><iframe src="http://127.0.0.1:9/"></iframe><script>probe("parsed", window[6]);</script>
<iframe srcdoc="<script>try { new RTCPeerConnection(parent.config); parent.results['own script'] = 'sent'; }
catch (e) { parent.results['own script'] = 'refused'; }</script>"></iframe></body></html>)HTML")
        .arg(to.Port());
}
}  // namespace

// A map page's script sends no WebRTC or WebTransport packet, whichever window's constructor it
// takes, to a listener the engine could reach. The same page in a profile without the views'
// guard reaches its own such listener: what the map page sent would have arrived by then.
TEST_F(WebPageFilesTest, APageScriptSendsNoWebRtcPacket)
{
    LocalListener& guarded = AllowedListener(0);
    LocalListener& open = AllowedListener(1);
    ASSERT_TRUE(guarded.IsOk() && open.IsOk());
    const int nGuardedBefore = guarded.Count();
    const int nOpenConnections = open.nConnections, nOpenDatagrams = open.nDatagrams;
    const QString strPage = Path(QStringLiteral("WebRtc.htm"));
    WriteFileBytes(strPage, WebRtcProbePage(guarded).toUtf8());
    GetWebRequestGuard()->AllowFile(strPage);
    CWebMapPage page("WebPageFilesTest", nullptr);
    ASSERT_TRUE(LoadAndWait(&page, QUrl::fromLocalFile(strPage)));
    const QStringList ways = {QStringLiteral("page"),           QStringLiteral("prefixed"),
                              QStringLiteral("transport"),      QStringLiteral("element"),
                              QStringLiteral("index"),          QStringLiteral("written"),
                              QStringLiteral("innerHTML"),      QStringLiteral("written script"),
                              QStringLiteral("written handler"), QStringLiteral("parsed"),
                              QStringLiteral("own script")};
    for (const QString& way : ways)
        EXPECT_EQ(RunJs(&page, QStringLiteral("String(results['%1'])").arg(way)).toString(), QStringLiteral("refused"))
            << way.toStdString();

    const QString strOpen = Path(QStringLiteral("Open.htm"));
    WriteFileBytes(strOpen, WebRtcProbePage(open).toUtf8());
    QWebEngineProfile profile;
    profile.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    QWebEnginePage openPage(&profile);
    ASSERT_TRUE(LoadAndWait(&openPage, QUrl::fromLocalFile(strOpen)));
    EXPECT_TRUE(WaitFor([&] { return open.nConnections > nOpenConnections && open.nDatagrams > nOpenDatagrams; }, 30000))
        << open.nConnections << " " << open.nDatagrams;
    EXPECT_EQ(guarded.Count(), nGuardedBefore);
}

// The guard checks the scheme, the host and the port of every address; the engine's host rules
// carry every allowed host on its own port (an international name in its ASCII form), a domain
// on all of its ports and a proxy, and end by finding no other host.
TEST(WebRequestGuard, SchemeHostAndPortAreChecked)
{
    EnsureWebApp();
    CWebRequestGuard guard;
    guard.AllowServer(QUrl(QStringLiteral("http://maps.orvo.test:8080")));
    guard.AllowServer(QUrl(QStringLiteral("https://api.orvo.test")));
    guard.AllowServer(QUrl(QStringLiteral("https://tiles.orvo.test/${z}/${x}/${y}.png")));
    guard.AllowHttpsHost(QStringLiteral(".yandex.test"));
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://maps.orvo.test:8080/OrvoOsm/Google2.htm", true},
        {"http://MAPS.orvo.test:8080/x", true},
        {"http://maps.orvo.test/x", false},
        {"http://maps.orvo.test:8081/x", false},
        {"https://maps.orvo.test:8080/x", false},
        {"ws://maps.orvo.test:8080/x", false},
        {"https://api.orvo.test/2.1/", true},
        {"https://api.orvo.test:443/2.1/", true},
        {"https://api.orvo.test:8443/2.1/", false},
        {"http://api.orvo.test/2.1/", false},
        {"wss://api.orvo.test/", false},
        {"https://tiles.orvo.test/1/2/3.png", true},
        {"https://yandex.test/x", true},
        {"https://core.maps.yandex.test/x", true},
        {"https://core.maps.yandex.test:444/x", false},
        {"http://core.maps.yandex.test/x", false},
        {"https://notyandex.test/x", false},
        {"ftp://maps.orvo.test:8080/x", false},
        {"data:text/plain,x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guard.IsAllowed(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    guard.AllowServer(QUrl(QStringLiteral("https://MAPS.orvo.test:8080")));
    guard.AllowServer(QUrl(QStringLiteral("https://карты.orvo.test")));
    guard.AllowServer(QUrl(QStringLiteral("http://[::1]:81")));
    guard.AllowProxy(QStringLiteral("proxy.orvo.test"), 3128);
    EXPECT_EQ(guard.FixEngineHostRules(),
              QStringLiteral("MAP maps.orvo.test:8080 maps.orvo.test:8080,MAP api.orvo.test:443 api.orvo.test:443,"
                             "MAP tiles.orvo.test:443 tiles.orvo.test:443,EXCLUDE yandex.test,EXCLUDE *.yandex.test,"
                             "MAP xn--80atti9b.orvo.test:443 xn--80atti9b.orvo.test:443,MAP [::1]:81 [::1]:81,"
                             "MAP proxy.orvo.test:3128 proxy.orvo.test:3128,MAP * ~NOTFOUND"));
}

// A page reaches an allowed server and nothing on another port of the same host, whatever way
// its script asks.
TEST_F(WebPageFilesTest, APageReachesNoOtherPortOfAnAllowedHost)
{
    ASSERT_TRUE(FakeMapPage::Get().IsRunning());
    GetWebRequestGuard()->AllowServer(FakeMapPage::Get().Url(QStringLiteral("/")));
    LocalListener other;
    ASSERT_TRUE(other.IsOk());
    const QString strOther = other.Address();
    const QString strPage = Path(QStringLiteral("Ports.htm"));
    WriteFileBytes(strPage, QStringLiteral(R"HTML(<!DOCTYPE html><html><head><script>
var other = "http://%1", results = {};
function note(way) { return function () { results[way] = "answered"; }; }
fetch(other + "/fetch").then(note("fetch"), function () { results.fetch = "refused"; });
var x = new XMLHttpRequest();
x.onload = note("xhr");
x.onerror = function () { results.xhr = "refused"; };
x.open("GET", other + "/xhr");
x.send();
try { new WebSocket("ws://%1/ws").onerror = function () { results.ws = "refused"; }; } catch (e) { results.ws = "refused"; }
new EventSource(other + "/events");
navigator.sendBeacon(other + "/beacon", "x");
var img = new Image();
img.src = other + "/img.png";
var s = document.createElement("script");
s.src = other + "/script.js";
document.head.appendChild(s);
fetch("%2").then(function (r) { results.allowed = r.status; }, function () { results.allowed = "refused"; });
</script></head><body><iframe src="http://%1/frame"></iframe></body></html>)HTML")
                                  .arg(strOther, FakeMapPage::Get().Url(QStringLiteral("/tiles/1/1/1.png")).toString())
                                  .toUtf8());
    GetWebRequestGuard()->AllowFile(strPage);
    const qint64 nBlockedBefore = GetWebRequestGuard()->GetBlockedCount();
    CWebMapPage page("WebPageFilesTest", nullptr);
    ASSERT_TRUE(LoadAndWait(&page, QUrl::fromLocalFile(strPage)));
    ASSERT_TRUE(WaitJs(&page, QStringLiteral("results.allowed !== undefined && results.fetch !== undefined && "
                                             "results.xhr !== undefined && results.ws !== undefined")));
    EXPECT_EQ(RunJs(&page, QStringLiteral("results.allowed")).toInt(), 200);
    for (const char* way : {"fetch", "xhr", "ws"})
        EXPECT_EQ(RunJs(&page, QStringLiteral("results.%1").arg(QLatin1String(way))).toString(), QStringLiteral("refused"))
            << way;
    EXPECT_EQ(other.Count(), 0);
    ASSERT_TRUE(WaitFor([&] { return GetWebRequestGuard()->GetBlockedCount() >= nBlockedBefore + 8; }));
    QStringList blocked;
    for (const QString& url : GetWebRequestGuard()->GetLastBlocked())
        blocked << QUrl(url).path();
    for (const char* path : {"/fetch", "/xhr", "/ws", "/events", "/beacon", "/img.png", "/script.js", "/frame"})
        EXPECT_TRUE(blocked.contains(QLatin1String(path))) << path << " " << blocked.join(u' ').toStdString();
}

TEST(WebServerAddresses, WithoutASchemeTheyAreHttps)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"maps.orvo.test", "https://maps.orvo.test"},
        {"maps.orvo.test:8080", "https://maps.orvo.test:8080"},
        {"http://maps.orvo.test", "http://maps.orvo.test"},
        {"https://maps.orvo.test/some/path", "https://maps.orvo.test"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerUrl(QString::fromLatin1(c.in)).toString(), QString::fromLatin1(c.out)) << c.in;
}

// The program as a user starts it as root with the web tabs on, without the engine's sandbox
// switch: the main window with both web tabs explaining why, one log line, the map tab works.
class WebAsRootTest : public WebAppTest
{
protected:
    bool WithYandex() const override { return true; }
    void SetUp() override
    {
        if (!WebEngineRunsAsRoot())
        {
            TempDirTest::SetUp();
            GTEST_SKIP() << "not root";
        }
        m_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        m_bHadFlags = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        WebAppTest::SetUp();
    }
    void TearDown() override
    {
        WebAppTest::TearDown();
        if (m_bHadFlags && !m_flags.isEmpty())
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_flags);
    }
    QByteArray m_flags;
    bool m_bHadFlags = false;
};

TEST_F(WebAsRootTest, TheWindowStartsAndTheWebTabsSayWhy)
{
    ASSERT_FALSE(WebEngineBlocker().isEmpty());
    QWidget* pMain = m_app->GetMainWnd();
    ASSERT_NE(pMain, nullptr);
    EXPECT_TRUE(WaitFor([&] { return pMain->isVisible(); }, 30000));
    ASSERT_EQ(m_pTabs->count(), 3);
    for (int i = 1; i < 3; ++i)
    {
        auto* pLabel = qobject_cast<QLabel*>(m_pTabs->widget(i));
        ASSERT_NE(pLabel, nullptr) << i;
        EXPECT_TRUE(pLabel->text().contains(QStringLiteral("root"))) << pLabel->text().toStdString();
        EXPECT_TRUE(pLabel->text().contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox")));
        m_pTabs->setCurrentIndex(i);
        EXPECT_TRUE(WaitFor([&] { return pLabel->isVisible(); }, 10000));
    }
    EXPECT_EQ(m_app->GetWebTabs().GetMadeOsmView(), nullptr);
    EXPECT_EQ(m_app->GetWebTabs().GetMadeYandexView(), nullptr);
    m_pTabs->setCurrentIndex(0);
    const QString log = Cp1251Decode(ReadFileBytes(g_strLogFile));
    EXPECT_EQ(log.count(QStringLiteral("the browser engine refuses to run as root")), 1) << log.toStdString();
    // The program never switched the sandbox off by itself.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
}
}  // namespace
