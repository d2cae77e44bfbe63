// Orvo: the dispatcher's desktop client of the vehicle-tracking service.

#include "account/GpsDbAccount.h"
#include "dialogs/AlarmWarningDlg.h"
#include "core/CrashPlace.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "dialogs/ControlHooks.h"
#include "dialogs/DialogHooks.h"
#include "dialogs/FirstLoginDlg.h"
#include "dialogs/GroupPages.h"
#include "commands/SettingsCommand.h"
#include "commands/TreeCommands.h"
#include "reports/ReportPane.h"
#include "shell/CrashReport.h"
#include "shell/GlobalObjects.h"
#include "shell/GpsDlg.h"
#include "shell/LostDisplay.h"
#include "shell/OrvoApp.h"
#include "shell/SignalPipe.h"
#include "service/ServiceCall.h"
#include "automation/GisAutomation.h"
#include "web/WebViews.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>

namespace {

// The program from its start to its end; everything it made is gone when it returns.
int RunOrvo(int argc, char** argv)
{
    CCrashPlace place("AfxWinMain");
    InstallCrashReporter(QDir::currentPath());
    // What the browser engine of the web maps and the report printing must know before the
    // application object exists: its GL contexts are shared with the widgets, the map pages'
    // libraries have a scheme of their own, it reaches the map servers' hosts and ports only, and
    // no page sends WebRTC over UDP or has shared workers.
    PrepareWebEngine();
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Orvo"));
    application.setOrganizationName(QStringLiteral("QEL"));

    CGlobalObjects globals;
    COrvoApp& app = globals.App();
    // The folders above the shell see the application as its services (IAppServices) and give
    // back the panes, tabs and dialogs the shell opens.
    IAppServices& services = app;
    CAppHooks hooks = app.GetHooks();
    CMainFrame::CPaneFactories panes = app.GetPaneFactories();
    InstallControlHooks(panes);
    // Every message box of the program goes through the dialogs' one box: the core's, the shell's
    // windows' and the dialogs' own; progress windows hold the busy mark.
    InstallDialogHooks(&hooks);
    // How many days of trajectories an old or a newly installed georeference recalculates.
    InstallRecalcPeriodHook(hooks);
    InstallAppCommands(hooks, services);
    // The tree panel with its context commands.
    InstallTreePanel(panes, services);
    // The report pane goes into its dock; the panel's reports button, report, export and
    // maintenance commands go on the panel.
    InstallReportPane(panes, hooks, services);
    app.SetPaneFactories(panes);
    // The tracking database loads and saves a shared account through the account operations.
    InstallGpsAccountService();
    CMyTabView::CViewFactories views = app.GetViewFactories();
    InstallWebViews(views, services);
    app.SetViewFactories(views);
    // An alarm-button record opens the vehicle's alarm window.
    InstallAlarmWarnings(hooks, services);
    hooks.fnFirstLogin = [&services](CGpsDb& db) {
        CGpsDbAccount account(db);
        CFirstLoginDlg dlg(MakeFirstLoginConfig(services.GetSettings()), &account);
        dlg.SetMessageBox([&dlg](const QString& text) { ShowMessageBox(text, MB_OK | MB_ICONINFORMATION, &dlg); });
        CGpsDlg::CBusyMark busy;
        CFirstLoginAnswer answer;
        answer.bOk = dlg.exec() == QDialog::Accepted;
        const CFirstLoginDlg::Values& values = dlg.GetValues();
        answer.bDontShow = values.bDontShow;
        answer.nNumber = values.nNumber;
        answer.strPassword = values.strPassword;
        answer.strOrganisation = values.strOrganisation;
        return answer;
    };
    app.SetHooks(hooks);

    // A log-out, a shut-down or Ctrl-C ends the program as Файл → Выход does.
    CSignalPipe exitSignals;
    exitSignals.Install();
    QObject::connect(&exitSignals, &CSignalPipe::Received, [&app](int nSignal) {
        char why[32];
        std::snprintf(why, sizeof why, "Signal %d", nSignal);
        app.RequestExit(why);
    });
    // A display that goes away under the program still leaves its data saved.
    CLostDisplaySave lostDisplay(app);
#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(&application, &QGuiApplication::commitDataRequest, [&app](QSessionManager&) {
        app.RequestExit("The session ends");
    });
#endif

    const QStringList args = application.arguments().mid(1);
    int nResult = 0;
    const bool bStarted = app.InitInstance(args) && !app.IsExitRequested();
    const bool bAutomated = app.IsRunEmbedded() || app.IsRunAutomated();
    // The automation service on the session bus, at every start; started for automation, the
    // program serves its clients without a window and ends when the last database object goes.
    std::unique_ptr<CGisAutomation> automation;
    if (bStarted)
    {
        if (bAutomated)
            InstallAutomationMessageBoxes();
        automation = StartAutomation(app, bAutomated);
    }
    if (bStarted && app.IsUnregister())
        UnregisterAutomationService();  // the start ends here, as after unregistering a server
    else if (bStarted && !bAutomated)
    {
        RegisterAutomationService(QCoreApplication::applicationFilePath());
        nResult = application.exec();
    }
    else if (bStarted && automation)
        nResult = application.exec();
    // Service calls still under way are stopped (their transfers end at once) before anything
    // they might answer to goes; one that does not stop in time is cut off from it.
    CServiceCall::StopAll(10000);
    // Waiting automation calls are answered and the objects freed before the workspace goes.
    automation.reset();
    // The main window goes before the workspace it shows.
    delete app.GetMainWnd();
    const int nExit = app.ExitInstance();
    // The settings writer's last edits are written and its thread ends before the application
    // object and Qt's statics go; a write asked for later is done at once.
    CloseIniFileWriter();
    return nResult ? nResult : nExit;
}

}  // namespace

int main(int argc, char** argv)
{
    const int nResult = RunOrvo(argc, argv);
    // A service call cut off at the end may still be in its transfer, using the log and the
    // HTTP library: the process ends here, before the static objects they rely on are destroyed.
    if (const int nLeft = CServiceCall::Running())
    {
        LogMessage("%d service call(s) still running at the end; the process ends without its static clean-up\n", nLeft);
        std::fflush(nullptr);
        std::_Exit(nResult);
    }
    return nResult;
}
