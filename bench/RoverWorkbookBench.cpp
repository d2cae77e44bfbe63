// The report batch's work per vehicle: 50 vehicles, each with a month of fixes every 30 s
// (driving 08-12 and 14-18, parked otherwise, ignition on and off with it), fuel samples every
// 30 s with a refuel every day and a drain every fifth night, and one temperature sensor every
// 30 s (86,400 measurement rows). Goal: at most 1 s of report work per vehicle (build, save, add
// to the archive). The history load (the query read from the month's data file into the map
// object, segmented) is counted apart. Counters: report_s (mean), report_worst_s and load_s per
// vehicle, the workbook's size; build_s, the same workbook built but not saved, and save_s,
// what the save and the archive entry add, with report_per_save = report_s / save_s (goal: at
// most 3).
//
// BM_DemoVehicleMonth: one vehicle of the demo workspace (the demo city's map and names
// dictionary, a month of trips and stops along its streets), the month loaded and its workbook
// made as the report batch makes it. load_s: the month's load (its stops named); build_s: the
// workbook built unsaved right after it, its own tables' places searched as the batch's saved
// one searches them; save_s: the same workbook saved less the same built unsaved once more
// (both with every place known, so that the difference is the save alone); total_s = load +
// build + save and workbook_per_save = total / save (goal: at most 3). Then the places
// searched (all told and in the load), answered from the cache and the stops named. Arg 0: every place searched anew
// (before the cache), 1: each spot once. load1 is the machine's load while it ran.
//
//   build/bench_RoverWorkbookBench

#include "BenchLoad.h"
#include "BenchMain.h"
#include "BenchWorkspace.h"
#include "RoverFileBytes.h"

#include "core/Log.h"
#include "core/Rc5Crypter.h"
#include "core/ZipFile.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/MapEpoch.h"
#include "history/PlaceCache.h"
#include "history/RoverTrack.h"
#include "mapcontent/GeoDict.h"
#include "reports/RoverReport.h"
#include "shell/OrvoApp.h"
#include "support/RoverHistory.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>

namespace {

using benchfile::Append;
using benchfile::RoverFileBytes;

using Clock = std::chrono::steady_clock;

constexpr int kDays = 30;
constexpr int kSlots = 40;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

int32_t Pack(double deg)
{
    const int whole = int(deg);
    return whole * 1000000 + int32_t((deg - whole) * 60 * 10000 + 0.5);
}

// The month's data file from its layout: 42-byte header, 40 slots of 32 bytes, day blocks of
// version 2 with their fuel samples.
QByteArray MonthFile(int32_t nId, int32_t tStart, int32_t& tEnd)
{
    std::vector<int32_t> days(kSlots + 1);
    days[0] = tStart;
    for (int i = 1; i <= kSlots; ++i)
        days[size_t(i)] = NextLocalMidnight(CTime32(days[size_t(i) - 1])).GetTime();
    tEnd = days[kDays] - 1;
    const auto record = [](QByteArray& b, int32_t t, int32_t lat, int32_t lon, int32_t x, int32_t y, uint16_t v1) {
        Append<uint32_t>(b, uint32_t(t));
        Append<int32_t>(b, lat);
        Append<int32_t>(b, lon);
        Append<int32_t>(b, x);
        Append<int32_t>(b, y);
        Append<uint16_t>(b, v1);
        Append<uint16_t>(b, 0);
    };
    std::vector<QByteArray> blocks(kDays);
    double dEast = 0, dFuel = 400;
    bool bOn = false;
    for (int d = 0; d < kDays; ++d)
    {
        QByteArray recs, fuels;
        int32_t nRecs = 0, nFuels = 0;
        for (int32_t t = days[size_t(d)]; t < days[size_t(d) + 1]; t += 30)
        {
            const int nSecond = t - days[size_t(d)];
            const bool bDriving =
                (nSecond >= 8 * 3600 && nSecond < 12 * 3600) || (nSecond >= 14 * 3600 && nSecond < 18 * 3600);
            if (bDriving != bOn)
            {
                record(recs, t, 0, bDriving ? ET_IGNITION_ON : ET_IGNITION_OFF, 0, 0, 0);
                ++nRecs;
                bOn = bDriving;
            }
            if (bDriving)
            {
                dEast += 250;
                dFuel -= 0.06;
            }
            // A refuel of 60 l over five minutes at 13:00, a drain of 40 l over three minutes at
            // 02:00 every fifth night.
            if (nSecond >= 13 * 3600 && nSecond < 13 * 3600 + 300)
                dFuel += 6;
            if (d % 5 == 4 && nSecond >= 2 * 3600 && nSecond < 2 * 3600 + 180)
                dFuel -= 40.0 / 6;
            const double lon = 37.5 + std::fmod(dEast, 30000) / 62800;
            record(recs, t, Pack(55.75), Pack(lon), int32_t(lon * 10000), 557500, bDriving ? 1620 : 0);
            record(recs, t, 0, ET_TEMPERATURE1, 0, 0, uint16_t(int16_t(40 + (t / 30) % 120 - 60)));
            nRecs += 2;
            Append<uint32_t>(fuels, uint32_t(t));
            Append<uint16_t>(fuels, uint16_t(std::max(0.0, dFuel)));
            ++nFuels;
        }
        QByteArray& b = blocks[size_t(d)];
        Append<uint32_t>(b, 2);
        Append<int32_t>(b, nRecs);
        b += recs;
        Append<int32_t>(b, nFuels);
        b += fuels;
    }

    const QByteArray file = RoverFileBytes(nId, {tStart, tEnd, tStart, tEnd}, days, blocks, kSlots);
    return file;
}

void BM_ReportBatchWork(benchmark::State& state)
{
    ScopedTimeZone tz{"Europe/Moscow"};
    QTemporaryDir dir;
    const int nVehicles = int(state.range(0));
    const int32_t tStart = CTime32(2015, 3, 1, 0, 0, 0).GetTime();
    int32_t tEnd = 0;
    const QString strData = CGpsRoverFile::GetFileName(dir.path(), 1, false);
    WriteFileBytes(strData, MonthFile(1, tStart, tEnd));
    CGpsCondition q;
    q.bRelative = 0;
    q.m_nCheck = 1;
    q.tFrom = CTime32(tStart);
    q.tTo = CTime32(tEnd);
    double dLoad = 0, dReport = 0, dWorst = 0, dBuild = 0;
    qint64 nBytes = 0;
    size_t nRecords = 0, nSegments = 0;
    for (auto _ : state)
    {
        CZipFile zip;
        if (!zip.CreateArchive(dir.filePath(QStringLiteral("batch.zip"))))
        {
            state.SkipWithError("no archive");
            return;
        }
        for (int v = 0; v < nVehicles; ++v)
        {
            // Every vehicle reads the same month.
            CTestRoverHistory h(1);
            if (!h.rover.OpenFile(strData))
            {
                state.SkipWithError("the month's file did not open");
                return;
            }
            const Clock::time_point t0 = Clock::now();
            h.rover.LoadCondition(&q, true, nullptr);
            const Clock::time_point t1 = Clock::now();
            nRecords = h.Track().m_aHistory.size();
            nSegments = h.Track().m_aSegments.size();
            const QString strEntry = QStringLiteral("%1-01_03_15-31_03_15.xlsx").arg(v + 1);
            const QString strPath = dir.filePath(strEntry);
            CRoverReport report;
            if (!report.BuildWorkbook(h.rover, q, false, &strPath, nullptr) || !zip.AddFile(strPath, strEntry))
            {
                state.SkipWithError("a workbook was not made");
                return;
            }
            nBytes = QFileInfo(strPath).size();
            QFile::remove(strPath);
            const Clock::time_point t2 = Clock::now();
            // The same workbook built and dropped unsaved.
            if (!report.BuildWorkbook(h.rover, q, false, nullptr, nullptr))
            {
                state.SkipWithError("a workbook was not built");
                return;
            }
            dBuild += Seconds(Clock::now() - t2);
            h.Track().ClearHistory();
            dLoad += Seconds(t1 - t0);
            dReport += Seconds(t2 - t1);
            dWorst = std::max(dWorst, Seconds(t2 - t1));
        }
        if (!zip.Close())
            state.SkipWithError("the archive was not written");
    }
    const double n = double(nVehicles) * double(state.iterations());
    state.counters["report_s"] = dReport / n;
    state.counters["report_worst_s"] = dWorst;
    state.counters["load_s"] = dLoad / n;
    state.counters["build_s"] = dBuild / n;
    state.counters["save_s"] = (dReport - dBuild) / n;
    state.counters["report_per_save"] = dReport > dBuild ? dReport / (dReport - dBuild) : 0;
    state.counters["records"] = double(nRecords);
    state.counters["segments"] = double(nSegments);
    state.counters["workbook_MB"] = double(nBytes) / (1024 * 1024);
}
BENCHMARK(BM_ReportBatchWork)->Arg(50)->Unit(benchmark::kSecond)->Iterations(1);

// The demo workspace with a month of history, written once per process.
const QTemporaryDir& DemoMonthDir(int64_t now, QString& error)
{
    static const QTemporaryDir dir;
    static bool bWritten = false;
    if (!bWritten)
    {
        DemoWorkspaceParams params;
        params.historyDays = 31;
        params.now = now;
        params.vehicles = 2;
        params.trackers = 1;
        if (!WriteDemoWorkspace(dir.path(), params, &error))
            return dir;
        bWritten = true;
    }
    return dir;
}

void BM_DemoVehicleMonth(benchmark::State& state)
{
    ScopedTimeZone tz{"Europe/Moscow"};
    const int64_t now = CTime32(2015, 4, 1, 12, 0, 0).GetTime();
    CTime32::SetClock([now] { return int32_t(now); });
    QString error;
    const QTemporaryDir& dir = DemoMonthDir(now, error);
    if (!error.isEmpty())
    {
        state.SkipWithError(qPrintable(error));
        return;
    }
    SetCipherKeys(DemoCipherKeys());
    g_strLogFile = dir.filePath(QStringLiteral("Orvo.log"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const bool bCached = state.range(0) != 0;
    {
        COrvoApp app;
        if (!OpenBenchWorkspace(state, app, dir))
            return;
        uint32_t nId = 0;
        const QJsonArray vehicles =
            QJsonDocument::fromJson(ReadFileBytes(dir.filePath(QStringLiteral("demo/vehicles.json")))).array();
        for (const auto& v : vehicles)
            if (v.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("vehicle"))
            {
                nId = uint32_t(v.toObject().value(QStringLiteral("id")).toInteger());
                break;
            }
        CGpsRoverInfo* pRover = app.GetGpsDb() ? app.GetGpsDb()->FindRover(nId) : nullptr;
        if (!pRover || !pRover->GetVisObject())
        {
            state.SkipWithError("no demo vehicle");
            app.ExitInstance();
            return;
        }
        CRoverTrack& track = *pRover->GetTrack();
        CGpsCondition q;
        q.bRelative = 0;
        q.m_nCheck = 1;
        q.tTo = NextLocalMidnight(CTime32(int32_t(now))) - CTimeSpan32(1);
        q.tFrom = CTime32(int32_t(now - 30 * 86400));
        const QString strPath = dir.filePath(QStringLiteral("month.xlsx"));
        double dLoad = 0, dBuild = 0, dSave = 0;
        size_t nSearched = 0, nLoadSearched = 0, nHits = 0, nStops = 0, nNamed = 0, nRecords = 0;
        int nRuns = 0;
        for (auto _ : state)
        {
            // Before the cache: one that keeps nothing stands for the whole run, the workbook's own
            // included.
            CPlaceCache places(bCached);
            const CPlaceCache::CScope scope(places);
            const Clock::time_point t0 = Clock::now();
            pRover->LoadCondition(&q, true, nullptr);
            const Clock::time_point t1 = Clock::now();
            nLoadSearched = places.Searched();
            CRoverReport report;
            if (!report.BuildWorkbook(*pRover, q, false, nullptr, nullptr))
            {
                state.SkipWithError("the workbook was not built");
                break;
            }
            const Clock::time_point t2 = Clock::now();
            if (!report.BuildWorkbook(*pRover, q, false, &strPath, nullptr))
            {
                state.SkipWithError("the workbook was not made");
                break;
            }
            const Clock::time_point t3 = Clock::now();
            if (!report.BuildWorkbook(*pRover, q, false, nullptr, nullptr))
            {
                state.SkipWithError("the workbook was not built again");
                break;
            }
            const Clock::time_point t4 = Clock::now();
            dLoad += Seconds(t1 - t0);
            dBuild += Seconds(t2 - t1);
            dSave += Seconds(t3 - t2) - Seconds(t4 - t3);
            nSearched = places.Searched();
            nHits = places.Hits();
            nRecords = track.m_aHistory.size();
            nStops = nNamed = 0;
            for (const CTrajSegment& s : track.m_aSegments)
                if (s.eType != CTrajSegment::TS_MOVE)
                {
                    ++nStops;
                    nNamed += !s.strGeoName.isEmpty();
                }
            QFile::remove(strPath);
            track.ClearHistory();
            ++nRuns;
        }
        app.ExitInstance();
        theGeoDict.Close();
        const double n = std::max(1, nRuns);
        const double dTotal = (dLoad + dBuild + dSave) / n;
        state.counters["load_s"] = dLoad / n;
        state.counters["build_s"] = dBuild / n;
        state.counters["save_s"] = dSave / n;
        state.counters["total_s"] = dTotal;
        state.counters["workbook_per_save"] = dSave > 0 ? dTotal / (dSave / n) : 0;
        state.counters["records"] = double(nRecords);
        state.counters["stops"] = double(nStops);
        state.counters["stops_named"] = double(nNamed);
        state.counters["places_searched"] = double(nSearched);
        state.counters["places_searched_in_load"] = double(nLoadSearched);
        state.counters["places_cached"] = double(nHits);
        state.counters["load1"] = Load1();
    }
    CTime32::SetClock(nullptr);
}
BENCHMARK(BM_DemoVehicleMonth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
