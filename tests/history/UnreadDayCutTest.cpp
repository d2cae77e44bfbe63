// A trip or a stop of a loaded history that reaches over the lost part of a day that could not
// be read is cut there, and each piece carries the figures of its own records: what the same
// records give when they are the whole history, and nothing for the part that was lost.

#include "support/RoverFileFixture.h"
#include "support/TestSupport.h"

#include "history/EpochFullData.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

int32_t At(int d, int h, int mi = 0, int s = 0)
{
    return fixture::LocalTime(2013, 3, d, h, mi, s);
}

CEpochFullData Fix(int32_t t, double lon, int x, double dKmh = 0)
{
    CEpochFullData e;
    e.t = uint32_t(t);
    e.lat = fixture::Pack(55, 45.0);
    e.lon = fixture::Pack(int(lon), (lon - int(lon)) * 60);
    e.pt = {x, 2000};
    e.wValue1 = uint16_t(dKmh / 1.852 * 100);
    return e;
}

// An odometer reading in whole km (kind 68, metres in the two values).
CEpochFullData Odometer(int32_t t, uint32_t nKm)
{
    CEpochFullData e;
    e.t = uint32_t(t);
    e.lon = ET_ODOMETER1;
    const uint32_t m = nKm * 1000;
    e.wValue1 = uint16_t(m & 0xFFFF);
    e.wValue2 = uint16_t(m >> 16);
    return e;
}

// One side of the lost part: its records (in time order) and fuel samples.
struct Side
{
    std::vector<CEpochFullData> recs;
    std::vector<CRoverFuelLevelItem> fuels;
};

// A track segmented from the sides as one loaded history, with the unread days given.
std::unique_ptr<CRoverTrack> Segmented(const std::vector<const Side*>& sides, const std::vector<CUnreadDay>& days)
{
    auto track = std::make_unique<CRoverTrack>();
    for (const Side* p : sides)
    {
        track->AddHistoryEpochs(p->recs.data(), int(p->recs.size()), false);
        track->AddFuelLevels(p->fuels.data(), int(p->fuels.size()));
    }
    for (const CUnreadDay& d : days)
        track->AddUnreadDay(d);
    track->SplitIntoSegments(5, 5, nullptr, nullptr);
    return track;
}

double MovesRun(const CRoverTrack& t)
{
    double d = 0;
    for (const CTrajSegment& s : t.m_aSegments)
        if (s.eType == CTrajSegment::TS_MOVE)
            d += s.dTotRun;
    return d;
}

// The fall of the levels over the segments, as the rows of a report sum it.
int LevelFall(const CTrajSegment& s)
{
    const int n0 = s.nFuel0 != -1 ? s.nFuel0 : s.nFuel1, n1 = s.nFuel1 != -1 ? s.nFuel1 : s.nFuel0;
    return n0 == -1 ? 0 : n0 - n1;
}
int LevelFall(const CRoverTrack& t)
{
    int n = 0;
    for (const CTrajSegment& s : t.m_aSegments)
        n += LevelFall(s);
    return n;
}

// The segment of the kind that holds record time t.
const CTrajSegment* Holding(const CRoverTrack& track, int32_t eType, int32_t t)
{
    for (const CTrajSegment& s : track.m_aSegments)
        if (s.eType == eType && s.nEpoch0 >= 0 && track.m_aHistory[size_t(s.nEpoch0)].t.GetTime() <= t &&
            t <= track.m_aHistory[size_t(s.nEpoch1)].t.GetTime())
            return &s;
    return nullptr;
}

} // namespace

TEST(UnreadDayCutTest, EachPieceCarriesTheFiguresOfItsOwnRecords)
{
    ScopedTimeZone tz("Europe/Moscow");
    struct Case
    {
        const char* what;
        int32_t eType;
        Side before, after;
        CUnreadDay lost;
    };
    std::vector<Case> cases;
    {
        // Parked at one place the evening of the 5th with 42 l, the 6th unread, the morning of
        // the 7th with 35 l at the same place.
        Case c{"a stop over a whole unread day", CTrajSegment::TS_PARKING, {}, {}, CUnreadDay::Whole(At(6, 0), At(7, 0))};
        for (int k = 0; k <= 12; ++k)
        {
            c.before.recs.push_back(Fix(At(5, 18, 5 * k), 37.5, 1000));
            c.before.fuels.push_back({uint32_t(At(5, 18, 5 * k)), 42});
            c.after.recs.push_back(Fix(At(7, 8, 5 * k), 37.5, 1000));
            c.after.fuels.push_back({uint32_t(At(7, 8, 5 * k)), 35});
        }
        c.before.recs.insert(c.before.recs.begin() + 1, Odometer(At(5, 18, 2), 1000));
        c.after.recs.insert(c.after.recs.begin() + 1, Odometer(At(7, 8, 2), 1100));
        cases.push_back(c);
    }
    {
        // Driving east every minute, through midnight; the 5th was read up to 23:59:00 only.
        Case c{"a move over the lost end of a partly read day", CTrajSegment::TS_MOVE, {}, {},
               CUnreadDay{CTime32(At(5, 0)), CTime32(At(6, 0)), CTime32(At(5, 23, 59, 1)), true}};
        for (int k = 0; k <= 29; ++k)
        {
            c.before.recs.push_back(Fix(At(5, 23, 30 + k), 37.5 + 0.01 * k, 1000 + k, 38));
            c.before.fuels.push_back({uint32_t(At(5, 23, 30 + k)), uint16_t(60 - k / 6)});
            c.after.recs.push_back(Fix(At(6, 0, k, 30), 37.805 + 0.01 * k, 1030 + k, 38));
            c.after.fuels.push_back({uint32_t(At(6, 0, k, 30)), uint16_t(52 - k / 5)});
        }
        c.before.recs.insert(c.before.recs.begin() + 10, Odometer(At(5, 23, 39, 30), 500));
        c.after.recs.insert(c.after.recs.begin() + 10, Odometer(At(6, 0, 9, 40), 515));
        cases.push_back(c);
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto whole = Segmented({&c.before, &c.after}, {});
        const auto cut = Segmented({&c.before, &c.after}, {c.lost});
        const auto alone0 = Segmented({&c.before}, {});
        const auto alone1 = Segmented({&c.after}, {});
        const int32_t tLastBefore = int32_t(c.before.recs.back().t), tFirstAfter = int32_t(c.after.recs.front().t);

        // Without the mark one segment reaches over the lost part; with it two pieces meet it.
        const CTrajSegment* pWhole = Holding(*whole, c.eType, tLastBefore);
        ASSERT_NE(pWhole, nullptr);
        ASSERT_EQ(pWhole, Holding(*whole, c.eType, tFirstAfter));
        const CTrajSegment* p0 = Holding(*cut, c.eType, tLastBefore);
        const CTrajSegment* p1 = Holding(*cut, c.eType, tFirstAfter);
        ASSERT_NE(p0, nullptr);
        ASSERT_NE(p1, nullptr);
        ASSERT_NE(p0, p1);
        EXPECT_EQ(p0->tTime1, c.lost.LostFrom());
        EXPECT_EQ(p1->tTime0, c.lost.t1);
        for (size_t i = 0; i < cut->m_aSegments.size(); ++i)
        {
            const CTrajSegment& s = cut->m_aSegments[i];
            EXPECT_EQ(s.nID, int32_t(i + 1));
            EXPECT_FALSE(s.tTime0 < c.lost.t1 && c.lost.LostFrom() < s.tTime1) << i;
        }

        // Each piece: the figures its records give as a history of their own.
        const struct
        {
            const CTrajSegment* p;
            const CRoverTrack& alone;
            const Side& side;
        } pieces[] = {{p0, *alone0, c.before}, {p1, *alone1, c.after}};
        for (const auto& k : pieces)
        {
            const CTrajSegment* pAlone = Holding(k.alone, c.eType, int32_t(k.side.recs.front().t) + 60);
            ASSERT_NE(pAlone, nullptr);
            EXPECT_NEAR(k.p->dTotRun, pAlone->dTotRun, 1e-9);
            EXPECT_NEAR(k.p->dAvgRun, pAlone->dAvgRun, 1e-9);
            const double d = k.p->Duration();
            EXPECT_NEAR(k.p->dPathVel, k.p->dTotRun / d * 3600, 1e-9);
            EXPECT_NEAR(k.p->dAvgVel, k.p->dAvgRun / d * 3600, 1e-9);
            EXPECT_EQ(k.p->nCount, k.p->nEpoch1 - k.p->nEpoch0 + 1);
            EXPECT_DOUBLE_EQ(k.p->dOdo0, pAlone->dOdo0);
            EXPECT_DOUBLE_EQ(k.p->dOdo1, pAlone->dOdo1);
            EXPECT_EQ(LevelFall(*k.p), LevelFall(*pAlone));
            EXPECT_EQ(k.p->nFuel1 == -1 ? k.p->nFuel0 : k.p->nFuel1,
                      k.p == p0 ? int(c.before.fuels.back().wLevel) : int(c.after.fuels.back().wLevel));
        }
        // The cut ends lie at the pieces' own last and first fix.
        EXPECT_DOUBLE_EQ(p0->lon1, double(CMapEpoch::FromFullData(c.before.recs.back()).lon));
        EXPECT_EQ(p0->ptMap1, QPoint(c.before.recs.back().pt.x, 2000));
        EXPECT_DOUBLE_EQ(p1->lon0, double(CMapEpoch::FromFullData(c.after.recs.front()).lon));
        EXPECT_EQ(p1->ptMap0, QPoint(c.after.recs.front().pt.x, 2000));
        EXPECT_EQ(p1->nFuel0, int(c.after.fuels.front().wLevel));

        // The totals are those of the two sides loaded apart: the step and the change of level
        // across the lost part are nobody's.
        EXPECT_NEAR(MovesRun(*cut), MovesRun(*alone0) + MovesRun(*alone1), 1e-9);
        EXPECT_EQ(LevelFall(*cut), LevelFall(*alone0) + LevelFall(*alone1));
        EXPECT_LT(LevelFall(*cut), LevelFall(*whole));
    }
}

// A damaged day that went on receiving records: the lost part ends where they begin, so the trip
// they continue starts there again, not at the day's end.
TEST(UnreadDayCutTest, RecordsReceivedAfterTheDamageStartTheirOwnPiece)
{
    ScopedTimeZone tz("Europe/Moscow");
    Side before, after;
    for (int k = 0; k <= 20; ++k)
    {
        before.recs.push_back(Fix(At(5, 10, k), 37.5 + 0.01 * k, 1000 + k, 38));
        after.recs.push_back(Fix(At(5, 10, 22 + k), 37.72 + 0.01 * k, 1022 + k, 38));
    }
    const CUnreadDay lost{CTime32(At(5, 0)), CTime32(At(6, 0)), CTime32(At(5, 10, 20, 1)), true};
    const auto cut = Segmented({&before, &after}, {lost});
    const CTrajSegment* p0 = Holding(*cut, CTrajSegment::TS_MOVE, At(5, 10, 20));
    const CTrajSegment* p1 = Holding(*cut, CTrajSegment::TS_MOVE, At(5, 10, 22));
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p0, p1);
    EXPECT_EQ(p0->tTime1, lost.LostFrom());
    EXPECT_EQ(p1->tTime0, CTime32(At(5, 10, 22)));
    EXPECT_EQ(p1->nEpoch1, int32_t(cut->m_aHistory.size()) - 1);
}
