// A city-sized names dictionary (about 10 000 objects, 8 000 streets with 320 000 houses):
// opening it in the workspace's mode, the full text and place text of every object, a name
// search over all objects as the search pane does it, and the house lists of every street.

#include "mapcontent/GeoDict.h"
#include "tools/GeoDictSynth.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// One city dictionary shared by the benchmarks below: the constructor writes the synthetic file
// into a temporary folder and opens it. Members are destroyed in reverse order, so the dictionary
// goes before the folder that holds its file.
struct CityFile
{
    QTemporaryDir dir;
    QString path;
    CGeoDict dict;

    CityFile()
    {
        path = dir.filePath("city.gdb");
        QString error;
        // The file is opened only if it was written. With no benchmark state here to report a
        // failure to, the process stops instead of measuring an empty dictionary.
        if (!WriteSynthGeoDictFile(path, SynthGeoCity(SynthGeoCityParams()), nullptr, &error) ||
            !dict.Open(path, 0, false)) {
            std::fprintf(stderr, "cannot build the city dictionary: %s\n", qPrintable(error));
            std::abort();
        }
    }
};

CityFile& City()
{
    // Built on the first call and kept until exit. Each benchmark calls City() before its timed
    // loop, so generating the file is not measured.
    static CityFile city;
    return city;
}

void BM_OpenInMemory(benchmark::State& state)
{
    const QString path = City().path;
    // The same object is opened again on every pass, so passes after the first start from an
    // already opened dictionary.
    CGeoDict dict;
    for (auto _ : state) {
        if (!dict.Open(path, 0, false))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(dict.GetObjectCount());
    }
    state.counters["objects"] = dict.GetObjectCount();
}
BENCHMARK(BM_OpenInMemory)->Unit(benchmark::kMillisecond);

void BM_OpenRecordByRecordWithPreload(benchmark::State& state)
{
    const QString path = City().path;
    CGeoDict dict;
    for (auto _ : state) {
        if (!dict.Open(path, 1, true))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(dict.GetLoadedBuildings().size());
    }
    state.counters["houses"] = double(dict.GetLoadedBuildings().size());
}
BENCHMARK(BM_OpenRecordByRecordWithPreload)->Unit(benchmark::kMillisecond);

void BM_FullTextOfEveryObject(benchmark::State& state)
{
    const CGeoDict& dict = City().dict;
    int64_t nChars = 0;
    for (auto _ : state) {
        for (int i = 0; i < dict.GetObjectCount(); ++i) {
            const CGeoObject* pObject = dict.GetObjectAt(i);
            // Adding up the lengths gives the built texts a use, so the compiler cannot drop the
            // calls; the sum is handed to DoNotOptimize after the loop.
            nChars += pObject->GetFullText(dict).size();
            nChars += dict.GetPlaceText(*pObject).size();
        }
    }
    benchmark::DoNotOptimize(nChars);
    state.SetItemsProcessed(state.iterations() * dict.GetObjectCount());
}
BENCHMARK(BM_FullTextOfEveryObject)->Unit(benchmark::kMillisecond);

// The search pane's walk: lower-cased names holding the lower-cased text, positioned objects
// only, at most 31 hits; a text that matches late makes it walk every object.
void BM_NameSearch(benchmark::State& state)
{
    const CGeoDict& dict = City().dict;
    const QString query = state.range(0) == 0 ? QStringLiteral("ская7999") : QStringLiteral("вая");
    int nFound = 0;
    for (auto _ : state) {
        nFound = 0;
        // Lower-casing the query is part of each timed search.
        const QString text = query.toLower();
        // The limit is tested before each object: with 30 hits the walk goes on, with 31 it ends.
        // A "found" of 31 therefore means the walk stopped at the limit.
        for (int i = 0; i < dict.GetObjectCount() && nFound <= 30; ++i) {
            const CGeoObject* pObject = dict.GetObjectAt(i);
            // The bounds are tested first, so objects without a position cost no string work.
            if (pObject->m_rcBounds.IsNull() || !pObject->GetName().toLower().contains(text))
                continue;
            benchmark::DoNotOptimize(pObject->GetFullText(dict));
            ++nFound;
        }
    }
    state.counters["found"] = nFound;
}
BENCHMARK(BM_NameSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HouseListsOfEveryStreet(benchmark::State& state)
{
    const CGeoDict& dict = City().dict;
    size_t nHouses = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter gives the houses of one pass whatever the number of
        // iterations.
        nHouses = 0;
        for (int index : dict.GetStreetList()) {
            // A new list for each street keeps the sizes separate and makes its allocation part of
            // the cost.
            CGeoDict::BuildingList houses;
            // The cast is unchecked and relies on the street list holding only indexes of street
            // objects.
            dict.GetBuildings(*static_cast<const CGeoStreet*>(dict.GetObjectAt(index)), houses, true);
            nHouses += houses.size();
        }
    }
    state.counters["houses"] = double(nHouses);
    state.SetItemsProcessed(state.iterations() * int64_t(dict.GetStreetList().size()));
}
BENCHMARK(BM_HouseListsOfEveryStreet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
