#pragma once
// Cutting a run of records into elementary moves and stops: windows of three fixes, cut where
// the vehicle jumped, paused too long or switched its ignition off, joined while they are cut.
// Shared by the history store (stored records) and the vehicle's map object (its epochs).

#include "core/Ellipsoid.h"
#include "history/TrajSegment.h"

#include <QPoint>
#include <algorithm>
#include <vector>

namespace TrajWindows {

// 200 km/h in metres per minute: a step faster than that, over at least 5 minutes, is a jump.
constexpr double c_dJumpPerMinute = 3333.3333333333335;
// Elementary segments closer than this in seconds join while they are cut.
constexpr int32_t c_nJoinSeconds = 300;

// Appends the elementary segments of records [nFirst, nEnd) to aSegments. Records is read
// through IsFix(i), IsIgnitionOff(i), Time(i), LonLat(i) (x = longitude) and MapPoint(i).
// fnAppended(segment) is called on each segment appended (not on one joined into the last);
// it returns false to stop the cut, and then so does this function.
template <typename Records, typename Appended>
bool Cut(std::vector<CTrajSegment>& aSegments, const Records& rec, int nFirst, int nEnd, double dCorPerc,
         int nMaxGapMin, Appended fnAppended)
{
    CTrajSegment pending;  // number 0: nothing appended yet
    auto append = [&](const CTrajSegment& s) {
        if (pending.nID != 0 && pending.CanJoin(s) && (s.tTime0 - pending.tTime1).GetTotalSeconds() < c_nJoinSeconds)
        {
            pending.Join(s);
            CGpsNode* pParent = aSegments.back().m_pParent;  // as fnAppended left it
            aSegments.back() = pending;
            aSegments.back().m_pParent = pParent;
            return true;
        }
        pending = s;
        pending.nID = int32_t(aSegments.size()) + 1;
        aSegments.push_back(pending);
        return fnAppended(aSegments.back());
    };
    CTrajSegment slow;  // consecutive slow windows not appended yet
    bool bSlow = false;
    int r = nFirst + 3;  // exclusive end of the window
    // Windows of three fixes, each starting at the fix that closed the one before. A window
    // that reaches the end of the run is shorter, so that the last steps of a run (and a run
    // of two or three fixes) count as well.
    while (r - 3 < nEnd - 1)
    {
        double dPath = 0;
        CF2DPoint pt0, pt1, ptPrev;
        QPoint ptMap0, ptMap1;
        int i0 = -1, i1 = -1;
        CTime32 t0, t1;
        bool bFix = false;
        int iCut = -1;
        for (int i = r - 3; i < std::min(r, nEnd); ++i)
        {
            if (!rec.IsFix(i))
            {
                ++r;  // records without position do not count toward the window's three
                continue;
            }
            const CF2DPoint u = rec.LonLat(i);
            const CTime32 t = rec.Time(i);
            if (!bFix)
            {
                bFix = true;
                ptPrev = pt0 = u;
                t0 = t;
                ptMap0 = rec.MapPoint(i);
                i0 = i;
            }
            // The window ends at its last fix, at the latest where the run ends.
            i1 = i;
            t1 = t;
            pt1 = u;
            ptMap1 = rec.MapPoint(i);
            dPath += theEllipsoid.Distance(u, ptPrev, dCorPerc);
            ptPrev = u;
            if (i < std::min(r - 1, nEnd - 1))
            {
                // The ignition test looks at the adjacent record; gaps and jumps compare this fix
                // with the next fix, past any records without position between them.
                bool bCut = rec.IsIgnitionOff(i + 1);
                int j = i + 1;
                while (!bCut && j < nEnd && !rec.IsFix(j))
                    ++j;
                if (!bCut && j < nEnd)
                {
                    const int64_t m = (int64_t(rec.Time(j).GetTime()) - t.GetTime()) / 60;
                    const double dist = theEllipsoid.Distance(rec.LonLat(j), u, dCorPerc);
                    bCut = m > nMaxGapMin || dist > double(std::max<int64_t>(m, 5)) * c_dJumpPerMinute;
                }
                if (bCut)
                {
                    iCut = i;
                    break;
                }
            }
        }

        if ((t1 - t0).GetTotalSeconds() > 0 && i0 >= 0 && i1 >= 0)
        {
            CTrajSegment s(dPath / 1000, dCorPerc, t0, t1, i0, i1, pt0, pt1, ptMap0, ptMap1);
            // Slow windows are judged as a run: with dense fixes each is too short to be a
            // parking, and one by one they would all melt into the move before them.
            if (s.IsSlow())
            {
                if (bSlow && (s.tTime0 - slow.tTime1).GetTotalSeconds() < c_nJoinSeconds)
                {
                    slow.Join(s);
                }
                else
                {
                    if (bSlow && !append(slow))
                        return false;
                    slow = s;
                    bSlow = true;
                }
            }
            else
            {
                if (bSlow && !append(slow))
                    return false;
                bSlow = false;
                if (!append(s))
                    return false;
            }
        }
        // The next window starts at the fix that closed this one, or right behind a cut, so
        // that no step behind a cut is lost.
        r = iCut >= 0 ? iCut + 1 + 3 : r + 2;
    }
    return !bSlow || append(slow);
}

// Cuts records [0, nCount) span by span between power-on records (Records::IsPowerOn(i) besides
// the reads of Cut): fnCut(nFirst, nEnd, bLast) cuts one span. The time without power, from
// the record before a power-on record up to it, is handed to fnNoPower(segment) once a fix was
// seen before it.
template <typename Records, typename CutSpan, typename NoPower>
void CutPowerSpans(const Records& rec, int nCount, CutSpan fnCut, NoPower fnNoPower)
{
    int nSpan = 0;
    CTime32 tPrev;
    CF2DPoint ptFix;
    QPoint ptMapFix;
    for (int k = 0; k < nCount; ++k)
    {
        if (rec.IsPowerOn(k))
        {
            fnCut(nSpan, k, false);
            nSpan = k + 1;
            if (tPrev.GetTime() != 0 && ptMapFix.x() != 0 && ptMapFix.y() != 0)
            {
                CTrajSegment s(0.0, 0.0, tPrev, rec.Time(k), k - 1, k, ptFix, ptFix, ptMapFix, ptMapFix);
                s.eType = CTrajSegment::TS_NOPOWER;
                fnNoPower(s);
            }
        }
        else if (rec.IsFix(k))
        {
            ptFix = rec.LonLat(k);
            ptMapFix = rec.MapPoint(k);
        }
        tPrev = rec.Time(k);
    }
    fnCut(nSpan, nCount, true);
}

} // namespace TrajWindows
