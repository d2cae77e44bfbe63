/*
 * Turns a track's segments into table rows with the litres filled and drained in each, plus
 * running totals, and formats the figures as text. DetectFuel must run before Build and on the
 * same track, because Build takes its refuel and drain events from the series DetectFuel leaves;
 * without them the rows carry no litres. Build also writes to the track: it completes the
 * segments' fuel levels and may correct them where an event runs past a row. A level of -1 means
 * unknown, and a NaN level fall means that no stretch had both its levels; both come out as empty
 * text.
 */
#include "RoverRunRows.h"

#include "core/TextUtils.h"
#include "history/FuelBreak.h"
#include "history/FuelTankSettings.h"
#include "history/GpsCondition.h"
#include "history/GpsNode.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The litres of the events whose time lies in [tFrom, segment end); an event running past the
// end sets the segment's end level (and the next one's start) from the samples it spans. Events
// in time order are found by bisection: the same events, in the same order, as the scan of all.
double SumEvents(const std::vector<CF2DPoint>& aPoints, const std::vector<double>& aDurations,
                 const std::vector<CRoverFuelLevelItem>& aSamples, CTrajSegment& s, CTime32 tFrom, CTrajSegment* pNext,
                 bool bInTimeOrder)
{
    size_t k0 = 0, k1 = aPoints.size();
    if (bInTimeOrder)
    {
        // Times are cut to whole seconds just as in the loop below and in InTimeOrder; a different
        // rounding here could lose an event at a border.
        auto before = [](const CF2DPoint& p, CTime32 t) { return CTime32(int32_t(p.x)) < t; };
        k0 = size_t(std::lower_bound(aPoints.begin(), aPoints.end(), tFrom, before) - aPoints.begin());
        // The max keeps the range empty, not reversed, when tFrom lies after the segment's end.
        k1 = std::max(k0, size_t(std::lower_bound(aPoints.begin(), aPoints.end(), s.tTime1, before) - aPoints.begin()));
    }
    double dSum = 0;
    for (size_t k = k0; k < k1; ++k)
    {
        const CTime32 t(int32_t(aPoints[k].x));
        // Still needed for unsorted events, where the range is the whole array. The end is
        // exclusive, so an event on the border of two adjoining segments counts once, in the later
        // one.
        if (t < tFrom || !(t < s.tTime1))
            continue;
        dSum += aPoints[k].y;
        // The litres stay whole in the row where the event starts. With a segment ending at 1000,
        // an event at 990 lasting 30 ends at 1020, so the levels are set from the span 990 to
        // 1020. A missing duration counts as 0 and never reaches past the end.
        const CTime32 tEnd = t + CTimeSpan32(int32_t(k < aDurations.size() ? aDurations[k] : 0));
        if (s.tTime1 < tEnd)
            s.SetFuelLevels(aSamples, t, tEnd, pNext);
    }
    return dSum;
}

bool InTimeOrder(const std::vector<CF2DPoint>& aPoints)
{
    return std::is_sorted(aPoints.begin(), aPoints.end(),
                          [](const CF2DPoint& a, const CF2DPoint& b) { return int32_t(a.x) < int32_t(b.x); });
}

} // namespace

void CRoverRunRows::DetectFuel(const CGpsRoverInfo& rover, CRoverTrack& track)
{
    // Cleared before the setting is checked, so a vehicle with detection off keeps nothing from an
    // earlier call.
    m_aFills.clear();
    m_aDrains.clear();
    m_aFillDurations.clear();
    m_aDrainDurations.clear();
    m_pFuel.reset();
    if (!rover.m_bDetectFuelBreaks)
        return;
    const CFuelTankSettings tank = CFuelTankSettings::Of(rover);
    const CFuelBreaks& breaks = FuelFilters::HistoryFuelBreaks(track, tank);
    // The returned levels are not used here; Build reads them through the m_pKeptFuel taken on the
    // next line.
    FuelFilters::HistoryFuelLevels(track, tank);
    m_pFuel = track.m_pKeptFuel;
    std::vector<double> aFillLevels, aDrainLevels;
    FillFuelBreakSeries(breaks, m_aFills, m_aDrains, aFillLevels, m_aFillDurations, aDrainLevels, m_aDrainDurations,
                        track.m_aSegments);
}

// Selects by start time alone, both ends included: a segment already running when the period
// begins is left out, and one that starts inside it is kept whole even if it ends later. The
// result holds ascending indexes into m_aSegments, so it is valid only while that array keeps its
// order.
std::vector<size_t> CRoverRunRows::SegmentsInPeriod(const CRoverTrack& track, const CGpsCondition& query)
{
    std::vector<size_t> a;
    for (size_t i = 0; i < track.m_aSegments.size(); ++i)
    {
        const CTrajSegment& s = track.m_aSegments[i];
        if (!(s.tTime0 < query.tFrom) && !(query.tTo < s.tTime0))
            a.push_back(i);
    }
    return a;
}

// Selects by overlap, unlike the segments: a day that ends exactly at tFrom is left out, one that
// starts exactly at tTo is taken.
std::vector<CUnreadDay> CRoverRunRows::UnreadDaysInPeriod(const CRoverTrack& track, const CGpsCondition& query)
{
    std::vector<CUnreadDay> a;
    for (const CUnreadDay& day : track.m_aUnreadDays)
        if (query.tFrom < day.t1 && !(query.tTo < day.t0))
            a.push_back(day);
    return a;
}

QString UnreadDayText(const CUnreadDay& day)
{
    return (day.bPartly ? QStringLiteral("данные за %1 прочитаны не полностью") : QStringLiteral("данные за %1 не прочитаны"))
        .arg(day.Middle().Format("%d.%m.%Y"));
}

void CRoverRunRows::Build(CRoverTrack& track, const std::vector<size_t>& aSegments, ERoverRunStyle eStyle)
{
    m_aRows.clear();
    m_totals = {};
    std::vector<CTrajSegment>& all = track.m_aSegments;
    const bool bList = eStyle == ERoverRunStyle::List;
    const bool bFillsInOrder = InTimeOrder(m_aFills), bDrainsInOrder = InTimeOrder(m_aDrains);
    // The levels an event running past its row takes the row's end level from: those the
    // detection went by, else the samples' levels with a tank of unknown volume.
    static const std::vector<CRoverFuelLevelItem> aNone;
    const std::vector<CRoverFuelLevelItem>* pLevels = &aNone;
    if (m_pFuel)
        pLevels = &m_pFuel->aLevels;
    else if (!m_aFills.empty() || !m_aDrains.empty())
        pLevels = &FuelFilters::HistoryFuelLevels(track, CFuelTankSettings());
    const std::vector<CRoverFuelLevelItem>& aLevels = *pLevels;
    // The levels of the stretch of rows since the last day that could not be read.
    int nStretch0 = -1, nStretch1 = -1;
    const auto closeStretch = [&] {
        // Falls are summed per stretch: 80 to 60 and then 90 to 75 give 20 + 15 = 35, where first
        // minus last level would give 5. The sum stays NaN until a stretch has both levels, which
        // keeps "unknown" apart from a fall of 0.
        if (nStretch0 != -1 && nStretch1 != -1)
            m_totals.dLevelFall = (std::isnan(m_totals.dLevelFall) ? 0 : m_totals.dLevelFall) + nStretch0 - nStretch1;
        nStretch0 = nStretch1 = -1;
    };
    for (size_t r = 0; r < aSegments.size(); ++r)
    {
        const size_t i = aSegments[r];
        if (i >= all.size())
            continue;
        CTrajSegment& s = all[i];
        s.CompleteFuelLevels();
        CRoverRunRow row;
        row.nSegment = i;
        // Widened before subtracting so that the difference cannot overflow 32 bits.
        const int64_t nDuration = int64_t(s.tTime1.GetTime()) - s.tTime0.GetTime();
        if (s.eType == CTrajSegment::TS_MOVE)
            m_totals.nMoveSeconds += nDuration;
        else if (!bList || s.eType != CTrajSegment::TS_NOPOWER)
            m_totals.nStopSeconds += nDuration;
        // The list leaves no gap between consecutive rows, but never reaches back over the lost
        // part of a day that could not be read; the levels' stretch ends there.
        row.tShown = s.tTime0;
        if (!m_aRows.empty())
        {
            const CTrajSegment& prev = all[m_aRows.back().nSegment];
            const bool bUnreadBetween =
                std::any_of(track.m_aUnreadDays.begin(), track.m_aUnreadDays.end(), [&](const CUnreadDay& d) {
                    return !(d.LostFrom() < prev.tTime1) && d.LostFrom() < s.tTime0;
                });
            if (bList && prev.tTime1 < s.tTime0 && !bUnreadBetween)
                row.tShown = prev.tTime1;
            // A refuel inside the lost part would go unseen, so a level difference across it must
            // not enter the consumption.
            if (bUnreadBetween)
                closeStretch();
        }
        // The list follows the next row, the page the next segment of the array.
        CTrajSegment* pNext = nullptr;
        if (bList)
            pNext = r + 1 < aSegments.size() && aSegments[r + 1] < all.size() ? &all[aSegments[r + 1]] : nullptr;
        else
            pNext = i + 1 < all.size() ? &all[i + 1] : nullptr;
        // In the list, fills are sought from the shown start: if the previous row ends at 10:00
        // and this segment starts at 10:05, a refuel at 10:03 belongs to this row. Drains are
        // sought from the segment's own start.
        row.dFills =
            SumEvents(m_aFills, m_aFillDurations, aLevels, s, bList ? row.tShown : s.tTime0, pNext, bFillsInOrder);
        row.dDrains = SumEvents(m_aDrains, m_aDrainDurations, aLevels, s, s.tTime0, pNext, bDrainsInOrder);

        if (m_aRows.empty() || s.tTime0 < m_totals.tFirst)
            m_totals.tFirst = s.tTime0;
        if (m_aRows.empty() || m_totals.tLast < s.tTime1)
            m_totals.tLast = s.tTime1;
        if (s.eType == CTrajSegment::TS_MOVE)
            m_totals.dRun += s.dTotRun;
        // The levels are read only after both SumEvents calls, which may have changed this
        // segment's end level. The totals keep the first known start level and the last known end
        // level.
        if (m_totals.nFuel0 == -1 && s.nFuel0 != -1)
            m_totals.nFuel0 = s.nFuel0;
        if (s.nFuel1 != -1)
            m_totals.nFuel1 = s.nFuel1;
        if (nStretch0 == -1 && s.nFuel0 != -1)
            nStretch0 = s.nFuel0;
        if (s.nFuel1 != -1)
            nStretch1 = s.nFuel1;
        m_totals.dFills += row.dFills;
        m_totals.dDrains += row.dDrains;
        m_aRows.push_back(row);
    }
    // Closes the last stretch, which no unread day has ended.
    closeStretch();
}

QString FormatRunDuration(int64_t nSeconds)
{
    // As CTimeSpan32::Format writes "%H:%M:%S" and "%D %H:%M:%S".
    const int32_t s = int32_t(std::clamp<int64_t>(nSeconds, INT32_MIN, INT32_MAX));
    // For 93784 seconds this gives 1 day, then 26 - 24 = 2 hours, 1563 - 1560 = 3 minutes and 4
    // seconds. The day part is written only from 86400 seconds on.
    const int32_t days = s / 86400;
    QString out;
    if (nSeconds >= 86400)
    {
        AppendInt(out, days);
        out += QLatin1Char(' ');
    }
    AppendInt02(out, s / 3600 - days * 24);
    out += QLatin1Char(':');
    AppendInt02(out, s / 60 - (s / 3600) * 60);
    out += QLatin1Char(':');
    AppendInt02(out, s - (s / 60) * 60);
    return out;
}

QString FormatConsumption(int nFuel0, int nFuel1, double dFills, double dDrains)
{
    if (nFuel0 == -1 || nFuel1 == -1)
        return {};
    QString out;
    // Level fall plus fills minus drains: from 80 to 50 with 40 filled and 5 drained gives 30 + 40
    // - 5 = 65.
    AppendFixed(out, double(nFuel0) - nFuel1 + dFills - dDrains, 0);
    return out;
}

// Uses the summed falls of the stretches, not the totals' first and last levels, which may lie on
// both sides of an unread day.
QString FormatConsumption(const CRoverRunTotals& t)
{
    if (std::isnan(t.dLevelFall))
        return {};
    QString out;
    AppendFixed(out, t.dLevelFall + t.dFills - t.dDrains, 0);
    return out;
}

QString FormatLevel(int nLevel)
{
    // Only -1 is left blank; an empty tank is written as 0.
    return nLevel == -1 ? QString() : QString::number(nLevel);
}

QString FormatLitres(double d)
{
    QString out;
    // An exact zero leaves the cell blank, so rows without events stay empty.
    if (d != 0)
        AppendFixed(out, d, 0);
    return out;
}
