#include "GoogleView.h"

#include "JsObjects.h"
#include "RoverBatch.h"
#include "core/Log.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsDb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimerEvent>
#include <limits>

namespace
{
constexpr int c_nTimerMs = 1000;
}  // namespace

CGoogleView::CGoogleView(const CWebMapConfig& config, QWidget* pParent)
    : QWebEngineView(pParent), m_config(config), m_pPage(new CWebMapPage("CGoogleView", this))
{
    setPage(m_pPage);
    AllowWebMapHosts(m_config);
    connect(m_pPage, &QWebEnginePage::loadFinished, this, &CGoogleView::OnDocumentComplete);
}

CGoogleView::~CGoogleView()
{
    // The slot forgets the view by itself (a weak pointer); the queue goes with the view.
    m_timer.stop();
}

void CGoogleView::OnInitialUpdate()
{
    if (m_config.bOwnOsmPage && !m_config.urlMapServer.isEmpty())
    {
        m_url = m_config.urlMapServer;
        m_url.setPath(QStringLiteral("/OrvoOsm/Google2.htm"));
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
        const QString json = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))
                                 .replace(QStringLiteral("</"), QStringLiteral("<\\/"));
        const QString strPath = m_config.strStartDir + QStringLiteral("/Google2.htm");
        WritePageFile(QStringLiteral(":/web/Google2.htm"), strPath, {{QStringLiteral("CONFIG"), json}});
        GetWebRequestGuard()->AllowFile(strPath);
        m_url = QUrl::fromLocalFile(strPath);
    }
    load(m_url);
}

void CGoogleView::OnDocumentComplete(bool bOk)
{
    if (!m_script.IsAttached())
    {
        if (!bOk)
            LogMessage("CGoogleView: the page %s did not load\n", m_url.toDisplayString().toUtf8().constData());
        m_script.Attach(m_pPage);
        if (COrvoApp* pApp = GetApp())
            pApp->GetWebTabs().SetOsmView(this);
        RunPendingCommands();
    }
    m_timer.start(c_nTimerMs, this);
}

void CGoogleView::timerEvent(QTimerEvent* pEvent)
{
    if (pEvent->timerId() == m_timer.timerId())
        RunPendingCommands();
    QWebEngineView::timerEvent(pEvent);
}

void CGoogleView::RunPendingCommands()
{
    if (!m_script.IsAttached() || !m_bActive)
        return;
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
            ShowRovers(GetGpsDb());
    }
}

void CGoogleView::ShowRect(float lon0, float lat0, float lon1, float lat1)
{
    if (m_script.IsAttached() && m_bActive)
    {
        CJsScript script;
        CJsRectArea ra(script);
        ra.SetRect(lat0, lon0, lat1, lon1);
        script.CallFunction("ShowRectArea", {ra});
        m_script.Run(script, [](const CJsResults& r) {
            if (!r.empty() && !r[0].bOk)
                LogMessage("CGoogleView:: Can't show rect: %s\n", CutError(r[0].strErr).constData());
        });
        return;
    }
    // Only the latest rectangle waits: the earlier ones would be replaced by it anyway.
    std::erase_if(m_queue, [](const CPendingCommand& c) { return c.type == 0; });
    CPendingCommand c;
    c.type = 0;
    c.lat0 = lat0;
    c.lon0 = lon0;
    c.lat1 = lat1;
    c.lon1 = lon1;
    m_queue.push_back(c);
    LogMessage("ShowRect (pending): %.3f, %.3f, %.3f, %.3f\n", double(lat0), double(lon0), double(lat1), double(lon1));
}

void CGoogleView::ShowArea(const CF2DRectF& rc)
{
    ShowRect(rc.x, rc.y, rc.x + rc.width, rc.y + rc.height);
}

void CGoogleView::ShowRovers(CGpsDb* pDb)
{
    if (!m_bActive || !pDb)
        return;
    if (!m_script.IsAttached())
    {
        LogDebug("Schedule pending\n");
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
    QPointer<CGoogleView> self(this);
    m_script.Run(script, [self, pBatch](const CJsResults& results) {
        for (const CJsResult& r : results)
            if (!r.bOk)
            {
                LogMessage("CGoogleView:: Can't show rovers: %s\n", CutError(r.strErr).constData());
                break;
            }
        if (self)
            pBatch->OnResults(results, GetGpsDb());
    });
}

void CGoogleView::SetThinning(double dThinning)
{
    if (dThinning == m_config.dThinning)
        return;
    m_config.dThinning = dThinning;
    if (CGpsDb* pDb = GetGpsDb())
    {
        MarkShownHistoriesStale(*pDb, CJsRover::c_wOsmFlag);
        ShowRovers(pDb);
    }
}

bool CGoogleView::OnUpdateMarkers(int nType)
{
    CGpsDb* pDb = GetGpsDb();
    if (!pDb || (nType != 1 && nType != 2))
        return false;
    ShowRovers(pDb);
    return true;
}

void CGoogleView::ShowTrajMarker(const CVisGpsRover::CTrajMarker& marker)
{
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
    m_bActive = bActivate;
    if (!bActivate)
        return;
    CGpsDb* pDb = GetGpsDb();
    if (pDb)
        ShowRovers(pDb);
    COrvoView* pMap = GetMapView();
    if (pMap && pDb && pOther == static_cast<QWidget*>(pMap))
    {
        const CF2DRectF rc = pMap->GetController().m_rcGeoView;
        const float eps = std::numeric_limits<float>::epsilon();
        if (rc.width > eps && rc.height > eps)
            ShowRect(rc.x, rc.y, rc.x + rc.width, rc.y + rc.height);
    }
}
