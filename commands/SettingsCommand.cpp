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

#include <QUuid>

namespace {

bool IsZeroGuidHead(const GUID& guid)
{
    return guid.Data1 == 0 && guid.Data2 == 0 && guid.Data3 == 0;
}

void SaveLocally(CGpsDb& db)
{
    if (IsZeroGuidHead(db.GetDbGuid()))
    {
        const QUuid uuid = QUuid::createUuid();
        if (uuid.isNull())
            LogMessage("Can't generate firm GUID\n");
        else
            db.SetDbGuid(GUID::FromQUuid(uuid));
    }
    (void)db.SaveDb(false);
}

}  // namespace

void InstallAppCommands(COrvoApp& app)
{
    app.m_fnSettings = [&app] { RunSettingsCommand(app); };
    app.m_fnAppAbout = [&app] { RunAboutBox(app); };
}

void RunAboutBox(COrvoApp& app)
{
    CAboutDlg dlg(app.m_pMainWnd);
    dlg.m_strVersion = app.m_strVersion;
    dlg.m_strStartDir = app.m_strStartDir;
    dlg.DoModal();
}

void RunSettingsCommand(COrvoApp& app)
{
    CGpsDb* pDb = app.m_pGpsDb.get();
    CGpsShareLogInfo* pShare = pDb ? pDb->GetShareInfo() : nullptr;

    CInetPg inet;
    inet.m_strGisServer = theSettings.m_strGisServer;
    inet.m_bUseProxy = theSettings.m_bUseProxy != 0;
    inet.m_strProxyAddress = theSettings.m_strProxyAddress;
    inet.m_nProxyPort = theSettings.m_nProxyPort;
    inet.m_strProxyUser = theSettings.m_strProxyUser;
    inet.m_strProxyPassword = theSettings.m_strProxyPassword;
    CPhotoPg photo;
    photo.m_strPhotoServer = theSettings.GetPhotoServer();
    photo.m_nPhotoSize = theSettings.m_bSmallPhotos;
    CPrintPg print;
    print.m_nPrintMode = theSettings.m_bPrintGray;
    CShareLogPg share;
    share.m_pDb = pDb;
    share.m_nMode = theSettings.m_bSharedAccount ? 1 : 0;
    share.m_strOrgAccount = theSettings.m_strOrgAccount;
    share.m_strOrgPassword = theSettings.m_strOrgPassword;
    share.m_bAuthUser = theSettings.m_bAuthUser != 0;
    share.m_strUserLogin = theSettings.m_strUserLogin;
    share.m_strUserPassword = theSettings.m_strUserPassword;
    share.m_bWebLogin = theSettings.m_bWebLogin;
    CMapOpts map;
    map.m_bOsmTab = theSettings.m_bOsmTab;
    map.m_bYandexTab = theSettings.m_bYandexTab;
    map.m_bOwnOsmServer = theSettings.m_bOwnOsmServer;
    map.m_bInvertWheel = theSettings.m_bInvertWheel;
    map.m_nGeocodeMode = theSettings.m_nGeocodeMode;
    map.m_dThinning = theSettings.m_dThinning;

    CPropertySheet sheet(QStringLiteral("Настройки"), app.m_pMainWnd);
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

    // Rights confirmed in the rights sheet take effect only with the settings sheet's OK.
    if (pShare && share.GetEditedRights())
        pShare->CopyFrom(*share.GetEditedRights());
    const bool bModified = pShare && pShare->m_bModified;

    const bool bConnChanged = (inet.m_bUseProxy != 0) != (theSettings.m_bUseProxy != 0) ||
                              inet.m_strGisServer != theSettings.m_strGisServer ||
                              inet.m_nProxyPort != theSettings.m_nProxyPort ||
                              inet.m_strProxyAddress != theSettings.m_strProxyAddress ||
                              inet.m_strProxyUser != theSettings.m_strProxyUser ||
                              inet.m_strProxyPassword != theSettings.m_strProxyPassword || bModified;
    const bool bWasShared = theSettings.m_bSharedAccount != 0;
    const bool bShared = share.m_nMode == 1;
    const bool bAccountChanged = share.m_strOrgAccount != theSettings.m_strOrgAccount ||
                                 share.m_strOrgPassword != theSettings.m_strOrgPassword;
    const bool bShareChanged = bShared != bWasShared || bAccountChanged ||
                               (share.m_bAuthUser != 0) != (theSettings.m_bAuthUser != 0) ||
                               share.m_strUserLogin != theSettings.m_strUserLogin ||
                               share.m_strUserPassword != theSettings.m_strUserPassword || bModified;

    // The map options; the tabs change only at the next start.
    const bool bTabsChanged = (map.m_bOsmTab != 0) != (theSettings.m_bOsmTab != 0) ||
                              (map.m_bYandexTab != 0) != (theSettings.m_bYandexTab != 0) ||
                              (map.m_bOsmTab && (map.m_bOwnOsmServer != 0) != (theSettings.m_bOwnOsmServer != 0));
    const bool bGeocodeChanged = map.m_nGeocodeMode != theSettings.m_nGeocodeMode;
    theSettings.m_bOsmTab = map.m_bOsmTab;
    theSettings.m_bYandexTab = map.m_bYandexTab;
    theSettings.m_bOwnOsmServer = map.m_bOwnOsmServer;
    theSettings.m_bInvertWheel = map.m_bInvertWheel;
    theSettings.m_nGeocodeMode = map.m_nGeocodeMode;
    theSettings.m_dThinning = map.m_dThinning;
    if (bGeocodeChanged && app.m_pGeocoder)
        app.m_pGeocoder->SetMode(map.m_nGeocodeMode);
    app.ApplySettings();
    if (bTabsChanged)
        AfxMessageBox(QStringLiteral("Настройки списка отображаемых дополнительных карт изменились. Чтобы эти "
                                     "изменения вступили в силу, перезапустите программу"),
                      MB_OK, app.m_pMainWnd);

    // Cancel counts as No.
    bool bKeepLocally = false;
    if (bWasShared && !bShared)
        bKeepLocally = AfxMessageBox(QStringLiteral("Сохранить текущий список ТС в локальной базе данных слежения?"),
                                     MB_YESNOCANCEL, app.m_pMainWnd) == IDYES;

    CWaitCursor wait;
    // The engine must be out of its service calls before the session or the database goes: a
    // stop that does not end in time is waited for as every other caller does.
    bool bEngineStopped = true;
    if (bConnChanged || bShareChanged)
    {
        if (pDb && !pDb->StopHttpEngine(false))
            bEngineStopped = pDb->StopHttpEngine(true);
        theSettings.m_bUseProxy = inet.m_bUseProxy ? 1 : 0;
        theSettings.m_strGisServer = inet.m_strGisServer;
        theSettings.m_nProxyPort = inet.m_nProxyPort;
        theSettings.m_strProxyAddress = inet.m_strProxyAddress;
        theSettings.m_strProxyUser = inet.m_strProxyUser;
        theSettings.m_strProxyPassword = inet.m_strProxyPassword;
        if (bShareChanged)
        {
            theSettings.m_bSharedAccount = bShared ? 1 : 0;
            theSettings.m_strOrgAccount = share.m_strOrgAccount;
            theSettings.m_strOrgPassword = share.m_strOrgPassword;
            theSettings.m_bAuthUser = share.m_bAuthUser ? 1 : 0;
            theSettings.m_strUserLogin = share.m_strUserLogin;
            theSettings.m_strUserPassword = share.m_strUserPassword;
        }
    }
    if ((bConnChanged || bShareChanged) && pDb && !bEngineStopped)
    {
        // Only a stop asked from inside an engine step fails so: nothing is reloaded under it.
        LogMessage("Settings: the tracking engine is inside its step; the connection changes at the next start\n");
        AfxMessageBox(QStringLiteral("Новые настройки подключения вступят в силу после перезапуска программы"), MB_OK,
                      app.m_pMainWnd);
        // Tracking goes on with the old connection once the step has returned.
        pDb->StartHttpEngine();
    }
    else if ((bConnChanged || bShareChanged) && pDb)
    {
        pDb->SetGisServer(theSettings.m_strGisServer);
        pDb->SetProxy(theSettings.m_bUseProxy != 0, theSettings.m_strProxyAddress, theSettings.m_nProxyPort);
        pDb->SetServiceContext(MakeServiceContext(theSettings));
        // The session keeps the proxy and credentials it was made with: a new one takes the
        // new values (the engine is stopped, so nothing uses the old one).
        pDb->ResetInetSession();
        pDb->CreateInetSession();
        if (bShareChanged && pShare)
        {
            pShare->m_bShared = bShared;
            pShare->m_strAccount = share.m_strOrgAccount;
            pShare->m_strAccountPassword = share.m_strOrgPassword;
            pShare->m_bLogOnAsUser = share.m_bAuthUser != 0;
            pShare->m_strUserName = share.m_strUserLogin;
            pShare->m_strUserPassword = share.m_strUserPassword;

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
            progress.Create(app.m_pMainWnd, QStringLiteral("Progress"));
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
                              app.m_pMainWnd);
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

    theSettings.m_bSmallPhotos = (photo.m_nPhotoSize == 0 || photo.m_nPhotoSize == 1) ? photo.m_nPhotoSize : 0;
    theSettings.m_strVerServer = inet.m_strGisServer;
    theSettings.m_bPrintGray = print.m_nPrintMode == 1 ? 1 : 0;
    theSettings.Serialize(true);
}
