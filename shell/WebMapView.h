#pragma once
// The web-map tabs ("OSM", "Yandex") as the shell and the folders below the web views see them.
// The views live above the shell; they implement this interface, register themselves with the
// application once their page has loaded, and are reached only through it. Every call is on the
// UI thread and returns at once: page calls are asynchronous.

#include "core/F2DPointF.h"
#include "overlays/VisGpsRover.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class IWebMapView
{
public:
    virtual ~IWebMapView() = default;

    // WM_GPS_UPDATE_MARKERS: 1 new positions (the vehicles), 2 after edits (the Yandex view also
    // its control points and routes). False, with nothing done, for other values or without a
    // tracking database.
    virtual bool OnUpdateMarkers(int nType) = 0;
    // Shows the geographic rectangle (origin longitude, origin latitude, width, height in
    // degrees) on the page, or queues it until the page is ready and the tab is shown.
    virtual void ShowArea(const CF2DRectF& rcGeo) = 0;
    // Highlights a trajectory marker; only the OpenStreetMap view does.
    virtual void ShowTrajMarker(const CVisGpsRover::CTrajMarker&) {}
    // The page's visible area (x west longitude, y south latitude, width, height), handed to
    // fnDone when the page answers; all zero when the page is not ready or fails. fnDone is
    // not called when the view goes first.
    virtual void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) = 0;
    // The tab switch: this view was activated (bActivate) or left; pOther is the view on the
    // other side of the switch (null when there is none).
    virtual void OnActivateView(bool bActivate, QWidget* pOther) = 0;
};

// The web-map views as the application holds them. Each registers itself when its tab makes it
// (RegisterOsmView) and again at its page's first load (SetOsmView); one weak holder per tab: a
// view that goes is forgotten. The posts and the export reach a view only once its page has
// loaded (GetOsmView); the settings reach every view made (GetMadeOsmView). pView: null clears
// the slot.
class CWebTabs
{
public:
    void RegisterOsmView(QWidget* pView) { m_osm = {pView, false}; }
    void RegisterYandexView(QWidget* pView) { m_yandex = {pView, false}; }
    void SetOsmView(QWidget* pView) { m_osm = {pView, pView != nullptr}; }
    void SetYandexView(QWidget* pView) { m_yandex = {pView, pView != nullptr}; }
    QWidget* GetOsmView() const { return m_osm.Loaded(); }
    QWidget* GetYandexView() const { return m_yandex.Loaded(); }
    QWidget* GetMadeOsmView() const { return m_osm.pView; }
    QWidget* GetMadeYandexView() const { return m_yandex.pView; }
    // Hands the settings the web tabs use to the views made; set by the folder that knows their
    // types (unset: no web tabs).
    void SetApplySettingsHook(std::function<void()> fn) { m_fnApplySettings = std::move(fn); }
    void ApplySettings() const
    {
        if (m_fnApplySettings)
            m_fnApplySettings();
    }

private:
    // A tab's view and whether its page has loaded.
    struct CTab
    {
        QPointer<QWidget> pView;
        bool bLoaded = false;
        QWidget* Loaded() const { return bLoaded ? pView.data() : nullptr; }
    };
    CTab m_osm;
    CTab m_yandex;
    std::function<void()> m_fnApplySettings;
};

// The view behind a tab's widget, or null when it is no web map.
IWebMapView* AsWebMapView(QWidget* pWidget);

// The web view that is the main window's current tab, or null.
IWebMapView* GetActiveWebMapView();

// Shows the geographic rectangle on every web-map tab (each queues it until its page is ready
// and its tab is shown).
void ShowAreaOnWebMaps(const CF2DRectF& rcGeo);

class COrvoView;
class QTabWidget;
// The vector map view takes over the area of the web view just left: asked of the page, and
// applied when the answer comes if pTabs still shows the map view.
void TakeOverWebArea(COrvoView* pMapView, IWebMapView* pWeb, QTabWidget* pTabs);
