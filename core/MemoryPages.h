#pragma once
// Faulting memory pages in ahead of their first write, on a thread other than the writer's, and
// moving the heap into huge pages.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// The size of a memory page (4096 where the system does not tell).
uintptr_t MemoryPageSize();

// Has the kernel map the pages that hold [nFrom, nFrom + nBytes) writable, as a first write to
// each would, without reading or writing their bytes: the thread that writes them next then
// takes no page fault. It touches no object, so it may be called for memory another thread
// owns and may free meanwhile (a range no longer mapped is left alone). Does nothing where
// the kernel cannot do it.
void FaultInForWrite(uintptr_t nFrom, size_t nBytes);

// Huge pages for the heap. The objects of thousands of vehicles lie on as many small pages, and
// a poll that visits each of them spends much of its time translating addresses; a huge page
// holds what 512 small ones do. Only memory already in use is moved (nothing changes where new
// memory comes from, so no allocation waits for a huge page to be found and cleared).

// A range of the process's memory: [nBegin, nEnd).
struct CMemoryRange
{
    uintptr_t nBegin = 0;
    uintptr_t nEnd = 0;
    bool operator==(const CMemoryRange&) const = default;
};

// The ranges of a maps text (/proc/self/maps) that can hold heap memory: private, readable and
// writable, anonymous (named or not) or the "[heap]", no stack, at most nMaxBytes long (a larger
// reservation, such as a sanitizer's shadow, is no heap).
std::vector<CMemoryRange> HeapRanges(const std::string& strMaps, size_t nMaxBytes);

// The size of a huge page, 0 where the system has none.
size_t HugePageSize();

// Moves each huge-page-sized piece of the range that is mostly in use (three quarters of its
// pages or more resident) into one huge page; the bytes stay as they are. Waits while a
// CHugePageHold lives; stops between two pieces once bStop is set. Returns how many pieces were
// moved (0 where the kernel cannot).
size_t CollapseToHugePages(const CMemoryRange& range, const std::atomic<bool>& bStop);

// While one lives no memory is moved into huge pages: work that wants every processor the
// program has (storing a reply of thousands of vehicles) holds it. Any thread.
class CHugePageHold
{
public:
    CHugePageHold();
    ~CHugePageHold();
    CHugePageHold(const CHugePageHold&) = delete;
    CHugePageHold& operator=(const CHugePageHold&) = delete;
};

// One pass of CollapseToHugePages over the process's heap, on a thread of its own.
class CHugePagePass
{
public:
    CHugePagePass() = default;
    CHugePagePass(const CHugePagePass&) = delete;
    CHugePagePass& operator=(const CHugePagePass&) = delete;
    // Stops the running pass after its current piece.
    ~CHugePagePass();

    // Starts a pass unless one is running (that one goes on).
    void Start();
    // Waits for the running pass; the pieces the last pass moved.
    size_t Wait();

private:
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_nMoved{0};
};
