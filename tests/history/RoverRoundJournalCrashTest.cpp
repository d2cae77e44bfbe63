// Power cuts around the periodic save round, whose records share one round journal per folder
// made durable with one flush: the journal whole, torn or damaged at any record, the data files
// with any part of the round's unflushed writes on them, a second round and the settle cut at
// each step. Opening any one file of the folder replays the journal into every file it names;
// each then holds exactly the last round whose records were whole. The rounds save one day of
// each file, or two across midnight (the day before grown in place and a new day behind it).

#include "RoverJournalFixture.h"

#include "history/RoverSaveRound.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

using namespace fixture;

namespace {

// The round journal read from its description: a 512-byte head (u32 "OVRR", u32 generation,
// u32 CRC-32C of those eight bytes), then records as a file's own journal has them, whose
// payload starts with the data file's name (u32 length, UTF-8 bytes).
struct RoundRecord
{
    QString name;
    qsizetype at = 0;
    qsizetype end = 0;
    std::vector<Piece> writes;
};

std::vector<RoundRecord> RoundRecords(const QByteArray& j)
{
    std::vector<RoundRecord> records;
    if (j.size() < kJournalHead || U32(j, 0) != 0x5252564F || Crc(j.constData(), 8) != U32(j, 8))
        return records;
    const uint32_t gen = U32(j, 4);
    qsizetype p = kJournalHead;
    while (p + 20 <= j.size() && U32(j, p) == 0x4A52564F)
    {
        const qsizetype end = p + 20 + qsizetype(U32(j, p + 4));
        if (end > j.size() || U32(j, p + 12) != gen || U32(j, p + 16) != uint32_t(records.size()) ||
            Crc(j.constData() + p + 12, end - p - 12) != U32(j, p + 8))
            break;
        RoundRecord r;
        r.at = p;
        r.end = end;
        const qsizetype nName = qsizetype(U32(j, p + 20));
        r.name = QString::fromUtf8(j.mid(p + 24, nName));
        qsizetype q = p + 24 + nName + 16;  // past device and inode
        const uint32_t n = U32(j, q + 4);
        q += 8;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t pos = U32(j, q), len = U32(j, q + 4);
            r.writes.push_back({qsizetype(pos), j.mid(q + 8, qsizetype(len))});
            q += 8 + qsizetype(len);
        }
        records.push_back(std::move(r));
        p = end;
    }
    return records;
}



} // namespace

class RoverRoundJournalCrashTest : public RoverTest, public testing::WithParamInterface<bool>
{
protected:
    // Each round crosses midnight: the first grows yesterday and begins today, the second grows
    // today and begins tomorrow.
    bool AcrossMidnight() const { return GetParam(); }

    static constexpr int kFiles = 3;
    int32_t m_now = LocalTime(2024, 3, 15, 12);
    File m_file;
    std::map<int, QByteArray> m_f0, m_f1, m_f2;  // each file before, after the first round, the second
    QByteArray m_j1, m_j2;                        // the round journal after each round
    QByteArray m_jVoid;                           // and once another writer came to file 1

    int32_t Day(int slot = 200) const { return m_file.entries[size_t(slot)].t0; }
    QString Round() const { return CRoverJournal::RoundJournalPath(Dir()); }

    void SetUp() override
    {
        RoverTest::SetUp();
        ScopedClock clock(m_now);
        m_file.entries = CalendarSlots(m_now, 200, 400);
        m_file.entries[199].block = Block(2, {{Day(199) + 60, 1, 1}});
        for (int id = 1; id <= kFiles; ++id)
        {
            m_file.id = id;
            WriteFileBytes(FilePath(id), Write(m_file));
            m_f0[id] = ReadFileBytes(FilePath(id));
        }
        std::vector<std::unique_ptr<CGpsRoverFile>> files;
        std::vector<CGpsRoverFile*> list;
        for (int id = 1; id <= kFiles; ++id)
        {
            files.push_back(NewFile(id));
            ASSERT_TRUE(files.back()->Open());
            list.push_back(files.back().get());
        }
        for (int round = 0; round < 2; ++round)
        {
            // Files of different lengths, so that records differ in size.
            for (int id = 1; id <= kFiles; ++id)
                for (int k = 10 * (round + 1); k < 10 * (round + 1) + 2 + id; ++k)
                {
                    const int32_t day = AcrossMidnight() ? Day(k < 10 * (round + 1) + 2 ? 199 + round : 200 + round) : Day();
                    const CRoverMapDataItem r = Fix(day + 60 * k, k, k);
                    ASSERT_NE(files[size_t(id - 1)]->AddEpochs(&r, 1, nullptr, CTime32(m_now)), nullptr);
                }
            CRoverSaveRound saver;
            ASSERT_EQ(saver.Start(list), kFiles);
            saver.Wait();
            ASSERT_EQ(CRoverSaveRound::FinishAll(list), 0);
            // Every record so far in its file, read back whole by a reader of its own.
            for (int id = 1; id <= kFiles; ++id)
            {
                std::vector<int32_t> expected = {1};
                for (int r = 0; r <= round; ++r)
                    for (int k = 10 * (r + 1); k < 10 * (r + 1) + 2 + id; ++k)
                        expected.push_back(k);
                EXPECT_EQ(Lats(ReadAll(Dir(), id)), expected) << id;
                CGpsRoverFile check(Dir(), id, false);
                ASSERT_TRUE(check.Open());
                QString report;
                EXPECT_TRUE(check.CheckBlocks(report)) << report.toStdString();
            }
            // The objects still hold the journal: this is what a cut now leaves.
            (round == 0 ? m_j1 : m_j2) = ReadFileBytes(Round());
            for (int id = 1; id <= kFiles; ++id)
                (round == 0 ? m_f1 : m_f2)[id] = ReadFileBytes(FilePath(id));
            // No file's own journal took a record.
            for (int id = 1; id <= kFiles; ++id)
                EXPECT_TRUE(JournalRecords(ReadFileBytes(CRoverJournal::JournalPath(FilePath(id)))).empty());
        }
        // Each record wrote the slots of the days it saved.
        for (const QByteArray& j : {m_j1, m_j2})
            for (const RoundRecord& r : RoundRecords(j))
            {
                const int nSlotWrites = int(std::count_if(r.writes.begin(), r.writes.end(),
                                                          [](const Piece& w) { return w.pos >= 42 && w.pos < 42 + 400 * 32; }));
                EXPECT_EQ(nSlotWrites, AcrossMidnight() ? 2 : 1);
            }
        // A writer of another kind comes to file 1 (a late record for an earlier day goes to the
        // whole writer): its file is flushed and voided in the journal first.
        // The writer renames a new file in; the file as the journal's records name it is kept
        // aside and put back, as a cut before that rename leaves it for the checks below.
        const QString aside = FilePath(1) + QStringLiteral(".inode");
        ASSERT_EQ(::link(QFile::encodeName(FilePath(1)).constData(), QFile::encodeName(aside).constData()), 0);
        const CRoverMapDataItem late = Fix(Day(150) + 60, 99, 99);
        ASSERT_NE(files.front()->AddEpochs(&late, 1, nullptr, CTime32(m_now)), nullptr);
        ASSERT_TRUE(files.front()->Save());
        m_jVoid = ReadFileBytes(Round());
        ASSERT_TRUE(QFile::remove(FilePath(1)));
        ASSERT_TRUE(QFile::rename(aside, FilePath(1)));
        // The owners go: nothing is written or flushed until the last of the round's files has
        // gone; the round journal then settles and goes with them.
        std::vector<QString> touched;
        SetRoverIoFaultHook([&touched](ERoverIo op, const QString& path) {
            if (op == ERoverIo::write || op == ERoverIo::flush || op == ERoverIo::truncate)
                touched.push_back(path);
            return 0;
        });
        files.front().reset();
        files[1].reset();
        EXPECT_TRUE(touched.empty());
        EXPECT_EQ(ReadFileBytes(Round()), m_jVoid);
        files.clear();
        SetRoverIoFaultHook(nullptr);
        std::sort(touched.begin(), touched.end());
        EXPECT_EQ(touched, (std::vector<QString>{FilePath(2), FilePath(3)}));
        ASSERT_FALSE(QFileInfo::exists(Round()));
        ASSERT_EQ(RoundRecords(m_j1).size(), size_t(kFiles));
        ASSERT_EQ(RoundRecords(m_j2).size(), size_t(2 * kFiles));
    }

    // Lays the files and the journal down (each file keeps its inode), opens file `first`
    // only, and checks every file's bytes.
    void Check(const std::map<int, QByteArray>& data, const QByteArray& journal, const std::map<int, QByteArray>& expected,
               int first = 1)
    {
        for (int id = 1; id <= kFiles; ++id)
            WriteFileBytes(FilePath(id), data.at(id));
        WriteFileBytes(Round(), journal);
        {
            CGpsRoverFile f(Dir(), first, false);
            ASSERT_TRUE(f.Open());
        }
        for (int id = 1; id <= kFiles; ++id)
            EXPECT_EQ(ReadFileBytes(FilePath(id)), expected.at(id)) << "file " << id;
        EXPECT_FALSE(QFileInfo::exists(Round()));
    }
};

// The first round whole in the journal: whatever part of its writes reached each file, and
// whichever file is opened first, every file gets the round.
TEST_P(RoverRoundJournalCrashTest, WholeRoundFinishesEveryFileWhicheverOpensFirst)
{
    const std::vector<RoundRecord> records = RoundRecords(m_j1);
    for (uint32_t pattern : {0u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu, 0x0F0F0F0Fu, 0x33333333u, 1u, 0x80000000u})
        for (int first = 1; first <= kFiles; ++first)
        {
            SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", opened first " << first);
            std::map<int, QByteArray> data;
            for (int id = 1; id <= kFiles; ++id)
            {
                const RoundRecord& r = records[size_t(id - 1)];
                EXPECT_EQ(r.name, QFileInfo(FilePath(id)).fileName());
                data[id] = Apply(m_f0[id], Halves(r.writes), pattern >> id | pattern << (32 - id), false, 0);
            }
            Check(data, m_j1, m_f1, first);
            // Replayed again over its own result: nothing changes.
            Check(m_f1, m_j1, m_f1, first);
            if (testing::Test::HasFailure())
                return;
        }
}

// The journal cut inside any record, or any record damaged: the records before it finish
// their files; the files of that record and the later ones were never written (the data
// files are written only after the flush) and stay as they were.
TEST_P(RoverRoundJournalCrashTest, TornOrDamagedRecordEndsTheRound)
{
    const std::vector<RoundRecord> records = RoundRecords(m_j1);
    for (size_t k = 0; k < records.size(); ++k)
    {
        const RoundRecord& r = records[k];
        std::vector<QByteArray> journals = {m_j1.left(r.at), m_j1.left(r.at + 7), m_j1.left((r.at + r.end) / 2), m_j1.left(r.end - 1)};
        for (qsizetype at : {r.at, r.at + 12, r.at + 16, r.at + 21, r.at + 30, r.end - 1})
        {
            QByteArray damaged = m_j1;
            damaged[at] = char(damaged[at] ^ 0x20);
            journals.push_back(damaged);
        }
        for (size_t c = 0; c < journals.size(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "record " << k << ", case " << c);
            std::map<int, QByteArray> data, expected;
            for (int id = 1; id <= kFiles; ++id)
            {
                const bool bBefore = size_t(id - 1) < k;
                data[id] = bBefore ? Apply(m_f0[id], Halves(records[size_t(id - 1)].writes), 0x5u, false, 0) : m_f0[id];
                expected[id] = bBefore ? m_f1[id] : m_f0[id];
            }
            Check(data, journals[c], expected, int(k % kFiles) + 1);
            if (testing::Test::HasFailure())
                return;
        }
    }
    // A head that is not whole: no record.
    QByteArray head = m_j1;
    head[5] = char(head[5] ^ 1);
    Check(m_f0, head, m_f0);
    Check(m_f0, m_j1.left(300), m_f0);
}

// Two rounds in the journal: a cut anywhere in the second round's writes gives the second
// round; a cut in its records leaves the first for the files whose second record is lost.
// The settle cut after the files' flushes (the journal still whole) changes nothing.
TEST_P(RoverRoundJournalCrashTest, SecondRoundAndTheSettleCutAtEachStep)
{
    const std::vector<RoundRecord> records = RoundRecords(m_j2);
    for (uint32_t pattern : {0u, 0xFFFFFFFFu, 0x99999999u})
    {
        std::map<int, QByteArray> data;
        for (int id = 1; id <= kFiles; ++id)
            data[id] = Apply(m_f1[id], Halves(records[size_t(kFiles + id - 1)].writes), pattern, false, 0);
        Check(data, m_j2, m_f2, 2);
    }
    // The first round's data not yet on disk either.
    Check(m_f0, m_j2, m_f2, 3);
    // Torn in the second round's record of file 2: files 1 gets round two, 2 and 3 round one.
    const RoundRecord& second = records[size_t(kFiles + 1)];
    std::map<int, QByteArray> data = m_f1, expected = m_f1;
    data[1] = m_f2[1];
    expected[1] = m_f2[1];
    Check(data, m_j2.left((second.at + second.end) / 2), expected);
    // The settle: files flushed, the journal not yet emptied; then emptied.
    Check(m_f2, m_j2, m_f2);
    Check(m_f2, QByteArray(), m_f2);
}

// A file voided in the journal (flushed, then left to other writers) keeps whatever it holds
// at a replay; the other files get their rounds.
TEST_P(RoverRoundJournalCrashTest, VoidedFileIsLeftToItsLaterWriters)
{
    const std::vector<RoundRecord> records = RoundRecords(m_jVoid);
    ASSERT_EQ(records.size(), size_t(2 * kFiles + 1));
    EXPECT_EQ(records.back().name, QFileInfo(FilePath(1)).fileName());
    EXPECT_TRUE(records.back().writes.empty());
    for (int first = 1; first <= kFiles; ++first)
    {
        std::map<int, QByteArray> data = m_f1, expected = m_f2;
        data[1] = expected[1] = m_f0[1];
        Check(data, m_jVoid, expected, first);
    }
    // Cut before the void record was whole: the file's records stand.
    Check(m_f1, m_jVoid.left(records.back().end - 1), m_f2);
}

// The log of the replay: records an interruption left are named file by file; records kept at
// an orderly exit, which closes the journal with its mark (a record head "OVRK" with no payload,
// the generation and the next sequence number), get one line for the folder. A mark that does
// not follow the last whole record is no mark. Readers that do not know it stop at it.
TEST_P(RoverRoundJournalCrashTest, AJournalKeptAtAnOrderlyExitIsToldFromAnInterruptionsInTheLog)
{
    const std::vector<RoundRecord> records = RoundRecords(m_j1);
    ASSERT_EQ(records.size(), size_t(kFiles));
    auto mark = [&](uint32_t seq) {
        QByteArray m;
        PutLE<uint32_t>(m, 0x4B52564F);
        PutLE<uint32_t>(m, 0);
        QByteArray tail;
        PutLE<uint32_t>(tail, U32(m_j1, 4));
        PutLE<uint32_t>(tail, seq);
        PutLE<uint32_t>(m, Crc(tail.constData(), tail.size()));
        return m + tail;
    };
    const QByteArray kept = m_j1.left(records.back().end) + mark(uint32_t(kFiles));
    EXPECT_EQ(RoundRecords(kept).size(), size_t(kFiles));
    const QString interrupted = QStringLiteral("saves written again after an interruption");
    const QString keptLine = QStringLiteral("round.jnl, kept at the last exit: %1 saves of %2 data files written").arg(kFiles).arg(kFiles);
    const struct
    {
        QByteArray journal;
        bool bKept;
    } cases[] = {
        {m_j1, false},
        {kept, true},
        {m_j1.left(records.back().end) + mark(uint32_t(kFiles + 1)), false},
        {m_j1.left(records[1].end) + mark(uint32_t(kFiles)), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bKept);
        ClearLog();
        const std::vector<RoundRecord> whole = RoundRecords(c.journal);
        std::map<int, QByteArray> expected = m_f0;
        for (const RoundRecord& r : whole)
        {
            for (int id = 1; id <= kFiles; ++id)
            {
                if (r.name == QFileInfo(FilePath(id)).fileName())
                    expected[id] = m_f1[id];
            }
        }
        Check(m_f0, c.journal, expected);
        const QString log = Log();
        EXPECT_EQ(log.count(interrupted), c.bKept ? 0 : int(whole.size())) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("kept at the last exit")), c.bKept ? 1 : 0) << log.toStdString();
        if (c.bKept)
        {
            EXPECT_TRUE(log.contains(keptLine)) << log.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, RoverRoundJournalCrashTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "AcrossMidnight" : "OneDay"; });

class RoverRoundJournalTest : public RoverTest
{
protected:
    int32_t m_now = LocalTime(2024, 3, 15, 12);
    File m_file;
    std::vector<std::unique_ptr<CGpsRoverFile>> m_files;

    int32_t Day(int slot = 200) const { return m_file.entries[size_t(slot)].t0; }
    void SetUp() override
    {
        RoverTest::SetUp();
        m_file.entries = CalendarSlots(m_now, 200, 400);
        m_file.entries[199].block = Block(2, {{Day(199) + 60, 1, 1}});
        for (int id = 1; id <= 20; ++id)
        {
            m_file.id = id;
            WriteFileBytes(FilePath(id), Write(m_file));
            m_files.push_back(NewFile(id));
            ASSERT_TRUE(m_files.back()->Open());
        }
    }
    void TearDown() override
    {
        m_files.clear();
        RoverTest::TearDown();
    }
    void Add(int from, int to, int only = 0)
    {
        for (int id = 1; id <= int(m_files.size()); ++id)
            if (!only || id == only)
                for (int k = from; k < to; ++k)
                {
                    const CRoverMapDataItem r = Fix(Day() + 60 * k, k, k);
                    ASSERT_NE(m_files[size_t(id - 1)]->AddEpochs(&r, 1, nullptr, CTime32(m_now)), nullptr);
                }
    }
    std::vector<CGpsRoverFile*> Files() const
    {
        std::vector<CGpsRoverFile*> v;
        for (const auto& p : m_files)
            v.push_back(p.get());
        return v;
    }
    void RunRound()
    {
        CRoverSaveRound saver;
        saver.Start(Files());
        saver.Wait();
        EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    }
};

// A round flushes one file: the round journal (and its folder once, when it is new); no data
// file and no file's own journal.
TEST_F(RoverRoundJournalTest, OneFlushPerRound)
{
    ScopedClock clock(m_now);
    QStringList flushed;
    SetRoverIoFaultHook([&flushed](ERoverIo op, const QString& path) {
        if (op == ERoverIo::flush)
            flushed.append(path);
        return 0;
    });
    const QString journal = CRoverJournal::RoundJournalPath(Dir());
    for (int round = 0; round < 3; ++round)
    {
        flushed.clear();
        Add(10 + 10 * round, 15 + 10 * round);
        RunRound();
        EXPECT_EQ(flushed, (round == 0 ? QStringList{journal, Dir()} : QStringList{journal})) << round;
    }
    SetRoverIoFaultHook(nullptr);
    for (int id = 1; id <= 20; ++id)
        EXPECT_EQ(Lats(ReadAll(Dir(), id)), (std::vector<int32_t>{1, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34})) << id;
}

// A file saved alone after a round goes to the round journal behind its round record (a
// replay keeps their order), even after its owner went and came back; an owner that goes
// flushes nothing, another kind of writer voids the file first, and the journal settles once
// the last of its files has gone.
TEST_F(RoverRoundJournalTest, SavesAfterTheRoundKeepTheirOrder)
{
    ScopedClock clock(m_now);
    Add(10, 15);
    RunRound();
    const QString round = CRoverJournal::RoundJournalPath(Dir());
    const size_t n = RoundRecords(ReadFileBytes(round)).size();
    Add(15, 18, 1);
    ASSERT_TRUE(m_files[0]->Save());
    std::vector<RoundRecord> records = RoundRecords(ReadFileBytes(round));
    ASSERT_EQ(records.size(), n + 1);
    EXPECT_EQ(records.back().name, QFileInfo(FilePath(1)).fileName());
    EXPECT_TRUE(JournalRecords(ReadFileBytes(CRoverJournal::JournalPath(FilePath(1)))).empty());

    // File 2's owner goes: nothing is flushed or written, its records stay in the round journal.
    std::vector<QString> flushed;
    SetRoverIoFaultHook([&flushed](ERoverIo op, const QString& path) {
        if (op == ERoverIo::flush || op == ERoverIo::write)
            flushed.push_back(path);
        return 0;
    });
    m_files[1].reset();
    SetRoverIoFaultHook(nullptr);
    EXPECT_TRUE(flushed.empty());
    EXPECT_EQ(RoundRecords(ReadFileBytes(round)).size(), n + 1);
    // File 1's owner goes and comes back: it takes its records in the round journal over, so
    // its saves go there behind them.
    m_files[0] = NewFile(1);
    ASSERT_TRUE(m_files[0]->Open());
    Add(18, 20, 1);
    ASSERT_TRUE(m_files[0]->Save());
    records = RoundRecords(ReadFileBytes(round));
    ASSERT_EQ(records.size(), n + 2);
    EXPECT_EQ(records.back().name, QFileInfo(FilePath(1)).fileName());
    EXPECT_TRUE(JournalRecords(ReadFileBytes(CRoverJournal::JournalPath(FilePath(1)))).empty());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1)), (std::vector<int32_t>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // File 2 comes back and is written by another kind of writer (a late record for an earlier
    // day): file 2 alone is flushed and voided in the round journal first.
    m_files[1] = NewFile(2);
    ASSERT_TRUE(m_files[1]->Open());
    const CRoverMapDataItem late = Fix(Day(150) + 60, 99, 99);
    ASSERT_NE(m_files[1]->AddEpochs(&late, 1, nullptr, CTime32(m_now)), nullptr);
    flushed.clear();
    SetRoverIoFaultHook([this, &flushed](ERoverIo op, const QString& path) {
        if (op == ERoverIo::flush && path != Dir())
            flushed.push_back(path);
        return 0;
    });
    ASSERT_TRUE(m_files[1]->Save());
    SetRoverIoFaultHook(nullptr);
    ASSERT_GE(flushed.size(), 2u);
    EXPECT_EQ(flushed[0], FilePath(2));
    EXPECT_EQ(flushed[1], round);
    records = RoundRecords(ReadFileBytes(round));
    ASSERT_EQ(records.size(), n + 3);
    EXPECT_EQ(records.back().name, QFileInfo(FilePath(2)).fileName());
    EXPECT_TRUE(records.back().writes.empty());
    EXPECT_EQ(Lats(ReadAll(Dir(), 2)), (std::vector<int32_t>{99, 1, 10, 11, 12, 13, 14}));
    // The other owners go: file 1 still holds records there, so the journal stays; once its
    // owner goes too, the journal settles and goes.
    for (size_t i = 2; i < m_files.size(); ++i)
        m_files[i].reset();
    EXPECT_TRUE(QFileInfo::exists(round));
    m_files[0].reset();
    EXPECT_FALSE(QFileInfo::exists(round));
    m_files[0] = NewFile(1);
    ASSERT_TRUE(m_files[0]->Open());
    // A later round takes the file's own records into its flushed file first.
    Add(20, 22, 1);
    CRoverSaveRound saver;
    std::vector<CGpsRoverFile*> files = {m_files[0].get()};
    EXPECT_EQ(saver.Start(files), 1);
    saver.Wait();
    EXPECT_EQ(CRoverSaveRound::FinishAll(files), 0);
    EXPECT_EQ(RoundRecords(ReadFileBytes(round)).size(), 1u);
    EXPECT_EQ(Lats(ReadAll(Dir(), 1)), (std::vector<int32_t>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
}

// Rounds whose records pass what a replay reads of a journal (lowered here) cut at every write
// and flush they make: the round journal never grows past what a replay reads, and at any cut
// a file whose data writes had begun, or whose record the journal holds, gets the round whole
// at the next Open; any other file stays as before the round. The data files are laid down as
// the cut left them, and with every write not yet flushed lost.
struct BigRoundCase
{
    const char* name;
    int nEarlier;  // records of an earlier round per file, still in the journal (0: none)
    int nFixes;    // records of the cut round per file, and 3 more for each id
    int nFirst;    // and more for file 1 in the cut round
};

class RoverRoundBatchCrashTest : public RoverTest, public testing::WithParamInterface<BigRoundCase>
{
protected:
    static constexpr int kFiles = 12;
    static constexpr uint64_t kLimit = 24u << 10;

    struct Cut
    {
        QByteArray journal;
        std::map<int, QByteArray> data;
        std::set<int> begun;      // files whose data writes had begun
        std::set<int> unflushed;  // written since their last flush
    };

    QString Round() const { return CRoverJournal::RoundJournalPath(Dir()); }
    int IdOf(const QString& path) const
    {
        for (int id = 1; id <= kFiles; ++id)
            if (path == FilePath(id))
                return id;
        return 0;
    }
};

TEST_P(RoverRoundBatchCrashTest, EveryAcknowledgedRecordSurvivesACut)
{
    const BigRoundCase& c = GetParam();
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    m_journals = std::make_shared<CRoverRoundJournalRegistry>(CRoverJournalLimits{.nMaxJournal = kLimit});
    File file;
    file.entries = CalendarSlots(now, 200, 400);
    const int32_t day = file.entries[200].t0;
    file.entries[199].block = Block(2, {{file.entries[199].t0 + 60, 1, 1}});
    std::vector<std::unique_ptr<CGpsRoverFile>> owners;
    std::vector<CGpsRoverFile*> list;
    for (int id = 1; id <= kFiles; ++id)
    {
        file.id = id;
        WriteFileBytes(FilePath(id), Write(file));
        owners.push_back(NewFile(id));
        ASSERT_TRUE(owners.back()->Open());
        list.push_back(owners.back().get());
    }
    std::map<int, std::vector<int32_t>> lats;
    auto add = [&](int from, int count, int first) {
        for (int id = 1; id <= kFiles; ++id)
            for (int k = from; k < from + count + 3 * id + (id == 1 ? first : 0); ++k)
            {
                const CRoverMapDataItem r = Fix(day + 10 * k, 1000 + k, 2000 + k * 7 % 13);
                ASSERT_NE(owners[size_t(id - 1)]->AddEpochs(&r, 1, nullptr, CTime32(now)), nullptr);
                lats[id].push_back(1000 + k);
            }
    };
    auto round = [&] {
        CRoverSaveRound saver;
        ASSERT_EQ(saver.Start(list), kFiles);
        saver.Wait();
        ASSERT_EQ(CRoverSaveRound::FinishAll(list), 0);
    };
    if (c.nEarlier > 0)
    {
        add(10, c.nEarlier, 0);
        round();
        ASSERT_GT(ReadFileBytes(Round()).size(), kJournalHead);
    }
    std::map<int, QByteArray> before, after;
    for (int id = 1; id <= kFiles; ++id)
        before[id] = ReadFileBytes(FilePath(id));
    // The earlier round's records, told apart from the cut round's.
    std::set<QByteArray> earlier;
    {
        const QByteArray j = ReadFileBytes(Round());
        for (const RoundRecord& r : RoundRecords(j))
            earlier.insert(j.mid(r.at, r.end - r.at));
    }

    // Every write and flush of the round's worker, seen just before it happens. A save the
    // round refuses is made afterwards on the owner's thread by the whole writer, whose own
    // safety is not this test's; no file's own journal grows past what a replay reads either.
    std::vector<Cut> cuts;
    std::set<int> begun, unflushed;
    qsizetype nLongestOwn = 0;
    std::mutex mutex;
    const std::thread::id owner = std::this_thread::get_id();
    SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
        if (op != ERoverIo::write && op != ERoverIo::flush)
            return 0;
        std::lock_guard lock(mutex);
        for (int id = 1; id <= kFiles; ++id)
            nLongestOwn = std::max(nLongestOwn, JournalEnd(ReadFileBytes(CRoverJournal::JournalPath(FilePath(id)))));
        if (std::this_thread::get_id() == owner)
            return 0;
        Cut cut;
        cut.journal = ReadFileBytes(Round());
        for (int id = 1; id <= kFiles; ++id)
            cut.data[id] = ReadFileBytes(FilePath(id));
        cut.begun = begun;
        cut.unflushed = unflushed;
        cuts.push_back(std::move(cut));
        if (const int id = IdOf(path))
        {
            if (op == ERoverIo::write)
            {
                begun.insert(id);
                unflushed.insert(id);
            }
            else
                unflushed.erase(id);
        }
        return 0;
    });
    add(1000, c.nFixes, c.nFirst);
    round();
    SetRoverIoFaultHook(nullptr);
    for (int id = 1; id <= kFiles; ++id)
        after[id] = ReadFileBytes(FilePath(id));
    // A record alone past the limit never enters the round: the whole writer saved its file.
    ASSERT_EQ(begun.size(), size_t(c.nFirst > 0 ? kFiles - 1 : kFiles));
    EXPECT_LE(uint64_t(nLongestOwn), kLimit);
    owners.clear();
    list.clear();
    ASSERT_FALSE(QFileInfo::exists(Round()));
    for (int id = 1; id <= kFiles; ++id)
    {
        std::vector<int32_t> expected = {1};
        expected.insert(expected.end(), lats[id].begin(), lats[id].end());
        ASSERT_EQ(Lats(ReadAll(Dir(), id)), expected) << id;
    }

    // The round's records together pass what a replay reads; the journal never does.
    std::map<QString, qsizetype> sizes;
    for (const Cut& cut : cuts)
    {
        ASSERT_LE(uint64_t(cut.journal.size()), kLimit);
        for (const RoundRecord& r : RoundRecords(cut.journal))
            if (!earlier.count(cut.journal.mid(r.at, r.end - r.at)))
                sizes[r.name] = std::max(sizes[r.name], r.end - r.at);
    }
    qsizetype nTotal = 0;
    for (const auto& [name, n] : sizes)
        nTotal += n;
    ASSERT_GT(uint64_t(nTotal), kLimit);

    for (size_t i = 0; i < cuts.size(); ++i)
    {
        const Cut& cut = cuts[i];
        std::set<int> named;
        for (const RoundRecord& r : RoundRecords(cut.journal))
            for (int id = 1; id <= kFiles; ++id)
                if (r.name == QFileInfo(FilePath(id)).fileName() && !earlier.count(cut.journal.mid(r.at, r.end - r.at)))
                    named.insert(id);
        std::map<int, QByteArray> expected;
        for (int id = 1; id <= kFiles; ++id)
            expected[id] = cut.begun.count(id) || named.count(id) ? after.at(id) : before.at(id);
        for (bool bLost : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "cut " << i << " of " << cuts.size() << (bLost ? ", unflushed writes lost" : ""));
            for (int id = 1; id <= kFiles; ++id)
                WriteFileBytes(FilePath(id), bLost && cut.unflushed.count(id) ? before.at(id) : cut.data.at(id));
            WriteFileBytes(Round(), cut.journal);
            {
                CGpsRoverFile f(Dir(), int(i % kFiles) + 1, false);
                ASSERT_TRUE(f.Open());
            }
            for (int id = 1; id <= kFiles; ++id)
                EXPECT_EQ(ReadFileBytes(FilePath(id)), expected.at(id)) << "file " << id;
            EXPECT_FALSE(QFileInfo::exists(Round()));
            if (testing::Test::HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, RoverRoundBatchCrashTest,
                         testing::Values(BigRoundCase{"OneBigRound", 0, 150, 0}, BigRoundCase{"BigRoundAfterAnother", 40, 150, 0},
                                         BigRoundCase{"RecordPastTheLimit", 0, 100, 1500}),
                         [](const testing::TestParamInfo<BigRoundCase>& info) { return std::string(info.param.name); });
