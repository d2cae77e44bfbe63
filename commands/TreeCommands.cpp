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
    auto p = std::make_shared<CTreeCommandSet>(panel);
    auto on = [&panel, p](int nId, void (*fn)(CTreeCommandSet&)) { panel.SetCommand(nId, [p, fn] { fn(*p); }); };

    // New groups and sets.
    on(32783, [](CTreeCommandSet& s) { s.groups.OnNewFirm(); });
    on(32860, [](CTreeCommandSet& s) { s.groups.OnNewPhoneSet(); });
    on(32797, [](CTreeCommandSet& s) { s.groups.OnNewCtrlPtSet(); });
    on(32842, [](CTreeCommandSet& s) { s.groups.OnNewAlarmSet(); });
    on(32872, [](CTreeCommandSet& s) { s.groups.OnNewRouteSet(); });
    // Vehicles and trackers.
    on(32771, [](CTreeCommandSet& s) { s.rovers.OnAddRover(); });
    on(32866, [](CTreeCommandSet& s) { s.rovers.OnAddPhone(); });
    on(32775, [](CTreeCommandSet& s) { s.rovers.OnRoverProperties(); });
    on(32776, [](CTreeCommandSet& s) { s.rovers.OnRemoveRover(); });
    on(32803, [](CTreeCommandSet& s) { s.rovers.OnFindRover(); });
    on(32785, [](CTreeCommandSet& s) { s.rovers.OnShowInGoogle(); });
    // Moves.
    on(32811, [](CTreeCommandSet& s) { s.groups.OnFirmMove(true); });
    on(32812, [](CTreeCommandSet& s) { s.groups.OnFirmMove(false); });
    on(32781, [](CTreeCommandSet& s) { s.groups.OnRoverMove(true); });
    on(32782, [](CTreeCommandSet& s) { s.groups.OnRoverMove(false); });
    on(32857, [](CTreeCommandSet& s) { s.groups.OnCtrlPtSetMove(true); });
    on(32858, [](CTreeCommandSet& s) { s.groups.OnCtrlPtSetMove(false); });
    // Vehicle groups.
    on(32773, [](CTreeCommandSet& s) { s.groups.OnFirmProperties(); });
    on(32790, [](CTreeCommandSet& s) { s.groups.OnDeleteFirm(); });
    // History queries and segments.
    on(32774, [](CTreeCommandSet& s) { s.histories.OnRoverHistory(); });
    on(32779, [](CTreeCommandSet& s) { s.histories.OnHistoryProperties(); });
    on(32778, [](CTreeCommandSet& s) { s.histories.OnDeleteHistory(); });
    on(32869, [](CTreeCommandSet& s) { s.histories.OnGeocodeSegment(); });
    // Control points, areas and their sets.
    on(32798, [](CTreeCommandSet& s) { s.controls.OnAddCtrlPt(); });
    on(32813, [](CTreeCommandSet& s) { s.controls.OnAddCtrlArea(); });
    on(32854, [](CTreeCommandSet& s) { s.controls.OnSortCtrlPts(); });
    on(32805, [](CTreeCommandSet& s) { s.controls.OnDeleteCtrlPtSet(); });
    on(32799, [](CTreeCommandSet& s) { s.controls.OnCtrlPtSetProperties(); });
    on(32802, [](CTreeCommandSet& s) { s.controls.OnDeleteCtrlPt(); });
    on(32800, [](CTreeCommandSet& s) { s.controls.OnCtrlPtProperties(); });
    // Alarms and alarm sets.
    on(32844, [](CTreeCommandSet& s) { s.alarms.OnAddAreaAlarm(); });
    on(32867, [](CTreeCommandSet& s) { s.alarms.OnAddTemperatureAlarm(); });
    on(32870, [](CTreeCommandSet& s) { s.alarms.OnAddButtonAlarm(); });
    on(32846, [](CTreeCommandSet& s) { s.alarms.OnDeleteAlarmSet(); });
    on(32848, [](CTreeCommandSet& s) { s.alarms.OnDeleteAlarm(); });
    on(32850, [](CTreeCommandSet& s) { s.alarms.OnAlarmProperties(); });
    // Routes (route sets have no delete).
    on(32873, [](CTreeCommandSet& s) { s.routes.OnAddRoute(); });
    on(32877, [](CTreeCommandSet& s) { s.routes.OnRouteProperties(); });
    on(32876, [](CTreeCommandSet& s) { s.routes.OnDeleteRoute(); });
}

void InstallTreePanel(COrvoApp& app)
{
    CMainFrame::CPaneFactories panes = app.GetPaneFactories();
    panes.fnGps = [&app](QWidget* pParent) -> QWidget* {
        CGpsDlg* pDlg = CreateGpsDlg(app, pParent);
        InstallTreeCommands(*pDlg);
        return pDlg;
    };
    app.SetPaneFactories(panes);
}
