#pragma once
// Puts the small controls of this layer where the layers below ask for them: the scrolling
// message line of the main frame's status bar and the icon buttons of the history player.

#include "shell/MainFrame.h"

// The scroll pane's factory into panes, for the main window the application makes; the player's
// buttons at once.
void InstallControlHooks(CMainFrame::CPaneFactories& panes);
