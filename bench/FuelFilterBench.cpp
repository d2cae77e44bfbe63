// The fuel filter over a month of one vehicle: a sample and a fix every 30 s, sensor noise,
// daily driving, a refuel every few days and an occasional drain. Measures the fit alone and
// the fit with detection (drains only at stops, so the stop test runs over the month's fixes),
// and the fit of a month on which the level hardly moves (a parked vehicle: very long pieces).

#include "history/FuelBreak.h"
#include "history/FuelFilters.h"
#include "history/MapEpoch.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

using namespace FuelFilters;

namespace {

constexpr int32_t kStep = 30;
constexpr int32_t kDays = 30;
constexpr int32_t kStart = 1'700'000'000;

struct Month
{
    CFuelSeries series;
    std::vector<CMapEpoch> epochs;
};

Month MakeMonth(bool bParked)
{
    Month m;
    std::mt19937 rng(42);
    double level = 300;
    for (int32_t s = 0; s < kDays * 86400; s += kStep)
    {
        const int32_t day = s / 86400;
        const double h = (s % 86400) / 3600.0;
        const bool bMoving = !bParked && h >= 8 && h < 18 && !(h >= 12 && h < 13);
        if (bMoving)
            level -= 0.0012 * kStep;  // about 39 l a day
        if (!bParked && day % 3 == 2 && h >= 7 && h < 7.05)
            level += 20;  // a refuel of about 120 l in 3 minutes
        if (!bParked && day % 7 == 5 && h >= 12.2 && h < 12.25)
            level -= 8;   // a drain of about 50 l at the lunch stop
        level = std::clamp(level, 5.0, 400.0);
        // +-2 l of sensor noise while driving days, +-1 l on a parked month (one long piece).
        const int noise = bParked ? int(rng() % 3) - 1 : int(rng() % 5) - 2;
        m.series.emplace_back(CTime32(kStart + s), uint32_t(std::max(0L, std::lround(level) + noise)));
        CMapEpoch e;
        e.nType = ET_OK;
        e.t = kStart + s;
        e.wValue1 = bMoving ? uint16_t(2000 + rng() % 1000) : 0;
        m.epochs.push_back(e);
    }
    return m;
}

void BM_FitMonth(benchmark::State& state)
{
    const Month m = MakeMonth(false);
    CFuelLineSegs segs;
    for (auto _ : state)
    {
        FitFuelLineSegs(segs, m.series);
        benchmark::DoNotOptimize(segs.data());
    }
    state.counters["pieces"] = double(segs.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.series.size()));
}
BENCHMARK(BM_FitMonth)->Unit(benchmark::kMillisecond);

void BM_FitAndDetectMonth(benchmark::State& state)
{
    const Month m = MakeMonth(false);
    CFuelLineSegs segs;
    CFuelBreaks breaks;
    for (auto _ : state)
    {
        BuildFuelLineSegs(segs, m.series, m.epochs, breaks, 15, 25, 400, true, 5, true, true);
        benchmark::DoNotOptimize(breaks.data());
    }
    state.counters["breaks"] = double(breaks.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.series.size()));
}
BENCHMARK(BM_FitAndDetectMonth)->Unit(benchmark::kMillisecond);

void BM_FitParkedMonth(benchmark::State& state)
{
    const Month m = MakeMonth(true);
    CFuelLineSegs segs;
    for (auto _ : state)
    {
        FitFuelLineSegs(segs, m.series);
        benchmark::DoNotOptimize(segs.data());
    }
    state.counters["pieces"] = double(segs.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.series.size()));
}
BENCHMARK(BM_FitParkedMonth)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
