#pragma once
// The report pane's second page, "Скорость/Топливо": the chart of the vehicle's speed and one
// chosen quantity. For now it holds the chart control and starts every build empty.

#include "dialogs/PropertySheet.h"
#include "ui/TreeCursor.h"

class CDetailReportDlg;
class CGpsNode;
class CQelPlot;

class CRoverRepFuelPg : public CPropertyPage
{
    Q_OBJECT
public:
    explicit CRoverRepFuelPg(QWidget* pParent = nullptr);
    ~CRoverRepFuelPg() override;

    // Rebuilds the whole chart for the vehicle's shown history.
    void BuildChart(const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsNode* pHistory);

    CQelPlot* GetChart() const { return m_pChart; }

    // The pane: its quantity combo and show-speed flag choose what is drawn.
    CDetailReportDlg* m_pOwner = nullptr;
    CTreeCursor m_vehicleItem;
    CTreeCursor m_historyItem;

private:
    CQelPlot* m_pChart;
};
