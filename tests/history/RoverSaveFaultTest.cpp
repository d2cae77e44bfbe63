// Save under injected disk failures: whichever write fails, the file still opens with every
// day before the first modified one intact, and the records stay in memory for the next save.

#include "RoverJournalFixture.h"

using namespace fixture;

TEST_F(RoverTest, SaveSurvivesAFailureAtEveryWrite)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file = ElevenStoredDays(now);
    const QByteArray original = Write(file);

    struct Case
    {
        const char* name;
        int modifiedSlot;  // 200: today, the last stored day (written in place); 195: later days move
    } cases[] = {{"in place", 200}, {"aside", 195}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t t = file.entries[size_t(c.modifiedSlot)].t0 + 120;
        std::vector<int32_t> expected;
        for (int slot = 190; slot <= 200; ++slot)
        {
            expected.push_back(slot);
            if (slot == c.modifiedSlot)
                expected.insert(expected.end(), {-1, -2, -3});
        }

        int failures = 0;
        for (int failAt = 1;; ++failAt)
        {
            SCOPED_TRACE(failAt);
            ASSERT_LT(failAt, 100);
            WriteFileBytes(FilePath(), original);
            for (const QString& name : DataFiles())
                if (name != QStringLiteral("00001234.rvr"))
                    QFile::remove(Path(name));
            CGpsRoverFile f(Dir(), 1234, false);
            f.SetJournals(m_journals);
            ASSERT_TRUE(f.Open());
            const CRoverMapDataItem items[] = {Fix(t, -1, -1), Fix(t + 1, -2, -2), Fix(t + 2, -3, -3)};
            CGpsRoverFile::CCachedData* cd = f.AddEpochs(items, 3, nullptr, CTime32(now));
            ASSERT_NE(cd, nullptr);

            int writes = 0;
            SetRoverIoFaultHook([&](ERoverIo op, const QString&) {
                if (op == ERoverIo::write || op == ERoverIo::truncate || op == ERoverIo::flush || op == ERoverIo::rename)
                    if (++writes == failAt)
                        return ENOSPC;
                return 0;
            });
            const bool saved = f.Save();
            SetRoverIoFaultHook(nullptr);
            if (saved)
            {
                EXPECT_GT(writes, 1);
                EXPECT_LT(writes, failAt);
                EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), expected);
                break;
            }
            ++failures;
            EXPECT_TRUE(cd->bModified);
            EXPECT_EQ(cd->aEpochs.size(), 4u);

            // Every day before the modified one reads back as it was.
            {
                CGpsRoverFile g(Dir(), 1234, false);
                g.SetJournals(m_journals);
                ASSERT_TRUE(g.Open());
                for (int slot = 190; slot < c.modifiedSlot; ++slot)
                {
                    CGpsRoverFile::CCachedData* day = g.GetCachedData(g.GetIndex()[slot].GetT0());
                    ASSERT_NE(day, nullptr);
                    ASSERT_EQ(day->aEpochs.size(), 1u) << slot;
                    EXPECT_EQ(day->aEpochs[0].lat, slot);
                }
            }
            // The next save writes everything, the records held in memory included.
            ASSERT_TRUE(f.Save());
            EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), expected);
            // Nothing is left behind in the folder but the data file (and the journal of the
            // object still open, which goes with it).
            QStringList left = DataFiles();
            left.removeAll(QStringLiteral("00001234.rvr.jnl"));
            EXPECT_EQ(left, QStringList{QStringLiteral("00001234.rvr")});
        }
        EXPECT_GE(failures, 3);
    }
}

// A file built aside fails to come in: the data file stays exactly as it was.
TEST_F(RoverTest, FailedRenameLeavesTheFileUntouched)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    file.entries[198].block = Block(2, {{file.entries[198].t0 + 60, 1, 1}});
    file.entries[200].block = Block(2, {{now - 60, 2, 2}});
    const QByteArray original = Write(file);
    WriteFileBytes(FilePath(), original);

    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    ASSERT_TRUE(f.Open());
    const CRoverMapDataItem r = Fix(file.entries[198].t0 + 120, 3, 3);
    ASSERT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(now)), nullptr);
    SetRoverIoFaultHook([](ERoverIo op, const QString&) { return op == ERoverIo::rename ? EXDEV : 0; });
    EXPECT_FALSE(f.Save());
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot copy ")));
    EXPECT_EQ(ReadFileBytes(FilePath()), original);
    EXPECT_EQ(DataFiles(), QStringList{QStringLiteral("00001234.rvr")});
    SetRoverIoFaultHook(nullptr);
    EXPECT_TRUE(f.Save());
    EXPECT_EQ(Lats(ReadAll(Dir(), 1234)), (std::vector<int32_t>{1, 3, 2}));
}

// A conversion that cannot finish leaves the old file as it was.
TEST_F(RoverTest, FailedConversionLeavesTheOldFile)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.version = 3;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    file.entries[200].block = Block(2, {{now, 1, 1}});
    const QByteArray original = Write(file);
    WriteFileBytes(FilePath(), original);
    for (ERoverIo failing : {ERoverIo::write, ERoverIo::rename})
    {
        SetRoverIoFaultHook([failing](ERoverIo op, const QString&) { return op == failing ? EIO : 0; });
        CGpsRoverFile f(Dir(), 1234, false);
        f.SetJournals(m_journals);
        EXPECT_FALSE(f.Open());
        EXPECT_EQ(f.GetIndex(), nullptr);
        EXPECT_EQ(ReadFileBytes(FilePath()), original);
        EXPECT_EQ(DataFiles(), QStringList{QStringLiteral("00001234.rvr")});
    }
    SetRoverIoFaultHook(nullptr);
    CGpsRoverFile f(Dir(), 1234, false);
    f.SetJournals(m_journals);
    EXPECT_TRUE(f.Open());
}
