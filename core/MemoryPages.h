#pragma once
// Faulting memory pages in ahead of their first write, on a thread other than the writer's.

#include <cstddef>
#include <cstdint>

// The size of a memory page (4096 where the system does not tell).
uintptr_t MemoryPageSize();

// Has the kernel map the pages that hold [nFrom, nFrom + nBytes) writable, as a first write to
// each would, without reading or writing their bytes: the thread that writes them next then
// takes no page fault. It touches no object, so it may be called for memory another thread
// owns and may free meanwhile (a range no longer mapped is left alone). Does nothing where
// the kernel cannot do it.
void FaultInForWrite(uintptr_t nFrom, size_t nBytes);
