/*
 * Adds, edits, removes and finds vehicles and trackers, and shows one on a Google page. Both kinds
 * mostly share the code, with a flag or the node kind choosing texts, pages and calls. Commands
 * that change data check the group's rights, run a sheet or a question, find the node again by its
 * key and make the change while the engine is paused. The maps are refreshed after the pause ends.
 */
#include "commands/RoverCommands.h"

#include "core/Log.h"
#include "dialogs/EnginePages.h"
#include "dialogs/GooglePage.h"
#include "dialogs/GroupPages.h"
#include "dialogs/RoverPages.h"
#include "commands/TreeCommandFrame.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "shell/GpsDlg.h"
#include "shell/GpsNodeCommands.h"
#include "shell/GpsTreeView.h"
#include "shell/AppServices.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

// The callback given to the registration page holds a reference to the panel, so the panel must
// outlive these pages.
CNewRoverPages::CNewRoverPages(CTreeCommandFrame& frame, bool bPhone)
{
    CGpsDlg& panel = frame.Panel();
    reg.SetDb(frame.Db());
    reg.SetNew([&panel](uint32_t nId) { return panel.Commands().RefuseDuplicateTracker(nId); });
    CRegRoverPg::Values regValues;
    regValues.bVehicle = !bPhone;
    reg.SetValues(regValues);
    CRoverNamePg::Values nameValues;
    nameValues.bVehicle = !bPhone;
    name.SetValues(nameValues);
}

// The sheet gets the addresses of the members, so this object must stay in place until the sheet
// has finished running.
void CNewRoverPages::AddTo(CPropertySheet& sheet)
{
    sheet.AddPage(&reg);
    sheet.AddPage(&name);
    sheet.AddPage(&params);
}

CGpsRoverInfo* CNewRoverPages::Create(CGpsDb& db, CGpsFirmInfo& group)
{
    const CRegRoverPg::Values& regValues = reg.GetValues();
    // The group's kind decides both the cast and the call. A null result ends the function before
    // anything is set.
    CGpsRoverInfo* pRover = group.m_nKind == GPSNODE_PHONESET ? static_cast<CGpsPhoneSet&>(group).GetPhone(regValues.nId)
                                                              : group.GetRover(regValues.nId);
    if (!pRover)
        return nullptr;
    pRover->m_nID = regValues.nId;
    pRover->m_strPassword = regValues.strPassword;
    // Defaults are filled in before the pages are stored, so they reach the node along with the
    // entered values.
    name.SetDefaults(regValues.nId, &group);
    StoreRoverPages(*pRover, nullptr, &name, &params);
    // A data file that cannot be opened is logged and does not stop the creation; the caller still
    // gets the node.
    if (!pRover->OpenDataFile(nullptr))
        LogMessage("Cannot open the data file of %u\n", pRover->m_nID);
    pRover->CreateVisObject(db.GetMapOverlays(), &db);
    return pRover;
}

namespace {

uint32_t GroupIdOf(const CGpsNode* pNode)
{
    return uint32_t(CNodeKey::IdOf(pNode ? pNode->m_pParent : nullptr));
}

}  // namespace

void CRoverCommands::OnAddRover()
{
    AddMember(false);
}

void CRoverCommands::OnAddPhone()
{
    AddMember(true);
}

void CRoverCommands::AddMember(bool bPhone)
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor groupItem;
    CGpsNode* pNode = m_frame.CurNode({bPhone ? GPSNODE_PHONESET : GPSNODE_FIRM}, &groupItem);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    // A tracker group is a CGpsFirmInfo too, so one cast reads the number of either kind.
    const uint32_t nGroupId = static_cast<CGpsFirmInfo*>(pNode)->m_nID;
    if (!m_frame.CanCreate(nGroupId))
    {
        m_frame.Message(bPhone ? QStringLiteral("Нет прав для подключения новых ТП")
                               : QStringLiteral("Нет прав для подключения новых ТС"));
        return;
    }
    const CNodeKey key = CNodeKey::Of(pNode);
    CPropertySheet sheet(bPhone ? QStringLiteral("Новый персональный трекер") : QStringLiteral("Новое транспортное средство"),
                         &m_frame.Panel());
    CNewRoverPages pages(m_frame, bPhone);
    pages.AddTo(sheet);
    if (sheet.DoModal() != IDOK)
        return;
    if (!m_frame.Refind(key, &pNode, &groupItem))
        return;
    CGpsRoverInfo* pRover = nullptr;
    {
        // The pause lasts to the end of this block, which covers creation, saving and the row; the
        // early return on a null pRover ends it as well.
        CTreeCommandFrame::CEnginePause pause(*pDb);
        pRover = pages.Create(*pDb, *static_cast<CGpsFirmInfo*>(pNode));
        if (!pRover)
            return;
        m_frame.Save(false);
        // Create may hand back a node that was already in the group. Its row is then reused with a
        // new text, where a plain insert would show the vehicle twice.
        CTreeCursor item = m_frame.View().FindNodeItem(pRover, groupItem, false);
        if (!item)
            item = m_frame.InsertNodeItem(pRover, groupItem, nullptr);
        else
            item.SetText(pRover->GetName());
        m_frame.View().FillRoverHistoryItems(item, pRover);
        groupItem.Expand();
        m_frame.Tree()->scrollToItem(item.GetItem());
    }
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

// Shows the pages even to a user who may not change them, after a message that says so; pressing
// OK then stores nothing from this handler.
void CRoverCommands::OnRoverProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROVER, GPSNODE_PHONE}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    const bool bPhone = pRover->IsPhone();
    const uint32_t nGroupId = GroupIdOf(pRover);
    const bool bMayChange = m_frame.CanWrite(nGroupId);
    if (!bMayChange)
        m_frame.Message(bPhone ? QStringLiteral("Нет прав для изменения параметров ТП. Измения не будут сохранены")
                               : QStringLiteral("Нет прав для изменения параметров ТС. Измения не будут сохранены"));
    const CNodeKey key = CNodeKey::Of(pRover);
    CPropertySheet sheet(bPhone ? QStringLiteral("Персональный трекер") : QStringLiteral("Транспортное средство"),
                         &m_frame.Panel());
    CRegRoverPg reg;
    reg.SetDb(pDb);
    reg.SetNode(pRover, bMayChange);
    CRoverNamePg name;
    CRoverParamsPg params;
    CRoverCtrlPg ctrl;
    ctrl.SetNode(pDb, pRover, bMayChange);
    CRoverDataPg data;
    data.SetNode(pDb, pRover);
    // Null stands for a page that is not filled here: the display page is loaded separately below,
    // and a tracker has no parameters page.
    LoadRoverPages(*pRover, &reg, nullptr, bPhone ? nullptr : &params);
    CRoverNamePg::Values nameValues = NameValuesOf(*pRover);
    // The display name, which may be the default of an unnamed node.
    nameValues.strName = pRover->GetName();
    name.SetValues(nameValues);
    sheet.AddPage(&reg);
    sheet.AddPage(&name);
    if (!bPhone)
        sheet.AddPage(&params);
    sheet.AddPage(&ctrl);
    if (!bPhone)
        sheet.AddPage(&data);
    if (sheet.DoModal() != IDOK)
        return;
    // The right is asked for again because the sheet opens without it as well; the entered values
    // are dropped when either test fails.
    if (!m_frame.Refind(key, &pNode, &item) || !m_frame.CanWrite(nGroupId))
        return;
    pRover = static_cast<CGpsRoverInfo*>(pNode);
    m_frame.LeaveReportIfShowing(item);
    {
        CTreeCommandFrame::CEnginePause pause(*pDb);
        // The number stays: it names the node's data file.
        pRover->m_strPassword = reg.GetValues().strPassword;
        // For a tracker the parameters page was neither loaded nor shown, so it is left out and
        // its initial values do not reach the node.
        StoreRoverPages(*pRover, nullptr, &name, bPhone ? nullptr : &params);
        // A new map object shows the new settings; the old one leaves the overlays.
        pRover->CreateVisObject(pDb->GetMapOverlays(), pDb);
        m_frame.Save(false);
        item.SetText(pRover->GetName());
        // The new object holds no history: the queries are shown unticked, without segments.
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
        {
            if (CGpsNode* pQuery = CGpsTreeView::NodeOf(c))
                pQuery->m_nCheck = 0;
            c.SetStateImage(0);
            c.DeleteChildren();
        }
    }
    m_frame.OverlayRefresh();
    m_frame.WebRefresh();
}

void CRoverCommands::OnRemoveRover()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROVER, GPSNODE_PHONE}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    // Runs before the rights check and the question, so the report layout is hidden even if
    // nothing is removed in the end.
    m_frame.HideReportLayout();
    const bool bPhone = pNode->m_nKind == GPSNODE_PHONE;
    if (!m_frame.CanDelete(GroupIdOf(pNode)))
    {
        m_frame.Message(QStringLiteral("Нет прав для удаления из этой группы"));
        return;
    }
    const CNodeKey key = CNodeKey::Of(pNode);
    // "TC" in Latin letters, as the program always asked.
    if (!m_frame.AskYes(bPhone ? QStringLiteral("Удалить ТП из группы?") : QStringLiteral("Удалить TC из группы?")))
        return;
    if (!m_frame.Refind(key, &pNode, &item))
        return;
    {
        CTreeCommandFrame::CEnginePause pause(*pDb);
        // Only the row goes: the tree keeps what was expanded, and the row after it (or before
        // it, or the group) takes the selection.
        CTreeCursor neighbour = item.GetNext();
        // With rows A, B and C, removing B selects C, removing C selects B, and removing an only
        // row selects the group.
        if (!neighbour)
            neighbour = item.GetPrev();
        if (!neighbour)
            neighbour = item.GetParent();
        const CTreeCursor groupItem = item.GetParent();
        // The neighbour and the group were read above, while the row still existed. The node is
        // deleted after its row, so the row does not outlive it.
        m_frame.Tree()->DeleteItem(item.GetItem());
        if (bPhone)
            pDb->DeletePhone(static_cast<CGpsPhoneInfo*>(pNode));
        else
            pDb->DeleteRover(static_cast<CGpsRoverInfo*>(pNode));
        m_frame.Save(false);
        // Runs after the deletion, so the group's tick is worked out from the rows that remain.
        if (groupItem)
            m_frame.View().SetGroupCheckFromChildren(groupItem);
        m_frame.View().m_curItem = {};
        if (neighbour)
            m_frame.Tree()->SelectItem(neighbour.GetItem());
    }
    m_frame.FullRefresh();
    m_frame.WebRefresh();
}

// Goes through the rows of the vehicle groups from the top and stops at the first match; trackers
// are not searched.
void CRoverCommands::OnFindRover()
{
    CTreeCommandFrame::CCommand busy;
    if (!m_frame.Db())
        return;
    CFindRoverDlg dlg(&m_frame.Panel());
    if (dlg.DoModal() != IDOK)
        return;
    const CFindRoverDlg::Values& values = dlg.GetValues();
    const bool bByName = values.nByName != 0;
    // Both sides are lowered, so case does not matter. An empty name is contained in every name
    // and so finds the first vehicle.
    const QString fragment = Cp1251Lower(values.strName);
    const uint32_t nNumber = uint32_t(values.nNumber);
    for (CTreeCursor g = m_frame.Tree()->GetRootItem(); g; g = g.GetNext())
    {
        const CGpsNode* pGroup = CGpsTreeView::NodeOf(g);
        if (!pGroup || pGroup->m_nKind != GPSNODE_FIRM)
            continue;
        for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
        {
            const CGpsNode* pNode = CGpsTreeView::NodeOf(c);
            if (!pNode || pNode->m_nKind != GPSNODE_ROVER)
                continue;
            const auto* pRover = static_cast<const CGpsRoverInfo*>(pNode);
            // A name matches on any part, a number only as a whole: 12 typed as a name also finds
            // "112", while as a number it finds just vehicle 12.
            const bool bMatch = bByName ? Cp1251Lower(pRover->GetName()).contains(fragment) : pRover->m_nID == nNumber;
            if (bMatch)
            {
                m_frame.Tree()->SelectItem(c.GetItem());
                // Found is shown: the vehicle comes into view on the maps as on a double click.
                m_frame.Panel().Commands().ShowItemOnMaps(c);
                return;
            }
        }
    }
    m_frame.Message(bByName ? QStringLiteral("Имена транспортных средств не содержат '%1'").arg(fragment)
                            : QStringLiteral("Транспортное средство %1 не найдено").arg(nNumber));
}

void CRoverCommands::OnShowInGoogle()
{
    CTreeCommandFrame::CCommand busy;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROVER, GPSNODE_PHONE});
    if (!pNode)
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    float lon = 0, lat = 0;
    if (!pRover->GetGeoPos(lon, lat))
    {
        m_frame.Message(QStringLiteral("Координаты ровера недоступны"));
        return;
    }
    std::vector<CF2DPointF> aTrack;
    // The track is optional: without one the page is still written, from the position alone.
    if (!pRover->GetTrackLonLat(aTrack))
        aTrack.clear();
    CGpsDlg& panel = m_frame.Panel();
    QString strDir = panel.m_strStartDir;
    // The panel's own folder comes first, then the services' start folder, and without services
    // the process's current one.
    if (strDir.isEmpty())
        strDir = m_frame.Services() ? m_frame.Services()->GetStartDir() : QDir::currentPath();
    const QString strPath = QDir(strDir).filePath(QStringLiteral("Google.htm"));
    // The file name is fixed, so a later call with the same folder targets the same path. If
    // writing fails, nothing is opened.
    if (!WriteGooglePage(strPath, pRover->m_nID, lon, lat, aTrack, MakeGooglePageConfig()))
        return;
    if (panel.m_hooks.fnOpenFile)
        panel.m_hooks.fnOpenFile(strPath);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(strPath));
}
