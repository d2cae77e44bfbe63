#pragma once
// The tree panel's tree as the node operations' observer: each change the nodes report becomes
// the same change of the items that show them. Items carry their node as item data; a node
// without an item (a group the user may not read) is left out.

#include "history/GpsNodeObserver.h"

class CTreeCtrlEx;
class CTreeCursor;

class CGpsTreeObserver : public IGpsNodeObserver
{
public:
    // The tree must outlive the observer.
    explicit CGpsTreeObserver(CTreeCtrlEx* pTree) : m_pTree(pTree) {}

    void OnChildAdded(CGpsNode* pParent, CGpsNode* pChild) override;
    void OnChildRemoving(CGpsNode* pParent, CGpsNode* pChild) override;
    void OnNodeChanged(CGpsNode* pNode) override;
    void OnNodeReplaced(CGpsNode* pOld, CGpsNode* pNew) override;
    void OnTopNodeShown(CGpsNode* pNode, int nPosition) override;
    void OnTopNodeAdded(CGpsNode* pNode) override;
    void OnNodeHidden(CGpsNode* pNode) override;

    // The root item after which new vehicle and tracker groups go, so that they stay above the
    // control-point sets; empty when the first root item is a set.
    CTreeCursor FindCtrlPtSetItem() const;
    // A group's, vehicle's or query's item (with the items of its children) among the items
    // of its kind below parentItem (the root items when empty): the children are walked from
    // the first, and the item goes before the first one that is not of that kind or when
    // nPosition of them were passed; else last.
    void InsertItems(CGpsNode* pNode, const CTreeCursor& parentItem, int nPosition);

private:
    CTreeCtrlEx* m_pTree;
};
