#include "WebMapPage.h"

#include "ScriptDispatch.h"
#include "core/Log.h"
#include "shell/AppSettings.h"
#include "shell/OrvoApp.h"
#include "shell/ServerAddresses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace
{
QString FromEnv(const char* szEnv, const char* szDefault)
{
    const QByteArray v = qgetenv(szEnv);
    return v.isNull() ? QString::fromUtf8(szDefault) : QString::fromUtf8(v);
}

// Hosts the real Yandex map reaches besides its API server (tiles, scripts, styles).
const char c_szYandexHosts[] = ".yandex.ru,.yandex.net,.yastatic.net";
}  // namespace

QUrl ServerUrl(const QString& strAddress)
{
    const QString s = strAddress.trimmed();
    if (s.isEmpty())
        return {};
    QUrl url(s.contains(QStringLiteral("://")) ? s : QStringLiteral("https://") + s);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    url.setPath(QString());
    return url;
}

CWebMapConfig MakeWebMapConfig()
{
    CWebMapConfig c;
    if (COrvoApp* pApp = GetApp())
        c.strStartDir = pApp->GetStartDir();
    c.urlMapServer = ServerUrl(FromEnv(ServerAddresses::c_szMapPageServerEnv, ServerAddresses::c_szMapPageServer));
    c.strOsmTiles = FromEnv(ServerAddresses::c_szOsmTilesEnv, ServerAddresses::c_szOsmTiles);
    c.urlYandexApi = ServerUrl(FromEnv(ServerAddresses::c_szYandexApiServerEnv, ServerAddresses::c_szYandexApiServer));
    c.strYandexKey = FromEnv(ServerAddresses::c_szYandexApiKeyEnv, ServerAddresses::c_szYandexApiKey);
    c.bOwnOsmPage = theSettings.m_map.bOwnOsmServer != 0;
    c.dThinning = theSettings.m_map.dThinning;
    if (c.urlYandexApi.host().endsWith(QStringLiteral("yandex.ru")))
        c.aExtraHosts = QString::fromLatin1(c_szYandexHosts).split(u',');
    return c;
}

// ---- the request guard

namespace
{
int DefaultPort(const QString& strScheme)
{
    if (strScheme == u"https" || strScheme == u"wss")
        return 443;
    if (strScheme == u"http" || strScheme == u"ws")
        return 80;
    return -1;
}
}  // namespace

void CWebRequestGuard::Allow(const COrigin& origin)
{
    if (!origin.strHost.isEmpty() && origin.nPort > 0 && !m_aOrigins.contains(origin))
        m_aOrigins << origin;
}

void CWebRequestGuard::AllowServer(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    Allow({scheme, url.host().toLower(), url.port(DefaultPort(scheme))});
}

void CWebRequestGuard::AllowHttpsHost(const QString& strHost)
{
    Allow({QStringLiteral("https"), strHost.trimmed().toLower(), 443});
}

void CWebRequestGuard::AllowFile(const QString& strPath)
{
    const QString path = QDir::cleanPath(QFileInfo(strPath).absoluteFilePath());
    if (!path.isEmpty() && !m_aFiles.contains(path))
        m_aFiles << path;
}

bool CWebRequestGuard::IsAllowed(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    // Only the pages' own files: a script must not reach the workspace or the user's files.
    if (scheme == u"file")
        return url.host().isEmpty() && m_aFiles.contains(QDir::cleanPath(url.toLocalFile()));
    if (scheme == QLatin1String(CPageLibraries::c_szScheme))
        return GetPageLibraries()->Has(url);
    if (scheme == u"qrc" || scheme == u"data" || scheme == u"blob")
        return true;
    const QString host = url.host().toLower();
    const int nPort = url.port(DefaultPort(scheme));
    for (const COrigin& o : m_aOrigins)
    {
        if (o.strScheme != scheme || o.nPort != nPort)
            continue;
        if (o.strHost.startsWith(u'.') ? (host.endsWith(o.strHost) || host == o.strHost.mid(1)) : host == o.strHost)
            return true;
    }
    return false;
}

void CWebRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    if (IsAllowed(url))
        return;
    info.block(true);
    m_aBlocked << url;
    LogMessage("Web map: blocked %s\n", CutError(url.toDisplayString(QUrl::RemoveQuery)).constData());
}

// ---- the built-in pages' libraries

QUrl CPageLibraries::Add(const QString& strName, const QString& strPath)
{
    m_files.insert(strName, QDir::cleanPath(strPath));
    QUrl url;
    url.setScheme(QLatin1String(c_szScheme));
    url.setPath(strName);
    return url;
}

bool CPageLibraries::Has(const QUrl& url) const
{
    return url.scheme() == QLatin1String(c_szScheme) && url.host().isEmpty() && !url.hasQuery() &&
           m_files.contains(url.path());
}

void CPageLibraries::requestStarted(QWebEngineUrlRequestJob* pJob)
{
    const QUrl url = pJob->requestUrl();
    if (pJob->requestMethod() != "GET" || !Has(url))
    {
        pJob->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* pFile = new QFile(m_files.value(url.path()), pJob);
    if (!pFile->open(QIODevice::ReadOnly))
    {
        LogMessage("Web map: the page library %s cannot be read: %s\n", qUtf8Printable(pFile->fileName()),
                   qUtf8Printable(pFile->errorString()));
        pJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    pJob->reply(QByteArrayLiteral("application/javascript"), pFile);
}

// ---- the profile

namespace
{
// The script that keeps WebRTC out of every frame of a page (web/res/PageGuard.js).
QWebEngineScript PageGuardScript()
{
    QFile file(QStringLiteral(":/web/PageGuard.js"));
    QWebEngineScript script;
    script.setName(QStringLiteral("guard"));
    if (file.open(QIODevice::ReadOnly))
        script.setSourceCode(QString::fromUtf8(file.readAll()));
    else
        LogMessage("Web map: no page guard script\n");
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    return script;
}
}  // namespace

void PrepareWebMapEngine()
{
    QWebEngineUrlScheme scheme(CPageLibraries::c_szScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    // Each page's frames lose WebRTC to the page guard; the engine itself sends no WebRTC over
    // UDP besides, for a window the guard would not reach in time.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--force-webrtc-ip-handling-policy"))
    {
        flags += flags.isEmpty() ? "" : " ";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    }
}

QWebEngineProfile* GetWebMapProfile()
{
    static QWebEngineProfile* s_pProfile = nullptr;
    if (!s_pProfile)
    {
        // Off the record: nothing of the pages is kept on disk.
        s_pProfile = new QWebEngineProfile(QCoreApplication::instance());
        s_pProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        s_pProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        s_pProfile->setUrlRequestInterceptor(GetWebRequestGuard());
        s_pProfile->installUrlSchemeHandler(CPageLibraries::c_szScheme, GetPageLibraries());
        s_pProfile->scripts()->insert(PageGuardScript());
        QWebEngineSettings* s = s_pProfile->settings();
        // Pages from the start directory load their libraries from the map server or as the
        // built-in pages' libraries, but their scripts read no local file (the guard lets only
        // the pages' own files load).
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    }
    return s_pProfile;
}

CWebRequestGuard* GetWebRequestGuard()
{
    static CWebRequestGuard* s_pGuard = nullptr;
    if (!s_pGuard)
        s_pGuard = new CWebRequestGuard(QCoreApplication::instance());
    return s_pGuard;
}

CPageLibraries* GetPageLibraries()
{
    static CPageLibraries* s_pLibraries = nullptr;
    if (!s_pLibraries)
        s_pLibraries = new CPageLibraries(QCoreApplication::instance());
    return s_pLibraries;
}

void AllowWebMapHosts(const CWebMapConfig& config)
{
    CWebRequestGuard* pGuard = GetWebRequestGuard();
    pGuard->AllowServer(config.urlMapServer);
    pGuard->AllowServer(config.urlYandexApi);
    pGuard->AllowServer(QUrl(QString(config.strOsmTiles).replace(u'$', QString())));
    for (const QString& h : config.aExtraHosts)
        pGuard->AllowHttpsHost(h);
}

// ---- the page

CWebMapPage::CWebMapPage(const char* szOwner, QObject* pParent)
    : QWebEnginePage(GetWebMapProfile(), pParent), m_szOwner(szOwner)
{
}

void CWebMapPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int lineNumber,
                                           const QString& sourceID)
{
    LogDebug("%s console: %s (%s:%d)\n", m_szOwner, CutError(message).constData(), CutError(sourceID).constData(),
             lineNumber);
}

void CWebMapPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg)
{
    if (fnAlert)
        fnAlert(msg);
    else
        QWebEnginePage::javaScriptAlert(securityOrigin, msg);
}

bool WritePageFile(const QString& strResource, const QString& strPath, const QList<QPair<QString, QString>>& aValues)
{
    QFile res(strResource);
    if (!res.open(QIODevice::ReadOnly))
    {
        LogMessage("Can't read the page %s\n", strResource.toUtf8().constData());
        return false;
    }
    QString text = QString::fromUtf8(res.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    for (const auto& [key, value] : aValues)
        text.replace(QLatin1Char('%') + key + QLatin1Char('%'), value);
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
    {
        LogMessage("Can't write the page %s: %s\n", strPath.toUtf8().constData(), file.errorString().toUtf8().constData());
        return false;
    }
    file.write("\xEF\xBB\xBF");
    file.write(text.toUtf8());
    if (!file.commit())
    {
        LogMessage("Can't write the page %s: %s\n", strPath.toUtf8().constData(), file.errorString().toUtf8().constData());
        return false;
    }
    return true;
}
