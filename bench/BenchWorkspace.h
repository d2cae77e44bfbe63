#pragma once
// The application's workspace opened on a benchmark's synthetic area (see PrepareBenchArea).

#include "shell/OrvoApp.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// On failure the benchmark is skipped and false returned.
inline bool OpenBenchWorkspace(benchmark::State& state, COrvoApp& app, const QTemporaryDir& dir)
{
    app.SetStartDir(dir.path());
    if (!app.OpenWorkspace(QString()))
    {
        state.SkipWithError("the workspace did not open");
        return false;
    }
    return true;
}
