#pragma once
// The machine's one-minute load, printed beside the figures it may have disturbed.

#include <cstdlib>

inline double Load1()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}
