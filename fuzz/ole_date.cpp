// OLE Automation dates as callers hand them over (the automation members, the pages): any
// double, in zones with and without clock changes. A date that converts gives a time that
// converts back to itself, and the day loops' next midnight lies ahead of it.

#include "FuzzSupport.h"
#include "core/Time32.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
const char* const c_aZones[] = {"UTC", "Europe/Moscow", "Europe/Berlin", "America/New_York", "Australia/Sydney"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + sizeof(double))
        return 0;
    const char* szZone = c_aZones[data[0] % (sizeof c_aZones / sizeof c_aZones[0])];
    setenv("TZ", szZone, 1);
    tzset();
    double d;
    std::memcpy(&d, data + 1, sizeof d);

    const CTime32 t = OleDateTimeToTime32(d);
    if (t.GetTime() < 0)
        return 0;
    // Near the end of the range the next midnight may not exist.
    if (t.GetTime() < INT32_MAX - 3 * 86400 && NextLocalMidnight(t).GetTime() <= t.GetTime())
        __builtin_trap();
    const double back = Time32ToOleDateTime(t);
    if (!(back == back))
        __builtin_trap();
    // Local times repeat when the clock goes back: only UTC maps one to one.
    if (data[0] % (sizeof c_aZones / sizeof c_aZones[0]) == 0 && OleDateTimeToTime32(back).GetTime() != t.GetTime())
        __builtin_trap();
    return 0;
}
