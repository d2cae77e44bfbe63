#include "WebMapPage.h"

#include "ScriptDispatch.h"
#include "core/Log.h"
#include "shell/AppServices.h"
#include "shell/ServerAddresses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <algorithm>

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

CWebMapConfig MakeWebMapServers()
{
    CWebMapConfig c;
    c.urlMapServer = ServerUrl(FromEnv(ServerAddresses::c_szMapPageServerEnv, ServerAddresses::c_szMapPageServer));
    c.strOsmTiles = FromEnv(ServerAddresses::c_szOsmTilesEnv, ServerAddresses::c_szOsmTiles);
    c.urlYandexApi = ServerUrl(FromEnv(ServerAddresses::c_szYandexApiServerEnv, ServerAddresses::c_szYandexApiServer));
    c.strYandexKey = FromEnv(ServerAddresses::c_szYandexApiKeyEnv, ServerAddresses::c_szYandexApiKey);
    if (c.urlYandexApi.host().endsWith(QStringLiteral("yandex.ru")))
        c.aExtraHosts = QString::fromLatin1(c_szYandexHosts).split(u',');
    return c;
}

CWebMapConfig MakeWebMapConfig(const IAppServices& services)
{
    CWebMapConfig c = MakeWebMapServers();
    c.strStartDir = services.GetStartDir();
    const CMapSettings map = services.GetSettings().map;
    c.bOwnOsmPage = map.bOwnOsmServer != 0;
    c.dThinning = map.dThinning;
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
    if (origin.strHost.isEmpty() || origin.nPort <= 0 || m_aOrigins.contains(origin))
        return;
    // The engine's rules know hosts and ports, not schemes.
    const bool bEngineKnows = std::any_of(m_aOrigins.begin(), m_aOrigins.end(), [&](const COrigin& o) {
        return o.strHost == origin.strHost && (o.nPort == origin.nPort || o.strHost.startsWith(u'.'));
    });
    m_aOrigins << origin;
    if (m_bEngineFixed && !bEngineKnows)
        LogMessage("Web map: %s:%d was not known when the browser started; the pages cannot reach it\n",
                   qUtf8Printable(origin.strHost), origin.nPort);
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

void CWebRequestGuard::AllowProxy(const QString& strHost, int nPort)
{
    const COrigin proxy{QString(), strHost.trimmed().toLower(), nPort};
    if (!proxy.strHost.isEmpty() && nPort > 0 && !m_aProxies.contains(proxy))
        m_aProxies << proxy;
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
    // The pages have no use for workers that outlive them or serve several pages, and the
    // guard would not see those workers' connections.
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeServiceWorker &&
        type != QWebEngineUrlRequestInfo::ResourceTypeSharedWorker && IsAllowed(info.requestUrl()))
        return;
    info.block(true);
    Refuse(info);
}

namespace
{
// How many refused addresses are kept for the tests, how much of each, and how many of one
// page's refusals are logged.
constexpr int c_nLastBlocked = 16;
constexpr int c_nBlockedChars = 200;
constexpr int c_nLoggedPerPage = 20;
constexpr int c_nLoggedPages = 64;
}  // namespace

void CWebRequestGuard::Refuse(const QWebEngineUrlRequestInfo& info)
{
    // A page may ask for any number of addresses of any length: what stays is a count and the
    // last few addresses cut short, and the log has each page's first refusals.
    const QString strUrl = info.requestUrl().toDisplayString(QUrl::RemoveQuery).left(c_nBlockedChars);
    ++m_nBlocked;
    if (m_aLastBlocked.size() >= c_nLastBlocked)
        m_aLastBlocked.removeFirst();
    m_aLastBlocked << strUrl;
    const QString strPage =
        info.firstPartyUrl().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment).left(c_nBlockedChars);
    if (m_logged.size() >= c_nLoggedPages && !m_logged.contains(strPage))
        m_logged.clear();
    int& nLogged = m_logged[strPage];
    if (nLogged < c_nLoggedPerPage)
        LogMessage("Web map: blocked %s\n", CutError(strUrl).constData());
    else if (nLogged == c_nLoggedPerPage)
        LogMessage("Web map: more addresses blocked for %s are not logged\n", CutError(strPage).constData());
    if (nLogged <= c_nLoggedPerPage)
        ++nLogged;
}

QString CWebRequestGuard::FixEngineHostRules()
{
    m_bEngineFixed = true;
    QStringList rules;
    // Only what the rules' syntax can carry; a host it cannot stays unreachable.
    static const QRegularExpression s_host(QStringLiteral("^[a-z0-9_.:-]+$"));
    for (const COrigin& o : m_aOrigins + m_aProxies)
    {
        const bool bDomain = o.strHost.startsWith(u'.');
        // Names as the engine writes them (an international one in its ASCII form).
        const QString name = o.strHost.mid(bDomain ? 1 : 0);
        const QString host = name.contains(u':') ? name : QString::fromLatin1(QUrl::toAce(name));
        if (!s_host.match(host).hasMatch())
            continue;
        if (bDomain)
        {
            rules << QStringLiteral("EXCLUDE ") + host << QStringLiteral("EXCLUDE *.") + host;
            continue;
        }
        const QString hostPort = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(o.nPort);
        rules << QStringLiteral("MAP %1 %1").arg(hostPort);
    }
    rules.removeDuplicates();
    rules << QStringLiteral("MAP * ~NOTFOUND");
    return rules.join(u',');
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

namespace
{
// The addresses of a configuration's servers.
QList<QUrl> ServerUrls(const CWebMapConfig& config)
{
    return {config.urlMapServer, config.urlYandexApi, QUrl(QString(config.strOsmTiles).replace(u'$', QString()))};
}

// Where the system names a proxy for the servers, the engine goes through it as before.
void AllowSystemProxies(const CWebMapConfig& servers)
{
    QList<QUrl> urls = ServerUrls(servers);
    for (const QString& h : servers.aExtraHosts)
        urls << QUrl(QStringLiteral("https://") + QString(h).remove(QRegularExpression(QStringLiteral("^\\."))));
    for (const QUrl& url : urls)
    {
        if (!url.isValid() || url.host().isEmpty())
            continue;
        for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)))
            if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy)
                GetWebRequestGuard()->AllowProxy(proxy.hostName(), proxy.port());
    }
}

// Whether the engine's flags name the switch (as "--name" or "--name=value").
bool HasSwitch(const QByteArray& flags, const QByteArray& name)
{
    for (const QByteArray& word : flags.split(' '))
        if (word == name || word.startsWith(name + '='))
            return true;
    return false;
}

// Adds an item to a switch that takes a comma-separated list, or the switch with the item.
QByteArray AddToListSwitch(const QByteArray& flags, const QByteArray& name, const QByteArray& item)
{
    QList<QByteArray> words = flags.split(' ');
    for (QByteArray& word : words)
        if (word.startsWith(name + '='))
        {
            word += word.size() > name.size() + 1 ? ',' + item : item;
            return words.join(' ');
        }
    return flags + ' ' + name + '=' + item;
}
}  // namespace

void PrepareWebMapEngine()
{
    QWebEngineUrlScheme scheme(CPageLibraries::c_szScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    // The guard sees a request's first address only, and not those of workers or WebRTC: the
    // engine itself resolves no host but the servers', on their ports, so every hop of a
    // redirect and every connection of any frame or worker stays with them.
    const CWebMapConfig servers = MakeWebMapServers();
    AllowWebMapHosts(servers);
    AllowSystemProxies(servers);
    if (!HasSwitch(flags, "--host-resolver-rules"))
        flags += " --host-resolver-rules=\"" + GetWebRequestGuard()->FixEngineHostRules().toUtf8() + '"';
    // Each page's frames lose WebRTC to the page guard; the engine itself sends no WebRTC over
    // UDP besides, for a frame the guard would not reach in time (its TCP goes only where the
    // host rules let it).
    if (!HasSwitch(flags, "--force-webrtc-ip-handling-policy"))
        flags += " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    // No shared workers, whose connections no guard sees (blob and data workers included; the
    // guard refuses service workers' scripts).
    flags = AddToListSwitch(flags, "--disable-blink-features", "SharedWorker");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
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
    // Made before the application object when the engine is prepared: it goes with it.
    if (!s_pGuard->parent() && QCoreApplication::instance())
        s_pGuard->setParent(QCoreApplication::instance());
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
    for (const QUrl& url : ServerUrls(config))
        pGuard->AllowServer(url);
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
