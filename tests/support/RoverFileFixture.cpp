/*
 * Builds vehicle data files in memory, byte by byte. Block serialises one day's records and fuel
 * samples, and Write sets a header and an index of slots before the joined blocks, taking the
 * first block's position from HeaderSize. The time helpers supply slot bounds in the process's
 * local time zone, and Pack supplies coordinates.
 */
#include "RoverFileFixture.h"

#include <cmath>
#include <cstring>

namespace fixture {

namespace {

// Appends the raw bytes of v in host byte order; T alone fixes the field's width, so a changed
// member type changes the layout.
template <typename T> void Put(QByteArray& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

} // namespace

QByteArray Block(uint32_t version, const std::vector<Rec>& recs, const std::vector<Fuel>& fuels, int recSize)
{
    QByteArray b;
    Put<uint32_t>(b, version);
    Put<int32_t>(b, int32_t(recs.size()));
    for (const Rec& r : recs)
    {
        Put(b, r.t);
        Put(b, r.lat);
        Put(b, r.lon);
        Put(b, r.x);
        Put(b, r.y);
        if (recSize == 24)
        {
            Put(b, r.v1);
            Put(b, r.v2);
        }
    }
    if (version >= 2)
    {
        Put<int32_t>(b, int32_t(fuels.size()));
        for (const Fuel& s : fuels)
        {
            Put(b, s.t);
            Put(b, s.level);
        }
    }
    return b;
}

size_t HeaderSize(uint32_t version, size_t entries)
{
    // Must match what Write emits before the blocks: with version 4 and two entries, 42 + 2 * 32 =
    // 106 is the first block's position.
    const size_t fixed = version >= 4 ? 42 : version >= 3 ? 26 : 18;
    return fixed + entries * (version >= 4 ? 32 : 16);
}

QByteArray Write(const File& f)
{
    QByteArray out;
    Put(out, f.version);
    Put(out, f.id);
    Put(out, f.tFirst);
    Put(out, f.tLast);
    if (f.version >= 3)
    {
        Put(out, f.tFirstFuel);
        Put(out, f.tLastFuel);
    }
    if (f.version >= 4)
        for (float v : f.area)
            Put(out, v);
    Put<uint16_t>(out, uint16_t(f.entries.size()));
    size_t pos = HeaderSize(f.version, f.entries.size());
    QByteArray blocks;
    for (const Slot& s : f.entries)
    {
        uint32_t p = s.block.isEmpty() ? 0 : uint32_t(pos);
        uint32_t l = uint32_t(s.block.size());
        pos += size_t(s.block.size());
        blocks += s.block;
        // Forced values change only the index entry; pos has already advanced by the real size, so
        // later slots still point at their own blocks.
        if (s.pos >= 0)
            p = uint32_t(s.pos);
        if (s.len >= 0)
            l = uint32_t(s.len);
        Put(out, s.t0);
        Put(out, s.t1);
        Put(out, p);
        Put(out, l);
        if (f.version >= 4)
            for (float v : s.area)
                Put(out, v);
    }
    return out + blocks;
}

int32_t LocalMidnight(int32_t t, int days)
{
    time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    // mktime normalises a day outside the month, and tm_isdst = -1 makes it work out daylight
    // saving for the resulting date.
    tm.tm_mday += days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return int32_t(mktime(&tm));
}

int32_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return int32_t(mktime(&tm));
}

std::vector<Slot> CalendarSlots(int32_t now, int daysBefore, int count)
{
    std::vector<Slot> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        entries[size_t(i)].t0 = LocalMidnight(now, i - daysBefore);
        entries[size_t(i)].t1 = LocalMidnight(now, i - daysBefore + 1);
    }
    return entries;
}

int32_t Pack(int degrees, double minutes)
{
    const int32_t m = int32_t(std::lround(std::fabs(minutes) * 10000));
    const int32_t v = std::abs(degrees) * 1000000 + m;
    // One negative argument negates the whole value, so 0 degrees and -30 minutes give -300000; 37
    // and 36.0 give 37360000.
    return (degrees < 0 || minutes < 0) ? -v : v;
}

} // namespace fixture
