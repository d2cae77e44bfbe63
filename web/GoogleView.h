#pragma once
// The "OSM" tab: an OpenStreetMap page (OpenLayers 2) showing the checked vehicles and trackers
// with their loaded histories, a highlighted trajectory marker and the area handed over from
// the vector map. Commands wait in a queue while the page has not loaded or the tab is hidden;
// timer 1 (1000 ms) replays them. The page comes from the map-page server, or the built-in
// "Google2.htm" written into the start directory. The page gets no window.external.

#include "WebMapViewBase.h"

class CGpsDb;
class CVisGpsRover;

// Its commands: 0 show a rectangle, 1 redraw the vehicle markers.
class CGoogleView : public CWebMapViewBase
{
    Q_OBJECT
public:
    // pServices: the application's workspace, map view and web tabs (null: none), which must
    // outlive the view.
    CGoogleView(const CWebMapConfig& config, IAppServices* pServices, QWidget* pParent = nullptr);

    // Writes the built-in page when it is used, and loads the page.
    void OnInitialUpdate();

    // IWebMapView
    bool OnUpdateMarkers(int nType) override;
    void ShowTrajMarker(const CVisGpsRover::CTrajMarker& marker) override;
    void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) override;
    void OnActivateView(bool bActivate, QWidget* pOther) override;

    void ShowRect(float lon0, float lat0, float lon1, float lat1) override;
    void ShowRovers(CGpsDb* pDb) override;
    void RunPendingCommands();

    CScriptDispatch& Script() { return m_script; }

protected:
    void Announce(CWebTabs& tabs) override;
    void OnTick() override { RunPendingCommands(); }
};
