#pragma once
// What the layers below ui/ show through the hooks core declares: message boxes
// (ShowCoreMessageBox), progress windows (OpenProgressWindow) and the wait cursor of a busy scope
// (CBusyScope). The application installs them once, before anything may show one.

void InstallUiHooks();
