// Soak run of the tracking engine (run by hand, not by CI): 500 or 5,000 vehicles (the argument)
// reporting every second for ten minutes of engine time, fed to the fake service in 10-second
// batches while the engine polls on a clock scaled down 100 times. The program's own objects
// take the polls: the workspace opened as the program opens it (COrvoApp::OpenWorkspace, on the
// benchmarks' area, a local time in the middle of the day), the tree panel, which starts the
// engine as in the program, and the map view. After the ten minutes the program is restarted
// (its exit path, then the workspace opened again, which reads each vehicle's day) and another
// two minutes of traffic follow. Afterwards every record the fake sent must be in the vehicles'
// data files ("missing" 0). Counters:
//   ui_poll_cpu_max_ms, ui_poll_cpu_med_ms: the UI thread's own CPU for a whole poll that stored
//     records (the steps that store the reply, the last of which takes it whole and redraws the
//     vehicles, and the engine's short calls before them: the panel's rows, the map objects, the
//     status; the login's steps are no poll's), max and median over the polls of both phases; a
//     poll that brought no records ends with its own reply and counts in ui_empty_poll_cpu_max_ms
//     (and in polls_empty), not in the next poll; goal:
//     ui_poll_cpu_max_ms at most 8 ms at 5,000 vehicles, first_poll_cpu_ms included.
//   first_poll_cpu_ms: the first poll that stored records after the restart.
//   floor_poll_cpu_ms: the UI thread's CPU for the least a poll asks of it, each vehicle's
//     records of a poll (20 s) appended to a list of its own, as a tree or a map would take them.
//   ui_poll_max_ms, ui_poll_med_ms: the same polls' wall time; ui_polls_over_16ms: how many
//     held the UI thread 16 ms or more (wall).
//   ui_hold_cpu_max_ms, ui_hold_max_ms: the longest the UI thread was held at once by one step
//     of the polls (a reply is stored over several steps, the window painting between them);
//     ui_step_max_ms, ui_step_cpu_max_ms: the longest single step of all, the logins' included.
//     ORVO_SOAK_POLLS=1 lists every step's and every poll's share (with the seconds of records
//     the poll brought, read from the first vehicle).
//   cpu_s, cpu_share: the process's CPU time (all threads, less what this benchmark's own
//     threads spent building and sending the fake's batches and checking arrival) over the ten
//     minutes of traffic: the share of one core the program takes; goal_ratio = cpu_share / 2 %.
//   open_s: the opening after the restart (the UI thread's CPU); rss_mb, rss_peak_mb: resident
//     memory at the end and its peak; load_1m_*: the machine's load.
// ORVO_SOAK_MIDNIGHT=1: the time zone is set (a fixed offset) so that local midnight falls in the
// middle of the first phase; a save round runs at a quarter of it and another after it. Adds
// midnight_poll_ms (the largest UI share of the polls in which the first or last vehicle crossed
// midnight), round_start_ms (the round's planning on the UI thread) and round_finish_ms (the
// longest event of the UI thread while the round's worker wrote and its outcomes were taken over).
// The scaled clock keeps the polls' pattern (one poll per 20 s of traffic and its catch-up), so
// each poll carries what it would at full speed. The fake service, and the thread that makes and
// sends its batches, run on the cores the benchmark was not given (all others), as a remote
// service would not share the program's.
//
//   taskset -c 2,3 build/bench_EngineSoak --benchmark_filter=5000

#include "BenchFleet.h"

#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "mapcontent/GeoDict.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using nlohmann::json;

namespace {

constexpr int c_nSeconds = 600;        // the first phase's traffic
constexpr int c_nRestartSeconds = 120;  // after the restart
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
    const CGpsEngineSteps* m_pSteps = nullptr;  // whose replies taken whole end the polls
    struct CStep
    {
        double wallMs, cpuMs;
        bool bStored;
        bool bTaken;  // the step took its reply whole: the poll's last
        bool bMidnight;
        int nPhase;
        bool bPolling;  // after the login of its run of the program
        int32_t tFirstVehicle;  // the first vehicle's last record after the step
    };
    int32_t m_tFirstVehicle = 0;
    std::vector<CStep> m_steps;
    int m_nPhase = 0;
    bool m_bPolling = false;

    bool notify(QObject* pReceiver, QEvent* pEvent) override
    {
        if (!m_bTiming || pEvent->type() != QEvent::MetaCall ||
            !std::strstr(pReceiver->metaObject()->className(), "CSyncCallWaker"))
            return QApplication::notify(pReceiver, pEvent);
        m_bStored = m_bMidnight = false;
        const uint64_t nTaken = m_pSteps ? m_pSteps->GetStore().GetRepliesTaken() : 0;
        const double w0 = WallMs(), c0 = ThreadCpuMs();
        const bool b = QApplication::notify(pReceiver, pEvent);
        const bool bTaken = m_pSteps && m_pSteps->GetStore().GetRepliesTaken() != nTaken;
        m_steps.push_back({WallMs() - w0, ThreadCpuMs() - c0, m_bStored, bTaken, m_bMidnight, m_nPhase, m_bPolling, m_tFirstVehicle});
        return b;
    }
};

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

// The program's objects over the workspace: the application with its workspace opened, the
// tree panel (which starts the engine on its timer) and the map view.
struct CProgram
{
    std::unique_ptr<COrvoApp> app;
    std::unique_ptr<CGpsDlg> panel;
    std::unique_ptr<COrvoView> view;

    // False (the benchmark skipped) when the workspace does not open.
    bool Open(benchmark::State& state, const QTemporaryDir& dir, const QString& strServer)
    {
        theSettings.m_values.connection.strGisServer = strServer;
        theSettings.m_keys.m_baSigningKey = c_signKey;
        theSettings.m_keys.m_strSoapNamespace = c_namespace;
        app = std::make_unique<COrvoApp>();
        app->SetStartDir(dir.path());
        if (!app->OpenWorkspace(QString()) || !app->GetGpsDb())
        {
            state.SkipWithError("the workspace did not open");
            return false;
        }
        CGpsDb& db = *app->GetGpsDb();
        db.GetEngine().SetTimes(CGpsEngineTimes().Scaled(c_dScale));
        db.GetEngineSteps().m_strStartDir = dir.path();
        view.reset(app->CreateMapView(nullptr));
        panel.reset(CreateGpsDlg(*app, nullptr));
        return true;
    }
    CGpsDb& Db() const { return *app->GetGpsDb(); }
    // The program's exit: the panel's shut-down save, then the workspace.
    void Exit()
    {
        view.reset();
        panel.reset();
        app->ExitInstance();
        app.reset();
        theGeoDict.Close();
    }
};

// The cores this process was not given, when there are any (false otherwise).
bool OtherCores(cpu_set_t& own, cpu_set_t& other)
{
    CPU_ZERO(&other);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return false;
    const long nCpus = sysconf(_SC_NPROCESSORS_ONLN);
    for (int i = 0; i < nCpus && i < CPU_SETSIZE; ++i)
        if (!CPU_ISSET(i, &own))
            CPU_SET(i, &other);
    return CPU_COUNT(&other) > 0;
}

// The fake answers on the other cores: in use the service runs elsewhere, and its work for a
// poll, right before the program's, would otherwise share the program's cores and caches. The
// child takes the mask of the thread that starts it.
bool StartOffOwnCores(FakeGisProcess& fake, QString* pError)
{
    cpu_set_t own, other;
    const bool bMoved = OtherCores(own, other) && sched_setaffinity(0, sizeof other, &other) == 0;
    const bool bStarted = fake.Start(pError);
    if (bMoved)
        sched_setaffinity(0, sizeof own, &own);
    return bStarted;
}

// Waits until the engine polls (a minute at most).
bool WaitConnected(CGpsDb& db)
{
    QElapsedTimer wait;
    wait.start();
    while (db.GetConnectionState() != 2 && wait.elapsed() < 60000)
        Pump(20);
    return db.GetConnectionState() == 2;
}

void BM_EngineSoak(benchmark::State& state)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_EngineSoak";
    static char* argv[] = {name, nullptr};
    static CStepTimingApp* app = new CStepTimingApp(argc, argv);
    const int c_nVehicles = int(state.range(0));

    const bool bMidnight = qEnvironmentVariableIntValue("ORVO_SOAK_MIDNIGHT") != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Half way through the traffic, less the seconds the set-up takes; else noon then.
        const time_t tMidnight = time(nullptr) - 60 - c_nSeconds / 2;
        SetMidnightAt(bMidnight ? tMidnight : tMidnight - 12 * 3600);
        QTemporaryDir dir;
        const std::vector<uint32_t> ids = FleetIds(c_nVehicles);
        if (!WriteFleetArea(state, dir, ids, 1, 0, 1))
            return;
        g_strLogFile = dir.filePath(QStringLiteral("Orvo.log"));
        FakeGisProcess::Options options;
        options.signKey = c_signKey;
        options.strNamespace = c_namespace;
        FakeGisProcess fake(options);
        QString error;
        if (!StartOffOwnCores(fake, &error))
        {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        fake.Control({{"op", "add_trackers"}, {"ids", ids}, {"password", "pass12"}});
        const QString dataDir = dir.filePath(QStringLiteral("Gps"));

        CProgram program;
        if (!program.Open(state, dir, fake.Server()))
            return;
        // Where the program redraws the vehicles, the benchmark notes that the step stored.
        auto crossed = std::make_shared<std::array<bool, 2>>();
        auto hookStored = [&] {
            CGpsDb& db = program.Db();
            app->m_bPolling = false;
            app->m_pSteps = &db.GetEngineSteps();
            std::function<void()> fnLogin = db.GetEngineSteps().m_hooks.fnLoginDone;
            db.GetEngineSteps().m_hooks.fnLoginDone = [fnLogin] {
                app->m_bPolling = true;
                if (fnLogin)
                    fnLogin();
            };
            std::function<void()> fnProgram = db.GetEngineSteps().m_hooks.fnMapObjectsMoved;
            db.GetEngineSteps().m_hooks.fnMapObjectsMoved = [&db, fnProgram, crossed, bMidnight, tMidnight,
                                                             watched = std::array{ids.front(), ids.back()}] {
                app->m_bStored = true;
                app->m_tFirstVehicle = db.FindRover(watched[0])->GetLastEpochTime().m_time;
                if (bMidnight)
                    for (size_t i = 0; i < watched.size(); ++i)
                        if (!(*crossed)[i] && db.FindRover(watched[i])->GetLastEpochTime().m_time >= tMidnight)
                            (*crossed)[i] = app->m_bMidnight = true;
                if (fnProgram)
                    fnProgram();
            };
        };
        hookStored();
        if (!WaitConnected(program.Db()))
        {
            state.SkipWithError("the engine did not connect");
            return;
        }
        app->m_bTiming = true;
        app->m_steps.clear();
        app->m_nPhase = 0;
        const double load0 = Load1();
        double feedCpuMs = 0;

        const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - uint32_t(c_nSeconds) - 60;
        const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
        // The fake's batches are made and sent by a thread of their own on the other cores, on
        // the scaled clock, while the UI thread serves the program's events alone, as in use.
        auto feed = [&](int sFrom, int sTo, bool bRound) {
            std::atomic<int> nQueued{sFrom};  // the seconds the fake holds so far
            double feederCpuMs = 0;
            std::thread feeder([&] {
                cpu_set_t own, other;
                if (OtherCores(own, other))
                    sched_setaffinity(0, sizeof other, &other);
                const double c0 = ThreadCpuMs();
                QElapsedTimer clock;
                clock.start();
                for (int s = sFrom; s < sTo; s += c_nBatchSeconds)
                {
                    json batch = json::object();
                    for (uint32_t id : ids)
                    {
                        json items = json::array();
                        for (int k = s; k < s + c_nBatchSeconds; ++k)
                            items.push_back({t0 + uint32_t(k), lat + k, lon, k, 0});
                        batch[std::to_string(id)] = std::move(items);
                    }
                    fake.Control({{"op", "queue_positions_bulk"}, {"items_by_id", batch}});
                    nQueued = s + c_nBatchSeconds;
                    const qint64 nDue = qint64((s + c_nBatchSeconds - sFrom) * 1000 * c_dScale);
                    while (clock.elapsed() < nDue)
                        QThread::msleep(1);
                }
                feederCpuMs = ThreadCpuMs() - c0;
            });
            // A round before midnight too, as the program's timer runs one every half hour.
            bool bRoundDue = bRound;
            while (nQueued < sTo)
            {
                if (bRoundDue && nQueued > c_nSeconds / 4)
                {
                    program.Db().StartSaveRound();
                    bRoundDue = false;
                }
                Pump(5);
            }
            feeder.join();
            feedCpuMs += feederCpuMs;
        };
        // Until the last second has arrived everywhere (a minute at most).
        auto waitArrival = [&](int nSeconds) {
            const CTime32 tLast(int32_t(t0 + uint32_t(nSeconds) - 1));
            QElapsedTimer wait;
            wait.start();
            auto allIn = [&] {
                const double c0 = ThreadCpuMs();
                bool bAll = true;
                for (uint32_t id : ids)
                    if (program.Db().FindRover(id)->GetLastEpochTime() != tLast)
                    {
                        bAll = false;
                        break;
                    }
                feedCpuMs += ThreadCpuMs() - c0;
                return bAll;
            };
            while (!allIn() && wait.elapsed() < 60000)
                Pump(20);
        };
        const double cpu0 = CpuSeconds();
        state.ResumeTiming();

        feed(0, c_nSeconds, bMidnight);
        waitArrival(c_nSeconds);
        const double cpu = CpuSeconds() - cpu0 - feedCpuMs / 1e3;
        program.Db().StopHttpEngine(true);
        double roundStartMs = 0, roundFinishMs = 0;
        if (bMidnight)
        {
            // The round after midnight, as the program's timer starts it: planned here, written
            // by its worker, taken over by a queued call once every file is saved.
            CGpsDb& db = program.Db();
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
        const double load1 = Load1();

        // The restart: the program's exit, and the workspace opened again, which reads every
        // vehicle's day; then the traffic goes on.
        app->m_bTiming = false;
        app->m_pSteps = nullptr;
        program.Exit();
        const double open0 = ThreadCpuMs();
        if (!program.Open(state, dir, fake.Server()))
            return;
        const double openMs = ThreadCpuMs() - open0;
        hookStored();
        if (!WaitConnected(program.Db()))
        {
            state.SkipWithError("the engine did not connect after the restart");
            return;
        }
        app->m_nPhase = 1;
        app->m_bTiming = true;
        feed(c_nSeconds, c_nSeconds + c_nRestartSeconds, false);
        waitArrival(c_nSeconds + c_nRestartSeconds);
        program.Db().StopHttpEngine(true);
        app->m_bTiming = false;
        app->m_pSteps = nullptr;
        const double rssMb = StatusKb("VmRSS") / 1024, rssPeakMb = StatusKb("VmHWM") / 1024;
        const int64_t nPolls = fake.Control({{"op", "wait_polls"}, {"count", 0}, {"timeout", 0}}).get<int64_t>();
        // A poll holds the UI thread for the steps that store its reply, the last of which takes
        // it whole (and redraws the vehicles when it brought records), and for the engine's
        // short calls before them; the login's steps of each run of the program belong to no
        // poll. A poll without records is one of its own.
        std::vector<double> pollWall, pollCpu, emptyCpu;
        std::vector<bool> pollMidnight;
        std::vector<int> pollPhase;
        std::vector<int32_t> pollLast;
        double stepMax = 0, stepCpuMax = 0, holdMax = 0, holdCpuMax = 0;
        double accWall = 0, accCpu = 0, accHold = 0, accHoldCpu = 0;
        bool accMidnight = false, accStored = false;
        for (const auto& step : app->m_steps)
        {
            stepMax = std::max(stepMax, step.wallMs);
            stepCpuMax = std::max(stepCpuMax, step.cpuMs);
            if (!step.bPolling)
                continue;
            accWall += step.wallMs;
            accCpu += step.cpuMs;
            accHold = std::max(accHold, step.wallMs);
            accHoldCpu = std::max(accHoldCpu, step.cpuMs);
            accMidnight = accMidnight || step.bMidnight;
            accStored = accStored || step.bStored;
            if (!step.bTaken)
                continue;
            if (!accStored)
            {
                emptyCpu.push_back(accCpu);
                accWall = accCpu = accHold = accHoldCpu = 0;
                accMidnight = false;
                continue;
            }
            pollWall.push_back(accWall);
            pollCpu.push_back(accCpu);
            pollMidnight.push_back(accMidnight);
            pollPhase.push_back(step.nPhase);
            pollLast.push_back(step.tFirstVehicle);
            holdMax = std::max(holdMax, accHold);
            holdCpuMax = std::max(holdCpuMax, accHoldCpu);
            accWall = accCpu = accHold = accHoldCpu = 0;
            accMidnight = accStored = false;
        }
        const auto firstAfter = std::find(pollPhase.begin(), pollPhase.end(), 1);
        const double firstPollCpu = firstAfter == pollPhase.end() ? -1 : pollCpu[size_t(firstAfter - pollPhase.begin())];

        // ORVO_SOAK_POLLS set: each step and each poll's share, to see which are the slow ones.
        if (qEnvironmentVariableIsSet("ORVO_SOAK_POLLS"))
            for (size_t i = 0; i < app->m_steps.size(); ++i)
                std::fprintf(stderr, "step %zu phase %d wall %.1f cpu %.1f%s%s%s\n", i, app->m_steps[i].nPhase,
                             app->m_steps[i].wallMs, app->m_steps[i].cpuMs, app->m_steps[i].bStored ? " stored" : "",
                             app->m_steps[i].bTaken ? " taken" : "", app->m_steps[i].bPolling ? "" : " login");
        if (qEnvironmentVariableIsSet("ORVO_SOAK_POLLS"))
            for (size_t i = 0; i < pollWall.size(); ++i)
                std::fprintf(stderr, "poll %zu s %d wall %.1f cpu %.1f%s\n", i, i ? pollLast[i] - pollLast[i - 1] : 0, pollWall[i], pollCpu[i],
                             pollMidnight[i] ? " midnight" : "");
        state.PauseTiming();
        // Every record in the data files, read back from disk by a database opened anew.
        program.Exit();
        FakeGpsMap map;
        CGpsDb db(&map, nullptr);
        if (!db.Open(dataDir, dir.filePath(QStringLiteral("area3.g2n")), &error, true, nullptr))
        {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        const int nAll = c_nSeconds + c_nRestartSeconds;
        int64_t nMissing = 0;
        for (uint32_t id : ids)
        {
            CGpsRoverInfo* pRover = db.FindRover(id);
            std::vector<CEpochFullData> stored;
            CGpsCondition all;
            all.tFrom = CTime32(int32_t(t0));
            all.tTo = CTime32(int32_t(t0 + uint32_t(nAll) - 1));
            pRover->SplitDataBlocks(all, stored);
            nMissing += nAll - int64_t(stored.size());
        }
        db.Close();
        state.counters["records"] = double(int64_t(c_nVehicles) * nAll);
        state.counters["missing"] = double(nMissing);
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_share"] = cpu / c_nSeconds;
        state.counters["goal_ratio"] = cpu / c_nSeconds / 0.02;
        state.counters["feed_cpu_s"] = feedCpuMs / 1e3;
        state.counters["polls"] = double(nPolls);
        state.counters["polls_stored"] = double(pollWall.size());
        state.counters["polls_empty"] = double(emptyCpu.size());
        state.counters["ui_empty_poll_cpu_max_ms"] = emptyCpu.empty() ? 0 : *std::max_element(emptyCpu.begin(), emptyCpu.end());
        state.counters["ui_poll_max_ms"] = pollWall.empty() ? 0 : *std::max_element(pollWall.begin(), pollWall.end());
        state.counters["ui_poll_med_ms"] = Median(pollWall);
        state.counters["ui_poll_cpu_max_ms"] = pollCpu.empty() ? 0 : *std::max_element(pollCpu.begin(), pollCpu.end());
        state.counters["ui_poll_cpu_med_ms"] = Median(pollCpu);
        state.counters["first_poll_cpu_ms"] = firstPollCpu;
        state.counters["ui_polls_over_16ms"] =
            double(std::count_if(pollWall.begin(), pollWall.end(), [](double ms) { return ms >= 16; }));
        state.counters["ui_step_max_ms"] = stepMax;
        state.counters["ui_step_cpu_max_ms"] = stepCpuMax;
        state.counters["ui_hold_max_ms"] = holdMax;
        state.counters["ui_hold_cpu_max_ms"] = holdCpuMax;
        state.counters["floor_poll_cpu_ms"] = FloorPollCpuMs(c_nVehicles);
        state.counters["open_s"] = openMs / 1e3;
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
