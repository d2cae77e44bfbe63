#pragma once
// The tree panel's report and export commands, its reports button and the maintenance commands
// that debug levels above 1 offer, registered on a panel by InstallReportCommands. Each runs in
// the tree commands' frame: the busy mark held to its end, nodes found again after every sheet.
//
// The builders are reached through CReportBuilders, which the commands fill with the real ones;
// tests put probes in their place (ReportCommandsOf(panel)->m_builders).

#include "commands/TreeCommandFrame.h"

#include <QObject>
#include <functional>
#include <vector>

class CGpsCondition;
class CGpsDb;
class CGpsFirmInfo;
class CGpsRoute;
class CGpsRoverInfo;
class CTrajBreakParams;
class CXLEzAutomation;
class IAppServices;
struct CCtrlPtVisitsParams;

struct CReportBuilders
{
    using Rovers = std::vector<CGpsRoverInfo*>;
    std::function<void(CGpsDlg&, const Rovers&, const CGpsCondition&)> fnDetailedBatch;
    std::function<void(const Rovers&, const CGpsCondition&, bool bByDays)> fnGroupRun;
    std::function<void(const CGpsFirmInfo&, const CGpsCondition&)> fnGroupRunHtml;
    std::function<void(const CCtrlPtVisitsParams&, const CGpsDb&)> fnCtrlPtVisits;
    std::function<void(const Rovers&, const CGpsCondition&, bool bUseRoverLimits, double dSpeedLimit)> fnSpeedExceeding;
    std::function<void(CGpsDlg&, const Rovers&, const CGpsCondition&, int nEvents)> fnEvents;
    // The report layout with the report pane on a history (route: none or the one to follow).
    std::function<void(const QString& strTitle, const CTreeCursor& vehicleItem, const CTreeCursor& historyItem,
                       CGpsCondition* pQuery, const CGpsRoute* pRoute)>
        fnShowReport;
    // The route to follow, chosen on its sheet; false when the sheet was not confirmed.
    std::function<bool(CGpsDb&, int32_t* pnRouteId)> fnChooseRoute;
    // The trajectory-break workbook.
    std::function<bool(const Rovers&, const CTrajBreakParams&)> fnTrajBreaks;
};

class CReportCommands : public QObject
{
    Q_OBJECT
public:
    // pServices: the application's workspace, windows and settings (null: none); the builders
    // write into its start directory and place with its geocoder.
    CReportCommands(CGpsDlg& panel, IAppServices* pServices);

    // The reports button.
    void OnReports();
    // The visit report of the current control point or area.
    void OnCtrlPtReport();

    // A history's records and fuel values to a workbook; a group's mileage page for a period.
    void OnHistoryToExcel();
    void OnGroupRun();
    // A route with a picture of the vector map moved onto it (the web maps follow).
    void OnExportRoute();

    // Maintenance: the georeference's recalculation over a period, the trajectory-break
    // workbook, the XML reader on a file, two data files compared, a data file appended for
    // reading under "Appended files".
    void OnRecalcGeoMapping();
    void OnFindTrajBreaks();
    void OnParseXml();
    void OnCompareRoverFiles();
    void OnAppendRoverFile();

    CReportBuilders m_builders;

private:
    IAppServices* Services() const { return m_frame.Services(); }
    // A file chosen to open (empty: cancelled).
    QString OpenFileName(const QString& strDefault, const QString& strFilter);
    void ReportDetailed(CGpsRoverInfo* pRover, const CGpsCondition& period, bool bRouteAnalysis);

    CTreeCommandFrame m_frame;
};

// The history's sheet: title, period, the records within the period (both ends included) and
// the fuel values, fitted and framed.
void WriteHistorySheet(CXLEzAutomation& xl, const CGpsRoverInfo& rover, const CGpsCondition& query);

// Registers the commands on the panel, enables its reports button and gives it the report
// pane's vehicle item; they live as long as the panel, which pServices (null: none) outlives.
void InstallReportCommands(CGpsDlg& panel, IAppServices* pServices);
// The panel's report commands (null before InstallReportCommands).
CReportCommands* ReportCommandsOf(CGpsDlg& panel);
