// Soak run of the tracking engine (run by hand, not by CI): 500 vehicles reporting every second
// for ten minutes of engine time, fed to the fake service in 10-second batches while the engine
// polls on a clock scaled down 100 times. Afterwards every record the fake sent must be in the
// vehicles' data files; the counters give the process's CPU time (engine and UI thread) and
// "cpu_share", that time over the ten minutes of traffic it handled (what the program takes
// of one core at this load), with "goal_ratio" = cpu_share / 2 % (at most 1 meets the goal).

#include "trackdb/GpsDbTestSupport.h"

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
#include <sys/resource.h>

using nlohmann::json;

namespace {

constexpr int c_nVehicles = 500;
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

void BM_EngineSoak(benchmark::State& state)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_EngineSoak";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    ScopedTestKeys keys;

    for (auto _ : state)
    {
        state.PauseTiming();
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

        const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - uint32_t(c_nSeconds) - 60;
        const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
        const double cpu0 = CpuSeconds();
        state.ResumeTiming();

        db.StartHttpEngine();
        for (int s = 0; s < c_nSeconds; s += c_nBatchSeconds)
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
            Pump(int(c_nBatchSeconds * 1000 * c_dScale));
        }
        // Until the last second has arrived everywhere (a minute of engine time at most).
        const CTime32 tLast(int32_t(t0 + c_nSeconds - 1));
        QElapsedTimer wait;
        wait.start();
        auto allIn = [&] {
            for (uint32_t id : ids)
                if (db.FindRover(id)->GetLastEpochTime() != tLast)
                    return false;
            return true;
        };
        while (!allIn() && wait.elapsed() < 60000 * c_dScale * 10)
            Pump(20);
        db.StopHttpEngine(true);
        db.SaveRoverFiles();
        const double cpu = CpuSeconds() - cpu0;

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
        if (nMissing != 0)
            state.SkipWithError("records the fake sent are missing from the data files");
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_EngineSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
