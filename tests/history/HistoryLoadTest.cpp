// Loading ticked history queries from a vehicle's archives and data file into its track.

#include "support/RoverHistoryFixture.h"
#include "support/VehicleTestSupport.h"

#include "core/IProgress.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/MapLocator.h"
#include "history/RoverTrack.h"

#include <QDir>
#include <optional>

using namespace fixture;

namespace {

int32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return LocalTime(y, mo, d, h, mi, s);
}

CTimeInterval Span(int32_t from, int32_t to)
{
    return CTimeInterval(CTime32(from), int64_t(to) - from);
}

TEST(TimeIntervalArray, UnitesTouchingPeriods)
{
    ScopedTimeZone tz("Europe/Moscow");
    const int32_t h = 3600;
    const int32_t d0 = At(2013, 3, 5);
    struct Case
    {
        const char* what;
        std::vector<CTimeInterval> in;
        std::vector<std::pair<int32_t, int32_t>> out;
    } cases[] = {
        {"one second apart", {Span(d0 + 10 * h, d0 + 12 * h), Span(d0 + 12 * h + 1, d0 + 14 * h)},
         {{d0 + 10 * h, d0 + 14 * h}}},
        {"two seconds apart", {Span(d0 + 10 * h, d0 + 12 * h), Span(d0 + 12 * h + 2, d0 + 14 * h)},
         {{d0 + 10 * h, d0 + 12 * h}, {d0 + 12 * h + 2, d0 + 14 * h}}},
        // A, C, then B over both: B unites with A, the sweep then takes C in.
        {"swept", {Span(d0 + 8 * h, d0 + 9 * h), Span(d0 + 12 * h, d0 + 13 * h), Span(d0 + 8 * h + 1800, d0 + 12 * h + 1800)},
         {{d0 + 8 * h, d0 + 13 * h}}},
        {"sorted by start", {Span(d0 + 12 * h, d0 + 13 * h), Span(d0 + 8 * h, d0 + 9 * h), Span(d0 + 10 * h, d0 + 11 * h)},
         {{d0 + 8 * h, d0 + 9 * h}, {d0 + 10 * h, d0 + 11 * h}, {d0 + 12 * h, d0 + 13 * h}}},
    };
    for (const Case& c : cases)
    {
        std::vector<CTimeInterval> a;
        for (const CTimeInterval& i : c.in)
            CGpsCondition::AddInterval(a, i);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const CTimeInterval& i : a)
            got.emplace_back(i.tStart.GetTime(), i.GetEnd().GetTime());
        EXPECT_EQ(got, c.out) << c.what;
    }
}

// A cancel button pressed after a number of pumps; it can also look at the vehicle's file then.
class CancellingProgress : public CProgressStub
{
public:
    void PeekAndPump(bool) override
    {
        ++nPumps;
        if (onPump)
            onPump();
    }
    bool Cancelled() override { return nCancelAfter >= 0 && nPumps >= nCancelAfter; }
    int nPumps = 0;
    int nCancelAfter = -1;
    std::function<void()> onPump;
};

// A vehicle with a data file whose window runs from 2009-11-27 to 2010-12-31 (Moscow; both
// daylight-saving days of 2010 inside) and archives before it.
class HistoryLoadTest : public RoverHistoryTest
{
protected:
    void SetUp() override
    {
        RoverHistoryTest::SetUp();
        m_db.overlays = &m_overlays;
    }

    // Writes the data file and opens the vehicle with its map object.
    CGpsRoverInfo* Open()
    {
        CGpsRoverInfo* v = RoverHistoryTest::Open();
        vis = static_cast<FakeVisObject*>(v->CreateVisObject(&m_overlays, &m_db));
        vis->changes.clear();
        track = v->GetTrack();
        EXPECT_EQ(vis->pTrack, track);
        return v;
    }
    static Rec Fix(int32_t t, int x = 1000)
    {
        Rec r;
        r.t = t;
        r.lat = Pack(55, 45.0);
        r.lon = Pack(37, 36.0);
        r.x = x;
        r.y = 2000;
        return r;
    }
    // A query of the vehicle's own list, ticked.
    static CGpsCondition* Query(int32_t from, int32_t to)
    {
        auto* q = new CGpsCondition();
        q->bRelative = 0;
        q->tFrom = CTime32(from);
        q->tTo = CTime32(to);
        return q;
    }
    // The run of the vehicle over [from, to], its records counted into nCount.
    static CGpsCondition Run(CGpsRoverInfo& v, int32_t from, int32_t to, int& nCount)
    {
        CGpsCondition q;
        q.bRelative = 0;
        q.tFrom = CTime32(from);
        q.tTo = CTime32(to);
        nCount = 0;
        v.GetRun(q, nullptr, nullptr, &nCount);
        return q;
    }
    std::vector<int32_t> Loaded() const
    {
        std::vector<int32_t> out;
        for (const CMapEpoch& e : track->m_aHistory)
            out.push_back(e.t.GetTime());
        return out;
    }

    FakeVisObject* vis = nullptr;
    CRoverTrack* track = nullptr;
};

constexpr int c_nCleared = IRoverTrackView::TC_HISTORY_CLEARED;
constexpr int c_nAdded = IRoverTrackView::TC_HISTORY;
constexpr int c_nRedraw = IRoverTrackView::TC_REDRAW;

TEST_F(HistoryLoadTest, ArchivesInAscendingOrderThenTheDataFile)
{
    File old = Archive(2);  // 2008-10-23 .. 2009-05-10
    Put(old, {Fix(At(2009, 1, 10, 10))});
    WriteArchive(old, 0);
    File recent = Archive(1);  // 2009-05-11 .. 2009-11-26
    Put(recent, {Fix(At(2009, 10, 10, 10)), Fix(At(2009, 10, 10, 12))}, {{At(2009, 10, 10, 11), 40}});
    WriteArchive(recent, 1);
    Put(data, {Fix(At(2009, 12, 1, 9))});

    CGpsRoverInfo* v = Open();
    CGpsCondition* q = Query(At(2009, 10, 1), At(2009, 12, 31, 23, 59, 59));
    v->LoadCondition(q, false, nullptr);
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2009, 10, 10, 10), At(2009, 10, 10, 12), At(2009, 12, 1, 9)}));
    ASSERT_EQ(track->m_aFuel.size(), 1u);
    EXPECT_EQ(track->m_aFuel[0].wLevel, 40);
    // Cleared, then per day block its records and samples, then the segmentation.
    EXPECT_EQ(vis->changes, (std::vector<int>{c_nCleared, c_nAdded, c_nRedraw, c_nAdded, c_nRedraw, c_nRedraw}));
    // The query joined the vehicle's list, once.
    EXPECT_EQ(q->m_pParent, v);
    v->LoadCondition(q, false, nullptr);
    EXPECT_EQ(v->m_aConditions.size(), 1u);
    EXPECT_EQ(Loaded().size(), 3u);  // replaced, not added to
}

TEST_F(HistoryLoadTest, NoRecordLostOnDaylightSavingDays)
{
    // Hourly records over the 23-hour 28 March and the 25-hour 31 October 2010, and the first
    // hours of the days after them.
    std::vector<int32_t> expected;
    for (auto [y, m, d, hours] : {std::tuple{2010, 3, 28, 23}, std::tuple{2010, 10, 31, 25}})
    {
        std::vector<Rec> day, next;
        for (int k = 0; k < hours; ++k)
            day.push_back(Fix(At(y, m, d) + k * 3600 + 1800));
        for (int k = 0; k < 3; ++k)
            next.push_back(Fix(At(y, m, d + 1) + k * 1200));
        Put(data, day);
        Put(data, next);
        for (const Rec& r : day)
            expected.push_back(r.t);
        for (const Rec& r : next)
            expected.push_back(r.t);
    }
    CGpsRoverInfo* v = Open();
    v->LoadCondition(Query(At(2010, 3, 28), At(2010, 11, 1, 23, 59, 59)), false, nullptr);
    EXPECT_EQ(Loaded(), expected);
}

TEST_F(HistoryLoadTest, OverlappingQueriesReadEachDayOnce)
{
    Put(data, {Fix(At(2010, 6, 1, 8, 15)), Fix(At(2010, 6, 1, 8, 45)), Fix(At(2010, 6, 1, 12, 15)),
               Fix(At(2010, 6, 1, 12, 45)), Fix(At(2010, 6, 1, 14))});
    CGpsRoverInfo* v = Open();
    v->m_aConditions.emplace_back(Query(At(2010, 6, 1, 8), At(2010, 6, 1, 9)));
    v->m_aConditions.emplace_back(Query(At(2010, 6, 1, 12), At(2010, 6, 1, 13)));
    CGpsCondition* unticked = Query(At(2010, 6, 1, 13, 30), At(2010, 6, 1, 15));
    unticked->m_nCheck = 0;
    v->m_aConditions.emplace_back(unticked);
    v->LoadCondition(Query(At(2010, 6, 1, 8, 30), At(2010, 6, 1, 12, 30)), false, nullptr);
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2010, 6, 1, 8, 15), At(2010, 6, 1, 8, 45), At(2010, 6, 1, 12, 15),
                                              At(2010, 6, 1, 12, 45)}));
    EXPECT_EQ(vis->changes.front(), c_nCleared);
    EXPECT_EQ(std::count(vis->changes.begin(), vis->changes.end(), c_nAdded), 1);
}

// Deleting a query reloads the map object's history from the remaining ticked queries.
TEST_F(HistoryLoadTest, DeleteReloadsTheRemainingQueries)
{
    Put(data, {Fix(At(2010, 6, 1, 8, 15)), Fix(At(2010, 6, 1, 12, 15))});
    CGpsRoverInfo* v = Open();
    CGpsCondition* morning = Query(At(2010, 6, 1, 8), At(2010, 6, 1, 9));
    CGpsCondition* noon = Query(At(2010, 6, 1, 12), At(2010, 6, 1, 13));
    v->LoadCondition(morning, false, nullptr);
    v->LoadCondition(noon, false, nullptr);
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2010, 6, 1, 8, 15), At(2010, 6, 1, 12, 15)}));
    ASSERT_TRUE(v->DeleteCondition(morning));
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2010, 6, 1, 12, 15)}));
    ASSERT_TRUE(v->DeleteCondition(nullptr));
    EXPECT_TRUE(Loaded().empty());
}

TEST_F(HistoryLoadTest, TemporaryQueryStaysTheCallers)
{
    Put(data, {Fix(At(2010, 6, 1, 8)), Fix(At(2010, 6, 1, 9))});
    CGpsRoverInfo* v = Open();
    v->m_aConditions.emplace_back(Query(At(2010, 6, 1, 0), At(2010, 6, 1, 23, 59, 59)));
    CGpsCondition temp;
    temp.bRelative = 0;
    temp.tFrom = CTime32(At(2010, 6, 1, 8, 30));
    temp.tTo = CTime32(At(2010, 6, 1, 10));
    v->LoadCondition(&temp, true, nullptr);
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2010, 6, 1, 9)}));  // the own queries are not read
    EXPECT_EQ(v->m_aConditions.size(), 1u);
    EXPECT_EQ(temp.m_pParent, v);

    // Nothing ticked: the history is cleared and still segmented.
    temp.m_nCheck = 0;
    v->LoadCondition(&temp, true, nullptr);
    EXPECT_TRUE(Loaded().empty());
    EXPECT_EQ(vis->changes.back(), c_nRedraw);  // the segmentation's
}

TEST_F(HistoryLoadTest, WithoutMapObjectTheQueryIsOnlyAdded)
{
    Seal(data);
    WriteFileBytes(FilePath(kId), Write(data));
    CGpsRoverInfo* v = m_group.GetRover(kId);
    v->LoadCondition(Query(At(2010, 6, 1), At(2010, 6, 2)), false, nullptr);
    EXPECT_EQ(v->m_aConditions.size(), 1u);
}

TEST_F(HistoryLoadTest, CancelEndsTheIntervalsWalk)
{
    for (int d = 1; d <= 4; ++d)
        Put(data, {Fix(At(2010, 6, d, 10))});
    for (int d = 10; d <= 13; ++d)
        Put(data, {Fix(At(2010, 6, d, 10))});
    CGpsRoverInfo* v = Open();
    v->m_aConditions.emplace_back(Query(At(2010, 6, 1), At(2010, 6, 4, 23)));
    CancellingProgress progress;
    progress.nCancelAfter = 2;
    v->LoadCondition(Query(At(2010, 6, 10), At(2010, 6, 13, 23)), false, &progress);
    // Two days of the first interval, then the first day of the next one.
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2010, 6, 1, 10), At(2010, 6, 2, 10), At(2010, 6, 10, 10)}));
    EXPECT_TRUE(track->m_aSegments.empty());
}

// Names every place the same.
class OnePlace : public IMapLocator
{
public:
    bool FindNearestLocation(CGeoDict*, const QPoint&, QString& strText) override
    {
        strText = QStringLiteral("Place");
        return true;
    }
};

// The loaded history is cut into segments that belong to the query, with the load's progress;
// stops and parkings are named by the map, trips are not.
TEST_F(HistoryLoadTest, SegmentsBelongToTheQueryAndStopsAreNamed)
{
    std::vector<Rec> day;
    const int32_t t0 = At(2010, 6, 1, 10);
    double minutes = 36.0;
    for (int k = 0; k < 40; ++k)
    {
        if (k >= 10 && k < 30)
            minutes += 0.288;  // about 300 m east every 30 s
        Rec r = Fix(t0 + 30 * k, 1000 + k);
        r.lon = Pack(37, minutes);
        day.push_back(r);
    }
    Put(data, day);
    OnePlace place;
    m_db.pLocator = &place;
    CGpsRoverInfo* v = Open();
    CancellingProgress progress;
    CGpsCondition* q = Query(At(2010, 6, 1), At(2010, 6, 1, 23, 59, 59));
    v->LoadCondition(q, false, &progress);
    ASSERT_EQ(Loaded().size(), 40u);
    ASSERT_FALSE(track->m_aSegments.empty());
    bool bMove = false;
    for (const CTrajSegment& s : track->m_aSegments)
    {
        EXPECT_EQ(s.m_pParent, q);
        const bool bTrip = s.eType == CTrajSegment::TS_MOVE;
        bMove = bMove || bTrip;
        EXPECT_EQ(s.strGeoName, bTrip ? QString() : QStringLiteral("Place"));
    }
    EXPECT_TRUE(bMove);
    // One pump for the day's block; the others came from the segmentation and the naming.
    EXPECT_GT(progress.nPumps, 1 + int(track->m_aSegments.size()));
    m_db.pLocator = nullptr;
}

TEST_F(HistoryLoadTest, ADamagedArchiveCostsOnlyItself)
{
    File recent = Archive(1);
    Put(recent, {Fix(At(2009, 10, 10, 10))});
    WriteArchive(recent, 1);
    QDir().mkpath(Path(QStringLiteral("Archive")));
    WriteFileBytes(Path(QString::asprintf("Archive/%08i_%03i.rvr", kId, 0)), QByteArray("\x04\x00", 2));
    Put(data, {Fix(At(2009, 12, 1, 9))});
    CGpsRoverInfo* v = Open();
    v->LoadCondition(Query(At(2009, 10, 1), At(2009, 12, 31)), false, nullptr);
    EXPECT_EQ(Loaded(), (std::vector<int32_t>{At(2009, 10, 10, 10), At(2009, 12, 1, 9)}));
    EXPECT_TRUE(Log().contains(QStringLiteral("LoadCondition: cannot read archive"))) << Log().toStdString();
}

TEST_F(HistoryLoadTest, TheWindowStaysWhileAWalkHoldsTheFile)
{
    Put(data, {Fix(At(2010, 6, 1, 10)), Fix(At(2010, 6, 2, 10))});
    CGpsRoverInfo* v = Open();
    CancellingProgress progress;
    int nRefused = 0;
    progress.onPump = [&] {
        EXPECT_TRUE(CGpsRoverFile::AnyWalkInProgress());
        EXPECT_TRUE(v->GetFile()->IsWalking());
        // An engine step that came in through the pumped events: the shift is refused.
        if (!v->GetFile()->RearrangeData())
            ++nRefused;
    };
    v->LoadCondition(Query(At(2010, 6, 1), At(2010, 6, 2, 23)), false, &progress);
    EXPECT_EQ(nRefused, 2);
    EXPECT_FALSE(CGpsRoverFile::AnyWalkInProgress());
    EXPECT_FALSE(v->GetFile()->IsWalking());
    // The blocks the walk loaded are dropped again, the keep-loaded flags cleared.
    for (const auto& p : v->GetFile()->GetCache())
        EXPECT_FALSE(p->bKeep);
}

} // namespace

// A data file written under one time zone and read under another (a machine moved, the zone
// setting changed): the period's records, run, trips and stops are the same, also across the
// days the clocks change in either zone. The slots stay the writer's local days.
TEST_F(HistoryLoadTest, AFileWrittenInOneZoneReadsTheSameInAnother)
{
    const char* const zones[] = {"Europe/Moscow", "Europe/Berlin", "America/New_York", "Australia/Sydney", "UTC"};
    struct Figures
    {
        std::vector<int32_t> records;
        std::vector<std::tuple<int, int32_t, int32_t>> segments;  // kind, start, end
        double dRun = 0;
        int nCount = 0;
        int32_t tFrom = 0, tTo = 0;
    };
    for (const char* writer : zones)
    {
        SCOPED_TRACE(std::string("written under ") + writer);
        int32_t tFrom = 0, tTo = 0;
        {
            ScopedTimeZone w(writer);
            data = File();
            data.id = kId;
            data.entries = CalendarSlots(now - 230 * 86400, 200, 400);
            // Four days around the European autumn change of 2009, each with two trips, a stop
            // between them and records just after the writer's midnight and just before the next.
            for (int d = 0; d < 4; ++d)
            {
                const int32_t midnight = At(2009, 10, 24 + d);
                std::vector<Rec> day;
                for (int k = 0; k < 5; ++k)
                    day.push_back(Fix(midnight + 300 + 60 * k, 1000));
                for (int k = 0; k < 30; ++k)
                    day.push_back(Fix(midnight + 9 * 3600 + 60 * k, 1000 + 400 * k));
                for (int k = 0; k < 30; ++k)
                    day.push_back(Fix(midnight + 15 * 3600 + 60 * k, 13000 - 400 * k));
                const int32_t next = At(2009, 10, 25 + d);
                for (int k = 5; k > 0; --k)
                    day.push_back(Fix(next - 60 * k, 1000));
                for (Rec& r : day)
                    r.lon = Pack(37, 36.0 + (r.x - 1000) / 62.8 * 0.001 * 60);
                Put(data, day);
            }
            tFrom = At(2009, 10, 24);
            tTo = At(2009, 10, 27, 23, 59, 59);
        }
        Seal(data);
        WriteFileBytes(FilePath(kId), Write(data));

        std::optional<Figures> reference;
        for (const char* reader : zones)
        {
            SCOPED_TRACE(std::string("read under ") + reader);
            ScopedTimeZone r(reader);
            CGpsRoverInfo* v = m_group.GetRover(kId);
            ASSERT_NE(v->GetFile(), nullptr);
            vis = static_cast<FakeVisObject*>(v->CreateVisObject(&m_overlays, &m_db));
            track = v->GetTrack();
            // The writer's four days, as instants.
            CGpsCondition q;
            q.bRelative = 0;
            q.tFrom = CTime32(tFrom);
            q.tTo = CTime32(tTo);
            v->LoadCondition(&q, true, nullptr);
            Figures f;
            f.records = Loaded();
            for (const CTrajSegment& s : track->m_aSegments)
                f.segments.emplace_back(int(s.eType), s.tTime0.GetTime(), s.tTime1.GetTime());
            CGpsCondition run = q;
            v->GetRun(run, nullptr, nullptr, &f.nCount);
            f.dRun = run.dRun;
            EXPECT_EQ(f.records.size(), 4u * 70u);
            EXPECT_EQ(f.nCount, 4 * 70);
            EXPECT_GT(f.dRun, 4 * 2 * 11000.0);
            if (!reference)
                reference = f;
            else
            {
                EXPECT_EQ(f.records, reference->records);
                EXPECT_EQ(f.segments, reference->segments);
                EXPECT_NEAR(f.dRun, reference->dRun, 1e-6);
            }
            m_group.TakeRover(v);
            vis = nullptr;
            track = nullptr;
        }
    }
}

// A day whose block cannot be read is no quiet day: the loaded period marks it, no stop or trip
// reaches over it (the vehicle parked the evening before and the morning after), the run
// reports it, and the log names the file and the day once however often it is met.
TEST_F(HistoryLoadTest, ADamagedDayIsMarkedAndNothingIsDrawnAcrossIt)
{
    std::vector<Rec> evening, driving, morning;
    for (int k = 0; k < 10; ++k)
        evening.push_back(Fix(At(2010, 6, 1, 17, 30) + 300 * k, 1000 + (k < 5 ? 300 * k : 1200)));
    for (int k = 0; k < 20; ++k)
        driving.push_back(Fix(At(2010, 6, 2, 10) + 60 * k, 1000 + 500 * k));
    for (int k = 0; k < 10; ++k)
        morning.push_back(Fix(At(2010, 6, 3, 7) + 300 * k, 1200 + (k < 5 ? 0 : 300 * (k - 4))));
    for (std::vector<Rec>* p : {&evening, &driving, &morning})
        for (Rec& r : *p)
            r.lon = Pack(37, 36.0 + (r.x - 1000) / 62.8 * 0.001 * 60);
    Put(data, evening);
    Put(data, driving);
    Put(data, morning);
    // The middle day's block is of no version this program reads: nothing of it is whole.
    Slot* pDamaged = nullptr;
    for (Slot& s : data.entries)
        if (s.t0 == At(2010, 6, 2))
            pDamaged = &s;
    ASSERT_NE(pDamaged, nullptr);
    const uint32_t nVersion = 1001;
    pDamaged->block.replace(0, 4, QByteArray(reinterpret_cast<const char*>(&nVersion), 4));
    ClearLog();

    CGpsRoverInfo* v = Open();
    for (int pass = 0; pass < 3; ++pass)
    {
        v->LoadCondition(Query(At(2010, 6, 1), At(2010, 6, 3, 23, 59, 59)), false, nullptr);
        ASSERT_EQ(track->m_aUnreadDays.size(), 1u);
        EXPECT_EQ(track->m_aUnreadDays[0], CUnreadDay::Whole(CTime32(At(2010, 6, 2)), CTime32(At(2010, 6, 3))));
        EXPECT_EQ(Loaded().size(), evening.size() + morning.size());
        ASSERT_FALSE(track->m_aSegments.empty());
        for (size_t i = 0; i < track->m_aSegments.size(); ++i)
        {
            const CTrajSegment& s = track->m_aSegments[i];
            EXPECT_EQ(s.nID, int32_t(i + 1));
            EXPECT_FALSE(s.tTime0.GetTime() < At(2010, 6, 3) && At(2010, 6, 2) < s.tTime1.GetTime())
                << s.tTime0.Format("%d.%m %H:%M").toStdString() << " - " << s.tTime1.Format("%d.%m %H:%M").toStdString();
            if (s.nCount > 0)
            {
                EXPECT_EQ(s.nCount, s.nEpoch1 - s.nEpoch0 + 1);
                EXPECT_LE(track->m_aHistory[size_t(s.nEpoch0)].t.GetTime(), s.tTime1.GetTime());
            }
        }
    }
    int nCount = 0;
    const CGpsCondition q = Run(*v, At(2010, 6, 1), At(2010, 6, 3, 23, 59, 59), nCount);
    EXPECT_EQ(nCount, int(evening.size() + morning.size()));
    ASSERT_EQ(q.aUnreadDays.size(), 1u);
    EXPECT_EQ(q.aUnreadDays[0].Middle().Format("%d.%m.%Y"), QStringLiteral("02.06.2010"));
    EXPECT_FALSE(q.aUnreadDays[0].bPartly);

    // Named once, with the file and the day.
    const QString log = Log();
    const QString line = QStringLiteral("the day 02.06.2010 cannot be read");
    EXPECT_EQ(log.count(line), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("%1: the day").arg(FilePath(kId)))) << log.toStdString();
}

// A damaged day block gives what was read whole before the damage: those records and samples
// are loaded and counted, the day is marked as read in part with the time its records stop, and
// no segment reaches over the part that was lost.
TEST_F(HistoryLoadTest, APartlyReadDayGivesWhatWasReadWhole)
{
    std::vector<Rec> evening, driving, morning;
    std::vector<Fuel> fuels;
    for (int k = 0; k < 10; ++k)
        evening.push_back(Fix(At(2010, 6, 1, 17, 30) + 300 * k, 1000));
    for (int k = 0; k < 20; ++k)
    {
        driving.push_back(Fix(At(2010, 6, 2, 10) + 60 * k, 1000 + 500 * k));
        driving.back().lon = Pack(37, 36.0 + k * 0.5);
    }
    for (int k = 0; k < 10; ++k)
        fuels.push_back({At(2010, 6, 2, 10) + 120 * k, uint16_t(80 - k)});
    for (int k = 0; k < 10; ++k)
        morning.push_back(Fix(At(2010, 6, 3, 7) + 300 * k, 1000));
    const int32_t d2 = At(2010, 6, 2), d3 = At(2010, 6, 3);
    const auto with = [](QByteArray b, int at, int32_t v) {
        b.replace(at, 4, QByteArray(reinterpret_cast<const char*>(&v), 4));
        return b;
    };
    const QByteArray block = Block(2, driving, fuels);
    const struct
    {
        const char* what;
        QByteArray block;
        size_t nRecords;  // of the damaged day
        size_t nSamples;
        int32_t tLost;
    } cases[] = {
        {"record count past its bytes", with(block, 4, 1000), 20, 0, driving[19].t + 1},
        {"a record cut short", block.left(8 + 24 * 14 + 10), 14, 0, driving[13].t + 1},
        {"sample count past its bytes", with(block, 8 + 24 * 20, 1000), 20, 10, d3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        data.entries = CalendarSlots(now, 200, 400);
        data.tFirst = data.tLast = 0;
        Put(data, evening);
        Put(data, driving, fuels);
        Put(data, morning);
        for (Slot& s : data.entries)
            if (s.t0 == d2)
                s.block = c.block;
        CGpsRoverInfo* v = Open();
        v->LoadCondition(Query(At(2010, 6, 1), At(2010, 6, 3, 23, 59, 59)), false, nullptr);

        EXPECT_EQ(Loaded().size(), evening.size() + c.nRecords + morning.size());
        EXPECT_EQ(track->m_aFuel.size(), c.nSamples);
        const CUnreadDay expected{CTime32(d2), CTime32(d3), CTime32(c.tLost), true};
        EXPECT_EQ(track->m_aUnreadDays, std::vector<CUnreadDay>{expected});
        ASSERT_FALSE(track->m_aSegments.empty());
        bool bDriven = false;
        for (const CTrajSegment& s : track->m_aSegments)
        {
            const bool bLostPart = expected.LostFrom() < expected.t1;
            EXPECT_FALSE(bLostPart && s.tTime0 < expected.t1 && expected.LostFrom() < s.tTime1)
                << s.tTime0.Format("%d.%m %H:%M").toStdString() << " - " << s.tTime1.Format("%d.%m %H:%M").toStdString();
            bDriven = bDriven || (s.eType == CTrajSegment::TS_MOVE && s.tTime0.GetTime() < d3 && d2 <= s.tTime0.GetTime());
        }
        EXPECT_TRUE(bDriven);

        int nCount = 0;
        const CGpsCondition q = Run(*v, At(2010, 6, 1), At(2010, 6, 3, 23, 59, 59), nCount);
        EXPECT_EQ(nCount, int(evening.size() + c.nRecords + morning.size()));
        EXPECT_GT(q.dRun, 0);
        EXPECT_EQ(q.aUnreadDays, std::vector<CUnreadDay>{expected});
        m_group.TakeRover(v);
        vis = nullptr;
        track = nullptr;
    }
}
