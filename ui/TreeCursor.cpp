/*
 * Gives a QTreeWidget the item-handle interface of the Windows tree control. A cursor holds two
 * plain pointers and forwards its walks and inserts to the tree, which answers with new cursors.
 * What an item carries beyond its text (model pointer, image numbers, state image, drop highlight)
 * sits in data roles of column 0, and the visible icon is rebuilt from the image numbers whenever
 * these or the image list change. A cursor dangles once its item is deleted, so whatever must
 * outlive changes of the tree goes through a persistent model index, as the drop target and
 * CKeptTreeItem do.
 */
#include "TreeCursor.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <vector>

// Marker values, not items: they may be compared but not dereferenced. Place tests for both before
// it treats the argument as a real sibling.
QTreeWidgetItem* const TVI_FIRST = reinterpret_cast<QTreeWidgetItem*>(~quintptr(0xFFFE));
QTreeWidgetItem* const TVI_LAST = reinterpret_cast<QTreeWidgetItem*>(~quintptr(0xFFFD));

namespace {

// These roles are stored in the item itself, so the copy constructor used by CopyItem takes them
// along without naming them.
constexpr int kDataRole = Qt::UserRole + 0x100;
constexpr int kImageRole = Qt::UserRole + 0x101;
constexpr int kSelectedImageRole = Qt::UserRole + 0x102;
constexpr int kStateImageRole = Qt::UserRole + 0x103;  // state images without a check-box form
constexpr int kDropHiliteRole = Qt::UserRole + 0x104;

// Gives the hit test the same item layout the painting uses.
class CItemOptionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::initStyleOption;
};

// Climbs from item to its topmost ancestor. An item counts as inside its own subtree, and a null
// item is in none, which lets CopyItem accept a null parent (copy to root level).
bool IsInSubtree(const QTreeWidgetItem* item, const QTreeWidgetItem* root)
{
    for (; item; item = item->parent())
        if (item == root)
            return true;
    return false;
}

QTreeWidgetItem* PreOrderFind(QTreeWidgetItem* start, const void* pData)
{
    // An explicit stack replaces recursion, so deep trees don't use up the call stack.
    std::vector<QTreeWidgetItem*> stack{start};
    while (!stack.empty())
    {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (CTreeCtrlEx::GetItemData(item) == pData)
            return item;
        // Children are pushed last to first so that the first is popped next, which gives
        // pre-order. With children A (holding A1) and B, the stack gets B, A; A is popped and
        // pushes A1, so the visit goes A, A1, B.
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
    return nullptr;
}

}  // namespace

// ---- CTreeCursor

CTreeCursor CTreeCursor::GetChild() const
{
    // With a tree but no child the result still names the tree, while a cursor without a tree
    // gives a wholly empty one. Both test false, yet operator== tells them apart, so check for the
    // end of a walk with the bool test.
    return m_pTree ? m_pTree->GetChildItem(m_hTreeItem) : CTreeCursor();
}

CTreeCursor CTreeCursor::GetNext() const
{
    return m_pTree ? m_pTree->GetNextSiblingItem(m_hTreeItem) : CTreeCursor();
}

CTreeCursor CTreeCursor::GetPrev() const
{
    return m_pTree ? m_pTree->GetPrevSiblingItem(m_hTreeItem) : CTreeCursor();
}

CTreeCursor CTreeCursor::GetParent() const
{
    return GetParentOf(m_hTreeItem, m_pTree);
}

CTreeCursor CTreeCursor::GetParentOf(QTreeWidgetItem* hItem, CTreeCtrlEx* pTree)
{
    return pTree ? pTree->GetParentItem(hItem) : CTreeCursor();
}

QString CTreeCursor::GetText() const
{
    return m_hTreeItem ? m_hTreeItem->text(0) : QString();
}

void CTreeCursor::SetText(const QString& text) const
{
    if (m_hTreeItem)
        m_hTreeItem->setText(0, text);
}

void* CTreeCursor::GetData() const
{
    return CTreeCtrlEx::GetItemData(m_hTreeItem);
}

void CTreeCursor::SetData(void* pData) const
{
    CTreeCtrlEx::SetItemData(m_hTreeItem, pData);
}

int CTreeCursor::GetImage() const
{
    return m_pTree ? m_pTree->GetItemImage(m_hTreeItem) : -1;
}

int CTreeCursor::GetSelectedImage() const
{
    return m_pTree ? m_pTree->GetItemSelectedImage(m_hTreeItem) : -1;
}

void CTreeCursor::SetImage(int nImage, int nSelectedImage) const
{
    if (m_pTree)
        m_pTree->SetItemImage(m_hTreeItem, nImage, nSelectedImage);
}

const QList<QIcon>* CTreeCursor::GetImageList(int nWhich) const
{
    return m_pTree ? m_pTree->GetImageList(nWhich) : nullptr;
}

int CTreeCursor::GetStateImage() const
{
    return CTreeCtrlEx::GetItemStateImage(m_hTreeItem);
}

void CTreeCursor::SetStateImage(int n) const
{
    // Takes a number one lower than GetStateImage returns: SetStateImage(1) stores index 2, the
    // checked box, and GetStateImage then answers 2. Passing -1 removes the state image.
    CTreeCtrlEx::SetItemStateImage(m_hTreeItem, n + 1);
}

void CTreeCursor::SetHasChildren(bool bHas) const
{
    // With bHas false the button goes only while the item has no children; an item that has some
    // still shows it.
    if (m_hTreeItem)
        m_hTreeItem->setChildIndicatorPolicy(bHas ? QTreeWidgetItem::ShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool CTreeCursor::IsExpanded() const
{
    return m_hTreeItem && m_hTreeItem->isExpanded();
}

void CTreeCursor::Expand(bool bExpand) const
{
    if (m_hTreeItem)
        m_hTreeItem->setExpanded(bExpand);
}

CTreeCursor CTreeCursor::AddChild(const QString& text, int nImage) const
{
    return InsertChild(text, nImage, TVI_LAST);
}

CTreeCursor CTreeCursor::InsertChild(const QString& text, int nImage, QTreeWidgetItem* hInsertAfter) const
{
    if (!m_pTree || !m_hTreeItem)
        return CTreeCursor();
    // Without an image the item gets no image fields at all; otherwise the one number serves for
    // both the normal and the selected look.
    if (nImage == -1)
        return m_pTree->InsertItem(text, m_hTreeItem, hInsertAfter);
    return m_pTree->InsertItem(text, nImage, nImage, m_hTreeItem, hInsertAfter);
}

void CTreeCursor::CopyFrom(const CTreeCursor& source) const
{
    if (!m_hTreeItem || !source.m_hTreeItem || !m_pTree || IsInSubtree(m_hTreeItem, source.m_hTreeItem))
        return;  // copying an item into its own subtree would never end
    SetText(source.GetText());
    SetData(source.GetData());
    // Goes past SetStateImage, whose added 1 would turn a copied unchecked box (1) into a checked
    // one (2).
    CTreeCtrlEx::SetItemStateImage(m_hTreeItem, source.GetStateImage());
    // A source cursor without a tree reports -1 for both images, and copying that would wipe the
    // target's own.
    if (source.m_pTree)
        SetImage(source.GetImage(), source.GetSelectedImage());
    // Children the target already has stay, and the copies are appended after them. AddChild
    // creates the item, then the recursive call fills in its data, check, selected image and
    // subtree.
    for (CTreeCursor child = source.GetChild(); child; child = child.GetNext())
        AddChild(child.GetText(), child.GetImage()).CopyFrom(child);
    if (source.IsExpanded())
        Expand(true);
}

void CTreeCursor::DeleteChildren() const
{
    if (!m_hTreeItem)
        return;
    // Detaching the children first takes them out of the model in one removal; after that they
    // belong to nobody and must be deleted here. The model objects their item data points to are
    // left alone.
    const QList<QTreeWidgetItem*> children = m_hTreeItem->takeChildren();
    qDeleteAll(children);
}

CTreeCursor CTreeCursor::FindByData(const void* pData) const
{
    if (!m_hTreeItem)
        return CTreeCursor();
    // The search includes this item itself. A null pData matches the first item without data,
    // since unset data reads as null.
    QTreeWidgetItem* found = PreOrderFind(m_hTreeItem, pData);
    return found ? CTreeCursor(found, m_pTree) : CTreeCursor();
}

CTreeCursor CTreeCursor::Select() const
{
    if (!m_pTree)
        return CTreeCursor();
    m_pTree->SelectItem(m_hTreeItem);
    // The selection is read back because SelectItem refuses an item of another tree, and then the
    // former selection still stands. A cursor with a tree but no item clears the selection.
    return m_pTree->GetSelectedItem();
}

CTreeCursor CTreeCursor::HitTest(CTreeCtrlEx* pTree, const QPoint& pt, unsigned* pFlags)
{
    if (!pTree)
    {
        if (pFlags)
            *pFlags = TVHT_NOWHERE;
        return CTreeCursor();
    }
    return pTree->HitTest(pt, pFlags);
}

// ---- CTreeCtrlEx

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    // GetSelectedItem relies on this mode: it returns the first entry of the selection list as the
    // one selected item.
    setSelectionMode(QAbstractItemView::SingleSelection);
}

CTreeCursor CTreeCtrlEx::GetRootItem()
{
    // Only the first top-level item; the others are its siblings and are reached with
    // GetNextSiblingItem.
    return CTreeCursor(topLevelItemCount() > 0 ? topLevelItem(0) : nullptr, this);
}

CTreeCursor CTreeCtrlEx::GetChildItem(QTreeWidgetItem* hItem)
{
    return CTreeCursor(hItem && hItem->childCount() > 0 ? hItem->child(0) : nullptr, this);
}

namespace {

// The item a sibling step last arrived at and its row. A walk along the siblings steps from the
// item it arrived at, whose row is then known; indexOfChild searches from the first sibling on
// every step and makes a walk over a year's items quadratic. Checked before it is trusted: the
// siblings may have moved since. UI thread only, as the trees.
struct CLastStep
{
    // Both pointers may outlive what they pointed to. They are only compared, and RowOf asks the
    // caller's container for the child, so a stale entry costs a search and no more.
    const QTreeWidgetItem* container = nullptr;
    const QTreeWidgetItem* item = nullptr;
    int nRow = -1;
} g_lastStep;

int RowOf(QTreeWidgetItem* hItem, QTreeWidgetItem* container)
{
    const int nHint = g_lastStep.nRow;
    // After a step arrived at row 4, the next call for that item checks that row 4 still holds it
    // and skips the search. If a sibling was inserted before it, child(4) is another item and
    // indexOfChild finds the new row. The hint can't be negative here, because a negative row is
    // recorded with a null item and callers pass no null.
    if (g_lastStep.item == hItem && g_lastStep.container == container && nHint < container->childCount() &&
        container->child(nHint) == hItem)
        return nHint;
    return container->indexOfChild(hItem);
}

QTreeWidgetItem* StepTo(QTreeWidgetItem* container, int nRow)
{
    // A row past the end makes child() return null, which is how a forward walk ends.
    QTreeWidgetItem* item = nRow >= 0 ? container->child(nRow) : nullptr;
    g_lastStep = {container, item, nRow};
    return item;
}

}  // namespace

CTreeCursor CTreeCtrlEx::GetNextSiblingItem(QTreeWidgetItem* hItem)
{
    if (!hItem)
        return CTreeCursor(nullptr, this);
    // Top-level items report a null parent, so the invisible root stands in as the container that
    // holds them.
    QTreeWidgetItem* container = hItem->parent() ? hItem->parent() : invisibleRootItem();
    return CTreeCursor(StepTo(container, RowOf(hItem, container) + 1), this);
}

CTreeCursor CTreeCtrlEx::GetPrevSiblingItem(QTreeWidgetItem* hItem)
{
    if (!hItem)
        return CTreeCursor(nullptr, this);
    QTreeWidgetItem* container = hItem->parent() ? hItem->parent() : invisibleRootItem();
    const int index = RowOf(hItem, container);
    // The first child has nothing before it, and the remembered step is then left as it was.
    return CTreeCursor(index > 0 ? StepTo(container, index - 1) : nullptr, this);
}

CTreeCursor CTreeCtrlEx::GetParentItem(QTreeWidgetItem* hItem)
{
    return CTreeCursor(hItem ? hItem->parent() : nullptr, this);
}

CTreeCursor CTreeCtrlEx::GetSelectedItem()
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return CTreeCursor(selected.isEmpty() ? nullptr : selected.first(), this);
}

CTreeCursor CTreeCtrlEx::GetDropHilightItem()
{
    return CTreeCursor(m_dropTarget.isValid() ? itemFromIndex(m_dropTarget) : nullptr, this);
}

QTreeWidgetItem* CTreeCtrlEx::Insert(const QString& text, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter)
{
    return Place(new QTreeWidgetItem(QStringList{text}), hParent, hInsertAfter);
}

QTreeWidgetItem* CTreeCtrlEx::Place(QTreeWidgetItem* item, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter)
{
    // The container takes ownership of the item. With children A, B, C, TVI_FIRST gives index 0
    // and inserting after B gives 2; TVI_LAST, null or an item that is not a child of this
    // container gives 3, the end.
    QTreeWidgetItem* container = hParent ? hParent : invisibleRootItem();
    int index = container->childCount();
    if (hInsertAfter == TVI_FIRST)
        index = 0;
    else if (hInsertAfter && hInsertAfter != TVI_LAST)
    {
        const int after = container->indexOfChild(hInsertAfter);
        if (after >= 0)
            index = after + 1;
    }
    container->insertChild(index, item);
    return item;
}

CTreeCursor CTreeCtrlEx::InsertItem(const TVINSERTITEM& insert)
{
    // The item is in the tree before its fields are set, so a slot on itemChanged can run while
    // data, images or state are still missing.
    QTreeWidgetItem* item = Insert(insert.text, insert.hParent, insert.hInsertAfter);
    SetItemData(item, insert.pData);
    SetItemImage(item, insert.nImage, insert.nSelectedImage);
    SetItemStateImage(item, insert.nStateImage);
    return CTreeCursor(item, this);
}

CTreeCursor CTreeCtrlEx::InsertItem(const QString& text, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter)
{
    return CTreeCursor(Insert(text, hParent, hInsertAfter), this);
}

CTreeCursor CTreeCtrlEx::InsertItem(const QString& text, int nImage, int nSelectedImage, QTreeWidgetItem* hParent,
                                    QTreeWidgetItem* hInsertAfter)
{
    QTreeWidgetItem* item = Insert(text, hParent, hInsertAfter);
    SetItemImage(item, nImage, nSelectedImage);
    return CTreeCursor(item, this);
}

CTreeCursor CTreeCtrlEx::CopyItem(QTreeWidgetItem* hItem, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter)
{
    // Each level of the recursion passes this check too, since the new copy lies outside the
    // subtree being copied.
    if (!hItem || hItem->treeWidget() != this || IsInSubtree(hParent, hItem))
        return CTreeCursor(nullptr, this);  // a copy into its own subtree would never end
    // The children are listed before anything is inserted, so the loop below doesn't depend on the
    // live child list.
    const QList<QTreeWidgetItem*> children = [hItem] {
        QList<QTreeWidgetItem*> list;
        for (int i = 0; i < hItem->childCount(); ++i)
            list.append(hItem->child(i));
        return list;
    }();
    // Every value the item holds goes with it (its text, data, images and states, and what the
    // layers above keep in it), not only those this tree knows of.
    QTreeWidgetItem* copy = Place(new QTreeWidgetItem(*hItem), hParent, hInsertAfter);
    // Copying a QTreeWidgetItem leaves out its children, hence the recursion; TVI_LAST keeps their
    // order. Expansion is held by the view and not by the item, so it is set separately, once the
    // copy is in the tree.
    for (QTreeWidgetItem* child : children)
        CopyItem(child, copy, TVI_LAST);
    // Moving an item by copying it must not collapse it.
    if (hItem->isExpanded())
        copy->setExpanded(true);
    return CTreeCursor(copy, this);
}

void CTreeCtrlEx::DeleteItem(QTreeWidgetItem* hItem)
{
    // The item's destructor takes it out of its parent and deletes its subtree. hItem must still
    // be alive, as it is asked for its tree.
    if (hItem && hItem->treeWidget() == this)
        delete hItem;
}

QPersistentModelIndex CTreeCtrlEx::KeepItem(QTreeWidgetItem* hItem) const
{
    return hItem && hItem->treeWidget() == this ? QPersistentModelIndex(indexFromItem(hItem)) : QPersistentModelIndex();
}

QTreeWidgetItem* CTreeCtrlEx::KeptItem(const QPersistentModelIndex& index) const
{
    // An index kept by another tree belongs to another model and must not be resolved here, so it
    // gives null.
    return index.isValid() && index.model() == model() ? itemFromIndex(index) : nullptr;
}

void CTreeCtrlEx::DeleteAllItems()
{
    clear();
    m_dropTarget = QPersistentModelIndex();
}

CTreeCursor CTreeCtrlEx::FindItemByData(const void* pData)
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (QTreeWidgetItem* found = PreOrderFind(topLevelItem(i), pData))
            return CTreeCursor(found, this);
    return CTreeCursor(nullptr, this);
}

bool CTreeCtrlEx::SelectItem(QTreeWidgetItem* hItem)
{
    if (!hItem)
    {
        // Selection and current item are separate in Qt, so both have to be cleared.
        clearSelection();
        setCurrentItem(nullptr);
        return true;
    }
    if (hItem->treeWidget() != this)
        return false;
    setCurrentItem(hItem);
    scrollToItem(hItem);
    return true;
}

CTreeCursor CTreeCtrlEx::SelectDropTarget(QTreeWidgetItem* hItem)
{
    // An item of another tree changes nothing; the present highlight stays and is returned.
    if (hItem && hItem->treeWidget() != this)
        return GetDropHilightItem();
    // The old item is found through m_dropTarget, so its mark must go before that index is reset,
    // or it would stay painted. An old target deleted meanwhile has an invalid index and is
    // skipped.
    if (QTreeWidgetItem* old = m_dropTarget.isValid() ? itemFromIndex(m_dropTarget) : nullptr)
        SetDropHilite(old, false);
    m_dropTarget = QPersistentModelIndex();
    if (hItem)
    {
        SetDropHilite(hItem, true);
        m_dropTarget = QPersistentModelIndex(indexFromItem(hItem));
    }
    viewport()->update();
    return GetDropHilightItem();
}

CTreeCursor CTreeCtrlEx::HitTest(const QPoint& pt, unsigned* pFlags)
{
    unsigned flags = 0;
    // Outside the viewport no item is reported and the two directions combine: above and to the
    // left gives 0x0900. QRect::bottom() is the last row inside, so with a height of 200, y = 199
    // is still in and 200 is below.
    const QRect area = viewport()->rect();
    if (pt.y() < area.top())
        flags |= TVHT_ABOVE;
    else if (pt.y() > area.bottom())
        flags |= TVHT_BELOW;
    if (pt.x() < area.left())
        flags |= TVHT_TOLEFT;
    else if (pt.x() > area.right())
        flags |= TVHT_TORIGHT;
    QTreeWidgetItem* hit = nullptr;
    if (flags == 0)
    {
        const QModelIndex at = indexAt(pt);
        if (!at.isValid())
        {
            flags = TVHT_NOWHERE;
        }
        else
        {
            // Item data and cell geometry are taken from column 0; a hit in a further column names
            // the same item but counts as right of it.
            const QModelIndex index = at.siblingAtColumn(0);
            hit = itemFromIndex(index);
            const QRect cell = visualRect(index);
            if (at.column() != 0)
            {
                flags = TVHT_ONITEMRIGHT;
            }
            else if (pt.x() < cell.left())
            {
                const bool hasButton = hit->childCount() > 0 ||
                                       hit->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
                // The expand button occupies the one indentation step just left of the cell. With
                // the cell starting at 40 and an indentation of 20, x from 20 to 39 is the button
                // if the item has one, and x = 10 is indent.
                flags = hasButton && pt.x() >= cell.left() - indentation() ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
            }
            else
            {
                QStyleOptionViewItem opt;
                initViewItemOption(&opt);
                // The rectangle and the index's own text, icon and check features must be in the
                // option before the style is asked, because the style lays out the parts from
                // them.
                opt.rect = cell;
                static CItemOptionDelegate s_delegate;
                s_delegate.initStyleOption(&opt, index);
                const QStyle* st = style();
                const QRect check = st->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
                const QRect deco = st->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
                QRect text = st->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
                const int margin = st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
                // The style's text rectangle can run on to the end of the cell, so it is cut to
                // the text itself. Text 50 wide with a margin of 3 gives 56; a point beyond that
                // is right of the label.
                text.setWidth(std::min(text.width(), opt.fontMetrics.horizontalAdvance(opt.text) + 2 * margin));
                // The parts follow each other along the row; the margins belong to the part before.
                if ((opt.features & QStyleOptionViewItem::HasCheckIndicator) && pt.x() <= check.right())
                    flags = TVHT_ONITEMSTATEICON;
                else if ((opt.features & QStyleOptionViewItem::HasDecoration) && pt.x() <= deco.right())
                    flags = TVHT_ONITEMICON;
                else if (pt.x() <= text.right())
                    flags = TVHT_ONITEMLABEL;
                else
                    flags = TVHT_ONITEMRIGHT;
            }
        }
    }
    if (pFlags)
        *pFlags = flags;
    return CTreeCursor(hit, this);
}

void CTreeCtrlEx::SetImageList(const QList<QIcon>& images, int nWhich)
{
    // nWhich indexes m_images directly, so other values are turned away here.
    if (nWhich != TVSIL_NORMAL && nWhich != TVSIL_STATE)
        return;
    m_images[nWhich] = images;
    // Recorded apart from the list, so that an empty list that was set differs from none:
    // GetImageList returns null only for the latter.
    m_bHasImages[nWhich] = true;
    if (nWhich != TVSIL_NORMAL)
        return;
    // Items keep image numbers, not icons, so those already in the tree need their icons rebuilt
    // from the new list. The order of the visit doesn't matter here.
    std::vector<QTreeWidgetItem*> stack;
    for (int i = 0; i < topLevelItemCount(); ++i)
        stack.push_back(topLevelItem(i));
    while (!stack.empty())
    {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        UpdateIcon(item);
        for (int i = 0; i < item->childCount(); ++i)
            stack.push_back(item->child(i));
    }
}

const QList<QIcon>* CTreeCtrlEx::GetImageList(int nWhich) const
{
    if ((nWhich != TVSIL_NORMAL && nWhich != TVSIL_STATE) || !m_bHasImages[nWhich])
        return nullptr;
    // Points at the tree's own member: it lives as long as the tree, and a later SetImageList
    // changes what it shows.
    return &m_images[nWhich];
}

void* CTreeCtrlEx::GetItemData(const QTreeWidgetItem* hItem)
{
    return hItem ? hItem->data(0, kDataRole).value<void*>() : nullptr;
}

void CTreeCtrlEx::SetItemData(QTreeWidgetItem* hItem, void* pData)
{
    if (hItem)
        hItem->setData(0, kDataRole, QVariant::fromValue(pData));
}

int CTreeCtrlEx::GetItemImage(const QTreeWidgetItem* hItem) const
{
    if (!hItem)
        return -1;
    const QVariant v = hItem->data(0, kImageRole);
    // An unset role would convert to 0, which is a valid image number, so validity is tested
    // first.
    return v.isValid() ? v.toInt() : -1;
}

int CTreeCtrlEx::GetItemSelectedImage(const QTreeWidgetItem* hItem) const
{
    if (!hItem)
        return -1;
    const QVariant v = hItem->data(0, kSelectedImageRole);
    return v.isValid() ? v.toInt() : -1;
}

void CTreeCtrlEx::SetItemImage(QTreeWidgetItem* hItem, int nImage, int nSelectedImage)
{
    if (!hItem)
        return;
    // Negative numbers are stored as no value, which the getters report as -1.
    hItem->setData(0, kImageRole, nImage < 0 ? QVariant() : QVariant(nImage));
    hItem->setData(0, kSelectedImageRole, nSelectedImage < 0 ? QVariant() : QVariant(nSelectedImage));
    UpdateIcon(hItem);
}

int CTreeCtrlEx::GetItemStateImage(const QTreeWidgetItem* hItem)
{
    if (!hItem)
        return 0;
    // The check box is looked at first; the separate role counts only when there is none, and
    // unset it converts to 0, no state image.
    const QVariant check = hItem->data(0, Qt::CheckStateRole);
    if (check.isValid())
    {
        switch (check.value<Qt::CheckState>())
        {
        case Qt::Unchecked:
            return 1;
        case Qt::Checked:
            return 2;
        case Qt::PartiallyChecked:
            return 3;
        }
    }
    return hItem->data(0, kStateImageRole).toInt();
}

void CTreeCtrlEx::SetItemStateImage(QTreeWidgetItem* hItem, int nIndex)
{
    if (!hItem)
        return;
    // Only 0 to 15 remain: 17 becomes 1, the unchecked box.
    nIndex &= 0xF;  // four bits of the item state, as the control keeps them
    // The three check-box images are shown as the view's own check box.
    if (nIndex >= 1 && nIndex <= 3)
    {
        static const Qt::CheckState states[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
        // An item uses one of the two roles at a time, so setting one clears the other. Index 2
        // stores states[1], Checked, and GetItemStateImage turns that back into 2.
        hItem->setData(0, kStateImageRole, QVariant());
        hItem->setData(0, Qt::CheckStateRole, QVariant::fromValue(states[nIndex - 1]));
    }
    else
    {
        // A check state left behind would be read first by GetItemStateImage and hide the index
        // stored below.
        hItem->setData(0, Qt::CheckStateRole, QVariant());
        hItem->setData(0, kStateImageRole, nIndex == 0 ? QVariant() : QVariant(nIndex));
    }
}

bool CTreeCtrlEx::IsDropHilited(const QTreeWidgetItem* hItem)
{
    return hItem && hItem->data(0, kDropHiliteRole).toBool();
}

void CTreeCtrlEx::SetDropHilite(QTreeWidgetItem* hItem, bool bOn)
{
    if (hItem)
        hItem->setData(0, kDropHiliteRole, bOn ? QVariant(true) : QVariant());
}

void CTreeCtrlEx::UpdateIcon(QTreeWidgetItem* hItem)
{
    const QList<QIcon>& images = m_images[TVSIL_NORMAL];
    const int image = GetItemImage(hItem);
    const int selected = GetItemSelectedImage(hItem);
    // A number outside the list shows no icon but stays in the item, so a longer list set later
    // brings the icon up.
    if (image < 0 || image >= images.size())
    {
        hItem->setIcon(0, QIcon());
        return;
    }
    QIcon icon = images[image];
    // A usable, different selected image needs a combined icon: with image 4 and selected 5, the
    // pixmaps of 4 go in as Normal and those of 5 as Selected, and Qt picks by the row's state. A
    // selected number outside the list falls back to the plain image.
    if (selected >= 0 && selected < images.size() && selected != image)
    {
        icon = QIcon();
        for (const QSize& size : images[image].availableSizes())
            icon.addPixmap(images[image].pixmap(size), QIcon::Normal);
        for (const QSize& size : images[selected].availableSizes())
            icon.addPixmap(images[selected].pixmap(size), QIcon::Selected);
    }
    hItem->setIcon(0, icon);
}

void CTreeCtrlEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.siblingAtColumn(0).data(kDropHiliteRole).toBool())
    {
        QTreeWidget::drawRow(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    // The highlighted row is only painted as selected; the tree's selection doesn't change.
    opt.state |= QStyle::State_Selected;
    QTreeWidget::drawRow(painter, opt, index);
}

// ---- CKeptTreeItem

CKeptTreeItem::CKeptTreeItem(const CTreeCursor& item) : m_pTree(item.GetTree()), m_pTreeAlive(item.GetTree())
{
    // An empty cursor or an item of another tree gives an invalid index, and Get then returns an
    // empty cursor.
    if (m_pTree)
        m_index = m_pTree->KeepItem(item.GetItem());
}

CTreeCursor CKeptTreeItem::Get() const
{
    // The handle first: a tree being destroyed has let go of its items before it is no tree.
    if (!m_index.isValid() || !m_pTreeAlive)
        return CTreeCursor();
    // m_pTree is a plain pointer and may be used only after the QPointer above has shown that the
    // tree still exists.
    QTreeWidgetItem* hItem = m_pTree->KeptItem(m_index);
    return hItem ? CTreeCursor(hItem, m_pTree) : CTreeCursor();
}
