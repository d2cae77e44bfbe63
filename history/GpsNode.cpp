/*
 * Implements the behaviour nodes share: merging a received tree into the live one, the check state
 * record and flag clearing, with helpers for icons and texts. Merge works through the virtual
 * child operations and uses the low byte of m_wFlags as its marks, so those bits must be zero in
 * the children of both trees before it starts; ClearFlags resets them one tree at a time.
 */
#include "history/GpsNode.h"

#include "core/Colors.h"
#include "core/QelArchive.h"
#include "history/GpsNodeDb.h"
#include "history/GpsNodeObserver.h"
#include "history/TrajSegment.h"

#include <cstdarg>
#include <cstdio>

CGpsNode::CGpsNode() = default;

CGpsNode::~CGpsNode() = default;

void CGpsNode::SetCheck(int nCheck)
{
    m_nCheck = nCheck;
}

int CGpsNode::Reserved(uint32_t, uint32_t)
{
    return 0;
}

// For example, with live ids 1, 2, 3 and received ids 2, 3, 4, nodes 2 and 3 are merged, 4 is
// added, 1 is removed, and 3 is returned as the count.
int CGpsNode::Merge(CGpsNode* pCopy, IGpsNodeDb* pDb)
{
    m_wFlags |= NODEFLAG_MERGED;
    pCopy->m_wFlags |= NODEFLAG_MERGED;

    for (int i = 0; i < pCopy->GetChildCount(); ++i)
    {
        CGpsNode* pTheirs = pCopy->GetChild(i);
        for (int j = 0; j < GetChildCount(); ++j)
        {
            CGpsNode* pOurs = GetChild(j);
            if (pTheirs->IsSame(pOurs))
            {
                pOurs->Merge(pTheirs, pDb);
                break;
            }
        }
    }

    for (int i = 0; i < pCopy->GetChildCount(); ++i)
    {
        CGpsNode* pTheirs = pCopy->GetChild(i);
        if ((pTheirs->m_wFlags & 0xFF) == 0)
            AddChild(pTheirs, pDb);
    }
    for (int i = 0; i < GetChildCount();)
    {
        // After a removal the next child moves into index i, so i advances only past a child that
        // stays.
        if ((GetChild(i)->m_wFlags & 0xFF) == 0)
            RemoveChild(i, pDb);
        else
            ++i;
    }
    return GetChildCount();
}

void CGpsNode::Serialize(CQelArchive& ar, IProgress*, bool)
{
    if (ar.IsStoring())
        ar << uint32_t(m_nCheck);
    else
    {
        uint32_t n = 0;
        ar >> n;
        m_nCheck = int32_t(n);
    }
}

void CGpsNode::ClearFlags()
{
    m_wFlags &= 0xFF00;
    for (int i = 0; i < GetChildCount(); ++i)
        GetChild(i)->ClearFlags();
}

void CGpsNode::StoreBlock(CQelArchive& ar, uint32_t dwSchema, const std::function<void(CQelArchive&)>& fill)
{
    ar << dwSchema;
    // The length goes before the content, so the content is first collected in a block of its own.
    CQelBlockWriter block;
    fill(block.Archive());
    block.WriteTo(ar);
}

IGpsNodeObserver* CGpsNode::ObserverOf(IGpsNodeDb* pDb)
{
    return pDb ? pDb->GetNodeObserver() : nullptr;
}

int GetGpsNodeImage(const CGpsNode* pNode)
{
    switch (pNode->m_nKind)
    {
    case GPSNODE_ROVER:
        return 1;
    case GPSNODE_CONDITION:
        return 2;
    case GPSNODE_TRAJSEGMENT:
    {
        const auto* pSeg = static_cast<const CTrajSegment*>(pNode);
        if (pSeg->eType == CTrajSegment::TS_PARKING)
        {
            if (pSeg->tTime0 == pSeg->tTime1)
                return pSeg->nID == 1 ? 15 : 16;
            return 7;
        }
        return pSeg->eType == CTrajSegment::TS_MOVE ? 4 : 6;
    }
    case GPSNODE_CTRLPT:
        return 11;
    case GPSNODE_CTRLAREA:
        return 17;
    case GPSNODE_PHONE:
        return 21;
    case GPSNODE_PHONESET:
        return 24;
    case GPSNODE_ROUTE:
        return 25;
    case GPSNODE_ROUTESET:
        return 27;
    default:
        return 0;
    }
}

QString FormatNodeText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A vsnprintf call uses up its argument list, so the measuring pass needs a copy. For "%d"
    // with 42, n is 2, the buffer has 3 bytes with the terminator, and 2 are converted.
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray buf(n > 0 ? n + 1 : 1, '\0');
    if (n > 0)
        vsnprintf(buf.data(), size_t(buf.size()), format, args);
    va_end(args);
    return QString::fromUtf8(buf.constData(), n > 0 ? n : 0);
}
