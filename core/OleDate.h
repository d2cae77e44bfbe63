#pragma once
// OLE Automation dates that come from outside (automation callers): checked before they become
// times. The conversions in Time32.h keep the instant both ways for every time a CTime32 holds,
// also in the hour the clocks go back (its second pass carries a quarter second more, which
// reads as the same second); a wall time of that hour without the mark means its first pass.

#include "core/Time32.h"

// The range of the date type: years 100 to 9999; false for NaN and infinities too.
bool IsOleDateInRange(double oleDate);
// False, t untouched, for a date outside the type's range or after the last CTime32; a date
// before the first CTime32 becomes that first time (0.0 is "from the start").
// OleDateTimeToTime32 gives the same time, and -1 where this refuses.
[[nodiscard]] bool OleDateToTime32(double oleDate, CTime32& t);
