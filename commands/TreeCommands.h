#pragma once
// The context commands of the tree panel that live in this folder, registered on a panel with
// CGpsDlg::SetCommand: creating groups and sets, the commands on vehicles, trackers and vehicle
// groups, and moving items. The program registers them on its panel when the main frame makes
// it; tests on a panel of their own.
//
// Further command families add a line to InstallTreeCommands (TreeCommands.cpp) with a class of
// their own built on CTreeCommandFrame.

#include "shell/MainFrame.h"

class CGpsDlg;
class IAppServices;

// Registers every command of this folder on the panel; the commands live as long as the panel.
// pServices: the application's workspace, windows and settings (null: none), which must outlive
// the panel.
void InstallTreeCommands(CGpsDlg& panel, IAppServices* pServices);
// Puts these commands on the tree panel that panes.fnGps makes (the shell's; without a panel
// factory nothing), over the application's services, which must outlive the panel. Before the
// application makes its main window.
void InstallTreePanel(CMainFrame::CPaneFactories& panes, IAppServices& services);
