// Visits of a control point found in a vehicle's files.

#include "support/RoverPeriodFixture.h"

#include "history/GpsRoverInfo.h"
#include "history/TrajRun.h"
#include "trackdb/GpsCtrlPt.h"

using namespace period_fixture;

namespace {

TEST_F(RoverPeriodTest, VisitsOfAControlPoint)
{
    CGpsCtrlPt pt;
    pt.m_nID = 77;
    pt.m_ptMap = QPoint(5000, 2000);
    pt.m_nMapRadius = 100;
    const int32_t t0 = At(2010, 6, 1, 9, 50);
    std::vector<Rec> recs;
    // Outside until 10:00, inside 10:00 to 10:30, outside, inside again from 11:00.
    for (int m = 0; m <= 90; ++m)
    {
        const int32_t t = t0 + 60 * m;
        const bool bInside = (m >= 10 && m <= 40) || m >= 70;
        Rec r = Fix(t, bInside ? 4000 : 0);
        recs.push_back(r);
        // An event that found no fix for its map point says nothing.
        if (m == 20)
            recs.push_back(Event(t + 5, ET_TEMPERATURE1));
        // An event carries the map point of its nearest fix.
        if (m == 50)
            recs.push_back(Event(t + 5, ET_TEMPERATURE1, 5000, 2000));
    }
    Put(data, recs);
    CGpsRoverInfo* v = Open();
    std::vector<std::unique_ptr<CGpsRoverVisit>> out;
    // To 11:10; the first record behind the end is 11:11.
    v->DetectCtrlPtVisits(pt, CTimeInterval(CTime32(At(2010, 6, 1, 9)), 2 * 3600 + 10 * 60), out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->nControlId, 77);
    EXPECT_EQ(out[0]->pRover, v);
    EXPECT_EQ(out[0]->nState, PERIOD_CLOSED);
    EXPECT_EQ(out[0]->interval.tStart.GetTime(), At(2010, 6, 1, 10));
    EXPECT_EQ(out[0]->interval.span, 31 * 60);  // to the first record outside
    EXPECT_EQ(out[1]->interval.tStart.GetTime(), At(2010, 6, 1, 10, 40) + 5);
    EXPECT_EQ(out[1]->interval.span, 55);
    EXPECT_EQ(out[2]->nState, PERIOD_OPEN);
    EXPECT_EQ(out[2]->interval.tStart.GetTime(), At(2010, 6, 1, 11));
    EXPECT_EQ(out[2]->interval.span, 11 * 60);
}

}  // namespace
