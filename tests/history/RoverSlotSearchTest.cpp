// The search for the slot of a time skips bounds by bisection only where the index allows it:
// on damaged indexes it must answer as a scan from slot 0 does.

#include "support/RoverTestSupport.h"

#include "core/QelFile.h"

#include <climits>
#include <functional>
#include <random>

using namespace fixture;

namespace {

// The bounds' corrected boundaries, converted once.
std::vector<std::pair<CTime32, CTime32>> Boundaries(const CGpsRoverFile& f)
{
    std::vector<std::pair<CTime32, CTime32>> b;
    for (int i = 0; i < f.GetIndexLen(); ++i)
        b.emplace_back(f.GetIndex()[i].GetT0(), f.GetIndex()[i].GetT1());
    return b;
}

// The scan from slot 0: the slot that contains t, none when a slot starting after t comes
// first; bAfter when every slot was passed.
int ScanForSlot(const std::vector<std::pair<CTime32, CTime32>>& bounds, CTime32 t, bool& bAfter)
{
    bAfter = false;
    for (size_t i = 0; i < bounds.size(); ++i)
    {
        if (t < bounds[i].first)
            return -1;
        if (bounds[i].first <= t && t < bounds[i].second)
            return int(i);
    }
    bAfter = true;
    return -1;
}

// Every time near a boundary, and some anywhere in and around the window, finds the slot the
// scan from slot 0 finds.
void ExpectScanAnswers(CGpsRoverFile& f, const std::vector<fixture::Slot>& entries)
{
    const auto bounds = Boundaries(f);
    std::vector<int32_t> times;
    for (int i = 0; i < f.GetIndexLen(); ++i)
        for (int32_t t : {f.GetIndex()[i].t0.m_time, f.GetIndex()[i].t1.m_time})
            for (int32_t d : {-3601, -1, 0, 3600})
                if ((d < 0 && t >= INT32_MIN - d) || (d >= 0 && t <= INT32_MAX - d))
                    times.push_back(t + d);
    std::mt19937 rng(7);
    const int32_t from = entries.front().t0, to = entries.back().t1;
    for (int k = 0; k < 200; ++k)
        times.push_back(int32_t(std::uniform_int_distribution<int64_t>(int64_t(std::min(from, to)) - 86400,
                                                                        int64_t(std::max(from, to)) + 86400)(rng)));
    times.insert(times.end(), {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX, 0});

    for (int32_t t : times)
    {
        bool bScanAfter = false;
        const int expected = ScanForSlot(bounds, CTime32(t), bScanAfter);
        bool bAfter = true;
        CGpsRoverFile::CCachedData* cd = f.GetCachedData(CTime32(t), &bAfter);
        ASSERT_EQ(cd ? cd->iEntry : -1, expected) << t;
        ASSERT_EQ(bAfter, bScanAfter) << t;
        // Only the search is compared: nothing stays loaded for the next time.
        f.ReleaseCache();
        ASSERT_TRUE(f.GetCache().empty());
    }
}

} // namespace

TEST_F(RoverTest, SlotSearchAnswersAsAScanOnDamagedIndexes)
{
    // Moscow still had summer time in 2010: days of 23 and 25 hours lie inside the window.
    const int32_t now = LocalTime(2010, 6, 1, 12);
    ScopedClock clock(now);
    using Slots = std::vector<Slot>;
    struct Case
    {
        const char* name;
        std::function<void(Slots&)> damage;
    } cases[] = {
        {"well formed", [](Slots&) {}},
        {"two days swapped", [](Slots& s) { std::swap(s[100], s[101]); }},
        {"a day a month back", [](Slots& s) { s[150].t0 -= 30 * 86400; s[150].t1 -= 30 * 86400; }},
        {"a day twice", [](Slots& s) { s[200] = s[199]; }},
        {"a zero slot", [](Slots& s) { s[250].t0 = s[250].t1 = 0; }},
        {"end before start", [](Slots& s) { std::swap(s[120].t0, s[120].t1); }},
        {"boundaries an hour off", [](Slots& s) {
             for (int i = 60; i < 70; ++i)
             {
                 s[size_t(i)].t0 -= 3600;
                 s[size_t(i)].t1 -= 3600;
             }
         }},
        {"near the ends of time", [](Slots& s) {
             s[30].t0 = INT32_MAX - 100;
             s[30].t1 = INT32_MAX;
             s[31].t0 = INT32_MIN;
             s[31].t1 = INT32_MIN + 100;
         }},
        {"descending", [](Slots& s) { std::reverse(s.begin(), s.end()); }},
        {"the first slot a year before the second", [](Slots& s) {
             s[0].t0 = s[1].t0 - 365 * 86400;
             s[0].t1 = s[0].t0 + 86400;
         }},
        {"a gap of a week", [](Slots& s) {
             for (size_t i = 300; i < s.size(); ++i)
             {
                 s[i].t0 += 7 * 86400;
                 s[i].t1 += 7 * 86400;
             }
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        File file;
        file.id = 1234;
        file.entries = CalendarSlots(now, 200, 400);
        c.damage(file.entries);
        WriteFileBytes(FilePath(), Write(file));

        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        ASSERT_EQ(f.GetIndexLen(), 400);
        ExpectScanAnswers(f, file.entries);
    }
}

// The search remembers whether a file's slots ascend; slots read again or replaced must not
// be searched with what it learned of the former ones.
TEST_F(RoverTest, SlotSearchLearnsTheOrderOfTheSlotsItSearches)
{
    const int32_t now = LocalTime(2010, 6, 1, 12);
    ScopedClock clock(now);
    using Slots = std::vector<Slot>;
    auto wellFormed = [](Slots&) {};
    auto monthBack = [](Slots& s) {
        s[150].t0 -= 30 * 86400;
        s[150].t1 -= 30 * 86400;
    };
    auto descending = [](Slots& s) { std::reverse(s.begin(), s.end()); };
    struct Case
    {
        const char* name;
        std::function<void(Slots&)> first, then;
        bool bInPlace;  // the header read again into the same slots, else the file opened anew
    } cases[] = {
        {"ascending, then descending, read in place", wellFormed, descending, true},
        {"ascending, then a day a month back, read in place", wellFormed, monthBack, true},
        {"ascending, then descending, opened anew", wellFormed, descending, false},
        {"descending, then ascending, read in place", descending, wellFormed, true},
        {"a day a month back, then ascending, opened anew", monthBack, wellFormed, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        File file;
        file.id = 1234;
        file.entries = CalendarSlots(now, 200, 400);
        c.first(file.entries);
        WriteFileBytes(FilePath(), Write(file));
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        ExpectScanAnswers(f, file.entries);

        file.entries = CalendarSlots(now, 200, 400);
        c.then(file.entries);
        WriteFileBytes(FilePath(), Write(file));
        if (c.bInPlace)
        {
            CQelDiskFile in;
            ASSERT_TRUE(in.Open(FilePath(), CQelDiskFile::modeRead));
            f.SerializeHeader(in, true);
        }
        else
            ASSERT_TRUE(f.Open());
        ASSERT_EQ(f.GetIndexLen(), 400);
        ExpectScanAnswers(f, file.entries);
    }
}
