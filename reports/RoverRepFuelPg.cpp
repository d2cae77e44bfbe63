/*
 * Hosts the chart page and links it with the map. BuildChart keeps the subject and has
 * BuildChartModel fill the chart; a click on the chart then goes back through that subject to mark
 * the fix on the map and the time on the chart. Leaving the page clears the markers on both sides.
 * The track and map object are fetched from the subject at each use, not stored here.
 */
#include "RoverRepFuelPg.h"

#include "QelPlot.h"

#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "overlays/OverlayMapView.h"
#include "overlays/VisGpsRover.h"
#include "shell/GpsDlg.h"
#include "shell/AppServices.h"

#include <QVBoxLayout>

namespace {

constexpr COLORREF c_crClickMarker = 0x0000FF;
constexpr int c_nClickMarker = 1;
// A fix closer than this to the view's edges (map units) is shown without moving the view.
constexpr int32_t c_nKeepViewBox = 2000;

// The 64-bit sums keep x + width from overflowing near the int32_t limits; touching edges count as
// inside.
bool Contains(const CMapRect& outer, int64_t x, int64_t y, int64_t w, int64_t h)
{
    return outer.x <= x && x + w <= int64_t(outer.x) + outer.width && outer.y <= y &&
           y + h <= int64_t(outer.y) + outer.height;
}

} // namespace

CRoverRepFuelPg::CRoverRepFuelPg(QWidget* pParent) : CPropertyPage(QStringLiteral("Скорость/Топливо"), pParent)
{
    m_pChart = new CQelPlot(this);
    m_pChart->setObjectName(QStringLiteral("FuelChart"));
    // The chart at (1, 1), three pixels narrower and lower than the page.
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(1, 1, 2, 2);
    pLayout->addWidget(m_pChart);
    connect(m_pChart, &CQelPlot::PointClicked, this, [this] { OnChartClick(); });
}

CRoverRepFuelPg::~CRoverRepFuelPg() = default;

void CRoverRepFuelPg::SetPanel(CGpsDlg* pPanel)
{
    m_pPanel = pPanel;
}

CGpsDlg* CRoverRepFuelPg::Panel() const
{
    // The panel that was set wins, then the one found among the parents of the history item's
    // tree, then the application's.
    if (m_pPanel)
        return m_pPanel.data();
    for (QObject* p = m_subject.HistoryItem().GetTree(); p; p = p->parent())
        if (auto* pPanel = qobject_cast<CGpsDlg*>(p))
            return pPanel;
    return m_pServices ? m_pServices->GetGpsDlg() : nullptr;
}

bool CRoverRepFuelPg::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_pChart->RecalcLayout(true, true, true);
    m_pChart->SetAxisTitle(true, QStringLiteral("Время"), false);
    m_pChart->SetAxisTitle(false, QStringLiteral("Скорость [км/ч]"), false);
    m_pChart->SetAxisTitle(false, QStringLiteral("Уровень топлива [литры]"), true);
    m_pChart->m_xAxis.m_nLabelKind = 2;  // time of day, the date below
    m_pChart->m_yAxis.m_nLabelKind = 4;  // whole numbers
    return true;
}

void CRoverRepFuelPg::BuildChart(const CReportSubject& subject, const CChoice& choice)
{
    m_pChart->RemoveAll();
    // Kept even when the subject is incomplete, so later clicks do not act on the previous
    // vehicle.
    m_subject = subject;
    if (!subject.MapObject() || !subject.Track())
    {
        m_pChart->Invalidate();
        return;
    }
    BuildChartModel(*m_pChart, *subject.Track(), *subject.Rover(), choice);
    if (m_pChart->isVisible())
        m_pChart->repaint();
}

int CRoverRepFuelPg::OnChartClick()
{
    const CTime32 t = QelTimeOf(m_pChart->m_ptClicked.x);
    CVisGpsRover* pObject = m_subject.MapObject();
    CGpsDlg* pPanel = pObject ? Panel() : nullptr;
    IOverlayMapView* pView = pPanel ? pPanel->MapView() : nullptr;
    if (!pView)
        return 1;
    CMapRect rc;
    CF2DRectF rcGeo;
    // Without a marker on the map, the view and the chart's marker stay as they are.
    if (!pObject->SetMarkerAtTime(t, rc, rcGeo))
        return 0;
    // The fix's rectangle, no larger than the view; the view stays while the fix lies well
    // inside it.
    const CMapRect V = pView->GetViewRect();
    const int64_t cx = int64_t(rc.x) + rc.width / 2, cy = int64_t(rc.y) + rc.height / 2;
    // Trimmed around the centre: with x 0, width 3000 and a view 1000 wide, cx is 1500 and the
    // result is x 1000, width 1000.
    if (V.width < rc.width)
    {
        rc.x = int32_t(cx - V.width / 2);
        rc.width = V.width;
    }
    if (V.height < rc.height)
    {
        rc.y = int32_t(cy - V.height / 2);
        rc.height = V.height;
    }
    // The box reaches 1000 units each way from the centre: in a view spanning x 0 to 10000, cx
    // must lie within 1000 to 9000, and cy likewise.
    const bool bKeep = Contains(V, cx - c_nKeepViewBox / 2, cy - c_nKeepViewBox / 2, c_nKeepViewBox, c_nKeepViewBox);
    pObject->m_bDrawn = 0;
    pView->ShowRect(bKeep ? V : rc, rcGeo);
    m_pChart->SetMarker(c_nClickMarker, double(t.GetTime()), true, c_crClickMarker);
    return 0;
}

bool CRoverRepFuelPg::OnKillActive()
{
    // Trackers have click markers too.
    if (CVisGpsRover* pObject = m_subject.MapObject())
    {
        pObject->ClearMarkers();
        m_pChart->RemoveAllMarkers();
        if (CGpsDlg* pPanel = Panel())
            pPanel->MapChanged(false);
    }
    return CPropertyPage::OnKillActive();
}
