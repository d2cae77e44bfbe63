/*
 * Resolves two tree items into a report subject, then reaches the track and the map object through
 * it. Every such read goes through Rover(), which compares both recorded items with the tree
 * first, so callers must expect null at any time.
 */
#include "reports/ReportSubject.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "overlays/VisGpsRover.h"
#include "shell/GpsTreeView.h"

CReportSubject CReportSubject::Of(const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsNode* pHistory)
{
    CReportSubject subject;
    CGpsNode* pVehicle = CGpsTreeView::NodeOf(vehicleItem);
    // The kind decides the static_cast, which checks nothing itself; any other kind leaves the
    // vehicle null.
    if (pVehicle && (pVehicle->m_nKind == GPSNODE_ROVER || pVehicle->m_nKind == GPSNODE_PHONE))
        subject.m_pRover = static_cast<CGpsRoverInfo*>(pVehicle);
    if (pHistory && pHistory->m_nKind == GPSNODE_CONDITION)
        subject.m_pQuery = static_cast<const CGpsCondition*>(pHistory);
    subject.m_vehicleItem = CGivenItem(vehicleItem);
    subject.m_historyItem = CGivenItem(historyItem);
    return subject;
}

bool CReportSubject::CGivenItem::IsLive() const
{
    if (!bGiven)
        return true;
    const CTreeCursor item = kept.Get();
    return item && item.GetData() == pData;
}

CRoverTrack* CReportSubject::Track() const
{
    CGpsRoverInfo* pRover = Rover();
    return pRover ? pRover->GetTrack() : nullptr;
}

CVisGpsRover* CReportSubject::MapObject() const
{
    CGpsRoverInfo* pRover = Rover();
    // Null covers both a missing object and one of another type.
    return pRover ? dynamic_cast<CVisGpsRover*>(pRover->GetVisObject()) : nullptr;
}
