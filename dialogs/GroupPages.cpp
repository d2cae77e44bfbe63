/*
 * Holds the pages and dialogs that name a vehicle group, pick a period for reports and track
 * history, find a vehicle and choose how far back tracks are recalculated. In the exchange-based
 * classes DoDataExchange moves data both ways: UpdateData(true) reads the widgets into the members
 * and UpdateData(false) writes them back. Members must therefore be set before the base
 * OnInitDialog fills the widgets. Pages validate in OnKillActive after the base class has
 * accepted. Both period pages keep date and time of day apart while editing and join them in
 * CheckPeriodTimes.
 */
#include "GroupPages.h"

#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "shell/AppServices.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

// ---- period helpers

void CPeriodPickers::Create(QWidget* pParent, QBoxLayout* pLayout)
{
    // Has to run before Exchange or SetEnabled, which use the four pickers without testing them.
    // The grid is added after whatever pLayout already holds, and pParent owns the widgets.
    auto* pGrid = new QGridLayout;
    m_pStartDate = new QDateEdit(pParent);
    m_pStartDate->setObjectName(QStringLiteral("startDate"));
    m_pStartDate->setCalendarPopup(true);
    m_pStartDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_pStartTime = new QTimeEdit(pParent);
    m_pStartTime->setObjectName(QStringLiteral("startTime"));
    m_pStartTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_pEndDate = new QDateEdit(pParent);
    m_pEndDate->setObjectName(QStringLiteral("endDate"));
    m_pEndDate->setCalendarPopup(true);
    m_pEndDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_pEndTime = new QTimeEdit(pParent);
    m_pEndTime->setObjectName(QStringLiteral("endTime"));
    m_pEndTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    pGrid->addWidget(new QLabel(QStringLiteral("Начиная с"), pParent), 0, 0);
    pGrid->addWidget(m_pStartDate, 0, 1);
    pGrid->addWidget(m_pStartTime, 0, 2);
    pGrid->addWidget(new QLabel(QStringLiteral("до"), pParent), 1, 0);
    pGrid->addWidget(m_pEndDate, 1, 1);
    pGrid->addWidget(m_pEndTime, 1, 2);
    pLayout->addLayout(pGrid);
}

// The order here is both dates and then both times, whereas CheckPeriodTimes takes date and time
// in pairs. All of them are CTime32, so swapped arguments would compile unnoticed.
void CPeriodPickers::Exchange(CDataExchange* pDX, CTime32& tStartDate, CTime32& tEndDate, CTime32& tStartTime,
                              CTime32& tEndTime)
{
    DDX_DateTimeCtrl32(pDX, m_pStartDate, tStartDate);
    DDX_DateTimeCtrl32(pDX, m_pStartTime, tStartTime);
    DDX_DateTimeCtrl32(pDX, m_pEndDate, tEndDate);
    DDX_DateTimeCtrl32(pDX, m_pEndTime, tEndTime);
}

void CPeriodPickers::SetEnabled(bool bEnable)
{
    for (QWidget* p : std::initializer_list<QWidget*>{m_pStartDate, m_pStartTime, m_pEndDate, m_pEndTime})
        p->setEnabled(bEnable);
}

// The last second that still belongs to today, 23:59:59 on an ordinary day. Starting from the next
// midnight keeps this right on days that are not 24 hours long.
CTime32 EndOfToday(CTime32 now)
{
    return NextLocalMidnight(now) - CTimeSpan32(1);
}

CTime32 DateOf(CTime32 t)
{
    return CTime32(t.GetYear(), t.GetMonth(), t.GetDay(), 0, 0, 0);
}

// Only the clock part matters, as CheckPeriodTimes reads just hour, minute and second from it; the
// date is a fixed filler. 17 May 14:30:05 becomes 1 January 2000 14:30:05.
CTime32 TimeOfDayOf(CTime32 t)
{
    return CTime32(2000, 1, 1, t.GetHour(), t.GetMinute(), t.GetSecond());
}

// Takes the calendar day from the date values and the clock from the time values. An empty result
// means the period is accepted. tStart and tEnd are written before the tests, so after an error
// they hold the refused period.
QString CheckPeriodTimes(CTime32 tStartDate, CTime32 tStartTime, CTime32 tEndDate, CTime32 tEndTime, CTime32 now,
                         CTime32& tStart, CTime32& tEnd)
{
    tStart = CTime32(tStartDate.GetYear(), tStartDate.GetMonth(), tStartDate.GetDay(), tStartTime.GetHour(),
                     tStartTime.GetMinute(), tStartTime.GetSecond());
    tEnd = CTime32(tEndDate.GetYear(), tEndDate.GetMonth(), tEndDate.GetDay(), tEndTime.GetHour(), tEndTime.GetMinute(),
                   tEndTime.GetSecond());
    // The order is tested first, so a period that breaks both rules reports only this one.
    if (tEnd < tStart)
        return QStringLiteral("Период задан неправильно: конец периода должен быть позже начала.");
    // The next midnight from the calendar: a DST day has 23 or 25 hours.
    if (tEnd > NextLocalMidnight(now))
        return QStringLiteral("Неправильная дата конца периода.");
    return QString();
}

// ---- new group and group name

CNewGroupPg::CNewGroupPg() : CPropertyPage(QStringLiteral("Название"))
{
    auto* pLayout = new QVBoxLayout(this);
    m_pExplanation = new QLabel(this);
    m_pExplanation->setObjectName(QStringLiteral("explanation"));
    m_pExplanation->setWordWrap(true);
    pLayout->addWidget(m_pExplanation);
    pLayout->addWidget(new QLabel(QStringLiteral("Название группы"), this));
    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("groupName"));
    pLayout->addWidget(m_pName);
    pLayout->addStretch(1);
}

// The explanation is display text that goes one way only, so it is set here and is not part of
// DoDataExchange. The caller has to fill m_values before the page is shown.
bool CNewGroupPg::OnInitDialog()
{
    m_pExplanation->setText(m_values.strExplanation);
    return CPropertyPage::OnInitDialog();
}

// One call serves both directions; pDX decides whether the field is filled from strName or read
// into it.
void CNewGroupPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pName, m_values.strName);
}

// The base call comes first because it brings the typed name into m_values; testing before it
// would judge the previous text. Returning false keeps the user on the page.
bool CNewGroupPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    if (m_values.strName.isEmpty())
    {
        ShowMessageBox(QStringLiteral("Необходимо указать название группы"));
        return false;
    }
    return true;
}

CGroupNamePg::CGroupNamePg() : CPropertyPage(QStringLiteral("Название"))
{
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(new QLabel(QStringLiteral("Название группы"), this));
    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("name"));
    pLayout->addWidget(m_pName);
    pLayout->addStretch(1);
}

void CGroupNamePg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pName, m_values.strName);
}

// ---- group run period

CGroupRunPg::CGroupRunPg() : CPropertyPage(QStringLiteral("Сводный отчет"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pFrame = new QGroupBox(QStringLiteral("Сформировать отчет о пробеге за период"), this);
    auto* pFrameLayout = new QVBoxLayout(pFrame);
    m_pickers.Create(pFrame, pFrameLayout);
    pLayout->addWidget(pFrame);
    pLayout->addWidget(new QLabel(QStringLiteral("Для транспортных средств"), this));
    m_pList = new QTableWidget(this);
    m_pList->setObjectName(QStringLiteral("list"));
    m_pList->horizontalHeader()->hide();
    m_pList->verticalHeader()->hide();
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pLayout->addWidget(m_pList, 1);
}

// Proposes the whole of today: opened at 14:30, the page shows 00:00:00 to 23:59:59 of the same
// date. The one midnight value can serve as both dates and as the start time, because each picker
// uses only its own part of it.
bool CGroupRunPg::OnInitDialog()
{
    const CTime32 now = CTime32::GetCurrentTime();
    m_tStartDate = m_tEndDate = m_tStartTime = LocalMidnight(now);
    m_tEndTime = EndOfToday(now);
    // Copies the members into the pickers, so the defaults above have to be in place by now.
    const bool bResult = CPropertyPage::OnInitDialog();
    // QTableWidget::clear() also drops the header texts but keeps the row and column counts, so
    // the label is set again and the row count goes through 0.
    m_pList->clear();
    m_pList->setColumnCount(1);
    m_pList->setHorizontalHeaderLabels({QStringLiteral("Rover")});
    m_pList->setRowCount(0);
    // Without a group the list simply stays empty. The rows hold copies of the names for display;
    // CheckPeriod does not look at them.
    if (m_pGroup)
    {
        m_pList->setRowCount(int(m_pGroup->m_aRovers.size()));
        for (int i = 0; i < int(m_pGroup->m_aRovers.size()); i++)
            m_pList->setItem(i, 0, new QTableWidgetItem(m_pGroup->m_aRovers[size_t(i)]->GetName()));
    }
    m_pList->horizontalHeader()->setStretchLastSection(true);
    return bResult;
}

void CGroupRunPg::DoDataExchange(CDataExchange* pDX)
{
    m_pickers.Exchange(pDX, m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime);
}

// The period goes straight into m_values, even one that is refused, so tPeriodStart and tPeriodEnd
// may be relied on only after this returns true.
bool CGroupRunPg::CheckPeriod()
{
    if (!UpdateData(true))
        return false;
    const QString error = CheckPeriodTimes(m_tStartDate, m_tStartTime, m_tEndDate, m_tEndTime,
                                           CTime32::GetCurrentTime(), m_values.tPeriodStart, m_values.tPeriodEnd);
    if (!error.isEmpty())
    {
        ShowMessageBox(error);
        return false;
    }
    return true;
}

// The base class is asked first; if it refuses, the period is not tested and no second message
// appears.
bool CGroupRunPg::OnKillActive()
{
    return CPropertyPage::OnKillActive() && CheckPeriod();
}

// ---- history query period

CPeriodPg::CPeriodPg() : CPropertyPage(QStringLiteral("Период"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pFrame = new QGroupBox(QStringLiteral("Показать траекторию за период"), this);
    auto* pFrameLayout = new QVBoxLayout(pFrame);
    m_pickers.Create(pFrame, pFrameLayout);
    m_pRelative = new QCheckBox(QStringLiteral("Относительный временной интервал"), pFrame);
    m_pRelative->setObjectName(QStringLiteral("relative"));
    pFrameLayout->addWidget(m_pRelative);
    pLayout->addWidget(pFrame);
    auto* pRow = new QHBoxLayout;
    m_pMileage = new QPushButton(QStringLiteral("Пробег за период"), this);
    m_pMileage->setObjectName(QStringLiteral("mileage"));
    m_pRun = new QLineEdit(this);
    m_pRun->setObjectName(QStringLiteral("run"));
    m_pRun->setReadOnly(true);
    pRow->addWidget(m_pMileage);
    pRow->addWidget(m_pRun);
    pLayout->addLayout(pRow);
    pLayout->addStretch(1);
    connect(m_pMileage, &QPushButton::clicked, this, &CPeriodPg::OnMileage);
    // Only the date pickers are watched, so changing a time leaves the relative box alone. The two
    // guards ignore changes made by the program while it fills the pickers and anything that
    // happens before the page is initialised.
    for (QDateEdit* p : {m_pickers.m_pStartDate, m_pickers.m_pEndDate})
        connect(p, &QDateEdit::dateChanged, this, [this] {
            if (!m_bLoading && IsInitialised())
                OnDateChange();
        });
}

bool CPeriodPg::OnInitDialog()
{
    // A relative period is stored as offsets and is turned into real times each time the page
    // opens, so it moves along with the clock. The stored absolute times are overwritten by this.
    if (m_values.bRelative)
    {
        m_values.tPeriodStart = CGpsCondition::FromBack(m_values.nStartOffset);
        m_values.tPeriodEnd = CGpsCondition::FromBack(m_values.nEndOffset);
    }
    m_tStartDate = DateOf(m_values.tPeriodStart);
    m_tEndDate = DateOf(m_values.tPeriodEnd);
    m_tStartTime = TimeOfDayOf(m_values.tPeriodStart);
    m_tEndTime = TimeOfDayOf(m_values.tPeriodEnd);
    // Filling the pickers one by one emits dateChanged. Without the flag OnDateChange could read
    // half-filled pickers back into the members and recompute bRelative.
    m_bLoading = true;
    const bool bResult = CPropertyPage::OnInitDialog();
    m_bLoading = false;
    return bResult;
}

void CPeriodPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Check(pDX, m_pRelative, m_values.bRelative);
    m_pickers.Exchange(pDX, m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime);
}

// Ticks or clears the relative box to suit the new dates. This replaces the user's own choice,
// which holds only until the next change of date.
void CPeriodPg::OnDateChange()
{
    if (!UpdateData(true))
        return;
    // Whole calendar days back from today (a DST day must not make three days look like two).
    const CTime32 now = CTime32::GetCurrentTime();
    const QDate d0(now.GetYear(), now.GetMonth(), now.GetDay());
    const QDate dStart(m_tStartDate.GetYear(), m_tStartDate.GetMonth(), m_tStartDate.GetDay());
    const QDate dEnd(m_tEndDate.GetYear(), m_tEndDate.GetMonth(), m_tEndDate.GetDay());
    // Both dates must lie no more than two days back. With today the 10th, a start on the 8th
    // gives 2 and counts as relative, while the 7th gives 3 and does not. A date in the future
    // gives a negative count and passes.
    m_values.bRelative = dStart.daysTo(d0) <= 2 && dEnd.daysTo(d0) <= 2;
    // Writing the members back touches the date pickers too, so the flag keeps this method from
    // being entered again through their signals.
    m_bLoading = true;
    UpdateData(false);
    m_bLoading = false;
}

bool CPeriodPg::CheckPeriod()
{
    if (!UpdateData(true))
        return false;
    const CTime32 now = CTime32::GetCurrentTime();
    const QString error = CheckPeriodTimes(m_tStartDate, m_tStartTime, m_tEndDate, m_tEndTime, now,
                                           m_values.tPeriodStart, m_values.tPeriodEnd);
    if (!error.isEmpty())
    {
        ShowMessageBox(error);
        return false;
    }
    // Converts the checked times into offsets, the reverse of what OnInitDialog does. For an
    // absolute period the offsets keep their earlier values, so bRelative has to be looked at
    // before they are used.
    if (m_values.bRelative)
    {
        m_values.nStartOffset = CGpsCondition::ToBack(m_values.tPeriodStart);
        m_values.nEndOffset = CGpsCondition::ToBack(m_values.tPeriodEnd);
    }
    return true;
}

bool CPeriodPg::OnKillActive()
{
    return CPropertyPage::OnKillActive() && CheckPeriod();
}

// Runs the full check first, so the mileage is computed for what the pickers show now, not for the
// period stored when the page was opened. An invalid period shows its message and leaves the old
// result standing.
void CPeriodPg::OnMileage()
{
    if (!CheckPeriod())
        return;
    if (!m_pRover)
        return;
    // Carries the period in both forms, with bRelative as the mark between them.
    CGpsCondition condition;
    condition.tFrom = m_values.tPeriodStart;
    condition.tTo = m_values.tPeriodEnd;
    condition.nFromBack = m_values.nStartOffset;
    condition.nToBack = m_values.nEndOffset;
    condition.bRelative = m_values.bRelative ? 1 : 0;
    m_pRover->GetRun(condition, nullptr, nullptr, nullptr);
    // GetRun leaves its result in the condition. The value is scaled down by 1000 and shown with
    // one decimal: 12345 appears as "12.3".
    m_pRun->setText(QString::asprintf("%.1f", condition.dRun / 1000));
}

// ---- find dialog

CFindRoverDlg::CFindRoverDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowTitle(QStringLiteral("Поиск ТС"));
    auto* pGrid = new QGridLayout(this);
    m_pByNumber = new QRadioButton(QStringLiteral("Поиск по номеру трекера:"), this);
    m_pByNumber->setObjectName(QStringLiteral("byNumber"));
    m_pByName = new QRadioButton(QStringLiteral("Поиск по названию трекера"), this);
    m_pByName->setObjectName(QStringLiteral("byName"));
    m_pMode = new QButtonGroup(this);
    // These ids are the values that DDX_Radio exchanges with nByName, and UpdateControls compares
    // against 1, so the numbers must stay in step.
    m_pMode->addButton(m_pByNumber, 0);
    m_pMode->addButton(m_pByName, 1);
    m_pNumber = new QLineEdit(this);
    m_pNumber->setObjectName(QStringLiteral("number"));
    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("name"));
    pGrid->addWidget(m_pByNumber, 0, 0);
    pGrid->addWidget(m_pNumber, 0, 1);
    pGrid->addWidget(m_pByName, 1, 0);
    pGrid->addWidget(m_pName, 1, 1);
    auto* pButtons = new QDialogButtonBox(this);
    QPushButton* pFind = pButtons->addButton(QStringLiteral("Найти"), QDialogButtonBox::AcceptRole);
    pFind->setObjectName(QStringLiteral("btnOK"));
    pFind->setDefault(true);
    pButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btnCancel"));
    connect(pButtons, &QDialogButtonBox::accepted, this, &CFindRoverDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CFindRoverDlg::reject);
    pGrid->addWidget(pButtons, 2, 0, 1, 2);
    // The controls are read after the radio button has finished its own handling.
    for (QRadioButton* p : {m_pByNumber, m_pByName})
        connect(p, &QRadioButton::clicked, this, [this] { QTimer::singleShot(1, this, [this] { UpdateControls(); }); });
}

// The base call fills the controls from m_values and UpdateControls reads them back. In the
// opposite order the still empty controls would overwrite the values the caller had set.
bool CFindRoverDlg::OnInitDialog()
{
    const bool bResult = CDialog::OnInitDialog();
    UpdateControls();
    return bResult;
}

void CFindRoverDlg::DoDataExchange(CDataExchange* pDX)
{
    pDX->PrepareCtrl(m_pNumber);
    // The number is exchanged by hand because reading goes through ReadLeadingInt; the other
    // branch has to stay its counterpart so that a refresh shows the stored number.
    if (pDX->m_bSaveAndValidate)
        m_values.nNumber = ReadLeadingInt(m_pNumber->text());
    else
        m_pNumber->setText(QString::number(m_values.nNumber));
    DDX_Radio(pDX, m_pMode, m_values.nByName);
    DDX_Text(pDX, m_pName, m_values.strName);
}

// Reads all controls, so text typed in the other field is kept in m_values while the mode changes.
void CFindRoverDlg::UpdateControls()
{
    UpdateData(true);
    const bool bByName = m_values.nByName == 1;
    // Enabling comes before setFocus, because a disabled widget does not take the focus.
    m_pNumber->setEnabled(!bByName);
    m_pName->setEnabled(bByName);
    (bByName ? m_pName : m_pNumber)->setFocus();
}

// ---- recalculation period

CRecalcPeriodDlg::CRecalcPeriodDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowTitle(QStringLiteral("Уточнение тракторий"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pText = new QLabel(QStringLiteral("Новые данные для карты загружены и подготовлены к установке. Установка может "
                                            "занять несколько минут. В процессе установки будут уточняться и "
                                            "пересчитываться траектории транспортных средств."),
                             this);
    pText->setWordWrap(true);
    pLayout->addWidget(pText);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(new QLabel(QStringLiteral("Пересчитать траектории за"), this));
    m_pPeriod = new QComboBox(this);
    m_pPeriod->setObjectName(QStringLiteral("period"));
    pRow->addWidget(m_pPeriod);
    pLayout->addLayout(pRow);
    auto* pNote = new QLabel(QStringLiteral(" Чем больше период времени, за который будут пересчитываться траектории, тем "
                                            "дольше будет продолжаться пересчет."),
                             this);
    pNote->setWordWrap(true);
    pLayout->addWidget(pNote);
    auto* pButtons = new QDialogButtonBox(this);
    QPushButton* pOk = pButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    pOk->setObjectName(QStringLiteral("btnOK"));
    m_pCancel = pButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    m_pCancel->setObjectName(QStringLiteral("btnCancel"));
    // Stays disabled until OnInitDialog applies m_bCancelAllowed.
    m_pCancel->setEnabled(false);
    connect(pButtons, &QDialogButtonBox::accepted, this, &CRecalcPeriodDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CRecalcPeriodDlg::reject);
    pLayout->addWidget(pButtons);
}

bool CRecalcPeriodDlg::OnInitDialog()
{
    const bool bResult = CDialog::OnInitDialog();
    m_pPeriod->clear();
    // OnOK reads the number of days back out of these texts, so an entry has to begin with its
    // number; the last one has none and stands for no limit.
    for (const char* psz : {"1 день", "2 дня", "3 дня", "4 дня", "5 дней", "6 дней", "7 дней", "10 дней", "14 дней",
                            "30 дней", "все время"})
        m_pPeriod->addItem(QString::fromUtf8(psz));
    // The index counts from 0, so 6 preselects "7 дней". Inserting an entry above it would shift
    // the default.
    m_pPeriod->setCurrentIndex(6);
    m_pCancel->setEnabled(m_bCancelAllowed);
    return bResult;
}

// "10 дней" gives 10. An entry without a leading number gives 0 and is stored as 1000, so m_nDays
// is positive after OK.
void CRecalcPeriodDlg::OnOK()
{
    int nDays = ReadLeadingInt(m_pPeriod->currentText());
    if (nDays < 0)
        nDays = 0;
    if (nDays == 0)
        nDays = 1000;  // "все время"
    m_nDays = nDays;
    // m_nDays is stored before the dialog ends, since the caller reads it through GetDays as soon
    // as DoModal returns.
    EndDialog(IDOK);
}

void InstallRecalcPeriodHook(CAppHooks& hooks)
{
    // Each call opens a dialog of its own and blocks until it closes. Any ending other than OK
    // yields 7, the same as the preselected entry, so the caller receives a usable number of days
    // either way.
    hooks.fnRecalcPeriod = [] {
        CRecalcPeriodDlg dlg;
        if (dlg.DoModal() != IDOK)
            return 7;
        return int(dlg.GetDays());
    };
}
