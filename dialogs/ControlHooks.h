#pragma once
// Puts the small controls of this layer where the layers below ask for them: the scrolling
// message line of the main frame's status bar and the icon buttons of the history player.

class COrvoApp;

// Before the application makes its main window.
void InstallControlHooks(COrvoApp& app);
