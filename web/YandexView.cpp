/*
 * Drives a Yandex map page inside a Qt web view and keeps its overlays in step with the tracking
 * database. Redraw requests become JavaScript batches run through m_script, and their results come
 * back later in callbacks that log failures. Drawing needs both m_bMapReady, which a polled
 * question to the page sets and every page load clears, and m_bActive, which tab activation sets.
 * Until both hold, requests wait in m_queue, and RunPendingCommands replays them from a tick or on
 * activation. In the other direction, page calls travel as a DOM event from the page's script
 * world to a relay in a second world, which passes them over the web channel to CImpIDispatch.
 */
#include "YandexView.h"

#include "JsObjects.h"
#include "RoverBatch.h"
#include "core/Log.h"
#include "dialogs/DialogHooks.h"
#include "shell/MapController.h"
#include "shell/AppServices.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimerEvent>
#include <QUrlQuery>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <limits>

namespace
{
// The page's calls reach the program through an event on the document, which a script of
// the program's own world takes to the web channel: the page's world has no channel, so its
// scripts see no object of the program, only window.external with its three names.
const char c_szCallEvent[] = "orvo-external-call";
// The longest text of a call that reaches the program.
constexpr int c_nMaxCallText = 4096;

// window.external of the page, made before the page's own scripts run and frozen: IsOrvo answers
// true as a call and tests true as a value; trace and SaveYandexParams are sent as the event
// above.
const char c_szExternal[] = R"JS(
(function () {
    "use strict";
    var dispatch = EventTarget.prototype.dispatchEvent, apply = Reflect.apply, Custom = CustomEvent;
    var stringify = JSON.stringify, doc = document;
    var send = function (name, args) {
        apply(dispatch, doc, [new Custom("%1", { detail: stringify([name].concat(args)) })]);
    };
    var isOrvo = function () { return true; };
    isOrvo.valueOf = function () { return true; };
    isOrvo.toString = function () { return "true"; };
    var external = Object.freeze({
        IsOrvo: Object.freeze(isOrvo),
        trace: Object.freeze(function (text) { send("trace", [String(text)]); }),
        SaveYandexParams: Object.freeze(function (text, n) { send("SaveYandexParams", [String(text), Number(n) | 0]); })
    });
    try {
        Object.defineProperty(window, "external", { value: external, configurable: true, writable: false });
    } catch (e) {
        window.external = external;
    }
})();
)JS";

// The program's side of the event, in a world of its own with the channel.
const char c_szRelay[] = R"JS(
(function () {
    "use strict";
    var sink = null, max = %2;
    new QWebChannel(qt.webChannelTransport, function (channel) { sink = channel.objects.external; });
    document.addEventListener("%1", function (e) {
        var call = null;
        try { call = JSON.parse(String(e.detail)); } catch (x) { return; }
        if (!sink || !Array.isArray(call))
            return;
        var text = String(call[1]).slice(0, max);
        if (call[0] === "trace")
            sink.trace(text);
        else if (call[0] === "SaveYandexParams")
            sink.SaveYandexParams(text, Number(call[2]) | 0);
    }, true);
})();
)JS";

// Injects at document creation, so that window.external exists before the page's first script runs
// and the relay is in place early. The world decides what the script can reach: MainWorld shares
// its globals with the page, ApplicationWorld does not. Subframes get neither script.
QWebEngineScript MakeScript(const QString& strName, const QString& strSource, QWebEngineScript::ScriptWorldId world)
{
    QWebEngineScript script;
    script.setName(strName);
    script.setSourceCode(strSource);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

// Puts Qt's channel library and the relay into one source, because the relay needs the QWebChannel
// constructor in its own world. Without the library the relay stops with an error at its first use
// of QWebChannel, before it adds the listener, so the page's events go unheard while the page
// itself still works.
QString RelayScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    else
        LogMessage("CYandexView: no qwebchannel.js; window.external.trace goes nowhere\n");
    // The placeholders are filled in the relay text alone, before joining, so any percent sign
    // followed by digits in the library is left as it is.
    return text + QString::fromLatin1(c_szRelay).arg(QLatin1String(c_szCallEvent)).arg(c_nMaxCallText);
}

// Runs a script whose calls each log their own failure.
void RunLogged(CScriptDispatch& bridge, CJsScript& script, std::vector<const char*> aErrors)
{
    // Result i is matched to message i, so aErrors needs one entry per call, in call order;
    // results beyond its end are not logged. The callback runs after the caller has returned and
    // keeps only the pointers, so the messages must be string literals or live as long. Each is a
    // format with a single %s.
    bridge.Run(script, [aErrors = std::move(aErrors)](const CJsResults& results) {
        for (size_t i = 0; i < results.size() && i < aErrors.size(); ++i)
            if (!results[i].bOk)
                LogMessage(aErrors[i], CutError(results[i].strErr).constData());
    });
}
}  // namespace

// The relay has already cut the text to c_nMaxCallText characters. The page's text is passed as an
// argument and not as the format, so percent signs in it do no harm.
void CImpIDispatch::trace(const QString& strText)
{
    LogDebug("CYandexView trace: %s\n", CutError(strText).constData());
}

CYandexView::CYandexView(const CWebMapConfig& config, IAppServices* pServices, QWidget* pParent)
    : CWebMapViewBase(config, pServices, "CYandexView", CJsRover::c_wYandexFlag, pParent),
      m_pChannel(new QWebChannel(this)), m_pExternal(new CImpIDispatch(this))
{
    // The page's own menu would offer reloading and saving; this view has none.
    setContextMenuPolicy(Qt::NoContextMenu);
    // The name must match channel.objects.external in the relay script; under another name the
    // relay's sink would stay unset and every call would be dropped.
    m_pChannel->registerObject(QStringLiteral("external"), m_pExternal);
    // The channel's transport object exists only in the world given here, so this must be the
    // world the relay runs in.
    m_pPage->setWebChannel(m_pChannel, QWebEngineScript::ApplicationWorld);
    m_pPage->scripts().insert(MakeScript(QStringLiteral("external"),
                                         QString::fromLatin1(c_szExternal).arg(QLatin1String(c_szCallEvent)),
                                         QWebEngineScript::MainWorld));
    m_pPage->scripts().insert(MakeScript(QStringLiteral("relay"), RelayScript(), QWebEngineScript::ApplicationWorld));
    m_pPage->fnAlert = [this](const QString& text) {
        ShowCaptionedMessageBox(this, text, QStringLiteral("ULMO"), MB_OK);
    };
    // A new load throws away the old map. Dropping the ready flag sends later commands to the
    // queue until the new page answers, and clearing the fault lets the new page's own fault be
    // recorded and logged.
    connect(m_pPage, &QWebEnginePage::loadStarted, this, [this] {
        m_bMapReady = false;
        m_strApiFault.clear();
    });
}

// Builds the map API address from the configured one, replacing its path and any query it had, and
// hands it to the page as JSON settings along with the map server. The onerror value names a
// function of the page, so a failed API load is noticed there and can be read back through
// getApiFault.
void CYandexView::OnInitialUpdate()
{
    QUrl api = m_config.urlYandexApi;
    api.setPath(QStringLiteral("/2.1/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), m_config.strYandexKey);
    query.addQueryItem(QStringLiteral("lang"), QStringLiteral("ru_RU"));
    query.addQueryItem(QStringLiteral("mode"), QStringLiteral("debug"));
    query.addQueryItem(QStringLiteral("onerror"), QStringLiteral("onApiFault"));
    api.setQuery(query);
    QJsonObject config;
    // Fully encoded, so a key with reserved characters still forms a valid address inside the
    // page.
    config[QStringLiteral("api")] = api.toString(QUrl::FullyEncoded);
    config[QStringLiteral("server")] = m_config.urlMapServer.isEmpty() ? QString() : m_config.urlMapServer.toString();
    LoadBuiltInPage(QStringLiteral("Yandex.html"), config);
}

void CYandexView::Announce(CWebTabs& tabs)
{
    tabs.SetYandexView(this);
}

// While the map is not ready, each tick asks the page again; once it is, each tick only drains the
// queue. The answer arrives asynchronously, so the commands start from the callback and need not
// wait for the next tick.
void CYandexView::OnTick()
{
    if (!m_script.IsAttached())
        return;
    if (m_bMapReady)
    {
        RunPendingCommands();
        return;
    }
    if (m_bAskingReady)
        return;
    // Keeps a single question in flight: ticks that come before the answer return above, so a slow
    // page does not collect a pile of calls.
    m_bAskingReady = true;
    // The view may be destroyed before the page answers; the guarded pointer then turns null and
    // the callback leaves the members alone.
    QPointer<CYandexView> self(this);
    m_script.CallFunction0("isYandexMapReady", [self](const CJsResult& r) {
        if (!self)
            return;
        self->m_bAskingReady = false;
        if (!r.bOk)
        {
            LogMessage("CYandexView: Can't call isYandexMapReady: %s\n", CutError(r.strErr, 254).constData());
            return;
        }
        if (r.value.toBool())
        {
            self->m_bMapReady = true;
            self->RunPendingCommands();
            return;
        }
        // Only the question about the fault stops once a fault is known; readiness is still asked
        // at later ticks, so a map that appears late is still used.
        if (self->m_strApiFault.isEmpty())
            self->AskApiFault();
    });
}

void CYandexView::AskApiFault()
{
    QPointer<CYandexView> self(this);
    m_script.CallFunction0("getApiFault", [self](const CJsResult& r) {
        // The fault is tested again here because another tick may have sent a second question
        // before the first answer came. The first non-empty answer wins and is logged once.
        if (!self || !r.bOk || !self->m_strApiFault.isEmpty())
            return;
        const QString strFault = r.value.toString();
        if (strFault.isEmpty())
            return;
        // The tab says it; no box: offline, every start would meet one, for a tab the
        // dispatcher may never open.
        self->m_strApiFault = strFault;
        LogMessage("CYandexView: the map API did not load: %s\n", CutError(strFault, 254).constData());
    });
}

// Two ShowRovers calls on a hidden tab leave one entry of type 1. One is enough, since an entry
// holds no data and the redraw reads the database when it runs. Rectangles carry coordinates and
// go through QueueRect instead.
void CYandexView::Schedule(int nType)
{
    if (std::none_of(m_queue.begin(), m_queue.end(), [nType](const CPendingCommand& c) { return c.type == nType; }))
    {
        CPendingCommand c;
        c.type = nType;
        m_queue.push_back(c);
    }
}

void CYandexView::RunPendingCommands()
{
    // Both conditions are checked before the queue is touched; otherwise the redraws below would
    // only put themselves back.
    if (!m_bMapReady || !m_bActive)
        return;
    // The queue is emptied before its commands run, so anything queued during the loop lands in
    // m_queue for a later run and does not disturb the iteration.
    std::deque<CPendingCommand> queue;
    queue.swap(m_queue);
    CGpsDb* pDb = Db();
    for (const CPendingCommand& c : queue)
    {
        switch (c.type)
        {
        case 0:
        {
            CJsScript script;
            CJsRectArea ra(script);
            ra.SetRect(c.lat0, c.lon0, c.lat1, c.lon1);
            script.CallFunction("ShowRectArea", {ra});
            RunLogged(m_script, script, {"CYandexView:: Can't do pending command: %s\n"});
            break;
        }
        case 1:
            ShowRovers(pDb);
            break;
        case 2:
            ShowCtrlPoints(pDb);
            break;
        case 3:
            ShowRoutes(pDb);
            break;
        default:
            break;
        }
    }
}

// Arguments come longitude first, while SetRect takes latitude first: ShowRect(30, 59, 31, 60)
// becomes SetRect(59, 30, 60, 31). Keep the swap when changing either call.
void CYandexView::ShowRect(float lon0, float lat0, float lon1, float lat1)
{
    if (m_bMapReady && m_bActive)
    {
        LogMessage("YV ShowRect: %.3f, %.3f, %.3f, %.3f\n", double(lat0), double(lon0), double(lat1), double(lon1));
        CJsScript script;
        CJsRectArea ra(script);
        ra.SetRect(lat0, lon0, lat1, lon1);
        script.CallFunction("ShowRectArea", {ra});
        RunLogged(m_script, script, {"CYandexView:: Can't show rect: %s\n"});
        return;
    }
    QueueRect(lon0, lat0, lon1, lat1);
    LogMessage("YV ShowRect (pending %i %i): %.3f, %.3f, %.3f, %.3f\n", m_bMapReady ? 1 : 0, m_bActive ? 1 : 0,
               double(lat0), double(lon0), double(lat1), double(lon1));
}

// Sends all vehicles and trackers as one batch between a begin and an end call. When the tab is
// hidden or the map is not ready, only the kind of redraw is queued; pDb is not kept, and the
// later run takes the database from Db() again.
void CYandexView::ShowRovers(CGpsDb* pDb)
{
    if (!pDb)
        return;
    // A hidden tab draws when it is shown.
    if (!m_bActive)
    {
        Schedule(1);
        return;
    }
    LogDebug("ShowRovers:\n");
    if (!m_bMapReady)
    {
        LogDebug("Schedule pending\n");
        Schedule(1);
        return;
    }
    LogDebug("Executing\n");
    CJsScript script;
    // The position of the call is kept because the number of calls Build adds varies. If it adds
    // three, the begin call is 0, the end call is 4, and results 1 to 3 belong to the batch.
    const int nBegin = script.CallFunction("OnBeginUpdateMarkers");
    // Shared with the callback below, which needs the record of what was sent after this method
    // has returned.
    auto pBatch = std::make_shared<CRoverBatch>(CJsRover::c_wYandexFlag, m_config.dThinning);
    pBatch->Build(script, *pDb);
    const int nEnd = script.CallFunction("OnEndUpdateMarkers");
    QPointer<CYandexView> self(this);
    m_script.Run(script, [self, pBatch, nBegin, nEnd](const CJsResults& results) {
        for (size_t i = 0; i < results.size(); ++i)
        {
            if (results[i].bOk)
                continue;
            const QByteArray err = CutError(results[i].strErr);
            if (int(i) == nBegin)
                LogMessage("CYandexView:: OnBeginUpdateMarkers: %s\n", err.constData());
            else if (int(i) == nEnd)
                LogMessage("CYandexView:: OnEndUpdateMarkers: %s\n", err.constData());
            else
            {
                // The batch noted which call drew which object, so a failure can be logged as a
                // phone or a rover. The search runs for failed calls only.
                const bool bPhone = std::any_of(pBatch->m_aSent.begin(), pBatch->m_aSent.end(),
                                                [i](const CRoverBatch::CSent& s) { return s.nCall == int(i) && s.bPhone; });
                LogMessage(bPhone ? "CYandexView:: Can't show phones: %s\n" : "CYandexView:: Can't show rovers: %s\n",
                           err.constData());
            }
        }
        // Errors are logged even when the view is gone, but the batch gets its results only while
        // the view lives, because the database is reached through it.
        if (self)
            pBatch->OnResults(results, self->Db());
    });
}

void CYandexView::ShowCtrlPoints(CGpsDb* pDb)
{
    if (!pDb)
        return;
    if (!m_bActive)
    {
        Schedule(2);
        return;
    }
    LogDebug("ShowCtrlPoints:\n");
    if (!m_bMapReady)
    {
        LogDebug("Schedule pending\n");
        Schedule(2);
        return;
    }
    // Every CallFunction below is paired with one push to aErrors. With one checked point and one
    // checked area the entries are begin, point, area, end, at 0 to 3; a call without its message
    // would shift all later ones.
    CJsScript script;
    std::vector<const char*> aErrors{"CYandexView:: OnBeginUpdateCtrlPoints: %s\n"};
    script.CallFunction("OnBeginUpdateCtrlPoints");
    for (const auto& pSet : pDb->GetCtrlPtSets())
        for (int i = 0; i < pSet->GetChildCount(); ++i)
        {
            CGpsNode* pNode = pSet->GetChild(i);
            if (!pNode || !pNode->m_nCheck)
                continue;
            // The kind must be tested before the static_cast, which checks nothing itself. Checked
            // nodes of other kinds are skipped.
            if (pNode->m_nKind == GPSNODE_CTRLPT)
            {
                CJsCtrlPt jp(script);
                jp.Fill(*static_cast<const CGpsCtrlPt*>(pNode));
                script.CallFunction("ShowCtrlPoint", {jp});
                aErrors.push_back("CYandexView:: Can't show ctrl points: %s\n");
            }
            else if (pNode->m_nKind == GPSNODE_CTRLAREA)
            {
                CJsCtrlArea ja(script);
                ja.Fill(script, *static_cast<const CGpsCtrlArea*>(pNode));
                script.CallFunction("ShowCtrlArea", {ja});
                aErrors.push_back("CYandexView:: Can't show ctrl areas: %s\n");
            }
        }
    script.CallFunction("OnEndUpdateCtrlPoints");
    aErrors.push_back("CYandexView:: OnEndUpdateCtrlPoints: %s\n");
    RunLogged(m_script, script, std::move(aErrors));
}

// Follows the same pattern as ShowCtrlPoints: wait if hidden or not ready, otherwise one batch
// with a message for each call.
void CYandexView::ShowRoutes(CGpsDb* pDb)
{
    if (!pDb)
        return;
    if (!m_bActive)
    {
        Schedule(3);
        return;
    }
    LogDebug("ShowRoutes:\n");
    if (!m_bMapReady)
    {
        LogDebug("Schedule pending\n");
        Schedule(3);
        return;
    }
    CJsScript script;
    std::vector<const char*> aErrors{"CYandexView:: OnBeginUpdateRoutes: %s\n"};
    script.CallFunction("OnBeginUpdateRoutes");
    for (const auto& pSet : pDb->GetRouteSets())
        for (int i = 0; i < pSet->GetChildCount(); ++i)
        {
            // The cast gives null both for a missing child and for a node that is not a route, so
            // the one test below covers both.
            auto* pRoute = dynamic_cast<const CGpsRoute*>(pSet->GetChild(i));
            if (!pRoute || !pRoute->m_nCheck)
                continue;
            CJsRoute jr(script);
            jr.Fill(script, *pRoute);
            script.CallFunction("ShowRoute", {jr});
            aErrors.push_back("CYandexView:: Can't show route: %s\n");
        }
    script.CallFunction("OnEndUpdateRoutes");
    aErrors.push_back("CYandexView:: OnEndUpdateRoutes: %s\n");
    RunLogged(m_script, script, std::move(aErrors));
}

// Type 1 redraws the vehicles alone; type 2 redraws control points, routes and vehicles. True
// means the request was taken, not that anything is drawn yet: it may only have been queued. A
// missing database or another type gives false.
bool CYandexView::OnUpdateMarkers(int nType)
{
    CGpsDb* pDb = Db();
    if (!pDb || (nType != 1 && nType != 2))
        return false;
    if (nType == 2)
    {
        ShowCtrlPoints(pDb);
        ShowRoutes(pDb);
    }
    ShowRovers(pDb);
    return true;
}

// Before the map is ready, fnDone is called at once, inside this call, with a default rectangle;
// afterwards it is called later, from the page's answer. A failed script also gives the default
// rectangle. If the view is destroyed first, fnDone is not called at all, so callers must not
// depend on it for cleanup.
void CYandexView::GetRectArea(std::function<void(const CF2DRectF&)> fnDone)
{
    if (!m_bMapReady)
    {
        if (fnDone)
            fnDone(CF2DRectF());
        return;
    }
    QPointer<CYandexView> self(this);
    m_script.CallFunction0("GetRectArea", [self, fnDone](const CJsResult& r) {
        if (!self || !fnDone)
            return;
        if (!r.bOk)
        {
            LogMessage("CYandexView: Can't get view rect: %s\n", CutError(r.strErr, 254).constData());
            fnDone(CF2DRectF());
            return;
        }
        fnDone(CJsRectArea::GetRect(r.value));
    });
}

void CYandexView::OnActivateView(bool bActivate, QWidget* pOther)
{
    // Set before anything else, because ShowRect and RunPendingCommands read it to choose between
    // drawing and waiting.
    m_bActive = bActivate;
    if (!bActivate)
        return;
    CF2DRectF rc;
    // The visible area is taken over only when one can be had from the other view; otherwise the
    // page keeps its own. If the map is not ready yet, the queue stays as it is and a later tick
    // runs it.
    if (AreaFromMapView(pOther, rc))
    {
        LogDebug("CYandexView::OnActivateView: show area %f, %f, %f, %f\n", double(rc.x), double(rc.y),
                 double(rc.x + rc.width), double(rc.y + rc.height));
        ShowArea(rc);
    }
    // What waited while the tab was hidden.
    RunPendingCommands();
}
