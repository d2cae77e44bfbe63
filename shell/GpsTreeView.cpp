/*
 * Fills the tracking tree from the database and turns clicks, keys and drags on it into changes of
 * nodes, map and tree. eventFilter sees the input first and passes it to OnTreeClick, the drag
 * methods or the panel's commands; a click on a box runs the handler CheckOfKind picks. Items
 * point at their nodes, except segment items, which hold an index and a list version that NodeOf
 * resolves on each use. UpdateRoverItem deletes and rebuilds those segment rows, so a cursor to
 * one must not be used after it.
 */
#include "GpsTreeView.h"

#include "AppProfile.h"
#include "GpsDlg.h"
#include "GpsNodeCommands.h"
#include "GpsNodeKinds.h"
#include "GpsTreeObserver.h"

#include "alarms/GpsAlarmSet.h"
#include "core/Cp1251.h"
#include "core/IniFile.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverVisObject.h"
#include "history/TrajSegment.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cstring>

namespace {

// The profile's value that lists the open groups of the tree, as "kind:id".
constexpr char c_szExpandedKey[] = "Tree/Expanded";

// A segment item keeps no pointer into its vehicle's segment list, which every new query or
// segmentation replaces: it keeps the segment's index and the list's version at filling, and
// its vehicle is the node of the item two levels up.
constexpr int c_nSegmentIndexRole = Qt::UserRole + 0x200;
constexpr int c_nSegmentVersionRole = Qt::UserRole + 0x201;

bool IsRoverKind(const CGpsNode* p)
{
    return IsKindOf(p, KINDF_ROVER);
}

bool IsSegmentItem(const CTreeCursor& item)
{
    // Tests whether the role exists, not its value, since the first segment has index 0.
    return item && item.GetItem()->data(0, c_nSegmentIndexRole).isValid();
}

// The segment a segment item names, null when its vehicle's list was replaced since.
CTrajSegment* SegmentOfItem(const CTreeCursor& item)
{
    // The levels are vehicle, query, segment, so the vehicle is the parent's parent; a row
    // elsewhere in the tree fails the kind test below.
    const CTreeCursor roverItem = item.GetParent().GetParent();
    auto* pOwner = roverItem ? static_cast<CGpsNode*>(roverItem.GetData()) : nullptr;
    if (!IsRoverKind(pOwner))
        return nullptr;
    const IRoverVisObject* pVis = static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject();
    const std::vector<CTrajSegment>* pSegments = pVis ? pVis->GetSegments() : nullptr;
    if (!pSegments)
        return nullptr;
    const QTreeWidgetItem* h = item.GetItem();
    const qulonglong nIndex = h->data(0, c_nSegmentIndexRole).toULongLong();
    // The version must match before the index means anything: index 3 of an older list may name
    // another segment in the new one. The bound is checked as well, before the element is taken.
    if (h->data(0, c_nSegmentVersionRole).toUInt() != pVis->GetSegmentsVersion() || nIndex >= pSegments->size())
        return nullptr;
    return const_cast<CTrajSegment*>(&(*pSegments)[size_t(nIndex)]);
}

// Moving an item by copying it keeps what its segment items name.
void CopySegmentRoles(const CTreeCursor& from, const CTreeCursor& to)
{
    // Walks both subtrees side by side, so it relies on the copy having the same children in the
    // same order.
    CTreeCursor f = from.GetChild(), t = to.GetChild();
    for (; f && t; f = f.GetNext(), t = t.GetNext())
    {
        for (int nRole : {c_nSegmentIndexRole, c_nSegmentVersionRole})
            t.GetItem()->setData(0, nRole, f.GetItem()->data(0, nRole));
        CopySegmentRoles(f, t);
    }
}

// The tree's aggregate of several check states: all (or none at all) checked -> 2, none -> 1,
// mixed -> 3.
int Aggregate(bool bAnyChecked, bool bAnyUnchecked)
{
    // No children counts as all checked, so an empty group shows a checked box. The results are
    // numbered as GetStateImage reports them; callers subtract 1 for SetStateImage.
    if (!bAnyUnchecked)
        return 2;
    return bAnyChecked ? 3 : 1;
}

// Two different objects still match when both are CVisGpsRover with equal vehicle id and overlay
// kind. Other classes match only by address, because the casts then give null.
bool SameRoverObject(const IRoverVisObject* pOwn, const IRoverVisObject* pObject)
{
    if (!pOwn || !pObject)
        return false;
    if (pOwn == pObject)
        return true;
    const auto* a = dynamic_cast<const CVisGpsRover*>(pOwn);
    const auto* b = dynamic_cast<const CVisGpsRover*>(pObject);
    return a && b && a->m_nRoverId == b->m_nRoverId && a->m_nOverlayKind == b->m_nOverlayKind;
}

}  // namespace

// Draws the 29 icons whose positions the image numbers elsewhere refer to, so the order of colours
// and glyphs can't change alone. Entry 20 stays fully transparent.
QList<QIcon> MakeNodeImages()
{
    static const QColor colours[29] = {
        QColor(0x30, 0x60, 0xC0), QColor(0x20, 0x80, 0x20), QColor(0x80, 0x80, 0x80), QColor(0x40, 0x40, 0xC0),
        QColor(0x00, 0xA0, 0x00), Qt::white, QColor(0xA0, 0xA0, 0xA0), QColor(0x00, 0x40, 0xC0),
        QColor(0xD0, 0x00, 0x00), QColor(0xE0, 0x20, 0x20), QColor(0xE0, 0xC0, 0x00), Qt::white,
        QColor(0xC0, 0xA0, 0x40), QColor(0xE0, 0xC0, 0x60), QColor(0x20, 0x20, 0xE0), QColor(0x00, 0x80, 0x00),
        QColor(0x80, 0x00, 0x00), QColor(0x60, 0x60, 0x60), Qt::white, QColor(0xC0, 0x90, 0x00),
        Qt::transparent, QColor(0x10, 0x10, 0x10), Qt::white, QColor(0x60, 0x10, 0x10),
        QColor(0x30, 0x30, 0x30), QColor(0x80, 0x20, 0x80), Qt::white, QColor(0x60, 0x20, 0x60), Qt::white};
    static const char* glyphs = "GVH>TCSPXVPPFFCSEAAB TPXTRRRR";
    QList<QIcon> images;
    for (int i = 0; i < 29; ++i)
    {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        if (i != 20)
        {
            // The painter lives only in this block, so it has finished with the pixmap before
            // QIcon takes it below.
            QPainter p(&pm);
            p.setPen(Qt::NoPen);
            p.setBrush(colours[i]);
            p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
            // Lightness is the mean of the largest and smallest colour part: (0x30, 0x60, 0xC0)
            // gives (192 + 48) / 2 = 120 and a white letter, while white gives 255 and a black
            // one.
            p.setPen(colours[i].lightness() > 160 ? Qt::black : Qt::white);
            QFont f = p.font();
            f.setPixelSize(10);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(glyphs[i])));
        }
        images.append(QIcon(pm));
    }
    return images;
}

CGpsTreeView::CGpsTreeView(CGpsDlg& panel, CTreeCtrlEx* pTree)
    : m_panel(panel), m_tree(pTree), m_pObserver(std::make_unique<CGpsTreeObserver>(pTree))
{
    // Two filters are needed: mouse and tooltip events arrive at the viewport, keys and the
    // keyboard's context menu at the tree itself.
    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* p) { OnGroupExpanded(p, true); });
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* p) { OnGroupExpanded(p, false); });
}

CGpsTreeView::~CGpsTreeView() = default;

IGpsNodeObserver* CGpsTreeView::Observer() const
{
    return m_pObserver.get();
}

// Orders names by their bytes in code page 1251, so capitals and small letters differ. The extra
// byte takes in the closing zero of the shorter name: for AB and ABC three bytes are compared, and
// 0 against C puts AB first. Equal names give 0.
int CGpsTreeView::CompareNames(const QString& a, const QString& b)
{
    const QByteArray x = Cp1251Encode(a);
    const QByteArray y = Cp1251Encode(b);
    return std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size()) + 1));
}

// ---- filling

CGpsNode* CGpsTreeView::NodeOf(const CTreeCursor& item)
{
    // Segment items must be caught first, as their item data holds no node; the result is null
    // once their list was replaced.
    if (IsSegmentItem(item))
        return SegmentOfItem(item);
    return item ? static_cast<CGpsNode*>(item.GetData()) : nullptr;
}

// Gives the same nodes as NodeOf on each child, but looks up the vehicle and its segment list only
// once, at the first segment item. The callback gets a null node for a stale segment and must not
// replace the list or the rows while the loop runs.
void CGpsTreeView::ForEachChildNode(const CTreeCursor& item, const std::function<void(int, QTreeWidgetItem*, CGpsNode*)>& fn)
{
    QTreeWidgetItem* h = item.GetItem();
    if (!h || !item.GetTree())
        return;
    // What SegmentOfItem finds for each segment item among the children, taken once.
    bool bOwner = false;
    const std::vector<CTrajSegment>* pSegments = nullptr;
    uint32_t nVersion = 0;
    for (int k = 0; k < h->childCount(); ++k)
    {
        QTreeWidgetItem* c = h->child(k);
        const QVariant index = c->data(0, c_nSegmentIndexRole);
        if (!index.isValid())
        {
            fn(k, c, static_cast<CGpsNode*>(CTreeCtrlEx::GetItemData(c)));
            continue;
        }
        if (!bOwner)
        {
            bOwner = true;
            // Here the item is the query itself, so the vehicle is one level up, not two.
            const CTreeCursor roverItem = item.GetParent();
            auto* pOwner = roverItem ? static_cast<CGpsNode*>(roverItem.GetData()) : nullptr;
            const IRoverVisObject* pVis = IsRoverKind(pOwner) ? static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject() : nullptr;
            pSegments = pVis ? pVis->GetSegments() : nullptr;
            nVersion = pVis ? pVis->GetSegmentsVersion() : 0;
        }
        const qulonglong nIndex = index.toULongLong();
        CGpsNode* pNode = nullptr;
        if (pSegments && nIndex < pSegments->size() && c->data(0, c_nSegmentVersionRole).toUInt() == nVersion)
            pNode = const_cast<CTrajSegment*>(&(*pSegments)[size_t(nIndex)]);
        fn(k, c, pNode);
    }
}

// True means the clicked row has been deleted along with its siblings: the caller must drop its
// cursor and stop. Rows that aren't segments, and segments still in the list, return false and
// stay.
bool CGpsTreeView::RefillIfStale(const CTreeCursor& item)
{
    if (!IsSegmentItem(item) || SegmentOfItem(item))
        return false;
    // The list the item was filled from is gone: show the vehicle's present segments instead.
    UpdateRoverItem(item.GetParent().GetParent());
    return true;
}

int CGpsTreeView::GetNodeImage(const CGpsNode* pNode)
{
    if (!pNode)
        return 0;
    // The sets' images are the tree's own; the nodes know the rest.
    const int nImage = GpsKindRow(pNode).nImage;
    // A table entry of -1 leaves the choice to the node, for example a vehicle; a control-point
    // set gets its 14 from the table.
    return nImage >= 0 ? nImage : GetGpsNodeImage(pNode);
}

void CGpsTreeView::ClearTree()
{
    m_curItem = {};
    m_dragItem = {};
    m_dropItem = {};
    m_tree->DeleteAllItems();
}

// Rebuilds the whole tree from the database in a fixed order: vehicle groups, tracker groups,
// control-point sets, alarm sets, route sets. The observer's placing of new groups above the first
// control-point set relies on this order. Without a database the tree stays as it was.
void CGpsTreeView::FillTree()
{
    CGpsDb* pDb = m_panel.Db();
    if (!pDb)
        return;
    m_tree->setUpdatesEnabled(false);
    ClearTree();
    const CGpsShareLogInfo* pShare = pDb->GetShareInfo();
    auto addRoot = [this](CGpsNode* pNode) {
        CTreeCursor item = m_tree->InsertItem(pNode->GetName(), GetNodeImage(pNode), GetNodeImage(pNode));
        item.SetData(pNode);
        item.SetStateImage(pNode->m_nCheck ? 1 : 0);
        return item;
    };
    // Without share information every group is shown; with it, a group the user can't read gets no
    // item, and so later changes to it find none.
    for (auto& p : pDb->GetFirms())
        if (!pShare || pShare->CanRead(p->m_nID))
            FillGroupItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetPhoneSets())
        if (!pShare || pShare->CanRead(p->m_nID))
            FillGroupItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetCtrlPtSets())
        FillCtrlPtItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetAlarmSets())
        FillAlarmItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetRouteSets())
        FillRouteItems(addRoot(p.get()), p.get());
    // The groups the dispatcher left open are open again: after a new filling of the tree as
    // after a restart.
    if (!m_bExpandedLoaded)
    {
        // The profile is read only at the first filling. Later ones use the set in memory, which
        // OnGroupExpanded keeps up to date.
        m_bExpandedLoaded = true;
        const QStringList stored = OpenAppProfile()->value(QLatin1String(c_szExpandedKey)).toStringList();
        m_expanded = QSet<QString>(stored.begin(), stored.end());
    }
    // Opening an item raises itemExpanded, but its key is already in the set, so OnGroupExpanded
    // returns without writing the profile.
    for (CTreeCursor c = m_tree->GetRootItem(); c; c = c.GetNext())
        if (m_expanded.contains(ExpandedKey(NodeOf(c))))
            c.GetItem()->setExpanded(true);
    m_tree->setUpdatesEnabled(true);
}

// Kind and id together, because a vehicle group and a set can share an id. Id 12 in kind 0 gives
// 0:12; a null node gives an empty key.
QString CGpsTreeView::ExpandedKey(const CGpsNode* pNode)
{
    return pNode ? QStringLiteral("%1:%2").arg(int(pNode->m_nKind)).arg(GpsNodeId(pNode)) : QString();
}

void CGpsTreeView::OnGroupExpanded(QTreeWidgetItem* pItem, bool bExpanded)
{
    // Only root items are remembered; opening a vehicle or a query is not.
    if (!pItem || pItem->parent())
        return;
    const QString strKey = ExpandedKey(NodeOf(CTreeCursor(pItem, m_tree)));
    if (strKey.isEmpty() || m_expanded.contains(strKey) == bExpanded)
        return;
    if (bExpanded)
        m_expanded.insert(strKey);
    else
        m_expanded.remove(strKey);
    // Kept at once, beside the window places: a program that never exits in order keeps it too.
    QStringList keys(m_expanded.begin(), m_expanded.end());
    // A set has no fixed order, so sorting makes the same open groups give the same stored list.
    // The lambda takes its own copy, as the write happens in the background while the set may
    // change.
    keys.sort();
    EditIniFileInBackground(GetAppProfileFileName(),
                            [keys](QSettings& s) { s.setValue(QLatin1String(c_szExpandedKey), keys); });
}

// Brings the items below a parent in line with its child nodes: an existing item is renamed, a
// missing one added, and each is then passed to the callback for its own children. Items whose
// node is gone aren't removed here. The parent's box is set last, from all the children.
template <class TFill> void CGpsTreeView::FillChildren(const CTreeCursor& parentItem, CGpsNode* pParent, TFill&& each)
{
    if (!parentItem || !pParent)
        return;
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (int i = 0; i < pParent->GetChildCount(); ++i)
    {
        CGpsNode* pChild = pParent->GetChild(i);
        // Searches the direct children only, so filling twice reuses the rows and doesn't double
        // them.
        CTreeCursor item = FindNodeItem(pChild, parentItem, false);
        if (item)
            item.SetText(pChild->GetName());
        else
        {
            item = parentItem.AddChild(pChild->GetName(), GetNodeImage(pChild));
            item.SetData(pChild);
        }
        item.SetStateImage(pChild->m_nCheck ? 1 : 0);
        (pChild->m_nCheck ? bAnyChecked : bAnyUnchecked) = true;
        each(item, pChild);
    }
    // With one of three children checked Aggregate gives 3, and 3 - 1 = 2 is the mixed box.
    parentItem.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
}

void CGpsTreeView::FillGroupItems(const CTreeCursor& groupItem, CGpsNode* pGroup)
{
    FillChildren(groupItem, pGroup, [this](const CTreeCursor& item, CGpsNode* pRover) {
        FillRoverHistoryItems(item, pRover);
    });
}

// Works like FillChildren but leaves the vehicle's own box alone, since that box says whether the
// vehicle is shown and not how many queries are checked.
void CGpsTreeView::FillRoverHistoryItems(const CTreeCursor& roverItem, CGpsNode* pRover)
{
    if (!roverItem || !pRover)
        return;
    for (int i = 0; i < pRover->GetChildCount(); ++i)
    {
        CGpsNode* pQuery = pRover->GetChild(i);
        CTreeCursor item = FindNodeItem(pQuery, roverItem, false);
        if (item)
            item.SetText(pQuery->GetName());
        else
        {
            item = roverItem.AddChild(pQuery->GetName(), GetNodeImage(pQuery));
            item.SetData(pQuery);
        }
        item.SetStateImage(pQuery->m_nCheck ? 1 : 0);
    }
}

// Controls have no rows below them, so the callback has nothing to do; alarms and routes are
// filled the same way.
void CGpsTreeView::FillCtrlPtItems(const CTreeCursor& setItem, CGpsNode* pSet)
{
    FillChildren(setItem, pSet, [](const CTreeCursor&, CGpsNode*) {});
}

void CGpsTreeView::FillAlarmItems(const CTreeCursor& setItem, CGpsNode* pSet)
{
    FillChildren(setItem, pSet, [](const CTreeCursor&, CGpsNode*) {});
}

void CGpsTreeView::FillRouteItems(const CTreeCursor& setItem, CGpsNode* pSet)
{
    FillChildren(setItem, pSet, [](const CTreeCursor&, CGpsNode*) {});
}

// Compares the raw item data, so it finds nodes but not segments, which aren't stored there. The
// start item itself isn't tested. An empty start means the root items, and the recursion goes down
// before moving to the next sibling.
CTreeCursor CGpsTreeView::FindNodeItem(const CGpsNode* pNode, const CTreeCursor& start, bool bRecursive)
{
    CTreeCursor item = start ? start.GetChild() : m_tree->GetRootItem();
    for (; item; item = item.GetNext())
    {
        if (item.GetData() == pNode)
            return item;
        if (bRecursive)
            if (CTreeCursor found = FindNodeItem(pNode, item, true))
                return found;
    }
    return {};
}

// Finds the row for a map object: nKind 1 looks among vehicles and trackers, 3 among controls, and
// other values find nothing. For 1 the pointer must have been an IRoverVisObject pointer before it
// became void, because it is cast straight back.
CTreeCursor CGpsTreeView::FindNodeItemEx(int nKind, const void* pObject, const CTreeCursor& start, bool bRecursive)
{
    if (!pObject)
        return {};
    CTreeCursor item = start ? start.GetChild() : m_tree->GetRootItem();
    for (; item; item = item.GetNext())
    {
        CGpsNode* pNode = NodeOf(item);
        // Trackers' objects select their items too; a copy of an object (the tooltip's) finds
        // the item of the vehicle with its id and kind.
        if (nKind == 1 && IsRoverKind(pNode) && SameRoverObject(static_cast<CGpsRoverInfo*>(pNode)->GetVisObject(),
                                                                static_cast<const IRoverVisObject*>(pObject)))
            return item;
        if (nKind == 3 && IsKindOf(pNode, KINDF_CONTROL) &&
            static_cast<CGpsAbstractControl*>(pNode)->GetVisObject() == pObject)
            return item;
        if (bRecursive)
            if (CTreeCursor found = FindNodeItemEx(nKind, pObject, item, true))
                return found;
    }
    return {};
}

// Rebuilds the segment rows below each query of a vehicle from its present segment list, and each
// query's total with them. The query rows themselves stay, so cursors to them remain usable. If
// the vehicle has no map object or no list, the old rows are removed and none are added.
void CGpsTreeView::UpdateRoverItem(const CTreeCursor& roverItem)
{
    CGpsNode* pNode = NodeOf(roverItem);
    if (!IsRoverKind(pNode))
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    // Updates are off while a possibly long list is removed and added, and must be on again on the
    // way out.
    m_tree->setUpdatesEnabled(false);
    // Cursors the panel keeps must not outlive the items they point at.
    for (CTreeCursor* pKept : {&m_curItem, &m_pressItem, &m_dragItem, &m_dropItem})
        if (*pKept && pKept->GetParent() && pKept->GetParent().GetParent() == roverItem)
            *pKept = {};
    for (CTreeCursor h = roverItem.GetChild(); h; h = h.GetNext())
    {
        for (CTreeCursor c = h.GetChild(); c; c = c.GetNext())
            c.SetData(nullptr);
        h.DeleteChildren();
    }
    const IRoverVisObject* pVis = pRover->GetVisObject();
    const std::vector<CTrajSegment>* pSegments = pVis ? pVis->GetSegments() : nullptr;
    if (pSegments)
    {
        const uint32_t nVersion = pVis->GetSegmentsVersion();
        for (CTreeCursor h = roverItem.GetChild(); h; h = h.GetNext())
        {
            CGpsNode* pHistNode = NodeOf(h);
            if (!pHistNode || pHistNode->m_nKind != GPSNODE_CONDITION)
                continue;
            auto* pQuery = static_cast<CGpsCondition*>(pHistNode);
            CTrajTotal& total = pQuery->trajTotal;
            // The total lives in the query and outlasts the rows, so without the reset each refill
            // would add the same runs and times again.
            total.Reset();
            int nAdded = 0;
            for (size_t i = 0; i < pSegments->size(); ++i)
            {
                const CTrajSegment& seg = (*pSegments)[i];
                // A segment belongs to a query by its start alone, both ends included. For a query
                // from 8:00 to 12:00, one that runs from 11:50 to 12:20 is listed with its full
                // length, while one from 7:55 to 8:30 is left out.
                if (seg.tTime0 < pQuery->tFrom || pQuery->tTo < seg.tTime0)
                    continue;
                // The segment's roles before the images: an item's values are looked for in the
                // order they were set, and a year's list looks up each of its items' segment.
                CTreeCursor s = h.AddChild(seg.GetName());
                // The index counts in the vehicle's whole list, not among this query's rows,
                // because SegmentOfItem looks it up there.
                s.GetItem()->setData(0, c_nSegmentIndexRole, qulonglong(i));
                s.GetItem()->setData(0, c_nSegmentVersionRole, nVersion);
                if (const int nImage = GetNodeImage(&seg); nImage != -1)
                    s.SetImage(nImage, nImage);
                s.SetStateImage(1);
                // Only moving and parking segments enter the totals; one of another type still
                // gets its row.
                if (seg.eType == CTrajSegment::TS_MOVE)
                {
                    total.dRunMove += seg.dTotRun;
                    total.nTimeMove += seg.Duration();
                }
                else if (seg.eType == CTrajSegment::TS_PARKING)
                {
                    total.dRunPark += seg.dTotRun;
                    total.nTimePark += seg.Duration();
                }
                ++nAdded;
            }
            if (nAdded > 0)
            {
                CTreeCursor t = h.AddChild(total.GetName(), 0);
                // Points at the query's own member, so this row's data is good as long as the
                // query exists. A query without segments gets no total row.
                t.SetData(&total);
            }
        }
    }
    m_tree->setUpdatesEnabled(true);
}

// Showing only sets the vehicle's check. Hiding does more: it leaves a report on this vehicle,
// unchecks its queries, reloads with none checked and rebuilds the rows. The vehicle's own box and
// the group's are left to the caller.
void CGpsTreeView::ShowRover(const CTreeCursor& item, bool bShow)
{
    CGpsNode* pNode = NodeOf(item);
    if (!IsRoverKind(pNode))
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    pRover->SetCheck(bShow ? 1 : 0);
    if (bShow)
        return;
    m_panel.LeaveReportIfShowing(item);
    for (CTreeCursor h = item.GetChild(); h; h = h.GetNext())
    {
        CGpsNode* pHist = NodeOf(h);
        if (!pHist || pHist->m_nKind != GPSNODE_CONDITION)
            continue;
        h.SetStateImage(0);
        // Cleared in the nodes as well as the boxes, and before LoadCondition below, the same
        // order as in CheckQuery and HideHistory.
        pHist->m_nCheck = 0;
    }
    pRover->LoadCondition(nullptr, false, nullptr);
    UpdateRoverItem(item);
}

// Reads the checks of the child nodes, not the boxes, so the nodes must be up to date first;
// ToggleRoverCheck therefore calls it after ShowRover.
void CGpsTreeView::SetGroupCheckFromChildren(const CTreeCursor& groupItem)
{
    CGpsNode* pGroup = NodeOf(groupItem);
    if (!pGroup)
        return;
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (int i = 0; i < pGroup->GetChildCount(); ++i)
        (pGroup->GetChild(i)->m_nCheck ? bAnyChecked : bAnyUnchecked) = true;
    groupItem.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
}

// Reads the boxes of the child rows instead of the nodes, so the clicked row's box must be set
// before the call. A mixed or missing box counts as unchecked, since only 2 is checked.
void CGpsTreeView::SetItemCheckFromChildItems(const CTreeCursor& setItem)
{
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (CTreeCursor c = setItem.GetChild(); c; c = c.GetNext())
        (c.GetStateImage() == 2 ? bAnyChecked : bAnyUnchecked) = true;
    setItem.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
}

void CGpsTreeView::ToggleRoverCheck(const CTreeCursor& item, bool bShow)
{
    ShowRover(item, bShow);
    SetGroupCheckFromChildren(item.GetParent());
}

void CGpsTreeView::ShowRoverItem(CGpsNode* pNode, bool bShow)
{
    if (CTreeCursor item = FindNodeItem(pNode, {}, true))
    {
        ShowRover(item, bShow);
        // Selected as well: the dispatcher finds the row the alarm is about at once.
        m_tree->SelectItem(item.GetItem());
        m_tree->scrollToItem(item.GetItem());
    }
}

// Unchecks one query and reloads its vehicle without it; the vehicle itself stays shown. The
// rebuild removes the query's segment rows but not the query's own row.
void CGpsTreeView::HideHistory(const CTreeCursor& historyItem)
{
    CGpsNode* pHist = NodeOf(historyItem);
    if (!pHist)
        return;
    historyItem.SetStateImage(0);
    pHist->m_nCheck = 0;
    if (IsRoverKind(pHist->m_pParent))
    {
        static_cast<CGpsRoverInfo*>(pHist->m_pParent)->LoadCondition(nullptr, false, nullptr);
        UpdateRoverItem(historyItem.GetParent());
    }
}

// Rows of any other kind are passed over, so CheckControlSet can call it for each child without
// looking.
void CGpsTreeView::SetControlCheck(const CTreeCursor& item, int nCheck)
{
    CGpsNode* pNode = NodeOf(item);
    if (IsKindOf(pNode, KINDF_CONTROL))
        pNode->SetCheck(nCheck);
}

void CGpsTreeView::SetRouteCheck(const CTreeCursor& item, int nCheck)
{
    CGpsNode* pNode = NodeOf(item);
    if (pNode && pNode->m_nKind == GPSNODE_ROUTE)
        pNode->SetCheck(nCheck);
}

bool CGpsTreeView::IsCommentTip(const CTreeCursor& item)
{
    const CGpsNode* pNode = NodeOf(item);
    if (!pNode || (pNode->m_nKind != GPSNODE_ROVER && pNode->m_nKind != GPSNODE_PHONE))
        return false;
    const auto* pRover = dynamic_cast<const CGpsRoverInfo*>(pNode);
    return pRover && !pRover->m_strComment.isEmpty();
}

// Breaks the text into lines no wider than nMaxWidth in the given font and joins them as HTML.
// QTextLayout does the measuring, and a word too long for a line is cut anywhere. White space is
// set to pre, so the tooltip adds no breaks of its own.
QString CGpsTreeView::WrapTipText(const QString& text, const QFont& font, int nMaxWidth)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n')))
    {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        {
            line.setLineWidth(nMaxWidth);
            // Escaped line by line after measuring, so that a comment with < or & shows as typed
            // and the escape codes don't count in the width.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed().toHtmlEscaped());
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines.append(QString());
    }
    return QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

QString CGpsTreeView::GetItemTip(const CTreeCursor& item)
{
    if (!item)
        return {};
    // A vehicle's or tracker's comment shows whole.
    if (IsCommentTip(item))
        return static_cast<const CGpsRoverInfo*>(NodeOf(item))->m_strComment;
    QVariant tip = item.GetItem()->data(0, Qt::ToolTipRole);
    QString text = tip.isValid() ? tip.toString() : item.GetText();
    // Cut to 79 characters; the comments returned above are not cut.
    return text.left(79);
}

// ---- clicks

int CGpsTreeView::OnTreeClick(const QPoint& pt)
{
    // Returns 1 when the click is used up, which keeps the release event from the tree, and 0 when
    // the tree should handle it as well. A click beside the rows clears the current item.
    unsigned flags = 0;
    CTreeCursor item = m_tree->HitTest(pt, &flags);
    if (!item)
    {
        m_curItem = {};
        return 0;
    }
    if (RefillIfStale(item))
    {
        // The refill deleted the clicked row, so no cursor to it may be kept.
        m_curItem = {};
        return 1;
    }
    CWaitCursor wait;
    m_curItem = item;
    if (flags & TVHT_ONITEMSTATEICON)
    {
        OnTreeCheckClick(item);
        return 1;
    }
    m_panel.Commands().OnSegmentClick(item);
    return 0;
}

// Serves mouse and Space alike: works out the new check, lets the kind's handler apply it to node
// and boxes, then refreshes map and markers. When the handler returns false, as only CheckNothing
// does, nothing is refreshed.
void CGpsTreeView::OnTreeCheckClick(const CTreeCursor& item)
{
    if (RefillIfStale(item))
        return;
    CGpsNode* pNode = NodeOf(item);
    m_curItem = item;
    const int nState = item.GetStateImage();
    // Unchecked (1) or no box becomes checked; checked (2) and mixed (3) become unchecked, so a
    // click on a mixed group hides all of it.
    const bool bCheck = nState == 1 || nState <= 0;
    if (!pNode)
        return;
    if (!(this->*CheckOfKind(pNode->m_nKind))(item, pNode, bCheck ? 1 : 0))
        return;
    // The box is read again because CheckSegment may have left the segment checked although the
    // click asked for unchecked.
    if (pNode->m_nKind == GPSNODE_TRAJSEGMENT && m_panel.ReportLayout() && m_panel.m_hooks.fnSyncSegmentCheck)
        m_panel.m_hooks.fnSyncSegmentCheck(item, item.GetStateImage() == 2 ? 1 : 0);
    m_panel.MapChanged(true);
    m_panel.UpdateMarkers(1);
}

CGpsTreeView::CheckFn CGpsTreeView::CheckOfKind(int nKind)
{
    // Indexed by kind, so the entries must follow the enum's order; a number outside it gets
    // CheckOther.
    static const CheckFn checks[GPSNODE_NODE + 1] = {
        /* FIRM */ &CGpsTreeView::CheckGroup,
        /* ROVER */ &CGpsTreeView::CheckRover,
        /* CONDITION */ &CGpsTreeView::CheckQuery,
        /* TRAJSEGMENT */ &CGpsTreeView::CheckSegment,
        /* TRAJTOTAL */ &CGpsTreeView::CheckNothing,
        /* CTRLPT */ &CGpsTreeView::CheckControl,
        /* CTRLPTSET */ &CGpsTreeView::CheckControlSet,
        /* CTRLAREA */ &CGpsTreeView::CheckControl,
        /* ALARMSET */ &CGpsTreeView::CheckOther,
        /* UNKNOWNALARM */ &CGpsTreeView::CheckOther,
        /* AREAALARM */ &CGpsTreeView::CheckOther,
        /* ALARMDB */ &CGpsTreeView::CheckOther,
        /* PHONE */ &CGpsTreeView::CheckRover,
        /* PHONESET */ &CGpsTreeView::CheckGroup,
        /* TEMPERATUREALARM */ &CGpsTreeView::CheckOther,
        /* BUTTONALARM */ &CGpsTreeView::CheckOther,
        /* ROUTE */ &CGpsTreeView::CheckRoute,
        /* ROUTESET */ &CGpsTreeView::CheckOther,
        /* NODE */ &CGpsTreeView::CheckOther,
    };
    return nKind >= 0 && nKind <= int(GPSNODE_NODE) ? checks[nKind] : &CGpsTreeView::CheckOther;
}

// Calls ShowRover for each child and not ToggleRoverCheck, which would work out the group's box
// again for every vehicle. The group's box is set once, after the loop.
bool CGpsTreeView::CheckGroup(const CTreeCursor& item, CGpsNode* pNode, int nCheck)
{
    pNode->m_nCheck = nCheck;
    for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
    {
        c.SetStateImage(nCheck);
        ShowRover(c, nCheck != 0);
    }
    item.SetStateImage(nCheck);
    return true;
}

bool CGpsTreeView::CheckRover(const CTreeCursor& item, CGpsNode*, int nCheck)
{
    // The row's box is set here because ShowRover changes only the node; ToggleRoverCheck then
    // brings the group's box into line.
    item.SetStateImage(nCheck);
    ToggleRoverCheck(item, nCheck != 0);
    return true;
}

void CGpsTreeView::ShowQuery(const CTreeCursor& queryItem)
{
    CGpsNode* pNode = NodeOf(queryItem);
    if (!pNode || pNode->m_nKind != GPSNODE_CONDITION)
        return;
    m_curItem = queryItem;
    // Checks the query only if it isn't checked yet, so showing it twice doesn't load it twice.
    if (!pNode->m_nCheck)
        CheckQuery(queryItem, pNode, 1);
    m_tree->scrollToItem(queryItem.GetItem());
}

// Applies a query's check, then has the vehicle reload and rebuilds the segment rows. The check
// and the interval are set first, so the reload and the rows use the new values. The query's row
// survives the rebuild, so its box, scrolling and expanding can follow.
bool CGpsTreeView::CheckQuery(const CTreeCursor& item, CGpsNode* pNode, int nCheck)
{
    auto* pQuery = static_cast<CGpsCondition*>(pNode);
    CTreeCursor owner = item.GetParent();
    m_panel.LeaveReportIfShowing(owner);
    pQuery->m_nCheck = nCheck;
    pQuery->UpdateInterval();
    if (IsRoverKind(pQuery->m_pParent))
    {
        auto* pRover = static_cast<CGpsRoverInfo*>(pQuery->m_pParent);
        pRover->LoadCondition(nullptr, false, nullptr);
        // Checking a query of a hidden vehicle shows the vehicle too and updates its group.
        // Showing doesn't touch the queries, so the check just set remains.
        if (nCheck && owner.GetStateImage() != 2)
        {
            owner.SetStateImage(1);
            ToggleRoverCheck(owner, true);
        }
        UpdateRoverItem(owner);
    }
    item.SetStateImage(nCheck);
    m_tree->scrollToItem(item.GetItem());
    item.Expand(true);
    return true;
}

bool CGpsTreeView::CheckSegment(const CTreeCursor& item, CGpsNode* pNode, int nCheck)
{
    // Unchecking one segment while all are shown shows that one alone.
    bool bOthersChecked = true;
    CTreeCursor hist = item.GetParent();
    for (CTreeCursor c = hist.GetChild(); c; c = c.GetNext())
    {
        CGpsNode* p = NodeOf(c);
        if (c == item || !p || p->m_nKind != GPSNODE_TRAJSEGMENT)
            continue;
        // Only segment rows count; the total's row is skipped by its kind above.
        if (c.GetStateImage() != 2)
            bOthersChecked = false;
    }
    // With three checked segments, a click on the second leaves 0, 1, 0; clicking it again finds
    // the others unchecked and gives 0, 0, 0. Without other segments the flag stays true, so a
    // lone segment stays checked.
    if (!nCheck && bOthersChecked)
    {
        for (CTreeCursor c = hist.GetChild(); c; c = c.GetNext())
        {
            CGpsNode* p = NodeOf(c);
            if (!p || p->m_nKind != GPSNODE_TRAJSEGMENT)
                continue;
            const int n = c == item ? 1 : 0;
            c.SetStateImage(n);
            p->SetCheck(n);
        }
    }
    else
    {
        item.SetStateImage(nCheck);
        pNode->SetCheck(nCheck);
    }
    return true;
}

// Returning false tells OnTreeCheckClick that nothing changed, so it leaves the map alone.
bool CGpsTreeView::CheckNothing(const CTreeCursor&, CGpsNode*, int)
{
    return false;
}

// Passes the check down to each control, row and node. The set's own box can be set directly, as
// all children end up alike.
bool CGpsTreeView::CheckControlSet(const CTreeCursor& item, CGpsNode* pNode, int nCheck)
{
    pNode->m_nCheck = nCheck;
    item.SetStateImage(nCheck);
    for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
    {
        c.SetStateImage(nCheck);
        SetControlCheck(c, nCheck);
    }
    return true;
}

bool CGpsTreeView::CheckControl(const CTreeCursor& item, CGpsNode*, int nCheck)
{
    // Set before the parent's box is worked out, because that reads the rows' boxes.
    item.SetStateImage(nCheck);
    SetControlCheck(item, nCheck);
    SetItemCheckFromChildItems(item.GetParent());
    return true;
}

bool CGpsTreeView::CheckRoute(const CTreeCursor& item, CGpsNode*, int nCheck)
{
    item.SetStateImage(nCheck);
    SetRouteCheck(item, nCheck);
    SetItemCheckFromChildItems(item.GetParent());
    return true;
}

bool CGpsTreeView::CheckOther(const CTreeCursor& item, CGpsNode* pNode, int nCheck)
{
    pNode->m_nCheck = nCheck;
    item.SetStateImage(nCheck);
    return true;
}

// ---- drag and drop

int CGpsTreeView::CanDrag(const CTreeCursor& item)
{
    // A null node gets the empty row, whose target is GPSNODE_NODE, so it can't be dragged.
    return GpsKindRow(NodeOf(item)).dropOn != GPSNODE_NODE ? 1 : -1;
}

bool CGpsTreeView::CanDrop(const CTreeCursor& target)
{
    CGpsNode* pDrag = NodeOf(m_dragItem);
    CGpsNode* pTarget = NodeOf(target);
    if (!pDrag || !pTarget)
        return false;
    const GpsNodeKind allowed = GpsKindRow(pDrag).dropOn;
    if (allowed == GPSNODE_NODE || pTarget->m_nKind != allowed)
        return false;
    // The present parent is refused, so a drop always changes the group and DropItem never moves a
    // node within one list.
    return !(target == m_dragItem.GetParent());
}

bool CGpsTreeView::BeginDrag(const CTreeCursor& item)
{
    // Set before the test and cleared again on refusal, so m_dragItem names a row only during a
    // real drag.
    m_dragItem = item;
    m_dropItem = {};
    if (CanDrag(item) != 1)
    {
        m_dragItem = {};
        return false;
    }
    m_bDragging = true;
    // With the mouse grabbed, moves and the release reach the viewport even outside it; EndDrag
    // must give it back.
    m_tree->viewport()->grabMouse(Qt::ClosedHandCursor);
    return true;
}

void CGpsTreeView::DragMove(const QPoint& ptViewport)
{
    if (!m_bDragging)
        return;
    // Forgotten at each move, so a release over a row that can't take the item drops nothing.
    m_dropItem = {};
    CTreeCursor hit = m_tree->HitTest(ptViewport);
    if (hit && CanDrop(hit))
    {
        m_tree->SelectDropTarget(hit.GetItem());
        m_dropItem = hit;
    }
    else
        m_tree->SelectDropTarget(nullptr);
}

void CGpsTreeView::EndDrag()
{
    if (!m_bDragging)
        return;
    m_bDragging = false;
    m_tree->viewport()->releaseMouse();
    m_tree->SelectDropTarget(nullptr);
    DropItem();
    m_dragItem = {};
    m_dropItem = {};
}

// Moves the dragged node to the group or set under the mouse: rights are checked first, then the
// owning lists, the parent pointer, the map object and the rows change, and the database is saved
// last. Each refusal comes before anything was moved. Without share information no rights are
// asked for.
bool CGpsTreeView::DropItem()
{
    if (!CanDrop(m_dropItem))
        return false;
    CGpsDb* pDb = m_panel.Db();
    if (!pDb)
        return false;
    CGpsNode* pNode = NodeOf(m_dragItem);
    CGpsNode* pOld = pNode->m_pParent;
    CGpsNode* pNew = NodeOf(m_dropItem);
    if (!pOld)
        return false;

    // Moving a vehicle or tracker deletes it from one group and creates it in the other.
    if (IsRoverKind(pNode))
    {
        const CGpsShareLogInfo* pShare = pDb->GetShareInfo();
        const uint32_t nOldId = static_cast<CGpsFirmInfo*>(pOld)->m_nID;
        const uint32_t nNewId = static_cast<CGpsFirmInfo*>(pNew)->m_nID;
        if (pShare && !pShare->CanDelete(nOldId))
        {
            m_panel.MessageBox(QStringLiteral("Нет прав для удаления из этой группы"));
            return false;
        }
        if (pShare && !pShare->CanCreate(nNewId))
        {
            m_panel.MessageBox(pNode->m_nKind == GPSNODE_PHONE ? QStringLiteral("Нет прав для подключения новых ТП")
                                                       : QStringLiteral("Нет прав для подключения новых ТС"));
            return false;
        }
    }
    m_panel.LeaveReportIfShowing(m_dragItem);

    // The order inside the new parent: vehicles and trackers by id, controls by name.
    auto ordersAfter = [pNode](const CGpsNode* pOther) {
        if (IsRoverKind(pNode))
            return static_cast<const CGpsRoverInfo*>(pOther)->m_nID > static_cast<const CGpsRoverInfo*>(pNode)->m_nID;
        return CompareNames(pOther->GetName(), pNode->GetName()) > 0;
    };
    // Takes the owning pointer out of one list and inserts it before the first element that sorts
    // after it, or at the end. Only the ownership moves, so pNode and the pointers in the item
    // data stay valid. It is generic because vehicles and controls sit in lists of different
    // types.
    auto move = [&](auto& aFrom, auto& aTo) -> bool {
        using Ptr = typename std::decay_t<decltype(aFrom)>::value_type;
        auto it = std::find_if(aFrom.begin(), aFrom.end(), [pNode](const Ptr& p) { return p.get() == pNode; });
        if (it == aFrom.end())
            return false;
        Ptr owned = std::move(*it);
        aFrom.erase(it);
        auto pos = std::find_if(aTo.begin(), aTo.end(), [&](const auto& p) { return ordersAfter(p.get()); });
        aTo.insert(pos, std::move(owned));
        return true;
    };
    m_tree->setUpdatesEnabled(false);
    bool bMoved = false;
    if (IsRoverKind(pNode))
        bMoved = move(static_cast<CGpsFirmInfo*>(pOld)->m_aRovers, static_cast<CGpsFirmInfo*>(pNew)->m_aRovers);
    else
        bMoved = move(static_cast<CGpsCtrlPtSet*>(pOld)->m_aChildren, static_cast<CGpsCtrlPtSet*>(pNew)->m_aChildren);
    if (!bMoved)
    {
        m_tree->setUpdatesEnabled(true);
        return false;
    }
    pNode->m_pParent = pNew;
    // The map object names its group: it follows the move.
    if (IsRoverKind(pNode))
        if (IRoverVisObject* pVis = static_cast<CGpsRoverInfo*>(pNode)->GetVisObject())
            pVis->SetFields(static_cast<CGpsRoverInfo*>(pNode)->VisFields());

    // Finds the row's place by the same rule as the list. With ids 3, 7 and 12 a vehicle 9 stops
    // at 12 and goes after 7; a vehicle 1 stops at 3, which has nothing before it, and becomes
    // first. If no row sorts after it, it goes last.
    CTreeCursor after;
    bool bFound = false;
    for (CTreeCursor c = m_dropItem.GetChild(); c; c = c.GetNext())
    {
        CGpsNode* pChild = NodeOf(c);
        if (pChild && ordersAfter(pChild))
        {
            after = c.GetPrev();
            bFound = true;
            break;
        }
    }
    CTreeCursor newItem = m_dropItem.InsertChild(pNode->GetName(), GetNodeImage(pNode),
                                                 bFound ? (after ? after.GetItem() : TVI_FIRST) : TVI_LAST);
    // The copy, its segment roles and the selection come before the deletion, since they read the
    // old row; m_curItem is moved to the new row for the same reason.
    newItem.CopyFrom(m_dragItem);
    CopySegmentRoles(m_dragItem, newItem);
    newItem.Select();
    m_curItem = newItem;
    m_tree->DeleteItem(m_dragItem.GetItem());
    m_dropItem.Expand(true);
    m_dropItem = {};
    m_dragItem = {};
    m_tree->setUpdatesEnabled(true);
    static_cast<void>(pDb->SaveDb(false));  // a failure is logged by the save
    return true;
}

// ---- events

void CGpsTreeView::OnKeyboardMenu()
{
    // The popup of the current row, shown on the row; without one the general popup.
    QTreeWidgetItem* pCurrent = m_tree->currentItem();
    QPoint pt(-1, -1);
    // A row inside a closed group has an empty rectangle, so the point stays at (-1, -1).
    // Otherwise it lies at half the row's width but at most 40 pixels in: 30 for a width of 60,
    // and 40 for 200.
    if (pCurrent && !m_tree->visualItemRect(pCurrent).isEmpty())
    {
        const QRect rc = m_tree->visualItemRect(pCurrent);
        pt = QPoint(rc.left() + std::min(rc.width() / 2, 40), rc.center().y());
    }
    m_panel.Commands().OnTreeRClick(pt);
}

// Returns true for events used up here and false to let the tree handle them too. Keys are dealt
// with first, as they come from the tree; from there on only the viewport's mouse and tooltip
// events remain.
bool CGpsTreeView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_tree && pEvent->type() == QEvent::KeyPress)
    {
        // Space on a row with a box does what a click on the box does, map and all (the
        // view's own toggle would change the box alone).
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if ((pKey->key() == Qt::Key_Space || pKey->key() == Qt::Key_Select) && pKey->modifiers() == Qt::NoModifier)
        {
            const CTreeCursor item(m_tree->currentItem(), m_tree);
            if (item && item.GetStateImage() >= 1 && item.GetStateImage() <= 3)
            {
                // A held key toggles once: its repeats are swallowed without effect, and they
                // don't reach the tree either.
                if (!pKey->isAutoRepeat())
                    OnTreeCheckClick(item);
                return true;
            }
        }
        if (pKey->key() == Qt::Key_Menu || (pKey->key() == Qt::Key_F10 && pKey->modifiers() == Qt::ShiftModifier))
        {
            OnKeyboardMenu();
            return true;
        }
        // Typed characters reach the panel first, then the tree's own handling.
        const QString text = pKey->text();
        if (!text.isEmpty() && text.at(0).isPrint())
            m_panel.OnChar(text.at(0));
        return false;
    }
    // The menu key and Shift+F10: the current row's popup, under the row.
    if (pWatched == m_tree && pEvent->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(pEvent)->reason() == QContextMenuEvent::Keyboard)
    {
        OnKeyboardMenu();
        return true;
    }
    if (pWatched != m_tree->viewport())
        return QObject::eventFilter(pWatched, pEvent);
    switch (pEvent->type())
    {
    case QEvent::MouseButtonPress:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        const QPoint pt = e->position().toPoint();
        unsigned flags = 0;
        CTreeCursor item = m_tree->HitTest(pt, &flags);
        if (e->button() == Qt::LeftButton)
        {
            m_ptPress = pt;
            // A press on a check box leaves no press item, so moving the mouse from there can't
            // start a drag.
            m_pressItem = (flags & TVHT_ONITEMSTATEICON) ? CTreeCursor() : item;
            if (flags & TVHT_ONITEMSTATEICON)
                return true;  // the panel toggles check boxes itself
        }
        return false;
    }
    case QEvent::MouseMove:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        const QPoint pt = e->position().toPoint();
        if (m_bDragging)
        {
            DragMove(pt);
            return true;
        }
        if ((e->buttons() & Qt::LeftButton) && m_pressItem &&
            (pt - m_ptPress).manhattanLength() >= QApplication::startDragDistance())
        {
            CTreeCursor item = m_pressItem;
            // Cleared before the attempt, so a row that can't be dragged is tried once and not at
            // each further move.
            m_pressItem = {};
            if (BeginDrag(item))
            {
                DragMove(pt);
                return true;
            }
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        const QPoint pt = e->position().toPoint();
        m_pressItem = {};
        if (e->button() == Qt::LeftButton && m_bDragging)
        {
            // Brings the target up to date at the point of release before EndDrag uses it.
            DragMove(pt);
            EndDrag();
            return true;
        }
        if (e->button() == Qt::LeftButton)
            return OnTreeClick(pt) != 0;
        if (e->button() == Qt::RightButton)
        {
            m_panel.Commands().OnTreeRClick(pt);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        unsigned flags = 0;
        m_tree->HitTest(e->position().toPoint(), &flags);
        // The second press of a double click on a box is swallowed here, but each release still
        // runs OnTreeClick, so two quick clicks toggle the box twice.
        if (flags & TVHT_ONITEMSTATEICON)
            return true;
        if (e->button() == Qt::LeftButton)
            m_panel.Commands().OnTreeDblClk(e->position().toPoint());
        return false;
    }
    case QEvent::ToolTip:
    {
        auto* e = static_cast<QHelpEvent*>(pEvent);
        unsigned flags = 0;
        CTreeCursor item = m_tree->HitTest(e->pos(), &flags);
        // Comments are wrapped and shown with their own display time; other labels get the short
        // tip. Away from a label an open tip is hidden.
        if (item && (flags & TVHT_ONITEMLABEL) && IsCommentTip(item))
            QToolTip::showText(e->globalPos(), WrapTipText(GetItemTip(item), QToolTip::font(), c_nCommentTipWidth),
                               m_tree->viewport(), QRect(), c_nCommentTipMs);
        else if (item && (flags & TVHT_ONITEMLABEL))
            QToolTip::showText(e->globalPos(), GetItemTip(item), m_tree->viewport());
        else
            QToolTip::hideText();
        return true;
    }
    default:
        return false;
    }
}
