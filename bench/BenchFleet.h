#pragma once
// A fleet's workspace for the benchmarks of the tracking engine's UI work: the benchmarks'
// synthetic area with "Gps/Firms.gps" of N vehicles in one group, each vehicle's data file
// holding the records of the morning (as after a restart in the middle of the day), and the
// floor of a poll's UI work.

#include "BenchCity.h"
#include "support/GpsDbTestSupport.h"

#include "history/GpsRoverFile.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>
#include <vector>

// CPU time of the calling thread, in ms.
inline double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A fixed-offset time zone whose local midnight falls at t.
inline void SetMidnightAt(time_t t)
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

// The fleet's vehicles: ids 1000 on, all with the password "pass12".
inline std::vector<uint32_t> FleetIds(int nVehicles)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < nVehicles; ++i)
        ids.push_back(uint32_t(1000 + i));
    return ids;
}

// The benchmarks' area in dir (PrepareBenchArea), its tracking database with the vehicles of
// ids, and in each vehicle's data file a fix every nStep seconds over [tFrom, tTo] (no files
// when tTo is before tFrom). The cipher keys in force afterwards read both. On failure the benchmark is skipped and false returned.
inline bool WriteFleetArea(benchmark::State& state, const QTemporaryDir& dir, const std::vector<uint32_t>& ids,
                           int32_t tFrom, int32_t tTo, int nStep)
{
    if (!PrepareBenchArea(state, dir))
        return false;
    // The map's keys, and the vehicle records' password scrambler of the test writer.
    CCipherKeys keys = BenchKeys();
    keys.stringKey = NodeTestKeys().stringKey;
    SetCipherKeys(keys);

    const QString dataDir = dir.filePath(QStringLiteral("Gps"));
    QDir().mkpath(dataDir);
    QList<QByteArray> vehicles;
    for (uint32_t id : ids)
        vehicles.push_back(Vehicle(id));
    FirmsContent content;
    content.firms = {Group(1, "Fleet", vehicles)};
    WriteFileBytes(dataDir + QStringLiteral("/Firms.gps"), FirmsFile(content));
    if (tTo < tFrom)
        return true;

    // One file of the morning made by the program, copied under every vehicle's id.
    QByteArray bytes;
    {
        const QTemporaryDir scratch;
        {
            CGpsRoverFile file(scratch.path(), 1, false);
            std::vector<CRoverMapDataItem> items;
            for (int32_t t = tFrom; t <= tTo; t += nStep)
            {
                CRoverMapDataItem r;
                r.t = uint32_t(t);
                r.lat = PackCoordinate(55.5 + double(t - tFrom) * 1e-6);
                r.lon = PackCoordinate(37.5);
                r.wValue1 = 1000;
                items.push_back(r);
            }
            if (!file.Open() ||
                !file.AddEpochs(items.data(), int(items.size()), nullptr, CTime32(tTo)) || !file.Save())
            {
                state.SkipWithError("cannot write the morning's data file");
                return false;
            }
        }
        QFile in(CGpsRoverFile::GetFileName(scratch.path(), 1, false));
        if (!in.open(QIODevice::ReadOnly))
        {
            state.SkipWithError("cannot read the morning's data file");
            return false;
        }
        bytes = in.readAll();
    }
    for (uint32_t id : ids)
    {
        std::memcpy(bytes.data() + 4, &id, 4);
        WriteFileBytes(CGpsRoverFile::GetFileName(dataDir, int32_t(id), false), bytes);
    }
    return true;
}

// The floor of a poll's UI work: every vehicle's 20 records appended to a list kept per vehicle
// (median of 5 polls, thread CPU).
inline double FloorPollCpuMs(int nVehicles)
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
