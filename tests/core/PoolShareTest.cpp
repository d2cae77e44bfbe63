// Work shared with a pool's threads: they take part beside the caller, no call runs after the
// share returned, and an exception on any thread reaches the caller once all have ended.

#include "core/PoolShare.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Spins until pred holds or ten seconds passed (a loaded machine may start a pool thread late).
template <typename Pred> bool WaitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// One call on the caller and one on the pool, each waiting until both are in; the pool's
// call then runs after (on another thread), the caller's call fails or throws as asked.
struct CMeeting
{
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> nIn{0};
    std::atomic<bool> bMet{true};
    std::atomic<bool> bPoolDone{false};
    std::atomic<int> nPoolCalls{0};

    void Meet()
    {
        ++nIn;
        if (!WaitFor([&] { return nIn.load() >= 2; }))
            bMet = false;
    }
};

} // namespace

TEST(PoolShareTest, APoolThreadTakesPartAndTheShareWaitsForIt)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        CMeeting m;
        ShareOnPool(pool, 1, [&] {
            m.Meet();
            if (std::this_thread::get_id() != m.caller)
            {
                ++m.nPoolCalls;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                m.bPoolDone = true;
            }
        });
        ASSERT_TRUE(m.bMet.load()) << nRound;
        EXPECT_EQ(m.nPoolCalls.load(), 1);
        EXPECT_TRUE(m.bPoolDone.load()) << nRound;
    }
}

// Work the caller finishes before a pool thread starts is withdrawn: no call runs after the
// share returned, however the threads meet; with no helpers the caller runs it alone.
TEST(PoolShareTest, NoCallRunsAfterTheShareReturned)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::atomic<int> nRunning{0};
    std::atomic<int> nCalls{0};
    for (int nRound = 0; nRound < 2000; ++nRound)
    {
        ShareOnPool(pool, nRound % 4, [&] {
            ++nRunning;
            ++nCalls;
            --nRunning;
        });
        ASSERT_EQ(nRunning.load(), 0) << nRound;
    }
    const int nAfter = nCalls.load();
    EXPECT_GE(nAfter, 2000);
    EXPECT_LE(nAfter, 2000 + 500 * (0 + 1 + 2 + 3));  // each task calls once at most
    std::atomic<int> nAlone{0};
    const std::thread::id caller = std::this_thread::get_id();
    ShareOnPool(pool, 0, [&] { nAlone += std::this_thread::get_id() == caller ? 1 : 100; });
    EXPECT_EQ(nAlone.load(), 1);
    // A late call would show here.
    pool.waitForDone();
    EXPECT_EQ(nCalls.load(), nAfter);
}

// A throw on either side neither ends the process nor leaves a thread on the caller's stack:
// the caller gets it once the other call has returned, and the pool serves the next share.
TEST(PoolShareTest, AnExceptionOnEitherThreadReachesTheCallerAfterBothEnded)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    for (const bool bOnPool : {true, false})
    {
        SCOPED_TRACE(bOnPool ? "thrown on the pool" : "thrown on the caller");
        CMeeting m;
        EXPECT_THROW(ShareOnPool(pool, 1,
                                 [&] {
                                     m.Meet();
                                     const bool bCaller = std::this_thread::get_id() == m.caller;
                                     if (!bCaller)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     if (bCaller != bOnPool)
                                         throw std::runtime_error("store failed");
                                     if (!bCaller)
                                         m.bPoolDone = true;
                                 }),
                     std::runtime_error);
        ASSERT_TRUE(m.bMet.load());
        // The pool's call had ended (thrown or done) before the share returned.
        EXPECT_EQ(pool.activeThreadCount(), 0);
        if (!bOnPool)
        {
            EXPECT_TRUE(m.bPoolDone.load());
        }
    }
    std::atomic<int> nCalls{0};
    ShareOnPool(pool, 1, [&] { ++nCalls; });
    EXPECT_GE(nCalls.load(), 1);
}
