// The group summary by days and the data-file comparison over a month of records every 30 s
// (driving 08-12 and 14-18, parked otherwise; a fuel sample with every fix).
// Goals: the summary by days of 50 vehicles at most 5 s; the comparison of two month-long files
// that differ in every 100th record at most 2 s. Counters: rows and records.
//
//   build/bench_GroupRunBench

#include "BenchMain.h"
#include "RoverFileBytes.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "reports/CompareFilesDlg.h"
#include "reports/GroupRunReport.h"
#include "reports/XLEzAutomation.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <cmath>
#include <memory>

namespace {

using benchfile::Append;
using benchfile::RoverFileBytes;

constexpr int kDays = 30;
// The slot table is longer than the month: only the first kDays slots get a block.
constexpr int kSlots = 40;

// Packs degrees as whole degrees times 1,000,000 plus minutes times 10,000, rounded: 55.75 is 55
// degrees 45 minutes and gives 55450000. Adding 0.5 rounds correctly only for non-negative input.
int32_t Pack(double deg)
{
    const int whole = int(deg);
    return whole * 1000000 + int32_t((deg - whole) * 60 * 10000 + 0.5);
}

// A month's data file from its layout: 42-byte header, 40 slots of 32 bytes, day blocks of
// version 2 with their fuel samples. nChangeEvery > 0 alters every such record's speed.
QByteArray MonthFile(int32_t nId, int32_t tStart, int32_t& tEnd, int nChangeEvery, size_t& nRecords)
{
    // Entry i is the start of day i; the extra entry closes the last slot.
    std::vector<int32_t> days(kSlots + 1);
    days[0] = tStart;
    // Days are stepped by local midnight, not by 86,400 s, so the caller must set the time zone
    // before calling.
    for (int i = 1; i <= kSlots; ++i)
        days[size_t(i)] = NextLocalMidnight(CTime32(days[size_t(i) - 1])).GetTime();
    // The last second of the last filled day, handed back to the caller as the end of the period.
    tEnd = days[kDays] - 1;
    std::vector<QByteArray> blocks(kDays);
    // Distance and fuel carry over from day to day, so midnight makes no jump in either.
    double dEast = 0, dFuel = 400;
    nRecords = 0;
    for (int d = 0; d < kDays; ++d)
    {
        QByteArray recs, fuels;
        int32_t nRecs = 0, nFuels = 0;
        // A 24-hour day gives 2,880 records, so 30 such days give 86,400.
        for (int32_t t = days[size_t(d)]; t < days[size_t(d) + 1]; t += 30)
        {
            const int nSecond = t - days[size_t(d)];
            const bool bDriving =
                (nSecond >= 8 * 3600 && nSecond < 12 * 3600) || (nSecond >= 14 * 3600 && nSecond < 18 * 3600);
            if (bDriving)
            {
                dEast += 250;
                // Eight driving hours are 960 records and use 57.6 a day. The refuel below adds 6
                // on each of 10 records, 60 a day, so the level climbs slowly and never nears
                // zero.
                dFuel -= 0.06;
            }
            if (nSecond >= 13 * 3600 && nSecond < 13 * 3600 + 300)
                dFuel += 6;
            // The distance wraps at 30,000, which is 120 driving steps or one hour, so the
            // longitude stays between 37.5 and about 37.98 and jumps back to the start once per
            // driving hour.
            const double lon = 37.5 + std::fmod(dEast, 30000) / 62800;
            uint16_t v1 = bDriving ? 1620 : 0;
            // nRecords is the count before this record and runs across days, so with 100 the
            // records 0, 100, 200 and so on change, 1620 becoming 1621 and 0 becoming 1. Testing
            // for a positive value first avoids a division by zero.
            if (nChangeEvery > 0 && nRecords % size_t(nChangeEvery) == 0)
                ++v1;
            // The order and widths of these appends are the record layout, 24 bytes in all; the
            // position goes in twice, packed and as degrees times 10,000.
            Append<uint32_t>(recs, uint32_t(t));
            Append<int32_t>(recs, Pack(55.75));
            Append<int32_t>(recs, Pack(lon));
            Append<int32_t>(recs, int32_t(lon * 10000));
            Append<int32_t>(recs, 557500);
            Append<uint16_t>(recs, v1);
            Append<uint16_t>(recs, 0x8000 | 90);
            ++nRecs;
            ++nRecords;
            Append<uint32_t>(fuels, uint32_t(t));
            // The fraction is cut off, so 399.94 is stored as 399.
            Append<uint16_t>(fuels, uint16_t(std::max(0.0, dFuel)));
            ++nFuels;
        }
        QByteArray& b = blocks[size_t(d)];
        // Each count stands before its data, which is why records and fuel samples are collected
        // separately and joined here.
        Append<uint32_t>(b, 2);
        Append<int32_t>(b, nRecs);
        b += recs;
        Append<int32_t>(b, nFuels);
        b += fuels;
    }
    const QByteArray file = RoverFileBytes(nId, {tStart, tEnd, tStart, tEnd}, days, blocks, kSlots);
    return file;
}

// Workbooks go into the bench's folder and are not opened.
class CQuietWorkbooks
{
public:
    // The hooks are set through a static call and so outlast any single CXLEzAutomation. The
    // destructor puts back empty hooks, not those that were set before.
    explicit CQuietWorkbooks(const QString& dir)
    {
        CXLEzAutomation::CHooks hooks;
        hooks.strStartDir = dir;
        hooks.fnOpen = [](const QString&) { return true; };
        hooks.fnMessage = [](const QString&) {};
        CXLEzAutomation::SetHooks(hooks);
    }
    ~CQuietWorkbooks() { CXLEzAutomation::SetHooks({}); }
};

void BM_GroupSummaryByDays(benchmark::State& state)
{
    ScopedTimeZone tz{"Europe/Moscow"};
    QTemporaryDir dir;
    // Declared after the folder, so the hooks are cleared before the folder is deleted.
    CQuietWorkbooks quiet(dir.path());
    const int nVehicles = int(state.range(0));
    const int32_t tStart = CTime32(2015, 3, 1, 0, 0, 0).GetTime();
    int32_t tEnd = 0;
    size_t nRecords = 0;
    // The first vector owns the vehicles and the second lends plain pointers to the report; the
    // pointers stay valid when the owning vector grows.
    std::vector<std::unique_ptr<CGpsRoverInfo>> rovers;
    std::vector<CGpsRoverInfo*> aRovers;
    for (int v = 0; v < nVehicles; ++v)
    {
        const QString strPath = CGpsRoverFile::GetFileName(dir.path(), v + 1, false);
        // MonthFile restarts nRecords for each vehicle, so the counter set at the end is per
        // vehicle, not a total. The same number v + 1 goes into the file name, the file and m_nID.
        WriteFileBytes(strPath, MonthFile(v + 1, tStart, tEnd, 0, nRecords));
        auto p = std::make_unique<CGpsRoverInfo>();
        p->m_nID = uint32_t(v + 1);
        if (!p->OpenFile(strPath))
        {
            state.SkipWithError("a month's file did not open");
            return;
        }
        aRovers.push_back(p.get());
        rovers.push_back(std::move(p));
    }
    CGpsCondition q;
    q.bRelative = 0;
    q.tFrom = CTime32(tStart);
    q.tTo = CTime32(tEnd);
    // Writing and opening the data files is done by now, so only the workbook work is timed.
    for (auto _ : state)
    {
        CXLEzAutomation xl;
        WriteGroupRunSheet(xl, aRovers, q, true);
        xl.Quit();
    }
    state.counters["records_per_vehicle"] = double(nRecords);
}
BENCHMARK(BM_GroupSummaryByDays)->Arg(50)->Unit(benchmark::kSecond)->Iterations(1);

void BM_CompareMonthFiles(benchmark::State& state)
{
    ScopedTimeZone tz{"Europe/Moscow"};
    QTemporaryDir dir;
    CQuietWorkbooks quiet(dir.path());
    const int32_t tStart = CTime32(2015, 3, 1, 0, 0, 0).GetTime();
    int32_t tEnd = 0;
    size_t nRecords = 0;
    const QString a = dir.filePath(QStringLiteral("a.rvr")), b = dir.filePath(QStringLiteral("b.rvr"));
    WriteFileBytes(a, MonthFile(1, tStart, tEnd, 0, nRecords));
    // Same vehicle and period as the first file, with only the speed of every 100th record
    // different: 864 of 86,400.
    WriteFileBytes(b, MonthFile(1, tStart, tEnd, 100, nRecords));
    // Has to follow the MonthFile calls, which fill tEnd.
    ScopedClock clock(tEnd);
    CCompareFilesDlg dlg;
    // The fields are found by object name. findChild returns null when nothing matches and the
    // result is used at once, so renaming a field in the dialog means changing it here too.
    dlg.findChild<QLineEdit*>(QStringLiteral("edtFile1"))->setText(a);
    dlg.findChild<QLineEdit*>(QStringLiteral("edtFile2"))->setText(b);
    // Converted in local time, so the dialog gets the same midnight the files start at.
    const QDateTime d0 = QDateTime::fromSecsSinceEpoch(tStart), d1 = QDateTime::fromSecsSinceEpoch(tEnd);
    dlg.findChild<QDateEdit*>(QStringLiteral("dtpStartDate"))->setDate(d0.date());
    dlg.findChild<QTimeEdit*>(QStringLiteral("dtpStartTime"))->setTime(d0.time());
    dlg.findChild<QDateEdit*>(QStringLiteral("dtpEndDate"))->setDate(d1.date());
    dlg.findChild<QTimeEdit*>(QStringLiteral("dtpEndTime"))->setTime(d1.time());
    for (auto _ : state)
        dlg.OnOK();
    state.counters["records_per_file"] = double(nRecords);
}
BENCHMARK(BM_CompareMonthFiles)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The comparison dialog is a widget, so this needs QApplication; QGuiApplication would not do.
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
