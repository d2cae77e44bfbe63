#pragma once
// The item delegate of the tracking tree: after the tree painted an item, the item's node
// (its item data) may paint over it, as the nodes' DrawItem operations describe.

#include <QStyledItemDelegate>

class CTreeCtrlEx;

class CGpsTreeDelegate : public QStyledItemDelegate
{
public:
    // The tree must outlive the delegate; every non-null item data of the tree is a CGpsNode.
    explicit CGpsTreeDelegate(CTreeCtrlEx* pTree);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CTreeCtrlEx* m_pTree;
};
