/*
 * Mirrors changes of the node tree in the tree control. Each notification finds the item whose
 * data is the reported node, then adds, renames, rebinds or deletes rows; if there is no such
 * item, changes to a node are ignored. Top-level nodes are placed by FindCtrlPtSetItem or
 * InsertItems so that groups stay together above the control-point sets. Box states are set from 0
 * (unchecked, checked, mixed) but read back, and given in TVINSERTITEM, from 1.
 */
#include "GpsTreeObserver.h"

#include "ui/TreeCursor.h"
#include "history/GpsNode.h"

namespace {

// Tree state image of a check state: the checked or the unchecked box.
int CheckStateImage(int nCheck)
{
    // One-based, as TVINSERTITEM takes it, unlike the 0 and 1 passed to SetStateImage elsewhere
    // here.
    return nCheck ? 2 : 1;
}

bool IsGroupKind(GpsNodeKind kind)
{
    return kind == GPSNODE_FIRM || kind == GPSNODE_PHONESET;
}

}  // namespace

void CGpsTreeObserver::OnChildAdded(CGpsNode* pParent, CGpsNode* pChild)
{
    const CTreeCursor item = m_pTree->FindItemByData(pParent);
    if (item.IsNull())
        return;
    const CTreeCursor child = item.AddChild(pChild->GetName(), GetGpsNodeImage(pChild));
    child.SetData(pChild);
    // Its box at once, as a filled tree has it; the parent's box follows its children's.
    child.SetStateImage(pChild->m_nCheck ? 1 : 0);
    item.SetHasChildren(true);
    // A vehicle's or tracker's box tells whether it is shown itself, so its queries don't change
    // it. A state below 1 means the parent has no box to update.
    if (pParent->m_nKind != GPSNODE_ROVER && pParent->m_nKind != GPSNODE_PHONE && item.GetStateImage() >= 1)
    {
        bool bAnyChecked = false, bAnyUnchecked = false;
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
            (c.GetStateImage() == 2 ? bAnyChecked : bAnyUnchecked) = true;
        // One checked and one unchecked child give 2, the mixed box; children that are all checked
        // give 1, and all unchecked give 0.
        item.SetStateImage(bAnyChecked && bAnyUnchecked ? 2 : bAnyChecked ? 1 : 0);
    }
}

void CGpsTreeObserver::OnChildRemoving(CGpsNode* pParent, CGpsNode* pChild)
{
    const CTreeCursor item = m_pTree->FindItemByData(pParent);
    if (item.IsNull())
        return;
    const CTreeCursor child = item.FindByData(pChild);
    // The search could return the starting item itself, and deleting that would remove the
    // parent's row with everything below it.
    if (child && child.GetItem() != item.GetItem())
        m_pTree->DeleteItem(child.GetItem());
    // Asked after the deletion, so that the expander goes away with the last child.
    item.SetHasChildren(!item.GetChild().IsNull());
}

void CGpsTreeObserver::OnNodeChanged(CGpsNode* pNode)
{
    if (const CTreeCursor item = m_pTree->FindItemByData(pNode))
        item.SetText(pNode->GetName());
}

void CGpsTreeObserver::OnNodeReplaced(CGpsNode* pOld, CGpsNode* pNew)
{
    if (const CTreeCursor item = m_pTree->FindItemByData(pOld))
    {
        // The item stays in place and only its node changes, so selection and position survive.
        // From here on a search for the old node finds nothing.
        item.SetData(pNew);
        item.SetText(pNew->GetName());
        item.SetStateImage(pNew->m_nCheck ? 1 : 0);
    }
}

void CGpsTreeObserver::OnTopNodeShown(CGpsNode* pNode, int nPosition)
{
    // The search keeps a group that already has a row from getting a second one.
    if (IsGroupKind(pNode->m_nKind) && !m_pTree->FindItemByData(pNode))
        InsertItems(pNode, CTreeCursor(), nPosition);
}

void CGpsTreeObserver::OnTopNodeAdded(CGpsNode* pNode)
{
    CTreeCursor after;
    // A group goes in front of the first control-point set; any other node goes after the last
    // root item.
    if (IsGroupKind(pNode->m_nKind))
        after = FindCtrlPtSetItem();
    else
        for (CTreeCursor c = m_pTree->GetRootItem(); c; c = c.GetNext())
            after = c;
    // An empty cursor here means an empty tree or a control-point set in first place, and the new
    // item then becomes the first.
    const CTreeCursor item =
        m_pTree->InsertItem(pNode->GetName(), 0, 0, nullptr, after.IsNull() ? TVI_FIRST : after.GetItem());
    item.SetData(pNode);
    item.SetStateImage(pNode->m_nCheck ? 1 : 0);
}

void CGpsTreeObserver::OnNodeHidden(CGpsNode* pNode)
{
    if (const CTreeCursor item = m_pTree->FindItemByData(pNode))
        m_pTree->DeleteItem(item.GetItem());
}

CTreeCursor CGpsTreeObserver::FindCtrlPtSetItem() const
{
    CTreeCursor prev;
    for (CTreeCursor c = m_pTree->GetRootItem(); c; c = c.GetNext())
    {
        const auto* pNode = static_cast<const CGpsNode*>(c.GetData());
        // With roots A, B and then a set this returns B; with no set at all it returns the last
        // root.
        if (pNode && pNode->m_nKind == GPSNODE_CTRLPTSET)
            return prev;
        prev = c;
    }
    return prev;
}

void CGpsTreeObserver::InsertItems(CGpsNode* pNode, const CTreeCursor& parentItem, int nPosition)
{
    int nImage = 0, nStateImage = CheckStateImage(pNode->m_nCheck);
    switch (pNode->m_nKind)
    {
    case GPSNODE_FIRM: nImage = 0; break;
    case GPSNODE_PHONESET: nImage = 24; break;
    case GPSNODE_ROVER:
    case GPSNODE_PHONE: nImage = GetGpsNodeImage(pNode); break;
    case GPSNODE_CONDITION:
        nImage = 2;
        // A query starts unchecked here whatever its node says.
        nStateImage = CheckStateImage(0);
        break;
    default: return;
    }
    QTreeWidgetItem* hParent = parentItem.GetItem();
    QTreeWidgetItem* hAfter = TVI_FIRST;
    CTreeCursor c = hParent ? m_pTree->GetChildItem(hParent) : m_pTree->GetRootItem();
    for (int n = 0; c; c = c.GetNext(), ++n)
    {
        auto* pOther = static_cast<const CGpsNode*>(c.GetData());
        // With three groups of this kind followed by another kind, nPosition 1 stops after the
        // first group, while nPosition 9 stops at the other kind and puts the item after the
        // third.
        if (n == nPosition || !pOther || pOther->m_nKind != pNode->m_nKind)
            break;
        hAfter = c.GetItem();
    }
    TVINSERTITEM insert;
    insert.hParent = hParent;
    insert.hInsertAfter = hAfter;
    insert.text = pNode->GetName();
    insert.nImage = nImage;
    insert.nSelectedImage = nImage;
    insert.pData = pNode;
    insert.nStateImage = nStateImage;
    const CTreeCursor item = m_pTree->InsertItem(insert);
    if (pNode->m_nKind == GPSNODE_CONDITION)
        return;
    // Children go in by their own index, which keeps the node order; the recursion ends at
    // queries, which return above.
    for (int i = 0; i < pNode->GetChildCount(); ++i)
        InsertItems(pNode->GetChild(i), item, i);
}
