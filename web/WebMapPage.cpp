#include "WebMapPage.h"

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
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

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
    c.bOwnOsmPage = theSettings.m_bOwnOsmServer != 0;
    c.dThinning = theSettings.m_dThinning;
    if (c.urlYandexApi.host().endsWith(QStringLiteral("yandex.ru")))
        c.aExtraHosts = QString::fromLatin1(c_szYandexHosts).split(u',');
    return c;
}

// ---- the request guard

void CWebRequestGuard::AllowHost(const QString& strHost)
{
    const QString h = strHost.trimmed().toLower();
    if (!h.isEmpty() && !m_aHosts.contains(h))
        m_aHosts << h;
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
    if (scheme == u"qrc" || scheme == u"data" || scheme == u"blob")
        return true;
    if (scheme != u"http" && scheme != u"https" && scheme != u"ws" && scheme != u"wss")
        return false;
    const QString host = url.host().toLower();
    for (const QString& h : m_aHosts)
        if (h.startsWith(u'.') ? (host.endsWith(h) || host == h.mid(1)) : host == h)
            return true;
    return false;
}

void CWebRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    if (IsAllowed(url))
        return;
    info.block(true);
    m_aBlocked << url;
    LogMessage("Web map: blocked %s\n", url.toDisplayString(QUrl::RemoveQuery).toUtf8().constData());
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
        QWebEngineSettings* s = s_pProfile->settings();
        // Pages from the start directory load their libraries from the map server, but their
        // scripts read no local file (the guard lets only the pages' own files load).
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

void AllowWebMapHosts(const CWebMapConfig& config)
{
    CWebRequestGuard* pGuard = GetWebRequestGuard();
    pGuard->AllowHost(config.urlMapServer.host());
    pGuard->AllowHost(config.urlYandexApi.host());
    pGuard->AllowHost(QUrl(QString(config.strOsmTiles).replace(u'$', QString())).host());
    for (const QString& h : config.aExtraHosts)
        pGuard->AllowHost(h);
}

// ---- the page

CWebMapPage::CWebMapPage(const char* szOwner, QObject* pParent)
    : QWebEnginePage(GetWebMapProfile(), pParent), m_szOwner(szOwner)
{
}

void CWebMapPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int lineNumber,
                                           const QString& sourceID)
{
    LogDebug("%s console: %s (%s:%d)\n", m_szOwner, message.toUtf8().constData(), sourceID.toUtf8().constData(),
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
