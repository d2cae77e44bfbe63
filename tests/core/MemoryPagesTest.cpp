#include "core/MemoryPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Whether each page of [p, p + nPages pages) is mapped in.
std::vector<bool> Resident(void* p, size_t nPages)
{
    std::vector<unsigned char> v(nPages);
    if (mincore(p, nPages * size_t(sysconf(_SC_PAGESIZE)), v.data()) != 0)
        return {};
    std::vector<bool> b;
    for (unsigned char c : v)
        b.push_back((c & 1) != 0);
    return b;
}

} // namespace

// The pages of the range are mapped in by another thread without their bytes changing, and
// the pages outside it are left alone.
TEST(MemoryPagesTest, PagesOfTheRangeAreFaultedInAndKeepTheirBytes)
{
    const size_t nPage = size_t(sysconf(_SC_PAGESIZE));
    constexpr size_t c_nPages = 6;
    char* p = static_cast<char*>(mmap(nullptr, c_nPages * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(p, MAP_FAILED);
    if (madvise(p, nPage, MADV_POPULATE_WRITE) != 0)
    {
        munmap(p, c_nPages * nPage);
        GTEST_SKIP() << "the kernel cannot fault pages in ahead";
    }
    std::memset(p, 0x5A, 100);  // page 0 holds bytes already
    // From inside page 1 up to one byte into page 3: pages 1 to 3.
    std::thread([&] { FaultInForWrite(reinterpret_cast<uintptr_t>(p + nPage + 10), 2 * nPage - 9); }).join();
    EXPECT_EQ(Resident(p, c_nPages), (std::vector<bool>{true, true, true, true, false, false}));
    // An empty range does nothing.
    FaultInForWrite(reinterpret_cast<uintptr_t>(p + 4 * nPage), 0);
    EXPECT_EQ(Resident(p, c_nPages), (std::vector<bool>{true, true, true, true, false, false}));
    for (size_t i = 0; i < 4 * nPage; ++i)
        ASSERT_EQ(p[i], i < 100 ? 0x5A : 0) << i;
    // Memory no longer mapped (its owner freed it meanwhile) is left alone.
    ASSERT_EQ(munmap(p, c_nPages * nPage), 0);
    FaultInForWrite(reinterpret_cast<uintptr_t>(p), c_nPages * nPage);
    EXPECT_TRUE(Resident(p, c_nPages).empty());
}
