// OLE Automation dates as callers hand them over (the automation members, the pages): any
// double, in zones with and without clock changes, through the checked conversion the
// automation members use. A date it takes gives a time that converts back to the same instant
// (also in the hour the clocks go back), a date it refuses is one outside the type's range or
// after the last time, and the day loops' next midnight lies ahead of every time it gives.

#include "FuzzSupport.h"
#include "core/OleDate.h"
#include "core/Time32.h"

#include <cmath>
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
    setenv("TZ", c_aZones[data[0] % (sizeof c_aZones / sizeof c_aZones[0])], 1);
    tzset();
    double d;
    std::memcpy(&d, data + 1, sizeof d);

    const CTime32 untouched(12345);
    CTime32 t = untouched;
    const bool bTaken = OleDateToTime32(d, t);
    // The unchecked form answers alike: the time taken, -1 for a refusal.
    if (OleDateTimeToTime32(d).GetTime() != (bTaken ? t.GetTime() : -1))
        __builtin_trap();
    if (!bTaken)
    {
        // Refused: left as it was, and only for a date out of the type's range or past 2038.
        if (t.GetTime() != untouched.GetTime())
            __builtin_trap();
        if (IsOleDateInRange(d) && d < 50000.0)
            __builtin_trap();
        return 0;
    }
    if (!IsOleDateInRange(d) || t.GetTime() < 0)
        __builtin_trap();
    // Before 1970 (0.0 included) is the first time there is.
    if (d < 25000.0 && t.GetTime() != 0)
        __builtin_trap();
    if (t.GetTime() != INT32_MAX && NextLocalMidnight(t).GetTime() <= t.GetTime())
        __builtin_trap();
    const double back = Time32ToOleDateTime(t);
    if (!std::isfinite(back))
        __builtin_trap();
    CTime32 again;
    if (!OleDateToTime32(back, again) || again.GetTime() != t.GetTime())
        __builtin_trap();
    return 0;
}
