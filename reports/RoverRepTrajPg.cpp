#include "RoverRepTrajPg.h"

#include "RoverRunRows.h"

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

#include <QHash>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

bool IsChecked(const CTreeCursor& item)
{
    return item.GetStateImage() == 2;
}

// The columns of a trip's or stop's row.
constexpr int c_nRowColumns = 11;
using CRowTexts = std::array<QString, c_nRowColumns>;

// A row of the list that keeps its texts and its check box in itself instead of a value per column
// and role: a year's rows are made and dropped in a fraction of the time (each value the base item
// keeps is a heap block of its own). It answers for them as an item made from them does; a text
// set later is kept there too. A check box set once the row is in the list goes through the base
// item as well, which tells the list of the change.
class CMovementRow : public QTreeWidgetItem
{
public:
    explicit CMovementRow(CRowTexts&& texts) : m_texts(std::move(texts)) {}

    QVariant data(int nColumn, int nRole) const override
    {
        if ((nRole == Qt::DisplayRole || nRole == Qt::EditRole) && nColumn >= 0 && nColumn < c_nRowColumns)
            return m_texts[size_t(nColumn)];
        if (nRole == Qt::CheckStateRole && nColumn == 0 && m_nCheck >= 0)
            return m_nCheck;
        return QTreeWidgetItem::data(nColumn, nRole);
    }

    void setData(int nColumn, int nRole, const QVariant& value) override
    {
        if ((nRole == Qt::DisplayRole || nRole == Qt::EditRole) && nColumn >= 0 && nColumn < c_nRowColumns)
            m_texts[size_t(nColumn)] = value.toString();
        if (nRole == Qt::CheckStateRole && nColumn == 0)
        {
            m_nCheck = value.isValid() ? value.toInt() : -1;
            if (!treeWidget())
                return;
        }
        QTreeWidgetItem::setData(nColumn, nRole, value);
    }

private:
    CRowTexts m_texts;
    int m_nCheck = -1;  // Qt::CheckState, -1 for none
};

} // namespace

// ---- header

CCheckHeader::CCheckHeader(QWidget* pParent) : QHeaderView(Qt::Horizontal, pParent)
{
    setSectionsClickable(true);
}

void CCheckHeader::SetCheck(int nCheck)
{
    if (m_nCheck == nCheck)
        return;
    m_nCheck = nCheck;
    viewport()->update();
}

QRect CCheckHeader::IndicatorRect() const
{
    QStyleOptionButton opt;
    const QRect rc = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    const int x = sectionViewportPosition(0) + 4;
    return QRect(x, (height() - rc.height()) / 2, rc.width(), rc.height());
}

void CCheckHeader::paintSection(QPainter* pPainter, const QRect& rect, int nLogical) const
{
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
    m_pList = new QTreeWidget(this);
    m_pList->setObjectName(QStringLiteral("MovementList"));
    m_pHeader = new CCheckHeader(m_pList);
    m_pList->setHeader(m_pHeader);
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setAllColumnsShowFocus(true);
    m_pList->setFrameShape(QFrame::StyledPanel);
    const QStringList headings = {QStringLiteral("Тип"),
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
    m_pList->setHeaderLabels(headings);
    // Column 0's heading leaves room for the header's check indicator. The long headings take
    // two lines, so that their columns need no more room than their figures.
    m_pList->headerItem()->setText(0, QStringLiteral("      ") + headings[0]);
    for (int i = 5; i < headings.size(); ++i)
    {
        // At the space that leaves the longer line shortest (a line starts with no slash).
        const QString& h = headings[i];
        qsizetype nBreak = -1;
        for (qsizetype k = h.indexOf(u' '); k > 0; k = h.indexOf(u' ', k + 1))
            if (h.at(k + 1) != u'/' && (nBreak < 0 || std::max(k, h.size() - k - 1) < std::max(nBreak, h.size() - nBreak - 1)))
                nBreak = k;
        if (nBreak > 0)
            m_pList->headerItem()->setText(i, h.left(nBreak) + u'\n' + h.mid(nBreak + 1));
    }
    m_pHeader->setStretchLastSection(false);
    m_pHeader->setSectionsClickable(true);
    // Each column as wide as its heading and its texts; the place column takes what is left,
    // the segment's long name gives way first.
    KeepColumnsFitted(*m_pList, 0, 5);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(1, 1, 2, 2);
    pLayout->addWidget(m_pList);

    connect(m_pList, &QTreeWidget::itemChanged, this, &CRoverRepTrajPg::OnItemChanged);
    connect(m_pList, &QTreeWidget::itemClicked, this, &CRoverRepTrajPg::OnItemClicked);
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* pItem, int) {
        const int nRow = m_pList->indexOfTopLevelItem(pItem);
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
    return m_pPanel ? m_pPanel.data() : m_pServices ? m_pServices->GetGpsDlg() : nullptr;
}

CTrajSegment* CRoverRepTrajPg::SegmentOf(const CTreeCursor& item)
{
    CGpsNode* pNode = CGpsTreeView::NodeOf(item);
    return pNode && pNode->m_nKind == GPSNODE_TRAJSEGMENT ? static_cast<CTrajSegment*>(pNode) : nullptr;
}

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
    m_bSetting = true;
    m_pList->clear();
    m_aRowItems.clear();
    m_pHeader->SetCheck(CCheckHeader::CHECK_NONE);
    m_bSetting = false;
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
        if (pSeg < all.data() || pSeg >= all.data() + all.size())
            return;
        if (pSeg->tTime0 < query.tFrom || query.tTo < pSeg->tTime0)
            return;
        aSegments.push_back(size_t(pSeg - all.data()));
        aItems.push_back({nChild, pItem, pNode});
    });
    CRoverRunRows rows;
    rows.DetectFuel(rover, track);
    rows.Build(track, aSegments, ERoverRunStyle::List);

    const QString fmt = QStringLiteral("%d.%m.%y %H:%M:%S");
    // The rows' texts, a year's worth of them: each day's local time is looked up once, a time
    // written for one row's end is the next row's start, and durations repeat.
    CLocalClock clock;
    bool bLastTime = false;
    CTime32 tLastTime;
    QString lastTime;
    auto timeText = [&](CTime32 t) {
        if (!bLastTime || t != tLastTime)
        {
            bLastTime = true;
            tLastTime = t;
            lastTime = clock.DateTime(t);
        }
        return lastTime;
    };
    // Durations, levels and the consumption without refuels or drains (a difference of two
    // levels) repeat: each text is made once and shared.
    QHash<int64_t, QString> durations, levels, consumptions;
    auto shared = [](QHash<int64_t, QString>& texts, int64_t nKey, auto make) {
        auto it = texts.constFind(nKey);
        if (it == texts.constEnd())
            it = texts.insert(nKey, make());
        return *it;
    };
    auto durationText = [&](int64_t nSeconds) {
        return shared(durations, nSeconds, [&] { return FormatRunDuration(nSeconds); });
    };
    auto levelText = [&](int nLevel) { return shared(levels, nLevel, [&] { return FormatLevel(nLevel); }); };
    auto consumptionText = [&](const CTrajSegment& s, const CRoverRunRow& row) {
        if (row.dFills != 0 || row.dDrains != 0 || s.nFuel0 == -1 || s.nFuel1 == -1)
            return FormatConsumption(s.nFuel0, s.nFuel1, row.dFills, row.dDrains);
        return shared(consumptions, int64_t(s.nFuel0) - s.nFuel1,
                      [&] { return FormatConsumption(s.nFuel0, s.nFuel1, 0, 0); });
    };
    m_bSetting = true;
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.m_aRows.size()) + 1);
    m_aRowItems.reserve(rows.m_aRows.size() + 1);
    // A day that could not be read shows as a row of its own where it lies among the trips and
    // stops; it has no tree item and no check box.
    std::vector<size_t> aOrder(rows.m_aRows.size());
    for (size_t r = 0; r < aOrder.size(); ++r)
        aOrder[r] = r;
    InterleaveUnreadDays(
        aOrder, CRoverRunRows::UnreadDaysInPeriod(track, query),
        [&](size_t r) { return all[rows.m_aRows[r].nSegment].tTime0; },
        [&](size_t r) {
            const CRoverRunRow& row = rows.m_aRows[r];
            const CTrajSegment& s = all[row.nSegment];
            const bool bMove = s.eType == CTrajSegment::TS_MOVE;
            const QString duration = durationText(int64_t(s.tTime1.GetTime()) - s.tTime0.GetTime());
            // "%.1f км / %.0f км/ч"
            const QString place =
                bMove ? CTextBuilder().Fixed(s.dTotRun, 1).Text(u" км / ").Fixed(s.dAvgVel, 0).Text(u" км/ч").Take()
                      : s.strGeoName;
            auto* pItem = new CMovementRow({s.GetName(clock),
                                            bMove ? duration : QString(),
                                            bMove ? QString() : duration,
                                            timeText(row.tShown),
                                            timeText(s.tTime1),
                                            place,
                                            levelText(s.nFuel0),
                                            levelText(s.nFuel1),
                                            FormatLitres(row.dFills),
                                            FormatLitres(row.dDrains),
                                            consumptionText(s, row)});
            pItem->setFlags(pItem->flags() | Qt::ItemIsUserCheckable);
            pItem->setCheckState(0, Qt::Checked);
            items.append(pItem);
            m_aRowItems.push_back(aItems[r]);
        },
        [&](const CUnreadDay& day) {
            // The part of the day that is missing.
            auto* pNote = new QTreeWidgetItem(QStringList{UnreadDayText(day), QString(), QString(),
                                                          day.LostFrom().Format(fmt), day.t1.Format(fmt)});
            pNote->setFlags(pNote->flags() & ~Qt::ItemIsUserCheckable);
            items.append(pNote);
            m_aRowItems.emplace_back();
        });
    const CRoverRunTotals& t = rows.m_totals;
    const bool bAny = !rows.m_aRows.empty();
    QStringList totals = {QStringLiteral("Итого"),
                          FormatRunDuration(t.nMoveSeconds),
                          FormatRunDuration(t.nStopSeconds),
                          bAny ? t.tFirst.Format(fmt) : QString(),
                          bAny ? t.tLast.Format(fmt) : QString(),
                          FormatNodeText("%.1f км", t.dRun),
                          FormatLevel(t.nFuel0),
                          FormatLevel(t.nFuel1),
                          FormatLitres(t.dFills),
                          FormatLitres(t.dDrains),
                          FormatConsumption(t)};
    auto* pTotals = new QTreeWidgetItem(totals);
    pTotals->setFlags(pTotals->flags() & ~Qt::ItemIsUserCheckable);
    items.append(pTotals);
    m_aRowItems.emplace_back();
    m_pList->addTopLevelItems(items);
    m_bSetting = false;
    m_pHeader->SetCheck(CCheckHeader::CHECK_ALL);
}

void CRoverRepTrajPg::OnItemChanged(QTreeWidgetItem* pItem, int nColumn)
{
    if (m_bSetting || nColumn != 0)
        return;
    // The click that toggled the box must not also show the segment; a toggle by the keyboard
    // leaves no click behind.
    m_bCheckClick = true;
    QTimer::singleShot(0, this, [this] { m_bCheckClick = false; });
    const int nRow = m_pList->indexOfTopLevelItem(pItem);
    CTreeCursor item = RowItem(nRow);
    CTrajSegment* pSegment = SegmentOf(item);
    if (!pSegment)
        return;
    const int nCheck = pItem->checkState(0) == Qt::Checked ? 1 : 0;
    item.SetStateImage(nCheck);
    pSegment->SetCheck(nCheck);
    UpdateHeader();
    MapChanged();
}

void CRoverRepTrajPg::OnItemClicked(QTreeWidgetItem* pItem, int)
{
    if (m_bCheckClick)
    {
        m_bCheckClick = false;
        return;
    }
    ShowSegment(m_pList->indexOfTopLevelItem(pItem));
}

void CRoverRepTrajPg::OnHeaderClicked(int nSection)
{
    if (nSection != 0)
        return;
    const int nRows = m_pList->topLevelItemCount() - 1;  // the totals row stays
    bool bCheck = false;
    for (int r = 0; r < nRows; ++r)
        if (RowItem(r) && m_pList->topLevelItem(r)->checkState(0) != Qt::Checked)
            bCheck = true;
    for (int r = 0; r < nRows; ++r)
    {
        CTreeCursor item = RowItem(r);
        CTrajSegment* pSegment = SegmentOf(item);
        if (!pSegment)
            continue;
        SetRowCheck(r, bCheck);
        item.SetStateImage(bCheck ? 1 : 0);
        pSegment->SetCheck(bCheck ? 1 : 0);
    }
    m_pHeader->SetCheck(bCheck ? CCheckHeader::CHECK_ALL : CCheckHeader::CHECK_NONE);
    MapChanged();
}

void CRoverRepTrajPg::SetRowCheck(int nRow, bool bCheck)
{
    m_bSetting = true;
    m_pList->topLevelItem(nRow)->setCheckState(0, bCheck ? Qt::Checked : Qt::Unchecked);
    m_bSetting = false;
}

void CRoverRepTrajPg::SyncChecks(const CTreeCursor& segmentItem, int nCheck)
{
    const int nRows = m_pList->topLevelItemCount() - 1;
    for (int r = 0; r < nRows; ++r)
    {
        CTreeCursor item = RowItem(r);
        if (!item)
            continue;
        SetRowCheck(r, item == segmentItem ? nCheck != 0 : IsChecked(item));
    }
    UpdateHeader(segmentItem, nCheck);
}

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
    pView->ShowRect(bInView ? V : CMapRect{rc.x - 10000, rc.y - 10000, rc.width + 20000, rc.height + 20000}, rcGeo);
}
