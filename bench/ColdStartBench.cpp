// Cold start to the main window on a city-sized synthetic area: the workspace (names
// dictionary, map database, map model, tracking database) and the main frame shown.
//
//   build/bench_ColdStartBench

#include "BenchCity.h"
#include "BenchMain.h"
#include "BenchWorkspace.h"
#include "mapcontent/GeoDict.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

void BM_ColdStart(benchmark::State& state)
{
    QTemporaryDir dir;
    if (!PrepareBenchArea(state, dir))
        return;
    for (auto _ : state)
    {
        COrvoApp app;
        if (!OpenBenchWorkspace(state, app, dir))
            return;
        {
            CMainFrame frame(app);
            frame.show();
            QCoreApplication::processEvents();
        }
        state.PauseTiming();
        app.ExitInstance();
        theGeoDict.Close();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
