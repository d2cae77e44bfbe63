#include "history/GpsNode.h"

#include "core/Colors.h"
#include "core/QelArchive.h"
#include "core/TreeCursor.h"
#include "history/TrajSegment.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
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

bool CGpsNode::DrawItem(const CGpsItemPaint&, const CTreeCursor&, int&)
{
    return true;
}

void DrawTintedIcon(const CGpsItemPaint& paint, const CTreeCursor& item, uint32_t crColor, int nBase, int nOverlay)
{
    QPainter* p = paint.pPainter;
    if (!p)
        return;
    const QRect square = paint.rcIcon;
    const QList<QIcon>* pImages = item.GetImageList(TVSIL_NORMAL);
    auto drawImage = [&](int nImage) {
        if (pImages && nImage >= 0 && nImage < pImages->size())
            (*pImages)[nImage].paint(p, square);
    };
    p->fillRect(square, Qt::white);
    drawImage(nBase);
    p->fillRect(square, QColor(GetRValue(crColor), GetGValue(crColor), GetBValue(crColor), 0x66));
    drawImage(nOverlay);
}

int CGpsNode::Merge(CGpsNode* pCopy, CTreeCtrlEx* pTree, IGpsNodeDb* pDb)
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
                pOurs->Merge(pTheirs, pTree, pDb);
                break;
            }
        }
    }

    // The item is looked up once, by the first step that needs it.
    bool bLooked = false;
    CTreeCursor item;
    auto findItem = [&]() -> const CTreeCursor& {
        if (!bLooked && pTree)
            item = pTree->FindItemByData(this);
        bLooked = true;
        return item;
    };

    for (int i = 0; i < pCopy->GetChildCount(); ++i)
    {
        CGpsNode* pTheirs = pCopy->GetChild(i);
        if ((pTheirs->m_wFlags & 0xFF) == 0)
            AddChild(pTheirs, findItem(), pDb);
    }
    for (int i = 0; i < GetChildCount();)
    {
        if ((GetChild(i)->m_wFlags & 0xFF) == 0)
            RemoveChild(i, findItem(), pDb);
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
    CQelBlockWriter block;
    fill(block.Archive());
    block.WriteTo(ar);
}

CTreeCursor CGpsNode::AddChildItem(const CTreeCursor& item, CGpsNode* pChild)
{
    if (item.IsNull())
        return CTreeCursor();
    const CTreeCursor child = item.AddChild(pChild->GetName(), GetGpsNodeImage(pChild));
    child.SetData(pChild);
    item.SetHasChildren(true);
    return child;
}

void CGpsNode::RemoveChildItem(const CTreeCursor& item, CGpsNode* pChild)
{
    if (item.IsNull())
        return;
    const CTreeCursor child = item.FindByData(pChild);
    if (child && child.GetItem() != item.GetItem() && item.GetTree())
        item.GetTree()->DeleteItem(child.GetItem());
    item.SetHasChildren(!item.GetChild().IsNull());
}

int CGpsNode::CheckStateImage(int nCheck)
{
    return nCheck ? 2 : 1;
}

CTreeCursor CGpsNode::InsertItemAmong(CTreeCtrlEx* pTree, QTreeWidgetItem* hParent, GpsNodeKind kind, int nPosition,
                                      CGpsNode* pNode, int nImage, int nStateImage)
{
    if (!pTree)
        return CTreeCursor();
    QTreeWidgetItem* hAfter = TVI_FIRST;
    CTreeCursor c = hParent ? pTree->GetChildItem(hParent) : pTree->GetRootItem();
    for (int n = 0; c; c = c.GetNext(), ++n)
    {
        auto* pOther = static_cast<const CGpsNode*>(c.GetData());
        if (n == nPosition || !pOther || pOther->m_nKind != kind)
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
    return pTree->InsertItem(insert);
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
