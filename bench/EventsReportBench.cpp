// The events report's work over 50 vehicles, each with a month of fixes every 30 s (86,400
// records, 4.3 million in all) with every day an ignition on and off, a power cut of ten minutes
// and a loss of position of five minutes, all three event groups chosen, places from a geocoder
// that answers from the map alone. Goal: at most 3 s of report work in all (scans, places, cells,
// save). The history load (the month read from its data file into the map object) is counted
// apart. Counters: report_s (all vehicles), load_s (all vehicles), rows, records per vehicle.
//
//   build/bench_EventsReportBench

#include "BenchMain.h"
#include "RoverFileBytes.h"

#include "core/IProgress.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/MapEpoch.h"
#include "reports/EventsReport.h"
#include "reports/RoverReport.h"
#include "reports/XLEzAutomation.h"
#include "support/RoverHistory.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>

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

// The map's nearest name of a point, as a map lookup would give it: no internet.
class CMapOnlyGeocoder : public IPointGeocoder
{
public:
    QString GetAddressOfPoint(IMapLocator*, CGeoDict*, const QPoint& ptMap, float, float) override
    {
        return QStringLiteral("ул. Тестовая, %1").arg(ptMap.x() / 100);
    }
};

// The month's data file: 42-byte header, 40 slots of 32 bytes, day blocks of version 2.
QByteArray MonthFile(int32_t nId, int32_t tStart, int32_t& tEnd)
{
    std::vector<int32_t> days(kSlots + 1);
    days[0] = tStart;
    for (int i = 1; i <= kSlots; ++i)
        days[size_t(i)] = NextLocalMidnight(CTime32(days[size_t(i) - 1])).GetTime();
    tEnd = days[kDays] - 1;
    const auto record = [](QByteArray& b, int32_t t, int32_t lat, int32_t lon, int32_t x, int32_t y) {
        Append<uint32_t>(b, uint32_t(t));
        Append<int32_t>(b, lat);
        Append<int32_t>(b, lon);
        Append<int32_t>(b, x);
        Append<int32_t>(b, y);
        Append<uint16_t>(b, 0);
        Append<uint16_t>(b, 0);
    };
    std::vector<QByteArray> blocks(kDays);
    for (int d = 0; d < kDays; ++d)
    {
        QByteArray recs;
        int32_t nRecs = 0;
        for (int32_t t = days[size_t(d)]; t < days[size_t(d) + 1]; t += 30)
        {
            const int nSecond = t - days[size_t(d)];
            if (nSecond == 8 * 3600 || nSecond == 18 * 3600)
                record(recs, t, 0, nSecond == 8 * 3600 ? ET_IGNITION_ON : ET_IGNITION_OFF, 0, 0);
            else if (nSecond == 12 * 3600 || nSecond == 12 * 3600 + 600)
                record(recs, t, 0, nSecond == 12 * 3600 ? ET_POWER_OFF : ET_POWER_ON, 0, 0);
            else if (nSecond > 12 * 3600 && nSecond < 12 * 3600 + 600)
                continue;  // no power, no record
            else if (nSecond >= 20 * 3600 && nSecond < 20 * 3600 + 300)
                record(recs, t, 0, 0, 0, 0);  // a record without position
            else
            {
                const double lon = 37.5 + double(nSecond) / 86400 * 0.2;
                record(recs, t, Pack(55.75), Pack(lon), int32_t(lon * 10000), 557500);
            }
            ++nRecs;
        }
        QByteArray& b = blocks[size_t(d)];
        Append<uint32_t>(b, 2);
        Append<int32_t>(b, nRecs);
        b += recs;
        Append<int32_t>(b, 0);
    }

    const QByteArray file = RoverFileBytes(nId, {tStart, tEnd, 0, 0}, days, blocks, kSlots);
    return file;
}

void BM_EventsReportWork(benchmark::State& state)
{
    ScopedTimeZone tz{"Europe/Moscow"};
    QTemporaryDir dir;
    CXLEzAutomation::CHooks hooks;
    hooks.strStartDir = dir.path();
    CXLEzAutomation::SetHooks(hooks);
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
    CMapOnlyGeocoder geocoder;
    double dLoad = 0, dReport = 0;
    size_t nRecords = 0;
    int nRowsAll = 0;
    for (auto _ : state)
    {
        CXLEzAutomation xl;
        int nRow = 4;
        bool bInferred = false;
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
            CRoverReport report;
            int nRows = 0;
            CProgressStub progress;
            report.BuildEventsReport(bInferred, h.rover, q, EVENTS_POWER | EVENTS_TRACKING | EVENTS_IGNITION, xl, nRow,
                                     nRows, &progress, &geocoder, false);
            xl.SetRangeBorders(1, nRow, 4, nRow + nRows - 1);
            nRow += nRows;
            dReport += Seconds(Clock::now() - t1);
            dLoad += Seconds(t1 - t0);
            h.Track().ClearHistory();
        }
        nRowsAll = nRow - 4;
        const Clock::time_point t2 = Clock::now();
        for (int c = 1; c <= 4; ++c)
            xl.AutoFitColumn(c);
        if (!xl.SaveAs(dir.filePath(QStringLiteral("events.xlsx"))))
            state.SkipWithError("the workbook was not saved");
        xl.Quit();
        dReport += Seconds(Clock::now() - t2);
    }
    CXLEzAutomation::SetHooks({});
    const double n = double(state.iterations());
    state.counters["report_s"] = dReport / n;
    state.counters["load_s"] = dLoad / n;
    state.counters["rows"] = double(nRowsAll);
    state.counters["records_per_vehicle"] = double(nRecords);
}
BENCHMARK(BM_EventsReportWork)->Arg(50)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
