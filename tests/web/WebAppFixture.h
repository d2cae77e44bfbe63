#pragma once
// The program from its application object on a small demo workspace, with the web tabs wired as
// main wires them and their pages from the fake map-page server.

#include "WebTestSupport.h"

#include "core/GeoMapping.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "overlays/VisGpsRover.h"
#include "shell/MainFrame.h"
#include "shell/MyTabView.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"
#include "web/WebViews.h"

#include <QDir>
#include <QSettings>

class WebAppTest : public TempDirTest
{
protected:
    // Which web tabs the settings enable.
    virtual bool WithYandex() const { return false; }
    // Whether the pages come from the fake map-page server; without one the OSM tab shows its
    // built-in page with the system's library, the fake serving the tiles only.
    virtual bool WithMapPageServer() const { return true; }
    // The map-page server ("host:port", plain HTTP) when there is one.
    virtual QString MapPageServer() const { return FakeMapPage::Get().Address(); }
    // The map API's server of the Yandex page ("host:port", plain HTTP).
    virtual QString YandexApiServer() const { return FakeMapPage::Get().Address(); }
    // Whether the OSM tab shows the server's page rather than the built-in one.
    virtual bool OwnOsmPage() const { return true; }

    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureWebApp();
        ASSERT_TRUE(FakeMapPage::Get().IsRunning());
        m_strOldDir = QDir::currentPath();
        for (const char* env : {"ORVO_GIS_SERVER", "ORVO_VER_SERVER", "ORVO_TILE_SERVER"})
            qunsetenv(env);
        // The fake serves plain HTTP, which has to be said: an address without a scheme is HTTPS.
        qputenv("ORVO_MAP_PAGE_SERVER", WithMapPageServer() ? "http://" + MapPageServer().toUtf8() : QByteArray());
        qputenv("ORVO_OSM_TILES", FakeMapPage::Get().Url(QStringLiteral("/tiles/")).toString().toUtf8() + "${z}/${x}/${y}.png");
        qputenv("ORVO_YANDEX_API_SERVER", "http://" + YandexApiServer().toUtf8());
        qputenv("ORVO_YANDEX_API_KEY", "00000000-0000-0000-0000-000000000000");
        QString error;
        ASSERT_TRUE(WriteDemoWorkspace(Dir(), DemoWorkspaceParams::Small(), &error)) << error.toStdString();
        {
            QSettings ini(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
            // Refused at once: the engine gets nowhere and stays out of the way.
            ini.setValue(QStringLiteral("Orvo/GisServer"), QStringLiteral("127.0.0.1:9"));
            ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
            // No first login; the OSM tab with the server's page or the built-in one; the Yandex
            // tab as asked.
            ini.setValue(QStringLiteral("Orvo/Options"), QStringLiteral("0,0,1,1,250,100,0,0,1,1,0,%1,%2")
                                                             .arg(OwnOsmPage() ? 1 : 0)
                                                             .arg(WithYandex() ? 1 : 0));
        }
        m_nBlockedBefore = GetWebRequestGuard()->GetBlockedCount();
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        CMyTabView::CViewFactories views = m_app->GetViewFactories();
        InstallWebViews(views, *m_app);
        m_app->SetViewFactories(views);
        QDir::setCurrent(Dir());
        ASSERT_TRUE(m_app->InitInstance({}));
        ASSERT_NE(GetMainFrame(), nullptr);
        m_pTabs = GetMainFrame()->GetTabView();
        ASSERT_NE(m_pTabs, nullptr);
    }
    void TearDown() override
    {
        if (m_app)
        {
            delete m_app->GetMainWnd();
            m_app->ExitInstance();
            SetApp(nullptr);
            m_app.reset();
        }
        if (!m_strOldDir.isEmpty())
            QDir::setCurrent(m_strOldDir);
        TempDirTest::TearDown();
    }

    // The vehicles' and trackers' nodes with their map objects, in tree order.
    std::vector<CGpsRoverInfo*> Rovers() const
    {
        std::vector<CGpsRoverInfo*> a;
        auto add = [&](const CGpsFirmInfo& group) {
            for (int i = 0; i < group.GetChildCount(); ++i)
                if (auto* p = dynamic_cast<CGpsRoverInfo*>(group.GetChild(i)); p && p->GetVisObject())
                    a.push_back(p);
        };
        for (const auto& p : m_app->GetGpsDb()->GetFirms())
            add(*p);
        for (const auto& p : m_app->GetGpsDb()->GetPhoneSets())
            add(*p);
        return a;
    }
    static CVisGpsRover* Object(CGpsRoverInfo* p) { return dynamic_cast<CVisGpsRover*>(p->GetVisObject()); }

    // A position fix inside the georeference: the map view's area, at fractions of it.
    CMapEpoch FixAt(float fx, float fy, int32_t t) const
    {
        const CF2DRectF rc = m_app->GetMapView()->GetController().m_rcGeoView;
        CMapEpoch e;
        e.nType = ET_OK;
        e.t = CTime32(t);
        e.lon = rc.x + fx * rc.width;
        e.lat = rc.y + fy * rc.height;
        e.wValue1 = 2000;
        return e;
    }

    std::unique_ptr<COrvoApp> m_app;
    CMyTabView* m_pTabs = nullptr;
    qint64 m_nBlockedBefore = 0;  // the guard's refusals before the program started
    QString m_strOldDir;
};
