#pragma once
// The benchmarks' city-sized synthetic map and area.

#include "BenchKeys.h"
#include "core/Log.h"
#include "tools/AreaSynth.h"
#include "tools/MapSynth.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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
