// The data file's format: names, creation, the day entries, conversion of older versions and the
// handling of files that cannot be used as they are.

#include "support/RoverTestSupport.h"

#include "core/AtomicFile.h"
#include "core/IProgress.h"

#include <QFileInfo>
#include <cstring>

using namespace fixture;

namespace {

template <typename T> T At(const QByteArray& b, size_t off)
{
    T v;
    std::memcpy(&v, b.constData() + off, sizeof v);
    return v;
}

} // namespace

TEST(RoverFileNames, FollowTheIdAndKind)
{
    struct Case
    {
        const char* dir;
        int32_t id;
        bool phone;
        const char* name;
    } cases[] = {
        {"/data/Gps", 1234, false, "/data/Gps/00001234.rvr"},
        {"/data/Gps", 1234, true, "/data/Gps/00001234.phn"},
        {"/data/Gps/", 7, false, "/data/Gps/00000007.rvr"},
        {"/data/Gps", 123456789, false, "/data/Gps/123456789.rvr"},
        // Ids of 2^31 and above are printed as the signed 32-bit value they are stored as.
        {"/data/Gps", int32_t(0x80000000u), false, "/data/Gps/-2147483648.rvr"},
        {"/data/Gps", int32_t(0xFFFFFFFFu), true, "/data/Gps/-0000001.phn"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGpsRoverFile::GetFileName(QString::fromUtf8(c.dir), c.id, c.phone), QString::fromUtf8(c.name));
}

TEST(EpochRecord, PackedCoordinatesAndKinds)
{
    CEpochFullData e;
    e.lat = 0;
    e.lon = 68;
    EXPECT_FALSE(e.HasPosition());
    EXPECT_EQ(e.GetKind(), 68);
    EXPECT_EQ(e.GetLonLat(), std::make_pair(0.0f, 0.0f));

    e.lat = 55451234;
    e.lon = -37371234;
    ASSERT_TRUE(e.HasPosition());
    auto [lon, lat] = e.GetLonLat();
    EXPECT_FLOAT_EQ(lat, 55.7520567f);
    EXPECT_FLOAT_EQ(lon, -(37 + 37.1234 / 60));
    EXPECT_FLOAT_EQ(UnpackCoordinate(-55451234), -55.7520567f);

    CRoverMapDataItem alarm = Event(1, 52);
    EXPECT_TRUE(alarm.IsAlarm());
    EXPECT_FALSE(Event(1, 53).IsAlarm());
}

// A fresh file is exactly the golden one written by the independent generator
// (tests/history/make_golden_rover_files.py) for the same zone and clock.
TEST_F(RoverTest, FreshFileMatchesGoldenInTwoZones)
{
    struct Case
    {
        const char* zone;
        int32_t clock;
        const char* golden;
    } cases[] = {
        {"Europe/Moscow", 1710493200, "empty_moscow_1234.rvr"},
        {"Europe/Berlin", 1711837800, "empty_berlin_1234.rvr"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone tz(c.zone);
        ScopedClock clock(c.clock);
        QFile::remove(FilePath());
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        const QByteArray bytes = ReadFileBytes(FilePath());
        ASSERT_EQ(bytes.size(), 12842);
        // The vehicle's positions are readable by the owner alone.
        EXPECT_EQ(QFile::permissions(FilePath()) & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_EQ(bytes, ReadFileBytes(QStringLiteral(ORVO_TEST_DATA_DIR "/history/") + QString::fromUtf8(c.golden)));

        // Slot 200 starts today, slot 0 200 calendar days earlier; the entries have no gaps.
        EXPECT_EQ(f.GetIndex()[200].GetT0().m_time, LocalMidnight(c.clock));
        EXPECT_EQ(f.GetIndex()[0].GetT0().m_time, LocalMidnight(c.clock, -200));
        for (int i = 0; i + 1 < f.GetIndexLen(); ++i)
            ASSERT_EQ(f.GetIndex()[i].t1, f.GetIndex()[i + 1].t0) << i;
        EXPECT_EQ(f.FirstTime(), CGpsRoverFile::EmptyFirstTime());
        EXPECT_EQ(f.LastTime(), CGpsRoverFile::EmptyLastTime());
    }
    EXPECT_EQ(DataFiles(), QStringList{QStringLiteral("00001234.rvr")});
}

TEST_F(RoverTest, DaylightSavingDaysStartAtMidnight)
{
    ScopedTimeZone tz("Europe/Berlin");
    ScopedClock clock(LocalTime(2024, 6, 1, 12));
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    for (auto [y, m, d] : {std::tuple{2024, 3, 31}, std::tuple{2024, 10, 27}, std::tuple{2024, 3, 30}})
    {
        const CTime32 t(LocalTime(y, m, d, 0, 30));
        int found = -1;
        for (int i = 0; i < f.GetIndexLen(); ++i)
            if (f.GetIndex()[i].Contains(t))
            {
                EXPECT_EQ(found, -1) << "two entries contain " << d;
                found = i;
            }
        ASSERT_GE(found, 0);
        EXPECT_EQ(f.GetIndex()[found].GetT0().m_time, LocalTime(y, m, d));
        EXPECT_EQ(f.GetIndex()[found].GetT1().m_time, LocalTime(y, m, d + 1));
    }
}

// Versions 2 and 3 keep their blocks' bytes; every slot gains the rectangle of its positions
// and the file the union; a block of an unknown version is dropped and the old file kept.
TEST_F(RoverTest, ConvertsVersionsTwoAndThree)
{
    ScopedClock clock(LocalTime(2024, 3, 15, 12));
    const int32_t now = LocalTime(2024, 3, 15, 12);
    for (uint32_t version : {2u, 3u})
    {
        SCOPED_TRACE(version);
        QDir(Dir()).removeRecursively();
        QDir().mkpath(Dir());
        File file;
        file.version = version;
        file.id = 1234;
        file.tFirst = now - 86400 * 3;
        file.tLast = now;
        file.tFirstFuel = now - 1000;
        file.tLastFuel = now - 500;
        file.entries = CalendarSlots(now, 200, 400);
        const QByteArray day197 = Block(2, {{now - 3 * 86400, Pack(55, 45.0), Pack(37, 30.0), 1, 2, 3, 4},
                                            {now - 3 * 86400 + 30, 0, 68, 1, 2, 5, 6},
                                            {now - 3 * 86400 + 60, Pack(55, 48.0), Pack(37, 20.0), 7, 8, 9, 10}},
                                        {{now - 3 * 86400 + 5, 40}});
        const QByteArray day198 = Block(0, {{now - 2 * 86400, Pack(56, 0.0), Pack(38, 6.0), 1, 1, 0, 0}});
        const QByteArray day199 = Block(5, {{now - 86400, Pack(1, 0), Pack(1, 0)}});
        const QByteArray day200 = Block(1, {{now - 60, 0, 12, 0, 0, 0, 0}});
        file.entries[197].block = day197;
        file.entries[198].block = day198;
        file.entries[199].block = day199;
        file.entries[200].block = day200;
        const QByteArray original = Write(file);
        WriteFileBytes(FilePath(), original);

        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open(&theProgressStub()));
        EXPECT_TRUE(Log().contains(QStringLiteral("Damaged block 199\r\n")));

        const QByteArray bytes = ReadFileBytes(FilePath());
        ASSERT_EQ(At<uint32_t>(bytes, 0), 4u);
        EXPECT_EQ(At<int32_t>(bytes, 8), file.tFirst);
        EXPECT_EQ(At<int32_t>(bytes, 16), version >= 3 ? file.tFirstFuel : CGpsRoverFile::EmptyFirstTime().m_time);
        const size_t header = 42 + 32 * 400;
        EXPECT_EQ(size_t(bytes.size()), header + day197.size() + day198.size() + day200.size());

        auto slot = [&](int i) { return header - 32 * 400 + 32 * size_t(i); };
        EXPECT_EQ(At<uint32_t>(bytes, slot(197) + 8), header);
        EXPECT_EQ(bytes.mid(qsizetype(header), day197.size()), day197);
        EXPECT_EQ(At<uint32_t>(bytes, slot(199) + 8), 0u);
        EXPECT_EQ(At<uint32_t>(bytes, slot(199) + 12), 0u);
        EXPECT_EQ(bytes.mid(qsizetype(header + day197.size() + day198.size()), day200.size()), day200);

        const float lon0 = 37 + 20.0f / 60, lon1 = 37.5f, lat0 = 55.75f, lat1 = 55.8f;
        EXPECT_FLOAT_EQ(At<float>(bytes, slot(197) + 16), lon0);
        EXPECT_FLOAT_EQ(At<float>(bytes, slot(197) + 20), lat0);
        EXPECT_FLOAT_EQ(At<float>(bytes, slot(197) + 24), lon1 - lon0);
        EXPECT_FLOAT_EQ(At<float>(bytes, slot(197) + 28), lat1 - lat0);
        EXPECT_FLOAT_EQ(At<float>(bytes, slot(198) + 16), 38.1f);
        EXPECT_FLOAT_EQ(At<float>(bytes, slot(198) + 24), 0.0f);
        EXPECT_EQ(At<float>(bytes, slot(200) + 16), 0.0f);  // no positions that day
        // File rectangle: union of the day rectangles.
        EXPECT_FLOAT_EQ(At<float>(bytes, 24), lon0);
        EXPECT_FLOAT_EQ(At<float>(bytes, 28), lat0);
        EXPECT_FLOAT_EQ(At<float>(bytes, 32), 38.1f - lon0);
        EXPECT_FLOAT_EQ(At<float>(bytes, 36), 56.0f - lat0);

        // The blocks read back; the old file stays beside the converted one.
        CGpsRoverFile::CCachedData* cd = f.GetCachedData(CTime32(now - 3 * 86400));
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd->aEpochs.size(), 3u);
        EXPECT_EQ(cd->aFuels.size(), 1u);
        const QStringList files = DataFiles();
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(ReadFileBytes(Path(files[1])), original);
    }
}

// A block's records are read into their own memory and its samples taken from behind them: every
// split of the samples between the room of whole records and the tail reads back exactly, and a
// block whose sample count runs past its end is damaged, not read short.
TEST_F(RoverTest, EverySplitOfRecordsAndSamplesReadsBack)
{
    ScopedClock clock(LocalTime(2024, 3, 15, 12));
    const int32_t now = LocalTime(2024, 3, 15, 12);
    struct Case
    {
        int nRecs, nFuels;
        bool bCut;  // the block ends two bytes before its last sample
    };
    const Case cases[] = {{0, 0, false}, {1, 0, false}, {0, 5, false}, {3, 1, false}, {3, 4, false},
                          {2, 7, false}, {5, 13, false}, {40, 3, false}, {3, 4, true}, {0, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nRecs << " records, " << c.nFuels << " samples" << (c.bCut ? ", cut" : ""));
        std::vector<fixture::Rec> recs;
        for (int i = 0; i < c.nRecs; ++i)
            recs.push_back({now - 1000 + i, Pack(55, 45 + i % 10), Pack(37, 30), 100 + i, 200 + i, uint16_t(i), uint16_t(7 * i)});
        std::vector<fixture::Fuel> fuels;
        for (int i = 0; i < c.nFuels; ++i)
            fuels.push_back({now - 900 + i, uint16_t(500 + i)});
        File file;
        file.id = 1234;
        file.tFirst = now - 1000;
        file.tLast = now;
        file.entries = CalendarSlots(now, 200, 400);
        QByteArray block = Block(2, recs, fuels);
        if (c.bCut)
            block.chop(2);
        file.entries[200].block = block;
        QDir(Dir()).removeRecursively();
        QDir().mkpath(Dir());
        WriteFileBytes(FilePath(), Write(file));

        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        CGpsRoverFile::CCachedData* cd = f.GetCachedData(CTime32(now));
        if (c.bCut)
        {
            EXPECT_TRUE(cd == nullptr || cd->bDamaged);
            continue;
        }
        ASSERT_NE(cd, nullptr);
        ASSERT_EQ(cd->aEpochs.size(), size_t(c.nRecs));
        for (int i = 0; i < c.nRecs; ++i)
        {
            EXPECT_EQ(cd->aEpochs[size_t(i)].t, uint32_t(recs[size_t(i)].t));
            EXPECT_EQ(cd->aEpochs[size_t(i)].pt, (CEpochFullData::CPoint{100 + i, 200 + i}));
            EXPECT_EQ(cd->aEpochs[size_t(i)].wValue2, uint16_t(7 * i));
        }
        ASSERT_EQ(cd->aFuels.size(), size_t(c.nFuels));
        for (int i = 0; i < c.nFuels; ++i)
        {
            EXPECT_EQ(uint32_t(cd->aFuels[size_t(i)].t), uint32_t(fuels[size_t(i)].t));  // a copy: the field is packed
            EXPECT_EQ(cd->aFuels[size_t(i)].wLevel, fuels[size_t(i)].level);
        }
    }
}

TEST_F(RoverTest, ConvertsVersionOneRecords)
{
    ScopedClock clock(LocalTime(2024, 3, 15, 12));
    const int32_t now = LocalTime(2024, 3, 15, 12);
    File file;
    file.version = 1;
    file.id = 1234;
    file.tFirst = now - 100;
    file.tLast = now;
    file.entries = CalendarSlots(now, 200, 400);
    file.entries[200].block = Block(1, {{now - 100, Pack(55, 45), Pack(37, 30), 11, 12}, {now, 0, 68, 11, 12}}, {}, 20);
    WriteFileBytes(FilePath(), Write(file));

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(DataFiles(), QStringList{QStringLiteral("00001234.rvr")});  // nothing dropped
    CGpsRoverFile::CCachedData* cd = f.GetCachedData(CTime32(now));
    ASSERT_NE(cd, nullptr);
    ASSERT_EQ(cd->aEpochs.size(), 2u);
    EXPECT_EQ(cd->aEpochs[0].t, uint32_t(now - 100));
    EXPECT_EQ(cd->aEpochs[0].pt, (CEpochFullData::CPoint{11, 12}));
    EXPECT_EQ(cd->aEpochs[0].wValue1, 0);
    EXPECT_EQ(cd->aEpochs[1].wValue2, 0);
    EXPECT_EQ(cd->aEpochs[1].GetKind(), 68);
    EXPECT_TRUE(cd->aFuels.empty());
    // Stored as a version 2 block of 24-byte records with an empty fuel section.
    EXPECT_EQ(f.GetIndex()[200].dwLen, 12u + 2 * 24);
    const QByteArray bytes = ReadFileBytes(FilePath());
    EXPECT_EQ(At<uint32_t>(bytes, f.GetIndex()[200].dwPos), 2u);
    EXPECT_FLOAT_EQ(f.GetIndex()[200].rArea.x0, 37.5f);
}

// A damaged block of an old file is dropped by the conversion, whatever the damage.
TEST_F(RoverTest, ConversionDropsEveryKindOfDamagedBlock)
{
    ScopedClock clock(LocalTime(2024, 3, 15, 12));
    const int32_t now = LocalTime(2024, 3, 15, 12);
    File file;
    file.version = 3;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    const QByteArray good = Block(2, {{now, Pack(1, 0), Pack(2, 0)}});
    file.entries[190].block = good;
    file.entries[191].block = Block(2, {{now, 1, 1}});
    file.entries[191].block.replace(4, 4, QByteArray("\xff\xff\xff\xff", 4));  // count -1
    file.entries[192].block = Block(2, {{now, 1, 1}});
    file.entries[192].block.replace(4, 4, QByteArray("\x00\x00\x00\x10", 4));  // count past the block
    file.entries[193].block = Block(2, {{now, 1, 1}}, {{now, 1}});
    file.entries[193].block.chop(3);                                             // fuel past the block
    file.entries[194].block = good;
    file.entries[194].pos = 5;                                                   // inside the header
    file.entries[195].block = good;
    file.entries[195].len = 0x7FFFFFF0;                                          // hostile length
    file.entries[196].block = good;
    file.entries[196].pos = 0x7FFFFFF0;                                          // past the end
    file.entries[199].block = good;
    WriteFileBytes(FilePath(), Write(file));

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    for (int i = 191; i <= 196; ++i)
    {
        EXPECT_TRUE(Log().contains(QStringLiteral("Damaged block %1\r\n").arg(i))) << i;
        EXPECT_FALSE(f.GetIndex()[i].HasBlock()) << i;
    }
    EXPECT_TRUE(f.GetIndex()[190].HasBlock());
    EXPECT_TRUE(f.GetIndex()[199].HasBlock());
    EXPECT_EQ(QFileInfo(FilePath()).size(), qint64(42 + 32 * 400 + 2 * good.size()));
}

TEST_F(RoverTest, ForeignIdIsRefusedAndLeftAlone)
{
    ScopedClock clock(LocalTime(2024, 3, 15, 12));
    File file;
    file.id = 4321;
    file.entries = CalendarSlots(LocalTime(2024, 3, 15), 200, 400);
    const QByteArray bytes = Write(file);
    WriteFileBytes(FilePath(), bytes);
    CGpsRoverFile f(Dir(), 1234, false);
    EXPECT_FALSE(f.Open());
    EXPECT_TRUE(Log().contains(QStringLiteral("seems to be corrupted: wrong Rover ID 4321")));
    EXPECT_EQ(ReadFileBytes(FilePath()), bytes);
    EXPECT_EQ(DataFiles().size(), 1);
    EXPECT_EQ(f.GetIndex(), nullptr);
}

// A file that cannot be used as it is is renamed aside with a time stamp, byte for byte, and a
// new empty file takes its place; the log says why.
TEST_F(RoverTest, UnusableFilesAreRenamedAsideNotDeleted)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File farFuture;
    farFuture.id = 1234;
    farFuture.tFirst = now;
    farFuture.tLast = now + 601 * 86400 + 10;  // the PC clock was set back
    farFuture.entries = CalendarSlots(now, 200, 400);
    farFuture.entries[200].block = Block(2, {{now, 1, 1}});
    File noSlots;
    noSlots.id = 1234;
    File normal = farFuture;
    normal.tLast = now;
    const QByteArray sound = Write(normal);

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* line;
    } cases[] = {
        {"far future", Write(farFuture), "Wrong time in rover file encountered: "},
        {"no entries", Write(noSlots), "Wrong index len of 0 encountered: "},
        {"short index", sound.left(5000), "is corrupted. Truncate old and create a new one"},
        {"short header", sound.left(30), "is corrupted. Truncate old and create a new one"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QDir(Dir()).removeRecursively();
        QDir().mkpath(Dir());
        WriteFileBytes(FilePath(), c.bytes);
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        EXPECT_TRUE(Log().contains(QString::fromUtf8(c.line)));
        EXPECT_TRUE(Log().contains(QStringLiteral("is kept as")));
        const QStringList files = DataFiles();
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(files[0], QStringLiteral("00001234.rvr"));
        EXPECT_EQ(files[1], QStringLiteral("00001234.rvr.20240315-120000"));
        EXPECT_EQ(ReadFileBytes(Path(files[1])), c.bytes);
        EXPECT_EQ(QFileInfo(FilePath()).size(), 12842);
        EXPECT_EQ(f.LastTime(), CGpsRoverFile::EmptyLastTime());
        EXPECT_EQ(f.LastFuelTime(), CGpsRoverFile::EmptyLastTime());
    }
}

// A last time up to 600 days ahead is still accepted.
TEST_F(RoverTest, LastTimeWithinSixHundredDaysIsAccepted)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    file.tLast = now + 600 * 86400 + 86399;
    file.entries = CalendarSlots(now, 200, 400);
    const QByteArray bytes = Write(file);
    WriteFileBytes(FilePath(), bytes);
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(ReadFileBytes(FilePath()), bytes);
    EXPECT_EQ(f.LastTime().m_time, file.tLast);
}

TEST_F(RoverTest, PathConstructorReadsTheId)
{
    File file;
    file.id = 98765;
    file.entries = CalendarSlots(LocalTime(2024, 3, 15), 200, 3);
    WriteFileBytes(Path(QStringLiteral("00098765_000.rvr")), Write(file));
    CGpsRoverFile f(Path(QStringLiteral("00098765_000.rvr")));
    EXPECT_EQ(f.GetId(), 98765);
    EXPECT_FALSE(f.IsPhone());
    EXPECT_EQ(f.GetIndex(), nullptr);
    EXPECT_THROW(CGpsRoverFile(Path(QStringLiteral("missing.rvr"))), CFileException);
}

// A damaged block is served as an empty day, or with the records read whole before the damage;
// good days stay readable.
TEST_F(RoverTest, DamagedBlocksAreServedEmptyAndGoodOnesRead)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    auto day = [&](int slot) { return file.entries[size_t(slot)].t0 + 3600; };
    const QByteArray good = Block(2, {{day(190), Pack(1, 0), Pack(2, 0)}});
    file.entries[190].block = good;
    file.entries[191].block = Block(2, {{day(191), 1, 1}});
    file.entries[191].block.replace(4, 4, QByteArray("\xff\xff\xff\xff", 4));
    file.entries[192].block = Block(1001, {{day(192), 1, 1}});
    file.entries[193].block = Block(2, {{day(193), 1, 1}, {day(193) + 1, 1, 1}}, {{day(193), 5}});
    file.entries[193].block.chop(2);  // records parse, the fuel section is short
    file.entries[194].block = good;
    file.entries[194].pos = 0x7FFFFFF0;
    file.entries[195].block = good;
    file.entries[195].len = 0xFFFFFFF0;
    file.entries[196].block = good;
    file.entries[196].pos = 100;  // overlaps the index
    file.entries[197].block = Block(2, {{day(197), Pack(3, 0), Pack(4, 0)}});
    file.entries[198].block = good;
    file.entries[198].pos = 42 + 32 * 400;  // overlaps slot 190's block
    // The last block runs past the end of the file: its records inside it are read whole.
    file.entries[199].block = Block(2, {{day(199), 1, 1}, {day(199) + 60, 1, 1}});
    file.entries[199].len = file.entries[199].block.size() + 50;
    WriteFileBytes(FilePath(), Write(file));

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    struct Case
    {
        int slot;
        size_t records;
        const char* line;
    } cases[] = {
        {190, 1, nullptr},
        {191, 0, "Archive exception"},
        {192, 0, "CGpsRoverFile::c_dwVersion > 1000"},
        {193, 2, "Archive exception"},
        {194, 0, "lies outside the file"},
        {195, 0, "lies outside the file"},
        {196, 0, "lies outside the file"},
        {197, 1, nullptr},
        {198, 1, nullptr},  // the bytes it names are a sound block
        {199, 2, "lies outside the file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.slot);
        ClearLog();
        CGpsRoverFile::CCachedData* cd = f.GetCachedData(CTime32(day(c.slot)));
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd->aEpochs.size(), c.records);
        EXPECT_FALSE(cd->bUnread);
        if (c.line)
            EXPECT_TRUE(Log().contains(QString::fromUtf8(c.line))) << Log().toStdString();
        else
            EXPECT_TRUE(Log().isEmpty()) << Log().toStdString();
    }
}

// The renames of an open, a conversion that keeps the old file beside the new one and a file
// renamed aside for a new empty one, with every folder sync after them failing: each open is
// done (the warnings logged), and the next open finds nothing left to do.
TEST_F(RoverTest, OpenIsDoneWhenTheFolderCannotBeSyncedAfterItsRenames)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File old;
    old.version = 3;
    old.id = 1234;
    old.entries = CalendarSlots(now, 200, 400);
    old.entries[190].block = Block(2, {{now, Pack(1, 0), Pack(2, 0)}});
    old.entries[191].block = Block(2, {{now, 1, 1}});
    old.entries[191].len = 0x7FFFFFF0;  // dropped by the conversion: the old file is kept
    File farFuture;
    farFuture.id = 1234;
    farFuture.tFirst = now;
    farFuture.tLast = now + 601 * 86400 + 10;
    farFuture.entries = CalendarSlots(now, 200, 400);
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"conversion", Write(old)}, {"renamed aside", Write(farFuture)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        QDir(Dir()).removeRecursively();
        QDir().mkpath(Dir());
        WriteFileBytes(FilePath(), c.bytes);
        int nSyncs = 0;
        SetAtomicIoFaultHook([&](EAtomicIo op, const QString&) {
            if (op != EAtomicIo::syncDir)
                return 0;
            ++nSyncs;
            return EIO;
        });
        {
            CGpsRoverFile f(Dir(), 1234, false);
            EXPECT_TRUE(f.Open());
        }
        SetAtomicIoFaultHook(nullptr);
        EXPECT_GE(nSyncs, 4);  // two renames, two attempts each
        EXPECT_TRUE(Log().contains(QStringLiteral("may not survive a power loss")));
        const QStringList files = DataFiles();
        ASSERT_EQ(files.size(), 2) << qPrintable(files.join(QLatin1Char(' ')));
        EXPECT_EQ(ReadFileBytes(Path(files[1])), c.bytes);
        EXPECT_NE(ReadFileBytes(FilePath()), c.bytes);
        // Done: a second open changes nothing.
        const QByteArray now1 = ReadFileBytes(FilePath());
        {
            CGpsRoverFile f(Dir(), 1234, false);
            EXPECT_TRUE(f.Open());
        }
        EXPECT_EQ(DataFiles(), files);
        EXPECT_EQ(ReadFileBytes(FilePath()), now1);
    }
}

// A descriptor held open for reading keeps the length it last saw until this process changes
// a data file; the file growing or shrinking behind it (a journal's tail save, another
// program) still reads as it is: a block appended later is read, a block cut away is damaged.
TEST_F(RoverTest, AReadDescriptorSeesTheFileGrowAndShrinkBehindIt)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const QByteArray first = Block(2, {{now, Pack(1, 0), Pack(2, 0)}});
    const QByteArray second = Block(2, {{now + 60, Pack(3, 0), Pack(4, 0)}, {now + 120, Pack(5, 0), Pack(6, 0)}});
    const uint32_t kHeader = 64;
    const QString path = Path(QStringLiteral("blocks"));
    WriteFileBytes(path, QByteArray(kHeader, '\0') + first);

    CRoverIndexEntry ie1, ie2;
    ie1.t0 = ie2.t0 = CTime32(now - 3600);
    ie1.t1 = ie2.t1 = CTime32(now + 3600);
    ie1.dwPos = kHeader;
    ie1.dwLen = uint32_t(first.size());
    ie2.dwPos = kHeader + uint32_t(first.size());
    ie2.dwLen = uint32_t(second.size());

    CRoverDiskFile file;
    ASSERT_TRUE(file.OpenFile(path, CQelDiskFile::modeRead));
    CRoverDayBlock a;
    QString why;
    ASSERT_TRUE(a.Load(file, ie1, kHeader, "test", &why)) << why.toStdString();
    EXPECT_EQ(a.aEpochs.size(), 1u);

    // Appended by another writer, unannounced.
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::Append));
        ASSERT_EQ(out.write(second), second.size());
    }
    CRoverDayBlock b;
    EXPECT_TRUE(b.Load(file, ie2, kHeader, "test", &why)) << why.toStdString();
    EXPECT_EQ(b.aEpochs.size(), 2u);

    // Cut back to the first block: the second lies outside the file again.
    ASSERT_TRUE(QFile::resize(path, kHeader + first.size()));
    CRoverDayBlock c;
    EXPECT_FALSE(c.Load(file, ie2, kHeader, "test", &why));
    EXPECT_TRUE(c.bDamaged);
    EXPECT_FALSE(c.bUnread);
    EXPECT_TRUE(why.contains(QStringLiteral("lies outside the file"))) << why.toStdString();
}
