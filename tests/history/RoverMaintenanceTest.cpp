// The block check, the cure and the dump of a data file on disk.

#include "RoverFileReader.h"
#include "support/RoverTestSupport.h"

#include "core/AtomicFile.h"
#include "core/DumpContext.h"
#include "core/QelFile.h"

#include <cstring>
#include <ctime>
#include <functional>

using namespace fixture;

namespace {

// strftime in local time, apart from the code under test.
std::string Fmt(int32_t t, const char* pattern = "%d.%m.%y %H:%M:%S")
{
    // The zone is the one in force at the call, so the same t gives other text inside a
    // ScopedTimeZone.
    time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    // The default pattern needs 17 characters and the ending null. strftime leaves the buffer
    // unspecified when the text does not fit, so a much longer pattern needs a larger buffer.
    char buf[64];
    strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}

std::string Day(int32_t t)
{
    return Fmt(t, "%d.%m.%y");
}

// Holds a small data file with two used days, slots 10 and 12, and the empty slot 11 between them.
// A test changes `file`, calls Store() to put it on disk, opens it through CGpsRoverFile and
// compares the result with `original` or with what the reader namespace finds in the bytes.
class MaintenanceTest : public RoverTest
{
public:
    // Also called by hand inside a test to undo the damage of the case before, so it must set
    // again every part of `file` that a case may change.
    void SetUp() override
    {
        RoverTest::SetUp();
        file.id = 1234;
        // The slots come first: At() reads the start of a day from them, and all the times below
        // go through At().
        file.entries = CalendarSlots(now, 200, 400);
        file.tFirst = At(10, 60);
        file.tLast = At(12, 120);
        file.tFirstFuel = At(10, 30);
        file.tLastFuel = At(12, 90);
        // Slots 10 and 12 together hold 2 + 1 = 3 records and 1 + 2 = 3 fuel samples, the counts
        // that a sound check reports.
        file.entries[10].block = Block(2, {{At(10, 60), 1, 1}, {At(10, 120), 2, 2}}, {{At(10, 30), 50}});
        file.entries[12].block = Block(2, {{At(12, 120), 3, 3}}, {{At(12, 60), 51}, {At(12, 90), 52}});
    }
    // Seconds are counted from the start of the slot's day as it is now. After a test moves t0,
    // the same call gives a later time; a negative sec gives a time before the day.
    int32_t At(int slot, int sec) const { return file.entries[size_t(slot)].t0 + sec; }
    QByteArray Store()
    {
        // Kept so that a test can show the file untouched, or its backup equal to what was there
        // before. Changes to `file` after this call reach neither the disk nor `original`.
        original = Write(file);
        WriteFileBytes(FilePath(), original);
        return original;
    }
    // The slot's name as the check prints it: its number and the dates of both its bounds.
    std::string Label(int slot) const
    {
        return "Block " + std::to_string(slot) + " (" + Day(file.entries[size_t(slot)].t0) + "-" +
               Day(file.entries[size_t(slot)].t1) + ")";
    }
    QByteArray IndexOf(const CGpsRoverFile& f) const
    {
        // Copies the bytes, 32 for each slot, so an index taken before a cure can be compared with
        // the one in memory after it.
        return QByteArray(reinterpret_cast<const char*>(f.GetIndex()), f.GetIndexLen() * 32);
    }

    const int32_t now = LocalTime(2024, 3, 15, 12);
    // Must stay below `now`: members are initialized in the order of their declaration, and the
    // clock starts from that value.
    ScopedClock clock{now};
    File file;
    QByteArray original;
};

std::string S(const QString& text)
{
    return text.toStdString();
}

} // namespace

// Each case damages a fresh file in one way and expects the exact report. The check only reads, so
// the file must keep its bytes whatever it finds.
TEST_F(MaintenanceTest, CheckBlocksReports)
{
    // The first byte behind the index: 42 bytes of header and 400 slots of 32 bytes, 42 + 12800 =
    // 12842. Slot 10 is the first with a block, so its block starts there.
    const uint32_t p10 = 12842;
    // Taken before the loop; they stay true for every case because SetUp() builds the same two
    // blocks again.
    const uint32_t l10 = uint32_t(file.entries[10].block.size());
    const uint32_t l12 = uint32_t(file.entries[12].block.size());
    // Order is strict: two records with the same time already count as disorder.
    struct Case
    {
        const char* what;
        std::function<void(File&)> damage;
        bool ok;
        // A function and not a string, because the labels are built from the slots as they stand
        // when the case runs.
        std::function<std::string(MaintenanceTest&)> text;
    } cases[] = {
        {"sound file", [](File&) {}, true, [](MaintenanceTest&) { return std::string("1234 (epochs 3, fuels 3) is OK\n"); }},
        {"no used slot",
         [](File& f) {
             f.entries[10].block.clear();
             f.entries[12].block.clear();
         },
         true, [](MaintenanceTest&) { return std::string("1234 (epochs 0, fuels 0) is OK\n"); }},
        {"two slots on one block",
         [&](File& f) {
             // Slot 11 now claims the bytes of slot 10. Blocks must follow each other without
             // overlap, so the check expects slot 11 to start at 12842 + l10 and finds 12842.
             f.entries[11].pos = p10;
             f.entries[11].len = l10;
         },
         false,
         [&](MaintenanceTest& t) {
             return "1234 FAILED\n\t" + t.Label(11) + " start position " + std::to_string(p10) + " != previous block 10 (" +
                    Day(t.file.entries[10].t0) + "-" + Day(t.file.entries[10].t1) + ") end " + std::to_string(p10 + l10) + "\n";
         }},
        {"block ending early",
         [](File& f) { f.entries[12].len = 5000; }, false,
         [&](MaintenanceTest& t) {
             // The block of slot 12 is the last in the file, so a read of 5000 bytes from its
             // start gets just the l12 bytes that are there.
             return "1234 FAILED\n\t" + t.Label(12) + ": failed to read 5000 bytes (read " + std::to_string(l12) + ") from pos " +
                    std::to_string(p10 + l10) + "\n";
         }},
        {"records with one time",
         [](File& f) { f.entries[10].block = Block(2, {{f.entries[10].t0 + 60, 1, 1}, {f.entries[10].t0 + 60, 2, 2}}); }, false,
         [](MaintenanceTest& t) { return "1234 FAILED\n\t" + t.Label(10) + ": Epoch disorder\n"; }},
        {"records and samples out of order",
         [](File& f) {
             // Both lists run backwards, 60 then 30 and 9 then 8. The two faults of one block
             // share a line, separated by a comma.
             const int32_t t0 = f.entries[12].t0;
             f.entries[12].block = Block(2, {{t0 + 60, 1, 1}, {t0 + 30, 2, 2}}, {{t0 + 9, 1}, {t0 + 8, 1}});
         },
         false, [](MaintenanceTest& t) { return "1234 FAILED\n\t" + t.Label(12) + ": Epoch disorder, Fuel disorder\n"; }},
    };
    for (const Case& c : cases)
    {
        // Takes back the damage of the previous case; without it the faults would add up and the
        // exact texts would not match.
        SetUp();
        c.damage(file);
        Store();
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        QString text;
        EXPECT_EQ(f.CheckBlocks(text), c.ok) << c.what;
        EXPECT_EQ(S(text), c.text(*this)) << c.what;
        EXPECT_EQ(ReadFileBytes(FilePath()), original) << c.what;
    }
}

TEST_F(MaintenanceTest, CheckBlocksOnUnreadableBlocksAndFiles)
{
    QByteArray bad = Block(2, {{At(10, 60), 1, 1}});
    // The record count takes bytes 4 to 7, low byte first, behind the version. Changing byte 4
    // turns the count 1 into 9.
    bad[4] = 9;  // nine records promised, one held
    file.entries[10].block = bad;
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    QString text;
    EXPECT_FALSE(f.CheckBlocks(text));
    // Just the start is compared, as the rest is the wording of the exception.
    EXPECT_TRUE(S(text).starts_with("1234 FAILED\n\t" + Label(10) + ": Archive exception '")) << S(text);

    // The object was opened before, yet the check opens the file by its path again and so notices
    // that it is gone. The exact comparison also shows that the earlier report is replaced and not
    // added to.
    QFile::remove(FilePath());
    EXPECT_FALSE(f.CheckBlocks(text));
    EXPECT_EQ(text, QStringLiteral("\tCannot open file %1\n").arg(FilePath()));
}

// Overlapping slots keep the first block; a day whose block runs past the end of the file keeps
// what it holds whole; the rest is packed behind the index, the backup holds the file as it was
// and the index in memory describes the cured file.
TEST_F(MaintenanceTest, CurePacksTheReadableBlocks)
{
    // Slot 11 points at the block of slot 10, whose 2 records and 1 sample belong to another day.
    // The cure must empty slot 11 and leave slot 10 its block.
    file.entries[11].pos = 12842;
    file.entries[11].len = file.entries[10].block.size();
    file.entries[13].block = Block(2, {{At(13, 60), 4, 4}});
    file.entries[13].len = 5000;  // the last block, ending early
    Store();

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    QString text;
    // The second argument tells whether fuel samples are dropped; false keeps them.
    ASSERT_TRUE(f.Cure(text, false)) << S(text);
    // What went is named: the stale entry (another day's bytes) and the rest of the day cut short.
    EXPECT_EQ(S(text), "1234 cured all right\n\tThe block of " + Day(file.entries[11].t0) +
                           " holds only records of another day (2 records, 1 fuel samples); removed\n\tThe block of " +
                           Day(file.entries[13].t0) +
                           " is damaged: its 1 records and 0 fuel samples read whole kept; the rest of the block removed\n");
    EXPECT_EQ(ReadFileBytes(FilePath() + QStringLiteral(".bak")), original);

    const QByteArray cured = ReadFileBytes(FilePath());
    const reader::Header h = reader::ReadHeader(cured);
    EXPECT_EQ(h.id, 1234);
    EXPECT_EQ(h.tFirstFuel, file.tFirstFuel);
    // The index on disk starts behind the 42 header bytes and must be the same, byte for byte, as
    // the one in memory.
    EXPECT_EQ(QByteArray(cured.constData() + 42, 400 * 32), IndexOf(f));
    EXPECT_EQ(h.entries[10].pos, 12842u);
    EXPECT_EQ(reader::BlockBytes(cured, h.entries[10]), file.entries[10].block);
    EXPECT_FALSE(h.entries[11].HasBlock());
    // Slot 11 is empty now, so the block of slot 12 follows directly on that of slot 10.
    EXPECT_EQ(h.entries[12].pos, 12842u + h.entries[10].len);
    EXPECT_EQ(reader::BlockBytes(cured, h.entries[12]), file.entries[12].block);
    // A day keeps its slot and its bounds; the cure changes where its block lies and how long it
    // is.
    EXPECT_EQ(h.entries[13].t0, file.entries[13].t0);
    EXPECT_EQ(h.entries[13].pos, h.entries[12].pos + h.entries[12].len);
    EXPECT_EQ(reader::BlockBytes(cured, h.entries[13]), file.entries[13].block);
    // The length is cut from the claimed 5000 to the bytes kept, and nothing follows the last
    // block.
    EXPECT_EQ(cured.size(), qsizetype(h.entries[13].pos + h.entries[13].len));

    QString check;
    EXPECT_TRUE(f.CheckBlocks(check)) << S(check);
    // Records 2 + 1 + 1 = 4 and samples 1 + 2 + 0 = 3 for slots 10, 12 and 13.
    EXPECT_EQ(check, QStringLiteral("1234 (epochs 4, fuels 3) is OK\n"));
}

// A sound day whose block carries fuel samples stamped outside the day keeps every record
// and sound sample; only the strays go, and the text says so. The same holds when the file
// was written in another time zone than the one it is cured in.
TEST_F(MaintenanceTest, CureDropsOnlyTheStraySamplesOfAGoodDay)
{
    for (const char* zone : {"Europe/Moscow", "Europe/Berlin", "America/New_York", "Australia/Sydney"})
    {
        SCOPED_TRACE(zone);
        std::vector<Rec> positions;
        for (int k = 0; k < 6; ++k)
            positions.push_back({At(11, 3600 * (k + 1)), 100 + k, 200 + k});
        // Taken from the slot and not set to 86400, since a day on which the clocks change is an
        // hour shorter or longer.
        const int32_t dayLength = file.entries[11].t1 - file.entries[11].t0;
        // The first and the last second of the day are the day's; the two strays, hours away, are
        // not (read in another zone, a day's bounds may seem an hour off: both count).
        const std::vector<Fuel> fuels = {{At(11, 0), 40}, {At(11, 600), 41}, {At(11, -7200), 99},
                                         {At(11, 7200), 42}, {At(11, dayLength - 1), 43}, {At(11, dayLength + 7200), 98}};
        file.entries[11].block = Block(2, positions, fuels);
        Store();
        // Must be formatted before the zone changes, as Day() uses the zone in force.
        const std::string day = Day(file.entries[11].t0);  // the writer's date of the day
        {
            // The inner braces end the other zone before the file is read back and before the next
            // round writes its own.
            ScopedTimeZone tz(zone);
            CGpsRoverFile f(Dir(), 1234, false);
            ASSERT_TRUE(f.Open());
            QString text;
            ASSERT_TRUE(f.Cure(text, false)) << S(text);
            EXPECT_EQ(S(text), "1234 cured all right\n\t" + day + ": 0 records and 2 fuel samples outside the day removed\n");
        }
        const QByteArray cured = ReadFileBytes(FilePath());
        const reader::Header h = reader::ReadHeader(cured);
        const QByteArray block = reader::BlockBytes(cured, h.entries[11]);
        // Samples 2 and 5 are the strays, two hours before the day and two hours after its end.
        // The others keep their order: 0, 600, 7200 and the last second.
        ASSERT_EQ(block, Block(2, positions, {fuels[0], fuels[1], fuels[3], fuels[4]}));
        EXPECT_EQ(reader::BlockBytes(cured, h.entries[10]), file.entries[10].block);
        EXPECT_EQ(reader::BlockBytes(cured, h.entries[12]), file.entries[12].block);
        // A cure does not overwrite an existing backup that differs, so each zone starts without
        // one.
        QFile::remove(FilePath() + QStringLiteral(".bak"));
    }
}

// Of a damaged block the cure keeps what every report reads of it: the records read whole before
// the damage, and the samples when every record was. The rest of the day goes, the text and the
// log say what stayed, the backup holds the file as it was, and the cured file reads clean.
TEST_F(MaintenanceTest, CureKeepsWhatADamagedBlockHoldsWhole)
{
    // Twenty records a minute apart and ten samples two minutes apart, all from 36000 seconds into
    // the day, well away from its bounds.
    std::vector<Rec> records;
    std::vector<Fuel> fuels;
    for (int k = 0; k < 20; ++k)
        records.push_back({At(11, 36000 + 60 * k), 100 + k, 200 + k});
    for (int k = 0; k < 10; ++k)
        fuels.push_back({At(11, 36000 + 120 * k), uint16_t(80 - k)});
    const QByteArray block = Block(2, records, fuels);
    // Overwrites four bytes at an offset. The block is passed by value, so the sound one stays as
    // it is for the other cases. Offset 4 is the record count, 8 + 24 * n the time of record n,
    // and 8 + 24 * 20 = 488 the sample count.
    const auto with = [](QByteArray b, int at, int32_t v) {
        b.replace(at, 4, QByteArray(reinterpret_cast<const char*>(&v), 4));
        return b;
    };
    const auto first = [&](size_t n) { return std::vector<Rec>(records.begin(), records.begin() + std::ptrdiff_t(n)); };
    const std::string day = Day(At(11, 0));
    // n must be at least 1, since the text names the time of the last record kept. For n = 7 that
    // is record 6, at 36000 + 360 seconds into the day.
    const auto recordsCut = [&](size_t n) {
        return "\tThe block of " + day + " is damaged: its first " + std::to_string(n) + " records (to " +
               Fmt(records[n - 1].t, "%H:%M:%S") + ") kept; the rest of the day removed\n";
    };
    // Where the records break off, the samples go too, because their place is only known once
    // every promised record is read. Example: cutting at 8 + 24 * 14 + 10 = 354 bytes leaves 14
    // whole records and 10 bytes of the next, so 14 are kept. A record of another day ends the
    // reading as well: with record 7 changed, the first 7 stay although the ones behind it are
    // intact.
    struct Case
    {
        const char* what;
        QByteArray stored;
        // -1 stands for the size of the stored bytes.
        int64_t len;  // the slot's length when not the block's
        QByteArray kept;  // the day's block in the cured file; empty: the day is gone
        std::string line;
    } cases[] = {
        {"record count past its bytes", with(block, 4, 1000), -1, Block(2, records), recordsCut(20)},
        {"a record cut short", block.left(8 + 24 * 14 + 10), -1, Block(2, first(14)), recordsCut(14)},
        {"a record from another day in the middle", with(with(block, 4, 1000), 8 + 24 * 7, At(13, 60)), -1,
         Block(2, first(7)), recordsCut(7)},
        {"sample count past its bytes", with(block, 8 + 24 * 20, 1000), -1, block,
         "\tThe block of " + day + " is damaged: its 20 records and 10 fuel samples read whole kept; the rest of the block "
         "removed\n"},
        {"the block claims bytes past the end of the file", block, block.size() + 50, block,
         "\tThe block of " + day + " is damaged: its 20 records and 10 fuel samples read whole kept; the rest of the block "
         "removed\n"},
        {"nothing whole before the damage", block.left(8 + 10), -1, QByteArray(),
         "\tThe block of " + day + " cannot be read; removed\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The damaged day is the last one, so that a length past its bytes runs past the file.
        file.entries[12].block.clear();
        file.entries[11].block = c.stored;
        file.entries[11].len = c.len;
        Store();
        // The backup is compared with this case's file below, so that of the case before must be
        // gone.
        QFile::remove(FilePath() + QStringLiteral(".bak"));
        // Otherwise the message of an earlier case would satisfy the log check below.
        ClearLog();
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        QString text;
        ASSERT_TRUE(f.Cure(text, false)) << S(text);
        EXPECT_EQ(S(text), "1234 cured all right\n" + c.line);
        // The damage is logged under this wording when part of the day is kept; a day removed
        // whole must not appear so.
        EXPECT_EQ(Log().contains(QStringLiteral("Cure: block 11 of %1 is damaged").arg(FilePath())), !c.kept.isEmpty())
            << Log().toStdString();
        EXPECT_EQ(ReadFileBytes(FilePath() + QStringLiteral(".bak")), original);

        const QByteArray cured = ReadFileBytes(FilePath());
        const reader::Header h = reader::ReadHeader(cured);
        EXPECT_EQ(reader::BlockBytes(cured, h.entries[10]), file.entries[10].block);
        EXPECT_EQ(h.entries[11].HasBlock(), !c.kept.isEmpty());
        EXPECT_EQ(reader::BlockBytes(cured, h.entries[11]), c.kept);
        // The file ends with its last block: that of slot 11, or that of slot 10 when nothing of
        // the damaged day was kept.
        EXPECT_EQ(cured.size(), qsizetype(h.entries[11].HasBlock() ? h.entries[11].pos + h.entries[11].len
                                                                   : h.entries[10].pos + h.entries[10].len));
        QString check;
        EXPECT_TRUE(f.CheckBlocks(check)) << S(check);
        // Read again, the day is whole: nothing is marked as lost.
        CGpsRoverFile again(Dir(), 1234, false);
        ASSERT_TRUE(again.Open());
        // A day that was removed also gives an entry here, with no records and not marked as
        // damaged.
        const CGpsRoverFile::CCachedData* cd = again.GetCachedData(CTime32(At(11, 36000)));
        ASSERT_NE(cd, nullptr);
        EXPECT_FALSE(cd->bDamaged);
        EXPECT_EQ(cd->aEpochs.size(), reader::Records(c.kept).size());
    }
}

// With true as second argument the cure writes every block anew without its samples, in one format
// whatever version it had.
TEST_F(MaintenanceTest, CureDroppingFuelWritesRecordsOnly)
{
    file.entries[13].block = Block(1, {{At(13, 60), 5, 5}});  // no fuel section, version 1
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    QString text;
    ASSERT_TRUE(f.Cure(text, true)) << S(text);
    const QByteArray cured = ReadFileBytes(FilePath());
    const reader::Header h = reader::ReadHeader(cured);
    // Twelve bytes are version, record count and the sample count, which is written even when it
    // is 0; each record adds 24. Two records make 60 bytes, one makes 36.
    EXPECT_EQ(h.entries[10].len, 12u + 24 * 2);
    EXPECT_EQ(h.entries[12].len, 12u + 24 * 1);
    EXPECT_EQ(h.entries[13].len, 12u + 24 * 1);
    // The version 1 block of slot 13 becomes version 2 and gains the sample count it did not have,
    // 32 bytes from its start.
    EXPECT_EQ(reader::At<uint32_t>(cured, h.entries[13].pos), 2u);
    EXPECT_EQ(reader::At<int32_t>(cured, h.entries[13].pos + 8 + 24), 0);
    // Without samples the first time lies after the last, 2030 against 2000, so the two span no
    // period. The times of the records stay as they were.
    EXPECT_EQ(h.tFirstFuel, LocalTime(2030, 1, 1));
    EXPECT_EQ(h.tLastFuel, LocalTime(2000, 1, 1));
    EXPECT_EQ(h.tFirst, file.tFirst);
    EXPECT_EQ(f.FirstFuelTime().m_time, LocalTime(2030, 1, 1));
    QString check;
    EXPECT_TRUE(f.CheckBlocks(check));
    EXPECT_EQ(check, QStringLiteral("1234 (epochs 4, fuels 0) is OK\n"));
}

// Whatever fails, the file on disk and the header and index in memory stay as they were.
TEST_F(MaintenanceTest, FailedCureLeavesFileAndIndex)
{
    // Gives the cure something to change, so that an untouched file and index mean something.
    file.entries[11].pos = 12842;
    file.entries[11].len = file.entries[10].block.size();
    struct Case
    {
        const char* what;
        // Makes the hook once the path is known, which is when the case runs. A hook returns 0 to
        // let the operation go on, or the error it shall fail with.
        std::function<RoverIoFaultHook(const QString&)> hook;
        const char* textStart;
    } cases[] = {
        {"backup cannot be made",
         [](const QString& path) {
             // A rename is matched by its target: the backup goes to the path with .bak, the cured
             // file to the path itself.
             return [path](ERoverIo op, const QString& p) { return op == ERoverIo::rename && p == path + ".bak" ? EACCES : 0; };
         },
         "\tCannot backup file "},
        {"cured file cannot be written",
         [](const QString& path) {
             // The flag must outlive this call and stay one and the same if the hook is copied,
             // hence the shared pointer.
             auto backedUp = std::make_shared<bool>(false);
             return [path, backedUp](ERoverIo op, const QString& p) {
                 // Making the backup writes too. Writes fail only once the backup has its final
                 // name, so the fault hits the cured file and not the backup.
                 if (op == ERoverIo::rename && p == path + ".bak")
                     *backedUp = true;
                 return op == ERoverIo::write && *backedUp ? ENOSPC : 0;
             };
         },
         "\tCannot write "},
        {"cured file cannot be renamed in",
         [](const QString& path) {
             return [path](ERoverIo op, const QString& p) { return op == ERoverIo::rename && p == path ? EACCES : 0; };
         },
         "\tCannot copy "},
        {"file cannot be opened",
         [](const QString& path) {
             return [path](ERoverIo op, const QString& p) { return op == ERoverIo::open && p == path ? EACCES : 0; };
         },
         "\tCannot "},
    };
    for (const Case& c : cases)
    {
        Store();
        QFile::remove(FilePath() + QStringLiteral(".bak"));
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        const QByteArray index = IndexOf(f);
        // Set after Open(), or the case that refuses to open the file would already fail there.
        SetRoverIoFaultHook(c.hook(FilePath()));
        QString text;
        // Dropping fuel would change the first fuel time as well, so the check of that time below
        // can tell a cure that touched the header in memory.
        EXPECT_FALSE(f.Cure(text, true)) << c.what;
        // Cleared before the next case, whose own Open() would meet the fault otherwise.
        SetRoverIoFaultHook(nullptr);
        EXPECT_TRUE(S(text).starts_with(c.textStart)) << c.what << ": " << S(text);
        EXPECT_EQ(ReadFileBytes(FilePath()), original) << c.what;
        EXPECT_EQ(IndexOf(f), index) << c.what;
        EXPECT_EQ(f.FirstFuelTime().m_time, file.tFirstFuel) << c.what;
        // Apart from the data file and a backup nothing may remain, such as a half written file
        // under a temporary name.
        QStringList left = DataFiles();
        left.removeAll(QStringLiteral("00001234.rvr"));
        left.removeAll(QStringLiteral("00001234.rvr.bak"));
        EXPECT_TRUE(left.isEmpty()) << c.what << ": " << qPrintable(left.join(QLatin1Char(' ')));
    }
}

// The cured file is in place when its folder cannot be synced: the cure is done and says so
// (the warning is in the log), and no later cure overwrites the backup of the first file.
TEST_F(MaintenanceTest, CureAfterAFailedFolderSyncKeepsTheOriginalBackup)
{
    file.entries[11].pos = 12842;
    file.entries[11].len = file.entries[10].block.size();
    Store();
    const QString bak = FilePath() + QStringLiteral(".bak");
    QFile::remove(bak);
    const QString path = FilePath();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    QString text;
    // A cure that fails before its swap leaves the file as the backup holds it.
    bool bBackedUp = false;
    // The hook holds a local flag by reference, so it has to be removed before the flag goes out
    // of scope.
    SetRoverIoFaultHook([&](ERoverIo op, const QString& p) {
        // Once set, the flag stays set; the rename itself still succeeds, as only writes are
        // refused.
        bBackedUp = bBackedUp || (op == ERoverIo::rename && p == bak);
        return op == ERoverIo::write && bBackedUp ? ENOSPC : 0;
    });
    EXPECT_FALSE(f.Cure(text, false));
    SetRoverIoFaultHook(nullptr);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(ReadFileBytes(bak), original);

    // This fault comes after the cured file has taken its place, so the cure counts as done and
    // returns true.
    SetAtomicIoFaultHook([path](EAtomicIo op, const QString& p) { return op == EAtomicIo::syncDir && p == path ? EIO : 0; });
    EXPECT_TRUE(f.Cure(text, false)) << S(text);
    SetAtomicIoFaultHook(nullptr);
    EXPECT_EQ(S(text), "1234 cured all right\n\tThe block of " + Day(file.entries[11].t0) +
                           " holds only records of another day (2 records, 1 fuel samples); removed\n");
    EXPECT_TRUE(Log().contains(QStringLiteral("may not survive a power loss")));
    const QByteArray cured = ReadFileBytes(FilePath());
    EXPECT_NE(cured, original);
    // The index in memory must follow the file that is now on disk, despite the failed sync.
    EXPECT_EQ(IndexOf(f), QByteArray(cured.constData() + 42, 400 * 32));
    EXPECT_EQ(ReadFileBytes(bak), original);
    // Before this cure the file still equalled the backup left by the failed one, so no second
    // backup appears.
    EXPECT_EQ(DataFiles(), (QStringList{QStringLiteral("00001234.rvr"), QStringLiteral("00001234.rvr.bak")}));

    // Cured again: the backup of the first file stays, the file as it was goes beside it.
    ASSERT_TRUE(f.Cure(text, false)) << S(text);
    EXPECT_EQ(ReadFileBytes(bak), original);
    // The dot at the end of the filter leaves out the first backup, whose name ends in .bak.
    QStringList backups = DataFiles().filter(QStringLiteral(".bak."));
    ASSERT_EQ(backups.size(), 1) << qPrintable(DataFiles().join(QLatin1Char(' ')));
    // The new backup holds the file as it was before this last cure, that is, the result of the
    // cure before.
    EXPECT_EQ(ReadFileBytes(Path(backups[0])), cured);
}

// Compares the whole dump as one text, so every blank and line end counts. The slots are chosen to
// show each form of a line.
TEST_F(MaintenanceTest, DumpListsHeaderSlotsAndBlocks)
{
    file.entries.assign(400, Slot());
    file.entries = CalendarSlots(now, 200, 400);
    // 199: sound; 200: records out of order; 201 empty; 202 ends early; 203 starts at 01:00 and
    // does not follow 202's claimed end.
    file.entries[199].block = Block(2, {{At(199, 60), 1, 1}, {At(199, 120), 2, 2}}, {{At(199, 5), 7}});
    // The fourth value stays 0; all four are printed with two decimals.
    file.entries[199].area[0] = 37.5f;
    file.entries[199].area[1] = 55.25f;
    file.entries[199].area[2] = 0.3f;
    file.entries[200].block = Block(2, {{At(200, 120), 1, 1}, {At(200, 60), 2, 2}}, {{At(200, 5), 7}, {At(200, 6), 7}});
    file.entries[202].block = Block(2, {{At(202, 60), 1, 1}});
    // The claimed length reaches past the end of the file even with the block of slot 203 behind
    // it, so the read fails.
    file.entries[202].len = 5000;
    // Has to come before the records are made: At(203, 60) counts from the moved start and so
    // gives 01:01.
    file.entries[203].t0 += 3600;
    file.entries[203].block = Block(2, {{At(203, 60), 1, 1}});
    file.tFirst = At(199, 60);
    file.tLast = At(203, 60);
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());

    CQelMemFile mem;
    {
        CDumpContext dc(&mem);
        f.Dump(dc);
    }
    // Blocks lie one behind the other in slot order, and the empty slot 201 takes no room. The
    // place of slot 203 follows from the true size of the block before it, not from the claimed
    // 5000.
    const uint32_t p199 = 12842;
    const uint32_t l199 = uint32_t(file.entries[199].block.size());
    const uint32_t p200 = p199 + l199;
    const uint32_t l200 = uint32_t(file.entries[200].block.size());
    const uint32_t p202 = p200 + l200;
    const uint32_t p203 = p202 + uint32_t(file.entries[202].block.size());
    const uint32_t l203 = uint32_t(file.entries[203].block.size());
    // The common start of a slot's line; the state is padded to four characters by the caller.
    auto slot = [&](int i, const char* state, uint32_t pos, uint32_t len, const char* area) {
        return std::string("IE ") + state + Fmt(file.entries[size_t(i)].t0) + " - " + Fmt(file.entries[size_t(i)].t1) +
               " pos:" + std::to_string(pos) + " len:" + std::to_string(len) + " rArea: (" + area + ") ";
    };
    std::string empties;
    // Slots 0 to 198, joined by commas without blanks.
    for (int i = 0; i < 199; ++i)
        empties += (i ? "," : "") + std::to_string(i);
    // Time 0 in local time, printed for both ends of a list with fewer than two entries; from two
    // on, the real times appear.
    const std::string zero = Fmt(0);
    // No line end follows the moniker, so the first run of empty slots stands on the same line.
    // Empty slots are listed when a used one comes after them; those behind slot 203 do not
    // appear. For the slot with the moved start a further line gives the bounds of its full day,
    // from an hour earlier.
    std::string expected = "GpsRover 1234 file. From " + Fmt(At(199, 60)) + " to " + Fmt(At(203, 60)) + "\r\n" +
                           "Moniker of length 400" + "199 empty blocks follows:" + empties + "\r\n" +
                           slot(199, "Ok  ", p199, l199, "37.50 55.25 0.30 0.00") + " epochs:2 Ordered " + Fmt(At(199, 60)) + " - " +
                           Fmt(At(199, 120)) + " fuels:1 Ordered " + zero + " - " + zero + "\r\n" +
                           slot(200, "Ok  ", p200, l200, "0.00 0.00 0.00 0.00") + " epochs:2 Disordered " + Fmt(At(200, 120)) +
                           " - " + Fmt(At(200, 60)) + " fuels:2 Ordered " + Fmt(At(200, 5)) + " - " + Fmt(At(200, 6)) + "\r\n" +
                           "1 empty blocks follows:201\r\n" + slot(202, "Ok  ", p202, 5000, "0.00 0.00 0.00 0.00") +
                           " failed reading data\r\n" + slot(203, "Bad ", p203, l203, "0.00 0.00 0.00 0.00") + " epochs:1 Ordered " +
                           zero + " - " + zero + " fuels:0 Ordered " + zero + " - " + zero + "\r\n" + "  From " +
                           Fmt(file.entries[203].t0 - 3600) + " to " + Fmt(file.entries[203].t1) + "\r\n";
    EXPECT_EQ(mem.GetData().toStdString(), expected);

    // The header and the index length come from memory, so they are still printed; the message
    // about the file follows where the slots would.
    QFile::remove(FilePath());
    CQelMemFile none;
    {
        CDumpContext dc(&none);
        f.Dump(dc);
    }
    EXPECT_TRUE(none.GetData().toStdString().ends_with("Moniker of length 400Cannot open " + FilePath().toStdString() +
                                                       " Last error 2\r\n"));
}
