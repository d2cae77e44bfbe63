#pragma once
// What a service operation needs of the tracking database's connection, the choice of the
// session a single call runs on, and how the operations show their message boxes.

#include "ServiceContext.h"
#include "WebMethod.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// The connection values the tracking database holds: its server and proxy, what the shell handed
// it (proxy credentials, service keys) and its session.
struct CGisConnection
{
    QString strServer;                    // "host", "host:port" or a URL with its scheme
    bool bUseProxy = false;
    QString strProxyHost;
    int nProxyPort = 0;
    const CWebSession* pSession = nullptr;  // the database's own session; null when it has none
    QByteArray strCookie;                 // the session cookie header text
    CServiceContext context;
};

// Agent names of the sessions opened for a single call.
inline constexpr char c_szAgentCheckPsw[] = "CheckPswGis_2";
inline constexpr char c_szAgentRoverParams[] = "LoadRoverParams_2";

// The session one call runs on: the database's own when it has one, otherwise a session made
// for this call only (the given agent, the database's proxy switch, host and port, the proxy
// credentials and service keys of its context), gone when this object is.
class CGisCallSession
{
public:
    CGisCallSession(const CGisConnection& conn, const char* szAgent);
    CGisCallSession(const CGisCallSession&) = delete;
    CGisCallSession& operator=(const CGisCallSession&) = delete;

    const CWebSession& Get() const { return m_pShared ? *m_pShared : m_own; }
    bool IsTemporary() const { return m_pShared == nullptr; }

private:
    const CWebSession* m_pShared;
    CWebSession m_own;
};

// Shows one message box with an OK button for a service operation. The program hands it to the
// UI; tests capture it. Without a callback the text goes to ShowCoreMessageBox on the UI
// thread; off the UI thread it is only logged, so that no window is ever opened there.
using ServiceMessageBox = std::function<void(const QString& text)>;
void SetServiceMessageBox(ServiceMessageBox callback);
void ShowServiceMessageBox(const QString& text);

// While it exists, the message boxes of service operations on this thread are collected here
// instead of shown: a worker runs an operation and its caller shows them on the UI thread.
class CServiceMessageCapture
{
public:
    CServiceMessageCapture();
    ~CServiceMessageCapture();
    CServiceMessageCapture(const CServiceMessageCapture&) = delete;
    CServiceMessageCapture& operator=(const CServiceMessageCapture&) = delete;

    QStringList m_texts;

private:
    CServiceMessageCapture* m_pOuter;
};
