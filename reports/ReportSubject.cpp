#include "reports/ReportSubject.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "overlays/VisGpsRover.h"
#include "shell/GpsTreeView.h"

CReportSubject CReportSubject::Of(const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsNode* pHistory)
{
    CReportSubject subject;
    CGpsNode* pVehicle = CGpsTreeView::NodeOf(vehicleItem);
    if (pVehicle && (pVehicle->m_nKind == GPSNODE_ROVER || pVehicle->m_nKind == GPSNODE_PHONE))
        subject.pRover = static_cast<CGpsRoverInfo*>(pVehicle);
    if (pHistory && pHistory->m_nKind == GPSNODE_CONDITION)
        subject.pQuery = static_cast<const CGpsCondition*>(pHistory);
    subject.historyItem = historyItem;
    return subject;
}

CRoverTrack* CReportSubject::Track() const
{
    return pRover ? pRover->GetTrack() : nullptr;
}

CVisGpsRover* CReportSubject::MapObject() const
{
    return pRover ? dynamic_cast<CVisGpsRover*>(pRover->GetVisObject()) : nullptr;
}
