#include "GpsEngine.h"

#include "core/CrashPlace.h"
#include "core/FileUtils.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "service/WebGisPipe3.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "trackdb/GpsEngineHost.h"
#include "trackdb/GpsSyncCall.h"

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <set>
#include <locale.h>

namespace {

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

void IGpsEngineHost::PrepareMapData(CRoverMapData& data, const CGisMapRequest& request)
{
    data.PrepareEpochs(nullptr, &request);
}

struct CGpsEngine::CRun
{
    CRun(IGpsEngineHost& h, QObject* pUiTarget, const CGpsEngineTimes& t, std::function<void(int)> fnObserver)
        : host(h), times(t), fnWaitObserver(std::move(fnObserver)), sync(std::make_shared<CGpsSyncCall>(pUiTarget)),
          pMapData(std::make_unique<CRoverMapData>())
    {
    }

    struct CStopped {};  // the thread leaves on its stop flag
    enum LoginResult { loginOk, loginFailed, loginRelogin, loginExit };
    static constexpr int c_nFailurePause = -1;
    static constexpr int c_nNewLogin = -2;

    void Main();
    int HttpRcvThread();
    // The login sequence: loginFailed leads to the failure pause, loginRelogin to the 2-second
    // pause, loginExit ends the thread. Throws CStopped.
    LoginResult Login();
    // One poll pass: the delay before the next, or c_nFailurePause, or c_nNewLogin.
    int PollPass(int& nAllowance);
    // The host's session lock, waiting until it is free or the engine is told to stop.
    std::unique_lock<std::mutex> LockInet();
    void DownloadPushedProgram(const CWebSession& session);
    // Runs fn in the UI thread; throws CStopped when the call was given up.
    void UiCall(const std::function<void()>& fn);
    // Runs an engine-thread operation of the host, unless the host was cut off (CStopped).
    template <typename Fn>
    auto HostCall(Fn fn)
    {
        std::lock_guard<std::mutex> gate(gateMutex);
        if (!bGateOpen)
            throw CStopped();
        return fn(host);
    }
    // Waits on the stop flag; true when it was set.
    bool WaitStop(int nMs);
    void CheckStop() const
    {
        if (bStop.load())
            throw CStopped();
    }

    IGpsEngineHost& host;  // only through HostCall or UiCall
    const CGpsEngineTimes times;
    const std::function<void(int)> fnWaitObserver;
    const std::shared_ptr<CGpsSyncCall> sync;
    QString strServer;

    std::atomic<bool> bRunning{true};
    std::atomic<int> nConnState{stateOff};
    std::atomic<int> nExitCode{exitStopped};
    std::atomic<bool> bStop{false};
    std::mutex mutex;  // for the waits
    std::condition_variable cv;
    // Held by the thread during a host operation; a stop that gives the thread up closes it.
    std::mutex gateMutex;
    bool bGateOpen = true;
    // The session lock the host shares with the thread (owned jointly, so it outlives the host).
    std::shared_ptr<std::mutex> pInetLock;

    // The packets; the steps see them only while the engine waits for them.
    CGisClientLogRequest clientLog;
    CGisClientLogReply clientLogReply;
    CGisMapRequest mapRequest;
    std::unique_ptr<CRoverMapData> pMapData;
    // Pushed programs already fetched by this thread.
    std::set<QString> fetchedPrograms;
};

CGpsEngine::CGpsEngine(IGpsEngineHost& host, QObject* pUiTarget, const CGpsEngineTimes& times)
    : m_host(host), m_pUiTarget(pUiTarget), m_times(times)
{
}

CGpsEngine::~CGpsEngine()
{
    Stop(true);
}

bool CGpsEngine::IsRunning() const
{
    return m_pRun && m_pRun->bRunning.load();
}

int CGpsEngine::GetConnectionState() const
{
    return m_pRun ? m_pRun->nConnState.load() : stateOff;
}

int CGpsEngine::GetExitCode() const
{
    return m_pRun ? m_pRun->nExitCode.load() : exitStopped;
}

void CGpsEngine::Start()
{
    if (m_thread.joinable() && !Stop(true))
    {
        // Asked inside one of the old engine's steps: start once that step returned and the
        // old thread ended.
        if (!m_bStartPending && m_pUiTarget)
        {
            m_bStartPending = true;
            QMetaObject::invokeMethod(m_pUiTarget.data(), [this] {
                m_bStartPending = false;
                Start();
            }, Qt::QueuedConnection);
        }
        return;
    }
    auto pRun = std::make_shared<CRun>(m_host, m_pUiTarget.data(), m_times, m_fnWaitObserver);
    pRun->pInetLock = m_host.GetInetLock();
    m_pRun = pRun;
    LogDebug("Starting HTTP engine\n");
    m_thread = std::thread([pRun] { pRun->Main(); });
    LogDebug("HTTP engine started\n");
}

bool CGpsEngine::Stop(bool bTerminate)
{
    const std::shared_ptr<CRun> pRun = m_pRun;
    if (!pRun)
        return true;
    {
        std::lock_guard<std::mutex> lock(pRun->mutex);
        pRun->bStop = true;
    }
    pRun->cv.notify_all();
    pRun->sync->Cancel();
    if (!m_thread.joinable())
        return true;
    if (pRun->sync->IsServingHere())
    {
        // The engine waits for the step this stop was asked in; it ends after the step.
        LogDebug("HTTP engine stop asked inside its step\n");
        return false;
    }
    auto waitEnd = [&](int nMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        for (;;)
        {
            // A request the engine made before it saw the flag is served (or was given up)
            // here, so the engine never waits for a UI thread that waits for it.
            pRun->sync->Serve();
            std::unique_lock<std::mutex> lock(pRun->mutex);
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return !pRun->bRunning.load();
            if (pRun->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)),
                                  [&] { return !pRun->bRunning.load(); }))
                return true;
        }
    };
    if (waitEnd(m_times.nStopWaitMs))
    {
        m_thread.join();
        return true;
    }
    if (!bTerminate)
        return false;
    LogMessage("HTTP engine did not stop in time: left to end on its own\n");
    // Cut the thread off from the host (it may be inside a host operation, which ends on the
    // stop flag) and let it finish on its own; it owns everything else it touches.
    for (;;)
    {
        std::unique_lock<std::mutex> gate(pRun->gateMutex, std::try_to_lock);
        if (gate.owns_lock())
        {
            pRun->bGateOpen = false;
            break;
        }
        pRun->sync->Serve();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pRun->bRunning.load())
    {
        m_thread.detach();
        return true;
    }
    m_thread.join();
    return true;
}

void CGpsEngine::CRun::Main()
{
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
    catch (const std::exception& e)
    {
        LogMessage("HttpThread: unexpected exception: %s\n", Text255(e.what()).constData());
    }
    catch (...)
    {
        LogMessage("HttpThread: unexpected exception\n");
    }
    if (loc != locale_t(0))
    {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(loc);
    }
    nExitCode = nCode;
    nConnState = stateOff;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bRunning = false;
    }
    cv.notify_all();
}

void CGpsEngine::CRun::UiCall(const std::function<void()>& fn)
{
    if (!sync->Call(fn))
        throw CStopped();
}

bool CGpsEngine::CRun::WaitStop(int nMs)
{
    if (fnWaitObserver)
        fnWaitObserver(nMs);
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(std::max(0, nMs)), [this] { return bStop.load(); });
}

std::unique_lock<std::mutex> CGpsEngine::CRun::LockInet()
{
    std::unique_lock<std::mutex> lock(*pInetLock, std::defer_lock);
    // Without limit, but a stop ends the wait.
    while (!lock.try_lock())
    {
        std::unique_lock<std::mutex> wait(mutex);
        if (cv.wait_for(wait, std::chrono::milliseconds(20), [this] { return bStop.load(); }))
            throw CStopped();
    }
    return lock;
}

int CGpsEngine::CRun::HttpRcvThread()
{
    CGpsEngineStart start;
    UiCall([&] { start = host.GetStartInfo(); });
    if (!start.bHasGroups)
        return exitStopped;
    strServer = start.strServer;
    int nAllowance = times.nDamagedAllowance;

    for (;;)
    {
        LoginResult result = loginFailed;
        try
        {
            result = Login();
            if (result == loginExit)
                return exitNoSession;
            if (result == loginOk)
            {
                nAllowance = times.nDamagedAllowance;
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
        }
        catch (const CStopped&)
        {
            throw;
        }
        catch (const std::exception& e)
        {
            // Whatever went wrong (a file error of an upload, a failed allocation), the engine
            // pauses and logs in again.
            CheckStop();
            LogMessage("HttpThread: unexpected exception: %s\n", Text255(e.what()).constData());
            result = loginFailed;
        }
        catch (...)
        {
            CheckStop();
            LogMessage("HttpThread: unexpected exception\n");
            result = loginFailed;
        }
        nConnState = stateRestarting;
        if (result == loginFailed && WaitStop(times.nFailureMs))
        {
            LogDebug("Exiting (2) HTTP thread\n");
            return exitStopped;
        }
        if (WaitStop(times.nReloginMs))
        {
            LogDebug("Exiting (2) HTTP thread\n");
            return exitStopped;
        }
    }
}

CGpsEngine::CRun::LoginResult CGpsEngine::CRun::Login()
{
    CCrashUploadSource source;
    UiCall([&] { source = host.GetUploadSource(); });
    try
    {
        std::unique_lock<std::mutex> lock = LockInet();
        CWebSession session;
        QByteArray cookie;
        if (!HostCall([&](IGpsEngineHost& h) { return h.GetSession(session, cookie); }))
        {
            // Never call the service without a session; the pause gives the UI time to make one.
            LogMessage("HttpThread: no internet session\n");
            return loginFailed;
        }
        source.strCookie = cookie;
        source.pStop = &bStop;
        UploadCrashFiles(session, strServer, QString::fromLatin1(c_szGisServicePath), source);
        CheckStop();

        nConnState = stateConnecting;
        bool bOk = false;
        UiCall([&] { bOk = host.FillClientLog(clientLog); });
        if (!bOk)
        {
            LogMessage("HTTP FillClientLog SyncCall failed\n");
            return loginFailed;
        }

        CWebGisPipe3 pipe(false);
        pipe.m_pStop = &bStop;
        pipe.m_strCookie = cookie;
        {
            CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store);
            clientLog.Write(ar);
            ar.Close();
        }
        QString strError;
        if (!pipe.Call(session, strServer, QString::fromLatin1(c_szGisServicePath), strError))
        {
            CheckStop();
            LogMessage("CWebGisPipe (Login) FAILED: %s\n", qUtf8Printable(strError));
            return loginFailed;
        }
        HostCall([&](IGpsEngineHost& h) { h.SetCookie(pipe.m_strCookie); });
        lock.unlock();

        // A reply shorter than its lists is taken for a broken session; the counts need not
        // match the login (entries beyond the reply's are left unpolled).
        clientLogReply = CGisClientLogReply();
        {
            CQelArchive ar(&pipe.m_fileReply, CQelArchive::load);
            clientLogReply.Read(ar);
        }
        if (!clientLogReply.HasStatus())
        {
            LogMessage("HttpThread: re-create session\n");
            bOk = false;
            UiCall([&] { bOk = host.RecreateSession(); });
            if (!bOk)
            {
                LogMessage("HTTP Thread: recreating session failed: exiting.\n");
                return loginExit;
            }
            return loginRelogin;
        }

        nConnState = stateOn;
        bOk = false;
        UiCall([&] { bOk = host.ApplyLoginReply(clientLogReply, mapRequest); });
        if (!bOk)
        {
            LogMessage("HTTP FillMapRequest SyncCall failed\n");
            return loginFailed;
        }
        IGpsEngineHost* pHost = &host;
        sync->Post([pHost] { pHost->OnLoginDone(); });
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

int CGpsEngine::CRun::PollPass(int& nAllowance)
{
    int nDelay = times.nPollMs;
    try
    {
        // Trackers are polled as well when the request lists no vehicle.
        if (int(mapRequest.m_nVehicles) + int(mapRequest.m_nPhones) > 0)
        {
            CWebGisPipe3 pipe(false);
            pipe.m_pStop = &bStop;
            {
                CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store);
                mapRequest.Serialize(ar);
                ar.Close();
            }
            CWebSession session;
            QString strError;
            bool bOk = false;
            {
                std::unique_lock<std::mutex> lock = LockInet();
                QByteArray cookie;
                if (!HostCall([&](IGpsEngineHost& h) { return h.GetSession(session, cookie); }))
                    strError = QStringLiteral("no internet session");
                else
                {
                    pipe.m_strCookie = cookie;
                    bOk = pipe.Call(session, strServer, QString::fromLatin1(c_szGisServicePath), strError);
                    if (bOk)
                        HostCall([&](IGpsEngineHost& h) { h.SetCookie(pipe.m_strCookie); });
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
                // Here, not in the UI thread's step.
                HostCall([&](IGpsEngineHost& h) { h.PrepareMapData(*pData, mapRequest); });
                pMapData = std::move(pData);
                // What the step achieved is its own business; the request's times tell.
                size_t nUnstorable = 0;
                bool bTaken = false;
                while (!bTaken)
                    UiCall([&] { bTaken = host.ApplyMapData(*pMapData, mapRequest, nUnstorable); });
                // A backlog drains quickly; records no data file can take are no backlog.
                if (pMapData->m_aItems.size() - std::min(nUnstorable, pMapData->m_aItems.size()) >
                    pMapData->m_aIds.size())
                    nDelay = times.nCatchUpMs;
                DownloadPushedProgram(session);
            }
            else
            {
                nDelay = times.nIdleMs;
                LogMessage("Server heavy loaded : delay increased up to %i secs\n", (times.nIdleMs + 500) / 1000);
            }
        }

        CGpsReloadQuery query;
        UiCall([&] { query = host.GetReloadQuery(); });
        if (query.bReload)
        {
            std::unique_lock<std::mutex> lock = LockInet();
            QString strError;
            const int nRevision = HostCall([&](IGpsEngineHost& h) { return h.GetAccountVersion(strError, bStop); });
            CheckStop();
            if (nRevision == 0)
                LogMessage("HttpThread: Can't get account information: %s\n", qUtf8Printable(strError));
            else if (nRevision != query.nRevision)
            {
                const bool bLoaded = HostCall([&](IGpsEngineHost& h) { return h.LoadAccountCopy(strError, bStop); });
                CheckStop();
                if (!bLoaded)
                    LogMessage("HttpThread: Can't load account info: %s\n", qUtf8Printable(strError));
                else
                {
                    lock.unlock();
                    bool bChanged = false;
                    UiCall([&] { bChanged = host.ApplyAccountUpdate(); });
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

void CGpsEngine::CRun::DownloadPushedProgram(const CWebSession& session)
{
    const CClientCommand* pCommand = nullptr;
    for (const auto& p : pMapData->m_aCommands)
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
    if (!fetchedPrograms.insert(strArchive).second)
        return;
    if (HostCall([&](IGpsEngineHost& h) { return h.DownloadPushedProgram(session, strServer, strArchive, bStop); }))
    {
        IGpsEngineHost* pHost = &host;
        sync->Post([pHost] { pHost->OnNewProgramReady(); });
    }
}
