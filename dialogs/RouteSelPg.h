#pragma once
// The route chosen for the route-following analysis of a report: every route set with its
// routes in a tree with check boxes, exactly one route ticked.
//
//     CPropertySheet sheet(QStringLiteral("Выбор маршрута для контроля движения"), pPanel);
//     CRouteSelPg page;
//     page.SetDb(pDb);
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... pDb->FindRoute(page.GetValues().nRoute) ...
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
    struct Values
    {
        int32_t nRoute = 0;  // after OK: the id of the ticked route
    };

    CRouteSelPg();
    ~CRouteSelPg() override;

    const Values& GetValues() const { return m_values; }
    // The database whose routes are offered; not owned.
    void SetDb(CGpsDb* pGpsDb) { m_pGpsDb = pGpsDb; }

    bool OnInitDialog() override;
    bool OnKillActive() override;

    // The route id of an item; 0 for the root, a set or none.
    int32_t RouteOf(const QTreeWidgetItem* hItem) const;
    // The item of a route (null when the tree has none).
    QTreeWidgetItem* FindRouteItem(int32_t nRouteId) const;
    // A click on an item's check box: a route's box leaves exactly that route ticked.
    void OnCheckClick(QTreeWidgetItem* hItem);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void FillTree();

    Values m_values;
    CGpsDb* m_pGpsDb = nullptr;
    CTreeCtrlEx* m_pTree;

    QHash<const QTreeWidgetItem*, int32_t> m_routeIds;
};

// The route sheet of a report with route-following analysis: the chosen route's id, 0 after
// Cancel.
int32_t ChooseRoute(CGpsDb* pDb, QWidget* pParent);
