#pragma once
// The program's 4-byte time value: signed 32-bit seconds since 1970-01-01 UTC, with calendar
// conversions in the C library's local time.

#include <QString>
#include <cstdint>
#include <ctime>
#include <functional>

class CQelArchive;

class CTimeSpan32
{
public:
    CTimeSpan32() = default;
    CTimeSpan32(int32_t seconds) : m_span(seconds) {}
    CTimeSpan32(int32_t days, int hours, int minutes, int seconds)
        : m_span(days * 86400 + hours * 3600 + minutes * 60 + seconds) {}

    int32_t GetTotalSeconds() const { return m_span; }
    int32_t GetDays() const { return m_span / 86400; }
    int32_t GetTotalHours() const { return m_span / 3600; }
    int32_t GetTotalMinutes() const { return m_span / 60; }
    // Fields %D %H %M %S and %%; "%#" drops the leading zero.
    QString Format(const QString& pattern) const;

    auto operator<=>(const CTimeSpan32&) const = default;
    // Sums and differences saturate at the 32-bit limits: stored times are outside input.
    CTimeSpan32 operator+(CTimeSpan32 o) const { return Saturate(int64_t(m_span) + o.m_span); }
    CTimeSpan32 operator-(CTimeSpan32 o) const { return Saturate(int64_t(m_span) - o.m_span); }
    CTimeSpan32 operator-() const { return Saturate(-int64_t(m_span)); }
    static int32_t Saturate(int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

    int32_t m_span = 0;
};

class CTime32
{
public:
    CTime32() = default;
    CTime32(int32_t t) : m_time(t) {}
    // Local calendar fields (month 1..12); out-of-range fields are normalised. A failed
    // conversion leaves -1.
    CTime32(int year, int month, int day, int hour, int minute, int second, int dst = -1);

    // The system clock, or the clock set by SetClock (tests).
    static CTime32 GetCurrentTime();
    static void SetClock(std::function<int32_t()> clock);

    int32_t GetTime() const { return m_time; }
    struct tm* GetLocalTm(struct tm* ptm) const;
    struct tm* GetGmtTm(struct tm* ptm) const;
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday; 0 on failure

    // strftime in local time; empty when the time cannot be converted, the pattern is null
    // or the result is longer than 127 characters.
    QString Format(const char* pattern) const;
    QString Format(const QString& pattern) const;

    auto operator<=>(const CTime32&) const = default;
    // Saturating, as CTimeSpan32's: a hostile stored time never overflows.
    CTimeSpan32 operator-(CTime32 o) const { return CTimeSpan32(CTimeSpan32::Saturate(int64_t(m_time) - o.m_time)); }
    CTime32 operator+(CTimeSpan32 s) const { return CTime32(CTimeSpan32::Saturate(int64_t(m_time) + s.m_span)); }
    CTime32 operator-(CTimeSpan32 s) const { return CTime32(CTimeSpan32::Saturate(int64_t(m_time) - s.m_span)); }
    CTime32& operator+=(CTimeSpan32 s) { return *this = *this + s; }
    CTime32& operator-=(CTimeSpan32 s) { return *this = *this - s; }

    int32_t m_time = 0;
};

// Local calendar fields of many times, as CTime32::GetLocalTm gives them: each day's offset
// from UTC is asked of the C library once, so that long lists of times are written cheaply; a
// day whose offset changes is asked time by time. Nothing for a time before 1970. The time
// zone must stay the same while an object is used.
class CLocalClock
{
public:
    bool Fields(CTime32 t, struct tm& out);
    // CTime32::Format ("%d.%m.%y %H:%M:%S", "%H:%M:%S") into out (17 and 8 characters, no
    // terminating zero); the length written, 0 for a time without fields.
    int WriteDateTime(CTime32 t, char* out);
    int WriteTime(CTime32 t, char* out);
    // The same appended to text.
    void AppendDateTime(QString& text, CTime32 t);
    void AppendTime(QString& text, CTime32 t);
    QString DateTime(CTime32 t)
    {
        QString s;
        AppendDateTime(s, t);
        return s;
    }
    // CTime32::GetDay.
    int Day(CTime32 t);

private:
    int64_t m_t0 = 0, m_t1 = 0;  // a day [m_t0, m_t1) of one offset, m_day its fields at m_t0
    struct tm m_day{};
};

// The next local midnight after t (calendar arithmetic, so DST days have 23 or 25 hours).
CTime32 NextLocalMidnight(CTime32 t);
// Local midnight of t's day.
CTime32 LocalMidnight(CTime32 t);

// OLE Automation dates (days since 1899-12-30, the fraction the time of day) of the local
// time, to the second, as the pages and workbooks take them. The pair is exact both ways for
// every time a CTime32 holds; OleDateTimeToTime32 gives -1 outside that range.
CTime32 OleDateTimeToTime32(double oleDate);
double Time32ToOleDateTime(CTime32 t);
// The same over calendar fields (month 1..12), for dates before 1901 as well.
double OleDateFromFields(int year, int month, int day, int hour, int minute, int second);
void OleDateToFields(double oleDate, int& year, int& month, int& day, int& hour, int& minute, int& second);
QString FormatTime(CTime32 t);
// The pattern of a string-table id (61447 is the time-stamp pattern), else the default.
QString FormatTimeResource(CTime32 t, unsigned id);
QString GetWeekdayShortName(CTime32 t);

CQelArchive& operator<<(CQelArchive& ar, CTime32 t);
CQelArchive& operator>>(CQelArchive& ar, CTime32& t);
CQelArchive& operator<<(CQelArchive& ar, CTimeSpan32 t);
CQelArchive& operator>>(CQelArchive& ar, CTimeSpan32& t);
