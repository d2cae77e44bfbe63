#pragma once
// A service operation on a thread of its own, for callers on the UI thread that must not wait
// for a transfer there. Every transfer on that thread honours the call's stop flag, and the
// operation's message boxes are collected instead of shown. What the operation computes stays
// in the objects its work captured (by value or shared pointer, never the caller's stack), so
// a caller that gave up may leave the thread running: the answer is then dropped.
//
// At most MaxThreads() calls have a thread at once. A call that cannot have one (the limit is
// reached, or the system refuses a thread) fails at once: its done still runs, later, with the
// reason as its one message, and HasFailedToStart() tells it apart.

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class CServiceCall
{
public:
    using Done = std::function<void(const QStringList& messages)>;

    // Starts work on its thread. done runs afterwards on the thread of context (the UI thread)
    // with the collected message texts, unless Abandon came first or context is gone. Never
    // throws for want of a thread.
    static std::shared_ptr<CServiceCall> Start(std::function<void()> work, QObject* context, Done done);

    // The caller's wait is over: the transfer stops and done never runs.
    void Abandon();
    bool IsFinished() const { return m_bFinished; }
    bool IsAbandoned() const { return m_bStop; }
    // The work never ran: no thread could be had for it.
    bool HasFailedToStart() const { return m_bStartFailed; }

    // At exit: every running call is told to stop; waits up to ms for their threads to end.
    // False when some did not: they are cut off (their done never runs, their thread touches
    // nothing of the program's after its work) and the log says how many.
    static bool StopAll(int ms);
    // How many calls still have a thread.
    static int Running();
    // The most calls with a thread at once.
    static int MaxThreads();
    static void SetMaxThreads(int n);

private:
    CServiceCall() = default;
    static void Run(CServiceCall* pCall, std::function<void()> work);
    // done on the application's thread later; with no application, done is dropped here.
    static void PostDone(std::shared_ptr<CServiceCall> self, QCoreApplication* app);

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};
    bool m_bStartFailed = false;
    bool m_bCutOff = false;        // under the registry's lock
    QPointer<QObject> m_pContext;  // read on the context's thread only
    Done m_fnDone;
    QStringList m_messages;
};
