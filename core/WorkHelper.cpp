#include "WorkHelper.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>

CWorkHelper::CWorkHelper() : m_thread([this] { Run(); })
{
}

CWorkHelper::~CWorkHelper()
{
    m_nState.store(c_nQuit, std::memory_order_release);
    m_nState.notify_all();
    m_thread.join();
}

void CWorkHelper::Share(const std::function<void()>& fn)
{
    m_pFn = &fn;
    KeepOffCallersCpu();
    m_nState.store(c_nPosted, std::memory_order_release);
    m_nState.notify_one();
    fn();
    int nState = c_nPosted;
    // Not started: withdrawn, so that the helper never runs it late.
    if (m_nState.compare_exchange_strong(nState, c_nIdle, std::memory_order_acq_rel))
        return;
    // The helper is finishing its last part, which takes far less than waking this thread
    // again would: a short spin first.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (m_nState.load(std::memory_order_acquire) == c_nTaken && std::chrono::steady_clock::now() < spinUntil)
        __builtin_ia32_pause();
    while ((nState = m_nState.load(std::memory_order_acquire)) == c_nTaken)
        m_nState.wait(c_nTaken, std::memory_order_acquire);
    m_nState.store(c_nIdle, std::memory_order_relaxed);
}

bool CWorkHelper::Worthwhile()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return std::thread::hardware_concurrency() > 1;
    return CPU_COUNT(&set) > 1;
}

// Woken, a thread tends to be queued on its waker's processor, where it waits for the caller's
// whole share instead of taking half of it while another processor idles.
void CWorkHelper::KeepOffCallersCpu()
{
    const int nCpu = sched_getcpu();
    if (nCpu < 0 || nCpu == m_nOffCpu)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0 || !CPU_ISSET(nCpu, &set) || CPU_COUNT(&set) < 2)
        return;
    CPU_CLR(nCpu, &set);
    if (pthread_setaffinity_np(m_thread.native_handle(), sizeof(set), &set) == 0)
        m_nOffCpu = nCpu;
}

void CWorkHelper::Run()
{
    for (;;)
    {
        int nState = m_nState.load(std::memory_order_acquire);
        if (nState == c_nQuit)
            return;
        if (nState != c_nPosted)
        {
            m_nState.wait(nState, std::memory_order_acquire);
            continue;
        }
        if (!m_nState.compare_exchange_strong(nState, c_nTaken, std::memory_order_acq_rel))
            continue;
        (*m_pFn)();
        m_nState.store(c_nDone, std::memory_order_release);
        m_nState.notify_all();
    }
}
