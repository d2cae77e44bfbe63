#include "core/MemoryPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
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

TEST(MemoryPagesTest, HeapRangesAreThePrivateWritableAnonymousOnes)
{
    const std::string maps =
        "55d0c000-55d0e000 rw-p 00000000 00:00 0                          [heap]\n"
        "7f0000000000-7f0000400000 rw-p 00000000 00:00 0 \n"
        "7f0000400000-7f0000800000 rw-p 00000000 00:00 0\n"
        "7f0000d00000-7f0000e00000 rw-p 00000000 00:00 0                  [anon:glibc: malloc arena]\n"
        "7f0000800000-7f0000900000 rw-p 0001a000 08:01 1234                /usr/lib/libc.so.6\n"
        "7f0000900000-7f0000a00000 r--p 00000000 00:00 0 \n"
        "7f0000a00000-7f0000b00000 rw-s 00000000 00:01 4321                /dev/zero (deleted)\n"
        "7ffd0000-7ffd2000 rw-p 00000000 00:00 0                          [stack]\n"
        "7ffd3000-7ffd4000 r--p 00000000 00:00 0                          [vvar]\n"
        "100000000000-200000000000 rw-p 00000000 00:00 0 \n"
        "not a maps line\n"
        "7f0000c00000-7f0000c00000 rw-p 00000000 00:00 0 \n";
    EXPECT_EQ(HeapRanges(maps, size_t(4) << 30),
              (std::vector<CMemoryRange>{{0x55d0c000, 0x55d0e000},
                                         {0x7f0000000000, 0x7f0000400000},
                                         {0x7f0000400000, 0x7f0000800000},
                                         {0x7f0000d00000, 0x7f0000e00000}}));
}

namespace {

// nPieces huge pages' worth of fresh anonymous memory starting on a huge page's boundary.
struct CHugeAligned
{
    size_t nHuge = HugePageSize();
    char* pMap = nullptr;
    size_t nMapped = 0;
    char* p = nullptr;
    explicit CHugeAligned(size_t nPieces)
    {
        nMapped = (nPieces + 1) * nHuge;
        void* m = mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        pMap = static_cast<char*>(m);
        p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(pMap) + nHuge - 1) & ~uintptr_t(nHuge - 1));
    }
    ~CHugeAligned()
    {
        if (pMap)
            munmap(pMap, nMapped);
    }
    CMemoryRange Range(size_t nPieces) const
    {
        return {reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + nPieces * nHuge};
    }
};

// kB of the range's memory that huge pages map, from the process's smaps.
size_t HugeKb(const CMemoryRange& range)
{
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool bIn = false;
    size_t nKb = 0;
    while (std::getline(in, line))
    {
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2 && line.find(':') > line.find(' '))
            bIn = a < range.nEnd && b > range.nBegin;
        else if (bIn && line.rfind("AnonHugePages:", 0) == 0)
            nKb += size_t(std::atol(line.c_str() + 14));
    }
    return nKb;
}

// Where the system gives huge pages at the first touch, the memory the tests make is huge from
// the start and nothing is left to move.
bool HugeAtFirstTouch()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string strModes;
    std::getline(in, strModes);
    return strModes.find("[always]") != std::string::npos;
}

size_t ResidentCount(char* p, size_t nBytes)
{
    const std::vector<bool> r = Resident(p, nBytes / size_t(sysconf(_SC_PAGESIZE)));
    return size_t(std::count(r.begin(), r.end(), true));
}

} // namespace

// A piece in use moves into a huge page with its bytes; a piece mostly unused stays as it is
// (a huge page would take all of it); a stop set beforehand moves nothing.
TEST(MemoryPagesTest, PiecesInUseMoveIntoHugePagesWithTheirBytes)
{
    if (HugePageSize() == 0 || HugeAtFirstTouch())
        GTEST_SKIP() << "no huge pages here, or only huge ones";
    CHugeAligned mem(2);
    ASSERT_NE(mem.p, nullptr);
    const size_t nHuge = mem.nHuge;
    const size_t nPage = size_t(sysconf(_SC_PAGESIZE));
    // The first piece in use all through (but for its last page), the second on ten pages.
    for (size_t i = 0; i + nPage < nHuge; ++i)
        mem.p[i] = char(i * 7 + 1);
    for (size_t k = 0; k < 10; ++k)
        mem.p[nHuge + k * nPage] = char(k + 1);
    const CMemoryRange range = mem.Range(2);

    std::atomic<bool> bStop{true};
    EXPECT_EQ(CollapseToHugePages(range, bStop), 0u);
    bStop = false;
    const size_t nMoved = CollapseToHugePages(range, bStop);
    EXPECT_LE(nMoved, 1u);
    for (size_t i = 0; i + nPage < nHuge; ++i)
        ASSERT_EQ(mem.p[i], char(i * 7 + 1)) << i;
    ASSERT_EQ(mem.p[nHuge - 1], 0);
    for (size_t k = 0; k < 10; ++k)
        EXPECT_EQ(mem.p[nHuge + k * nPage], char(k + 1));
    EXPECT_EQ(ResidentCount(mem.p + nHuge, nHuge), 10u);
    if (nMoved == 0)
        GTEST_SKIP() << "the kernel moves no memory into huge pages here";
    EXPECT_EQ(HugeKb(range), nHuge / 1024);
}

// While a hold lives nothing is moved (a stop still ends the wait); once it goes, the piece is.
TEST(MemoryPagesTest, NothingIsMovedWhileAHoldLives)
{
    if (HugePageSize() == 0 || HugeAtFirstTouch())
        GTEST_SKIP() << "no huge pages here, or only huge ones";
    CHugeAligned mem(1);
    ASSERT_NE(mem.p, nullptr);
    std::memset(mem.p, 0x3C, mem.nHuge);
    const CMemoryRange range = mem.Range(1);
    std::atomic<bool> bStop{false};
    size_t nMoved = 99;
    {
        const CHugePageHold hold;
        std::thread pass([&] { nMoved = CollapseToHugePages(range, bStop); });
        // However long the pass waited, it moved nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(HugeKb(range), 0u);
        bStop = true;
        pass.join();
    }
    EXPECT_EQ(nMoved, 0u);
    bStop = false;
    nMoved = CollapseToHugePages(range, bStop);
    for (size_t i = 0; i < mem.nHuge; ++i)
        ASSERT_EQ(mem.p[i], 0x3C) << i;
    if (nMoved == 0)
        GTEST_SKIP() << "the kernel moves no memory into huge pages here";
    EXPECT_EQ(HugeKb(range), mem.nHuge / 1024);
}

// The pass over the process's heap leaves every byte as it was, whether it ends or is stopped
// by its owner going.
TEST(MemoryPagesTest, PassOverTheHeapKeepsItsBytes)
{
    std::vector<std::unique_ptr<std::vector<uint32_t>>> blocks;
    for (uint32_t b = 0; b < 64; ++b)
    {
        blocks.push_back(std::make_unique<std::vector<uint32_t>>(64 * 1024));
        for (size_t i = 0; i < blocks.back()->size(); ++i)
            (*blocks.back())[i] = b * 2654435761u + uint32_t(i);
    }
    {
        CHugePagePass pass;
        pass.Start();
        pass.Start();  // one is running or done: no second at once
        pass.Wait();
        pass.Start();
    }  // stopped as it goes
    for (uint32_t b = 0; b < blocks.size(); ++b)
        for (size_t i = 0; i < blocks[b]->size(); ++i)
            ASSERT_EQ((*blocks[b])[i], b * 2654435761u + uint32_t(i)) << b << ' ' << i;
}
