// The stages of the segmentation (TrajSegmentation.h) and the history store's use of it: the
// moves, stops, parkings and spans without power of a run of stored records.

#include "history/GpsCondition.h"

#include "core/Ellipsoid.h"
#include "core/Log.h"
#include "history/EpochFullData.h"
#include "history/TrajSegment.h"
#include "history/MapEpoch.h"
#include "history/TrajSegmentation.h"

#include <algorithm>

namespace {

CF2DPoint LonLat(const CEpochFullData& e)
{
    const auto [lon, lat] = e.GetLonLat();
    return CF2DPoint(lon, lat);
}

QPoint MapPoint(const CEpochFullData& e)
{
    return QPoint(e.pt.x, e.pt.y);
}

// TS_NOPOWER is not included, so CloseGaps() treats a span without power like a move and does not
// stretch it over a gap.
bool IsStopOrParking(const CTrajSegment& s)
{
    return s.eType == CTrajSegment::TS_STOP || s.eType == CTrajSegment::TS_PARKING;
}

QByteArray Clock(CTime32 t)
{
    return t.Format("%H:%M:%S").toUtf8();
}

// Parking and a span without power both print as "Stop"; TS_STOP prints as "Unknown".
const char* DebugWord(int32_t eType)
{
    switch (eType)
    {
    case CTrajSegment::TS_STOP:
        return "Unknown";
    case CTrajSegment::TS_MOVE:
        return "Run";
    default:
        return "Stop";
    }
}

} // namespace

void CGpsCondition::JoinSegments(std::vector<CTrajSegment>& a, int nStopMin, int nGapMin)
{
    TrajSegmentation::JoinSegments(a, nStopMin, nGapMin);
}

// Uses the store's gap rule; segments inserted on the way get no parent.
void CGpsCondition::CloseGaps(std::vector<CTrajSegment>& a, double dCorPerc)
{
    TrajSegmentation::CloseGaps(a, dCorPerc, TrajSegmentation::c_storeGaps, nullptr);
}

// Merges neighbours in place, with both limits in minutes. A merge changes the length and kind of
// the earlier segment, which may let the one before it join too, so passes repeat until one
// removes nothing. A TS_STOP or TS_NOPOWER segment never absorbs its follower.
void TrajSegmentation::JoinSegments(std::vector<CTrajSegment>& a, int nStopMin, int nGapMin)
{
    for (bool bRemoved = true; bRemoved;)
    {
        bRemoved = false;
        for (size_t k = 1; k < a.size();)
        {
            CTrajSegment& f = a[k - 1];
            const CTrajSegment& g = a[k];
            // Whole minutes, rounded down: a parking of 179 s counts as 2 and is still shorter
            // than a limit of 3.
            const int32_t df = f.Duration() / 60;
            const int32_t dg = g.Duration() / 60;
            const int32_t gap = (g.tTime0 - f.tTime1).GetTotalSeconds() / 60;
            bool bJoin = false;
            // A short parking swallows whatever follows closely, and the kind is the one Join()
            // finds from the combined speeds. If the gap is too long, the later branches are not
            // tried.
            if (f.eType == CTrajSegment::TS_PARKING && df < nStopMin)
            {
                if (gap < nGapMin)
                {
                    f.Join(g);
                    bJoin = true;
                }
            }
            else if (f.eType == CTrajSegment::TS_PARKING && g.eType == CTrajSegment::TS_PARKING)
            {
                if (gap < nGapMin)
                {
                    f.Join(g);
                    // Join() has just classified by speed, so the kind is set back to parking; the
                    // move branch below does the same for its kind.
                    f.eType = CTrajSegment::TS_PARKING;
                    bJoin = true;
                }
            }
            else if (f.eType == CTrajSegment::TS_MOVE)
            {
                if ((g.eType == CTrajSegment::TS_PARKING && dg < nStopMin && gap < nGapMin) ||
                    (g.eType == CTrajSegment::TS_MOVE && gap < nGapMin))
                {
                    f.Join(g);
                    f.eType = CTrajSegment::TS_MOVE;
                    bJoin = true;
                }
            }
            if (bJoin)
            {
                // The erase ends the use of g, while f lies before it and stays valid. k does not
                // advance, so f is tested against its new neighbour next.
                a.erase(a.begin() + std::ptrdiff_t(k));
                bRemoved = true;
            }
            else
            {
                ++k;
            }
        }
    }
}

// Fills a pause between two segments whose facing ends lie close together: the vehicle is taken to
// have stood there. A stop or parking beside the pause is stretched over it, the earlier one
// first; otherwise a new segment is inserted.
void TrajSegmentation::CloseGaps(std::vector<CTrajSegment>& a, double dCorPerc, const CGapRule& rule,
                                 CGpsNode* pParent)
{
    for (size_t k = 1; k < a.size(); ++k)
    {
        CTrajSegment& p = a[k - 1];
        CTrajSegment& c = a[k];
        const int32_t gap = (c.tTime0 - p.tTime1).GetTotalSeconds();
        // Distances are measured in the UTM zone of their first point.
        const double dist = rule.bFromEarlierEnd ? theEllipsoid.Distance(p.End(), c.Start(), dCorPerc)
                                                 : theEllipsoid.Distance(c.Start(), p.End(), dCorPerc);
        // The two forms differ only for a distance that is not a number: the first counts it as
        // far, the second as near.
        const bool bFar = rule.bFromEarlierEnd ? !(dist < double(c_nGapCloseMetres)) : dist >= c_nGapCloseMetres;
        // The division rounds down, so 239 s is skipped and 240 s is the shortest gap handled.
        if (gap / 60 < 4 || bFar)
            continue;
        if (IsStopOrParking(p))
        {
            p.EndAtStartOf(c);
            p.eType = CTrajSegment::TS_PARKING;
        }
        else if (IsStopOrParking(c))
        {
            c.StartAtEndOf(p);
            c.eType = CTrajSegment::TS_PARKING;
        }
        else
        {
            // Built before the insert, which may move the array and leave p and c dangling. It
            // shares its first record with p and its last with c.
            CTrajSegment s(dist / 1000, dCorPerc, p.tTime1, c.tTime0, p.nEpoch1, c.nEpoch0, p.End(), c.Start(),
                           p.ptMap1, c.ptMap0);
            // Replaces the kind the constructor found from the speed. With bLongGapParks, 360 s or
            // more is a parking; gaps of 4 or 5 minutes are stops.
            s.eType = rule.bLongGapParks && gap / 60 >= 6 ? CTrajSegment::TS_PARKING : CTrajSegment::TS_STOP;
            s.m_pParent = pParent;
            a.insert(a.begin() + std::ptrdiff_t(k), s);
            // With k = 3 the new segment sits at 3 and c at 4; this step and the loop's own make
            // the next pair 4 and 5.
            ++k;  // on after c
        }
    }
}

// Joins neighbours that are not moves when the later one starts near the earlier one's end; spans
// without power are included and become parking too. Each step compares with the current end, so a
// chain may drift further in total than the limit. An invalid distance compares false and prevents
// the merge.
void TrajSegmentation::MergeStops(std::vector<CTrajSegment>& a, double dCorPerc)
{
    // Whatever the time between them.
    for (size_t i = 1; i < a.size();)
    {
        CTrajSegment& f = a[i - 1];
        const CTrajSegment& g = a[i];
        if (f.eType == CTrajSegment::TS_MOVE || g.eType == CTrajSegment::TS_MOVE ||
            !(theEllipsoid.Distance(g.Start(), f.End(), dCorPerc) < double(c_nStopMergeMetres)))
        {
            ++i;
            continue;
        }
        // Only the end is taken over: the run, speeds and fuel levels of g are dropped with it.
        f.EndAtEndOf(g);
        f.eType = CTrajSegment::TS_PARKING;
        a.erase(a.begin() + std::ptrdiff_t(i));
    }
}

// A list holding a single move ends up as parking, move, parking. An empty list stays empty.
void TrajSegmentation::AddEndParkings(std::vector<CTrajSegment>& a, CGpsNode* pParent)
{
    // A parking of no length before a first trip and after a last one. It stands at the trip's
    // end point, so its centre is that point too (not the map origin).
    auto parkingAt = [&](const CTrajSegment& move, bool bStart) {
        CTrajSegment p;
        p.eType = CTrajSegment::TS_PARKING;
        p.tTime0 = p.tTime1 = bStart ? move.tTime0 : move.tTime1;
        p.nEpoch0 = p.nEpoch1 = bStart ? move.nEpoch0 : move.nEpoch1;
        p.nCount = 1;
        p.lon0 = p.lon1 = p.lonAvg = bStart ? move.lon0 : move.lon1;
        p.lat0 = p.lat1 = p.latAvg = bStart ? move.lat0 : move.lat1;
        p.ptMap0 = p.ptMap1 = p.ptMapAvg = bStart ? move.ptMap0 : move.ptMap1;
        p.dCorPerc = move.dCorPerc;
        p.nFuel0 = p.nFuel1 = bStart ? move.nFuel0 : move.nFuel1;
        p.tFuel0 = p.tFuel1 = bStart ? move.tFuel0 : move.tFuel1;
        p.m_pParent = pParent;
        return p;
    };
    if (!a.empty() && a.front().eType == CTrajSegment::TS_MOVE)
    {
        // Makes room for number 1 at the front. The parking added at the back keeps number 0 until
        // NumberAndFuel() reaches it.
        for (CTrajSegment& s : a)
            ++s.nID;
        CTrajSegment p = parkingAt(a.front(), true);
        p.nID = 1;
        a.insert(a.begin(), p);
    }
    if (!a.empty() && a.back().eType == CTrajSegment::TS_MOVE)
        a.push_back(parkingAt(a.back(), false));
}

// Handles one segment, but reads the end time and end level of the one before it, so it must be
// called in ascending order of i.
void TrajSegmentation::NumberAndFuel(std::vector<CTrajSegment>& a, size_t i,
                                     const std::vector<CRoverFuelLevelItem>& aFuel, bool bFuelSorted)
{
    CTrajSegment& s = a[i];
    s.nID = int32_t(i) + 1;
    if (!aFuel.empty())
    {
        // The first segment is stretched back to the first sample and the last one forward to the
        // last sample, so samples outside the track are still counted. Speeds and kind are not
        // recomputed.
        if (i == 0 && aFuel.front().GetTime() < s.tTime0)
            s.tTime0 = aFuel.front().GetTime();
        if (i + 1 == a.size() && s.tTime1 < aFuel.back().GetTime())
            s.tTime1 = aFuel.back().GetTime();
    }
    // Old levels are cleared first, so the result depends only on the samples and the previous
    // segment.
    s.nFuel0 = s.nFuel1 = -1;
    s.tFuel0 = s.tFuel1 = CTime32();
    auto it = aFuel.begin();
    // Jumps to the first sample at or after the start. Otherwise the loop begins at the front and
    // skips the earlier ones itself.
    if (bFuelSorted)
        it = std::lower_bound(aFuel.begin(), aFuel.end(), uint32_t(s.tTime0.GetTime()),
                              [](const CRoverFuelLevelItem& f, uint32_t t) { return f.t < t; });
    for (; it != aFuel.end(); ++it)
    {
        const CTime32 t = it->GetTime();
        if (t < s.tTime0)
            continue;
        if (s.tTime1 < t)
            break;
        // The first sample inside sets the start level and each one moves the end level: 40, 38,
        // 35 gives 40 and 35.
        if (s.nFuel0 < 0)
        {
            s.nFuel0 = it->wLevel;
            s.tFuel0 = t;
        }
        s.nFuel1 = it->wLevel;
        s.tFuel1 = t;
    }
    if (i > 0)
    {
        const CTrajSegment& prev = a[i - 1];
        // Where two segments touch in time, the earlier one's end level wins, so that the levels
        // run on without a jump. This also fills a start level that had no sample.
        if (prev.tTime1 == s.tTime0 && prev.nFuel1 >= 0 && prev.nFuel1 != s.nFuel0)
        {
            s.nFuel0 = prev.nFuel1;
            s.tFuel0 = prev.tFuel1;
        }
        // An end level of exactly 0 is replaced by the start level; -1 is left alone.
        if (s.nFuel0 >= 0 && s.nFuel1 == 0)
        {
            s.nFuel1 = s.nFuel0;
            s.tFuel1 = s.tFuel0;
        }
    }
}

// Closes time gaps by moving the ends of segments that are not parkings; parkings keep their
// times. Between two such segments the earlier one takes the gap: ending at 10:05 before a start
// at 10:07, it now ends at 10:07. Speeds are not recomputed.
void TrajSegmentation::AdjustTimes(std::vector<CTrajSegment>& a)
{
    for (size_t i = 0; i < a.size(); ++i)
    {
        CTrajSegment& s = a[i];
        if (s.eType == CTrajSegment::TS_PARKING)
            continue;
        if (i + 1 < a.size() && s.tTime1 != a[i + 1].tTime0)
        {
            if (g_nDebugLevel)
                LogDebug("Adjusting end of segment %i from %s to %s\n", int(i), Clock(s.tTime1).constData(),
                         Clock(a[i + 1].tTime0).constData());
            s.tTime1 = a[i + 1].tTime0;
        }
        // Can only apply after a parking: any other predecessor has already had its end moved to
        // this start.
        if (i > 0 && s.tTime0 != a[i - 1].tTime1)
        {
            if (g_nDebugLevel)
                LogDebug("Adjusting start of segment %i from %s to %s\n", int(i), Clock(s.tTime0).constData(),
                         Clock(a[i - 1].tTime1).constData());
            s.tTime0 = a[i - 1].tTime1;
        }
    }
}

namespace {

// Stored records as the window cut reads them.
struct StoredRecords
{
    // Borrowed: the records must outlive this view.
    const CEpochFullData* p;
    bool IsFix(int i) const { return p[i].HasPosition(); }
    // A record without a position can carry an event instead; with lat 0, lon holds the event's
    // code.
    bool IsIgnitionOff(int i) const { return !p[i].HasPosition() && p[i].lat == 0 && p[i].lon == ET_IGNITION_OFF; }
    CTime32 Time(int i) const { return p[i].GetTime(); }
    bool IsPowerOn(int i) const { return !p[i].HasPosition() && p[i].GetKind() == ET_POWER_ON; }
    // The :: is needed because the member of the same name hides the free function.
    CF2DPoint LonLat(int i) const { return ::LonLat(p[i]); }
    QPoint MapPoint(int i) const { return ::MapPoint(p[i]); }
};

} // namespace

// Runs only the window cut over the given records. The two unnamed numbers have no effect here.
void CGpsCondition::CutSegments(std::vector<CTrajSegment>& aSegments, const CEpochFullData* pEpochs, int nFirst,
                                int nEnd, double dCorPerc, int, int, int nMaxGapMin)
{
    TrajWindows::Cut(aSegments, StoredRecords{pEpochs}, nFirst, nEnd, dCorPerc, nMaxGapMin,
                     [](const CTrajSegment&) { return true; });
}

void CGpsCondition::BuildSegments(std::vector<CTrajSegment>& a, const CEpochFullData* pEpochs, int nCount,
                                  double dCorPerc, int nStopMin, int nGapMin, int nMaxGapMin)
{
    TrajSegmentation::SegmentRun(a, StoredRecords{pEpochs}, nCount, {dCorPerc, nStopMin, nGapMin, nMaxGapMin});
}

// Builds the segments only to log them and to add up the moves; the list is dropped on return.
void CGpsCondition::DetectSegments(const CEpochFullData* pEpochs, int nCount, double dCorPerc, int nStopMin,
                                   int nGapMin, int nMaxGapMin)
{
    std::vector<CTrajSegment> a;
    BuildSegments(a, pEpochs, nCount, dCorPerc, nStopMin, nGapMin, nMaxGapMin);
    double dMoves = 0;
    for (const CTrajSegment& s : a)
    {
        // dTotRun is in km and the sum in metres: moves of 3.2 and 1.8 km add 5000.
        if (s.eType == CTrajSegment::TS_MOVE)
            dMoves += s.dTotRun * 1000;
        LogDebug("Seg %s %s %s Dist: %.1f TotDist: %.2f Vel: %.2f\n", s.tTime0.Format("%H:%M:%S").toUtf8().constData(),
                 CTimeSpan32(s.Duration()).Format(QStringLiteral("%H:%M:%S")).toUtf8().constData(), DebugWord(s.eType),
                 s.dAvgRun, s.dTotRun, s.dAvgVel);
    }
    // Adds to the run already there, so calling this twice for the same records counts them twice.
    dRun += dMoves;
}
