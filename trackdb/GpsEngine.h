#pragma once
// The tracking engine: the worker thread that logs in to the GIS service, polls new positions
// and fuel samples, reloads a shared account when its revision changes and restarts itself
// after failures. Everything that reads or changes the model runs as a numbered step in the UI
// thread (IGpsEngineHost); the engine does the service calls, the waiting and the bookkeeping
// of the connection state; doc/threads.md lists every thread.
//
// One engine thread at a time. It stops cooperatively and is never killed: a stop sets the stop
// flag, wakes the engine's waits, aborts its transfer and gives up a UI step the UI has not
// started; the UI thread serves the engine's requests while it waits for the end. Any exception
// inside the thread is logged and leads to the failure pause; none ends the process.
//
// The host and the UI target must outlive the object. Start, Stop and the destructor belong to
// the UI thread.

#include "trackdb/GpsEngineTimes.h"

#include <QPointer>

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class IGpsEngineHost;
class QObject;

class CGpsEngine
{
public:
    // Connection states, as the tree panel's indicator shows them.
    enum ConnState { stateOff = 0, stateConnecting = 1, stateOn = 2, stateRestarting = 3 };
    // Exit codes of the thread.
    enum { exitStopped = 0, exitNoSession = 2 };

    CGpsEngine(IGpsEngineHost& host, QObject* pUiTarget, const CGpsEngineTimes& times = CGpsEngineTimes());
    // Stops the thread (see Stop(true)).
    ~CGpsEngine();
    CGpsEngine(const CGpsEngine&) = delete;
    CGpsEngine& operator=(const CGpsEngine&) = delete;

    // Starts a new thread. An engine that still runs is stopped first, so two engine threads
    // never run at once; asked from inside one of the engine's own UI steps, the start waits
    // until that step has returned and the old thread has ended.
    void Start();
    // Sets the stop flag, which ends the engine's waits and aborts its transfers. Without
    // bTerminate waits at most the stop wait for the thread's end (false when it still runs).
    // With bTerminate a thread that has not ended by then is left to finish on its own, cut off
    // from the host. Asked from inside one of the engine's UI steps it only
    // marks the stop and returns false: the engine ends after the step. True when no engine
    // thread of this object runs afterwards.
    bool Stop(bool bTerminate);
    bool IsRunning() const;
    int GetConnectionState() const;
    // The exit code of the last thread that ended.
    int GetExitCode() const;

    // Called in the engine thread with the length of every wait it begins (tests follow the
    // delay rules with it). Set before Start.
    void SetWaitObserver(std::function<void(int nMs)> fn) { m_fnWaitObserver = std::move(fn); }

    const CGpsEngineTimes& GetTimes() const { return m_times; }
    void SetTimes(const CGpsEngineTimes& times) { m_times = times; }

    // What one engine thread owns: it is shared with the thread, so that a thread left to
    // finish on its own never touches a destroyed engine.
    struct CRun;

private:
    IGpsEngineHost& m_host;
    QPointer<QObject> m_pUiTarget;
    CGpsEngineTimes m_times;
    std::function<void(int)> m_fnWaitObserver;
    std::shared_ptr<CRun> m_pRun;  // the last thread started
    std::thread m_thread;          // the UI thread's alone
    bool m_bStartPending = false;  // a start waits for the end of the step it was asked in
};
