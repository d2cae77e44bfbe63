/*
 * Stores and loads a set of controls as a header with id and name, followed by one counted list of
 * points and one of areas. Each child reads and writes itself, and the set links it to its parent.
 * The schema number tells the reader which lists to expect and how the header is wrapped, so the
 * steps must keep the writer's order.
 */
#include "trackdb/GpsCtrlPtSet.h"

#include "core/QelArchive.h"


CGpsCtrlPtSet::CGpsCtrlPtSet()
{
    m_nKind = GPSNODE_CTRLPTSET;
}

std::unique_ptr<CGpsNode> CGpsCtrlPtSet::Clone(IGpsNodeDb* pOwner, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsCtrlPtSet>();
    CopySetFields(*p, pOwner, pParent);
    return p;
}

COLORREF CGpsCtrlPtSet::GetLastColor() const
{
    return m_aChildren.empty() ? 0 : m_aChildren.back()->m_crColor;
}

void CGpsCtrlPtSet::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StoreBlock(ar, c_dwSchema, [this](CQelArchive& b) { b << m_nID << m_strName; });
        for (GpsNodeKind nKind : {GPSNODE_CTRLPT, GPSNODE_CTRLAREA})
        {
            uint32_t nCount = 0;
            // The count precedes its list, so the children are gone through twice. A set holding
            // area A, then points P and Q writes 2, P, Q, 1, A.
            for (const auto& pChild : m_aChildren)
                nCount += pChild->m_nKind == nKind ? 1 : 0;
            ar << nCount;
            for (const auto& pChild : m_aChildren)
                if (pChild->m_nKind == nKind)
                    pChild->Serialize(ar, pProgress, bNoFiles);
        }
        return;
    }

    Clear();
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    if (dwSchema >= 4)
    {
        CQelBlockReader block(ar);
        block.Archive() >> m_nID >> m_strName;
    }
    else
    {
        ar >> m_nID >> m_strName;
    }

    // A control that fails to read is not added; the error goes to the file's reader.
    auto readChildren = [&](auto makeChild) {
        uint32_t nCount = 0;
        ar >> nCount;
        ar.CheckCount(nCount, 8);  // each holds at least its check state and schema
        for (uint32_t i = 0; i < nCount; ++i)
        {
            auto pChild = makeChild();
            pChild->Serialize(ar, pProgress, bNoFiles);
            pChild->m_pParent = this;
            m_aChildren.push_back(std::move(pChild));
        }
    };
    // Schema 1 ends after the header, 2 adds the points and 3 the areas; 4 only puts the header in
    // a block.
    if (dwSchema >= 2)
        readChildren([] { return std::make_unique<CGpsCtrlPt>(); });
    if (dwSchema >= 3)
        readChildren([] { return std::make_unique<CGpsCtrlArea>(); });
}
