// A workbook of a million cells built through the facade and saved as .xlsx: 100,000 rows of
// 10 columns (texts, numbers, dates), 20 cell styles, each row framed. Goal: under 3 s on one
// core, under 400 MB peak (the "peak_MB" counter: the process's peak resident size).
//
//   build/bench_WorkbookBench

#include "BenchMain.h"
#include "reports/XLEzAutomation.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

void FillAndSave(CXLEzAutomation& xl, const QString& path, benchmark::State& state)
{
    const int nRows = 100000;
    const CTime32 t0(1425157200);  // 2015-03-01
    for (int r = 1; r <= nRows; ++r)
    {
        for (int c = 1; c <= 10; ++c)
        {
            switch (c % 3)
            {
            case 1: xl.SetCellText(c, r, QStringLiteral("Текст %1-%2").arg(r).arg(c)); break;
            case 2: xl.SetCellNumber(c, r, r * 0.25 + c); break;
            default: xl.SetCellDate(c, r, t0 + CTimeSpan32(r * 60 + c)); break;
            }
        }
        // 20 styles: bold or not, 2 font colours, 5 fills.
        const int k = r % 20;
        xl.SetCellBold(1, r, k % 2 == 1);
        xl.SetCellFontColor(2, r, k % 4 < 2 ? 0x0000FF : 0x00FF00);
        xl.SetCellInteriorColor(3, r, 35 + k % 5);
        xl.SetRangeBorders(1, r, 10, r);
    }
    if (!xl.SaveAs(path))
        state.SkipWithError("the workbook was not saved");
}

void BM_MillionCellWorkbook(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("million.xlsx"));
    for (auto _ : state)
    {
        CXLEzAutomation xl;
        FillAndSave(xl, path, state);
        xl.Quit();
    }
    rusage ru = {};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_MB"] = double(ru.ru_maxrss) / 1024;
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024 * 1024);
}
BENCHMARK(BM_MillionCellWorkbook)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QGuiApplication>(argc, argv);
}
