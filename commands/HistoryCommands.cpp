/*
 * Keeps the periods of movement history below a vehicle or tracker and finds place names for their
 * trajectory segments. The handlers start from the tree's current row. Those that open a sheet or
 * a progress window then look the owner up again by its key, because the tree and its nodes may
 * have changed meanwhile. The period handlers keep the query, its row and the vehicle's row in
 * step and end with a refresh of the maps.
 */
#include "commands/HistoryCommands.h"

#include "dialogs/GroupPages.h"
#include "dialogs/PropertySheet.h"
#include "commands/TreeCommandFrame.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/MapLocator.h"
#include "history/TrajSegment.h"
#include "mapcontent/Geocoder.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/AppServices.h"
#include "trackdb/GpsDb.h"
#include "ui/ProgressWnd.h"
#include "ui/WaitCursor.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// A query's parent is cast to CGpsRoverInfo only after this test; null gives false.
bool IsOwnerKind(const CGpsNode* p)
{
    return p && (p->m_nKind == GPSNODE_ROVER || p->m_nKind == GPSNODE_PHONE);
}

// The query still held by its owner, and its item; queries carry no id of their own.
bool RefindQuery(CTreeCommandFrame& frame, const CNodeKey& ownerKey, const CGpsCondition* pQuery,
                 CGpsRoverInfo** ppOwner, CTreeCursor* pOwnerItem, CTreeCursor* pItem)
{
    CGpsNode* pNode = nullptr;
    if (!frame.Refind(ownerKey, &pNode, pOwnerItem))
        return false;
    auto* pOwner = static_cast<CGpsRoverInfo*>(pNode);
    const auto& a = pOwner->m_aConditions;
    // Compares addresses and does not dereference pQuery, which may have been deleted while a
    // sheet was open.
    if (std::none_of(a.begin(), a.end(), [pQuery](const auto& p) { return p.get() == pQuery; }))
        return false;
    *pItem = pOwnerItem->FindByData(const_cast<CGpsCondition*>(pQuery));
    if (!*pItem)
        return false;
    *ppOwner = pOwner;
    // The out-parameters count only when the result is true: an item may already be overwritten
    // when a later check fails.
    return true;
}

CPeriodPg::Values PeriodValuesOf(const CGpsCondition& query)
{
    CPeriodPg::Values values;
    values.bRelative = query.bRelative != 0;
    values.tPeriodStart = query.tFrom;
    values.tPeriodEnd = query.tTo;
    values.nStartOffset = query.nFromBack;
    values.nEndOffset = query.nToBack;
    return values;
}

// Writes only the fields the page edits; OnRoverHistory follows it with UpdateInterval before it
// looks for an equal query.
void StorePeriodValues(const CPeriodPg::Values& values, CGpsCondition& query)
{
    query.bRelative = values.bRelative ? 1 : 0;
    query.tFrom = values.tPeriodStart;
    query.tTo = values.tPeriodEnd;
    query.nFromBack = values.nStartOffset;
    query.nToBack = values.nEndOffset;
}

}  // namespace

void CHistoryCommands::OnRoverHistory()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor roverItem;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROVER, GPSNODE_PHONE}, &roverItem);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    // pNode may dangle once the modal sheet has run, so the key is taken now and Refind replaces
    // both the node and its row.
    const CNodeKey key = CNodeKey::Of(pNode);
    CGpsCondition defaults;
    defaults.SetDefaultInterval();
    CPropertySheet sheet(QStringLiteral("История перемещений"), &m_frame.Panel());
    CPeriodPg page;
    page.SetValues(PeriodValuesOf(defaults));
    page.SetRover(static_cast<CGpsRoverInfo*>(pNode));
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    if (!m_frame.Refind(key, &pNode, &roverItem))
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    CGpsTreeView& view = m_frame.View();
    {
        CWaitCursor wait;
        m_frame.LeaveReportIfShowing(roverItem);
        auto pQuery = std::make_unique<CGpsCondition>();
        StorePeriodValues(page.GetValues(), *pQuery);
        pQuery->UpdateInterval();
        // On a match pQuery still owns the temporary query and frees it at the end of the block,
        // so the vehicle does not get a second query for one period.
        if (CGpsCondition* pSame = pRover->FindCondition(pQuery.get()))
        {
            // The same period again: the query the vehicle holds is shown, nothing is saved.
            pSame->SetCheck(1);
            pSame->UpdateInterval();
            pRover->LoadCondition(pSame, false, nullptr);
            CTreeCursor item = roverItem.FindByData(pSame);
            // If no row is found, the query is still ticked and loaded, and just the steps on the
            // row are skipped.
            if (item)
            {
                m_frame.Tree()->scrollToItem(item.GetItem());
                item.SetStateImage(1);
            }
            view.UpdateRoverItem(roverItem);
            if (item)
                item.Expand();
        }
        else
        {
            // From here pQuery no longer frees the object, because the vehicle and the new row go
            // on using it after this block.
            CGpsCondition* pNew = pQuery.release();
            pNew->m_nCheck = 1;
            pRover->LoadCondition(pNew, false, nullptr);
            CTreeCursor item = m_frame.InsertNodeItem(pNew, roverItem, nullptr);
            item.SetStateImage(1);
            view.UpdateRoverItem(roverItem);
            item.Expand();
            m_frame.Save(false);
        }
    }
    m_frame.FullRefresh();
    m_frame.WebRefresh();
}

void CHistoryCommands::OnHistoryProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CONDITION}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb || !IsOwnerKind(pNode->m_pParent))
        return;
    auto* pQuery = static_cast<CGpsCondition*>(pNode);
    auto* pOwner = static_cast<CGpsRoverInfo*>(pNode->m_pParent);
    const CNodeKey ownerKey = CNodeKey::Of(pOwner);
    CPropertySheet sheet(QStringLiteral("История перемещений"), &m_frame.Panel());
    CPeriodPg page;
    page.SetValues(PeriodValuesOf(*pQuery));
    page.SetRover(pOwner);
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    CTreeCursor ownerItem;
    // Renews pOwner, ownerItem and item together; pQuery may be dereferenced again only when this
    // returns true. If the vehicle or the query has gone, the entered period is dropped.
    if (!RefindQuery(m_frame, ownerKey, pQuery, &pOwner, &ownerItem, &item))
        return;
    {
        CWaitCursor wait;
        m_frame.LeaveReportIfShowing(ownerItem);
        StorePeriodValues(page.GetValues(), *pQuery);
        item.SetText(pQuery->GetName());
        m_frame.Save(false);
        pOwner->LoadCondition(pQuery, false, nullptr);
        m_frame.View().UpdateRoverItem(ownerItem);
    }
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

// Deletes at once, without a question. No second lookup is needed, because no dialog runs between
// reading the current row and using it.
void CHistoryCommands::OnDeleteHistory()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CONDITION}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb || !IsOwnerKind(pNode->m_pParent))
        return;
    auto* pQuery = static_cast<CGpsCondition*>(pNode);
    const CTreeCursor ownerItem = item.GetParent();
    {
        CWaitCursor wait;
        CTreeCtrlEx* pTree = m_frame.Tree();
        pTree->setUpdatesEnabled(false);
        m_frame.LeaveReportIfShowing(ownerItem);
        item.SetStateImage(0);
        // The row goes before the query, so no row is left pointing at a query that
        // DeleteCondition has removed. The parent row was read earlier, while this one still
        // existed.
        pTree->DeleteItem(item.GetItem());
        m_frame.View().m_curItem = {};
        pQuery->SetCheck(0);
        pDb->DeleteCondition(pQuery);
        m_frame.View().UpdateRoverItem(ownerItem);
        pTree->setUpdatesEnabled(true);
        m_frame.Save(false);
    }
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

void CHistoryCommands::OnGeocodeSegment()
{
    CTreeCommandFrame::CCommand busy;
    CGpsTreeView& view = m_frame.View();
    const CTreeCursor item = view.m_curItem;
    if (!item || view.RefillIfStale(item))
        return;
    CGpsNode* pNode = CGpsTreeView::NodeOf(item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb || pNode->m_nKind != GPSNODE_TRAJSEGMENT)
        return;
    // Rows nest as vehicle, query, segment, so the owner is two levels up.
    const CGpsNode* pOwner = CGpsTreeView::NodeOf(item.GetParent().GetParent());
    if (!IsOwnerKind(pOwner))
        return;
    const CNodeKey ownerKey = CNodeKey::Of(pOwner);
    auto* pSegment = static_cast<CTrajSegment*>(pNode);
    // PlaceOf may process events that delete the segment, so it works on a copy; pSegment itself
    // is used again only after the check below.
    const CTrajSegment copy = *pSegment;
    const QString text = PlaceOf(*pDb, copy);
    // The progress window pumped events: the segment is written only when its item still
    // names it.
    CGpsNode* pNow = nullptr;
    // pNow is not read: finding the owner is the test, and it comes before the row is asked for
    // its node. The text is shown even if the segment has gone and nothing is stored.
    if (m_frame.Refind(ownerKey, &pNow) && CGpsTreeView::NodeOf(item) == pSegment)
        pSegment->strGeoName = text;
    m_frame.Message(text);
}

QString CHistoryCommands::PlaceOf(CGpsDb& db, const CTrajSegment& segment)
{
    const CGeocoder* pShared = m_frame.Services() ? m_frame.Services()->GetGeocoder() : nullptr;
    // The reports' temporary map-first mode stands for the internet service it replaced.
    const int nMode = !pShared                                  ? GEOCODE_MAP
                      : pShared->GetMode() == GEOCODE_MAP_INET ? pShared->GetInetService()
                                                               : pShared->GetMode();
    // Without services or a geocoder nMode is GEOCODE_MAP, so a null pShared ends in this branch
    // and the code after it may dereference pShared.
    if (nMode == GEOCODE_MAP)
    {
        QString text;
        IMapLocator* pMap = db.GetVectorMap();
        // Clearing makes a missing map or a failed search give an empty result, whatever the
        // search left in the text.
        if (!pMap || !pMap->FindNearestLocation(db.GetGeoDict(), segment.ptMapAvg, text))
            text.clear();
        return text;
    }
    // A geocoder of the chosen service; its request runs aside behind the progress window.
    std::shared_ptr<CWebSession> pSession;
    // The geocoder works with its own copy of the session, which the callback keeps alive through
    // the shared pointer. With no session in the database the callback returns null.
    if (const CWebSession* p = db.GetInetSession())
        pSession = std::make_shared<CWebSession>(*p);
    CGeocoder geocoder(pShared->GetConfig(), [pSession]() -> const CWebSession* { return pSession.get(); });
    // The mode is set on this local geocoder, so the shared one keeps its own.
    geocoder.SetMode(nMode);
    return geocoder.GeoCodeOnInet(segment.Avg(), 1);
}
