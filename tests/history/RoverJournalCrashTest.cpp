// Power cuts around a journaled save, built as the states a disk can be left in: the journal's
// record whole, torn or damaged, records of an earlier generation left behind the head of the
// journal reused in place, a checkpoint cut at each step, and the data file with any part of
// the save's unflushed writes on it. Reopening gives exactly the last completed save, or the one
// before when the last never became durable, and never anything else. The saves are made on one
// day, or across midnight (the day before grown in place and a new day behind it, in one save).

#include "RoverJournalFixture.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixture;

namespace {

std::vector<int32_t> Range(std::vector<int32_t> lats, int from, int to)
{
    for (int k = from; k < to; ++k)
        lats.push_back(k);
    return lats;
}

// The writes of every record a replay takes from the journal.
std::vector<Piece> JournalWrites(const QByteArray& journal)
{
    std::vector<Piece> writes;
    for (const JournalRecord& r : JournalRecords(journal))
        for (Piece& w : r.Writes())
            writes.push_back(std::move(w));
    return writes;
}


} // namespace

class RoverJournalCrashTest : public RoverJournalFixture
{
protected:
    // The two saves of the set-up each cross midnight: the first grows yesterday (the file's
    // last block) and begins today, the second grows today and begins tomorrow.
    virtual bool AcrossMidnight() const { return false; }

    QByteArray m_f1, m_f2;  // the file after the first save, after the second
    QByteArray m_j1, m_j2;  // the journal each save left behind, up to the end of its record
    QByteArray m_j2File;    // the second journal as a whole file (zeros behind the record)

    void SetUp() override
    {
        RoverJournalFixture::SetUp();
        ScopedClock clock(m_now);
        for (int save = 0; save < 2; ++save)
        {
            CGpsRoverFile f(Dir(), 1234, false);
            f.SetJournals(m_journals);
            ASSERT_TRUE(f.Open());
            ASSERT_NE(f.GetCachedData(CTime32(Day() + 60)), nullptr);
            Add(f, save == 0 ? 10 : 15, save == 0 ? 15 : 20);
            ASSERT_TRUE(f.Save());
            // The object still holds its journal: this is what a crash now leaves.
            const QByteArray journal = ReadFileBytes(Journal());
            (save == 0 ? m_j1 : m_j2) = journal.left(JournalEnd(journal));
            if (save == 1)
                m_j2File = journal;
            (save == 0 ? m_f1 : m_f2) = ReadFileBytes(FilePath());
        }
        ASSERT_FALSE(QFileInfo::exists(Journal()));
        ASSERT_EQ(JournalRecords(m_j1).size(), 1u);
        ASSERT_EQ(JournalRecords(m_j2).size(), 1u);
        // The slots each save wrote: one day, or the day it grew and the day it began.
        for (int save = 0; save < 2; ++save)
        {
            std::vector<int> aSlots;
            for (const Piece& w : JournalWrites(save == 0 ? m_j1 : m_j2))
                if (w.pos >= 42 && w.pos < 42 + 400 * 32)
                    aSlots.push_back(int(w.pos - 42) / 32);
            const std::vector<int> expected = AcrossMidnight() ? std::vector<int>{199 + save, 200 + save} : std::vector<int>{200};
            ASSERT_EQ(aSlots, expected) << save;
        }
    }
    // The records of both saves in one generation, as one object's journal holds them.
    QByteArray BothRecords(uint32_t gen = 1) const
    {
        JournalRecord first = JournalRecords(m_j1).front(), second = JournalRecords(m_j2).front();
        first.gen = second.gen = gen;
        second.seq = 1;
        return JournalBytes(gen, {first, second});
    }
    void Add(CGpsRoverFile& f, int from, int to) const
    {
        for (int k = from; k < to; ++k)
        {
            // Across midnight 10 to 12 go to yesterday, 13 to 17 to today, 18 and 19 to tomorrow.
            const int32_t day = AcrossMidnight() ? Day(197 + (k + 2) / 5) : Day();
            const CRoverMapDataItem r = Fix(day + 60 * k, k, k);
            ASSERT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(m_now)), nullptr);
            CRoverFuelLevelItem s;
            s.t = uint32_t(day + 60 * k + 1);
            s.wLevel = uint16_t(k);
            ASSERT_NE(f.AddFuels(&s, 1, CTime32(m_now)), nullptr);
        }
    }
    // Lays the state down (the data file keeps its inode, as after a crash), reopens it and
    // checks it against the save it must show.
    void Check(const QByteArray& data, const QByteArray& journal, const QByteArray& expected)
    {
        WriteFileBytes(FilePath(), data);
        WriteFileBytes(Journal(), journal);
        const std::vector<int32_t> lats = Lats(ReadAll(Dir(), 1234));
        EXPECT_EQ(ReadFileBytes(FilePath()), expected);
        EXPECT_EQ(lats, expected == m_f2 ? Range({1}, 10, 20) : expected == m_f1 ? Range({1}, 10, 15) : std::vector<int32_t>{1});
        EXPECT_FALSE(QFileInfo::exists(Journal()));
        QString report;
        CGpsRoverFile check(Dir(), 1234, false);
        check.SetJournals(m_journals);
        ASSERT_TRUE(check.Open());
        EXPECT_TRUE(check.CheckBlocks(report)) << report.toStdString();
    }
};

class RoverJournalSaveCrashTest : public RoverJournalCrashTest, public testing::WithParamInterface<bool>
{
protected:
    bool AcrossMidnight() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Saves, RoverJournalSaveCrashTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "AcrossMidnight" : "OneDay"; });

// A durable record: whatever part of the save reached the file, the replay finishes it.
TEST_P(RoverJournalSaveCrashTest, DurableRecordFinishesAnyPartOfItsSave)
{
    // The journal as the save left it: its head, the record, zeros written ahead of it, so that
    // the next saves overwrite blocks the file has.
    ASSERT_GT(m_j2File.size(), m_j2.size());
    EXPECT_EQ(m_j2File.size() % 4096, 0);
    EXPECT_EQ(m_j2File.mid(m_j2.size()), QByteArray(m_j2File.size() - m_j2.size(), '\0'));
    const std::vector<Piece> pieces = Halves(JournalWrites(m_j2));
    ASSERT_GE(pieces.size(), 6u);
    ASSERT_LE(pieces.size(), AcrossMidnight() ? 12u : 10u);
    // Every subset of the pieces; past 1,024 of them a spread of 1,024 distinct ones (an odd
    // factor permutes the masks) and all of them, which still gives each pair of pieces every
    // combination many times.
    const uint32_t nAll = 1u << pieces.size();
    const uint32_t nMasks = std::min(nAll, 1025u);
    for (bool bGrown : {false, true})
        for (uint32_t i = 0; i < nMasks; ++i)
        {
            const uint32_t mask = i == 1024 ? nAll - 1 : (i * 0x9E3779B1u) & (nAll - 1);
            SCOPED_TRACE(testing::Message() << "pieces " << mask << (bGrown ? ", grown" : ""));
            Check(Apply(m_f1, pieces, mask, bGrown, m_f2.size()), mask % 2 ? m_j2File : m_j2, m_f2);
            if (HasFatalFailure() || testing::Test::HasFailure())
                return;
        }
}

// Two saves in one journal (no checkpoint between them), the file before the first: the replay
// gives the second.
TEST_P(RoverJournalSaveCrashTest, TwoRecordsReplayInOrder)
{
    const QByteArray both = BothRecords();
    const qsizetype second = JournalRecords(both).back().at;
    const std::vector<Piece> first = Halves(JournalWrites(m_j1));
    for (uint32_t mask : {0u, 1u, 5u, (1u << first.size()) - 1})
    {
        SCOPED_TRACE(mask);
        Check(Apply(m_f0, first, mask, false, 0), both, m_f2);
        // A torn second record: the first save stands.
        Check(Apply(m_f0, first, mask, false, 0), both.left((second + both.size()) / 2), m_f1);
    }
}

// A record that never became durable was never followed by a write into the file: a torn,
// damaged or foreign journal leaves the file of the save before, byte for byte.
TEST_P(RoverJournalSaveCrashTest, RecordsThatAreNotWholeChangeNothing)
{
    const qsizetype r = kJournalHead;  // where the record starts
    auto changed = [&](qsizetype at, char by) {
        QByteArray j = m_j2;
        j[at] = char(j[at] ^ by);
        return j;
    };
    QByteArray longer = m_j2;
    longer[r + 4] = char(longer[r + 4] + 1);  // the payload claims one byte more than the record holds
    const QByteArray old = OldJournalBytes(JournalRecords(m_j2));
    const struct
    {
        const char* name;
        QByteArray journal;
    } cases[] = {
        {"empty", {}},
        {"one byte", m_j2.left(1)},
        {"part of the head", m_j2.left(10)},
        {"the head only", m_j2.left(r)},
        {"head and part of the record's head", m_j2.left(r + 12)},
        {"head and part of the payload", m_j2.left(r + 40)},
        {"all but the last byte", m_j2.left(m_j2.size() - 1)},
        {"a flipped byte", changed(m_j2.size() - 3, 0x40)},
        {"a length past the end", longer},
        {"another record magic", changed(r, 1)},
        {"another head magic", changed(0, 1)},
        {"a head whose checksum fails", changed(5, 1)},
        {"another generation in the record", changed(r + 12, 1)},
        {"another sequence number in the record", changed(r + 16, 1)},
        {"garbage", QByteArray(4096, char(0xA5))},
        {"zeros", QByteArray(4096, '\0')},
        {"zeros behind the head", m_j2.left(r) + QByteArray(4096, '\0')},
        {"earlier layout, all but the last byte", old.left(old.size() - 1)},
        {"earlier layout, a flipped byte", old.left(old.size() - 3) + char(old[old.size() - 3] ^ 0x40) + old.right(2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Check(m_f1, c.journal, m_f1);
    }
    // A whole record followed by garbage: the record is replayed, the rest ignored.
    Check(m_f1, m_j2 + QByteArray(100, char(0xA5)), m_f2);
    Check(m_f1, m_j2 + m_j2.mid(r, 30), m_f2);
    Check(m_f1, old + QByteArray(100, char(0xA5)), m_f2);
}

// A journal left by the version before, in its layout, is replayed the same way.
TEST_P(RoverJournalSaveCrashTest, JournalOfTheEarlierLayoutIsReplayed)
{
    const std::vector<JournalRecord> first = JournalRecords(m_j1), second = JournalRecords(m_j2);
    Check(m_f1, OldJournalBytes(second), m_f2);
    Check(m_f0, OldJournalBytes({first.front(), second.front()}), m_f2);
    const QByteArray both = OldJournalBytes({first.front(), second.front()});
    Check(m_f0, both.left(both.size() - 5), m_f1);
}

// After a checkpoint the journal is written again from its head: records of the earlier
// generation stay behind the new ones until overwritten, and are never replayed, however they
// line up; nor a record out of sequence.
TEST_P(RoverJournalSaveCrashTest, RecordsOfAnEarlierGenerationAreVoid)
{
    JournalRecord first = JournalRecords(m_j1).front(), second = JournalRecords(m_j2).front();
    // The second save in generation 3, the first save's record of generation 2 behind it with
    // the next sequence number: replaying it would take the second save's records away.
    JournalRecord stale = first;
    stale.gen = 2;
    stale.seq = 1;
    second.gen = 3;
    second.seq = 0;
    Check(m_f1, JournalBytes(3, {second, stale}), m_f2);
    // The head of the new generation reached the disk, its first record did not: the records
    // behind it (in the file already, flushed before the head was written) are not replayed.
    JournalRecord old0 = first, old1 = second;
    old0.gen = old1.gen = 2;
    old1.seq = 1;
    Check(m_f1, JournalBytes(3, {old0, old1}), m_f1);
    // The old head with the new record: not of its generation.
    Check(m_f1, JournalBytes(2, {second}), m_f1);
    // Out of sequence: a gap, a repeated number, not starting at 0.
    JournalRecord a = first, b = second;
    a.gen = b.gen = 1;
    a.seq = 0;
    b.seq = 2;
    Check(m_f0, JournalBytes(1, {a, b}), m_f1);
    b.seq = 0;
    Check(m_f0, JournalBytes(1, {a, b}), m_f1);
    a.seq = 1;
    b.seq = 2;
    Check(m_f0, JournalBytes(1, {a, b}), m_f0);
}

// Replaying is idempotent: a crash inside a replay (the journal still there, any part written
// again) and a second replay of the same journal give the same file.
TEST_P(RoverJournalSaveCrashTest, ReplayTwiceGivesTheSameFile)
{
    Check(m_f1, m_j2, m_f2);
    Check(m_f2, m_j2, m_f2);
    Check(m_f2, BothRecords(), m_f2);
}

// The journal of another vehicle's file beside this one is never written into it.
TEST_F(RoverJournalCrashTest, JournalOfAnotherFileIsDropped)
{
    File other = m_file;
    other.id = 1235;
    const QByteArray bytes = Write(other);
    WriteFileBytes(FilePath(1235), bytes);
    WriteFileBytes(Journal(1235), m_j2);
    EXPECT_EQ(Lats(ReadAll(Dir(), 1235)), (std::vector<int32_t>{1}));
    EXPECT_EQ(ReadFileBytes(FilePath(1235)), bytes);
    EXPECT_FALSE(QFileInfo::exists(Journal(1235)));
    EXPECT_TRUE(Log().contains(QStringLiteral("saves of a replaced file dropped")));
}

// A journal that cannot be replayed now (the disk full, the file not writable) stops the open:
// no writer may touch a file whose journal would later be replayed over it. The next open
// replays it.
TEST_P(RoverJournalSaveCrashTest, JournalThatCannotBeReplayedStopsTheOpen)
{
    WriteFileBytes(FilePath(), m_f1);
    WriteFileBytes(Journal(), m_j2);
    for (ERoverIo op : {ERoverIo::open, ERoverIo::write, ERoverIo::flush})
    {
        SCOPED_TRACE(int(op));
        SetRoverIoFaultHook([op](ERoverIo o, const QString& path) { return o == op && !path.endsWith(QStringLiteral(".jnl")) ? ENOSPC : 0; });
        {
            CGpsRoverFile f(Dir(), 1234, false);
            f.SetJournals(m_journals);
            EXPECT_FALSE(f.Open());
        }
        SetRoverIoFaultHook(nullptr);
        EXPECT_EQ(ReadFileBytes(Journal()), m_j2);
        EXPECT_TRUE(Log().contains(QStringLiteral("Cannot replay the journal of")));
    }
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), Range({1}, 10, 20));
    EXPECT_EQ(ReadFileBytes(FilePath()), m_f2);
    EXPECT_FALSE(QFileInfo::exists(Journal()));
}

// A journal whose file is gone is dropped: the vehicle's new file starts empty. A journal past
// the largest this program writes is read up to that size.
TEST_F(RoverJournalCrashTest, JournalWithoutItsFileOrOversized)
{
    // The file keeps its inode here, which the journal's records name.
    WriteFileBytes(FilePath(), m_f1);
    WriteFileBytes(Journal(), m_j2);
    ASSERT_TRUE(QFile(Journal()).resize(qint64(257) << 20));  // sparse: nothing is written
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), Range({1}, 10, 20));
    EXPECT_EQ(ReadFileBytes(FilePath()), m_f2);
    EXPECT_FALSE(QFileInfo::exists(Journal()));

    ASSERT_TRUE(QFile::remove(FilePath()));
    WriteFileBytes(Journal(), m_j2);
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        EXPECT_TRUE(f.Open());
    }
    EXPECT_FALSE(QFileInfo::exists(Journal()));
    EXPECT_TRUE(Log().contains(QStringLiteral("dropped: the file is gone")));
    EXPECT_TRUE(ReadAll(Dir(), 1234).empty());
}

// The durability point of a save: the record and, when the save made the journal, the folder's
// entry of it are flushed before the data file is touched; the data file itself is not flushed.
TEST_F(RoverJournalCrashTest, JournalAndItsNameAreDurableBeforeTheFileIsWritten)
{
    ScopedClock clock(m_now);
    QStringList ops;
    const QString folder = QFileInfo(FilePath()).absolutePath();
    SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
        if (op == ERoverIo::write || op == ERoverIo::flush)
            ops.append(QStringLiteral("%1 %2").arg(op == ERoverIo::write ? u"write" : u"flush",
                                                   path == folder ? u"folder" : path.endsWith(QStringLiteral(".jnl")) ? u"journal" : u"file"));
        return 0;
    });
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    ASSERT_NE(f.GetCachedData(CTime32(Day() + 60)), nullptr);
    for (int save = 0; save < 2; ++save)
    {
        SCOPED_TRACE(save);
        ops.clear();
        Add(f, 20 + 5 * save, 25 + 5 * save);
        ASSERT_TRUE(f.Save());
        QStringList expected = {QStringLiteral("write journal"), QStringLiteral("flush journal")};
        if (save == 0)
            expected.append(QStringLiteral("flush folder"));
        while (ops.size() > expected.size() && expected.size() < ops.size() && ops[expected.size()] == QStringLiteral("write file"))
            expected.append(QStringLiteral("write file"));
        EXPECT_EQ(ops.join(u", ").toStdString(), expected.join(u", ").toStdString());
        EXPECT_GE(ops.count(QStringLiteral("write file")), 3);
    }
}

// Two programs on one data folder: while one saves a file through its journal, the other's
// open neither replays nor removes that journal, and the other's saves of the file are refused
// (their records stay pending) instead of writing beside it. When the holder dies, the next open
// replays its saves.
TEST_F(RoverJournalCrashTest, AnotherProgramsLiveJournalIsLeftAlone)
{
    ScopedClock clock(m_now);
    WriteFileBytes(FilePath(), m_f1);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        bool ok = f.Open() && f.GetCachedData(CTime32(Day() + 60));
        if (ok)
        {
            Add(f, 15, 20);
            ok = f.Save();
        }
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0);  // dies holding its journal
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const QByteArray journal = ReadFileBytes(Journal());
    const QByteArray file = ReadFileBytes(FilePath());
    ASSERT_FALSE(journal.isEmpty());
    {
        CGpsRoverFile g(Dir(), 1234, false);
        g.SetJournals(m_journals);
        ASSERT_TRUE(g.Open());
        ASSERT_NE(g.GetCachedData(CTime32(Day() + 60)), nullptr);
        Add(g, 30, 32);
        EXPECT_FALSE(g.Save());
        EXPECT_TRUE(g.IsModified());
        EXPECT_EQ(ReadFileBytes(Journal()), journal);
        EXPECT_EQ(ReadFileBytes(FilePath()), file);
    }
    EXPECT_EQ(ReadFileBytes(Journal()), journal);
    EXPECT_TRUE(Log().contains(QStringLiteral("another program saves it")));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), Range({1}, 10, 20));
    EXPECT_FALSE(QFileInfo::exists(Journal()));
}

// A journal that appears after the open (left by another program's crash) and cannot be
// replayed at the first save fails that save; the records stay pending.
TEST_F(RoverJournalCrashTest, LeftoverJournalFailingAtTheFirstSaveFailsIt)
{
    ScopedClock clock(m_now);
    WriteFileBytes(FilePath(), m_f1);
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    ASSERT_NE(f.GetCachedData(CTime32(Day() + 60)), nullptr);
    Add(f, 15, 17);
    WriteFileBytes(Journal(), m_j2);
    SetRoverIoFaultHook([](ERoverIo op, const QString& path) { return op == ERoverIo::write && !path.endsWith(QStringLiteral(".jnl")) ? ENOSPC : 0; });
    EXPECT_FALSE(f.Save());
    SetRoverIoFaultHook(nullptr);
    EXPECT_TRUE(f.IsModified());
    EXPECT_EQ(ReadFileBytes(Journal()), m_j2);
}

// A file longer than any save of its journal made it was written by something else since: the
// records are dropped, not written over that.
TEST_P(RoverJournalSaveCrashTest, FileLongerThanItsJournalKnowsKeepsItsBytes)
{
    const QByteArray longer = m_f1 + QByteArray(m_f2.size() - m_f1.size() + 8, 'x');
    WriteFileBytes(FilePath(), longer);
    WriteFileBytes(Journal(), m_j2);
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        EXPECT_TRUE(f.Open());
    }
    EXPECT_EQ(ReadFileBytes(FilePath()), longer);
    EXPECT_FALSE(QFileInfo::exists(Journal()));
    EXPECT_TRUE(Log().contains(QStringLiteral("saves older than the file dropped")));
    // Exactly as long as the save left it: replayed.
    Check(m_f1 + QByteArray(m_f2.size() - m_f1.size(), 'x'), m_j2, m_f2);
}

// A record whose flush failed may still reach the disk; a journal given up after it is emptied
// durably before its name goes, so that a crash cannot bring the record back over what another
// writer saves next.
TEST_F(RoverJournalCrashTest, UnflushedRecordIsEmptiedBeforeTheJournalGoes)
{
    ScopedClock clock(m_now);
    WriteFileBytes(FilePath(), m_f1);
    QFile journal(Journal());
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        ASSERT_NE(f.GetCachedData(CTime32(Day() + 60)), nullptr);
        Add(f, 15, 20);
        SetRoverIoFaultHook([](ERoverIo op, const QString& path) { return op == ERoverIo::flush && path.endsWith(QStringLiteral(".jnl")) ? EIO : 0; });
        EXPECT_FALSE(f.Save());
        SetRoverIoFaultHook(nullptr);
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        ASSERT_GT(journal.size(), 40);
    }
    EXPECT_FALSE(QFileInfo::exists(Journal()));
    EXPECT_EQ(journal.size(), 0);
    EXPECT_EQ(ReadFileBytes(FilePath()), m_f1);
}

// One object's journal over many saves, past its limit: the data file is flushed and the
// journal written again from its head, in a new generation, over the records of the one before
// (records of one size line up exactly). Every state a power cut can leave gives the last save
// whose record was durable: right after each save's record, at each step of the checkpoint, and
// with the first write of the new generation (head and record) torn.
TEST_F(RoverJournalCrashTest, JournalReusedAcrossACheckpoint)
{
    ScopedClock clock(m_now + 86400);
    constexpr int kSaves = 20, kPerSave = 4000;  // 96 KB a record: past the limit at the 11th
    std::vector<QByteArray> files, journals{QByteArray()};
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        files.push_back(ReadFileBytes(FilePath()));
        for (int save = 0; save < kSaves; ++save)
        {
            std::vector<CRoverMapDataItem> items;
            for (int k = save * kPerSave; k < (save + 1) * kPerSave; ++k)
                items.push_back(Fix(Day() + 3600 + k, k + 2, k));
            ASSERT_NE(f.AddEpochs(items.data(), int(items.size()), nullptr, CTime32(m_now + 86400)), nullptr);
            ASSERT_TRUE(f.Save());
            journals.push_back(ReadFileBytes(Journal()));
            files.push_back(ReadFileBytes(FilePath()));
        }
    }
    auto check = [&](const QByteArray& data, const QByteArray& journal, const QByteArray& expected) {
        WriteFileBytes(FilePath(), data);
        WriteFileBytes(Journal(), journal);
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        EXPECT_EQ(ReadFileBytes(FilePath()), expected);
        EXPECT_FALSE(QFileInfo::exists(Journal()));
        QString report;
        EXPECT_TRUE(f.CheckBlocks(report)) << report.toStdString();
    };
    // Where the generation changed, and that the reused journal neither grew nor lost the
    // older records behind the new ones.
    int restart = 0;
    uint32_t gen = 0, genBefore = 0;
    for (int s = 1; s <= kSaves; ++s)
    {
        const std::vector<JournalRecord> records = JournalRecords(journals[size_t(s)], &gen);
        ASSERT_FALSE(records.empty()) << s;
        if (s > 1 && gen != genBefore)
        {
            EXPECT_EQ(restart, 0) << "one checkpoint in these saves";
            restart = s;
        }
        genBefore = gen;
    }
    ASSERT_GT(restart, 2);
    ASSERT_LT(restart, kSaves - 2);
    const QByteArray& last = journals.back();
    EXPECT_EQ(last.size(), journals[size_t(restart - 1)].size());
    const qsizetype end = JournalEnd(last);
    ASSERT_LT(end + 20, last.size());
    EXPECT_EQ(U32(last, end), 0x4A52564Fu) << "a record of the earlier generation lines up behind the last one";
    EXPECT_EQ(U32(last, end + 12), gen - 1);

    for (int s = 1; s <= kSaves; ++s)
    {
        SCOPED_TRACE(testing::Message() << "save " << s);
        // The record durable, nothing of it in the data file yet; and all of it there.
        check(files[size_t(s - 1)], journals[size_t(s)], files[size_t(s)]);
        check(files[size_t(s)], journals[size_t(s)], files[size_t(s)]);
        if (HasFailure())
            return;
    }
    const QByteArray& before = journals[size_t(restart - 1)];
    const QByteArray& after = journals[size_t(restart)];
    const QByteArray& fileBefore = files[size_t(restart - 1)];
    // The checkpoint before its data file flush: none or part of the generation's writes on
    // the file; the whole generation is replayed.
    check(files[0], before, fileBefore);
    check(files[size_t(restart / 2)], before, fileBefore);
    // Flushed, the journal as it was: written again, which changes nothing.
    check(fileBefore, before, fileBefore);
    // The new generation's first write (head and record) torn at the head and in the record.
    const qsizetype recordEnd = JournalEnd(after);
    const std::vector<Piece> pieces = {{0, after.left(kJournalHead)},
                                       {kJournalHead, after.mid(kJournalHead, (recordEnd - kJournalHead) / 2)},
                                       {(kJournalHead + recordEnd) / 2, after.mid((kJournalHead + recordEnd) / 2, recordEnd - (kJournalHead + recordEnd) / 2)}};
    for (uint32_t mask = 0; mask < 8; ++mask)
    {
        SCOPED_TRACE(testing::Message() << "torn head and record " << mask);
        check(fileBefore, Apply(before, pieces, mask, false, 0), mask == 7 ? files[size_t(restart)] : fileBefore);
    }
}

// The checkpoint past the journal's limit: the data file is flushed after the save's writes
// and before the next record (with the new generation's head) is written.
TEST_F(RoverJournalCrashTest, CheckpointFlushesTheFileBeforeTheNextHead)
{
    ScopedClock clock(m_now + 86400);
    QStringList ops;
    SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
        const bool bJournal = path.endsWith(QStringLiteral(".jnl"));
        if (op == ERoverIo::write || op == ERoverIo::flush)
            ops.append(QStringLiteral("%1 %2").arg(op == ERoverIo::write ? u"write" : u"flush",
                                                   bJournal ? u"journal" : path == FilePath() ? u"file" : u"folder"));
        return 0;
    });
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        for (int save = 0; save < 14; ++save)
        {
            std::vector<CRoverMapDataItem> items;
            for (int k = save * 4000; k < (save + 1) * 4000; ++k)
                items.push_back(Fix(Day() + 3600 + k, k + 2, k));
            ASSERT_NE(f.AddEpochs(items.data(), int(items.size()), nullptr, CTime32(m_now + 86400)), nullptr);
            ops.append(QStringLiteral("save"));
            ASSERT_TRUE(f.Save());
        }
    }
    SetRoverIoFaultHook(nullptr);
    const qsizetype flush = ops.indexOf(QStringLiteral("flush file"));
    ASSERT_GT(flush, 0) << ops.join(u", ").toStdString();
    // Behind the last write of the file in that save, before the next save's journal write.
    EXPECT_EQ(ops[flush - 1], QStringLiteral("write file"));
    EXPECT_EQ(ops.mid(flush + 1, 2), (QStringList{QStringLiteral("save"), QStringLiteral("write journal")}));
    EXPECT_EQ(ops.count(QStringLiteral("flush file")), 2) << "one checkpoint in the saves, one when the object goes";
}
