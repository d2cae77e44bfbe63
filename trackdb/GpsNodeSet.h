#pragma once
// The container nodes of controls and routes: an id, a name and an owning list of children in
// the user's order. Control-point sets and route sets share it.

#include "history/GpsNode.h"
#include "history/GpsNodeObserver.h"

#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

class IGpsNodeDb;

template <class TChild> class CGpsNodeSet : public CGpsNode
{
public:
    CGpsNodeSet() = default;
    CGpsNodeSet(const CGpsNodeSet&) = delete;
    CGpsNodeSet& operator=(const CGpsNodeSet&) = delete;

    // The name, even when empty.
    QString GetName() const override { return m_strName; }
    int GetChildCount() const override { return int(m_aChildren.size()); }
    CGpsNode* GetChild(int nIndex) const override { return GetItem(nIndex); }
    TChild* GetItem(int nIndex) const
    {
        if (nIndex < 0 || nIndex >= GetChildCount())
            throw std::invalid_argument("child index out of range");
        return m_aChildren[size_t(nIndex)].get();
    }

    // Deletes the child (the observer told first) and marks the set.
    void RemoveChild(int nIndex, IGpsNodeDb* pDb) override
    {
        TChild* pChild = GetItem(nIndex);
        if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
            pObserver->OnChildRemoving(this, pChild);
        m_aChildren.erase(m_aChildren.begin() + nIndex);
        m_wFlags |= NODEFLAG_CHILD_REMOVED;
    }

    // Appends a clone of pSource marked as added and tells the observer. A node of another
    // kind is ignored.
    void AddChild(CGpsNode* pSource, IGpsNodeDb* pDb) override
    {
        if (!dynamic_cast<const TChild*>(pSource))
            return;
        std::unique_ptr<CGpsNode> pClone = pSource->Clone(pDb, this);
        auto* pChild = static_cast<TChild*>(pClone.release());
        pChild->m_wFlags |= NODEFLAG_ADDED;
        m_aChildren.emplace_back(pChild);
        if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
            pObserver->OnChildAdded(this, pChild);
    }

    bool IsSame(const CGpsNode* pOther) const override
    {
        auto* pSet = dynamic_cast<const CGpsNodeSet*>(pOther);
        return pSet && pSet->m_nID == m_nID;
    }

    // Deletes every child and empties name and id.
    void Clear()
    {
        m_aChildren.clear();
        m_strName.clear();
        m_nID = 0;
    }

    int32_t m_nID = 0;
    IGpsNodeDb* m_pOwner = nullptr;  // the database, not owned
    QString m_strName;
    std::vector<std::unique_ptr<TChild>> m_aChildren;

protected:
    // Copies kind, check state, id and name into a new set without children.
    void CopySetFields(CGpsNodeSet& copy, IGpsNodeDb* pOwner, CGpsNode* pParent) const
    {
        copy.m_nKind = m_nKind;
        copy.m_nCheck = m_nCheck;
        copy.m_nID = m_nID;
        copy.m_strName = m_strName;
        copy.m_pOwner = pOwner;
        copy.m_pParent = pParent;
    }
};
