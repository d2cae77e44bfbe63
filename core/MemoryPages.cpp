#include "MemoryPages.h"

#include <sys/mman.h>
#include <unistd.h>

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
