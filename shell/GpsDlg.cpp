/*
 * Holds the tracking tree panel together: it lays out the lamp, the buttons and the tree, and
 * passes commands, timer calls and map or status updates to the part or hook that serves them. The
 * constructor creates the widgets and parts and joins the application; OnInitDialog then fills the
 * tree, connects the panel to the database and sets m_bInit. Saving and disconnecting at the end
 * depend on that flag, so a panel that found no database skips both. Outward calls try m_hooks
 * first, and some then fall back to the running application.
 */
#include "GpsDlg.h"
#include "WebMapView.h"

#include "AppSettings.h"
#include "ConIndStatic.h"
#include "GpsEngineRelay.h"
#include "GpsNodeCommands.h"
#include "GpsTreeDelegate.h"
#include "GpsTreeView.h"
#include "MainFrame.h"
#include "MapController.h"
#include "AppInstance.h"
#include "OrvoApp.h"
#include "OrvoView.h"
#include "UpdateSetup.h"

#include "core/Log.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>

int CGpsDlg::s_nBusy = 0;

namespace {

constexpr int c_nMargin = 10;

}  // namespace

CGpsDlg::CGpsDlg(CGpsDb* pDb, QWidget* pParent) : QWidget(pParent), m_pDb(pDb)
{
    m_btnReports = new QPushButton(QStringLiteral("Отчеты..."), this);
    m_btnReports->setObjectName(QStringLiteral("btnReports"));
    m_btnReports->setEnabled(false);  // the report commands enable it
    m_btnMenu = new QToolButton(this);
    m_btnMenu->setObjectName(QStringLiteral("btnMenu"));
    m_btnMenu->setArrowType(Qt::DownArrow);
    m_btnMenu->setAutoRaise(true);
    m_conInd = new CConIndStatic(this);
    m_tree = new CTreeCtrlEx(this);
    m_tree->setObjectName(QStringLiteral("gpsTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setItemDelegate(new CGpsTreeDelegate(m_tree));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setDragEnabled(false);
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->viewport()->setMouseTracking(false);
    // The order matters: the view needs the finished tree, and the commands need the view.
    m_pView = std::make_unique<CGpsTreeView>(*this, m_tree);
    m_pCommands = std::make_unique<CGpsNodeCommands>(*this, *m_pView);
    m_pRelay = std::make_unique<CGpsEngineRelay>(*this);
    // The commands object is the context of both connections, so Qt drops them when it is
    // destroyed. That happens before the QWidget base deletes the tree, whose late selection
    // signals then reach nothing.
    connect(m_btnMenu, &QToolButton::clicked, m_pCommands.get(), [this] { m_pCommands->OnToolMenu(); });
    connect(m_tree, &QTreeWidget::itemSelectionChanged, m_pCommands.get(), [this] { m_pCommands->OnTreeSelChanged(); });
    setMinimumSize(120, 120);

    if (COrvoApp* pApp = GetApp())
    {
        m_nDebugLevel = int(pApp->GetDebugLevel());
        m_strStartDir = pApp->GetStartDir();
        pApp->RegisterGpsDlg(this);
        m_pTimers = &pApp->GetGpsTimers();
    }
    // Without an application object the panel owns its timers, so the code below works the same
    // way in both cases.
    if (!m_pTimers)
    {
        m_pOwnTimers = std::make_unique<CGpsTimers>();
        m_pTimers = m_pOwnTimers.get();
    }
    // The first panel to arrive takes the timers. A second one leaves them alone, and the same
    // ownership test keeps it from starting them in OnInitDialog or stopping them in the
    // destructor.
    if (!m_pTimers->GetPanel())
        m_pTimers->SetPanel(this);
}

CGpsDlg::~CGpsDlg()
{
    if (m_pTimers && m_pTimers->GetPanel() == this)
    {
        m_pTimers->StopAll();
        m_pTimers->SetPanel(nullptr);
    }
    // Shut-down: the vehicles' data, and the database unless the service keeps it.
    SaveData();
    // Only OnInitDialog installs the relay and the observer, so there is nothing to undo before it
    // has succeeded.
    if (CGpsDb* pDb = Db(); pDb && m_bInit)
    {
        m_pRelay->Uninstall(*pDb);
        // Cleared only while it is still this panel's; an observer set by someone else since then
        // stays.
        if (pDb->GetNodeObserver() == m_pView->Observer())
            pDb->SetNodeObserver(nullptr);
    }
    if (COrvoApp* pApp = GetApp())
        pApp->UnregisterGpsDlg(this);
}

void CGpsDlg::SaveData()
{
    CGpsDb* pDb = Db();
    if (!pDb || !m_bInit)
        return;
    const bool bShared = m_hooks.fnSharedAccount ? m_hooks.fnSharedAccount() : theSettings.m_values.sharing.bSharedAccount;
    pDb->SaveAtExit(!bShared);  // failures are logged by the save
}

CGpsDb* CGpsDlg::Db() const
{
    // The application's database is looked up at each call and not stored, so callers test the
    // result for null every time.
    return m_pDb ? m_pDb : GetGpsDb();
}

bool CGpsDlg::OnInitDialog()
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return false;
    m_tree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
    m_conInd->SetState(1);
    if (m_pTimers && m_pTimers->GetPanel() == this)
        m_pTimers->StartAll();
    // The tree is filled before the observer is set, so the nodes' reports arrive here only once
    // their items exist.
    m_pView->FillTree();

    // The tree follows what the nodes report; the engine and the map objects come in through
    // the relay.
    pDb->SetNodeObserver(m_pView->Observer());
    m_pRelay->Install(*pDb);
    m_bInit = true;
    DoLayout();
    return true;
}

bool CGpsDlg::OnCommand(ECommand command)
{
    return m_pCommands->OnCommand(command);
}

bool CGpsDlg::HasCommand(ECommand command) const
{
    return m_pCommands->HasCommand(command);
}

void CGpsDlg::SetCommand(ECommand command, std::function<void()> fn)
{
    m_pCommands->SetCommand(command, std::move(fn));
}

QTimer* CGpsDlg::GetTimer(int nId) const
{
    // m_pTimers is a QPointer: it turns null by itself if the application's timers are destroyed
    // before the panel.
    return m_pTimers ? m_pTimers->GetTimer(nId) : nullptr;
}

void CGpsDlg::OnTimer(int nId)
{
    if (m_pTimers)
        m_pTimers->OnTimer(nId);
}

void CGpsDlg::StartMenuGuard()
{
    if (m_pTimers)
        m_pTimers->Start(CGpsTimers::MenuGuard);
}

bool CGpsDlg::ReportLayout() const
{
    return m_hooks.fnIsReportLayout ? m_hooks.fnIsReportLayout() : IsReportLayout();
}

void CGpsDlg::LeaveReportIfShowing(const CTreeCursor& item)
{
    // Without fnReportVehicleItem the panel cannot tell which vehicle the report shows, so the
    // layout is left as it is.
    if (!ReportLayout() || !m_hooks.fnReportVehicleItem)
        return;
    if (m_hooks.fnReportVehicleItem() == item)
    {
        if (m_hooks.fnHideReportLayout)
            m_hooks.fnHideReportLayout();
        else
            HideReportLayout();
    }
}

void CGpsDlg::OnChar(QChar ch)
{
    Q_UNUSED(ch);
    if (!m_pView->m_curItem || !ReportLayout())
        return;
    // No copy of the previous vehicle item is made under '&' (code 38): a second tree item of the
    // same node, which the database does not know, would point at nothing once the node is
    // deleted through the other.
    if (m_hooks.fnHideReportLayout)
        m_hooks.fnHideReportLayout();
    else
        HideReportLayout();
}

// Makes the map show changed objects. The default path draws a whole new frame whatever bErase
// says; only the hook receives that value.
void CGpsDlg::MapChanged(bool bErase)
{
    if (m_hooks.fnMapChanged)
        m_hooks.fnMapChanged(bErase);
    else if (COrvoApp* pApp = GetApp(); pApp && pApp->GetMainWnd())
    {
        // A repaint alone shows the frame drawn before: ticked objects and the controls drawn
        // with the map need a new one.
        if (COrvoView* pView = GetMapView())
            pView->GetController().RedrawFrame();
        pApp->GetMainWnd()->update();
    }
}

// Lighter than MapChanged: the default path announces the new selection to the controller's
// listeners and does not ask for a frame itself.
void CGpsDlg::MapSelectionChanged()
{
    if (m_hooks.fnMapChanged)
        m_hooks.fnMapChanged(false);
    else if (COrvoView* pView = GetMapView())
        emit pView->GetController().Changes().selectionChanged();
}

void CGpsDlg::UpdateMarkers(int n)
{
    // There is no fallback here: CreateGpsDlg sets this hook, and a panel built without it does
    // nothing.
    if (m_hooks.fnUpdateMarkers)
        m_hooks.fnUpdateMarkers(n);
}

void CGpsDlg::StatusText(const QString& text)
{
    if (m_hooks.fnStatusText)
        m_hooks.fnStatusText(text);
    else if (CMainFrame* pFrame = GetMainFrame())
        pFrame->statusBar()->showMessage(text);
}

void CGpsDlg::MessageBox(const QString& text)
{
    if (m_hooks.fnMessageBox)
        m_hooks.fnMessageBox(text);
    else
        QMessageBox::information(this, QApplication::applicationDisplayName(), text);
}

CTime32 CGpsDlg::Now() const
{
    return m_hooks.fnNow ? m_hooks.fnNow() : CTime32::GetCurrentTime();
}

CMapRect CControllerMapView::GetViewRect() const
{
    return pController ? pController->GetViewRect() : CMapRect{};
}

void CControllerMapView::ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo)
{
    // The view in view already stays as it is: fitting it again would round its scale (and
    // cap a closer zoom) at every step of the player.
    if (pController && rc != pController->GetViewRect())
        pController->ShowRect(rc, rcGeo);
    // Called even when the rectangle stayed the same, so the overlays are still redrawn at each
    // step of the player.
    if (fnChanged)
        fnChanged();
    // A stop's rectangle may be a point: only the all-zero one means none.
    if (rcGeo.x != 0 || rcGeo.y != 0 || rcGeo.width != 0 || rcGeo.height != 0)
        ShowAreaOnWebMaps(rcGeo);
}

CMapRect CControllerMapView::LimitZoomOut(const CMapRect& rc) const
{
    return pController ? pController->LimitZoomOut(rc) : rc;
}

// Gives the overlays' users one adapter, created on first use and kept by the panel, which stays
// its owner.
IOverlayMapView* CGpsDlg::MapView()
{
    if (m_hooks.fnMapView)
        return m_hooks.fnMapView();
    COrvoView* pView = GetMapView();
    if (!pView)
        return nullptr;
    if (!m_pMapView)
    {
        auto p = std::make_unique<CControllerMapView>();
        p->fnChanged = [this] { MapChanged(false); };
        m_pMapView = std::move(p);
    }
    // The controller is set again at each call because the map view may have changed since the
    // last one. Ask for the view again instead of keeping the pointer.
    static_cast<CControllerMapView*>(m_pMapView.get())->pController = &pView->GetController();
    return m_pMapView.get();
}

void CGpsDlg::DoLayout()
{
    const int W = width(), H = height();
    // The tree is the last of the child widgets to be created, so once it is set the buttons and
    // the lamp exist too.
    if (H <= 0 || !m_tree)
        return;
    // Places the top row from the right edge inwards. With W 300, H 400, both menu button sizes 24
    // and a reports button 80 wide, the menu button starts at x 266, the reports button at 185,
    // and the lamp runs from 10 to 175. The tree gets y 44, width 280 and height 346.
    const QSize s1 = m_btnMenu->sizeHint();
    const int w1 = std::max(s1.width(), 24), h1 = std::max(s1.height(), 24);
    m_btnMenu->setGeometry(W - c_nMargin - w1, c_nMargin, w1, h1);
    const int w2 = m_btnReports->sizeHint().width();
    m_btnReports->setGeometry(W - c_nMargin - w1 - 1 - w2, c_nMargin, w2, h1);
    // The 20 pixels are the left margin plus a gap of 10 before the reports button; the lower
    // limit of 0 keeps a narrow panel from giving a negative width.
    m_conInd->setGeometry(c_nMargin, c_nMargin, std::max(0, m_btnReports->x() - 20), h1);
    m_tree->setGeometry(c_nMargin, c_nMargin + h1 + c_nMargin, std::max(0, W - 2 * c_nMargin),
                        std::max(0, H - (c_nMargin + h1 + c_nMargin) - c_nMargin));
}

QSize CGpsDlg::sizeHint() const
{
    // The same rows as DoLayout: the lamp, 20 pixels, the two buttons; the tree below.
    const QSize s1 = m_btnMenu->sizeHint();
    const int w1 = std::max(s1.width(), 24), h1 = std::max(s1.height(), 24);
    // With a lamp of 150, a reports button of 80 and a menu button of 24 this gives 10 + 150 + 20
    // + 80 + 1 + 24 + 10 = 295.
    const int nTop = c_nMargin + m_conInd->WidthFor(h1) + 20 + m_btnReports->sizeHint().width() + 1 + w1 + c_nMargin;
    // QTreeView makes sizeHintForColumn protected while its base class has it public. The call is
    // virtual, so the cast still reaches the tree's own measurement.
    const int nTree = static_cast<const QAbstractItemView*>(m_tree)->sizeHintForColumn(0) + 2 * m_tree->frameWidth() +
                      m_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_tree) + 2 * c_nMargin;
    return QSize(std::max(nTop, nTree), 400);
}

void CGpsDlg::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    DoLayout();
}

void CGpsDlg::paintEvent(QPaintEvent* pEvent)
{
    QWidget::paintEvent(pEvent);
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    // drawRect with a thin pen covers one pixel more than the given width and height, so the
    // rectangle is reduced by one to keep the right and bottom edges inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- the application's panel

CGpsDlg* CreateGpsDlg(COrvoApp& app, QWidget* pParent)
{
    auto* pDlg = new CGpsDlg(app.GetGpsDb(), pParent);
    pDlg->m_hooks.fnMessageBox = app.GetHooks().fnMessageBox;
    // An empty server setting turns its check off: no request, no folder, one line at start.
    if (theSettings.m_values.strVerServer.trimmed().isEmpty())
        LogMessage("No update server is set: the update check is off\n");
    if (theSettings.GetTileServer().trimmed().isEmpty())
        LogMessage("No tile server is set: the tile download is off\n");
    // The server setting is read at each call, so an address entered or cleared later takes effect
    // without a new panel. These hooks hold a reference to app, which must outlive their use.
    pDlg->m_hooks.fnStartCheckNewVersion = [&app] {
        if (!theSettings.m_values.strVerServer.trimmed().isEmpty())
            app.StartCheckNewVersion();
    };
    pDlg->m_hooks.fnUpdateMarkers = [&app](int nType) { app.PostUpdateMarkers(nType); };
    pDlg->m_hooks.fnStartOsmThread = [&app] { app.StartOsmThread(); };
    // Comes after the hooks because it starts the timers. On failure the panel is still returned,
    // with an empty tree and nothing to save.
    if (!pDlg->OnInitDialog())
        LogMessage("The tree panel has no tracking database\n");
    return pDlg;
}
