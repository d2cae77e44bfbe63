#pragma once
// The running application object as the shell's own windows find it (the tree panel, the main
// frame, the tab view, the web-map helpers), and its workspace's objects through it; set with
// SetApp (OrvoApp.h). Only the shell includes this header: the layers above take what they use
// through the IAppServices that main hands them.

class CGpsDb;
class CGpsDlg;
class COrvoApp;
class COrvoDoc;
class COrvoView;

// nullptr outside main and in tests that set none.
COrvoApp* GetApp();

// The application's objects; nullptr without the application or the object.
CGpsDb* GetGpsDb();
CGpsDlg* GetGpsDlg();
COrvoDoc* GetOrvoDoc();
// Only with the document (the views belong to it).
COrvoView* GetMapView();
