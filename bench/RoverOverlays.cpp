// The vehicles' overlay image of a 1920x1080 map view at city scale: 500 vehicles, each with
// an hour of recent track (one record every 30 s, or every 5 s) and its state mark, drawn by
// the map model's vehicle layer as the view does. Goal: at most 8 ms on one core. The third
// case is one record per vehicle an hour old: 500 offline marks and nothing else.
// Run on one core: taskset -c 3 build/bench_RoverOverlays

#include "BenchKeys.h"
#include "BenchMain.h"
#include "history/EpochFullData.h"
#include "history/RoverTrack.h"
#include "map/MapViewport.h"
#include "map/VectorMap.h"
#include "overlays/GpsMapOverlays.h"
#include "overlays/VisGpsRover.h"

#include "core/Time32.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t c_now = 1700000000;

// The vehicles' tracks, as their nodes would hold them; they outlive the map model's objects.
void AddVehicles(CGpsMapOverlays& overlays, std::vector<std::unique_ptr<CRoverTrack>>& tracks, int nVehicles,
                 int nStepSeconds)
{
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int32_t> place(0, c_nBenchCitySize - 1);
    std::uniform_int_distribution<int32_t> step(-3000, 3000);
    const int nEpochs = 3600 / nStepSeconds;
    for (int v = 0; v < nVehicles; ++v)
    {
        auto pObject = overlays.NewRoverObject(v % 10 == 9);
        CRoverVisFields fields;
        fields.nRoverId = uint32_t(1000 + v);
        fields.crColor = RGB(v * 37 % 256, v * 91 % 256, v * 53 % 256);
        pObject->SetFields(fields);
        std::vector<CEpochFullData> records;
        int32_t x = place(gen), y = place(gen);
        for (int i = 0; i < nEpochs; ++i)
        {
            CEpochFullData e;
            e.t = uint32_t(c_now - 3600 + i * nStepSeconds + v % 7);
            e.lat = 55000000 + y / 100;
            e.lon = 37000000 + x / 100;
            e.pt = {x, y};
            records.push_back(e);
            x = std::clamp(x + step(gen) * nStepSeconds / 30, 0, c_nBenchCitySize - 1);
            y = std::clamp(y + step(gen) * nStepSeconds / 30, 0, c_nBenchCitySize - 1);
        }
        tracks.push_back(std::make_unique<CRoverTrack>());
        tracks.back()->AddRecentEpochs(records.data(), int(records.size()), nEpochs);
        pObject->SetTrack(tracks.back().get());
        overlays.AddRover(std::move(pObject));
    }
}

void BM_RoverOverlays(benchmark::State& state)
{
    CTime32::SetClock([] { return c_now; });
    std::vector<std::unique_ptr<CRoverTrack>> tracks;
    CVectorMap map;
    CGpsMapOverlays overlays(map);
    AddVehicles(overlays, tracks, int(state.range(0)), int(state.range(1)));
    const QSize size(1920, 1080);
    const CMapViewport viewport = CMapViewport::Fit(size, {0, 0, c_nBenchCitySize, c_nBenchCitySize});
    map.m_fScale = viewport.m_fScale;
    map.m_rcView = viewport.GetViewRect();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    IMapDrawLayer* pLayer = map.GetOverlayLayers().front();
    for (auto _ : state)
    {
        image.fill(Qt::transparent);
        QPainter g(&image);
        pLayer->Draw(g, viewport, map.m_drawStop);
    }
    size_t nDots = 0;
    for (const auto& p : map.m_rovers)
        nDots += static_cast<CVisGpsRover*>(p.get())->Track().m_aRecent.size();
    state.counters["dots"] = double(nDots);
    CTime32::SetClock(nullptr);
}

}  // namespace

BENCHMARK(BM_RoverOverlays)->Args({500, 30})->Args({500, 5})->Args({500, 3600})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QGuiApplication>(argc, argv);
}
