// The helper thread runs the shared work beside the caller and never after Share returned.

#include "core/WorkHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Spins until pred holds or ten seconds passed (a loaded machine may start the helper late).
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

}  // namespace

// Work that the caller cannot finish alone (it waits for a second taker) gets one, on another
// thread, and Share returns only once that thread's call has returned.
TEST(WorkHelperTest, TheHelperTakesPartAndShareWaitsForIt)
{
    if (!CWorkHelper::Worthwhile())
        GTEST_SKIP() << "one processor";
    CWorkHelper helper;
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        std::atomic<int> nIn{0};
        std::atomic<bool> bHelperDone{false};
        std::atomic<bool> bMet{true};
        const std::thread::id caller = std::this_thread::get_id();
        std::thread::id other;
        helper.Share([&] {
            ++nIn;
            if (!WaitFor([&] { return nIn.load() == 2; }))
                bMet = false;
            if (std::this_thread::get_id() != caller)
            {
                other = std::this_thread::get_id();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                bHelperDone = true;
            }
        });
        ASSERT_TRUE(bMet.load()) << nRound;
        EXPECT_EQ(nIn.load(), 2);
        EXPECT_NE(other, caller);
        EXPECT_TRUE(bHelperDone.load()) << nRound;
    }
}

// Work the caller finishes before the helper starts is withdrawn: no call of it runs after
// Share returned, however the two threads meet.
TEST(WorkHelperTest, NoCallRunsAfterShareReturned)
{
    CWorkHelper helper;
    std::atomic<int> nRunning{0};
    std::atomic<int> nCalls{0};
    for (int nRound = 0; nRound < 2000; ++nRound)
    {
        helper.Share([&] {
            ++nRunning;
            ++nCalls;
            --nRunning;
        });
        ASSERT_EQ(nRunning.load(), 0) << nRound;
    }
    const int nAfter = nCalls.load();
    EXPECT_GE(nAfter, 2000);
    EXPECT_LE(nAfter, 4000);
    // A late call would show here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nCalls.load(), nAfter);
}
