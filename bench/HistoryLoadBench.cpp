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
// start. BM_LoadAYear also prints a hash of everything the load leaves in the track (every
// record, sample, bound and segment field) to stderr: a change that should only make the load
// faster must leave it as it was. Run on one core: taskset -c 3 build/bench_HistoryLoadBench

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

#include <bit>
#include <chrono>
#include <cstdio>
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

// FNV-1a over the values fed to it, doubles by their bits.
struct Hash
{
    uint64_t h = 14695981039346656037ull;
    void Bytes(const void* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    }
    template <typename T> void operator()(T v) { Bytes(&v, sizeof v); }
    void operator()(double v) { (*this)(std::bit_cast<uint64_t>(v)); }
    void operator()(const CMapRect& rc)
    {
        (*this)(rc.x), (*this)(rc.y), (*this)(rc.width), (*this)(rc.height);
    }
};

// Everything a load leaves in the track, field by field (no padding, no pointers).
uint64_t TrackHash(const CRoverTrack& track)
{
    Hash h;
    h(track.m_rcRecent), h(track.m_rcHistory), h(track.m_rcBounds);
    for (const CMapEpoch& e : track.m_aHistory)
    {
        h(e.nType), h(e.t.GetTime()), h(e.x), h(e.y), h(e.lon), h(e.lat);
        h(e.wValue1), h(e.wValue2);
    }
    for (const CRoverFuelLevelItem& f : track.m_aFuel)
        h(f.t), h(f.wLevel);
    for (const CTrajSegment& s : track.m_aSegments)
    {
        h(uint32_t(s.m_nKind)), h(s.m_nCheck), h(s.m_wFlags), h(s.m_pParent != nullptr);
        h(s.m_nSegCheck), h(s.nID), h(s.eType), h(s.tTime0.GetTime()), h(s.tTime1.GetTime());
        h(s.nEpoch0), h(s.nEpoch1), h(s.nCount), h(s.lon0), h(s.lat0), h(s.lon1), h(s.lat1);
        h(s.dTotRun), h(s.dAvgRun), h(s.dAvgVel), h(s.dPathVel);
        h.Bytes(s.strGeoName.constData(), size_t(s.strGeoName.size()) * sizeof(QChar));
        h(s.ptMap0.x()), h(s.ptMap0.y()), h(s.ptMap1.x()), h(s.ptMap1.y()), h(s.ptMapAvg.x()), h(s.ptMapAvg.y());
        h(s.lonAvg), h(s.latAvg), h(s.dCorPerc), h(s.nMark), h(s.dOdo0), h(s.dOdo1);
        h(s.nFuel0), h(s.nFuel1), h(s.tFuel0.GetTime()), h(s.tFuel1.GetTime());
    }
    return h.h;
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
    uint64_t nHash = 0;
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
        if (pTrack)
            nHash = TrackHash(*pTrack);
        read.push_back(SequentialRead(yr.y.path));
        state.ResumeTiming();
    }
    Report(state, side, read, dLoad);
    state.counters["loaded"] = double(nLoaded);
    state.counters["segments"] = double(nSegments);
    state.counters["objects"] = double(nListed);
    std::fprintf(stderr, "BM_LoadAYear: track hash %016llx\n", static_cast<unsigned long long>(nHash));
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
