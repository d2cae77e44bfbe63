// Cost of decoding a large map-request answer (a poll after a long pause): 300 vehicles with
// 1000 records and 100 fuel samples each, read in one piece of memory as the engine does.

#include "core/QelArchive.h"
#include "service/RoverMapData.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

template <typename T> void Put(QByteArray& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

QByteArray BigAnswer(uint32_t nEntries, uint32_t nRecords, uint32_t nFuel)
{
    QByteArray out;
    Put<uint16_t>(out, uint16_t(nEntries));
    for (uint32_t i = 0; i < nEntries; i++)
    {
        Put<uint32_t>(out, (i + 1) * nRecords);
        Put<uint32_t>(out, 1000 + i);
    }
    Put<uint32_t>(out, nEntries * nRecords);
    for (uint32_t i = 0; i < nEntries * nRecords; i++)
    {
        Put<uint32_t>(out, 1700000000 + i);
        Put<int32_t>(out, 55450000 + int32_t(i % 5000));
        Put<int32_t>(out, 37300000 + int32_t(i % 7000));
        Put<uint16_t>(out, uint16_t(i));
        Put<uint16_t>(out, 0);
    }
    Put<uint32_t>(out, 1700000000);
    for (uint32_t i = 0; i < nEntries; i++)
        Put<uint32_t>(out, (i + 1) * nFuel);
    Put<uint32_t>(out, nEntries * nFuel);
    for (uint32_t i = 0; i < nEntries * nFuel; i++)
    {
        Put<uint32_t>(out, 1700000000 + i);
        Put<uint16_t>(out, uint16_t(i % 400));
    }
    out.append('\0');              // empty text
    Put<uint32_t>(out, 0);         // no commands
    Put<uint32_t>(out, nEntries);  // all vehicles
    Put<uint32_t>(out, 0);
    return out;
}

void BM_ReadMapAnswer(benchmark::State& state)
{
    const QByteArray answer = BigAnswer(300, uint32_t(state.range(0)), 100);
    for (auto _ : state)
    {
        CQelMemFile file(answer);
        CQelArchive ar(&file, CQelArchive::load);
        CRoverMapData data;
        data.Serialize(ar);
        benchmark::DoNotOptimize(data.m_aItems.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * answer.size());
}
BENCHMARK(BM_ReadMapAnswer)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
