#pragma once
// The one page of the report sheet "Формирование отчета": the vehicles to report on, ticked in a
// tree of all vehicle groups, one of five report kinds with its options, and the period. The
// caller fills the inputs before the sheet runs and reads the outputs after OK.
//
//     CPropertySheet sheet(QStringLiteral("Формирование отчета"), pPanel);
//     CReportSelectPg page;
//     page.m_pDb = pDb;
//     page.m_nPreselRoverId = ...;       // or m_nPreselGroupId; neither: the vehicles on the map
//     page.m_dSpeedLimit = ...;
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... page.m_nReportKind, page.m_aRovers, page.m_tPeriodStart ...
//
// A caller that presets the period fields clears m_bResetPeriod, else they become today.

#include "core/Time32.h"
#include "dialogs/PropertySheet.h"

#include <vector>

class CGpsDb;
class CGpsRoverInfo;
class CTreeCtrlEx;
class CTreeCursor;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QRadioButton;

// The report kinds, in the order of the page's radio buttons.
enum : int {
    REPORT_DETAILED = 0,
    REPORT_SUMMARY = 1,
    REPORT_CTRLPT_VISITS = 2,
    REPORT_SPEED_EXCEEDING = 3,
    REPORT_EVENTS = 4,
};

class CReportSelectPg : public CPropertyPage
{
    Q_OBJECT
public:
    CReportSelectPg();
    ~CReportSelectPg() override;

    // Inputs and outputs.
    int m_nReportKind = REPORT_DETAILED;
    double m_dSpeedLimit = 0.0;    // km/h
    bool m_bUseRoverLimits = true;
    // Only the date part of the date pickers and the time part of the time pickers count.
    CTime32 m_tStartDate, m_tEndDate, m_tStartTime, m_tEndTime;
    // Inputs.
    int m_nPreselGroupId = 0;
    int m_nPreselRoverId = 0;
    bool m_bResetPeriod = true;   // the period becomes today 00:00:00 .. 23:59:59
    int m_nSelNodeKind = -1;      // kind of the panel's selected node (not read by the page)
    CGpsDb* m_pDb = nullptr;
    // Outputs: the period checked, today 23:59:59 minus its start and minus its end, and the
    // ticked vehicles in tree order.
    CTime32 m_tPeriodStart, m_tPeriodEnd;
    int m_nStartOffset = 0;
    int m_nEndOffset = 0;
    std::vector<CGpsRoverInfo*> m_aRovers;
    bool m_bDetailsByDay = true;
    bool m_bRouteAnalysis = false;
    bool m_bPowerEvents = true;
    bool m_bTrackingEvents = true;
    bool m_bIgnitionEvents = false;

    // The event groups of the events report (power 1, tracking loss 2, ignition 4).
    int GetEventGroups() const;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

    CTreeCtrlEx* GetTree() const { return m_pTree; }
    // A click at a point of the tree's viewport; true when it hit a check box (the page did
    // the ticking).
    bool OnTreeClick(const QPoint& pt);
    void CollectCheckedVehicles();
    void UpdateKindControls();
    bool CheckPeriod();

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // 1: after a radio click and once after the start, reads the controls back and enables the
    // kind's options; 2: after a tree click, collects the ticked vehicles.
    void StartTimer(int nId);
    void OnTimer(int nId);
    void SetCheckFromChildren(const CTreeCursor& parent);

    CTreeCtrlEx* m_pTree;
    QButtonGroup* m_pKinds;
    QRadioButton* m_pDetailed;
    QRadioButton* m_pSummary;
    QRadioButton* m_pVisits;
    QRadioButton* m_pSpeeding;
    QRadioButton* m_pEvents;
    QLineEdit* m_pSpeedLimit;
    QCheckBox* m_pUseRoverLimits;
    QCheckBox* m_pDetailsByDay;
    QCheckBox* m_pRouteAnalysis;
    QCheckBox* m_pPowerEvents;
    QCheckBox* m_pTrackingEvents;
    QCheckBox* m_pIgnitionEvents;
    QDateTimeEdit* m_pStartDate;
    QDateTimeEdit* m_pStartTime;
    QDateTimeEdit* m_pEndDate;
    QDateTimeEdit* m_pEndTime;
};
