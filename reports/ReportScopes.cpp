/*
 * Lets a report borrow a vehicle's map object to load history into it and puts things back
 * afterwards. CRoverReportStep::Begin announces the vehicle, copies the query, then loads through
 * a scratch scope. Pumping messages can change the tree, so vehicles are held by id and looked up
 * again after a pump. Undoing is left to destructors, so it also happens on cancel or early
 * return.
 */
#include "reports/ReportScopes.h"

#include "core/IProgress.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/PlaceCache.h"
#include "history/RoverTrack.h"
#include "mapcontent/Geocoder.h"
#include "shell/GpsTreeView.h"

// Depth-first search, a node before its children. An empty parent starts at the root item and its
// siblings; the recursive call passes a filled item, so it walks that item's children and ends at
// a leaf.
CTreeCursor FindRoverItem(CGpsTreeView& view, const CTreeCursor& parent, uint32_t nId)
{
    CTreeCtrlEx* pTree = view.GetTree();
    for (CTreeCursor item = parent ? parent.GetChild() : CTreeCursor(pTree->GetRootItem()); item; item = item.GetNext())
    {
        const CGpsNode* pNode = CGpsTreeView::NodeOf(item);
        if (pNode && pNode->m_nKind == GPSNODE_ROVER && static_cast<const CGpsRoverInfo*>(pNode)->m_nID == nId)
            return item;
        if (CTreeCursor found = FindRoverItem(view, item, nId))
            return found;
    }
    return {};
}

CGpsRoverInfo* RoverOf(const CTreeCursor& item)
{
    CGpsNode* pNode = item ? CGpsTreeView::NodeOf(item) : nullptr;
    return pNode && pNode->m_nKind == GPSNODE_ROVER ? static_cast<CGpsRoverInfo*>(pNode) : nullptr;
}

CGeocodeModeScope::CGeocodeModeScope(CGeocoder* pGeocoder) : m_pGeocoder(pGeocoder), m_nMode(GEOCODE_MAP)
{
    if (m_pGeocoder)
    {
        // Map-only mode is left alone here and in the destructor, and a null geocoder makes both
        // do nothing.
        m_nMode = m_pGeocoder->GetMode();
        if (m_nMode != GEOCODE_MAP)
            m_pGeocoder->SetMode(GEOCODE_MAP_INET);
    }
}

CGeocodeModeScope::~CGeocodeModeScope()
{
    if (m_pGeocoder && m_nMode != GEOCODE_MAP)
        m_pGeocoder->SetMode(m_nMode);
}

CRoverScratchScope::~CRoverScratchScope()
{
    // Looked up by id because the vehicle may have left the tree during the load; then there is
    // nothing to undo.
    const CTreeCursor item = FindRoverItem(m_view, {}, m_nId);
    CGpsRoverInfo* pRover = RoverOf(item);
    if (!pRover)
        return;
    if (CRoverTrack* pTrack = pRover->GetTrack())
        pTrack->ClearHistory();
    if (m_bShown)
        m_view.ShowRover(item, true);
}

CGpsRoverInfo* CRoverScratchScope::Load(CGpsCondition& q, IProgress* pProgress, bool& bCancelled)
{
    if (m_bShown)
        m_view.ShowRover(FindRoverItem(m_view, {}, m_nId), false);
    CGpsRoverInfo* pRover = RoverOf(FindRoverItem(m_view, {}, m_nId));
    if (!pRover)
        return nullptr;
    // The load can pump through pProgress, so pRover must not be used after it.
    pRover->LoadCondition(&q, true, pProgress);
    if (pProgress->Cancelled())
    {
        bCancelled = true;
        return nullptr;
    }
    return RoverOf(FindRoverItem(m_view, {}, m_nId));
}

std::vector<uint32_t> RoverIds(const std::vector<CGpsRoverInfo*>& aRovers)
{
    std::vector<uint32_t> aIds;
    // A null entry becomes 0 instead of being skipped, so the ids keep the positions of aRovers.
    for (const CGpsRoverInfo* p : aRovers)
        aIds.push_back(p ? p->m_nID : 0);
    return aIds;
}

std::unique_ptr<IProgress> OpenRoversProgress(const QString& strTitle, size_t nRovers)
{
    std::unique_ptr<IProgress> pProgress = OpenProgressWindow(strTitle);
    pProgress->SetText("%s", "");
    pProgress->SetRange(0, int(nRovers), 1);
    return pProgress;
}

namespace {

// Shows the vehicle as step nStep and pumps: its item found again afterwards, none when the
// vehicle went or the user cancelled (bCancelled set).
CTreeCursor AnnounceRover(CGpsTreeView& view, uint32_t nId, IProgress& progress, int nStep, bool& bCancelled)
{
    const CGpsRoverInfo* pRover = RoverOf(FindRoverItem(view, {}, nId));
    if (!pRover)
        return {};
    progress.SetPos(nStep);
    progress.SetText("Формирование отчета для %s", qUtf8Printable(pRover->GetName()));
    progress.PeekAndPump(true);
    if (progress.Cancelled())
    {
        bCancelled = true;
        return {};
    }
    CTreeCursor item = FindRoverItem(view, {}, nId);
    return RoverOf(item) ? item : CTreeCursor();
}

} // namespace

struct CRoverReportStep::CPlaces
{
    // Declared before scope, which refers to it and so must be destroyed first.
    CPlaceCache cache;
    const CPlaceCache::CScope scope{cache};
};

CRoverReportStep::CRoverReportStep(CGpsTreeView& view, uint32_t nId, const CGpsCondition& query, bool bCachePlaces)
    : m_view(view), m_nId(nId), m_query(query), m_bCachePlaces(bCachePlaces)
{
}

// Defined here because unique_ptr needs CPlaces to be a complete type to delete it.
CRoverReportStep::~CRoverReportStep() = default;

CGpsRoverInfo* CRoverReportStep::Begin(IProgress& progress, int nStep, bool& bCancelled)
{
    const CTreeCursor item = AnnounceRover(m_view, m_nId, progress, nStep, bCancelled);
    if (!item)
        return nullptr;
    // A private copy, so that setting m_nCheck leaves the caller's query unchanged.
    m_pQuery = std::make_unique<CGpsCondition>(m_query);
    m_pQuery->m_nCheck = 1;
    // Must be read before Load, which takes a shown vehicle off the map.
    const bool bShown = item.GetStateImage() == 2;
    if (m_bCachePlaces)
        m_pPlaces = std::make_unique<CPlaces>();
    // Made before the load, so that a cancelled load is cleaned up too.
    m_pScratch = std::make_unique<CRoverScratchScope>(m_view, m_nId, bShown);
    return m_pScratch->Load(*m_pQuery, &progress, bCancelled);
}
