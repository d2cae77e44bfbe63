// Saves that only append to the file's last day go through the journal: the file they leave is
// the one a whole rewrite of the day gives, and a process that dies between the journal and
// the data file loses no saved record.

#include "RoverJournalFixture.h"

#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixture;

class RoverJournalTest : public RoverJournalFixture
{
protected:
    // Stores lats [from, to) one minute apart from t on, with a fuel sample every fifth.
    static void Add(CGpsRoverFile& f, int32_t t, int from, int to, int32_t now)
    {
        for (int k = from; k < to; ++k)
        {
            const CRoverMapDataItem r = Fix(t + 60 * k, k, k);
            ASSERT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(now)), nullptr);
            if (k % 5 == 0)
            {
                CRoverFuelLevelItem s;
                s.t = uint32_t(t + 60 * k + 1);
                s.wLevel = uint16_t(k);
                ASSERT_NE(f.AddFuels(&s, 1, CTime32(now)), nullptr);
            }
        }
    }
    // Runs fn in a child process that ends without any clean-up, as a killed program does.
    static void InDyingChild(const std::function<void()>& fn)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            fn();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
};

// After each tail save the file holds exactly the bytes a whole rewrite of the day writes.
TEST_F(RoverJournalTest, TailSavesWriteWhatAWholeRewriteWrites)
{
    ScopedClock clock(m_now);
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    std::vector<int32_t> expected = {1};
    // Today's day in three saves, then the next day (a new block behind it) in two.
    const struct
    {
        int slot, from, to;
    } steps[] = {{200, 10, 13}, {200, 13, 20}, {200, 20, 21}, {201, 30, 35}, {201, 35, 36}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.from);
        Add(f, Day(step.slot), step.from, step.to, m_now + 86400);
        ASSERT_TRUE(f.Save());
        for (int k = step.from; k < step.to; ++k)
            expected.push_back(k);
        EXPECT_TRUE(QFileInfo::exists(CRoverJournal::JournalPath(FilePath())));
        const QByteArray tail = ReadFileBytes(FilePath());

        // The same day rewritten whole by a second object.
        {
            CGpsRoverFile g(Dir(), 1234, false);
            ASSERT_TRUE(g.Open());
            CGpsRoverFile::CCachedData* day = g.GetCachedData(CTime32(Day(step.slot) + 60));
            ASSERT_NE(day, nullptr);
            EXPECT_EQ(day->nStoredEpochs, int32_t(day->aEpochs.size()));
            day->bModified = true;
            day->nStoredEpochs = -1;
            ASSERT_TRUE(g.Save());
        }
        EXPECT_EQ(ReadFileBytes(FilePath()), tail);
        EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), expected);
        QString report;
        CGpsRoverFile check(Dir(), 1234, false);
        ASSERT_TRUE(check.Open());
        EXPECT_TRUE(check.CheckBlocks(report)) << report.toStdString();
    }
    EXPECT_EQ(f.LastTime().m_time, Day(201) + 60 * 35);
}

// Only its store's registry makes a file's journal: a file given none saves every change with
// the whole writer and leaves no journal, its own or its folder's round journal, behind.
TEST_F(RoverJournalTest, AFileWithoutItsStoresRegistrySavesWithoutAJournal)
{
    ScopedClock clock(m_now);
    {
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        Add(f, Day(200), 10, 13, m_now);
        ASSERT_TRUE(f.Save());
        EXPECT_FALSE(QFileInfo::exists(Journal()));
        Add(f, Day(200), 13, 15, m_now);
        ASSERT_TRUE(f.Save());
        EXPECT_FALSE(QFileInfo::exists(Journal()));
    }
    EXPECT_FALSE(QFileInfo::exists(CRoverJournal::RoundJournalPath(Dir())));
    std::vector<int32_t> expected = {1};
    for (int k = 10; k < 15; ++k)
        expected.push_back(k);
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), expected);
}

// A process that dies inside a save: wherever it stops, every save that returned success is
// read back, and the journal is used up by the next Open.
TEST_F(RoverJournalTest, DyingInsideASaveLosesNoSavedRecord)
{
    ScopedClock clock(m_now);
    struct Case
    {
        const char* name;
        ERoverIo op;
        bool journal;  // the failing operation is on the journal, else on the data file
        int nth;       // which such operation of the last save fails
        bool lastSaveKept;
    } cases[] = {
        {"journal write", ERoverIo::write, true, 1, false},
        {"count of the day", ERoverIo::write, false, 1, true},
        {"appended records", ERoverIo::write, false, 2, true},
        {"header", ERoverIo::write, false, 3, true},
        {"slot", ERoverIo::write, false, 4, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFileBytes(FilePath(), Write(m_file));
        QFile::remove(CRoverJournal::JournalPath(FilePath()));
        InDyingChild([&] {
            CGpsRoverFile f(Dir(), 1234, false);
            f.SetJournals(m_journals);
            if (!f.Open())
                ::_exit(2);
            Add(f, Day(200), 10, 15, m_now);
            if (!f.Save())
                ::_exit(3);
            Add(f, Day(200), 15, 20, m_now);
            int seen = 0;
            SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
                const bool onJournal = path.endsWith(QStringLiteral(".jnl"));
                return op == c.op && onJournal == c.journal && ++seen == c.nth ? ENOSPC : 0;
            });
            if (f.Save())
                ::_exit(4);
            ::_exit(0);
        });
        EXPECT_TRUE(QFileInfo::exists(CRoverJournal::JournalPath(FilePath())));
        std::vector<int32_t> expected = {1, 10, 11, 12, 13, 14};
        if (c.lastSaveKept)
            expected.insert(expected.end(), {15, 16, 17, 18, 19});
        {
            CGpsRoverFile f(Dir(), 1234, false);
            f.SetJournals(m_journals);
            ASSERT_TRUE(f.Open());
            QString report;
            EXPECT_TRUE(f.CheckBlocks(report)) << report.toStdString();
        }
        EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), expected);
        EXPECT_FALSE(QFileInfo::exists(CRoverJournal::JournalPath(FilePath())));
    }
}

// A torn last record is not applied; a journal of another file (a copy, a file swapped in) is
// dropped, never written into the file now under the name.
TEST_F(RoverJournalTest, TornOrForeignJournalsChangeNothing)
{
    ScopedClock clock(m_now);
    const QString journal = CRoverJournal::JournalPath(FilePath());
    QByteArray after10, journalAfter15;
    InDyingChild([&] {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        // A child: a failure shows in its exit status.
        if (!f.Open())
            ::_exit(1);
        Add(f, Day(200), 10, 15, m_now);
        ::_exit(f.Save() ? 0 : 1);
    });
    after10 = ReadFileBytes(FilePath());
    InDyingChild([&] {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        if (!f.Open())  // replays and empties the journal first
            ::_exit(1);
        f.GetCachedData(CTime32(Day(200) + 60));
        Add(f, Day(200), 15, 20, m_now);
        ::_exit(f.Save() ? 0 : 1);
    });
    journalAfter15 = ReadFileBytes(journal);
    ASSERT_GT(journalAfter15.size(), 40);

    // The data file as before the last save, its journal record cut short.
    WriteFileBytes(FilePath(), after10);
    WriteFileBytes(journal, journalAfter15.left(JournalEnd(journalAfter15) - 7));
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), (std::vector<int32_t>{1, 10, 11, 12, 13, 14}));
    EXPECT_EQ(ReadFileBytes(FilePath()), after10);
    EXPECT_FALSE(QFileInfo::exists(journal));

    // The whole record beside a file that is not the one it was written for.
    // Written beside and renamed over, so that it cannot take the old file's inode number.
    WriteFileBytes(FilePath() + QStringLiteral(".new"), after10);
    ASSERT_EQ(::rename(qPrintable(FilePath() + QStringLiteral(".new")), qPrintable(FilePath())), 0);
    WriteFileBytes(journal, journalAfter15);
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), (std::vector<int32_t>{1, 10, 11, 12, 13, 14}));
    EXPECT_EQ(ReadFileBytes(FilePath()), after10);
    EXPECT_TRUE(Log().contains(QStringLiteral("saves of a replaced file dropped")));
}

// A failed tail save keeps its records pending, and the next one stores them once.
TEST_F(RoverJournalTest, FullDiskKeepsTheRecordsPending)
{
    ScopedClock clock(m_now);
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    Add(f, Day(200), 10, 12, m_now);
    ASSERT_TRUE(f.Save());
    Add(f, Day(200), 12, 14, m_now);
    SetRoverWriteBudget(10);
    EXPECT_FALSE(f.Save());
    SetRoverWriteBudget(-1);
    EXPECT_TRUE(f.IsModified());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), (std::vector<int32_t>{1, 10, 11}));
    ASSERT_TRUE(f.Save());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), (std::vector<int32_t>{1, 10, 11, 12, 13}));
}

// A data write that fails part-way through a later save of an object puts back the bytes the
// save before left (kept from that save, not read again): the file is as before, byte for
// byte, the records stay pending, and the next save stores them.
TEST_F(RoverJournalTest, FailedWriteOfALaterSavePutsTheFileBack)
{
    ScopedClock clock(m_now);
    for (int failAt = 1; failAt <= 4; ++failAt)
    {
        SCOPED_TRACE(failAt);
        WriteFileBytes(FilePath(), m_f0);
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        Add(f, Day(200), 10, 15, m_now);
        ASSERT_TRUE(f.Save());
        Add(f, Day(200), 15, 18, m_now);
        ASSERT_TRUE(f.Save());
        const QByteArray before = ReadFileBytes(FilePath());
        Add(f, Day(200), 18, 21, m_now);
        int writes = 0;
        SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
            return op == ERoverIo::write && !path.endsWith(QStringLiteral(".jnl")) && ++writes == failAt ? EIO : 0;
        });
        EXPECT_FALSE(f.Save());
        SetRoverIoFaultHook(nullptr);
        EXPECT_EQ(writes, failAt);
        EXPECT_EQ(ReadFileBytes(FilePath()), before);
        EXPECT_TRUE(f.IsModified());
        ASSERT_TRUE(f.Save());
        std::vector<int32_t> expected = {1};
        for (int k = 10; k < 21; ++k)
            expected.push_back(k);
        EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), expected);
    }
}

// Saves whose records together pass what a replay reads of a journal (lowered here): a record
// that would end past it goes behind a new head once the data file is flushed, so a cut in any
// save's data writes loses no saved record.
TEST_F(RoverJournalTest, JournalStaysWithinWhatAReplayReads)
{
    ScopedClock clock(m_now);
    constexpr uint64_t kLimit = 6u << 10;
    m_journals = std::make_shared<CRoverRoundJournalRegistry>(CRoverJournalLimits{.nMaxJournal = kLimit});
    struct Cut
    {
        QByteArray data, journal;
        std::vector<int32_t> expected;
    };
    std::vector<Cut> cuts;
    std::vector<int32_t> saved = {1}, saving;
    std::map<std::pair<uint32_t, uint32_t>, qsizetype> records;  // by generation and sequence
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
            if (op == ERoverIo::write && path == FilePath())
                cuts.push_back({ReadFileBytes(FilePath()), ReadFileBytes(Journal()), saving});
            return 0;
        });
        for (int step = 0; step < 12; ++step)
        {
            Add(f, Day(200), 10 + 30 * step, 40 + 30 * step, m_now);
            saving = saved;
            for (int k = 10 + 30 * step; k < 40 + 30 * step; ++k)
                saving.push_back(k);
            ASSERT_TRUE(f.Save());
            saved = saving;
        }
        SetRoverIoFaultHook(nullptr);
    }
    ASSERT_FALSE(cuts.empty());
    for (size_t i = 0; i < cuts.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Cut& cut = cuts[i];
        ASSERT_LE(uint64_t(JournalEnd(cut.journal)), kLimit);
        for (const JournalRecord& r : JournalRecords(cut.journal))
            records[{r.gen, r.seq}] = r.end - r.at;
        WriteFileBytes(FilePath(), cut.data);
        WriteFileBytes(Journal(), cut.journal);
        EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), cut.expected);
        EXPECT_FALSE(QFileInfo::exists(Journal()));
    }
    qsizetype nTotal = 0;
    for (const auto& [key, n] : records)
        nTotal += n;
    EXPECT_GT(uint64_t(nTotal), kLimit);
}
