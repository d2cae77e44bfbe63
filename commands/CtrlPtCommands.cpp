/*
 * Adds, edits, sorts and deletes control points, control areas and their sets. Dialog pages work
 * on plain value structs: the helpers fill these from a control and write them back after OK, once
 * the node has been found again by its key. An area keeps map and geographic vertices side by
 * side, and SetCtrlAreaPolygon derives the second from the first, together with both bounds. After
 * an edit the control is saved and, where an alarm uses it, the alarm database is uploaded; the
 * map is redrawn after area sheets even when they were cancelled, as the page may have drawn on
 * it.
 */
#include "commands/CtrlPtCommands.h"

#include "account/ControlCommands.h"
#include "core/GeoMapping.h"
#include "dialogs/CtrlAreaEditor.h"
#include "dialogs/CtrlPtEditor.h"
#include "dialogs/GroupPages.h"
#include "commands/TreeCommandFrame.h"
#include "map/VectorMap.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/AppServices.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "ui/WaitCursor.h"

// The picking helper of the editors holds its hint label in a QPointer.
#include <QLabel>
#include <algorithm>
#include <limits>

// Replaces the whole polygon, so nothing of the earlier vertices or bounds remains. Vertices
// (10,20), (40,5), (30,60) give map bounds with the corner 10, 5, the width 30 and the height 55;
// the geographic bounds are found in the same way from the converted vertices.
void SetCtrlAreaPolygon(CGpsCtrlArea& area, const QVector<QPoint>& vertices, const CGeoMapping* pGeo)
{
    area.m_aMapVertices.assign(vertices.begin(), vertices.end());
    area.m_aVertices.clear();
    area.m_aVertices.reserve(vertices.size());
    for (const QPoint& pt : vertices)
        area.m_aVertices.push_back(pGeo ? pGeo->MapToGeo(pt.x(), pt.y()) : CF2DPointF(float(pt.x()), float(pt.y())));
    // Cleared before the early return, since an empty polygon would otherwise keep the bounds of
    // the previous one.
    area.m_rcMapBounds = CMapRect{0, 0, 0, 0};
    area.m_rcBounds = CF2DRectF(0, 0, 0, 0);
    if (vertices.isEmpty())
        return;
    // The extremes start from the first vertex: no sentinel to overflow a width.
    int64_t x0 = vertices[0].x(), x1 = x0, y0 = vertices[0].y(), y1 = y0;
    for (const QPoint& pt : vertices)
    {
        x0 = std::min<int64_t>(x0, pt.x());
        x1 = std::max<int64_t>(x1, pt.x());
        y0 = std::min<int64_t>(y0, pt.y());
        y1 = std::max<int64_t>(y1, pt.y());
    }
    // The differences are taken in 64 bits and capped: x from -2000000000 to 2000000000 is
    // 4000000000 wide, which is stored as 2147483647 instead of wrapping to a negative width.
    area.m_rcMapBounds = CMapRect{int32_t(x0), int32_t(y0), int32_t(std::min<int64_t>(x1 - x0, INT32_MAX)),
                                  int32_t(std::min<int64_t>(y1 - y0, INT32_MAX))};
    // Worked out separately from the converted vertices, as the georeference need not keep the
    // corners of the map rectangle at the extremes. Element 0 exists here: there is one geographic
    // vertex for each map vertex.
    float g0 = area.m_aVertices[0].x, g1 = g0, h0 = area.m_aVertices[0].y, h1 = h0;
    for (const CF2DPointF& pt : area.m_aVertices)
    {
        g0 = std::min(g0, pt.x);
        g1 = std::max(g1, pt.x);
        h0 = std::min(h0, pt.y);
        h1 = std::max(h1, pt.y);
    }
    area.m_rcBounds = CF2DRectF(g0, h0, g1 - g0, h1 - h0);
}

namespace {

// The centre goes to the page as longitude from x and latitude from y; StorePointValues must keep
// the same pairing. The map position and radius travel along with the geographic ones, so both
// pairs come back together.
CCtrlPtPg::Values PointValuesOf(const CGpsCtrlPt& point)
{
    CCtrlPtPg::Values values;
    values.nCtrlId = point.m_nID;
    values.strName = point.m_strName;
    values.bAutoName = point.m_nAutoName != 0;
    values.bShowName = point.m_nShowName != 0;
    values.crColour = point.m_crColor;
    values.fRadius = point.m_fRadius;
    values.fLon = point.m_ptCentre.x;
    values.fLat = point.m_ptCentre.y;
    values.ptMap = point.m_ptMap;
    values.nRadiusMap = point.m_nMapRadius;
    return values;
}

// Overwrites the id as well with the one the page carried. Callers must therefore set the right id
// after this call, as both the adding and the properties command do.
void StorePointValues(const CCtrlPtPg::Values& values, CGpsCtrlPt& point)
{
    point.m_nID = values.nCtrlId;
    point.m_strName = values.strName;
    point.m_nAutoName = values.bAutoName ? 1 : 0;
    point.m_nShowName = values.bShowName ? 1 : 0;
    point.m_crColor = values.crColour;
    point.m_fRadius = values.fRadius;
    point.m_ptCentre = CF2DPointF(values.fLon, values.fLat);
    point.m_ptMap = values.ptMap;
    point.m_nMapRadius = values.nRadiusMap;
}

// Only the map vertices go to the page. The geographic ones are not needed there, because storing
// derives them anew.
CCtrlAreaPg::Values AreaValuesOf(const CGpsCtrlArea& area)
{
    CCtrlAreaPg::Values values;
    values.nCtrlId = area.m_nID;
    values.strName = area.m_strName;
    values.crColour = area.m_crColor;
    values.bShowName = area.m_nShowName != 0;
    values.vertices = QVector<QPoint>(area.m_aMapVertices.begin(), area.m_aMapVertices.end());
    return values;
}

// Unlike the point's counterpart it leaves the id alone, so an existing area keeps its own and a
// new one must be given one by the caller.
void StoreAreaValues(const CCtrlAreaPg::Values& values, CGpsCtrlArea& area, const CGeoMapping* pGeo)
{
    area.m_strName = values.strName;
    area.m_crColor = values.crColour;
    area.m_nShowName = values.bShowName ? 1 : 0;
    SetCtrlAreaPolygon(area, values.vertices, pGeo);
}

}  // namespace

// Works without services or without a vector map too: then only the steps that have their object
// run, and the frame's full refresh always does. The map is invalidated ahead of the refresh and
// the repaint, so that both come after its old drawing was given up.
void CCtrlPtCommands::RepaintVectorMap()
{
    IAppServices* pServices = m_frame.Services();
    if (pServices && pServices->GetVectorMap())
        pServices->GetVectorMap()->Invalidate();
    m_frame.FullRefresh();
    if (COrvoView* pView = pServices ? pServices->GetMapView() : nullptr)
        pView->repaint();
}

// Finds the control by its id in the current database. If there is no database or no such control,
// the upload is left out, but the overlay and the web maps are still refreshed.
void CCtrlPtCommands::AfterControlEdit(int nControlId)
{
    m_frame.Save(false);
    CGpsDb* pDb = m_frame.Db();
    const CGpsAbstractControl* pControl = pDb ? pDb->FindControl(uint32_t(nControlId)) : nullptr;
    if (pControl)
    {
        QString error;
        // Kept outside the block so that the wait cursor has ended before the message opens. A
        // failed upload does not undo the save made above.
        bool bSent = true;
        {
            CWaitCursor wait;
            bSent = UploadAlarmDbIfUsed(error, false, pDb, pControl);
        }
        if (!bSent)
            m_frame.Message(QStringLiteral("Не удалось сохранить уведомление на сервере."));
    }
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

void CCtrlPtCommands::OnAddCtrlPt()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor setItem;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPTSET}, &setItem);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    // The node may be deleted while the sheet is open, so the key is what survives the modal run.
    const CNodeKey key = CNodeKey::Of(pNode);
    CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), &m_frame.Panel());
    CCtrlPtPg::Values values;
    values.crColour = static_cast<CGpsCtrlPtSet*>(pNode)->GetLastColor();
    // Only a proposal for the page. With a highest id of 41 it shows 42; if another command adds a
    // control 42 meanwhile, the point created after OK gets 43.
    values.nCtrlId = pDb->GetMaxControlId() + 1;
    CCtrlPtPg page;
    page.SetServices(m_frame.Services());
    page.SetValues(values);
    sheet.AddPage(&page);
    sheet.SetPointPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    if (!m_frame.Refind(key, &pNode, &setItem))
        return;
    auto pPoint = std::make_unique<CGpsCtrlPt>();
    // Must come before the id is set below, because it writes the page's id into the point.
    StorePointValues(page.GetValues(), *pPoint);
    // Another command may have taken the id the page showed.
    pPoint->m_nID = pDb->GetMaxControlId() + 1;
    // A new control starts checked, unlike a new set, which starts unchecked.
    pPoint->m_nCheck = 1;
    pPoint->m_pParent = pNode;
    // The set takes the point over here; from now on only the returned pointer may be used for it.
    CGpsAbstractControl* pAdded = AddControlToSet(*pDb, *static_cast<CGpsCtrlPtSet*>(pNode), std::move(pPoint));
    m_frame.Save(false);
    m_frame.ShowAddedChild(pAdded, setItem);
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

// Runs like the adding of a point, except that the map is repainted on every way out after the
// sheet: the page may have left its drawing there.
void CCtrlPtCommands::OnAddCtrlArea()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor setItem;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPTSET}, &setItem);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), &m_frame.Panel());
    CCtrlAreaPg::Values values;
    values.crColour = static_cast<CGpsCtrlPtSet*>(pNode)->GetLastColor();
    values.nCtrlId = pDb->GetMaxControlId() + 1;
    CCtrlAreaPg page;
    page.SetServices(m_frame.Services());
    page.SetValues(values);
    sheet.AddPage(&page);
    sheet.SetAreaPage(&page);
    const bool bOk = sheet.DoModal() == IDOK;
    // The cancelled sheet and the set that went meanwhile share this exit, since the map has to be
    // repainted in both cases.
    if (!bOk || !m_frame.Refind(key, &pNode, &setItem))
    {
        RepaintVectorMap();
        return;
    }
    auto pArea = std::make_unique<CGpsCtrlArea>();
    pArea->m_nID = pDb->GetMaxControlId() + 1;
    pArea->m_nCheck = 1;
    pArea->m_pParent = pNode;
    // The id given above stays, as the page's id is not stored for areas. The database's
    // georeference converts the vertices; if it has none, the geographic vertices take the map
    // values.
    StoreAreaValues(page.GetValues(), *pArea, pDb->GetGeoMapping());
    CGpsAbstractControl* pAdded = AddControlToSet(*pDb, *static_cast<CGpsCtrlPtSet*>(pNode), std::move(pArea));
    m_frame.Save(false);
    m_frame.ShowAddedChild(pAdded, setItem);
    RepaintVectorMap();
    m_frame.WebRefresh();
}

// One command for both kinds: the two pages exist in any case, but only the one that fits the node
// is filled and added to the sheet.
void CCtrlPtCommands::OnCtrlPtProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPT, GPSNODE_CTRLAREA}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    // Read before the sheet runs, because pNode may no longer be valid when the choice is needed
    // again.
    const bool bPoint = pNode->m_nKind == GPSNODE_CTRLPT;
    CCtrlPtSheet sheet(bPoint ? QStringLiteral("Контрольная точка") : QStringLiteral("Контрольная область"),
                       &m_frame.Panel());
    CCtrlPtPg pointPage;
    pointPage.SetServices(m_frame.Services());
    CCtrlAreaPg areaPage;
    areaPage.SetServices(m_frame.Services());
    if (bPoint)
    {
        pointPage.SetValues(PointValuesOf(*static_cast<CGpsCtrlPt*>(pNode)));
        sheet.AddPage(&pointPage);
        sheet.SetPointPage(&pointPage);
    }
    else
    {
        areaPage.SetValues(AreaValuesOf(*static_cast<CGpsCtrlArea*>(pNode)));
        sheet.AddPage(&areaPage);
        sheet.SetAreaPage(&areaPage);
    }
    const bool bOk = sheet.DoModal() == IDOK;
    if (!bOk || !m_frame.Refind(key, &pNode, &item))
    {
        if (!bPoint)
            RepaintVectorMap();
        return;
    }
    auto* pControl = static_cast<CGpsAbstractControl*>(pNode);
    if (bPoint)
    {
        // The id is put back after the page's values were stored: the control is looked up by it,
        // as AfterControlEdit does right after this.
        const int32_t nId = pControl->m_nID;
        StorePointValues(pointPage.GetValues(), *static_cast<CGpsCtrlPt*>(pControl));
        pControl->m_nID = nId;
    }
    else
        StoreAreaValues(areaPage.GetValues(), *static_cast<CGpsCtrlArea*>(pControl), pDb->GetGeoMapping());
    // The map object follows the control's new place.
    ControlChanged(*pDb, *pControl);
    item.SetText(pControl->GetName());
    if (!bPoint)
        RepaintVectorMap();
    // Comes last, so that the new values and the changed map object are in place before the
    // database is saved and uploaded.
    AfterControlEdit(pControl->m_nID);
}

void CCtrlPtCommands::OnDeleteCtrlPt()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPT, GPSNODE_CTRLAREA}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    auto* pControl = static_cast<CGpsAbstractControl*>(pNode);
    QString reason;
    // Asked before the question, so the user is not made to confirm a deletion that would be
    // refused anyway; the reason comes from the database.
    if (!pDb->CanDeleteControl(pControl, reason))
    {
        m_frame.Message(reason);
        return;
    }
    const CNodeKey key = CNodeKey::Of(pNode);
    if (!m_frame.AskYes(QStringLiteral("Удалить контрольную точку '%1'?").arg(pControl->m_strName)))
        return;
    if (!m_frame.Refind(key, &pNode, &item))
        return;
    pControl = static_cast<CGpsAbstractControl*>(pNode);
    // An alarm or route may have taken it up while the question was open.
    if (!pDb->CanDeleteControl(pControl, reason))
    {
        m_frame.Message(reason);
        return;
    }
    CGpsTreeView& view = m_frame.View();
    // Dropped before the removal, so that the view does not hold a cursor to an item that is
    // going.
    if (view.m_curItem == item)
        view.m_curItem = {};
    RemoveControl(*pDb, pControl);
    // The tree is searched only after the removal: an item still found for the control is deleted,
    // and when there is none nothing remains to be done.
    if (CTreeCursor left = m_frame.View().FindNodeItem(pControl, {}, true))
        m_frame.Tree()->DeleteItem(left.GetItem());
    m_frame.Save(false);
    m_frame.FullRefresh();
    m_frame.WebRefresh();
}

// Deletes only an empty set and therefore asks nothing. The tree item goes first, then the set it
// stands for, and the save follows.
void CCtrlPtCommands::OnDeleteCtrlPtSet()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPTSET}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    auto* pSet = static_cast<CGpsCtrlPtSet*>(pNode);
    if (!pSet->m_aChildren.empty())
    {
        m_frame.Message(QStringLiteral("Прежде чем удалять группу, удалите из нее все контрольные точки и области."));
        return;
    }
    CGpsTreeView& view = m_frame.View();
    if (view.m_curItem == item)
        view.m_curItem = {};
    m_frame.Tree()->DeleteItem(item.GetItem());
    pDb->DeleteCtrlPtSet(pSet);
    CWaitCursor wait;
    m_frame.Save(false);
}

void CCtrlPtCommands::OnSortCtrlPts()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPTSET}, &item);
    if (!pNode)
        return;
    // An exchange sort directly on the set's list: after pass i the place i holds the smallest of
    // the remaining names. C, A, B becomes A, C, B in the first pass and A, B, C in the second.
    // Names that compare equal may change places with each other.
    auto& a = static_cast<CGpsCtrlPtSet*>(pNode)->m_aChildren;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            if (CGpsTreeView::CompareNames(a[i]->m_strName, a[j]->m_strName) > 0)
                std::swap(a[i], a[j]);
    // Not saved: the order is kept with the next save.
    item.DeleteChildren();
    m_frame.View().FillCtrlPtItems(item, pNode);
}

// Renames the set. The name is written to the set found again after the sheet, not to the one the
// sheet was opened for.
void CCtrlPtCommands::OnCtrlPtSetProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPTSET}, &item);
    if (!pNode || !m_frame.Db())
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    CPropertySheet sheet(QStringLiteral("Группа контрольных точек"), &m_frame.Panel());
    CGroupNamePg page;
    page.SetValues({static_cast<CGpsCtrlPtSet*>(pNode)->m_strName});
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    if (!m_frame.Refind(key, &pNode, &item))
        return;
    static_cast<CGpsCtrlPtSet*>(pNode)->m_strName = page.GetValues().strName;
    m_frame.Save(false);
    item.SetText(pNode->GetName());
}
