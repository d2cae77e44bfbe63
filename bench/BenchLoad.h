#pragma once
// The machine's one-minute load, printed beside the figures it may have disturbed, and the
// calling thread's own processor time, which that load cannot inflate.

#include <cstdint>
#include <cstdlib>
#include <ctime>

inline double Load1()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

inline int64_t ThreadCpuNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
