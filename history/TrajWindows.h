#pragma once
// Cutting a run of records into elementary moves and stops: windows of three fixes, cut where
// the vehicle jumped, paused too long or switched its ignition off, joined while they are cut.
// Shared by the history store (stored records) and the vehicle's map object (its epochs).

#include "core/Ellipsoid.h"
#include "history/TrajSegment.h"

#include <QPoint>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace TrajWindows {

// The fixes of a run projected once each for its cut. A distance is measured as
// CEllipsoid::Distance measures it, in the UTM zone of its first fix, and gives the very same
// value; but a fix takes part in up to four measurements (a step into it, a step out of it, the
// look-ahead tests, its window's straight line), and each would project it again. Here a fix is
// projected into its own zone once (a fix at the same place as the one before takes its
// projection), and only a step across a zone border projects one end again. The cut reads
// fixes near each other, so the latest few are kept by index.
template <typename Records> class CFixPlane
{
public:
    CFixPlane(const Records& rec, double dCorPerc)
        : m_rec(rec), m_dCorPerc(dCorPerc), m_dNone(CEllipsoid::PlaneDistance(CF2DPoint(), CF2DPoint(), dCorPerc))
    {
    }

    // theEllipsoid.Distance(rec.LonLat(iFrom), rec.LonLat(iTo), dCorPerc).
    double Distance(int iFrom, int iTo)
    {
        if (iFrom != iTo && Slot(iFrom) == Slot(iTo))  // the two cannot be kept at once
            return theEllipsoid.Distance(m_rec.LonLat(iFrom), m_rec.LonLat(iTo), m_dCorPerc);
        const Fix& from = Get(iFrom);
        const Fix& to = Get(iTo);
        if (to.nZone == from.nZone)
            return Plane(from.pt, to.pt);
        return Plane(from.pt, theEllipsoid.ProjectInZone(to.ll.y, to.ll.x, from.nZone));
    }

private:
    struct Fix
    {
        int i = -1;
        int nZone = 0;
        CF2DPoint ll;  // x = longitude
        CF2DPoint pt;  // projected into its own zone
    };
    static constexpr unsigned c_nSlots = 16;

    static unsigned Slot(int i) { return unsigned(i) % c_nSlots; }
    static bool SamePlace(const CF2DPoint& a, const CF2DPoint& b)
    {
        return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
               std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y);
    }

    // CEllipsoid::PlaneDistance(a, b, dCorPerc). A parked vehicle's steps lead from a place to
    // the same place: the root and the correction of a zero length are taken once (finite
    // points only; an infinite one differs from itself by NaN).
    double Plane(const CF2DPoint& a, const CF2DPoint& b) const
    {
        if (a.x - b.x == 0 && a.y - b.y == 0)
            return m_dNone;
        return CEllipsoid::PlaneDistance(a, b, m_dCorPerc);
    }

    const Fix& Get(int i)
    {
        Fix& f = m_fixes[Slot(i)];
        if (f.i == i)
            return f;
        const CF2DPoint ll = m_rec.LonLat(i);
        if (m_pLast && SamePlace(m_pLast->ll, ll))
        {
            f.nZone = m_pLast->nZone;
            f.pt = m_pLast->pt;
        }
        else
        {
            f.nZone = theEllipsoid.ProjectInOwnZone(ll.y, ll.x, f.pt);
        }
        f.ll = ll;
        f.i = i;
        m_pLast = &f;
        return f;
    }

    const Records& m_rec;
    const double m_dCorPerc;
    const double m_dNone;  // the distance from a point to itself
    Fix m_fixes[c_nSlots];
    const Fix* m_pLast = nullptr;  // the fix read last
};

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
    CFixPlane<Records> plane(rec, dCorPerc);
    // The list's last segment is this cut's once one was appended: a segment that joins it is
    // joined in place (fnAppended returned true, so the list is as it left it).
    bool bAppended = false;
    auto append = [&](const CTrajSegment& s) {
        if (bAppended)
        {
            CTrajSegment& last = aSegments.back();
            if (last.CanJoin(s) && (s.tTime0 - last.tTime1).GetTotalSeconds() < c_nJoinSeconds)
            {
                last.Join(s);
                return true;
            }
        }
        aSegments.push_back(s);
        aSegments.back().nID = int32_t(aSegments.size());
        bAppended = true;
        return fnAppended(aSegments.back());
    };
    CTrajSegment s;     // the segment of each window, made again in place
    CTrajSegment slow;  // consecutive slow windows not appended yet
    bool bSlow = false;
    // The step from one fix to the next is measured by the look-ahead test of the first and
    // counted into the path of the window that holds both: measured once, used twice.
    double dAhead = 0;
    int iAheadFrom = -1, iAheadTo = -1;
    int r = nFirst + 3;  // exclusive end of the window
    // Windows of three fixes, each starting at the fix that closed the one before. A window
    // that reaches the end of the run is shorter, so that the last steps of a run (and a run
    // of two or three fixes) count as well.
    while (r - 3 < nEnd - 1)
    {
        double dPath = 0;
        CF2DPoint pt0, pt1;
        QPoint ptMap0, ptMap1;
        int i0 = -1, i1 = -1, iPrev = -1;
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
                pt0 = u;
                iPrev = i;
                t0 = t;
                ptMap0 = rec.MapPoint(i);
                i0 = i;
            }
            // The window ends at its last fix, at the latest where the run ends.
            i1 = i;
            t1 = t;
            pt1 = u;
            ptMap1 = rec.MapPoint(i);
            // The window's first fix has no step into it: nothing is added (a step from a fix to
            // itself measures zero).
            if (i != iPrev)
                dPath += i == iAheadTo && iPrev == iAheadFrom ? dAhead : plane.Distance(i, iPrev);
            iPrev = i;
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
                    dAhead = plane.Distance(j, i);
                    iAheadFrom = i;
                    iAheadTo = j;
                    bCut = m > nMaxGapMin || dAhead > double(std::max<int64_t>(m, 5)) * c_dJumpPerMinute;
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
            s.Rebuild(dPath / 1000, dCorPerc, t0, t1, i0, i1, pt0, pt1, ptMap0, ptMap1,
                      plane.Distance(i1, i0));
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

// The power-on records of [0, nCount) (Records::IsPowerOn(i)), ascending.
template <typename Records> std::vector<int> PowerOnRecords(const Records& rec, int nCount)
{
    std::vector<int> a;
    for (int k = 0; k < nCount; ++k)
        if (rec.IsPowerOn(k))
            a.push_back(k);
    return a;
}

// Cuts records [0, nCount) span by span between the power-on records aPowerOn (ascending, as
// PowerOnRecords gives them): fnCut(nFirst, nEnd, bLast) cuts one span. The time without
// power, from the record before a power-on record up to it, is handed to fnNoPower(segment)
// once a fix was seen before it.
template <typename Records, typename CutSpan, typename NoPower>
void CutPowerSpans(const Records& rec, int nCount, const std::vector<int>& aPowerOn, CutSpan fnCut,
                   NoPower fnNoPower)
{
    int nSpan = 0;
    int iFix = -1;  // the latest fix before the power-on record
    for (const int k : aPowerOn)
    {
        // Searched back over this span only: before it the latest fix stays the one found.
        for (int i = k - 1; i >= nSpan; --i)
        {
            if (rec.IsFix(i))
            {
                iFix = i;
                break;
            }
        }
        const CTime32 tPrev = k > 0 ? rec.Time(k - 1) : CTime32();
        const CF2DPoint ptFix = iFix >= 0 ? rec.LonLat(iFix) : CF2DPoint();
        const QPoint ptMapFix = iFix >= 0 ? rec.MapPoint(iFix) : QPoint();
        fnCut(nSpan, k, false);
        nSpan = k + 1;
        if (tPrev.GetTime() != 0 && ptMapFix.x() != 0 && ptMapFix.y() != 0)
        {
            CTrajSegment s(0.0, 0.0, tPrev, rec.Time(k), k - 1, k, ptFix, ptFix, ptMapFix, ptMapFix);
            s.eType = CTrajSegment::TS_NOPOWER;
            fnNoPower(s);
        }
    }
    fnCut(nSpan, nCount, true);
}

} // namespace TrajWindows
