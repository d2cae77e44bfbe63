// The trip and stop segmentation of a vehicle's map object over a year of fixes every 30 s
// (the year of HistoryLoadBench, loaded once by a history query); the goal is under 200 ms on
// one core. Counters: records per second, segments made.

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverVisObject.h"
#include "overlays/VisGpsRover.h"
#include "support/TestSupport.h"
#include "YearFile.h"

#include <benchmark/benchmark.h>

namespace {

using namespace benchyear;

class OneRover : public IRoverOverlays
{
public:
    std::unique_ptr<IRoverVisObject> NewRoverObject(bool) override { return std::make_unique<CVisGpsRover>(); }
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> p) override
    {
        m_p = std::move(p);
        return m_p.get();
    }
    void RemoveRover(IRoverVisObject* p) override
    {
        if (p == m_p.get())
            m_p.reset();
    }

private:
    std::unique_ptr<IRoverVisObject> m_p;
};

void BM_SegmentAYear(benchmark::State& state)
{
    ScopedTimeZone tz("Europe/Moscow");
    const YearFile& y = TheYear();
    CGpsRoverInfo rover;
    rover.m_nID = kId;
    rover.OpenFile(y.path);
    OneRover overlays;
    auto* pVis = static_cast<CVisGpsRover*>(rover.CreateVisObject(&overlays, nullptr));
    CGpsCondition q;
    q.bRelative = 0;
    q.tFrom = CTime32(y.start);
    q.tTo = CTime32(y.end);
    rover.LoadCondition(&q, true, nullptr);
    for (auto _ : state)
    {
        pVis->SplitIntoSegments(5, 5, nullptr, &q);
        benchmark::DoNotOptimize(pVis->m_aSegments.data());
    }
    state.counters["records_per_s"] =
        benchmark::Counter(double(pVis->m_aHistory.size() * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["records"] = double(pVis->m_aHistory.size());
    state.counters["segments"] = double(pVis->m_aSegments.size());
}
BENCHMARK(BM_SegmentAYear)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
