#pragma once
// The small pages and dialogs with which the tree panel names groups, asks for a period and
// finds a vehicle, and with which the application asks how far back trajectories are to be
// recalculated. The owner hands over the Values, runs the sheet or dialog modally and takes them
// back after OK.
//
//     CPropertySheet sheet(QStringLiteral("История перемещений"));
//     CPeriodPg period;
//     CPeriodPg::Values values; values.bRelative = true; values.nStartOffset = 86399;
//     period.SetRover(pRover); period.SetValues(values);
//     sheet.AddPage(&period);
//     if (sheet.DoModal() == IDOK) ... period.GetValues(): the start, the end, the offsets ...
//
// Periods are entered as two date pickers and two time pickers; CheckPeriod turns them into a
// start and an end and refuses an end before the start or after the next local midnight.

#include "core/Time32.h"
#include "dialogs/Dialog.h"
#include "dialogs/PropertySheet.h"

#include <QString>
#include <cstdint>

struct CAppHooks;
class CGpsFirmInfo;
class CGpsRoverInfo;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimeEdit;
class QWidget;

// The four pickers of a period ("Начиная с" ... "до"), built into a page and kept by it.
struct CPeriodPickers
{
    // Adds the pickers ("startDate", "startTime", "endDate", "endTime") to pParent's layout pLayout.
    void Create(QWidget* pParent, class QBoxLayout* pLayout);
    void Exchange(CDataExchange* pDX, CTime32& tStartDate, CTime32& tEndDate, CTime32& tStartTime, CTime32& tEndTime);
    void SetEnabled(bool bEnable);

    QDateEdit* m_pStartDate = nullptr;
    QTimeEdit* m_pStartTime = nullptr;
    QDateEdit* m_pEndDate = nullptr;
    QTimeEdit* m_pEndTime = nullptr;
};

// The period check shared by the period pages: the start from the start date's day and the start
// time's time of day (local time), the end likewise. Fills tStart and tEnd and answers an empty
// text, or the message of the refusal. now: the current time.
QString CheckPeriodTimes(CTime32 tStartDate, CTime32 tStartTime, CTime32 tEndDate, CTime32 tEndTime, CTime32 now,
                         CTime32& tStart, CTime32& tEnd);
// The last second of now's local day (the next local midnight less one second).
CTime32 EndOfToday(CTime32 now);
// The date pickers' and time pickers' values for a period: the day at 00:00:00, and 1 January
// 2000 at the time of day.
CTime32 DateOf(CTime32 t);
CTime32 TimeOfDayOf(CTime32 t);

class CNewGroupPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        QString strName;
        // What the page tells above the name; the vehicle groups' by default.
        QString strExplanation = QStringLiteral(
            "Для удобства отслеживания перемещений транспотртных средств их удобно объединять в группы. Сейчас вы "
            "собираетесь создать такую группу. Укажите ее название. ");
    };

    CNewGroupPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    Values m_values;

    QLineEdit* m_pName;
    QLabel* m_pExplanation;
};

class CGroupNamePg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        QString strName;
    };

    CGroupNamePg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    void DoDataExchange(CDataExchange* pDX) override;

private:
    Values m_values;

    QLineEdit* m_pName;
};

// A period as the period pages give it back: start and end, and for a relative period the
// seconds back from the end of today.
struct CPeriodValues
{
    bool bRelative = false;
    CTime32 tPeriodStart = 0;
    CTime32 tPeriodEnd = 0;
    int32_t nStartOffset = 0;
    int32_t nEndOffset = 0;
};

class CGroupRunPg : public CPropertyPage
{
    Q_OBJECT
public:
    // The period entered (never relative; today when the page opens).
    using Values = CPeriodValues;

    CGroupRunPg();

    const Values& GetValues() const { return m_values; }
    // The group whose vehicles are listed.
    void SetGroup(CGpsFirmInfo* pGroup) { m_pGroup = pGroup; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    bool CheckPeriod();

    Values m_values;
    CGpsFirmInfo* m_pGroup = nullptr;
    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;

    QTableWidget* m_pList;
    CPeriodPickers m_pickers;
};

class CPeriodPg : public CPropertyPage
{
    Q_OBJECT
public:
    // A relative period is shown from its offsets.
    using Values = CPeriodValues;

    CPeriodPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The vehicle whose mileage the button reads (null: the button does nothing).
    void SetRover(CGpsRoverInfo* pRover) { m_pRover = pRover; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    bool CheckPeriod();
    void OnDateChange();
    void OnMileage();

    Values m_values;
    CGpsRoverInfo* m_pRover = nullptr;
    CTime32 m_tStartDate = 0, m_tEndDate = 0, m_tStartTime = 0, m_tEndTime = 0;
    bool m_bLoading = false;

    QCheckBox* m_pRelative;
    QPushButton* m_pMileage;
    QLineEdit* m_pRun;
    CPeriodPickers m_pickers;
};

class CFindRoverDlg : public CDialog
{
    Q_OBJECT
public:
    struct Values
    {
        int32_t nNumber = 0;
        int nByName = 0;  // 0 by number, 1 by name
        QString strName;
    };

    explicit CFindRoverDlg(QWidget* pParent = nullptr);

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

private:
    void UpdateControls();

    Values m_values;

    QLineEdit* m_pNumber;
    QLineEdit* m_pName;
    QRadioButton* m_pByNumber;
    QRadioButton* m_pByName;
    QButtonGroup* m_pMode;
};

class CRecalcPeriodDlg : public CDialog
{
    Q_OBJECT
public:
    explicit CRecalcPeriodDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;

    // Whether Отмена may be pressed (else only OK, Esc or the close box end the dialog).
    void SetCancelAllowed(bool bAllowed) { m_bCancelAllowed = bAllowed; }
    // After IDOK: the days to recalculate (1000 for all the time); 7 before.
    int32_t GetDays() const { return m_nDays; }

private:
    int32_t m_nDays = 7;
    bool m_bCancelAllowed = false;

    QComboBox* m_pPeriod;
    QPushButton* m_pCancel;
};

// Sets the shell's question for the recalculation period: CRecalcPeriodDlg (the days; 7 when it
// was not confirmed).
void InstallRecalcPeriodHook(CAppHooks& hooks);
