// The 30-minute save round of 5,000 vehicles: each has received 60 fixes (30 minutes of 30-s
// fixes) since the last round. "ui_ms" is the time the owner's thread spends in the round (the
// plans handed to the worker, then the outcomes taken over once the worker is done);
// "worker_ms" is the worker's time to the durability point and the data files. The same
// round saved file by file on the owner's thread, as before the worker, is "serial_ui_ms".
// Both end at the same durability point: every save's journal record flushed before the
// round counts as done. Medians over the iterations.

#include "BenchMedian.h"
#include "history/GpsRoverFile.h"
#include "history/RoverSaveRound.h"
#include "support/TestSupport.h"

#include "core/Time32.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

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
            f.Open();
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
            files.back()->Open();
        }
        t = CTime32(now).GetTime() - 12 * 3600;
    }
    void AddRound()
    {
        for (auto& f : files)
            for (int k = 0; k < kFixesPerRound; ++k)
            {
                CRoverMapDataItem r;
                r.t = uint32_t(t + k * kFixSeconds);
                r.lat = 55000000 + k;
                r.lon = 37000000 + k;
                f->AddEpochs(&r, 1, nullptr, CTime32(t + k * kFixSeconds));
            }
        t += kFixesPerRound * kFixSeconds;
    }
    std::vector<CGpsRoverFile*> Files() const
    {
        std::vector<CGpsRoverFile*> v;
        for (const auto& f : files)
            v.push_back(f.get());
        return v;
    }
};

void BM_SaveRound5000(benchmark::State& state)
{
    const int32_t now = CTime32(2024, 7, 1, 23, 0, 0).m_time;
    ScopedClock clock(now);
    Fleet fleet(now);
    const std::vector<CGpsRoverFile*> files = fleet.Files();
    std::vector<double> ui, start, worker, serial;
    int nFailed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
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

        // The same round saved file by file on this thread.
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
    state.counters["serial_ui_ms"] = Median(serial);
    state.counters["failed"] = nFailed;
    state.SetLabel("durable: every journal record flushed (one sync of the file system per 128 vehicles) before its data file is written");
}
BENCHMARK(BM_SaveRound5000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
