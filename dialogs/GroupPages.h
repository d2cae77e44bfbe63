#pragma once
// The small pages and dialogs with which the tree panel names groups, asks for a period and
// finds a vehicle, and with which the application asks how far back trajectories are to be
// recalculated. Data holders: the owner fills the fields, runs the sheet or dialog modally and
// uses the fields after OK.
//
//     CPropertySheet sheet(QStringLiteral("История перемещений"));
//     CPeriodPg period;
//     period.m_pRover = pRover; period.m_bRelative = TRUE; period.m_nStartOffset = 86399;
//     sheet.AddPage(&period);
//     if (sheet.DoModal() == IDOK) ... period.m_tPeriodStart, m_tPeriodEnd, the offsets ...
//
// Periods are entered as two date pickers and two time pickers; CheckPeriod turns them into a
// start and an end and refuses an end before the start or after the next local midnight.

#include "core/Time32.h"
#include "dialogs/Dialog.h"
#include "dialogs/PropertySheet.h"

#include <QString>
#include <cstdint>

class COrvoApp;
class CGpsDb;
class CGpsCondition;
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

// The four pickers of a period ("Начиная с" ... "до"), built into a page.
struct CPeriodPickers
{
    // Adds the pickers (date 1014 / 1016, time 1015 / 1017) to pParent's layout pLayout.
    void Create(QWidget* pParent, class QBoxLayout* pLayout);
    void Exchange(CDataExchange* pDX, CTime32& tStartDate, CTime32& tEndDate, CTime32& tStartTime, CTime32& tEndTime);
    void SetEnabled(bool bEnable);

    QDateEdit* m_pStartDate = nullptr;  // 1014
    QTimeEdit* m_pStartTime = nullptr;  // 1015
    QDateEdit* m_pEndDate = nullptr;    // 1016
    QTimeEdit* m_pEndTime = nullptr;    // 1017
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
    CNewGroupPg();
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

    QString m_strName;
    QString m_strExplanation;

    QLineEdit* m_pName;     // 1003
    QLabel* m_pExplanation; // 1038
};

class CGroupNamePg : public CPropertyPage
{
    Q_OBJECT
public:
    CGroupNamePg();
    void DoDataExchange(CDataExchange* pDX) override;

    QString m_strName;
    QLineEdit* m_pName;  // 1036
};

class CGroupRunPg : public CPropertyPage
{
    Q_OBJECT
public:
    CGroupRunPg();
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    bool CheckPeriod();

    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;
    CGpsFirmInfo* m_pGroup = nullptr;
    CTime32 m_tPeriodStart = 0;
    CTime32 m_tPeriodEnd = 0;
    int32_t m_nStartOffset = 0;
    int32_t m_nEndOffset = 0;

    QTableWidget* m_pList;  // 1033
    CPeriodPickers m_pickers;
};

class CPeriodPg : public CPropertyPage
{
    Q_OBJECT
public:
    CPeriodPg();
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    bool CheckPeriod();
    void OnDateChange();
    void OnMileage();

    bool m_bRelative = false;
    CTime32 m_tStartDate = 0, m_tEndDate = 0, m_tStartTime = 0, m_tEndTime = 0;
    CTime32 m_tPeriodStart = 0;
    CTime32 m_tPeriodEnd = 0;
    int32_t m_nStartOffset = 0;
    int32_t m_nEndOffset = 0;
    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;
    CGpsCondition* m_pCondition = nullptr;

    QCheckBox* m_pRelative;   // 1019
    QPushButton* m_pMileage;  // 1022
    QLineEdit* m_pRun;        // 1021
    CPeriodPickers m_pickers;

private:
    bool m_bLoading = false;
};

class CFindRoverDlg : public CDialog
{
    Q_OBJECT
public:
    explicit CFindRoverDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void UpdateControls();

    int32_t m_nNumber = 0;
    int m_nByName = 0;  // 0 by number, 1 by name
    QString m_strName;

    QLineEdit* m_pNumber;      // 1047
    QLineEdit* m_pName;        // 1048
    QRadioButton* m_pByNumber; // 1136
    QRadioButton* m_pByName;   // 1137
    QButtonGroup* m_pMode;
};

class CRecalcPeriodDlg : public CDialog
{
    Q_OBJECT
public:
    explicit CRecalcPeriodDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;

    int32_t m_nDays = 7;
    bool m_bCancelAllowed = false;

    QComboBox* m_pPeriod;     // 1027
    QPushButton* m_pCancel;   // "Отмена"
};

// Sets the application's question for the recalculation period: CRecalcPeriodDlg (the days;
// 7 when it was not confirmed).
void InstallRecalcPeriodHook(COrvoApp& app);
