/*
 * Keeps a group's vehicles in a vector that owns them and does the group's share of the tree
 * operations: lookup, merging, adding, removing, loading and storing. CGpsNode::Merge decides
 * which members come and go and calls back into AddChild and RemoveChild here. Members are made by
 * a factory and deleted through a callback, so a derived group can use the same paths with its own
 * member class. The observer hears of a removal before it happens and of an addition after it.
 */
#include "history/GpsFirmInfo.h"

#include "core/Log.h"
#include "core/QelArchive.h"
#include "history/GpsNodeObserver.h"
#include "history/GpsNodeDb.h"

#include <stdexcept>

CGpsFirmInfo::CGpsFirmInfo()
{
    m_nKind = GPSNODE_FIRM;
}

CGpsFirmInfo::~CGpsFirmInfo()
{
    Clear();
}

CGpsFirmInfo& CGpsFirmInfo::operator=(const CGpsFirmInfo& other)
{
    // Without this test a self-assignment would lose the id and name, since Clear empties them
    // before they are copied.
    if (this == &other)
        return *this;
    Clear();
    m_nKind = other.m_nKind;
    m_pParent = other.m_pParent;
    m_nCheck = other.m_nCheck;
    m_nID = other.m_nID;
    m_strName = other.m_strName;
    m_pDb = other.m_pDb;
    return *this;
}

// The check state, parent, database and flags stay; SerializeGroup relies on that, having read the
// check state before it calls this.
void CGpsFirmInfo::Clear()
{
    m_strName.clear();
    m_nID = 0;
    m_aRovers.clear();
}

CGpsRoverInfo* CGpsFirmInfo::GetMember(uint32_t nId, const std::function<std::unique_ptr<CGpsRoverInfo>()>& newMember)
{
    for (auto& pRover : m_aRovers)
        if (pRover->m_nID == nId)
            return pRover.get();
    std::unique_ptr<CGpsRoverInfo> pNew = newMember();
    // Id and parent are set before OpenDataFile runs; a failed open is only logged, and the
    // vehicle stays in the group.
    pNew->m_nID = nId;
    pNew->m_pParent = this;
    m_aRovers.push_back(std::move(pNew));
    CGpsRoverInfo* pRover = m_aRovers.back().get();
    if (!pRover->OpenDataFile(nullptr))
        LogMessage("Cannot open the data file of %u\n", nId);
    return pRover;
}

CGpsRoverInfo* CGpsFirmInfo::GetRover(uint32_t nId)
{
    return GetMember(nId, [] { return std::make_unique<CGpsRoverInfo>(); });
}

std::unique_ptr<CGpsRoverInfo> CGpsFirmInfo::TakeRover(CGpsRoverInfo* pRover)
{
    for (auto it = m_aRovers.begin(); it != m_aRovers.end(); ++it)
    {
        if (it->get() == pRover)
        {
            // Moving the pointer out first leaves erase an empty one to destroy, so the vehicle
            // survives and the caller owns it.
            std::unique_ptr<CGpsRoverInfo> p = std::move(*it);
            m_aRovers.erase(it);
            return p;
        }
    }
    return nullptr;
}

std::unique_ptr<CGpsNode> CGpsFirmInfo::Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsFirmInfo>();
    p->Copy(*this);
    p->m_pDb = pDb;
    p->m_pParent = pParent;
    return p;
}

int CGpsFirmInfo::Merge(CGpsNode* pCopy, IGpsNodeDb* pDb)
{
    // The cast is unchecked: the caller must pair a group with a group.
    auto* pOther = static_cast<CGpsFirmInfo*>(pCopy);
    if (m_strName != pOther->m_strName)
    {
        m_strName = pOther->m_strName;
        if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
            pObserver->OnNodeChanged(this);
        m_wFlags |= NODEFLAG_SHOWN_CHANGED;
        pOther->m_wFlags |= NODEFLAG_SHOWN_CHANGED;
    }
    return CGpsNode::Merge(pCopy, pDb);
}

CGpsNode* CGpsFirmInfo::GetChild(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetChildCount())
        throw std::invalid_argument("CGpsFirmInfo::GetChild: " + std::to_string(nIndex));
    return m_aRovers[size_t(nIndex)].get();
}

void CGpsFirmInfo::RemoveMember(int nIndex, IGpsNodeDb* pDb,
                                const std::function<void(IGpsNodeDb*, CGpsRoverInfo*)>& deleteInDb)
{
    auto* pRover = static_cast<CGpsRoverInfo*>(GetChild(nIndex));
    if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
        pObserver->OnChildRemoving(this, pRover);
    // CGpsNode::Merge calls again with the same index after a removal, so deleteInDb must take the
    // entry out of m_aRovers, or that loop would not end.
    if (pDb)
        deleteInDb(pDb, pRover);
    else
        TakeRover(pRover);  // and deleted here; without a database there is no map object
    m_wFlags |= NODEFLAG_CHILD_REMOVED;
}

void CGpsFirmInfo::RemoveChild(int nIndex, IGpsNodeDb* pDb)
{
    RemoveMember(nIndex, pDb, [](IGpsNodeDb* db, CGpsRoverInfo* p) { db->DeleteRover(p); });
}

void CGpsFirmInfo::AddChild(CGpsNode* pSource, IGpsNodeDb* pDb)
{
    std::unique_ptr<CGpsNode> pClone = pSource->Clone(pDb, this);
    // The flag keeps the new vehicle through the last pass of CGpsNode::Merge, which removes
    // children whose low flag byte is zero.
    pClone->m_wFlags |= NODEFLAG_ADDED;
    m_aRovers.emplace_back(static_cast<CGpsRoverInfo*>(pClone.release()));
    CGpsRoverInfo* pRover = m_aRovers.back().get();
    if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
        pObserver->OnChildAdded(this, pRover);
    for (int i = 0; i < pSource->GetChildCount(); ++i)
        pRover->AddChild(pSource->GetChild(i), pDb);
}

bool CGpsFirmInfo::IsSame(const CGpsNode* pOther) const
{
    const auto* p = dynamic_cast<const CGpsFirmInfo*>(pOther);
    return p && p->m_nID == m_nID;
}

void CGpsFirmInfo::SerializeGroup(CQelArchive& ar, IProgress* pProgress, bool bNoFiles, uint32_t dwSchema,
                                  const std::function<std::unique_ptr<CGpsRoverInfo>()>& newMember)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        // The record is the check state, the schema, the block length, the id and name inside the
        // block, then the member count and the members outside it.
        StoreBlock(ar, dwSchema, [this](CQelArchive& block) { block << m_nID << m_strName; });
        ar << uint32_t(m_aRovers.size());
        for (auto& pRover : m_aRovers)
            pRover->Serialize(ar, pProgress, bNoFiles);
        return;
    }

    Clear();
    uint32_t dwStored = 0;
    ar >> dwStored;
    // Records below schema 3 hold the id and name bare, with no block length before them.
    if (dwStored >= 3)
    {
        CQelBlockReader block(ar);
        block.Archive() >> m_nID >> m_strName;
    }
    else
    {
        ar >> m_nID >> m_strName;
    }
    uint32_t nCount = 0;
    ar >> nCount;
    ar.CheckCount(nCount, 8);  // a member record holds at least its check state and schema
    for (uint32_t i = 0; i < nCount; ++i)
    {
        std::unique_ptr<CGpsRoverInfo> pRover = newMember();
        pRover->Serialize(ar, pProgress, bNoFiles);
        pRover->m_pParent = this;
        m_aRovers.push_back(std::move(pRover));
        if (!bNoFiles && !m_aRovers.back()->OpenDataFile(pProgress))
            LogMessage("Cannot open the data file of %u\n", m_aRovers.back()->m_nID);
    }
}

void CGpsFirmInfo::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    SerializeGroup(ar, pProgress, bNoFiles, c_dwSchema, [] { return std::make_unique<CGpsRoverInfo>(); });
}
