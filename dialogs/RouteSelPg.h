#pragma once
// The route chosen for the route-following analysis of a report: every route set with its
// routes in a tree with check boxes, exactly one route ticked.
//
//     CPropertySheet sheet(QStringLiteral("Выбор маршрута для контроля движения"), pPanel);
//     CRouteSelPg page;
//     page.m_pGpsDb = pDb;
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... pDb->FindRoute(page.m_nRoute) ...
//
// Items keep route ids, never nodes, across the run.

#include "dialogs/PropertySheet.h"

#include <QHash>
#include <cstdint>

class CGpsDb;
class CTreeCtrlEx;
class QTreeWidgetItem;

class CRouteSelPg : public CPropertyPage
{
public:
    CRouteSelPg();
    ~CRouteSelPg() override;

    // Set by the owner; not owned.
    CGpsDb* m_pGpsDb = nullptr;
    // After OK: the id of the ticked route.
    int32_t m_nRoute = 0;

    bool OnInitDialog() override;
    bool OnKillActive() override;

    // The route id of an item; 0 for the root, a set or none.
    int32_t RouteOf(const QTreeWidgetItem* hItem) const;
    // The item of a route (null when the tree has none).
    QTreeWidgetItem* FindRouteItem(int32_t nRouteId) const;
    // A click on an item's check box: a route's box leaves exactly that route ticked.
    void OnCheckClick(QTreeWidgetItem* hItem);

    CTreeCtrlEx* m_pTree;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void FillTree();

    QHash<const QTreeWidgetItem*, int32_t> m_routeIds;
};

// The route sheet of a report with route-following analysis: the chosen route's id, 0 after
// Cancel.
int32_t ChooseRoute(CGpsDb* pDb, QWidget* pParent);
