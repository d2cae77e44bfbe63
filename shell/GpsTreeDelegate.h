#pragma once
// The item delegate of the tracking tree: after the tree painted an item, what the item's node
// (its item data) shows over it is painted by the painter of the node's kind: vehicles and
// trackers, controls, routes and alarms in their own colours, the sets' own icons, and the
// history total without check box or lines.

#include <QIcon>
#include <QList>
#include <QRect>
#include <QStyledItemDelegate>

class CGpsNode;
class CTreeCtrlEx;

// What the delegate hands a kind's painter after the tree has painted the item.
struct CGpsItemPaint
{
    QPainter* pPainter = nullptr;
    QRect rcItem;          // the whole item row
    QRect rcText;          // the item's text
    // The 16 x 16 square of the item's icon: where the tree drew it, or, for an item without
    // icon, left of the text by the edge height.
    QRect rcIcon;
    unsigned nState = 0;      // QStyle::State of the item
    bool bHasImages = false;  // the tree has a normal image list
};

// Paints what pNode shows over its painted item by the painter of the node's kind; nothing for
// the kinds the tree paints whole. pImages (the tree's images) and pTree may be null.
void PaintNodeItem(const CGpsItemPaint& paint, CGpsNode* pNode, const QList<QIcon>* pImages, const CTreeCtrlEx* pTree);

class CGpsTreeDelegate : public QStyledItemDelegate
{
public:
    // The tree must outlive the delegate; every non-null item data of the tree is a CGpsNode.
    explicit CGpsTreeDelegate(CTreeCtrlEx* pTree);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CTreeCtrlEx* m_pTree;
};
