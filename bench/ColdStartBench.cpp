// Cold start to the main window on a city-sized synthetic area: the workspace (names
// dictionary, map database, map model, tracking database) and the main frame shown.
//
//   build/bench_ColdStartBench

#include "BenchKeys.h"
#include "core/Log.h"
#include "core/Rc5Crypter.h"
#include "mapcontent/GeoDict.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "tools/AreaSynth.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

void BM_ColdStart(benchmark::State& state)
{
    QTemporaryDir dir;
    QString error;
    if (!WriteSynthArea(dir.path(), QStringLiteral("area3"), BenchKeys(), SynthAreaParams(), &error))
    {
        state.SkipWithError(qPrintable(error));
        return;
    }
    SetCipherKeys(BenchKeys());
    g_strLogFile = dir.filePath(QStringLiteral("Orvo.log"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    for (auto _ : state)
    {
        COrvoApp app;
        app.m_strStartDir = dir.path();
        if (!app.OpenWorkspace(QString()))
        {
            state.SkipWithError("the workspace did not open");
            return;
        }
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
