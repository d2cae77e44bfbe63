// The pool of the day blocks' memory: memory is made for an owner between polls, given only
// to that owner and only where it fits the growth, and memory nobody takes goes after a few
// fills.

#include "history/EpochPool.h"

#include <gtest/gtest.h>

namespace {

const int c_nOwner = 0, c_nOther = 0;
const void* const c_pOwner = &c_nOwner;
const void* const c_pOther = &c_nOther;

void FillAndWait(CEpochPool& pool)
{
    pool.Fill();
    pool.WaitForFill();
}

} // namespace

// What was asked for an owner is made by the next fill and taken by that owner when it holds
// the growth and at most twice as much; anything else gets memory of its own and leaves the made
// memory to its owner.
TEST(EpochPoolTest, MadeMemoryGoesToItsOwnerWhenItFitsTheGrowth)
{
    struct Case
    {
        const char* name;
        const void* pTaker;
        size_t nNeed;  // the capacity the growth asks of the memory made for 1000
        bool bMade;    // it gets the made memory
    } cases[] = {
        {"as asked", c_pOwner, 1000, true},
        {"half of it", c_pOwner, 500, true},
        {"less than half", c_pOwner, 499, false},
        {"more", c_pOwner, 1001, false},
        {"another owner", c_pOther, 1000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CEpochPool pool;
        pool.Ask(c_pOwner, 1000);
        EXPECT_EQ(pool.MadeCount(), 0u);  // nothing is made before the fill
        FillAndWait(pool);
        ASSERT_EQ(pool.MadeCount(), 1u);
        const CEpochPool::CMemory a = pool.Take(c.pTaker, c.nNeed);
        EXPECT_TRUE(a.empty());
        EXPECT_GE(a.capacity(), c.nNeed);
        EXPECT_EQ(a.capacity() == 1000, c.bMade || c.nNeed == 1000);
        EXPECT_EQ(pool.MadeCount(), c.bMade ? 0u : 1u);
    }
}

// Memory made and not taken stays as long as its owner keeps asking for what it holds, and
// goes at the fourth fill after the last ask. A new ask that it does not hold makes memory
// that does, in its place.
TEST(EpochPoolTest, MemoryNobodyTakesGoesAfterAFewFills)
{
    CEpochPool pool;
    pool.Ask(c_pOwner, 1000);
    FillAndWait(pool);
    for (int k = 0; k < 5; ++k)
    {
        pool.Ask(c_pOwner, 900);  // fits: kept, and nothing is made again
        FillAndWait(pool);
        ASSERT_EQ(pool.MadeCount(), 1u) << k;
    }
    for (int k = 0; k < 2; ++k)  // the first fill after the last ask was the loop's last
    {
        FillAndWait(pool);
        ASSERT_EQ(pool.MadeCount(), 1u) << k;
    }
    FillAndWait(pool);
    EXPECT_EQ(pool.MadeCount(), 0u);

    pool.Ask(c_pOwner, 100);
    FillAndWait(pool);
    pool.Ask(c_pOwner, 400);  // the 100 made does not hold it
    FillAndWait(pool);
    ASSERT_EQ(pool.MadeCount(), 1u);
    EXPECT_EQ(pool.Take(c_pOwner, 301).capacity(), 400u);
    EXPECT_EQ(pool.MadeCount(), 0u);
}

// Memory given back is freed by the pool's thread; a pool destroyed with a fill under way and
// with memory made, asked for and given back loses nothing and frees it all (the sanitizers'
// runs see any leak or late touch).
TEST(EpochPoolTest, GivenBackAndLeftMemoryIsFreed)
{
    for (int nRound = 0; nRound < 50; ++nRound)
    {
        CEpochPool pool;
        CEpochPool::CMemory old(500);
        pool.GiveBack(std::move(old));
        for (int k = 0; k < 20; ++k)
            pool.Ask(reinterpret_cast<const void*>(uintptr_t(16 * (k + 1))), 2000);
        pool.Fill();
        pool.GiveBack(CEpochPool::CMemory(100));
        pool.Ask(c_pOther, 64);
    }
}
