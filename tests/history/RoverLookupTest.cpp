// Record lookups over the day-block cache, data fragments and the map-point recalculation.

#include "RoverFileReader.h"
#include "support/RoverTestSupport.h"

#include "core/IProgress.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"

#include <cerrno>
#include <cstring>

using namespace fixture;

namespace {

// A window from 2009-11-27 to 2010-12-31 in Moscow: both daylight-saving changes of 2010
// (a 23-hour 28 March and a 25-hour 31 October) lie inside.
class LookupTest : public RoverTest
{
protected:
    // The base set-up runs first, then the file model is filled. CalendarSlots is asked for 400
    // day slots starting 200 days before today, so slot 200 is 15 June 2010, slot 0 is 27 November
    // 2009 and slot 399 is 31 December 2010. Nothing reaches the disk until a test calls Store.
    void SetUp() override
    {
        RoverTest::SetUp();
        file.id = 1234;
        file.entries = CalendarSlots(now, 200, 400);
    }
    // Finds a day by its exact local midnight, so the date must lie inside the window. An unknown
    // date marks the test as failed and still returns 0, which keeps the callers' indexing valid
    // but makes them work on the first slot.
    int SlotOf(int y, int m, int d) const
    {
        const int32_t t0 = LocalTime(y, m, d);
        for (size_t i = 0; i < file.entries.size(); ++i)
            if (file.entries[i].t0 == t0)
                return int(i);
        ADD_FAILURE() << "no slot for " << y << "-" << m << "-" << d;
        return 0;
    }
    // Replaces the day's whole block in the model with a version 2 block. A second call for the
    // same date drops the records of the first, so a day's records have to be given together.
    void Put(int y, int m, int d, std::vector<Rec> recs, std::vector<Fuel> fuels = {})
    {
        file.entries[size_t(SlotOf(y, m, d))].block = Block(2, recs, fuels);
    }
    // Derives the file's first and last record time from the blocks, then writes the model to
    // disk. Zero in tFirst means not set yet. The span only widens from one call to the next, so a
    // test that removes records and wants a fresh span must zero both fields first.
    void Store()
    {
        for (const Slot& s : file.entries)
            if (!s.block.isEmpty())
                for (int32_t t : Times(s.block))
                {
                    file.tFirst = file.tFirst ? std::min(file.tFirst, t) : t;
                    file.tLast = std::max(file.tLast, t);
                }
        // Without records the span is stored inverted, first time in 2030 and last time in 2000,
        // so that whichever record comes first lies below the one and above the other.
        if (!file.tFirst)
        {
            file.tFirst = LocalTime(2030, 1, 1);
            file.tLast = LocalTime(2000, 1, 1);
        }
        WriteFileBytes(FilePath(), Write(file));
    }
    // Takes the times from the raw block bytes through the test reader and not through the class
    // under test, so the span in the header does not depend on the code being checked.
    static std::vector<int32_t> Times(const QByteArray& block)
    {
        std::vector<int32_t> out;
        for (const reader::Rec& r : reader::Records(block))
            out.push_back(r.t);
        return out;
    }

    // The order of these members matters. The zone has to be in force before LocalTime computes
    // now, and now has to exist before the clock is set to it. Members are built in the order of
    // declaration, so moving one changes what the others see.
    ScopedTimeZone zone{"Europe/Moscow"};
    const int32_t now = LocalTime(2010, 6, 15, 12);
    ScopedClock clock{now};
    File file;
};

// Reduces records to their times, so that a mismatch in a comparison prints as a list of numbers.
std::vector<int32_t> TimesOf(const std::vector<CEpochFullData>& epochs)
{
    std::vector<int32_t> out;
    for (const CEpochFullData& e : epochs)
        out.push_back(int32_t(e.t));
    return out;
}

// Stands in for the progress window and keeps what the recalculation reports: the last formatted
// text, the positions in order of arrival and the number of message pumps.
class CountingProgress : public CProgressStub
{
public:
    void SetText(const char* format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        // The arguments come printf style, so the text is kept as it would be shown, with the
        // numbers filled in.
        text = QString::vasprintf(format, ap);
        va_end(ap);
    }
    int SetPos(int nPos) override
    {
        positions.push_back(nPos);
        return 0;
    }
    void PeekAndPump(bool) override { ++pumps; }
    QString text;
    std::vector<int> positions;
    int pumps = 0;
};

// Map point = (lon x 10, lat x 10): a second georeference, distinct from FakeTransform.
class CoarseTransform : public IMapTransform
{
public:
    void Transform(float lon, float lat, int32_t key, const CGeoTriangle*& pHint, int32_t& x, int32_t& y) override
    {
        // The hint is stored before it is overwritten below, so hints holds what the caller passed
        // in, and its first element shows how the caller starts.
        hints.push_back(pHint);
        keys.push_back(key);
        // The object's own address serves as a recognisable marker and is not dereferenced here.
        // If the caller hands its hint variable on from one point to the next, the marker turns up
        // in hints from the second call on.
        pHint = reinterpret_cast<const CGeoTriangle*>(this);
        // The cast cuts the fraction off: 37 degrees 30 minutes gives 375, and 37 degrees 2
        // minutes, about 370.33, gives 370.
        x = int32_t(double(lon) * 10);
        y = int32_t(double(lat) * 10);
    }
    std::vector<const CGeoTriangle*> hints;
    std::vector<int32_t> keys;
};

} // namespace

// The zone data the day-walk tests rely on.
TEST_F(LookupTest, MoscowDaysOf2010ChangeLength)
{
    // If the system's zone data lacked these changes, the day-walk cases would pass without
    // testing an uneven day. This test makes that visible.
    EXPECT_EQ(LocalTime(2010, 3, 29) - LocalTime(2010, 3, 28), 23 * 3600);
    EXPECT_EQ(LocalTime(2010, 11, 1) - LocalTime(2010, 10, 31), 25 * 3600);
    EXPECT_EQ(LocalTime(2010, 6, 2) - LocalTime(2010, 6, 1), 24 * 3600);
}

// Lays records around both clock changes and runs a table of periods over one open file. The cases
// share the file object, so a block left in the cache by one case would show in the check after
// it.
TEST_F(LookupTest, SplitByDayCopiesThePeriodDayByDay)
{
    auto T = [](int m, int d, int h, int mi = 0) { return LocalTime(2010, m, d, h, mi); };
    // Half past two comes twice on this day, so a call with local hours and minutes could not say
    // which one is meant. Counting 2.5 hours from midnight gives the first, and 3600 seconds more
    // gives the second.
    const int32_t autumnFirst230 = LocalTime(2010, 10, 31, 0) + int32_t(2.5 * 3600);  // summer time
    const int32_t autumnSecond230 = autumnFirst230 + 3600;                              // winter time
    Put(2010, 6, 1, {{T(6, 1, 1), 1, 1}, {T(6, 1, 12), 1, 1}, {T(6, 1, 22), 1, 1}});
    Put(2010, 6, 2, {{T(6, 2, 1), 1, 1}, {T(6, 2, 12), 1, 1}, {T(6, 2, 22), 1, 1}});
    Put(2010, 6, 3, {{T(6, 3, 1), 1, 1}, {T(6, 3, 12), 1, 1}, {T(6, 3, 22), 1, 1}});
    Put(2010, 3, 27, {{T(3, 27, 23, 30), 1, 1}});
    // The clock jumps from 2:00 to 3:00 on this day, so the records at 1:59 and 3:00 are just one
    // minute apart. A walk in fixed 24-hour steps from this midnight would arrive at 1:00 on 29
    // March, past the record at 0:10.
    Put(2010, 3, 28, {{T(3, 28, 0, 30), 1, 1}, {T(3, 28, 1, 59), 1, 1}, {T(3, 28, 3, 0), 1, 1}, {T(3, 28, 23, 30), 1, 1}});
    Put(2010, 3, 29, {{T(3, 29, 0, 10), 1, 1}});
    Put(2010, 10, 30, {{T(10, 30, 23, 30), 1, 1}});
    // 24 hours after this midnight it is 23:00 on the same date. A walk in fixed steps would
    // therefore visit 31 October twice, and the record at 23:30 lies in that extra hour.
    Put(2010, 10, 31, {{T(10, 31, 0, 30), 1, 1}, {autumnFirst230, 1, 1}, {autumnSecond230, 1, 1}, {T(10, 31, 23, 30), 1, 1}});
    Put(2010, 11, 1, {{T(11, 1, 0, 10), 1, 1}});
    Store();

    // Each row gives a period and the exact record times expected from it, in order. The period
    // includes its end, but a period with equal ends is empty even though a record stands at that
    // very second, as the 2 June 12:00 row shows.
    struct Case
    {
        const char* what;
        int32_t b, e;
        std::vector<int32_t> expected;
    } cases[] = {
        {"first and last day filtered, middle day whole", T(6, 1, 3), T(6, 3, 21),
         {T(6, 1, 12), T(6, 1, 22), T(6, 2, 1), T(6, 2, 12), T(6, 2, 22), T(6, 3, 1), T(6, 3, 12)}},
        {"end included", T(6, 2, 0), T(6, 2, 12), {T(6, 2, 1), T(6, 2, 12)}},
        {"empty period", T(6, 2, 12), T(6, 2, 12), {}},
        {"23-hour day", T(3, 27, 12), T(3, 29, 12),
         {T(3, 27, 23, 30), T(3, 28, 0, 30), T(3, 28, 1, 59), T(3, 28, 3, 0), T(3, 28, 23, 30), T(3, 29, 0, 10)}},
        {"23-hour day from its middle", T(3, 28, 0, 45), T(3, 28, 23, 45), {T(3, 28, 1, 59), T(3, 28, 3, 0), T(3, 28, 23, 30)}},
        {"25-hour day", T(10, 30, 12), T(11, 1, 12),
         {T(10, 30, 23, 30), T(10, 31, 0, 30), autumnFirst230, autumnSecond230, T(10, 31, 23, 30), T(11, 1, 0, 10)}},
        {"25-hour day from its last hour", T(10, 31, 23), T(11, 1, 1), {T(10, 31, 23, 30), T(11, 1, 0, 10)}},
        {"period reaching back before the window", LocalTime(2000, 1, 1), T(3, 28, 1),
         {T(3, 27, 23, 30), T(3, 28, 0, 30)}},
        {"period before the window", LocalTime(2000, 1, 1), LocalTime(2001, 1, 1), {}},
        {"period beyond the window", T(11, 1, 0), LocalTime(2012, 1, 1), {T(11, 1, 0, 10)}},
    };
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    for (const Case& c : cases)
    {
        // The output starts with three default records. The exact comparison below therefore also
        // proves that the call replaces the contents of the vector and does not append to them.
        std::vector<CEpochFullData> out(3);
        f.SplitByDay(CTime32(c.b), CTime32(c.e), out);
        EXPECT_EQ(TimesOf(out), c.expected) << c.what;
        EXPECT_TRUE(f.GetCache().empty()) << c.what;
    }
}

// A block loaded before the walk stays, with its keep-loaded flag cleared; the walk's own go.
TEST_F(LookupTest, SplitByDayKeepsTheBlocksLoadedBefore)
{
    Put(2010, 6, 14, {{LocalTime(2010, 6, 14, 10), 1, 1}});
    Put(2010, 6, 15, {{LocalTime(2010, 6, 15, 10), 1, 1}});
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    // Loads the block of 15 June before the walk. The raw pointer belongs to the cache and is
    // compared afterwards to show that the walk used the same object and did not load the day
    // again.
    CGpsRoverFile::CCachedData* today = f.GetCachedData(CTime32(now));
    std::vector<CEpochFullData> out;
    f.SplitByDay(CTime32(LocalTime(2010, 6, 1)), CTime32(now), out);
    // One record comes from 14 June, whose block the walk loads and drops again, and one from the
    // block that was already in the cache.
    EXPECT_EQ(out.size(), 2u);
    ASSERT_EQ(f.GetCache().size(), 1u);
    EXPECT_EQ(f.GetCache()[0].get(), today);
    EXPECT_FALSE(today->bKeep);
}

// The newest record counts even when it has no position. Such a record has latitude 0 and carries
// its kind in the longitude field, so the second record here is of kind 68.
TEST_F(LookupTest, LastEpochIsTheLastRecordOfTheLastDay)
{
    const int32_t d = LocalTime(2010, 6, 10, 9);
    Put(2010, 6, 10, {{d, Pack(55, 1), Pack(37, 1)}, {d + 60, 0, 68, 0, 0, 7}});
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    CEpochFullData e;
    ASSERT_TRUE(f.GetLastEpoch(e));
    EXPECT_EQ(int32_t(e.t), d + 60);
    EXPECT_EQ(e.GetKind(), 68);
    EXPECT_EQ(e.wValue1, 7);
    EXPECT_TRUE(f.GetCache().empty());

    file.entries.assign(file.entries.size(), Slot());
    file.entries = CalendarSlots(now, 200, 400);
    // Store only widens the span, so the times of the removed records would survive without this
    // reset. With zeros it writes the inverted span of a file without records.
    file.tFirst = file.tLast = 0;
    Store();
    CGpsRoverFile g(Dir(), 1234, false);
    ASSERT_TRUE(g.Open());
    CEpochFullData untouched;
    // 77 is a marker: when nothing is found, the call must return false and leave the caller's
    // record as it was.
    untouched.t = 77;
    EXPECT_FALSE(g.GetLastEpoch(untouched));
    EXPECT_EQ(untouched.t, 77u);
}

TEST_F(LookupTest, LastPositionSearchesBackDayByDay)
{
    // The last three days hold only records without position; the fourth day back has fixes.
    Put(2010, 3, 27, {{LocalTime(2010, 3, 27, 8), Pack(55, 1), Pack(37, 1)}, {LocalTime(2010, 3, 27, 9), Pack(55, 2), Pack(37, 2)},
                      {LocalTime(2010, 3, 27, 10), 0, 68}});
    Put(2010, 3, 28, {{LocalTime(2010, 3, 28, 0, 10), 0, 68}, {LocalTime(2010, 3, 28, 23, 50), 0, 68}});
    Put(2010, 3, 29, {{LocalTime(2010, 3, 29, 0, 20), 0, 69}});
    Put(2010, 3, 30, {{LocalTime(2010, 3, 30, 5), 0, 70}});
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    // 30 March is loaded beforehand. The search goes back through that block and three more, and
    // afterwards just this one may remain in the cache.
    CGpsRoverFile::CCachedData* kept = f.GetCachedData(CTime32(LocalTime(2010, 3, 30, 5)));
    CEpochFullData e;
    ASSERT_TRUE(f.GetLastPosition(e));
    // The newest record of 27 March, at 10:00, has no position either, so the search has to go
    // backwards inside the day as well and stop at the fix of 9:00.
    EXPECT_EQ(int32_t(e.t), LocalTime(2010, 3, 27, 9));
    EXPECT_EQ(e.lat, Pack(55, 2));
    ASSERT_EQ(f.GetCache().size(), 1u);
    EXPECT_EQ(f.GetCache()[0].get(), kept);

    // With the two fixes gone the window holds no position at all, so the search runs out of days.
    // It must then report failure, leave the output alone and leave no block behind.
    file.entries[size_t(SlotOf(2010, 3, 27))].block = Block(2, {{LocalTime(2010, 3, 27, 10), 0, 68}});
    Store();
    CGpsRoverFile g(Dir(), 1234, false);
    ASSERT_TRUE(g.Open());
    CEpochFullData untouched;
    untouched.t = 77;
    EXPECT_FALSE(g.GetLastPosition(untouched));
    EXPECT_EQ(untouched.t, 77u);
    EXPECT_TRUE(g.GetCache().empty());
}

// A file written under one time zone and read under another: the last position is the newest
// fix by the records' own times, also when it lies in the first hour of the writer's day, which
// the reader's boundaries of the slots (moved by an hour onto its own midnight) give to the day
// before.
TEST_F(LookupTest, LastPositionOfAFileWrittenUnderAnotherZone)
{
    // The pairs include a zone read under itself. As an example of a shift, 0:30 on 15 June in
    // Moscow is 23:30 on 14 June in Berlin, so the newest fix changes its calendar day for that
    // reader.
    const char* const zones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/Moscow"};
    for (const char* writer : zones)
        for (const char* reader : zones)
        {
            SCOPED_TRACE(std::string(writer) + " read under " + reader);
            File w;
            int32_t tNewest = 0;
            {
                // This scope ends before the reader's zone is set. The slot bounds and record
                // times are fixed as absolute seconds under the writer's zone, while tNewest is
                // declared outside so that it outlives the scope.
                ScopedTimeZone tz(writer);
                w.id = 1234;
                w.entries = CalendarSlots(LocalTime(2016, 6, 15, 12), 10, 20);
                const int32_t tOlder = LocalTime(2016, 6, 14, 12);
                tNewest = LocalTime(2016, 6, 15, 0, 30);
                w.entries[9].block = Block(2, {{tOlder, Pack(55, 1), Pack(37, 1)}});
                // Slot 10 is the writer's today and slot 9 the day before. The record ten minutes
                // after the fix has no position, so the last record and the last position differ.
                w.entries[10].block = Block(2, {{tNewest, Pack(55, 2), Pack(37, 2)}, {tNewest + 600, 0, 68}});
                w.tFirst = tOlder;
                w.tLast = tNewest + 600;
            }
            ScopedTimeZone tz(reader);
            WriteFileBytes(FilePath(), Write(w));
            CGpsRoverFile f(Dir(), 1234, false);
            ASSERT_TRUE(f.Open());
            CEpochFullData e;
            ASSERT_TRUE(f.GetLastPosition(e));
            EXPECT_EQ(int32_t(e.t), tNewest);
            EXPECT_EQ(e.lat, Pack(55, 2));
        }
}

// Days with records are joined into fragments. One empty day, 29 March, is bridged; two in a row,
// 31 March and 1 April, start a new fragment.
TEST_F(LookupTest, FragmentsBreakAtTwoEmptyDays)
{
    const int first = SlotOf(2010, 3, 26);
    // Puts n records one minute apart behind the start of slot k, counted from 26 March, and adds
    // one fuel sample. The sample must not show up in the epoch counts checked below.
    auto day = [&](int k, int n) {
        std::vector<Rec> recs;
        for (int i = 0; i < n; ++i)
            recs.push_back({file.entries[size_t(first + k)].t0 + 60 * (i + 1), 1, 1});
        file.entries[size_t(first + k)].block = Block(2, recs, {{file.entries[size_t(first + k)].t0 + 5, 9}});
    };
    // Days 1-3, 5 and 8 of a run (index 0 is day 1); day 3 is the 23-hour 28 March.
    day(0, 2);
    day(1, 1);
    day(2, 3);
    day(4, 4);
    day(7, 5);
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    // The vector starts with one element and ends with three, so the two fragments are appended
    // and the caller's own entries stay in front. Note that Open is not called before this.
    std::vector<CGpsRoverFile::CContDataFrag> frags(1);
    f.GetDataFragments(QStringLiteral("Грузовик"), frags);
    ASSERT_EQ(frags.size(), 3u);
    EXPECT_EQ(frags[1].strLabel, QStringLiteral("Грузовик"));
    EXPECT_EQ(frags[1].tBegin.m_time, LocalTime(2010, 3, 26));
    // A fragment covers whole days, from the first midnight to the last second before the midnight
    // after its last day. Its epochs add up over the days: 2 + 1 + 3 + 4 = 10.
    EXPECT_EQ(frags[1].tEnd.m_time, LocalTime(2010, 3, 31) - 1);
    EXPECT_EQ(frags[1].nEpochs, 10);
    EXPECT_EQ(frags[2].tBegin.m_time, LocalTime(2010, 4, 2));
    EXPECT_EQ(frags[2].tEnd.m_time, LocalTime(2010, 4, 3) - 1);
    EXPECT_EQ(frags[2].nEpochs, 5);
    EXPECT_TRUE(f.GetCache().empty());

    // With the file gone the same object must fail softly: a log entry, no fragments and no
    // exception.
    QFile::remove(FilePath());
    std::vector<CGpsRoverFile::CContDataFrag> none;
    f.GetDataFragments(QStringLiteral("x"), none);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot open ")));
}

// The count is taken from the head of the block but checked against the block's length. A version
// 2 block with one record has 8 bytes of head, 24 of record and 4 of sample count, 36 in all; cut
// to 20 bytes it cannot hold the record it claims, and the answer is 0.
TEST_F(LookupTest, EpochCountsReadFromTheBlockHead)
{
    struct Case
    {
        const char* what;
        QByteArray block;
        int64_t forcedLen;  // -1: the block's own length
        int32_t expected;
        const char* log;
    } cases[] = {
        {"sound block", Block(2, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}, {{1, 5}}), -1, 3, nullptr},
        {"old block version", Block(1, {{1, 1, 1}}), -1, 1, nullptr},
        {"block past the end of the file", Block(2, {{1, 1, 1}}), 400, 0, "CCachedData::getEpochsNum : Cannot read 400 bytes"},
        {"count beyond the block", Block(2, {{1, 1, 1}}), 20, 0, "CCachedData::getEpochsNum : Archive exception"},
        {"block shorter than its head", Block(2, {}), 6, 0, "CCachedData::getEpochsNum : Archive exception"},
    };
    for (const Case& c : cases)
    {
        ClearLog();
        const QString path = Path(QStringLiteral("block.bin"));
        WriteFileBytes(path, QByteArray(100, 'h') + c.block);
        CRoverDiskFile disk;
        ASSERT_TRUE(disk.OpenFile(path, CQelDiskFile::modeRead));
        CGpsRoverFile::CIndexEntry ie;
        // The block starts behind 100 filler bytes, so reading from the start of the file instead
        // of from dwPos would give a wrong count.
        ie.dwPos = 100;
        ie.dwLen = uint32_t(c.forcedLen >= 0 ? c.forcedLen : c.block.size());
        EXPECT_EQ(CGpsRoverFile::CCachedData::getEpochsNum(disk, ie), c.expected) << c.what;
        if (c.log)
        {
            EXPECT_TRUE(Log().contains(QString::fromUtf8(c.log))) << c.what << qPrintable(Log());
        }
    }

    QByteArray future = Block(2, {{1, 1, 1}});
    // The version is stored with its low byte first: 0xE9 is 233, and 3 times 256 is 768, together
    // 1001. Versions above 1000 are refused with an exception that reaches the caller, whereas the
    // damaged blocks above are logged and counted as 0.
    future[0] = char(0xE9);  // version 1001
    future[1] = 0x03;
    WriteFileBytes(Path(QStringLiteral("block.bin")), future);
    CRoverDiskFile disk;
    ASSERT_TRUE(disk.OpenFile(Path(QStringLiteral("block.bin")), CQelDiskFile::modeRead));
    CGpsRoverFile::CIndexEntry ie;
    ie.dwPos = 0;
    ie.dwLen = uint32_t(future.size());
    EXPECT_THROW(CGpsRoverFile::CCachedData::getEpochsNum(disk, ie), CFileException);
}

namespace {

// Copies the raw memory, so the result stays valid when the source vector changes. An empty vector
// gives an empty array whatever its data pointer is.
QByteArray Bytes(const void* p, size_t n)
{
    return QByteArray(static_cast<const char*>(p), qsizetype(n));
}

} // namespace

// A block is read straight into its record array; every layout the format allows gives what
// the archive parse of the same bytes gives, the records and samples byte for byte, and stored
// counts only for an exact version-2 block; a damaged block keeps what lies whole before the
// damage. The sample counts walk the odd bytes behind the last whole record through all their
// lengths.
TEST_F(LookupTest, BlockReadsGiveWhatTheArchiveParseGives)
{
    const std::vector<Rec> two = {{101, 5, 6, 7, 8, 9, 10}, {102, -5, -6, -7, -8, 0xFFFF, 1}};
    auto fuels = [](int m) {
        std::vector<Fuel> v;
        for (int i = 0; i < m; ++i)
            v.push_back({200 + i, uint16_t(40 + i)});
        return v;
    };
    // Overwrites four bytes in a copy of the block. The offsets used below are 0 for the version,
    // 4 for the record count and 8 + 48 for the sample count behind two records of 24 bytes.
    auto with = [](QByteArray b, int at, int32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case
    {
        QString what;
        QByteArray block;
        bool ok;
        size_t records;
        size_t samples;
        bool exact;
        const char* log;
    };
    std::vector<Case> cases;
    // Behind the records come 4 + 6m bytes. Divided by 24 that leaves 4, 10, 16 and 22 for m from
    // 0 to 3, and the same again from m = 4 on, now with a whole record's worth in addition. Nine
    // values run through this cycle twice.
    for (int m = 0; m <= 8; ++m)
    {
        cases.push_back({QStringLiteral("version 2, %1 samples").arg(m), Block(2, two, fuels(m)), true, 2, size_t(m), true, nullptr});
        cases.push_back({QStringLiteral("version 2, no records, %1 samples").arg(m), Block(2, {}, fuels(m)), true, 0, size_t(m), true, nullptr});
    }
    // With the count lowered to 1, the first four bytes of the second record are taken for the
    // sample count, and the block is judged damaged.
    cases.push_back({"version 2, a record less than the bytes hold", with(Block(2, two, fuels(1)), 4, 1), false, 1, 0, false, "Archive exception"});
    // Surplus bytes do not make a block damaged, but its length no longer follows from its counts.
    // The stored counts are therefore given up and read as -1.
    cases.push_back({"version 2, bytes behind the samples", Block(2, two, fuels(3)) + QByteArray(7, 'q'), true, 2, 3, false, nullptr});
    cases.push_back({"version 2, a record's worth behind", Block(2, two) + QByteArray(24, 'q'), true, 2, 0, false, nullptr});
    cases.push_back({"version 1", Block(1, two), true, 2, 0, false, nullptr});
    cases.push_back({"version 0", Block(0, two), true, 2, 0, false, nullptr});
    cases.push_back({"version 1, bytes behind", Block(1, two) + QByteArray(30, 'q'), true, 2, 0, false, nullptr});
    // 1000 is the highest version accepted. Its samples are read like those of version 2, but it
    // does not qualify for stored counts.
    cases.push_back({"version 1000", Block(1000, two, fuels(2)), true, 2, 2, false, nullptr});
    // A damaged block keeps what lies whole before the damage: its records, and its samples when
    // every record was read.
    cases.push_back({"sample count beyond the block", with(Block(2, two, fuels(2)), 8 + 48, 3), false, 2, 2, false, "Archive exception"});
    cases.push_back({"negative sample count", with(Block(2, two, fuels(2)), 8 + 48, -1), false, 2, 0, false, "Archive exception"});
    cases.push_back({"sample count cut", Block(2, two).left(8 + 48 + 2), false, 2, 0, false, "Archive exception"});
    cases.push_back({"no sample count", Block(2, two).left(8 + 48), false, 2, 0, false, "Archive exception"});
    // The second sample lacks one byte and is dropped, while the first is whole and stays.
    cases.push_back({"samples cut", Block(2, two, fuels(2)).chopped(1), false, 2, 1, false, "Archive exception"});
    cases.push_back({"record count beyond the block", with(Block(2, two), 4, 3), false, 2, 0, false, "Archive exception"});
    // Cutting five bytes takes the four of the sample count and one of the second record, so one
    // whole record is left.
    cases.push_back({"record count beyond the block, one record cut", with(Block(2, two), 4, 3).chopped(5), false, 1, 0, false, "Archive exception"});
    // What follows the damage is not taken for records: the samples' bytes read as a record, or
    // a record before the one in front of it, end what is kept.
    cases.push_back({"record count beyond the samples", with(Block(2, two, fuels(4)), 4, 9), false, 2, 0, false, "Archive exception"});
    cases.push_back({"records back in time", with(Block(2, {two[0], two[1], {100, 1, 1}}), 4, 4), false, 2, 0, false, "Archive exception"});
    cases.push_back({"negative record count", with(Block(2, two), 4, -2), false, 0, 0, false, "Archive exception"});
    cases.push_back({"version 1001", with(Block(2, two), 0, 1001), false, 0, 0, false, "CGpsRoverFile::c_dwVersion > 1000"});
    cases.push_back({"shorter than its head", Block(2, {}).left(6), false, 0, 0, false, "Archive exception"});
    cases.push_back({"head only", Block(1, {}), true, 0, 0, false, nullptr});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what.toStdString());
        ClearLog();
        const QString path = Path(QStringLiteral("block.bin"));
        // Bytes on both sides of the block, so that a read outside it shows.
        WriteFileBytes(path, QByteArray(100, 'h') + c.block + QByteArray(40, 'z'));
        CRoverDiskFile disk;
        ASSERT_TRUE(disk.OpenFile(path, CQelDiskFile::modeRead));
        CGpsRoverFile::CIndexEntry ie;
        ie.t0 = CTime32(0);
        ie.t1 = CTime32(86400);
        ie.dwPos = 100;
        ie.dwLen = uint32_t(c.block.size());
        CGpsRoverFile::CCachedData read;
        // Set beforehand so that the check below proves that Load clears the flag.
        read.bModified = true;
        EXPECT_EQ(read.Load(disk, ie, 100, "test"), c.ok);
        // Damaged contents still count as read. The unread flag is kept for a read that failed,
        // which is tested at the end.
        EXPECT_FALSE(read.bUnread);
        EXPECT_FALSE(read.bModified);
        ASSERT_EQ(read.aEpochs.size(), c.records);
        ASSERT_EQ(read.aFuels.size(), c.samples);
        // A stored count of -1 stands for a block whose layout is not an exact version 2 one,
        // damaged blocks included.
        EXPECT_EQ(read.nStoredEpochs, c.exact ? int32_t(c.records) : -1);
        EXPECT_EQ(read.nStoredFuels, c.exact ? int32_t(c.samples) : -1);
        if (c.log)
            EXPECT_TRUE(Log().contains(QString::fromUtf8(c.log))) << qPrintable(Log());
        else
            EXPECT_TRUE(Log().isEmpty()) << qPrintable(Log());

        // The records are the block's bytes behind its head; the samples follow the count.
        const QByteArray records = Bytes(read.aEpochs.data(), read.aEpochs.size() * sizeof(CEpochFullData));
        // Compares against the block in the table and not against the file, so a read that slipped
        // into the filler on either side would not match.
        EXPECT_EQ(records, c.block.mid(8, records.size()));
        if (!read.aFuels.empty())
        {
            EXPECT_EQ(Bytes(read.aFuels.data(), read.aFuels.size() * sizeof(CRoverFuelLevelItem)),
                      c.block.mid(8 + records.size() + 4, qsizetype(read.aFuels.size() * sizeof(CRoverFuelLevelItem))));
        }

        EXPECT_EQ(read.bDamaged, !c.ok);
        // A sound block reads as the archive parse reads it.
        if (!c.ok)
            continue;
        CGpsRoverFile::CCachedData parsed;
        try
        {
            CQelMemFile mem(c.block);
            CQelArchive ar(&mem, CQelArchive::load);
            parsed.Serialize(ar);
        }
        catch (const CArchiveException&)
        {
        }
        catch (const CFileException&)
        {
        }
        EXPECT_EQ(records, Bytes(parsed.aEpochs.data(), parsed.aEpochs.size() * sizeof(CEpochFullData)));
        EXPECT_EQ(Bytes(read.aFuels.data(), read.aFuels.size() * sizeof(CRoverFuelLevelItem)),
                  Bytes(parsed.aFuels.data(), parsed.aFuels.size() * sizeof(CRoverFuelLevelItem)));
    }

    // A failing read leaves the block unread, whatever its layout.
    WriteFileBytes(Path(QStringLiteral("block.bin")), QByteArray(100, 'h') + Block(2, two, fuels(1)));
    CRoverDiskFile disk;
    ASSERT_TRUE(disk.OpenFile(Path(QStringLiteral("block.bin")), CQelDiskFile::modeRead));
    CGpsRoverFile::CIndexEntry ie;
    ie.dwPos = 100;
    ie.dwLen = uint32_t(Block(2, two, fuels(1)).size());
    // The file is opened before the hook is set, and the hook fails reads alone, so it is the read
    // of the block that returns the error.
    SetRoverIoFaultHook([](ERoverIo op, const QString&) { return op == ERoverIo::read ? EIO : 0; });
    CGpsRoverFile::CCachedData failed;
    EXPECT_FALSE(failed.Load(disk, ie, 100, "test"));
    EXPECT_TRUE(failed.bUnread);
    EXPECT_TRUE(failed.aEpochs.empty());
}

// Records from the given time on get map points from the new georeference; records before it,
// earlier days and everything outside the blocks keep their bytes.
TEST_F(LookupTest, RecalcMapCoordsRewritesPointsFromTheGivenTime)
{
    const int32_t d1 = LocalTime(2010, 6, 1);
    const int32_t d2 = LocalTime(2010, 6, 2);
    // The limit falls in the middle of 2 June, so that one block holds records on both sides of
    // it.
    const int32_t since = d2 + 12 * 3600;
    Put(2010, 6, 1, {{d1 + 3600, Pack(55, 0), Pack(37, 0), 1, 1}});
    Put(2010, 6, 2,
        {{d2 + 3600, Pack(55, 6), Pack(37, 6), 5, 6, 2, 2},   // before since: kept
         {since, 0, 68, 3, 3, 7, 8},                           // no fix before it in the recomputed part
         {since + 60, Pack(55, 30), Pack(37, 30), 4, 4, 1, 2},
         {since + 120, 0, 69, 5, 5, 3, 4}},                    // takes the fix before it
        {{d2 + 5, 40}});
    Put(2010, 6, 3, {{LocalTime(2010, 6, 3, 1), 0, 70, 6, 6}, {LocalTime(2010, 6, 3, 2), Pack(56, 0), Pack(38, 0), 7, 7}});
    Store();
    const QByteArray before = ReadFileBytes(FilePath());

    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    CoarseTransform geo;
    CountingProgress progress;
    uint64_t bytes = 1000;
    ASSERT_TRUE(f.RecalcMapCoords(geo, &progress, &bytes, CTime32(since)));
    EXPECT_EQ(progress.text, QStringLiteral("Уточняются и пересчитываются траектории ... 1234"));
    // Two transforms for the whole file: one fix on 2 June at or after the limit and one on 3
    // June. Records without position do not call the transform.
    EXPECT_EQ(geo.keys, (std::vector<int32_t>{1234, 1234}));
    // One hint goes on across the file.
    EXPECT_EQ(geo.hints.front(), nullptr);
    EXPECT_EQ(geo.hints.back(), reinterpret_cast<const CGeoTriangle*>(&geo));

    const QByteArray after = ReadFileBytes(FilePath());
    ASSERT_EQ(after.size(), before.size());
    const reader::Header h = reader::ReadHeader(after);
    const reader::Slot& s1 = h.entries[size_t(SlotOf(2010, 6, 1))];
    const reader::Slot& s2 = h.entries[size_t(SlotOf(2010, 6, 2))];
    const reader::Slot& s3 = h.entries[size_t(SlotOf(2010, 6, 3))];
    // Everything stored ahead of the block of 2 June, the header included, must be the same byte
    // for byte.
    EXPECT_EQ(after.left(qsizetype(s2.pos)), before.left(qsizetype(s2.pos)));
    const std::vector<reader::Rec> r2 = reader::Records(reader::BlockBytes(after, s2));
    EXPECT_EQ((std::pair{r2[0].x, r2[0].y}), (std::pair{5, 6}));
    // There is a fix earlier in this block, but it lies before the limit and is not carried over.
    // The old point (3, 3) is replaced by (0, 0).
    EXPECT_EQ((std::pair{r2[1].x, r2[1].y}), (std::pair{0, 0}));
    // 37 degrees 30 minutes times 10 is 375, and 55 degrees 30 minutes times 10 is 555. The record
    // after it has no position and takes the same point.
    EXPECT_EQ((std::pair{r2[2].x, r2[2].y}), (std::pair{375, 555}));
    EXPECT_EQ((std::pair{r2[3].x, r2[3].y}), (std::pair{375, 555}));
    EXPECT_EQ(r2[3].v1, 3);
    // The carried point starts again at each block.
    const std::vector<reader::Rec> r3 = reader::Records(reader::BlockBytes(after, s3));
    // The fix of 2 June does not carry into 3 June: the first record there gets (0, 0), not (375,
    // 555).
    EXPECT_EQ((std::pair{r3[0].x, r3[0].y}), (std::pair{0, 0}));
    EXPECT_EQ((std::pair{r3[1].x, r3[1].y}), (std::pair{380, 560}));
    // Block heads and the fuel section are untouched.
    EXPECT_EQ(reader::BlockBytes(after, s2).right(10), reader::BlockBytes(before, s2).right(10));
    (void)s1;

    // The caller's counter is continued, not restarted: from 1000 it grows by the part in front of
    // the first recalculated block, which counts as done, and by the length of both blocks. The
    // progress position is this total in units of 1024 bytes.
    EXPECT_EQ(bytes, 1000 + s2.pos + s2.len + s3.len);
    EXPECT_EQ(progress.positions.back(), int(bytes / 1024));
    EXPECT_GE(progress.pumps, 2);
}

// Pending records are saved first and the cache is left empty.
TEST_F(LookupTest, RecalcMapCoordsSavesPendingRecordsFirst)
{
    Store();
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    FakeTransform first;
    const CRoverMapDataItem r = Fix(now - 60, Pack(55, 30), Pack(37, 30));
    // The record gets its first map point from another transform and is still waiting in the
    // cache. The point found on disk at the end shows that it was saved and then recalculated.
    ASSERT_NE(f.AddEpochs(&r, 1, &first, CTime32(now)), nullptr);
    // The lock is set to show that the recalculation empties the cache even then. Blocks that
    // stayed would hold the old points.
    f.LockCache(true);
    CoarseTransform geo;
    // Both the progress window and the byte counter are optional and may be null.
    ASSERT_TRUE(f.RecalcMapCoords(geo, nullptr, nullptr, CTime32(now - 3600)));
    EXPECT_TRUE(f.GetCache().empty());
    const std::vector<CEpochFullData> all = ReadAll(Dir(), 1234);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].pt, (CEpochFullData::CPoint{375, 555}));
}

// A damaged index must not make the recalculation write outside a block: a block reaching
// into the header, one past the end of the file, and a count larger than the block holds.
TEST_F(LookupTest, RecalcMapCoordsStaysInsideBlocks)
{
    const int a = SlotOf(2010, 6, 1);
    const int b = SlotOf(2010, 6, 2);
    const int c = SlotOf(2010, 6, 3);
    const int d = SlotOf(2010, 6, 4);
    QByteArray overCount = Block(2, {{LocalTime(2010, 6, 4, 1), Pack(55, 1), Pack(37, 1)}, {LocalTime(2010, 6, 4, 2), Pack(55, 2), Pack(37, 2)}});
    // Changes the lowest byte of the record count, which stands behind the four bytes of the
    // version.
    overCount[4] = 5;  // claims five records, holds two
    file.entries[size_t(a)].block = Block(2, {{LocalTime(2010, 6, 1, 1), Pack(55, 1), Pack(37, 1)}});
    file.entries[size_t(a)].pos = 100;  // inside the header
    file.entries[size_t(b)].block = Block(2, {{LocalTime(2010, 6, 2, 1), Pack(55, 1), Pack(37, 1)}});
    file.entries[size_t(b)].len = 100000;  // past the end of the file
    file.entries[size_t(c)].pos = 5000000;
    file.entries[size_t(c)].len = 48;
    file.entries[size_t(d)].block = overCount;
    Store();
    const QByteArray before = ReadFileBytes(FilePath());
    CGpsRoverFile f(Dir(), 1234, false);
    ASSERT_TRUE(f.Open());
    CoarseTransform geo;
    // The call succeeds although three of the four slots cannot be used. They are passed over, and
    // the fourth is still worked on.
    ASSERT_TRUE(f.RecalcMapCoords(geo, nullptr, nullptr, CTime32(LocalTime(2010, 5, 1))));
    const QByteArray after = ReadFileBytes(FilePath());
    ASSERT_EQ(after.size(), before.size());
    const reader::Header h = reader::ReadHeader(after);
    const reader::Slot& sd = h.entries[size_t(d)];
    EXPECT_EQ(after.left(qsizetype(sd.pos)), before.left(qsizetype(sd.pos)));
    // 8 bytes of head, two records of 24 and 4 bytes of sample count make 60. A third record would
    // start at the sample count and run past the end of the block.
    ASSERT_EQ(sd.len, 60u);
    const std::vector<reader::Rec> recs = reader::Records(reader::BlockBytes(after, sd));
    // The test reader returns as many records as the count claims, so just the first two of the
    // five are real.
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ((std::pair{recs[1].x, recs[1].y}), (std::pair{370, 550}));
    // These four bytes are the sample count, the first thing a recalculation that trusted the
    // count of five would overwrite.
    EXPECT_EQ(after.right(4), before.right(4));
    // The two calls belong to the two whole records of 4 June, so no point was computed for the
    // other three slots.
    EXPECT_EQ(geo.keys.size(), 2u);
}
