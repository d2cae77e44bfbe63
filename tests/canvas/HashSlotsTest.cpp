// The flat index of kept texts and sprites: finds every entry added, through colliding and equal
// hashes and growth, and nothing after it is emptied.

#include "canvas/HashSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HashSlotsTest, FindsWhatWasAddedThroughCollisionsAndGrowth)
{
    struct Case
    {
        const char* name;
        uint64_t (*hash)(size_t);
    };
    const Case cases[] = {
        {"spread", [](size_t n) -> uint64_t { return uint64_t(n) * 0x9e3779b97f4a7c15ull; }},
        {"same slot", [](size_t n) -> uint64_t { return uint64_t(n % 7) << 32; }},  // long runs of probing
        {"same hash", [](size_t) -> uint64_t { return uint64_t(42) << 32; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CHashSlots table;
        std::vector<std::string> entries;
        auto find = [&](const std::string& s, uint64_t h) {
            return table.Find(h, [&](size_t n) { return entries[n] == s; });
        };
        const size_t nCount = std::string(c.name) == "spread" ? 5000 : 600;
        for (size_t i = 0; i < nCount; ++i)
        {
            const std::string s = "t" + std::to_string(i);
            ASSERT_EQ(find(s, c.hash(i)), -1);
            entries.push_back(s);
            table.Add(c.hash(i), entries.size() - 1);
        }
        for (size_t i = 0; i < nCount; ++i)
            ASSERT_EQ(find("t" + std::to_string(i), c.hash(i)), long(i)) << i;
        EXPECT_EQ(find("other", c.hash(3)), -1);
        table.Clear();
        EXPECT_EQ(find("t3", c.hash(3)), -1);
        // Usable again after emptying.
        table.Add(c.hash(3), 3);
        EXPECT_EQ(find("t3", c.hash(3)), 3);
    }
}

}  // namespace
