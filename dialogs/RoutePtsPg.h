#pragma once
// The route page: the route's control points picked from a tree of all control-point sets and
// put in order, its name, and the road geometry through the points asked of an OSRM routing
// server (HTTP API version 5).
//
//     CPropertySheet sheet(QStringLiteral("Маршрут"), pPanel);
//     CRoutePtsPg page;
//     page.SetDb(pDb);
//     page.SetServer(strRoutingServer);  // the settings' routing server
//     page.SetValues(RoutePtsValuesOf(*pRoute));  // left out for a new route
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... re-find the route by id, then
//                                   ApplyRoutePtsValues(page.GetValues(), *pRoute), or take
//                                   NewRouteOf(page.GetValues()) ...
//
// The page never writes the route: a built geometry stays in the page's values until the owner
// applies them after OK, so a Cancel after "Построить маршрут" changes nothing. Nodes are kept by
// id, never by pointer, across the run.

#include "core/F2DPointF.h"
#include "dialogs/PropertySheet.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class CGpsDb;
class CGpsRoute;
class CTreeCtrlEx;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidgetItem;
struct CWebSession;

// A routing answer read into longitude, latitude pairs. False with the reason for the log: not
// JSON, a value of an unexpected type, a "code" other than "Ok" (with its message), no route
// or no coordinates, a coordinate of fewer than two numbers.
bool ReadOsrmAnswer(const QByteArray& text, std::vector<CF2DPointF>& aPoints, QString& strError);

// The request's address: the server, "/route/v1/car/", "lon,lat" pairs with six decimals
// joined by ";", and the query.
QString MakeOsrmRouteUrl(const QString& strServer, const std::vector<CF2DPointF>& aPoints);

class CRoutePtsPg : public CPropertyPage
{
public:
    // The route as the page shows and edits it.
    struct Values
    {
        bool bNewRoute = true;  // the page opened without a route
        QString strName;
        int32_t nAutoName = 1;  // the name follows the first and the last point
        // The control points in route order (valid after OK) and the route's geometry: the last
        // built one, else the route's own; its length in metres (NaN: unknown).
        std::vector<int32_t> aControlIds;
        std::vector<CF2DPointF> aGeoPoints;
        std::vector<QPoint> aMapPoints;
        double dLength = std::numeric_limits<double>::quiet_NaN();
    };

    CRoutePtsPg();
    ~CRoutePtsPg() override;

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The database whose control points the tree offers and whose session the request uses;
    // not owned.
    void SetDb(CGpsDb* pGpsDb) { m_pGpsDb = pGpsDb; }
    // The routing server ("host[:port]" or a URL; empty: routes cannot be built).
    void SetServer(const QString& strServer) { m_strServer = strServer; }
    // A request ends when no byte came for this long.
    void SetStallTimeout(long nMs) { m_nStallTimeoutMs = nMs; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

    // ">>", "<<", "Вверх", "Вниз", "Построить маршрут".
    void OnAdd();
    void OnRemove();
    void OnUp();
    void OnDown();
    void OnBuild();
    // Asks the routing server for the road through the listed points; the geometry and length
    // go into the page. False on any failure (the cause is logged) or a cancel.
    bool gerOsrmRoute();
    // The last request ended on the user's Cancel.
    bool WasCancelled() const { return m_bCancelled; }

    // The tree item of a control point (null when the tree has none).
    QTreeWidgetItem* FindTreeItem(int32_t nCtrlId) const;
    // The control points of the list, in order.
    std::vector<int32_t> GetListIds() const;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void FillTree();
    void AppendRow(int32_t nId, const QString& strName, float fLon, float fLat);
    void SwapRows(int a, int b);
    int SelectedRow() const;
    void AutoName();
    // Runs the transfer on a worker under a progress window with Cancel.
    bool Fetch(const CWebSession& session, const QString& strUrl, QByteArray& body, QString& strError,
               bool& bNothingReceived);

    Values m_values;
    CGpsDb* m_pGpsDb = nullptr;
    QString m_strServer;
    // Limits of one request: no byte for this long, the whole request, the answer's size.
    long m_nStallTimeoutMs = 30000;
    long m_nTotalTimeoutMs = 120000;
    int64_t m_nMaxAnswerBytes = int64_t(32) << 20;

    CTreeCtrlEx* m_pTree;
    QTableWidget* m_pList;
    QLineEdit* m_pNameEdit;
    QComboBox* m_pService;
    QPushButton* m_pAddButton;
    QPushButton* m_pRemoveButton;
    QPushButton* m_pUpButton;
    QPushButton* m_pDownButton;
    QPushButton* m_pBuildButton;
    QLabel* m_pLengthLabel;

    QTreeWidgetItem* m_hClicked = nullptr;
    bool m_bCancelled = false;
};

// The route as the route page shows it.
CRoutePtsPg::Values RoutePtsValuesOf(const CGpsRoute& route);
// The page's values into a route the owner found again after OK.
void ApplyRoutePtsValues(const CRoutePtsPg::Values& values, CGpsRoute& route);
// A new route holding the values (after OK of a page opened without a route).
std::unique_ptr<CGpsRoute> NewRouteOf(const CRoutePtsPg::Values& values);

// The route sheet of the tree's route commands: "Новый маршрут" when nRouteId is 0, else
// "Маршрут" for that route. After OK a new route is handed out through *ppNewRoute (its id, set,
// map object and tree item are the caller's); an existing one is found again by id and changed
// in place (nothing happens when it has gone meanwhile). The page builds routes with the routing
// server given. IDOK or IDCANCEL.
int RunRouteSheet(CGpsDb* pDb, const QString& strRoutingServer, int32_t nRouteId, QWidget* pParent,
                  std::unique_ptr<CGpsRoute>* ppNewRoute);
