/*
 * Shows the report of one history in a pane: a movement list, a chart and, when a route is given,
 * a route page. ShowHistoryReport loads the history from the tree, has the frame show its layout
 * and calls ShowReport, which keeps the tree items and nodes as m_subject for the pages, print and
 * export. The subject depends on tree items that may vanish, so the pane watches the tree's model
 * and leaves the report once they are gone. m_bShown tells whether a report is held.
 * InstallReportPane registers the pane with the frame and adds the report commands to the tree
 * panel.
 */
#include "ReportPane.h"

#include "core/Log.h"
#include "QelPlot.h"
#include "RoverReport.h"
#include "reports/ReportCommands.h"

#include "dialogs/DialogHooks.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "overlays/VisGpsRover.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/AppServices.h"
#include "ui/WaitCursor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDockWidget>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int c_nMargin = 10;

// A phone counts as a vehicle. The casts to CGpsRoverInfo in MapObjectOf and ShowHistoryQuery rest
// on this test.
bool IsVehicle(const CGpsNode* p)
{
    return p && (p->m_nKind == GPSNODE_ROVER || p->m_nKind == GPSNODE_PHONE);
}

// Null for a null node, a node that is no vehicle, a vehicle without a map object and a map object
// of another type.
CVisGpsRover* MapObjectOf(CGpsNode* p)
{
    return IsVehicle(p) ? dynamic_cast<CVisGpsRover*>(static_cast<CGpsRoverInfo*>(p)->GetVisObject()) : nullptr;
}

} // namespace

CDetailReportDlg::CDetailReportDlg(QWidget* pParent) : QWidget(pParent)
{
    setObjectName(QStringLiteral("ReportPane"));
    m_pPrint = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Печать"), this);
    m_pExport = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Экспорт"), this);
    m_pClose = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Закрыть"), this);
    m_pPrint->setObjectName(QStringLiteral("btnPrint"));
    m_pExport->setObjectName(QStringLiteral("btnExport"));
    m_pClose->setObjectName(QStringLiteral("btnClose"));
    m_pTitle = new QLabel(QStringLiteral("Static"), this);
    m_pTitle->setObjectName(QStringLiteral("ReportTitle"));
    m_pTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pChartLabel = new QLabel(QStringLiteral("Показать на графике:"), this);
    m_pSpeed = new QCheckBox(QStringLiteral("Скорость  +  "), this);
    m_pSpeed->setObjectName(QStringLiteral("chkSpeed"));
    m_pCombo = new QComboBox(this);
    m_pCombo->setObjectName(QStringLiteral("cmbQuantity"));
    m_pCombo->setMinimumContentsLength(12);
    m_pCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (QWidget* w : {static_cast<QWidget*>(m_pPrint), static_cast<QWidget*>(m_pExport),
                       static_cast<QWidget*>(m_pClose)})
        w->setFocusPolicy(Qt::TabFocus);

    // The order fixes the page numbers: OnPageChanged takes page 1 for the chart. The route page
    // comes last, so taking it out does not shift the others.
    m_sheet.AddPage(&m_trajPg);
    m_sheet.AddPage(&m_fuelPg);
    m_sheet.AddPage(&m_routePg);
    m_sheet.Create(this);
    // Every page is made once, then the first is shown.
    for (int i : {1, 2, 0})
        m_sheet.SetActivePage(i);
    // Connected after the pages have been gone through, so OnPageChanged does not run for those
    // switches; the chart controls are hidden by hand below.
    connect(&m_sheet, &CResizablePropertySheet::SelChange, this, &CDetailReportDlg::OnPageChanged);

    m_bChartControls = false;
    for (QWidget* w : {static_cast<QWidget*>(m_pSpeed), static_cast<QWidget*>(m_pCombo),
                       static_cast<QWidget*>(m_pChartLabel)})
        w->hide();
    m_fuelPg.GetChart()->InitFonts(this);

    connect(m_pPrint, &QPushButton::clicked, this, &CDetailReportDlg::OnPrint);
    connect(m_pExport, &QPushButton::clicked, this, &CDetailReportDlg::OnExport);
    connect(m_pClose, &QPushButton::clicked, this, &CDetailReportDlg::OnCloseReport);
    // The chart is rebuilt once the control has finished with its own click.
    connect(m_pSpeed, &QCheckBox::clicked, this, &CDetailReportDlg::OnChartControls);
    // The activated signal comes from the user's choice and not from code, so filling the list in
    // ShowReport queues no rebuild. The same holds for clicked on the check box.
    connect(m_pCombo, qOverload<int>(&QComboBox::activated), this, &CDetailReportDlg::OnChartControls);
    DoLayout();
}

CDetailReportDlg::~CDetailReportDlg() = default;

// The route page is told too, even while it is out of the sheet, so it is ready when it is added
// again.
void CDetailReportDlg::SetPanel(CGpsDlg* pPanel)
{
    m_pPanel = pPanel;
    m_trajPg.SetPanel(pPanel);
    m_fuelPg.SetPanel(pPanel);
    m_routePg.SetPanel(pPanel);
}

void CDetailReportDlg::SetServices(IAppServices* pServices)
{
    m_pServices = pServices;
    m_trajPg.SetServices(pServices);
    m_fuelPg.SetServices(pServices);
    m_routePg.SetServices(pServices);
}

// The panel set on the pane comes first, then the one of the services. Null when there is neither,
// so callers must test it.
CGpsDlg* CDetailReportDlg::Panel() const
{
    return m_pPanel ? m_pPanel.data() : m_pServices ? m_pServices->GetGpsDlg() : nullptr;
}

// Gives the chart quantity an event kind belongs to, or -1 for a kind that is not charted. A run
// of kinds shares the code of its first member. Unless the temperature range takes it first, 50
// gives 48, 67 gives 63, 24 stays 24 and 52 gives -1.
int CDetailReportDlg::QuantityOfKind(int nKind)
{
    // Eight consecutive kinds, both ends included, fall under one temperature entry.
    if (nKind >= ET_TEMPERATURE1 && nKind <= ET_TEMPERATURE1 + 7)
        return ET_TEMPERATURE1;
    if (nKind >= 20 && nKind <= 29)  // fuel sensors 1..5, consumption 1..5: each its own
        return nKind;
    if (nKind == 40 || nKind == 78)
        return nKind;
    if (nKind >= 48 && nKind <= 51)
        return 48;
    if (nKind >= 53 && nKind <= 57)
        return 53;
    if (nKind >= 58 && nKind <= 62)
        return 58;
    if (nKind >= 63 && nKind <= 67)
        return 63;
    return -1;
}

// Returns each quantity once, in order of first appearance, and as a side effect collects the raw
// kinds in m_aSensorKinds for ChartChoice. Kinds 49, 51 and 49 again, if not temperatures, leave
// 49 and 51 in m_aSensorKinds and the single code 48 in the result.
std::vector<int> CDetailReportDlg::CollectChartQuantities(const CReportSubject& subject)
{
    m_aSensorKinds.clear();
    std::vector<int> aCodes;
    // Without a map object the track is not touched. The sensor kinds are already cleared, so none
    // are left from the report before.
    if (!subject.MapObject())
        return aCodes;
    const CRoverTrack& track = *subject.Track();
    // Code 0 is the fuel entry that ShowReport names itself. A single fuel value does not add it.
    if (track.m_aFuel.size() > 1)
        aCodes.push_back(0);
    for (const CMapEpoch& e : track.m_aHistory)
    {
        const int nCode = QuantityOfKind(e.nType);
        if (nCode < 0)
            continue;
        if (std::find(m_aSensorKinds.begin(), m_aSensorKinds.end(), int(e.nType)) == m_aSensorKinds.end())
            m_aSensorKinds.push_back(e.nType);
        if (std::find(aCodes.begin(), aCodes.end(), nCode) == aCodes.end())
            aCodes.push_back(nCode);
    }
    return aCodes;
}

int CDetailReportDlg::GetQuantity() const
{
    const int i = m_pCombo->currentIndex();
    // With an empty list there is no current entry and the quantity is -1.
    return i < 0 ? -1 : m_pCombo->itemData(i).toInt();
}

CRoverRepFuelPg::CChoice CDetailReportDlg::ChartChoice() const
{
    CRoverRepFuelPg::CChoice choice;
    choice.nQuantity = GetQuantity();
    choice.bShowSpeed = m_bShowSpeed;
    choice.aSensorKinds = m_aSensorKinds;
    choice.tNow = CTime32::GetCurrentTime();
    return choice;
}

// Null also while the pane is hidden, although the report is still held. The fnReportedRover hook
// relies on this, so the vehicle of a hidden report is not named.
const CReportSubject* CDetailReportDlg::ShownSubject() const
{
    return m_bShown && isVisible() ? &m_subject : nullptr;
}

// Replaces whatever was shown. The subject comes first, then the tree watch, the set of pages, the
// quantity list and last the pages' contents, since each later step reads what the earlier ones
// set.
void CDetailReportDlg::ShowReport(const QString& strTitle, const CTreeCursor& vehicleItem,
                                  const CTreeCursor& historyItem, CGpsNode* pHistory, const CGpsRoute* pRoute)
{
    m_pTitle->setText(strTitle);
    m_pTitle->setToolTip(strTitle);
    // A new report starts with the speed shown, whatever was chosen for the last one.
    m_bShowSpeed = true;
    m_pSpeed->setChecked(true);
    m_subject = CReportSubject::Of(vehicleItem, historyItem, pHistory);
    // Kept for OnExport, which passes the route page on only for a report with a route.
    m_bRoute = pRoute != nullptr;
    // Whatever deletes or refills the tree, or puts another node under an item, may take the
    // report's items with it.
    for (QMetaObject::Connection& c : m_treeWatch)
        disconnect(c);
    // The history's tree is preferred, then the vehicle's. With neither item nothing is watched.
    if (const CTreeCtrlEx* pTree = historyItem ? historyItem.GetTree() : vehicleItem.GetTree())
    {
        const QAbstractItemModel* pModel = pTree->model();
        m_treeWatch[0] = connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CDetailReportDlg::OnTreeChanged);
        m_treeWatch[1] = connect(pModel, &QAbstractItemModel::modelReset, this, &CDetailReportDlg::OnTreeChanged);
        m_treeWatch[2] = connect(pModel, &QAbstractItemModel::dataChanged, this, &CDetailReportDlg::OnTreeChanged);
    }
    // The route page is in the sheet exactly when there is a route. It is a member of the pane, so
    // it can be taken out and added again.
    const bool bHasRoutePage = m_sheet.GetPageIndex(&m_routePg) >= 0;
    if (!pRoute && bHasRoutePage)
        m_sheet.RemovePage(&m_routePg);
    else if (pRoute && m_sheet.GetPageCount() < 3)
        m_sheet.AddPage(&m_routePg);

    // Must run before ChartChoice below, which copies the sensor kinds gathered here.
    const std::vector<int> aCodes = CollectChartQuantities(m_subject);
    // Sorted by name, as the list shows them.
    m_pCombo->clear();
    std::vector<std::pair<QString, int>> items;
    for (int nCode : aCodes)
        items.emplace_back(nCode == 0 ? QStringLiteral("Топливо") : GetEpochTypeName(uint8_t(nCode)), nCode);
    // Entries with equal names keep the order in which they were collected.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    for (const auto& [text, nCode] : items)
        m_pCombo->addItem(text, nCode);
    if (m_pCombo->count() > 0)
        m_pCombo->setCurrentIndex(0);

    m_trajPg.Clear();
    m_trajPg.FillMovementList(m_subject);
    // ChartChoice reads the quantity from the list, so the list is filled and its first entry
    // selected before this.
    m_fuelPg.BuildChart(m_subject, ChartChoice());
    if (pRoute)
        m_routePg.FillRouteActions(m_subject, pRoute);
    // Set after the pages are filled: when no report was held before, OnTreeChanged ignores
    // signals that arrive during the filling.
    m_bShown = true;
    DoLayout();
}

// Ends the report without touching the layout. With m_bShown off and the watch cut, later tree
// changes have no effect on the pane.
void CDetailReportDlg::Clear()
{
    m_trajPg.Clear();
    m_bShown = false;
    for (QMetaObject::Connection& c : m_treeWatch)
        disconnect(c);
}

void CDetailReportDlg::SyncSegmentCheck(const CTreeCursor& segmentItem, int nCheck)
{
    const CTreeCursor historyItem = m_subject.HistoryItem();
    // Segments of other histories change their checks through the same hook; those must not reach
    // this list.
    if (!m_bShown || !historyItem || segmentItem.GetParent() != historyItem)
        return;
    m_trajPg.SyncChecks(segmentItem, nCheck);
}

void CDetailReportDlg::OnChartControls()
{
    // Several clicks before the timer fires give one rebuild, which reads the controls as they are
    // by then.
    if (m_bRebuildPending)
        return;
    m_bRebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_bRebuildPending = false;
        m_bShowSpeed = m_pSpeed->isChecked();
        m_fuelPg.BuildChart(m_subject, ChartChoice());
        emit ChartRebuilt();
    });
}

void CDetailReportDlg::OnPageChanged(int nPage)
{
    // The controls belong to the chart page. DoLayout follows because the title gets the room they
    // leave.
    m_bChartControls = nPage == 1;
    for (QWidget* w : {static_cast<QWidget*>(m_pSpeed), static_cast<QWidget*>(m_pCombo),
                       static_cast<QWidget*>(m_pChartLabel)})
        w->setVisible(m_bChartControls);
    DoLayout();
}

QSize CDetailReportDlg::sizeHint() const
{
    // Frame, margin, buttons, page area and margin: with buttons 24 high this is 2 + 10 + 24 + 200
    // + 10 = 246. The minimum differs in the page area, 100 in place of 200, and gives 146.
    return QSize(665, 2 + c_nMargin + m_pClose->sizeHint().height() + 200 + c_nMargin);
}

QSize CDetailReportDlg::minimumSizeHint() const
{
    return QSize(200, 2 + c_nMargin + m_pClose->sizeHint().height() + 100 + c_nMargin);
}

void CDetailReportDlg::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    DoLayout();
}

void CDetailReportDlg::DoLayout()
{
    const int W = width() - 2, H = height() - 2;  // inside the 1-pixel frame
    if (H <= 0)
        return;
    const int h = std::max({m_pClose->sizeHint().height(), m_pExport->sizeHint().height(),
                            m_pPrint->sizeHint().height()});
    const int top = c_nMargin;
    // The right edge for the next widget. At a pane width of 665, W is 663 and x starts at 654; a
    // close button 80 wide then lies at 574 and leaves x at 564.
    int x = 1 + W - c_nMargin;
    // Right to left: close, export, print, then the chart controls while they show.
    auto place = [&](QWidget* w) {
        const int nWidth = w->sizeHint().width();
        x -= nWidth;
        w->setGeometry(x, top, nWidth, h);
        x -= c_nMargin;
    };
    place(m_pClose);
    place(m_pExport);
    place(m_pPrint);
    if (m_bChartControls)
    {
        place(m_pCombo);
        place(m_pSpeed);
        place(m_pChartLabel);
    }
    // Adds back the margin taken after the last widget, which gives that widget's left edge. With
    // 400 the title runs from 11 for 379 pixels and ends at 390, one margin short of it; in a
    // narrow pane its width stops at 0.
    const int nLeftmost = x + c_nMargin;
    m_pTitle->setGeometry(1 + c_nMargin, top, std::max(0, nLeftmost - 1 - 2 * c_nMargin), h);
    m_sheet.FitPages(1 + c_nMargin, top + h, 1 + W - c_nMargin, 1 + H - c_nMargin);
}

void CDetailReportDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    // A one-pixel outline is drawn one pixel beyond the given width and height, so the rectangle
    // is reduced to keep the right and bottom edges inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Hides the history in the tree, then the layout. The layout goes last, after the final use of
// m_subject. A hook that is set takes the place of the real step.
void CDetailReportDlg::LeaveReport()
{
    // A history whose item went with a new filling of the tree is left as the tree shows it.
    if (const CTreeCursor historyItem = m_subject.HistoryItem())
    {
        if (m_hooks.fnHideHistory)
            m_hooks.fnHideHistory(historyItem);
        else if (CGpsDlg* pPanel = Panel())
            pPanel->View().HideHistory(historyItem);
    }
    if (m_hooks.fnHideReportLayout)
        m_hooks.fnHideReportLayout();
    else
        HideReportLayout();
}

void CDetailReportDlg::OnTreeChanged()
{
    // Many tree changes leave the report's items in place, and those end here. A leave that is
    // already queued is not queued again.
    if (!m_bShown || m_subject.IsLive() || m_bLeavePending)
        return;
    // Not inside the tree's own change: the layout is left once it is over.
    m_bLeavePending = true;
    QTimer::singleShot(0, this, [this] {
        m_bLeavePending = false;
        // Asked again, because the report may have been cleared, or another one shown, before the
        // timer fired.
        if (!m_bShown || m_subject.IsLive())
            return;
        LogMessage("The report pane's history went with the tree's items; the report is left\n");
        if (m_hooks.fnHideReportLayout)
            m_hooks.fnHideReportLayout();
        else if (ReportPaneOf(m_pServices) == this)  // not a report shown since in a pane of its own
            HideReportLayout();
    });
}

void CDetailReportDlg::OnPrint()
{
    // The print pumps events: the report may have been left (and the pane gone) meanwhile.
    QPointer<CDetailReportDlg> self(this);
    // A print that returns false keeps the report open. The pointer is tested after the call,
    // before any member is used.
    if (PrintReport(m_subject) && self)
        LeaveReport();
}

void CDetailReportDlg::OnExport()
{
    QPointer<CDetailReportDlg> self(this);
    if (ExportReport(m_subject, m_bRoute ? &m_routePg : nullptr) && self)
        LeaveReport();
}

void CDetailReportDlg::OnCloseReport()
{
    LeaveReport();
}

bool CDetailReportDlg::ExportReport(const CReportSubject& subject, CRoverRepRoutePg*)
{
    // The subject must still have its vehicle and history, as both are dereferenced next.
    if (!subject.IsComplete())
        return false;
    CGpsRoverInfo& rover = *subject.Rover();
    const CGpsCondition& query = *subject.Query();
    if (m_hooks.fnExport)
        return m_hooks.fnExport(rover, query);
    CRoverReport report;
    return report.BuildWorkbook(rover, query, true, nullptr, nullptr);
}

QString CDetailReportDlg::StartDir() const
{
    // The hook's directory comes first, then the application's; without services the result is
    // empty.
    if (!m_hooks.strStartDir.isEmpty())
        return m_hooks.strStartDir;
    return m_pServices ? m_pServices->GetStartDir() : QString();
}

// ---- the running program

CDetailReportDlg* ReportPaneOf(const IAppServices* pServices)
{
    // Null without services or a main window, and when the report pane holds no such widget. The
    // pane may come and go, so callers ask each time and do not keep the pointer.
    CMainFrame* pFrame = pServices ? pServices->GetMainWnd() : nullptr;
    return pFrame ? qobject_cast<CDetailReportDlg*>(pFrame->GetPaneContent(EPane::Report)) : nullptr;
}

// Makes sure the history is checked and loaded and returns its vehicle. On null nothing was loaded
// and ppQuery is left unwritten.
CGpsRoverInfo* ShowHistoryQuery(CGpsDlg& panel, const CTreeCursor& historyItem, CGpsCondition** ppQuery)
{
    CGpsTreeView& view = panel.View();
    // Asked before a node is read: after a refill the given item can no longer be relied on, so
    // the call ends.
    if (view.RefillIfStale(historyItem))
        return nullptr;
    CGpsNode* pHistory = CGpsTreeView::NodeOf(historyItem);
    const CTreeCursor vehicleItem = historyItem.GetParent();
    CGpsNode* pVehicle = CGpsTreeView::NodeOf(vehicleItem);
    // Both kinds are checked before the casts below.
    if (!pHistory || pHistory->m_nKind != GPSNODE_CONDITION || !IsVehicle(pVehicle))
        return nullptr;
    auto* pQuery = static_cast<CGpsCondition*>(pHistory);
    auto* pRover = static_cast<CGpsRoverInfo*>(pVehicle);
    {
        CWaitCursor wait;
        // The history is shown: its check box set and its records loaded into the map object.
        if (historyItem.GetStateImage() != 2)
        {
            // State image 2 means no reload. Otherwise the check mark and the interval are set
            // before LoadCondition, which is given no history and works on those the vehicle owns.
            historyItem.SetStateImage(1);
            pQuery->m_nCheck = 1;
            pQuery->UpdateInterval();
            pRover->LoadCondition(nullptr, false, nullptr);
            if (vehicleItem.GetStateImage() != 2)
            {
                vehicleItem.SetStateImage(1);
                view.ToggleRoverCheck(vehicleItem, true);
            }
            view.UpdateRoverItem(vehicleItem);
        }
    }
    if (ppQuery)
        *ppQuery = pQuery;
    return pRover;
}

void ShowHistoryReport(CGpsDlg& panel, const CTreeCursor& historyItem, const IAppServices* pServices)
{
    // The layout shown before goes first, so a call that then fails leaves no old report behind.
    HideReportLayout();
    CGpsCondition* pQuery = nullptr;
    CGpsRoverInfo* pRover = ShowHistoryQuery(panel, historyItem, &pQuery);
    if (!pRover)
        return;
    const CTreeCursor vehicleItem = historyItem.GetParent();
    // The pages draw on the map object's track, so without one there is no report, though the
    // history stays checked and loaded.
    if (!MapObjectOf(pRover))
        return;
    // Comes before the main window is asked for, so the map follows the loaded history even when
    // there is no frame to show a report in.
    panel.MapChanged(true);
    CMainFrame* pFrame = pServices ? pServices->GetMainWnd() : nullptr;
    if (!pFrame)
        return;
    const QString fmt = QStringLiteral("%d.%m.%y %H:%M:%S");
    const QString strTitle = QStringLiteral("Отчет о пробеге %1 за период c %2 по %3")
                                 .arg(pRover->GetName(), pQuery->tFrom.Format(fmt), pQuery->tTo.Format(fmt));
    pFrame->ShowReportLayout(strTitle);
    if (CDetailReportDlg* pPane = ReportPaneOf(pServices))
    {
        pPane->SetPanel(&panel);
        pPane->ShowReport(strTitle, vehicleItem, historyItem, pQuery, nullptr);
    }
}

// The lambdas keep the services by reference, so the services must outlive the hooks and
// factories.
void InstallReportPane(CMainFrame::CPaneFactories& panes, CAppHooks& hooks, IAppServices& services)
{
    // The vehicle of the shown report, for those that must leave its loaded history alone.
    hooks.fnReportedRover = [&services]() -> const CGpsRoverInfo* {
        const CDetailReportDlg* pPane = ReportPaneOf(&services);
        const CReportSubject* pShown = pPane ? pPane->ShownSubject() : nullptr;
        return pShown ? pShown->Rover() : nullptr;
    };
    panes.fnReport = [&services](QWidget* pParent) -> QWidget* {
        auto* pPane = new CDetailReportDlg(pParent);
        pPane->SetServices(&services);
        return pPane;
    };
    // The panel's factory is copied and then wrapped, so it must be set before this call. Without
    // it the report pane is still registered, but no commands are added.
    auto fnGps = panes.fnGps;
    if (!fnGps)
        return;
    panes.fnGps = [fnGps, &services](QWidget* pParent) -> QWidget* {
        QWidget* pWidget = fnGps(pParent);
        auto* pPanel = qobject_cast<CGpsDlg*>(pWidget);
        // A widget of another class is passed through unchanged and gets no report commands.
        if (!pPanel)
            return pWidget;
        InstallReportCommands(*pPanel, &services);
        return pPanel;
    };
}
