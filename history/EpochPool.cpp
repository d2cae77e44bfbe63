#include "EpochPool.h"

#include <algorithm>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Fills an owner's made memory waits for before it goes: a vehicle quiet longer does not
// hold it.
constexpr int c_nMaxAge = 3;

// Whether empty memory serves a block growing to nCapacity: it holds that, and not twice as
// much.
bool Fits(const CEpochPool::CMemory& a, size_t nCapacity)
{
    return a.empty() && a.capacity() >= nCapacity && a.capacity() / 2 <= nCapacity;
}

// Maps the pages of fresh memory as a first write would, without writing them: lines this
// thread wrote would sit in its processor's cache, from where the block's thread would have to
// fetch each one as it copies the records in. False where the kernel cannot.
bool MapPages(const void* p, size_t nBytes)
{
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t nPage = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    const uintptr_t nFrom = reinterpret_cast<uintptr_t>(p) & ~(nPage - 1);
    return nBytes == 0 ||
           madvise(reinterpret_cast<void*>(nFrom), reinterpret_cast<uintptr_t>(p) + nBytes - nFrom, MADV_POPULATE_WRITE) == 0;
#else
    return false;
#endif
}

} // namespace

CEpochPool::CEpochPool()
{
    m_thread.setMaxThreadCount(1);
    m_thread.setObjectName(QStringLiteral("EpochPool"));
    // Made memory is a saving, never worth a moment of the threads that store and draw: the
    // fill runs when a processor is idle (a block that finds nothing made takes the heap's).
    m_thread.setThreadPriority(QThread::IdlePriority);
}

CEpochPool::~CEpochPool()
{
    WaitForFill();
}

CEpochPool::CMemory CEpochPool::Take(const void* pOwner, size_t nCapacity)
{
    CMemory a;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_made.find(pOwner);
        if (it != m_made.end() && Fits(it->second.a, nCapacity))
        {
            a.swap(it->second.a);
            m_made.erase(it);
            return a;
        }
    }
    a.reserve(nCapacity);
    return a;
}

void CEpochPool::GiveBack(CMemory&& a)
{
    // A machine too busy to run the fill for long does not hold more than this at once.
    constexpr size_t c_nMaxGivenBack = 8192;
    if (a.capacity() == 0)
        return;
    CMemory freed;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_givenBack.size() < c_nMaxGivenBack)
        m_givenBack.push_back(std::move(a));
    else
        freed.swap(a);  // freed here, after the lock
}

void CEpochPool::Ask(const void* pOwner, size_t nCapacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_made.find(pOwner);
    if (it != m_made.end() && Fits(it->second.a, nCapacity))
    {
        it->second.nAge = 0;
        return;
    }
    m_asked[pOwner] = nCapacity;
}

void CEpochPool::Fill()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bFilling || (m_asked.empty() && m_givenBack.empty() && m_made.empty()))
            return;
        m_bFilling = true;
    }
    m_thread.start([this] { FillNow(); });
}

void CEpochPool::FillNow()
{
    for (bool bFirst = true;; bFirst = false)
    {
        FillOnce(bFirst);
        // The task's last act is under the mutex, after every local of the fill is gone, so
        // that whoever waits for the thread and then takes the mutex sees all it did.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_asked.empty() && m_givenBack.empty())
        {
            m_bFilling = false;
            return;
        }
    }
}

void CEpochPool::FillOnce(bool bAge)
{
    std::unordered_map<const void*, size_t> asked;
    std::vector<CMemory> freed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bAge)
            for (auto it = m_made.begin(); it != m_made.end();)
            {
                if (++it->second.nAge <= c_nMaxAge)
                {
                    ++it;
                    continue;
                }
                freed.push_back(std::move(it->second.a));
                it = m_made.erase(it);
            }
        asked.swap(m_asked);
        for (CMemory& a : m_givenBack)
            freed.push_back(std::move(a));
        m_givenBack.clear();
    }
    freed.clear();
    for (const auto& [pOwner, nCapacity] : asked)
    {
        CMemory a;
        a.reserve(nCapacity);
        if (!MapPages(a.data(), nCapacity * sizeof(CEpochFullData)))
        {
            a.resize(nCapacity);
            a.clear();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        CMade& made = m_made[pOwner];
        made.a.swap(a);  // memory made before for it goes, after the lock
        made.nAge = 0;
    }
}

void CEpochPool::WaitForFill()
{
    m_thread.waitForDone();
    // The order the wait gives lies inside Qt; the mutex states it where the sanitizers see it.
    std::lock_guard<std::mutex> lock(m_mutex);
}

size_t CEpochPool::MadeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made.size();
}
