// Trips, halts, parkings and spans without power of a vehicle's loaded history, and the
// places of those segments.

#include "overlays/VisGpsRover.h"

#include "core/IProgress.h"
#include "history/MapLocator.h"
#include "mapcontent/Geocoder.h"

void CVisGpsRover::SplitIntoSegments(int, int, IProgress*, CGpsNode*)
{
    // The trip and stop segmentation of the object is built separately; until then a
    // loaded history has no segments and draws no movements.
    m_aSegments.clear();
    m_bDrawn = 0;
}

bool CVisGpsRover::CutSegments(int, int, IProgress*)
{
    return true;
}

void CVisGpsRover::FillSegmentAddresses(IMapLocator* pMap, CGeoDict* pDict, bool bSkipMoves,
                                        std::vector<CTrajSegment>* pSegments, IProgress* pProgress)
{
    std::vector<CTrajSegment>& a = pSegments ? *pSegments : m_aSegments;
    // The size is read again after every pump: the list may have been rebuilt meanwhile.
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (bSkipMoves && a[i].eType == CTrajSegment::TS_MOVE)
            continue;
        const QPoint ptMap = a[i].ptMapAvg;
        QString text;
        if (m_pGeocoder)
            text = m_pGeocoder->GetAddressOfPoint(pMap, pDict, ptMap, float(a[i].lonAvg), float(a[i].latAvg));
        else if (pMap && !pMap->FindNearestLocation(pDict, ptMap, text))
            text.clear();
        a[i].strGeoName = text;
        if (pProgress)
        {
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled())
                break;
        }
    }
}
