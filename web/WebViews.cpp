/*
 * Decides whether the browser engine can start and fills each web tab with either a live map view
 * or a label giving the reason it cannot. The tab factories run the check before they construct a
 * view, then register the view, watch its browser process and start it. The same checks supply
 * both the text in the tab and the line in the log. A settings hook passes a changed thinning to
 * the views that already exist.
 */
#include "WebViews.h"

#include "GoogleView.h"
#include "YandexView.h"
#include "core/Log.h"
#include "shell/AppServices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPointer>
#include <unistd.h>

namespace
{
// A web tab whose browser cannot run: the reason, where the map would be.
QWidget* ExplanationTab(const QString& strWhy, QWidget* pParent)
{
    auto* pLabel = new QLabel(strWhy, pParent);
    // WatchRenderProcess finds its label again by this name, so the two strings must stay equal.
    pLabel->setObjectName(QStringLiteral("WebMapUnavailable"));
    pLabel->setAlignment(Qt::AlignCenter);
    pLabel->setWordWrap(true);
    pLabel->setMargin(24);
    pLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return pLabel;
}

// The reason, logged once per process; empty when the engine can start.
QString CheckWebEngine()
{
    // The check runs anew on each call; only the logging is limited to once, so every blocked tab
    // still gets its text.
    const QString strWhy = WebEngineBlocker();
    static bool s_bLogged = false;
    if (!strWhy.isEmpty() && !s_bLogged)
    {
        s_bLogged = true;
        // WebEngineBlocker has two reasons and tests the helper first, so an empty path here means
        // the first reason and anything else means root with the sandbox on. A new reason there
        // needs its own branch here.
        if (WebEngineHelperPath().isEmpty())
            LogMessage("Web maps: the browser engine's helper process %s is not installed; the web tabs stay empty\n",
                       qUtf8Printable(WebEngineHelperName()));
        else
            LogMessage("Web maps: the browser engine refuses to run as root with its sandbox on "
                       "(QTWEBENGINE_CHROMIUM_FLAGS has no --no-sandbox); the web tabs stay empty\n");
    }
    return strWhy;
}

// A helper process of the engine that ended abnormally: the tab says so, the log once.
void WatchRenderProcess(QWebEngineView* pView, const char* szOwner)
{
    // The view is the connection's context object, so the lambda and its raw pView go away with
    // the view. szOwner is kept as a bare pointer and must outlive the connection; the callers
    // pass string literals.
    QObject::connect(pView->page(), &QWebEnginePage::renderProcessTerminated, pView,
                     [pView, szOwner](QWebEnginePage::RenderProcessTerminationStatus status, int nCode) {
                         if (status == QWebEnginePage::NormalTerminationStatus)
                             return;
                         // This static belongs to the one lambda body that all watched views
                         // share, so a second view's failure shows its label but adds no log line.
                         static bool s_bLogged = false;
                         if (!s_bLogged)
                         {
                             s_bLogged = true;
                             LogMessage("%s: the browser's page process ended (status %i, code %i)\n", szOwner, int(status),
                                        nCode);
                         }
                         // A repeated failure reuses the label made the first time instead of
                         // stacking another one over it.
                         auto* pLabel = pView->findChild<QLabel*>(QStringLiteral("WebMapUnavailable"));
                         if (!pLabel)
                         {
                             pLabel = static_cast<QLabel*>(ExplanationTab(
                                 QStringLiteral("Веб-карта недоступна: процесс браузера завершился аварийно. "
                                                "Откройте вкладку заново после перезапуска программы."),
                                 pView));
                             // A child label paints no background of its own by default, so the
                             // page would show through the text.
                             pLabel->setAutoFillBackground(true);
                         }
                         pLabel->resize(pView->size());
                         pLabel->show();
                         pLabel->raise();
                     });
}
}  // namespace

bool WebEngineRunsAsRoot()
{
    // The effective user counts, so a program started through sudo is root here.
    return geteuid() == 0;
}

bool WebEngineSandboxSwitchedOff()
{
    // An unset or non-numeric value reads as 0: "1" switches the sandbox off, while "0" and "yes"
    // do not.
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0)
        return true;
    QStringList args = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ', Qt::SkipEmptyParts);
    // The argument list needs the application object; before it exists only the environment is
    // consulted.
    if (QCoreApplication::instance())
        args += QCoreApplication::arguments();
    // Whole words are compared, so "--no-sandbox --disable-gpu" matches but "--no-sandbox=1" does
    // not.
    return args.contains(QStringLiteral("--no-sandbox"));
}

QString WebEngineHelperName()
{
    return QStringLiteral("QtWebEngineProcess");
}

QString WebEngineHelperPath()
{
    // Where the engine looks: only the variable's path when it is set, else beside the Qt
    // libraries' executables or the program. The engine ends the process when it finds none.
    QStringList candidates;
    const QString fromEnv = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!fromEnv.isEmpty())
        candidates << fromEnv;
    else
    {
        candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + u'/' + WebEngineHelperName();
        if (QCoreApplication::instance())
            candidates << QCoreApplication::applicationDirPath() + u'/' + WebEngineHelperName();
    }
    // The first candidate that is a file wins; a directory of that name is passed over. With the
    // variable set to a wrong path the result is empty, even if a helper lies in the usual places.
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile())
            return path;
    return {};
}

QString WebEngineBlocker()
{
    if (WebEngineHelperPath().isEmpty())
        return QStringLiteral("Веб-карта недоступна: не установлена программа браузера %1 (пакет Qt WebEngine).")
            .arg(WebEngineHelperName());
    // An empty result means the engine may start: user 1000 passes whatever the flags, user 0 only
    // with the sandbox switched off.
    if (!WebEngineRunsAsRoot() || WebEngineSandboxSwitchedOff())
        return {};
    return QStringLiteral("Веб-карта недоступна: браузер не запускается от имени администратора (root) с включенной "
                          "песочницей. Запустите программу от имени обычного пользователя или отключите песочницу "
                          "сами: QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox.");
}

void PrepareWebEngine()
{
    // The browser shares its GL contexts with the widgets (set before the application object
    // exists; the tests make theirs first, with it).
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts))
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    PrepareWebMapEngine();
}

void InstallWebViews(CMyTabView::CViewFactories& views, IAppServices& services)
{
    // The factories and the hook below keep a reference to services, so it must outlive them and
    // the views they make.
    views.fnOsm = [&services](QWidget* pParent) -> QWidget* {
        // This has to come before the view is constructed, because the engine ends the whole
        // process when it finds no helper.
        const QString strWhy = CheckWebEngine();
        if (!strWhy.isEmpty())
            return ExplanationTab(strWhy, pParent);
        auto* pView = new CGoogleView(MakeWebMapConfig(services), &services, pParent);
        services.GetWebTabs().RegisterOsmView(pView);
        WatchRenderProcess(pView, "CGoogleView");
        pView->OnInitialUpdate();
        return pView;
    };
    views.fnYandex = [&services](QWidget* pParent) -> QWidget* {
        const QString strWhy = CheckWebEngine();
        if (!strWhy.isEmpty())
            return ExplanationTab(strWhy, pParent);
        auto* pView = new CYandexView(MakeWebMapConfig(services), &services, pParent);
        services.GetWebTabs().RegisterYandexView(pView);
        WatchRenderProcess(pView, "CYandexView");
        pView->OnInitialUpdate();
        return pView;
    };
    services.GetWebTabs().SetApplySettingsHook([&services] {
        const double dThinning = services.GetSettings().map.dThinning;
        CWebTabs& tabs = services.GetWebTabs();
        // The cast gives null for a tab not made yet or one holding only the explanation, and such
        // a tab is skipped. A view made later starts from a fresh MakeWebMapConfig instead.
        if (auto* pView = qobject_cast<CGoogleView*>(tabs.GetMadeOsmView()))
            pView->SetThinning(dThinning);
        if (auto* pView = qobject_cast<CYandexView*>(tabs.GetMadeYandexView()))
            pView->SetThinning(dThinning);
    });
}

// The views belong to the document: none without it.
CGoogleView* GetGoogleView(IAppServices& services)
{
    // Null also when the tab has not been made, so callers must check the result even with a
    // document open.
    return services.GetOrvoDoc() ? qobject_cast<CGoogleView*>(services.GetWebTabs().GetMadeOsmView()) : nullptr;
}

CYandexView* GetYandexView(IAppServices& services)
{
    return services.GetOrvoDoc() ? qobject_cast<CYandexView*>(services.GetWebTabs().GetMadeYandexView()) : nullptr;
}
