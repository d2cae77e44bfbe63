#pragma once
// The tree panel's tree: the tracking database shown as one tree (filled from the database and
// kept up by the nodes' change reports), the check boxes of every kind, and moving vehicles,
// trackers and controls between their groups by drag and drop. Items refer to the database's
// nodes (never owned). UI thread only.

#include "ui/TreeCursor.h"

#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CGpsDlg;
class CGpsNode;
class CGpsTreeObserver;
class IGpsNodeObserver;
class QFont;
class QTreeWidgetItem;

class CGpsTreeView : public QObject
{
public:
    // The tree and the panel must outlive the view.
    CGpsTreeView(CGpsDlg& panel, CTreeCtrlEx* pTree);
    ~CGpsTreeView() override;
    CGpsTreeView(const CGpsTreeView&) = delete;
    CGpsTreeView& operator=(const CGpsTreeView&) = delete;

    CTreeCtrlEx* GetTree() const { return m_tree; }
    // What the database tells of the nodes' changes.
    IGpsNodeObserver* Observer() const;

    // Filling.
    void FillTree();
    void ClearTree();
    void FillGroupItems(const CTreeCursor& groupItem, CGpsNode* pGroup);
    void FillRoverHistoryItems(const CTreeCursor& roverItem, CGpsNode* pRover);
    void FillCtrlPtItems(const CTreeCursor& setItem, CGpsNode* pSet);
    void FillAlarmItems(const CTreeCursor& setItem, CGpsNode* pSet);
    void FillRouteItems(const CTreeCursor& setItem, CGpsNode* pSet);
    CTreeCursor FindNodeItem(const CGpsNode* pNode, const CTreeCursor& start = {}, bool bRecursive = false);
    // nKind 1: a vehicle's or tracker's map object (IRoverVisObject); 3: a control's
    // (IControlVisObject).
    CTreeCursor FindNodeItemEx(int nKind, const void* pObject, const CTreeCursor& start = {}, bool bRecursive = true);
    void UpdateRoverItem(const CTreeCursor& roverItem);
    void ShowRover(const CTreeCursor& item, bool bShow);
    void ToggleRoverCheck(const CTreeCursor& item, bool bShow);
    void ShowRoverItem(CGpsNode* pNode, bool bShow);
    void HideHistory(const CTreeCursor& historyItem);
    // A history query's item with its box set: an unticked query is ticked, its period
    // resolved, its owner's records loaded again and the segment items rebuilt; a ticked one is
    // used as it is. The item is made visible either way.
    void ShowQuery(const CTreeCursor& queryItem);
    void SetControlCheck(const CTreeCursor& item, int nCheck);
    void SetRouteCheck(const CTreeCursor& item, int nCheck);
    void SetGroupCheckFromChildren(const CTreeCursor& groupItem);
    void SetItemCheckFromChildItems(const CTreeCursor& setItem);
    static int GetNodeImage(const CGpsNode* pNode);
    // The node an item shows; for a segment item null once its vehicle's segment list was
    // replaced (a new query, segmentation or cleared history) since the item was filled.
    static CGpsNode* NodeOf(const CTreeCursor& item);
    // NodeOf of each child of item, handed to fn(child's place, child, node) in order: the
    // vehicle's segment list is looked up once for them all (a year's segment items).
    static void ForEachChildNode(const CTreeCursor& item, const std::function<void(int, QTreeWidgetItem*, CGpsNode*)>& fn);
    // A segment item that names no segment any more gets its vehicle's items filled again
    // (the item itself goes); true then, and the caller drops what the item was used for.
    bool RefillIfStale(const CTreeCursor& item);
    // The text shown as an item's tip: a vehicle's or tracker's comment whole, else the label
    // text cut to 79 characters.
    static QString GetItemTip(const CTreeCursor& item);
    // Whether the item's tip is a vehicle's or tracker's comment (shown wrapped, for longer).
    static bool IsCommentTip(const CTreeCursor& item);
    // A comment's tip: wrapped at word boundaries into lines at most nMaxWidth pixels wide in
    // the font, as rich text so that nothing in the comment reads as markup.
    static QString WrapTipText(const QString& text, const QFont& font, int nMaxWidth);
    static constexpr int c_nCommentTipWidth = 300;
    static constexpr int c_nCommentTipMs = 30000;
    // Byte-wise order of names as the system defines it: Windows-1251 bytes.
    static int CompareNames(const QString& a, const QString& b);

    // Clicks. A click at a point of the tree's viewport; returns 1 when the control must not
    // toggle.
    int OnTreeClick(const QPoint& pt);
    void OnTreeCheckClick(const CTreeCursor& item);
    // The menu key or Shift+F10 on the tree: the current row's popup.
    void OnKeyboardMenu();

    // Drag and drop.
    int CanDrag(const CTreeCursor& item);
    bool CanDrop(const CTreeCursor& target);
    bool DropItem();
    bool BeginDrag(const CTreeCursor& item);
    void DragMove(const QPoint& ptViewport);
    void EndDrag();

    CTreeCursor m_curItem;  // the item the popups and commands act on
    bool m_bDragging = false;
    CTreeCursor m_dragItem;
    CTreeCursor m_dropItem;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // The check box of an item of each kind (nCheck the new state); false: nothing changed on
    // the map.
    using CheckFn = bool (CGpsTreeView::*)(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    static CheckFn CheckOfKind(int nKind);
    bool CheckGroup(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckRover(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckQuery(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckSegment(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckNothing(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckControlSet(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckControl(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckRoute(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    bool CheckOther(const CTreeCursor& item, CGpsNode* pNode, int nCheck);
    template <class TFill> void FillChildren(const CTreeCursor& parentItem, CGpsNode* pParent, TFill&& each);
    // A group or set opened or closed: the open ones are kept in the profile.
    void OnGroupExpanded(QTreeWidgetItem* pItem, bool bExpanded);
    static QString ExpandedKey(const CGpsNode* pNode);

    CGpsDlg& m_panel;
    CTreeCtrlEx* m_tree;
    std::unique_ptr<CGpsTreeObserver> m_pObserver;
    QPoint m_ptPress;
    CTreeCursor m_pressItem;
    QSet<QString> m_expanded;  // the open groups and sets, by ExpandedKey
    bool m_bExpandedLoaded = false;
};

// The node images: a strip of 29 generated pictures in the order the tree's kinds use them.
QList<QIcon> MakeNodeImages();
