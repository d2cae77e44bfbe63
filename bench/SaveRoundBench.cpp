// The 30-minute save round of 5,000 vehicles. BM_SaveRound5000/fixes:60: each has received 60
// fixes (30 minutes of 30-s fixes) since the last round; /fixes:1800: 1,800 (30 minutes of a fix
// every second). "ui_ms" is the wall time the owner's thread spends in the round: "ui_start_ms",
// the saves handed to the worker (each modified file's block counts, slots and header times, in
// the round's own objects; the worker works the writes out), then "ui_finish_ms", the outcomes
// taken over once the worker is done (goal: the two under 16 ms whatever the round holds, the
// longest round included, "ui_max_ms"); "ui_cpu_ms" and "ui_cpu_max_ms" are the same thread's
// CPU time over both. One round object serves every round, as the tracking database keeps one;
// the first round makes its objects. Beside them "floor_ms", the least the owner's thread does
// for a round: asking every file whether it holds anything to save. "worker_ms" is the worker's
// time to the durability point and the data files. The same round saved file by file on the
// owner's thread, as before the worker, is "serial_ui_ms" (serial:1). Both end at the same
// durability point: every save's journal record flushed before the round counts as done.
// "sqlite_ms" is SQLite (WAL, synchronous=FULL) inserting the same records in one transaction
// into one database kept across rounds, run alternately with ours in the same iterations;
// "worker_over_sqlite" is worker_ms / sqlite_ms. Medians over the iterations; "worker_max_ms"
// shows a round that settles the round journal (every data file written through it flushed).
// BM_ProgramExit5000: the program's exit right after a round and one more poll: the tree
// panel's shut-down (every vehicle's data saved, "Firms.gps" with its daily copy), then the
// tracking database (exit_ms; goal at most 500 ms), with the flushes it asks of the system
// (exit_syncs: fsync, fdatasync and syncfs calls, counted here; goal at most 2), beside a floor
// that opens and closes the same data files (floor_ms). What the set-up wrote is on the disk
// before the exit starts (sync), so that a flush of the file system carries the exit's own
// writes, and those of other programs at that moment.
//
//   taskset -c 4,5 build/bench_SaveRoundBench --benchmark_filter='SaveRound5000/serial:0'
//   taskset -c 0,1 build/bench_SaveRoundBench --benchmark_filter=Exit

#include "BenchLoad.h"
#include "BenchMedian.h"
#include "BenchSqlite.h"
#include "BenchMain.h"
#include "history/GpsRoverFile.h"
#include "history/RoverRoundJournalRegistry.h"
#include "history/RoverSaveRound.h"
#include "shell/GpsDlg.h"
#include "support/TestSupport.h"
#include "support/GpsDbTestSupport.h"

#include "core/Time32.h"

#include <QApplication>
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
    // The journals' registry the files share, as the database's files share theirs.
    const std::shared_ptr<CRoverRoundJournalRegistry> journals = std::make_shared<CRoverRoundJournalRegistry>();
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
            files.back()->SetJournals(journals);
            if (!files.back()->Open())
                throw std::runtime_error("cannot open a data file");
        }
        t = CTime32(now).GetTime() - 12 * 3600;
    }
    void AddRound(int nFixes = kFixesPerRound, int nSpacing = kFixSeconds)
    {
        for (auto& f : files)
            for (int k = 0; k < nFixes; ++k)
            {
                CRoverMapDataItem r;
                r.t = uint32_t(t + k * nSpacing);
                r.lat = 55000000 + k;
                r.lon = 37000000 + k;
                f->AddEpochs(&r, 1, nullptr, CTime32(t + k * nSpacing));
            }
        t += nFixes * nSpacing;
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
    const bool bSerial = state.range(0) != 0;
    const int nFixes = int(state.range(1)), nSpacing = nFixes > kFixesPerRound ? 1 : kFixSeconds;
    const int32_t now = CTime32(2024, 7, 1, 23, 0, 0).m_time;
    ScopedClock clock(now);
    Fleet fleet(now);
    const std::vector<CGpsRoverFile*> files = fleet.Files();
    std::vector<double> ui, uiCpu, start, finish, worker, floor, serial, sqlite, ratio;
#ifdef ORVO_BENCH_SQLITE
    QTemporaryDir sqliteDir;
    SqliteRound db(sqliteDir.filePath(QStringLiteral("round.db")));
#endif
    int nFailed = 0;
    // One round object for all rounds, as the tracking database keeps it.
    CRoverSaveRound round;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int32_t tRound = fleet.t;
        fleet.AddRound(nFixes, nSpacing);
        // The floor: every file asked whether it holds anything to save.
        const auto f0 = Clock::now();
        size_t nModified = 0;
        for (CGpsRoverFile* f : files)
            nModified += f->IsModified() ? 1 : 0;
        benchmark::DoNotOptimize(nModified);
        floor.push_back(Ms(f0, Clock::now()));
        state.ResumeTiming();

        const int64_t c0 = ThreadCpuNanos();
        const auto t0 = Clock::now();
        round.Start(files);
        const auto t1 = Clock::now();
        const int64_t c1 = ThreadCpuNanos();
        round.Wait();
        const int64_t c2 = ThreadCpuNanos();
        const auto t2 = Clock::now();
        nFailed += CRoverSaveRound::FinishAll(files);
        const auto t3 = Clock::now();
        const int64_t c3 = ThreadCpuNanos();
        ui.push_back(Ms(t0, t1) + Ms(t2, t3));
        uiCpu.push_back(double(c1 - c0 + c3 - c2) / 1e6);
        start.push_back(Ms(t0, t1));
        finish.push_back(Ms(t2, t3));
        worker.push_back(Ms(t1, t2));
        state.SetIterationTime((Ms(t0, t1) + Ms(t2, t3)) / 1000);
#ifdef ORVO_BENCH_SQLITE
        // SQLite beside the rounds of 60 fixes (the 1,800-fix rounds would take it minutes).
        if (nFixes == kFixesPerRound)
        {
            state.PauseTiming();
            sqlite.push_back(db.Run(tRound));
            ratio.push_back(worker.back() / sqlite.back());
            state.ResumeTiming();
        }
#else
        static_cast<void>(tRound);
#endif

        // The same round saved file by file on this thread.
        if (!bSerial)
            continue;
        state.PauseTiming();
        fleet.AddRound(nFixes, nSpacing);
        const auto s0 = Clock::now();
        for (CGpsRoverFile* f : files)
            nFailed += f->Save() ? 0 : 1;
        serial.push_back(Ms(s0, Clock::now()));
        state.ResumeTiming();
    }
    state.counters["vehicles"] = kVehicles;
    state.counters["ui_ms"] = Median(ui);
    state.counters["ui_max_ms"] = *std::max_element(ui.begin(), ui.end());
    state.counters["ui_start_ms"] = Median(start);
    state.counters["ui_finish_ms"] = Median(finish);
    state.counters["ui_cpu_ms"] = Median(uiCpu);
    state.counters["ui_cpu_max_ms"] = *std::max_element(uiCpu.begin(), uiCpu.end());
    state.counters["floor_ms"] = Median(floor);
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
    state.counters["load_1m"] = Load1();
    state.SetLabel("durable: the round's records in one round journal, one flush, before the data files are written");
}
// serial 0: the rounds alone (what strace counts); 1: a serial round after each.
BENCHMARK(BM_SaveRound5000)
    ->ArgNames({"serial", "fixes"})
    ->Args({0, kFixesPerRound})
    ->Args({1, kFixesPerRound})
    ->Args({0, 1800})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The program's exit after a round and a poll: the tree panel goes (its shut-down saves every
// vehicle's data and the database), then the tracking database.
void BM_ProgramExit5000(benchmark::State& state)
{
    ScopedTestKeys keys;
    std::vector<double> exits, floors, syncs;
    int nFailed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString dataDir = dir.filePath(QStringLiteral("Gps"));
        QDir().mkpath(dataDir);
        QList<QByteArray> vehicles;
        for (int id = 1; id <= kVehicles; ++id)
            vehicles.push_back(Vehicle(uint32_t(id)));
        FirmsContent content;
        content.firms = {Group(1, "Fleet", vehicles)};
        WriteFileBytes(dataDir + QStringLiteral("/Firms.gps"), FirmsFile(content));
        G2nFile geo;
        geo.time = 1200000000;
        geo.points = {{1, 37.0f, 55.0f, 0, 0}, {2, 38.0f, 55.0f, 1000, 0}, {3, 37.0f, 56.0f, 0, 1000}};
        geo.triangles = {G2nMakeTriangle(geo, 1, 2, 3)};
        WriteFileBytes(dir.filePath(QStringLiteral("area.g2n")), WriteG2n(geo));
        g_strLogFile = dir.filePath(QStringLiteral("Orvo.log"));

        FakeGpsMap map;
        auto pDb = std::make_unique<CGpsDb>(&map, nullptr);
        QString error;
        if (!pDb->Open(dataDir, dir.filePath(QStringLiteral("area.g2n")), &error, true, nullptr))
        {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        auto pPanel = std::make_unique<CGpsDlg>(pDb.get(), nullptr);
        if (!pPanel->OnInitDialog())
        {
            state.SkipWithError("the tree panel did not start");
            return;
        }
        // Half an hour of fixes every 30 s from 06:00 today saved by the round, then one more poll.
        const CTime32 now = CTime32::GetCurrentTime();
        const int32_t t = CTime32(now.GetYear(), now.GetMonth(), now.GetDay(), 6, 0, 0).m_time;
        auto poll = [&](int32_t tFrom, int nFixes) {
            for (int id = 1; id <= kVehicles; ++id)
            {
                std::vector<CRoverMapDataItem> items(static_cast<size_t>(nFixes));
                for (int k = 0; k < nFixes; ++k)
                {
                    items[size_t(k)].t = uint32_t(tFrom + k * kFixSeconds);
                    items[size_t(k)].lat = 55000000 + k;
                    items[size_t(k)].lon = 37000000 + k;
                }
                pDb->FindRover(uint32_t(id))->AddEpochs(items.data(), nFixes, nullptr, 0, CTime32());
            }
        };
        poll(t, kFixesPerRound);
        pDb->StartSaveRound();
        pDb->SaveRoverFiles();  // the round done and taken over
        poll(t + kFixesPerRound * kFixSeconds, 1);
        // What the set-up wrote reaches the disk first, as the writeback takes a round's files
        // long before the next half hour: the exit's flushes carry its own writes.
        ::sync();
        state.ResumeTiming();

        const int nSyncs0 = g_nSyncs;
        const auto t0 = Clock::now();
        pPanel.reset();
        pDb.reset();
        const auto t1 = Clock::now();
        exits.push_back(Ms(t0, t1));
        syncs.push_back(g_nSyncs - nSyncs0);
        state.SetIterationTime(Ms(t0, t1) / 1000);

        state.PauseTiming();
        const auto f0 = Clock::now();
        for (int id = 1; id <= kVehicles; ++id)
        {
            const int fd = ::open(QFile::encodeName(CGpsRoverFile::GetFileName(dataDir, id, false)).constData(),
                                  O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            else
                ++nFailed;
        }
        floors.push_back(Ms(f0, Clock::now()));
        state.ResumeTiming();
    }
    state.counters["vehicles"] = kVehicles;
    state.counters["exit_ms"] = Median(exits);
    state.counters["exit_max_ms"] = *std::max_element(exits.begin(), exits.end());
    state.counters["exit_syncs"] = Median(syncs);
    state.counters["exit_syncs_max"] = *std::max_element(syncs.begin(), syncs.end());
    state.counters["floor_ms"] = Median(floors);
    state.counters["failed"] = nFailed;
    state.counters["load_1m"] = Load1();
}
BENCHMARK(BM_ProgramExit5000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}

