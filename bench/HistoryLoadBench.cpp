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
// Counters (medians over the iterations): "ms" and "read_ms" the wall time of each side,
// "cpu_ms" and "read_cpu_ms" the thread's CPU time of each (what a loaded machine distorts
// least), the ratios of both, records per second, and "load" the system load average at the
// start. Run on one core: taskset -c 3 build/bench_HistoryLoadBench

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
#include <ctime>
#include <cstdlib>
#include <vector>

namespace {

using namespace benchyear;

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The calling thread's CPU time in seconds.
double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Wall and CPU time of one side of an iteration.
struct Sample
{
    double wall = 0;
    double cpu = 0;
};

// Times fn, wall and CPU.
template <typename Fn> Sample Measure(Fn fn)
{
    const auto t0 = Clock::now();
    const double c0 = ThreadCpu();
    fn();
    return {Seconds(t0), ThreadCpu() - c0};
}

// A plain sequential read of the file's bytes, in 1 MB pieces.
Sample SequentialRead(const QString& path)
{
    return Measure([&] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        std::vector<char> chunk(1 << 20);
        volatile char sink = 0;
        while (qint64 n = f.read(chunk.data(), qint64(chunk.size())))
        {
            if (n < 0)
                break;
            sink = sink + chunk[size_t(n) - 1];
        }
    });
}

double LoadAverage()
{
    double a[1] = {0};
    return getloadavg(a, 1) == 1 ? a[0] : -1;
}

// Medians of the side measured and of the read, alternated in the same iterations.
void Report(benchmark::State& state, const std::vector<Sample>& side, const std::vector<Sample>& read, double dLoad)
{
    auto median = [](const std::vector<Sample>& v, double Sample::*p) {
        std::vector<double> a;
        for (const Sample& x : v)
            a.push_back(x.*p);
        return Median(a);
    };
    const double s = median(side, &Sample::wall), r = median(read, &Sample::wall);
    const double sc = median(side, &Sample::cpu), rc = median(read, &Sample::cpu);
    state.counters["ms"] = s * 1000;
    state.counters["read_ms"] = r * 1000;
    state.counters["read_ratio"] = r > 0 ? s / r : 0;
    state.counters["cpu_ms"] = sc * 1000;
    state.counters["read_cpu_ms"] = rc * 1000;
    state.counters["cpu_ratio"] = rc > 0 ? sc / rc : 0;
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
    std::vector<Sample> side, read;
    size_t nLoaded = 0, nSegments = 0, nListed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        yr.rover.CreateVisObject(&overlays, nullptr);
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        state.ResumeTiming();
        side.push_back(Measure([&] { yr.rover.LoadCondition(&q, true, nullptr); }));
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
    std::vector<Sample> side, read;
    size_t nSegments = 0;
    for (auto _ : state)
    {
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        std::vector<CTrajSegment> segments;
        side.push_back(Measure([&] {
            std::vector<CEpochFullData> epochs;
            epochs.reserve(yr.y.nRecords);
            yr.rover.SplitDataBlocks(q, epochs);
            // A vehicle's longest gap driven through: 5 minutes.
            CGpsCondition::BuildSegments(segments, epochs.data(), int(epochs.size()), yr.rover.m_dRunCorrection, 5, 5,
                                         CRoverTrack::c_nVehicleGapMinutes);
        }));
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
    std::vector<Sample> side, read;
    for (auto _ : state)
    {
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        int nCount = 0;
        side.push_back(Measure([&] { yr.rover.CalcRun(q, nullptr, nullptr, &nCount); }));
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
