/*
 * Builds the page, fills its tree from the database and turns the user's choices into m_values,
 * the state shared by all the methods. A click on a tree check box goes from eventFilter to
 * OnTreeClick, which changes the state images; a deferred OnTimer(2) then collects the ticked
 * vehicles and updates the report kinds. A click on a report kind leads to a deferred OnTimer(1),
 * which reads the controls back and enables that kind's options. OnKillActive collects the
 * vehicles once more and checks the period. SetDb and SetValues have to come before OnInitDialog,
 * which reads both.
 */
#include "reports/ReportSelectPg.h"

#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "shell/GpsTreeDelegate.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/TreeCursor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>

namespace {

// UpdateKindControls swaps these two captions: the first is used for up to one ticked vehicle, the
// second for several.
const QString c_strDetailedOne = QStringLiteral("Детализированный(об истории передвижений одного ТС)");
const QString c_strDetailedMany = QStringLiteral("Детализированный");

// State images: 1 unchecked, 2 checked, 3 partly checked.
constexpr int c_nUnchecked = 1, c_nChecked = 2, c_nPartly = 3;

// State of a parent from what was seen among its children: both flags give 3, only unchecked gives
// 1, only checked gives 2. Neither flag also gives 2, which is why SetCheckFromChildren tests for
// a parent without children before calling this.
int Aggregate(bool bAnyChecked, bool bAnyUnchecked)
{
    if (bAnyChecked && bAnyUnchecked)
        return c_nPartly;
    return bAnyUnchecked ? c_nUnchecked : c_nChecked;
}

void SetState(const CTreeCursor& item, int nState)
{
    CTreeCtrlEx::SetItemStateImage(item.GetItem(), nState);
}

// The page's items are ticked by the page alone: the control never toggles them itself.
void MakeCheckBoxItem(const CTreeCursor& item, int nState)
{
    QTreeWidgetItem* h = item.GetItem();
    h->setFlags(h->flags() & ~Qt::ItemIsUserCheckable);
    SetState(item, nState);
}

// Joins the day of one value with the clock time of the other. For example, 05.03.2024 00:00:00
// and 01.01.2024 14:30:00 give 05.03.2024 14:30:00.
CTime32 Combine(CTime32 tDate, CTime32 tTime)
{
    return CTime32(tDate.GetYear(), tDate.GetMonth(), tDate.GetDay(), tTime.GetHour(), tTime.GetMinute(),
                   tTime.GetSecond());
}

QDateTimeEdit* MakePicker(QWidget* pParent, const char* pszName, const QString& strFormat)
{
    auto* p = new QDateTimeEdit(pParent);
    p->setObjectName(QLatin1String(pszName));
    p->setDisplayFormat(strFormat);
    // Only a format that begins with the day gets the calendar: "dd.MM.yyyy" does, "HH:mm:ss" does
    // not.
    p->setCalendarPopup(strFormat.startsWith(u'd'));
    p->setTimeSpec(Qt::LocalTime);
    return p;
}

// A time picker: midnight is a time like any other here, not "no date".
void DDX_TimePicker(CDataExchange* pDX, QDateTimeEdit* pCtrl, CTime32& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
    {
        // The picker shows only the time but holds a full date, so the date set on loading is
        // carried back with the time. Combine later ignores that date.
        const QDate d = pCtrl->date();
        const QTime t = pCtrl->time();
        value = CTime32(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
        return;
    }
    struct tm tm;
    // A value that has no local time leaves the picker as it was. The tm fields need shifting: the
    // year counts from 1900 and the month from 0, so 124 and 2 mean March 2024.
    if (value.GetLocalTm(&tm))
        pCtrl->setDateTime(QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec)));
}

} // namespace

CReportSelectPg::CReportSelectPg() : CPropertyPage(QStringLiteral("Тип отчета"))
{
    auto* pLayout = new QHBoxLayout(this);

    auto* pLeft = new QVBoxLayout;
    pLeft->addWidget(new QLabel(QStringLiteral("Для транспортных средств"), this));
    m_pTree = new CTreeCtrlEx(this);
    m_pTree->setObjectName(QStringLiteral("tree"));
    m_pTree->setHeaderHidden(true);
    m_pTree->setRootIsDecorated(true);
    m_pTree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
    m_pTree->setItemDelegate(new CGpsTreeDelegate(m_pTree));
    // Qt delivers mouse events of a scrolling view to its viewport, so a filter on the tree itself
    // would miss the clicks.
    m_pTree->viewport()->installEventFilter(this);
    pLeft->addWidget(m_pTree);
    pLayout->addLayout(pLeft, 1);

    auto* pRight = new QVBoxLayout;
    auto* pKindBox = new QGroupBox(QStringLiteral("Тип отчета:"), this);
    auto* pKindGrid = new QGridLayout(pKindBox);
    m_pKinds = new QButtonGroup(this);
    // Makes one radio button of the kind group. Its id in the group is the REPORT_ constant, and
    // DoDataExchange moves nReportKind through that group, so the two must stay in step.
    auto radio = [&](const char* pszName, const QString& text, int nId) {
        auto* p = new QRadioButton(text, pKindBox);
        p->setObjectName(QLatin1String(pszName));
        m_pKinds->addButton(p, nId);
        // The clicked signal comes from the user and not from setting the button in code.
        // OnInitDialog therefore starts timer 1 itself to get the first enabling done.
        connect(p, &QAbstractButton::clicked, this, [this] { StartTimer(1); });
        return p;
    };
    auto check = [&](const char* pszName, const QString& text) {
        auto* p = new QCheckBox(text, pKindBox);
        p->setObjectName(QLatin1String(pszName));
        return p;
    };
    m_pDetailed = radio("radDetailed", c_strDetailedOne, REPORT_DETAILED);
    m_pRouteAnalysis = check("chkRouteAnalysis", QStringLiteral("Анализ движения по маршруту"));
    m_pSummary = radio("radSummary", QStringLiteral("Сводный (о пробеге нескольких ТС за период)"), REPORT_SUMMARY);
    m_pDetailsByDay = check("chkDetailsByDay", QStringLiteral("Детализация пробега по дням"));
    m_pVisits = radio("radVisits", QStringLiteral("О посещении контрольных точек"), REPORT_CTRLPT_VISITS);
    m_pSpeeding = radio("radSpeeding", QStringLiteral("О превышении максимальной скорости"), REPORT_SPEED_EXCEEDING);
    m_pSpeedLimit = new QLineEdit(pKindBox);
    m_pSpeedLimit->setObjectName(QStringLiteral("edtSpeedLimit"));
    m_pUseRoverLimits = check("chkUseRoverLimits", QStringLiteral("Использовать настройки пределов скорости ТС"));
    m_pEvents = radio("radEvents", QStringLiteral("О событиях"), REPORT_EVENTS);
    m_pPowerEvents = check("chkPowerEvents", QStringLiteral("Включение-выключение питания"));
    m_pTrackingEvents = check("chkTrackingEvents", QStringLiteral("Срыв слежения GPS/GLONASS"));
    m_pIgnitionEvents = check("chkIgnitionEvents", QStringLiteral("Включение-выключение зажигания"));
    // Running grid row, advanced by the last widget of each row. The speed radio button, its edit
    // box and its unit label share row 5, so only the label advances it.
    int r = 0;
    pKindGrid->addWidget(m_pDetailed, r++, 0, 1, 3);
    pKindGrid->addWidget(m_pRouteAnalysis, r++, 1, 1, 2);
    pKindGrid->addWidget(m_pSummary, r++, 0, 1, 3);
    pKindGrid->addWidget(m_pDetailsByDay, r++, 1, 1, 2);
    pKindGrid->addWidget(m_pVisits, r++, 0, 1, 3);
    pKindGrid->addWidget(m_pSpeeding, r, 0);
    pKindGrid->addWidget(m_pSpeedLimit, r, 1);
    pKindGrid->addWidget(new QLabel(QStringLiteral("км / ч"), pKindBox), r++, 2);
    pKindGrid->addWidget(m_pUseRoverLimits, r++, 1, 1, 2);
    pKindGrid->addWidget(m_pEvents, r++, 0, 1, 3);
    pKindGrid->addWidget(m_pPowerEvents, r++, 1, 1, 2);
    pKindGrid->addWidget(m_pTrackingEvents, r++, 1, 1, 2);
    pKindGrid->addWidget(m_pIgnitionEvents, r++, 1, 1, 2);
    // Options sit in column 1 and the radio buttons start in column 0, so this minimum width keeps
    // the options indented.
    pKindGrid->setColumnMinimumWidth(0, 20);
    pRight->addWidget(pKindBox);

    auto* pPeriodBox = new QGroupBox(QStringLiteral("За период:"), this);
    auto* pPeriodGrid = new QGridLayout(pPeriodBox);
    m_pStartDate = MakePicker(pPeriodBox, "dtpStartDate", QStringLiteral("dd.MM.yyyy"));
    m_pStartTime = MakePicker(pPeriodBox, "dtpStartTime", QStringLiteral("HH:mm:ss"));
    m_pEndDate = MakePicker(pPeriodBox, "dtpEndDate", QStringLiteral("dd.MM.yyyy"));
    m_pEndTime = MakePicker(pPeriodBox, "dtpEndTime", QStringLiteral("HH:mm:ss"));
    pPeriodGrid->addWidget(new QLabel(QStringLiteral("Начиная с"), pPeriodBox), 0, 0);
    pPeriodGrid->addWidget(m_pStartDate, 0, 1);
    pPeriodGrid->addWidget(m_pStartTime, 0, 2);
    pPeriodGrid->addWidget(new QLabel(QStringLiteral("до"), pPeriodBox), 1, 0);
    pPeriodGrid->addWidget(m_pEndDate, 1, 1);
    pPeriodGrid->addWidget(m_pEndTime, 1, 2);
    pRight->addWidget(pPeriodBox);
    pRight->addStretch(1);
    pLayout->addLayout(pRight);
}

CReportSelectPg::~CReportSelectPg() = default;

// The groups are bits that can be combined: power and ignition without tracking give 1 | 4 = 5,
// and no ticked group gives 0.
int CReportSelectPg::Values::GetEventGroups() const
{
    return (bPowerEvents ? 1 : 0) | (bTrackingEvents ? 2 : 0) | (bIgnitionEvents ? 4 : 0);
}

// Moves values both ways between the controls and m_values, in the direction given by pDX. The
// ticked vehicles, the joined period and its offsets are not exchanged here;
// CollectCheckedVehicles and CheckPeriod fill them.
void CReportSelectPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Radio(pDX, m_pKinds, m_values.nReportKind);
    DDX_Text(pDX, m_pSpeedLimit, m_values.dSpeedLimit);
    DDX_Check(pDX, m_pUseRoverLimits, m_values.bUseRoverLimits);
    DDX_DateTimeCtrl32(pDX, m_pStartDate, m_values.tStartDate);
    DDX_DateTimeCtrl32(pDX, m_pEndDate, m_values.tEndDate);
    DDX_TimePicker(pDX, m_pStartTime, m_values.tStartTime);
    DDX_TimePicker(pDX, m_pEndTime, m_values.tEndTime);
    DDX_Check(pDX, m_pDetailsByDay, m_values.bDetailsByDay);
    DDX_Check(pDX, m_pRouteAnalysis, m_values.bRouteAnalysis);
    DDX_Check(pDX, m_pPowerEvents, m_values.bPowerEvents);
    DDX_Check(pDX, m_pTrackingEvents, m_values.bTrackingEvents);
    DDX_Check(pDX, m_pIgnitionEvents, m_values.bIgnitionEvents);
}

bool CReportSelectPg::OnInitDialog()
{
    // Done before the base class call, because nothing after it in this method writes the period
    // to the controls.
    if (m_values.bResetPeriod)
    {
        const CTime32 tNow = CTime32::GetCurrentTime();
        m_values.tStartDate = m_values.tEndDate = m_values.tStartTime = LocalMidnight(tNow);
        // One second before the next midnight is 23:59:59 today. Going through the next local
        // midnight keeps this right on days that are not 24 hours long.
        m_values.tEndTime = NextLocalMidnight(tNow) - CTimeSpan32(1);
    }
    CPropertyPage::OnInitDialog();

    m_pTree->DeleteAllItems();
    // The root gets no data pointer, and OnTreeClick recognises it by that.
    CTreeCursor root = m_pTree->InsertItem(QStringLiteral("Все группы ТС"));
    MakeCheckBoxItem(root, c_nUnchecked);
    // The vehicles' own m_nCheck decides the ticks only when neither a group nor a vehicle is
    // preselected.
    const bool bNoPreselection = m_values.nPreselGroupId == 0 && m_values.nPreselRoverId == 0;
    CTreeCursor groupShown, roverShown;
    bool bAnyGroupChecked = false, bAnyGroupUnchecked = false;
    const CGpsShareLogInfo* pShare = m_pDb ? m_pDb->GetShareInfo() : nullptr;
    if (m_pDb)
        for (const std::unique_ptr<CGpsFirmInfo>& pFirm : m_pDb->GetFirms())
        {
            // Without share information every group is listed. A group that may not be read is
            // left out entirely, so it does not affect the root's state either.
            if (pShare && !pShare->CanRead(pFirm->m_nID))
                continue;
            CTreeCursor group = root.AddChild(pFirm->GetName(), CGpsTreeView::GetNodeImage(pFirm.get()));
            // The items hold plain pointers to objects owned by the database, and aRovers later
            // hands them on. The database objects must outlive both the tree's use and the
            // caller's use of the result.
            group.SetData(pFirm.get());
            const bool bGroupPresel = m_values.nPreselGroupId != 0 && int(pFirm->m_nID) == m_values.nPreselGroupId;
            if (bGroupPresel)
                groupShown = group;
            bool bAnyChecked = false, bAnyUnchecked = false;
            for (int i = 0; i < pFirm->GetChildCount(); ++i)
            {
                CGpsNode* pNode = pFirm->GetChild(i);
                // A group can hold other kinds of nodes; only vehicles get an item and count
                // towards the group's state.
                if (!pNode || pNode->m_nKind != GPSNODE_ROVER)
                    continue;
                auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
                CTreeCursor item = group.AddChild(pRover->GetName(), CGpsTreeView::GetNodeImage(pRover));
                item.SetData(pRover);
                const bool bRoverPresel = m_values.nPreselRoverId != 0 && int(pRover->m_nID) == m_values.nPreselRoverId;
                if (bRoverPresel && !roverShown)
                    roverShown = item;
                // A preselected group ticks all its vehicles. With group 7 preselected, a vehicle
                // of group 3 stays unticked even if its m_nCheck is set, unless it is the
                // preselected vehicle.
                const bool bChecked = bGroupPresel || bRoverPresel || (bNoPreselection && pRover->m_nCheck);
                MakeCheckBoxItem(item, bChecked ? c_nChecked : c_nUnchecked);
                (bChecked ? bAnyChecked : bAnyUnchecked) = true;
            }
            // A group without vehicles keeps its own tick.
            const int nState = bAnyChecked || bAnyUnchecked ? Aggregate(bAnyChecked, bAnyUnchecked)
                                                            : (bGroupPresel ? c_nChecked : c_nUnchecked);
            MakeCheckBoxItem(group, nState);
            (nState == c_nChecked ? bAnyGroupChecked : bAnyGroupUnchecked) = true;
            // A partly checked group has just been counted as unchecked; counting it as checked
            // too makes the root partly checked.
            if (nState == c_nPartly)
                bAnyGroupChecked = true;
            if (bGroupPresel || bAnyChecked)
                group.Expand();
        }
    SetState(root, Aggregate(bAnyGroupChecked, bAnyGroupUnchecked));
    root.Expand();
    if (groupShown)
        m_pTree->scrollToItem(groupShown.GetItem());
    // Scrolled to after the group, so that the preselected vehicle has the last word on what is
    // visible.
    if (roverShown)
        m_pTree->scrollToItem(roverShown.GetItem());

    // The order matters: UpdateKindControls works from the number of vehicles collected here. The
    // options of the chosen kind follow later, from timer 1.
    CollectCheckedVehicles();
    UpdateKindControls();
    StartTimer(1);
    return true;
}

// Rebuilds aRovers from the state images, walking exactly two levels below the root: groups, then
// vehicles. The list is cleared first, so an empty tree gives an empty list and repeated calls add
// no duplicates.
void CReportSelectPg::CollectCheckedVehicles()
{
    m_values.aRovers.clear();
    const CTreeCursor root = m_pTree->GetRootItem();
    if (!root)
        return;
    for (CTreeCursor group = root.GetChild(); group; group = group.GetNext())
        for (CTreeCursor item = group.GetChild(); item; item = item.GetNext())
            if (item.GetStateImage() == c_nChecked)
                if (auto* pNode = static_cast<CGpsNode*>(item.GetData()); pNode && pNode->m_nKind == GPSNODE_ROVER)
                    m_values.aRovers.push_back(static_cast<CGpsRoverInfo*>(pNode));
}

// Enables the report kinds by the number of vehicles in aRovers, so CollectCheckedVehicles has to
// run first. With 0 vehicles only the detailed and events kinds are open; 1 opens the rest and
// route analysis; 2 or more close route analysis again and change the detailed caption.
void CReportSelectPg::UpdateKindControls()
{
    const size_t n = m_values.aRovers.size();
    m_pDetailed->setEnabled(true);
    m_pDetailed->setText(n > 1 ? c_strDetailedMany : c_strDetailedOne);
    m_pRouteAnalysis->setEnabled(n == 1);
    m_pSummary->setEnabled(n >= 1);
    m_pVisits->setEnabled(n >= 1);
    m_pSpeeding->setEnabled(n >= 1);
    m_pEvents->setEnabled(true);
}

// Runs OnTimer once per call, from the event loop. Giving this as the context object drops the
// call if the page is destroyed before it fires.
void CReportSelectPg::StartTimer(int nId)
{
    // Deferred until the control has finished handling the click.
    QTimer::singleShot(1, this, [this, nId] { OnTimer(nId); });
}

void CReportSelectPg::OnTimer(int nId)
{
    if (nId == 1)
    {
        // Must come first: until the controls are read back, nReportKind still holds the kind
        // chosen before the click.
        UpdateData(true);
        m_pSpeedLimit->setEnabled(m_values.nReportKind == REPORT_SPEED_EXCEEDING);
        m_pUseRoverLimits->setEnabled(m_values.nReportKind == REPORT_SPEED_EXCEEDING);
        m_pDetailsByDay->setEnabled(m_values.nReportKind == REPORT_SUMMARY);
        m_pPowerEvents->setEnabled(m_values.nReportKind == REPORT_EVENTS);
        m_pTrackingEvents->setEnabled(m_values.nReportKind == REPORT_EVENTS);
        m_pIgnitionEvents->setEnabled(m_values.nReportKind == REPORT_EVENTS);
    }
    else if (nId == 2)
    {
        CollectCheckedVehicles();
        UpdateKindControls();
    }
}

// Recomputes a parent's state from its direct children only. After a change to a vehicle, its
// group has to be updated before the root, since the root reads the group's state.
void CReportSelectPg::SetCheckFromChildren(const CTreeCursor& parent)
{
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (CTreeCursor child = parent.GetChild(); child; child = child.GetNext())
    {
        const int nState = child.GetStateImage();
        // A partly checked child contains both, so it makes the parent partly checked whatever the
        // other children are.
        if (nState == c_nPartly)
            bAnyChecked = bAnyUnchecked = true;
        else
            (nState == c_nChecked ? bAnyChecked : bAnyUnchecked) = true;
    }
    // A parent without children keeps the state it has.
    if (bAnyChecked || bAnyUnchecked)
        SetState(parent, Aggregate(bAnyChecked, bAnyUnchecked));
}

bool CReportSelectPg::OnTreeClick(const QPoint& pt)
{
    unsigned flags = 0;
    const CTreeCursor item = m_pTree->HitTest(pt, &flags);
    // A click beside the check box is not handled, and the tree goes on to treat it as usual.
    if (!item || !(flags & TVHT_ONITEMSTATEICON))
        return false;
    const int nOld = item.GetStateImage();
    // Unchecked or not yet set becomes checked; checked and partly checked both become unchecked.
    // So 1 and 0 give 2, while 2 and 3 give 1.
    const int nNew = nOld == c_nUnchecked || nOld <= 0 ? c_nChecked : c_nUnchecked;
    SetState(item, nNew);
    const auto* pNode = static_cast<const CGpsNode*>(item.GetData());
    const CTreeCursor root = m_pTree->GetRootItem();
    // No data means the root: its new state is pushed down to all groups and vehicles, and no
    // parent is left to update.
    if (!pNode)
    {
        for (CTreeCursor group = root.GetChild(); group; group = group.GetNext())
        {
            SetState(group, nNew);
            for (CTreeCursor child = group.GetChild(); child; child = child.GetNext())
                SetState(child, nNew);
        }
    }
    else if (pNode->m_nKind == GPSNODE_FIRM || pNode->m_nKind == GPSNODE_CTRLPTSET)
    {
        // A group passes its new state down to its children, then the root is worked out again
        // from all groups.
        for (CTreeCursor child = item.GetChild(); child; child = child.GetNext())
            SetState(child, nNew);
        SetCheckFromChildren(root);
    }
    else if (pNode->m_nKind == GPSNODE_ROVER || pNode->m_nKind == GPSNODE_CTRLPT)
    {
        SetCheckFromChildren(item.GetParent());
        SetCheckFromChildren(root);
    }
    // Until this timer fires, aRovers still holds the vehicles from before the click.
    StartTimer(2);
    return true;
}

bool CReportSelectPg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pTree->viewport())
    {
        if (pEvent->type() == QEvent::MouseButtonRelease)
        {
            auto* e = static_cast<QMouseEvent*>(pEvent);
            // A handled release is swallowed here, so the tree does not process it as well.
            if (e->button() == Qt::LeftButton && OnTreeClick(e->position().toPoint()))
                return true;
        }
        else if (pEvent->type() == QEvent::MouseButtonDblClick)
        {
            // A quick second click on a check box is a second click, not an expansion.
            auto* e = static_cast<QMouseEvent*>(pEvent);
            // Nothing is ticked here. Qt sends another release after a double click, and that
            // release does the second toggle; this branch only keeps the tree from expanding the
            // item.
            unsigned flags = 0;
            m_pTree->HitTest(e->position().toPoint(), &flags);
            if (flags & TVHT_ONITEMSTATEICON)
                return true;
        }
    }
    return CPropertyPage::eventFilter(pWatched, pEvent);
}

bool CReportSelectPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    // Collected again because the timer started by the last tick may not have fired yet.
    CollectCheckedVehicles();
    if (m_values.aRovers.empty())
    {
        AfxMessageBox(QStringLiteral("Не отмечено ни одно транспортное средство"), MB_OK, this);
        return false;
    }
    return CheckPeriod();
}

// Joins the pickers into one period and checks it. The joined start and end are stored even when
// the period is refused, but the offsets change only when it is accepted.
bool CReportSelectPg::CheckPeriod()
{
    m_values.tPeriodStart = Combine(m_values.tStartDate, m_values.tStartTime);
    m_values.tPeriodEnd = Combine(m_values.tEndDate, m_values.tEndTime);
    if (m_values.tPeriodEnd < m_values.tPeriodStart)
    {
        AfxMessageBox(QStringLiteral("Период задан неправильно: конец периода должен быть позже начала."), MB_OK, this);
        return false;
    }
    // The end may reach the coming midnight but not pass it. If today is the 10th, the 11th at
    // 00:00:00 is accepted and the 11th at 00:00:01 is refused.
    const CTime32 tTomorrow = NextLocalMidnight(CTime32::GetCurrentTime());
    if (m_values.tPeriodEnd > tTomorrow)
    {
        AfxMessageBox(QStringLiteral("Неправильная дата конца периода."), MB_OK, this);
        return false;
    }
    m_values.nStartOffset = CGpsCondition::ToBack(m_values.tPeriodStart);
    m_values.nEndOffset = CGpsCondition::ToBack(m_values.tPeriodEnd);
    return true;
}
