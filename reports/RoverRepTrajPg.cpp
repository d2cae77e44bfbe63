/*
 * Shows one history query as rows of segments and unread days with a totals row, and keeps the
 * check boxes in step with the tracking tree and the map. FillMovementList picks the segments from
 * the tree, has CRoverRunRows work out the figures and fills the model, with one entry in
 * m_aRowItems per model row. Later clicks and toggles go through RowItem, which finds the tree
 * item again and tests it, and SegmentOf, which yields its segment. Changes made in the tree come
 * in through SyncChecks. Model rows and m_aRowItems must keep the same order and length.
 */
#include "RoverRepTrajPg.h"

#include "RoverRunRows.h"

#include "reports/MovementModel.h"

#include "core/TextUtils.h"
#include "core/Time32.h"

#include "history/GpsCondition.h"
#include "history/GpsNode.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajSegment.h"
#include "overlays/VisGpsRover.h"
#include "reports/ListColumns.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/AppServices.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

bool IsChecked(const CTreeCursor& item)
{
    return item.GetStateImage() == 2;
}

} // namespace

// ---- header

CCheckHeader::CCheckHeader(QWidget* pParent) : QHeaderView(Qt::Horizontal, pParent)
{
    setSectionsClickable(true);
}

void CCheckHeader::SetCheck(int nCheck)
{
    // An unchanged state returns early and saves a repaint.
    if (m_nCheck == nCheck)
        return;
    m_nCheck = nCheck;
    viewport()->update();
}

// Only the size comes from the style. The position follows column 0 as it scrolls, 4 pixels in,
// and is centred vertically: a header 30 high with an indicator 13 high gives y = (30 - 13) / 2 =
// 8.
QRect CCheckHeader::IndicatorRect() const
{
    QStyleOptionButton opt;
    const QRect rc = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    const int x = sectionViewportPosition(0) + 4;
    return QRect(x, (height() - rc.height()) / 2, rc.width(), rc.height());
}

void CCheckHeader::paintSection(QPainter* pPainter, const QRect& rect, int nLogical) const
{
    // Restoring the painter undoes whatever the base class changed in it, so the indicator is
    // drawn on top with the state the caller passed in.
    pPainter->save();
    QHeaderView::paintSection(pPainter, rect, nLogical);
    pPainter->restore();
    if (nLogical != 0)
        return;
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = IndicatorRect();
    opt.state |= m_nCheck == CHECK_ALL ? QStyle::State_On : m_nCheck == CHECK_MIXED ? QStyle::State_NoChange
                                                                                     : QStyle::State_Off;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, pPainter, this);
}

// ---- page

CRoverRepTrajPg::CRoverRepTrajPg(QWidget* pParent) : CPropertyPage(QStringLiteral("История перемещений"), pParent)
{
    m_pList = new QTreeView(this);
    m_pList->setObjectName(QStringLiteral("MovementList"));
    m_pModel = new CMovementModel(this);
    m_pHeader = new CCheckHeader(m_pList);
    m_pList->setHeader(m_pHeader);
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setAllColumnsShowFocus(true);
    m_pList->setFrameShape(QFrame::StyledPanel);
    QStringList headings = {QStringLiteral("Тип"),
                            QStringLiteral("Длит.движ."),
                            QStringLiteral("Длит.стоян"),
                            QStringLiteral("Начало"),
                            QStringLiteral("Конец"),
                            QStringLiteral("Пробег / Скорость / Место стоянки"),
                            QStringLiteral("Топливо на начало"),
                            QStringLiteral("Топливо на конец"),
                            QStringLiteral("Заправки топлива"),
                            QStringLiteral("Сливы топлива"),
                            QStringLiteral("Расход топлива")};
    // Column 0's heading leaves room for the header's check indicator. The long headings take
    // two lines, so that their columns need no more room than their figures.
    headings[0] = QStringLiteral("      ") + headings[0];
    for (int i = 5; i < headings.size(); ++i)
    {
        // At the space that leaves the longer line shortest (a line starts with no slash).
        const QString h = headings[i];
        qsizetype nBreak = -1;
        // "Топливо на начало" has 17 characters and spaces at 7 and 10: a break at 7 leaves lines
        // of 7 and 9, one at 10 leaves 10 and 6, so 7 wins. On a tie the earlier space stays,
        // because the comparison is strict. In "Пробег / Скорость / Место стоянки" the spaces at 6
        // and 17 stand before a slash and are passed over, and 19 wins.
        for (qsizetype k = h.indexOf(u' '); k > 0; k = h.indexOf(u' ', k + 1))
            if (h.at(k + 1) != u'/' && (nBreak < 0 || std::max(k, h.size() - k - 1) < std::max(nBreak, h.size() - nBreak - 1)))
                nBreak = k;
        if (nBreak > 0)
            headings[i] = h.left(nBreak) + u'\n' + h.mid(nBreak + 1);
    }
    m_pModel->SetHeadings(headings);
    m_pList->setModel(m_pModel);
    m_pHeader->setStretchLastSection(false);
    m_pHeader->setSectionsClickable(true);
    // Each column as wide as its heading and its texts; the place column takes what is left,
    // the segment's long name gives way first.
    KeepColumnsFitted(*m_pList, 0, 5);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(1, 1, 2, 2);
    pLayout->addWidget(m_pList);

    connect(m_pModel, &CMovementModel::RowToggled, this, &CRoverRepTrajPg::OnRowToggled);
    connect(m_pList, &QTreeView::clicked, this, [this](const QModelIndex& index) { OnRowClicked(index.row()); });
    // Needs a map object and a live segment item, so a double-click on the totals row or on an
    // unread day does nothing.
    connect(m_pList, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const int nRow = index.row();
        if (nRow >= 0 && m_subject.MapObject() && RowItem(nRow))
            ShowSegment(nRow);
    });
    connect(m_pHeader, &QHeaderView::sectionClicked, this, &CRoverRepTrajPg::OnHeaderClicked);
}

CRoverRepTrajPg::~CRoverRepTrajPg() = default;

void CRoverRepTrajPg::SetPanel(CGpsDlg* pPanel)
{
    m_pPanel = pPanel;
}

CGpsDlg* CRoverRepTrajPg::Panel() const
{
    // A QPointer turns null when its panel is destroyed, and the services' panel then takes over.
    // The result can still be null, so callers test it.
    return m_pPanel ? m_pPanel.data() : m_pServices ? m_pServices->GetGpsDlg() : nullptr;
}

CTrajSegment* CRoverRepTrajPg::SegmentOf(const CTreeCursor& item)
{
    // The kind is tested before the cast, since static_cast itself would accept a node of another
    // kind.
    CGpsNode* pNode = CGpsTreeView::NodeOf(item);
    return pNode && pNode->m_nKind == GPSNODE_TRAJSEGMENT ? static_cast<CTrajSegment*>(pNode) : nullptr;
}

// The stored pointers may outlive what they point to, so they are only compared until the tree
// confirms them: the child at nChild must still be the same item. An item that moved, say from
// place 3 to 4 because another was inserted above it, counts as gone too, and the row yields an
// empty cursor.
CTreeCursor CRoverRepTrajPg::RowItem(int nRow) const
{
    if (nRow < 0 || size_t(nRow) >= m_aRowItems.size())
        return {};
    const CRowItem& row = m_aRowItems[size_t(nRow)];
    // Nothing of the tree is read once the history's item is gone.
    const CTreeCursor historyItem = m_subject.HistoryItem();
    QTreeWidgetItem* pHistory = historyItem.GetItem();
    CTreeCtrlEx* pTree = historyItem.GetTree();
    if (!row.pItem || !pHistory || !pTree || row.nChild >= pHistory->childCount() ||
        pHistory->child(row.nChild) != row.pItem)
        return {};
    // An item made since at the same place is not the row's unless it names the same segment.
    const CTreeCursor item(row.pItem, pTree);
    return CGpsTreeView::NodeOf(item) == row.pNode ? item : CTreeCursor();
}

void CRoverRepTrajPg::Clear()
{
    // The model and m_aRowItems are emptied together, because RowItem uses the model's row number
    // as its index.
    m_pModel->Clear();
    m_aRowItems.clear();
    m_pHeader->SetCheck(CCheckHeader::CHECK_NONE);
}

void CRoverRepTrajPg::FillMovementList(const CReportSubject& subject)
{
    if (!subject.IsComplete())
        return;
    m_subject = subject;
    const CTreeCursor historyItem = subject.HistoryItem();
    CGpsRoverInfo& rover = *subject.Rover();
    const CGpsCondition& query = *subject.Query();
    CRoverTrack& track = *subject.Track();

    // The segment items in tree order; those outside the period are left out.
    std::vector<size_t> aSegments;
    std::vector<CRowItem> aItems;
    const size_t nChildren = size_t(historyItem.GetItem() ? historyItem.GetItem()->childCount() : 0);
    aSegments.reserve(nChildren);
    aItems.reserve(nChildren);
    const std::vector<CTrajSegment>& all = track.m_aSegments;
    CGpsTreeView::ForEachChildNode(historyItem, [&](int nChild, QTreeWidgetItem* pItem, CGpsNode* pNode) {
        if (!pNode || pNode->m_nKind != GPSNODE_TRAJSEGMENT)
            return;
        const auto* pSeg = static_cast<const CTrajSegment*>(pNode);
        // Only segments inside this track's own array are taken, because the index below is the
        // pointer's distance from the array's start and would mean nothing for a segment stored
        // elsewhere.
        if (pSeg < all.data() || pSeg >= all.data() + all.size())
            return;
        // The start alone decides, with both ends of the period included. For 08:00 to 18:00 a
        // segment starting at 18:00 is listed, while one running from 07:50 to 08:30 is not.
        if (pSeg->tTime0 < query.tFrom || query.tTo < pSeg->tTime0)
            return;
        aSegments.push_back(size_t(pSeg - all.data()));
        aItems.push_back({nChild, pItem, pNode});
    });
    CRoverRunRows rows;
    rows.DetectFuel(rover, track);
    rows.Build(track, aSegments, ERoverRunStyle::List);

    const QString fmt = QStringLiteral("%d.%m.%y %H:%M:%S");
    // A row keeps what its texts are made from; the list makes them as it shows the rows.
    m_pModel->BeginFill();
    m_aRowItems.clear();
    m_aRowItems.reserve(rows.m_aRows.size() + 1);
    // A day that could not be read shows as a row of its own where it lies among the trips and
    // stops; it has no tree item and no check box.
    std::vector<size_t> aOrder(rows.m_aRows.size());
    for (size_t r = 0; r < aOrder.size(); ++r)
        aOrder[r] = r;
    // Row r is paired with aItems[r], so Build has to give one row per entry of aSegments, in the
    // same order. Each callback adds one model row and one entry of m_aRowItems. Two trips with an
    // unread day between them give item 0, an empty entry and item 1, followed by the empty entry
    // of the totals.
    InterleaveUnreadDays(
        aOrder, CRoverRunRows::UnreadDaysInPeriod(track, query),
        [&](size_t r) { return all[rows.m_aRows[r].nSegment].tTime0; },
        [&](size_t r) {
            const CRoverRunRow& row = rows.m_aRows[r];
            m_pModel->AddSegment(all[row.nSegment], row.tShown, row.dFills, row.dDrains);
            m_aRowItems.push_back(aItems[r]);
        },
        [&](const CUnreadDay& day) {
            // The part of the day that is missing.
            m_pModel->AddTexts({UnreadDayText(day), QString(), QString(), day.LostFrom().Format(fmt), day.t1.Format(fmt)});
            m_aRowItems.emplace_back();
        });
    const CRoverRunTotals& t = rows.m_totals;
    // Without segment rows there is no first or last time, so both cells stay blank.
    const bool bAny = !rows.m_aRows.empty();
    m_pModel->AddTexts({QStringLiteral("Итого"),
                        FormatRunDuration(t.nMoveSeconds),
                        FormatRunDuration(t.nStopSeconds),
                        bAny ? t.tFirst.Format(fmt) : QString(),
                        bAny ? t.tLast.Format(fmt) : QString(),
                        FormatNodeText("%.1f км", t.dRun),
                        FormatLevel(t.nFuel0),
                        FormatLevel(t.nFuel1),
                        FormatLitres(t.dFills),
                        FormatLitres(t.dDrains),
                        FormatConsumption(t)});
    m_aRowItems.emplace_back();
    m_pModel->EndFill();
    m_pHeader->SetCheck(CCheckHeader::CHECK_ALL);
}

void CRoverRepTrajPg::OnRowToggled(int nRow, bool bChecked)
{
    // The click that toggled the box must not also show the segment; a toggle by the keyboard
    // leaves no click behind.
    m_bCheckClick = true;
    // The zero timer fires only after control returns to the event loop, so a click delivered with
    // the toggle still finds the flag set. The flag is raised before the segment is looked up, so
    // the click is also swallowed on a row whose item is gone.
    QTimer::singleShot(0, this, [this] { m_bCheckClick = false; });
    CTreeCursor item = RowItem(nRow);
    CTrajSegment* pSegment = SegmentOf(item);
    if (!pSegment)
        return;
    const int nCheck = bChecked ? 1 : 0;
    item.SetStateImage(nCheck);
    pSegment->SetCheck(nCheck);
    // UpdateHeader reads the states from the tree, so the item must have its new state before this
    // call.
    UpdateHeader();
    MapChanged();
}

void CRoverRepTrajPg::OnRowClicked(int nRow)
{
    if (m_bCheckClick)
    {
        // The flag swallows one click only; the next one shows its segment even if the timer has
        // not fired yet.
        m_bCheckClick = false;
        return;
    }
    ShowSegment(nRow);
}

void CRoverRepTrajPg::OnHeaderClicked(int nSection)
{
    if (nSection != 0)
        return;
    const int nRows = m_pModel->rowCount() - 1;  // the totals row stays
    bool bCheck = false;
    // This pass only decides. One unchecked row with a live item is enough to check them all:
    // checked, checked, unchecked becomes all checked, and the next click clears all. It must
    // finish before the loop below changes the states it reads.
    for (int r = 0; r < nRows; ++r)
        if (RowItem(r) && !m_pModel->IsChecked(r))
            bCheck = true;
    for (int r = 0; r < nRows; ++r)
    {
        CTreeCursor item = RowItem(r);
        CTrajSegment* pSegment = SegmentOf(item);
        // Unread days and rows whose item is gone have no segment to switch and are passed over.
        if (!pSegment)
            continue;
        m_pModel->SetChecked(r, bCheck);
        item.SetStateImage(bCheck ? 1 : 0);
        pSegment->SetCheck(bCheck ? 1 : 0);
    }
    m_pHeader->SetCheck(bCheck ? CCheckHeader::CHECK_ALL : CCheckHeader::CHECK_NONE);
    MapChanged();
}

// The changed segment takes nCheck instead of the state stored in its item, so the result is the
// same whether or not the tree has stored the change yet. The other rows are read afresh from
// their items.
void CRoverRepTrajPg::SyncChecks(const CTreeCursor& segmentItem, int nCheck)
{
    const int nRows = m_pModel->rowCount() - 1;
    for (int r = 0; r < nRows; ++r)
    {
        CTreeCursor item = RowItem(r);
        if (!item)
            continue;
        m_pModel->SetChecked(r, item == segmentItem ? nCheck != 0 : IsChecked(item));
    }
    UpdateHeader(segmentItem, nCheck);
}

// Walks the tree's segment items, not the list's rows. One checked and one unchecked item give
// CHECK_MIXED. With no segment items nothing is unchecked, and the header shows CHECK_ALL.
void CRoverRepTrajPg::UpdateHeader(const CTreeCursor& except, int nExceptCheck)
{
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (CTreeCursor c = m_subject.HistoryItem().GetChild(); c; c = c.GetNext())
    {
        if (!SegmentOf(c))
            continue;
        const bool bChecked = except && c == except ? nExceptCheck != 0 : IsChecked(c);
        (bChecked ? bAnyChecked : bAnyUnchecked) = true;
    }
    m_pHeader->SetCheck(!bAnyUnchecked ? CCheckHeader::CHECK_ALL
                        : bAnyChecked  ? CCheckHeader::CHECK_MIXED
                                       : CCheckHeader::CHECK_NONE);
}

void CRoverRepTrajPg::MapChanged()
{
    if (CGpsDlg* pPanel = Panel())
        pPanel->MapChanged(true);
}

void CRoverRepTrajPg::ShowSegment(int nRow)
{
    CVisGpsRover* pObject = m_subject.MapObject();
    CGpsDlg* pPanel = Panel();
    IOverlayMapView* pView = pPanel ? pPanel->MapView() : nullptr;
    CTreeCursor item = RowItem(nRow);
    // The totals row and unread days have no item, so a click on them leaves the present marker
    // and view alone.
    if (!pObject || !pView || !item)
        return;
    CTrajSegment* pSegment = SegmentOf(item);
    if (!pSegment)
    {
        pObject->ClearMarkers();
        pPanel->MapChanged(false);
        return;
    }
    CMapRect rc;
    CF2DRectF rcGeo;
    if (!pObject->SetMarkerOnSegment(*pSegment, rc, rcGeo))
        return;
    pObject->m_bDrawn = 0;
    const CMapRect V = pView->GetViewRect();
    const bool bInView = V.x <= rc.x && int64_t(rc.x) + rc.width <= int64_t(V.x) + V.width && V.y <= rc.y &&
                         int64_t(rc.y) + rc.height <= int64_t(V.y) + V.height;
    // Passing the current view keeps the map where it is when the marker already lies inside.
    // Otherwise a marker at x = 50000 with a width of 300 asks for x = 40000 and a width of 20300,
    // which leaves 10000 on either side.
    pView->ShowRect(bInView ? V : CMapRect{rc.x - 10000, rc.y - 10000, rc.width + 20000, rc.height + 20000}, rcGeo);
}
