#pragma once
// The tracking engine's timing in one place. The program runs with the defaults; tests and the
// soak run take a scaled copy so that minutes of engine life pass in seconds.

#include <algorithm>
#include <cmath>

struct CGpsEngineTimes
{
    int nPollMs = 20000;        // between two polls
    int nCatchUpMs = 100;       // after a reply with more records than ids (a backlog drains)
    int nIdleMs = 40000;        // after a reply of at most 1 byte (the service is loaded)
    int nFailureMs = 120000;    // after a failed login or poll
    int nReloginMs = 2000;      // before every new login
    int nDamagedAllowance = 3;  // damaged map replies passed over per login
    int nStopWaitMs = 5000;     // how long a plain stop waits for the thread's end

    // Every delay multiplied by dFactor (at least 1 ms); the allowance and the stop wait stay.
    CGpsEngineTimes Scaled(double dFactor) const
    {
        CGpsEngineTimes t = *this;
        auto scale = [dFactor](int ms) { return std::max(1, int(std::lround(ms * dFactor))); };
        t.nPollMs = scale(nPollMs);
        t.nCatchUpMs = scale(nCatchUpMs);
        t.nIdleMs = scale(nIdleMs);
        t.nFailureMs = scale(nFailureMs);
        t.nReloginMs = scale(nReloginMs);
        return t;
    }
};
