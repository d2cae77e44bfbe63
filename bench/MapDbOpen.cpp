// Opening a 200 MB map database and mapping every group block (CRC test and a deciphered span
// over the whole body), against a plain sequential read of the same file.

#include "BenchKeys.h"
#include "core/Rc5Crypter.h"
#include "map/MapDb.h"
#include "tools/MapDbSynth.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t c_groups = 200;
constexpr uint32_t c_groupSize = 16 * 65536;  // 1 MiB

struct BenchFile
{
    QTemporaryDir dir;
    QString path;
    SynthLayout layout;
};

const BenchFile& File()
{
    static BenchFile* file = [] {
        auto* f = new BenchFile;
        f->path = f->dir.filePath(QStringLiteral("area1.ndb"));
        SynthMapDb db;
        db.resourceSize = 256 * 1024;
        for (uint32_t i = 0; i < c_groups; ++i)
        {
            SynthGroup g;
            g.blockSize = c_groupSize;
            g.spanLength = c_groupSize - 16;
            db.groups.push_back(g);
        }
        if (!WriteSynthMapDbFile(f->path, db, BenchCrypter(), &f->layout))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f->path));
        return f;
    }();
    return *file;
}

void BM_OpenMapAndDecipherAll(benchmark::State& state)
{
    const BenchFile& f = File();
    for (auto _ : state)
    {
        CMapDb db(BenchCrypter());
        if (!db.Open(f.path, 0))
        {
            state.SkipWithError("open failed");
            return;
        }
        const uint32_t r = db.m_header.m_dwResourceOffset;
        db.MapBlock(r, db.m_header.m_dwFirstBlockOffset - r, true);
        for (const auto& [offset, size] : f.layout.groups)
            benchmark::DoNotOptimize(db.MapBlock(offset, size, false));
        db.ReleaseAllBlocks();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.layout.fileSize));
}
BENCHMARK(BM_OpenMapAndDecipherAll)->Unit(benchmark::kMillisecond);

void BM_SequentialRead(benchmark::State& state)
{
    const BenchFile& f = File();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state)
    {
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly))
        {
            state.SkipWithError("open failed");
            return;
        }
        qint64 n;
        while ((n = file.read(buffer.data(), qint64(buffer.size()))) > 0)
            benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.layout.fileSize));
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
