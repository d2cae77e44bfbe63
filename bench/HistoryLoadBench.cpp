// A year of one vehicle's fixes every 30 s (half an hour driving, half an hour parked, every
// hour), 1,051,200 records in its data file:
// - BM_LoadAYear: the history query of the whole year as the program runs it: the vehicle node
//   loads every day block into its track and segments it, and the map object that the map
//   model's overlays made (CGpsMapOverlays) shows it. Goal: under 200 ms, and at most 25 times
//   a plain sequential read of the same file, the two measured alternately in the same
//   iterations ("read_ratio"). Every iteration is the first query of a new map object.
// - BM_LoadAYear_StandIn: a stand-in kept for comparison: the records copied into one reserved
//   array and cut by the history store's segmentation, without the node, track or map object.
// - BM_RunOfAYear: the run of the whole year (every day block loaded and segmented).
// Counters: ms per iteration of each side, records per second, "load" the system load average
// at the start. Run on one core: taskset -c 3 build/bench_HistoryLoadBench

#include "BenchMain.h"
#include "BenchMedian.h"
#include "YearFile.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"
#include "map/VectorMap.h"
#include "overlays/GpsMapOverlays.h"
#include "overlays/VisGpsRover.h"

#include <QFile>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using namespace benchyear;

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A plain sequential read of the file's bytes, in 1 MB pieces.
double SequentialRead(const QString& path)
{
    const auto t0 = Clock::now();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    std::vector<char> chunk(1 << 20);
    volatile char sink = 0;
    while (qint64 n = f.read(chunk.data(), qint64(chunk.size())))
    {
        if (n < 0)
            break;
        sink = sink + chunk[size_t(n) - 1];
    }
    return Seconds(t0);
}

double LoadAverage()
{
    double a[1] = {0};
    return getloadavg(a, 1) == 1 ? a[0] : -1;
}

// Medians of the side measured and of the read, alternated in the same iterations.
void Report(benchmark::State& state, const std::vector<double>& side, const std::vector<double>& read, double dLoad)
{
    const double s = Median(side), r = Median(read);
    state.counters["ms"] = s * 1000;
    state.counters["read_ms"] = r * 1000;
    state.counters["read_ratio"] = r > 0 ? s / r : 0;
    state.counters["records_per_s"] = s > 0 ? double(TheYear().nRecords) / s : 0;
    state.counters["MB"] = double(TheYear().nBytes) / 1e6;
    state.counters["load"] = dLoad;
}

void BM_LoadAYear(benchmark::State& state)
{
    const double dLoad = LoadAverage();
    YearRover yr;
    CVectorMap map;
    CGpsMapOverlays overlays(map);
    std::vector<double> side, read;
    size_t nLoaded = 0, nSegments = 0, nListed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        yr.rover.CreateVisObject(&overlays, nullptr);
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        yr.rover.LoadCondition(&q, true, nullptr);
        side.push_back(Seconds(t0));
        state.PauseTiming();
        const CRoverTrack* pTrack = yr.rover.GetTrack();
        nLoaded = pTrack ? pTrack->m_aHistory.size() : 0;
        nSegments = pTrack ? pTrack->m_aSegments.size() : 0;
        nListed = map.m_rovers.size();
        read.push_back(SequentialRead(yr.y.path));
        state.ResumeTiming();
    }
    Report(state, side, read, dLoad);
    state.counters["loaded"] = double(nLoaded);
    state.counters["segments"] = double(nSegments);
    state.counters["objects"] = double(nListed);
}
BENCHMARK(BM_LoadAYear)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_LoadAYear_StandIn(benchmark::State& state)
{
    const double dLoad = LoadAverage();
    YearRover yr;
    std::vector<double> side, read;
    size_t nSegments = 0;
    for (auto _ : state)
    {
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        const auto t0 = Clock::now();
        std::vector<CEpochFullData> epochs;
        epochs.reserve(yr.y.nRecords);
        yr.rover.SplitDataBlocks(q, epochs);
        std::vector<CTrajSegment> segments;
        // A vehicle's longest gap driven through: 5 minutes.
        CGpsCondition::BuildSegments(segments, epochs.data(), int(epochs.size()), yr.rover.m_dRunCorrection, 5, 5,
                                     CRoverTrack::c_nVehicleGapMinutes);
        side.push_back(Seconds(t0));
        nSegments = segments.size();
        state.PauseTiming();
        read.push_back(SequentialRead(yr.y.path));
        state.ResumeTiming();
    }
    Report(state, side, read, dLoad);
    state.counters["segments"] = double(nSegments);
}
BENCHMARK(BM_LoadAYear_StandIn)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_RunOfAYear(benchmark::State& state)
{
    const double dLoad = LoadAverage();
    YearRover yr;
    std::vector<double> side, read;
    for (auto _ : state)
    {
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        int nCount = 0;
        const auto t0 = Clock::now();
        yr.rover.CalcRun(q, nullptr, nullptr, &nCount);
        side.push_back(Seconds(t0));
        benchmark::DoNotOptimize(q.dRun);
        state.PauseTiming();
        read.push_back(SequentialRead(yr.y.path));
        state.ResumeTiming();
    }
    Report(state, side, read, dLoad);
}
BENCHMARK(BM_RunOfAYear)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QGuiApplication>(argc, argv);
}
