// The web maps' marker redraw script, built on the UI thread at every poll: 500 vehicles with a
// recent fix each (their histories already on the page), and the same with one vehicle whose
// month of 30-s fixes (86,400, with its trips and stops) goes to the page for the first time,
// thinned by the default 30 m. Measured: filling the page objects and finishing the script text
// (what the view hands to the browser). Goal: under 20 ms on one core.
// Run on one core: taskset -c 3 build/bench_WebRedrawBench

#include "BenchMain.h"
#include "support/TestSupport.h"
#include "history/RoverTrack.h"
#include "overlays/VisGpsRover.h"
#include "web/JsObjects.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int32_t c_now = 1700000000;

class BenchRover : public CVisGpsRover
{
public:
    BenchRover() : track(CRoverTrack::c_nVehicleGapMinutes)
    {
        SetTrack(&track);
        track.SetView(this);
    }
    CRoverTrack track;
};

CMapEpoch Fix(int32_t t, double lat, double lon, uint16_t wSpeed)
{
    CMapEpoch e;
    e.t = CTime32(t);
    e.lat = float(lat);
    e.lon = float(lon);
    e.wValue1 = wSpeed;
    return e;
}

struct Fleet
{
    std::vector<std::unique_ptr<BenchRover>> rovers;

    explicit Fleet(bool bMonth)
    {
        for (int i = 0; i < 500; ++i)
        {
            auto p = std::make_unique<BenchRover>();
            p->m_nRoverId = 100000 + i;
            p->m_strName = QStringLiteral("Газель %1").arg(i);
            p->m_strComment = QStringLiteral("Водитель %1").arg(i);
            p->m_crColor = uint32_t(0x102030 * (i + 1)) & 0xFFFFFF;
            p->track.m_aRecent = {Fix(c_now - 10 * (i % 60), 55.6 + 0.0005 * i, 37.4 + 0.0007 * (i % 97), 1200)};
            rovers.push_back(std::move(p));
        }
        if (!bMonth)
            return;
        // A month of fixes every 30 s: an hour's trip at about 40 km/h, then an hour parked.
        BenchRover& r = *rovers.front();
        double lat = 55.7, lon = 37.5, heading = 0;
        const int32_t t0 = c_now - 30 * 86400;
        for (int k = 0; k < 30 * 2880; ++k)
        {
            const bool bMoving = (k / 120) % 2 == 0;
            if (bMoving)
            {
                heading += 0.05 * std::sin(k * 0.01);
                lat += 333.0 / 111320.0 * std::cos(heading);
                lon += 333.0 / 62800.0 * std::sin(heading);
            }
            r.track.m_aHistory.push_back(Fix(t0 + 30 * k, lat, lon, bMoving ? 2160 : 0));
        }
        for (int h = 0; h < 30 * 24; ++h)
        {
            CTrajSegment s;
            s.eType = h % 2 ? CTrajSegment::TS_PARKING : CTrajSegment::TS_MOVE;
            s.nEpoch0 = h * 120;
            s.nEpoch1 = h * 120 + 119;
            s.tTime0 = r.track.m_aHistory[size_t(s.nEpoch0)].t;
            s.tTime1 = r.track.m_aHistory[size_t(s.nEpoch1)].t;
            s.latAvg = r.track.m_aHistory[size_t(s.nEpoch0)].lat;
            s.lonAvg = r.track.m_aHistory[size_t(s.nEpoch0)].lon;
            s.strGeoName = QStringLiteral("ул. Ленина, %1").arg(h);
            r.track.m_aSegments.push_back(s);
        }
    }
};

void Redraw(benchmark::State& state, bool bMonth)
{
    Fleet fleet(bMonth);
    ScopedClock clock(c_now);
    size_t nBytes = 0;
    for (auto _ : state)
    {
        // The history goes to the page once: its flag is set again for every round.
        fleet.rovers.front()->m_wChanged = bMonth ? CJsRover::c_wOsmFlag : 0;
        CJsScript script(true);
        script.CallFunction("OnBeginUpdateMarkers");
        for (const auto& p : fleet.rovers)
        {
            CMapEpoch epoch;
            QString strState;
            if (!p->GetStatusKeyword(epoch, strState))
                continue;
            CJsRover jr(script);
            jr.Fill(script, *p, CJsRover::c_wOsmFlag, strState, 30.0);
            CJsEpoch je(script);
            je.Fill(epoch);
            script.CallFunction("ShowRover", {jr, je});
        }
        script.CallFunction("OnEndUpdateMarkers");
        const QString text = script.Finish();
        nBytes = size_t(text.size());
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["script_bytes"] = double(nBytes);
}

void BM_Redraw500(benchmark::State& state)
{
    Redraw(state, false);
}
void BM_Redraw500WithAMonth(benchmark::State& state)
{
    Redraw(state, true);
}
BENCHMARK(BM_Redraw500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw500WithAMonth)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QGuiApplication>(argc, argv);
}
