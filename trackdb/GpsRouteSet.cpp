/*
 * Stores a route set as the node's base part, a block with id and name, a route count and then
 * each route's own record, and reads them back in the same order, making each route a child of
 * this set.
 */
#include "trackdb/GpsRouteSet.h"

#include "core/QelArchive.h"


CGpsRouteSet::CGpsRouteSet()
{
    m_nKind = GPSNODE_ROUTESET;
}

std::unique_ptr<CGpsNode> CGpsRouteSet::Clone(IGpsNodeDb* pOwner, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsRouteSet>();
    CopySetFields(*p, pOwner, pParent);
    return p;
}

void CGpsRouteSet::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StoreBlock(ar, c_dwSchema, [this](CQelArchive& b) { b << m_nID << m_strName; });
        ar << uint32_t(m_aChildren.size());
        for (const auto& pRoute : m_aChildren)
            pRoute->Serialize(ar, pProgress, bNoFiles);
        return;
    }

    Clear();
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    {
        CQelBlockReader block(ar);
        block.Archive() >> m_nID >> m_strName;
    }
    // The count and the routes lie after the block, in the outer archive, so reading goes on from
    // ar.
    uint32_t nCount = 0;
    ar >> nCount;
    ar.CheckCount(nCount, 12);  // check state, schema and length at least
    for (uint32_t i = 0; i < nCount; ++i)
    {
        // A route that fails to read is not added; the error goes to the file's reader.
        auto pRoute = std::make_unique<CGpsRoute>();
        pRoute->Serialize(ar, pProgress, bNoFiles);
        pRoute->m_pParent = this;
        m_aChildren.push_back(std::move(pRoute));
    }
}
