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

#include "ScriptDispatch.h"
#include "WebMapPage.h"
#include "shell/WebMapView.h"

#include <QBasicTimer>
#include <QObject>
#include <QWebEngineView>
#include <deque>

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

class CYandexView : public QWebEngineView, public IWebMapView
{
    Q_OBJECT
public:
    struct CPendingCommand
    {
        int type = 0;  // 0 a rectangle, 1 vehicles, 2 control points and areas, 3 routes
        float lat0 = 0, lon0 = 0, lat1 = 0, lon1 = 0;
    };

    explicit CYandexView(const CWebMapConfig& config, QWidget* pParent = nullptr);
    ~CYandexView() override;

    // Writes Yandex.html and loads it.
    void OnInitialUpdate();

    // IWebMapView
    bool OnUpdateMarkers(int nType) override;
    void ShowArea(const CF2DRectF& rcGeo) override;
    void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) override;
    void OnActivateView(bool bActivate, QWidget* pOther) override;

    void ShowRect(float lon0, float lat0, float lon1, float lat1);
    void ShowRovers(CGpsDb* pDb);
    // A new thinning of the histories (metres): the shown ones are sent again.
    void SetThinning(double dThinning);
    double GetThinning() const { return m_config.dThinning; }
    void ShowCtrlPoints(CGpsDb* pDb);
    void ShowRoutes(CGpsDb* pDb);
    void RunPendingCommands();
    // The page's map answered ready (asked at every tick until it does).
    bool IsMapReady() const { return m_bMapReady; }
    // Why the page's map API did not load (empty while none is known); the page shows it too.
    const QString& ApiFault() const { return m_strApiFault; }

    bool IsAttached() const { return m_script.IsAttached(); }
    bool IsActive() const { return m_bActive; }
    const std::deque<CPendingCommand>& PendingCommands() const { return m_queue; }
    // Shows the page's alerts (a message box captioned "ULMO" by default; tests replace it).
    std::function<void(const QString&)> m_fnAlert;

protected:
    void timerEvent(QTimerEvent* pEvent) override;

private:
    void OnDocumentComplete(bool bOk);
    void OnTick();
    // Asks the page why its map API is missing and logs it.
    void AskApiFault();
    // Queues a redraw of type n once.
    void Schedule(int nType);

    CWebMapConfig m_config;
    CWebMapPage* m_pPage;
    QWebChannel* m_pChannel;
    CImpIDispatch* m_pExternal;
    CScriptDispatch m_script;
    std::deque<CPendingCommand> m_queue;
    bool m_bActive = false;
    bool m_bMapReady = false;
    bool m_bAskingReady = false;
    QString m_strApiFault;
    QBasicTimer m_timer;
};
