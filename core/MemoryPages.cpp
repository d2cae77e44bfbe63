#include "MemoryPages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

uintptr_t PageSize()
{
    static const uintptr_t nPage = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? uintptr_t(n) : uintptr_t(4096);
    }();
    return nPage;
}

// Whether the kernel takes the advice (5.14 and later), tried once on a page of its own.
bool CanFaultIn()
{
    static const bool bCan = [] {
        void* p = mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        const bool b = madvise(p, PageSize(), MADV_POPULATE_WRITE) == 0;
        munmap(p, PageSize());
        return b;
    }();
    return bCan;
}

} // namespace

void FaultInForWrite(uintptr_t nFrom, size_t nBytes)
{
    const uintptr_t nEnd = nFrom + nBytes;
    if (nBytes == 0 || nEnd < nFrom || !CanFaultIn())
        return;
    const uintptr_t nBegin = nFrom & ~(PageSize() - 1);
    // A failure (the range no longer mapped, or mapped read-only by now) leaves the faults to
    // the writer.
    static_cast<void>(madvise(reinterpret_cast<void*>(nBegin), size_t(nEnd - nBegin), MADV_POPULATE_WRITE));
}
