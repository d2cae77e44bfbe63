#pragma once
// The report pane (a dock of the main frame, shown in the report layout): the detailed report
// of one history query of one vehicle or tracker. A title, the buttons "Печать", "Экспорт" and
// "Закрыть", the chart controls (shown only while the chart page is active) and a sheet of the
// movement list, the chart and, with a route, the route-following list. It resolves the tree
// panel's items once into the report's subject, which its pages read; when the tree loses the
// subject's items (filled anew, the history or its vehicle deleted), the report is left. UI
// thread only.

#include "dialogs/ResizablePropertySheet.h"
#include "reports/ReportSubject.h"
#include "reports/RoverRepFuelPg.h"
#include "reports/RoverRepRoutePg.h"
#include "reports/RoverRepTrajPg.h"
#include "shell/MainFrame.h"
#include "ui/TreeCursor.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class CGpsCondition;
class CGpsDlg;
class CGpsNode;
class CGpsRoute;
class CGpsRoverInfo;
class CProgressWnd;
class IAppServices;
struct CAppHooks;
class QCheckBox;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;

class CDetailReportDlg : public QWidget
{
    Q_OBJECT
public:
    // What the pane needs of the windows around it; unset members use the running application.
    struct CHooks
    {
        std::function<void(const CTreeCursor& historyItem)> fnHideHistory;  // the panel's HideHistory
        std::function<void()> fnHideReportLayout;
        // The vehicle workbook, shown in the spreadsheet application.
        std::function<bool(CGpsRoverInfo& rover, const CGpsCondition& query)> fnExport;
        // Lets the user choose a printer; false when cancelled.
        std::function<bool(QPrinter& printer)> fnChoosePrinter;
        // Whether any printer is installed.
        std::function<bool()> fnHasPrinter;
        // Prints the page file on the printer; false on failure.
        std::function<bool(const QString& strFile, QPrinter& printer)> fnPrintFile;
        // The desktop's browser for the page when nothing can print it.
        std::function<bool(const QString& strFile)> fnOpenFile;
        // The Yes/No box that offers the page's folder when no browser opened it.
        std::function<int(const QString& text)> fnAsk;
        // Where "RoverRun.htm" goes (empty: the start directory of the application's services).
        QString strStartDir;
    };

    explicit CDetailReportDlg(QWidget* pParent = nullptr);
    ~CDetailReportDlg() override;

    // Fills the pane with the report of the vehicle item's vehicle over pHistory, the node of the
    // history item; pRoute null: no route following.
    void ShowReport(const QString& strTitle, const CTreeCursor& vehicleItem, const CTreeCursor& historyItem,
                    CGpsNode* pHistory, const CGpsRoute* pRoute);
    // Empties the movement list.
    void Clear();
    // A segment's check box changed in the tree; items of another history are ignored.
    void SyncSegmentCheck(const CTreeCursor& segmentItem, int nCheck);

    // "RoverRun.htm" written and printed, or shown (or its place told) where there is no printer;
    // false when nothing was written or the print was cancelled or failed.
    bool PrintReport(const CReportSubject& subject);
    // The vehicle workbook; false when it could not be built.
    bool ExportReport(const CReportSubject& subject, CRoverRepRoutePg* pRoutePage);

    // The buttons.
    void OnPrint();
    void OnExport();
    void OnCloseReport();

    // Fills the sensor kinds and returns the quantity codes (0 the fuel samples, else the kind
    // that stands for a group of channels), both in the order of first appearance.
    std::vector<int> CollectChartQuantities(const CReportSubject& subject);
    // The quantity code of a record kind; -1 for kinds without one.
    static int QuantityOfKind(int nKind);

    // What the chart shows: the chosen quantity (-1 without one) and the speed switch.
    int GetQuantity() const;
    bool m_bShowSpeed = false;
    std::vector<int> m_aSensorKinds;
    bool m_bChartControls = false;
    // The chart page's choice from the chart controls and the sensor kinds.
    CRoverRepFuelPg::CChoice ChartChoice() const;

    // The tree panel's item of the vehicle shown (empty once it is gone).
    CTreeCursor GetVehicleItem() const { return m_subject.VehicleItem(); }
    bool IsReportShown() const { return m_bShown; }
    // What the pane shows; null while it shows no report or is hidden.
    const CReportSubject* ShownSubject() const;

    CRoverRepTrajPg& TrajPage() { return m_trajPg; }
    CRoverRepFuelPg& FuelPage() { return m_fuelPg; }
    CRoverRepRoutePg& RoutePage() { return m_routePg; }
    CResizablePropertySheet& Sheet() { return m_sheet; }
    QLabel* Title() const { return m_pTitle; }
    QComboBox* QuantityCombo() const { return m_pCombo; }
    QCheckBox* SpeedCheck() const { return m_pSpeed; }
    QLabel* ChartLabel() const { return m_pChartLabel; }
    QPushButton* PrintButton() const { return m_pPrint; }
    QPushButton* ExportButton() const { return m_pExport; }
    QPushButton* CloseButton() const { return m_pClose; }

    CHooks m_hooks;
    // The tree panel whose items the pane shows (null: the application's).
    void SetPanel(CGpsDlg* pPanel);
    // The application's tree panel and start directory, for the pane and its pages (null: none);
    // they must outlive the pane.
    void SetServices(IAppServices* pServices);

    // Room for the buttons' row above a few rows of the list.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The chart was rebuilt after a change of the chart controls.
    void ChartRebuilt();

protected:
    void resizeEvent(QResizeEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    CGpsDlg* Panel() const;
    void OnPageChanged(int nPage);
    void OnChartControls();
    void DoLayout();
    void LeaveReport();
    // The tree of the subject's items changed: a report whose items went is left, once the
    // change is over.
    void OnTreeChanged();
    QString StartDir() const;

    QPushButton* m_pPrint;
    QPushButton* m_pExport;
    QPushButton* m_pClose;
    QComboBox* m_pCombo;
    QCheckBox* m_pSpeed;
    QLabel* m_pChartLabel;
    QLabel* m_pTitle;
    CReportSubject m_subject;
    QMetaObject::Connection m_treeWatch[3];
    bool m_bRoute = false;
    QPointer<CGpsDlg> m_pPanel;
    IAppServices* m_pServices = nullptr;
    CRoverRepTrajPg m_trajPg;
    CRoverRepFuelPg m_fuelPg;
    CRoverRepRoutePg m_routePg;
    CResizablePropertySheet m_sheet;
    bool m_bShown = false;
    bool m_bRebuildPending = false;
    bool m_bLeavePending = false;
};

// The pane of the report layout of the services' main window, or null (none, or no window).
CDetailReportDlg* ReportPaneOf(const IAppServices* pServices);

// The report of a history item (its tree panel's command "Отчет"): leaves the report layout,
// shows the history and, when its vehicle has a map object, shows it in the report layout of
// the services' main window.
void ShowHistoryReport(CGpsDlg& panel, const CTreeCursor& historyItem, const IAppServices* pServices);
// A history made shown before its report or export: a clear check box is set and the vehicle's
// records loaded. The history's vehicle (null when the item is not a vehicle's or tracker's
// history) and, in ppQuery, the history.
CGpsRoverInfo* ShowHistoryQuery(CGpsDlg& panel, const CTreeCursor& historyItem, CGpsCondition** ppQuery);

// The page "RoverRun.htm" of the vehicle's history over the query: the trips and stops of the
// period with their fuel figures and totals, and every fuel sample.
QString BuildRoverRunPage(CGpsRoverInfo& rover, const CGpsCondition& query);
// The page in Windows-1251 with CR LF, written aside and renamed over the file; false when it
// could not be written (logged).
bool WriteRoverRunPage(const QString& strFile, CGpsRoverInfo& rover, const CGpsCondition& query);
// Loads the page into the browser engine and prints it (a PDF printer gets a PDF that keeps the
// text, written whole); false when it could not be loaded or printed, or the user cancelled it in
// the progress window shown meanwhile. Runs an event loop until then.
bool PrintHtmlFile(const QString& strFile, QPrinter& printer);
// Prints the pages of a PDF on the printer as images of its resolution, one after another on a
// worker thread; the window shows the page and its Cancel stops between pages (the printer's job
// is aborted). False with the reason in *ppszFailure when nothing or not all was printed.
bool PrintPdfPages(const QByteArray& pdf, QPrinter& printer, CProgressWnd& progress, const char** ppszFailure);

// Makes the pane the main frame's report pane and puts the report commands on the tree panel that
// panes.fnGps makes (the tree commands' panel: installed after them). Without a panel factory the
// panel gets none. Both work with the application's services, which must outlive them.
void InstallReportPane(CMainFrame::CPaneFactories& panes, CAppHooks& hooks, IAppServices& services);
