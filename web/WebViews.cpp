#include "WebViews.h"

#include "GoogleView.h"
#include "YandexView.h"
#include "shell/OrvoApp.h"

#include <QCoreApplication>

void PrepareWebEngine()
{
    // The browser shares its GL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void InstallWebViews(COrvoApp& app)
{
    app.m_viewFactories.fnOsm = [&app](QWidget* pParent) -> QWidget* {
        auto* pView = new CGoogleView(MakeWebMapConfig(), pParent);
        app.m_pGoogleView = pView;
        QObject::connect(pView, &QObject::destroyed, [&app, pView] {
            if (app.m_pGoogleView == pView)
                app.m_pGoogleView = nullptr;
        });
        pView->OnInitialUpdate();
        return pView;
    };
    app.m_viewFactories.fnYandex = [&app](QWidget* pParent) -> QWidget* {
        auto* pView = new CYandexView(MakeWebMapConfig(), pParent);
        app.m_pYandexView = pView;
        QObject::connect(pView, &QObject::destroyed, [&app, pView] {
            if (app.m_pYandexView == pView)
                app.m_pYandexView = nullptr;
        });
        pView->OnInitialUpdate();
        return pView;
    };
}
