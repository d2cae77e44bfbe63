// The day-block cache, the append path and Save.

#include "support/RoverTestSupport.h"

#include "core/QelArchive.h"
#include "support/G2nWriter.h"

#include <QFileInfo>
#include <algorithm>

using namespace fixture;

namespace {

bool SameRecord(const CEpochFullData& a, const CEpochFullData& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<CEpochFullData> Stored(const std::vector<CRoverMapDataItem>& items, FakeTransform& geo)
{
    std::vector<CEpochFullData> out;
    for (const CRoverMapDataItem& r : items)
    {
        CEpochFullData e;
        e.t = r.t;
        e.lat = r.lat;
        e.lon = r.lon;
        e.wValue1 = r.wValue1;
        e.wValue2 = r.wValue2;
        if (r.HasPosition())
        {
            const CGeoTriangle* hint = nullptr;
            auto [lon, lat] = r.GetLonLat();
            geo.Transform(lon, lat, 0, hint, e.pt.x, e.pt.y);
        }
        out.push_back(e);
    }
    return out;
}

CEpochFullData::CPoint PointOf(int32_t lat, int32_t lon)
{
    return {int32_t(double(UnpackCoordinate(lon)) * 1000), int32_t(double(UnpackCoordinate(lat)) * 1000)};
}

} // namespace

TEST_F(RoverTest, FirstRecordSetsTimesAndAreas)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    FakeTransform geo;
    const CRoverMapDataItem r = Fix(now - 60, Pack(55, 45.0), Pack(37, 30.0), 500, 7);
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(&r, 1, &geo, CTime32(now));
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->iEntry, 200);
    EXPECT_TRUE(cd->bModified);
    EXPECT_EQ(f.FirstTime().m_time, now - 60);
    EXPECT_EQ(f.LastTime().m_time, now - 60);
    EXPECT_EQ(f.Area(), (CRoverArea{37.5f, 55.75f, 0, 0}));
    EXPECT_EQ(f.GetIndex()[200].rArea, (CRoverArea{37.5f, 55.75f, 0, 0}));
    ASSERT_EQ(cd->aEpochs.size(), 1u);
    EXPECT_EQ(cd->aEpochs[0].pt, (CEpochFullData::CPoint{37500, 55750}));
    EXPECT_EQ(geo.keys, std::vector<int32_t>{1234});

    // Widening: a point to the south-west moves the corner, one to the north-east the size.
    const CRoverMapDataItem more[] = {Fix(now - 50, Pack(55, 30.0), Pack(37, 0.0)), Fix(now - 40, Pack(56, 0.0), Pack(38, 0.0))};
    f.AddEpochs(more, 2, &geo, CTime32(now));
    EXPECT_FLOAT_EQ(f.Area().x0, 37.0f);
    EXPECT_FLOAT_EQ(f.Area().y0, 55.5f);
    EXPECT_FLOAT_EQ(f.Area().cx, 1.0f);
    EXPECT_FLOAT_EQ(f.Area().cy, 0.5f);
    EXPECT_TRUE(f.Save());
    CGpsRoverFile g(Dir(), 1234, false);
    ASSERT_TRUE(g.Open());
    EXPECT_EQ(g.Area(), f.Area());
    EXPECT_EQ(g.GetIndex()[200].rArea, f.GetIndex()[200].rArea);
    EXPECT_EQ(g.FirstTime().m_time, now - 60);
    EXPECT_EQ(g.LastTime().m_time, now - 40);
}

// Within a memo's scope the day boundaries come out as without it, around daylight-saving
// nights too, for more distinct times than it keeps and in nested scopes.
TEST_F(RoverTest, DayBoundariesAreCorrectedAlikeWithinAMemo)
{
    ScopedTimeZone tz("Europe/Berlin");
    std::vector<int32_t> times;
    for (auto [month, day] : {std::pair{3, 31}, std::pair{10, 27}, std::pair{6, 1}})
        for (int hour : {0, 1, 23})
            times.push_back(LocalTime(2024, month, day, hour));
    std::vector<int32_t> plain;
    for (int32_t t : times)
        plain.push_back(roverformat::CorrectBoundary(CTime32(t)).m_time);
    // The DST nights move some of them: the table holds both kinds.
    EXPECT_NE(plain, times);
    roverformat::CBoundaryMemo outer;
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        roverformat::CBoundaryMemo inner;
        for (size_t i = 0; i < times.size(); ++i)
            for (int nAgain = 0; nAgain < 2; ++nAgain)
                EXPECT_EQ(roverformat::CorrectBoundary(CTime32(times[i])).m_time, plain[i]) << i;
    }
    for (size_t i = times.size(); i-- > 0;)
        EXPECT_EQ(roverformat::CorrectBoundary(CTime32(times[i])).m_time, plain[i]) << i;
}

// Batches across midnight and the night of a daylight-saving change land each record in its
// own day, survive the saves and read back record for record.
TEST_F(RoverTest, BatchesAcrossMidnightAndDstNightReadBack)
{
    ScopedTimeZone tz("Europe/Berlin");
    for (auto [month, day] : {std::pair{3, 30}, std::pair{10, 26}})
    {
        SCOPED_TRACE(month);
        QFile::remove(FilePath());
        const int32_t now = LocalTime(2024, month, day + 1, 12);
        ScopedClock clock(now);
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        FakeTransform geo;

        std::vector<CRoverMapDataItem> items;
        const int32_t start = LocalTime(2024, month, day, 22);
        for (int i = 0; i < 40; ++i)
        {
            const int32_t t = start + i * 600;  // 22:00 to 04:30 through the change
            items.push_back(i % 5 == 3 ? Event(t, uint8_t(i), uint16_t(i)) : Fix(t, Pack(52, i * 0.1), Pack(13, i * 0.2), uint16_t(i), uint16_t(i * 2)));
        }
        for (size_t at = 0; at < items.size(); at += 7)
        {
            const int n = int(std::min<size_t>(7, items.size() - at));
            ASSERT_NE(f.AddEpochs(items.data() + at, n, &geo, CTime32(now)), nullptr);
        }
        // Crossing midnight saved nothing: the earlier day waits in memory for the save, which
        // writes both days and then lets the earlier one go.
        ASSERT_EQ(f.GetCache().size(), 2u);
        const int today = f.GetCache()[1]->iEntry;
        EXPECT_EQ(f.GetCache()[0]->iEntry, today - 1);
        EXPECT_TRUE(f.GetCache()[0]->bModified);
        EXPECT_EQ(f.GetIndex()[today].GetT0().m_time, LocalTime(2024, month, day + 1));
        EXPECT_FALSE(f.GetIndex()[today - 1].HasBlock());
        EXPECT_FALSE(f.GetIndex()[today].HasBlock());
        ASSERT_TRUE(f.Save());
        ASSERT_EQ(f.GetCache().size(), 1u);
        EXPECT_EQ(f.GetCache()[0]->iEntry, today);
        EXPECT_FALSE(f.GetCache()[0]->bModified);
        EXPECT_TRUE(f.GetIndex()[today - 1].HasBlock());
        EXPECT_TRUE(f.GetIndex()[today].HasBlock());

        const std::vector<CEpochFullData> back = ReadAll(Dir(), 1234);
        std::vector<CEpochFullData> expected = Stored(items, geo);
        // Records without position repeat the map point of the record before them.
        for (size_t i = 0; i < expected.size(); ++i)
            if (!expected[i].HasPosition())
                expected[i].pt = expected[i - 1].pt;
        ASSERT_EQ(back.size(), expected.size());
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_TRUE(SameRecord(back[i], expected[i])) << i;

        // Each record sits in the slot of its own calendar day.
        CGpsRoverFile g(Dir(), 1234, false);
        ASSERT_TRUE(g.Open());
        EXPECT_EQ(g.GetCachedData(CTime32(start))->aEpochs.size(), 12u);
        EXPECT_EQ(g.GetCachedData(CTime32(LocalTime(2024, month, day + 1)))->aEpochs.size(), 28u);
    }
}

TEST_F(RoverTest, PositionlessRecordsTakeTheNearestMapPoint)
{
    ScopedTimeZone tz("Europe/Berlin");
    const int32_t now = LocalTime(2024, 4, 1, 12);
    ScopedClock clock(now);
    FakeTransform geo;
    const CRoverMapDataItem day30 = Fix(LocalTime(2024, 3, 30, 20), Pack(52, 1), Pack(13, 1));
    // The 31st has 23 hours: a walk by 86,400 s from the 1st would skip it.
    const CRoverMapDataItem day31 = Fix(LocalTime(2024, 3, 31, 23, 50), Pack(52, 2), Pack(13, 2));
    const int32_t t = LocalTime(2024, 4, 1, 0, 30);

    struct Case
    {
        const char* name;
        std::vector<CRoverMapDataItem> before;  // earlier batches
        std::vector<CRoverMapDataItem> batch;
        CEpochFullData::CPoint expected;
    } cases[] = {
        {"nothing anywhere", {}, {Event(t, 5)}, {0, 0}},
        {"later fix of the batch", {day30}, {Event(t, 5), Event(t + 1, 6), Fix(t + 2, Pack(52, 3), Pack(13, 3))}, PointOf(Pack(52, 3), Pack(13, 3))},
        {"latest fix of an earlier day", {day30, day31}, {Event(t, 5)}, PointOf(Pack(52, 2), Pack(13, 2))},
        {"last record of the day", {Fix(t - 5, Pack(52, 4), Pack(13, 4)), Event(t - 4, 9)}, {Event(t, 5)}, PointOf(Pack(52, 4), Pack(13, 4))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(FilePath());
        CGpsRoverFile f(Dir(), 1234, false);
        ASSERT_TRUE(f.Open());
        for (const CRoverMapDataItem& r : c.before)
            f.AddEpochs(&r, 1, &geo, CTime32(now));
        ASSERT_TRUE(f.Save() || c.before.empty());
        f.ReleaseCache();
        CGpsRoverFile::CCachedData* cd = f.AddEpochs(c.batch.data(), int(c.batch.size()), &geo, CTime32(now));
        ASSERT_NE(cd, nullptr);
        const CEpochFullData& e = cd->aEpochs[cd->aEpochs.size() - c.batch.size()];
        EXPECT_EQ(e.t, uint32_t(t));
        EXPECT_EQ(e.pt, c.expected);
        // Only the receiving day stays loaded after the walk back.
        EXPECT_EQ(f.GetCache().size(), 1u);
    }
}

TEST_F(RoverTest, TriangleHintStartsEmptyForEachBatch)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 77, false);
    ASSERT_TRUE(f.Open());
    FakeTransform geo;
    const CRoverMapDataItem batch[] = {Fix(now - 20, 1, 1), Fix(now - 10, 2, 2)};
    f.AddEpochs(batch, 2, &geo, CTime32(now));
    f.AddEpochs(batch, 1, &geo, CTime32(now));
    ASSERT_EQ(geo.hints.size(), 3u);
    EXPECT_EQ(geo.hints[0], nullptr);
    EXPECT_NE(geo.hints[1], nullptr);
    EXPECT_EQ(geo.hints[2], nullptr);
    EXPECT_EQ(geo.keys, (std::vector<int32_t>{77, 77, 77}));
}

TEST_F(RoverTest, OutOfOrderRecordsAndSamplesAreDropped)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    const CRoverMapDataItem items[] = {Fix(now - 100, 1, 1), Fix(now - 110, 2, 2), Fix(now - 100, 3, 3), Fix(now - 90, 4, 4)};
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(items, 4, nullptr, CTime32(now));
    ASSERT_EQ(cd->aEpochs.size(), 3u);
    EXPECT_EQ(cd->aEpochs[1].lat, 3);  // the same time as the last one is stored again
    EXPECT_TRUE(Log().contains(QStringLiteral("CGpsRoverFile::AddEpochs: Wrong epoch order detected 15.03.24 11:58:20 > 15.03.24 11:58:10")));

    const CRoverFuelLevelItem fuels[] = {{uint32_t(now - 100), 10}, {uint32_t(now - 100), 11}, {uint32_t(now - 101), 12}, {uint32_t(now - 99), 13}};
    cd = f.AddFuels(fuels, 4, CTime32(now));
    ASSERT_EQ(cd->aFuels.size(), 2u);
    EXPECT_EQ(cd->aFuels[1].wLevel, 13);
    EXPECT_EQ(f.FirstFuelTime().m_time, now - 100);
    EXPECT_EQ(f.LastFuelTime().m_time, now - 99);
}

// Records outside the window: too old ones and those far ahead of the server's time are
// dropped alone; one that needs the window shifted waits when the shift cannot be made.
TEST_F(RoverTest, RecordsOutsideTheWindow)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    const int32_t last = f.GetIndex()[399].GetT1().m_time;

    const CRoverMapDataItem tooOld[] = {Fix(LocalTime(2023, 1, 1), 1, 1), Fix(now, 2, 2)};
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(tooOld, 2, nullptr, CTime32(now));
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->aEpochs.size(), 1u);
    EXPECT_TRUE(Log().contains(QStringLiteral("CGpsRoverFile::AddEpochs: too old data for rover 1234")));

    ClearLog();
    const CRoverMapDataItem ahead[] = {Fix(now + 10, 3, 3), Fix(now + 2 * 86400, 4, 4), Fix(now + 20, 5, 5)};
    cd = f.AddEpochs(ahead, 3, nullptr, CTime32(now));
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->aEpochs.size(), 3u);
    EXPECT_TRUE(Log().contains(QStringLiteral("is more than a day after the server time and is dropped")));

    ClearLog();
    // A plain file where the archive folder belongs makes the shift fail.
    WriteFileBytes(Path(QStringLiteral("Archive")), "x");
    const CRoverMapDataItem shift[] = {Fix(now + 40, 8, 8), Fix(last + 10, 9, 9), Fix(now + 50, 10, 10)};
    EXPECT_EQ(f.AddEpochs(shift, 3, nullptr, CTime32(last)), nullptr);
    EXPECT_TRUE(Log().contains(QStringLiteral("Rearranging data in ")));
    EXPECT_TRUE(Log().contains(QStringLiteral("Rearranging data was not successfull.")));
    // The record before the shift was stored; the rest of the batch waits.
    cd = f.GetCachedData(CTime32(now));
    EXPECT_EQ(cd->aEpochs.back().lat, 8);
    EXPECT_EQ(f.LastTime().m_time, now + 40);
}

// Days 10 and 14 of the window modified, days 11 and 13 stored between them, stored days after
// 14: the days between are rewritten, the later ones moved, the earlier ones untouched.
TEST_F(RoverTest, SaveRewritesFromTheFirstModifiedDay)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    auto at = [&](int slot, int sec = 3600) { return file.entries[size_t(slot)].t0 + sec; };
    const int first = 190;
    file.entries[first - 2].block = Block(2, {{at(first - 2), 1, 1}});
    file.entries[first].block = Block(2, {{at(first), 2, 2}}, {{at(first), 20}});
    file.entries[first + 1].block = Block(1, {{at(first + 1), 3, 3}});  // an old block version
    file.entries[first + 3].block = Block(2, {{at(first + 3), 4, 4}});
    file.entries[first + 3].block.chop(2);                             // damaged, kept as stored
    file.entries[first + 4].block = Block(2, {{at(first + 4), 5, 5}});
    file.entries[first + 6].block = Block(2, {{at(first + 6), 6, 6}});
    file.entries[first + 9].block = Block(0, {{at(first + 9), 7, 7}});
    const QByteArray original = Write(file);
    WriteFileBytes(FilePath(), original);

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    const uint32_t oldPos = f.GetIndex()[first].dwPos;
    const CRoverMapDataItem a = Fix(at(first, 7200), 8, 8);
    const CRoverMapDataItem b = Fix(at(first + 4, 7200), 9, 9);
    ASSERT_NE(f.AddEpochs(&a, 1, nullptr, CTime32(now)), nullptr);
    // Kept loaded, the first day stays modified while the second one receives its record.
    f.LockCache(true);
    ASSERT_NE(f.AddEpochs(&b, 1, nullptr, CTime32(now)), nullptr);
    ASSERT_EQ(f.GetCache().size(), 2u);
    ASSERT_TRUE(f.Save());
    EXPECT_TRUE(Log().contains(QStringLiteral("Failed to load clean intermediate block for rover 1234")));

    const QByteArray bytes = ReadFileBytes(FilePath());
    EXPECT_EQ(bytes.mid(42 + 32 * 400, qsizetype(oldPos) - (42 + 32 * 400)), original.mid(42 + 32 * 400, qsizetype(oldPos) - (42 + 32 * 400)));
    // Packed in slot order behind the index, the file ending with the last block.
    CGpsRoverFile g(Dir(), 1234, false);
    ASSERT_TRUE(g.Open());
    uint32_t pos = 42 + 32 * 400;
    for (int i = 0; i < g.GetIndexLen(); ++i)
        if (g.GetIndex()[i].HasBlock())
        {
            EXPECT_EQ(g.GetIndex()[i].dwPos, pos) << i;
            pos += g.GetIndex()[i].dwLen;
        }
    EXPECT_EQ(uint64_t(bytes.size()), pos);
    EXPECT_EQ(g.GetIndex()[first].dwPos, oldPos);
    EXPECT_EQ(g.GetIndex()[first + 1].dwLen, 12u + 24);  // re-serialized as version 2
    EXPECT_EQ(g.GetIndex()[first + 3].dwLen, uint32_t(file.entries[first + 3].block.size()));

    struct Day
    {
        int slot;
        std::vector<int32_t> lats;
    } days[] = {{first - 2, {1}}, {first, {2, 8}}, {first + 1, {3}}, {first + 3, {4}},
                {first + 4, {5, 9}}, {first + 6, {6}}, {first + 9, {7}}};
    for (const Day& d : days)
    {
        SCOPED_TRACE(d.slot);
        CGpsRoverFile::CCachedData* cd = g.GetCachedData(CTime32(at(d.slot)));
        ASSERT_NE(cd, nullptr);
        std::vector<int32_t> lats;
        for (const CEpochFullData& e : cd->aEpochs)
            lats.push_back(e.lat);
        EXPECT_EQ(lats, d.lats);
    }
    EXPECT_EQ(g.GetCachedData(CTime32(at(first)))->aFuels.size(), 1u);
    // The damaged day's bytes moved unchanged.
    EXPECT_EQ(bytes.mid(g.GetIndex()[first + 3].dwPos, g.GetIndex()[first + 3].dwLen), file.entries[first + 3].block);
}

TEST_F(RoverTest, SaveOfTodayWritesInPlaceAndCutsTheFile)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    file.entries[199].block = Block(2, {{now - 86400, 1, 1}});
    file.entries[200].block = Block(2, {{now - 100, 2, 2}, {now - 90, 3, 3}});
    const QByteArray original = Write(file);
    WriteFileBytes(FilePath(), original);

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    const CRoverMapDataItem r = Fix(now, 4, 4);
    ASSERT_NE(f.AddEpochs(&r, 1, nullptr, CTime32(now)), nullptr);
    const uint32_t pos = f.GetIndex()[200].dwPos;
    ASSERT_TRUE(f.Save());
    EXPECT_FALSE(f.Save());  // nothing modified
    const QByteArray bytes = ReadFileBytes(FilePath());
    EXPECT_EQ(f.GetIndex()[200].dwPos, pos);
    EXPECT_EQ(f.GetIndex()[200].dwLen, 12u + 3 * 24);
    EXPECT_EQ(bytes.size(), qsizetype(pos + 12 + 3 * 24));
    EXPECT_EQ(bytes.mid(42 + 32 * 400, qsizetype(pos) - (42 + 32 * 400)), original.mid(42 + 32 * 400, qsizetype(pos) - (42 + 32 * 400)));
    EXPECT_EQ(ReadAll(Dir(), 1234).size(), 4u);
    EXPECT_EQ(DataFiles(), QStringList{QStringLiteral("00001234.rvr")});
}

TEST_F(RoverTest, LockCacheKeepsTheBlocksLoadedBefore)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    const CRoverMapDataItem r = Fix(now, 1, 1);
    CGpsRoverFile::CCachedData* today = f.AddEpochs(&r, 1, nullptr, CTime32(now));
    f.LockCache(true);
    for (int d = 1; d <= 5; ++d)
        ASSERT_NE(f.GetCachedData(CTime32(now - d * 86400)), nullptr);
    EXPECT_EQ(f.GetCache().size(), 6u);
    f.ReleaseCache();
    f.LockCache(false);
    ASSERT_EQ(f.GetCache().size(), 1u);
    EXPECT_EQ(f.GetCache()[0].get(), today);
    EXPECT_TRUE(today->bModified);  // kept blocks are not saved by the release
    EXPECT_FALSE(f.GetIndex()[200].HasBlock());

    today->bKeep = true;
    EXPECT_FALSE(f.FreeBlock(today));  // saved all the same, but kept
    EXPECT_FALSE(today->bModified);
    EXPECT_TRUE(f.GetIndex()[200].HasBlock());
    today->bKeep = false;

    EXPECT_FALSE(f.FreeBlock(nullptr));
    CGpsRoverFile::CCachedData stranger;
    EXPECT_FALSE(f.FreeBlock(&stranger));
    EXPECT_TRUE(f.FreeBlock(today));  // saved, then dropped
    EXPECT_TRUE(f.GetCache().empty());
    EXPECT_EQ(ReadAll(Dir(), 1234).size(), 1u);
}

// A day whose stored block could not be read is never written over: Save reads it again and
// merges what was appended meanwhile.
TEST_F(RoverTest, UnreadDayIsNeverWrittenOver)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1234;
    file.entries = CalendarSlots(now, 200, 400);
    file.entries[200].block = Block(2, {{now - 100, 1, 1}, {now - 50, 2, 2}}, {{now - 100, 30}});
    const QByteArray original = Write(file);
    WriteFileBytes(FilePath(), original);

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    bool failReads = true;
    SetRoverIoFaultHook([&](ERoverIo op, const QString&) { return failReads && (op == ERoverIo::open || op == ERoverIo::read) ? EIO : 0; });
    const CRoverMapDataItem items[] = {Fix(now - 70, 3, 3), Fix(now - 10, 4, 4)};
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(items, 2, nullptr, CTime32(now));
    ASSERT_NE(cd, nullptr);
    EXPECT_TRUE(cd->bUnread);
    EXPECT_FALSE(f.Save());
    EXPECT_FALSE(f.FreeBlock(cd));  // the save failed, so the block stays
    EXPECT_TRUE(cd->bModified);
    EXPECT_EQ(ReadFileBytes(FilePath()), original);

    failReads = false;
    ASSERT_TRUE(f.Save());
    std::vector<int32_t> lats;
    for (const CEpochFullData& e : ReadAll(Dir(), 1234))
        lats.push_back(e.lat);
    EXPECT_EQ(lats, (std::vector<int32_t>{1, 3, 2, 4}));
    CGpsRoverFile g(Dir(), 1234, false);
    ASSERT_TRUE(g.Open());
    EXPECT_EQ(g.GetCachedData(CTime32(now))->aFuels.size(), 1u);
}

// Map points come from the area's georeference through the adapter, with the vehicle id as
// the key of its remembered triangle.
TEST_F(RoverTest, MapPointsFromTheGeoreference)
{
    G2nFile g2n;
    g2n.points = {{1, 36, 55, 0, 0}, {2, 38, 55, 2000, 0}, {3, 38, 57, 2000, 2000}, {4, 36, 57, 0, 2000}};
    g2n.triangles = {G2nMakeTriangle(g2n, 1, 2, 3, 1, 0), G2nMakeTriangle(g2n, 1, 3, 4, 0, 0)};
    CGeoMapping geo;
    CQelMemFile mem(WriteG2n(g2n));
    CQelArchive ar(&mem, CQelArchive::load);
    geo.Serialize(ar);
    ASSERT_EQ(geo.GetTriangles().size(), 2u);
    CGeoMapTransform transform(geo);

    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    const CRoverMapDataItem items[] = {Fix(now - 20, Pack(55, 30.0), Pack(37, 15.0)), Event(now - 10, 3),
                                       Fix(now, Pack(56, 45.0), Pack(36, 15.0))};
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(items, 3, &transform, CTime32(now));
    ASSERT_NE(cd, nullptr);
    ASSERT_EQ(cd->aEpochs.size(), 3u);
    EXPECT_EQ(cd->aEpochs[0].pt, (CEpochFullData::CPoint{1250, 500}));
    EXPECT_EQ(cd->aEpochs[1].pt, (CEpochFullData::CPoint{1250, 500}));
    EXPECT_EQ(cd->aEpochs[2].pt, (CEpochFullData::CPoint{250, 1750}));
}

// A fleet reporting at one rate: the vehicles' day blocks grow at different records, so that
// no single poll reallocates (and copies) every vehicle's block.
TEST_F(RoverTest, FleetDayBlocksGrowAtDifferentRecords)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    constexpr int c_nVehicles = 64, c_nRecords = 600;
    std::vector<std::unique_ptr<CGpsRoverFile>> files;
    for (int k = 0; k < c_nVehicles; ++k)
    {
        files.push_back(std::make_unique<CGpsRoverFile>(Dir(), 1000 + k, false));
        ASSERT_TRUE(files.back()->Open());
    }
    FakeTransform geo;
    std::vector<const CEpochFullData*> where(c_nVehicles, nullptr);
    int nMostAtOnce = 0;
    for (int i = 0; i < c_nRecords; ++i)
    {
        const CRoverMapDataItem r = Fix(now - 3600 + i, Pack(55, 30.0), Pack(37, i * 0.001));
        int nMoved = 0;
        for (int k = 0; k < c_nVehicles; ++k)
        {
            CGpsRoverFile::CCachedData* cd = files[size_t(k)]->AddEpochs(&r, 1, &geo, CTime32(now));
            ASSERT_NE(cd, nullptr);
            ASSERT_EQ(cd->aEpochs.size(), size_t(i + 1));
            nMoved += i > 0 && cd->aEpochs.data() != where[size_t(k)];
            where[size_t(k)] = cd->aEpochs.data();
        }
        nMostAtOnce = std::max(nMostAtOnce, nMoved);
    }
    EXPECT_LE(nMostAtOnce, c_nVehicles / 8);
    // Every record is kept in order.
    for (const auto& f : files)
    {
        const auto& a = f->GetCache()[0]->aEpochs;
        ASSERT_EQ(a.size(), size_t(c_nRecords));
        for (int i = 0; i < c_nRecords; ++i)
            ASSERT_EQ(a[size_t(i)].t, uint32_t(now - 3600 + i));
    }
}
