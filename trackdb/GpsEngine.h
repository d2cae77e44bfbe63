#pragma once
// The tracking engine: the worker thread that logs in to the GIS service, polls new positions
// and fuel samples, reloads a shared account when its revision changes and restarts itself
// after failures. Everything that reads or changes the model runs as a numbered step in the UI
// thread (IGpsEngineHost); the engine does the service calls, the waiting and the bookkeeping
// of the connection state.
//
// One engine thread at a time. It stops cooperatively and is never killed: a stop sets the stop
// flag, wakes the engine's waits, aborts its transfer and gives up a UI step the UI has not
// started; the UI thread serves the engine's requests while it waits for the end.
//
// The host and the UI target must outlive the object. Start, Stop and the destructor belong to
// the UI thread.

#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "trackdb/GpsEngineTimes.h"
#include "trackdb/GpsSyncCall.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class IGpsEngineHost;
class QObject;
struct CWebSession;

class CGpsEngine
{
public:
    // Connection states, as the tree panel's indicator shows them.
    enum ConnState { stateOff = 0, stateConnecting = 1, stateOn = 2, stateRestarting = 3 };
    // Exit codes of the thread.
    enum { exitStopped = 0, exitNoSession = 2 };

    CGpsEngine(IGpsEngineHost& host, QObject* pUiTarget, const CGpsEngineTimes& times = CGpsEngineTimes());
    // Stops the thread and waits for its end.
    ~CGpsEngine();
    CGpsEngine(const CGpsEngine&) = delete;
    CGpsEngine& operator=(const CGpsEngine&) = delete;

    // Starts a new thread. An engine that still runs is stopped first (waiting for its end),
    // so two engine threads never run at once.
    void Start();
    // Sets the stop flag and waits for the thread's end: at most the stop wait without
    // bTerminate (false when it still runs then), until it ended with bTerminate. True when no
    // engine thread runs afterwards.
    bool Stop(bool bTerminate);
    bool IsRunning() const { return m_bRunning.load(); }
    int GetConnectionState() const { return m_nConnState.load(); }
    // The exit code of the last thread that ended.
    int GetExitCode() const { return m_nExitCode.load(); }

    // Called in the engine thread with the length of every wait it begins (tests follow the
    // delay rules with it). Set before Start.
    void SetWaitObserver(std::function<void(int nMs)> fn) { m_fnWaitObserver = std::move(fn); }

    const CGpsEngineTimes& GetTimes() const { return m_times; }
    void SetTimes(const CGpsEngineTimes& times) { m_times = times; }

    // The packets, for the steps (only while the engine waits for them).
    CGisClientLogRequest m_ClientLog;
    CGisClientLogReply m_ClientLogReply;
    CGisMapRequest m_MapRequest;
    std::unique_ptr<CRoverMapData> m_pMapData;

private:
    struct CStopped {};  // the thread leaves on its stop flag
    enum LoginResult { loginOk, loginFailed, loginRelogin, loginExit };
    static constexpr int c_nFailurePause = -1;
    static constexpr int c_nNewLogin = -2;

    int HttpRcvThread();
    // The login sequence: loginFailed leads to the failure pause, loginRelogin to the 2-second
    // pause, loginExit ends the thread. Throws CStopped.
    LoginResult Login();
    // One poll pass: the delay before the next, or c_nFailurePause, or c_nNewLogin.
    int PollPass(int& nAllowance);
    // m_csInet, waiting until it is free or the engine is told to stop (CStopped).
    std::unique_lock<std::mutex> LockInet();
    void DownloadPushedProgram(const CWebSession& session);
    // Runs fn in the UI thread; throws CStopped when the call was given up.
    void UiCall(const std::function<void()>& fn);
    // Waits on the stop flag; true when it was set.
    bool WaitStop(int nMs);
    void CheckStop() const;

    IGpsEngineHost& m_host;
    CGpsEngineTimes m_times;
    CGpsSyncCall m_sync;
    QString m_strServer;

    std::thread m_thread;  // the UI thread's alone
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nConnState{stateOff};
    std::atomic<int> m_nExitCode{exitStopped};
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;  // for the waits
    std::condition_variable m_cv;
    // Pushed programs already fetched by this thread.
    std::set<QString> m_fetchedPrograms;
    std::function<void(int)> m_fnWaitObserver;
};
