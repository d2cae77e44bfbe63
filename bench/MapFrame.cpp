// A full frame of the map view at 1920x1080 over a city-sized synthetic map (the map of the
// group-binding benchmark: about 1000 groups of 1000 objects of all 11 kinds) at three
// scales: the whole city, a district and a street. Each frame is drawn whole (no stop), then
// the overlays, then composed. Counters: the share of each frame layer, and of the three
// most expensive model layers; "layout" is the view's layout with the run-time labels
// (collection and letter placement), done once per new view. Two object sets: the map content's own kinds, and stand-in
// objects that draw their outline or a square (a fixed drawing cost per object).
// Two maps: the group-binding map as it is, whose lines run up to about 160 km of drawn length
// each (a district view crosses them several times over, about 5 M pixels of line), and the
// same map with lines shaped like a real city's (streets of up to a few kilometres with a
// point every 20-100 m, closed outlines of areas and towns up to a kilometre or so across).
// Moving views (district scale, map content, both maps; named BM_MapFrame/1/0/MAP/panning and
// .../zooming): every frame pans the view by a fraction of a pixel (a few map units, one more
// each frame), or zooms in and out between two scales, as a dispatcher moves the map. Kept
// sprites of the previous views meet new sub-pixel places there.
// Run on one core: taskset -c 3 build/bench_MapFrame
// Arguments: scale (0 whole city, 1 district, 2 street), objects (0 map content, 1 stand-in),
// map (0 as generated, 1 real-city line shapes).

#include "BenchCity.h"
#include "BenchMain.h"
#include "canvas/TextSprites.h"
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
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// The lines, areas and towns of the map reshaped as a real city draws them (units are
// decimetres): a line wanders from its first point in steps of 20-100 m, turning by up to
// about 17 degrees at each point; an outline goes round its first point at 50-1000 m. The
// first point (the object's place in the group's grid) and the point count stay.
void ShapeLikeARealCity(SynthMap& map)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (SynthLevel& level : map.levels)
        for (SynthMapGroup& g : level.groups)
            for (SynthObject& o : g.content.objects)
            {
                if (o.points.size() < 2 || !(o.kind == 2 || o.kind == 5 || o.kind == 7 || o.kind == 12 || o.kind == 13))
                    continue;
                const double x0 = o.points[0][0], y0 = o.points[0][1];
                const size_t n = o.points.size();
                if (o.kind == 12 || o.kind == 13)
                {
                    const double r = 500 + 9500 * next();
                    for (size_t i = 1; i < n; ++i)
                    {
                        const double a = 2 * M_PI * double(i) / double(n), rr = r * (0.8 + 0.4 * next());
                        o.points[i] = {int32_t(x0 - r + rr * std::cos(a)), int32_t(y0 + rr * std::sin(a))};
                    }
                    continue;
                }
                double x = x0, y = y0, a = 2 * M_PI * next();
                for (size_t i = 1; i < n; ++i)
                {
                    a += 0.6 * (next() - 0.5);
                    const double step = 200 + 800 * next();
                    x += step * std::cos(a);
                    y += step * std::sin(a);
                    o.points[i] = {int32_t(std::lround(x)), int32_t(std::lround(y))};
                }
            }
}

const QString& CityPath(bool bRealCity)
{
    auto make = [](bool bReal) {
        const QString p = BenchMapDir().filePath(bReal ? QStringLiteral("area1-real.ndb") : QStringLiteral("area1.ndb"));
        SynthMap city = SynthCity(BenchCityParams());
        if (bReal)
            ShapeLikeARealCity(city);
        SynthLayout layout;
        if (!WriteSynthMapDbFile(p, BuildSynthMapDb(city), BenchCrypter(), &layout))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        std::fprintf(stderr, "city map%s: %.1f MB, %zu groups\n", bReal ? " (real-city lines)" : "",
                     double(layout.fileSize) / 1e6, layout.groups.size());
        return p;
    };
    if (bRealCity)
    {
        static const QString real = make(true);
        return real;
    }
    static const QString path = make(false);
    return path;
}

enum class EMotion
{
    None,
    Panning,
    Zooming,
};

// The view of the scale; nFrame moves it (see EMotion).
CMapViewport View(int nScale, EMotion motion = EMotion::None, int64_t nFrame = 0)
{
    const QSize size(1920, 1080);
    QPoint centre(c_nBenchCitySize * 3 / 8, c_nBenchCitySize * 5 / 8);
    if (motion == EMotion::Panning)
    {
        // 0.02 px a unit at district scale: a pan of 0.04-0.7 px that never returns to a place.
        const int64_t n = nFrame % 32;
        centre += QPoint(int(nFrame + n * (n + 1) / 2), int(nFrame / 2));
    }
    if (motion == EMotion::Zooming && nFrame % 2)
        return CMapViewport::CentredAt(size, centre, 0.025f);
    switch (nScale)
    {
    case 0: return CMapViewport::Fit(size, {0, 0, c_nBenchCitySize, c_nBenchCitySize});
    case 1: return CMapViewport::CentredAt(size, centre, 0.02f);   // about 96 x 54 km of units: 12 groups
    default: return CMapViewport::CentredAt(size, centre, 0.1f);   // about 19 x 11 thousand units
    }
}

void MapFrames(benchmark::State& state, int nScale, bool bStandIn, bool bRealCity, EMotion motion)
{
    CMapDb db(BenchCrypter());
    if (!db.Open(CityPath(bRealCity), 0))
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
    CMapViewport vp = View(nScale);
    map.PrepareView(&db, nullptr, vp);
    // Moving views go on where the last run stopped: a view is never drawn twice.
    static int64_t s_nFrame = 0;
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
        if (motion != EMotion::None)
            vp = View(nScale, motion, ++s_nFrame);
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
    state.counters["text sprites"] = double(CTextSprites::Local().Count());
    state.counters["sprite kB"] = double(CTextSprites::Local().Bytes()) / 1024;
    state.SetLabel(std::string(nScale == 0 ? "whole city" : nScale == 1 ? "district" : "street") +
                   (bStandIn ? ", stand-in objects" : ", map content") + (bRealCity ? ", real-city lines" : "") +
                   (motion == EMotion::Panning ? ", panning" : motion == EMotion::Zooming ? ", zooming" : ""));
}

void BM_MapFrame(benchmark::State& state)
{
    MapFrames(state, int(state.range(0)), state.range(1) != 0, state.range(2) != 0, EMotion::None);
}
BENCHMARK(BM_MapFrame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Named so that a filter on the district arms (BM_MapFrame/1/) takes them too.
const bool c_bMovingRegistered = [] {
    for (int nMap = 0; nMap < 2; ++nMap)
        for (const auto& [motion, name] : {std::pair{EMotion::Panning, "panning"}, std::pair{EMotion::Zooming, "zooming"}})
            benchmark::RegisterBenchmark(("BM_MapFrame/1/0/" + std::to_string(nMap) + "/" + name).c_str(),
                                         [nMap, motion](benchmark::State& state) {
                                             MapFrames(state, 1, false, nMap != 0, motion);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QGuiApplication>(argc, argv);
}
