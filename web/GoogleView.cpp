/*
 * Turns requests for rectangles, vehicle redraws and highlighted markers into JavaScript calls and
 * runs them in the map page through m_script. Every call needs an attached script, and the drawing
 * calls also need the tab to be active. Rectangles that come too early, and redraws asked for
 * before the script is attached, go into m_queue, which RunPendingCommands replays. Results arrive
 * in callbacks, so those that use the view afterwards hold it through a QPointer.
 */
#include "GoogleView.h"

#include "JsObjects.h"
#include "RoverBatch.h"
#include "core/Log.h"
#include "shell/MapController.h"
#include "shell/AppServices.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsDb.h"

#include <QJsonObject>

CGoogleView::CGoogleView(const CWebMapConfig& config, IAppServices* pServices, QWidget* pParent)
    : CWebMapViewBase(config, pServices, "CGoogleView", CJsRover::c_wOsmFlag, pParent)
{
}

void CGoogleView::OnInitialUpdate()
{
    // A server that has its own page supplies the whole page. Otherwise the built-in page is
    // loaded, with a JSON object telling it which server, library and tiles to use; an empty
    // server text means there is none.
    if (m_config.bOwnOsmPage && !m_config.urlMapServer.isEmpty())
    {
        QUrl url = m_config.urlMapServer;
        // This replaces any path in the configured address and keeps its host and port. It works
        // on a copy, so m_config stays as it was.
        url.setPath(QStringLiteral("/OrvoOsm/Google2.htm"));
        LoadPage(url);
    }
    else
    {
        const QString strServer = m_config.urlMapServer.isEmpty() ? QString() : m_config.urlMapServer.toString();
        QJsonObject config;
        config[QStringLiteral("server")] = strServer;
        // Without a map-page server the library is the system's copy, served to the page by
        // name: the page reads no file address itself.
        const QString strLibrary = strServer.isEmpty() ? m_config.strOsmLibrary
                                                       : strServer + QStringLiteral("/OpenLayers/lib/OpenLayers.js");
        config[QStringLiteral("library")] =
            strServer.isEmpty() ? GetPageLibraries()->Add(QStringLiteral("OpenLayers.js"), strLibrary).toString()
                                : strLibrary;
        // Where the library comes from, for the page's message when it does not load.
        config[QStringLiteral("librarySource")] = strLibrary;
        config[QStringLiteral("tiles")] = m_config.strOsmTiles;
        LoadBuiltInPage(QStringLiteral("Google2.htm"), config);
    }
}

void CGoogleView::Announce(CWebTabs& tabs)
{
    tabs.SetOsmView(this);
}

void CGoogleView::RunPendingCommands()
{
    // Nothing is taken from the queue here, so the commands wait for a later tick.
    if (!m_script.IsAttached() || !m_bActive)
        return;
    // The queue is emptied before the replay, so a command queued again by ShowRovers lands in
    // m_queue for the next tick and does not disturb this loop.
    std::deque<CPendingCommand> queue;
    queue.swap(m_queue);
    for (const CPendingCommand& c : queue)
    {
        if (c.type == 0)
        {
            CJsScript script;
            CJsRectArea ra(script);
            ra.SetRect(c.lat0, c.lon0, c.lat1, c.lon1);
            script.CallFunction("ShowRectArea", {ra});
            m_script.Run(script, [](const CJsResults& r) {
                if (!r.empty() && !r[0].bOk)
                    LogMessage("CGoogleView:: Can't show rect: %s\n", CutError(r[0].strErr).constData());
            });
        }
        else if (c.type == 1)
            ShowRovers(Db());
    }
}

void CGoogleView::ShowRect(float lon0, float lat0, float lon1, float lat1)
{
    if (m_script.IsAttached() && m_bActive)
    {
        CJsScript script;
        CJsRectArea ra(script);
        // The parameters come longitude first, but SetRect takes latitude first, hence the changed
        // order.
        ra.SetRect(lat0, lon0, lat1, lon1);
        script.CallFunction("ShowRectArea", {ra});
        m_script.Run(script, [](const CJsResults& r) {
            if (!r.empty() && !r[0].bOk)
                LogMessage("CGoogleView:: Can't show rect: %s\n", CutError(r[0].strErr).constData());
        });
        return;
    }
    QueueRect(lon0, lat0, lon1, lat1);
    LogMessage("ShowRect (pending): %.3f, %.3f, %.3f, %.3f\n", double(lat0), double(lon0), double(lat1), double(lon1));
}

void CGoogleView::ShowRovers(CGpsDb* pDb)
{
    // A redraw for a hidden tab is dropped, not queued: OnActivateView draws the vehicles anew
    // when the tab is shown.
    if (!m_bActive || !pDb)
        return;
    if (!m_script.IsAttached())
    {
        LogDebug("Schedule pending\n");
        // One waiting redraw is enough, however many are asked for, because the replay reads the
        // database as it is at that time.
        if (std::none_of(m_queue.begin(), m_queue.end(), [](const CPendingCommand& c) { return c.type == 1; }))
        {
            CPendingCommand c;
            c.type = 1;
            m_queue.push_back(c);
        }
        return;
    }
    // The first failure ends the redraw: the page's own state is then unknown.
    CJsScript script(true);
    script.CallFunction("OnBeginUpdateMarkers");
    auto pBatch = std::make_shared<CRoverBatch>(CJsRover::c_wOsmFlag, m_config.dThinning);
    pBatch->Build(script, *pDb);
    script.CallFunction("OnEndUpdateMarkers");
    // The callback shares ownership of the batch, which must last until the results are in. The
    // view may be gone by then: failures are still logged, but the batch gets its results only
    // while the view exists, with the database asked for afresh instead of a kept pDb.
    QPointer<CGoogleView> self(this);
    m_script.Run(script, [self, pBatch](const CJsResults& results) {
        for (const CJsResult& r : results)
            if (!r.bOk)
            {
                LogMessage("CGoogleView:: Can't show rovers: %s\n", CutError(r.strErr).constData());
                break;
            }
        if (self)
            pBatch->OnResults(results, self->Db());
    });
}

bool CGoogleView::OnUpdateMarkers(int nType)
{
    CGpsDb* pDb = Db();
    if (!pDb || (nType != 1 && nType != 2))
        return false;
    ShowRovers(pDb);
    return true;
}

void CGoogleView::ShowTrajMarker(const CVisGpsRover::CTrajMarker& marker)
{
    // A highlight that can't be shown now is dropped; it is not replayed later.
    if (!m_bActive || !m_script.IsAttached())
        return;
    CJsScript script;
    CJsTrajMarker tm(script, "JsTrajMarker");
    tm.Fill(marker);
    script.CallFunction("showTrajMarker", {tm});
    m_script.Run(script, [](const CJsResults& r) {
        if (!r.empty() && !r[0].bOk)
            LogMessage("CGoogleView:: Can't highlight traj segment: %s\n", CutError(r[0].strErr).constData());
    });
}

void CGoogleView::GetRectArea(std::function<void(const CF2DRectF&)> fnDone)
{
    // Without a page the answer is given at once, before this method returns, as a default
    // rectangle. A failed script call gives the same value, so the caller can't tell the two
    // apart. If the view is destroyed first, fnDone is not called at all.
    if (!m_script.IsAttached())
    {
        if (fnDone)
            fnDone(CF2DRectF());
        return;
    }
    QPointer<CGoogleView> self(this);
    m_script.CallFunction0("GetRectArea", [self, fnDone](const CJsResult& r) {
        if (!self || !fnDone)
            return;
        if (!r.bOk)
        {
            LogMessage("CGoogleView: Can't get view rect: %s\n", CutError(r.strErr).constData());
            fnDone(CF2DRectF());
            return;
        }
        fnDone(CJsRectArea::GetRect(r.value));
    });
}

void CGoogleView::OnActivateView(bool bActivate, QWidget* pOther)
{
    // The flag must be set before the calls below, since ShowRovers returns at once while it is
    // false.
    m_bActive = bActivate;
    if (!bActivate)
        return;
    if (CGpsDb* pDb = Db())
        ShowRovers(pDb);
    CF2DRectF rc;
    if (AreaFromMapView(pOther, rc))
        ShowArea(rc);
}
