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
// Direct against Qt (BM_MapFrameDirectVsQt/SCALE/MAP): the same view drawn whole with our own
// pixel writers and by the painter alone (the canvas's switch), the two sides alternated in one
// run (which goes first changes every iteration); medians of the frame's CPU time and of the
// wall time, their ratio, and the load average before and after. BM_MapFramePrimitive/SCALE/MAP/
// BIT: all direct primitives against all but one (CMapCanvas::EDirect), what that one saves;
// BIT 0 turns nothing off, which shows the difference that noise alone makes.
// MAP 2 of both is the demo city (24 km, with its names dictionary: street names are laid out)
// at the whole city, a district (0.012 px a unit) and a few blocks (0.12).
// Run on one core: taskset -c 3 build/bench_MapFrame
// Arguments: scale (0 whole city, 1 district, 2 street), objects (0 map content, 1 stand-in),
// map (0 as generated, 1 real-city line shapes).

#include "BenchCity.h"
#include "BenchLoad.h"
#include "BenchMain.h"
#include "BenchMedian.h"
#include "canvas/MapCanvas.h"
#include "canvas/TextSprites.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"

#include "map/MapDb.h"
#include "map/MapFrameImage.h"
#include "map/VectorMap.h"

#include "core/Rc5Crypter.h"
#include "support/RenderTestObjects.h"
#include "tools/DemoCitySynth.h"
#include "tools/MapSynth.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

namespace {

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

double LoadAverage()
{
    double a[1] = {0};
    return getloadavg(a, 1) == 1 ? a[0] : -1;
}

const char* PrimitiveName(unsigned nBit)
{
    switch (nBit)
    {
    case CMapCanvas::c_nDirectFill: return "fill";
    case CMapCanvas::c_nDirectThinLines: return "one-pixel lines";
    case CMapCanvas::c_nDirectRoundLines: return "round lines";
    case CMapCanvas::c_nDirectDashes: return "dashes";
    case CMapCanvas::c_nDirectEllipses: return "ellipses";
    case CMapCanvas::c_nDirectText: return "text";
    case CMapCanvas::c_nDirectLetters: return "street letters";
    case 0: return "nothing (the noise)";
    default: return "?";
    }
}

// The view of the scale drawn whole (map layers, overlays, compose) under two masks of direct
// primitives, alternated: medians of each side's CPU and wall time.
void MaskedFrames(benchmark::State& state, CMapDb& db, CGeoDict* pDict, const CMapViewport& vp, unsigned nMaskA,
                  unsigned nMaskB, const char* szA, const char* szB, const std::string& strView)
{
    CVectorMap map(std::make_unique<CVisMapState>());
    map.SerializeResources(db);
    CVisLabelBuilder labels;
    map.m_pLabelBuilder = &labels;
    map.PrepareView(&db, pDict, vp);
    map.m_drawStop.m_bTimingMode = 1;
    CMapFrameImage frame(vp.m_size);
    const unsigned nWas = CMapCanvas::GetDirectPrimitives();
    auto draw = [&](unsigned nMask, std::vector<double>& cpu, std::vector<double>& wall) {
        CMapCanvas::SetDirectPrimitives(nMask);
        QElapsedTimer t;
        t.start();
        const int64_t n0 = ThreadCpuNanos();
        frame.Begin(map);
        {
            QPainter p(&frame.m_imgMap);
            for (IMapDrawLayer* l : map.GetFrameLayers())
                l->Draw(p, vp, map.m_drawStop);
        }
        frame.DrawOverlays(map, vp);
        benchmark::DoNotOptimize(frame.Compose());
        cpu.push_back(double(ThreadCpuNanos() - n0) / 1e6);
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
    };
    // Warm: caches of both sides filled.
    std::vector<double> cpuA, wallA, cpuB, wallB;
    draw(nMaskA, cpuA, wallA);
    draw(nMaskB, cpuB, wallB);
    cpuA.clear(), wallA.clear(), cpuB.clear(), wallB.clear();
    const double dLoadBefore = LoadAverage();
    int64_t nIteration = 0;
    for (auto _ : state)
    {
        if (nIteration++ % 2)
        {
            draw(nMaskA, cpuA, wallA);
            draw(nMaskB, cpuB, wallB);
        }
        else
        {
            draw(nMaskB, cpuB, wallB);
            draw(nMaskA, cpuA, wallA);
        }
    }
    CMapCanvas::SetDirectPrimitives(nWas);
    const double a = Median(cpuA), b = Median(cpuB);
    state.counters[std::string(szA) + " CPU ms"] = a;
    state.counters[std::string(szB) + " CPU ms"] = b;
    state.counters[std::string(szA) + " wall ms"] = Median(wallA);
    state.counters[std::string(szB) + " wall ms"] = Median(wallB);
    state.counters[std::string(szB) + "/" + szA] = a > 0 ? b / a : 0;
    // The difference of the two sides drawn in the same iteration, whose load they share: its
    // median and quartiles, in ms.
    std::vector<double> diff;
    for (size_t i = 0; i < std::min(cpuA.size(), cpuB.size()); ++i)
        diff.push_back(cpuB[i] - cpuA[i]);
    std::sort(diff.begin(), diff.end());
    state.counters["paired diff ms"] = Median(diff);
    if (diff.size() >= 4)
    {
        state.counters["paired diff q1"] = diff[diff.size() / 4];
        state.counters["paired diff q3"] = diff[diff.size() * 3 / 4];
    }
    // The spread: the quartiles of each side's CPU times, as a share of its median.
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const double m = Median(v);
        return v.size() >= 4 && m > 0 ? (v[v.size() * 3 / 4] - v[v.size() / 4]) / m : 0;
    };
    state.counters[std::string(szA) + " IQR"] = spread(cpuA);
    state.counters[std::string(szB) + " IQR"] = spread(cpuB);
    state.counters["load before"] = dLoadBefore;
    state.counters["load after"] = LoadAverage();
    state.counters["labels"] = double(map.m_labels.size());
    state.SetLabel(strView + ": " + szA + " against " + szB);
}

// The benchmarks' city at a scale, or the demo city with its names dictionary (street names
// along the streets); false when it cannot be opened.
void CityFrames(benchmark::State& state, int nScale, bool bRealCity, unsigned nMaskA, unsigned nMaskB, const char* szA,
                const char* szB)
{
    CMapDb db(BenchCrypter());
    if (!db.Open(CityPath(bRealCity), 0))
    {
        state.SkipWithError("open failed");
        return;
    }
    MaskedFrames(state, db, nullptr, View(nScale), nMaskA, nMaskB, szA, szB,
                 std::string(nScale == 0 ? "whole city" : nScale == 1 ? "district" : "street") +
                     (bRealCity ? ", real-city lines" : ""));
}

const QString& DemoCityDir()
{
    static const QString dir = [] {
        const QString d = BenchMapDir().filePath(QStringLiteral("demo"));
        QDir().mkpath(d);
        QString error;
        if (!WriteDemoCityArea(BuildDemoCity(DemoCityParams()), d, QStringLiteral("demo"), BenchKeys(), &error))
            std::fprintf(stderr, "cannot write the demo city: %s\n", qPrintable(error));
        return d;
    }();
    return dir;
}

void DemoFrames(benchmark::State& state, int nScale, unsigned nMaskA, unsigned nMaskB, const char* szA, const char* szB)
{
    const CRc5Crypter crypter(BenchKeys());
    CMapDb db(crypter);
    CGeoDict dict;
    const QString dir = DemoCityDir();
    if (!db.Open(dir + QStringLiteral("/demo.ndb"), 0) || !dict.Open(dir + QStringLiteral("/demo.gdb"), 0, false))
    {
        state.SkipWithError("open failed");
        return;
    }
    const int32_t size = DemoCityParams().size;
    const QSize view(1920, 1080);
    const CMapViewport vp = nScale == 0   ? CMapViewport::Fit(view, {0, 0, size, size})
                            : nScale == 1 ? CMapViewport::CentredAt(view, QPoint(size * 2 / 5, size * 2 / 5), 0.012f)
                                          : CMapViewport::CentredAt(view, QPoint(size * 2 / 5, size * 2 / 5), 0.12f);
    MaskedFrames(state, db, &dict, vp, nMaskA, nMaskB, szA, szB,
                 std::string("demo city, ") + (nScale == 0 ? "whole city" : nScale == 1 ? "district" : "street"));
}

// Map 0, 1: the benchmarks' city as generated or with real-city lines; 2: the demo city.
void BM_MapFrameDirectVsQt(benchmark::State& state)
{
    const int nScale = int(state.range(0)), nMap = int(state.range(1));
    if (nMap == 2)
        DemoFrames(state, nScale, CMapCanvas::c_nDirectAll, 0, "direct", "Qt");
    else
        CityFrames(state, nScale, nMap != 0, CMapCanvas::c_nDirectAll, 0, "direct", "Qt");
}
BENCHMARK(BM_MapFrameDirectVsQt)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void BM_MapFramePrimitive(benchmark::State& state)
{
    const int nScale = int(state.range(0)), nMap = int(state.range(1));
    const unsigned nBit = unsigned(state.range(2));
    const std::string without = std::string("without ") + PrimitiveName(nBit);
    if (nMap == 2)
        DemoFrames(state, nScale, CMapCanvas::c_nDirectAll, CMapCanvas::c_nDirectAll & ~nBit, "all", without.c_str());
    else
        CityFrames(state, nScale, nMap != 0, CMapCanvas::c_nDirectAll, CMapCanvas::c_nDirectAll & ~nBit, "all",
                   without.c_str());
}
BENCHMARK(BM_MapFramePrimitive)
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {0, 1, 2, 4, 8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QGuiApplication>(argc, argv);
}
