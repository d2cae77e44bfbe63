// The run of a period from the stored history, and the search for trajectory breaks.

#include "history/TrajRun.h"

#include "core/Ellipsoid.h"
#include "core/F2DPointF.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "history/ControlZone.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/InetGeocoder.h"
#include "history/MapLocator.h"
#include "history/RoverDiskFile.h"

#include <array>
#include <cmath>

namespace {

// Pairs of zones (x longitude, y latitude, degrees) between which a long gap is a tunnel, not a
// fault of the tracker.
const std::array<std::array<CF2DRect, 2>, 3> s_aTunnelZones = {{
    {CF2DRect(37.694557, 55.749203, 37.698677, 55.752476), CF2DRect(37.683464, 55.75956, 37.6852, 55.762585)},
    {CF2DRect(37.684879, 55.763134, 37.687237, 55.766617), CF2DRect(37.677589, 55.774586, 37.684414, 55.778046)},
    {CF2DRect(37.69381, 55.74955, 37.698338, 55.752975), CF2DRect(37.676304, 55.774925, 37.684811, 55.778984)},
}};

// The lower edges belong to the zone and the upper ones do not, so a point on the far longitude or
// latitude counts as outside.
bool InZone(const CF2DRect& zone, const CF2DPointF& pt)
{
    return zone.first.x <= pt.x && pt.x < zone.first.x + zone.Width() && zone.first.y <= pt.y &&
           pt.y < zone.first.y + zone.Height();
}

// Either order of a and b matches, so both directions of travel are covered. The two zones of a
// pair do not overlap, hence a match takes one fix at each end.
bool IsTunnel(const CF2DPointF& a, const CF2DPointF& b)
{
    for (const auto& pair : s_aTunnelZones)
        if ((InZone(pair[0], a) || InZone(pair[0], b)) && (InZone(pair[1], a) || InZone(pair[1], b)))
            return true;
    return false;
}

// A day block's records straight from the file, past the cache; false (logged) when they
// cannot be read.
bool ReadBlockRaw(CRoverDiskFile& file, const CRoverIndexEntry& ie, int iSlot, const QString& strFileName,
                  CRoverDayBlock& cd)
{
    // An empty block counts as read and leaves cd as it came, so the search finds no new records
    // in it and goes on.
    if (ie.dwLen == 0)
        return true;
    QByteArray buf(qsizetype(ie.dwLen), Qt::Uninitialized);
    try
    {
        if (!file.ReadAt(ie.dwPos, buf.data(), ie.dwLen))
            return false;
        // The memory file takes the bytes over; buf must not be used after this.
        CQelMemFile mem(std::move(buf));
        CQelArchive ar(&mem, CQelArchive::load);
        cd.Serialize(ar);
    }
    catch (const CArchiveException& e)
    {
        LogMessage("FindTrajBreaks: block %i of %s: %s\n", iSlot, strFileName.toUtf8().constData(), e.what());
        return false;
    }
    catch (const CFileException& e)
    {
        LogMessage("FindTrajBreaks: block %i of %s: %s\n", iSlot, strFileName.toUtf8().constData(), e.what());
        return false;
    }
    return true;
}

// A break between two fixes in time order: kind 1 a jump faster than any vehicle, kind 2 a gap
// longer than allowed passed faster than the mean speed (outside the tunnels); kind 0 none.
struct CTrajBreak
{
    int nKind = 0;
    int32_t dt = 0;  // seconds
    double dSpeed = 0;  // km/h
};

// Needs a to be earlier than b, because the speed divides by dt; FindTrajBreaks filters out pairs
// whose time does not rise.
CTrajBreak BreakBetween(const CEpochFullData& a, const CEpochFullData& b, const CTrajBreakParams& params)
{
    const auto [lonA, latA] = a.GetLonLat();
    const auto [lonB, latB] = b.GetLonLat();
    const CF2DPointF ptA(lonA, latA), ptB(lonB, latB);
    // Zero longitude together with zero latitude is taken as no fix; measured from there, the
    // distance would look like a huge jump.
    if ((ptA.x == 0 && ptA.y == 0) || (ptB.x == 0 && ptB.y == 0))
        return {};
    CTrajBreak br;
    br.dt = (b.GetTime() - a.GetTime()).GetTotalSeconds();
    const double dist = theEllipsoid.Distance(ptB, ptA, 0);
    // Metres and seconds become km/h: 500 m in 20 s is 0.5 / (20 / 3600) = 90.
    br.dSpeed = dist / 1000 / (double(br.dt) / 3600);
    // The jump test comes first, so the tunnel zones excuse a long gap but not a speed above
    // dMaxVel. dMinDuration is in minutes: with 5, a gap of 300 s is no break and one of 301 s
    // goes on to the mean speed test.
    if (br.dSpeed > params.dMaxVel)
        br.nKind = 1;
    else if (br.dt > params.dMinDuration * 60 && br.dSpeed > params.dMeanVel && !IsTunnel(ptA, ptB))
        br.nKind = 2;
    return br;
}

// The file's row of the short report: "Passed", or "Failed" with what was found. False when the
// sheet refused a cell.
bool WriteBreakSummary(ISheetWriter& sheet, int nRow, int32_t nRoverId, bool bSeen, int nJumps, int nGaps)
{
    // After the first refused cell the && chain skips the later writes, so a row can stay partly
    // filled.
    bool bOk = sheet.SetCellNumber(1, nRow, nRoverId);
    // A file in which nothing could be compared fails too. Counts of zero leave their cells
    // unwritten.
    if (!bSeen || nJumps != 0 || nGaps != 0)
    {
        bOk = bOk && sheet.SetCellText(2, nRow, QStringLiteral("Failed"));
        if (!bSeen)
            bOk = bOk && sheet.SetCellText(3, nRow, QStringLiteral("No epochs"));
        if (nJumps != 0)
            bOk = bOk && sheet.SetCellNumber(4, nRow, nJumps);
        if (nGaps != 0)
            bOk = bOk && sheet.SetCellNumber(5, nRow, nGaps);
    }
    else
    {
        bOk = bOk && sheet.SetCellText(2, nRow, QStringLiteral("Passed"));
    }
    return bOk;
}

} // namespace

// Members are initialised in the order of their declaration, so tFrom has to be declared before
// tTo, which is computed from it.
CTrajBreakParams::CTrajBreakParams() : tFrom(CTime32::GetCurrentTime()), tTo(tFrom + CTimeSpan32(86400)) {}

void CGpsRoverInfo::GetRun(CGpsCondition& condition, CTime32* ptFirst, CTime32* ptLast, int* pnCount)
{
    CalcRun(condition, ptFirst, ptLast, pnCount);
}

// Joins archives and current file into one period, with t as the start of the part still
// uncovered. Counts are added to *pnCount, so the caller sets it beforehand; *ptFirst and *ptLast
// keep their old values when no record is found.
void CGpsRoverInfo::CalcRun(CGpsCondition& q, CTime32* ptFirst, CTime32* ptLast, int* pnCount)
{
    if (!m_pFile)
        return;
    q.dRun = 0;
    // A negative level means none yet; CalcBlockRun relies on it to recognise the first fuel
    // sample of the whole period.
    q.nFuelStart = q.nFuelEnd = q.nRefuelled = q.nDrained = -1;
    q.aUnreadDays.clear();
    CTime32 t = q.tFrom;
    bool bFound = false;
    auto stretch = [&](CGpsRoverFile* pFile, CTime32 tEnd) {
        CTime32 tEarliest, tLatest;
        int nCount = 0;
        CalcBlockRun(pFile, t, (tEnd - t).GetTotalSeconds(), q, tEarliest, tLatest, nCount);
        // Without records the two times are just the swapped starting bounds of CalcBlockRun and
        // must not reach the caller.
        if (nCount == 0)
            return;
        if (ptLast)
            *ptLast = tLatest;
        // The first time is taken once while the last is overwritten by later stretches, which is
        // right as long as the stretches run forward in time.
        if (ptFirst && !bFound)
            *ptFirst = tEarliest;
        if (pnCount)
            *pnCount += nCount;
        bFound = true;
    };

    if (t < m_pFile->FirstTime())
    {
        for (const QString& strPath : GetArchiveFiles())
        {
            // One archive that cannot be read costs its own days only.
            try
            {
                CGpsRoverFile archive(strPath);
                // Since t moves forward, an archive that ended before it is skipped. The list
                // therefore has to come oldest first, or older days would be passed over.
                if (!archive.OpenForReading() || archive.LastTime() < t || q.tTo < archive.FirstTime())
                    continue;
                const CTime32 tEnd = std::min(q.tTo, archive.LastTime());
                stretch(&archive, tEnd);
                // Reached when the stretch came back without an exception; otherwise t stays and
                // the next file is asked from the same time. For days 1 to 20 and an archive
                // ending on day 10, the current file continues from day 10.
                t = tEnd;
            }
            catch (const CFileException& e)
            {
                LogMessage("CalcRun: cannot read archive %s: %s\n", strPath.toUtf8().constData(), e.what());
            }
            catch (const CArchiveException& e)
            {
                LogMessage("CalcRun: cannot read archive %s: %s\n", strPath.toUtf8().constData(), e.what());
            }
        }
    }
    // Stands outside the try blocks: an exception from the current file goes to the caller, unlike
    // one from an archive.
    stretch(m_pFile.get(), q.tTo);
}

void CGpsRoverInfo::CalcBlockRun(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, CGpsCondition& q,
                                 CTime32& tEarliest, CTime32& tLatest, int& nCount)
{
    if (!pFile)
        return;
    const CTime32 tEnd = tFrom + CTimeSpan32(nLength);
    // The bounds start swapped so that the first record replaces both through min and max. They
    // mean nothing while nCount is 0.
    tEarliest = tEnd;
    tLatest = tFrom;
    nCount = 0;
    const int nMaxGapMin = m_nKind == GPSNODE_ROVER ? 5 : 40;
    // Holds the cache lock until the method is left, by an exception too, so that the blocks
    // handed to the lambda stay.
    CGpsRoverFile::CWalk walk(*pFile);
    std::vector<CRoverFuelLevelItem> aFuels;
    pFile->WalkDays(tFrom, tEnd, [&](const CGpsRoverFile::CDayRun& day) {
        // A day not read whole is noted; what was read of it counts.
        if (!day.IsWhole())
            q.NoteUnreadDay(day.Unread());
        if (day.bUnread)
            return true;
        if (day.Count() > 0)
        {
            for (int i = 0; i < day.Count(); ++i)
            {
                const CTime32 t = day.Data()[i].GetTime();
                tEarliest = std::min(tEarliest, t);
                tLatest = std::max(tLatest, t);
            }
            q.DetectSegments(day.Data(), day.Count(), m_dRunCorrection, 5, 5, nMaxGapMin);
            nCount += day.Count();
        }
        // The vector is emptied and refilled with the samples of the entire block, hence the time
        // limits below.
        day.pBlock->GetFuelSamples(aFuels, 1);
        for (const CRoverFuelLevelItem& s : aFuels)
        {
            if (s.GetTime() < day.tFrom)
                continue;
            // Leaving the loop here relies on the samples being in time order.
            if (s.GetTime() > tEnd)
                break;
            // q carries the levels across days and files: samples 40 and 35 in an archive, then 60
            // in the current file, give start 40 and end 60.
            if (q.nFuelStart < 0)
                q.nFuelStart = s.wLevel;
            q.nFuelEnd = s.wLevel;
        }
        return true;
    });
}

void CGpsRoverInfo::DetectOverspeed(const CTimeInterval& interval,
                                    std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>>& aOut, IMapLocator* pMap,
                                    CGeoDict* pDict, IInetGeocoder* pGeocoder, bool bUseRoverLimit, double dSpeed)
{
    if (!m_pFile)
        return;
    // NaN stands for a vehicle without a limit of its own.
    const bool bRoverLimit = !std::isnan(m_dMaxSpeed);
    if (!bRoverLimit && dSpeed == 0)
        return;
    // With an own limit of 90 and dSpeed 60, the limit is 90 when bUseRoverLimit is set and 60
    // otherwise.
    const double dLimit = bUseRoverLimit && bRoverLimit ? m_dMaxSpeed : dSpeed;

    // Lives outside the lambda so that a period can run on into the next day. The object belongs
    // to aOut; growth of the vector moves the owning pointers, not the object, so this pointer
    // stays valid.
    CGpsSpeedLimitExceeding* pOpen = nullptr;
    CTime32 tLastRead;
    // The raw value is in hundredths of a knot: 5400 is 54 knots, or 100.008 km/h.
    const auto speed = [](const CEpochFullData& e) { return e.wValue1 * 1.852 / 100; };
    CGpsRoverFile::CWalk walk(*m_pFile);
    m_pFile->WalkDays(interval.tStart, interval.GetEnd(), [&](const CGpsRoverFile::CDayRun& day) {
        for (int i = 0; i < day.Count(); ++i)
        {
            const CEpochFullData& e = day.Data()[i];
            if (!e.HasPosition())
                continue;
            tLastRead = e.GetTime();
            const double v = speed(e);
            if (v > dLimit)
            {
                if (!pOpen)
                {
                    auto p = std::make_unique<CGpsSpeedLimitExceeding>();
                    p->dLimit = dLimit;
                    // Below any real speed, so the record that opens the period also fills in the
                    // maximum and its place.
                    p->dMaxVel = -1;
                    p->pRover = this;
                    p->interval.tStart = e.GetTime();
                    p->interval.span = 0;
                    p->nState = PERIOD_OPEN;
                    pOpen = p.get();
                    aOut.push_back(std::move(p));
                }
                // Of several records with the same top speed the first keeps the place and time.
                if (v > pOpen->dMaxVel)
                {
                    const auto [lon, lat] = e.GetLonLat();
                    pOpen->dMaxVel = v;
                    pOpen->ptMax[0] = lon;
                    pOpen->ptMax[1] = lat;
                    pOpen->ptMapMax = QPoint(e.pt.x, e.pt.y);
                    pOpen->tMax = e.GetTime();
                }
            }
            else if (pOpen)
            {
                // The period ends at the first record no longer above the limit: over at 0 s and
                // 20 s, back at the limit at 40 s, gives a span of 40.
                pOpen->interval.span = (e.GetTime() - pOpen->interval.tStart).GetTotalSeconds();
                pOpen->nState = PERIOD_CLOSED;
                // The place is that of the fastest record; the geocoder is asked when the map is
                // absent or finds nothing.
                if (!pMap || !pMap->FindNearestLocation(pDict, pOpen->ptMapMax, pOpen->strPlace))
                    pOpen->strPlace =
                        pGeocoder ? pGeocoder->GeoCodeOnInet(CF2DPoint(pOpen->ptMax[0], pOpen->ptMax[1]), 0) : QString();
                pOpen = nullptr;
            }
        }
        // The scan of the last day stops at the first record after the interval: it was read.
        const auto& all = day.pBlock->aEpochs;
        if (day.nEnd < int(all.size()) && all[size_t(day.nEnd)].HasPosition())
            tLastRead = all[size_t(day.nEnd)].GetTime();
        return true;
    });
    // Still too fast at the end: the period is measured to the last position read, stays
    // PERIOD_OPEN and gets no place.
    if (pOpen)
        pOpen->interval.span = (tLastRead - pOpen->interval.tStart).GetTotalSeconds();
}

void CGpsRoverInfo::DetectCtrlPtVisits(const IControlZone& control, const CTimeInterval& interval,
                                       std::vector<std::unique_ptr<CGpsRoverVisit>>& aOut)
{
    if (!m_pFile)
        return;
    CGpsRoverVisit* pOpen = nullptr;
    CTime32 tLastRead;
    CGpsRoverFile::CWalk walk(*m_pFile);
    m_pFile->WalkDays(interval.tStart, interval.GetEnd(), [&](const CGpsRoverFile::CDayRun& day) {
        for (int i = 0; i < day.Count(); ++i)
        {
            const CEpochFullData& e = day.Data()[i];
            // Taken before the position test, unlike in DetectOverspeed, so records without
            // position still lengthen a visit left open at the end.
            tLastRead = e.GetTime();
            // A record without position that found no fix to take its map point from says
            // nothing about where the vehicle was.
            if (!e.HasPosition() && e.pt.x == 0 && e.pt.y == 0)
                continue;
            const bool bInside = control.ContainsMap(QPoint(e.pt.x, e.pt.y));
            // A vehicle already inside when the interval begins gets its visit from the first
            // usable record, not from its real arrival.
            if (bInside && !pOpen)
            {
                auto p = std::make_unique<CGpsRoverVisit>();
                p->nControlId = control.GetControlId();
                p->pRover = this;
                p->interval.tStart = e.GetTime();
                p->interval.span = 0;
                p->nState = PERIOD_OPEN;
                pOpen = p.get();
                aOut.push_back(std::move(p));
            }
            else if (!bInside && pOpen)
            {
                // The first record outside closes the visit: inside from 08:00, last seen there at
                // 08:10, outside at 08:12, gives 720 s.
                pOpen->interval.span = (e.GetTime() - pOpen->interval.tStart).GetTotalSeconds();
                pOpen->nState = PERIOD_CLOSED;
                pOpen = nullptr;
            }
        }
        // The scan of the last day stops at the first record after the interval: it was read.
        const auto& all = day.pBlock->aEpochs;
        if (day.nEnd < int(all.size()))
            tLastRead = all[size_t(day.nEnd)].GetTime();
        return true;
    });
    if (pOpen)
        pOpen->interval.span = (tLastRead - pOpen->interval.tStart).GetTotalSeconds();
}

// nRow is the next free row on entry and again on return, so the reports of several files can
// follow each other on one sheet.
bool CGpsRoverFile::FindTrajBreaks(int& nRow, ISheetWriter& sheet, const CTrajBreakParams& params)
{
    QString strText;
    if (!CheckBlocks(strText))
    {
        sheet.SetCellText(1, nRow++, strText);
        return false;
    }
    CRoverDiskFile file;
    if (!m_h.pIndex || !file.OpenFile(ReadPath(), CQelDiskFile::modeRead))
    {
        sheet.SetCellText(1, nRow++, QString::asprintf("\tCannot open file %s\n", m_strFileName.toUtf8().constData()));
        return false;
    }

    bool bSeen = false;
    int nJumps = 0;
    int nGaps = 0;
    const auto outside = [&](CTime32 t) { return t < params.tFrom || params.tTo < t; };
    for (int iSlot = 0; iSlot < m_h.wIndexLen; ++iSlot)
    {
        const CIndexEntry& ie = m_h.pIndex[iSlot];
        if (ie.dwPos == 0)
            continue;
        // Spares reading blocks wholly outside the period. A block can straddle its edge, so the
        // records are tested again below.
        if (!params.bAllTime && (params.tTo < ie.t0 || ie.t1 < params.tFrom))
            continue;
        CCachedData cd;
        if (!ReadBlockRaw(file, ie, iSlot, m_strFileName, cd))
            continue;
        // Compares neighbours within one block; a block with fewer than two records gives no pair.
        for (size_t k = 1; k < cd.aEpochs.size(); ++k)
        {
            const CEpochFullData& a = cd.aEpochs[k - 1];
            const CEpochFullData& b = cd.aEpochs[k];
            if (!params.bAllTime && (outside(a.GetTime()) || outside(b.GetTime())))
                continue;
            // Set before the position test: records without fixes still count as epochs, and the
            // file is not reported as empty.
            bSeen = true;
            // Equal times would make dt zero in BreakBetween, and falling times would make the
            // speed negative.
            if (!(a.GetTime() < b.GetTime()) || !a.HasPosition() || !b.HasPosition())
                continue;
            const CTrajBreak br = BreakBetween(a, b, params);
            if (br.nKind == 0)
                continue;
            if (params.bShort)
            {
                ++(br.nKind == 1 ? nJumps : nGaps);
                continue;
            }
            sheet.SetCellNumber(1, nRow, m_h.nRoverId);
            sheet.SetCellNumber(2, nRow, br.nKind);
            sheet.SetCellDate(3, nRow, a.GetTime());
            // Whole minutes, rounded down: 400 s is written as 6.
            sheet.SetCellNumber(4, nRow, br.dt / 60);
            sheet.SetCellNumber(5, nRow, br.dSpeed);
            ++nRow;
        }
    }

    if (params.bShort)
        return WriteBreakSummary(sheet, nRow++, m_h.nRoverId, bSeen, nJumps, nGaps);
    // In the long report a file that was compared and has no breaks adds no row; this one marks a
    // file with nothing to compare.
    if (!bSeen)
    {
        sheet.SetCellNumber(1, nRow, m_h.nRoverId);
        sheet.SetCellText(2, nRow, QStringLiteral("No epochs"));
        ++nRow;
    }
    return true;
}
