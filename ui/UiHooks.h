#pragma once
// What the layers below ui/ show through the hooks core declares: message boxes
// (ShowCoreMessageBox), progress windows (OpenProgressWindow) and the wait cursor of a busy scope
// (CBusyScope). The application installs them once, before anything may show one.

void InstallUiHooks();
// Takes them back: from then on nothing below the UI opens a window, pumps events or changes
// the cursor (a save after the display has gone, when any call to the window system ends the
// process).
void WithdrawUiHooks();
