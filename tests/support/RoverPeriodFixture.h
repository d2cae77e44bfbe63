// A vehicle's files of fixes and events along a street east of 37.6 E, 55.75 N, and the periods
// asked of them: shared by the tests of runs, speeding, visits and trajectory breaks.
#pragma once

#include "RoverHistoryFixture.h"
#include "VehicleTestSupport.h"

#include "history/GpsCondition.h"

namespace period_fixture {

using namespace fixture;

inline int32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return LocalTime(y, mo, d, h, mi, s);
}

class RoverPeriodTest : public RoverHistoryTest
{
protected:
    // A fix `metres` east of 37.6 E, 55.75 N, with a speed in hundredths of a knot.
    static Rec Fix(int32_t t, double metres = 0, uint16_t wSpeed = 0)
    {
        Rec r;
        r.t = t;
        r.lat = Pack(55, 45.0);
        r.lon = Pack(37, 36.0 + metres / 62.8 * 0.001 * 60);
        r.x = 1000 + int(metres);
        r.y = 2000;
        r.v1 = wSpeed;
        return r;
    }
    static Rec Event(int32_t t, uint8_t kind, int x = 0, int y = 0)
    {
        Rec r;
        r.t = t;
        r.lon = kind;
        r.x = x;
        r.y = y;
        return r;
    }
    // A drive of n fixes 60 s apart, 500 m each, from `metres` on.
    static std::vector<Rec> Drive(int32_t t, int n, double metres = 0)
    {
        std::vector<Rec> out;
        for (int i = 0; i < n; ++i)
            out.push_back(Fix(t + 60 * i, metres + 500 * i));
        return out;
    }
    static CGpsCondition Period(int32_t from, int32_t to)
    {
        CGpsCondition q;
        q.bRelative = 0;
        q.tFrom = CTime32(from);
        q.tTo = CTime32(to);
        return q;
    }
};

}  // namespace period_fixture
