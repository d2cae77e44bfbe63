// Soak run of the tracking engine (run by hand, not by CI): 500 or 5,000 vehicles (the argument)
// reporting every second for ten minutes of engine time, fed to the fake service in 10-second
// batches while the engine polls on a clock scaled down 100 times. The engine is the database's
// own, as the program runs it. Afterwards every record the fake sent must be in the vehicles'
// data files ("missing" 0). Counters:
//   cpu_s, cpu_share: the process's CPU time (all threads, less what this benchmark's own thread
//     spent building and sending the fake's batches and checking arrival) over the ten minutes of
//     traffic: the share of one core the program takes at this load; goal_ratio = cpu_share / 2 %.
//   ui_poll_*_ms: how long the UI thread was held per poll (the step that stores the reply and
//     the steps after it until the next one), max and median, wall and the UI thread's own CPU;
//     ui_polls_over_16ms: how many polls held it 16 ms or more (wall); ui_step_max_ms: the
//     longest single step (login steps included). ORVO_SOAK_POLLS=1 lists every step's
//     and every poll's share.
//   ui_hold_cpu_max_ms, ui_hold_max_ms: the longest the UI thread was held at once by a step of
//     the polls (its own CPU, and wall): a reply is stored over several steps, the window
//     painting between them; goal: ui_hold_cpu_max_ms at most 8 ms at 5,000 vehicles. Beside
//     it floor_poll_cpu_ms: the UI thread's CPU for the least a poll asks of it, each vehicle's
//     records of a poll (20 s) appended to a list of its own, as a tree or a map would take them.
//     ui_step_cpu_max_ms: the longest step's CPU over every step, the login's and the first
//     poll's included.
//   rss_mb, rss_peak_mb: resident memory at the end and its peak; load_1m_*: the machine's load.
// ORVO_SOAK_MIDNIGHT=1: the time zone is set (a fixed offset) so that local midnight falls in the
// middle of the traffic; a save round runs at a quarter of it and another after it. Adds midnight_poll_ms (the largest UI
// share of the polls in which the first or last vehicle crossed midnight), round_start_ms (the
// round's planning on the UI thread) and round_finish_ms (the longest event of the UI thread
// while the round's worker wrote and its outcomes were taken over).
// The scaled clock keeps the polls' pattern (one poll per 20 s of traffic and its catch-up), so
// each poll carries what it would at full speed.

#include "support/GpsDbTestSupport.h"

#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "shell/AppSettings.h"
#include "support/FakeGisProcess.h"
#include "trackdb/GpsEngine.h"
#include "trackdb/GpsEngineSteps.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>

using nlohmann::json;

namespace {

constexpr int c_nSeconds = 600;
constexpr int c_nBatchSeconds = 10;
constexpr double c_dScale = 0.01;  // engine time runs 100 times faster
const QByteArray c_signKey("Soak-signing-key", 16);
const QString c_namespace = QStringLiteral("http://orvo.test/soak/");

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double WallMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// kB of a /proc/self/status field ("VmRSS", "VmHWM").
double StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atof(line.c_str() + key.size());
    return 0;
}

double Load1()
{
    double load[1] = {0};
    getloadavg(load, 1);
    return load[0];
}

// The application object, timing every wake-up of the engine's blocking calls into the UI
// thread: each serves the steps the engine thread waits for.
class CStepTimingApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool m_bTiming = false;
    bool m_bStored = false;  // set by the database's hook when a step stored positions
    bool m_bMidnight = false;  // and when a watched vehicle's records crossed midnight in it
    struct CStep
    {
        double wallMs, cpuMs;
        bool bStored;
        bool bMidnight;
    };
    std::vector<CStep> m_steps;

    bool notify(QObject* pReceiver, QEvent* pEvent) override
    {
        if (!m_bTiming || pEvent->type() != QEvent::MetaCall ||
            !std::strstr(pReceiver->metaObject()->className(), "CSyncCallWaker"))
            return QApplication::notify(pReceiver, pEvent);
        m_bStored = m_bMidnight = false;
        const double w0 = WallMs(), c0 = ThreadCpuMs();
        const bool b = QApplication::notify(pReceiver, pEvent);
        m_steps.push_back({WallMs() - w0, ThreadCpuMs() - c0, m_bStored, m_bMidnight});
        return b;
    }
};

// The floor of a poll's UI work: every vehicle's 20 records appended to a list kept per vehicle
// (median of 5 polls, thread CPU).
double FloorPollCpuMs(int nVehicles)
{
    constexpr int c_nRecords = 20;
    std::vector<CRoverMapDataItem> reply(size_t(nVehicles) * c_nRecords);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i].t = uint32_t(1'700'000'000 + i % c_nRecords);
    std::vector<std::vector<CRoverMapDataItem>> lists(static_cast<size_t>(nVehicles));
    std::vector<double> times;
    for (int poll = 0; poll < 5; ++poll)
    {
        const double c0 = ThreadCpuMs();
        for (size_t v = 0; v < lists.size(); ++v)
            lists[v].insert(lists[v].end(), reply.begin() + long(v * c_nRecords), reply.begin() + long((v + 1) * c_nRecords));
        times.push_back(ThreadCpuMs() - c0);
        benchmark::DoNotOptimize(lists.data());
    }
    std::nth_element(times.begin(), times.begin() + 2, times.end());
    return times[2];
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A fixed-offset time zone whose midnight falls at t.
void SetMidnightAt(time_t t)
{
    long offset = long(t % 86400);  // seconds to add to local time for UTC
    if (offset > 43200)
        offset -= 86400;
    const long a = offset < 0 ? -offset : offset;
    char tz[32];
    std::snprintf(tz, sizeof tz, "MDN%s%ld:%02ld:%02ld", offset < 0 ? "-" : "", a / 3600, a / 60 % 60, a % 60);
    setenv("TZ", tz, 1);
    tzset();
}

void BM_EngineSoak(benchmark::State& state)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_EngineSoak";
    static char* argv[] = {name, nullptr};
    static CStepTimingApp* app = new CStepTimingApp(argc, argv);
    ScopedTestKeys keys;
    const int c_nVehicles = int(state.range(0));

    const bool bMidnight = qEnvironmentVariableIntValue("ORVO_SOAK_MIDNIGHT") != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Half way through the traffic, less the seconds the set-up takes.
        const time_t tMidnight = time(nullptr) - 60 - c_nSeconds / 2;
        if (bMidnight)
            SetMidnightAt(tMidnight);
        QTemporaryDir dir;
        g_strLogFile = dir.filePath(QStringLiteral("Orvo.log"));
        FakeGisProcess::Options options;
        options.signKey = c_signKey;
        options.strNamespace = c_namespace;
        FakeGisProcess fake(options);
        QString error;
        if (!fake.Start(&error))
        {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        std::vector<uint32_t> ids;
        QList<QByteArray> vehicles;
        for (int i = 0; i < c_nVehicles; ++i)
        {
            ids.push_back(uint32_t(1000 + i));
            vehicles.push_back(Vehicle(ids.back()));
        }
        fake.Control({{"op", "add_trackers"}, {"ids", ids}, {"password", "pass12"}});
        FirmsContent content;
        content.firms = {Group(1, "Fleet", vehicles)};
        const QString dataDir = dir.filePath(QStringLiteral("Gps"));
        QDir().mkpath(dataDir);
        WriteFileBytes(dataDir + QStringLiteral("/Firms.gps"), FirmsFile(content));
        G2nFile geo;
        geo.time = 1200000000;
        geo.points = {{1, 37.0f, 55.0f, 0, 0}, {2, 38.0f, 55.0f, 1000, 0}, {3, 37.0f, 56.0f, 0, 1000}};
        geo.triangles = {G2nMakeTriangle(geo, 1, 2, 3)};
        WriteFileBytes(dir.filePath(QStringLiteral("area.g2n")), WriteG2n(geo));

        FakeGpsMap map;
        CGpsDb db(&map, nullptr);
        CServiceContext context;
        context.signKey = c_signKey;
        context.strSoapNamespace = c_namespace;
        db.SetServiceContext(context);
        if (!db.Open(dataDir, dir.filePath(QStringLiteral("area.g2n")), &error, true, nullptr))
        {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        db.SetGisServer(fake.Server());
        db.GetEngine().SetTimes(CGpsEngineTimes().Scaled(c_dScale));
        db.GetEngineSteps().m_strStartDir = dir.path();
        // Where the program redraws the vehicles, the benchmark notes that the step stored.
        db.GetEngineSteps().m_fnMapObjectsMoved = [] { app->m_bStored = true; };
        if (bMidnight)
        {
            auto crossed = std::make_shared<std::array<bool, 2>>();
            db.GetEngineSteps().m_fnMapObjectsMoved = [&db, crossed, tMidnight, watched = std::array{ids.front(), ids.back()}] {
                app->m_bStored = true;
                for (size_t i = 0; i < watched.size(); ++i)
                    if (!(*crossed)[i] && db.FindRover(watched[i])->GetLastEpochTime().m_time >= tMidnight)
                        (*crossed)[i] = app->m_bMidnight = true;
            };
        }
        app->m_bTiming = true;
        app->m_steps.clear();
        const double load0 = Load1();
        double feedCpuMs = 0;

        const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - uint32_t(c_nSeconds) - 60;
        const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
        const double cpu0 = CpuSeconds();
        state.ResumeTiming();

        db.StartHttpEngine();
        for (int s = 0; s < c_nSeconds; s += c_nBatchSeconds)
        {
            const double feed0 = ThreadCpuMs();
            json batch = json::object();
            for (uint32_t id : ids)
            {
                json items = json::array();
                for (int k = s; k < s + c_nBatchSeconds; ++k)
                    items.push_back({t0 + uint32_t(k), lat + k, lon, k, 0});
                batch[std::to_string(id)] = std::move(items);
            }
            fake.Control({{"op", "queue_positions_bulk"}, {"items_by_id", batch}});
            feedCpuMs += ThreadCpuMs() - feed0;
            // A round before midnight too, as the program's timer runs one every half hour.
            if (bMidnight && s == c_nSeconds / 4)
                db.StartSaveRound();
            Pump(int(c_nBatchSeconds * 1000 * c_dScale));
        }
        // Until the last second has arrived everywhere (a minute at most).
        const CTime32 tLast(int32_t(t0 + c_nSeconds - 1));
        QElapsedTimer wait;
        wait.start();
        auto allIn = [&] {
            const double c0 = ThreadCpuMs();
            bool bAll = true;
            for (uint32_t id : ids)
                if (db.FindRover(id)->GetLastEpochTime() != tLast)
                {
                    bAll = false;
                    break;
                }
            feedCpuMs += ThreadCpuMs() - c0;
            return bAll;
        };
        while (!allIn() && wait.elapsed() < 60000)
            Pump(20);
        db.StopHttpEngine(true);
        double roundStartMs = 0, roundFinishMs = 0;
        if (bMidnight)
        {
            // The round after midnight, as the program's timer starts it: planned here, written
            // by its worker, taken over by a queued call once every file is saved.
            const double r0 = WallMs();
            db.StartSaveRound();
            roundStartMs = WallMs() - r0;
            auto anyModified = [&] {
                for (uint32_t id : ids)
                    if (db.FindRover(id)->GetFile() && db.FindRover(id)->GetFile()->IsModified())
                        return true;
                return false;
            };
            QElapsedTimer roundWait;
            roundWait.start();
            while (anyModified() && roundWait.elapsed() < 60000)
            {
                const double e0 = WallMs();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                roundFinishMs = std::max(roundFinishMs, WallMs() - e0);
                QThread::msleep(1);
            }
        }
        db.SaveRoverFiles();
        const double cpu = CpuSeconds() - cpu0 - feedCpuMs / 1e3;
        const double load1 = Load1();
        const double rssMb = StatusKb("VmRSS") / 1024, rssPeakMb = StatusKb("VmHWM") / 1024;
        app->m_bTiming = false;
        const int64_t nPolls = fake.Control({{"op", "wait_polls"}, {"count", 0}, {"timeout", 0}}).get<int64_t>();
        // A poll holds the UI thread for the step that stored its reply and the steps after it.
        std::vector<double> pollWall, pollCpu;
        std::vector<bool> pollMidnight;
        double stepMax = 0, stepCpuMax = 0, holdMax = 0, holdCpuMax = 0;
        for (const auto& step : app->m_steps)
        {
            stepMax = std::max(stepMax, step.wallMs);
            stepCpuMax = std::max(stepCpuMax, step.cpuMs);
            if (step.bStored || !pollWall.empty())
            {
                holdMax = std::max(holdMax, step.wallMs);
                holdCpuMax = std::max(holdCpuMax, step.cpuMs);
            }
            if (step.bStored)
            {
                pollWall.push_back(0);
                pollCpu.push_back(0);
                pollMidnight.push_back(false);
            }
            if (!pollWall.empty())
            {
                pollWall.back() += step.wallMs;
                pollCpu.back() += step.cpuMs;
                if (step.bMidnight)
                    pollMidnight.back() = true;
            }
        }

        // ORVO_SOAK_POLLS set: each step and each poll's share, to see which are the slow ones.
        if (qEnvironmentVariableIsSet("ORVO_SOAK_POLLS"))
            for (size_t i = 0; i < app->m_steps.size(); ++i)
                std::fprintf(stderr, "step %zu wall %.1f cpu %.1f%s\n", i, app->m_steps[i].wallMs, app->m_steps[i].cpuMs,
                             app->m_steps[i].bStored ? " stored" : "");
        if (qEnvironmentVariableIsSet("ORVO_SOAK_POLLS"))
            for (size_t i = 0; i < pollWall.size(); ++i)
                std::fprintf(stderr, "poll %zu wall %.1f cpu %.1f%s\n", i, pollWall[i], pollCpu[i],
                             pollMidnight[i] ? " midnight" : "");
        state.PauseTiming();
        // Every record in the data files, read back from disk by a database opened anew.
        db.Close();
        if (!db.Open(dataDir, dir.filePath(QStringLiteral("area.g2n")), &error, true, nullptr))
        {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        int64_t nMissing = 0;
        for (uint32_t id : ids)
        {
            CGpsRoverInfo* pRover = db.FindRover(id);
            std::vector<CEpochFullData> stored;
            CGpsCondition all;
            all.tFrom = CTime32(int32_t(t0));
            all.tTo = tLast;
            pRover->SplitDataBlocks(all, stored);
            nMissing += c_nSeconds - int64_t(stored.size());
        }
        state.counters["records"] = double(int64_t(c_nVehicles) * c_nSeconds);
        state.counters["missing"] = double(nMissing);
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_share"] = cpu / c_nSeconds;
        state.counters["goal_ratio"] = cpu / c_nSeconds / 0.02;
        state.counters["feed_cpu_s"] = feedCpuMs / 1e3;
        state.counters["polls"] = double(nPolls);
        state.counters["polls_stored"] = double(pollWall.size());
        state.counters["ui_poll_max_ms"] = pollWall.empty() ? 0 : *std::max_element(pollWall.begin(), pollWall.end());
        state.counters["ui_poll_med_ms"] = Median(pollWall);
        state.counters["ui_poll_cpu_max_ms"] = pollCpu.empty() ? 0 : *std::max_element(pollCpu.begin(), pollCpu.end());
        state.counters["ui_poll_cpu_med_ms"] = Median(pollCpu);
        state.counters["ui_polls_over_16ms"] =
            double(std::count_if(pollWall.begin(), pollWall.end(), [](double ms) { return ms >= 16; }));
        state.counters["ui_step_max_ms"] = stepMax;
        state.counters["ui_step_cpu_max_ms"] = stepCpuMax;
        state.counters["ui_hold_max_ms"] = holdMax;
        state.counters["ui_hold_cpu_max_ms"] = holdCpuMax;
        state.counters["floor_poll_cpu_ms"] = FloorPollCpuMs(c_nVehicles);
        if (bMidnight)
        {
            double midnightMs = -1;
            for (size_t i = 0; i < pollWall.size(); ++i)
                if (pollMidnight[i])
                    midnightMs = std::max(midnightMs, pollWall[i]);
            state.counters["midnight_poll_ms"] = midnightMs;
            state.counters["round_start_ms"] = roundStartMs;
            state.counters["round_finish_ms"] = roundFinishMs;
        }
        state.counters["rss_mb"] = rssMb;
        state.counters["rss_peak_mb"] = rssPeakMb;
        state.counters["load_1m_start"] = load0;
        state.counters["load_1m_end"] = load1;
        state.counters["cores"] = double(QThread::idealThreadCount());
        if (nMissing != 0)
            state.SkipWithError("records the fake sent are missing from the data files");
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_EngineSoak)->Arg(500)->Arg(5000)->ArgName("vehicles")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
