/*
 * Adds, edits and deletes routes in the tree. The handlers remember the current node's key, run a
 * sheet or a question, and find the node again before they change anything through it, since the
 * tree may have changed meanwhile. The route and its row are then brought up to date, the data is
 * saved and the maps are refreshed last.
 */
#include "commands/RouteCommands.h"

#include "dialogs/RoutePtsPg.h"
#include "commands/TreeCommandFrame.h"
#include "shell/GpsDlg.h"
#include "shell/AppServices.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"

QString CRouteCommands::RoutingServer() const
{
    return m_frame.Services() ? m_frame.Services()->GetSettings().strRoutingServer : QString();
}

void CRouteCommands::OnAddRoute()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor setItem;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROUTESET}, &setItem);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    std::unique_ptr<CGpsRoute> pRoute;
    // Number 0 with an out-pointer asks for a new route; OK without a route adds nothing.
    if (RunRouteSheet(pDb, RoutingServer(), 0, &m_frame.Panel(), &pRoute) != IDOK || !pRoute)
        return;
    if (!m_frame.Refind(key, &pNode, &setItem))
        return;
    auto* pSet = static_cast<CGpsRouteSet*>(pNode);
    // Kept because pRoute is empty after the move into the set, which then owns the route.
    CGpsRoute* pAdded = pRoute.get();
    pAdded->m_pParent = pSet;
    // Numbered before it joins the set, so the maximum comes from the routes already there: if
    // that is 7, this one gets 8.
    pAdded->m_nID = pDb->GetMaxRouteId() + 1;
    pAdded->m_nCheck = 1;
    pSet->m_aChildren.push_back(std::move(pRoute));
    pAdded->CreateVisObject(pDb->GetMapOverlays(), pDb);
    m_frame.Save(false);
    m_frame.ShowAddedChild(pAdded, setItem);
    m_frame.FullRefresh();
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

void CRouteCommands::OnRouteProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROUTE}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    // No values are copied back here: the sheet gets the route's number, and the steps below only
    // renew what is derived from the route.
    if (RunRouteSheet(pDb, RoutingServer(), static_cast<CGpsRoute*>(pNode)->m_nID, &m_frame.Panel(), nullptr) != IDOK)
        return;
    if (!m_frame.Refind(key, &pNode, &item))
        return;
    auto* pRoute = static_cast<CGpsRoute*>(pNode);
    // The map object copied the route's points when it was made.
    pRoute->CreateVisObject(pDb->GetMapOverlays(), pDb);
    item.SetText(pRoute->GetName());
    m_frame.Save(false);
    m_frame.FullRefresh();
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

void CRouteCommands::OnDeleteRoute()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROUTE}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    if (!m_frame.AskYes(QStringLiteral("Удалить маршрут '%1'?").arg(pNode->GetName())))
        return;
    if (!m_frame.Refind(key, &pNode, &item))
        return;
    CGpsTreeView& view = m_frame.View();
    // The view must not keep a current row that is about to be deleted.
    if (view.m_curItem == item)
        view.m_curItem = {};
    m_frame.Tree()->DeleteItem(item.GetItem());
    pDb->DeleteRoute(static_cast<CGpsRoute*>(pNode));
    m_frame.Save(false);
    m_frame.FullRefresh();
    m_frame.WebRefresh();
}
