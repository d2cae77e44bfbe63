#pragma once
// The program's wiring of the web-map tabs: the "OSM" and "Yandex" views from the tab view's
// factories, each over the configuration the settings give.

class COrvoApp;

// Sets the factories of the web tabs (main calls it once, before the start).
void InstallWebViews(COrvoApp& app);
// Before the application object exists: what QtWebEngine needs of the process.
void PrepareWebEngine();
