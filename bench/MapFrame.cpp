// A full frame of the map view at 1920x1080 over a city-sized synthetic map (the map of the
// group-binding benchmark: about 1000 groups of 1000 objects of all 11 kinds) at three
// scales: the whole city, a district and a street. Each frame is drawn whole (no stop), then
// the overlays, then composed. Counters: the share of each frame layer, and of the three
// most expensive model layers; "layout" is the view's layout with the run-time labels
// (collection and letter placement), done once per new view. Two object sets: the map content's own kinds, and stand-in
// objects that draw their outline or a square (a fixed drawing cost per object).
// Run on one core: taskset -c 3 build/bench_MapFrame

#include "BenchKeys.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"

#include "map/MapDb.h"
#include "map/MapFrameImage.h"
#include "map/VectorMap.h"

#include "core/Rc5Crypter.h"
#include "support/RenderTestObjects.h"
#include "tools/MapSynth.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

const QString& CityPath()
{
    static QTemporaryDir* dir = new QTemporaryDir;
    static const QString path = [] {
        const QString p = dir->filePath(QStringLiteral("area1.ndb"));
        SynthCityParams params;
        params.levels = 3;
        params.split = 16;
        params.objectsPerGroup = 1000;
        params.gridSize = 8;
        params.maxPoints = 40;
        params.size = c_nBenchCitySize;
        SynthLayout layout;
        if (!WriteSynthMapDbFile(p, BuildSynthMapDb(SynthCity(params)), BenchCrypter(), &layout))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        std::fprintf(stderr, "city map: %.1f MB, %zu groups\n", double(layout.fileSize) / 1e6, layout.groups.size());
        return p;
    }();
    return path;
}

CMapViewport View(int nScale)
{
    const QSize size(1920, 1080);
    const QPoint centre(c_nBenchCitySize * 3 / 8, c_nBenchCitySize * 5 / 8);
    switch (nScale)
    {
    case 0: return CMapViewport::Fit(size, {0, 0, c_nBenchCitySize, c_nBenchCitySize});
    case 1: return CMapViewport::CentredAt(size, centre, 0.02f);   // about 96 x 54 km of units: 12 groups
    default: return CMapViewport::CentredAt(size, centre, 0.1f);   // about 19 x 11 thousand units
    }
}

void BM_MapFrame(benchmark::State& state)
{
    const int nScale = int(state.range(0));
    const bool bStandIn = state.range(1) != 0;
    CMapDb db(BenchCrypter());
    if (!db.Open(CityPath(), 0))
    {
        state.SkipWithError("open failed");
        return;
    }
    std::unique_ptr<IVisObjectCodec> codec;
    if (bStandIn)
    {
        auto c = std::make_unique<CRenderTestCodec>();
        c->m_nHalf = 150;
        codec = std::move(c);
    }
    else
        codec = std::make_unique<CVisMapState>();
    CVectorMap map(std::move(codec));
    map.SerializeResources(db);
    CVisLabelBuilder labels;
    if (!bStandIn)
        map.m_pLabelBuilder = &labels;
    const CMapViewport vp = View(nScale);
    map.PrepareView(&db, nullptr, vp);
    map.m_drawStop.m_bTimingMode = 1;

    CMapFrameImage frame(vp.m_size);
    std::map<std::string, int64_t> layerNanos;
    std::array<int64_t, 37> modelNanos{};
    map.GetContentLayer().m_pLayerNanos = &modelNanos;
    int64_t nObjects = 0;
    for (int i = 0; i < CVectorMap::c_nMaxVisibleGroups && map.m_visibleGroups[size_t(i)]; ++i)
        nObjects += map.m_visibleGroups[size_t(i)]->GetObjectCount();
    for (auto _ : state)
    {
        QElapsedTimer t;
        // The layout of a new view: the groups are loaded already; the labels are rebuilt
        // and their letters placed.
        t.start();
        map.PrepareView(&db, nullptr, vp);
        layerNanos["layout"] += t.nsecsElapsed();
        frame.Begin(map);
        {
            QPainter p(&frame.m_imgMap);
            for (IMapDrawLayer* l : map.GetFrameLayers())
            {
                t.start();
                l->Draw(p, vp, map.m_drawStop);
                layerNanos[l->GetName()] += t.nsecsElapsed();
            }
        }
        t.start();
        frame.DrawOverlays(map, vp);
        layerNanos["overlays"] += t.nsecsElapsed();
        t.start();
        benchmark::DoNotOptimize(frame.Compose());
        layerNanos["compose"] += t.nsecsElapsed();
    }
    int64_t total = 0;
    for (const auto& [name, n] : layerNanos)
        total += n;
    for (const auto& [name, n] : layerNanos)
        state.counters["% " + name] = total ? 100.0 * double(n) / double(total) : 0;
    std::vector<std::pair<int64_t, int>> byLayer;
    for (int i = 0; i < 37; ++i)
        byLayer.push_back({modelNanos[size_t(i)], i});
    std::sort(byLayer.rbegin(), byLayer.rend());
    for (int k = 0; k < 3; ++k)
        state.counters["% layer " + std::to_string(byLayer[size_t(k)].second)] =
            total ? 100.0 * double(byLayer[size_t(k)].first) / double(total) : 0;
    state.counters["groups"] = double(std::count_if(map.m_visibleGroups.begin(), map.m_visibleGroups.end(),
                                                    [](CMapGroup* g) { return g != nullptr; }));
    state.counters["objects"] = double(nObjects);
    state.counters["labels"] = double(map.m_labels.size());
    state.SetLabel(std::string(nScale == 0 ? "whole city" : nScale == 1 ? "district" : "street") +
                   (bStandIn ? ", stand-in objects" : ", map content"));
}
BENCHMARK(BM_MapFrame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
