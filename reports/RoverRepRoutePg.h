#pragma once
// The report pane's third page, "Маршрут", in the sheet only for a report with route following:
// the actions of the route-following analysis (entering or leaving the route, visiting or
// leaving a control point) with their time and place. A click on an action marks the vehicle's
// position at that time and brings it into view. UI thread only.

#include "dialogs/PropertySheet.h"
#include "reports/ReportSubject.h"
#include "trackdb/GpsRoute.h"

#include <QPointer>
#include <functional>
#include <vector>

class CGpsCondition;
class CGpsDlg;
class CGpsRoverInfo;
class IAppServices;
class QTreeWidget;
class QTreeWidgetItem;

class CRoverRepRoutePg : public CPropertyPage
{
    Q_OBJECT
public:
    explicit CRoverRepRoutePg(QWidget* pParent = nullptr);
    ~CRoverRepRoutePg() override;

    // Runs the analysis of the subject's vehicle and query and lists its actions; without a
    // tracking database the list stays.
    void FillRouteActions(const CReportSubject& subject, const CGpsRoute* pRoute);
    // Lists the actions as they are (the analysis' result).
    void FillRows(std::vector<CGpsRouteAction> aActions);
    // Marks the vehicle at the action's time and shows the place.
    void OnClick(int nRow);

    QTreeWidget* GetList() const { return m_pList; }
    const std::vector<CGpsRouteAction>& GetActions() const { return m_aActions; }

    // The analysis (with the tracking database and the geocoder of the application's services by
    // default); false when there is no database.
    std::function<bool(const CGpsRoute&, CGpsRoverInfo&, const CGpsCondition&, std::vector<CGpsRouteAction>&)>
        m_fnAnalyse;
    // The tree panel whose map view the clicks move (null: the application's).
    void SetPanel(CGpsDlg* pPanel);
    // The application's database, geocoder and tree panel (null: none).
    void SetServices(IAppServices* pServices) { m_pServices = pServices; }

private:
    QPointer<CGpsDlg> m_pPanel;
    IAppServices* m_pServices = nullptr;
    CReportSubject m_subject;  // of the last analysis
    QTreeWidget* m_pList;
    std::vector<CGpsRouteAction> m_aActions;  // a row's data is its index here
};
