/*
 * Keeps the state of a rover or phone on the map: its fields, the track it shows and the marks
 * that tell what must be redrawn. The track is either watched from outside through SetTrack or, in
 * a clone, a private copy. Whoever changes a watched track must call OnTrackChanged, which
 * refreshes the bounds and clears the drawn state.
 */
#include "overlays/VisGpsRover.h"

#include "core/QelArchive.h"
#include "map/VectorMap.h"
#include "trackdb/GpsEngineSteps.h"

#include <climits>

using namespace GpsOverlay;

namespace {

// One shared empty track replaces a null pointer, so m_pTrack can be read without a test.
const CRoverTrack& EmptyTrack()
{
    static const CRoverTrack s_empty;
    return s_empty;
}

}  // namespace

CVisGpsRover::CVisGpsRover() : m_pTrack(&EmptyTrack())
{
    m_nKind = VISOBJ_GPS;
    m_nOverlayKind = GPSVIS_ROVER;
}

CVisGpsRover::~CVisGpsRover() = default;

CVisGpsPhone::CVisGpsPhone()
{
    // Runs after the base constructor and so replaces the rover kind set there.
    m_nOverlayKind = GPSVIS_PHONE;
}

std::unique_ptr<CVisObject> CVisGpsRover::Clone() const
{
    auto p = std::make_unique<CVisGpsRover>();
    p->CopyFrom(*this);
    return p;
}

std::unique_ptr<CVisObject> CVisGpsPhone::Clone() const
{
    auto p = std::make_unique<CVisGpsPhone>();
    p->CopyFrom(*this);
    return p;
}

void CVisGpsRover::CopyFrom(const CVisGpsRover& other)
{
    CVisObject::CopyFrom(other);
    m_nOverlayKind = other.m_nOverlayKind;
    m_pOwnerMap = other.m_pOwnerMap;
    m_nGroupId = other.m_nGroupId;
    m_nRoverId = other.m_nRoverId;
    m_tActiveUntil = other.m_tActiveUntil;
    m_strName = other.m_strName;
    m_strComment = other.m_strComment;
    m_rcBounds = other.m_rcBounds;
    m_nSelKind = other.m_nSelKind;
    m_nSelIndex = other.m_nSelIndex;
    m_crColor = other.m_crColor;
    m_dPercent = other.m_dPercent;
    m_wChanged = other.m_wChanged;
    m_nMaxJoinSeconds = other.m_nMaxJoinSeconds;
    m_dwMapParam = other.m_dwMapParam;
    // The copy keeps what its source showed, whatever becomes of the source's track.
    m_pOwnTrack = std::make_unique<CRoverTrack>(other.Track());
    m_pTrack = m_pOwnTrack.get();
    m_aDrawnHistory = other.m_aDrawnHistory;
    // Brings the list to one entry per history item of the copied track, with -1 for those not yet
    // listed.
    m_aDrawnHistory.resize(Track().m_aHistory.size(), -1);
    m_aMarkers.clear();
}

void CVisGpsRover::SetTrack(const CRoverTrack* pTrack)
{
    // Any private copy is freed first, so pTrack must not point to it. The new track is not owned
    // and has to live until it is replaced.
    m_pOwnTrack.reset();
    m_pTrack = pTrack ? pTrack : &EmptyTrack();
    m_aDrawnHistory.clear();
    m_aMarkers.clear();
    m_rcBounds = Track().m_rcBounds;
    m_bDrawn = 0;
}

void CVisGpsRover::OnTrackChanged(int nChanges)
{
    m_rcBounds = Track().m_rcBounds;
    if (nChanges & IRoverTrackView::TC_HISTORY_CLEARED)
    {
        m_aMarkers.clear();
        m_aDrawnHistory.clear();
    }
    if (nChanges & IRoverTrackView::TC_RECENT)
    {
        if (m_bVisible)
            m_bDrawn = 0;
        // The bits add up over calls: recent data gives 5, history 10, both together 15. A hidden
        // object collects them too, though recent data alone does not ask it for a redraw.
        m_wChanged |= 1 | 4;
    }
    if (nChanges & (IRoverTrackView::TC_HISTORY | IRoverTrackView::TC_HISTORY_CLEARED))
    {
        m_bDrawn = 0;
        m_wChanged |= 2 | 8;
    }
    if (nChanges & IRoverTrackView::TC_REDRAW)
        m_bDrawn = 0;
}

void CVisGpsRover::SetFields(const CRoverVisFields& f)
{
    m_nRoverId = int32_t(f.nRoverId);
    // The tooltip tells objects apart by their ids.
    m_nId = m_nRoverId;
    m_nGroupId = int32_t(f.nGroupId);
    m_strName = f.strName;
    m_strComment = f.strComment;
    m_crColor = f.crColor;
    m_dwMapParam = f.dwMapParam;
    m_dPercent = f.dRunCorrection;
    m_bVisible = f.nVisible;
    // Without an interval in the fields the previous one stays in force.
    if (f.bHasJoinInterval)
        m_nMaxJoinSeconds = f.nMaxEpochInterval;
    m_bDrawn = 0;
}

void CVisGpsRover::SetVisible(int32_t nVisible)
{
    m_bVisible = nVisible;
    m_bDrawn = 0;
}

bool CVisGpsRover::HasRecentData() const
{
    return Track().HasRecentData(GetServerTime());
}

int CVisGpsRover::DistanceTo(const QPoint&, int) const
{
    return INT_MAX;
}

void CVisGpsRover::ClearMarkers()
{
    m_aMarkers.clear();
    m_bDrawn = 0;
}

void CVisGpsRover::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        // Loading must read the same fields in the same order and widths. The track, comment and
        // percentage are not stored and keep their values on loading.
        ar << uint32_t(m_nGroupId) << uint32_t(m_nRoverId) << m_strName << m_tActiveUntil.GetTime()
           << uint32_t(m_crColor) << m_rcBounds.x << m_rcBounds.y << m_rcBounds.width << m_rcBounds.height;
        return;
    }
    uint32_t nGroup = 0, nRover = 0, crColor = 0;
    int32_t tActive = 0;
    QString strName;
    CMapRect rc;
    ar >> nGroup >> nRover >> strName >> tActive >> crColor >> rc.x >> rc.y >> rc.width >> rc.height;
    m_nGroupId = int32_t(nGroup);
    m_nRoverId = int32_t(nRover);
    m_strName = strName;
    m_tActiveUntil = CTime32(tActive);
    m_crColor = crColor;
    m_rcBounds = rc;
}
