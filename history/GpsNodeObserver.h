#pragma once
// What shows the tracking tree (the shell's tree panel) learns of the changes the node
// operations make: they change the nodes and report here, and never reach a window. A node
// that is not shown (a group the user may not read, or with no tree at all) is simply left
// out by the observer. UI thread only, like the nodes.

class CGpsNode;

class IGpsNodeObserver
{
public:
    virtual ~IGpsNodeObserver() = default;
    // pChild was appended as the last child of pParent.
    virtual void OnChildAdded(CGpsNode* pParent, CGpsNode* pChild) = 0;
    // pChild, still whole, is about to be removed from pParent.
    virtual void OnChildRemoving(CGpsNode* pParent, CGpsNode* pChild) = 0;
    // The text pNode shows changed.
    virtual void OnNodeChanged(CGpsNode* pNode) = 0;
    // pNew takes pOld's place with its own text and check (pOld is deleted right after).
    virtual void OnNodeReplaced(CGpsNode* pOld, CGpsNode* pNew) = 0;
    // A top-level node (group or set) is to be shown with its children at nPosition among the
    // top-level nodes of its kind; nothing when it is shown already.
    virtual void OnTopNodeShown(CGpsNode* pNode, int nPosition) = 0;
    // A new top-level node: a group goes before the first control-point set, a set last.
    virtual void OnTopNodeAdded(CGpsNode* pNode) = 0;
    // pNode and its children are no longer shown.
    virtual void OnNodeHidden(CGpsNode* pNode) = 0;
};
