#pragma once

// A line that wanders from a start point: n points, steps of a fixed length, each turning by up
// to half of turn radians either way (a fixed pseudo-random sequence from seed).

#include <QPoint>

#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<QPoint> WanderLine(QPoint start, double dAngle, int n, double step, double turn, uint32_t seed)
{
    std::vector<QPoint> p{start};
    double x = start.x(), y = start.y(), a = dAngle;
    for (int i = 1; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        a += turn * (double(seed >> 8) / double(1u << 24) - 0.5);
        x += step * std::cos(a);
        y += step * std::sin(a);
        p.emplace_back(int(std::lround(x)), int(std::lround(y)));
    }
    return p;
}
