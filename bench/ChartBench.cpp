// The chart of a year at 1920x1080: a speed curve of 30-second samples (1 051 200 points), a
// fuel curve of 2-minute samples with a gap every day, 2 000 refuel and drain bars, 10 000
// ignition areas and 1 000 events. Goals: a full repaint within 100 ms, a mouse move (the kept
// picture with the crosshair over it) within 5 ms.
//
//   build/bench_ChartBench

#include "BenchMain.h"
#include "reports/QelPlot.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// Builds one widget filled with generated data and times two ways of painting it. Each benchmark
// makes its own chart before its timing loop, so generating the data and the first paint stay out
// of the figures. Window exposure can fail, and then the benchmark is skipped instead of timing a
// widget that isn't on screen.
constexpr int c_nYear = 365 * 86400;

// Returns null when the window isn't exposed in time, so callers must check before use. A
// QApplication must already exist.
std::unique_ptr<CQelPlot> MakeYearChart()
{
    auto pChart = std::make_unique<CQelPlot>();
    CQelPlot& chart = *pChart;
    chart.resize(1920, 1080);
    chart.m_xAxis.m_nLabelKind = 2;
    chart.m_yAxis.m_nLabelKind = 4;
    chart.SetAxisTitle(true, QStringLiteral("Время"), false);
    chart.SetAxisTitle(false, QStringLiteral("Скорость [км/ч]"), false);
    chart.SetAxisTitle(false, QStringLiteral("Уровень топлива [литры]"), true);
    const double t0 = CTime32(2025, 1, 1, 0, 0, 0).GetTime();
    // A fixed seed makes the values the same in each run, so timings compare like with like; the
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 12345;
    const auto random = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0;
    };

    std::vector<CF2DPoint> speed;
    speed.reserve(c_nYear / 30);
    for (int t = 0; t < c_nYear; t += 30)
    {
        const double dPhase = std::fmod(t / 3600.0, 24.0);
        // Between 7 and 19 h the vehicle follows a 30-minute cycle: it stands for the first 10
        // minutes, then drives. At 7:10:30, t / 600 is 43.05, which leaves 1.05, so it drives.
        const bool bDriving = dPhase > 7 && dPhase < 19 && std::fmod(t / 600.0, 3.0) > 1;
        speed.emplace_back(t0 + t, bDriving ? 40 + 50 * random() : 0);
    }
    chart.AddCurve(1, QStringLiteral("Скорость"), speed, 1, 0, 0xFF0000, false, true);

    std::vector<CF2DPoint> fuel;
    double dLevel = 300;
    for (int t = 0; t < c_nYear; t += 120)
    {
        if (std::fmod(t, 86400.0) < 7200)  // two hours a day without samples
            continue;
        // Each sample burns up to 0.5; a level under 60 jumps to 450, giving the curve a sawtooth
        // shape.
        dLevel = dLevel < 60 ? 450 : dLevel - 0.5 * random();
        fuel.emplace_back(t0 + t, dLevel + 3 * random());
    }
    chart.AddCurve(2, QStringLiteral("Топливо"), fuel, 2, 0, 0x0000FF, true, true);
    // Samples are normally 120 s apart, but the daily pause leaves 7320 s (23:58 to 02:00), so
    // only the pause exceeds 900.
    chart.SetCurveMaxGap(900, 2, true);

    std::vector<CF2DPoint> fills, drains;
    std::vector<double> fillLevels, drainLevels, fillDurations, drainDurations;
    for (int i = 0; i < 1000; ++i)
    {
        fills.emplace_back(t0 + i * (c_nYear / 1000.0), 100 + 200 * random());
        fillLevels.push_back(50 + 50 * random());
        fillDurations.push_back(600);
        // Half a step (15768 s) after the refuel, so the two kinds of bar alternate.
        drains.emplace_back(t0 + (i + 0.5) * (c_nYear / 1000.0), 20 + 40 * random());
        drainLevels.push_back(200 + 100 * random());
        drainDurations.push_back(300);
    }
    chart.AddBarCurve(3, QStringLiteral("Заправка"), fills, fillDurations, fillLevels, 5, 4, 0x00FF00, true);
    chart.AddBarCurve(4, QStringLiteral("Слив"), drains, drainDurations, drainLevels, 5, 4, 0xFF00FF, true);

    for (int i = 0; i < 10000; ++i)
    {
        // Each area ends where the next begins, 3153.6 s later, so they cover the year without
        // holes.
        const double x0 = t0 + i * (c_nYear / 10000.0), x1 = x0 + c_nYear / 10000.0;
        chart.m_aAreas.push_back({i + 1, x0, x1, i % 2 ? 0xC4FFC4u : 0xC4FFFFu,
                                  i % 2 ? QStringLiteral("Зажигание включено") : QStringLiteral("Зажигание выключено")});
    }
    for (int i = 0; i < 1000; ++i)
        chart.m_aEvents.push_back({i + 1, t0 + i * (c_nYear / 1000.0), i % 2 ? 0x808080u : 0x0080FFu,
                                   i % 2 ? QStringLiteral("Power OFF") : QStringLiteral("Power ON")});

    // Fixed ranges hold both curves: speed peaks at 90 and fuel at 453.
    chart.SetAxisRange(true, t0, t0 + c_nYear, 12, false);
    chart.SetAxisRange(false, 0, 150, 5, false);
    chart.SetAxisRange(false, 0, 500, 5, true);
    chart.SetZoomLimits();
    chart.show();
    if (!QTest::qWaitForWindowExposed(&chart))
        return nullptr;
    chart.repaint();
    return pChart;
}

void BM_ChartFullRepaint(benchmark::State& state)
{
    auto pChart = MakeYearChart();
    if (!pChart)
        return state.SkipWithError("the chart was not shown");
    for (auto _ : state)
    {
        // Without this the repaint could reuse the kept picture, as the mouse-move benchmark does
        // on purpose.
        pChart->Invalidate();
        pChart->repaint();
    }
}
BENCHMARK(BM_ChartFullRepaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ChartMouseMove(benchmark::State& state)
{
    auto pChart = MakeYearChart();
    if (!pChart)
        return state.SkipWithError("the chart was not shown");
    const CQelRect plot = pChart->GetStripPlotRect();
    int i = 0;
    for (auto _ : state)
    {
        // The strides move the pointer on each pass, and the remainders keep it inside the plot's
        // edges: first left + 1, then left + 38. The plot must be wider and higher than 2 pixels,
        // or the remainder divides by zero.
        const QPointF pt(plot.left + 1 + (i * 37) % (plot.Width() - 2), plot.top + 1 + (i * 13) % (plot.Height() - 2));
        ++i;
        QMouseEvent ev(QEvent::MouseMove, pt, pChart->mapToGlobal(pt), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(pChart.get(), &ev);
        // Paints at once, so the cost falls within this iteration; update() would leave it to the
        // event loop.
        pChart->repaint();
    }
}
BENCHMARK(BM_ChartMouseMove)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
