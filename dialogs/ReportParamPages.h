#pragma once
// The parameter pages of two reports: the control-point visits ("Параметры": a period, a
// tree of vehicles and trackers or of control points, the minimum stay) and the trajectory-break
// search ("Параметры поиска разрывов траекторий"). Both end with the period check of the period
// pages.
//
//     CPropertySheet sheet(QStringLiteral("Прохождение контрольной точки"));
//     CCtrlPtRepPg page;
//     page.SetDb(pDb);
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... page.GetValues(): the vehicles ticked, the period and its
//                                      offsets, the minimum stay, the output ...
//
// The tree's check boxes follow their own click rules: a click checks an unchecked item and
// unchecks a checked or partly checked one; a root or a group passes its check down, a vehicle
// or a control point recomputes its parent. Tracker groups follow the vehicle groups' rules.

#include "core/Time32.h"
#include "dialogs/GroupPages.h"
#include "dialogs/PropertySheet.h"
#include "ui/TreeCursor.h"

#include <vector>

class CGpsAbstractControl;
class CGpsDb;
class CGpsRoverInfo;
class CGpsTreeDelegate;
class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

class CCtrlPtRepPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        int nMode = 0;  // 0 vehicles and trackers, 1 control points
        // The period opens as today, else as tPeriodStart .. tPeriodEnd.
        bool bUseToday = true;
        CTime32 tPeriodStart = 0, tPeriodEnd = 0;
        int32_t nStartOffset = 0;
        int32_t nEndOffset = 0;
        int nOutput = 0;  // 0 Excel, 1 browser (disabled)
        int nMinStay = 0;  // minutes
        // After OK: what was ticked in the tree (mode 0: vehicles and trackers, 1: control points).
        std::vector<CGpsRoverInfo*> aRovers;
        std::vector<CGpsAbstractControl*> aControls;
    };

    CCtrlPtRepPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The database whose groups the tree shows.
    void SetDb(CGpsDb* pGpsDb) { m_pGpsDb = pGpsDb; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void FillTree();
    // A click on an item's check box (the tree's own stepping is not used).
    void OnCheckClick(QTreeWidgetItem* hItem);

    Values m_values;
    CGpsDb* m_pGpsDb = nullptr;
    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;
    CTreeCursor m_hRoverRoot, m_hPhoneRoot;

    CTreeCtrlEx* m_pTree;
    QLabel* m_pTreeLabel;
    QRadioButton* m_pExcel;
    QRadioButton* m_pBrowser;
    QButtonGroup* m_pOutput;
    QLineEdit* m_pMinStay;
    CPeriodPickers m_pickers;
    CGpsTreeDelegate* m_pDelegate;
};

class CTrajBreakParamsPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        double dAvgSpeed = 0;     // km/h
        double dMinDuration = 0;  // minutes
        double dMaxSpeed = 0;
        bool bWholeTime = true;
        int nReportKind = -1;  // 0 detailed, 1 brief
        // Today when the page is made.
        CTime32 tPeriodStart = 0, tPeriodEnd = 0;
    };

    CTrajBreakParamsPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    void UpdatePickers();

    Values m_values;
    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;

    QLineEdit* m_pAvgSpeed;
    QLineEdit* m_pMinDuration;
    QLineEdit* m_pMaxSpeed;
    QCheckBox* m_pWholeTime;
    QRadioButton* m_pDetailed;
    QRadioButton* m_pBrief;
    QButtonGroup* m_pKind;
    CPeriodPickers m_pickers;
};
