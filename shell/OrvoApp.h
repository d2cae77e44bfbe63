#pragma once
// The application object: what the running program holds (start directory, area, version, the
// workspace's map and tracking database, the update components, open alarm windows), the hooks
// the layers above fill in, and the accessors through which the shell and main find the tracking
// database, the tree panel, the document and the views. The layers above see it only as the
// IAppServices (IAutomationHost) main hands them. Each accessor answers nullptr while its object
// does not exist.

#include "AppServices.h"
#include "MainFrame.h"
#include "WebMapView.h"
#include "WorkspaceMap.h"
#include "service/OsmDataRun.h"
#include "service/UpdateCheck.h"
#include "UpdateInstaller.h"
#include "core/Time32.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CGpsRoverInfo;
class CGpsDb;
class CGeocoder;
class CGpsDlg;
class CGpsTimers;
class CGpsFirmInfo;
class CMapDb;
class COrvoDoc;
class COrvoView;
class CVectorMap;
class CGpsMapOverlays;
class CMainFrame;
class CTrailLengthSettings;
class QWidget;


class COrvoApp : public IAutomationHost
{
public:
    COrvoApp();
    ~COrvoApp() override;
    COrvoApp(const COrvoApp&) = delete;
    COrvoApp& operator=(const COrvoApp&) = delete;

    // The start-up steps; false ends the start (ExitInstance still runs). args: the arguments
    // after the program name.
    bool InitInstance(const QStringList& args);
    // Area title, "/dl n", "/DoMon n" with the sticky state of the last switch; the automation
    // switches are recorded.
    void ParseCommandLine(const QStringList& args);
    // The map's drawing as the settings have it: our own pixel writers, once a probe frame has
    // shown that they draw as the painter does here, or the painter alone.
    static void ChooseMapDrawing();
    // Names dictionary, map database, map model and tracking database of the area (an empty
    // title: "area3"). False when the workspace is not usable.
    bool OpenWorkspace(const QString& strTitle);
    // Takes the workspace down, saves the settings (only when they were loaded) and writes the
    // last log lines. Safe after a failed or partial start.
    int ExitInstance();
    // A signal or the session manager asks the program to end: the same way as Файл → Выход
    // (the main window closes and saves its layout, every event loop ends, then ExitInstance
    // saves the data files, the database and the settings). pszWhy goes to the log.
    void RequestExit(const char* pszWhy);
    bool IsExitRequested() const { return m_bExitRequested; }
    // The display went away under the running program, which ends right after (the window
    // system's library ends the process): what it holds is saved without the display, as an
    // orderly exit saves it (the vehicles' data files, the database unless the service keeps
    // it, the settings with the last view); the windows' layout is not. Nothing after
    // ExitInstance has run, and nothing twice.
    void SaveOnLostDisplay();
    bool OpenWorkspaceIn(const QString& strDir) override;
    void PackCrashFiles();
    // The update component table for a map kind (0, 1, 2; others as 0).
    void FillComponents(int nMapKind);
    // Starts the update check once per run; false when it was started before or there is none.
    bool StartCheckNewVersion();
    // What the update check prepared, installed; non-zero when the program is ending for the
    // updater (its main window is then closed).
    int OnNewVersion(const std::array<CUpdateComponent, 3>& components);
    // A program pushed by the service waits in "NewVer"; the same result.
    int OnNewProgram();
    // The "Orvo" tab's map view over the workspace's map.
    COrvoView* CreateMapView(QWidget* pParent);
    // "Карта в оттенках серого": the grey scheme on or off.
    void OnGrayscaleMap();
    // "Настройки ..." and "О программе": run through the hooks below.
    void OnSettings();
    void OnAppAbout();
    // Settings the running program takes at once after they changed: the wheel direction of the
    // map view and the thinning of the web tabs' histories.
    void ApplySettings() override;
    // The settings record's values (theSettings), its save and its service context.
    CSettingsValues GetSettings() const override;
    void SetSettings(const CSettingsValues& values) override;
    bool SaveSettings() override;
    CServiceContext GetServiceContext() const override;
    // The area files: "<start dir>/<title>.<ext>".
    QString AreaFile(const char* ext) const override;
    // The web-map tabs' views and the hook that hands them the settings.
    CWebTabs& GetWebTabs() override { return m_webTabs; }
    // WM_GPS_UPDATE_MARKERS to both registered web views, each a queued call of its own; nothing
    // without a tracking database. PostToGpsWindows sends 2, after edits of vehicles, controls
    // or routes; new positions send 1.
    void PostUpdateMarkers(int nType);
    void PostToGpsWindows() override { PostUpdateMarkers(2); }

    // The dialogs and commands the layers above the shell fill in (AppServices.h), and how the
    // updater is started (tests replace it; QProcess::startDetached when unset).
    using StartUpdaterHook = std::function<bool(const QString& program, const QStringList& args, const QString& dir)>;
    const CAppHooks& GetHooks() const { return m_hooks; }
    void SetHooks(const CAppHooks& hooks) { m_hooks = hooks; }
    void SetStartUpdaterHook(StartUpdaterHook fn) { m_fnStartUpdater = std::move(fn); }
    // The contents of the panes and tabs the layers above the shell provide; the tree panel is
    // the shell's own from the start (the layers above wrap it), and InitInstance fills in the
    // shell's own where one is missing.
    const CMainFrame::CPaneFactories& GetPaneFactories() const { return m_paneFactories; }
    void SetPaneFactories(const CMainFrame::CPaneFactories& panes) { m_paneFactories = panes; }
    const CMyTabView::CViewFactories& GetViewFactories() const { return m_viewFactories; }
    void SetViewFactories(const CMyTabView::CViewFactories& views) { m_viewFactories = views; }
    // The alarm windows: the open one of a node, opening or raising it (the tracking database's
    // alarm handler), and the entry a closing window removes.
    QWidget* FindAlarmWarning(const CGpsRoverInfo* pNode) const;
    void ShowAlarmWarning(CGpsRoverInfo* pNode, CTime32 tAlarm);
    void RemoveAlarmWarning(uint32_t nId, bool bRover) override;
    const CGpsRoverInfo* GetReportedRover() const override
    {
        return m_hooks.fnReportedRover ? m_hooks.fnReportedRover() : nullptr;
    }
    // The open alarm windows by node id, of vehicles (bRover) or of every other node kind.
    const QHash<uint32_t, QPointer<QWidget>>& GetAlarmWarnings(bool bRover) const
    {
        return bRover ? m_mapRoverAlarms : m_mapPhoneAlarms;
    }

    // What the command line set: the debug level and the switches.
    uint32_t GetDebugLevel() const { return m_nDebugLevel; }
    bool IsRunEmbedded() const { return m_bRunEmbedded; }
    bool IsRunAutomated() const { return m_bRunAutomated; }
    bool IsUnregister() const { return m_bUnregister; }
    bool IsDoMon() const { return m_bDoMon; }

    uint32_t GetDictVersion() const { return m_dwDictVersion; }
    // The start directory, without a trailing separator (OpenWorkspace opens the area in it).
    const QString& GetStartDir() const override { return m_strStartDir; }
    void SetStartDir(const QString& strDir) { m_strStartDir = strDir; }
    const QString& GetAreaTitle() const { return m_strAreaTitle; }
    // "%d.%d.%d.%d", empty without version information.
    const QString& GetVersion() const override { return m_strVersion; }

    // The workspace's objects, owned here; null while the workspace is closed.
    CMapDb* GetMapDb() const override { return m_pMapDb.get(); }
    CGeocoder* GetGeocoder() const override { return m_pGeocoder.get(); }
    CVectorMap* GetVectorMap() const override { return m_pVectorMap.get(); }
    CGpsMapOverlays* GetMapOverlays() const { return m_pMapOverlays.get(); }
    CGpsDb* GetGpsDb() const override { return m_pGpsDb.get(); }
    CGpsFirmInfo* GetAppendedFiles() const override { return m_pAppendedFiles.get(); }
    // The update rows of the open area (the update check marks what it prepared in them).
    const std::array<CUpdateComponent, 3>& GetComponents() const { return m_components; }
    // The update check and the tile-archive run, once made.
    const CUpdateCheck* GetUpdateCheck() const { return m_pUpdateCheck.get(); }
    const COsmDataRun* GetOsmRun() const { return m_pOsmRun.get(); }
    // The tile-archive run over the tracking database's session, made at its first start;
    // nothing without a database.
    void StartOsmThread();
    // The periodic work, made for the first tree panel that asks for it.
    CGpsTimers& GetGpsTimers();

    // The main window, the document and the tree panel register themselves when they are
    // created and unregister when they go (the slot is cleared only when it holds the caller).
    // The first tree panel stays the application's.
    CMainFrame* GetMainWnd() const override { return m_pMainWnd; }
    void RegisterMainWnd(CMainFrame* pFrame) { m_pMainWnd = pFrame; }
    void UnregisterMainWnd(const CMainFrame* pFrame);
    COrvoDoc* GetOrvoDoc() const override { return m_pDoc; }
    void RegisterDoc(COrvoDoc* pDoc) { m_pDoc = pDoc; }
    void UnregisterDoc(const COrvoDoc* pDoc);
    CGpsDlg* GetGpsDlg() const override { return m_pGpsDlg; }
    void RegisterGpsDlg(CGpsDlg* pDlg);
    void UnregisterGpsDlg(const CGpsDlg* pDlg);
    // The "Orvo" tab's view, with or without the document (GetMapView answers only with both).
    COrvoView* GetOrvoView() const { return m_pMapView; }
    COrvoView* GetMapView() const override { return m_pDoc ? m_pMapView : nullptr; }

private:
    friend struct COrvoAppTestAccess;

    // Destroys the workspace's objects in the order their references need.
    void CloseWorkspace();
    // The update check over the open area's component table, and the engine's download and
    // notice of a program the service pushes; made when the workspace opens.
    void SetUpUpdates();

    // The installer of what the update check prepared, over this application's directory,
    // area, hooks and database; the main window closes when the program ends for the updater.
    void ConfigureInstaller(CUpdateInstaller& installer);
    int CloseForUpdater(int nResult);
    // The last of both ends (ExitInstance, SaveOnLostDisplay): the settings saved and written
    // out, and the log's closing lines.
    void SaveSettingsAtEnd();

    CAppHooks m_hooks;
    StartUpdaterHook m_fnStartUpdater;
    CMainFrame::CPaneFactories m_paneFactories;
    CMyTabView::CViewFactories m_viewFactories;

    uint32_t m_nDebugLevel = 0;
    bool m_bRunEmbedded = false;   // "Embedding"
    bool m_bRunAutomated = false;  // "Automation"
    bool m_bUnregister = false;    // "Unregserver", "Unregister"
    bool m_bStarted = false;       // InitInstance reached its end
    bool m_bExitRequested = false; // RequestExit ran: no event loop is to start any more
    bool m_bSavedAtEnd = false;    // ExitInstance or SaveOnLostDisplay ran

    uint32_t m_dwDictVersion = 0;
    QString m_strStartDir;
    QString m_strAreaTitle;
    QString m_strVersion;
    bool m_bDoMon = true;   // false keeps the tracking engine from starting
    // Installed for the history layer before the database is made; outlives the database.
    std::unique_ptr<CTrailLengthSettings> m_pTrailLengths;
    std::unique_ptr<CMapDb> m_pMapDb;
    // The reverse geocoder of the user's mode; the vehicles' map objects name their segments
    // with it, so it outlives them.
    std::unique_ptr<CGeocoder> m_pGeocoder;
    VectorMapPtr m_pVectorMap;
    // The map model's overlays as the tracking database's nodes reach them; the database goes
    // before them and the map model, as its nodes remove their map objects when they go.
    std::unique_ptr<CGpsMapOverlays> m_pMapOverlays;
    std::unique_ptr<CGpsDb> m_pGpsDb;
    std::unique_ptr<CGpsFirmInfo> m_pAppendedFiles;
    QPointer<CMainFrame> m_pMainWnd;
    std::array<CUpdateComponent, 3> m_components;
    uint32_t m_dwVersionMS = 0;
    uint32_t m_dwVersionLS = 0;
    // Open alarm windows by node id; an entry clears itself when its window goes.
    QHash<uint32_t, QPointer<QWidget>> m_mapRoverAlarms;  // vehicles
    QHash<uint32_t, QPointer<QWidget>> m_mapPhoneAlarms;  // every other node kind
    // The tile-archive run and the update check, once started; both end before the tracking
    // database whose lock and session they use.
    std::unique_ptr<COsmDataRun> m_pOsmRun;
    std::unique_ptr<IUpdateSessionSource> m_pUpdateSessions;
    std::unique_ptr<CUpdateCheck> m_pUpdateCheck;

    // The periodic work (lamp, save round, update check, engine start, tile downloads), made
    // with the tree panel that does it.
    std::unique_ptr<CGpsTimers> m_pGpsTimers;
    // Set by the objects themselves when they are created and cleared when they go.
    CGpsDlg* m_pGpsDlg = nullptr;
    COrvoDoc* m_pDoc = nullptr;
    COrvoView* m_pMapView = nullptr;  // the "Orvo" tab's view
    CWebTabs m_webTabs;
};

// Creates the first vehicle group from the first-login dialog's answer, as the first start does.
void RegisterFirstVehicle(CGpsDb& db, const CFirstLoginAnswer& answer);

// The application object the shell's windows find (AppInstance.h): the program's global objects
// set it, tests set their own.
void SetApp(COrvoApp* pApp);
