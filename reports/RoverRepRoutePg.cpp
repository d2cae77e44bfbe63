/*
 * Lists the actions found by a route-following analysis and, on a click, marks the vehicle on the
 * map at the action's time. FillRouteActions runs the replaceable m_fnAnalyse and hands its result
 * to FillRows, which keeps the actions and builds one row for each. OnClick then works with the
 * subject stored by the last successful analysis, so rows and subject must be replaced together.
 */
#include "RoverRepRoutePg.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "mapcontent/Geocoder.h"
#include "overlays/VisGpsRover.h"
#include "shell/GpsDlg.h"
#include "shell/AppServices.h"
#include "trackdb/GpsDb.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int c_nRowRole = Qt::UserRole + 1;

} // namespace

CRoverRepRoutePg::CRoverRepRoutePg(QWidget* pParent) : CPropertyPage(QStringLiteral("Маршрут"), pParent)
{
    m_pList = new QTreeWidget(this);
    m_pList->setObjectName(QStringLiteral("RouteList"));
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setAllColumnsShowFocus(true);
    m_pList->setHeaderLabels({QStringLiteral("Действие"), QStringLiteral("Время"), QStringLiteral("Место")});
    m_pList->header()->setStretchLastSection(false);
    for (int i = 0; i < 3; ++i)
        m_pList->header()->resizeSection(i, 125);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(1, 1, 2, 2);
    pLayout->addWidget(m_pList);
    connect(m_pList, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* pItem, int) { OnClick(m_pList->indexOfTopLevelItem(pItem)); });

    // The services are looked up when the analysis runs, not here, so SetServices may follow the
    // construction. False tells FillRouteActions to keep the present rows.
    m_fnAnalyse = [this](const CGpsRoute& route, CGpsRoverInfo& rover, const CGpsCondition& query,
                         std::vector<CGpsRouteAction>& aActions) {
        CGpsDb* pDb = m_pServices ? m_pServices->GetGpsDb() : nullptr;
        if (!pDb)
            return false;
        route.AnalyseRun(pDb, rover, query, m_pServices->GetGeocoder(), aActions);
        return true;
    };
}

CRoverRepRoutePg::~CRoverRepRoutePg() = default;

void CRoverRepRoutePg::SetPanel(CGpsDlg* pPanel)
{
    m_pPanel = pPanel;
}

void CRoverRepRoutePg::FillRouteActions(const CReportSubject& subject, const CGpsRoute* pRoute)
{
    CGpsRoverInfo* pRover = subject.Rover();
    const CGpsCondition* pQuery = subject.Query();
    if (!pRoute || !pRover || !pQuery)
        return;
    // The result is gathered in a local vector and the subject is replaced only after success.
    // After a failure the old rows still go with the old subject.
    std::vector<CGpsRouteAction> aActions;
    if (!m_fnAnalyse || !m_fnAnalyse(*pRoute, *pRover, *pQuery, aActions))
        return;
    m_subject = subject;
    FillRows(std::move(aActions));
}

void CRoverRepRoutePg::FillRows(std::vector<CGpsRouteAction> aActions)
{
    m_aActions = std::move(aActions);
    m_pList->clear();
    QList<QTreeWidgetItem*> items;
    for (size_t i = 0; i < m_aActions.size(); ++i)
    {
        const CGpsRouteAction& a = m_aActions[i];
        auto* pItem = new QTreeWidgetItem(
            {a.GetActionText(), a.m_tTime.Format(QStringLiteral("%H:%M:%S")), a.m_strAddress});
        // The row carries its action's index, which OnClick tests against m_aActions before use.
        pItem->setData(0, c_nRowRole, qulonglong(i));
        items.append(pItem);
    }
    m_pList->addTopLevelItems(items);
}

void CRoverRepRoutePg::OnClick(int nRow)
{
    QTreeWidgetItem* pItem = nRow >= 0 ? m_pList->topLevelItem(nRow) : nullptr;
    CVisGpsRover* pObject = m_subject.MapObject();
    CGpsDlg* pPanel = m_pPanel ? m_pPanel.data() : m_pServices ? m_pServices->GetGpsDlg() : nullptr;
    IOverlayMapView* pView = pPanel ? pPanel->MapView() : nullptr;
    if (!pItem || !pObject || !pView)
        return;
    const size_t i = size_t(pItem->data(0, c_nRowRole).toULongLong());
    if (i >= m_aActions.size())
        return;
    CMapRect rc;
    CF2DRectF rcGeo;
    if (!pObject->SetMarkerAtTime(m_aActions[i].m_tTime, rc, rcGeo))
        return;
    pObject->m_bDrawn = 0;
    const CMapRect V = pView->GetViewRect();
    // The 64-bit sums keep an edge near the int limit from wrapping. Touching edges count as
    // inside: a view from 0 to 5000 holds a marker from 4900 to 5000 and stays put, while a marker
    // ending at 5100 asks for a new rectangle with a margin of 10000 on each side.
    const bool bInView = V.x <= rc.x && int64_t(rc.x) + rc.width <= int64_t(V.x) + V.width && V.y <= rc.y &&
                         int64_t(rc.y) + rc.height <= int64_t(V.y) + V.height;
    pView->ShowRect(bInView ? V : CMapRect{rc.x - 10000, rc.y - 10000, rc.width + 20000, rc.height + 20000}, rcGeo);
}
