// Stores records for a few vehicles, saving after every batch and now and then jumping months
// ahead so that windows shift, until it is killed. After each save that returned success it
// writes "<id> <sequence>" to its output: every record up to that sequence must survive.
// Records carry their sequence number as latitude, so that the parent can count them.
//   rover_kill_child <data dir> <seed> <vehicles>
// The other mode shifts the window of one data file and kills itself at the given step (each
// disk operation but a read or a seek, as the fault hooks see them, counts from 0); it ends
// normally when the shift had fewer steps.
//   rover_kill_child <data dir> shift <id> <step>

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "history/GpsRoverFile.h"
#include "history/RoverDiskFile.h"
#include "history/RoverRoundJournalRegistry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

void Ack(int32_t id, int32_t seq)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %d\n", id, seq);
    if (::write(STDOUT_FILENO, line, size_t(n)) != n)
        std::_Exit(3);
}

int ShiftAndDie(const QString& dir, int32_t id, int nStep)
{
    int nSeen = 0;
    auto step = [&nSeen, nStep] {
        if (nSeen++ == nStep)
            ::raise(SIGKILL);
        return 0;
    };
    CGpsRoverFile file(dir, id, false);
    if (!file.Open())
        return 4;
    SetRoverIoFaultHook([&](ERoverIo op, const QString&) { return op == ERoverIo::read || op == ERoverIo::seek ? 0 : step(); });
    SetAtomicIoFaultHook([&](EAtomicIo, const QString&) { return step(); });
    return file.RearrangeData() ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (std::strcmp(argv[2], "shift") == 0)
    {
        g_strLogFile = dir + QStringLiteral("/child.log");
        return argc < 5 ? 2 : ShiftAndDie(dir, int32_t(std::atoi(argv[3])), std::atoi(argv[4]));
    }
    std::mt19937 rng(uint32_t(std::strtoul(argv[2], nullptr, 10)));
    const int nVehicles = std::atoi(argv[3]);
    g_strLogFile = dir + QStringLiteral("/child.log");
    RemoveStaleAsideFiles(dir);

    struct Vehicle
    {
        std::unique_ptr<CGpsRoverFile> file;
        int32_t seq = 0;
        int32_t t = 0;
    };
    std::vector<Vehicle> vehicles;
    vehicles.resize(size_t(nVehicles));
    const int32_t start = CTime32::GetCurrentTime().m_time;
    // Jumps stop well before the end of 32-bit time.
    const int32_t tNoJumps = CTime32(2034, 1, 1, 0, 0, 0).m_time;
    // The vehicles' files share their journals' registry, as those of a store do.
    const auto journals = std::make_shared<CRoverRoundJournalRegistry>();
    for (int v = 0; v < nVehicles; ++v)
    {
        Vehicle& x = vehicles[size_t(v)];
        x.file = std::make_unique<CGpsRoverFile>(dir, 1000 + v, false);
        x.file->SetJournals(journals);
        if (!x.file->Open())
            return 4;
        CEpochFullData last;
        if (x.file->GetLastEpoch(last))
        {
            x.seq = last.lat;
            x.t = last.GetTime().m_time;
        }
        else
            x.t = start;
    }
    for (;;)
    {
        Vehicle& x = vehicles[size_t(rng() % uint32_t(nVehicles))];
        const int32_t id = x.file->GetId();
        std::vector<CRoverMapDataItem> batch(1 + rng() % 6);
        for (CRoverMapDataItem& r : batch)
        {
            const uint32_t dice = rng() % 100;
            x.t += dice < 2 && x.t < tNoJumps ? int32_t(150 + rng() % 120) * 86400 : dice < 20 ? int32_t(rng() % 90000) : int32_t(1 + rng() % 600);
            r = {};
            r.t = uint32_t(x.t);
            r.lat = ++x.seq;
            r.lon = id;
        }
        int nHandled = 0;
        x.file->AddEpochs(batch.data(), int(batch.size()), nullptr, CTime32(x.t), &nHandled);
        if (nHandled != int(batch.size()))
            return 5;
        // Save is false when a day change or a shift has saved everything already.
        if (x.file->IsModified() && !x.file->Save())
            return 6;
        Ack(id, x.seq);
    }
}
