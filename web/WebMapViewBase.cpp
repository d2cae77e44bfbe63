/*
 * Takes a web map from loading its page to steady updates. A derived view loads a page, and the
 * first finished load attaches the script bridge, announces the view and runs the first tick. From
 * then on a timer drives OnTick. Area and thinning changes go through the derived view's ShowRect
 * and ShowRovers, and a rectangle that cannot be shown yet waits in the queue.
 */
#include "WebMapViewBase.h"

#include "RoverBatch.h"
#include "core/Log.h"
#include "shell/AppServices.h"
#include "shell/MapController.h"
#include "shell/OrvoView.h"

#include <QJsonDocument>
#include <QTimerEvent>
#include <limits>

namespace
{
constexpr int c_nTimerMs = 1000;
}  // namespace

CWebMapViewBase::CWebMapViewBase(const CWebMapConfig& config, IAppServices* pServices, const char* pszName,
                                 uint16_t wHistoryFlag, QWidget* pParent)
    : QWebEngineView(pParent), m_pszName(pszName), m_wHistoryFlag(wHistoryFlag), m_config(config),
      m_pServices(pServices), m_pPage(new CWebMapPage(pszName, this))
{
    setPage(m_pPage);
    // The hosts are allowed and the signal connected before a derived view can load anything, so
    // the guard admits the first requests and the first finished load is seen.
    AllowWebMapHosts(m_config);
    connect(m_pPage, &QWebEnginePage::loadFinished, this, &CWebMapViewBase::OnDocumentComplete);
}

CWebMapViewBase::~CWebMapViewBase()
{
    // The script bridge's slots forget the view by themselves (weak pointers); the queue goes
    // with the view.
    m_timer.stop();
}

CGpsDb* CWebMapViewBase::Db() const
{
    return m_pServices ? m_pServices->GetGpsDb() : nullptr;
}

COrvoView* CWebMapViewBase::MapView() const
{
    return m_pServices ? m_pServices->GetMapView() : nullptr;
}

void CWebMapViewBase::LoadBuiltInPage(const QString& strName, const QJsonObject& config)
{
    // "</" would end the page's script element early.
    const QString json = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))
                             .replace(QStringLiteral("</"), QStringLiteral("<\\/"));
    const QString strPath = m_config.strStartDir + u'/' + strName;
    WritePageFile(QStringLiteral(":/web/") + strName, strPath, {{QStringLiteral("CONFIG"), json}});
    // The guard compares exact paths, so this path must be allowed before the load starts, or the
    // page itself would be blocked.
    GetWebRequestGuard()->AllowFile(strPath);
    LoadPage(QUrl::fromLocalFile(strPath));
}

void CWebMapViewBase::LoadPage(const QUrl& url)
{
    m_url = url;
    load(m_url);
}

void CWebMapViewBase::OnDocumentComplete(bool bOk)
{
    // Only the first finished load attaches and announces; a later one, such as a reload, just
    // restarts the timer.
    if (!m_script.IsAttached())
    {
        if (!bOk)
            LogMessage("%s: the page %s did not load\n", m_pszName, m_url.toDisplayString().toUtf8().constData());
        m_script.Attach(m_pPage);
        if (m_pServices)
            Announce(m_pServices->GetWebTabs());
        OnTick();
    }
    m_timer.start(c_nTimerMs, this);
}

void CWebMapViewBase::timerEvent(QTimerEvent* pEvent)
{
    if (pEvent->timerId() == m_timer.timerId())
        OnTick();
    QWebEngineView::timerEvent(pEvent);
}

void CWebMapViewBase::ShowArea(const CF2DRectF& rc)
{
    // Origin and size become two corners: x 30, y 50, width 2, height 1 gives ShowRect(30, 50, 32,
    // 51).
    ShowRect(rc.x, rc.y, rc.x + rc.width, rc.y + rc.height);
}

void CWebMapViewBase::SetThinning(double dThinning)
{
    if (dThinning == m_config.dThinning)
        return;
    m_config.dThinning = dThinning;
    if (CGpsDb* pDb = Db())
    {
        // Without the stale mark the histories already sent would keep the old spacing. With no
        // database open, only the new value is stored.
        MarkShownHistoriesStale(*pDb, m_wHistoryFlag);
        ShowRovers(pDb);
    }
}

void CWebMapViewBase::QueueRect(float lon0, float lat0, float lon1, float lat1)
{
    // Redraw commands keep their order and the new rectangle goes last: types 0, 1, 2 become 1, 2,
    // 0.
    std::erase_if(m_queue, [](const CPendingCommand& c) { return c.type == 0; });
    CPendingCommand c;
    c.type = 0;
    c.lat0 = lat0;
    c.lon0 = lon0;
    c.lat1 = lat1;
    c.lon1 = lon1;
    m_queue.push_back(c);
}

bool CWebMapViewBase::AreaFromMapView(QWidget* pOther, CF2DRectF& rc) const
{
    COrvoView* pMap = MapView();
    if (!pMap || !Db() || pOther != static_cast<QWidget*>(pMap))
        return false;
    rc = pMap->GetController().m_rcGeoView;
    const float eps = std::numeric_limits<float>::epsilon();
    // rc is already overwritten when an empty area gives false, so use it only on true.
    return rc.width > eps && rc.height > eps;
}
