#pragma once
// What the web-map views share: their configuration, the one browser profile of the process
// with its request guard, and the page class that logs the console and shows alerts.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>

class QWebEngineProfile;

// Where the pages come from, built from the settings by MakeWebMapConfig (tests fill it).
struct CWebMapConfig
{
    QString strStartDir;       // the built-in pages are written here
    QUrl urlMapServer;         // the service's map-page server (empty: none)
    QString strOsmTiles;       // tile address pattern with ${z}, ${x}, ${y}
    QUrl urlYandexApi;         // the Yandex Maps API server
    QString strYandexKey;      // its key
    bool bOwnOsmPage = true;   // the server's page instead of the built-in one
    double dThinning = 30.0;   // metres between the history positions sent
    // Hosts beyond those of the addresses above that the pages may reach (a name or a
    // ".domain" for its subdomains).
    QStringList aExtraHosts;
};
CWebMapConfig MakeWebMapConfig();
// "host", "host:port" or an address with its scheme, as a URL (HTTPS without a scheme: the
// pages run what these servers send).
QUrl ServerUrl(const QString& strAddress);

// Lets the pages load their own files (each allowed by its exact path), qrc and data addresses
// and the configured hosts only; every other request is blocked and logged. One per process,
// shared by the views' profile.
class CWebRequestGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void AllowHost(const QString& strHost);
    // A local file a page may load (its absolute path, cleaned).
    void AllowFile(const QString& strPath);
    bool IsAllowed(const QUrl& url) const;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    // Every blocked address, for the log and the tests.
    QList<QUrl> m_aBlocked;

private:
    QStringList m_aHosts;
    QStringList m_aFiles;
};

// The views' profile: off the record, with the request guard, and no reading of local files by
// the pages' scripts; made on first use and kept for the process (one browser process serves
// every view).
QWebEngineProfile* GetWebMapProfile();
CWebRequestGuard* GetWebRequestGuard();
// Allows the hosts of a configuration.
void AllowWebMapHosts(const CWebMapConfig& config);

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
