#pragma once
// Tree items as small values: CTreeCursor names one item of one CTreeCtrlEx and offers the
// walks and edits the tracking tree and the tree-shaped pages need. Each item carries a model
// pointer as its item data (never owned); nodes keep no item handle and find their item by
// that pointer. Check boxes are state images: 0 none, 1 unchecked, 2 checked, 3 partly checked.
// UI thread only.

#include <QIcon>
#include <QList>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTreeWidget>

class CTreeCtrlEx;

// Insert-after markers in place of an item.
extern QTreeWidgetItem* const TVI_FIRST;
extern QTreeWidgetItem* const TVI_LAST;

// Image lists of a tree.
enum { TVSIL_NORMAL = 0, TVSIL_STATE = 2 };

// Hit-test flags.
enum : unsigned {
    TVHT_NOWHERE = 0x0001,
    TVHT_ONITEMICON = 0x0002,
    TVHT_ONITEMLABEL = 0x0004,
    TVHT_ONITEMINDENT = 0x0008,
    TVHT_ONITEMBUTTON = 0x0010,
    TVHT_ONITEMRIGHT = 0x0020,
    TVHT_ONITEMSTATEICON = 0x0040,
    TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON,
    TVHT_ABOVE = 0x0100,
    TVHT_BELOW = 0x0200,
    TVHT_TORIGHT = 0x0400,
    TVHT_TOLEFT = 0x0800,
};

class CTreeCursor
{
public:
    CTreeCursor() = default;
    CTreeCursor(QTreeWidgetItem* hItem, CTreeCtrlEx* pTree) : m_hTreeItem(hItem), m_pTree(pTree) {}

    QTreeWidgetItem* GetItem() const { return m_hTreeItem; }
    CTreeCtrlEx* GetTree() const { return m_pTree; }
    bool IsNull() const { return m_hTreeItem == nullptr; }
    explicit operator bool() const { return m_hTreeItem != nullptr; }
    bool operator==(const CTreeCursor& o) const { return m_hTreeItem == o.m_hTreeItem && m_pTree == o.m_pTree; }

    CTreeCursor GetChild() const;
    CTreeCursor GetNext() const;
    CTreeCursor GetPrev() const;  // empty at the first child
    CTreeCursor GetParent() const;  // empty for a root item
    static CTreeCursor GetParentOf(QTreeWidgetItem* hItem, CTreeCtrlEx* pTree);

    QString GetText() const;
    void SetText(const QString& text) const;
    void* GetData() const;
    void SetData(void* pData) const;
    int GetImage() const;  // -1 when none
    int GetSelectedImage() const;
    void SetImage(int nImage, int nSelectedImage) const;
    const QList<QIcon>* GetImageList(int nWhich) const;
    int GetStateImage() const;
    // Sets state image n + 1: 0 shows the unchecked box, 1 the checked box, 2 the partly checked.
    void SetStateImage(int n) const;
    // Shows or hides the expand button before the children are inserted.
    void SetHasChildren(bool bHas) const;
    bool IsExpanded() const;
    void Expand(bool bExpand = true) const;

    CTreeCursor AddChild(const QString& text, int nImage = -1) const;
    CTreeCursor InsertChild(const QString& text, int nImage, QTreeWidgetItem* hInsertAfter) const;
    // Takes text, item data, check, images and the whole subtree of the source, which may be
    // in another tree; expands like the source.
    void CopyFrom(const CTreeCursor& source) const;
    void DeleteChildren() const;
    // The first item, in pre-order from this one, whose item data is pData.
    CTreeCursor FindByData(const void* pData) const;

    // Makes the item the tree's selection; returns the selection.
    CTreeCursor Select() const;

    // The item under a point of the tree's viewport, with the hit flags.
    static CTreeCursor HitTest(CTreeCtrlEx* pTree, const QPoint& pt, unsigned* pFlags = nullptr);

private:
    QTreeWidgetItem* m_hTreeItem = nullptr;
    CTreeCtrlEx* m_pTree = nullptr;
};

// What InsertItem takes in one record; images -1 mean none.
struct TVINSERTITEM
{
    QTreeWidgetItem* hParent = nullptr;  // null: a root item
    QTreeWidgetItem* hInsertAfter = TVI_LAST;
    QString text;
    int nImage = -1;
    int nSelectedImage = -1;
    void* pData = nullptr;
    int nStateImage = 0;
};

class CTreeCtrlEx : public QTreeWidget
{
public:
    explicit CTreeCtrlEx(QWidget* parent = nullptr);

    CTreeCursor GetRootItem();
    CTreeCursor GetChildItem(QTreeWidgetItem* hItem);
    CTreeCursor GetNextSiblingItem(QTreeWidgetItem* hItem);
    CTreeCursor GetPrevSiblingItem(QTreeWidgetItem* hItem);
    CTreeCursor GetParentItem(QTreeWidgetItem* hItem);
    CTreeCursor GetSelectedItem();
    CTreeCursor GetDropHilightItem();

    CTreeCursor InsertItem(const TVINSERTITEM& insert);
    CTreeCursor InsertItem(const QString& text, QTreeWidgetItem* hParent = nullptr,
                           QTreeWidgetItem* hInsertAfter = TVI_LAST);
    CTreeCursor InsertItem(const QString& text, int nImage, int nSelectedImage, QTreeWidgetItem* hParent = nullptr,
                           QTreeWidgetItem* hInsertAfter = TVI_LAST);
    // Copies an item with its subtree (text, item data, images, drop highlight, check and
    // expansion) under hParent after hInsertAfter.
    CTreeCursor CopyItem(QTreeWidgetItem* hItem, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter);
    void DeleteItem(QTreeWidgetItem* hItem);
    void DeleteAllItems();
    // The first item in pre-order over all root items whose item data is pData.
    CTreeCursor FindItemByData(const void* pData);

    // Selects the item (none for null), scrolling it into view.
    bool SelectItem(QTreeWidgetItem* hItem);
    // Makes the item the drop highlight (none for null); returns the highlighted item.
    CTreeCursor SelectDropTarget(QTreeWidgetItem* hItem);

    CTreeCursor HitTest(const QPoint& pt, unsigned* pFlags = nullptr);

    // A handle of the item that its tree keeps up to date through every change, and the item of
    // such a handle (null once the item, an item above it or all items were deleted).
    QPersistentModelIndex KeepItem(QTreeWidgetItem* hItem) const;
    QTreeWidgetItem* KeptItem(const QPersistentModelIndex& index) const;

    // Image lists stand in for the control's; an item's icon is its image's entry.
    void SetImageList(const QList<QIcon>& images, int nWhich);
    const QList<QIcon>* GetImageList(int nWhich) const;

    // Item fields kept in the item's data roles.
    static void* GetItemData(const QTreeWidgetItem* hItem);
    static void SetItemData(QTreeWidgetItem* hItem, void* pData);
    int GetItemImage(const QTreeWidgetItem* hItem) const;
    int GetItemSelectedImage(const QTreeWidgetItem* hItem) const;
    void SetItemImage(QTreeWidgetItem* hItem, int nImage, int nSelectedImage);
    static int GetItemStateImage(const QTreeWidgetItem* hItem);
    static void SetItemStateImage(QTreeWidgetItem* hItem, int nIndex);
    static bool IsDropHilited(const QTreeWidgetItem* hItem);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QTreeWidgetItem* Insert(const QString& text, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter);
    QTreeWidgetItem* Place(QTreeWidgetItem* item, QTreeWidgetItem* hParent, QTreeWidgetItem* hInsertAfter);
    void SetDropHilite(QTreeWidgetItem* hItem, bool bOn);
    void UpdateIcon(QTreeWidgetItem* hItem);

    QList<QIcon> m_images[3];
    bool m_bHasImages[3] = {};
    QPersistentModelIndex m_dropTarget;
};

// A tree item held across changes of its tree, as a QPointer holds an object: empty once the
// item was deleted (with an item above it, or by clearing the tree) or the tree is gone, where a
// cursor would point at freed memory.
class CKeptTreeItem
{
public:
    CKeptTreeItem() = default;
    explicit CKeptTreeItem(const CTreeCursor& item);

    // The item; empty once it is gone.
    CTreeCursor Get() const;

private:
    CTreeCtrlEx* m_pTree = nullptr;
    QPointer<QObject> m_pTreeAlive;  // null once the tree is gone
    // Invalid once the item went, before the tree tells anyone (also while the tree is destroyed).
    QPersistentModelIndex m_index;
};
