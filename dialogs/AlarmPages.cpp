/*
 * Lets the user edit an alarm through property pages: trees of checkable vehicles, trackers,
 * control points and areas, a temperature range, and a name with a list of message channels. A
 * page takes the alarm's values into m_values when it opens; on leaving, OnKillActive checks them,
 * writes back only what differs and then calls DropKeptLevels. The two tree pages share one base
 * that builds the tree and handles clicks on the boxes, while they collect the ids themselves. The
 * channel page works differently: adding and deleting go to the service at once, so it records
 * both in order to undo them on cancel. A channel whose request got no answer keeps a mark, and
 * the request is repeated when the page next opens.
 */
#include "AlarmPages.h"

#include "account/GpsDbAccount.h"
#include "alarms/GpsAbstractAlarm.h"
#include "core/EmailCheck.h"
#include "core/Log.h"
#include "history/GpsNode.h"
#include "history/GpsRoverInfo.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "shell/GpsTreeDelegate.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsDb.h"
#include "ui/ListHelpers.h"
#include "ui/AccountCall.h"
#include "ui/WaitCursor.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString c_strServerFailure = QStringLiteral("Не удалось сохранить уведомление на сервере.");
const QString c_strBadInterval = QStringLiteral("Временной интервал задан неправильно (должен быть больше 0)");

// The item data is the node pointer that AddRoot stored. Root items get none, and OnClickItem
// recognizes a root by the null returned here.
CGpsNode* NodeOf(const QTreeWidgetItem* hItem)
{
    return static_cast<CGpsNode*>(CTreeCtrlEx::GetItemData(hItem));
}

// The id of a vehicle, tracker, control point or area; 0 for other nodes.
uint32_t IdOf(const CGpsNode* pNode)
{
    // The kind alone decides the cast and nothing checks it at run time, so a kind may be listed
    // here only if its class derives from the one it is cast to. Trackers are read through the
    // vehicle class, areas through the base they share with control points.
    switch (pNode->m_nKind)
    {
    case GPSNODE_ROVER:
    case GPSNODE_PHONE:
        return static_cast<const CGpsRoverInfo*>(pNode)->m_nID;
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA:
        return uint32_t(static_cast<const CGpsAbstractControl*>(pNode)->m_nID);
    default:
        return 0;
    }
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t nId)
{
    return std::find(ids.begin(), ids.end(), nId) != ids.end();
}

int StateOf(const QTreeWidgetItem* hItem)
{
    return CTreeCtrlEx::GetItemStateImage(hItem);
}

// Checked when all children are (also with none), unchecked when none is, partly otherwise.
int StateFromChildren(const QTreeWidgetItem* hItem)
{
    // Only fully checked children are counted, and the comparison with the child count comes
    // before the test for zero. With 2 of 3 checked the result is partly; with no children 0
    // equals 0, so an empty group comes out checked.
    int nChecked = 0;
    for (int i = 0; i < hItem->childCount(); i++)
        if (StateOf(hItem->child(i)) == CAlarmTreePage::STATE_CHECKED)
            ++nChecked;
    if (nChecked == hItem->childCount())
        return CAlarmTreePage::STATE_CHECKED;
    return nChecked == 0 ? CAlarmTreePage::STATE_UNCHECKED : CAlarmTreePage::STATE_PARTLY;
}

// The kinds that sit between a root and its leaves: a click on one of them is passed down to its
// direct children.
bool IsGroupKind(uint32_t nKind)
{
    return nKind == GPSNODE_FIRM || nKind == GPSNODE_PHONESET || nKind == GPSNODE_CTRLPTSET;
}

// Vehicles, trackers and control points; areas too, so that their set's box follows them.
bool IsLeafKind(uint32_t nKind)
{
    return nKind == GPSNODE_ROVER || nKind == GPSNODE_PHONE || nKind == GPSNODE_CTRLPT || nKind == GPSNODE_CTRLAREA;
}

// Gives AddRoot one list type for firms, phone sets and control point sets. The pointers are only
// borrowed: the owner of the unique_ptrs must keep the nodes alive as long as tree items refer to
// them.
template <class T>
std::vector<CGpsNode*> Nodes(const std::vector<std::unique_ptr<T>>& items)
{
    std::vector<CGpsNode*> out;
    for (const auto& p : items)
        out.push_back(p.get());
    return out;
}

}  // namespace

// ---- the tree pages

CAlarmTreePage::CAlarmTreePage(const QString& strCaption, const QString& strLabel) : CPropertyPage(strCaption)
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pLabel = new QLabel(strLabel, this);
    pLabel->setObjectName(QStringLiteral("explanation"));
    pLayout->addWidget(pLabel);
    m_Tree = new CTreeCtrlEx(this);
    m_Tree->setObjectName(QStringLiteral("tree"));
    m_Tree->setHeaderHidden(true);
    m_Tree->setItemDelegate(new CGpsTreeDelegate(m_Tree));
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the filter
    // has to sit there for eventFilter to see the clicks on the boxes.
    m_Tree->viewport()->installEventFilter(this);
    pLayout->addWidget(m_Tree, 1);
}

void CAlarmTreePage::SetUpImages()
{
    m_Tree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
}

// Builds one three-level branch of root, groups and children, and asks isChecked once for each
// child. Box states are worked out from the bottom up: the children's from the callback, a group's
// from its children, the root's from its groups. The returned cursor is what CollectIds later
// walks.
CTreeCursor CAlarmTreePage::AddRoot(const QString& strText, const std::vector<CGpsNode*>& groups, int nChildImage,
                                    const std::function<bool(const CGpsNode*)>& isChecked)
{
    TVINSERTITEM root;
    root.text = strText;
    root.nImage = root.nSelectedImage = 0;
    root.nStateImage = STATE_UNCHECKED;
    CTreeCursor hRoot = m_Tree->InsertItem(root);
    // The two flags together give the root's box. With 2 of 2 checked in one group and 0 of 3 in
    // another both end false, so the root is partly checked. An empty group counts as checked but
    // has no checked child, so it clears neither flag; if there are only empty groups, or no
    // groups at all, both stay true and checked wins.
    bool bAllChecked = true, bNoneChecked = true;
    for (CGpsNode* pGroup : groups)
    {
        TVINSERTITEM group;
        group.hParent = hRoot.GetItem();
        group.text = pGroup->GetName();
        group.nImage = group.nSelectedImage = 0;
        group.pData = pGroup;
        CTreeCursor hGroup = m_Tree->InsertItem(group);
        int nChecked = 0;
        for (int i = 0; i < pGroup->GetChildCount(); i++)
        {
            CGpsNode* pChild = pGroup->GetChild(i);
            TVINSERTITEM child;
            child.hParent = hGroup.GetItem();
            child.text = pChild->GetName();
            child.nImage = child.nSelectedImage = nChildImage;
            child.pData = pChild;
            child.nStateImage = isChecked(pChild) ? STATE_CHECKED : STATE_UNCHECKED;
            m_Tree->InsertItem(child);
            if (child.nStateImage == STATE_CHECKED)
                ++nChecked;
        }
        // Can be worked out only now, since it reads the boxes of the children just inserted.
        const int nState = StateFromChildren(hGroup.GetItem());
        CTreeCtrlEx::SetItemStateImage(hGroup.GetItem(), nState);
        // Opens only the groups with something checked in them, so that the current choice is
        // visible at once while the others stay folded.
        if (nChecked > 0)
            hGroup.Expand(true);
        bAllChecked = bAllChecked && nState == STATE_CHECKED;
        bNoneChecked = bNoneChecked && nChecked == 0;
    }
    CTreeCtrlEx::SetItemStateImage(hRoot.GetItem(),
                                   bAllChecked ? STATE_CHECKED : (bNoneChecked ? STATE_UNCHECKED : STATE_PARTLY));
    hRoot.Expand(true);
    return hRoot;
}

// Replaces ids with those of the checked leaves, in tree order; without a root the list ends up
// empty. Group and root boxes are not consulted, so a partly checked group contributes just its
// checked children. The order matters, because OnKillActive compares the whole vector with the
// alarm's.
void CAlarmTreePage::CollectIds(const CTreeCursor& root, std::vector<uint32_t>& ids)
{
    ids.clear();
    QTreeWidgetItem* hRoot = root.GetItem();
    if (!hRoot)
        return;
    for (int g = 0; g < hRoot->childCount(); g++)
    {
        QTreeWidgetItem* hGroup = hRoot->child(g);
        for (int i = 0; i < hGroup->childCount(); i++)
            if (StateOf(hGroup->child(i)) == STATE_CHECKED)
                if (CGpsNode* pNode = NodeOf(hGroup->child(i)))
                    ids.push_back(IdOf(pNode));
    }
}

// Takes over left clicks on the box and passes everything else on. Press, release and double click
// are all swallowed, but only the press changes a state. Qt delivers the second press of a double
// click as MouseButtonDblClick, so a fast double click switches the box once, not twice.
bool CAlarmTreePage::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_Tree->viewport() &&
        (pEvent->type() == QEvent::MouseButtonPress || pEvent->type() == QEvent::MouseButtonRelease ||
         pEvent->type() == QEvent::MouseButtonDblClick))
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        unsigned flags = 0;
        CTreeCursor item = m_Tree->HitTest(e->position().toPoint(), &flags);
        if (item && (flags & TVHT_ONITEMSTATEICON) && e->button() == Qt::LeftButton)
        {
            // The page sets the boxes by its own rules; the view's toggling never sees the click.
            if (pEvent->type() == QEvent::MouseButtonPress)
                OnClickItem(item.GetItem());
            return true;
        }
    }
    return CPropertyPage::eventFilter(pWatched, pEvent);
}

// Switches the clicked box and brings the related ones in line: downwards from a root or a group,
// upwards from a leaf to its group.
void CAlarmTreePage::OnClickItem(QTreeWidgetItem* hItem)
{
    if (!hItem)
        return;
    const int nOld = StateOf(hItem);
    // A partly checked box is cleared first, and the next click checks everything. A group with 1
    // of 3 checked thus goes to 0 of 3 and then to 3 of 3.
    const int nNew = (nOld == STATE_CHECKED || nOld == STATE_PARTLY) ? STATE_UNCHECKED : STATE_CHECKED;
    CTreeCtrlEx::SetItemStateImage(hItem, nNew);
    CGpsNode* pNode = NodeOf(hItem);
    if (!pNode)
    {
        // A root: every group under it and every child of those; the other root stays.
        for (int g = 0; g < hItem->childCount(); g++)
        {
            QTreeWidgetItem* hGroup = hItem->child(g);
            CTreeCtrlEx::SetItemStateImage(hGroup, nNew);
            for (int i = 0; i < hGroup->childCount(); i++)
                CTreeCtrlEx::SetItemStateImage(hGroup->child(i), nNew);
        }
    }
    else if (IsGroupKind(pNode->m_nKind))
    {
        for (int i = 0; i < hItem->childCount(); i++)
            CTreeCtrlEx::SetItemStateImage(hItem->child(i), nNew);
    }
    else if (IsLeafKind(pNode->m_nKind) && hItem->parent())
    {
        // The leaf's own box was set above, so the group's state is counted with the new value.
        CTreeCtrlEx::SetItemStateImage(hItem->parent(), StateFromChildren(hItem->parent()));
    }
    // The root's own box is left as it is. The ids are read again once the click is over.
    m_Tree->viewport()->update();
    // Repeated clicks may queue several calls. That does no harm, because each call collects the
    // ids from scratch.
    QPointer<CAlarmTreePage> self(this);
    QTimer::singleShot(1, this, [self] {
        if (self)
            self->OnTimer();
    });
}

// ---- vehicles and trackers

CRoverSelPg::CRoverSelPg()
    : CAlarmTreePage(QStringLiteral("ТС"), QStringLiteral("Уведомления для отмеченных транспортных средств:"))
{
}

// Has to be called before the page opens, since OnInitDialog reads all three values. Both pointers
// are borrowed and are used again in OnKillActive. With bNew set, the alarm's own ids are not
// loaded.
void CRoverSelPg::SetAlarm(CGpsDb* pDb, CGpsAbstractAlarm* pAlarm, bool bNew)
{
    m_pDb = pDb;
    m_pAlarm = pAlarm;
    m_bNew = bNew;
}

bool CRoverSelPg::OnInitDialog()
{
    const bool bResult = CPropertyPage::OnInitDialog();
    SetUpImages();
    if (!m_bNew && m_pAlarm)
    {
        m_values.roverIds = m_pAlarm->m_aRoverIds;
        m_values.phoneIds = m_pAlarm->m_aPhoneIds;
    }
    m_Tree->DeleteAllItems();
    // The old cursors refer to items that were just deleted. Reset, they make CollectIds return an
    // empty list when there is no database to build from.
    m_RoverRoot = m_PhoneRoot = CTreeCursor();
    if (m_pDb)
    {
        // Without any ids a new alarm starts with what the map shows.
        const bool bUseNodes = m_values.roverIds.empty() && m_values.phoneIds.empty();
        // One decision covers both branches. If the alarm names vehicle 5 and no tracker,
        // bUseNodes is false and no tracker is checked, whatever the map shows. The callback reads
        // m_values while the tree is being built, so the lists may be collected anew only after
        // both branches exist.
        m_RoverRoot = AddRoot(QStringLiteral("Все группы ТС"), Nodes(m_pDb->GetFirms()), 1, [&](const CGpsNode* p) {
            return bUseNodes ? p->m_nCheck != 0 : Contains(m_values.roverIds, IdOf(p));
        });
        m_PhoneRoot = AddRoot(QStringLiteral("Все группы ТП"), Nodes(m_pDb->GetPhoneSets()), 21, [&](const CGpsNode* p) {
            return bUseNodes ? p->m_nCheck != 0 : Contains(m_values.phoneIds, IdOf(p));
        });
    }
    // Brings m_values in line with the boxes. For a new alarm this picks up the nodes checked from
    // the map; for an existing one it drops ids that no longer have an item. With {5, 9} stored
    // and 9 in no group, {5} remains.
    CollectRovers();
    CollectPhones();
    return bResult;
}

void CRoverSelPg::OnTimer()
{
    CollectRovers();
    CollectPhones();
}

bool CRoverSelPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    // Collected again here, because the timer started by the last click may not have fired yet.
    CollectRovers();
    CollectPhones();
    // One checked vehicle or one checked tracker is enough; only when both lists are empty is the
    // page kept open.
    if (m_values.roverIds.empty() && m_values.phoneIds.empty())
    {
        ShowMessageBox(QStringLiteral("Ничего не отмечено"));
        return false;
    }
    if (!m_pAlarm)
        return false;
    // DropKeptLevels is called only after a real change, so merely paging through the sheet leaves
    // the alarm as it was.
    if (m_pAlarm->m_aRoverIds != m_values.roverIds || m_pAlarm->m_aPhoneIds != m_values.phoneIds)
    {
        m_pAlarm->m_aRoverIds = m_values.roverIds;
        m_pAlarm->m_aPhoneIds = m_values.phoneIds;
        m_pAlarm->DropKeptLevels();
    }
    return true;
}

// ---- control points and areas

CCtrlPtSelPg::CCtrlPtSelPg()
    : CAlarmTreePage(QStringLiteral("КТ"), QStringLiteral("Уведомления для отмеченных контрольных точек"))
{
    auto* pBox = new QGroupBox(QStringLiteral("Время по истечении которого формируется сообщение [мин]:"), this);
    auto* pGrid = new QGridLayout(pBox);
    m_pOutside = new QLineEdit(pBox);
    m_pOutside->setObjectName(QStringLiteral("outside"));
    m_pInside = new QLineEdit(pBox);
    m_pInside->setObjectName(QStringLiteral("inside"));
    pGrid->addWidget(new QLabel(QStringLiteral("Вне области"), pBox), 0, 0);
    pGrid->addWidget(m_pOutside, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Внутри области"), pBox), 1, 0);
    pGrid->addWidget(m_pInside, 1, 1);
    // The cast relies on the CAlarmTreePage constructor having installed a QVBoxLayout. If the
    // base gets another layout, this line has to change with it.
    static_cast<QVBoxLayout*>(layout())->addWidget(pBox);
}

void CCtrlPtSelPg::SetAlarm(CGpsDb* pDb, CGpsAreaAlarm* pAlarm, bool bNew)
{
    m_pDb = pDb;
    m_pAlarm = pAlarm;
    m_bNew = bNew;
}

// The ids are loaded only for an existing alarm, but the two times for a new one as well, so a new
// alarm's preset times appear in the edits. All this happens before the base call, so the values
// are in place when the edits are filled.
bool CCtrlPtSelPg::OnInitDialog()
{
    if (!m_bNew && m_pAlarm)
        m_values.ctrlIds = m_pAlarm->m_aControlIds;
    if (m_pAlarm)
    {
        // The alarm keeps whole seconds, the page shows minutes with a fraction: 90 seconds become
        // 1.5. Dividing by 60.0 rather than 60 keeps that fraction.
        m_values.dOutsideMin = m_pAlarm->m_nSecondsOutside / 60.0;
        m_values.dInsideMin = m_pAlarm->m_nSecondsInside / 60.0;
    }
    const bool bResult = CPropertyPage::OnInitDialog();
    SetUpImages();
    m_Tree->DeleteAllItems();
    m_CtrlRoot = CTreeCursor();
    if (m_pDb)
    {
        const bool bUseNodes = m_values.ctrlIds.empty();
        m_CtrlRoot = AddRoot(QStringLiteral("Все группы КТ"), Nodes(m_pDb->GetCtrlPtSets()), 1, [&](const CGpsNode* p) {
            return bUseNodes ? p->m_nCheck != 0 : Contains(m_values.ctrlIds, IdOf(p));
        });
    }
    CollectCtrls();
    return bResult;
}

void CCtrlPtSelPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pOutside, m_values.dOutsideMin);
    DDX_Text(pDX, m_pInside, m_values.dInsideMin);
}

void CCtrlPtSelPg::OnTimer()
{
    CollectCtrls();
}

bool CCtrlPtSelPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    CollectCtrls();
    if (m_values.ctrlIds.empty())
    {
        ShowMessageBox(QStringLiteral("Не отмечена ни одна контрольная точка или область"));
        return false;
    }
    // Checked as stored: whole seconds, so 0.01 minutes (0 seconds) is refused too.
    auto toSeconds = [](double dMin, uint32_t& nSeconds) {
        // 1.5 minutes give 90 seconds. The test is written as !(d > 0) so that NaN, for which
        // every ordering comparison is false, is refused along with zero and negative times. The
        // upper limit keeps the stored number within the range of a signed 32-bit integer and is
        // tested before the cast.
        const double d = std::trunc(dMin * 60.0);
        if (!(d > 0) || d > double(std::numeric_limits<int32_t>::max()))
            return false;
        nSeconds = uint32_t(d);
        return true;
    };
    uint32_t nOutside = 0, nInside = 0;
    if (!toSeconds(m_values.dOutsideMin, nOutside) || !toSeconds(m_values.dInsideMin, nInside))
    {
        ShowMessageBox(c_strBadInterval);
        return false;
    }
    if (!m_pAlarm)
        return false;
    // Ids and times are checked completely before anything is written, so a refused page leaves
    // the alarm untouched.
    if (m_pAlarm->m_aControlIds != m_values.ctrlIds || m_pAlarm->m_nSecondsOutside != nOutside ||
        m_pAlarm->m_nSecondsInside != nInside)
    {
        m_pAlarm->m_aControlIds = m_values.ctrlIds;
        m_pAlarm->m_nSecondsOutside = nOutside;
        m_pAlarm->m_nSecondsInside = nInside;
        m_pAlarm->DropKeptLevels();
    }
    return true;
}

// ---- temperature

CTempAlarmPg::CTempAlarmPg() : CPropertyPage(QStringLiteral("Температура"))
{
    auto* pGrid = new QGridLayout(this);
    m_Sensor = new QComboBox(this);
    m_Sensor->setObjectName(QStringLiteral("sensor"));
    m_pUpper = new QLineEdit(this);
    m_pUpper->setObjectName(QStringLiteral("upper"));
    m_pLower = new QLineEdit(this);
    m_pLower->setObjectName(QStringLiteral("lower"));
    pGrid->addWidget(new QLabel(QStringLiteral("Формировать уведомления для датчика"), this), 0, 0);
    pGrid->addWidget(m_Sensor, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Верхняя граница температуры"), this), 1, 0);
    pGrid->addWidget(m_pUpper, 1, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Нижняя граница температуры"), this), 2, 0);
    pGrid->addWidget(m_pLower, 2, 1);
    pGrid->setRowStretch(3, 1);
}

bool CTempAlarmPg::OnInitDialog()
{
    m_Sensor->clear();
    // The item data carries the sensor number 1 to 8 and moves with its text when the list is
    // sorted. The code therefore goes by the data and never by the row.
    for (int i = 1; i <= 8; i++)
        m_Sensor->addItem(QStringLiteral("Температура %1").arg(i), i);
    // A sorted list: "Температура 1" .. "8" sort as they are added.
    m_Sensor->model()->sort(0);
    // A combo box makes the first item added to it the current one. Clearing that leaves the box
    // empty unless the alarm's sensor matches below, and OnKillActive then insists on a choice.
    m_Sensor->setCurrentIndex(-1);
    if (m_pAlarm)
    {
        // The alarm stores the sensor as the base plus its number, cut to one byte: the entry with
        // data 3 matches an alarm whose byte is c_bySensorBase + 3. A byte that matches none of
        // the eight leaves nothing selected.
        for (int i = 0; i < m_Sensor->count(); i++)
            if (uint8_t(m_Sensor->itemData(i).toInt() + CGpsTemperatureAlarm::c_bySensorBase) == m_pAlarm->m_bySensor)
                m_Sensor->setCurrentIndex(i);
        m_values.fLower = m_pAlarm->m_fLower;
        m_values.fUpper = m_pAlarm->m_fUpper;
    }
    return CPropertyPage::OnInitDialog();
}

void CTempAlarmPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pUpper, m_values.fUpper);
    DDX_Text(pDX, m_pLower, m_values.fLower);
}

bool CTempAlarmPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    if (m_Sensor->currentIndex() < 0)
    {
        ShowMessageBox(QStringLiteral("Датчик температуры не выбран"));
        return false;
    }
    // Equal limits are accepted: 5 and 5 pass, a lower limit of 6 with an upper one of 5 does not.
    if (m_values.fLower > m_values.fUpper)
    {
        ShowMessageBox(QStringLiteral("Нижняя граница температурного диапазона не может быть больше верхней"));
        return false;
    }
    if (!m_pAlarm)
        return true;
    // The reverse of the lookup in OnInitDialog; both have to use the same base, or a saved sensor
    // would not be found again.
    const uint8_t bySensor = uint8_t(m_Sensor->currentData().toInt() + CGpsTemperatureAlarm::c_bySensorBase);
    if (m_pAlarm->m_bySensor != bySensor || m_pAlarm->m_fUpper != m_values.fUpper ||
        m_pAlarm->m_fLower != m_values.fLower)
    {
        m_pAlarm->m_bySensor = bySensor;
        m_pAlarm->m_fUpper = m_values.fUpper;
        m_pAlarm->m_fLower = m_values.fLower;
        m_pAlarm->DropKeptLevels();
    }
    return true;
}

// ---- name and channels

CAlarmChanPg::CAlarmChanPg() : CPropertyPage(QStringLiteral("Сообщение"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pNameRow = new QHBoxLayout;
    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("name"));
    pNameRow->addWidget(new QLabel(QStringLiteral("Название уведомления"), this));
    pNameRow->addWidget(m_pName, 1);
    pLayout->addLayout(pNameRow);
    auto* pLabel = new QLabel(QStringLiteral("При возникновении события отправлять следующие сообщения"), this);
    pLabel->setObjectName(QStringLiteral("explanation"));
    pLayout->addWidget(pLabel);
    m_List = new QTableWidget(this);
    m_List->setObjectName(QStringLiteral("list"));
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    // The rows only mirror the alarm's channels. They change through the two buttons, which also
    // tell the service.
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->verticalHeader()->hide();
    pLayout->addWidget(m_List, 1);
    auto* pButtons = new QHBoxLayout;
    m_pAdd = new QPushButton(QStringLiteral("Добавить"), this);
    m_pAdd->setObjectName(QStringLiteral("add"));
    m_pDelete = new QPushButton(QStringLiteral("Удалить"), this);
    m_pDelete->setObjectName(QStringLiteral("delete"));
    pButtons->addStretch(1);
    pButtons->addWidget(m_pAdd);
    pButtons->addWidget(m_pDelete);
    pLayout->addLayout(pButtons);
    connect(m_pAdd, &QPushButton::clicked, this, &CAlarmChanPg::OnAddChannel);
    connect(m_pDelete, &QPushButton::clicked, this, &CAlarmChanPg::OnDeleteChannel);
}

CAlarmChanPg::~CAlarmChanPg() = default;

// Called before the page opens. Both pointers are borrowed, and an alarm has to come with its
// database, since adding and deleting write through it.
void CAlarmChanPg::SetAlarm(CGpsDb* pDb, CGpsAbstractAlarm* pAlarm)
{
    m_pDb = pDb;
    m_pAlarm = pAlarm;
}

bool CAlarmChanPg::OnInitDialog()
{
    m_added.clear();
    m_deleted.clear();
    // Has to run before the rows are made: it may erase channels from the alarm, and each row
    // keeps a raw pointer to its channel.
    SettleChannels();
    if (m_pAlarm)
        m_values.strName = m_pAlarm->m_strName;
    const bool bResult = CPropertyPage::OnInitDialog();
    m_List->clear();
    m_List->setRowCount(0);
    m_List->setColumnCount(0);
    InsertListColumn(m_List, QStringLiteral("Тип"), 0);
    InsertListColumn(m_List, QStringLiteral("Куда"), 1);
    if (m_pAlarm)
        for (const auto& pChannel : m_pAlarm->m_aChannels)
            AddRow(pChannel.get());
    SizeColumns();
    return bResult;
}

// Repeats the requests whose outcome is unknown. It works in three steps: clone the marked
// channels, send them in one account write, then apply the answers to the alarm's list. Channels
// without an answer keep their mark.
void CAlarmChanPg::SettleChannels()
{
    if (!m_pAlarm || !m_pDb)
        return;
    // The protocol lists no channels back: a command whose answer never came is sent again
    // (registering a channel under its id again, or deleting one that is gone, changes nothing
    // more), and its answer says what the service holds.
    struct CSettle
    {
        std::vector<std::unique_ptr<CAlarmChannel>> sent;
        std::vector<bool> answered;
    };
    // Shared between this function and the work, so it stays alive if the wait ends while the work
    // is still running. The work sees only clones and never touches the alarm's own list.
    auto pSettle = std::make_shared<CSettle>();
    for (const auto& pChannel : m_pAlarm->m_aChannels)
        if (pChannel->m_eUnsettled != CAlarmChannel::settled)
            pSettle->sent.push_back(pChannel->Clone());
    if (pSettle->sent.empty())
        return;
    const uint32_t nAlarmId = m_pAlarm->m_nID;
    const EServiceWrite end = RunAccountWrite(*m_pDb, [pSettle, nAlarmId](IAccountDb* pCopy) {
        for (const auto& pChannel : pSettle->sent)
        {
            QString error;
            pSettle->answered.push_back(pChannel->m_eUnsettled == CAlarmChannel::unsettledAdd
                                            ? SaveAlarmAddress(error, true, *pChannel, nAlarmId, pCopy)
                                            : DeleteAlarmAddress(error, true, *pChannel, nAlarmId, pCopy));
        }
        // The single results are in answered, in the order of sent, so one failed channel does not
        // stop the ones after it.
        return true;
    });
    // A wait that ended before the work did (the program ends) reads nothing of what the work
    // still writes: every mark stays for the next opening.
    if (end == EServiceWrite::Cancelled)
    {
        LogMessage("Channels of alarm %u: not settled, the wait ended first\n", unsigned(nAlarmId));
        return;
    }
    for (size_t i = 0; i < pSettle->sent.size(); ++i)
    {
        const CAlarmChannel& sent = *pSettle->sent[i];
        // Looked up by GUID in the current list, because the clone has another address and the
        // list may have changed during the wait.
        auto it = std::find_if(m_pAlarm->m_aChannels.begin(), m_pAlarm->m_aChannels.end(),
                               [&](const auto& p) { return p->m_guid == sent.m_guid; });
        // The work may have broken off early, leaving fewer answers than channels. With three sent
        // and answers of true and false, the first is settled and the other two keep their marks.
        if (i >= pSettle->answered.size() || !pSettle->answered[i])
        {
            LogMessage("Channel %s: still no answer from the service\n", qUtf8Printable(sent.m_strAddress));
            continue;
        }
        LogMessage("Channel %s: %s on the service\n", qUtf8Printable(sent.m_strAddress),
                   sent.m_eUnsettled == CAlarmChannel::unsettledAdd ? "registered" : "deleted");
        if (it == m_pAlarm->m_aChannels.end())
            continue;
        // An answered add becomes an ordinary channel; an answered delete finally leaves the list,
        // where it had stayed visible until now.
        if (sent.m_eUnsettled == CAlarmChannel::unsettledAdd)
            (*it)->m_eUnsettled = CAlarmChannel::settled;
        else
            m_pAlarm->m_aChannels.erase(it);
        m_pAlarm->DropKeptLevels();
    }
}

// The pointer stored in the first column ties the row to its channel, and OnDeleteChannel finds
// both through it. It stays valid when the owning unique_ptr moves inside the vector, because the
// channel itself does not move.
void CAlarmChanPg::AddRow(CAlarmChannel* pChannel)
{
    const int nRow = SetListItem(m_List, m_List->rowCount(),
                                 0, pChannel->m_nType == CAlarmChannel::TYPE_EMAIL ? QStringLiteral("Email") : QStringLiteral("?"));
    SetListItem(m_List, nRow, 1, pChannel->m_strAddress);
    if (QTableWidgetItem* pItem = m_List->item(nRow, 0))
        pItem->setData(Qt::UserRole, QVariant::fromValue<void*>(pChannel));
}

void CAlarmChanPg::SizeColumns()
{
    m_List->resizeColumnsToContents();
}

void CAlarmChanPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pName, m_values.strName);
}

bool CAlarmChanPg::OnSetActive()
{
    if (CPropertySheet* pSheet = GetSheet(); pSheet && pSheet->IsWizardMode())
        pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return CPropertyPage::OnSetActive();
}

bool CAlarmChanPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    // Counts rows, so a channel still waiting for an answer from the service is enough to leave
    // the page.
    if (m_List->rowCount() == 0)
    {
        ShowMessageBox(QStringLiteral("Не указано ни одного типа сообщения"));
        return false;
    }
    if (m_pAlarm && m_pAlarm->m_strName != m_values.strName)
    {
        m_pAlarm->m_strName = m_values.strName;
        m_pAlarm->DropKeptLevels();
    }
    return true;
}

// Adding and deleting have already reached the service, so accepting only means forgetting how to
// undo them. Marks on channels without an answer are not touched.
void CAlarmChanPg::OnOK()
{
    // The sheet ended with OK or Finish: what the service holds stays.
    m_added.clear();
    m_deleted.clear();
    CPropertyPage::OnOK();
}

// The undo comes before the base call, while the page can still wait for the service and show a
// message.
void CAlarmChanPg::OnCancel()
{
    UndoChannelChanges();
    CPropertyPage::OnCancel();
}

// Asks for an address in a nested wizard, registers the channel with the service and only then
// lists it. Cancelled and Failed leave the alarm unchanged; success and NoAnswer both add the
// channel, the latter with a mark.
void CAlarmChanPg::OnAddChannel()
{
    if (!m_pAlarm)
        return;
    CPropertySheet wizard(QStringLiteral("Сообщение"), this);
    CChanTypePg typePage;
    CMailChanPg mailPage;
    wizard.AddPage(&typePage);
    wizard.AddPage(&mailPage);
    wizard.SetWizardMode();
    if (wizard.DoModal() != ID_WIZFINISH)
        return;

    // Only e-mail channels exist; the type page's choice is not consulted.
    auto pChannel = std::make_unique<CAlarmChannel>();
    pChannel->m_nType = CAlarmChannel::TYPE_EMAIL;
    pChannel->m_strAddress = mailPage.GetValues().strAddress.trimmed();
    // The id is made here and not by the service, so the same registration can be sent again later
    // without creating a second channel.
    pChannel->m_guid = GUID::FromQUuid(QUuid::createUuid());
    if (pChannel->m_guid.IsNull())
    {
        ShowMessageBox(QStringLiteral("Не удалось создасть уникальный идентификатор"));
        return;
    }
    pChannel->m_nEnabled = 1;
    // The work gets its own clone and the alarm id by value, so it depends on neither the page nor
    // pChannel while it runs.
    const EServiceWrite saved =
        RunAccountWrite(*m_pDb, [pSent = std::shared_ptr<CAlarmChannel>(pChannel->Clone()), nId = m_pAlarm->m_nID](IAccountDb* pCopy) {
            QString error;
            return SaveAlarmAddress(error, false, *pSent, nId, pCopy);
        });
    if (saved == EServiceWrite::Cancelled)
        return;  // the user gave up before the request went out
    if (saved == EServiceWrite::Failed)
    {
        ShowMessageBox(c_strServerFailure);
        return;
    }
    if (saved == EServiceWrite::NoAnswer)
    {
        // Listed, so that it can be seen and deleted; registered again when the page next opens.
        pChannel->m_eUnsettled = CAlarmChannel::unsettledAdd;
        ShowMessageBox(c_strNoServiceAnswer);
    }
    // Recorded even when no answer came, so that Cancel sends a delete for it in case the service
    // did register it. This line and the row have to come before the move below, which leaves
    // pChannel null.
    m_added.push_back(pChannel->m_guid);
    AddRow(pChannel.get());
    m_pAlarm->m_aChannels.push_back(std::move(pChannel));
    m_pAlarm->DropKeptLevels();
    SizeColumns();
}

// Deletes on the service first and changes the list only after a confirmed answer, so a channel
// that may still receive messages does not disappear from view.
void CAlarmChanPg::OnDeleteChannel()
{
    if (!m_pAlarm)
        return;
    // The selection holds one item per column, so a selected row 2 is reported twice. The lowest
    // row wins, and -1 means nothing is selected.
    int nRow = -1;
    const QList<QTableWidgetItem*> selected = m_List->selectedItems();
    for (QTableWidgetItem* pItem : selected)
        nRow = nRow < 0 ? pItem->row() : std::min(nRow, pItem->row());
    if (nRow < 0)
        return;
    QTableWidgetItem* pItem = m_List->item(nRow, 0);
    auto* pChannel = pItem ? static_cast<CAlarmChannel*>(pItem->data(Qt::UserRole).value<void*>()) : nullptr;
    // The pointer from the row is only compared until it is found in the alarm's list; it is
    // dereferenced after that.
    auto it = std::find_if(m_pAlarm->m_aChannels.begin(), m_pAlarm->m_aChannels.end(),
                           [&](const auto& p) { return p.get() == pChannel; });
    if (!pChannel || it == m_pAlarm->m_aChannels.end())
        return;
    // Copied before the wait, because pChannel may be gone when the wait returns. From here on the
    // channel is identified by this id.
    const GUID guid = pChannel->m_guid;
    const EServiceWrite deleted =
        RunAccountWrite(*m_pDb, [pSent = std::shared_ptr<CAlarmChannel>(pChannel->Clone()), nId = m_pAlarm->m_nID](IAccountDb* pCopy) {
            QString error;
            return DeleteAlarmAddress(error, false, *pSent, nId, pCopy);
        });
    if (deleted == EServiceWrite::Cancelled)
        return;  // the user gave up before the request went out
    if (deleted == EServiceWrite::Failed)
    {
        ShowMessageBox(c_strServerFailure);
        return;
    }
    // The wait pumped events: the channel and its row are found again.
    it = std::find_if(m_pAlarm->m_aChannels.begin(), m_pAlarm->m_aChannels.end(),
                      [&](const auto& p) { return p->m_guid == guid; });
    if (deleted == EServiceWrite::NoAnswer)
    {
        // Still listed, since the service may still send to it; deleted again when the page
        // next opens.
        if (it != m_pAlarm->m_aChannels.end())
        {
            (*it)->m_eUnsettled = CAlarmChannel::unsettledDelete;
            m_pAlarm->DropKeptLevels();
        }
        ShowMessageBox(c_strNoServiceAnswer);
        return;
    }
    if (it == m_pAlarm->m_aChannels.end())
        return;
    pChannel = it->get();
    // The row is looked up by the channel's pointer, as rows may have shifted during the wait.
    nRow = -1;
    for (int i = 0; i < m_List->rowCount(); ++i)
        if (QTableWidgetItem* pRowItem = m_List->item(i, 0);
            pRowItem && pRowItem->data(Qt::UserRole).value<void*>() == static_cast<void*>(pChannel))
            nRow = i;
    // A channel added in this run is simply gone; one that was there before is remembered.
    auto added = std::find(m_added.begin(), m_added.end(), pChannel->m_guid);
    // Adding a channel and deleting it again leaves both records empty, so Cancel has nothing to
    // send. Deleting one that was there before keeps a clone, from which Cancel registers it again
    // under the same id.
    if (added != m_added.end())
        m_added.erase(added);
    else
        m_deleted.push_back(pChannel->Clone());
    // Destroys the channel, so it comes after the GUID comparison, the clone and the row lookup,
    // which all need it.
    m_pAlarm->m_aChannels.erase(it);
    m_pAlarm->DropKeptLevels();
    if (nRow >= 0)
        m_List->removeRow(nRow);
}

// Reverses this run's changes on the service: channels added are deleted, channels deleted are
// registered again. The alarm's list follows only where the service confirmed, so it keeps showing
// what the service is known, or may still be expected, to hold.
void CAlarmChanPg::UndoChannelChanges()
{
    if (!m_pAlarm || (m_added.empty() && m_deleted.empty()))
        return;
    // Copies go to the service; the alarm's own list changes afterwards, here.
    struct CUndo
    {
        std::vector<std::unique_ptr<CAlarmChannel>> toDelete, toSave;
        std::vector<bool> deleted, saved;
        std::vector<QString> deleteErrors, saveErrors;
    };
    auto pUndo = std::make_shared<CUndo>();
    // An added channel that is no longer in the alarm's list is passed over.
    for (const GUID& guid : m_added)
    {
        auto it = std::find_if(m_pAlarm->m_aChannels.begin(), m_pAlarm->m_aChannels.end(),
                               [&](const auto& p) { return p->m_guid == guid; });
        if (it != m_pAlarm->m_aChannels.end())
            pUndo->toDelete.push_back((*it)->Clone());
    }
    for (const auto& pChannel : m_deleted)
        pUndo->toSave.push_back(pChannel->Clone());
    const uint32_t nAlarmId = m_pAlarm->m_nID;
    // False without a database or when the wait was cancelled. In that case the work may still be
    // writing its results, so the checks below test bDone first and do not touch the result
    // vectors.
    const bool bDone = m_pDb && RunAccountWrite(*m_pDb, [pUndo, nAlarmId](IAccountDb* pCopy) {
                                    for (const auto& pChannel : pUndo->toDelete)
                                    {
                                        QString error;
                                        pUndo->deleted.push_back(DeleteAlarmAddress(error, true, *pChannel, nAlarmId, pCopy));
                                        pUndo->deleteErrors.push_back(error);
                                    }
                                    for (const auto& pChannel : pUndo->toSave)
                                    {
                                        QString error;
                                        pUndo->saved.push_back(SaveAlarmAddress(error, true, *pChannel, nAlarmId, pCopy));
                                        pUndo->saveErrors.push_back(error);
                                    }
                                    return true;
                                }) != EServiceWrite::Cancelled;
    QStringList failed;
    // If two deletes were answered with true and false, the first channel leaves the list, while
    // the second stays in it and is named in the message.
    for (size_t i = 0; i < pUndo->toDelete.size(); ++i)
    {
        const CAlarmChannel& sent = *pUndo->toDelete[i];
        if (bDone && i < pUndo->deleted.size() && pUndo->deleted[i])
        {
            auto it = std::find_if(m_pAlarm->m_aChannels.begin(), m_pAlarm->m_aChannels.end(),
                                   [&](const auto& p) { return p->m_guid == sent.m_guid; });
            if (it != m_pAlarm->m_aChannels.end())
                m_pAlarm->m_aChannels.erase(it);
        }
        else
        {
            LogMessage("Cannot delete channel %s again: %s\n", qUtf8Printable(sent.m_strAddress),
                       qUtf8Printable(bDone && i < pUndo->deleteErrors.size() ? pUndo->deleteErrors[i] : QStringLiteral("not waited for")));
            failed << sent.m_strAddress;
        }
    }
    // A channel that was registered again goes to the end of the list, so the order may differ
    // from the one before the deletion. One that was not stays out of the alarm.
    for (size_t i = 0; i < pUndo->toSave.size(); ++i)
    {
        if (bDone && i < pUndo->saved.size() && pUndo->saved[i])
            m_pAlarm->m_aChannels.push_back(std::move(pUndo->toSave[i]));
        else
        {
            LogMessage("Cannot register channel %s again: %s\n", qUtf8Printable(pUndo->toSave[i]->m_strAddress),
                       qUtf8Printable(bDone && i < pUndo->saveErrors.size() ? pUndo->saveErrors[i] : QStringLiteral("not waited for")));
            failed << pUndo->toSave[i]->m_strAddress;
        }
    }
    // Cleared after failures too: the undo is attempted once, and a second call returns at the
    // top.
    m_added.clear();
    m_deleted.clear();
    // Failures of both kinds are gathered into one message with an address on each line.
    if (!failed.isEmpty())
        ShowMessageBox(c_strServerFailure + QLatin1Char('\n') + failed.join(QLatin1Char('\n')));
}

// ---- the nested "Сообщение" wizard

CChanTypePg::CChanTypePg() : CPropertyPage(QStringLiteral("Тип сообщения"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pMail = new QRadioButton(QStringLiteral("Электронная почта"), this);
    pMail->setObjectName(QStringLiteral("mail"));
    auto* pSms = new QRadioButton(QStringLiteral("SMS"), this);
    pSms->setObjectName(QStringLiteral("sms"));
    pSms->setEnabled(false);
    // The button ids 0 and 1 are the values exchanged with m_values.nType. The SMS button is shown
    // but disabled, which leaves e-mail as the only choice.
    m_pGroup = new QButtonGroup(this);
    m_pGroup->addButton(pMail, 0);
    m_pGroup->addButton(pSms, 1);
    pLayout->addWidget(pMail);
    pLayout->addWidget(pSms);
    pLayout->addStretch(1);
}

void CChanTypePg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Radio(pDX, m_pGroup, m_values.nType);
}

CMailChanPg::CMailChanPg() : CPropertyPage(QStringLiteral("E-Mail сообщение"))
{
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(new QLabel(QStringLiteral("Куда отправить сообщение (адрес электронной почты)"), this));
    m_pAddress = new QLineEdit(this);
    m_pAddress->setObjectName(QStringLiteral("address"));
    pLayout->addWidget(m_pAddress);
    pLayout->addStretch(1);
}

void CMailChanPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pAddress, m_values.strAddress);
}

// Offers Finish instead of Next, as the wizard ends with this page.
bool CMailChanPg::OnSetActive()
{
    if (CPropertySheet* pSheet = GetSheet(); pSheet && pSheet->IsWizardMode())
        pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return CPropertyPage::OnSetActive();
}

// A refused address keeps the wizard on this page, so OnAddChannel does not get to the service
// with it.
bool CMailChanPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    // Cyrillic addresses included: the service mails the alarms to the address itself.
    if (!IsValidEmail(m_values.strAddress))
    {
        ShowMessageBox(QStringLiteral("Синтаксическая ошибка в адресе"));
        return false;
    }
    return true;
}
