/*
 * Creates, moves, renames and deletes the tree's top-level groups and sets, and moves vehicles
 * within their group. New objects get the highest id in use plus one and are built only after the
 * dialogs and the name check, so cancelling leaves nothing behind. A move changes two orders that
 * must stay in step: the database's list is swapped first, then the neighbouring tree item is
 * carried across. Creating a group or a set other than an alarm set, and renaming or deleting a
 * vehicle group, runs with the engine paused, and the pause starts after the last dialog.
 */
#include "commands/GroupCommands.h"

#include "alarms/GpsAlarmSet.h"
#include "core/TextUtils.h"
#include "dialogs/GroupPages.h"
#include "commands/RoverCommands.h"
#include "dialogs/RoverPages.h"
#include "commands/TreeCommandFrame.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "shell/GpsDlg.h"
#include "shell/GpsNodeCommands.h"
#include "shell/GpsTreeObserver.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRouteSet.h"
#include "ui/WaitCursor.h"

#include <algorithm>
#include <optional>

namespace {

// Gives 0 for an empty list, so the first id handed out is 1. The result is 64 bits wide, which
// lets callers add 1 without overflowing a 32-bit id.
template <class TSets>
int64_t MaxId(const TSets& sets)
{
    int64_t n = 0;
    for (const auto& p : sets)
        n = std::max<int64_t>(n, int64_t(p->m_nID));
    return n;
}

// The root item after which new groups go: the one before the first control-point set (null
// when a set comes first: in front), else the last.
QTreeWidgetItem* GroupInsertAfter(CTreeCommandFrame& frame)
{
    // With no observer, or one of another class, the cast gives null and the group goes to the end
    // of the tree.
    if (auto* pObserver = dynamic_cast<CGpsTreeObserver*>(frame.View().Observer()))
    {
        const CTreeCursor after = pObserver->FindCtrlPtSetItem();
        return after ? after.GetItem() : TVI_FIRST;
    }
    return TVI_LAST;
}

// Finds the node by address and gives -1 when the list does not hold it; callers must test for
// that before they use the index.
template <class TNode>
int IndexIn(const std::vector<std::unique_ptr<TNode>>& a, const CGpsNode* p)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].get() == p)
            return int(i);
    return -1;
}

}  // namespace

// ---- creating groups and sets

void CGroupCommands::OnNewFirm()
{
    NewGroup(false);
}

void CGroupCommands::OnNewPhoneSet()
{
    NewGroup(true);
}

void CGroupCommands::OnNewCtrlPtSet()
{
    NewSet(GPSNODE_CTRLPTSET);
}

void CGroupCommands::OnNewAlarmSet()
{
    NewSet(GPSNODE_ALARMSET);
}

void CGroupCommands::OnNewRouteSet()
{
    NewSet(GPSNODE_ROUTESET);
}

// Asks in two sheets, first the group's name and then its first vehicle. The group is created only
// when both were confirmed, so a new group always starts with the vehicle step done.
void CGroupCommands::NewGroup(bool bPhones)
{
    CTreeCommandFrame::CCommand busy;
    CGpsDb* pDb = m_frame.Db();
    if (!pDb)
        return;
    if (!m_frame.CanCreate(0))
    {
        m_frame.Message(bPhones ? QStringLiteral("Нет прав для создания новых групп персональных трекеров")
                                : QStringLiteral("Нет прав для создания новых групп ТС"));
        return;
    }
    CGpsDlg& panel = m_frame.Panel();
    const QString caption =
        bPhones ? QStringLiteral("Новая группа персональных трекеров") : QStringLiteral("Новая группа транспортных средств");
    // Lives outside the block below, because its name is still needed after the first sheet has
    // closed.
    CNewGroupPg group;
    {
        CPropertySheet sheet(caption, &panel);
        sheet.AddPage(&group);
        if (sheet.DoModal() != IDOK)
            return;
    }
    // Checked between the two sheets, so the user does not fill in a vehicle for a group that
    // cannot be created.
    if (m_frame.RootNameTaken(group.GetValues().strName, {}))
    {
        m_frame.Message(QStringLiteral("Группа с таким именем уже существует"));
        return;
    }
    CPropertySheet sheet(caption, &panel);
    CNewRoverPages pages(m_frame, bPhones);
    pages.AddTo(sheet);
    if (sheet.DoModal() != IDOK)
        return;

    // Starts after the sheets, so the engine is not held up while the user types, and lasts to the
    // end of the function.
    CTreeCommandFrame::CEnginePause pause(*pDb);
    // Vehicle groups and tracker groups share one space of ids.
    const int64_t nId = std::max(MaxId(pDb->GetFirms()), MaxId(pDb->GetPhoneSets())) + 1;
    // A tracker group is also a CGpsFirmInfo, which lets the common fields be set through one
    // pointer. The cast back below holds because the same flag chose the class.
    CGpsFirmInfo* pGroup = bPhones ? new CGpsPhoneSet : new CGpsFirmInfo;
    pGroup->m_nID = uint32_t(nId);
    pGroup->m_strName = group.GetValues().strName;
    if (bPhones)
        pDb->AddPhoneSet(static_cast<CGpsPhoneSet*>(pGroup));
    else
        pDb->AddFirm(pGroup);
    // The group is already in the database when its vehicle is created in it.
    CGpsRoverInfo* pRover = pages.Create(*pDb, *pGroup);
    m_frame.Save(true);
    const CTreeCursor item = m_frame.InsertNodeItem(pGroup, {}, GroupInsertAfter(m_frame));
    m_frame.View().FillGroupItems(item, pGroup);
    // Opens the group and scrolls to the vehicle just made, so that the user sees the result.
    if (const CTreeCursor child = m_frame.View().FindNodeItem(pRover, item, false))
    {
        item.Expand();
        m_frame.Tree()->scrollToItem(child.GetItem());
    }
    m_frame.OverlayRefresh();
}

// The kind selects texts, id and class; a kind that is neither a control-point set nor an alarm
// set is handled as a route set. Ids are counted per kind, so sets of different kinds may have the
// same one.
void CGroupCommands::NewSet(GpsNodeKind nKind)
{
    CTreeCommandFrame::CCommand busy;
    CGpsDb* pDb = m_frame.Db();
    if (!pDb)
        return;
    CNewGroupPg::Values values;
    QString caption;
    int64_t nId = 0;
    switch (nKind)
    {
    case GPSNODE_CTRLPTSET:
        nId = MaxId(pDb->GetCtrlPtSets()) + 1;
        caption = QStringLiteral("Новая группа контрольных точек");
        values.strExplanation = QStringLiteral(
            "Для удобства отслеживания перемещений транспортных средств контрольные точки можно объединить в группы. "
            "Вы собираетесь создать такую группу. Укажите ее название");
        // The number is the new id, and here it is shown even for the first set. Alarm and route
        // sets leave it out at 1: with a highest alarm set of 3 the proposal is "Уведомления 4",
        // with none it is plain "Уведомления".
        values.strName = QStringLiteral("Контрольные точки %1").arg(nId);
        break;
    case GPSNODE_ALARMSET:
        nId = MaxId(pDb->GetAlarmSets()) + 1;
        caption = QStringLiteral("Новая группа уведомлений");
        values.strExplanation = QStringLiteral("Вы собираетесь создать новую группу уведомлений. Укажите ее название");
        values.strName = nId == 1 ? QStringLiteral("Уведомления") : QStringLiteral("Уведомления %1").arg(nId);
        break;
    default:
        nId = MaxId(pDb->GetRouteSets()) + 1;
        caption = QStringLiteral("Новая группа маршрутов");
        values.strExplanation = QStringLiteral(
            "Для удобства отслеживания перемещений транспортных средств маршруты можно объединить в группы. "
            "Вы собираетесь создать такую группу. Укажите ее название");
        values.strName = nId == 1 ? QStringLiteral("Маршруты") : QStringLiteral("Маршруты %1").arg(nId);
        break;
    }
    CNewGroupPg page;
    page.SetValues(values);
    {
        CPropertySheet sheet(caption, &m_frame.Panel());
        sheet.AddPage(&page);
        if (sheet.DoModal() != IDOK)
            return;
    }
    if (m_frame.RootNameTaken(page.GetValues().strName, {nKind}))
    {
        m_frame.Message(QStringLiteral("Группа с таким именем уже существует"));
        return;
    }
    // Alarm sets leave the engine running.
    std::optional<CTreeCommandFrame::CEnginePause> pause;
    if (nKind != GPSNODE_ALARMSET)
        pause.emplace(*pDb);
    CGpsNode* pSet = nullptr;
    // Generic because the three set classes are filled alike, with the id cast to the type of the
    // class at hand. It runs before the set is added, so the database receives a complete one, and
    // it leaves the set in pSet for the tree.
    auto fill = [&](auto* p) {
        p->m_nID = decltype(p->m_nID)(nId);
        p->m_strName = page.GetValues().strName;
        // A new set shows an empty check box.
        p->m_nCheck = 0;
        pSet = p;
    };
    switch (nKind)
    {
    case GPSNODE_CTRLPTSET: {
        auto* p = new CGpsCtrlPtSet;
        fill(p);
        pDb->AddCtrlPtSet(p);
        break;
    }
    case GPSNODE_ALARMSET: {
        auto* p = new CGpsAlarmSet;
        fill(p);
        pDb->AddAlarmSet(p);
        break;
    }
    default: {
        auto* p = new CGpsRouteSet;
        fill(p);
        pDb->AddRouteSet(p);
        break;
    }
    }
    m_frame.InsertNodeItem(pSet, {}, TVI_LAST);
    m_frame.Save(true);
}

// ---- moving

void CGroupCommands::MoveNeighbourItem(const CTreeCursor& item, bool bUp)
{
    CTreeCtrlEx* pTree = m_frame.Tree();
    const CTreeCursor parent = item.GetParent();
    if (bUp)
    {
        const CTreeCursor above = item.GetPrev();
        if (!above)
            return;
        pTree->CopyItem(above.GetItem(), parent.GetItem(), item.GetItem());
        pTree->DeleteItem(above.GetItem());
    }
    else
    {
        const CTreeCursor below = item.GetNext();
        if (!below)
            return;
        const CTreeCursor above = item.GetPrev();
        // When the item is the first one there is nothing to insert behind, so the neighbour goes
        // to the front.
        pTree->CopyItem(below.GetItem(), parent.GetItem(), above ? above.GetItem() : TVI_FIRST);
        pTree->DeleteItem(below.GetItem());
    }
}

void CGroupCommands::OnFirmMove(bool bUp)
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_FIRM}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    m_frame.HideReportLayout();
    const auto& a = pDb->GetFirms();
    const int i = IndexIn(a, pNode);
    if (i < 0)
        return;
    // The nearest group the user may read: the others are not in the tree.
    int j = i;
    // Steps at least once and tests the bounds before reading the entry. With A, a hidden B and C,
    // moving C up skips B and stops at A; the swap gives C, B, A, while the tree changes from A, C
    // to C, A. The hidden group keeps its place.
    do
        j += bUp ? -1 : 1;
    while (j >= 0 && j < int(a.size()) && !m_frame.CanRead(a[size_t(j)]->m_nID));
    if (j < 0 || j >= int(a.size()))
        return;
    // Exchanges the two places instead of shifting those between them; in the tree the two are
    // direct neighbours, so moving one item is enough.
    pDb->SwapFirms(size_t(i), size_t(j));
    MoveNeighbourItem(item, bUp);
    m_frame.Save(false);
}

void CGroupCommands::OnRoverMove(bool bUp)
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROVER, GPSNODE_PHONE}, &item);
    if (!pNode || !pNode->m_pParent)
        return;
    m_frame.HideReportLayout();
    // Serves vehicles and trackers alike, since a tracker group is a CGpsFirmInfo as well.
    // Vehicles move only inside their own group.
    auto& a = static_cast<CGpsFirmInfo*>(pNode->m_pParent)->m_aRovers;
    const int i = IndexIn(a, pNode);
    const int j = i + (bUp ? -1 : 1);
    // The test of i is needed by itself: for a node that was not found, i is -1 and a move down
    // would give j = 0, which looks like a valid place.
    if (i < 0 || j < 0 || j >= int(a.size()))
        return;
    std::swap(a[size_t(i)], a[size_t(j)]);
    MoveNeighbourItem(item, bUp);
    m_frame.Save(false);
}

// Swaps direct neighbours in the list of control-point sets; at either end the command does
// nothing.
void CGroupCommands::OnCtrlPtSetMove(bool bUp)
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPTSET}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    m_frame.HideReportLayout();
    const int i = IndexIn(pDb->GetCtrlPtSets(), pNode);
    const int j = i + (bUp ? -1 : 1);
    if (i < 0 || j < 0 || j >= int(pDb->GetCtrlPtSets().size()))
        return;
    pDb->SwapCtrlPtSets(size_t(i), size_t(j));
    MoveNeighbourItem(item, bUp);
    // The order is written with the next save.
}

// ---- a vehicle group's properties and deletion

void CGroupCommands::OnDeleteFirm()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_FIRM}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    if (!m_frame.CanDelete(0))
    {
        m_frame.Message(QStringLiteral("Нет прав для удаления групп ТС"));
        return;
    }
    auto* pGroup = static_cast<CGpsFirmInfo*>(pNode);
    // Kept as a number because it is needed again after the group has been deleted, to decide on
    // the refresh.
    const int nCount = pGroup->GetChildCount();
    if (nCount > 0)
    {
        if (m_frame.Panel().m_nDebugLevel < 2)
        {
            m_frame.Message(QStringLiteral("Прежде чем удалять группу, удалите из нее все транспортные средства."));
            return;
        }
        const CNodeKey key = CNodeKey::Of(pGroup);
        const QString text = nCount == 1
                                 ? QStringLiteral("Удалить группу %1 вместе с %2 входящим в нее транспортным средством?")
                                 : QStringLiteral("Удалить группу %1 вместе с %2 входящими в нее транспортными средствами?");
        // Name and count are filled in by one arg call, so a %2 inside the group's name is not
        // taken for a placeholder.
        if (!m_frame.AskYes(text.arg(pGroup->GetName(), FormatNumberInstrumental(nCount))))
            return;
        if (!m_frame.Refind(key, &pNode, &item))
            return;
        pGroup = static_cast<CGpsFirmInfo*>(pNode);
    }
    // The report pane must not keep an item of the group's vehicles.
    for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
        m_frame.LeaveReportIfShowing(c);
    {
        CTreeCommandFrame::CEnginePause pause(*pDb);
        CGpsTreeView& view = m_frame.View();
        // The current item may be the group or something below it, and the whole branch is
        // deleted. The walk goes from the current item up through its parents and clears it when
        // the group is among them.
        for (CTreeCursor c = view.m_curItem; c; c = c.GetParent())
            if (c == item)
                view.m_curItem = {};
        m_frame.Tree()->DeleteItem(item.GetItem());
        pDb->DeleteFirm(pGroup);
        m_frame.Save(false);
    }
    // The pause has ended with the block above. The maps need drawing again only when vehicles
    // went with the group.
    if (nCount > 0)
    {
        m_frame.FullRefresh();
        m_frame.WebRefresh();
    }
}

void CGroupCommands::OnFirmProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_FIRM}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    auto* pGroup = static_cast<CGpsFirmInfo*>(pNode);
    // Two rights are needed: the one asked for with 0 and the one for this group's id.
    if (!m_frame.CanWrite(0) || !m_frame.CanWrite(pGroup->m_nID))
    {
        m_frame.Message(QStringLiteral("Нет прав для изменения параметров группы ТС"));
        return;
    }
    const CNodeKey key = CNodeKey::Of(pGroup);
    CPropertySheet sheet(QStringLiteral("Группа транспортных средств"), &m_frame.Panel());
    CGroupNamePg page;
    page.SetValues({pGroup->m_strName});
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    if (!m_frame.Refind(key, &pNode, &item))
        return;
    pGroup = static_cast<CGpsFirmInfo*>(pNode);
    CWaitCursor wait;
    // Taken after the sheet and the second lookup; the new name is set and saved while the engine
    // is paused.
    CTreeCommandFrame::CEnginePause pause(*pDb);
    pGroup->m_strName = page.GetValues().strName;
    m_frame.Save(false);
    item.SetText(pGroup->GetName());
}
