// The periodic save of many files on a worker: the owner's thread reads the histories and
// stores new records while the worker writes, and a failed save keeps its records.

#include "RoverJournalFixture.h"

#include "history/RoverSaveRound.h"

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace fixture;

namespace {

// Holds the worker at its first write into a data file until released.
class Gate
{
public:
    int Hook(ERoverIo op, const QString& path)
    {
        if (op != ERoverIo::write || !path.endsWith(QStringLiteral(".rvr")))
            return 0;
        std::unique_lock lock(m_mutex);
        if (m_bPassed)
            return 0;
        m_bReached = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_bOpen; });
        m_bPassed = true;
        return 0;
    }
    void WaitReached()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bReached; });
    }
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReached = false;
    bool m_bOpen = false;
    bool m_bPassed = false;
};

} // namespace

class RoverSaveRoundTest : public RoverTest
{
protected:
    static constexpr int kFiles = 20;
    int32_t m_now = LocalTime(2024, 3, 15, 12);
    File m_file;
    std::vector<std::unique_ptr<CGpsRoverFile>> m_files;

    void SetUp() override
    {
        RoverTest::SetUp();
        m_file.entries = CalendarSlots(m_now, 200, 400);
        m_file.entries[199].block = Block(2, {{Day(199) + 60, 1, 1}});
        for (int id = 1; id <= kFiles; ++id)
        {
            m_file.id = id;
            WriteFileBytes(FilePath(id), Write(m_file));
        }
    }
    void TearDown() override
    {
        m_files.clear();
        RoverTest::TearDown();
    }
    int32_t Day(int slot) const { return m_file.entries[size_t(slot)].t0; }
    // Opens every file and stores lats [from, to) on today.
    void OpenAndAdd(int from, int to)
    {
        for (int id = 1; id <= kFiles; ++id)
        {
            m_files.push_back(NewFile(id));
            ASSERT_TRUE(m_files.back()->Open());
        }
        Add(from, to);
    }
    void Add(int from, int to, int only = 0)
    {
        for (int id = 1; id <= kFiles; ++id)
            if (!only || id == only)
                for (int k = from; k < to; ++k)
                {
                    const CRoverMapDataItem r = Fix(Day(200) + 60 * k, k, k);
                    ASSERT_NE(m_files[size_t(id - 1)]->AddEpochs(&r, 1, nullptr, CTime32(m_now)), nullptr);
                }
    }
    // Today's records 10 to 40 in every file, a save of the first one handed out, its day (and
    // where the day's records lie) and how many more records move that day to more room.
    struct CSaveOut
    {
        std::shared_ptr<CRoverTailSave> save;
        CGpsRoverFile::CCachedData* day = nullptr;
        const CEpochFullData* pBefore = nullptr;
        int nMore = 0;
    };
    void HandOutFirstSave(CSaveOut& out)
    {
        OpenAndAdd(10, 40);
        out.save = m_files[0]->PrepareSave();
        ASSERT_TRUE(out.save);
        out.day = m_files[0]->GetCachedData(CTime32(Day(200) + 30));
        ASSERT_NE(out.day, nullptr);
        out.pBefore = out.day->aEpochs.data();
        out.nMore = int(out.day->aEpochs.capacity() - out.day->aEpochs.size()) + 1;
    }
    std::vector<CGpsRoverFile*> Files() const
    {
        std::vector<CGpsRoverFile*> files;
        for (const auto& p : m_files)
            files.push_back(p.get());
        return files;
    }
    static std::vector<int32_t> Range(std::vector<int32_t> head, int from, int to)
    {
        for (int k = from; k < to; ++k)
            head.push_back(k);
        return head;
    }
};

// While the worker is held inside the round and then runs on, the owner reads a history from
// its object and from a fresh one, and stores more records: every read is whole and the
// records stored meanwhile stay for the next save.
TEST_F(RoverSaveRoundTest, HistoryStaysReadableDuringTheRound)
{
    ScopedClock clock(m_now);
    OpenAndAdd(10, 40);
    auto gate = std::make_shared<Gate>();
    SetRoverIoFaultHook([gate](ERoverIo op, const QString& path) { return gate->Hook(op, path); });

    CRoverSaveRound round;
    EXPECT_EQ(round.Start(Files()), kFiles);
    gate->WaitReached();
    CGpsRoverFile& first = *m_files[0];
    auto readOwn = [&] {
        std::vector<int32_t> lats;
        for (int slot : {199, 200})
        {
            CGpsRoverFile::CCachedData* day = first.GetCachedData(CTime32(Day(slot) + 30));
            EXPECT_NE(day, nullptr);
            if (day)
                for (const CEpochFullData& e : day->aEpochs)
                    lats.push_back(e.lat);
        }
        return lats;
    };
    // Held: the journals are written, no data file yet.
    EXPECT_EQ(readOwn(), Range({1}, 10, 40));
    EXPECT_EQ(Lats(ReadAll(Dir(), 5)), std::vector<int32_t>{1});
    Add(40, 45, 1);
    gate->Open();
    // Running: reads go on beside the worker.
    while (round.IsRunning())
    {
        EXPECT_EQ(readOwn(), Range({1}, 10, 45));
        const std::vector<int32_t> fresh = Lats(ReadAll(Dir(), 7));
        EXPECT_TRUE(fresh == std::vector<int32_t>{1} || fresh == Range({1}, 10, 40)) << fresh.size();
    }
    round.Wait();
    SetRoverIoFaultHook(nullptr);
    EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);

    EXPECT_TRUE(first.IsModified());
    for (int id = 2; id <= kFiles; ++id)
    {
        EXPECT_FALSE(m_files[size_t(id - 1)]->IsModified()) << id;
        EXPECT_EQ(Lats(ReadAll(Dir(), id)), Range({1}, 10, 40)) << id;
    }
    EXPECT_EQ(Lats(ReadAll(Dir(), 1)), Range({1}, 10, 40));
    ASSERT_TRUE(first.Save());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1)), Range({1}, 10, 45));
    EXPECT_EQ(readOwn(), Range({1}, 10, 45));
}

// A file whose data write fails in the round (a full disk) keeps its records and is named in
// the log; a failing flush of the round journal fails every save of the round, which all keep
// their records. The next round stores them once.
TEST_F(RoverSaveRoundTest, FailedSaveKeepsItsRecordsForTheNextRound)
{
    ScopedClock clock(m_now);
    OpenAndAdd(10, 20);
    struct Case
    {
        ERoverIo op;
        QString path;
        std::vector<int> failed;  // ids
    };
    std::vector<int> all;
    for (int id = 1; id <= kFiles; ++id)
        all.push_back(id);
    const QString roundJournal = CRoverJournal::RoundJournalPath(Dir());
    for (const Case& c : {Case{ERoverIo::flush, roundJournal, all}, Case{ERoverIo::write, roundJournal, all},
                          Case{ERoverIo::write, FilePath(3), {3}}})
    {
        SCOPED_TRACE(c.path.toStdString());
        SetRoverIoFaultHook([c](ERoverIo op, const QString& path) { return op == c.op && path == c.path ? ENOSPC : 0; });
        CRoverSaveRound round;
        round.Start(Files());
        round.Wait();
        SetRoverIoFaultHook(nullptr);
        EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), int(c.failed.size()));
        for (int id : c.failed)
        {
            EXPECT_TRUE(Log().contains(QStringLiteral("The periodic save of %1 failed").arg(FilePath(id))));
            EXPECT_TRUE(m_files[size_t(id - 1)]->IsModified());
            EXPECT_EQ(Lats(ReadAll(Dir(), id)), std::vector<int32_t>{1});
        }
        if (c.failed.size() == 1)
        {
            EXPECT_EQ(Lats(ReadAll(Dir(), 4)), Range({1}, 10, 20));
        }
        ClearLog();
    }
    CRoverSaveRound round;
    EXPECT_EQ(round.Start(Files()), 1);
    round.Wait();
    EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    for (int id = 1; id <= kFiles; ++id)
    {
        EXPECT_FALSE(m_files[size_t(id - 1)]->IsModified());
        EXPECT_EQ(Lats(ReadAll(Dir(), id)), Range({1}, 10, 20)) << id;
    }
}

// Which modified days the round saves on its worker in one tail save, and which need the whole
// writer on the owner's thread: only the file's last days qualify (the first may be a stored day
// that grew in place, the others go behind it). Either way every record is in the file after
// the round, the file checks whole, and only the day that received the last record stays loaded.
TEST_F(RoverSaveRoundTest, ModifiedDaysSavedTogetherOrByTheWholeWriter)
{
    ScopedClock clock(m_now);
    struct Case
    {
        const char* name;
        std::vector<int> days;  // the slot of each record stored, in order
        bool bWhole;
    };
    const Case cases[] = {
        {"yesterday grown, today begun", {199, 199, 200, 200}, false},
        {"today and tomorrow begun", {200, 201, 201}, false},
        {"three days begun", {200, 201, 202}, false},
        {"yesterday grown, today and tomorrow begun", {199, 200, 201}, false},
        {"a day before yesterday's begun, then today", {198, 200}, true},
        {"the day before yesterday begun, yesterday grown", {198, 199}, true},
        {"a late record for yesterday after today was stored", {200, 0, 199, 200}, true},
    };
    const QString roundJournal = CRoverJournal::RoundJournalPath(Dir());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_files.clear();
        m_file.id = 1;
        WriteFileBytes(FilePath(1), Write(m_file));
        m_files.push_back(NewFile(1));
        CGpsRoverFile& f = *m_files.back();
        ASSERT_TRUE(f.Open());
        std::vector<std::pair<int, int32_t>> stored = {{199, 1}};  // slot and latitude
        int k = 10;
        for (int slot : c.days)
        {
            if (slot == 0)
            {
                // A round between: what came so far is stored.
                ASSERT_TRUE(f.Save());
                continue;
            }
            const int32_t t = Day(slot) + 3600 + 60 * k;
            const CRoverMapDataItem r = Fix(t, k, k);
            ASSERT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(Day(202) + 3600 * 23)), nullptr);
            stored.push_back({slot, k++});
        }
        bool bWhole = false;
        SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
            if (op == ERoverIo::flush && path != roundJournal && path != Dir())
                bWhole = true;
            return 0;
        });
        CRoverSaveRound round;
        round.Start(Files());
        round.Wait();
        EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
        SetRoverIoFaultHook(nullptr);
        EXPECT_EQ(bWhole, c.bWhole);
        EXPECT_FALSE(f.IsModified());
        ASSERT_EQ(f.GetCache().size(), 1u);
        EXPECT_EQ(f.GetCache()[0]->iEntry, c.days.back());
        std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<int32_t> lats;
        for (const auto& s : stored)
            lats.push_back(s.second);
        m_files.clear();
        EXPECT_EQ(Lats(ReadAll(Dir(), 1)), lats);
        CGpsRoverFile check(Dir(), 1, false);
        ASSERT_TRUE(check.Open());
        QString report;
        EXPECT_TRUE(check.CheckBlocks(report)) << report.toStdString();
    }
}

// A fleet crossing midnight: storing the first records of the new day writes and flushes
// nothing; the next round hands every file's two days (yesterday grown, today begun) to its
// worker, whose one flush is the round journal's, and each file then holds only the new day
// in memory, with every record of both days in its file.
TEST_F(RoverSaveRoundTest, FleetCrossingMidnightSavesInTheRound)
{
    ScopedClock clock(m_now);
    OpenAndAdd(10, 40);
    {
        CRoverSaveRound round;
        EXPECT_EQ(round.Start(Files()), kFiles);
        round.Wait();
        EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    }
    QStringList ops;
    const QString roundJournal = CRoverJournal::RoundJournalPath(Dir());
    SetRoverIoFaultHook([&ops](ERoverIo op, const QString& path) {
        if (op != ERoverIo::open)
            ops.append(QStringLiteral("%1 %2").arg(op == ERoverIo::flush ? u"flush" : u"write", path));
        return 0;
    });
    // Late records of today, then the first ones of tomorrow, in one batch per vehicle.
    for (int id = 1; id <= kFiles; ++id)
    {
        std::vector<CRoverMapDataItem> batch;
        for (int k = 40; k < 50; ++k)
            batch.push_back(Fix((k < 45 ? Day(200) + 23 * 3600 : Day(201)) + 60 * k, k, k));
        ASSERT_NE(m_files[size_t(id - 1)]->AddEpochs(batch.data(), int(batch.size()), nullptr, CTime32(m_now)), nullptr);
        EXPECT_EQ(m_files[size_t(id - 1)]->GetCache().size(), 2u);
    }
    EXPECT_TRUE(ops.isEmpty()) << ops.join(u", ").toStdString();
    CRoverSaveRound round;
    EXPECT_EQ(round.Start(Files()), kFiles);
    round.Wait();
    EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    SetRoverIoFaultHook(nullptr);
    EXPECT_EQ(ops.filter(QStringLiteral("flush ")), QStringList{QStringLiteral("flush ") + roundJournal});
    for (int id = 1; id <= kFiles; ++id)
    {
        const CGpsRoverFile& f = *m_files[size_t(id - 1)];
        EXPECT_FALSE(f.IsModified()) << id;
        ASSERT_EQ(f.GetCache().size(), 1u) << id;
        EXPECT_EQ(f.GetCache()[0]->iEntry, 201) << id;
    }
    m_files.clear();
    for (int id = 1; id <= kFiles; ++id)
        EXPECT_EQ(Lats(ReadAll(Dir(), id)), Range({1}, 10, 50)) << id;
}

// A save handed out reads the records of its days where they lie: records stored before it is
// carried out, which move a day to more room and widen the day's area and the file's times in
// memory, change nothing it writes. The file holds, byte for byte, what a file that received
// nothing meanwhile holds after its save; the later records stay for the next save.
TEST_F(RoverSaveRoundTest, RecordsStoredWhileASaveIsOutMoveNothingItReads)
{
    ScopedClock clock(m_now);
    CSaveOut out;
    ASSERT_NO_FATAL_FAILURE(HandOutFirstSave(out));
    const auto& [save, day, pBefore, nMore] = out;
    CGpsRoverFile& first = *m_files[0];
    Add(40, 40 + nMore, 1);
    ASSERT_NE(day->aEpochs.data(), pBefore);
    // What the allocator hands out next may be what the day left.
    std::vector<std::vector<char>> scribbles;
    for (int i = 0; i < 8; ++i)
        scribbles.emplace_back(day->aEpochs.capacity() * sizeof(CEpochFullData) / 2, char(0x5A));

    RunRoundSaves({save});
    ASSERT_TRUE(first.FinishSave());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1)), Range({1}, 10, 40));
    EXPECT_TRUE(first.IsModified());
    // The second vehicle received the same records and nothing after them.
    ASSERT_TRUE(m_files[1]->Save());
    QByteArray bytes = ReadFileBytes(FilePath(1)), same = ReadFileBytes(FilePath(2));
    ASSERT_EQ(bytes.size(), same.size());
    same.replace(4, 4, bytes.mid(4, 4));  // the id
    EXPECT_TRUE(bytes == same);
    ASSERT_TRUE(first.Save());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1)), Range({1}, 10, 40 + nMore));
    EXPECT_FALSE(first.IsModified());
}

// A round started before the outcomes of the one before were taken over (the program's timer
// and an explicit save close together) takes them over first and hands the new saves out beside
// them, also to files the last round did not save: every record is stored once, in order, and
// the next rounds go on as usual.
TEST_F(RoverSaveRoundTest, RoundStartedBeforeTheLastOutcomesWereTaken)
{
    ScopedClock clock(m_now);
    OpenAndAdd(10, 20);
    CRoverSaveRound round;
    EXPECT_EQ(round.Start(Files()), kFiles);
    round.Wait();
    EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    // The second half receives records and is saved; a few of them are touched meanwhile,
    // which takes their outcome over.
    for (int id = kFiles / 2 + 1; id <= kFiles; ++id)
        Add(20, 30, id);
    EXPECT_EQ(round.Start(Files()), kFiles / 2);
    round.Wait();
    for (int id = kFiles / 2 + 1; id <= kFiles; id += 3)
        ASSERT_TRUE(m_files[size_t(id - 1)]->FinishSave());
    Add(30, 35);
    EXPECT_EQ(round.Start(Files()), kFiles);
    Add(35, 40);
    round.Wait();
    EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    auto stored = [&](int id, int to) {
        std::vector<int32_t> lats = Range({1}, 10, 20);
        for (int k = id > kFiles / 2 ? 20 : 30; k < to; ++k)
            lats.push_back(k);
        return lats;
    };
    for (int id = 1; id <= kFiles; ++id)
    {
        EXPECT_TRUE(m_files[size_t(id - 1)]->IsModified()) << id;
        EXPECT_EQ(Lats(ReadAll(Dir(), id)), stored(id, 35)) << id;
    }
    EXPECT_EQ(round.Start(Files()), kFiles);
    round.Wait();
    EXPECT_EQ(CRoverSaveRound::FinishAll(Files()), 0);
    for (int id = 1; id <= kFiles; ++id)
    {
        EXPECT_FALSE(m_files[size_t(id - 1)]->IsModified()) << id;
        EXPECT_EQ(Lats(ReadAll(Dir(), id)), stored(id, 40)) << id;
    }
}
