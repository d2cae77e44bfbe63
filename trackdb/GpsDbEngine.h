#pragma once
// What a tracking database keeps for the tracking engine: the connection settings, the session
// and its cookie, the guard of the service calls, and the engine with its steps. Part of CGpsDb,
// which owns it. Start and stop belong to the UI thread; the session and the cookie may be
// copied or set from any thread.

#include "service/ServiceContext.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>

class CGpsDb;
class CGpsEngine;
class CGpsEngineSteps;
struct CWebSession;

class CGpsDbEngine
{
public:
    // db owns this object and must outlive it.
    explicit CGpsDbEngine(CGpsDb& db);
    ~CGpsDbEngine();
    CGpsDbEngine(const CGpsDbEngine&) = delete;
    CGpsDbEngine& operator=(const CGpsDbEngine&) = delete;

    QString GetGisServer() const { return m_strGisServer; }
    void SetGisServer(const QString& strServer) { m_strGisServer = strServer; }
    bool IsProxyUsed() const { return m_bUseProxy; }
    QString GetProxy() const { return m_strProxy; }
    int GetProxyPort() const { return m_nProxyPort; }
    void SetProxy(bool bUseProxy, const QString& strProxy, int nProxyPort);

    // Makes the session from the settings and the context unless there is one.
    bool CreateInetSession();
    void SetServiceContext(const CServiceContext& context);
    CServiceContext GetServiceContext() const;
    bool CopyInetSession(CWebSession& session, QByteArray& cookie) const;
    const CWebSession* GetInetSession() const;
    QByteArray GetCookie() const;
    void SetCookie(const QByteArray& cookie);
    void ResetInetSession();
    void SetInetSession(const CWebSession& session);
    const std::shared_ptr<std::mutex>& GetInetLock() const { return m_pcsInet; }

    // Stops a running engine, makes the session when there is none and starts the engine.
    void Start();
    bool Stop(bool bTerminate);
    bool IsRunning() const;
    int GetConnectionState() const;
    CGpsEngine& GetEngine();
    CGpsEngineSteps& GetEngineSteps();
    // Destroys the engine (stopped before); the steps stay.
    void DestroyEngine();

private:
    CGpsDb& m_db;
    QString m_strGisServer;
    bool m_bUseProxy = false;
    QString m_strProxy;
    int m_nProxyPort = 80;
    std::shared_ptr<std::mutex> m_pcsInet = std::make_shared<std::mutex>();
    // Held only while the session or the cookie is copied or replaced, never across a call.
    mutable std::mutex m_csSession;
    std::unique_ptr<CWebSession> m_pInetSession;
    CServiceContext m_serviceContext;
    QByteArray m_strCookie;
    // The steps outlive the engine that calls them.
    std::unique_ptr<CGpsEngineSteps> m_pEngineSteps;
    std::unique_ptr<CGpsEngine> m_pEngine;
};
