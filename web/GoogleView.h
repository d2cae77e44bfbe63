#pragma once
// The "OSM" tab: an OpenStreetMap page (OpenLayers 2) showing the checked vehicles and trackers
// with their loaded histories, a highlighted trajectory marker and the area handed over from
// the vector map. Commands wait in a queue while the page has not loaded or the tab is hidden;
// timer 1 (1000 ms) replays them. The page comes from the map-page server, or the built-in
// "Google2.htm" written into the start directory. The page gets no window.external.

#include "ScriptDispatch.h"
#include "WebMapPage.h"
#include "shell/WebMapView.h"

#include <QBasicTimer>
#include <QWebEngineView>
#include <deque>

class CGpsDb;
class COrvoView;
class IAppServices;
class CVisGpsRover;

class CGoogleView : public QWebEngineView, public IWebMapView
{
    Q_OBJECT
public:
    struct CPendingCommand
    {
        int type = 0;  // 0 show a rectangle, 1 redraw the vehicle markers
        float lat0 = 0, lon0 = 0, lat1 = 0, lon1 = 0;
    };

    // pServices: the application's workspace, map view and web tabs (null: none), which must
    // outlive the view.
    CGoogleView(const CWebMapConfig& config, IAppServices* pServices, QWidget* pParent = nullptr);
    ~CGoogleView() override;

    // Writes the built-in page when it is used, and loads the page.
    void OnInitialUpdate();

    // IWebMapView
    bool OnUpdateMarkers(int nType) override;
    void ShowArea(const CF2DRectF& rcGeo) override;
    void ShowTrajMarker(const CVisGpsRover::CTrajMarker& marker) override;
    void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) override;
    void OnActivateView(bool bActivate, QWidget* pOther) override;

    void ShowRect(float lon0, float lat0, float lon1, float lat1);
    void ShowRovers(CGpsDb* pDb);
    // A new thinning of the histories (metres): the shown ones are sent again.
    void SetThinning(double dThinning);
    double GetThinning() const { return m_config.dThinning; }
    void RunPendingCommands();

    bool IsAttached() const { return m_script.IsAttached(); }
    bool IsActive() const { return m_bActive; }
    const std::deque<CPendingCommand>& PendingCommands() const { return m_queue; }
    CScriptDispatch& Script() { return m_script; }
    QUrl PageUrl() const { return m_url; }

protected:
    void timerEvent(QTimerEvent* pEvent) override;

private:
    CGpsDb* Db() const;
    COrvoView* MapView() const;
    void OnDocumentComplete(bool bOk);

    CWebMapConfig m_config;
    IAppServices* m_pServices;
    CWebMapPage* m_pPage;
    CScriptDispatch m_script;
    std::deque<CPendingCommand> m_queue;
    bool m_bActive = false;
    QBasicTimer m_timer;
    QUrl m_url;
};
