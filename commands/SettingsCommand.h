#pragma once
// The application's commands "Настройки ..." and "О программе", handed to the shell's menus
// through the application object's hooks.

#include <QString>

struct CAppHooks;
class IAppServices;
class QWidget;

// The settings and About hooks over the application's services, which must outlive them. Before
// the application makes its main window.
void InstallAppCommands(CAppHooks& hooks, IAppServices& services);

// The settings sheet and what its OK changes: the connection, the sharing (with a reload of the
// tracking database), the map options, photo size, grey printing; the settings are saved.
void RunSettingsCommand(IAppServices& services);
// The About box with the program's version and start directory.
void RunAboutBox(const QString& strVersion, const QString& strStartDir, QWidget* pParent);
