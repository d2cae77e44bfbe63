// History query periods and names, the totals node and the period record.

#include "support/NodeTestSupport.h"
#include "support/TestSupport.h"

#include "core/Log.h"
#include "history/GpsCondition.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// The expected dates, names and offsets in the fixture's tests are worked out from this instant
// and zone, so changing either one means recalculating them.
constexpr int32_t c_tNow = 1362913200;  // 10.03.2013 15:00:00 Moscow
constexpr int32_t c_nDay = 86400;

class GpsConditionTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the zone and the clock are already in
    // force when a test body creates its first query.
    ScopedTimeZone m_tz{"Europe/Moscow"};
    ScopedClock m_clock{c_tNow};
};

// Both offsets count backwards, so the start of a period has the larger one. UpdateInterval has to
// follow the assignments, because it turns the offsets into tFrom and tTo; without it the query
// would keep the dates of today set at construction.
CGpsCondition Relative(int32_t nFromBack, int32_t nToBack)
{
    CGpsCondition q;
    q.nFromBack = nFromBack;
    q.nToBack = nToBack;
    q.UpdateInterval();
    return q;
}

// Seconds back from today 23:59:59 to hh:mm:ss of n days back.
int32_t Back(int n, int h, int m, int s)
{
    // A day counts as 86400 seconds here whatever its real length. Back(1, 10, 0, 0) is 86400 +
    // 86399 - 36000 = 136799, and the last second of today gives 0.
    return n * c_nDay + (23 * 3600 + 59 * 60 + 59) - (h * 3600 + m * 60 + s);
}

TEST_F(GpsConditionTest, NewQueryIsTodayRelativeAndTicked)
{
    CGpsCondition q;
    EXPECT_EQ(q.m_nKind, GPSNODE_CONDITION);
    EXPECT_EQ(q.m_nCheck, 1);
    EXPECT_EQ(q.bRelative, 1);
    EXPECT_EQ(q.tFrom, CTime32(2013, 3, 10, 0, 0, 0));
    // The period runs to the end of the day, not to the current time, which is 15:00 here.
    EXPECT_EQ(q.tTo, CTime32(2013, 3, 10, 23, 59, 59));
    EXPECT_EQ(q.dRun, 0.0);
    EXPECT_EQ(q.nFuelStart, -1);
    EXPECT_EQ(q.nDrained, -1);
    EXPECT_EQ(q.GetName(), QString::fromUtf8("Сегодня"));
}

TEST_F(GpsConditionTest, RelativeNames)
{
    // Rows whose times span whole days expect names without times. The others cover the Russian
    // plural, which follows the last digits: 21 takes "день", 22 takes "дня", 25 and 30 take
    // "дней", while 111 and 112 are exceptions to the last-digit rule.
    struct Case
    {
        int32_t from, to;
        const char* name;
    } cases[] = {
        {Back(1, 0, 0, 0), Back(1, 23, 59, 59), "Вчера"},
        {Back(2, 0, 0, 0), Back(2, 23, 59, 59), "Позавчера"},
        {Back(3, 0, 0, 0), Back(3, 23, 59, 59), "3 дня назад"},
        {Back(4, 0, 0, 0), Back(4, 23, 59, 59), "4 дня назад"},
        {Back(7, 0, 0, 0), Back(7, 23, 59, 59), "03.03.13 (*)"},
        {Back(2, 0, 0, 0), Back(0, 23, 59, 59), "позавчера - сегодня"},
        {Back(4, 0, 0, 0), Back(1, 23, 59, 59), "06.03.13 - вчера"},
        {Back(10, 0, 0, 0), Back(5, 23, 59, 59), "28.02.13 - 05.03.13 (*)"},
        {Back(1, 10, 0, 0), Back(0, 12, 0, 0), "C вчера 10:00:00 до сегодня 12:00:00"},
        {Back(0, 10, 0, 0), Back(0, 12, 0, 0), "Сегодня с 10:00:00 до 12:00:00 (*)"},
        {Back(5, 10, 0, 0), Back(5, 12, 0, 0), "5 дней назад с 10:00:00 до 12:00:00 (*)"},
        {Back(20, 10, 0, 0), Back(20, 12, 0, 0), "20 дней назад с 10:00:00 до 12:00:00 (*)"},
        {Back(21, 10, 0, 0), Back(21, 12, 0, 0), "21 день назад с 10:00:00 до 12:00:00 (*)"},
        {Back(22, 10, 0, 0), Back(22, 12, 0, 0), "22 дня назад с 10:00:00 до 12:00:00 (*)"},
        {Back(25, 10, 0, 0), Back(25, 12, 0, 0), "25 дней назад с 10:00:00 до 12:00:00 (*)"},
        {Back(30, 10, 0, 0), Back(30, 12, 0, 0), "30 дней назад с 10:00:00 до 12:00:00 (*)"},
        // The language's rule: 111 to 114 take the genitive plural.
        {Back(111, 10, 0, 0), Back(111, 12, 0, 0), "111 дней назад с 10:00:00 до 12:00:00 (*)"},
        {Back(112, 10, 0, 0), Back(112, 12, 0, 0), "112 дней назад с 10:00:00 до 12:00:00 (*)"},
        {Back(121, 10, 0, 0), Back(121, 12, 0, 0), "121 день назад с 10:00:00 до 12:00:00 (*)"},
        {Back(40, 8, 0, 0), Back(3, 9, 0, 0), "C 40 дней назад 08:00:00 до 3 дня назад 09:00:00"},
    };
    // The expected name is also the failure message, so a failing row can be told from the others
    // in the loop.
    for (const Case& c : cases)
        EXPECT_EQ(Relative(c.from, c.to).GetName(), QString::fromUtf8(c.name)) << c.name;
}

TEST_F(GpsConditionTest, AbsoluteNames)
{
    CGpsCondition q;
    q.bRelative = 0;
    q.tFrom = CTime32(2013, 3, 5, 0, 0, 0);
    q.tTo = CTime32(2013, 3, 5, 23, 59, 59);
    q.UpdateInterval();
    EXPECT_EQ(q.GetName(), "05.03.13");
    // 5 March is five days before the fixture's today. Its midnight is 432000 + 86399 = 518399
    // seconds back and its last second 432000, so UpdateInterval also fills the offsets from the
    // dates when bRelative is 0.
    EXPECT_EQ(q.nFromBack, 5 * c_nDay + c_nDay - 1);
    EXPECT_EQ(q.nToBack, 5 * c_nDay);
    // One second short of the full day is enough to switch from the single date to the long form
    // with times. GetName picks up the new tTo without another UpdateInterval call here.
    q.tTo = CTime32(2013, 3, 5, 23, 59, 58);
    EXPECT_EQ(q.GetName(), "05.03.13 00:00:00 - 05.03.13 23:59:58");
    // Two whole days still get the long form: the short one is for a single day from 00:00:00 to
    // 23:59:59.
    q.tTo = CTime32(2013, 3, 6, 23, 59, 59);
    EXPECT_EQ(q.GetName(), "05.03.13 00:00:00 - 06.03.13 23:59:59");
}

TEST_F(GpsConditionTest, SamePeriodInEitherForm)
{
    // The same yesterday is given once as offsets and once as dates. UpdateInterval is not called
    // on the absolute query, so the comparison has to work from its dates, not from offsets left
    // over from construction.
    CGpsCondition relative = Relative(Back(1, 0, 0, 0), Back(1, 23, 59, 59));
    CGpsCondition absolute;
    absolute.bRelative = 0;
    absolute.tFrom = CTime32(2013, 3, 9, 0, 0, 0);
    absolute.tTo = CTime32(2013, 3, 9, 23, 59, 59);
    EXPECT_TRUE(relative.IsSameInterval(absolute));
    EXPECT_TRUE(absolute.IsSame(&relative));
    // The comparison is exact to the second: an end at 23:59:58 makes a different period.
    absolute.tTo = absolute.tTo - CTimeSpan32(1);
    EXPECT_FALSE(relative.IsSameInterval(absolute));
    CTestNode other;
    EXPECT_FALSE(relative.IsSame(&other));

    // A relative query moves with the calendar: stored a day ago, it names today's yesterday.
    relative.tFrom = CTime32(1000);
    // The stale tFrom has no effect, because both queries carry the offsets 172799 and 86400 and
    // these decide the match.
    EXPECT_TRUE(relative.IsSameInterval(Relative(Back(1, 0, 0, 0), Back(1, 23, 59, 59))));
}

// Copy construction, Clone and Merge treat the parent, the totals and the flags differently, and
// each part below fixes one set of these rules.
TEST_F(GpsConditionTest, CopiesAndClones)
{
    CGpsCondition q = Relative(100, 50);
    q.m_nID = 4;
    q.m_nCheck = 0;
    q.dRun = 12;
    q.nFuelStart = 7;
    q.trajTotal.dRunMove = 3;
    CTestNode parent;
    // The parent is a local object, so m_pParent must be a plain link that the query never
    // deletes.
    q.m_pParent = &parent;

    CGpsCondition copy(q);
    EXPECT_EQ(copy.m_nID, 4u);
    EXPECT_EQ(copy.m_nCheck, 0);
    EXPECT_EQ(copy.dRun, 12.0);
    EXPECT_EQ(copy.nFuelStart, 7);
    EXPECT_EQ(copy.m_pParent, &parent);
    EXPECT_EQ(copy.trajTotal.dRunMove, 0.0);  // a copy starts with zero totals
    // The embedded totals node must point to the query that holds it. A parent pointer taken over
    // from q would dangle once q is gone.
    EXPECT_EQ(copy.trajTotal.m_pParent, &copy);

    CTestNode vehicle;
    // Unlike the copy constructor, Clone takes the new parent as an argument and carries the
    // totals over. The result is owned by p, and c only borrows it.
    std::unique_ptr<CGpsNode> p = q.Clone(nullptr, &vehicle);
    auto* c = static_cast<CGpsCondition*>(p.get());
    EXPECT_EQ(c->m_pParent, &vehicle);
    EXPECT_EQ(c->trajTotal.dRunMove, 3.0);
    EXPECT_EQ(c->nFromBack, 100);
    EXPECT_EQ(c->m_wFlags, 0);

    CGpsCondition other;
    EXPECT_EQ(q.Merge(&other, nullptr), 0);
    EXPECT_EQ(q.m_wFlags, NODEFLAG_MERGED);
    EXPECT_EQ(other.m_wFlags, NODEFLAG_MERGED);
    // The other query covers today, with a start 86399 seconds back. Keeping 100 shows that Merge
    // marks both nodes but leaves the period of q alone.
    EXPECT_EQ(q.nFromBack, 100);
}

TEST_F(GpsConditionTest, TotalNames)
{
    CTrajTotal total;
    EXPECT_EQ(total.m_nKind, GPSNODE_TRAJTOTAL);
    total.dRunMove = 12.54;
    // This is 2 h 5 min 59 s and is expected as 5 minutes: leftover seconds are dropped, not
    // rounded up.
    total.nTimeMove = 2 * 3600 + 5 * 60 + 59;
    total.dRunPark = 0.25;
    total.nTimePark = 3600 + 60;
    EXPECT_EQ(total.GetName(), QString::fromUtf8("Пробег 12.5 км, Время в пути 2 ч. 5 мин."));
    // The debug level is a global, so it is put back after the check. EXPECT_EQ does not leave the
    // test on failure, so the restoring line is still reached.
    const uint32_t oldLevel = g_nDebugLevel;
    g_nDebugLevel = 2;
    EXPECT_EQ(total.GetName(),
              QString::fromUtf8("Пробег 12.5 км, Время в пути 2 ч. 5 мин. (Стоянка 0.2 км, 1 ч 1 мин.)"));
    g_nDebugLevel = oldLevel;
    // A totals node does not count as the same even when compared with itself.
    EXPECT_FALSE(total.IsSame(&total));
    total.Reset();
    EXPECT_EQ(total.dRunMove, 0.0);
    EXPECT_EQ(total.nTimePark, 0);
}

TEST_F(GpsConditionTest, DefaultIntervalEndsAtTheLastTime)
{
    CTimeInterval i;
    EXPECT_EQ(i.tStart, CTime32(2006, 1, 1, 0, 0, 0));
    EXPECT_EQ(i.span, int64_t(2'160'000'000));
    // The start plus the span is 1136062800 + 2160000000 = 3296062800, beyond the 32-bit maximum
    // of 2147483647. The end must stop at that maximum; a wrapped sum would be negative and put
    // the end before the start.
    EXPECT_EQ(i.GetEnd(), CTime32(std::numeric_limits<int32_t>::max()));
    EXPECT_GT(i.GetEnd(), CTime32(c_tNow));
    CTimeInterval later(CTime32(c_tNow), 100);
    EXPECT_TRUE(i.Touches(later));
    EXPECT_TRUE(later.Touches(i));
}

TEST_F(GpsConditionTest, TouchingAndUnion)
{
    const int32_t t10 = CTime32(2013, 3, 10, 10, 0, 0).GetTime();
    const int32_t t12 = t10 + 2 * 3600;
    CTimeInterval a(CTime32(t10), t12 - t10);
    // Intervals touch when the next one starts at most one second after the end. With an end at
    // 12:00:00, a start at 12:00:01 touches and one at 12:00:02 does not, whichever side asks.
    CTimeInterval b(CTime32(t12 + 1), 7200);
    CTimeInterval c(CTime32(t12 + 2), 7200);
    EXPECT_TRUE(a.Touches(b));
    EXPECT_TRUE(b.Touches(a));
    EXPECT_FALSE(a.Touches(c));
    EXPECT_FALSE(c.Touches(a));
    CTimeInterval inside(CTime32(t10 + 60), 60);
    EXPECT_TRUE(a.Touches(inside));
    EXPECT_TRUE(inside.Touches(a));

    // Union does not require touching intervals: it covers both and the gap between them, here
    // 10:00:00 to 14:00:02.
    c.Union(a);
    EXPECT_EQ(c.tStart, CTime32(t10));
    EXPECT_EQ(c.GetEnd(), CTime32(t12 + 2 + 7200));
    a.Union(inside);
    EXPECT_EQ(a.tStart, CTime32(t10));
    EXPECT_EQ(a.GetEnd(), CTime32(t12));
}

}  // namespace

// "Сегодня" on both clock-change days: local midnight to 23:59:59, the whole day by the
// calendar, and the relative form and the absolute one agree both ways; yesterday too.
TEST(GpsConditionClockChange, TodayOnClockChangeDays)
{
    struct Case
    {
        const char* zone;
        int year, month, day;
    } cases[] = {
        {"Europe/Moscow", 2010, 3, 28}, {"Europe/Moscow", 2010, 10, 31},
        {"Europe/Berlin", 2025, 3, 30}, {"Europe/Berlin", 2025, 10, 26},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month));
        // The zone comes before the clock, because the calendar fields passed to CTime32 below are
        // read as local time.
        ScopedTimeZone tz(c.zone);
        // Half past midnight lies before the clock change and the other hours after it, so the
        // result must not depend on which offset is in force now.
        for (int hour : {0, 4, 12, 23})
        {
            ScopedClock clock(CTime32(c.year, c.month, c.day, hour, 30, 0).m_time);
            CGpsCondition q;
            EXPECT_EQ(q.tFrom, CTime32(c.year, c.month, c.day, 0, 0, 0)) << hour;
            EXPECT_EQ(q.tTo, CTime32(c.year, c.month, c.day, 23, 59, 59)) << hour;
            EXPECT_EQ(q.GetName(), QString::fromUtf8("Сегодня"));
            // Offsets are calendar days, not elapsed time. On the 23-hour day of 28 March 2010,
            // going back 172799 real seconds from 23:59:59 would land on 26 March at 23:00 instead
            // of midnight on the 27th.
            CGpsCondition yesterday = Relative(Back(1, 0, 0, 0), Back(1, 23, 59, 59));
            EXPECT_EQ(yesterday.tFrom, CTime32(c.year, c.month, c.day - 1, 0, 0, 0));
            EXPECT_EQ(yesterday.tTo, CTime32(c.year, c.month, c.day - 1, 23, 59, 59));
            // Back from the absolute form.
            CGpsCondition a;
            a.bRelative = 0;
            a.tFrom = CTime32(c.year, c.month, c.day, 0, 0, 0);
            a.tTo = CTime32(c.year, c.month, c.day, 23, 59, 59);
            a.UpdateInterval();
            // The offset stays 86399 even on a 25-hour day, where 89999 seconds really pass
            // between the two ends.
            EXPECT_EQ(a.nFromBack, c_nDay - 1);
            EXPECT_EQ(a.nToBack, 0);
            EXPECT_TRUE(a.IsSameInterval(q));
        }
    }
}

// A page's relative period (a day and times of day, n days back) goes into the query through
// ToBack and comes back through FromBack as the same day and times, whether a clock change
// lies between that day and today or not, in zones with and without changes; the tree text
// counts the same days.
TEST(GpsConditionClockChange, RelativePeriodsResolveToThePagesDays)
{
    struct Case
    {
        const char* zone;
        int y, m, d;    // today
        int nDaysBack;  // the page's day
        bool bChange;   // a clock change lies between that day and today
    } cases[] = {
        {"Europe/Berlin", 2026, 11, 2, 13, true},     {"Europe/Berlin", 2026, 11, 2, 5, false},
        {"Europe/Berlin", 2026, 4, 2, 6, true},       {"Europe/Berlin", 2026, 10, 25, 1, false},
        {"America/New_York", 2026, 11, 5, 10, true},  {"America/New_York", 2026, 11, 5, 2, false},
        {"America/New_York", 2026, 3, 9, 1, true},    {"Australia/Sydney", 2026, 4, 10, 8, true},
        {"Australia/Sydney", 2026, 10, 6, 3, true},   {"Australia/Sydney", 2026, 4, 10, 2, false},
        {"Europe/Moscow", 2026, 11, 2, 13, false},    {"Europe/Moscow", 2014, 10, 30, 6, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.m) + "/" + std::to_string(c.d) + " -" +
                     std::to_string(c.nDaysBack));
        ScopedTimeZone tz(c.zone);
        for (int hour : {0, 9, 23})
        {
            ScopedClock clock(CTime32(c.y, c.m, c.d, hour, 30, 0).m_time);
            // The day number may be zero or negative and must carry into the month before: 2
            // November less 13 days is day -11, which is 20 October.
            const CTime32 dayStart(c.y, c.m, c.d - c.nDaysBack, 0, 0, 0);
            const CTime32 dayEnd(c.y, c.m, c.d - c.nDaysBack, 23, 59, 59);
            const CTime32 morning(c.y, c.m, c.d - c.nDaysBack, 10, 15, 0);
            const CTime32 today(c.y, c.m, c.d, 0, 0, 0);
            // Plain seconds would miss the day by the hour of the change.
            EXPECT_EQ(((today - dayStart).GetTotalSeconds() % c_nDay) != 0, c.bChange);

            CGpsCondition q;
            q.nFromBack = CGpsCondition::ToBack(dayStart);
            q.nToBack = CGpsCondition::ToBack(dayEnd);
            q.UpdateInterval();
            EXPECT_EQ(q.tFrom, dayStart) << hour;
            EXPECT_EQ(q.tTo, dayEnd) << hour;
            // Whole-number division gives the day count at both ends: 13 * 86400 + 86399 and 13 *
            // 86400 both yield 13.
            EXPECT_EQ(q.nFromBack / c_nDay, c.nDaysBack);
            EXPECT_EQ(q.nToBack / c_nDay, c.nDaysBack);
            // A time inside the day must survive as well: 10:15:00 thirteen days back is 1123200 +
            // 49499 = 1172699, and FromBack must return the same instant.
            EXPECT_EQ(CGpsCondition::FromBack(CGpsCondition::ToBack(morning)), morning);
            // The absolute form of the same period is the same period.
            CGpsCondition a;
            a.bRelative = 0;
            a.tFrom = dayStart;
            a.tTo = dayEnd;
            a.UpdateInterval();
            EXPECT_EQ(a.nFromBack, q.nFromBack);
            EXPECT_TRUE(a.IsSameInterval(q));
        }
    }
}
