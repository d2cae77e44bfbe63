#include "GpsEngine.h"

#include "core/CrashPlace.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "service/WebGisPipe3.h"
#include "trackdb/GpsEngineHost.h"

#include <clocale>
#include <locale.h>

namespace {

// A name the service may give a pushed archive: one plain file name, nothing that climbs out of
// the download folder.
bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            return false;
    return true;
}

QByteArray Text255(const char* text)
{
    return QByteArray(text).left(255);
}

// The engine thread works in the Russian locale like the UI thread; only the C library of this
// thread is switched.
locale_t SetThreadLocale()
{
    locale_t loc = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t(0));
    if (loc == locale_t(0))
    {
        LogMessage("gl_StartHtppThread: Cannot set locale\n");
        return loc;
    }
    uselocale(loc);
    return loc;
}

}  // namespace

CGpsEngine::CGpsEngine(IGpsEngineHost& host, QObject* pUiTarget, const CGpsEngineTimes& times)
    : m_pMapData(std::make_unique<CRoverMapData>()), m_host(host), m_times(times), m_sync(pUiTarget)
{
}

CGpsEngine::~CGpsEngine()
{
    Stop(true);
}

void CGpsEngine::Start()
{
    if (m_thread.joinable())
        Stop(true);
    m_bStop = false;
    m_sync.Reset();
    m_fetchedPrograms.clear();
    m_nExitCode = exitStopped;
    m_bRunning = true;
    LogDebug("Starting HTTP engine\n");
    m_thread = std::thread([this] {
        CCrashPlace place("HttpThread");
        const locale_t loc = SetThreadLocale();
        int nCode = exitStopped;
        try
        {
            nCode = HttpRcvThread();
        }
        catch (const CStopped&)
        {
            LogDebug("Exiting (3) HTTP thread\n");
        }
        if (loc != locale_t(0))
        {
            uselocale(LC_GLOBAL_LOCALE);
            freelocale(loc);
        }
        m_nExitCode = nCode;
        m_nConnState = stateOff;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bRunning = false;
        }
        m_cv.notify_all();
    });
    LogDebug("HTTP engine started\n");
}

bool CGpsEngine::Stop(bool bTerminate)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_sync.Cancel();
    if (!m_thread.joinable())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_times.nStopWaitMs);
    for (;;)
    {
        // A request the engine made before it saw the flag is served (or was given up) here,
        // so the engine never waits for a UI thread that waits for it.
        m_sync.Serve();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cv.wait_for(lock, std::chrono::milliseconds(10), [this] { return !m_bRunning.load(); }))
            break;
        if (!bTerminate && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    m_thread.join();
    return true;
}

void CGpsEngine::UiCall(const std::function<void()>& fn)
{
    if (!m_sync.Call(fn))
        throw CStopped();
}

bool CGpsEngine::WaitStop(int nMs)
{
    if (m_fnWaitObserver)
        m_fnWaitObserver(nMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(std::max(0, nMs)), [this] { return m_bStop.load(); });
}

void CGpsEngine::CheckStop() const
{
    if (m_bStop.load())
        throw CStopped();
}

std::unique_lock<std::mutex> CGpsEngine::LockInet()
{
    std::unique_lock<std::mutex> lock(m_host.GetInetLock(), std::defer_lock);
    // Without limit, but a stop ends the wait.
    while (!lock.try_lock())
    {
        std::unique_lock<std::mutex> wait(m_mutex);
        if (m_cv.wait_for(wait, std::chrono::milliseconds(20), [this] { return m_bStop.load(); }))
            throw CStopped();
    }
    return lock;
}

int CGpsEngine::HttpRcvThread()
{
    CGpsEngineStart start;
    UiCall([&] { start = m_host.GetStartInfo(); });
    if (!start.bHasGroups)
        return exitStopped;
    m_strServer = start.strServer;
    int nAllowance = m_times.nDamagedAllowance;

    for (;;)
    {
        LoginResult result = Login();
        if (result == loginExit)
            return exitNoSession;
        if (result == loginOk)
        {
            nAllowance = m_times.nDamagedAllowance;
            for (;;)
            {
                const int nDelay = PollPass(nAllowance);
                if (nDelay == c_nFailurePause)
                {
                    result = loginFailed;
                    break;
                }
                if (nDelay == c_nNewLogin)
                {
                    result = loginRelogin;
                    break;
                }
                if (WaitStop(nDelay))
                {
                    LogDebug("Exiting (1) HTTP thread\n");
                    return exitStopped;
                }
            }
        }
        m_nConnState = stateRestarting;
        if (result == loginFailed && WaitStop(m_times.nFailureMs))
        {
            LogDebug("Exiting (2) HTTP thread\n");
            return exitStopped;
        }
        if (WaitStop(m_times.nReloginMs))
        {
            LogDebug("Exiting (2) HTTP thread\n");
            return exitStopped;
        }
    }
}

CGpsEngine::LoginResult CGpsEngine::Login()
{
    CCrashUploadSource source;
    UiCall([&] { source = m_host.GetUploadSource(); });
    try
    {
        std::unique_lock<std::mutex> lock = LockInet();
        CWebSession session;
        QByteArray cookie;
        if (!m_host.GetSession(session, cookie))
        {
            // Never call the service without a session; the pause gives the UI time to make one.
            LogMessage("HttpThread: no internet session\n");
            return loginFailed;
        }
        source.strCookie = cookie;
        source.pStop = &m_bStop;
        UploadCrashFiles(session, m_strServer, QString::fromLatin1(c_szGisServicePath), source);
        CheckStop();

        m_nConnState = stateConnecting;
        bool bOk = false;
        UiCall([&] { bOk = m_host.FillClientLog(m_ClientLog); });
        if (!bOk)
        {
            LogMessage("HTTP FillClientLog SyncCall failed\n");
            return loginFailed;
        }

        CWebGisPipe3 pipe(false);
        pipe.m_pStop = &m_bStop;
        pipe.m_strCookie = cookie;
        {
            CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store);
            m_ClientLog.Write(ar);
            ar.Close();
        }
        QString strError;
        if (!pipe.Call(session, m_strServer, QString::fromLatin1(c_szGisServicePath), strError))
        {
            CheckStop();
            LogMessage("CWebGisPipe (Login) FAILED: %s\n", qUtf8Printable(strError));
            return loginFailed;
        }
        m_host.SetCookie(pipe.m_strCookie);
        lock.unlock();

        // A reply shorter than its lists is taken for a broken session; the counts need not
        // match the login (entries beyond the reply's are left unpolled).
        m_ClientLogReply = CGisClientLogReply();
        {
            CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
            m_ClientLogReply.Read(ar);
        }
        if (!m_ClientLogReply.HasStatus())
        {
            LogMessage("HttpThread: re-create session\n");
            bOk = false;
            UiCall([&] { bOk = m_host.RecreateSession(); });
            if (!bOk)
            {
                LogMessage("HTTP Thread: recreating session failed: exiting.\n");
                return loginExit;
            }
            return loginRelogin;
        }

        m_nConnState = stateOn;
        bOk = false;
        UiCall([&] { bOk = m_host.ApplyLoginReply(m_ClientLogReply, m_MapRequest); });
        if (!bOk)
        {
            LogMessage("HTTP FillMapRequest SyncCall failed\n");
            return loginFailed;
        }
        IGpsEngineHost* pHost = &m_host;
        m_sync.Post([pHost] { pHost->OnLoginDone(); });
        return loginOk;
    }
    catch (const CWebMethodException& e)
    {
        CheckStop();
        LogMessage("HttpRcvThread: WebMethodException during login sequence: %s\n", qUtf8Printable(e.m_strMessage));
    }
    catch (const CArchiveException&)
    {
        LogMessage("HttpRcvThread: ArchiveException during login sequence.\n");
    }
    return loginFailed;
}

int CGpsEngine::PollPass(int& nAllowance)
{
    int nDelay = m_times.nPollMs;
    try
    {
        // Trackers are polled as well when the request lists no vehicle.
        if (int(m_MapRequest.m_nVehicles) + int(m_MapRequest.m_nPhones) > 0)
        {
            CWebGisPipe3 pipe(false);
            pipe.m_pStop = &m_bStop;
            {
                CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store);
                m_MapRequest.Serialize(ar);
                ar.Close();
            }
            CWebSession session;
            QString strError;
            bool bOk = false;
            {
                std::unique_lock<std::mutex> lock = LockInet();
                QByteArray cookie;
                if (!m_host.GetSession(session, cookie))
                    strError = QStringLiteral("no internet session");
                else
                {
                    pipe.m_strCookie = cookie;
                    bOk = pipe.Call(session, m_strServer, QString::fromLatin1(c_szGisServicePath), strError);
                    if (bOk)
                        m_host.SetCookie(pipe.m_strCookie);
                }
            }
            if (!bOk)
            {
                CheckStop();
                LogMessage("CWebGisPipe (MapRequest) FAILED: %s\n", qUtf8Printable(strError));
                return c_nFailurePause;
            }
            if (pipe.m_fileReply.GetLength() > 1)
            {
                auto pData = std::make_unique<CRoverMapData>();
                {
                    CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
                    pData->Serialize(ar);
                }
                m_pMapData = std::move(pData);
                if (m_pMapData->m_aItems.size() > m_pMapData->m_aIds.size())
                    nDelay = m_times.nCatchUpMs;
                // What the step achieved is its own business; the request's times tell.
                UiCall([&] { m_host.ApplyMapData(*m_pMapData, m_MapRequest); });
                DownloadPushedProgram(session);
            }
            else
            {
                nDelay = m_times.nIdleMs;
                LogMessage("Server heavy loaded : delay increased up to %i secs\n", (m_times.nIdleMs + 500) / 1000);
            }
        }

        CGpsReloadQuery query;
        UiCall([&] { query = m_host.GetReloadQuery(); });
        if (query.bReload)
        {
            std::unique_lock<std::mutex> lock = LockInet();
            QString strError;
            const int nRevision = m_host.GetAccountVersion(strError, m_bStop);
            CheckStop();
            if (nRevision == 0)
                LogMessage("HttpThread: Can't get account information: %s\n", qUtf8Printable(strError));
            else if (nRevision != query.nRevision)
            {
                const bool bLoaded = m_host.LoadAccountCopy(strError, m_bStop);
                CheckStop();
                if (!bLoaded)
                    LogMessage("HttpThread: Can't load account info: %s\n", qUtf8Printable(strError));
                else
                {
                    lock.unlock();
                    bool bChanged = false;
                    UiCall([&] { bChanged = m_host.ApplyAccountUpdate(); });
                    if (bChanged)
                    {
                        LogDebug("HttpThread: Relogin after account reload\n");
                        return c_nNewLogin;
                    }
                }
            }
        }
    }
    catch (const CWebMethodException& e)
    {
        CheckStop();
        LogMessage("WebMethodException: %s\n", qUtf8Printable(e.m_strMessage));
        return c_nFailurePause;
    }
    catch (const CArchiveException& e)
    {
        LogMessage("HttpRcvThread: ArchiveException %s (%i)\n", Text255(e.what()).constData(), nAllowance);
        const int nWas = nAllowance--;
        return nWas > 0 ? 0 : c_nFailurePause;
    }
    return nDelay;
}

void CGpsEngine::DownloadPushedProgram(const CWebSession& session)
{
    const CClientCommand* pCommand = nullptr;
    for (const auto& p : m_pMapData->m_aCommands)
        if (p && p->m_wKind == CLIENT_COMMAND_NEW_VERSION)
        {
            pCommand = p.get();
            break;
        }
    if (!pCommand || pCommand->m_aTexts.isEmpty())
        return;
    const QString strArchive = pCommand->m_aTexts.first();
    if (!IsPlainFileName(strArchive))
    {
        LogMessage("HttpThread: pushed program name refused: %s\n", qUtf8Printable(strArchive.left(100)));
        return;
    }
    // Once per run: the service repeats the command with every reply.
    if (!m_fetchedPrograms.insert(strArchive).second)
        return;
    if (m_host.DownloadPushedProgram(session, m_strServer, strArchive, m_bStop))
    {
        IGpsEngineHost* pHost = &m_host;
        m_sync.Post([pHost] { pHost->OnNewProgramReady(); });
    }
}
