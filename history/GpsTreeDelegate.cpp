/*
 * Lets the tree draw an item in the usual way, then hands the painter to the node stored as that
 * item's data. The node receives the item, text and icon rectangles, the style state and whether
 * the tree has a normal image list. This happens once per row, for column 0, and items without a
 * node keep the standard look.
 */
#include "history/GpsTreeDelegate.h"

#include "core/TreeCursor.h"
#include "history/GpsNode.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

// The system's 3-D edge height, between an item's icon and its text.
constexpr int c_nEdge = 2;
constexpr int c_nIcon = 16;

}  // namespace

CGpsTreeDelegate::CGpsTreeDelegate(CTreeCtrlEx* pTree) : QStyledItemDelegate(pTree), m_pTree(pTree) {}

void CGpsTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != 0)
        return;
    QTreeWidgetItem* hItem = m_pTree->itemFromIndex(index);
    auto* pNode = static_cast<CGpsNode*>(CTreeCtrlEx::GetItemData(hItem));
    if (!pNode)
        return;

    // The option as passed in lacks the index's own text, icon and features; initStyleOption fills
    // them in, and the style's rectangles depend on them.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    CGpsItemPaint paint;
    paint.pPainter = painter;
    paint.rcItem = opt.rect;
    paint.rcText = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    if (opt.features & QStyleOptionViewItem::HasDecoration)
    {
        const QRect rcDecoration = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
        paint.rcIcon = QRect(rcDecoration.topLeft(), QSize(c_nIcon, c_nIcon));
    }
    else
    {
        // Without a decoration the icon square is placed left of the text: text starting at x =
        // 100 gives an icon from 100 - 2 - 16 = 82.
        paint.rcIcon = QRect(paint.rcText.left() - c_nEdge - c_nIcon, paint.rcText.top(), c_nIcon, c_nIcon);
    }
    paint.nState = unsigned(int(opt.state));
    paint.bHasImages = m_pTree->GetImageList(TVSIL_NORMAL) != nullptr;

    int nResult = 0;
    // Keeps a pen, font or clip set by the node from leaking into the items painted next.
    painter->save();
    pNode->DrawItem(paint, CTreeCursor(hItem, m_pTree), nResult);
    painter->restore();
}
