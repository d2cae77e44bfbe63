#pragma once
// The parameter pages of two reports: the control-point visits ("Параметры": a period, a
// tree of vehicles and trackers or of control points, the minimum stay) and the trajectory-break
// search ("Параметры поиска разрывов траекторий"). Both end with the period check of the period
// pages.
//
//     CPropertySheet sheet(QStringLiteral("Прохождение контрольной точки"));
//     CCtrlPtRepPg page;
//     page.m_nMode = 0; page.m_pGpsDb = pDb;
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... page.m_aRovers, m_tPeriodStart, m_tPeriodEnd, the offsets,
//                                      m_nMinStay, m_nOutput ...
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
    CCtrlPtRepPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    // A click on an item's check box (the tree's own stepping is not used).
    void OnCheckClick(QTreeWidgetItem* hItem);

    int m_nMode = 0;  // 0 vehicles and trackers, 1 control points
    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;
    int m_nOutput = 0;  // 0 Excel, 1 browser (disabled)
    int m_nMinStay = 0;  // minutes
    CTime32 m_tPeriodStart, m_tPeriodEnd;
    int32_t m_nStartOffset = 0;
    int32_t m_nEndOffset = 0;
    bool m_bUseToday = true;
    CGpsDb* m_pGpsDb = nullptr;
    CTreeCursor m_hRoverRoot, m_hPhoneRoot;
    std::vector<CGpsRoverInfo*> m_aRovers;
    std::vector<CGpsAbstractControl*> m_aControls;

    CTreeCtrlEx* m_pTree;      // 1048
    QLabel* m_pTreeLabel;      // 1052
    QRadioButton* m_pExcel;    // 1049
    QRadioButton* m_pBrowser;  // 1050
    QButtonGroup* m_pOutput;
    QLineEdit* m_pMinStay;     // 1051
    CPeriodPickers m_pickers;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void FillTree();
    CGpsTreeDelegate* m_pDelegate;
};

class CTrajBreakParamsPg : public CPropertyPage
{
    Q_OBJECT
public:
    CTrajBreakParamsPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    void UpdatePickers();

    double m_dAvgSpeed = 0;      // km/h
    double m_dMinDuration = 0;   // minutes
    double m_dMaxSpeed = 0;
    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;
    bool m_bWholeTime = true;
    int m_nReportKind = -1;  // 0 detailed, 1 brief
    CTime32 m_tPeriodStart, m_tPeriodEnd;

    QLineEdit* m_pAvgSpeed;     // 1057
    QLineEdit* m_pMinDuration;  // 1051
    QLineEdit* m_pMaxSpeed;     // 1055
    QCheckBox* m_pWholeTime;    // 1058
    QRadioButton* m_pDetailed;  // 1062
    QRadioButton* m_pBrief;     // 1063
    QButtonGroup* m_pKind;
    CPeriodPickers m_pickers;
};
