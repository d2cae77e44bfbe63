#pragma once
// The tree panel (pane 102): the tracking database shown as one tree, the window through which
// the tracking engine's steps reach the UI thread, the pacer of the periodic work (connection
// lamp, data-file saves, update check, engine start, tile downloads) and the command target of
// the tree's and the map objects' popups. Items refer to the database's nodes (never owned).
//
// What belongs to other windows (report layout, map view, web maps, status bar, message boxes,
// opening a file on the desktop, popups) goes through hooks set with defaults from the running
// application; tests replace them. UI thread only.

#include "core/Time32.h"
#include "ui/TreeCursor.h"
#include "overlays/MapObjectMenu.h"
#include "overlays/OverlayMapView.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <map>

class CAnimateHistDlg;
class CConIndStatic;
class CGpsDb;
class CGpsNode;
class CGpsRoverInfo;
class CGpsTreeObserver;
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

// Menu 138's popups, by position.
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

    CMapController* pController = nullptr;
    std::function<void()> fnChanged;  // overlays redrawn, view invalidated
};

class CGpsDlg : public QWidget, public IMapObjectMenuTarget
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

    CHooks m_hooks;
    int m_nDebugLevel = 0;   // "/dl"
    QString m_strStartDir;   // where the maintenance files go

    // Filling.
    void FillTree();
    void ClearTree();
    void FillGroupItems(const CTreeCursor& groupItem, CGpsNode* pGroup);
    void FillRoverHistoryItems(const CTreeCursor& roverItem, CGpsNode* pRover);
    void FillCtrlPtItems(const CTreeCursor& setItem, CGpsNode* pSet);
    void FillAlarmItems(const CTreeCursor& setItem, CGpsNode* pSet);
    void FillRouteItems(const CTreeCursor& setItem, CGpsNode* pSet);
    CTreeCursor FindNodeItem(const CGpsNode* pNode, const CTreeCursor& start = {}, bool bRecursive = false);
    // nKind 1: a vehicle's or tracker's map object (IRoverVisObject); 3: a control's
    // (IControlVisObject).
    CTreeCursor FindNodeItemEx(int nKind, const void* pObject, const CTreeCursor& start = {}, bool bRecursive = true);
    void UpdateRoverItem(const CTreeCursor& roverItem);
    void ShowRover(const CTreeCursor& item, bool bShow);
    void ToggleRoverCheck(const CTreeCursor& item, bool bShow);
    void ShowRoverItem(CGpsNode* pNode, bool bShow);
    void HideHistory(const CTreeCursor& historyItem);
    void SetControlCheck(const CTreeCursor& item, int nCheck);
    void SetRouteCheck(const CTreeCursor& item, int nCheck);
    static int GetNodeImage(const CGpsNode* pNode);
    // The node an item shows; for a segment item null once its vehicle's segment list was
    // replaced (a new query, segmentation or cleared history) since the item was filled.
    static CGpsNode* NodeOf(const CTreeCursor& item);
    // A segment item that names no segment any more gets its vehicle's items filled again
    // (the item itself goes); true then, and the caller drops what the item was used for.
    bool RefillIfStale(const CTreeCursor& item);
    // The label text shown as an item's tip, at most 79 characters.
    static QString GetItemTip(const CTreeCursor& item);

    // Engine and map messages.
    int OnGpsSyncDone() { return 0; }
    int OnGpsEngineRestart();
    // wParam 1 vehicle or tracker object, 2 control object.
    int OnSelectNode(int wParam, const void* pObject);
    // The map objects' right button (IMapObjectMenuTarget): the object may be the tooltip's
    // copy, so vehicles are found by their id and controls by their node.
    int SelectMapObjectNode(int nKind, const CVisObject* pObject) override;
    bool TrackMapObjectPopup(int nMenu, int nPopup, const QPoint& ptScreen) override;
    // "Анимация...": the history player on the current history query.
    void OnAnimateHistory();
    // A click on a segment's label: its markers on the map, which shows the segment when it
    // is not in view already.
    void OnSegmentClick(const CTreeCursor& item);
    // "Копировать координаты" (vehicles): the point selected on the vehicle's map object,
    // latitude;longitude with seven decimals and decimal commas, on the clipboard.
    QString OnCopyCoordinates();
    // The vector map view of the moment, or null.
    IOverlayMapView* MapView();
    int OnRestartOsmTimer();
    void OnTimer(int nId);
    // The engine's step 3 as the panel runs it: false (nothing merged) while the report layout
    // is shown, a command is busy or the account is not shared.
    bool CanMergeAccount();

    // Clicks and commands.
    // A click at a point of the tree's viewport; returns 1 when the control must not toggle.
    int OnTreeClick(const QPoint& pt);
    void OnTreeCheckClick(const CTreeCursor& item);
    void OnTreeDblClk(const QPoint& pt);
    void OnTreeRClick(const QPoint& pt);
    void OnTreeSelChanged();
    void OnToolMenu();
    // The popup of a kind (null for none), built whole; items without a command are disabled.
    QMenu* CreatePopup(int nPopup, bool bWithDebug);
    static int PopupOfKind(int nKind);
    // Runs a command of the panel; false when it has none.
    bool OnCommand(int nId);
    bool HasCommand(int nId) const { return m_commands.count(nId) != 0; }
    // Later commands register themselves here.
    void SetCommand(int nId, std::function<void()> fn) { m_commands[nId] = std::move(fn); }
    void OnShowAllRovers();
    void OnHideAllRovers();
    void OnShowActiveRovers();
    void OnShowFuelRovers();
    void OnSortFirms();
    // The add commands refuse a tracker number the account already holds (as a vehicle or as
    // a personal tracker): the engine and the data files know a tracker by its number alone.
    // True (and a message) when nId is taken.
    bool RefuseDuplicateTracker(uint32_t nId);
    // Maintenance commands.
    void OnDebugDumpRoverFile();
    void OnDebugDumpFuel();
    void OnDebugCureRoverFile();
    void OnDebugCheckAllRovers();

    // Drag and drop.
    int CanDrag(const CTreeCursor& item);
    bool CanDrop(const CTreeCursor& target);
    bool DropItem();
    bool BeginDrag(const CTreeCursor& item);
    void DragMove(const QPoint& ptViewport);
    void EndDrag();

    CTreeCtrlEx* GetTree() const { return m_tree; }
    CConIndStatic* GetConInd() const { return m_conInd; }
    QToolButton* GetMenuButton() const { return m_btnMenu; }
    QTimer* GetTimer(int nId) const;

    CTreeCursor m_curItem;
    bool m_bMenuShown = false;
    bool m_bDragging = false;
    CTreeCursor m_dragItem;
    CTreeCursor m_dropItem;

    // Wide enough for the lamp's longest caption beside the buttons and for the tree's widest
    // item (its group names).
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    CGpsDb* Db() const;
    std::unique_ptr<IOverlayMapView> m_pMapView;
    bool ReportLayout() const;
    void LeaveReportIfShowing(const CTreeCursor& item);
    void MapChanged(bool bErase);
    void UpdateMarkers(int n);
    void StatusText(const QString& text);
    void MessageBox(const QString& text);
    CTime32 Now() const;
    void SetTimer(int nId, int nMs);
    void KillTimer(int nId);
    void SetGroupCheckFromChildren(const CTreeCursor& groupItem);
    void SetItemCheckFromChildItems(const CTreeCursor& setItem);
    template <class TFill> void FillChildren(const CTreeCursor& parentItem, CGpsNode* pParent, TFill&& each);
    void ShowRoversBy(bool bPhones, const std::function<bool(CGpsRoverInfo*)>& show, int* pShown, int* pPhones,
                      bool bAggregate);
    CGpsRoverInfo* CurRover(bool bVehicleOnly) const;
    bool WriteDebugFile(const QString& name, const std::function<void(class CDumpContext&)>& fill);
    void DoLayout();

    CGpsDb* m_pDb;
    CTreeCtrlEx* m_tree = nullptr;
    std::unique_ptr<CGpsTreeObserver> m_pObserver;  // the database's node observer
    CConIndStatic* m_conInd = nullptr;
    QPushButton* m_btnReports = nullptr;
    QToolButton* m_btnMenu = nullptr;
    std::map<int, QTimer*> m_timers;
    std::map<int, std::function<void()>> m_commands;
    QPoint m_ptPress;
    CTreeCursor m_pressItem;
    bool m_bInit = false;

    static int s_nBusy;
};

// The first tick of timer 4 in this process has passed (the engine starts on the next one).
void ResetGpsDlgFirstTick();

// The panel of the running program, with the application's update check and tile downloads.
CGpsDlg* CreateGpsDlg(COrvoApp& app, QWidget* pParent);
