// Parsing speed of the XML reader on geocoder-sized and large answers.
#include "core/QelFile.h"
#include "core/XmlReader.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray MakeAnswer(int places)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<searchresults>\n";
    for (int i = 0; i < places; ++i)
        xml += "  <place place_id=\"" + QByteArray::number(i) +
               "\" lat=\"55.75\" lon=\"37.62\">\n    <road>Тверская улица</road>\n"
               "    <city>Москва</city>\n    <country_code>ru</country_code>\n  </place>\n";
    xml += "</searchresults>\n";
    return xml;
}

// Building the text stays outside the timed loop. Each pass wraps the same bytes in a new file
// object, so no read position carries over, and root is destroyed inside the loop, so its release
// counts too.
void BM_ParseAnswer(benchmark::State& state)
{
    const QByteArray xml = MakeAnswer(int(state.range(0)));
    for (auto _ : state)
    {
        CQelMemFile file(xml);
        auto root = ParseXmlFile(file, true);
        benchmark::DoNotOptimize(root.get());
    }
    // Passes times text size gives bytes per second, which makes answers of 1 and 30,000 places
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}
BENCHMARK(BM_ParseAnswer)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();
