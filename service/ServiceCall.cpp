#include "ServiceCall.h"

#include "GisConnection.h"
#include "WebMethod.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The calls whose threads run; kept so that the program's end can stop them and wait. Never
// destroyed: a thread cut off at the end may still reach it while the program's statics go.
struct CRegistry
{
    std::mutex mutex;
    std::condition_variable ended;
    std::map<CServiceCall*, std::shared_ptr<CServiceCall>> calls;
};

CRegistry& Registry()
{
    static CRegistry* p = new CRegistry;
    return *p;
}

std::atomic<int> g_nMaxThreads{64};

}  // namespace

int CServiceCall::MaxThreads()
{
    return g_nMaxThreads;
}

void CServiceCall::SetMaxThreads(int n)
{
    g_nMaxThreads = std::max(1, n);
}

std::shared_ptr<CServiceCall> CServiceCall::Start(std::function<void()> work, QObject* context, Done done)
{
    std::shared_ptr<CServiceCall> call(new CServiceCall);
    call->m_pContext = context;
    call->m_fnDone = std::move(done);
    QString why;
    {
        CRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (int(r.calls.size()) >= g_nMaxThreads)
            why = QStringLiteral("%1 calls are under way").arg(r.calls.size());
        else
        {
            // The registry keeps the call alive while its thread runs; the thread leaves it last.
            r.calls.emplace(call.get(), call);
            try
            {
                std::thread([pCall = call.get(), work = std::move(work)]() mutable { Run(pCall, std::move(work)); }).detach();
            }
            catch (const std::system_error& e)
            {
                r.calls.erase(call.get());
                why = QString::fromLocal8Bit(e.what());
            }
        }
    }
    if (why.isEmpty())
        return call;
    LogMessage("Service call not started: %s\n", qUtf8Printable(why));
    call->m_bStartFailed = true;
    call->m_messages = QStringList{QStringLiteral("Не удалось начать обращение к серверу: %1").arg(why)};
    call->m_bFinished = true;
    PostDone(call, QCoreApplication::instance());
    return call;
}

void CServiceCall::PostDone(std::shared_ptr<CServiceCall> self, QCoreApplication* app)
{
    // The posted answer holds the call until it has run.
    if (app)
        QMetaObject::invokeMethod(app, [self] {
            // A call's thread posts this under the registry's lock: taking it first states the
            // order of the thread's writes in this code too, where ThreadSanitizer sees it (it
            // does not see into Qt's event queue).
            { const std::lock_guard<std::mutex> lock(Registry().mutex); }
            if (!self->m_bStop && self->m_pContext && self->m_fnDone)
                self->m_fnDone(self->m_messages);
            self->m_fnDone = nullptr;
        }, Qt::QueuedConnection);
    else
        self->m_fnDone = nullptr;
}

void CServiceCall::Run(CServiceCall* pCall, std::function<void()> work)
{
    {
        const CThreadCallStop stop(&pCall->m_bStop);
        CServiceMessageCapture capture;
        try
        {
            work();
        }
        catch (const std::exception& e)
        {
            LogMessage("Service call failed: %s\n", e.what());
        }
        catch (...)
        {
            LogMessage("Service call failed\n");
        }
        pCall->m_messages = capture.m_texts;
    }
    // What the work captured goes here, while the call is still counted as running.
    work = nullptr;
    pCall->m_bFinished = true;
    CRegistry& r = Registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.calls.find(pCall);
        std::shared_ptr<CServiceCall> self = std::move(it->second);
        r.calls.erase(it);
        // A call cut off at the program's end posts nothing: the application may be going.
        PostDone(self, self->m_bStop || self->m_bCutOff ? nullptr : QCoreApplication::instance());
        // The last reference may go here, still under the lock and counted as running.
        self.reset();
    }
    r.ended.notify_all();
}

void CServiceCall::Abandon()
{
    m_bStop = true;
}

bool CServiceCall::StopAll(int ms)
{
    CRegistry& r = Registry();
    int nLeft = 0;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        for (const auto& [p, call] : r.calls)
            call->m_bStop = true;
        if (r.ended.wait_for(lock, std::chrono::milliseconds(ms), [&r] { return r.calls.empty(); }))
            return true;
        for (const auto& [p, call] : r.calls)
            call->m_bCutOff = true;
        nLeft = int(r.calls.size());
    }
    LogMessage("%d service call(s) did not stop within %d ms; cut off from the program\n", nLeft, ms);
    return false;
}

int CServiceCall::Running()
{
    CRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return int(r.calls.size());
}
