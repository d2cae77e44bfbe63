// What the web tabs keep from their pages and from a browser that cannot run: a page's script
// reads no local file, a server address without a scheme is HTTPS, and a start as root without
// the engine's sandbox switch shows the window with the tabs' explanation instead of ending.

#include "WebAppFixture.h"

#include "core/Cp1251.h"
#include "core/Log.h"
#include "web/GoogleView.h"
#include "web/WebViews.h"

#include <QLabel>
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
