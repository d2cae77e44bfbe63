// A process storing records killed at random moments: every record whose save had returned
// success is read back exactly once, nothing else is there, and no leftover stays. The suite
// kills it 25 times; ORVO_KILLS=300 (or more) runs the long version by hand.

#include "support/RoverTestSupport.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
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

// A kill at each step of a window shift (every disk operation but the reads): whichever is
// read first afterwards, the archives as the history queries list them or the data file as
// the program opens it, every record is there exactly once.
TEST_F(RoverTest, ShiftKilledAtEachStepReadsEveryRecordOnce)
{
    const int32_t now = fixture::LocalTime(2024, 3, 15, 12);
    fixture::File file;
    file.id = 1234;
    file.entries = fixture::CalendarSlots(now, 200, 400);
    std::vector<int32_t> expected;
    for (int slot : {3, 150, 199, 200, 250})
    {
        file.entries[size_t(slot)].block = fixture::Block(2, {{file.entries[size_t(slot)].t0 + 60, slot, slot}});
        expected.push_back(slot);
    }
    file.tFirst = file.entries[3].t0 + 60;
    file.tLast = file.entries[250].t0 + 60;
    const QByteArray original = fixture::Write(file);

    auto copyFolder = [](const QString& from, const QString& to) {
        for (const QString& sub : {QString(), QStringLiteral("/Archive")})
        {
            if (!QFileInfo::exists(from + sub))
                continue;
            QDir().mkpath(to + sub);
            for (const QString& name : QDir(from + sub).entryList(QDir::Files | QDir::Hidden))
                QFile::copy(from + sub + QLatin1Char('/') + name, to + sub + QLatin1Char('/') + name);
        }
    };
    int nStep = 0;
    for (bool bDone = false; !bDone; ++nStep)
    {
        SCOPED_TRACE(nStep);
        ASSERT_LT(nStep, 1000) << "the shift never ends";
        const QString run = Path(QStringLiteral("run%1").arg(nStep));
        QDir().mkpath(run);
        WriteFileBytes(run + QStringLiteral("/00001234.rvr"), original);
        QProcess child;
        child.start(QStringLiteral(ROVER_KILL_CHILD_PATH),
                    {run, QStringLiteral("shift"), QStringLiteral("1234"), QString::number(nStep)});
        ASSERT_TRUE(child.waitForFinished(60000));
        bDone = child.exitStatus() == QProcess::NormalExit;
        if (bDone)
        {
            ASSERT_EQ(child.exitCode(), 0) << ReadFileBytes(run + QStringLiteral("/child.log")).toStdString();
        }

        for (bool bArchivesFirst : {true, false})
        {
            SCOPED_TRACE(bArchivesFirst ? "archives first" : "data file first");
            const QString dir = run + (bArchivesFirst ? QStringLiteral("/a") : QStringLiteral("/d"));
            copyFolder(run, dir);
            QFile::remove(dir + QStringLiteral("/child.log"));
            if (!bArchivesFirst)
            {
                CGpsRoverFile f(dir, 1234, false);
                ASSERT_TRUE(f.Open());
            }
            std::vector<int32_t> lats = AllRecordLats(dir, 1234);
            std::sort(lats.begin(), lats.end());
            ASSERT_EQ(lats, expected);
            // Once the data file is opened, the program goes on storing and shifting.
            CGpsRoverFile f(dir, 1234, false);
            ASSERT_TRUE(f.Open());
            ASSERT_TRUE(f.RearrangeData());
            lats = AllRecordLats(dir, 1234);
            std::sort(lats.begin(), lats.end());
            ASSERT_EQ(lats, expected);
        }
        QDir(run).removeRecursively();
    }
    // The kills met the archive's steps and the data file's.
    EXPECT_GT(nStep, 10);
}
