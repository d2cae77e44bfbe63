#pragma once
// The benchmarks' main: Qt offscreen (App is QGuiApplication, or QApplication where widgets
// are shown), then Google Benchmark over the command line.

#include <QByteArray>
#include <benchmark/benchmark.h>

template <typename App>
int RunOffscreenBenchmarks(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
