#pragma once
// The tree panel (a pane of the main window): the connection lamp, the report and menu buttons
// and the tracking tree, made of four parts with a job each: the tree view (GpsTreeView.h), the
// node commands and popups (GpsNodeCommands.h), the engine's and the map objects' relay
// (GpsEngineRelay.h) and the application's timers (GpsTimers.h), which the panel lends its lamp,
// hooks and database.
//
// What belongs to other windows (report layout, map view, web maps, status bar, message boxes,
// opening a file on the desktop, popups) goes through hooks set with defaults from the running
// application; tests replace them. UI thread only.

#include "core/Time32.h"
#include "overlays/OverlayMapView.h"
#include "shell/CommandIds.h"
#include "shell/GpsTimers.h"
#include "ui/TreeCursor.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class CAnimateHistDlg;
class CConIndStatic;
class CGpsDb;
class CGpsEngineRelay;
class CGpsNodeCommands;
class CGpsTreeView;
class COrvoApp;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

// Numbers of the engine and map messages where something outside the process could see them;
// inside they are plain calls.
enum : int
{
    WM_GPS_SYNC_DONE = 1027,
    WM_GPS_SYNC_CALL = 1028,
    WM_GPS_ENGINE_RESTART = 1029,
    WM_GPS_SELECT_NODE = 1030,
    WM_GPS_UPDATE_MARKERS = 1031,
    WM_GPS_RESTART_OSM_TIMER = 1032,
};

// The tree's popup menus, by position.
enum : int
{
    POPUP_FIRM = 0, POPUP_ROVER = 1, POPUP_HISTORY = 2, POPUP_NONE = 3, POPUP_DEBUG = 4, POPUP_CTRLPTSET = 5,
    POPUP_CTRLPT = 6, POPUP_MAP = 7, POPUP_PHOTOWND = 8, POPUP_ALARMSET = 9, POPUP_ALARM = 10, POPUP_ALARMDB = 11,
    POPUP_PHONESET = 12, POPUP_TRAJSEGMENT = 13, POPUP_ROUTESET = 14, POPUP_ROUTE = 15,
};

class CMapController;

// The vector map view's controller as the overlays' users see it.
class CControllerMapView : public IOverlayMapView
{
public:
    CMapRect GetViewRect() const override;
    void ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo) override;
    CMapRect LimitZoomOut(const CMapRect& rc) const override;

    CMapController* pController = nullptr;
    std::function<void()> fnChanged;  // overlays redrawn, view invalidated
};

class CGpsDlg : public QWidget
{
    Q_OBJECT
public:
    // A command that keeps a node across a dialog or a pumped loop holds one of these: engine
    // steps that would change the model (the account merge) wait until the last one goes, and
    // the command finds its node again by id afterwards.
    class CBusyMark
    {
    public:
        CBusyMark() { ++s_nBusy; }
        ~CBusyMark() { --s_nBusy; }
        CBusyMark(const CBusyMark&) = delete;
        CBusyMark& operator=(const CBusyMark&) = delete;
    };
    static bool IsBusy() { return s_nBusy > 0; }

    // What the panel needs of the windows around it; unset members use the running application.
    struct CHooks
    {
        std::function<bool()> fnIsReportLayout;
        std::function<void()> fnHideReportLayout;
        // The report pane's current vehicle item (empty without one).
        std::function<CTreeCursor()> fnReportVehicleItem;
        // A segment's check box changed while the report layout is shown (the report pane
        // mirrors it when the segment belongs to its history).
        std::function<void(const CTreeCursor& segmentItem, int nCheck)> fnSyncSegmentCheck;
        std::function<void(const QString&)> fnStatusText;       // pane 0 of the status bar
        std::function<void(const QString&)> fnMessageBox;       // application title as caption
        std::function<bool(const QString&)> fnOpenFile;         // the desktop's "open"
        std::function<void(QMenu*, const QPoint&)> fnTrackPopup;  // shows a popup (exec)
        std::function<void(bool bErase)> fnMapChanged;          // overlays redrawn, map view invalidated
        std::function<void(int)> fnUpdateMarkers;               // WM_GPS_UPDATE_MARKERS to the web maps
        std::function<void()> fnStartCheckNewVersion;
        std::function<void()> fnStartOsmThread;
        std::function<bool()> fnSharedAccount;                  // the settings' shared-account switch
        std::function<CTime32()> fnNow;
        // Runs the history player (modal by default).
        std::function<void(CAnimateHistDlg&)> fnRunPlayer;
        // The vector map view (null: none).
        std::function<IOverlayMapView*()> fnMapView;
    };

    // pDb: the tracking database (null: the application's); it must outlive the panel.
    explicit CGpsDlg(CGpsDb* pDb = nullptr, QWidget* pParent = nullptr);
    ~CGpsDlg() override;

    // Builds the panel: image lists, timers, the tree, the engine's hooks. False without a
    // tracking database.
    bool OnInitDialog();
    // What the panel saves when it goes: every vehicle's data file, and the database unless
    // the service keeps it (a shared account). Nothing before OnInitDialog has run.
    void SaveData();

    CHooks m_hooks;
    int m_nDebugLevel = 0;   // "/dl"
    QString m_strStartDir;   // where the maintenance files go

    // The panel's parts: the tree (filling, checks, drag and drop), the commands and popups,
    // and the engine's and the map objects' way in.
    CGpsTreeView& View() const { return *m_pView; }
    CGpsNodeCommands& Commands() const { return *m_pCommands; }
    CGpsEngineRelay& Relay() const { return *m_pRelay; }

    // A character typed on the tree: while an item is current it leaves the report layout.
    void OnChar(QChar ch);

    // Runs a command of the panel; false when it has none. Later commands register themselves
    // with SetCommand.
    bool OnCommand(ECommand command);
    bool HasCommand(ECommand command) const;
    void SetCommand(ECommand command, std::function<void()> fn);
    // The timers by their numbers (GpsTimers.h).
    QTimer* GetTimer(int nId) const;
    void OnTimer(int nId);

    CTreeCtrlEx* GetTree() const { return m_tree; }
    CConIndStatic* GetConInd() const { return m_conInd; }
    QToolButton* GetMenuButton() const { return m_btnMenu; }
    // Disabled until the report commands enable it and take its clicks.
    QPushButton* GetReportsButton() const { return m_btnReports; }
    // The vector map view of the moment, or null.
    IOverlayMapView* MapView();
    // The map objects changed: overlays drawn again, the map view invalidated.
    void MapChanged(bool bErase);

    // What the tree commands of the dialogs use as well: the database (null: none), the report
    // layout, the web maps' redraw and the panel's message box.
    CGpsDb* Db() const;
    bool ReportLayout() const;
    void LeaveReportIfShowing(const CTreeCursor& item);
    void UpdateMarkers(int n);
    void MessageBox(const QString& text);

    // Wide enough for the lamp's longest caption beside the buttons and for the tree's widest
    // item (its group names).
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    friend class CGpsTreeView;
    friend class CGpsNodeCommands;
    friend class CGpsEngineRelay;
    friend class CGpsTimers;

    // The selected control point or area changed (its mark is drawn with the map).
    void MapSelectionChanged();
    void StatusText(const QString& text);
    CTime32 Now() const;
    // The tool button takes no new click for a moment after its menu closed.
    void StartMenuGuard();
    void DoLayout();

    CGpsDb* m_pDb;
    std::unique_ptr<IOverlayMapView> m_pMapView;
    CTreeCtrlEx* m_tree = nullptr;
    CConIndStatic* m_conInd = nullptr;
    QPushButton* m_btnReports = nullptr;
    QToolButton* m_btnMenu = nullptr;
    std::unique_ptr<CGpsTreeView> m_pView;
    std::unique_ptr<CGpsNodeCommands> m_pCommands;
    std::unique_ptr<CGpsEngineRelay> m_pRelay;
    std::unique_ptr<CGpsTimers> m_pOwnTimers;  // without an application object
    QPointer<CGpsTimers> m_pTimers;            // the application's, else m_pOwnTimers
    bool m_bInit = false;

    static int s_nBusy;
};

// The panel of the running program, with the application's update check and tile downloads.
CGpsDlg* CreateGpsDlg(COrvoApp& app, QWidget* pParent);
