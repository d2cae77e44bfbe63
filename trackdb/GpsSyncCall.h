#pragma once
// The engine's blocking call into the UI thread, which the engine gives up when it is told to
// stop. A plain blocking queued connection would deadlock a UI thread that waits for the engine
// while the engine waits for it; here a stop cancels a request the UI has not started, and the
// UI thread can serve pending requests itself while it waits.
//
// The target object fixes the thread the requests run in (its thread) and ends their delivery
// when it is destroyed; it is not owned.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CGpsSyncCall
{
public:
    explicit CGpsSyncCall(QObject* pTarget);
    ~CGpsSyncCall();
    CGpsSyncCall(const CGpsSyncCall&) = delete;
    CGpsSyncCall& operator=(const CGpsSyncCall&) = delete;

    // Any thread but the target's: runs fn in the target's thread and waits until it has run.
    // False when the call was given up (cancelled before fn started, or no target): fn then
    // never runs. A request already running is waited for, since it uses the caller's data.
    bool Call(std::function<void()> fn);
    // Any thread: fn runs later in the target's thread; nobody waits. Dropped when the target
    // is gone.
    void Post(std::function<void()> fn);

    // Any thread: gives up the pending request and makes every later Call fail at once, until
    // Reset.
    void Cancel();
    void Reset();
    bool IsCancelled() const;

    // True while this thread runs one of this call's requests (a stop asked inside a step).
    bool IsServingHere() const;

    // The target's thread: runs the requests that wait now (also while it waits for the engine).
    void Serve();

private:
    struct CCore;
    std::shared_ptr<CCore> m_pCore;
};
