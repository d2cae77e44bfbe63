// The vehicle data file under its real load: a year of fixes every 30 s appended in the
// engine's batches with a save every 30 minutes, and a 30-day history read. The same
// workload runs against SQLite (one table, index on id and time, WAL, a commit per save
// interval) in the same run; the counter "sqlite_ratio" is SQLite's time over ours. The
// append runs twice: durable (each save of ours ends with one flush of its journal, each
// SQLite commit with synchronous=FULL) and without any flush on either side (our file sync
// switched off, SQLite synchronous=OFF); the label states which. The two sides run in turns,
// a slice of the year each, and each side's time is the sum of its own slices: on a shared
// machine whose disk slows down and speeds up over minutes, both see the same conditions.

#include "BenchMedian.h"
#include "history/GpsRoverFile.h"
#include "history/RoverDiskFile.h"
#include "history/RoverRoundJournalRegistry.h"
#include "history/MapTransform.h"
#include "support/TestSupport.h"

#include "core/Time32.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchSqlite.h"

namespace {

constexpr int32_t kId = 1234;
constexpr int kFixSeconds = 30;
constexpr int kBatch = 1;            // a 20-s poll of one vehicle brings at most one 30-s fix
constexpr int kSaveEvery = 1800;     // the tracking database saves every 30 minutes
constexpr int kDays = 365;
constexpr int kReadDays = 30;

class LinearTransform : public IMapTransform
{
public:
    void Transform(float lon, float lat, int32_t, const CGeoTriangle*& pHint, int32_t& x, int32_t& y) override
    {
        x = int32_t(lon * 10000);
        y = int32_t(lat * 10000);
    }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A year of records: a vehicle circling the city, an ignition event every hour.
std::vector<CRoverMapDataItem> MakeYear(int32_t start)
{
    std::vector<CRoverMapDataItem> items;
    items.reserve(size_t(kDays) * 86400 / kFixSeconds);
    for (int32_t t = start; t < start + kDays * 86400; t += kFixSeconds)
    {
        CRoverMapDataItem r;
        r.t = uint32_t(t);
        const int step = (t - start) / kFixSeconds;
        if (step % 120 == 7)
        {
            r.lon = 12;  // event record of kind 12
            r.wValue1 = 1;
        }
        else
        {
            r.lat = 55000000 + (step * 37) % 600000;
            r.lon = 37000000 + (step * 53) % 600000;
            r.wValue1 = uint16_t(step % 3000);
        }
        items.push_back(r);
    }
    return items;
}

struct Workload
{
    int32_t start = 0;
    int32_t now = 0;
    std::vector<CRoverMapDataItem> items;
    Workload()
    {
        // The window reaches 200 days both ways from the day of creation: put the year inside.
        now = CTime32(2024, 7, 1, 12, 0, 0).m_time;
        start = CTime32(2024, 1, 10, 0, 0, 0).m_time;
        items = MakeYear(start);
    }
};

const Workload& TheWorkload()
{
    static Workload w;
    return w;
}

// Our side of the append, a slice at a time; the clock and the flush switch are the caller's.
class OurAppend
{
public:
    OurAppend(const QString& dir, const Workload& w) : m_w(w), m_nextSave(w.start + kSaveEvery)
    {
        const auto t0 = Clock::now();
        m_f = std::make_unique<CGpsRoverFile>(dir, kId, false);
        // Its saves go through the journal, as a store's files' do.
        m_f->SetJournals(std::make_shared<CRoverRoundJournalRegistry>());
        if (!m_f->Open())
            throw std::runtime_error("cannot open the data file");
        m_seconds += Seconds(t0, Clock::now());
    }
    // Records [m_i, to), the last slice with the closing save.
    void Run(size_t to)
    {
        const auto t0 = Clock::now();
        for (; m_i < to; m_i += kBatch)
        {
            const int n = int(std::min<size_t>(kBatch, m_w.items.size() - m_i));
            const CTime32 server(int32_t(m_w.items[m_i].t));
            m_f->AddEpochs(&m_w.items[m_i], n, &m_geo, server);
            if (int32_t(m_w.items[m_i].t) >= m_nextSave)
            {
                if (!m_f->Save())
                    throw std::runtime_error("cannot save the data file");
                m_nextSave += kSaveEvery;
            }
        }
        if (m_i >= m_w.items.size() && !m_f->Save())
            throw std::runtime_error("cannot save the data file");
        m_seconds += Seconds(t0, Clock::now());
    }
    double Seconds_() const { return m_seconds; }

private:
    const Workload& m_w;
    std::unique_ptr<CGpsRoverFile> m_f;
    LinearTransform m_geo;
    int32_t m_nextSave;
    size_t m_i = 0;
    double m_seconds = 0;
};

double AppendDataFile(const QString& dir, const Workload& w, bool bDurable = true)
{
    ScopedClock clock(w.now);
    SetRoverFileSync(bDurable);
    OurAppend ours(dir, w);
    ours.Run(w.items.size());
    SetRoverFileSync(true);
    return ours.Seconds_();
}

size_t ReadDataFile(const QString& dir, const Workload& w, double& seconds)
{
    ScopedClock clock(w.now);
    const auto t0 = Clock::now();
    CGpsRoverFile f(dir, kId, false);
    if (!f.Open())
        throw std::runtime_error("cannot open the data file");
    f.LockCache(true);
    size_t n = 0;
    const CTime32 from(w.start + (kDays - kReadDays) * 86400);
    for (int d = 0; d < kReadDays; ++d)
        if (CGpsRoverFile::CCachedData* cd = f.GetCachedData(from + CTimeSpan32(d * 86400 + 3600)))
            n += cd->aEpochs.size();
    f.ReleaseCache();
    f.LockCache(false);
    seconds = Seconds(t0, Clock::now());
    return n;
}

#ifdef ORVO_BENCH_SQLITE
// SQLite's side of the append, a slice at a time: open and table set-up, then the records with
// a commit per save interval, and the closing commit and close in the last slice.
class SqliteAppend
{
public:
    SqliteAppend(const QString& path, const Workload& w, bool bDurable) : m_w(w), m_nextSave(w.start + kSaveEvery)
    {
        const auto t0 = Clock::now();
        sqlite3_open(path.toUtf8().constData(), &m_db);
        Exec(m_db, "PRAGMA journal_mode=WAL");
        Exec(m_db, bDurable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        Exec(m_db, "CREATE TABLE epochs (id INTEGER, t INTEGER, lat INTEGER, lon INTEGER, x INTEGER, y INTEGER, v1 INTEGER, v2 INTEGER)");
        Exec(m_db, "CREATE INDEX epochs_id_t ON epochs (id, t)");
        sqlite3_prepare_v2(m_db, "INSERT INTO epochs VALUES (?,?,?,?,?,?,?,?)", -1, &m_ins, nullptr);
        Exec(m_db, "BEGIN");
        m_seconds += Seconds(t0, Clock::now());
    }
    void Run(size_t to)
    {
        const auto t0 = Clock::now();
        for (; m_i < to; ++m_i)
        {
            const CRoverMapDataItem& r = m_w.items[m_i];
            int32_t x = 0, y = 0;
            if (r.HasPosition())
            {
                const CGeoTriangle* hint = nullptr;
                auto [lon, lat] = r.GetLonLat();
                m_geo.Transform(lon, lat, kId, hint, x, y);
            }
            const int64_t values[] = {kId, int64_t(r.t), r.lat, r.lon, x, y, r.wValue1, r.wValue2};
            for (int k = 0; k < 8; ++k)
                sqlite3_bind_int64(m_ins, k + 1, values[k]);
            sqlite3_step(m_ins);
            sqlite3_reset(m_ins);
            if (int32_t(r.t) >= m_nextSave)
            {
                Exec(m_db, "COMMIT");
                Exec(m_db, "BEGIN");
                m_nextSave += kSaveEvery;
            }
        }
        if (m_i >= m_w.items.size() && m_db)
        {
            Exec(m_db, "COMMIT");
            sqlite3_finalize(m_ins);
            sqlite3_close(m_db);
            m_db = nullptr;
        }
        m_seconds += Seconds(t0, Clock::now());
    }
    double Seconds_() const { return m_seconds; }

private:
    const Workload& m_w;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_ins = nullptr;
    LinearTransform m_geo;
    int32_t m_nextSave;
    size_t m_i = 0;
    double m_seconds = 0;
};

double AppendSqlite(const QString& path, const Workload& w, bool bDurable = true)
{
    SqliteAppend theirs(path, w, bDurable);
    theirs.Run(w.items.size());
    return theirs.Seconds_();
}

size_t ReadSqlite(const QString& path, const Workload& w, double& seconds)
{
    const auto t0 = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT t, lat, lon, x, y, v1, v2 FROM epochs WHERE id = ? AND t >= ? AND t < ? ORDER BY t", -1, &q, nullptr);
    size_t n = 0;
    const int32_t from = CTime32(w.start + (kDays - kReadDays) * 86400).m_time;
    for (int d = 0; d < kReadDays; ++d)
    {
        sqlite3_bind_int64(q, 1, kId);
        sqlite3_bind_int64(q, 2, from + d * 86400);
        sqlite3_bind_int64(q, 3, from + (d + 1) * 86400);
        while (sqlite3_step(q) == SQLITE_ROW)
        {
            benchmark::DoNotOptimize(sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 3));
            ++n;
        }
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    seconds = Seconds(t0, Clock::now());
    return n;
}
#endif

// Argument 1: durable saves on both sides; 0: no flush on either side. The sides take turns
// in kSlices slices of the year.
constexpr size_t kSlices = 48;

void BM_AppendYear(benchmark::State& state)
{
    const Workload& w = TheWorkload();
    const bool bDurable = state.range(0) != 0;
    state.SetLabel(bDurable ? "durable: ours one journal flush per save, sqlite WAL synchronous=FULL commit per save; in turns"
                            : "no flush: ours file sync off, sqlite WAL synchronous=OFF commit per save; in turns");
    for (auto _ : state)
    {
        QTemporaryDir dir;
        ScopedClock clock(w.now);
        SetRoverFileSync(bDurable);
        OurAppend ours(dir.path(), w);
#ifdef ORVO_BENCH_SQLITE
        SqliteAppend theirs(dir.filePath(QStringLiteral("epochs.db")), w, bDurable);
#endif
        for (size_t k = 1; k <= kSlices; ++k)
        {
            const size_t to = w.items.size() * k / kSlices;
            ours.Run(to);
#ifdef ORVO_BENCH_SQLITE
            theirs.Run(to);
#endif
        }
        SetRoverFileSync(true);
        state.SetIterationTime(ours.Seconds_());
        state.counters["records"] = double(w.items.size());
#ifdef ORVO_BENCH_SQLITE
        state.counters["sqlite_s"] = theirs.Seconds_();
        state.counters["sqlite_ratio"] = theirs.Seconds_() / ours.Seconds_();
#endif
    }
}
BENCHMARK(BM_AppendYear)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The byte ranges the 30-day read takes from the file: header and index, then the days' blocks.
std::vector<std::pair<uint64_t, uint32_t>> ReadRanges(const QString& dir, const Workload& w)
{
    ScopedClock clock(w.now);
    CGpsRoverFile f(dir, kId, false);
    if (!f.Open())
        throw std::runtime_error("cannot open the data file");
    const CRoverIndexEntry* pIndex = f.GetIndex();
    std::vector<std::pair<uint64_t, uint32_t>> ranges;
    ranges.emplace_back(0, roverformat::kFixedHeaderSize + roverformat::kSlotSize * f.GetIndexLen());
    const CTime32 from(w.start + (kDays - kReadDays) * 86400);
    for (int d = 0; d < kReadDays; ++d)
    {
        const CTime32 t = from + CTimeSpan32(d * 86400 + 3600);
        for (int i = 0; i < f.GetIndexLen(); ++i)
            if (pIndex[i].Contains(t) && pIndex[i].HasBlock())
                ranges.emplace_back(pIndex[i].dwPos, pIndex[i].dwLen);
    }
    return ranges;
}

// The same bytes read raw into memory that holds them all, as the 30 days stay loaded: one
// open, one buffer, one pread per range.
size_t ReadRaw(const QString& path, const std::vector<std::pair<uint64_t, uint32_t>>& ranges, double& seconds)
{
    size_t nTotal = 0;
    for (const auto& range : ranges)
        nTotal += range.second;
    const auto t0 = Clock::now();
    std::unique_ptr<char[]> buf(new char[nTotal]);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    size_t n = 0;
    for (const auto& [pos, len] : ranges)
    {
        const ssize_t got = ::pread(fd, buf.get() + n, len, off_t(pos));
        n += got > 0 ? size_t(got) : 0;
    }
    benchmark::DoNotOptimize(buf.get());
    ::close(fd);
    seconds = Seconds(t0, Clock::now());
    return n;
}

// Counters: "raw_ratio", the raw read's time over ours (the goal is at least 0.5), and
// "sqlite_ratio", SQLite's time over ours; both the median over the iterations, each
// iteration timing the three reads back to back, ours and the raw one in turns first.
void BM_Read30Days(benchmark::State& state)
{
    const Workload& w = TheWorkload();
    QTemporaryDir dir;
    AppendDataFile(dir.path(), w);
    const auto ranges = ReadRanges(dir.path(), w);
    const QString path = CGpsRoverFile::GetFileName(dir.path(), kId, false);
#ifdef ORVO_BENCH_SQLITE
    const QString db = dir.filePath(QStringLiteral("epochs.db"));
    AppendSqlite(db, w);
    std::vector<double> sqliteRatios;
#endif
    std::vector<double> rawRatios;
    bool bRawFirst = false;
    for (auto _ : state)
    {
        // Whichever read comes first finds the memory the other one just freed gone cold (and
        // after SQLite's read, handed back to the system): the two take turns at going first.
        double ours = 0, raw = 0;
        if (bRawFirst)
            state.counters["raw_bytes"] = double(ReadRaw(path, ranges, raw));
        state.counters["records"] = double(ReadDataFile(dir.path(), w, ours));
        state.SetIterationTime(ours);
        if (!bRawFirst)
            state.counters["raw_bytes"] = double(ReadRaw(path, ranges, raw));
        bRawFirst = !bRawFirst;
        rawRatios.push_back(raw / ours);
#ifdef ORVO_BENCH_SQLITE
        double theirs = 0;
        state.counters["sqlite_records"] = double(ReadSqlite(db, w, theirs));
        sqliteRatios.push_back(theirs / ours);
#endif
    }
    state.counters["raw_ratio"] = Median(rawRatios);
#ifdef ORVO_BENCH_SQLITE
    state.counters["sqlite_ratio"] = Median(sqliteRatios);
#endif
}
BENCHMARK(BM_Read30Days)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
