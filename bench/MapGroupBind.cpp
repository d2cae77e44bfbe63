// Binding every group of a city-sized synthetic map (>= 200 MB, >= 1 M objects of all 11
// kinds): the view load of the map model (mapping, block CRC, validating parse into native
// objects), the copying load of editing mode, and the codec alone over bodies in memory.
// Counters: objects per second and the cost per object in nanoseconds (per_object_ns; the
// library prints it with an "s" suffix).

#include "BenchKeys.h"
#include "mapcontent/VisMapState.h"

#include "map/MapDb.h"
#include "map/VectorMap.h"

#include "core/Rc5Crypter.h"
#include "tools/MapSynth.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct City
{
    QTemporaryDir dir;
    QString path;
    SynthLayout layout;
    std::vector<QByteArray> bodies;
    int64_t nObjects = 0;
};

const City& GetCity()
{
    static City* city = [] {
        auto* c = new City;
        c->path = c->dir.filePath(QStringLiteral("area1.ndb"));
        SynthCityParams p;
        p.levels = 3;
        p.split = 16;            // 4 groups of level 1, about 1000 of level 2
        p.objectsPerGroup = 1000;
        p.gridSize = 8;
        p.maxPoints = 40;
        const SynthMap map = SynthCity(p);
        const SynthMapDb db = BuildSynthMapDb(map);
        for (const SynthLevel& l : map.levels)
            for (const SynthMapGroup& g : l.groups)
                c->nObjects += int64_t(g.content.objects.size());
        for (const SynthGroup& g : db.groups)
            c->bodies.push_back(g.body);
        if (!WriteSynthMapDbFile(c->path, db, BenchCrypter(), &c->layout))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(c->path));
        std::fprintf(stderr, "city map: %.1f MB, %zu groups, %lld objects\n", double(c->layout.fileSize) / 1e6,
                     c->layout.groups.size(), static_cast<long long>(c->nObjects));
        return c;
    }();
    return *city;
}

void Report(benchmark::State& state, int64_t nObjects)
{
    state.counters["objects/s"] = benchmark::Counter(double(nObjects), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per_object_ns"] =
        benchmark::Counter(double(nObjects) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void LoadAll(benchmark::State& state, int nEdit)
{
    const City& c = GetCity();
    CMapDb db(BenchCrypter());
    if (!db.Open(c.path, nEdit))
    {
        state.SkipWithError("open failed");
        return;
    }
    CVectorMap map(std::make_unique<CVisMapState>());
    map.SerializeResources(db);
    int64_t nBound = 0;
    for (auto _ : state)
    {
        nBound = 0;
        for (const auto& level : map.m_levels)
            for (const auto& g : level->m_groups)
            {
                g->Load(db, *map.GetObjectCodec());
                nBound += g->GetObjectCount();
                g->Unload(&db, true);
            }
    }
    if (nBound != c.nObjects)
        state.SkipWithError("object count differs");
    Report(state, c.nObjects);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.layout.fileSize));
}

// Viewing mode: every block mapped, its CRC tested, its records parsed into views.
void BM_LoadAllGroupsInPlace(benchmark::State& state)
{
    LoadAll(state, 0);
}
BENCHMARK(BM_LoadAllGroupsInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

// Editing mode: the same, with every object a heap copy.
void BM_LoadAllGroupsAsCopies(benchmark::State& state)
{
    LoadAll(state, 1);
}
BENCHMARK(BM_LoadAllGroupsAsCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

// The codec alone over the bodies in memory: no mapping, no block CRC.
void BM_BindRecordsOnly(benchmark::State& state)
{
    const City& c = GetCity();
    CVisMapState codec;
    int64_t nBound = 0;
    for (auto _ : state)
    {
        nBound = 0;
        for (const QByteArray& body : c.bodies)
        {
            std::pmr::monotonic_buffer_resource arena(64 * 1024);
            const auto* p = reinterpret_cast<const uint8_t*>(body.constData());
            const size_t n = size_t(body.size());
            uint32_t count;
            memcpy(&count, p, 4);
            size_t pos = 4 + 4 * size_t(count);
            for (uint32_t i = 0; i < count; ++i)
            {
                size_t size = 0;
                CVisObject* o = codec.BindRecord(p + pos, n - pos, size, arena);
                benchmark::DoNotOptimize(o);
                o->~CVisObject();
                pos += size;
            }
            nBound += count;
        }
    }
    if (nBound != c.nObjects)
        state.SkipWithError("object count differs");
    Report(state, c.nObjects);
}
BENCHMARK(BM_BindRecordsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
