#pragma once
// The "Yandex" tab: a page on the Yandex Maps API 2.1 showing the checked vehicles and trackers
// with their loaded histories, the checked control points and areas, and the routes. The page
// is the built-in "Yandex.html", written into the start directory before every start. Commands
// wait in a queue until the page's map is ready and the tab is shown; redraws asked while the
// tab is hidden wait too (each kind once) and run when it is shown.
//
// The page sees window.external with IsOrvo (true), trace and SaveYandexParams (both ignored)
// and no object of the program; its alerts are shown captioned "ULMO"; the view has no context
// menu. A map API that does not load is explained in the tab (no box) and the log says so once
// per page.

#include "WebMapViewBase.h"

#include <QObject>

class CGpsDb;
class QWebChannel;

// The object behind the page's window.external: it takes the page's calls and does nothing
// with them (a trace goes to the debug log). Only a world of the program's own reaches it.
class CImpIDispatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void trace(const QString& strText);
    Q_INVOKABLE void SaveYandexParams(const QString&, int) {}
};

// Its commands: 0 a rectangle, 1 vehicles, 2 control points and areas, 3 routes.
class CYandexView : public CWebMapViewBase
{
    Q_OBJECT
public:
    // pServices: the application's workspace, map view and web tabs (null: none), which must
    // outlive the view.
    CYandexView(const CWebMapConfig& config, IAppServices* pServices, QWidget* pParent = nullptr);

    // Writes Yandex.html and loads it.
    void OnInitialUpdate();

    // IWebMapView
    bool OnUpdateMarkers(int nType) override;
    void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) override;
    void OnActivateView(bool bActivate, QWidget* pOther) override;

    void ShowRect(float lon0, float lat0, float lon1, float lat1) override;
    void ShowRovers(CGpsDb* pDb) override;
    void ShowCtrlPoints(CGpsDb* pDb);
    void ShowRoutes(CGpsDb* pDb);
    void RunPendingCommands();
    // The page's map answered ready (asked at every tick until it does).
    bool IsMapReady() const { return m_bMapReady; }
    // Why the page's map API did not load (empty while none is known); the page shows it too.
    const QString& ApiFault() const { return m_strApiFault; }

    // Shows the page's alerts (a message box captioned "ULMO" by default; tests replace it).
    std::function<void(const QString&)> m_fnAlert;

protected:
    void Announce(CWebTabs& tabs) override;
    void OnTick() override;

private:
    // Asks the page why its map API is missing and logs it.
    void AskApiFault();
    // Queues a redraw of type n once.
    void Schedule(int nType);

    QWebChannel* m_pChannel;
    CImpIDispatch* m_pExternal;
    bool m_bMapReady = false;
    bool m_bAskingReady = false;
    QString m_strApiFault;
};
