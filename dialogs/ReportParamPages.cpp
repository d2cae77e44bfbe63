/*
 * Builds two property pages that collect report parameters: one for control-point reports, with a
 * tree of vehicles and trackers or of control points, and one for the search for trajectory
 * breaks. Both split the period in m_values into dates and times before the base OnInitDialog
 * loads the controls. On leaving, OnKillActive saves the controls first and then checks the
 * period, refusing with a message. The tree's check boxes live in item state images: FillTree sets
 * them from the nodes, OnCheckClick changes them, and OnKillActive reads the checked items back as
 * node pointers.
 */
#include "ReportParamPages.h"

#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "shell/GpsTreeDelegate.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// State images of the tree's check boxes.
enum { STATE_UNCHECKED = 1, STATE_CHECKED = 2, STATE_PARTLY = 3 };

// Checked when all children are, unchecked when none is, else partly (no children: checked).
int StateFromChildren(QTreeWidgetItem* hItem)
{
    // Partly checked children count in neither total, so a root above one such group becomes
    // partly checked too. With two of three items checked the totals are 2 and 1, neither equals
    // 3, and the result is STATE_PARTLY.
    int nChecked = 0, nUnchecked = 0;
    for (int i = 0; i < hItem->childCount(); i++)
    {
        const int n = CTreeCtrlEx::GetItemStateImage(hItem->child(i));
        if (n == STATE_CHECKED)
            ++nChecked;
        else if (n == STATE_UNCHECKED)
            ++nUnchecked;
    }
    // Tested before the unchecked case: without children both totals equal 0, and this order is
    // what makes an empty group checked.
    if (nChecked == hItem->childCount())
        return STATE_CHECKED;
    if (nUnchecked == hItem->childCount())
        return STATE_UNCHECKED;
    return STATE_PARTLY;
}

// Any nonzero m_nCheck counts as checked. For groups the value is provisional, since FillTree
// replaces it once the children are in.
int StateOfNode(const CGpsNode* pNode)
{
    return pNode->m_nCheck ? STATE_CHECKED : STATE_UNCHECKED;
}

// The item data of the checked items two levels below a root, in tree order.
template <class T>
void CollectChecked(QTreeWidgetItem* hRoot, std::vector<T*>& out)
{
    // A null root adds nothing. The function appends without clearing, so results from two roots
    // can be gathered in one list.
    if (!hRoot)
        return;
    for (int g = 0; g < hRoot->childCount(); g++)
    {
        QTreeWidgetItem* hGroup = hRoot->child(g);
        // Only the state of the items themselves counts; a group that is checked because it is
        // empty contributes nothing. FillTree stored each pointer as CGpsNode*, so it is read back
        // as that type before the unchecked downcast, and the caller must choose a T that fits the
        // nodes under this root.
        for (int i = 0; i < hGroup->childCount(); i++)
            if (CTreeCtrlEx::GetItemStateImage(hGroup->child(i)) == STATE_CHECKED)
                out.push_back(static_cast<T*>(static_cast<CGpsNode*>(CTreeCtrlEx::GetItemData(hGroup->child(i)))));
    }
}

}  // namespace

// ---- control-point report page

CCtrlPtRepPg::CCtrlPtRepPg() : CPropertyPage(QStringLiteral("Параметры"))
{
    auto* pLayout = new QVBoxLayout(this);
    m_pTreeLabel = new QLabel(QStringLiteral("Сформировать отчет для транспортных средств:"), this);
    m_pTreeLabel->setObjectName(QStringLiteral("treeLabel"));
    pLayout->addWidget(m_pTreeLabel);
    m_pTree = new CTreeCtrlEx(this);
    m_pTree->setObjectName(QStringLiteral("tree"));
    m_pTree->setHeaderHidden(true);
    m_pDelegate = new CGpsTreeDelegate(m_pTree);
    m_pTree->setItemDelegate(m_pDelegate);
    // Mouse events of an item view arrive at its viewport, so a filter on the tree itself would
    // miss the clicks on the check boxes.
    m_pTree->viewport()->installEventFilter(this);
    pLayout->addWidget(m_pTree, 1);

    auto* pPeriod = new QGroupBox(QStringLiteral("За период:"), this);
    auto* pPeriodLayout = new QVBoxLayout(pPeriod);
    m_pickers.Create(pPeriod, pPeriodLayout);
    pLayout->addWidget(pPeriod);

    auto* pStay = new QHBoxLayout;
    m_pMinStay = new QLineEdit(this);
    m_pMinStay->setObjectName(QStringLiteral("minStay"));
    pStay->addWidget(new QLabel(QStringLiteral("ТС должно оставаться на точке как минимум"), this));
    pStay->addWidget(m_pMinStay);
    pStay->addWidget(new QLabel(QStringLiteral("мин."), this));
    pLayout->addLayout(pStay);

    auto* pOutput = new QGroupBox(QStringLiteral("Вывести отчет в"), this);
    auto* pOutputLayout = new QHBoxLayout(pOutput);
    m_pExcel = new QRadioButton(QStringLiteral("Excel"), pOutput);
    m_pExcel->setObjectName(QStringLiteral("excel"));
    m_pBrowser = new QRadioButton(QStringLiteral("Интернет браузер"), pOutput);
    m_pBrowser->setObjectName(QStringLiteral("browser"));
    m_pBrowser->setEnabled(false);
    m_pOutput = new QButtonGroup(this);
    // The ids are given explicitly because QButtonGroup would otherwise assign negative ones. The
    // choice travels through DDX_Radio to and from m_values.nOutput.
    m_pOutput->addButton(m_pExcel, 0);
    m_pOutput->addButton(m_pBrowser, 1);
    pOutputLayout->addWidget(m_pExcel);
    pOutputLayout->addWidget(m_pBrowser);
    pLayout->addWidget(pOutput);
}

bool CCtrlPtRepPg::OnInitDialog()
{
    if (m_values.nMode == 1)
        m_pTreeLabel->setText(QStringLiteral("Сформировать отчет для контрольных точек:"));
    // The date and time members must be ready before the base OnInitDialog below, which loads the
    // pickers from them through DoDataExchange. For today, one midnight value serves as start
    // date, end date and start time.
    if (m_values.bUseToday)
    {
        const CTime32 now = CTime32::GetCurrentTime();
        m_tStartDate = m_tEndDate = m_tStartTime = LocalMidnight(now);
        m_tEndTime = EndOfToday(now);
    }
    else
    {
        m_tStartDate = DateOf(m_values.tPeriodStart);
        m_tEndDate = DateOf(m_values.tPeriodEnd);
        m_tStartTime = TimeOfDayOf(m_values.tPeriodStart);
        m_tEndTime = TimeOfDayOf(m_values.tPeriodEnd);
    }
    const bool bResult = CPropertyPage::OnInitDialog();
    m_pTree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
    // Refilled on each initialisation, that is, once per run of the sheet. Clicks change just the
    // state images and not m_nCheck, so the boxes start again from the nodes' values.
    FillTree();
    return bResult;
}

void CCtrlPtRepPg::FillTree()
{
    m_pTree->DeleteAllItems();
    // The cursors refer to items just deleted, so they are reset before anything can return early.
    // Without a database the tree stays empty, and OnKillActive then finds nothing checked.
    m_hRoverRoot = m_hPhoneRoot = CTreeCursor();
    if (!m_pGpsDb)
        return;
    // A root carries no node pointer. Its unchecked state is a placeholder until finishRoot works
    // out the real one.
    auto addRoot = [&](const QString& text, int nImage) {
        TVINSERTITEM insert;
        insert.text = text;
        insert.nImage = insert.nSelectedImage = nImage;
        insert.nStateImage = STATE_UNCHECKED;
        return m_pTree->InsertItem(insert);
    };
    auto addItem = [&](const CTreeCursor& parent, CGpsNode* pNode, int nImage) {
        TVINSERTITEM insert;
        insert.hParent = parent.GetItem();
        insert.text = pNode->GetName();
        insert.nImage = insert.nSelectedImage = nImage;
        insert.pData = pNode;
        insert.nStateImage = StateOfNode(pNode);
        return m_pTree->InsertItem(insert);
    };
    // The items go in before the group's state is set, because that state is derived from them. A
    // group with items checked, checked and unchecked ends up partly checked, whatever its own
    // m_nCheck says.
    auto addGroup = [&](const CTreeCursor& root, CGpsNode* pGroup, int nGroupImage, int nItemImage) {
        CTreeCursor group = addItem(root, pGroup, nGroupImage);
        for (int i = 0; i < pGroup->GetChildCount(); i++)
            addItem(group, pGroup->GetChild(i), nItemImage);
        CTreeCtrlEx::SetItemStateImage(group.GetItem(), StateFromChildren(group.GetItem()));
    };
    // Called after the root's last group, since it sums up the group states. A root without groups
    // shows as checked.
    auto finishRoot = [](const CTreeCursor& root) {
        CTreeCtrlEx::SetItemStateImage(root.GetItem(), StateFromChildren(root.GetItem()));
        root.Expand(true);
    };
    if (m_values.nMode == 0)
    {
        m_hRoverRoot = addRoot(QStringLiteral("Все группы ТС"), 0);
        for (const auto& pFirm : m_pGpsDb->GetFirms())
            addGroup(m_hRoverRoot, pFirm.get(), -1, 1);
        finishRoot(m_hRoverRoot);
        m_hPhoneRoot = addRoot(QStringLiteral("Все группы ТП"), 0);
        for (const auto& pSet : m_pGpsDb->GetPhoneSets())
            addGroup(m_hPhoneRoot, pSet.get(), -1, 1);
        finishRoot(m_hPhoneRoot);
    }
    else
    {
        // Control points reuse m_hRoverRoot, and m_hPhoneRoot stays empty. OnKillActive relies on
        // this and reads just the one root in this mode.
        m_hRoverRoot = addRoot(QStringLiteral("Все группы КТ"), 14);
        for (const auto& pSet : m_pGpsDb->GetCtrlPtSets())
            addGroup(m_hRoverRoot, pSet.get(), 14, 10);
        finishRoot(m_hRoverRoot);
    }
}

// Serves both directions. The pickers work on the page's split dates and times, not on m_values;
// OnKillActive deals with the period in m_values afterwards.
void CCtrlPtRepPg::DoDataExchange(CDataExchange* pDX)
{
    m_pickers.Exchange(pDX, m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime);
    DDX_Radio(pDX, m_pOutput, m_values.nOutput);
    DDX_Text(pDX, m_pMinStay, m_values.nMinStay);
}

bool CCtrlPtRepPg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pTree->viewport() &&
        (pEvent->type() == QEvent::MouseButtonPress || pEvent->type() == QEvent::MouseButtonRelease ||
         pEvent->type() == QEvent::MouseButtonDblClick))
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        unsigned flags = 0;
        CTreeCursor item = m_pTree->HitTest(e->position().toPoint(), &flags);
        // Press, release and double click on the state icon are all swallowed, but only the press
        // toggles. Qt delivers the second press of a fast double click as a double-click event, so
        // such a pair changes the box once. Clicks elsewhere on an item go on to the view.
        if (item && (flags & TVHT_ONITEMSTATEICON) && e->button() == Qt::LeftButton)
        {
            // The page sets the check boxes itself; the view's own toggling never sees the click.
            if (pEvent->type() == QEvent::MouseButtonPress)
                OnCheckClick(item.GetItem());
            return true;
        }
    }
    return CPropertyPage::eventFilter(pWatched, pEvent);
}

void CCtrlPtRepPg::OnCheckClick(QTreeWidgetItem* hItem)
{
    if (!hItem)
        return;
    // Whatever is not unchecked becomes unchecked, so a partly checked group is first cleared and
    // a second click checks all of it: 3 to 1, then 1 to 2.
    const int nNew = CTreeCtrlEx::GetItemStateImage(hItem) == STATE_UNCHECKED ? STATE_CHECKED : STATE_UNCHECKED;
    CTreeCtrlEx::SetItemStateImage(hItem, nNew);
    // The depth decides what follows: no parent means a root, a parent without a parent means a
    // group, anything deeper is an item. Clicking a group leaves the root's image alone; the
    // selection does not depend on it, since CollectChecked reads the items.
    QTreeWidgetItem* hParent = hItem->parent();
    if (!hParent)
    {
        // A root: every group and every item under it.
        for (int g = 0; g < hItem->childCount(); g++)
        {
            QTreeWidgetItem* hGroup = hItem->child(g);
            CTreeCtrlEx::SetItemStateImage(hGroup, nNew);
            for (int i = 0; i < hGroup->childCount(); i++)
                CTreeCtrlEx::SetItemStateImage(hGroup->child(i), nNew);
        }
    }
    else if (!hParent->parent())
    {
        // A group or a set: its items.
        for (int i = 0; i < hItem->childCount(); i++)
            CTreeCtrlEx::SetItemStateImage(hItem->child(i), nNew);
    }
    else
    {
        // A vehicle, tracker or control point: its group follows; the root does not.
        CTreeCtrlEx::SetItemStateImage(hParent, StateFromChildren(hParent));
    }
}

bool CCtrlPtRepPg::OnKillActive()
{
    // Comes first because it saves the controls into the members checked below. Input that cannot
    // be read stops here.
    if (!CPropertyPage::OnKillActive())
        return false;
    if (m_values.nMode == 0)
    {
        // Cleared on each call, as the page can be left several times in one run, for example by a
        // tab switch and later by OK; otherwise the vehicles would be listed twice.
        m_values.aRovers.clear();
        CollectChecked(m_hRoverRoot.GetItem(), m_values.aRovers);
        CollectChecked(m_hPhoneRoot.GetItem(), m_values.aRovers);
        if (m_values.aRovers.empty())
        {
            ShowMessageBox(QStringLiteral("Не отмечено ни одно транспортное средство"));
            return false;
        }
    }
    else
    {
        m_values.aControls.clear();
        CollectChecked(m_hRoverRoot.GetItem(), m_values.aControls);
        if (m_values.aControls.empty())
        {
            ShowMessageBox(QStringLiteral("Не отмечена ни одна контрольная точка"));
            return false;
        }
    }
    const CTime32 now = CTime32::GetCurrentTime();
    // An empty string means the period is accepted. On a refusal the list of selected nodes has
    // already been replaced while the offsets keep their old values, so m_values is consistent
    // only after this method has returned true.
    const QString error = CheckPeriodTimes(m_tStartDate, m_tStartTime, m_tEndDate, m_tEndTime, now,
                                           m_values.tPeriodStart, m_values.tPeriodEnd);
    if (!error.isEmpty())
    {
        ShowMessageBox(error);
        return false;
    }
    // Derived from the period fields passed to CheckPeriodTimes, so these two lines have to follow
    // the check.
    m_values.nStartOffset = CGpsCondition::ToBack(m_values.tPeriodStart);
    m_values.nEndOffset = CGpsCondition::ToBack(m_values.tPeriodEnd);
    return true;
}

// ---- trajectory-break page

CTrajBreakParamsPg::CTrajBreakParamsPg() : CPropertyPage(QStringLiteral("Параметры поиска разрывов траекторий"))
{
    // Gives the page a period of today from the start, so that OnInitDialog has something to split
    // even if no values were set.
    const CTime32 now = CTime32::GetCurrentTime();
    m_values.tPeriodStart = LocalMidnight(now);
    m_values.tPeriodEnd = EndOfToday(now);

    auto* pLayout = new QVBoxLayout(this);
    auto* pParams = new QGroupBox(QStringLiteral("Параметры временных интервалов, подлежащих анализу"), this);
    auto* pGrid = new QGridLayout(pParams);
    m_pAvgSpeed = new QLineEdit(pParams);
    m_pAvgSpeed->setObjectName(QStringLiteral("avgSpeed"));
    m_pMinDuration = new QLineEdit(pParams);
    m_pMinDuration->setObjectName(QStringLiteral("minDuration"));
    pGrid->addWidget(new QLabel(QStringLiteral("Допустимая средняя скорость [км/ч]"), pParams), 0, 0);
    pGrid->addWidget(m_pAvgSpeed, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Минимальная длительность [мин]"), pParams), 1, 0);
    pGrid->addWidget(m_pMinDuration, 1, 1);
    pLayout->addWidget(pParams);
    auto* pMaxRow = new QHBoxLayout;
    m_pMaxSpeed = new QLineEdit(this);
    m_pMaxSpeed->setObjectName(QStringLiteral("maxSpeed"));
    pMaxRow->addWidget(new QLabel(QStringLiteral("Маскимальная скорость"), this));
    pMaxRow->addWidget(m_pMaxSpeed);
    pLayout->addLayout(pMaxRow);

    auto* pPeriod = new QGroupBox(QStringLiteral("За период"), this);
    auto* pPeriodLayout = new QVBoxLayout(pPeriod);
    m_pWholeTime = new QCheckBox(QStringLiteral("За все время"), pPeriod);
    m_pWholeTime->setObjectName(QStringLiteral("wholeTime"));
    pPeriodLayout->addWidget(m_pWholeTime);
    m_pickers.Create(pPeriod, pPeriodLayout);
    pLayout->addWidget(pPeriod);

    auto* pKindRow = new QHBoxLayout;
    m_pDetailed = new QRadioButton(QStringLiteral("Подробный отчет"), this);
    m_pDetailed->setObjectName(QStringLiteral("detailed"));
    m_pBrief = new QRadioButton(QStringLiteral("Краткий отчет"), this);
    m_pBrief->setObjectName(QStringLiteral("brief"));
    m_pKind = new QButtonGroup(this);
    // Explicit ids again, here for m_values.nReportKind: 0 is the detailed report and 1 the brief
    // one.
    m_pKind->addButton(m_pDetailed, 0);
    m_pKind->addButton(m_pBrief, 1);
    pKindRow->addWidget(m_pDetailed);
    pKindRow->addWidget(m_pBrief);
    pLayout->addLayout(pKindRow);
    pLayout->addStretch(1);

    // The pickers follow the box once it has finished its own handling.
    connect(m_pWholeTime, &QCheckBox::clicked, this, [this] {
        // The box is read when the timer fires, not when it is clicked, so after two quick clicks
        // both timers see the final state. With the page as context, a pending timer is dropped if
        // the page is destroyed.
        QTimer::singleShot(100, this, [this] {
            m_values.bWholeTime = m_pWholeTime->isChecked();
            UpdatePickers();
        });
    });
}

bool CTrajBreakParamsPg::OnInitDialog()
{
    m_tStartDate = DateOf(m_values.tPeriodStart);
    m_tEndDate = DateOf(m_values.tPeriodEnd);
    m_tStartTime = TimeOfDayOf(m_values.tPeriodStart);
    m_tEndTime = TimeOfDayOf(m_values.tPeriodEnd);
    const bool bResult = CPropertyPage::OnInitDialog();
    // The clicked signal does not fire when code sets the box, so loading the controls would leave
    // the pickers as they were; they are brought in line here.
    UpdatePickers();
    return bResult;
}

// The same list of fields loads and saves. bWholeTime is also written by the click handler, ahead
// of any save, because UpdatePickers reads it from m_values.
void CTrajBreakParamsPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pAvgSpeed, m_values.dAvgSpeed);
    DDX_Text(pDX, m_pMinDuration, m_values.dMinDuration);
    DDX_Text(pDX, m_pMaxSpeed, m_values.dMaxSpeed);
    m_pickers.Exchange(pDX, m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime);
    DDX_Check(pDX, m_pWholeTime, m_values.bWholeTime);
    DDX_Radio(pDX, m_pKind, m_values.nReportKind);
}

void CTrajBreakParamsPg::UpdatePickers()
{
    m_pickers.SetEnabled(!m_values.bWholeTime);
}

bool CTrajBreakParamsPg::OnKillActive()
{
    // The split dates and times are current only after this save, so the check of the period has
    // to come second.
    if (!CPropertyPage::OnKillActive())
        return false;
    // Checked also for the whole time: the pickers still hold a period.
    const QString error = CheckPeriodTimes(m_tStartDate, m_tStartTime, m_tEndDate, m_tEndTime,
                                           CTime32::GetCurrentTime(), m_values.tPeriodStart, m_values.tPeriodEnd);
    // Refusing keeps the sheet on this page with the input as typed, even when the whole time is
    // ticked and the pickers are disabled; the box has to be cleared to correct the period.
    if (!error.isEmpty())
    {
        ShowMessageBox(error);
        return false;
    }
    return true;
}
