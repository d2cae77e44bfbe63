// A process storing records killed at random moments: every record whose save had returned
// success is read back exactly once, nothing else is there, and no leftover stays. The suite
// kills it 25 times; ORVO_KILLS=300 (or more) runs the long version by hand.

#include "support/RoverTestSupport.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The child program, started with posix_spawn rather than QProcess: QProcess runs its own code
// (dup2, close, signal) in the child while the child still shares this process's memory, and
// under ThreadSanitizer those calls go through the sanitizer's wrappers and change its records
// of this process, which then reports races between threads that do synchronise.
// posix_spawn's child makes its system calls directly.
class ChildProgram
{
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    ~ChildProgram()
    {
        if (IsRunning())
        {
            ::kill(m_pid, SIGKILL);
            WaitForEnd(-1);
        }
        for (int fd : {m_nOut, m_nErr})
            if (fd >= 0)
                ::close(fd);
    }

    // Output through a pipe (Read), error output into an unnamed file (ErrorOutput).
    bool Start(const QString& program, const QStringList& args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        m_nOut = out[0];
        m_nErr = ::memfd_create("child-stderr", MFD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (m_nErr >= 0)
            posix_spawn_file_actions_adddup2(&actions, m_nErr, STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t sigs;
        sigemptyset(&sigs);
        sigaddset(&sigs, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &sigs);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        const ExecArgs argv(program.toLocal8Bit(), args);
        const int rc = ::posix_spawn(&m_pid, argv.Argv()[0], &actions, &attr, argv.Argv(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }
    // What the child wrote since, waiting up to msecs for something (-1: until it comes or
    // the output ends); empty at the end of the output.
    QByteArray Read(int msecs)
    {
        char buf[4096];
        pollfd p{m_nOut, POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, msecs) == 1 ? ::read(m_nOut, buf, sizeof(buf)) : 0;
        return n > 0 ? QByteArray(buf, n) : QByteArray();
    }
    // The rest of the output of a child that has ended.
    QByteArray ReadToEnd()
    {
        QByteArray all;
        for (QByteArray part = Read(-1); !part.isEmpty(); part = Read(-1))
            all += part;
        return all;
    }
    QByteArray ErrorOutput() const
    {
        QByteArray all;
        char buf[4096];
        ssize_t n = 0;
        for (off_t pos = 0; m_nErr >= 0 && (n = ::pread(m_nErr, buf, sizeof(buf), pos)) > 0; pos += n)
            all.append(buf, n);
        return all;
    }
    bool IsRunning()
    {
        if (m_pid > 0 && ::waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }
    void Kill()
    {
        if (IsRunning())
            ::kill(m_pid, SIGKILL);
    }
    // Waits up to msecs (-1: without a limit) for the child to end; false while it runs on.
    bool WaitForEnd(int msecs)
    {
        if (msecs < 0)
        {
            if (m_pid > 0 && ::waitpid(m_pid, &m_nStatus, 0) == m_pid)
                m_pid = -1;
            return m_pid < 0;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
        while (IsRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !IsRunning();
    }
    bool ExitedNormally() const { return m_pid < 0 && WIFEXITED(m_nStatus); }
    int ExitCode() const { return WEXITSTATUS(m_nStatus); }

private:
    pid_t m_pid = -1;
    int m_nStatus = 0;
    int m_nOut = -1;
    int m_nErr = -1;
};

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
        ChildProgram child;
        ASSERT_TRUE(child.Start(QStringLiteral(ROVER_KILL_CHILD_PATH),
                                {Dir(), QString::number(kill), QString::number(nVehicles)}));
        // Let it run until it has acknowledged a random number of saves, then kill it.
        const int nAcks = 1 + int(rng() % 40);
        QByteArray out;
        while (out.count('\n') < nAcks && child.IsRunning())
            out += child.Read(5000);
        ASSERT_TRUE(child.IsRunning()) << child.ErrorOutput().toStdString();
        // A random extra moment inside the next save.
        for (uint32_t spin = rng() % 200000; spin > 0; --spin)
            asm volatile("");
        child.Kill();
        child.WaitForEnd(-1);
        out += child.ReadToEnd();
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
                f.SetJournals(m_journals);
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
        ChildProgram child;
        ASSERT_TRUE(child.Start(QStringLiteral(ROVER_KILL_CHILD_PATH),
                                {run, QStringLiteral("shift"), QStringLiteral("1234"), QString::number(nStep)}));
        ASSERT_TRUE(child.WaitForEnd(60000));
        bDone = child.ExitedNormally();
        if (bDone)
        {
            ASSERT_EQ(child.ExitCode(), 0) << ReadFileBytes(run + QStringLiteral("/child.log")).toStdString();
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
                f.SetJournals(m_journals);
                ASSERT_TRUE(f.Open());
            }
            std::vector<int32_t> lats = AllRecordLats(dir, 1234);
            std::sort(lats.begin(), lats.end());
            ASSERT_EQ(lats, expected);
            // Once the data file is opened, the program goes on storing and shifting.
            CGpsRoverFile f(dir, 1234, false);
            f.SetJournals(m_journals);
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
