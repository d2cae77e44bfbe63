/*
 * Builds the main window and manages its panes, themes, status bar, menus and stored layouts. A
 * pane is either docked or auto-hidden behind a button on the left bar, and SetPaneAutoHide,
 * SlidePane and DockPane move it between these states; the existence of the button is what marks
 * it auto-hidden. SaveLayout and LoadLayout store that state together with Qt's own window state.
 * The constructor makes the bars and panes before it loads a layout, ShowWindowPlacement then
 * shows the window, and closeEvent stores everything again.
 */
#include "MainFrame.h"

#include "AppProfile.h"
#include "AppSettings.h"
#include "CommandBars.h"
#include "GlobalObjects.h"
#include "KeyboardLocks.h"
#include "AppInstance.h"
#include "OrvoApp.h"
#include "OrvoView.h"
#include "OrvoDoc.h"
#include "QelWindowPos.h"
#include "ScrollText.h"
#include "InstanceServer.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "trackdb/GpsDb.h"
#include "ui/ImageStrip.h"

#include <QAction>
#include <QLayout>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QPainter>
#include <QLabel>
#include <QKeySequence>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleOption>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <optional>

namespace
{
// Goes null by itself when the window is destroyed, so the free functions at the end of the file
// can test it at any time.
QPointer<CMainFrame> s_pMainFrame;

// A stored layout is these four bytes, one byte of pane flags, then Qt's saveState data.
// LoadLayout refuses a value that does not begin with them.
constexpr char c_szLayoutMagic[4] = {'O', 'L', 'Y', '1'};

struct CThemeCommand
{
    ECommand command;
    const char* text;
    int nTheme;
};

// The menu follows the order of the rows, while nTheme is the number kept in the settings. The two
// are unrelated: the first row is theme 3.
const CThemeCommand c_themes[] = {
    {ECommand::ThemeDefault, "По умолчанию", 3},
    {ECommand::ThemeOffice2000, "MS Office 2000", 0},
    {ECommand::ThemeOfficeXp, "MS Office XP", 1},
    {ECommand::ThemeOffice2003, "MS Office 2003", 2},
    {ECommand::ThemeVisualStudio2008, "MS Visul Studio 2008", 7},
};

// The look of each theme: bars and pane titles; the default theme keeps the platform's style.
QString ThemeStyleSheet(int nTheme)
{
    switch (nTheme)
    {
    case 0:
        return QStringLiteral("QMenuBar, QStatusBar, QToolBar { background: #d4d0c8; }"
                              "QDockWidget::title { background: #d4d0c8; padding: 2px; }");
    case 1:
        return QStringLiteral("QMenuBar, QStatusBar, QToolBar { background: #f0eee6; }"
                              "QDockWidget::title { background: #dedbd2; padding: 2px; }");
    case 2:
        return QStringLiteral("QMenuBar, QStatusBar, QToolBar { background: #c3daf9; }"
                              "QDockWidget::title { background: #9ebfed; padding: 2px; }");
    case 7:
        return QStringLiteral("QMenuBar, QStatusBar, QToolBar { background: #bcc7d8; }"
                              "QDockWidget::title { background: #4d6082; color: white; padding: 2px; }");
    // Theme 3 and unknown numbers come here. The empty sheet also clears the colours of the theme
    // used before.
    default:
        return QString();
    }
}

// The narrowest tree panel of a first start, and the narrowest splitter between the panes and
// the view area: thin ones were hard to find and to grab.
constexpr int c_nFirstPaneWidth = 250;
constexpr int c_nSeparatorExtent = 8;

class CFrameStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* pOption, const QWidget* pWidget) const override
    {
        // The style's own width is kept when it is larger: 4 becomes 8, while 12 stays 12.
        const int n = QProxyStyle::pixelMetric(metric, pOption, pWidget);
        return metric == PM_DockWidgetSeparatorExtent ? std::max(n, c_nSeparatorExtent) : n;
    }
    // The splitters show a grip of three dots in their middle, so that they are seen to be
    // something to take hold of.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* pOption, QPainter* pPainter,
                       const QWidget* pWidget) const override
    {
        QProxyStyle::drawPrimitive(element, pOption, pPainter, pWidget);
        if (element != PE_IndicatorDockWidgetResizeHandle || !pOption || !pPainter)
            return;
        const QRect r = pOption->rect;
        const bool bHorizontal = pOption->state & State_Horizontal;  // a separator between stacked panes
        pPainter->save();
        pPainter->setPen(Qt::NoPen);
        pPainter->setBrush(pOption->palette.color(QPalette::Dark));
        // The dots lie 6 pixels apart around the middle: a centre of (100, 4) in a horizontal grip
        // gives x = 94, 100 and 106 at y = 4.
        for (int k = -1; k <= 1; ++k)
        {
            const QPoint c = r.center() + (bHorizontal ? QPoint(6 * k, 0) : QPoint(0, 6 * k));
            pPainter->drawEllipse(c, 1, 1);
        }
        pPainter->restore();
    }
};

// The status bar's lock indicators.
enum
{
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
};
// The indicators' texts; an indicator whose lock is off (or unknown) is empty.
const char* const c_szIndicators[3] = {"CAP", "NUM", "SCRL"};
const char* const c_szIndicatorNames[3] = {"capsLock", "numLock", "scrollLock"};
constexpr int c_nIndicatorPollMs = 250;

QString PaneTitle(EPane pane)
{
    switch (pane)
    {
    case EPane::Search: return QStringLiteral("Поиск");
    case EPane::Tree: return QStringLiteral("GPS");
    default: return QString();
    }
}

constexpr EPane c_allPanes[] = {EPane::Search, EPane::Tree, EPane::Report};

// The enumerator's value is the index into the per-pane arrays and also the bit position in a
// stored layout's flags. Renumbering EPane would therefore misread layouts already saved.
size_t PaneIndex(EPane pane)
{
    return size_t(pane);
}

// The names of the panes' own widgets.
const char* PaneName(EPane pane)
{
    switch (pane)
    {
    case EPane::Search: return "Search";
    case EPane::Tree: return "Tree";
    default: return "Report";
    }
}

// A pane's dock in the stored window layouts ("NormalLayout", "ReportLayout") is found by this
// name, "Pane101" to "Pane103"; it must not change.
QString PaneLayoutName(EPane pane)
{
    return QStringLiteral("Pane%1").arg(101 + int(pane));
}
}  // namespace

CMainFrame::CMainFrame(COrvoApp& app, const CPaneFactories& panes, const CMyTabView::CViewFactories& views, QWidget* pParent)
    : QMainWindow(pParent), m_app(app), m_paneFactories(panes)
{
    // Set before anything else is built, so that code called during construction can already reach
    // the window through GetMainFrame.
    s_pMainFrame = this;
    setObjectName(QStringLiteral("XTPMainFrame"));
    // Closing only hides the window; deleting it is left to its owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_app.RegisterMainWnd(this);
    auto* pStyle = new CFrameStyle;
    // setStyle does not take ownership of the style, so the window is made its parent to have it
    // freed.
    pStyle->setParent(this);
    setStyle(pStyle);

    m_paneIcons = LoadImageStrip(QStringLiteral(":/shell/PaneIcons.bmp"), qRgb(255, 0, 255));
    m_pDoc = new COrvoDoc(&m_app, this);
    connect(m_pDoc, &COrvoDoc::TitleChanged, this, &CMainFrame::UpdateTitle);
    m_pTabView = new CMyTabView(m_pDoc, theSettings.m_values.map.bOsmTab != 0, theSettings.m_values.map.bYandexTab != 0, views, this);
    setCentralWidget(m_pTabView);
    // Installed on the application because a press goes to whichever child widget is under the
    // mouse. The tab view must exist by now, as eventFilter compares the pressed widget with it.
    qApp->installEventFilter(this);

    CreateStatusBar();
    CreateMenus();

    m_pAutoHideBar = new QToolBar(QStringLiteral("AutoHide"), this);
    m_pAutoHideBar->setObjectName(QStringLiteral("AutoHideBar"));
    m_pAutoHideBar->setMovable(false);
    m_pAutoHideBar->setFloatable(false);
    m_pAutoHideBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The bar has to exist before the first SetPaneAutoHide below, which puts its button there.
    addToolBar(Qt::LeftToolBarArea, m_pAutoHideBar);

    CreatePane(EPane::Search, PaneTitle(EPane::Search), Qt::LeftDockWidgetArea);
    SetPaneAutoHide(EPane::Search);
    CreatePane(EPane::Tree, PaneTitle(EPane::Tree), Qt::LeftDockWidgetArea);
    // The tree's content is made at once, though the pane is still hidden; the search pane's waits
    // until it is first shown.
    EnsurePaneContent(EPane::Tree);
    SetPaneAutoHide(EPane::Tree);
    // With vehicles to show, the tree panel starts pinned.
    if (m_app.GetGpsDb() && !m_app.GetGpsDb()->GetFirms().empty())
        DockPane(EPane::Tree);
    // Without a stored arrangement the panes get sizes that show their content when shown.
    m_bFirstLayout = !LoadLayout(QStringLiteral("NormalLayout"));
    // Comes after CreateMenus, since it ticks the actions of the theme group made there.
    SetTheme();
    m_pDoc->UpdateTitle();

    if (CGlobalObjects* pGlobals = GetGlobalObjects())
    {
        // Only the holder of the lock listens. Listen removes an existing socket, which without
        // the lock could be the one a running program is using.
        if (CInstanceLock* pLock = pGlobals->GetInstanceLock(); pLock && pLock->IsHeld())
        {
            m_pInstanceServer = new CInstanceServer(this);
            connect(m_pInstanceServer, &CInstanceServer::ShowRequested, this,
                    [](const QString&) { LogDebug("Second start: the main window comes forward\n"); });
            if (!m_pInstanceServer->Listen(pLock->GetDir()))
                LogMessage("Cannot listen for a second start\n");
        }
    }
}

CMainFrame::~CMainFrame()
{
    // The filter uses the tab view and the panes, so it is taken off before they are torn down
    // with the window.
    qApp->removeEventFilter(this);
    m_app.UnregisterMainWnd(this);
}

void CMainFrame::UpdateTitle(const QString& title)
{
    setWindowTitle(title);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* pBar = statusBar();
    pBar->setObjectName(QStringLiteral("StatusBar"));
    m_pSeparator = new QLabel(pBar);
    m_pSeparator->setObjectName(QStringLiteral("separator"));
    m_pSeparator->setFixedWidth(280);
    pBar->addWidget(m_pSeparator);
    m_pScroll = m_paneFactories.fnScroll ? m_paneFactories.fnScroll(pBar) : nullptr;
    // A plain label stands in when there is no factory or it returns nothing, so m_pScroll is set
    // from here on.
    if (!m_pScroll)
        m_pScroll = new QLabel(pBar);
    m_pScroll->setObjectName(QStringLiteral("scroll"));
    m_pScroll->setMinimumWidth(100);
    pBar->addWidget(m_pScroll, 1);
    for (int i = 0; i < 3; ++i)
    {
        auto* pLabel = new QLabel(pBar);
        pLabel->setObjectName(QLatin1String(c_szIndicatorNames[i]));
        pLabel->setAlignment(Qt::AlignCenter);
        // As wide as its text, also while it is empty: the panes keep their places.
        pLabel->setMinimumWidth(pLabel->fontMetrics().horizontalAdvance(QLatin1String(c_szIndicators[i])) + 8);
        pBar->addPermanentWidget(pLabel);
        m_indicators[size_t(i)] = pLabel;
    }
    // The locks change in other windows too; the state is read again a few times a second.
    m_pIndicatorTimer = new QTimer(this);
    m_pIndicatorTimer->setInterval(c_nIndicatorPollMs);
    connect(m_pIndicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    m_pIndicatorTimer->start();
    UpdateIndicators();
}

void CMainFrame::UpdateIndicators()
{
    const std::optional<CKeyboardLocks> locks = ReadKeyboardLocks();
    // An unknown state counts as all three locks off, which leaves the indicators empty.
    const bool bOn[3] = {locks && locks->bCaps, locks && locks->bNum, locks && locks->bScroll};
    for (int i = 0; i < 3; ++i)
    {
        const QString text = bOn[i] ? QLatin1String(c_szIndicators[i]) : QString();
        // This runs four times a second; setting the text only when it changed spares the status
        // bar needless layout and painting.
        if (m_indicators[size_t(i)]->text() != text)
            m_indicators[size_t(i)]->setText(text);
    }
}

void CMainFrame::ShowScrollText(const QString& text)
{
    // The server's messages run at 10 pixels a second.
    if (auto* pScroll = dynamic_cast<IScrollText*>(m_pScroll))
        pScroll->SetText(text, 100);
    else if (auto* pLabel = qobject_cast<QLabel*>(m_pScroll))
        pLabel->setText(text);
}

void CMainFrame::ShowStatusText(const QString& text)
{
    m_pSeparator->setText(text);
    // Paints right away instead of waiting for the event loop, so the text is seen even if the
    // caller goes on to keep the UI thread busy.
    m_pSeparator->repaint();
}

void CMainFrame::CreateMenus()
{
    // Print and print preview are hidden commands: the File menu shows them once expanded.
    m_pCommandBars = new CCommandBars(this);
    m_pCommandBars->AddHiddenCommand(int(ECommand::FilePrint));
    m_pCommandBars->AddHiddenCommand(int(ECommand::FilePrintPreview));
    m_pCommandBars->m_bAlwaysShowFullMenus = false;
    m_pCommandBars->LoadCommandBars();

    QMenu* pFile = menuBar()->addMenu(QStringLiteral("&Файл"));
    pFile->setObjectName(QStringLiteral("FileMenu"));
    struct CPrintCommand
    {
        ECommand command;
        const char* name;
        const char* text;
    };
    const CPrintCommand printCommands[] = {
        {ECommand::FilePrint, "ID_FILE_PRINT", "Печать..."},
        {ECommand::FilePrintPreview, "ID_FILE_PRINT_PREVIEW", "Предварительный просмотр"},
    };
    for (const CPrintCommand& c : printCommands)
    {
        QAction* pAction = pFile->addAction(QString::fromUtf8(c.text));
        pAction->setObjectName(QLatin1String(c.name));
        pAction->setProperty("commandId", int(c.command));
        // The command is copied into the handler, because the loop variable and its array are gone
        // by the time the item is clicked.
        connect(pAction, &QAction::triggered, this, [this, command = c.command] { OnFilePrintCommand(command); });
    }
    pFile->addSeparator();
    QAction* pSettings = pFile->addAction(QStringLiteral("Настройки ..."));
    pSettings->setObjectName(QStringLiteral("ID_SETTINGS"));
    pSettings->setProperty("commandId", int(ECommand::Settings));
    connect(pSettings, &QAction::triggered, this, [this] { m_app.OnSettings(); });
    pFile->addSeparator();
    QAction* pExit = pFile->addAction(QStringLiteral("Выход"));
    connect(pExit, &QAction::triggered, this, &QWidget::close);
    m_pCommandBars->AttachMenu(pFile);
    // Direct print has no menu item; its key prints on the default printer without a dialog.
    auto* pDirect = new QAction(QStringLiteral("Быстрая печать"), this);
    pDirect->setObjectName(QStringLiteral("ID_FILE_PRINT_DIRECT"));
    pDirect->setProperty("commandId", int(ECommand::FilePrintDirect));
    pDirect->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(pDirect, &QAction::triggered, this, [this] { OnFilePrintCommand(ECommand::FilePrintDirect); });
    // An action's shortcut works only when the action belongs to a widget; adding it to the window
    // makes the key live without a menu item.
    addAction(pDirect);

    QMenu* pView = menuBar()->addMenu(QStringLiteral("&Вид"));
    QAction* pGray = pView->addAction(QStringLiteral("Карта в оттенках серого"));
    pGray->setObjectName(QStringLiteral("ID_GRAYSCALE_MAP"));
    pGray->setCheckable(true);
    // The mark is read from the settings each time the menu opens, so it is right even if the
    // value changed elsewhere. setChecked does not emit triggered, so this does not call
    // OnGrayscaleMap.
    connect(pView, &QMenu::aboutToShow, pGray, [pGray] { pGray->setChecked(theSettings.m_bGrayMap != 0); });
    connect(pGray, &QAction::triggered, this, [this] { m_app.OnGrayscaleMap(); });
    QMenu* pThemes = pView->addMenu(QStringLiteral("Оформление"));
    m_pThemeGroup = new QActionGroup(this);
    m_pThemeGroup->setExclusive(true);
    for (const CThemeCommand& t : c_themes)
    {
        QAction* pAction = pThemes->addAction(QString::fromUtf8(t.text));
        pAction->setCheckable(true);
        // SetTheme reads the command back from here to find the action that matches the current
        // theme.
        pAction->setData(int(t.command));
        m_pThemeGroup->addAction(pAction);
        connect(pAction, &QAction::triggered, this, [this, t] { OnThemeCommand(t.command); });
    }

    QMenu* pHelp = menuBar()->addMenu(QStringLiteral("&Справка"));
    pHelp->setObjectName(QStringLiteral("HelpMenu"));
    QAction* pAbout = pHelp->addAction(QStringLiteral("О программе"));
    pAbout->setObjectName(QStringLiteral("ID_APP_ABOUT"));
    pAbout->setProperty("commandId", int(ECommand::AppAbout));
    connect(pAbout, &QAction::triggered, this, [this] { m_app.OnAppAbout(); });
}

void CMainFrame::OnFilePrintCommand(ECommand command)
{
    // Printing goes through the map view; without one the command does nothing.
    COrvoView* pView = GetMapView();
    if (!pView)
        return;
    const bool bGray = theSettings.m_values.print.bPrintGray != 0;
    switch (command)
    {
    case ECommand::FilePrint: pView->OnFilePrint(bGray); break;
    case ECommand::FilePrintDirect: pView->OnFilePrintDirect(bGray); break;
    case ECommand::FilePrintPreview: pView->OnFilePrintPreview(bGray); break;
    default: break;
    }
}

int CMainFrame::ThemeOfCommand(ECommand command)
{
    for (const CThemeCommand& t : c_themes)
        if (t.command == command)
            return t.nTheme;
    // No theme has a negative number, so -1 tells OnThemeCommand to leave the settings alone.
    return -1;
}

void CMainFrame::OnThemeCommand(ECommand command)
{
    const int nTheme = ThemeOfCommand(command);
    if (nTheme < 0)
        return;
    theSettings.m_nTheme = nTheme;
    SetTheme();
}

void CMainFrame::SetTheme()
{
    const int nTheme = theSettings.m_nTheme;
    setStyleSheet(ThemeStyleSheet(nTheme));
    setProperty("paneTheme", theSettings.GetPaneTheme());
    // The mark follows the setting and not the click, so it is also right at start-up. setChecked
    // does not emit triggered, so OnThemeCommand is not entered again.
    for (QAction* pAction : m_pThemeGroup->actions())
        pAction->setChecked(ThemeOfCommand(ECommand(pAction->data().toInt())) == nTheme);
    statusBar()->update();
    update();
}

QDockWidget* CMainFrame::CreatePane(EPane pane, const QString& title, Qt::DockWidgetArea area)
{
    const size_t i = PaneIndex(pane);
    // A pane that exists is returned as it is; the title and area passed in are then ignored.
    if (m_panes[i])
        return m_panes[i];
    auto* pDock = new QDockWidget(title, this);
    pDock->setObjectName(PaneLayoutName(pane));
    if (int(i) < m_paneIcons.size())
        pDock->setWindowIcon(m_paneIcons[int(i)]);
    // The floatable feature is left out, so a pane can be moved between sides but not torn off
    // into a window of its own.
    pDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    addDockWidget(area, pDock);
    m_panes[i] = pDock;
    // The content is made the first time the pane is about to show.
    connect(pDock, &QDockWidget::visibilityChanged, this, [this, pane](bool bVisible) {
        if (bVisible)
            EnsurePaneContent(pane);
    });
    return pDock;
}

QDockWidget* CMainFrame::GetPane(EPane pane, bool bCreate)
{
    const size_t i = PaneIndex(pane);
    // Without bCreate a missing pane gives null, which callers use to test for it. With it, the
    // report goes to the bottom and the others to the left.
    if (!m_panes[i] && bCreate)
        CreatePane(pane, PaneTitle(pane), pane == EPane::Report ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea);
    return m_panes[i];
}

QWidget* CMainFrame::GetPaneContent(EPane pane) const
{
    const size_t i = PaneIndex(pane);
    return m_panes[i] ? m_panes[i]->widget() : nullptr;
}

void CMainFrame::EnsurePaneContent(EPane pane)
{
    QDockWidget* pDock = GetPane(pane);
    // Safe to repeat: content is made once per dock. Both the visibility signal and direct calls
    // arrive here for the same showing.
    if (!pDock || pDock->widget())
        return;
    const auto& fn = pane == EPane::Search ? m_paneFactories.fnSearch
                     : pane == EPane::Tree ? m_paneFactories.fnGps
                                           : m_paneFactories.fnReport;
    QWidget* pContent = fn ? fn(pDock) : nullptr;
    // A blank widget takes the place of missing content, so the dock has a widget after this call
    // and the factory is not asked again at each showing.
    if (!pContent)
        pContent = new QWidget(pDock);
    pContent->setObjectName(QStringLiteral("PaneContent") + QLatin1String(PaneName(pane)));
    pDock->setWidget(pContent);
}

void CMainFrame::SetPaneAutoHide(EPane pane)
{
    const size_t i = PaneIndex(pane);
    QDockWidget* pDock = GetPane(pane);
    if (!pDock)
        return;
    pDock->hide();
    // A pane already auto-hidden keeps its button and is just hidden again, so repeated calls do
    // not add buttons.
    if (!m_autoHideButtons[i])
    {
        auto* pButton = new QToolButton(m_pAutoHideBar);
        pButton->setObjectName(QStringLiteral("AutoHide") + QLatin1String(PaneName(pane)));
        pButton->setText(pDock->windowTitle());
        pButton->setIcon(pDock->windowIcon());
        pButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        pButton->setCheckable(true);
        // A click on the button toggles it and so slides the pane out or back; SlidePane called
        // from code updates the button itself.
        connect(pButton, &QToolButton::toggled, this, [this, pane](bool bOut) { SlidePane(pane, bOut); });
        m_pAutoHideBar->addWidget(pButton);
        m_autoHideButtons[i] = pButton;
    }
    m_bPaneDocked[i] = false;
    m_bPaneCollapsed[i] = true;
}

void CMainFrame::SlidePane(EPane pane, bool bOut)
{
    const size_t i = PaneIndex(pane);
    QDockWidget* pDock = GetPane(pane);
    // A docked pane has no button and is not moved by sliding.
    if (!pDock || !IsPaneAutoHidden(pane))
        return;
    if (QToolButton* pButton = m_autoHideButtons[i]; pButton && pButton->isChecked() != bOut)
    {
        // When the call did not come from the button, its checked state is brought in line here.
        // Without the blocker, setChecked would emit toggled and enter SlidePane a second time.
        QSignalBlocker block(pButton);
        pButton->setChecked(bOut);
    }
    if (bOut)
        EnsurePaneContent(pane);
    pDock->setVisible(bOut);
    if (bOut)
    {
        pDock->raise();
        FitPaneContent(pane);
        // What is typed next goes to the pane that was asked for (its content names the
        // control through its focus proxy).
        if (QWidget* pContent = pDock->widget())
            pContent->setFocus(Qt::OtherFocusReason);
    }
    m_bPaneCollapsed[i] = !bOut;
}

void CMainFrame::FitPaneContent(EPane pane)
{
    const size_t i = PaneIndex(pane);
    QDockWidget* pDock = GetPane(pane);
    QWidget* pContent = pDock ? pDock->widget() : nullptr;
    // A pane not yet visible returns before the flag is set, so it keeps its one fitting for when
    // it is shown. After that, a size chosen by the user is left alone.
    if (!pContent || !pDock->isVisible() || m_bPaneFitted[i])
        return;
    m_bPaneFitted[i] = true;
    // The layout gives a pane that shares its side the least room it asks for; its first
    // showing gets the room its content wants.
    if (QLayout* pLayout = layout())
        pLayout->activate();
    const QSize want = pContent->sizeHint().expandedTo(pContent->minimumSizeHint());
    // What the dock adds around its content, such as the title bar. A dock of 200 x 300 with
    // content of 196 x 270 gives 4 x 30; if the content wants 180 in width, the pane needs
    // max(250, 180) + 4 = 254 and is widened from 200 to 254.
    const QSize frame = pDock->size() - pContent->size();
    const Qt::DockWidgetArea area = dockWidgetArea(pDock);
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
    {
        const int nWidth = std::max(pane == EPane::Report ? 0 : c_nFirstPaneWidth, want.width()) + std::max(0, frame.width());
        if (pDock->width() < nWidth)
            resizeDocks({pDock}, {nWidth}, Qt::Horizontal);
        // Panes are only ever enlarged here; one taller than its content needs stays as it is.
        if (want.height() > 0 && pContent->height() < want.height())
            resizeDocks({pDock}, {want.height() + std::max(0, frame.height())}, Qt::Vertical);
    }
    else if (want.height() > 0 && pContent->height() < want.height())
        resizeDocks({pDock}, {want.height() + std::max(0, frame.height())}, Qt::Vertical);
}

void CMainFrame::DockPane(EPane pane, Qt::DockWidgetArea area)
{
    const size_t i = PaneIndex(pane);
    QDockWidget* pDock = GetPane(pane, true);
    if (!pDock)
        return;
    if (QToolButton* pButton = m_autoHideButtons[i])
    {
        // deleteLater leaves the button alive until the event loop runs, so the pointer is cleared
        // now: IsPaneAutoHidden must already say false when the pane is shown below.
        m_autoHideButtons[i] = nullptr;
        pButton->deleteLater();
        // The toolbar holds the button through an action of its own, which has to be removed as
        // well. The list being walked is a copy, so removing from the bar inside the loop is
        // allowed.
        for (QAction* pAction : m_pAutoHideBar->actions())
            if (m_pAutoHideBar->widgetForAction(pAction) == pButton)
                m_pAutoHideBar->removeAction(pAction);
    }
    addDockWidget(area, pDock);
    EnsurePaneContent(pane);
    pDock->show();
    m_bPaneDocked[i] = true;
    m_bPaneCollapsed[i] = false;
}

bool CMainFrame::IsPaneAutoHidden(EPane pane) const
{
    // The button is the single mark of this state; SetPaneAutoHide creates it and DockPane drops
    // it.
    return m_autoHideButtons[PaneIndex(pane)] != nullptr;
}

QToolButton* CMainFrame::GetAutoHideButton(EPane pane) const
{
    return m_autoHideButtons[PaneIndex(pane)].data();
}

bool CMainFrame::IsPaneSlidOut() const
{
    // Slid out means neither docked nor collapsed. The report pane is not asked, as it is not
    // closed by a press on the views.
    for (EPane pane : {EPane::Search, EPane::Tree})
        if (!m_bPaneDocked[PaneIndex(pane)] && !m_bPaneCollapsed[PaneIndex(pane)])
            return true;
    return false;
}

bool CMainFrame::SaveLayout(const QString& name)
{
    QByteArray value(c_szLayoutMagic, 4);
    char flags = 0;
    // Bits 0 to 2 say which panes exist, bits 3 to 5 which are auto-hidden. Search auto-hidden and
    // tree docked, without a report, gives 1 + 2 + 8 = 11.
    for (int i = 0; i < 3; ++i)
    {
        if (m_panes[size_t(i)])
            flags = char(flags | (1 << i));
        if (m_autoHideButtons[size_t(i)])
            flags = char(flags | (8 << i));
    }
    value.append(flags);
    // Slid-out panes are saved as collapsed.
    std::array<bool, 3> slid{};
    for (int i = 0; i < 3; ++i)
    {
        if (m_autoHideButtons[size_t(i)] && m_panes[size_t(i)] && m_panes[size_t(i)]->isVisible())
        {
            slid[size_t(i)] = true;
            m_panes[size_t(i)]->hide();
        }
    }
    value.append(saveState());
    // Shown again once the state is taken, so saving does not change what the user sees. The
    // collapsed flags were not touched by the brief hiding.
    for (int i = 0; i < 3; ++i)
        if (slid[size_t(i)])
            m_panes[size_t(i)]->show();
    QString strError;
    if (!EditIniFile(GetAppProfileFileName(), [&](QSettings& s) { s.setValue(QStringLiteral("Layouts/") + name, value); },
                     &strError))
    {
        LogMessage("Cannot save the layout %s: %s\n", qUtf8Printable(name), qUtf8Printable(strError));
        return false;
    }
    return true;
}

bool CMainFrame::LoadLayout(const QString& name)
{
    const QByteArray value = OpenAppProfile()->value(QStringLiteral("Layouts/") + name).toByteArray();
    // Five bytes are the least a layout can have: the four leading ones and the flags. A missing
    // value is empty and fails here too, which the constructor takes as a first start.
    if (value.size() < 5 || !value.startsWith(QByteArray(c_szLayoutMagic, 4)))
        return false;
    const int flags = uint8_t(value[4]);
    // restoreState matches docks by object name and cannot place one that does not exist, so the
    // missing panes are created first.
    for (EPane pane : c_allPanes)
        if (flags & (1 << PaneIndex(pane)))
            GetPane(pane, true);
    if (!restoreState(value.mid(5)))
        return false;
    for (EPane pane : c_allPanes)
    {
        const size_t i = PaneIndex(pane);
        if (!m_panes[i])
            continue;
        // Qt's state knows nothing of auto-hiding, so the flags settle it afterwards. With flags
        // 11, search has 8 set and is hidden behind its button; the tree's 16 is not set, so it is
        // docked on the side restoreState gave it.
        const bool bAutoHide = (flags & (8 << i)) != 0;
        if (bAutoHide && !IsPaneAutoHidden(pane))
            SetPaneAutoHide(pane);
        else if (!bAutoHide && IsPaneAutoHidden(pane))
            DockPane(pane, dockWidgetArea(m_panes[i]));
        else if (bAutoHide)
            m_panes[i]->hide();
    }
    return true;
}

bool CMainFrame::ShowReportLayout(const QString& strTitle)
{
    QDockWidget* pDock = GetPane(EPane::Report);
    if (!pDock)
    {
        pDock = CreatePane(EPane::Report, strTitle, Qt::BottomDockWidgetArea);
        pDock->resize(pDock->width(), theSettings.m_nPaneHeight);
    }
    pDock->setWindowTitle(strTitle);
    // The report always sits below the views: a press on its title must not carry it away.
    pDock->setFeatures(QDockWidget::DockWidgetClosable);
    // The tree is put away while the report takes the bottom and is docked again below, so it ends
    // up docked whichever state it was in. A stored ReportLayout can still change that.
    if (!IsPaneAutoHidden(EPane::Tree))
        SetPaneAutoHide(EPane::Tree);
    addDockWidget(Qt::BottomDockWidgetArea, pDock);
    pDock->show();
    EnsurePaneContent(EPane::Report);
    DockPane(EPane::Tree);
    m_bReportShown = true;
    // The stored arrangement brings the size the pane was left with; without one the pane
    // takes a third of the window, as its content asks far less.
    if (!LoadLayout(QStringLiteral("ReportLayout")))
    {
        if (QLayout* pLayout = layout())
            pLayout->activate();
        // A window 900 pixels high gives the report 300.
        resizeDocks({pDock}, {height() / 3}, Qt::Vertical);
    }
    return true;
}

void CMainFrame::HideReportLayout()
{
    const bool bShown = m_bReportShown;
    // The layout is stored only while the report is shown; closing without one would otherwise
    // overwrite the stored ReportLayout with an arrangement that lacks the pane.
    if (bShown)
        (void)SaveLayout(QStringLiteral("ReportLayout"));  // a failure is logged inside
    if (QDockWidget* pDock = GetPane(EPane::Report))
    {
        // The entry is cleared at once, though the dock lives until the event loop deletes it.
        // GetPane then reports no pane, and the next ShowReportLayout builds a new one.
        m_panes[PaneIndex(EPane::Report)] = nullptr;
        removeDockWidget(pDock);
        pDock->deleteLater();
    }
    m_bReportShown = false;
}

QWidget* CMainFrame::ShowSearchPane()
{
    QDockWidget* pDock = GetPane(EPane::Search);
    if (!pDock)
    {
        pDock = CreatePane(EPane::Search, PaneTitle(EPane::Search), Qt::BottomDockWidgetArea);
        pDock->resize(pDock->width(), theSettings.m_nPaneHeight);
    }
    // An auto-hidden pane has to go through SlidePane, so that its button and collapsed flag agree
    // with what is shown; a docked one may simply have been closed.
    if (IsPaneAutoHidden(EPane::Search))
        SlidePane(EPane::Search, true);
    else
        pDock->show();
    EnsurePaneContent(EPane::Search);
    // Does nothing if SlidePane has just fitted the pane; it is needed for a docked one.
    FitPaneContent(EPane::Search);
    if (QWidget* pContent = pDock->widget())
        pContent->setFocus(Qt::OtherFocusReason);
    return pDock->widget();
}

void CMainFrame::ShowWindowPlacement()
{
    CQelWindowPos pos;
    // Restore supplies the show command used by the switch below; when it fails, the maximised
    // state is chosen here.
    if (!pos.Restore(this))
    {
        // Nothing stored: the whole screen, as far as the desktop leaves it; a window manager
        // also gets the maximised state, without one the size is the same.
        pos.m_showCmd = SW_SHOWMAXIMIZED;
        if (const QScreen* pScreen = screen())
            setGeometry(pScreen->availableGeometry());
    }
    switch (pos.m_showCmd)
    {
    case SW_SHOWMAXIMIZED: showMaximized(); break;
    case SW_SHOWMINIMIZED: showMinimized(); break;
    case SW_HIDE: break;
    default: show(); break;
    }
    // A first start: the docked panes as wide as their content.
    if (m_bFirstLayout)
        for (EPane pane : {EPane::Search, EPane::Tree})
            if (!IsPaneAutoHidden(pane))
                FitPaneContent(pane);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of the whole application, so it leaves early unless a mouse
    // button was pressed on a widget while a pane is slid out.
    if (event->type() != QEvent::MouseButtonPress || !IsPaneSlidOut() || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto* pWidget = static_cast<QWidget*>(watched);
    // Presses outside the views, for example in the slid-out pane itself or on the menu, pass
    // through and leave the pane open.
    if (pWidget != m_pTabView && !m_pTabView->isAncestorOf(pWidget))
        return QMainWindow::eventFilter(watched, event);
    for (EPane pane : {EPane::Search, EPane::Tree})
        if (IsPaneAutoHidden(pane))
            SlidePane(pane, false);
    // The press is consumed: it closes the pane and does not also act on the map beneath.
    return true;
}

int CMainFrame::OnNewVersion(const std::array<CUpdateComponent, 3>& components)
{
    return m_app.OnNewVersion(components);
}

int CMainFrame::OnNewProgram()
{
    return m_app.OnNewProgram();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Must come first: it stores ReportLayout with the report pane and then removes the pane.
    // NormalLayout is thus saved without it, and the next start does not create an empty report
    // pane.
    HideReportLayout();
    // Failures are logged inside; the window closes all the same.
    (void)SaveLayout(QStringLiteral("NormalLayout"));
    (void)CQelWindowPos().Save(this);
    (void)m_pCommandBars->SaveCommandBars();
    event->accept();
}

CMainFrame* GetMainFrame()
{
    // Null before the window is built and after it is destroyed, so callers have to test it.
    return s_pMainFrame;
}

bool IsReportLayout()
{
    // Without a main window the answer is false.
    return s_pMainFrame && s_pMainFrame->IsReportLayout();
}

void HideReportLayout()
{
    if (s_pMainFrame)
        s_pMainFrame->HideReportLayout();
}
