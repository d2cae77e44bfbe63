#pragma once
// The one page of the report sheet "Формирование отчета": the vehicles to report on, ticked in a
// tree of all vehicle groups, one of five report kinds with its options, and the period. The
// caller sets the inputs of its Values before the sheet runs and reads the outputs after OK.
//
//     CPropertySheet sheet(QStringLiteral("Формирование отчета"), pPanel);
//     CReportSelectPg page;
//     page.SetDb(pDb);
//     CReportSelectPg::Values values;
//     values.nPreselRoverId = ...;       // or nPreselGroupId; neither: the vehicles on the map
//     values.dSpeedLimit = ...;
//     page.SetValues(values);
//     sheet.AddPage(&page);
//     if (sheet.DoModal() == IDOK) ... page.GetValues(): nReportKind, aRovers, tPeriodStart ...
//
// A caller that presets the period fields clears bResetPeriod, else they become today.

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
    struct Values
    {
        // Inputs and outputs.
        int nReportKind = REPORT_DETAILED;
        double dSpeedLimit = 0.0;  // km/h
        bool bUseRoverLimits = true;
        // Only the date part of the date pickers and the time part of the time pickers count.
        CTime32 tStartDate, tEndDate, tStartTime, tEndTime;
        bool bDetailsByDay = true;
        bool bRouteAnalysis = false;
        bool bPowerEvents = true;
        bool bTrackingEvents = true;
        bool bIgnitionEvents = false;
        // Inputs.
        int nPreselGroupId = 0;
        int nPreselRoverId = 0;
        bool bResetPeriod = true;  // the period becomes today 00:00:00 .. 23:59:59
        int nSelNodeKind = -1;     // kind of the panel's selected node (not read by the page)
        // Outputs: the period checked, today 23:59:59 minus its start and minus its end, and the
        // ticked vehicles in tree order.
        CTime32 tPeriodStart, tPeriodEnd;
        int nStartOffset = 0;
        int nEndOffset = 0;
        std::vector<CGpsRoverInfo*> aRovers;

        // The event groups of the events report (power 1, tracking loss 2, ignition 4).
        int GetEventGroups() const;
    };

    CReportSelectPg();
    ~CReportSelectPg() override;

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The database whose vehicle groups the tree lists.
    void SetDb(CGpsDb* pDb) { m_pDb = pDb; }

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

    Values m_values;
    CGpsDb* m_pDb = nullptr;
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
