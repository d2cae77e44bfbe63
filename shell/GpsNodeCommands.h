#pragma once
// The commands of the tree panel: the tree's popup menus for the item of each node kind (and for
// the map objects), the command table the popups and the later commands share, the view
// commands that show or hide vehicles, the history player, and the maintenance dumps. They act
// on the tree view's current item. UI thread only.

#include "shell/CommandIds.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>

class CDumpContext;
class CGpsDlg;
class CGpsRoverInfo;
class CGpsTreeView;
class CTreeCursor;
class QMenu;

class CGpsNodeCommands : public QObject
{
public:
    // The panel and its tree view must outlive the commands.
    CGpsNodeCommands(CGpsDlg& panel, CGpsTreeView& view);

    // The popup of a kind (null for none), built whole; items without a command are disabled.
    QMenu* CreatePopup(int nPopup, bool bWithDebug);
    static int PopupOfKind(int nKind);
    void OnTreeRClick(const QPoint& pt);
    void OnTreeDblClk(const QPoint& pt);
    // Brings the item's object into view on the vector map and on every web map, as its kind
    // asks (a history query is ticked and loaded first); false when there is nothing to show.
    bool ShowItemOnMaps(const CTreeCursor& item);
    void OnTreeSelChanged();
    void OnToolMenu();
    // Runs a command; false when there is none.
    bool OnCommand(ECommand command);
    bool HasCommand(ECommand command) const { return m_commands.count(command) != 0; }
    void SetCommand(ECommand command, std::function<void()> fn) { m_commands[command] = std::move(fn); }

    void OnShowAllRovers();
    void OnHideAllRovers();
    void OnShowActiveRovers();
    void OnShowFuelRovers();
    void OnSortFirms();
    // The add commands refuse a tracker number the account already holds (as a vehicle or as
    // a personal tracker): the engine and the data files know a tracker by its number alone.
    // True (and a message) when nId is taken.
    bool RefuseDuplicateTracker(uint32_t nId);
    // "Анимация...": the history player on the current history query.
    void OnAnimateHistory();
    // A click on a segment's label: its markers on the map, which shows the segment when it
    // is not in view already.
    void OnSegmentClick(const CTreeCursor& item);
    // "Копировать координаты" (vehicles): the point selected on the vehicle's map object,
    // latitude;longitude with seven decimals and decimal commas, on the clipboard.
    QString OnCopyCoordinates();
    // Maintenance commands.
    void OnDebugDumpRoverFile();
    void OnDebugDumpFuel();
    void OnDebugCureRoverFile();
    void OnDebugCheckAllRovers();

    bool m_bMenuShown = false;  // the tool button's menu, until a short while after it closed

private:
    void ShowRoversBy(bool bPhones, const std::function<bool(CGpsRoverInfo*)>& show, int* pShown, int* pPhones,
                      bool bAggregate);
    CGpsRoverInfo* CurRover(bool bVehicleOnly) const;
    bool WriteDebugFile(const QString& name, const std::function<void(CDumpContext&)>& fill);

    CGpsDlg& m_panel;
    CGpsTreeView& m_view;
    std::map<ECommand, std::function<void()>> m_commands;
};
