// The window shift and the numbered archive files it writes.

#include "RoverFileReader.h"
#include "support/RoverTestSupport.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <map>

using namespace fixture;

namespace {

// Hidden files are listed too, so a leftover with a dot name would show up. A missing folder gives
// an empty list.
QStringList ArchiveDirFiles(const QString& dir)
{
    return QDir(dir + QStringLiteral("/Archive")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A data file whose window runs from 200 days before today to 200 days after, with blocks in
// both halves.
class ArchiveTest : public RoverTest
{
public:
    using RoverTest::Dir;
    using RoverTest::FilePath;

protected:
    void SetUp() override
    {
        RoverTest::SetUp();
        file.id = 1234;
        // Slot 200 is today, the first slot of the newer half. Blocks in 3, 150 and 199 belong to
        // the half that gets archived, those in 200 and 250 to the half that stays.
        file.entries = CalendarSlots(now, 200, 400);
        file.entries[3].block = Block(2, {{At(3, 3600), 1, 1}, {At(3, 7200), 2, 2}}, {{At(3, 100), 30}});
        file.entries[3].area[0] = 37.5f;
        file.entries[3].area[1] = 55.5f;
        file.entries[150].block = Block(2, {{At(150, 60), 3, 3}}, {{At(150, 50), 31}, {At(150, 70), 32}});
        file.entries[199].block = Block(1, {{At(199, 60), 4, 4}});
        file.entries[200].block = Block(2, {{At(200, 600), 5, 5}, {At(200, 900), 6, 6}}, {{At(200, 700), 40}});
        file.entries[250].block = Block(2, {{At(250, 60), 7, 7}});
        file.entries[250].area[2] = 0.25f;
        // The header times match the outermost records and fuel samples of the blocks above, and
        // must be changed with them.
        file.tFirst = At(3, 3600);
        file.tLast = At(250, 60);
        file.tFirstFuel = At(3, 100);
        file.tLastFuel = At(200, 700);
        original = Write(file);
        WriteFileBytes(FilePath(), original);
    }

public:
    // Takes the day start from the slot table, so it works only once the entries are filled. Slots
    // here are those of the window before any shift, also when checking files written after it.
    int32_t At(int slot, int sec) const { return file.entries[size_t(slot)].t0 + sec; }
    QString ArchivePath(int n, int32_t id = 1234, const char* ext = "rvr") const
    {
        return Dir() + QString::asprintf("/Archive/%08i_%03i.%s", id, n, ext);
    }

    // Declared before the clock, because members are initialized in this order and the clock
    // starts from this value.
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock{now};
    File file;
    QByteArray original;
};

} // namespace

TEST_F(ArchiveTest, RecordAfterTheWindowMovesItOnAndArchivesTheOlderHalf)
{
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    // March 216th is normalized to the day 201 days after today, slot 401 of a window that ends at
    // 399. The shift drops 200 slots in front, so the record lands in slot 201.
    const int32_t t = LocalTime(2024, 3, 15 + 201, 10);
    const CRoverMapDataItem r = Fix(t, Pack(55, 1.0), Pack(37, 1.0));
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(&r, 1, nullptr, CTime32(t));
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->iEntry, 201);
    EXPECT_TRUE(Log().contains(QStringLiteral("Rearranging data succeeded.")));
    ASSERT_TRUE(f.Save());

    // The archive: the whole index, blocks of the older half only, packed behind the index.
    const QByteArray arc = ReadFileBytes(ArchivePath(0));
    const reader::Header ah = reader::ReadHeader(arc);
    EXPECT_EQ(ah.version, 4u);
    EXPECT_EQ(ah.id, 1234);
    ASSERT_EQ(ah.len, 400);
    // The archive's times cover the older half alone: the last record is in slot 199, not 250, and
    // the last fuel sample is the one in slot 150.
    EXPECT_EQ(ah.tFirst, At(3, 3600));
    EXPECT_EQ(ah.tLast, At(199, 60));
    EXPECT_EQ(ah.tFirstFuel, At(3, 100));
    EXPECT_EQ(ah.tLastFuel, At(150, 70));
    for (float v : ah.area)
        EXPECT_EQ(v, 0.0f);
    // The archive keeps all 400 slots with their day bounds, but a slot of the newer half must not
    // claim a block, since its bytes stay in the data file.
    for (int i = 0; i < 400; ++i)
    {
        EXPECT_EQ(ah.entries[size_t(i)].t0, file.entries[size_t(i)].t0) << i;
        EXPECT_EQ(ah.entries[size_t(i)].t1, file.entries[size_t(i)].t1) << i;
        EXPECT_EQ(ah.entries[size_t(i)].HasBlock(), i == 3 || i == 150 || i == 199) << i;
    }
    // The first block follows the header and the index directly: 42 + 400 * 32 = 12842.
    EXPECT_EQ(ah.entries[3].pos, 12842u);
    EXPECT_EQ(ah.entries[3].area[0], 37.5f);
    // Slot 250 has no block in the archive, yet its area is copied with the rest of the index.
    EXPECT_EQ(ah.entries[250].area[2], 0.25f);
    for (int i : {3, 150, 199})
        EXPECT_EQ(reader::BlockBytes(arc, ah.entries[size_t(i)]), file.entries[size_t(i)].block) << i;
    EXPECT_EQ(arc.size(), 12842 + file.entries[3].block.size() + file.entries[150].block.size() + file.entries[199].block.size());

    // The data file starts with the former slot 200 (today) and goes on by calendar days.
    const QByteArray data = ReadFileBytes(FilePath());
    const reader::Header dh = reader::ReadHeader(data);
    ASSERT_EQ(dh.len, 400);
    // Slot n of the new window was slot n + 200 before, so the block and area of 250 are now at
    // 50.
    EXPECT_EQ(dh.entries[0].t0, file.entries[200].t0);
    EXPECT_EQ(reader::BlockBytes(data, dh.entries[0]), file.entries[200].block);
    EXPECT_EQ(reader::BlockBytes(data, dh.entries[50]), file.entries[250].block);
    EXPECT_EQ(dh.entries[50].area[2], 0.25f);
    EXPECT_EQ(dh.entries[0].pos, 12842u);
    // The 200 slots added at the end must continue by local midnights, not by steps of 86,400 s,
    // or days after a clock change would start at the wrong hour.
    for (int i = 0; i < 400; ++i)
    {
        const reader::Slot& s = dh.entries[size_t(i)];
        EXPECT_EQ(s.t0, LocalMidnight(now, i)) << i;
        EXPECT_EQ(s.t1, LocalMidnight(now, i + 1)) << i;
        EXPECT_EQ(s.HasBlock(), i == 0 || i == 50 || i == 201) << i;
    }
    const std::vector<reader::Rec> stored = reader::Records(reader::BlockBytes(data, dh.entries[201]));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].t, t);
    // The first times move up to the oldest data left, in slot 200. The last record time is the
    // new record's, while the last fuel time stays, because no fuel was added.
    EXPECT_EQ(dh.tFirst, At(200, 600));
    EXPECT_EQ(dh.tFirstFuel, At(200, 700));
    EXPECT_EQ(dh.tLast, t);
    EXPECT_EQ(dh.tLastFuel, At(200, 700));
    EXPECT_EQ(f.FirstTime().m_time, At(200, 600));
}

// Archives of a half without records carry the empty times, so that opening one never takes
// it for a file with a far-future last time; numbering goes on from the highest number.
TEST_F(ArchiveTest, NumberingContinuesAndEmptyHalvesGetEmptyTimes)
{
    // The older half loses its blocks but file.tFirst still points into slot 3, so the archive's
    // times have to follow from the blocks it really holds.
    file.entries[3].block.clear();
    file.entries[150].block.clear();
    file.entries[199].block.clear();
    WriteFileBytes(FilePath(), Write(file));
    QDir(Dir()).mkdir(QStringLiteral("Archive"));
    // For this vehicle and extension the highest number is 7, so the next is 8: gaps are not
    // filled, and the phn file and the other id's 12 do not count.
    for (const QString& name : {ArchivePath(0), ArchivePath(1), ArchivePath(7), ArchivePath(9, 1234, "phn"), ArchivePath(12, 5678)})
        WriteFileBytes(name, "x");

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.RearrangeData());
    const reader::Header ah = reader::ReadHeader(ReadFileBytes(ArchivePath(8)));
    // The mask covers owner, user, group and others. Qt reports the owner's rights under both
    // owner and user, so this means read and write for the owner and nothing for anyone else.
    EXPECT_EQ(QFile::permissions(ArchivePath(8)) & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A first time later than the last one marks a range without records.
    EXPECT_EQ(ah.tFirst, LocalTime(2030, 1, 1));
    EXPECT_EQ(ah.tLast, LocalTime(2000, 1, 1));
    EXPECT_EQ(ah.tFirstFuel, LocalTime(2030, 1, 1));
    EXPECT_EQ(ah.tLastFuel, LocalTime(2000, 1, 1));

    CGpsRoverFile a(ArchivePath(8));
    // The id is known before Open is called.
    EXPECT_EQ(a.GetId(), 1234);
    ASSERT_TRUE(a.Open());
    EXPECT_EQ(a.GetIndexLen(), 400);
    EXPECT_TRUE(QFileInfo::exists(ArchivePath(8)));
    EXPECT_EQ(f.getArchFileName(), ArchivePath(9));
}

TEST(RoverArchiveNames, NumbersAndSortOrder)
{
    // The number runs from the underscore to the dot and is not limited to three digits, so
    // numbering can pass 999.
    struct Case
    {
        const char* name;
        int num;
    } cases[] = {
        {"00001234_000.rvr", 0}, {"00001234_001.rvr", 1}, {"00001234_012.rvr", 12},
        {"00001234_100.phn", 100}, {"00001234_999.rvr", 999}, {"00001234_1000.rvr", 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGpsRoverFile::GetArchiveNumber(QString::fromUtf8(c.name)), c.num) << c.name;
}

TEST_F(ArchiveTest, ArchiveListsSortByNumber)
{
    QDir(Dir()).mkdir(QStringLiteral("Archive"));
    for (int n : {12, 0, 1})
        WriteFileBytes(ArchivePath(n), "x");
    WriteFileBytes(ArchivePath(5, 1234, "phn"), "x");
    WriteFileBytes(ArchivePath(3, 4321), "x");

    // The list starts with an entry to show that results are appended: what the caller had stays
    // in front and is not sorted in.
    QStringList up{QStringLiteral("kept")};
    CGpsRoverFile::getArchFiles(Dir(), 1234, false, up, true);
    EXPECT_EQ(up, (QStringList{QStringLiteral("kept"), ArchivePath(0), ArchivePath(1), ArchivePath(12)}));
    QStringList down;
    // A trailing slash on the folder must give the same paths, without a doubled separator.
    CGpsRoverFile::getArchFiles(Dir() + QStringLiteral("/"), 1234, false, down, false);
    EXPECT_EQ(down, (QStringList{ArchivePath(12), ArchivePath(1), ArchivePath(0)}));
    QStringList phone;
    CGpsRoverFile::getArchFiles(Dir(), 1234, true, phone, true);
    EXPECT_EQ(phone, QStringList{ArchivePath(5, 1234, "phn")});
    QStringList none;
    CGpsRoverFile::getArchFiles(Dir(), 99, false, none, true);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ArchiveTest, PlainFileNamedArchiveBlocksTheName)
{
    WriteFileBytes(Path(QStringLiteral("Archive")), "x");
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    // An empty name is how the caller learns that no archive can be written.
    EXPECT_TRUE(f.getArchFileName().isEmpty());
    EXPECT_TRUE(Log().contains(QStringLiteral("CGpsRoverFile::getArchFileName: 'Archive' exist and is not a directory")));
}

// Whatever fails during a shift, the data file, the object and the archive folder stay as
// they were, and the batch waits.
TEST_F(ArchiveTest, FailedShiftChangesNothing)
{
    // Each case installs a hook that returns an error number to fail an operation, or 0 to let it
    // through. Together they break the shift at the write and at the rename of both files.
    struct Case
    {
        const char* what;
        std::function<void(ArchiveTest&)> arrange;
    } cases[] = {
        {"archive write fails",
         [](ArchiveTest&) {
             SetRoverIoFaultHook([](ERoverIo op, const QString& path) {
                 return op == ERoverIo::write && path.contains(QStringLiteral("/Archive/")) ? EIO : 0;
             });
         }},
        {"archive rename fails",
         [](ArchiveTest&) {
             SetRoverIoFaultHook([](ERoverIo op, const QString& path) {
                 return op == ERoverIo::rename && path.endsWith(QStringLiteral("_000.rvr")) ? EACCES : 0;
             });
         }},
        {"data file write fails",
         [](ArchiveTest& t) {
             // Copied into the hook by value, because the hook is called after this lambda has
             // returned and its locals are gone.
             const QString dir = t.Dir();
             SetRoverIoFaultHook([dir](ERoverIo op, const QString& path) {
                 // Matches by folder instead of by exact name, so a write under another name
                 // beside the data file fails too.
                 return op == ERoverIo::write && !path.contains(QStringLiteral("/Archive/")) && path.startsWith(dir) ? ENOSPC : 0;
             });
         }},
        {"data file rename fails",
         [](ArchiveTest& t) {
             const QString target = t.FilePath();
             SetRoverIoFaultHook([target](ERoverIo op, const QString& path) {
                 return op == ERoverIo::rename && path == target ? EACCES : 0;
             });
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case starts from the same data file and no archive folder, so nothing a former
        // case left can hide a failure.
        WriteFileBytes(FilePath(), original = Write(file));
        QDir(Dir() + QStringLiteral("/Archive")).removeRecursively();
        ClearLog();
        File saved = file;
        c.arrange(*this);
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        // A deep copy of the 400 index entries of 32 bytes each; holding just the pointer would
        // compare the index with itself.
        const QByteArray indexBefore(reinterpret_cast<const char*>(f.GetIndex()), 400 * 32);
        const CTime32 firstBefore = f.FirstTime();

        const int32_t t = LocalTime(2024, 3, 15 + 201, 10);
        const CRoverMapDataItem r = Fix(t, Pack(55, 1.0), Pack(37, 1.0));
        // A null result tells the caller that the batch was not taken and has to be offered again.
        EXPECT_EQ(f.AddEpochs(&r, 1, nullptr, CTime32(t)), nullptr);
        SetRoverIoFaultHook(nullptr);
        file = saved;

        EXPECT_TRUE(Log().contains(QStringLiteral("Rearranging data was not successfull.")));
        EXPECT_EQ(ReadFileBytes(FilePath()), original);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.GetIndex()), 400 * 32), indexBefore);
        EXPECT_EQ(f.FirstTime(), firstBefore);
        // This holds for the data file cases as well: an archive left behind would hold days that
        // are still in the data file, and they would be read twice.
        EXPECT_TRUE(ArchiveDirFiles(Dir()).isEmpty()) << qPrintable(ArchiveDirFiles(Dir()).join(QLatin1Char(' ')));
        EXPECT_EQ(DataFiles(), QStringList{QStringLiteral("00001234.rvr")});
    }
}

// A folder that cannot be synced after a rename of the shift (the archive's, the data file's,
// both; once, which the retry mends, or every time): the shift stands and says so, the record
// that started it is stored, every record is read once, and a lasting failure is logged.
TEST_F(ArchiveTest, FailedFolderSyncAfterARenameLeavesTheShiftDone)
{
    struct Case
    {
        const char* what;
        bool bArchive, bDataFile;  // whose folder sync fails
        int nFailing;              // attempts that fail
    } cases[] = {
        {"archive, every attempt", true, false, 2},
        {"data file, every attempt", false, true, 2},
        {"both, every attempt", true, true, 2},
        {"both, the first attempt", true, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteFileBytes(FilePath(), original);
        // Without the folder numbering starts again at 000, the name expected below.
        QDir(Dir() + QStringLiteral("/Archive")).removeRecursively();
        ClearLog();
        const QString data = FilePath();
        // Attempts are counted for each path, so the archive and the data file use up their
        // failures independently.
        std::map<QString, int> seen;
        SetAtomicIoFaultHook([&](EAtomicIo op, const QString& path) {
            if (op != EAtomicIo::syncDir)
                return 0;
            const bool bIsArchive = path.contains(QStringLiteral("/Archive/"));
            // The conditional takes in the whole right-hand side: an archive path depends on
            // bArchive, any other path must be the data file and have bDataFile set.
            if (!(bIsArchive ? c.bArchive : c.bDataFile && path == data))
                return 0;
            // With nFailing 1 the first attempt gives EIO and the second passes; with 2 both fail,
            // which is the lasting failure that gets logged.
            return ++seen[path] <= c.nFailing ? EIO : 0;
        });
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        const int32_t t = LocalTime(2024, 3, 15 + 201, 10);
        // The stored fixes have latitudes 1 to 7, so this 8 completes the series checked below.
        const CRoverMapDataItem r = Fix(t, 8, 8);
        EXPECT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(t)), nullptr);
        EXPECT_TRUE(f.Save());
        SetAtomicIoFaultHook(nullptr);

        EXPECT_TRUE(Log().contains(QStringLiteral("Rearranging data succeeded.")));
        EXPECT_EQ(Log().contains(QStringLiteral("may not survive a power loss")), c.nFailing == 2);
        EXPECT_EQ(ArchiveDirFiles(Dir()), QStringList{QStringLiteral("00001234_000.rvr")});
        EXPECT_EQ(f.FirstTime().m_time, At(200, 600));
        // Sorted, because the order in which the files are read does not matter here. A day
        // present in both archive and data file would show as a repeated number, a lost one as a
        // gap.
        std::vector<int32_t> lats = AllRecordLats(Dir(), 1234);
        std::sort(lats.begin(), lats.end());
        EXPECT_EQ(lats, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        // A retry finds nothing left to do: the next record of that day is stored as well.
        const CRoverMapDataItem next = Fix(t + 60, 9, 9);
        EXPECT_NE(f.AddEpochs(&next, 1, nullptr, CTime32(t + 60)), nullptr);
        EXPECT_TRUE(f.Save());
        EXPECT_EQ(ArchiveDirFiles(Dir()).size(), 1);
    }
}

TEST_F(ArchiveTest, NoShiftWhileBlocksAreKeptLoaded)
{
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    ASSERT_NE(f.GetCachedData(CTime32(At(200, 600))), nullptr);
    // A loaded block refers to its day by slot number, and the shift renumbers the slots (200
    // becomes 0), so blocks that must stay loaded rule it out.
    f.LockCache(true);
    EXPECT_FALSE(f.RearrangeData());
    EXPECT_EQ(f.GetCache().size(), 1u);
    EXPECT_EQ(ReadFileBytes(FilePath()), original);
    // The refusal comes before any work on disk: not even the archive folder is created.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("Archive"))));
    f.LockCache(false);
    EXPECT_TRUE(f.RearrangeData());
    EXPECT_TRUE(QFileInfo::exists(ArchivePath(0)));
}

// Modified blocks are saved before the shift and their records move with their days.
TEST_F(ArchiveTest, PendingRecordsAreSavedBeforeTheShift)
{
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    // One record for each half: slot 200 stays in the data file, slot 150 goes to the archive.
    // Save is not called, so RearrangeData has to write both.
    const CRoverMapDataItem today = Fix(At(200, 1000), 8, 8);
    const CRoverMapDataItem old = Fix(At(150, 100), 9, 9);
    ASSERT_NE(f.AddEpochs(&old, 1, nullptr, CTime32(now)), nullptr);
    ASSERT_NE(f.AddEpochs(&today, 1, nullptr, CTime32(now)), nullptr);
    ASSERT_TRUE(f.RearrangeData());
    const std::vector<CEpochFullData> all = ReadAll(Dir(), 1234);
    // Three records of slot 200, at 600, 900 and 1000 s, and one of slot 250; the added one is
    // therefore third.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(int32_t(all[2].t), At(200, 1000));
    const QByteArray arc = ReadFileBytes(ArchivePath(0));
    const std::vector<reader::Rec> day150 = reader::Records(reader::BlockBytes(arc, reader::ReadHeader(arc).entries[150]));
    // The stored record at 60 s and the added one at 100 s, in that order.
    ASSERT_EQ(day150.size(), 2u);
    EXPECT_EQ(day150[1].t, At(150, 100));
}
