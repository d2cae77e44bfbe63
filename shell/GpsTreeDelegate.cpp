/*
 * Draws coloured icons over items the tree has already painted. The delegate's paint lets Qt draw
 * the row, finds the node in the item data, works out the icon square and passes both to
 * PaintNodeItem. That function picks a painter from a table indexed by node kind and gives it a
 * CPaintContext. Kinds without a painter keep the standard look. The painters share the layering
 * of base image, translucent colour and overlay image, so the order of their drawing calls
 * matters.
 */
#include "GpsTreeDelegate.h"

#include "alarms/GpsAbstractAlarm.h"
#include "core/Colors.h"
#include "ui/TreeCursor.h"
#include "history/GpsCondition.h"
#include "history/GpsNode.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsRoute.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

// The system's 3-D edge height, between an item's icon and its text.
constexpr int c_nEdge = 2;
constexpr int c_nIcon = 16;

// What a kind's painter has: the painted item, its node, the tree's images and the tree.
struct CPaintContext
{
    // Held by reference: the context is built for a single painter call and must not be kept after
    // it.
    const CGpsItemPaint& paint;
    CGpsNode* pNode;
    const QList<QIcon>* pImages;
    const CTreeCtrlEx* pTree;

    void DrawImage(int nImage) const
    {
        // A null list or an index outside it draws nothing, so painters can pass an image number
        // without checking it.
        if (pImages && nImage >= 0 && nImage < pImages->size())
            (*pImages)[nImage].paint(paint.pPainter, paint.rcIcon);
    }
};

// A node shown in its own colour: the base image on white, the colour (0x00BBGGRR) at 40% over
// it, then the overlay image.
void DrawTinted(const CPaintContext& c, uint32_t crColor, int nBase, int nOverlay)
{
    QPainter* p = c.paint.pPainter;
    p->fillRect(c.paint.rcIcon, Qt::white);
    c.DrawImage(nBase);
    // The alpha 0x66 is 102 of 255, or 40%. Red, stored as 0x000000FF, turns the white square into
    // about (255, 153, 153). The overlay is drawn after this, so it keeps its own colours.
    p->fillRect(c.paint.rcIcon, QColor(GetRValue(crColor), GetGValue(crColor), GetBValue(crColor), 0x66));
    c.DrawImage(nOverlay);
}

void PaintRover(const CPaintContext& c)
{
    const auto* pRover = static_cast<const CGpsRoverInfo*>(c.pNode);
    QPainter* p = c.paint.pPainter;
    const QRect square = c.paint.rcIcon;
    const bool bPhone = pRover->IsPhone();
    if (c.pImages)
    {
        p->fillRect(square, Qt::white);
        // Link state 3 chooses image 23 for a tracker and 8 for a vehicle; any other state gives
        // 21 or 1. The overlay below depends only on tracker or vehicle.
        c.DrawImage(pRover->m_nLinkState == 3 ? (bPhone ? 23 : 8) : (bPhone ? 21 : 1));
    }
    const uint32_t cr = pRover->m_crColor;
    // Drawn even without an image list: the square then shows the colour alone, over what the tree
    // painted there.
    p->fillRect(square, QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr), 0x66));
    if (c.pImages)
        c.DrawImage(bPhone ? 22 : 5);
}

// The history total: its icon (image 9), and neither check box nor tree lines.
void PaintTotal(const CPaintContext& c)
{
    QPainter* p = c.paint.pPainter;
    const QRect square = c.paint.rcIcon;
    if (c.pImages)
    {
        p->fillRect(square, Qt::white);
        c.DrawImage(9);
    }
    const QColor window = c.pTree ? c.pTree->palette().color(QPalette::Base) : QColor(Qt::white);
    // A QRect made of two points includes both, so with the icon at x = 40 this fills columns 0 to
    // 39 in the tree's background and covers the box and lines there.
    p->fillRect(QRect(QPoint(0, c.paint.rcItem.top()), QPoint(square.left() - 1, c.paint.rcItem.bottom())), window);
}

// An alarm tinted with its colour; a damaged alarm gets a red cross over it.
void PaintAlarm(const CPaintContext& c)
{
    const auto* pAlarm = static_cast<const CGpsAbstractAlarm*>(c.pNode);
    QPainter* p = c.paint.pPainter;
    const QRect square = c.paint.rcIcon;
    if (c.pImages)
    {
        p->fillRect(square, Qt::white);
        c.DrawImage(pAlarm->m_nImage);
    }
    const uint32_t cr = pAlarm->m_crColor;
    p->fillRect(square, QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr), 0x66));
    // An alarm's overlay is the image right after its base image, so the two must stay neighbours
    // in the list.
    if (c.pImages)
        c.DrawImage(pAlarm->m_nImage + 1);
    if (pAlarm->IsDamaged())
    {
        // The cross comes last so that the overlay can't hide it; save and restore keep the red
        // pen from reaching later drawing.
        p->save();
        p->setPen(QPen(Qt::red, 2));
        p->drawLine(square.topLeft(), square.bottomRight());
        p->drawLine(square.topRight(), square.bottomLeft());
        p->restore();
    }
}

void PaintControl(const CPaintContext& c)
{
    const auto* pControl = static_cast<const CGpsAbstractControl*>(c.pNode);
    // Controls follow the same pairing as alarms: image n is the base and n + 1 the overlay.
    DrawTinted(c, pControl->m_crColor, pControl->m_nImage, pControl->m_nImage + 1);
}

void PaintRoute(const CPaintContext& c)
{
    DrawTinted(c, static_cast<const CGpsRoute*>(c.pNode)->m_crColor, 25, 26);
}

// The painter of each node kind (null: the tree's own painting stands).
using ItemPainter = void (*)(const CPaintContext&);
ItemPainter PainterOfKind(GpsNodeKind kind)
{
    // Indexed by kind like c_rows, so the entries must stay in enum order. The lambdas capture
    // nothing and therefore convert to plain function pointers.
    static const ItemPainter painters[GPSNODE_NODE + 1] = {
        /* FIRM */ nullptr,
        /* ROVER */ PaintRover,
        /* CONDITION */ nullptr,
        /* TRAJSEGMENT */ nullptr,
        /* TRAJTOTAL */ PaintTotal,
        /* CTRLPT */ PaintControl,
        /* CTRLPTSET */ [](const CPaintContext& c) { c.DrawImage(14); },
        /* CTRLAREA */ PaintControl,
        /* ALARMSET */ [](const CPaintContext& c) { c.DrawImage(19); },
        /* UNKNOWNALARM */ PaintAlarm,
        /* AREAALARM */ PaintAlarm,
        /* ALARMDB */ nullptr,
        /* PHONE */ PaintRover,
        /* PHONESET */ nullptr,
        /* TEMPERATUREALARM */ PaintAlarm,
        /* BUTTONALARM */ PaintAlarm,
        /* ROUTE */ PaintRoute,
        /* ROUTESET */ [](const CPaintContext& c) { c.DrawImage(27); },
        /* NODE */ nullptr,
    };
    return kind <= GPSNODE_NODE ? painters[kind] : nullptr;
}

}  // namespace

void PaintNodeItem(const CGpsItemPaint& paint, CGpsNode* pNode, const QList<QIcon>* pImages, const CTreeCtrlEx* pTree)
{
    // A null node or a null painter ends here, before the kind is read.
    if (const ItemPainter paintKind = pNode && paint.pPainter ? PainterOfKind(pNode->m_nKind) : nullptr)
        paintKind(CPaintContext{paint, pNode, pImages, pTree});
}

CGpsTreeDelegate::CGpsTreeDelegate(CTreeCtrlEx* pTree) : QStyledItemDelegate(pTree), m_pTree(pTree) {}

void CGpsTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The standard painting must come first, as it would otherwise cover what the kind's painter
    // draws.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != 0)
        return;
    QTreeWidgetItem* hItem = m_pTree->itemFromIndex(index);
    auto* pNode = static_cast<CGpsNode*>(CTreeCtrlEx::GetItemData(hItem));
    const ItemPainter paintKind = pNode ? PainterOfKind(pNode->m_nKind) : nullptr;
    // Left before the geometry is worked out, which spares that cost for rows without a painter.
    if (!paintKind)
        return;

    QStyleOptionViewItem opt = option;
    // Fills in the item's text, icon and features; the style needs them to place the text and
    // decoration, and HasDecoration is read from them below.
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    CGpsItemPaint paint;
    paint.pPainter = painter;
    paint.rcItem = opt.rect;
    paint.rcText = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    if (opt.features & QStyleOptionViewItem::HasDecoration)
    {
        const QRect rcDecoration = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
        paint.rcIcon = QRect(rcDecoration.topLeft(), QSize(c_nIcon, c_nIcon));
    }
    else
    {
        // With the text starting at x = 60 the square starts at 60 - 2 - 16 = 42 and covers
        // columns 42 to 57, which leaves the two-pixel edge before the text.
        paint.rcIcon = QRect(paint.rcText.left() - c_nEdge - c_nIcon, paint.rcText.top(), c_nIcon, c_nIcon);
    }
    paint.nState = unsigned(int(opt.state));
    paint.bHasImages = m_pTree->GetImageList(TVSIL_NORMAL) != nullptr;

    // Whatever pen or brush a painter leaves set is undone before the next row is drawn with the
    // same QPainter.
    painter->save();
    PaintNodeItem(paint, pNode, m_pTree->GetImageList(TVSIL_NORMAL), m_pTree);
    painter->restore();
}
