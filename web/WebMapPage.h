#pragma once
// What the web-map views share: their configuration, the one browser profile of the process
// with its request guard, and the page class that logs the console and shows alerts.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <functional>

class IAppServices;
class QWebEngineProfile;

// Where the pages come from, built from the application's start directory and settings by
// MakeWebMapConfig (tests fill it).
struct CWebMapConfig
{
    QString strStartDir;       // the built-in pages are written here
    QUrl urlMapServer;         // the service's map-page server (empty: none)
    QString strOsmTiles;       // tile address pattern with ${z}, ${x}, ${y}
    QUrl urlYandexApi;         // the Yandex Maps API server
    QString strYandexKey;      // its key
    bool bOwnOsmPage = true;   // the server's page instead of the built-in one
    // The built-in OSM page's library without a map-page server: the copy of OpenLayers 2 that
    // scripts/setup installs (Debian's libjs-openlayers).
    QString strOsmLibrary = QStringLiteral("/usr/share/javascript/openlayers/OpenLayers.js");
    double dThinning = 30.0;   // metres between the history positions sent
    // Hosts beyond those of the addresses above that the pages may reach over HTTPS (a name or
    // a ".domain" for its subdomains).
    QStringList aExtraHosts;
};
CWebMapConfig MakeWebMapConfig(const IAppServices& services);
// The servers alone, from the environment and the built-in addresses (what the engine is told
// before the application's settings are read).
CWebMapConfig MakeWebMapServers();
// "host", "host:port" or an address with its scheme, as a URL (HTTPS without a scheme: the
// pages run what these servers send).
QUrl ServerUrl(const QString& strAddress);

// Lets the pages load their own files (each allowed by its exact path), the script libraries of
// the built-in pages, qrc and data addresses and the configured servers only (each by scheme,
// host and port); every other request is blocked and logged, and so are the scripts of service
// and shared workers (the pages run without them). One per process, shared by the views' profile.
// The guard sees only a request's first address: what the engine may reach at all, every hop of a
// redirect and every worker's connection included, is fixed when the engine starts
// (FixEngineHostRules, PrepareWebMapEngine).
class CWebRequestGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // A server: the scheme, host and port of the address (the scheme's own port when it names
    // none). An address without a host allows nothing.
    void AllowServer(const QUrl& url);
    // A host ("name", or ".domain" for the domain and its subdomains) over HTTPS on port 443.
    void AllowHttpsHost(const QString& strHost);
    // A local file a page may load (its absolute path, cleaned).
    void AllowFile(const QString& strPath);
    // A proxy the engine takes to the servers: the engine may reach it (the pages may not ask
    // for it); beyond it the proxy, not the engine, reaches the hosts.
    void AllowProxy(const QString& strHost, int nPort);
    bool IsAllowed(const QUrl& url) const;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    // The engine's host rules ("--host-resolver-rules") that let it reach the hosts and ports
    // of the servers allowed so far and resolve no other host: a name maps to itself on its
    // port, a ".domain" is left alone on every port, anything else is not found. A server
    // allowed afterwards stays out of the engine's reach (and is logged).
    QString FixEngineHostRules();
    // What was refused: how many addresses, and the last few of them cut short (the tests read
    // them; the log has each page's first refusals only).
    qint64 GetBlockedCount() const { return m_nBlocked; }
    QStringList GetLastBlocked() const { return m_aLastBlocked; }

private:
    struct COrigin
    {
        QString strScheme;
        QString strHost;  // lower case; ".domain": the domain and its subdomains
        int nPort = -1;
        bool operator==(const COrigin&) const = default;
    };
    void Allow(const COrigin& origin);
    void Refuse(const QWebEngineUrlRequestInfo& info);
    QList<COrigin> m_aOrigins;
    QList<COrigin> m_aProxies;
    QStringList m_aFiles;
    qint64 m_nBlocked = 0;
    QStringList m_aLastBlocked;
    QHash<QString, int> m_logged;  // page -> refusals logged for it
    bool m_bEngineFixed = false;
};

// The script libraries the built-in pages take from the disk, each served by its name under the
// scheme "orvo-lib" (the pages themselves read no file address). One per process, installed in
// the views' profile.
class CPageLibraries : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    static constexpr const char* c_szScheme = "orvo-lib";
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    // Serves the file (an absolute path) by the name and returns its address. A missing file
    // answers "not found", so the page can say what is missing.
    QUrl Add(const QString& strName, const QString& strPath);
    bool Has(const QUrl& url) const;
    void requestStarted(QWebEngineUrlRequestJob* pJob) override;

private:
    QHash<QString, QString> m_files;  // name -> path
};

// The views' profile: off the record, with the request guard, the built-in pages' libraries, no
// reading of local files by the pages' scripts and no WebRTC in any of their frames; made on
// first use and kept for the process (one browser process serves every view).
QWebEngineProfile* GetWebMapProfile();
CWebRequestGuard* GetWebRequestGuard();
CPageLibraries* GetPageLibraries();
// Allows the servers of a configuration.
void AllowWebMapHosts(const CWebMapConfig& config);
// What the engine must know before it starts (before the application object exists, or at
// least before the first page): the scheme of the pages' libraries; the hosts it may reach, the
// configured servers (from the environment and the built-in addresses), whatever the guard
// allowed before and the system's proxies to them, on their ports only; no WebRTC over UDP in
// any page; no shared workers. Flags of the user's own for the host rules or the WebRTC policy
// are left as they are.
void PrepareWebMapEngine();

// A view's page: console lines go to the debug log; alerts go to fnAlert when it is set.
class CWebMapPage : public QWebEnginePage
{
    Q_OBJECT
public:
    CWebMapPage(const char* szOwner, QObject* pParent);
    std::function<void(const QString&)> fnAlert;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;

private:
    const char* m_szOwner;
};

// Writes a built-in page (a resource) into the start directory beside the program's files,
// UTF-8 with a byte-order mark, with each "%KEY%" of the pairs replaced; written aside and
// renamed over the old copy. False with the reason logged when it cannot.
bool WritePageFile(const QString& strResource, const QString& strPath, const QList<QPair<QString, QString>>& aValues);
