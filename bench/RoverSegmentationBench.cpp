// The trip and stop segmentation of a vehicle's track over a year of fixes every 30 s (the year
// of HistoryLoadBench, loaded once by a history query); the goal is under 200 ms on one core.
// Then the whole query (load and segmentation) into the track of a new map object. Counters:
// records per second, segments made.

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "history/RoverVisObject.h"
#include "overlays/VisGpsRover.h"
#include "support/TestSupport.h"
#include "YearFile.h"

#include <benchmark/benchmark.h>

namespace {

using namespace benchyear;

void BM_SegmentAYear(benchmark::State& state)
{
    YearRover yr;
    OneRoverOverlays<CVisGpsRover> overlays;
    yr.rover.CreateVisObject(&overlays, nullptr);
    CRoverTrack* pTrack = yr.rover.GetTrack();
    CGpsCondition q;
    QueryWholeYear(q, yr.y);
    yr.rover.LoadCondition(&q, true, nullptr);
    for (auto _ : state)
    {
        pTrack->SplitIntoSegments(5, 5, nullptr, &q);
        benchmark::DoNotOptimize(pTrack->m_aSegments.data());
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(pTrack->m_aHistory.size() * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["records"] = double(pTrack->m_aHistory.size());
    state.counters["segments"] = double(pTrack->m_aSegments.size());
}
BENCHMARK(BM_SegmentAYear)->Unit(benchmark::kMillisecond);

// The whole history query of the year into a new map object: day blocks copied in, then the
// segmentation.
void BM_LoadAYear(benchmark::State& state)
{
    YearRover yr;
    OneRoverOverlays<CVisGpsRover> overlays;
    size_t nSegments = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        yr.rover.CreateVisObject(&overlays, nullptr);
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        state.ResumeTiming();
        yr.rover.LoadCondition(&q, true, nullptr);
        nSegments = yr.rover.GetTrack()->m_aSegments.size();
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(yr.y.nRecords * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["segments"] = double(nSegments);
}
BENCHMARK(BM_LoadAYear)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
