/*
 * Keeps the alarms of one set and handles their cloning, editing in the tree and storage. Both
 * ways an alarm gets in here, AddChild and loading, make this set its parent. AddChild and
 * RemoveChild also set change flags and notify the observer of the database passed in. Clone gives
 * a set without alarms, which the caller has to add.
 */
#include "alarms/GpsAlarmSet.h"

#include "core/QelArchive.h"
#include "history/GpsNodeObserver.h"

#include <stdexcept>

CGpsAlarmSet::CGpsAlarmSet()
{
    m_nKind = GPSNODE_ALARMSET;
}

CGpsAlarmSet::~CGpsAlarmSet()
{
    DeleteAlarms();
}

void CGpsAlarmSet::CopyFrom(const CGpsAlarmSet& other)
{
    m_nKind = other.m_nKind;
    m_pParent = other.m_pParent;
    m_nCheck = other.m_nCheck;
    m_nID = other.m_nID;
    m_pOwner = other.m_pOwner;
    m_strName = other.m_strName;
}

std::unique_ptr<CGpsNode> CGpsAlarmSet::Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsAlarmSet>();
    // CopyFrom also takes over the source's owner and parent, so the two assignments below must
    // come after it.
    p->CopyFrom(*this);
    p->m_pOwner = pDb;
    p->m_pParent = pParent;
    return p;
}

CGpsNode* CGpsAlarmSet::GetChild(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetChildCount())
        throw std::invalid_argument("CGpsAlarmSet::GetChild: index out of range");
    return m_aAlarms[size_t(nIndex)].get();
}

void CGpsAlarmSet::RemoveChild(int nIndex, IGpsNodeDb* pDb)
{
    // GetChild also checks the index: a bad one throws here, before the observer is told or
    // anything is erased.
    CGpsNode* pChild = GetChild(nIndex);
    // The observer is called while the alarm still exists and has its place; after the erase
    // pChild would dangle.
    if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
        pObserver->OnChildRemoving(this, pChild);
    m_aAlarms.erase(m_aAlarms.begin() + nIndex);
    m_wFlags |= NODEFLAG_CHILD_REMOVED;
}

void CGpsAlarmSet::AddChild(CGpsNode* pSource, IGpsNodeDb* pDb)
{
    // The cast gives null for a null source as well as for another kind of node, so both are
    // ignored.
    const auto* pAlarm = dynamic_cast<const CGpsAbstractAlarm*>(pSource);
    if (!pAlarm)
        return;
    std::unique_ptr<CGpsAbstractAlarm> pClone = pAlarm->CloneAlarm(pDb, this);
    pClone->m_wFlags |= NODEFLAG_ADDED;
    CGpsAbstractAlarm* pNew = pClone.get();
    m_aAlarms.push_back(std::move(pClone));
    // Called after the append, so that the observer finds the new alarm already in the set.
    if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
        pObserver->OnChildAdded(this, pNew);
}

bool CGpsAlarmSet::IsSame(const CGpsNode* pOther) const
{
    const auto* pSet = dynamic_cast<const CGpsAlarmSet*>(pOther);
    return pSet && pSet->m_nID == m_nID;
}

void CGpsAlarmSet::DeleteAlarms()
{
    m_aAlarms.clear();
}

void CGpsAlarmSet::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StoreBlock(ar, c_nSchema, [&](CQelArchive& b) {
            b << m_nID;
            b.WriteString(m_strName);
            b << uint32_t(m_aAlarms.size());
            for (const auto& pAlarm : m_aAlarms)
            {
                // The code stands in front of the alarm because the loader must choose the class
                // before it can read the record.
                b << pAlarm->GetStoredKind();
                pAlarm->Serialize(b, pProgress, bNoFiles);
            }
        });
        return;
    }

    DeleteAlarms();
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    CQelBlockReader block(ar);
    CQelArchive& b = block.Archive();
    b >> m_nID;
    m_strName = b.ReadString();
    uint32_t nCount = 0;
    b >> nCount;
    // An alarm takes at least its kind code, check state, schema and length.
    b.CheckCount(nCount, 14);
    // Memory is reserved only after the count has been checked against the smallest record size, 2
    // + 4 + 4 + 4 = 14 bytes.
    m_aAlarms.reserve(nCount);
    for (uint32_t i = 0; i < nCount; ++i)
    {
        uint16_t wKind = 0;
        b >> wKind;
        // Every code gives an object, an unknown alarm if need be, so the result is used without a
        // null test.
        std::unique_ptr<CGpsAbstractAlarm> pAlarm = CreateAlarmByKind(wKind);
        pAlarm->m_pParent = this;
        CGpsAbstractAlarm* pLoading = pAlarm.get();
        m_aAlarms.push_back(std::move(pAlarm));
        pLoading->Serialize(b, pProgress, bNoFiles);
    }
}
