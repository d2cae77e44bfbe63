/*
 * Turns clicks on the tree and its menu button into actions on the account's nodes and on the
 * maps. A right click or the menu button sets the view's current item, builds a popup and shows
 * it; a chosen entry goes through the command table to a handler, which reads that current item
 * again. Double clicks and segment clicks work on the cursor they are given instead. Handlers that
 * tick items change the tree's state image, the node's check and the map object together, then
 * tell the panel that the map has changed.
 */
#include "GpsNodeCommands.h"
#include "WebMapView.h"

#include "GpsDlg.h"
#include "GpsNodeKinds.h"
#include "GpsTreeView.h"

#include "core/DumpContext.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajSegment.h"
#include "overlays/AnimateHistDlg.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/ControlOverlays.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

bool IsRoverKind(const CGpsNode* p)
{
    // Gates the casts to CGpsRoverInfo below: the flag covers personal trackers as well as
    // vehicles, so code that wants vehicles alone compares m_nKind too. Several callers pass the
    // result of NodeOf unchecked, so a null node has to answer false here.
    return IsKindOf(p, KINDF_ROVER);
}

// The tree's aggregate of several check states: all (or none at all) checked -> 2, none -> 1,
// mixed -> 3.
int Aggregate(bool bAnyChecked, bool bAnyUnchecked)
{
    // The values are on the scale GetStateImage reads, where 2 is ticked. SetStateImage takes one
    // less, so ShowRoversBy subtracts 1: a group with one shown and one hidden child gives 3 here
    // and is written as 2.
    if (!bAnyUnchecked)
        return 2;
    return bAnyChecked ? 3 : 1;
}

}  // namespace

// Fills the table with the commands handled in this class. The others in the popups have to come
// through SetCommand, which also replaces an entry already present. Until then CreatePopup shows
// them disabled and OnCommand returns false for them.
CGpsNodeCommands::CGpsNodeCommands(CGpsDlg& panel, CGpsTreeView& view) : m_panel(panel), m_view(view)
{
    m_commands[ECommand::ShowAllRovers] = [this] { OnShowAllRovers(); };
    m_commands[ECommand::HideAllRovers] = [this] { OnHideAllRovers(); };
    m_commands[ECommand::ShowActiveRovers] = [this] { OnShowActiveRovers(); };
    m_commands[ECommand::ShowFuelRovers] = [this] { OnShowFuelRovers(); };
    m_commands[ECommand::SortFirms] = [this] { OnSortFirms(); };
    m_commands[ECommand::DumpRoverFile] = [this] { OnDebugDumpRoverFile(); };
    m_commands[ECommand::DumpRoverFuel] = [this] { OnDebugDumpFuel(); };
    m_commands[ECommand::CureRoverFile] = [this] { OnDebugCureRoverFile(); };
    m_commands[ECommand::CheckAllRovers] = [this] { OnDebugCheckAllRovers(); };
    m_commands[ECommand::AnimateHistory] = [this] { OnAnimateHistory(); };
    m_commands[ECommand::CopyCoordinates] = [this] { OnCopyCoordinates(); };
}

int CGpsNodeCommands::PopupOfKind(int nKind)
{
    // A negative nPopup in the kind's row means that the kind has no menu; OnTreeRClick stops on
    // it.
    return GpsKindRow(nKind).nPopup;
}

// Builds a new menu on each call, with the panel as its parent, and returns null when nPopup is
// not in the table. The enabled states are fixed at this moment from the command table and the
// view's current item, so set m_curItem before calling.
QMenu* CGpsNodeCommands::CreatePopup(int nPopup, bool bWithDebug)
{
    // An entry of a popup: a command, a separator, or the submenu "Дополнительно".
    enum class EEntry { Command, Separator, More };
    struct Item
    {
        EEntry entry;
        ECommand command;
        const char* text;
    };
    constexpr auto cmd = [](ECommand command, const char* text) { return Item{EEntry::Command, command, text}; };
    // Separators and the submenu entry leave the command at its zero value; the switch below reads
    // it only for EEntry::Command.
    static constexpr Item sep{EEntry::Separator, {}, nullptr};
    static constexpr Item more{EEntry::More, {}, "Дополнительно"};
    using C = ECommand;
    // Built once, on the first call, and shared by later ones. The order inside each list is the
    // order on screen. Only pointers to the texts are kept, so they must be string literals or
    // live as long as the program.
    static const std::map<int, std::vector<Item>> popups = {
        {POPUP_FIRM, {cmd(C::AddRover, "Добавить ТС"), cmd(C::GroupRun, "Пробег за период"),
                      cmd(C::MoveFirmUp, "Переместить выше"), cmd(C::MoveFirmDown, "Переместить ниже"),
                      cmd(C::DeleteFirm, "Удалить группу..."), sep, cmd(C::FirmProperties, "Свойства")}},
        {POPUP_ROVER, {cmd(C::NewHistory, "Траектория движения..."), cmd(C::RemoveRover, "Удалить из группы..."),
                       cmd(C::MoveRoverUp, "Переместить выше"), cmd(C::MoveRoverDown, "Переместить ниже"),
                       cmd(C::ShowInGoogle, "Показать на карте Google"), sep, cmd(C::RoverProperties, "Свойства"),
                       cmd(C::CopyCoordinates, "Копировать координаты")}},
        {POPUP_HISTORY, {cmd(C::HistoryReport, "Отчет "), cmd(C::HistoryToExcel, "Экспорт в Excel"),
                         cmd(C::AnimateHistory, "Анимация..."), cmd(C::DeleteHistory, "Удалить"), sep,
                         cmd(C::HistoryProperties, "Свойства")}},
        {POPUP_NONE, {cmd(C::NewFirm, "Новая группа ТС"), cmd(C::NewCtrlPtSet, "Новая группа КТ"),
                      cmd(C::NewPhoneSet, "Новая группа телефонов"), cmd(C::NewAlarmSet, "Новая группа уведомлений"),
                      cmd(C::FindRover, "Найти ТС ..."), more, cmd(C::NewRouteSet, "Новая группа маршрутов")}},
        {POPUP_CTRLPTSET, {cmd(C::AddCtrlPt, "Добавить точку..."), cmd(C::AddCtrlArea, "Добавить область..."),
                           cmd(C::SortCtrlPts, "Упорядочить по алфавиту"), cmd(C::MoveCtrlPtSetUp, "Переместить выше"),
                           cmd(C::MoveCtrlPtSetDown, "Переместить ниже"), cmd(C::DeleteCtrlPtSet, "Удалить"), sep,
                           cmd(C::CtrlPtSetProperties, "Свойства")}},
        {POPUP_CTRLPT, {cmd(C::CtrlPtReport, "Отчет..."), cmd(C::DeleteCtrlPt, "Удалить"), sep,
                        cmd(C::CtrlPtProperties, "Свойства")}},
        {POPUP_ALARMSET, {cmd(C::AddAreaAlarm, "Добавить уведомление о выходе из зоны"),
                          cmd(C::AddTemperatureAlarm, "Добавить уведомление о температуре"),
                          cmd(C::AddButtonAlarm, "Добавить уведомление о сигнале тревоги"),
                          cmd(C::DeleteAlarmSet, "Удалить"), sep, cmd(C::AlarmSetProperties, "Свойства")}},
        {POPUP_ALARM, {cmd(C::DeleteAlarm, "Удалить"), sep, cmd(C::AlarmProperties, "Свойства")}},
        {POPUP_ALARMDB, {cmd(C::AlarmDbProperties, "Свойства")}},
        {POPUP_PHONESET, {cmd(C::AddPhone, "Добавить ТП"), cmd(C::MovePhoneSetUp, "Переместить выше"),
                          cmd(C::MovePhoneSetDown, "Переместить ниже"), cmd(C::DeletePhoneSet, "Удалить группу..."),
                          sep, cmd(C::PhoneSetProperties, "Свойства")}},
        {POPUP_TRAJSEGMENT, {cmd(C::GeocodeSegment, "Геокодировать")}},
        {POPUP_ROUTESET, {cmd(C::AddRoute, "Добавить маршрут..."), cmd(C::DeleteRouteSet, "Удалить")}},
        {POPUP_ROUTE, {cmd(C::ExportRoute, "Экспорт"), cmd(C::DeleteRoute, "Удалить"),
                       cmd(C::RouteProperties, "Свойства")}},
    };
    static const std::vector<CGpsMenuItem> c_more = {
        {C::ShowAllRovers, "Показать все ТС"}, {C::ShowActiveRovers, "Показать все активные ТС"},
        {C::ShowFuelRovers, "Показать все ТС с датчиками топлива"}, {C::HideAllRovers, "Скрыть все ТС"},
        {C::SortFirms, "Сортировка групп ТС"}};
    auto it = popups.find(nPopup);
    if (it == popups.end())
        return nullptr;
    auto* pMenu = new QMenu(&m_panel);
    auto add = [this](QMenu* pTo, ECommand command, const char* text) {
        QAction* pAction = pTo->addAction(QString::fromUtf8(text));
        // The command number is stored in the action so that the loop at the end of CreatePopup
        // can find the alarm's properties among the finished entries.
        pAction->setData(int(command));
        pAction->setEnabled(HasCommand(command));
        // Only the command's id is captured, and the handler is looked up when the entry is
        // chosen. A handler replaced while the menu is open is therefore the one that runs.
        connect(pAction, &QAction::triggered, this, [this, command] { OnCommand(command); });
    };
    for (const Item& item : it->second)
    {
        switch (item.entry)
        {
        case EEntry::Separator: pMenu->addSeparator(); break;
        case EEntry::More:
        {
            QMenu* pSub = pMenu->addMenu(QString::fromUtf8(item.text));
            for (const CGpsMenuItem& m : c_more)
                add(pSub, m.command, m.text);
            break;
        }
        case EEntry::Command: add(pMenu, item.command, item.text); break;
        }
    }
    if (bWithDebug && m_panel.m_nDebugLevel > 1)
    {
        static const std::vector<CGpsMenuItem> c_noneDebug = {
            {C::CheckAllRovers, "Check all rover files"}, {C::RecalcGeoMapping, "Recalc GEO mapping"},
            {C::FindTrajBreaks, "Find trajectory breaks"}, {C::CompareRoverFiles, "Compare rover files"},
            {C::AppendRoverFile, "Append local rover file"}};
        // The general popup has no node behind it and brings its own list. Any other popup takes
        // the list of the current item's kind, so the extra entries follow m_curItem and not
        // nPopup.
        const std::vector<CGpsMenuItem>& debug =
            nPopup == POPUP_NONE ? c_noneDebug : GpsKindRow(m_view.NodeOf(m_view.m_curItem)).debugItems;
        if (!debug.empty())
        {
            pMenu->addSeparator();
            for (const CGpsMenuItem& item : debug)
                add(pMenu, item.command, item.text);
        }
    }
    // The alarm's properties follow the item the menu acts on.
    for (QAction* pAction : pMenu->actions())
        if (pAction->data().toInt() == int(C::AlarmProperties) && HasCommand(C::AlarmProperties) &&
            m_view.NodeOf(m_view.m_curItem))
            pAction->setEnabled(IsKindOf(m_view.NodeOf(m_view.m_curItem), KINDF_ALARM));
    return pMenu;
}

void CGpsNodeCommands::OnTreeRClick(const QPoint& pt)
{
    // The current item is set before anything else because both CreatePopup and the chosen command
    // read it.
    m_view.m_curItem = m_view.GetTree()->HitTest(pt);
    // When the view reports a refill, the cursor found by the hit test belongs to the tree as it
    // was. It is dropped and the click ends without a menu; the user has to click again.
    if (m_view.RefillIfStale(m_view.m_curItem))
    {
        m_view.m_curItem = {};
        return;
    }
    CGpsNode* pNode = m_view.NodeOf(m_view.m_curItem);
    // There are three cases: empty space gives the general popup, an item with a node gives the
    // popup of its kind, and an item without a node gives -1 and no menu.
    const int nPopup = m_view.m_curItem ? (pNode ? PopupOfKind(pNode->m_nKind) : -1) : POPUP_NONE;
    if (nPopup < 0)
        return;
    QMenu* pMenu = CreatePopup(nPopup, true);
    if (!pMenu)
        return;
    const QPoint ptGlobal = m_view.GetTree()->viewport()->mapToGlobal(pt);
    if (m_panel.m_hooks.fnTrackPopup)
        m_panel.m_hooks.fnTrackPopup(pMenu, ptGlobal);
    else
        pMenu->exec(ptGlobal);
    // The panel is the menu's parent and would otherwise keep every popup until it is destroyed
    // itself. The deletion waits for the event loop, after this handler has returned.
    pMenu->deleteLater();
}

void CGpsNodeCommands::OnToolMenu()
{
    // Showing the menu runs a nested event loop, in which the button can be clicked again. The
    // flag is set before that and is still set on return; StartMenuGuard begins the short wait
    // after closing, during which a click on the button opens nothing.
    if (m_bMenuShown)
        return;
    // The general menu belongs to no item, so an item left from an earlier right click must not be
    // picked up by its commands.
    m_view.m_curItem = {};
    QMenu* pMenu = CreatePopup(POPUP_NONE, true);
    m_panel.m_btnMenu->setArrowType(Qt::UpArrow);
    m_bMenuShown = true;
    const QPoint pt = m_panel.m_btnMenu->mapToGlobal(QPoint(0, m_panel.m_btnMenu->height()));
    if (m_panel.m_hooks.fnTrackPopup)
        m_panel.m_hooks.fnTrackPopup(pMenu, pt);
    else
        pMenu->exec(pt);
    pMenu->deleteLater();
    m_panel.m_btnMenu->setArrowType(Qt::DownArrow);
    m_panel.StartMenuGuard();
}

bool CGpsNodeCommands::OnCommand(ECommand command)
{
    auto it = m_commands.find(command);
    if (it == m_commands.end())
        return false;
    it->second();
    return true;
}

void CGpsNodeCommands::OnTreeDblClk(const QPoint& pt)
{
    // The cursor stays local: a double click does not change the current item that the menu
    // commands use.
    CTreeCursor item = m_view.GetTree()->HitTest(pt);
    if (m_view.RefillIfStale(item))
        return;
    ShowItemOnMaps(item);
}

namespace {

CMapRect Grown(const CMapRect& rc, int32_t d)
{
    // Moves the corner by d and adds 2 * d to each size, so that the centre stays put: {100, 200,
    // 50, 60} grown by 20 becomes {80, 180, 90, 100}. A box of zero size, such as one around a
    // single vehicle, comes out 2 * d wide and high.
    return {rc.x - d, rc.y - d, rc.width + 2 * d, rc.height + 2 * d};
}

CF2DRectF Grown(const CF2DRectF& rc, float d)
{
    return CF2DRectF(rc.x - d, rc.y - d, rc.width + 2 * d, rc.height + 2 * d);
}

}  // namespace

// Each case fills the same place twice, rc in integer map units and rcGeo in longitude and
// latitude, and then breaks to the common ShowRect at the end. A new kind has to set both.
// Returning false leaves the view where it was, though a query or segment may already have been
// ticked.
bool CGpsNodeCommands::ShowItemOnMaps(const CTreeCursor& item)
{
    CGpsNode* pNode = m_view.NodeOf(item);
    IOverlayMapView* pView = m_panel.MapView();
    if (!pNode || !pView)
        return false;
    CMapRect rc;
    CF2DRectF rcGeo;
    switch (pNode->m_nKind)
    {
    case GPSNODE_FIRM:
    {
        // The ticked vehicles with a position.
        bool bAny = false;
        // bAny marks whether these hold anything yet: the first vehicle sets both ends and later
        // ones widen them. With x of 100, 40 and 250 the range is 40 to 250, a width of 210; after
        // growing by 20000 it starts at -19960 and is 40210 wide.
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        float lon0 = 0, lat0 = 0, lon1 = 0, lat1 = 0;
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
        {
            CGpsNode* pChild = m_view.NodeOf(c);
            if (!IsRoverKind(pChild) || c.GetStateImage() != 2)
                continue;
            auto* pRover = static_cast<CGpsRoverInfo*>(pChild);
            int32_t x = 0, y = 0;
            float lon = 0, lat = 0;
            // Both positions are required, so that the two rectangles cover the same set of
            // vehicles.
            if (!pRover->GetMapPos(x, y) || !pRover->GetGeoPos(lon, lat))
                continue;
            x0 = bAny ? std::min<int64_t>(x0, x) : x;
            x1 = bAny ? std::max<int64_t>(x1, x) : x;
            y0 = bAny ? std::min<int64_t>(y0, y) : y;
            y1 = bAny ? std::max<int64_t>(y1, y) : y;
            lon0 = bAny ? std::min(lon0, lon) : lon;
            lon1 = bAny ? std::max(lon1, lon) : lon;
            lat0 = bAny ? std::min(lat0, lat) : lat;
            lat1 = bAny ? std::max(lat1, lat) : lat;
            bAny = true;
        }
        if (!bAny)
            return false;
        rc = Grown(CMapRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)}, 20000);
        rcGeo = Grown(CF2DRectF(lon0, lat0, lon1 - lon0, lat1 - lat0), 0.001f);
        break;
    }
    case GPSNODE_ROVER:
    case GPSNODE_PHONE:
    {
        auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
        int32_t x = 0, y = 0;
        float lon = 0, lat = 0;
        if (!pRover->GetMapPos(x, y) || !pRover->GetGeoPos(lon, lat))
            return false;
        // The position is the centre: x = 500000 gives a view from 480000 to 520000.
        rc = {x - 20000, y - 20000, 40000, 40000};
        rcGeo = CF2DRectF(lon - 0.01f, lat - 0.01f, 0.02f, 0.02f);
        break;
    }
    case GPSNODE_CONDITION:
    {
        if (!IsRoverKind(pNode->m_pParent))
            return false;
        auto* pRover = static_cast<CGpsRoverInfo*>(pNode->m_pParent);
        // The bounds come from the track held by the vehicle's map object, so an unticked query is
        // loaded before that object is asked. The node's check is set ahead of LoadCondition, and
        // the vehicle's item is updated after it.
        if (item.GetStateImage() != 2)
        {
            item.SetStateImage(1);
            pNode->m_nCheck = 1;
            pRover->LoadCondition(nullptr, false, nullptr);
            m_view.UpdateRoverItem(item.GetParent());
            m_panel.MapChanged(true);
            m_panel.UpdateMarkers(1);
        }
        // The cast gives null both for a vehicle without a map object and for an object of another
        // class. GetEpochBounds fills both rectangles and returns false when it has none to give,
        // which ends the call with nothing shown.
        const auto* pObject = dynamic_cast<const CVisGpsRover*>(pRover->GetVisObject());
        if (!pObject || !pObject->Track().GetEpochBounds(*static_cast<CGpsCondition*>(pNode), rc, rcGeo))
            return false;
        break;
    }
    case GPSNODE_TRAJSEGMENT:
    {
        if (item.GetStateImage() != 2)
        {
            item.SetStateImage(1);
            pNode->SetCheck(1);
        }
        // The vehicle is two levels above the segment, with the history query between them. Its
        // kind is checked before the cast, since the tree cursor alone does not guarantee it.
        CGpsNode* pOwner = m_view.NodeOf(item.GetParent().GetParent());
        const auto* pObject =
            IsRoverKind(pOwner) ? dynamic_cast<const CVisGpsRover*>(static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject()) : nullptr;
        if (!pObject)
            return false;
        pObject->GetSegmentBounds(*static_cast<CTrajSegment*>(pNode), rc, rcGeo);
        break;
    }
    case GPSNODE_CTRLPT:
    {
        const auto* pPoint = static_cast<const CGpsCtrlPt*>(pNode);
        rc = {pPoint->m_ptMap.x() - 20000, pPoint->m_ptMap.y() - 20000, 40000, 40000};
        rcGeo = CF2DRectF(pPoint->m_ptCentre.x - 0.01f, pPoint->m_ptCentre.y - 0.01f, 0.02f, 0.02f);
        // This case calls ShowRect itself because the redraw and the marker update have to follow
        // it; breaking out instead would end right after the move.
        pView->ShowRect(rc, rcGeo);
        m_panel.MapChanged(true);
        m_panel.UpdateMarkers(1);
        return true;
    }
    case GPSNODE_CTRLAREA:
    {
        const auto* pArea = static_cast<const CGpsCtrlArea*>(pNode);
        rc = Grown(pArea->m_rcMapBounds, 20000);
        rcGeo = Grown(pArea->m_rcBounds, 0.001f);
        break;
    }
    case GPSNODE_ROUTE:
    {
        const auto* pRoute = static_cast<const CGpsRoute*>(pNode);
        const auto* pObject = dynamic_cast<const CVisObject*>(pRoute->GetVisObject());
        const std::optional<CF2DRectF> bounds = pRoute->GetBounds();
        // A route needs both its map object, for the map rectangle, and its geographic bounds.
        // With either one absent there is nothing to show.
        if (!pObject || !bounds)
            return false;
        pObject->GetBounds(nullptr, rc);
        rc = Grown(rc, 1000);
        rcGeo = Grown(*bounds, 0.02f);
        break;
    }
    default:
        return false;
    }
    pView->ShowRect(rc, rcGeo);
    return true;
}

// Makes the map's selected control match the tree by setting the flag on every control that has a
// map object. At most one matches the selected node; any other selection, or none, clears them
// all.
void CGpsNodeCommands::OnTreeSelChanged()
{
    CGpsDb* pDb = m_panel.Db();
    if (!pDb)
        return;
    CGpsNode* pSel = m_view.NodeOf(m_view.GetTree()->GetSelectedItem());
    bool bChanged = false;
    for (auto& pSet : pDb->GetCtrlPtSets())
        for (auto& pCtrl : pSet->m_aChildren)
        {
            if (!pCtrl->GetVisObject())
                continue;
            pCtrl->GetVisObject()->SetSelected(pCtrl.get() == pSel);
            // Set for each object visited, not only when its flag really changed, so the map is
            // notified on every selection change as long as one control has a map object.
            bChanged = true;
        }
    if (bChanged)
        m_panel.MapSelectionChanged();
}

void CGpsNodeCommands::OnAnimateHistory()
{
    CGpsNode* pNode = m_view.NodeOf(m_view.m_curItem);
    if (!pNode || pNode->m_nKind != GPSNODE_CONDITION || !IsRoverKind(pNode->m_pParent))
        return;
    // A copy of the cursor, so that the steps below do not depend on m_curItem staying the same.
    const CTreeCursor item = m_view.m_curItem;
    // An unticked query is ticked first, which loads it into the map object.
    m_view.ShowQuery(item);
    m_panel.MapChanged(true);
    m_panel.UpdateMarkers(1);
    // The player holds both nodes while it runs: the account merge waits.
    CGpsDlg::CBusyMark busy;
    CAnimateHistDlg dlg(&m_panel);
    dlg.SetNodes(static_cast<CGpsRoverInfo*>(pNode->m_pParent), static_cast<CGpsCondition*>(pNode));
    // The callback can be asked for the view while the player runs. If the panel is gone by then,
    // the guarded pointer is null and the callback returns no view instead of following a dangling
    // reference.
    QPointer<CGpsDlg> self(&m_panel);
    dlg.m_fnGetMapView = [self]() -> IOverlayMapView* { return self ? self->MapView() : nullptr; };
    // The player keeps the window to itself while it runs: the reports button, which cannot run
    // then, shows so instead of taking a click that does nothing.
    QPointer<QPushButton> pReports = m_panel.GetReportsButton();
    // The earlier state is kept because the button may already have been disabled for another
    // reason; enabling it unconditionally afterwards would override that. The pointer is tested
    // again after the player, as the button may have been destroyed meanwhile.
    const bool bReports = pReports->isEnabled();
    pReports->setEnabled(false);
    if (m_panel.m_hooks.fnRunPlayer)
        m_panel.m_hooks.fnRunPlayer(dlg);
    else
        dlg.DoModal();
    if (pReports)
        pReports->setEnabled(bReports);
}

void CGpsNodeCommands::OnSegmentClick(const CTreeCursor& item)
{
    CGpsNode* pNode = m_view.NodeOf(item);
    CGpsNode* pOwner = m_view.NodeOf(item.GetParent().GetParent());
    if (!pNode || pNode->m_nKind != GPSNODE_TRAJSEGMENT || !IsRoverKind(pOwner))
        return;
    auto* pObject = dynamic_cast<CVisGpsRover*>(static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject());
    if (!pObject)
        return;
    CMapRect rc;
    CF2DRectF rcGeo;
    // Places the markers and returns the segment's two rectangles, which are used only when it
    // succeeds. Without a marker or a map view, the map is just told of the change.
    const bool bShown = pObject->SetMarkerOnSegment(*static_cast<CTrajSegment*>(pNode), rc, rcGeo);
    pObject->m_bDrawn = 0;
    IOverlayMapView* pView = m_panel.MapView();
    if (!bShown || !pView)
    {
        m_panel.MapChanged(false);
        return;
    }
    const CMapRect V = pView->GetViewRect();
    // Every edge of the segment must lie inside the view. The sums are made in 64 bits because
    // position plus size can pass the 32-bit limit. A view from 0 to 1000 does not contain a
    // segment at 900 of width 200, as 1100 > 1000.
    const bool bInView = V.x <= rc.x && int64_t(rc.x) + rc.width <= int64_t(V.x) + V.width && V.y <= rc.y &&
                         int64_t(rc.y) + rc.height <= int64_t(V.y) + V.height;
    // For a segment already in view the current view rectangle is passed back, so the map
    // rectangle does not change while rcGeo is still handed over. Otherwise the segment is shown
    // with a margin of 10000 on each side.
    pView->ShowRect(bInView ? V : CMapRect{rc.x - 10000, rc.y - 10000, rc.width + 20000, rc.height + 20000}, rcGeo);
    if (IWebMapView* pWeb = GetActiveWebMapView(); pWeb && !pObject->m_aMarkers.empty())
        pWeb->ShowTrajMarker(pObject->m_aMarkers.front());
}

QString CGpsNodeCommands::OnCopyCoordinates()
{
    CGpsNode* pNode = m_view.NodeOf(m_view.m_curItem);
    if (!pNode || pNode->m_nKind != GPSNODE_ROVER)
        return {};
    const auto* pObject = dynamic_cast<const CVisGpsRover*>(static_cast<CGpsRoverInfo*>(pNode)->GetVisObject());
    if (!pObject)
        return {};
    // x is the longitude and y the latitude, so y is written first. The point (37.5, 55.25)
    // becomes "55.2500000;37.5000000" and then "55,2500000;37,5000000"; the semicolon keeps the
    // two numbers apart once the commas are in. On the early returns the clipboard keeps its
    // content.
    const CF2DPointF pt = pObject->GetSelectedGeoPoint();
    // The program's Russian numeric locale writes decimal commas.
    QString text = QString::asprintf("%.7f;%.7f", double(pt.y), double(pt.x));
    text.replace(u'.', u',');
    QApplication::clipboard()->setText(text);
    return text;
}

// ---- view commands

void CGpsNodeCommands::ShowRoversBy(bool bPhones, const std::function<bool(CGpsRoverInfo*)>& show, int* pShown, int* pPhones,
                           bool bAggregate)
{
    // Asks the predicate about each vehicle in the top-level groups and applies the answer to the
    // map object and the item, then derives the group's own state. Tracker groups are passed over
    // completely when bPhones is false, so their items keep their present state.
    for (CTreeCursor g = m_view.GetTree()->GetRootItem(); g; g = g.GetNext())
    {
        CGpsNode* pGroup = m_view.NodeOf(g);
        if (!pGroup || !(pGroup->m_nKind == GPSNODE_FIRM || (bPhones && pGroup->m_nKind == GPSNODE_PHONESET)))
            continue;
        bool bAnyChecked = false, bAnyUnchecked = false;
        for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
        {
            CGpsNode* pNode = m_view.NodeOf(c);
            if (!IsRoverKind(pNode))
                continue;
            const bool bShow = show(static_cast<CGpsRoverInfo*>(pNode));
            m_view.ShowRover(c, bShow);
            c.SetStateImage(bShow ? 1 : 0);
            (bShow ? bAnyChecked : bAnyUnchecked) = true;
            // A personal tracker is counted in pPhones if that is given, otherwise in pShown.
            // pShown must therefore never be null when something can be shown.
            if (bShow)
                ++*(pNode->m_nKind == GPSNODE_PHONE && pPhones ? pPhones : pShown);
        }
        // With bAggregate a partly shown group gets the mixed image; without it, one shown child
        // is enough for a plain tick. The node's own check has no mixed value and is 1 as soon as
        // one child is shown.
        if (bAggregate)
            g.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
        else
            g.SetStateImage(bAnyChecked ? 1 : 0);
        pGroup->m_nCheck = bAnyChecked ? 1 : 0;
    }
    // Notified once after the whole walk, not for each vehicle.
    m_panel.MapChanged(true);
    m_panel.UpdateMarkers(1);
}

void CGpsNodeCommands::OnShowAllRovers()
{
    int nRovers = 0, nPhones = 0;
    ShowRoversBy(true, [](CGpsRoverInfo*) { return true; }, &nRovers, &nPhones, false);
    m_panel.StatusText(QString::asprintf("Показано %i ТС и %i ТП", nRovers, nPhones));
}

void CGpsNodeCommands::OnHideAllRovers()
{
    int nRovers = 0, nPhones = 0;
    // The totals are taken in a separate pass because ShowRoversBy counts only what it shows,
    // which is nothing here. They include vehicles that were hidden before the command.
    for (CTreeCursor g = m_view.GetTree()->GetRootItem(); g; g = g.GetNext())
        if (CGpsNode* p = m_view.NodeOf(g); p && (p->m_nKind == GPSNODE_FIRM || p->m_nKind == GPSNODE_PHONESET))
            for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
                if (CGpsNode* n = m_view.NodeOf(c); IsRoverKind(n))
                    ++(n->m_nKind == GPSNODE_PHONE ? nPhones : nRovers);
    int nShown = 0, nPhonesShown = 0;
    ShowRoversBy(true, [](CGpsRoverInfo*) { return false; }, &nShown, &nPhonesShown, false);
    m_panel.StatusText(QString::asprintf("Скрыто %i ТС и %i ТП", nRovers, nPhones));
}

void CGpsNodeCommands::OnShowActiveRovers()
{
    int nShown = 0;
    ShowRoversBy(false, [](CGpsRoverInfo* p) { return p->IsActive(); }, &nShown, nullptr, true);
    m_panel.StatusText(QString::asprintf("Показано %i ТС", nShown));
}

void CGpsNodeCommands::OnShowFuelRovers()
{
    int nShown = 0;
    // Worked out once before the walk, so that every vehicle is compared with the same moment. The
    // comparison is strict: a vehicle whose last fuel time equals the limit is hidden.
    const int64_t tLimit = int64_t(m_panel.Now().GetTime()) - 31104000;
    ShowRoversBy(false, [tLimit](CGpsRoverInfo* p) { return int64_t(p->GetLastFuelTime().GetTime()) > tLimit; },
                 &nShown, nullptr, true);
    m_panel.StatusText(QString::asprintf("Показано %i ТС", nShown));
}

void CGpsNodeCommands::OnSortFirms()
{
    CGpsDb* pDb = m_panel.Db();
    if (!pDb)
        return;
    // A reference to the database's own list, so the names are read again after each swap.
    // Position i ends up with the smallest name of the rest: C, A, B becomes A, C, B in the first
    // round and A, B, C in the second. Groups already in order cause neither a save nor a refill.
    const auto& a = pDb->GetFirms();
    bool bSwapped = false;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            if (CGpsTreeView::CompareNames(a[j]->GetName(), a[i]->GetName()) < 0)
            {
                pDb->SwapFirms(i, j);
                bSwapped = true;
            }
    if (!bSwapped)
        return;
    static_cast<void>(pDb->SaveDb(false));  // a failure is logged by the save
    // The tree still shows the old order and is rebuilt from the database, even when the save has
    // failed.
    m_view.FillTree();
}

bool CGpsNodeCommands::RefuseDuplicateTracker(uint32_t nId)
{
    CGpsDb* pDb = m_panel.Db();
    // Without a database the number counts as refused, with no message, so that the calling add
    // command stops.
    if (!pDb)
        return true;
    CGpsRoverInfo* pFound = pDb->FindRover(nId);
    if (!pFound)
        pFound = pDb->FindPhone(nId);
    if (!pFound)
        return false;
    m_panel.MessageBox(QStringLiteral("Трекер с номером %1 уже подключен: %2").arg(nId).arg(pFound->GetName()));
    return true;
}

// ---- maintenance

CGpsRoverInfo* CGpsNodeCommands::CurRover(bool bVehicleOnly) const
{
    // Returns null when there is no current item or it is of another kind. bVehicleOnly also rules
    // out personal trackers, which share the class but not the kind.
    CGpsNode* pNode = m_view.NodeOf(m_view.m_curItem);
    if (!IsRoverKind(pNode) || (bVehicleOnly && pNode->m_nKind != GPSNODE_ROVER))
        return nullptr;
    return static_cast<CGpsRoverInfo*>(pNode);
}

// Creates the file in the start directory, or in the current one if that is not set, lets fill
// write the content and then opens the result for the user. It returns false after a message if
// the file cannot be opened or written.
bool CGpsNodeCommands::WriteDebugFile(const QString& name, const std::function<void(CDumpContext&)>& fill)
{
    const QString path = QDir(m_panel.m_strStartDir.isEmpty() ? QDir::currentPath() : m_panel.m_strStartDir).filePath(name);
    CQelDiskFile file;
    if (!file.Open(path, CQelDiskFile::modeCreate | CQelDiskFile::modeWrite))
    {
        m_panel.MessageBox(QStringLiteral("Cannot open output file"));
        return false;
    }
    try
    {
        CDumpContext dc(&file);
        fill(dc);
        // Flushed inside the try block so that a failure in writing the last buffered text is
        // reported as well, and before the file is closed.
        dc.Flush();
    }
    catch (const CFileException& e)
    {
        LogMessage("Cannot write %s\n", qUtf8Printable(path));
        m_panel.MessageBox(QStringLiteral("Cannot open output file"));
        return false;
    }
    // Closed before another program is asked to open it, so that the reader finds the complete
    // file.
    file.Close();
    if (m_panel.m_hooks.fnOpenFile)
        m_panel.m_hooks.fnOpenFile(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

void CGpsNodeCommands::OnDebugDumpRoverFile()
{
    CGpsRoverInfo* pRover = CurRover(false);
    if (!pRover || !pRover->GetFile())
        return;
    WriteDebugFile(QStringLiteral("RoverInfo.txt"), [pRover](CDumpContext& dc) { pRover->GetFile()->Dump(dc); });
}

void CGpsNodeCommands::OnDebugDumpFuel()
{
    CGpsRoverInfo* pRover = CurRover(true);
    if (!pRover || !pRover->GetFile())
        return;
    // Uses the same file name as the full dump, so the two commands do not keep separate results.
    // Only vehicles are accepted here, while the full dump takes personal trackers too.
    WriteDebugFile(QStringLiteral("RoverInfo.txt"), [pRover](CDumpContext& dc) { pRover->GetFile()->DumpFuel(dc); });
}

void CGpsNodeCommands::OnDebugCureRoverFile()
{
    CGpsRoverInfo* pRover = CurRover(false);
    if (!pRover || !pRover->GetFile())
        return;
    QString text;
    // Cure fills text with its report, which is shown as it stands.
    pRover->GetFile()->Cure(text, false);
    m_panel.MessageBox(text);
}

// Goes through the vehicles of all vehicle groups, ticked or not, and collects the block check of
// each into one file. Personal trackers and vehicles without a data file are left out. The file is
// created and opened even if no vehicle qualifies.
void CGpsNodeCommands::OnDebugCheckAllRovers()
{
    WriteDebugFile(QStringLiteral("AllRovers.txt"), [this](CDumpContext& dc) {
        for (CTreeCursor g = m_view.GetTree()->GetRootItem(); g; g = g.GetNext())
        {
            CGpsNode* pGroup = m_view.NodeOf(g);
            if (!pGroup || pGroup->m_nKind != GPSNODE_FIRM)
                continue;
            for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
            {
                CGpsNode* pNode = m_view.NodeOf(c);
                if (!pNode || pNode->m_nKind != GPSNODE_ROVER)
                    continue;
                auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
                if (!pRover->GetFile())
                    continue;
                QString text;
                pRover->GetFile()->CheckBlocks(text);
                dc << text;
            }
        }
    });
}
