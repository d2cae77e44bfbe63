#pragma once
// The report pane's second page, "Скорость/Топливо": the chart of the vehicle's speed (while the
// pane's speed box is set) and one chosen quantity over time: the fuel level with its refuels
// and drains, a consumption counter, temperatures, engine speeds, axle loads, engine hours or the
// crane boom; shaded intervals and event flags show power, ignition or boom states. A click in
// the chart marks the vehicle's track at the clicked time and brings it into view. UI thread
// only.
//
// The chart is built by the static builders below from the vehicle's track and settings; they
// fill the chart's lists and axes and need neither the page nor a shown window
// (RoverRepFuelChart.cpp). The page only takes the pane's choice and shows the result.

#include "core/Time32.h"
#include "dialogs/PropertySheet.h"
#include "reports/ReportSubject.h"

#include <QPointer>
#include <cstdint>
#include <vector>

class CGpsDlg;
class CGpsRoverInfo;
class CQelPlot;
class CRoverTrack;

class CRoverRepFuelPg : public CPropertyPage
{
    Q_OBJECT
public:
    static constexpr int c_nXTickLimit = 12;  // the most tick intervals of the time axis
    static constexpr int c_nYTicks = 5;       // tick intervals of every vertical axis

    // The times the speed, fuel and state records cover; empty (earliest after latest) until
    // one of them widens it.
    struct CTimeRange
    {
        CTime32 tEarliest{INT32_MAX};
        CTime32 tLatest{CTime32(1999, 1, 1, 0, 0, 0)};

        bool IsEmpty() const { return tLatest < tEarliest; }
        void Widen(CTime32 t)
        {
            if (t < tEarliest)
                tEarliest = t;
            if (tLatest < t)
                tLatest = t;
        }
    };
    // The time axis: its ends and tick intervals.
    struct CXRange
    {
        CTime32 tMin;
        CTime32 tMax;
        int nTicks = 1;
        bool operator==(const CXRange&) const = default;
    };
    // What the pane chose.
    struct CChoice
    {
        int nQuantity = -1;               // the combo's code: 0 fuel samples, else a record kind
        bool bShowSpeed = true;
        std::vector<int> aSensorKinds;    // the record kinds met in the history
        CTime32 tNow;                     // "today" of a chart that nothing placed in time
    };

    explicit CRoverRepFuelPg(QWidget* pParent = nullptr);
    ~CRoverRepFuelPg() override;

    // Rebuilds the whole chart for the subject's loaded history with the pane's choice; a vehicle
    // without a map object leaves the chart empty.
    void BuildChart(const CReportSubject& subject, const CChoice& choice);

    CQelPlot* GetChart() const { return m_pChart; }

    bool OnInitDialog() override;
    // Clears the click markers of the map object and the chart.
    bool OnKillActive() override;
    // A click at the chart's last clicked time: the track's nearest fix is marked and brought
    // into view and the chart gets its marker line. 1 while there is no map object or map view
    // (nothing changes), else 0, also when no fix lies within 30 days (nothing changes).
    int OnChartClick();

    // ---- the builders (RoverRepFuelChart.cpp)

    // The whole chart after the chart's contents were removed: the speed, the chosen quantity,
    // the states, the time axis and the zoom limits. The vehicle's record stays as it is.
    static void BuildChartModel(CQelPlot& chart, const CRoverTrack& track, const CGpsRoverInfo& rover,
                                const CChoice& choice);
    // Curve 1 from the fixes; the primary axis from 0 to the speed's top.
    static void AddSpeedCurve(CQelPlot& chart, const CRoverTrack& track, CTimeRange& range, int nYTicks);
    // Curves 2 to 4 from the fuel series of the code (0, fuel sensor or consumption), the fault
    // inscription and the fuel axis; nothing for a series of one sample or none.
    static void AddFuelCurves(CQelPlot& chart, const CRoverTrack& track, const CGpsRoverInfo& rover, int nCode,
                              bool bSecondary, CTimeRange& range, int nYTicks);
    static void AddTemperatureCurves(CQelPlot& chart, const CRoverTrack& track, const std::vector<int>& aKinds,
                                     bool bSecondary, int nYTicks);
    static void AddRpmCurves(CQelPlot& chart, const CRoverTrack& track, const std::vector<int>& aKinds,
                             bool bSecondary, int nYTicks);
    static void AddAxleLoadCurves(CQelPlot& chart, const CRoverTrack& track, const std::vector<int>& aKinds,
                                  bool bSecondary, int nYTicks);
    static void AddEngineHoursCurve(CQelPlot& chart, const CRoverTrack& track, int32_t nCorrection, bool bSecondary,
                                    int nYTicks);
    // Power and ignition areas and the power events; the quantity chooses the ignition channel.
    static void AddPowerStates(CQelPlot& chart, const CRoverTrack& track, int nQuantity, CTimeRange& range);
    // Boom-on areas and boom events; they leave the time range alone.
    static void AddCraneBoomStates(CQelPlot& chart, const CRoverTrack& track);

    // The ladders and ranges the builders use.
    // The fuel axis's top: the first of 25 .. 2500 above the highest level rounded up, else 2500.
    static double FuelAxisTop(double dHighest);
    // The speed axis's top: ceil((highest / 20 + 1) x 20), raised to the first of 25 .. 300 that
    // reaches it.
    static double SpeedAxisTop(double dHighest);
    // The first step and g for which -g x step .. (ticks - g) x step holds floor(low) ..
    // ceil(high); else floor(low) .. ceil(high).
    static void NiceRange(double dLow, double dHigh, const std::vector<double>& aSteps, int nTicks, double& dMin,
                          double& dMax);
    // The time axis over the range; an empty range stands for today from 00:00 to 12:00.
    static CXRange CalcXRange(const CTimeRange& range, CTime32 tNow, int nTickLimit);

    // The tree panel whose map view the clicks move (null: the one whose tree holds the history's
    // item, else the application's).
    void SetPanel(CGpsDlg* pPanel);

private:
    CGpsDlg* Panel() const;

    QPointer<CGpsDlg> m_pPanel;
    CReportSubject m_subject;  // of the last build
    CQelPlot* m_pChart;
};
