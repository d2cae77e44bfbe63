#pragma once
// A service operation on a thread of its own, for callers on the UI thread that must not wait
// for a transfer there. Every transfer on that thread honours the call's stop flag, and the
// operation's message boxes are collected instead of shown. What the operation computes stays
// in the objects its work captured (by value or shared pointer, never the caller's stack), so
// a caller that gave up may leave the thread running: the answer is then dropped.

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
    // with the collected message texts, unless Abandon came first or context is gone.
    static std::shared_ptr<CServiceCall> Start(std::function<void()> work, QObject* context, Done done);

    // The caller's wait is over: the transfer stops and done never runs.
    void Abandon();
    bool IsFinished() const { return m_bFinished; }
    bool IsAbandoned() const { return m_bStop; }

    // At exit: every running call is told to stop; waits up to ms for their threads to end.
    static bool StopAll(int ms);
    // How many calls still have a thread.
    static int Running();

private:
    CServiceCall() = default;
    void Run(const std::function<void()>& work);

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};
    QPointer<QObject> m_pContext;  // read on the context's thread only
    Done m_fnDone;
    QStringList m_messages;
};
