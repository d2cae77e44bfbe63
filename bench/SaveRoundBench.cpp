// The 30-minute save round of 5,000 vehicles: each has received 60 fixes (30 minutes of 30-s
// fixes) since the last round. "ui_ms" is the time the owner's thread spends in the round (the
// plans handed to the worker, then the outcomes taken over once the worker is done);
// "worker_ms" is the worker's time to the durability point and the data files. The same
// round saved file by file on the owner's thread, as before the worker, is "serial_ui_ms".
// Both end at the same durability point: every save's journal record flushed before the
// round counts as done. "sqlite_ms" is SQLite (WAL, synchronous=FULL) inserting the same
// records in one transaction into one database kept across rounds, run alternately with ours
// in the same iterations; "worker_over_sqlite" is worker_ms / sqlite_ms. Medians over the
// iterations; "worker_max_ms" shows a round that settles the round journal (every data file
// written through it flushed).
// BM_ExitAfterRound5000: the program's exit right after a round, every file's owner going
// (exit_ms; goal at most 500 ms), with the flushes it asks of the system (exit_syncs: fsync,
// fdatasync and syncfs calls, counted here), beside a floor that opens and closes the same files
// (floor_ms). Then the first poll after a restart in the middle of the day: the files opened
// anew and one record stored into each vehicle's day (first_poll_ms, whose day blocks are read
// from disk), beside the next such poll (next_poll_ms).
//
//   taskset -c 0,1 build/bench_SaveRoundBench --benchmark_filter=Exit

#include "BenchLoad.h"
#include "BenchMedian.h"
#include "BenchSqlite.h"
#include "history/GpsRoverFile.h"
#include "history/RoverSaveRound.h"
#include "support/TestSupport.h"

#include "core/Time32.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The flushes the program asks for, counted on their way to the system.
static std::atomic<int> g_nSyncs{0};
extern "C" int fsync(int fd)
{
    ++g_nSyncs;
    return int(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd)
{
    ++g_nSyncs;
    return int(syscall(SYS_fdatasync, fd));
}
extern "C" int syncfs(int fd) noexcept
{
    ++g_nSyncs;
    return int(syscall(SYS_syncfs, fd));
}

namespace {

constexpr int kVehicles = 5000;
constexpr int kFixesPerRound = 60;
constexpr int kFixSeconds = 30;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Fleet
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<CGpsRoverFile>> files;
    int32_t t = 0;  // time of the next fix

    explicit Fleet(int32_t now)
    {
        // One new file made by the program, copied under every vehicle's id.
        QByteArray bytes;
        {
            CGpsRoverFile f(dir.path(), 1, false);
            if (!f.Open())
                throw std::runtime_error("cannot make the data file");
            QFile in(f.GetPath());
            in.open(QIODevice::ReadOnly);
            bytes = in.readAll();
        }
        for (int id = 1; id <= kVehicles; ++id)
        {
            std::memcpy(bytes.data() + 4, &id, 4);
            QFile out(CGpsRoverFile::GetFileName(dir.path(), id, false));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
        }
        for (int id = 1; id <= kVehicles; ++id)
        {
            files.push_back(std::make_unique<CGpsRoverFile>(dir.path(), id, false));
            if (!files.back()->Open())
                throw std::runtime_error("cannot open a data file");
        }
        t = CTime32(now).GetTime() - 12 * 3600;
    }
    void AddRound(int nFixes = kFixesPerRound)
    {
        for (auto& f : files)
            for (int k = 0; k < nFixes; ++k)
            {
                CRoverMapDataItem r;
                r.t = uint32_t(t + k * kFixSeconds);
                r.lat = 55000000 + k;
                r.lon = 37000000 + k;
                f->AddEpochs(&r, 1, nullptr, CTime32(t + k * kFixSeconds));
            }
        t += nFixes * kFixSeconds;
    }
    void OpenAll()
    {
        for (int id = 1; id <= kVehicles; ++id)
        {
            files.push_back(std::make_unique<CGpsRoverFile>(dir.path(), id, false));
            if (!files.back()->Open())
                throw std::runtime_error("cannot open a data file");
        }
    }
    std::vector<CGpsRoverFile*> Files() const
    {
        std::vector<CGpsRoverFile*> v;
        for (const auto& f : files)
            v.push_back(f.get());
        return v;
    }
};

#ifdef ORVO_BENCH_SQLITE
// The same round into SQLite: one row per fix, one transaction, durable at its commit.
class SqliteRound
{
public:
    explicit SqliteRound(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_db);
        Exec(m_db, "PRAGMA journal_mode=WAL");
        Exec(m_db, "PRAGMA synchronous=FULL");
        Exec(m_db, "CREATE TABLE epochs (id INTEGER, t INTEGER, lat INTEGER, lon INTEGER, x INTEGER, y INTEGER, v1 INTEGER, v2 INTEGER)");
        Exec(m_db, "CREATE INDEX epochs_id_t ON epochs (id, t)");
        sqlite3_prepare_v2(m_db, "INSERT INTO epochs VALUES (?,?,?,?,?,?,?,?)", -1, &m_ins, nullptr);
    }
    ~SqliteRound()
    {
        sqlite3_finalize(m_ins);
        sqlite3_close(m_db);
    }
    // The records of the round that starts at t; milliseconds to the commit's end.
    double Run(int32_t t)
    {
        const auto t0 = Clock::now();
        Exec(m_db, "BEGIN");
        for (int id = 1; id <= kVehicles; ++id)
            for (int k = 0; k < kFixesPerRound; ++k)
            {
                const int64_t values[] = {id, t + k * kFixSeconds, 55000000 + k, 37000000 + k, 0, 0, 0, 0};
                for (int c = 0; c < 8; ++c)
                    sqlite3_bind_int64(m_ins, c + 1, values[c]);
                sqlite3_step(m_ins);
                sqlite3_reset(m_ins);
            }
        Exec(m_db, "COMMIT");
        return Ms(t0, Clock::now());
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_ins = nullptr;
};
#endif

void BM_SaveRound5000(benchmark::State& state)
{
    const int32_t now = CTime32(2024, 7, 1, 23, 0, 0).m_time;
    ScopedClock clock(now);
    Fleet fleet(now);
    const std::vector<CGpsRoverFile*> files = fleet.Files();
    std::vector<double> ui, start, worker, serial, sqlite, ratio;
#ifdef ORVO_BENCH_SQLITE
    QTemporaryDir sqliteDir;
    SqliteRound db(sqliteDir.filePath(QStringLiteral("round.db")));
#endif
    int nFailed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int32_t tRound = fleet.t;
        fleet.AddRound();
        state.ResumeTiming();

        CRoverSaveRound round;
        const auto t0 = Clock::now();
        round.Start(files);
        const auto t1 = Clock::now();
        round.Wait();
        const auto t2 = Clock::now();
        nFailed += CRoverSaveRound::FinishAll(files);
        const auto t3 = Clock::now();
        ui.push_back(Ms(t0, t1) + Ms(t2, t3));
        start.push_back(Ms(t0, t1));
        worker.push_back(Ms(t1, t2));
        state.SetIterationTime((Ms(t0, t1) + Ms(t2, t3)) / 1000);
#ifdef ORVO_BENCH_SQLITE
        state.PauseTiming();
        sqlite.push_back(db.Run(tRound));
        ratio.push_back(worker.back() / sqlite.back());
        state.ResumeTiming();
#endif

        // The same round saved file by file on this thread (argument 1).
        if (state.range(0) == 0)
            continue;
        state.PauseTiming();
        fleet.AddRound();
        const auto s0 = Clock::now();
        for (CGpsRoverFile* f : files)
            nFailed += f->Save() ? 0 : 1;
        serial.push_back(Ms(s0, Clock::now()));
        state.ResumeTiming();
    }
    state.counters["vehicles"] = kVehicles;
    state.counters["ui_ms"] = Median(ui);
    state.counters["ui_start_ms"] = Median(start);
    state.counters["worker_ms"] = Median(worker);
    state.counters["worker_max_ms"] = *std::max_element(worker.begin(), worker.end());
    if (!serial.empty())
        state.counters["serial_ui_ms"] = Median(serial);
    if (!sqlite.empty())
    {
        state.counters["sqlite_ms"] = Median(sqlite);
        state.counters["worker_over_sqlite"] = Median(ratio);
    }
    state.counters["failed"] = nFailed;
    state.SetLabel("durable: the round's records in one round journal, one flush, before the data files are written");
}
// Argument 0: the rounds alone (what strace counts); 1: a serial round after each.
BENCHMARK(BM_SaveRound5000)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ExitAfterRound5000(benchmark::State& state)
{
    const int32_t now = CTime32(2024, 7, 1, 23, 0, 0).m_time;
    ScopedClock clock(now);
    std::vector<double> exits, floors, firsts, nexts, syncs;
    int nFailed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Fleet fleet(now);
        fleet.AddRound();
        {
            const std::vector<CGpsRoverFile*> files = fleet.Files();
            CRoverSaveRound round;
            round.Start(files);
            round.Wait();
            nFailed += CRoverSaveRound::FinishAll(files);
        }
        state.ResumeTiming();

        const int nSyncs0 = g_nSyncs;
        const auto t0 = Clock::now();
        fleet.files.clear();
        const auto t1 = Clock::now();
        exits.push_back(Ms(t0, t1));
        syncs.push_back(g_nSyncs - nSyncs0);
        state.SetIterationTime(Ms(t0, t1) / 1000);

        state.PauseTiming();
        const auto f0 = Clock::now();
        for (int id = 1; id <= kVehicles; ++id)
        {
            const int fd = ::open(QFile::encodeName(CGpsRoverFile::GetFileName(fleet.dir.path(), id, false)).constData(),
                                  O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        floors.push_back(Ms(f0, Clock::now()));

        // The restart: every file opened anew (not timed), then the first poll stores a record
        // into each vehicle's day, which is on disk only; then the next poll.
        fleet.OpenAll();
        for (int poll = 0; poll < 2; ++poll)
        {
            const auto p0 = Clock::now();
            fleet.AddRound(1);
            (poll == 0 ? firsts : nexts).push_back(Ms(p0, Clock::now()));
        }
        fleet.files.clear();
        state.ResumeTiming();
    }
    state.counters["vehicles"] = kVehicles;
    state.counters["exit_ms"] = Median(exits);
    state.counters["exit_max_ms"] = *std::max_element(exits.begin(), exits.end());
    state.counters["exit_syncs"] = Median(syncs);
    state.counters["floor_ms"] = Median(floors);
    state.counters["first_poll_ms"] = Median(firsts);
    state.counters["next_poll_ms"] = Median(nexts);
    state.counters["failed"] = nFailed;
    state.counters["load_1m"] = Load1();
}
BENCHMARK(BM_ExitAfterRound5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
