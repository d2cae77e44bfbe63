#include "core/OleDate.h"
#include "core/QelArchive.h"
#include "core/Time32.h"
#include "core/Weekdays.h"
#include "support/TestSupport.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>


TEST(TimeSpan32, FormatFields)
{
    struct Case
    {
        int32_t span;
        const char16_t* pattern;
        const char16_t* expected;
    };
    const Case cases[] = {
        {86400 + 3600 + 60 + 1, u"%D %H:%M:%S", u"1 01:01:01"},
        {86400 + 3600 + 60 + 1, u"%H:%M:%S", u"01:01:01"},
        {3 * 3600 + 5 * 60, u"%H час. %M мин.", u"03 час. 05 мин."},
        {3 * 3600 + 5 * 60, u"%#H час. %#M мин.", u"3 час. 5 мин."},
        {-(3600 + 61), u"%H:%M:%S", u"-1:-1:-1"},
        {59, u"100%% %S", u"100% 59"},
        {59, u"a%qb", u"ab"},
        {59, u"end%", u"end"},
        {59, u"end%#", u"end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTimeSpan32(c.span).Format(QString::fromUtf16(c.pattern)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.pattern).toStdString();
}

// A wall time asked again, one zone after another and back: each answer is the zone's own, also
// for a zone set with no TZ at all.
TEST(Time32, TheSameWallTimeInTurnsOfZones)
{
    struct Case
    {
        const char* tz;
        int32_t expected;
    };
    const Case cases[] = {{"Europe/Moscow", 1893445200}, {"UTC", 1893456000}, {"America/New_York", 1893474000},
                          {"Europe/Moscow", 1893445200}, {"Asia/Kolkata", 1893436200}, {"UTC", 1893456000}};
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
        {
            ScopedTimeZone tz(c.tz);
            EXPECT_EQ(CTime32(2030, 1, 1, 0, 0, 0).GetTime(), c.expected) << c.tz;
        }
    const char* old = std::getenv("TZ");
    const std::string strOld = old ? old : "";
    unsetenv("TZ");
    tzset();
    struct tm tm = {};
    tm.tm_year = 130;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    const time_t expected = mktime(&tm);
    EXPECT_EQ(CTime32(2030, 1, 1, 0, 0, 0).GetTime(), int32_t(expected));
    if (old)
        setenv("TZ", strOld.c_str(), 1);
    tzset();
}

TEST(Time32, CalendarConversionsInMoscow)
{
    ScopedTimeZone tz("Europe/Moscow");
    CTime32 t(2014, 3, 31, 23, 59, 59);
    EXPECT_EQ(t.GetDay(), 31);
    EXPECT_EQ(t.GetMonth(), 3);
    EXPECT_EQ(t.GetYear(), 2014);
    EXPECT_EQ(t.GetHour(), 23);
    EXPECT_EQ(t.GetMinute(), 59);
    EXPECT_EQ(t.GetSecond(), 59);

    CTime32 normalised(2014, 2, 30, 0, 0, 0);
    EXPECT_EQ(normalised.GetMonth(), 3);
    EXPECT_EQ(normalised.GetDay(), 2);

    // 2014-03-30 was a Sunday; Moscow kept UTC+4 all of 2014 until October.
    CTime32 sunday(2014, 3, 30, 12, 0, 0);
    EXPECT_EQ(sunday.GetTime(), 1396166400);
    EXPECT_EQ(sunday.GetDayOfWeek(), 1);
    EXPECT_EQ(GetWeekdayShortName(sunday), QStringLiteral("Вс"));
    EXPECT_EQ(GetWeekdayShortName(sunday + CTimeSpan32(86400)), QStringLiteral("Пн"));
    const char16_t* const full[] = {u"воскресенье", u"понедельник", u"вторник", u"среда", u"четверг", u"пятница", u"суббота"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GetWeekdayName(sunday + CTimeSpan32(86400 * i)), QString::fromUtf16(full[i])) << i;
    EXPECT_EQ(FormatTime(sunday), QStringLiteral("30.03.14 12:00:00"));
    EXPECT_EQ(FormatTimeResource(sunday, 61447), QStringLiteral("30.03.14 12:00:00"));
}

TEST(Time32, UnconvertibleTimes)
{
    CTime32 negative(-5);
    EXPECT_TRUE(negative.Format("%Y").isEmpty());
    EXPECT_EQ(negative.GetYear(), 0);
    EXPECT_EQ(negative.GetMonth(), 0);
    EXPECT_EQ(negative.GetHour(), -1);
    EXPECT_EQ(negative.GetDayOfWeek(), 0);
    EXPECT_TRUE(GetWeekdayShortName(negative).isEmpty());
    EXPECT_TRUE(GetWeekdayName(negative).isEmpty());
    struct tm tm;
    EXPECT_EQ(negative.GetLocalTm(&tm), nullptr);
    EXPECT_TRUE(CTime32(100).Format(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_TRUE(CTime32(100).Format(std::string(200, 'x').c_str()).isEmpty());

    ScopedTimeZone tz("Europe/Moscow");
    EXPECT_EQ(CTime32(1960, 1, 1, 0, 0, 0).GetTime(), -1);
    EXPECT_EQ(CTime32(2039, 1, 1, 0, 0, 0).GetTime(), -1);
}

TEST(Time32, GmtFields)
{
    struct tm tm;
    ASSERT_NE(CTime32(0).GetGmtTm(&tm), nullptr);
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_hour, 0);
}

TEST(Time32, DstDaysInBerlinHaveCalendarMidnights)
{
    ScopedTimeZone tz("Europe/Berlin");
    // Spring: 2014-03-30 lasts 23 hours; autumn: 2014-10-26 lasts 25 hours.
    CTime32 spring(2014, 3, 30, 0, 0, 0);
    CTime32 autumn(2014, 10, 26, 0, 0, 0);
    EXPECT_EQ((NextLocalMidnight(spring) - spring).GetTotalSeconds(), 23 * 3600);
    EXPECT_EQ((NextLocalMidnight(autumn) - autumn).GetTotalSeconds(), 25 * 3600);
    EXPECT_EQ(NextLocalMidnight(spring + CTimeSpan32(5 * 3600)).GetTime(), CTime32(2014, 3, 31, 0, 0, 0).GetTime());
    EXPECT_EQ(LocalMidnight(autumn + CTimeSpan32(24 * 3600)).GetTime(), autumn.GetTime());
    // 02:30 on the spring day does not exist; the conversion normalises forward.
    EXPECT_EQ(CTime32(2014, 3, 30, 2, 30, 0).GetHour(), 3);
    EXPECT_EQ((spring + CTimeSpan32(3 * 3600)).GetHour(), 4);
}

TEST(Time32, OleDates)
{
    ScopedTimeZone tz("Europe/Moscow");
    // 41728.5 is 2014-03-30 12:00.
    CTime32 t = OleDateTimeToTime32(41728.5);
    EXPECT_EQ(t.GetTime(), CTime32(2014, 3, 30, 12, 0, 0).GetTime());
    // 1970-01-01 00:00 in Moscow lies before the first time there is: it becomes that time.
    EXPECT_EQ(OleDateTimeToTime32(25569.0).GetTime(), 0);
}

// Every instant of the days the clocks change, in zones that change them (and in Moscow, whose
// 2014 change from +4 to +3 repeated an hour too), comes back from its OLE date unchanged; the
// repeated hour's two passes read as the same local time.
TEST(Time32, OleDateRoundTripKeepsTheInstantAcrossClockChanges)
{
    struct Case
    {
        const char* tz;
        int y, m, d;  // a day holding a clock change
    } const cases[] = {
        {"Europe/Berlin", 2026, 10, 25},   {"Europe/Berlin", 2026, 3, 29},    {"America/New_York", 2026, 11, 1},
        {"America/New_York", 2026, 3, 8},  {"Australia/Sydney", 2026, 4, 5},  {"Australia/Sydney", 2026, 10, 4},
        {"Europe/Moscow", 2014, 10, 26},   {"Europe/Moscow", 2026, 10, 25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tz);
        SCOPED_TRACE(c.d);
        ScopedTimeZone tz(c.tz);
        const CTime32 t0(c.y, c.m, c.d, 0, 0, 0);
        const CTime32 t1 = NextLocalMidnight(t0);
        for (CTime32 t = t0; t < t1; t += CTimeSpan32(13))
        {
            const double ole = Time32ToOleDateTime(t);
            ASSERT_EQ(OleDateTimeToTime32(ole).GetTime(), t.GetTime()) << t.Format("%d.%m.%Y %H:%M:%S %Z").toStdString();
            int y, m, d, h, mi, s;
            OleDateToFields(ole, y, m, d, h, mi, s);
            ASSERT_EQ(QString::asprintf("%02d:%02d:%02d", h, mi, s), t.Format("%H:%M:%S"));
        }
    }
}

// A date a client types for the repeated hour means its first pass; a date in the hour the
// clocks skip moves on past the gap.
TEST(Time32, OleDateOfAnAmbiguousWallTimeIsItsFirstPass)
{
    ScopedTimeZone tz("Europe/Berlin");
    // 2026-10-25 02:30 happens at 00:30 and again at 01:30 UTC.
    const double ole = OleDateFromFields(2026, 10, 25, 2, 30, 0);
    EXPECT_EQ(OleDateTimeToTime32(ole).Format("%H:%M %Z"), QStringLiteral("02:30 CEST"));
    EXPECT_EQ(OleDateTimeToTime32(OleDateFromFields(2026, 3, 29, 2, 30, 0)).Format("%H:%M"), QStringLiteral("03:30"));
}

// NaN, infinities and dates no 32-bit time holds are refused without touching the result;
// dates before 1970 mean the first time there is.
TEST(Time32, OleDatesOutsideTheRangeAreRefusedOrClamped)
{
    for (const char* zone : {"Europe/Moscow", "Europe/Berlin", "America/New_York", "Australia/Sydney"})
    {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 2958466.0, -657435.0, 9.2e18,
                           OleDateFromFields(2038, 1, 20, 0, 0, 0), OleDateFromFields(2100, 1, 1, 0, 0, 0)})
        {
            SCOPED_TRACE(bad);
            CTime32 t(12345);
            EXPECT_FALSE(OleDateToTime32(bad, t));
            EXPECT_EQ(t.GetTime(), 12345);
            EXPECT_EQ(OleDateTimeToTime32(bad).GetTime(), -1);
        }
        for (double early : {0.0, -1.5, -657434.0, 25568.9, OleDateFromFields(1969, 12, 31, 23, 59, 59)})
        {
            SCOPED_TRACE(early);
            CTime32 t(12345);
            EXPECT_TRUE(OleDateToTime32(early, t));
            EXPECT_EQ(t.GetTime(), 0);
        }
        EXPECT_FALSE(IsOleDateInRange(std::nan("")));
        EXPECT_FALSE(IsOleDateInRange(-HUGE_VAL));
        EXPECT_TRUE(IsOleDateInRange(-657434.0));
        int y = 1, m = 1, d = 1, h = 1, mi = 1, s = 1;
        OleDateToFields(std::nan(""), y, m, d, h, mi, s);
        EXPECT_EQ((std::array<int, 6>{y, m, d, h, mi, s}), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
    }
}

// A day loop over a bad bound advances or stops.
TEST(Time32, NextLocalMidnightAlwaysAdvancesOrStops)
{
    for (const char* zone : {"Europe/Moscow", "Europe/Berlin", "America/New_York", "Australia/Sydney"})
    {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        for (int32_t t : {-1, INT32_MIN, -86400 * 3, 0, 1, INT32_MAX - 86400, INT32_MAX - 1})
        {
            SCOPED_TRACE(t);
            const CTime32 next = NextLocalMidnight(CTime32(t));
            EXPECT_GT(next.GetTime(), t);
            if (next.GetTime() >= 0 && next.GetTime() < INT32_MAX)
            {
                EXPECT_EQ(next.GetHour(), 0);
                EXPECT_LE(int64_t(next.GetTime()) - t, 26 * 3600);
            }
        }
        EXPECT_EQ(NextLocalMidnight(CTime32(INT32_MAX)).GetTime(), INT32_MAX);
        // A loop from -1 to a day after 1970 ends after a few steps.
        int n = 0;
        for (CTime32 d(-1); d < CTime32(86400 * 3); d = NextLocalMidnight(d))
            ASSERT_LT(++n, 10);
    }
}

// The documented reference dates, both ways over calendar fields; those a CTime32 holds also
// through the local time and back.
TEST(Time32, OleDatesBothWays)
{
    ScopedTimeZone tz("Europe/Moscow");
    struct Case
    {
        double ole;
        int y, m, d, h, mi, s;
    } const cases[] = {
        {0.0, 1899, 12, 30, 0, 0, 0},  {1.0, 1899, 12, 31, 0, 0, 0},   {2.25, 1900, 1, 1, 6, 0, 0},
        {-1.25, 1899, 12, 29, 6, 0, 0}, {25569.0, 1970, 1, 1, 0, 0, 0}, {41728.5, 2014, 3, 30, 12, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ole);
        int y, m, d, h, mi, s;
        OleDateToFields(c.ole, y, m, d, h, mi, s);
        EXPECT_EQ((std::array<int, 6>{y, m, d, h, mi, s}), (std::array<int, 6>{c.y, c.m, c.d, c.h, c.mi, c.s}));
        EXPECT_DOUBLE_EQ(OleDateFromFields(c.y, c.m, c.d, c.h, c.mi, c.s), c.ole);
        if (c.y > 1970)
        {
            const CTime32 t(c.y, c.m, c.d, c.h, c.mi, c.s);
            EXPECT_DOUBLE_EQ(Time32ToOleDateTime(t), c.ole);
            EXPECT_EQ(OleDateTimeToTime32(c.ole).GetTime(), t.GetTime());
        }
    }
    // Every second of a summer day (local time, to the second) survives the round trip.
    for (CTime32 t(2010, 7, 1, 0, 0, 0); t < CTime32(2010, 7, 2, 0, 0, 0); t += CTimeSpan32(7))
        ASSERT_EQ(OleDateTimeToTime32(Time32ToOleDateTime(t)).GetTime(), t.GetTime());
}

// Stored times are outside input: arithmetic at the ends of 32-bit time saturates instead of
// overflowing.
TEST(Time32, ArithmeticSaturatesAtTheLimits)
{
    const CTime32 first(INT32_MIN), last(INT32_MAX);
    EXPECT_EQ((first - CTimeSpan32(1)).m_time, INT32_MIN);
    EXPECT_EQ((last + CTimeSpan32(86400)).m_time, INT32_MAX);
    EXPECT_EQ((last - first).GetTotalSeconds(), INT32_MAX);
    EXPECT_EQ((first - last).GetTotalSeconds(), INT32_MIN);
    EXPECT_EQ((-CTimeSpan32(INT32_MIN)).GetTotalSeconds(), INT32_MAX);
    EXPECT_EQ((CTimeSpan32(INT32_MAX) + CTimeSpan32(1)).GetTotalSeconds(), INT32_MAX);
    CTime32 t(INT32_MAX - 10);
    t += CTimeSpan32(3600);
    EXPECT_EQ(t.m_time, INT32_MAX);
    EXPECT_EQ((CTime32(1000) + CTimeSpan32(-400)).m_time, 600);
}

// A clock of many times gives each the fields and texts of the C library, in zones with clock
// changes of an hour and of half an hour, around the changes and on days without one, visited
// in turns so that the day it keeps changes.
TEST(Time32, LocalClockAgreesWithTheLibraryAcrossClockChanges)
{
    struct Zone
    {
        const char* tz;
        std::vector<int32_t> changes;  // instants of clock changes
    } zones[] = {
        {"Europe/Berlin", {1711846800, 1729990800}},               // 31.03.2024, 27.10.2024
        {"Europe/Moscow", {1301180400, 1288479600}},                // 27.03.2011 (for good), 31.10.2010
        {"America/New_York", {1710054000, 1730613600}},             // 10.03.2024, 03.11.2024
        {"Australia/Lord_Howe", {1712412000, 1727971200}},          // half-hour changes of 2024
    };
    for (const Zone& z : zones)
    {
        SCOPED_TRACE(z.tz);
        ScopedTimeZone tz(z.tz);
        std::vector<int32_t> times = {0, 59, 86399, 86400, 1234567890, INT32_MAX - 100, INT32_MAX, -1, -86400};
        for (int32_t c : z.changes)
            for (int32_t d : {-90000, -86400, -3601, -3600, -1801, -1, 0, 1, 1799, 1800, 3599, 3600, 7200, 86399, 90000})
                times.push_back(c + d);
        CLocalClock clock;
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < times.size(); ++i)
            {
                // Forwards, then hopping between days and back.
                const CTime32 t(times[round == 0 ? i : (i * 7) % times.size()]);
                SCOPED_TRACE(t.GetTime());
                EXPECT_EQ(clock.DateTime(t), t.Format("%d.%m.%y %H:%M:%S"));
                QString time;
                clock.AppendTime(time, t);
                EXPECT_EQ(time, t.Format("%H:%M:%S"));
                EXPECT_EQ(clock.Day(t), t.GetDay());
                struct tm a, b;
                const bool bLibrary = t.GetLocalTm(&a) != nullptr;
                ASSERT_EQ(clock.Fields(t, b), bLibrary);
                if (bLibrary)
                {
                    EXPECT_TRUE(a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
                                a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec &&
                                a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff);
                }
            }
    }
}
