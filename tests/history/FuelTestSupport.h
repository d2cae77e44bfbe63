/*
 * Prints fuel breaks, line segments and samples through GoogleTest's PrintTo hook, with times as
 * plain GetTime numbers. GoogleTest finds each overload by argument-dependent lookup, so it must
 * stay in the namespace of its type.
 */
#pragma once
// Readable failure output for the fuel types.

#include "history/FuelBreak.h"
#include "history/FuelFilters.h"

#include <ostream>

inline void PrintTo(const CFuelBreak& b, std::ostream* os)
{
    *os << "{" << b.tStart.GetTime() << ".." << b.tEnd.GetTime() << " change " << b.dChange << " level " << b.dLevel
        << "}";
}

namespace FuelFilters {

inline void PrintTo(const CFuelLineSeg& s, std::ostream* os)
{
    *os << "{" << s.tStart.GetTime() << ".." << s.tEnd.GetTime() << " " << s.dStartLevel << "->" << s.dEndLevel
        << " n" << s.nIntervals << "}";
}

inline void PrintTo(const CFuelSample& s, std::ostream* os)
{
    *os << "{" << s.t.GetTime() << " " << s.nLevel << "}";
}

} // namespace FuelFilters
