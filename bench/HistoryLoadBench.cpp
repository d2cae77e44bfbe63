// A year of one vehicle's fixes every 30 s (half an hour driving, half an hour parked, every
// hour): the run of the whole year (every day block loaded and segmented) and the history load
// of the year into a new map object, which copies the records and segments them (the goal is
// under 200 ms). Counters: records per second, and "read_ratio", the time over that of a plain
// sequential read of the same file's bytes.

#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverVisObject.h"
#include "history/TrajSegment.h"
#include "support/TestSupport.h"
#include "YearFile.h"

#include "core/Time32.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace benchyear;

double SequentialRead(const QString& path)
{
    const auto t0 = Clock::now();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    std::vector<char> chunk(1 << 20);
    volatile char sink = 0;
    while (qint64 n = f.read(chunk.data(), qint64(chunk.size())))
    {
        if (n < 0)
            break;
        sink = sink + chunk[size_t(n) - 1];
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A map object that does what a vehicle's map object does with a history query: copies the
// records handed to it into its own array and segments them into trips and stops.
class HistoryVis : public IRoverVisObject
{
public:
    void SetFields(const CRoverVisFields& fields) override { m_fields = fields; }
    void SetVisible(int32_t) override {}
    void AddRecentEpochs(const CEpochFullData*, int, int) override {}
    bool HasRecentData() const override { return false; }
    std::vector<CMapEpoch>& GetRecentTrack() override { return m_recent; }
    const std::vector<CMapEpoch>& GetHistoryTrack() const override { return m_recent; }
    void ClearHistory() override
    {
        m_epochs.clear();
        m_segments.clear();
    }
    void ReserveHistory(size_t nEpochs) override { m_epochs.reserve(nEpochs); }
    void AddHistoryEpochs(const CEpochFullData* p, int n, bool) override { m_epochs.insert(m_epochs.end(), p, p + n); }
    void AddFuelLevels(const CRoverFuelLevelItem*, int) override {}
    void SplitIntoSegments(int nStopMin, int nGapMin, IProgress*, CGpsNode*) override
    {
        m_segments.clear();
        // A vehicle's longest gap driven through: 5 minutes.
        CGpsCondition::BuildSegments(m_segments, m_epochs.data(), int(m_epochs.size()), m_fields.dRunCorrection,
                                     nStopMin, nGapMin, 5);
    }
    void FillSegmentAddresses(IMapLocator*, CGeoDict*, bool, std::vector<CTrajSegment>*, IProgress*) override {}

    std::vector<CEpochFullData> m_epochs;
    std::vector<CTrajSegment> m_segments;

private:
    CRoverVisFields m_fields;
    std::vector<CMapEpoch> m_recent;
};

void Report(benchmark::State& state, size_t nRecords, double seconds, double readSeconds)
{
    state.counters["records_per_s"] = benchmark::Counter(double(nRecords), benchmark::Counter::kIsRate);
    state.counters["read_ratio"] = seconds / readSeconds;
    state.counters["MB"] = double(TheYear().nBytes) / 1e6;
}

void BM_RunOfAYear(benchmark::State& state)
{
    YearRover yr;
    double seconds = 0, readSeconds = 0;
    for (auto _ : state)
    {
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        int nCount = 0;
        const auto t0 = Clock::now();
        yr.rover.CalcRun(q, nullptr, nullptr, &nCount);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(q.dRun);
        state.PauseTiming();
        readSeconds += SequentialRead(yr.y.path);
        state.ResumeTiming();
    }
    Report(state, yr.y.nRecords * state.iterations(), seconds, readSeconds);
}
BENCHMARK(BM_RunOfAYear)->Unit(benchmark::kMillisecond);

// Every iteration is the first query on a new map object.
void BM_LoadAYear(benchmark::State& state)
{
    YearRover yr;
    OneRoverOverlays<HistoryVis> overlays;
    double seconds = 0, readSeconds = 0;
    size_t nLoaded = 0, nSegments = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* pVis = static_cast<HistoryVis*>(yr.rover.CreateVisObject(&overlays, nullptr));
        state.ResumeTiming();
        CGpsCondition q;
        QueryWholeYear(q, yr.y);
        const auto t0 = Clock::now();
        yr.rover.LoadCondition(&q, true, nullptr);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        nLoaded = pVis->m_epochs.size();
        nSegments = pVis->m_segments.size();
        state.PauseTiming();
        readSeconds += SequentialRead(yr.y.path);
        state.ResumeTiming();
    }
    Report(state, yr.y.nRecords * state.iterations(), seconds, readSeconds);
    state.counters["loaded"] = double(nLoaded);
    state.counters["segments"] = double(nSegments);
}
BENCHMARK(BM_LoadAYear)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
