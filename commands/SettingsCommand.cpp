#include "SettingsCommand.h"

#include "dialogs/AboutDlg.h"
#include "dialogs/SettingsPages.h"
#include "dialogs/SharingDlg.h"

#include "core/Log.h"
#include "mapcontent/Geocoder.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoDoc.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/ProgressWnd.h"
#include "ui/WaitCursor.h"

#include <QTimer>
#include <QUuid>

namespace {

bool IsZeroGuidHead(const GUID& guid)
{
    return guid.Data1 == 0 && guid.Data2 == 0 && guid.Data3 == 0;
}

// bKeepShared: the database still runs on the shared account (only its local file is written).
void SaveLocally(CGpsDb& db, bool bKeepShared = false)
{
    if (IsZeroGuidHead(db.GetDbGuid()))
    {
        const QUuid uuid = QUuid::createUuid();
        if (uuid.isNull())
            LogMessage("Can't generate firm GUID\n");
        else
            db.SetDbGuid(GUID::FromQUuid(uuid));
    }
    (void)(bKeepShared ? db.SaveLocalFile(false) : db.SaveDb(false));
}

// What the settings' OK asked that needs the tracking engine stopped, when the command ran
// inside one of the engine's steps and the stop could only be marked: carried out once that
// step has returned and the engine has stopped, after which the engine runs again. It lives on
// the main window; if the program ends first, it is carried out then (without the restart).
class CAfterEngineStop : public QObject
{
public:
    CAfterEngineStop(COrvoApp& app, bool bKeepLocally, QObject* pParent)
        : QObject(pParent), m_app(app), m_bKeepLocally(bKeepLocally)
    {
        // The step's own event loops run this too: each try inside the step only marks the stop.
        connect(&m_retry, &QTimer::timeout, this, [this] {
            if (Run(true))
                deleteLater();
        });
        m_retry.start(100);
    }
    ~CAfterEngineStop() override
    {
        if (m_bPending && !Run(false))
            LogMessage("Settings: the tracking engine did not stop; the vehicle list was not kept locally\n");
    }

private:
    // False while the engine is still inside the step.
    bool Run(bool bRestart)
    {
        CGpsDb* pDb = m_app.GetGpsDb();
        if (pDb && !pDb->StopHttpEngine(true))
            return false;
        m_bPending = false;
        m_retry.stop();
        if (!pDb)
            return true;
        LogMessage("Settings: the tracking engine has stopped after its step\n");
        if (m_bKeepLocally)
            SaveLocally(*pDb, true);
        if (bRestart)
            pDb->StartHttpEngine();
        return true;
    }

    COrvoApp& m_app;
    const bool m_bKeepLocally;
    bool m_bPending = true;
    QTimer m_retry;
};

}  // namespace

void InstallAppCommands(COrvoApp& app)
{
    app.SetSettingsHook([&app] { RunSettingsCommand(app); });
    app.SetAppAboutHook([&app] { RunAboutBox(app); });
}

void RunAboutBox(COrvoApp& app)
{
    CAboutDlg::Values values;
    values.strVersion = app.GetVersion();
    values.strStartDir = app.GetStartDir();
    CAboutDlg dlg(app.GetMainWnd());
    dlg.SetValues(values);
    dlg.DoModal();
}

void RunSettingsCommand(COrvoApp& app)
{
    CGpsDb* pDb = app.GetGpsDb();
    CGpsShareLogInfo* pShare = pDb ? pDb->GetShareInfo() : nullptr;

    CInetPg inet;
    inet.SetValues(theSettings.m_connection);
    CPhotoPg photo;
    photo.SetPhotoServer(theSettings.GetPhotoServer());
    photo.SetValues(theSettings.m_photo);
    CPrintPg print;
    print.SetValues(theSettings.m_print);
    CShareLogPg share;
    share.SetDb(pDb);
    share.SetValues(theSettings.m_sharing);
    CMapOpts map;
    map.SetValues(theSettings.m_map);

    CPropertySheet sheet(QStringLiteral("Настройки"), app.GetMainWnd());
    sheet.AddPage(&inet);
    sheet.AddPage(&photo);
    sheet.AddPage(&print);
    sheet.AddPage(&share);
    sheet.AddPage(&map);
    if (pShare)
        pShare->m_bEditing = true;
    const int nResult = sheet.DoModal();
    if (pShare)
        pShare->m_bEditing = false;
    if (nResult != IDOK)
        return;
    // From here on the values as confirmed.
    const CConnectionSettings connection = inet.GetValues();
    const CSharingSettings sharing = share.GetValues();
    const CMapSettings mapValues = map.GetValues();

    // Rights confirmed in the rights sheet take effect only with the settings sheet's OK.
    if (pShare && share.GetEditedRights())
        pShare->CopyFrom(*share.GetEditedRights());
    const bool bModified = pShare && pShare->m_bModified;

    const bool bConnChanged = connection != theSettings.m_connection || bModified;
    const bool bWasShared = theSettings.m_sharing.bSharedAccount;
    const bool bShared = sharing.bSharedAccount;
    const bool bAccountChanged = sharing.IsOtherAccount(theSettings.m_sharing);
    const bool bShareChanged = sharing != theSettings.m_sharing || bModified;

    // The map options; the tabs change only at the next start.
    const CMapSettings& old = theSettings.m_map;
    const bool bTabsChanged = (mapValues.bOsmTab != 0) != (old.bOsmTab != 0) ||
                              (mapValues.bYandexTab != 0) != (old.bYandexTab != 0) ||
                              (mapValues.bOsmTab && (mapValues.bOwnOsmServer != 0) != (old.bOwnOsmServer != 0));
    const bool bGeocodeChanged = mapValues.nGeocodeMode != old.nGeocodeMode;
    theSettings.m_map = mapValues;
    if (bGeocodeChanged && app.GetGeocoder())
        app.GetGeocoder()->SetMode(mapValues.nGeocodeMode);
    app.ApplySettings();
    if (bTabsChanged)
        AfxMessageBox(QStringLiteral("Настройки списка отображаемых дополнительных карт изменились. Чтобы эти "
                                     "изменения вступили в силу, перезапустите программу"),
                      MB_OK, app.GetMainWnd());

    // Cancel counts as No.
    bool bKeepLocally = false;
    if (bWasShared && !bShared)
        bKeepLocally = AfxMessageBox(QStringLiteral("Сохранить текущий список ТС в локальной базе данных слежения?"),
                                     MB_YESNOCANCEL, app.GetMainWnd()) == IDYES;

    CWaitCursor wait;
    // The engine must be out of its service calls before the session or the database goes: a
    // stop that does not end in time is waited for as every other caller does.
    bool bEngineStopped = true;
    if (bConnChanged || bShareChanged)
    {
        if (pDb && !pDb->StopHttpEngine(false))
            bEngineStopped = pDb->StopHttpEngine(true);
        theSettings.m_connection = connection;
        if (bShareChanged)
            theSettings.m_sharing = sharing;
    }
    if ((bConnChanged || bShareChanged) && pDb && !bEngineStopped)
    {
        // Only a stop asked from inside an engine step fails so: nothing is reloaded under it.
        LogMessage("Settings: the tracking engine is inside its step; the connection changes at the next start\n");
        AfxMessageBox(QStringLiteral("Новые настройки подключения вступят в силу после перезапуска программы"), MB_OK,
                      app.GetMainWnd());
        // Tracking goes on with the old connection once the step has returned; the list the
        // user chose to keep is written when the engine has stopped, before it starts again.
        if (QWidget* pMain = app.GetMainWnd())
            new CAfterEngineStop(app, bKeepLocally, pMain);
        else
            pDb->StartHttpEngine();
    }
    else if ((bConnChanged || bShareChanged) && pDb)
    {
        pDb->SetGisServer(connection.strGisServer);
        pDb->SetProxy(connection.bUseProxy, connection.strProxyAddress, connection.nProxyPort);
        pDb->SetServiceContext(MakeServiceContext(theSettings));
        // The session keeps the proxy and credentials it was made with: a new one takes the
        // new values (the engine is stopped, so nothing uses the old one).
        pDb->ResetInetSession();
        pDb->CreateInetSession();
        if (bShareChanged && pShare)
        {
            pShare->SetLogin(sharing);

            // A failed earlier load keeps its mark, so nothing is written over the account.
            if (bKeepLocally || (bModified && !bAccountChanged))
                SaveLocally(*pDb);

            CGpsDlg* pDlg = GetGpsDlg();
            CGpsDlg::CBusyMark busy;
            if (pDlg)
                pDlg->View().ClearTree();
            pDb->DetachMapObjects();
            LogMessage("Reopen GPS database\n");
            CProgressWnd progress;
            progress.Create(app.GetMainWnd(), QStringLiteral("Progress"));
            progress.SetText("%s", "Перезагрузка базы данных слежения ... ");
            progress.GoModal(QStringLiteral("Progress"));
            progress.EnableCancel(false);
            progress.PeekAndPump();
            QString strError;
            if (pDb->Load(&progress, &strError))
            {
                LogDebug("GpsDb reloaded\n");
            }
            else
            {
                LogMessage("%s\n", qUtf8Printable(strError));
                AfxMessageBox(QStringLiteral("Слежение за объектами невозможно: %1").arg(strError), MB_OK | MB_ICONERROR,
                              app.GetMainWnd());
            }
            if (pDlg)
                pDlg->View().FillTree();
            progress.DestroyWindow();
        }
        if (COrvoDoc* pDoc = GetOrvoDoc())
            pDoc->UpdateTitle();
        pDb->StartHttpEngine();
    }
    else if (bModified && pDb)
    {
        (void)pDb->SaveDb(false);
    }

    theSettings.m_photo = photo.GetValues().Chosen();
    theSettings.m_strVerServer = connection.strGisServer;
    theSettings.m_print = print.GetValues().Chosen();
    theSettings.Serialize(true);
}
