#pragma once
// The program's wiring of the web-map tabs: the "OSM" and "Yandex" views from the tab view's
// factories, each over the configuration the settings give. A browser engine that cannot run
// here costs the web tabs only: they explain why and the program goes on.

#include "shell/MyTabView.h"
#include "shell/WebMapView.h"

#include <QString>

class CGoogleView;
class CYandexView;
class IAppServices;

// Sets the factories of the web tabs and the hook that hands the views the settings (main calls
// it once, before the start, with the application's factories and services); each view the
// factories make registers itself with the services' web tabs. The services must outlive the
// views.
void InstallWebViews(CMyTabView::CViewFactories& views, IAppServices& services);
// The views the tabs made, with the document: absent while their tab is off.
CGoogleView* GetGoogleView(IAppServices& services);
CYandexView* GetYandexView(IAppServices& services);
// Before the application object exists: what QtWebEngine needs of the process.
void PrepareWebEngine();

// Why the browser engine cannot start in this process, for the user (empty: it can). Run as
// root, the engine ends the whole process unless its sandbox is switched off by the user (the
// engine's own flags variable or switch); the program never switches it off by itself. Without
// its helper program the engine ends the process too.
QString WebEngineBlocker();
// The engine's helper program where the engine would find it, or empty when it is missing.
QString WebEngineHelperPath();
QString WebEngineHelperName();
// Whether the process runs as root and whether the user switched the engine's sandbox off
// (QTWEBENGINE_CHROMIUM_FLAGS or the program's arguments with --no-sandbox, or
// QTWEBENGINE_DISABLE_SANDBOX); the parts of WebEngineBlocker, for the tests.
bool WebEngineRunsAsRoot();
bool WebEngineSandboxSwitchedOff();
