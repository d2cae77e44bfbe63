/*
 * Connects the tree panel's command ids to the methods that carry them out, and makes the
 * application build its panel with them in place. InstallTreePanel swaps the panel factory; when
 * that factory runs, InstallTreeCommands creates one CTreeCommandSet for the new panel and
 * registers a closure per command. A command chosen later goes from the panel through its closure
 * to a method of one of the command families, which all work through the same frame.
 */
#include "commands/TreeCommands.h"

#include "commands/AlarmCommands.h"
#include "commands/CtrlPtCommands.h"
#include "commands/GroupCommands.h"
#include "commands/HistoryCommands.h"
#include "commands/RouteCommands.h"
#include "commands/RoverCommands.h"
#include "commands/TreeCommandFrame.h"
#include "shell/GpsDlg.h"
#include "shell/OrvoApp.h"

#include <memory>

namespace {

// What the registered commands share; owned by the panel's command table.
struct CTreeCommandSet
{
    explicit CTreeCommandSet(CGpsDlg& panel)
        : frame(panel), groups(frame), rovers(frame), histories(frame), controls(frame), alarms(frame), routes(frame)
    {
    }
    // Must stay the first member: the families below are constructed from it, and members are
    // built in order of declaration and destroyed in reverse, so the frame outlasts them.
    CTreeCommandFrame frame;
    CGroupCommands groups;
    CRoverCommands rovers;
    CHistoryCommands histories;
    CCtrlPtCommands controls;
    CAlarmCommands alarms;
    CRouteCommands routes;
};

}  // namespace

void InstallTreeCommands(CGpsDlg& panel)
{
    // Each registered closure holds a share, so the set lives until the panel has dropped the last
    // of them. The frame inside refers to the panel, so the closures must not be kept anywhere
    // that outlives it.
    auto p = std::make_shared<CTreeCommandSet>(panel);
    // The handler is a plain function pointer, so the lambdas passed in cannot capture anything;
    // what they need comes through the set. The stored closure copies p and fn, while panel is
    // used only during registration.
    auto on = [&panel, p](ECommand command, void (*fn)(CTreeCommandSet&)) {
        panel.SetCommand(command, [p, fn] { fn(*p); });
    };

    // New groups and sets.
    on(ECommand::NewFirm, [](CTreeCommandSet& s) { s.groups.OnNewFirm(); });
    on(ECommand::NewPhoneSet, [](CTreeCommandSet& s) { s.groups.OnNewPhoneSet(); });
    on(ECommand::NewCtrlPtSet, [](CTreeCommandSet& s) { s.groups.OnNewCtrlPtSet(); });
    on(ECommand::NewAlarmSet, [](CTreeCommandSet& s) { s.groups.OnNewAlarmSet(); });
    on(ECommand::NewRouteSet, [](CTreeCommandSet& s) { s.groups.OnNewRouteSet(); });
    // Vehicles and trackers.
    on(ECommand::AddRover, [](CTreeCommandSet& s) { s.rovers.OnAddRover(); });
    on(ECommand::AddPhone, [](CTreeCommandSet& s) { s.rovers.OnAddPhone(); });
    on(ECommand::RoverProperties, [](CTreeCommandSet& s) { s.rovers.OnRoverProperties(); });
    on(ECommand::RemoveRover, [](CTreeCommandSet& s) { s.rovers.OnRemoveRover(); });
    on(ECommand::FindRover, [](CTreeCommandSet& s) { s.rovers.OnFindRover(); });
    on(ECommand::ShowInGoogle, [](CTreeCommandSet& s) { s.rovers.OnShowInGoogle(); });
    // Moves.
    on(ECommand::MoveFirmUp, [](CTreeCommandSet& s) { s.groups.OnFirmMove(true); });
    // One method serves both directions: true moves up, false down. The moves of vehicles and
    // control point sets belong to the groups family too, not to rovers or controls.
    on(ECommand::MoveFirmDown, [](CTreeCommandSet& s) { s.groups.OnFirmMove(false); });
    on(ECommand::MoveRoverUp, [](CTreeCommandSet& s) { s.groups.OnRoverMove(true); });
    on(ECommand::MoveRoverDown, [](CTreeCommandSet& s) { s.groups.OnRoverMove(false); });
    on(ECommand::MoveCtrlPtSetUp, [](CTreeCommandSet& s) { s.groups.OnCtrlPtSetMove(true); });
    on(ECommand::MoveCtrlPtSetDown, [](CTreeCommandSet& s) { s.groups.OnCtrlPtSetMove(false); });
    // Vehicle groups.
    on(ECommand::FirmProperties, [](CTreeCommandSet& s) { s.groups.OnFirmProperties(); });
    on(ECommand::DeleteFirm, [](CTreeCommandSet& s) { s.groups.OnDeleteFirm(); });
    // History queries and segments.
    on(ECommand::NewHistory, [](CTreeCommandSet& s) { s.histories.OnRoverHistory(); });
    on(ECommand::HistoryProperties, [](CTreeCommandSet& s) { s.histories.OnHistoryProperties(); });
    on(ECommand::DeleteHistory, [](CTreeCommandSet& s) { s.histories.OnDeleteHistory(); });
    on(ECommand::GeocodeSegment, [](CTreeCommandSet& s) { s.histories.OnGeocodeSegment(); });
    // Control points, areas and their sets.
    on(ECommand::AddCtrlPt, [](CTreeCommandSet& s) { s.controls.OnAddCtrlPt(); });
    on(ECommand::AddCtrlArea, [](CTreeCommandSet& s) { s.controls.OnAddCtrlArea(); });
    on(ECommand::SortCtrlPts, [](CTreeCommandSet& s) { s.controls.OnSortCtrlPts(); });
    on(ECommand::DeleteCtrlPtSet, [](CTreeCommandSet& s) { s.controls.OnDeleteCtrlPtSet(); });
    on(ECommand::CtrlPtSetProperties, [](CTreeCommandSet& s) { s.controls.OnCtrlPtSetProperties(); });
    on(ECommand::DeleteCtrlPt, [](CTreeCommandSet& s) { s.controls.OnDeleteCtrlPt(); });
    on(ECommand::CtrlPtProperties, [](CTreeCommandSet& s) { s.controls.OnCtrlPtProperties(); });
    // Alarms and alarm sets.
    on(ECommand::AddAreaAlarm, [](CTreeCommandSet& s) { s.alarms.OnAddAreaAlarm(); });
    on(ECommand::AddTemperatureAlarm, [](CTreeCommandSet& s) { s.alarms.OnAddTemperatureAlarm(); });
    on(ECommand::AddButtonAlarm, [](CTreeCommandSet& s) { s.alarms.OnAddButtonAlarm(); });
    on(ECommand::DeleteAlarmSet, [](CTreeCommandSet& s) { s.alarms.OnDeleteAlarmSet(); });
    on(ECommand::DeleteAlarm, [](CTreeCommandSet& s) { s.alarms.OnDeleteAlarm(); });
    on(ECommand::AlarmProperties, [](CTreeCommandSet& s) { s.alarms.OnAlarmProperties(); });
    // Routes (route sets have no delete).
    on(ECommand::AddRoute, [](CTreeCommandSet& s) { s.routes.OnAddRoute(); });
    on(ECommand::RouteProperties, [](CTreeCommandSet& s) { s.routes.OnRouteProperties(); });
    on(ECommand::DeleteRoute, [](CTreeCommandSet& s) { s.routes.OnDeleteRoute(); });
}

void InstallTreePanel(COrvoApp& app)
{
    // Works on a copy of the factories and writes it back, so the other panes keep theirs; the
    // previous fnGps is replaced, not called.
    CMainFrame::CPaneFactories panes = app.GetPaneFactories();
    // Runs later, when the shell asks for the pane, so app is held by reference and must still
    // exist then. Each call makes a new panel with a command set of its own.
    panes.fnGps = [&app](QWidget* pParent) -> QWidget* {
        CGpsDlg* pDlg = CreateGpsDlg(app, pParent);
        // Registered before the panel is handed over, so the shell receives it with its commands
        // ready.
        InstallTreeCommands(*pDlg);
        return pDlg;
    };
    app.SetPaneFactories(panes);
}
