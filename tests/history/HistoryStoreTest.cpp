// The history store as its users run it for months: vehicles that go quiet, wrong PC clocks,
// full disks part-way through a save, damaged index entries, interrupted window shifts.

#include "RoverFileReader.h"
#include "support/RoverTestSupport.h"

#include "core/AtomicFile.h"
#include "history/RoverJournal.h"
#include "history/RoverSaveRound.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

using namespace fixture;

namespace {

constexpr int32_t kDay = 86400;

// Every record of the data file and its archives, in order of value.
std::vector<int32_t> AllLats(const QString& dir, int32_t id)
{
    std::vector<int32_t> lats = AllRecordLats(dir, id);
    std::sort(lats.begin(), lats.end());
    return lats;
}

QStringList ArchiveFiles(const QString& dir)
{
    return QDir(dir + QStringLiteral("/Archive")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A file whose window runs from 200 days before now, with one record on days 190 to 200.
class StoreTest : public RoverTest
{
protected:
    void WriteWindow(int32_t now, int nSlots = 400, int nBefore = 200)
    {
        File file;
        file.id = 1234;
        file.entries = CalendarSlots(now, nBefore, nSlots);
        for (int slot = nBefore - 10; slot <= nBefore; ++slot)
            file.entries[size_t(slot)].block = Block(2, {{file.entries[size_t(slot)].t0 + 60, slot, slot}});
        file.tFirst = file.entries[size_t(nBefore - 10)].t0 + 60;
        file.tLast = file.entries[size_t(nBefore)].t0 + 60;
        original = Write(file);
        WriteFileBytes(FilePath(), original);
        m_days = file.entries;
    }
    std::vector<int32_t> Stored(int nBefore = 200) const
    {
        std::vector<int32_t> v;
        for (int slot = nBefore - 10; slot <= nBefore; ++slot)
            v.push_back(slot);
        return v;
    }

    QByteArray original;
    std::vector<Slot> m_days;
};

} // namespace

// A vehicle back after a long silence stores again, whatever the gap; the older days go into
// archives and every record is read once. Records of the day before the silence that were not
// saved yet (the day left in memory for the save round) are saved by the window's move.
TEST_F(StoreTest, LongSilenceStillStores)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    for (int nCase = 0; nCase < 8; ++nCase)
    {
        const int days = std::array{201, 450, 900, 3000}[size_t(nCase % 4)];
        const bool bUnsaved = nCase >= 4;
        SCOPED_TRACE(testing::Message() << days << (bUnsaved ? ", unsaved records before" : ""));
        QDir(Dir() + QStringLiteral("/Archive")).removeRecursively();
        ScopedClock clock(now);
        WriteWindow(now);
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        if (bUnsaved)
        {
            const CRoverMapDataItem before = Fix(now, 1000, 1000);
            ASSERT_NE(f.AddEpochs(&before, 1, nullptr, CTime32(now)), nullptr);
        }
        const int32_t t = now + days * kDay;
        const CRoverMapDataItem back[] = {Fix(t, -1, -1), Fix(t + 60, -2, -2)};
        int nHandled = 0;
        CGpsRoverFile::CCachedData* cd = f.AddEpochs(back, 2, nullptr, CTime32(t + 120), &nHandled);
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(nHandled, 2);
        EXPECT_EQ(cd->aEpochs.size(), 2u);
        ASSERT_TRUE(f.Save());
        std::vector<int32_t> expected = Stored();
        expected.insert(expected.begin(), {-2, -1});
        if (bUnsaved)
            expected.push_back(1000);
        EXPECT_EQ(AllLats(Dir(), 1234), expected);
        EXPECT_EQ(f.GetCache().size(), 1u);
        // And the next record a day later goes on into the same window.
        const CRoverMapDataItem next = Fix(t + kDay, -3, -3);
        ASSERT_NE(f.AddEpochs(&next, 1, nullptr, CTime32(t + kDay)), nullptr);
        EXPECT_TRUE(f.Save());
    }
}

// A PC clock far behind or ahead: a sound file is not renamed aside, and a new file's window
// made around the wrong date moves to the records of the server's time.
TEST_F(StoreTest, WrongClockStillStores)
{
    const int32_t real = LocalTime(2024, 3, 15, 12);
    struct Case
    {
        const char* what;
        int32_t clock;
        bool existing;
    } cases[] = {
        {"clock 700 days behind, existing file", real - 700 * kDay, true},
        {"clock 700 days behind, new file", real - 700 * kDay, false},
        {"clock a year ahead, new file", real + 365 * kDay, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QDir(Dir()).removeRecursively();
        QDir().mkpath(Dir());
        {
            ScopedClock clock(real);
            if (c.existing)
                WriteWindow(real);
        }
        ScopedClock clock(c.clock);
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        const CRoverMapDataItem r = Fix(real + 3600, -1, -1);
        CGpsRoverFile::CCachedData* cd = f.AddEpochs(&r, 1, nullptr, CTime32(real + 3600));
        ASSERT_NE(cd, nullptr);
        ASSERT_EQ(cd->aEpochs.back().lat, -1);
        ASSERT_TRUE(f.Save());
        // Opened again with the clock still wrong, the file and its days stay.
        CGpsRoverFile g(Dir(), 1234, false);
        g.SetJournals(m_journals);
        ASSERT_TRUE(g.Open());
        CEpochFullData last;
        ASSERT_TRUE(g.GetLastEpoch(last));
        EXPECT_EQ(last.lat, -1);
        if (c.existing) {
            EXPECT_EQ(AllLats(Dir(), 1234).size(), Stored().size() + 1);
        }
    }
}

// A save torn by a full disk at any byte of the new space it takes: the file opens with every
// stored day as it was (the modified one included), the records stay in memory and the next
// save stores them.
// ORVO_FULL_SWEEP=1 tries every byte offset; the suite takes every 13th and the edges.
TEST_F(StoreTest, TornSaveAtEveryByteOffset)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const bool bFull = qEnvironmentVariableIntValue("ORVO_FULL_SWEEP") != 0;
    // A small window keeps the header short, so the sweep stays quick.
    const int nSlots = 20, nBefore = 12;
    struct Case
    {
        const char* what;
        int slot;  // the modified day: the last one is saved in place, an earlier one aside
    } cases[] = {{"in place", nBefore}, {"aside", nBefore - 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> after = Stored(nBefore);
        after.insert(after.begin(), {-3, -2, -1});
        int nTried = 0;
        for (int64_t budget = 0;; budget += (bFull || budget < 64) ? 1 : 13)
        {
            SCOPED_TRACE(budget);
            ASSERT_LT(budget, 100000);
            WriteWindow(now, nSlots, nBefore);
            CGpsRoverFile f(Dir(), 1234, false);
            f.SetJournals(m_journals);
            ASSERT_TRUE(f.Open());
            const int32_t t = m_days[size_t(c.slot)].t0 + 120;
            const CRoverMapDataItem items[] = {Fix(t, -1, -1), Fix(t + 1, -2, -2), Fix(t + 2, -3, -3)};
            ASSERT_NE(f.AddEpochs(items, 3, nullptr, CTime32(now)), nullptr);
            SetRoverWriteBudget(budget);
            const bool bSaved = f.Save();
            SetRoverWriteBudget(-1);
            ++nTried;
            if (bSaved)
            {
                EXPECT_EQ(AllLats(Dir(), 1234), after);
                break;
            }
            // What a fresh open reads now: the days as they were before the save.
            EXPECT_EQ(AllLats(Dir(), 1234), Stored(nBefore));
            QString check;
            CGpsRoverFile g(Dir(), 1234, false);
            g.SetJournals(m_journals);
            ASSERT_TRUE(g.Open());
            EXPECT_TRUE(f.IsModified());
            // The same object saves them at the next try.
            ASSERT_TRUE(f.Save());
            EXPECT_EQ(AllLats(Dir(), 1234), after);
            CGpsRoverFile h(Dir(), 1234, false);
            h.SetJournals(m_journals);
            ASSERT_TRUE(h.Open());
            EXPECT_TRUE(h.CheckBlocks(check)) << check.toStdString();
            for (const QString& name : QDir(Dir()).entryList(QDir::Files))
                EXPECT_FALSE(IsAsideFileName(name)) << name.toStdString();
        }
        EXPECT_GT(nTried, 20);
    }
}

// Reading an archive (or any file opened only to read) never changes it: with the clock far
// behind, with an older version that needs converting, and with a damaged header.
TEST_F(StoreTest, ArchiveReadWithTheClockBehindLeavesItIdentical)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    QString archive;
    {
        ScopedClock clock(now);
        WriteWindow(now);
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.RearrangeData());
        QStringList list;
        CGpsRoverFile::getArchFiles(Dir(), 1234, false, list, true);
        ASSERT_EQ(list.size(), 1);
        archive = list.front();
    }
    File old;
    old.version = 3;
    old.id = 1234;
    old.entries = CalendarSlots(now - 600 * kDay, 200, 400);
    old.entries[5].block = Block(2, {{old.entries[5].t0 + 60, 77, 77}});
    old.tFirst = old.tLast = old.entries[5].t0 + 60;
    const QString oldArchive = Dir() + QStringLiteral("/Archive/00004321_000.rvr");
    WriteFileBytes(oldArchive, Write(old));
    const QString damaged = Dir() + QStringLiteral("/Archive/00005555_000.rvr");
    WriteFileBytes(damaged, QByteArray::fromHex("04000000b3150000"));

    const QByteArray before = ReadFileBytes(archive), oldBefore = ReadFileBytes(oldArchive);
    const QStringList filesBefore = ArchiveFiles(Dir());
    ScopedClock behind(now - 700 * kDay);
    {
        CGpsRoverFile a(archive);
        ASSERT_TRUE(a.OpenForReading());
        CGpsRoverFile::CCachedData* cd = a.GetCachedData(CTime32(a.FirstTime()));
        ASSERT_NE(cd, nullptr);
        EXPECT_FALSE(cd->aEpochs.empty());
        const CRoverMapDataItem r = Fix(a.LastTime().m_time + 10, 1, 1);
        EXPECT_EQ(a.AddEpochs(&r, 1, nullptr, CTime32()), nullptr);
        EXPECT_FALSE(a.Save());
        EXPECT_FALSE(a.RearrangeData());

        CGpsRoverFile o(oldArchive);
        ASSERT_TRUE(o.OpenForReading());
        CGpsRoverFile::CCachedData* od = o.GetCachedData(CTime32(old.entries[5].t0 + 60));
        ASSERT_NE(od, nullptr);
        ASSERT_EQ(od->aEpochs.size(), 1u);
        EXPECT_EQ(od->aEpochs[0].lat, 77);

        CGpsRoverFile d(damaged);
        EXPECT_FALSE(d.OpenForReading());
    }
    EXPECT_EQ(ReadFileBytes(archive), before);
    EXPECT_EQ(ReadFileBytes(oldArchive), oldBefore);
    EXPECT_EQ(ArchiveFiles(Dir()), filesBefore);
}

// An index entry whose block lies past the end of the file is damage: the shift drops that
// day (logged) and goes on; every readable day is kept, and recording goes on after it.
TEST_F(StoreTest, DamagedEntryAndALaterShift)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    for (int damagedSlot : {195, 200})
    {
        SCOPED_TRACE(damagedSlot);
        QDir(Dir() + QStringLiteral("/Archive")).removeRecursively();
        File file;
        file.id = 1234;
        file.entries = CalendarSlots(now, 200, 400);
        for (int slot = 190; slot <= 205; ++slot)
            file.entries[size_t(slot)].block = Block(2, {{file.entries[size_t(slot)].t0 + 60, slot, slot}});
        file.entries[size_t(damagedSlot)].len = 100000;
        file.tFirst = file.entries[190].t0 + 60;
        file.tLast = file.entries[205].t0 + 60;
        WriteFileBytes(FilePath(), Write(file));
        ClearLog();

        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        const int32_t t = file.entries[399].t1 + 3600;
        const CRoverMapDataItem r = Fix(t, -1, -1);
        ASSERT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(t)), nullptr);
        ASSERT_TRUE(f.Save());
        EXPECT_TRUE(Log().contains(QStringLiteral("It is eliminated.")));
        std::vector<int32_t> expected{-1};
        for (int slot = 190; slot <= 205; ++slot)
            if (slot != damagedSlot)
                expected.push_back(slot);
        EXPECT_EQ(AllLats(Dir(), 1234), expected);
    }
}

// A kill after the archive was written and before the data file was swapped in: the next open
// removes that archive (its days are still in the data file) and the aside leftovers.
TEST_F(StoreTest, InterruptedShiftIsUndoneAtTheNextOpen)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    WriteWindow(now);
    QByteArray archived;
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.RearrangeData());
        archived = ReadFileBytes(Dir() + QStringLiteral("/Archive/00001234_000.rvr"));
    }
    // The state a kill between the two swaps leaves: the old data file beside the new archive.
    WriteFileBytes(FilePath(), original);
    WriteFileBytes(Dir() + QStringLiteral("/Archive/00001234_000.rvr.orvo-AbC123.tmp"), "partial");
    ASSERT_EQ(ArchiveFiles(Dir()).size(), 2);
    ClearLog();
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
    }
    EXPECT_TRUE(ArchiveFiles(Dir()).isEmpty()) << ArchiveFiles(Dir()).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("of an interrupted window shift")));
    EXPECT_EQ(AllLats(Dir(), 1234), Stored());

    // A finished shift's archive stays.
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.RearrangeData());
    }
    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
    }
    EXPECT_EQ(ArchiveFiles(Dir()), QStringList{QStringLiteral("00001234_000.rvr")});
    EXPECT_EQ(AllLats(Dir(), 1234), Stored());
}

// A record more than a day after the server time is dropped, and the time the next request
// may ask after stays at the newest record that was not dropped so.
TEST_F(StoreTest, FutureRecordDoesNotMoveTheRequest)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    const CRoverMapDataItem items[] = {Fix(now - 20, 1, 1), Fix(now - 10, 2, 2), Fix(now + 3 * kDay, 3, 3)};
    int nHandled = 0;
    uint32_t dwUpTo = 0;
    ASSERT_NE(f.AddEpochs(items, 3, nullptr, CTime32(now), &nHandled, &dwUpTo), nullptr);
    EXPECT_EQ(nHandled, 3);
    EXPECT_EQ(dwUpTo, uint32_t(now - 10));
    const CRoverFuelLevelItem fuels[] = {{uint32_t(now - 5), 10}, {uint32_t(now + 5 * kDay), 11}};
    uint32_t dwFuelUpTo = 0;
    f.AddFuels(fuels, 2, CTime32(now), &nHandled, &dwFuelUpTo);
    EXPECT_EQ(dwFuelUpTo, uint32_t(now - 5));
}

// One record at a time for 60 days, with a save round each day just after midnight: crossing
// midnight writes nothing and keeps the finished day in memory; the round saves it with the new
// day on its worker (no other file is written or flushed than its journal) and lets it go, so
// memory holds at most two days and one after each round.
TEST_F(StoreTest, OneRecordBatchesKeepAtMostTwoBlocks)
{
    const int32_t start = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(start);
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    const std::vector<CGpsRoverFile*> files = {&f};
    const QString roundJournal = CRoverJournal::RoundJournalPath(Dir());
    // The records' writes and flushes: none while storing, in the round only the data file's
    // writes besides the journal's.
    QStringList touched;
    SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
        if (op != ERoverIo::open && path != roundJournal && path != Dir())
            touched.append(QStringLiteral("%1 %2").arg(op == ERoverIo::flush ? u"flush" : u"write", path));
        return 0;
    });
    for (int day = 0; day < 60; ++day)
    {
        SCOPED_TRACE(day);
        const int32_t midnight = LocalMidnight(start, day);
        int k = 0;
        auto add = [&](int32_t t) {
            const CRoverMapDataItem r = Fix(t, day * 10 + ++k, 1);
            return f.AddEpochs(&r, 1, nullptr, CTime32(t)) != nullptr;
        };
        ASSERT_TRUE(add(midnight + 600));
        EXPECT_EQ(f.GetCache().size(), day == 0 ? 1u : 2u);
        EXPECT_TRUE(touched.isEmpty()) << touched.join(u' ').toStdString();
        CRoverSaveRound round;
        EXPECT_EQ(round.Start(files), 1);
        round.Wait();
        EXPECT_EQ(CRoverSaveRound::FinishAll(files), 0);
        EXPECT_FALSE(touched.isEmpty());
        EXPECT_EQ(touched.filter(QStringLiteral("write ") + f.GetPath()).size(), touched.size()) << touched.join(u' ').toStdString();
        touched.clear();
        ASSERT_EQ(f.GetCache().size(), 1u);
        EXPECT_EQ(f.GetCache()[0]->t0.m_time, midnight);
        EXPECT_FALSE(f.IsModified());
        for (int32_t t : {midnight + 13 * 3600, midnight + 13 * 3600 + 60})
        {
            ASSERT_TRUE(add(t));
            EXPECT_EQ(f.GetCache().size(), 1u);
        }
        EXPECT_TRUE(touched.isEmpty()) << touched.join(u' ').toStdString();
    }
    SetRoverIoFaultHook(nullptr);
    ASSERT_TRUE(f.Save());
    std::vector<int32_t> expected;
    for (int day = 0; day < 60; ++day)
        for (int k = 1; k <= 3; ++k)
            expected.push_back(day * 10 + k);
    EXPECT_EQ(AllLats(Dir(), 1234), expected);
}

// Cure: a damaged entry (keeping what it holds whole) and a stale one (pointing at another
// day's bytes) before good days take nothing else with them; a read error in the middle fails
// the cure and changes nothing.
TEST_F(StoreTest, CureKeepsGoodDaysAndFailsOnAReadError)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file = ElevenStoredDays(now);
    const int64_t h = int64_t(HeaderSize(4, 400));
    file.entries[190].len = 100000;     // past the end of the file, over every later block
    file.entries[191].pos = h + 2 * 36; // the bytes of day 192
    file.entries[191].len = 36;
    file.tFirst = file.entries[190].t0 + 60;
    file.tLast = file.entries[200].t0 + 60;
    const QByteArray bytes = Write(file);
    WriteFileBytes(FilePath(), bytes);

    {
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        ASSERT_TRUE(f.Open());
        int reads = 0;
        SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
            return op == ERoverIo::read && path == FilePath() && ++reads == 5 ? EIO : 0;
        });
        QString text;
        EXPECT_FALSE(f.Cure(text, false));
        SetRoverIoFaultHook(nullptr);
        EXPECT_EQ(ReadFileBytes(FilePath()), bytes);
    }
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    QString text;
    ASSERT_TRUE(f.Cure(text, false)) << text.toStdString();
    std::vector<int32_t> expected{190};
    for (int slot = 192; slot <= 200; ++slot)
        expected.push_back(slot);
    EXPECT_EQ(AllLats(Dir(), 1234), expected);
    EXPECT_TRUE(f.CheckBlocks(text)) << text.toStdString();
}
