/*
 * Builds a two-level tree of route sets and routes under one root, lets a single route be ticked
 * and returns its id. FillTree creates the items and records in m_routeIds which item stands for
 * which route, and the later steps consult that map to tell routes from sets. Left clicks on a
 * route's box are caught by eventFilter before the tree sees them and go to OnCheckClick, which
 * moves the tick. OnKillActive reads the tick back from the tree into m_values, and ChooseRoute
 * runs the page in a sheet and returns the result.
 */
#include "dialogs/RouteSelPg.h"

#include "shell/GpsTreeView.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRouteSet.h"
#include "ui/TreeCursor.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr int c_nStateUnchecked = 1;
constexpr int c_nStateChecked = 2;

}  // namespace

CRouteSelPg::CRouteSelPg() : CPropertyPage(QStringLiteral("Маршруты"))
{
    auto* pLabel = new QLabel(QStringLiteral("Выберите маршрут:"), this);
    pLabel->setObjectName(QStringLiteral("explanation"));
    m_pTree = new CTreeCtrlEx(this);
    m_pTree->setObjectName(QStringLiteral("tree"));
    m_pTree->setHeaderHidden(true);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pLabel);
    pLayout->addWidget(m_pTree, 1);
    // A scroll area gets its mouse events on the viewport, so a filter on the tree itself would
    // miss the clicks.
    m_pTree->viewport()->installEventFilter(this);
}

CRouteSelPg::~CRouteSelPg() = default;

bool CRouteSelPg::OnInitDialog()
{
    const bool bResult = CPropertyPage::OnInitDialog();
    m_pTree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
    FillTree();
    return bResult;
}

// The map is keyed by item pointers, so it is emptied together with the tree; otherwise it would
// keep keys of deleted items. Without a database the root still appears, alone, and the page can
// then only be cancelled.
void CRouteSelPg::FillTree()
{
    m_pTree->DeleteAllItems();
    m_routeIds.clear();
    TVINSERTITEM insert;
    insert.text = QStringLiteral("Все группы маршрутов");
    insert.nImage = insert.nSelectedImage = 0;
    insert.nStateImage = c_nStateUnchecked;
    CTreeCursor root = m_pTree->InsertItem(insert);
    if (m_pGpsDb)
    {
        for (const auto& pSet : m_pGpsDb->GetRouteSets())
        {
            TVINSERTITEM setItem;
            setItem.hParent = root.GetItem();
            setItem.text = pSet->GetName();
            setItem.nStateImage = c_nStateUnchecked;
            CTreeCursor set = m_pTree->InsertItem(setItem);
            for (int i = 0; i < pSet->GetChildCount(); ++i)
            {
                const CGpsRoute* pRoute = pSet->GetItem(i);
                TVINSERTITEM routeItem;
                routeItem.hParent = set.GetItem();
                routeItem.text = pRoute->GetName();
                routeItem.nImage = routeItem.nSelectedImage = 25;
                routeItem.nStateImage = c_nStateUnchecked;
                CTreeCursor item = m_pTree->InsertItem(routeItem);
                m_routeIds.insert(item.GetItem(), pRoute->m_nID);
            }
            set.Expand(true);
        }
    }
    root.Expand(true);
}

// The map holds routes alone, so looking up the root, a set or null yields the default 0.
int32_t CRouteSelPg::RouteOf(const QTreeWidgetItem* hItem) const
{
    return m_routeIds.value(hItem, 0);
}

QTreeWidgetItem* CRouteSelPg::FindRouteItem(int32_t nRouteId) const
{
    for (auto it = m_routeIds.cbegin(); it != m_routeIds.cend(); ++it)
        if (it.value() == nRouteId)
            return const_cast<QTreeWidgetItem*>(it.key());
    return nullptr;
}

// The press moves the tick, and the release and double click are swallowed with it, so the tree's
// own box handling never toggles a route. In a fast double click the second press arrives as a
// double click and is ignored, which costs nothing as the first press has already ticked the
// route.
bool CRouteSelPg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pTree->viewport() &&
        (pEvent->type() == QEvent::MouseButtonPress || pEvent->type() == QEvent::MouseButtonRelease ||
         pEvent->type() == QEvent::MouseButtonDblClick))
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        unsigned flags = 0;
        CTreeCursor item = m_pTree->HitTest(e->position().toPoint(), &flags);
        // A route's box is the page's; the boxes of the root and the sets are the tree's own.
        if (item && (flags & TVHT_ONITEMSTATEICON) && e->button() == Qt::LeftButton && RouteOf(item.GetItem()))
        {
            if (pEvent->type() == QEvent::MouseButtonPress)
                OnCheckClick(item.GetItem());
            return true;
        }
    }
    return CPropertyPage::eventFilter(pWatched, pEvent);
}

// Clears the whole tree first, root and sets included, then ticks the one item. Clicking a ticked
// route therefore leaves it ticked: there is no way back to an empty choice.
void CRouteSelPg::OnCheckClick(QTreeWidgetItem* hItem)
{
    if (!hItem || !RouteOf(hItem))
        return;
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
        CTreeCtrlEx::SetItemStateImage(*it, c_nStateUnchecked);
    CTreeCtrlEx::SetItemStateImage(hItem, c_nStateChecked);
}

bool CRouteSelPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    // Reset first, so that a choice from an earlier pass cannot survive; the outer loop also uses
    // 0 as its sign to go on.
    m_values.nRoute = 0;
    // Sets, then their routes, in tree order.
    CTreeCursor root = m_pTree->GetRootItem();
    for (CTreeCursor set = root ? root.GetChild() : CTreeCursor(); set && !m_values.nRoute; set = set.GetNext())
        for (CTreeCursor item = set.GetChild(); item; item = item.GetNext())
            if (RouteOf(item.GetItem()) && CTreeCtrlEx::GetItemStateImage(item.GetItem()) == c_nStateChecked)
            {
                m_values.nRoute = RouteOf(item.GetItem());
                break;
            }
    // Returning false keeps the page active, so OK cannot end the sheet without a route.
    if (!m_values.nRoute)
    {
        ShowMessageBox(QStringLiteral("Маршрут не выбран"), MB_OK, this);
        return false;
    }
    return true;
}

int32_t ChooseRoute(CGpsDb* pDb, QWidget* pParent)
{
    CPropertySheet sheet(QStringLiteral("Выбор маршрута для контроля движения"), pParent);
    CRouteSelPg page;
    page.SetDb(pDb);
    sheet.AddPage(&page);
    return sheet.DoModal() == IDOK ? page.GetValues().nRoute : 0;
}
