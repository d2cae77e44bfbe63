#pragma once
// A day of a period whose stored block could not be read whole: nothing of it (an I/O failure,
// or damage before any record) or only the part before the damage. Whoever shows the period
// marks the day, uses what was read and reaches over the lost part with nothing.

#include "core/Time32.h"

#include <cstdint>

struct CUnreadDay
{
    CTime32 t0, t1;  // the day's slot, [t0, t1)
    // The day's records from here to t1 are lost: t0 when none was read, t1 when every record
    // was (then only fuel samples are).
    CTime32 tLost;
    // What was read before the damage is used ("прочитаны не полностью"); otherwise the day
    // holds nothing ("не прочитаны").
    bool bPartly = false;

    static CUnreadDay Whole(CTime32 t0, CTime32 t1) { return {t0, t1, t0, false}; }

    // The day's date in any zone within twelve hours of the writer's.
    CTime32 Middle() const { return CTime32(int32_t(t0.GetTime() + (int64_t(t1.GetTime()) - t0.GetTime()) / 2)); }
    // Where the lost part begins: from here to t1 the day holds nothing that was read (only
    // what it received after its damage was found); no segment reaches over it.
    CTime32 LostFrom() const { return bPartly ? tLost : t0; }
    bool operator==(const CUnreadDay&) const = default;
};
