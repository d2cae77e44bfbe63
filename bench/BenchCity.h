#pragma once
// The benchmarks' city-sized synthetic map and area.

#include "BenchKeys.h"
#include "core/Log.h"
#include "tools/AreaSynth.h"
#include "tools/MapSynth.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>

// The city map of the map benchmarks: about 1000 groups of 1000 objects on three levels.
inline SynthCityParams BenchCityParams()
{
    SynthCityParams params;
    params.levels = 3;
    params.split = 16;
    params.objectsPerGroup = 1000;
    params.gridSize = 8;
    params.maxPoints = 40;
    params.size = c_nBenchCitySize;
    return params;
}

// The lines, areas and towns of the map reshaped as a real city draws them (units are
// decimetres): a line wanders from its first point in steps of 20-100 m, turning by up to
// about 17 degrees at each point; an outline goes round its first point at 50-1000 m. The
// first point (the object's place in the group's grid) and the point count stay.
inline void ShapeLikeARealCity(SynthMap& map)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (SynthLevel& level : map.levels)
        for (SynthMapGroup& g : level.groups)
            for (SynthObject& o : g.content.objects)
            {
                if (o.points.size() < 2 || !(o.kind == 2 || o.kind == 5 || o.kind == 7 || o.kind == 12 || o.kind == 13))
                    continue;
                const double x0 = o.points[0][0], y0 = o.points[0][1];
                const size_t n = o.points.size();
                if (o.kind == 12 || o.kind == 13)
                {
                    const double r = 500 + 9500 * next();
                    for (size_t i = 1; i < n; ++i)
                    {
                        const double a = 2 * M_PI * double(i) / double(n), rr = r * (0.8 + 0.4 * next());
                        o.points[i] = {int32_t(x0 - r + rr * std::cos(a)), int32_t(y0 + rr * std::sin(a))};
                    }
                    continue;
                }
                double x = x0, y = y0, a = 2 * M_PI * next();
                for (size_t i = 1; i < n; ++i)
                {
                    a += 0.6 * (next() - 0.5);
                    const double step = 200 + 800 * next();
                    x += step * std::cos(a);
                    y += step * std::sin(a);
                    o.points[i] = {int32_t(std::lround(x)), int32_t(std::lround(y))};
                }
            }
}

// The folder the map benchmarks write their city maps into (a few hundred MB each): one per
// process, removed when the process ends (a folder made on the heap and never freed stayed in
// the temporary folder after every run).
inline const QTemporaryDir& BenchMapDir()
{
    static const QTemporaryDir dir;
    return dir;
}

// A synthetic area "area3" written into dir, the benchmark keys in force, and the log and the
// settings kept inside dir. On failure the benchmark is skipped and false returned.
inline bool PrepareBenchArea(benchmark::State& state, const QTemporaryDir& dir)
{
    QString error;
    if (!WriteSynthArea(dir.path(), QStringLiteral("area3"), BenchKeys(), SynthAreaParams(), &error))
    {
        state.SkipWithError(qPrintable(error));
        return false;
    }
    SetCipherKeys(BenchKeys());
    g_strLogFile = dir.filePath(QStringLiteral("Orvo.log"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    return true;
}
