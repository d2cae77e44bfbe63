#include "Time32.h"

#include "OleDate.h"
#include "Weekdays.h"

#include "QelArchive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

std::mutex g_clockMutex;
std::function<int32_t()> g_clock;

// Recent wall-time conversions. mktime looks at the zone file on every call (a stat of
// /etc/localtime when TZ is unset), and a data file's header alone asks for the same four
// sentinel times each time one is opened. An answer is reused only under the same TZ and for
// a second, so a change of the system's zone is still seen.
struct CWallMemo
{
    int fields[7] = {};
    std::string tz;
    bool bTz = false;
    std::chrono::steady_clock::time_point at;
    int32_t value = 0;
    bool bValid = false;
};
constexpr size_t c_nWallMemo = 8;
thread_local std::array<CWallMemo, c_nWallMemo> t_wallMemo;
thread_local size_t t_nWallMemoNext = 0;

}  // namespace

CTime32::CTime32(int year, int month, int day, int hour, int minute, int second, int dst)
{
    const int fields[7] = {year, month, day, hour, minute, second, dst};
    const char* tz = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    for (const CWallMemo& m : t_wallMemo)
        if (m.bValid && std::equal(fields, fields + 7, m.fields) && m.bTz == (tz != nullptr) && (!tz || m.tz == tz) &&
            now - m.at < std::chrono::seconds(1))
        {
            m_time = m.value;
            return;
        }
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = dst;
    time_t r = mktime(&t);
    // The 32-bit conversion fails before 1970 and after January 2038.
    m_time = (r == time_t(-1) || r < 0 || r > INT32_MAX) ? -1 : int32_t(r);
    CWallMemo& m = t_wallMemo[t_nWallMemoNext++ % c_nWallMemo];
    std::copy(fields, fields + 7, m.fields);
    m.bTz = tz != nullptr;
    m.tz = tz ? tz : "";
    m.at = now;
    m.value = m_time;
    m.bValid = true;
}

CTime32 CTime32::GetCurrentTime()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_clock)
            return CTime32(g_clock());
    }
    return CTime32(int32_t(::time(nullptr)));
}

void CTime32::SetClock(std::function<int32_t()> clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

struct tm* CTime32::GetLocalTm(struct tm* ptm) const
{
    if (m_time < 0 || !ptm)
        return nullptr;
    time_t t = m_time;
    return localtime_r(&t, ptm);
}

struct tm* CTime32::GetGmtTm(struct tm* ptm) const
{
    if (m_time < 0 || !ptm)
        return nullptr;
    time_t t = m_time;
    return gmtime_r(&t, ptm);
}

int CTime32::GetYear() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_year + 1900 : 0;
}
int CTime32::GetMonth() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_mon + 1 : 0;
}
int CTime32::GetDay() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_mday : 0;
}
int CTime32::GetHour() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_hour : -1;
}
int CTime32::GetMinute() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_min : -1;
}
int CTime32::GetSecond() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_sec : -1;
}
int CTime32::GetDayOfWeek() const
{
    struct tm t;
    return GetLocalTm(&t) ? t.tm_wday + 1 : 0;
}

QString CTime32::Format(const char* pattern) const
{
    if (!pattern)
        return QString();
    struct tm t;
    if (!GetLocalTm(&t))
        return QString();
    char buf[1024];
    size_t n = strftime(buf, sizeof buf, pattern, &t);
    if (n == 0)
        return QString();
    QString out = QString::fromUtf8(buf, qsizetype(n));
    if (out.size() > 127)
        return QString();
    return out;
}

QString CTime32::Format(const QString& pattern) const
{
    return Format(pattern.toUtf8().constData());
}

QString CTimeSpan32::Format(const QString& pattern) const
{
    const int32_t s = m_span;
    const int32_t days = s / 86400;
    const int32_t hours = s / 3600 - days * 24;
    const int32_t minutes = s / 60 - (s / 3600) * 60;
    const int32_t seconds = s - (s / 60) * 60;
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i)
    {
        QChar c = pattern[i];
        if (c != u'%')
        {
            out += c;
            continue;
        }
        if (++i >= pattern.size())
            break;
        bool noZero = false;
        if (pattern[i] == u'#')
        {
            noZero = true;
            if (++i >= pattern.size())
                break;
        }
        auto field = [&](int32_t v) { out += noZero ? QString::number(v) : QString::asprintf("%02d", v); };
        switch (pattern[i].unicode())
        {
        case u'D': out += QString::number(days); break;
        case u'H': field(hours); break;
        case u'M': field(minutes); break;
        case u'S': field(seconds); break;
        case u'%': out += u'%'; break;
        default: break;
        }
    }
    return out;
}

// Always later than t, except at the last 32-bit time, which it returns.
CTime32 NextLocalMidnight(CTime32 t)
{
    // In 64-bit time, so that a time before 1970 (an unset or refused date) still moves on to
    // the first midnight after it; past the last 32-bit time the answer is that time, which a
    // day loop's end never lies behind: every loop over days advances or stops.
    time_t tt = t.m_time;
    struct tm tm;
    if (!localtime_r(&tt, &tm))
        return CTime32(INT32_MAX);
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const time_t r = mktime(&tm);
    if (r == time_t(-1) && tm.tm_year + 1900 > 1969)
        return CTime32(INT32_MAX);
    if (r <= tt)
        return CTime32(CTimeSpan32::Saturate(int64_t(tt) + 1));
    return CTime32(CTimeSpan32::Saturate(r));
}

CTime32 LocalMidnight(CTime32 t)
{
    struct tm tm;
    if (!t.GetLocalTm(&tm))
        return CTime32(-1);
    return CTime32(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0);
}

namespace {

// The range of the automation date type: years 100 to 9999.
constexpr double c_dOleMin = -657434.0;
constexpr double c_dOleEnd = 2958466.0;
// The later of two instants that share a local wall time (the repeated hour when the clocks
// go back) carries this much more than its second in its OLE date: the date still reads as
// that second everywhere, and the way back can tell the two instants apart.
constexpr double c_dLaterPassSeconds = 0.25;

// Seconds of a wall time counted as if it were UTC.
int64_t WallSeconds(const struct tm& tm)
{
    struct tm copy = tm;
    return int64_t(timegm(&copy));
}

// The instants whose local wall time is wall (seconds as WallSeconds counts them), ascending;
// near is any instant within a day of them. Empty inside a gap the clocks jumped over.
int InstantsOfWall(int64_t wall, int64_t near, int64_t out[3])
{
    int n = 0;
    for (int64_t probe : {near - 86400, near, near + 86400})
    {
        const time_t tp = time_t(probe);
        struct tm tm;
        if (!localtime_r(&tp, &tm))
            continue;
        const int64_t t = wall - tm.tm_gmtoff;
        const time_t tt = time_t(t);
        struct tm back;
        if (!localtime_r(&tt, &back) || WallSeconds(back) != wall)
            continue;
        if (std::find(out, out + n, t) == out + n)
            out[n++] = t;
    }
    std::sort(out, out + n);
    return n;
}

}  // namespace

bool IsOleDateInRange(double oleDate)
{
    return std::isfinite(oleDate) && oleDate >= c_dOleMin && oleDate < c_dOleEnd;
}

// NaN, infinities and dates outside the type's range give zero fields: they are never
// converted to an integer.
void OleDateToFields(double oleDate, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    year = month = day = hour = minute = second = 0;
    if (!IsOleDateInRange(oleDate))
        return;
    // An OLE date counts days from 1899-12-30; the fraction is the time of day (its sign
    // follows the date for negative values).
    double whole = std::trunc(oleDate);
    double frac = std::fabs(oleDate - whole);
    int64_t days = int64_t(whole);
    int64_t secs = int64_t(std::llround(frac * 86400.0));
    if (secs >= 86400)
    {
        secs -= 86400;
        days += 1;
    }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    int64_t z = days - 25569 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    year = int(y);
    month = int(m);
    day = int(d);
    hour = int(secs / 3600);
    minute = int(secs / 60 % 60);
    second = int(secs % 60);
}

double OleDateFromFields(int year, int month, int day, int hour, int minute, int second)
{
    // Days since 1970-01-01 of the civil date (Howard Hinnant's algorithm).
    const int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468 + 25569;
    const double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch day the fraction still counts forward in time, away from zero.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

bool OleDateToTime32(double oleDate, CTime32& t)
{
    if (!IsOleDateInRange(oleDate))
        return false;
    int y, m, d, h, mi, s;
    OleDateToFields(oleDate, y, m, d, h, mi, s);
    // Before 1970 (OLE 0.0 is "from the start"): the first time there is.
    if (y < 1970)
    {
        t = CTime32(0);
        return true;
    }
    if (y > 2038)
        return false;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    struct tm fields = tm;
    int64_t r = int64_t(mktime(&tm));
    // A wall time the clocks went back over names two instants: the earlier, unless the date
    // carries the later pass's mark.
    int64_t instants[3];
    const int n = InstantsOfWall(WallSeconds(fields), r, instants);
    if (n > 0)
    {
        const double secs = std::fabs(oleDate - std::trunc(oleDate)) * 86400.0;
        const double mark = secs - std::round(secs);
        const bool bLater = mark > c_dLaterPassSeconds / 2 && mark < c_dLaterPassSeconds * 1.5;
        r = bLater ? instants[n - 1] : instants[0];
    }
    if (r < 0)
        r = 0;
    if (r > INT32_MAX)
        return false;
    t = CTime32(int32_t(r));
    return true;
}

CTime32 OleDateTimeToTime32(double oleDate)
{
    CTime32 t;
    return OleDateToTime32(oleDate, t) ? t : CTime32(-1);
}

double Time32ToOleDateTime(CTime32 t)
{
    struct tm tm;
    if (!t.GetLocalTm(&tm))
        return 0.0;
    double ole = OleDateFromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    int64_t instants[3];
    const int n = InstantsOfWall(WallSeconds(tm), t.m_time, instants);
    if (n > 1 && t.m_time != instants[0])
        ole += c_dLaterPassSeconds / 86400.0;
    return ole;
}

bool CLocalClock::Fields(CTime32 t, struct tm& out)
{
    const int64_t v = t.GetTime();
    if (v >= m_t0 && v < m_t1)
    {
        const int64_t s = v - m_t0;
        out = m_day;
        out.tm_hour = int(s / 3600);
        out.tm_min = int(s / 60 % 60);
        out.tm_sec = int(s % 60);
        return true;
    }
    if (!t.GetLocalTm(&out))
        return false;
    // The day is taken when its start and its last second have t's date and offset: every
    // time of it is then its start plus the seconds since.
    const int64_t t0 = v - (int64_t(out.tm_hour) * 3600 + out.tm_min * 60 + out.tm_sec);
    const int64_t t1 = t0 + 86400;
    struct tm a, b;
    const time_t ta = time_t(t0), tb = time_t(t1 - 1);
    m_t0 = m_t1 = 0;
    if (t0 >= 0 && t1 - 1 <= INT32_MAX && localtime_r(&ta, &a) && localtime_r(&tb, &b) && a.tm_hour == 0 &&
        a.tm_min == 0 && a.tm_sec == 0 && b.tm_hour == 23 && b.tm_min == 59 && b.tm_sec == 59 &&
        a.tm_mday == out.tm_mday && b.tm_mday == out.tm_mday && a.tm_gmtoff == out.tm_gmtoff &&
        b.tm_gmtoff == out.tm_gmtoff && a.tm_isdst == out.tm_isdst && b.tm_isdst == out.tm_isdst)
    {
        m_t0 = t0;
        m_t1 = t1;
        m_day = a;
    }
    return true;
}

namespace {

void AppendTwo(char*& p, int v)
{
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
}

}  // namespace

int CLocalClock::WriteDateTime(CTime32 t, char* out)
{
    struct tm f;
    if (!Fields(t, f))
        return 0;
    char* p = out;
    AppendTwo(p, f.tm_mday);
    *p++ = '.';
    AppendTwo(p, f.tm_mon + 1);
    *p++ = '.';
    AppendTwo(p, (f.tm_year + 1900) % 100);
    *p++ = ' ';
    AppendTwo(p, f.tm_hour);
    *p++ = ':';
    AppendTwo(p, f.tm_min);
    *p++ = ':';
    AppendTwo(p, f.tm_sec);
    return int(p - out);
}

int CLocalClock::WriteTime(CTime32 t, char* out)
{
    // The time part of "dd.mm.yy hh:mm:ss".
    char buf[17];
    if (WriteDateTime(t, buf) != 17)
        return 0;
    std::memcpy(out, buf + 9, 8);
    return 8;
}

void CLocalClock::AppendDateTime(QString& text, CTime32 t)
{
    char buf[17];
    if (const int n = WriteDateTime(t, buf))
        text.append(QLatin1StringView(buf, n));
}

void CLocalClock::AppendTime(QString& text, CTime32 t)
{
    char buf[8];
    if (const int n = WriteTime(t, buf))
        text.append(QLatin1StringView(buf, n));
}

int CLocalClock::Day(CTime32 t)
{
    struct tm f;
    return Fields(t, f) ? f.tm_mday : 0;
}

QString FormatTime(CTime32 t)
{
    return t.Format("%d.%m.%y %H:%M:%S");
}

QString FormatTimeResource(CTime32 t, unsigned id)
{
    // The only pattern kept in the string table for times is the standard time stamp.
    (void)id;
    return t.Format("%d.%m.%y %H:%M:%S");
}

QString GetWeekdayShortName(CTime32 t)
{
    static const char16_t* const names[] = {u"Вс", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"};
    int d = t.GetDayOfWeek();
    if (d < 1 || d > 7)
        return QString();
    return QString::fromUtf16(names[d - 1]);
}

QString GetWeekdayName(CTime32 t)
{
    static const char16_t* const names[] = {u"воскресенье", u"понедельник", u"вторник", u"среда",
                                            u"четверг",     u"пятница",     u"суббота"};
    int d = t.GetDayOfWeek();
    if (d < 1 || d > 7)
        return QString();
    return QString::fromUtf16(names[d - 1]);
}

CQelArchive& operator<<(CQelArchive& ar, CTime32 t)
{
    return ar << t.m_time;
}

CQelArchive& operator>>(CQelArchive& ar, CTime32& t)
{
    return ar >> t.m_time;
}

CQelArchive& operator<<(CQelArchive& ar, CTimeSpan32 t)
{
    return ar << t.m_span;
}

CQelArchive& operator>>(CQelArchive& ar, CTimeSpan32& t)
{
    return ar >> t.m_span;
}
