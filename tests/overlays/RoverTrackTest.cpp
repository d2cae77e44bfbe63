// A vehicle's two tracks and the map object showing them: how stored records become recent and
// history epochs, positions carried to records without one, the cut to the count shown, the
// bounds, and what the object is told.

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "history/FixBounds.h"
#include "overlays/VisGpsRover.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> Times(const std::vector<CMapEpoch>& a)
{
    std::vector<uint32_t> t;
    for (const CMapEpoch& e : a)
        t.push_back(uint32_t(e.t.GetTime()));
    return t;
}

void AddRecent(CRoverTrack& t, const std::vector<CEpochFullData>& a, int nMax)
{
    t.AddRecentEpochs(a.data(), int(a.size()), nMax);
}

}  // namespace

TEST(RoverRecentTrack, FirstBatchTakesTheNewestNewestFirst)
{
    TestRover<CVisGpsRover> o;
    CRoverTrack& t = o.track;
    std::vector<CEpochFullData> a;
    for (uint32_t i = 0; i < 10; ++i)
        a.push_back(Fix(1000 + 10 * i, 100 * i, 50 * i));
    AddRecent(t, a, 6);
    EXPECT_EQ(Times(t.m_aRecent), (std::vector<uint32_t>{1090, 1080, 1070, 1060, 1050, 1040}));
    EXPECT_EQ(t.m_rcRecent, (CMapRect{400, 200, 501, 251}));  // newest first: the first fix keeps its 1
    EXPECT_EQ(o.m_rcBounds, t.m_rcRecent);
    EXPECT_EQ(o.m_wChanged, 1 | 4);
    EXPECT_EQ(o.m_bDrawn, 0);
}

TEST(RoverRecentTrack, OlderOrEqualRecordsAddNothingButTheMarksAreSetAgain)
{
    TestRover<CVisGpsRover> o;
    CRoverTrack& t = o.track;
    AddRecent(t, {Fix(100, 1, 1), Fix(200, 2, 2)}, 6);
    o.m_wChanged = 0;
    o.m_bDrawn = 1;
    AddRecent(t, {Fix(150, 5, 5), Fix(200, 9, 9)}, 6);
    EXPECT_EQ(Times(t.m_aRecent), (std::vector<uint32_t>{200, 100}));
    EXPECT_EQ(t.m_aRecent[0].x, 2);
    EXPECT_EQ(o.m_wChanged, 1 | 4);
    EXPECT_EQ(o.m_bDrawn, 0);
}

TEST(RoverRecentTrack, AHiddenObjectKeepsItsDrawnMark)
{
    TestRover<CVisGpsRover> o;
    CRoverTrack& t = o.track;
    o.m_bVisible = 0;
    o.m_bDrawn = 1;
    AddRecent(t, {Fix(100, 1, 1)}, 6);
    EXPECT_EQ(o.m_bDrawn, 1);
}

TEST(RoverRecentTrack, SensorRecordsAfterFixesCarryTheNewestFixBelowThem)
{
    CRoverTrack t;
    AddRecent(t, {Fix(100, 10, 20), Fix(110, 30, 40)}, 6);
    AddRecent(t, {Sensor(120, ET_IGNITION_ON), Sensor(130, ET_FUEL1, 77)}, 6);
    ASSERT_EQ(Times(t.m_aRecent), (std::vector<uint32_t>{130, 120, 110, 100}));
    EXPECT_EQ(t.m_aRecent[0].nType, ET_FUEL1);
    EXPECT_EQ(t.m_aRecent[1].nType, ET_IGNITION_ON);
    for (int i : {0, 1})
    {
        EXPECT_EQ(t.m_aRecent[size_t(i)].x, 30);
        EXPECT_EQ(t.m_aRecent[size_t(i)].y, 40);
        EXPECT_EQ(t.m_aRecent[size_t(i)].lat, t.m_aRecent[2].lat);
    }
    // Only fixes make the bounds.
    EXPECT_EQ(t.m_rcRecent, (CMapRect{10, 20, 21, 21}));
}

TEST(RoverRecentTrack, ASensorOnlyTrackTakesTheOlderFixOfTheInput)
{
    struct Case
    {
        int nMax;
        std::vector<uint32_t> times;  // expected, newest first
    };
    // Three sensor records and one fix older than all of them: the fix goes before the
    // oldest, or to index max - 1, and the cut drops what overflows.
    for (const Case& c : {Case{6, {130, 120, 50, 110}}, Case{3, {130, 120, 50}}, Case{2, {130, 50}}})
    {
        SCOPED_TRACE(c.nMax);
        CRoverTrack t;
        const std::vector<CEpochFullData> in = {Fix(50, 7, 8), Sensor(110, ET_POWER_ON), Sensor(120, ET_POWER_OFF),
                                                Sensor(130, ET_IGNITION_ON)};
        // The fix is older than what the track takes first: fill it with the sensors only.
        t.AddRecentEpochs(in.data() + 1, 3, c.nMax);
        ASSERT_LE(t.m_aRecent.size(), size_t(c.nMax));
        for (const CMapEpoch& e : t.m_aRecent)
            EXPECT_EQ(e.x, 0);
        t.AddRecentEpochs(in.data(), 4, c.nMax);
        EXPECT_EQ(Times(t.m_aRecent), c.times);
        for (const CMapEpoch& e : t.m_aRecent)
        {
            EXPECT_EQ(e.x, 7);
            EXPECT_EQ(e.y, 8);
        }
    }
}

TEST(RoverRecentTrack, ACountOfZeroOrLessEmptiesTheTrack)
{
    for (int nMax : {0, -1})
    {
        CRoverTrack t;
        AddRecent(t, {Fix(100, 1, 1), Fix(200, 2, 2)}, 6);
        AddRecent(t, {Fix(300, 3, 3)}, nMax);
        EXPECT_TRUE(t.m_aRecent.empty()) << nMax;
        EXPECT_TRUE(t.m_rcRecent.IsNull());
    }
}

TEST(RoverRecentTrack, ARecordWithAZeroLongitudeFieldIsWithoutPosition)
{
    CRoverTrack t;
    AddRecent(t, {Sensor(100, 0)}, 6);
    ASSERT_EQ(t.m_aRecent.size(), 1u);
    EXPECT_EQ(t.m_aRecent[0].nType, ET_NO_POSITION);
}

TEST(RoverEpochsRect, FixesOnlyWithTheRightAndTopEdgesGrown)
{
    auto epoch = [](uint8_t nType, int32_t x, int32_t y) {
        CMapEpoch e;
        e.nType = nType;
        e.x = x;
        e.y = y;
        return e;
    };
    struct Case
    {
        std::vector<CMapEpoch> a;
        CMapRect rc;
    };
    const Case cases[] = {
        {{}, {}},
        {{epoch(ET_NO_POSITION, 5, 5)}, {}},
        {{epoch(ET_OK, 10, 20)}, {10, 20, 1, 1}},
        {{epoch(ET_OK, 10, 20), epoch(ET_OK, 30, 50)}, {10, 20, 20, 30}},
        {{epoch(ET_OK, 30, 50), epoch(ET_OK, 10, 20)}, {10, 20, 21, 31}},
        {{epoch(ET_FUEL1, -100, -100), epoch(ET_OK, 10, 20), epoch(ET_OK, 11, 21)}, {10, 20, 1, 1}},
    };
    for (const Case& c : cases)
    {
        CMapRect rc{9, 9, 9, 9};
        CRoverTrack::GetEpochsRect(c.a, rc);
        EXPECT_EQ(rc, c.rc) << c.a.size();
    }
}

// Folded as edges, the bounds are what extending the rectangle fix by fix gives, from an empty
// rectangle or one already holding fixes (continued from an index), also where the width or
// height outgrows 32 bits and is cut to them.
TEST(RoverEpochsRect, FoldedAsExtendedFixByFix)
{
    constexpr int32_t kFar = 2000000000;
    std::mt19937 rng(7);
    const int32_t spans[] = {50, 1000000, kFar};
    for (int nCase = 0; nCase < 600; ++nCase)
    {
        const int32_t span = spans[nCase % 3];
        std::uniform_int_distribution<int32_t> coord(-span, span);
        std::vector<CMapEpoch> a(size_t(nCase % 9));
        for (CMapEpoch& e : a)
        {
            e.nType = rng() % 4 == 0 ? uint8_t(ET_FUEL1) : uint8_t(ET_OK);
            e.x = coord(rng);
            e.y = coord(rng);
        }
        const size_t nFrom = a.empty() ? 0 : rng() % (a.size() + 1);
        CMapRect start;
        if (nCase % 2)
            CRoverTrack::GetEpochsRect(std::vector<CMapEpoch>(a.begin(), a.begin() + ptrdiff_t(nFrom)), start);
        CMapRect want = start;
        bool bFirst = want.width <= 0;
        for (size_t i = nFrom; i < a.size(); ++i)
        {
            if (a[i].nType != ET_OK)
                continue;
            if (bFirst)
                want = {a[i].x, a[i].y, 1, 1};
            else
                fixbounds::ExtendMapRect(want, a[i].x, a[i].y);
            bFirst = false;
        }
        CMapRect rc = start;
        CRoverTrack::ExtendEpochsRect(a, nFrom, rc);
        ASSERT_EQ(rc, want) << "case " << nCase;
    }
}

TEST(RoverHistoryTrack, PositionsCarriedAndKindsFromTheLongitudeField)
{
    TestRover<CVisGpsRover> o;
    CRoverTrack& t = o.track;
    const std::vector<CEpochFullData> in = {Sensor(100, ET_IGNITION_ON), Fix(110, 500, 600), Sensor(120, 0),
                                            Sensor(130, 0x100), Sensor(140, 0x100 | ET_FUEL2), Fix(150, 700, 800)};
    t.AddHistoryEpochs(in.data(), int(in.size()), false);
    ASSERT_EQ(t.m_aHistory.size(), 6u);
    struct Want
    {
        uint8_t nType;
        int32_t x;
    };
    const Want want[] = {{ET_IGNITION_ON, 0}, {ET_OK, 500}, {ET_NO_POSITION, 500}, {0, 500}, {ET_FUEL2, 500}, {ET_OK, 700}};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(t.m_aHistory[i].nType, want[i].nType) << i;
        EXPECT_EQ(t.m_aHistory[i].x, want[i].x) << i;
    }
    // The bounds start at the first fix, not at the origin of the leading sensor record.
    EXPECT_EQ(t.m_rcHistory, (CMapRect{500, 600, 200, 200}));
    EXPECT_EQ(o.m_rcBounds, t.m_rcHistory);
    // The object's list of drawn epochs is sized by its next frame, not per day block loaded.
    EXPECT_TRUE(o.m_aDrawnHistory.empty());
    EXPECT_EQ(o.m_wChanged, 2 | 8);
}

TEST(RoverHistoryTrack, TheCarriedPositionStartsAgainForEachCall)
{
    CRoverTrack t;
    const std::vector<CEpochFullData> a = {Fix(100, 5, 5)}, b = {Sensor(200, ET_POWER_ON)};
    t.AddHistoryEpochs(a.data(), 1, false);
    t.AddHistoryEpochs(b.data(), 1, false);
    EXPECT_EQ(t.m_aHistory[1].x, 0);
}

TEST(RoverHistoryTrack, PositionlessOnlySkipsTheFixes)
{
    CRoverTrack t;
    const std::vector<CEpochFullData> in = {Fix(100, 5, 5), Sensor(110, ET_POWER_ON)};
    t.AddHistoryEpochs(in.data(), 2, true);
    ASSERT_EQ(t.m_aHistory.size(), 1u);
    EXPECT_EQ(t.m_aHistory[0].nType, ET_POWER_ON);
}

TEST(RoverHistoryTrack, BoundsJoinBothTracksAndClearHistoryKeepsThem)
{
    TestRover<CVisGpsRover> o;
    CRoverTrack& t = o.track;
    AddRecent(t, {Fix(100, 0, 0), Fix(110, 10, 10)}, 6);
    const std::vector<CEpochFullData> h = {Fix(50, 100, 200), Fix(60, 110, 210)};
    t.AddHistoryEpochs(h.data(), 2, false);
    EXPECT_EQ(o.m_rcBounds, (CMapRect{0, 0, 110, 210}));
    t.ClearHistory();
    EXPECT_TRUE(t.m_aHistory.empty());
    EXPECT_TRUE(t.m_rcHistory.IsNull());
    EXPECT_EQ(o.m_rcBounds, (CMapRect{0, 0, 110, 210}));
    AddRecent(t, {}, 6);
    EXPECT_EQ(o.m_rcBounds, (CMapRect{0, 0, 11, 11}));
}

TEST(RoverObject, ThePhoneClonesWithItsKindAndTracksButNoMarkers)
{
    auto s = std::make_unique<TestRover<CVisGpsPhone>>(CRoverTrack::c_nPhoneGapMinutes);
    CVisGpsPhone& o = *s;
    o.m_nRoverId = 42;
    o.m_crColor = RGB(1, 2, 3);
    AddRecent(s->track, {Fix(100, 1, 1)}, 6);
    const std::vector<CEpochFullData> h = {Fix(50, 2, 2), Fix(60, 3, 3)};
    s->track.AddHistoryEpochs(h.data(), 2, false);
    o.m_aDrawnHistory = {0, -1};
    o.m_aMarkers.push_back({});
    o.m_bVisible = 0;
    auto p = o.Clone();
    // The clone keeps what it showed after the track and its object are gone.
    s.reset();
    auto* c = dynamic_cast<CVisGpsPhone*>(p.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_nOverlayKind, GPSVIS_PHONE);
    EXPECT_EQ(c->m_nRoverId, 42);
    EXPECT_EQ(c->Track().m_aRecent.size(), 1u);
    EXPECT_EQ(c->Track().m_aHistory.size(), 2u);
    EXPECT_EQ(c->m_aDrawnHistory, (std::vector<int32_t>{0, -1}));
    EXPECT_TRUE(c->m_aMarkers.empty());
    EXPECT_EQ(c->m_bVisible, 1);
    EXPECT_EQ(c->GetMaxJoinSeconds(), 1800);
    EXPECT_EQ(c->GetMaxGapMinutes(), 40);
    EXPECT_EQ(CVisGpsRover().GetMaxJoinSeconds(), 20);
}

TEST(RoverObject, FieldsFromTheNodeKeepTheMapParameterAndLeaveActiveUntilAlone)
{
    CVisGpsRover o;
    CRoverVisFields f;
    f.nRoverId = 7;
    f.nGroupId = 3;
    f.strName = QStringLiteral("Газель");
    f.crColor = RGB(0, 0, 255);
    f.dwMapParam = 1234;
    f.nVisible = 0;
    f.dRunCorrection = 2.5;
    f.nMaxEpochInterval = 45;
    o.SetFields(f);
    EXPECT_EQ(o.m_nRoverId, 7);
    EXPECT_EQ(o.m_nGroupId, 3);
    EXPECT_EQ(o.m_dwMapParam, 1234);
    EXPECT_EQ(o.m_tActiveUntil.GetTime(), 0);
    EXPECT_EQ(o.m_bVisible, 0);
    EXPECT_EQ(o.m_dPercent, 2.5);
    EXPECT_EQ(o.GetMaxJoinSeconds(), 45);
    f.bHasJoinInterval = false;
    f.nMaxEpochInterval = 99;
    o.SetFields(f);
    EXPECT_EQ(o.GetMaxJoinSeconds(), 45);
}

TEST(RoverObject, ArchiveFormRoundTrip)
{
    CVisGpsRover a;
    a.m_nGroupId = 5;
    a.m_nRoverId = 77;
    a.m_strName = QStringLiteral("КамАЗ");
    a.m_crColor = RGB(10, 20, 30);
    a.m_rcBounds = {-5, 6, 70, 80};
    CQelMemFile file;
    {
        CQelArchive ar(&file, CQelArchive::store);
        a.Serialize(ar);
        ar.Close();
    }
    // u32, u32, one length byte and 5 bytes of Windows-1251 text, 4-byte time, u32, 16 bytes.
    EXPECT_EQ(file.GetLength(), 4u + 4 + 1 + 5 + 4 + 4 + 16);
    file.Seek(0, CQelFile::begin);
    CVisGpsRover b;
    CQelArchive ar(&file, CQelArchive::load);
    b.Serialize(ar);
    EXPECT_EQ(b.m_nGroupId, 5);
    EXPECT_EQ(b.m_nRoverId, 77);
    EXPECT_EQ(b.m_strName, a.m_strName);
    EXPECT_EQ(b.m_crColor, a.m_crColor);
    EXPECT_EQ(b.m_rcBounds, a.m_rcBounds);
}

TEST(RoverHistoryTrack, BoundsLoadedDayByDayEqualThoseOfTheWholeHistory)
{
    std::vector<std::vector<CEpochFullData>> days{
        {Sensor(50, ET_POWER_ON)},
        {Fix(100, 500, 700), Fix(110, 400, 900)},
        {Sensor(120, ET_FUEL1)},
        {Fix(130, 900, 100), Fix(140, 650, 650)},
    };
    CRoverTrack t;
    for (const auto& day : days)
    {
        t.AddHistoryEpochs(day.data(), int(day.size()), false);
        CMapRect whole;
        CRoverTrack::GetEpochsRect(t.m_aHistory, whole);
        EXPECT_EQ(t.m_rcHistory, whole) << t.m_aHistory.size();
    }
    EXPECT_EQ(t.m_rcHistory, (CMapRect{400, 100, 500, 800}));
    t.ClearHistory();
    t.AddHistoryEpochs(days[1].data(), 1, false);
    EXPECT_EQ(t.m_rcHistory, (CMapRect{500, 700, 1, 1}));  // a new query starts afresh
}

// The bounds of a block are folded as edges and made once; whatever the edges, they must be what
// extending the rectangle fix by fix gives, where the width or height outgrows 32 bits (and is
// cut to them) as well.
TEST(RoverHistoryTrack, BoundsOfEachBlockAsExtendedFixByFix)
{
    constexpr int32_t kFar = 2000000000;
    const std::vector<std::vector<std::vector<CEpochFullData>>> histories{
        {{Fix(100, 500, 700), Sensor(105, ET_FUEL1), Fix(110, 400, 900)}, {Fix(130, 900, 100)}},
        {{Fix(100, -kFar, 10), Fix(110, kFar, 20)}, {Fix(120, 0, 0)}},  // too wide in one block
        {{Fix(100, 10, -kFar)}, {Fix(110, 20, kFar), Fix(120, 30, 0)}},  // too high across blocks
        {{Fix(100, kFar, kFar), Fix(110, -kFar, -kFar), Fix(120, 5, 5)}, {Fix(130, -kFar, kFar)}},
        {{Sensor(100, ET_POWER_ON)}, {Fix(110, -1000000000, 0), Fix(120, 1147483647, 0)}},  // just fits
    };
    for (size_t h = 0; h < histories.size(); ++h)
    {
        CRoverTrack t;
        CMapRect want;
        for (const auto& day : histories[h])
        {
            t.AddHistoryEpochs(day.data(), int(day.size()), false);
            bool bFirst = want.width <= 0;  // a block starts afresh on a rectangle without width
            for (const CEpochFullData& r : day)
            {
                if (!r.HasPosition())
                    continue;
                if (bFirst)
                    want = {r.pt.x, r.pt.y, 1, 1};
                else
                    fixbounds::ExtendMapRect(want, r.pt.x, r.pt.y);
                bFirst = false;
            }
            EXPECT_EQ(t.m_rcHistory, want) << "history " << h << ", " << t.m_aHistory.size() << " records";
        }
    }
}

namespace {

// A day of stored records: a drive east with a parking, fuel and odometer readings and a span
// without power in the middle; every kind the segmentation looks up.
std::vector<CEpochFullData> DayWithEveryKind(uint32_t t0, int32_t x0)
{
    std::vector<CEpochFullData> a;
    uint32_t t = t0;
    int32_t x = x0;
    for (int i = 0; i < 12; ++i, t += 30, x += 40)
        a.push_back(Fix(t, x, 300, 1000));
    a.push_back(Sensor(t, ET_ODOMETER1, 1200));
    a.push_back(Sensor(t + 1, ET_FUEL1, 410));
    for (int i = 0; i < 20; ++i, t += 30)
        a.push_back(Fix(t + 5, x, 300));
    a.push_back(Sensor(t, ET_POWER_OFF));
    a.push_back(Sensor(t + 900, ET_POWER_ON));
    a.push_back(Sensor(t + 901, ET_FUEL1, 380));
    t += 930;
    for (int i = 0; i < 12; ++i, t += 30, x += 40)
        a.push_back(Fix(t, x, 300, 1000));
    a.push_back(Sensor(t, ET_ODOMETER1, 1260));
    return a;
}

uint64_t Bits(double d)
{
    return std::bit_cast<uint64_t>(d);
}

}  // namespace

// The load notes the power-on, odometer and main fuel records as it adds them, and the
// segmentation after it takes the notes instead of walking the records, but only while they
// still tell the history: records added without noting, or a history cleared and loaded again,
// make the segmentation walk the records. Each case is cut with its notes and, in a copy of the
// track, without, and the two must agree.
TEST(RoverHistoryTrack, SegmentationTakesTheLoadsNotesOnlyWhileTheyHold)
{
    const std::vector<CEpochFullData> day1 = DayWithEveryKind(1000000, 100), day2 = DayWithEveryKind(1100000, 2000);
    auto add = [](CRoverTrack& t, const std::vector<CEpochFullData>& a, CRoverTrack::CNotedKinds* p) {
        t.AddHistoryEpochs(a.data(), int(a.size()), false, p);
    };
    // As many records as the first day, its power-on and main fuel records now of other kinds.
    std::vector<CEpochFullData> other = day1;
    for (CEpochFullData& r : other)
    {
        if (!r.HasPosition() && r.GetKind() == ET_POWER_ON)
            r.lon = ET_TEMPERATURE1;
        else if (!r.HasPosition() && r.GetKind() == ET_FUEL1)
            r.lon = ET_FUEL2;
    }
    struct Case
    {
        const char* name;
        std::function<void(CRoverTrack&, CRoverTrack::CNotedKinds&)> load;
        bool bTaken;  // the notes tell the whole history
    };
    const Case cases[] = {
        {"every block noted",
         [&](CRoverTrack& t, CRoverTrack::CNotedKinds& n) {
             t.BeginNoting(n);
             add(t, day1, &n);
             add(t, day2, &n);
         },
         true},
        {"the second block not noted",
         [&](CRoverTrack& t, CRoverTrack::CNotedKinds& n) {
             t.BeginNoting(n);
             add(t, day1, &n);
             add(t, day2, nullptr);
         },
         false},
        {"noted, then cleared and other kinds loaded unnoted",
         [&](CRoverTrack& t, CRoverTrack::CNotedKinds& n) {
             t.BeginNoting(n);
             add(t, day1, &n);
             add(t, day2, &n);
             t.ClearHistory();
             add(t, other, nullptr);
             add(t, day2, nullptr);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRoverTrack t;
        CRoverTrack::CNotedKinds noted;
        c.load(t, noted);
        if (c.bTaken)
        {
            EXPECT_EQ(noted.aPowerOn.size(), 2u);
            EXPECT_EQ(noted.aOdometer.size(), 4u);
            EXPECT_EQ(noted.aFuel1.size(), 4u);
        }
        CRoverTrack walked(t);
        t.SplitIntoSegments(5, 5, nullptr, nullptr, &noted);
        walked.SplitIntoSegments(5, 5, nullptr, nullptr);
        EXPECT_EQ(t.m_aFuel.size(), walked.m_aFuel.size());
        for (size_t i = 0; i < std::min(t.m_aFuel.size(), walked.m_aFuel.size()); ++i)
        {
            // Copies: every other packed item's time is misaligned.
            EXPECT_EQ(uint32_t(t.m_aFuel[i].t), uint32_t(walked.m_aFuel[i].t));
            EXPECT_EQ(t.m_aFuel[i].wLevel, walked.m_aFuel[i].wLevel);
        }
        EXPECT_EQ(t.m_aSegments.size(), walked.m_aSegments.size());
        for (size_t i = 0; i < std::min(t.m_aSegments.size(), walked.m_aSegments.size()); ++i)
        {
            const CTrajSegment& g = t.m_aSegments[i];
            const CTrajSegment& w = walked.m_aSegments[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(g.eType, w.eType);
            EXPECT_EQ(g.nEpoch0, w.nEpoch0);
            EXPECT_EQ(g.nEpoch1, w.nEpoch1);
            EXPECT_EQ(g.tTime0, w.tTime0);
            EXPECT_EQ(g.tTime1, w.tTime1);
            EXPECT_EQ(g.nFuel0, w.nFuel0);
            EXPECT_EQ(g.nFuel1, w.nFuel1);
            EXPECT_EQ(Bits(g.dOdo0), Bits(w.dOdo0));
            EXPECT_EQ(Bits(g.dOdo1), Bits(w.dOdo1));
            EXPECT_EQ(Bits(g.dTotRun), Bits(w.dTotRun));
        }
    }
}
