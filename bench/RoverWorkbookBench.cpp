// The report batch's work per vehicle: 50 vehicles, each with a month of fixes every 30 s
// (driving 08-12 and 14-18, parked otherwise, ignition on and off with it), fuel samples every
// 30 s with a refuel every day and a drain every fifth night, and one temperature sensor every
// 30 s (86,400 measurement rows). Goal: at most 1 s of report work per vehicle (build, save, add
// to the archive). The history load (records into the track and its segmentation) is counted
// apart. Counters: report_s and load_s per vehicle, the workbook's size.
//
//   build/bench_RoverWorkbookBench

#include "BenchMain.h"

#include "core/ZipFile.h"
#include "history/GpsCondition.h"
#include "history/MapEpoch.h"
#include "reports/RoverWorkbook.h"
#include "reports/XLEzAutomation.h"
#include "support/RoverHistory.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A month of the vehicle's history into its track, then its trips and stops.
void LoadMonth(CTestRoverHistory& h, int32_t tStart, int nDays)
{
    CRoverTrack& track = h.Track();
    track.ClearHistory();
    const int32_t nSteps = nDays * 86400 / 30;
    track.ReserveHistory(size_t(nSteps) * 2 + size_t(nDays) * 4);
    track.m_aFuel.reserve(size_t(nSteps));
    double dEast = 0, dFuel = 400;
    bool bOn = false;
    for (int32_t i = 0; i < nSteps; ++i)
    {
        const int32_t t = tStart + i * 30;
        const int nSecond = (i * 30) % 86400;
        const int nDay = (i * 30) / 86400;
        const bool bDriving = (nSecond >= 8 * 3600 && nSecond < 12 * 3600) || (nSecond >= 14 * 3600 && nSecond < 18 * 3600);
        if (bDriving != bOn)
        {
            track.m_aHistory.push_back(MapEvent(bDriving ? ET_IGNITION_ON : ET_IGNITION_OFF, t));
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
        if (nDay % 5 == 4 && nSecond >= 2 * 3600 && nSecond < 2 * 3600 + 180)
            dFuel -= 40.0 / 6;
        CMapEpoch e = MapEvent(ET_OK, t, bDriving ? 1620 : 0);
        e.lon = float(37.5 + std::fmod(dEast, 30000) / 62800);
        e.lat = 55.75f;
        e.x = int32_t(e.lon * 10000);
        e.y = 557500;
        track.m_aHistory.push_back(e);
        track.m_aHistory.push_back(MapEvent(ET_TEMPERATURE1, t, uint16_t(int16_t(40 + (i % 120) - 60))));
        CRoverFuelLevelItem f;
        f.t = uint32_t(t);
        f.wLevel = uint16_t(std::max(0.0, dFuel));
        track.m_aFuel.push_back(f);
    }
    track.SplitIntoSegments(5, 5, nullptr, nullptr);
}

void BM_ReportBatchWork(benchmark::State& state)
{
    ScopedTimeZone tz{"Europe/Moscow"};
    QTemporaryDir dir;
    const int nVehicles = int(state.range(0));
    const int32_t tStart = CTime32(2015, 3, 1, 0, 0, 0).GetTime();
    const int nDays = 30;
    CGpsCondition q;
    q.tFrom = CTime32(tStart);
    q.tTo = CTime32(tStart + nDays * 86400 - 1);
    double dLoad = 0, dReport = 0, dWorst = 0;
    qint64 nBytes = 0;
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
            CTestRoverHistory h(uint32_t(v + 1));
            h.rover.m_nTankVolume = 400;
            const Clock::time_point t0 = Clock::now();
            LoadMonth(h, tStart, nDays);
            const Clock::time_point t1 = Clock::now();
            const QString strEntry = QStringLiteral("%1-01_03_15-30_03_15.xlsx").arg(v + 1);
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
    state.counters["workbook_MB"] = double(nBytes) / (1024 * 1024);
}
BENCHMARK(BM_ReportBatchWork)->Arg(50)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
