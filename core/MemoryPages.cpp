#include "MemoryPages.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1
#endif

namespace {

// Whether the kernel takes the advice (5.14 and later), tried once on a page of its own.
bool CanFaultIn()
{
    static const bool bCan = [] {
        void* p = mmap(nullptr, MemoryPageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        const bool b = madvise(p, MemoryPageSize(), MADV_POPULATE_WRITE) == 0;
        munmap(p, MemoryPageSize());
        return b;
    }();
    return bCan;
}

} // namespace

uintptr_t MemoryPageSize()
{
    static const uintptr_t nPage = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? uintptr_t(n) : uintptr_t(4096);
    }();
    return nPage;
}

void FaultInForWrite(uintptr_t nFrom, size_t nBytes)
{
    const uintptr_t nEnd = nFrom + nBytes;
    if (nBytes == 0 || nEnd < nFrom || !CanFaultIn())
        return;
    const uintptr_t nBegin = nFrom & ~(MemoryPageSize() - 1);
    // A failure (the range no longer mapped, or mapped read-only by now) leaves the faults to
    // the writer.
    static_cast<void>(madvise(reinterpret_cast<void*>(nBegin), size_t(nEnd - nBegin), MADV_POPULATE_WRITE));
}

std::vector<CMemoryRange> HeapRanges(const std::string& strMaps, size_t nMaxBytes)
{
    std::vector<CMemoryRange> ranges;
    std::istringstream in(strMaps);
    std::string line;
    while (std::getline(in, line))
    {
        // "begin-end perms offset dev inode [path]"
        unsigned long nBegin = 0, nEnd = 0, nInode = 0;
        char perms[5] = {};
        char dev[16] = {};
        unsigned long nOffset = 0;
        int nPathAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu %n", &nBegin, &nEnd, perms, &nOffset, dev, &nInode,
                        &nPathAt) < 6 ||
            nEnd <= nBegin)
            continue;
        const std::string strPath =
            nPathAt > 0 && size_t(nPathAt) <= line.size() ? line.substr(size_t(nPathAt)) : std::string();
        if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || nInode != 0)
            continue;
        // Anonymous memory may carry a name ("[anon:glibc: malloc arena]").
        if (!strPath.empty() && strPath != "[heap]" && strPath.rfind("[anon:", 0) != 0)
            continue;  // a file, the stack, the kernel's pages
        if (nEnd - nBegin > nMaxBytes)
            continue;
        ranges.push_back({uintptr_t(nBegin), uintptr_t(nEnd)});
    }
    return ranges;
}

size_t HugePageSize()
{
    static const size_t nSize = [] {
        std::ifstream in("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
        size_t n = 0;
        if (!(in >> n) || n <= MemoryPageSize() || (n & (n - 1)) != 0)
            return size_t(0);
        return n;
    }();
    return nSize;
}

namespace {
std::atomic<int> s_nHugePageHolds{0};
} // namespace

CHugePageHold::CHugePageHold()
{
    ++s_nHugePageHolds;
}

CHugePageHold::~CHugePageHold()
{
    --s_nHugePageHolds;
}

size_t CollapseToHugePages(const CMemoryRange& range, const std::atomic<bool>& bStop)
{
    const size_t nHuge = HugePageSize();
    if (nHuge == 0 || range.nEnd <= range.nBegin)
        return 0;
    const size_t nPages = nHuge / MemoryPageSize();
    std::vector<unsigned char> resident(nPages);
    size_t nMoved = 0;
    for (uintptr_t p = (range.nBegin + nHuge - 1) & ~uintptr_t(nHuge - 1); p >= range.nBegin && p + nHuge <= range.nEnd;
         p += nHuge)
    {
        while (s_nHugePageHolds > 0 && !bStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (bStop)
            break;
        // A piece mostly unused stays on small pages: a huge one would take all of it.
        if (mincore(reinterpret_cast<void*>(p), nHuge, resident.data()) != 0)
            continue;  // no longer mapped
        size_t nIn = 0;
        for (unsigned char c : resident)
            nIn += c & 1;
        if (nIn * 4 < nPages * 3)
            continue;
        // The kernel copies the pages and swaps the mapping; a thread touching them meanwhile
        // waits for it. A failure (no huge page free, the range changed) leaves them as they are.
        if (madvise(reinterpret_cast<void*>(p), nHuge, MADV_COLLAPSE) == 0)
            ++nMoved;
        // The pass is never urgent: the other threads get the processor between two pieces.
        // (It runs at their priority all the same: a thread that waited behind others while it
        // held the process's memory map would stop every thread that faults a page in.)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nMoved;
}

CHugePagePass::~CHugePagePass()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CHugePagePass::Start()
{
    if (m_bRunning)
        return;
    if (m_thread.joinable())
        m_thread.join();
    if (HugePageSize() == 0)
        return;
    m_bRunning = true;
    m_thread = std::thread([this] {
        std::ifstream in("/proc/self/maps");
        std::stringstream text;
        text << in.rdbuf();
        size_t nMoved = 0;
        for (const CMemoryRange& range : HeapRanges(text.str(), size_t(4) << 30))
            nMoved += CollapseToHugePages(range, m_bStop);
        m_nMoved = nMoved;
        m_bRunning = false;
    });
}

size_t CHugePagePass::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_nMoved;
}
