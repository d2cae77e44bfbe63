// Cost of converting a vehicle's stream of positions to map coordinates, with the triangle
// remembered per vehicle and with the grid index alone.

#include "core/GeoMapping.h"
#include "core/QelArchive.h"
#include "support/G2nWriter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A city-sized georeference: a jittered 80 x 60 grid over 37.2..38.0 E, 55.5..56.0 N,
// two triangles per grid cell (about 9400 triangles).
CGeoMapping& CityMapping()
{
    static CGeoMapping* map = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> jitter(-0.002f, 0.002f);
        G2nFile f;
        const int nx = 80, ny = 60;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const bool border = i == 0 || j == 0 || i == nx - 1 || j == ny - 1;
                const float x = 37.2f + 0.8f * i / (nx - 1) + (border ? 0 : jitter(rng));
                const float y = 55.5f + 0.5f * j / (ny - 1) + (border ? 0 : jitter(rng));
                f.points.push_back({ uint32_t(j * nx + i + 1), x, y, (x - 37.2f) * 62700, (y - 55.5f) * 111300 });
            }
        for (int j = 0; j + 1 < ny; ++j)
            for (int i = 0; i + 1 < nx; ++i) {
                const uint32_t a = uint32_t(j * nx + i + 1), b = a + 1, c = a + nx + 1, d = a + nx;
                f.triangles.push_back(G2nMakeTriangle(f, a, b, c, float(j), float(i)));
                f.triangles.push_back(G2nMakeTriangle(f, a, c, d, float(j), float(i) + 0.5f));
            }
        auto* m = new CGeoMapping;
        CQelMemFile file(WriteG2n(f));
        CQelArchive ar(&file, CQelArchive::load);
        m->Serialize(ar);
        return m;
    }();
    return *map;
}

// A drive through the city: fixes 10 to 60 m apart with slowly turning heading.
const std::vector<CF2DPointF>& Track()
{
    static const std::vector<CF2DPointF> track = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> step(0.0001, 0.0006), turn(-0.3, 0.3);
        std::vector<CF2DPointF> t;
        double x = 37.6, y = 55.75, heading = 0.5;
        for (int k = 0; k < 20000; ++k) {
            heading += turn(rng);
            x += step(rng) * std::cos(heading) * 1.8;
            y += step(rng) * std::sin(heading);
            if (x < 37.25 || x > 37.95 || y < 55.52 || y > 55.98)
                heading += 3.14159;
            t.emplace_back(float(x), float(y));
        }
        return t;
    }();
    return track;
}

void RunTrack(benchmark::State& state, int32_t nKey)
{
    CGeoMapping& map = CityMapping();
    const auto& track = Track();
    for (auto _ : state) {
        for (const CF2DPointF& p : track)
            benchmark::DoNotOptimize(map.Transform(p.x, p.y, nKey));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(track.size()));
}

void BM_TransformRememberedTriangle(benchmark::State& state)
{
    RunTrack(state, 17);
}

void BM_TransformIndexOnly(benchmark::State& state)
{
    RunTrack(state, 0);
}

// Positions outside the covered area fall back to the nearest-triangle scan.
void BM_TransformOutsideCoverage(benchmark::State& state)
{
    CGeoMapping& map = CityMapping();
    for (auto _ : state)
        benchmark::DoNotOptimize(map.Transform(38.5f, 55.7f, 0));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_TransformRememberedTriangle);
BENCHMARK(BM_TransformIndexOnly);
BENCHMARK(BM_TransformOutsideCoverage);
BENCHMARK_MAIN();
