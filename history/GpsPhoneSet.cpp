/*
 * Adapts the vehicle group to personal trackers by handing the base a tracker factory and the
 * database's tracker deletion; the base does the lookup, removal and record handling.
 */
#include "history/GpsPhoneSet.h"

#include "history/GpsNodeDb.h"

CGpsPhoneSet::CGpsPhoneSet()
{
    m_nKind = GPSNODE_PHONESET;
}

CGpsPhoneInfo* CGpsPhoneSet::GetPhone(uint32_t nId)
{
    // The cast holds as long as every member was made as a CGpsPhoneInfo, as the factories here
    // do.
    return static_cast<CGpsPhoneInfo*>(GetMember(nId, [] { return std::make_unique<CGpsPhoneInfo>(); }));
}

std::unique_ptr<CGpsNode> CGpsPhoneSet::Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsPhoneSet>();
    p->Copy(*this);
    p->m_pDb = pDb;
    p->m_pParent = pParent;
    return p;
}

void CGpsPhoneSet::RemoveChild(int nIndex, IGpsNodeDb* pDb)
{
    RemoveMember(nIndex, pDb,
                 [](IGpsNodeDb* db, CGpsRoverInfo* p) { db->DeletePhone(static_cast<CGpsPhoneInfo*>(p)); });
}

void CGpsPhoneSet::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    SerializeGroup(ar, pProgress, bNoFiles, c_dwSchema, [] { return std::make_unique<CGpsPhoneInfo>(); });
}
