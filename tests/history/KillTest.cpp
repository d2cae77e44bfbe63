// A process storing records killed at random moments: every record whose save had returned
// success is read back exactly once, nothing else is there, and no leftover stays. The suite
// kills it 25 times; ORVO_KILLS=300 (or more) runs the long version by hand.

#include "RoverTestSupport.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QProcess>
#include <map>
#include <random>
#include <set>
#include <signal.h>

namespace {

// The sequence numbers of every record of one vehicle: data file and archives, read only.
std::vector<int32_t> Sequences(const QString& dir, int32_t id)
{
    return AllRecordLats(dir, id);
}

} // namespace

TEST_F(RoverTest, KilledWriterLosesNoSavedRecordAndDuplicatesNone)
{
    const int nKills = qEnvironmentVariableIsSet("ORVO_KILLS") ? qEnvironmentVariableIntValue("ORVO_KILLS") : 25;
    const int nVehicles = 3;
    std::mt19937 rng(12345);
    std::map<int32_t, int32_t> acked;
    for (int kill = 0; kill < nKills; ++kill)
    {
        SCOPED_TRACE(kill);
        QProcess child;
        child.start(QStringLiteral(ROVER_KILL_CHILD_PATH), {Dir(), QString::number(kill), QString::number(nVehicles)});
        ASSERT_TRUE(child.waitForStarted());
        // Let it run until it has acknowledged a random number of saves, then kill it.
        const int nAcks = 1 + int(rng() % 40);
        QByteArray out;
        while (out.count('\n') < nAcks && child.state() == QProcess::Running)
        {
            child.waitForReadyRead(5000);
            out += child.readAllStandardOutput();
        }
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        // A random extra moment inside the next save.
        for (uint32_t spin = rng() % 200000; spin > 0; --spin)
            asm volatile("");
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        out += child.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
        {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                acked[parts[0].toInt()] = std::max(acked[parts[0].toInt()], parts[1].toInt());
        }

        // The next start of the program: stale aside files go, interrupted shifts are undone.
        RemoveStaleAsideFiles(Dir());
        for (int v = 0; v < nVehicles; ++v)
        {
            const int32_t id = 1000 + v;
            {
                CGpsRoverFile f(Dir(), id, false);
                ASSERT_TRUE(f.Open());
            }
            std::vector<int32_t> seqs = Sequences(Dir(), id);
            std::sort(seqs.begin(), seqs.end());
            ASSERT_TRUE(std::adjacent_find(seqs.begin(), seqs.end()) == seqs.end()) << "a record is read twice, vehicle " << id;
            // Records come in sequence: what is there is 1..n, with n at least the acknowledged.
            for (size_t k = 0; k < seqs.size(); ++k)
                ASSERT_EQ(seqs[k], int32_t(k + 1)) << "vehicle " << id;
            ASSERT_GE(int32_t(seqs.size()), acked[id]) << "vehicle " << id;
        }
        for (const QString& folder : {Dir(), Dir() + QStringLiteral("/Archive")})
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                ASSERT_FALSE(IsAsideFileName(name)) << name.toStdString();
    }
    int32_t total = 0;
    for (const auto& [id, seq] : acked)
        total += seq;
    EXPECT_GT(total, nKills);
}
