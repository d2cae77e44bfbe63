// Cost of following a vehicle's day along a long route: the search for a near segment starts
// where the previous record found one, so a trip that keeps to the route costs a few segment
// tests per record.

#include "core/Ellipsoid.h"
#include "history/EpochFullData.h"
#include "trackdb/GpsRoute.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

int32_t Pack(double deg)
{
    const double whole = std::trunc(deg);
    return int32_t(whole) * 1000000 + int32_t(std::lround((deg - whole) * 60.0 * 10000.0));
}

// A winding route of n vertices about 50 m apart through the city.
CGpsRoute& Route(int n)
{
    static std::vector<std::unique_ptr<CGpsRoute>> routes;
    for (auto& r : routes)
        if (int(r->GetPoints().size()) == n)
            return *r;
    std::vector<CF2DPointF> points;
    for (int i = 0; i < n; ++i)
        points.emplace_back(float(37.3 + 0.0008 * i), float(55.7 + 0.01 * std::sin(i * 0.01)));
    routes.push_back(std::make_unique<CGpsRoute>());
    routes.back()->SetPolyline(points, std::vector<QPoint>(points.size()));
    return *routes.back();
}

void BM_AnalyseRunAlongTheRoute(benchmark::State& state)
{
    CGpsRoute& route = Route(int(state.range(0)));
    const auto& points = route.GetPoints();
    // One record every 10 s of a day, driving along the route at about 54 km/h (three vertices
    // a record) a few metres beside it, lap after lap.
    std::vector<CEpochFullData> records(8640);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const CF2DPointF& p = points[(3 * i) % points.size()];
        records[i].t = uint32_t(1700000000 + 10 * i);
        records[i].lon = Pack(p.x + 0.0001);
        records[i].lat = Pack(p.y);
    }
    std::vector<CGpsRouteAction> actions;
    for (auto _ : state)
    {
        route.AnalyseRun(nullptr, records, nullptr, actions);
        benchmark::DoNotOptimize(actions.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(records.size()));
}
BENCHMARK(BM_AnalyseRunAlongTheRoute)->Arg(200)->Arg(2000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
