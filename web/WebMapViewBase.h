#pragma once
// What the two web-map tabs share: a page of their own (the configuration's hosts allowed), the
// script bridge attached at the page's first load, when the view tells the application's web
// tabs that its page is there, the queue of commands that wait for the page or the shown tab,
// the timer (1000 ms) that replays them, the thinning of the shown histories and the vector
// map's area handed over when the tab is shown from it.

#include "ScriptDispatch.h"
#include "WebMapPage.h"
#include "shell/WebMapView.h"

#include <QBasicTimer>
#include <QJsonObject>
#include <QUrl>
#include <QWebEngineView>
#include <cstdint>
#include <deque>

class CGpsDb;
class COrvoView;
class CWebTabs;
class IAppServices;

class CWebMapViewBase : public QWebEngineView, public IWebMapView
{
    Q_OBJECT
public:
    struct CPendingCommand
    {
        int type = 0;  // 0 a rectangle; the views number their redraws from 1
        float lat0 = 0, lon0 = 0, lat1 = 0, lon1 = 0;
    };

    ~CWebMapViewBase() override;

    // IWebMapView
    void ShowArea(const CF2DRectF& rcGeo) override;

    virtual void ShowRect(float lon0, float lat0, float lon1, float lat1) = 0;
    virtual void ShowRovers(CGpsDb* pDb) = 0;
    // A new thinning of the histories (metres): the shown ones are sent again.
    void SetThinning(double dThinning);
    double GetThinning() const { return m_config.dThinning; }

    bool IsAttached() const { return m_script.IsAttached(); }
    bool IsActive() const { return m_bActive; }
    const std::deque<CPendingCommand>& PendingCommands() const { return m_queue; }
    QUrl PageUrl() const { return m_url; }

protected:
    // pServices: the application's workspace, map view and web tabs (null: none), which must
    // outlive the view. pszName names the view in the log; wHistoryFlag marks the histories its
    // page shows.
    CWebMapViewBase(const CWebMapConfig& config, IAppServices* pServices, const char* pszName, uint16_t wHistoryFlag,
                    QWidget* pParent);

    CGpsDb* Db() const;
    COrvoView* MapView() const;
    // Writes the built-in page resource ":/web/<strName>" into the start directory with its
    // configuration, lets the page read it, and loads it.
    void LoadBuiltInPage(const QString& strName, const QJsonObject& config);
    void LoadPage(const QUrl& url);
    // Only the latest rectangle waits: the earlier ones would be replaced by it anyway.
    void QueueRect(float lon0, float lat0, float lon1, float lat1);
    // The vector map's shown area, when the tab is shown from the vector map with a database
    // open and the area is not empty.
    bool AreaFromMapView(QWidget* pOther, CF2DRectF& rc) const;

    // The page has loaded for the first time: the view takes its slot in the web tabs.
    virtual void Announce(CWebTabs& tabs) = 0;
    // Right after that, and at every tick of the timer.
    virtual void OnTick() = 0;

    void timerEvent(QTimerEvent* pEvent) override;

    const char* const m_pszName;
    const uint16_t m_wHistoryFlag;
    CWebMapConfig m_config;
    IAppServices* m_pServices;
    CWebMapPage* m_pPage;
    CScriptDispatch m_script;
    std::deque<CPendingCommand> m_queue;
    bool m_bActive = false;

private:
    void OnDocumentComplete(bool bOk);

    QBasicTimer m_timer;
    QUrl m_url;
};
