#include "RoverRepFuelPg.h"

#include "QelPlot.h"

#include <QVBoxLayout>

CRoverRepFuelPg::CRoverRepFuelPg(QWidget* pParent) : CPropertyPage(QStringLiteral("Скорость/Топливо"), pParent)
{
    m_pChart = new CQelPlot(this);
    m_pChart->setObjectName(QStringLiteral("FuelChart"));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(1, 1, 2, 2);
    pLayout->addWidget(m_pChart);
}

CRoverRepFuelPg::~CRoverRepFuelPg() = default;

void CRoverRepFuelPg::BuildChart(const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsNode*)
{
    m_vehicleItem = vehicleItem;
    m_historyItem = historyItem;
    m_pChart->RemoveAll();
}
