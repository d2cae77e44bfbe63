#include "ServiceCall.h"

#include "GisConnection.h"
#include "WebMethod.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The calls whose threads run; kept so that the program's end can stop them and wait.
std::mutex g_mutex;
std::condition_variable g_ended;
std::set<std::shared_ptr<CServiceCall>>& Calls()
{
    static std::set<std::shared_ptr<CServiceCall>> calls;
    return calls;
}

}  // namespace

std::shared_ptr<CServiceCall> CServiceCall::Start(std::function<void()> work, QObject* context, Done done)
{
    std::shared_ptr<CServiceCall> call(new CServiceCall);
    call->m_pContext = context;
    call->m_fnDone = std::move(done);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Calls().insert(call);
    }
    // The thread keeps the call alive; the registry lets the program's end find it.
    std::thread([call, work = std::move(work)] { call->Run(work); }).detach();
    return call;
}

void CServiceCall::Run(const std::function<void()>& work)
{
    {
        const CThreadCallStop stop(&m_bStop);
        CServiceMessageCapture capture;
        try
        {
            work();
        }
        catch (const std::exception& e)
        {
            LogMessage("Service call failed: %s\n", e.what());
        }
        m_messages = capture.m_texts;
    }
    m_bFinished = true;
    std::shared_ptr<CServiceCall> self;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& p : Calls())
            if (p.get() == this)
                self = p;
        // The application is there until StopAll has seen every thread end.
        if (!m_bStop && self)
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [self] {
                    if (!self->m_bStop && self->m_pContext && self->m_fnDone)
                        self->m_fnDone(self->m_messages);
                    self->m_fnDone = nullptr;
                }, Qt::QueuedConnection);
        Calls().erase(self);
    }
    g_ended.notify_all();
}

void CServiceCall::Abandon()
{
    m_bStop = true;
}

bool CServiceCall::StopAll(int ms)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    for (const auto& p : Calls())
        p->m_bStop = true;
    return g_ended.wait_for(lock, std::chrono::milliseconds(ms), [] { return Calls().empty(); });
}

int CServiceCall::Running()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(Calls().size());
}
