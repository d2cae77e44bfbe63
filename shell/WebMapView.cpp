/*
 * Finds the web-map tabs by going from the application to its main window and tab widget, and
 * passes geographic areas between them and the vector map. The page answers a request for its area
 * later, so TakeOverWebArea() checks everything again when the answer arrives.
 */
#include "WebMapView.h"

#include "MainFrame.h"
#include "MyTabView.h"
#include "AppInstance.h"
#include "OrvoApp.h"
#include "OrvoView.h"
#include "core/GeoMapping.h"
#include "core/Log.h"
#include "trackdb/GpsDb.h"

#include <QPointer>
#include <QTabWidget>
#include <limits>

IWebMapView* AsWebMapView(QWidget* pWidget)
{
    // This casts across to an interface that QWidget knows nothing of; a null pointer or another
    // kind of widget gives null.
    return dynamic_cast<IWebMapView*>(pWidget);
}

IWebMapView* GetActiveWebMapView()
{
    COrvoApp* pApp = GetApp();
    CMainFrame* pFrame = pApp ? pApp->GetMainWnd() : nullptr;
    CMyTabView* pTabs = pFrame ? pFrame->GetTabView() : nullptr;
    return pTabs ? AsWebMapView(pTabs->currentWidget()) : nullptr;
}

void ShowAreaOnWebMaps(const CF2DRectF& rcGeo)
{
    COrvoApp* pApp = GetApp();
    CMainFrame* pFrame = pApp ? pApp->GetMainWnd() : nullptr;
    if (CMyTabView* pTabs = pFrame ? pFrame->GetTabView() : nullptr)
        for (int i = 0; i < pTabs->count(); i++)
            if (IWebMapView* pWeb = AsWebMapView(pTabs->widget(i)))
                pWeb->ShowArea(rcGeo);
}

void TakeOverWebArea(COrvoView* pMapView, IWebMapView* pWeb, QTabWidget* pTabs)
{
    if (!pMapView || !pWeb || !GetGpsDb())
        return;
    // QPointer turns null when its widget is destroyed, so the late answer can tell that the view
    // has gone.
    QPointer<COrvoView> view(pMapView);
    QPointer<QTabWidget> tabs(pTabs);
    pWeb->GetRectArea([view, tabs](const CF2DRectF& rc) {
        // The answer may come after the user moved on: only the map tab still shown takes it.
        if (!view || (tabs && tabs->currentWidget() != view.data()))
            return;
        // Fetched anew, since the database or its georeference may have changed after the request.
        CGpsDb* pDb = GetGpsDb();
        const CGeoMapping* pGeo = pDb ? pDb->GetGeoMapping() : nullptr;
        const float eps = std::numeric_limits<float>::epsilon();
        // An all-zero answer fails the size test, and writing it as a negated comparison also
        // rejects NaN. An area that the georeference does not contain leaves the map as it is.
        if (!pGeo || !(rc.width > eps && rc.height > eps) || !pGeo->ContainsRect(rc.x, rc.y, rc.width, rc.height))
            return;
        LogDebug("COrvoView::OnActivateView : Show rect %f %f %f %f\n", double(rc.x), double(rc.y), double(rc.width),
                 double(rc.height));
        view->GetController().ShowRect(pGeo->GeoRectToMap(rc.x, rc.y, rc.width, rc.height), rc);
        view->update();
    });
}
