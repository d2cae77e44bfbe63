#pragma once
// The main window: menu bar, status bar with a scrolling text pane, the tabbed view area, and
// three docking panes, the search pane, the tree panel and the report pane.
// A pane's content is made the first time the pane is shown. Auto-hidden panes sit as buttons
// on a bar at the left edge; a click slides the pane out over the view area, a second click
// (or pinning it) takes it back. Two arrangements are kept by name in the profile:
// "NormalLayout" and "ReportLayout". The command-bar theme (0, 1, 2, 3, 7) is a style sheet.
// The status bar ends with the Caps, Num and Scroll Lock indicators; the panes carry the icons
// of one bitmap strip whose magenta is transparent.

#include "MyTabView.h"
#include "service/UpdateCheck.h"
#include "shell/CommandIds.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>

class CCommandBars;
class COrvoApp;
class COrvoDoc;
class CInstanceServer;
class QActionGroup;
class QDockWidget;
class QLabel;
class QTimer;
class QToolBar;
class QToolButton;

// The docking panes.
enum class EPane
{
    Search,  // the search pane
    Tree,    // the tree panel
    Report,  // the report pane, there while the report layout is shown
};

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    // What the panes hold; each is made on the pane's first showing (null: an empty page).
    struct CPaneFactories
    {
        std::function<QWidget*(QWidget* pParent)> fnSearch;
        std::function<QWidget*(QWidget* pParent)> fnGps;
        std::function<QWidget*(QWidget* pParent)> fnReport;
        // The status bar's message line, made with the frame; an IScrollText runs
        // the service's messages (null: a plain label).
        std::function<QWidget*(QWidget* pParent)> fnScroll;
    };

    explicit CMainFrame(COrvoApp& app, const CPaneFactories& panes = {}, const CMyTabView::CViewFactories& views = {},
                        QWidget* pParent = nullptr);
    ~CMainFrame() override;

    // Restores the saved placement (or shows the window normally) and shows the frame.
    void ShowWindowPlacement();
    // Shows the report pane with the report title; saved "ReportLayout" applies.
    bool ShowReportLayout(const QString& strTitle);
    void HideReportLayout();
    bool IsReportLayout() const { return m_bReportShown; }
    // Makes the search pane visible and returns its content.
    QWidget* ShowSearchPane();
    // An auto-hidden search pane or tree panel is slid out over the view area.
    bool IsPaneSlidOut() const;

    // Applies theSettings' theme to bars and panes.
    void SetTheme();
    void OnThemeCommand(ECommand command);
    // The theme a command of the "Оформление" menu chooses; -1 for other commands.
    static int ThemeOfCommand(ECommand command);

    // The arrangement of panes under a name ("NormalLayout", "ReportLayout").
    [[nodiscard]] bool SaveLayout(const QString& name);
    bool LoadLayout(const QString& name);

    // A pane: created on demand (nullptr when it does not exist and bCreate is false).
    QDockWidget* GetPane(EPane pane, bool bCreate = false);
    QWidget* GetPaneContent(EPane pane) const;
    void SetPaneAutoHide(EPane pane);
    void DockPane(EPane pane, Qt::DockWidgetArea area = Qt::LeftDockWidgetArea);
    bool IsPaneAutoHidden(EPane pane) const;
    // The side-bar button of an auto-hidden pane (slides it out and back).
    QToolButton* GetAutoHideButton(EPane pane) const;
    void SlidePane(EPane pane, bool bOut);

    // The update check's and the engine's results, passed to the application (0 without one).
    int OnNewVersion(const std::array<CUpdateComponent, 3>& components);
    int OnNewProgram();

    // The menus' hidden commands and their saved state ("CommandBars").
    CCommandBars* GetCommandBars() const { return m_pCommandBars; }
    // Reads the keyboard's lock state into the indicators 59137 to 59139 (also on a timer).
    void UpdateIndicators();

    COrvoDoc* GetDocument() const { return m_pDoc; }
    CMyTabView* GetTabView() const { return m_pTabView; }
    QWidget* GetScrollPane() const { return m_pScroll; }
    // A message of the service in the message line, running as the line lets it.
    void ShowScrollText(const QString& text);
    // The status bar's first pane, painted at once (a long step holds the event loop).
    void ShowStatusText(const QString& text);

    // The pane flags as the frame keeps them, by EPane.
    std::array<bool, 3> m_bPaneDocked{true, true, true};
    std::array<bool, 3> m_bPaneCollapsed{false, false, false};

protected:
    void closeEvent(QCloseEvent* event) override;
    // A press on the view area while an auto-hidden pane is slid out takes the pane back and
    // does not reach the view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenus();
    void CreateStatusBar();
    // The print commands go to the vector map view.
    void OnFilePrintCommand(ECommand command);
    QDockWidget* CreatePane(EPane pane, const QString& title, Qt::DockWidgetArea area);
    void EnsurePaneContent(EPane pane);
    // Once per pane, at its first showing without a stored arrangement: the room its content
    // asks for (a tree panel at least 250 pixels wide).
    void FitPaneContent(EPane pane);
    void UpdateTitle(const QString& title);

    COrvoApp& m_app;
    CPaneFactories m_paneFactories;
    COrvoDoc* m_pDoc;
    CMyTabView* m_pTabView;
    QLabel* m_pSeparator;
    QWidget* m_pScroll;
    std::array<QLabel*, 3> m_indicators{};  // Caps, Num and Scroll Lock
    QTimer* m_pIndicatorTimer = nullptr;
    CCommandBars* m_pCommandBars = nullptr;
    QList<QIcon> m_paneIcons;  // the panes' icons (PaneIcons.bmp), by EPane
    QToolBar* m_pAutoHideBar;
    QActionGroup* m_pThemeGroup;
    std::array<QPointer<QDockWidget>, 3> m_panes;
    std::array<QPointer<QToolButton>, 3> m_autoHideButtons;
    bool m_bReportShown = false;
    bool m_bFirstLayout = false;
    std::array<bool, 3> m_bPaneFitted{false, false, false};
    CInstanceServer* m_pInstanceServer = nullptr;
};

// The main frame of the running program; null when there is none.
CMainFrame* GetMainFrame();
bool IsReportLayout();
void HideReportLayout();
