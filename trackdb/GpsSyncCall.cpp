#include "GpsSyncCall.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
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

}  // namespace

struct CGpsSyncCall::CCore
{
    QPointer<QObject> pTarget;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<CRequest>> queue;
    bool bCancelled = false;

    void Serve()
    {
        for (;;)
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
            // The request's function may throw nothing into the event loop.
            const void* pOuter = t_pServing;
            t_pServing = this;
            try
            {
                req->fn();
            }
            catch (...)
            {
            }
            t_pServing = pOuter;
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
    std::weak_ptr<CCore> weak = core;
    const bool bPosted = QMetaObject::invokeMethod(pTarget, [weak] {
        if (auto c = weak.lock())
            c->Serve();
    }, Qt::QueuedConnection);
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
    QObject* pTarget = m_pCore->pTarget.data();
    if (!pTarget)
        return;
    std::weak_ptr<CCore> weak = m_pCore;
    QMetaObject::invokeMethod(pTarget, [weak, fn = std::move(fn)] {
        // Nothing is delivered for an engine that was told to stop.
        if (auto c = weak.lock())
        {
            bool bCancelled;
            {
                std::lock_guard<std::mutex> lock(c->mutex);
                bCancelled = c->bCancelled;
            }
            if (!bCancelled)
                fn();
        }
    }, Qt::QueuedConnection);
}

void CGpsSyncCall::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_pCore->mutex);
        // A waiting caller sees its pending request cancelled and gives it up.
        m_pCore->bCancelled = true;
        m_pCore->queue.clear();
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
    m_pCore->Serve();
}
