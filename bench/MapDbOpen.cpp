// Opening a 200 MB map database and mapping every group block (CRC test and a deciphered span
// over the whole body), against a plain sequential read of the same file and a pread of it
// into one reused buffer. Blocks are read into buffers that released blocks left in a pool.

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

#include <fcntl.h>
#include <unistd.h>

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
    // Destroyed at exit, which removes the 200 MB file with its folder.
    static const std::unique_ptr<BenchFile> file = [] {
        auto f = std::make_unique<BenchFile>();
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

// The floor of the open: the file read with pread into one reused buffer of a group's size.
void BM_PreadReusedBuffer(benchmark::State& state)
{
    const BenchFile& f = File();
    std::vector<char> buffer(c_groupSize);
    for (auto _ : state)
    {
        const int fd = ::open(QFile::encodeName(f.path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            state.SkipWithError("open failed");
            return;
        }
        off_t at = 0;
        ssize_t n;
        while ((n = ::pread(fd, buffer.data(), buffer.size(), at)) > 0)
        {
            benchmark::DoNotOptimize(buffer.data());
            at += n;
        }
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.layout.fileSize));
}
BENCHMARK(BM_PreadReusedBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
