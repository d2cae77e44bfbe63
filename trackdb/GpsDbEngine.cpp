/*
 * Holds the web session the service calls use and the tracking engine that runs on it. Proxy
 * settings and the service context are only stored until a session is built, which copies them in.
 * The session, its cookie and the service context share one mutex, held just long enough to copy
 * or swap them. The engine and its steps are built on first request, and starting makes sure a
 * session exists first.
 */
#include "trackdb/GpsDbEngine.h"

#include "service/WebMethod.h"
#include "trackdb/GpsEngine.h"
#include "trackdb/GpsEngineSteps.h"

CGpsDbEngine::CGpsDbEngine(CGpsDb& db) : m_db(db)
{
}

CGpsDbEngine::~CGpsDbEngine()
{
    // The engine goes first, while the session it may still use exists.
    DestroyEngine();
    ResetInetSession();
}

void CGpsDbEngine::SetProxy(bool bUseProxy, const QString& strProxy, int nProxyPort)
{
    m_bUseProxy = bUseProxy;
    m_strProxy = strProxy;
    m_nProxyPort = nProxyPort;
}

// ---------------------------------------------------------------------------------------------
// Session

bool CGpsDbEngine::CreateInetSession()
{
    std::lock_guard<std::mutex> lock(m_csSession);
    // An existing session is kept as it is, so after SetProxy a plain restart still uses the old
    // proxy; ResetInetSession must come first.
    if (!m_pInetSession)
    {
        auto pSession = std::make_unique<CWebSession>();
        pSession->strAgent = QStringLiteral("Gis");
        pSession->bUseProxy = m_bUseProxy;
        pSession->strProxyAddress = m_strProxy;
        pSession->nProxyPort = m_nProxyPort;
        // Credentials and the keys shared with the service come from what the shell handed in.
        m_serviceContext.ApplyTo(*pSession);
        m_pInetSession = std::move(pSession);
        m_strCookie.clear();
    }
    return m_pInetSession != nullptr;
}

void CGpsDbEngine::SetServiceContext(const CServiceContext& context)
{
    std::lock_guard<std::mutex> lock(m_csSession);
    m_serviceContext = context;
}

CServiceContext CGpsDbEngine::GetServiceContext() const
{
    std::lock_guard<std::mutex> lock(m_csSession);
    return m_serviceContext;
}

bool CGpsDbEngine::CopyInetSession(CWebSession& session, QByteArray& cookie) const
{
    // One lock covers both copies, so the cookie matches its session. On false both outputs are
    // left untouched.
    std::lock_guard<std::mutex> lock(m_csSession);
    if (!m_pInetSession)
        return false;
    session = *m_pInetSession;
    cookie = m_strCookie;
    return true;
}

const CWebSession* CGpsDbEngine::GetInetSession() const
{
    std::lock_guard<std::mutex> lock(m_csSession);
    // The lock ends with the return: ResetInetSession or SetInetSession frees the object behind
    // this pointer, so don't keep it across them.
    return m_pInetSession.get();
}

QByteArray CGpsDbEngine::GetCookie() const
{
    std::lock_guard<std::mutex> lock(m_csSession);
    return m_strCookie;
}

void CGpsDbEngine::SetCookie(const QByteArray& cookie)
{
    std::lock_guard<std::mutex> lock(m_csSession);
    m_strCookie = cookie;
}

void CGpsDbEngine::ResetInetSession()
{
    std::lock_guard<std::mutex> lock(m_csSession);
    m_pInetSession.reset();
    m_strCookie.clear();
}

void CGpsDbEngine::SetInetSession(const CWebSession& session)
{
    std::lock_guard<std::mutex> lock(m_csSession);
    m_pInetSession = std::make_unique<CWebSession>(session);
    // A cookie belongs to the session replaced here and must not go out with the new one.
    m_strCookie.clear();
}

// ---------------------------------------------------------------------------------------------
// Engine

void CGpsDbEngine::Start()
{
    // A running engine is stopped before anything here takes a lock it may hold.
    if (m_pEngine && m_pEngine->IsRunning() && !m_pEngine->Stop(false))
        m_pEngine->Stop(true);
    CreateInetSession();  // without one the engine waits and tries again
    GetEngine().Start();
}

bool CGpsDbEngine::Stop(bool bTerminate)
{
    // An engine never made counts as stopped.
    return !m_pEngine || m_pEngine->Stop(bTerminate);
}

bool CGpsDbEngine::IsRunning() const
{
    return m_pEngine && m_pEngine->IsRunning();
}

int CGpsDbEngine::GetConnectionState() const
{
    return m_pEngine ? m_pEngine->GetConnectionState() : 0;
}

CGpsEngineSteps& CGpsDbEngine::GetEngineSteps()
{
    if (!m_pEngineSteps)
        m_pEngineSteps = std::make_unique<CGpsEngineSteps>(m_db);
    return *m_pEngineSteps;
}

CGpsEngine& CGpsDbEngine::GetEngine()
{
    if (!m_pEngine)
        m_pEngine = std::make_unique<CGpsEngine>(GetEngineSteps(), GetEngineSteps().GetUiTarget());
    return *m_pEngine;
}

void CGpsDbEngine::DestroyEngine()
{
    // The steps stay, so a later GetEngine reuses them.
    m_pEngine.reset();
}
