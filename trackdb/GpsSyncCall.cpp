#include "GpsSyncCall.h"

#include "core/Log.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <deque>
#include <mutex>

namespace {

enum RequestState { statePending, stateRunning, stateDone, stateAbandoned };

// The call whose request runs on this thread now (innermost), for IsServingHere.
thread_local const void* t_pServing = nullptr;

struct CRequest
{
    std::function<void()> fn;
    RequestState state = statePending;
};

// Lives in the target's thread; a queued call of Wake makes that thread serve the call. Wake is
// invoked by name, so the queued call is made, delivered and freed inside Qt; the requests
// never travel inside it but through the call's own mutex, so the hand-over between the
// threads is ours (and a thread checker sees it).
class CSyncCallWaker : public QObject
{
    Q_OBJECT
public:
    explicit CSyncCallWaker(std::function<void()> fnWake) : m_fnWake(std::move(fnWake)) {}

    Q_INVOKABLE void Wake() { m_fnWake(); }

private:
    const std::function<void()> m_fnWake;
};

// Runs a request or a posted call in the target's thread: nothing it throws may reach the event
// loop, and nothing it throws goes unnoticed.
void RunInTarget(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        LogMessage("CGpsSyncCall: unexpected exception: %s\n", QByteArray(e.what()).left(255).constData());
    }
    catch (...)
    {
        LogMessage("CGpsSyncCall: unexpected exception\n");
    }
}

}  // namespace

struct CGpsSyncCall::CCore
{
    ~CCore()
    {
        if (pWaker)
            pWaker->deleteLater();
    }

    QPointer<QObject> pTarget;
    QPointer<QObject> pWaker;  // set once, before any other thread sees the core
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<CRequest>> queue;
    std::deque<std::function<void()>> posted;  // Post's, in order
    bool bCancelled = false;

    // Asks the target's thread to serve; false when there is nobody to ask.
    bool Wake()
    {
        QObject* p = pWaker.data();
        return p && QMetaObject::invokeMethod(p, "Wake", Qt::QueuedConnection);
    }

    // The target's thread, on a wake: the waiting calls, then what was posted.
    void OnWake()
    {
        if (!pTarget)
            return;  // delivery ended with the target
        Serve(true);
        for (;;)
        {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (posted.empty())
                    return;
                fn = std::move(posted.front());
                posted.pop_front();
                // Nothing is delivered for an engine that was told to stop.
                if (bCancelled)
                    continue;
            }
            RunInTarget(fn);
        }
    }

    // bOne: a wake serves one call. Each call wakes the thread once, and a caller that asks again
    // at once (a reply stored over several steps) must not keep the thread for all of them: the
    // events queued meanwhile, a paint among them, come first.
    void Serve(bool bOne)
    {
        for (bool bServed = false; !(bOne && bServed);)
        {
            std::shared_ptr<CRequest> req;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty())
                    return;
                req = queue.front();
                queue.pop_front();
                if (req->state != statePending)
                    continue;
                req->state = stateRunning;
            }
            const void* pOuter = t_pServing;
            t_pServing = this;
            RunInTarget(req->fn);
            t_pServing = pOuter;
            bServed = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                req->state = stateDone;
            }
            cv.notify_all();
        }
    }
};

CGpsSyncCall::CGpsSyncCall(QObject* pTarget) : m_pCore(std::make_shared<CCore>())
{
    m_pCore->pTarget = pTarget;
    if (!pTarget)
        return;
    std::weak_ptr<CCore> weak = m_pCore;
    auto* pWaker = new CSyncCallWaker([weak] {
        if (auto c = weak.lock())
            c->OnWake();
    });
    if (pTarget->thread() != pWaker->thread())
        pWaker->moveToThread(pTarget->thread());
    m_pCore->pWaker = pWaker;
}

CGpsSyncCall::~CGpsSyncCall()
{
    Cancel();
}

bool CGpsSyncCall::Call(std::function<void()> fn)
{
    const std::shared_ptr<CCore> core = m_pCore;
    auto req = std::make_shared<CRequest>();
    req->fn = std::move(fn);
    QObject* pTarget = core->pTarget.data();
    if (pTarget && pTarget->thread() == QThread::currentThread())
    {
        if (IsCancelled())
            return false;
        req->fn();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->bCancelled || !pTarget)
            return false;
        core->queue.push_back(req);
    }
    const bool bPosted = core->Wake();
    std::unique_lock<std::mutex> lock(core->mutex);
    if (!bPosted)
    {
        req->state = stateAbandoned;
        return false;
    }
    core->cv.wait(lock, [&] {
        return req->state == stateDone || (core->bCancelled && req->state == statePending);
    });
    if (req->state == stateDone)
        return true;
    req->state = stateAbandoned;
    return false;
}

void CGpsSyncCall::Post(std::function<void()> fn)
{
    if (!m_pCore->pTarget)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pCore->mutex);
        m_pCore->posted.push_back(std::move(fn));
    }
    m_pCore->Wake();
}

void CGpsSyncCall::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_pCore->mutex);
        // A waiting caller sees its pending request cancelled and gives it up.
        m_pCore->bCancelled = true;
        m_pCore->queue.clear();
        m_pCore->posted.clear();
    }
    m_pCore->cv.notify_all();
}

void CGpsSyncCall::Reset()
{
    std::lock_guard<std::mutex> lock(m_pCore->mutex);
    m_pCore->bCancelled = false;
}

bool CGpsSyncCall::IsCancelled() const
{
    std::lock_guard<std::mutex> lock(m_pCore->mutex);
    return m_pCore->bCancelled;
}

bool CGpsSyncCall::IsServingHere() const
{
    return t_pServing == m_pCore.get();
}

void CGpsSyncCall::Serve()
{
    m_pCore->Serve(false);
}

#include "GpsSyncCall.moc"
