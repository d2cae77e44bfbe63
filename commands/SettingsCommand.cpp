#include "SettingsCommand.h"

#include "dialogs/AboutDlg.h"
#include "dialogs/SettingsPages.h"
#include "dialogs/SharingDlg.h"

#include "mapcontent/Geocoder.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoDoc.h"
#include "trackdb/ConnectionChange.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/WaitCursor.h"

#include <optional>

namespace {

// The settings record and the windows around the tracking database as a new connection or
// account is applied.
class CSettingsChangeHost : public IConnectionChangeHost
{
public:
    explicit CSettingsChangeHost(COrvoApp& app) : m_app(app) {}

    CServiceContext StoreSettings(const CConnectionSettings& connection, const CSharingSettings* pSharing) override
    {
        theSettings.m_connection = connection;
        if (pSharing)
            theSettings.m_sharing = *pSharing;
        return MakeServiceContext(theSettings);
    }
    void BeginReload() override
    {
        m_busy.emplace();
        if (CGpsDlg* pDlg = GetGpsDlg())
            pDlg->View().ClearTree();
    }
    void EndReload(bool bLoaded, const QString& strError) override
    {
        if (!bLoaded)
            AfxMessageBox(QStringLiteral("Слежение за объектами невозможно: %1").arg(strError), MB_OK | MB_ICONERROR,
                          m_app.GetMainWnd());
        if (CGpsDlg* pDlg = GetGpsDlg())
            pDlg->View().FillTree();
        m_busy.reset();
    }
    void UpdateTitle() override
    {
        if (COrvoDoc* pDoc = GetOrvoDoc())
            pDoc->UpdateTitle();
    }

private:
    COrvoApp& m_app;
    std::optional<CGpsDlg::CBusyMark> m_busy;
};

// The map page's values take effect at once, except the web-map tabs: those change at the next
// start, which the user is told.
void ApplyMapSettings(COrvoApp& app, const CMapSettings& map)
{
    const CMapSettings& old = theSettings.m_map;
    const bool bTabsChanged = (map.bOsmTab != 0) != (old.bOsmTab != 0) ||
                              (map.bYandexTab != 0) != (old.bYandexTab != 0) ||
                              (map.bOsmTab && (map.bOwnOsmServer != 0) != (old.bOwnOsmServer != 0));
    const bool bGeocodeChanged = map.nGeocodeMode != old.nGeocodeMode;
    theSettings.m_map = map;
    if (bGeocodeChanged && app.GetGeocoder())
        app.GetGeocoder()->SetMode(map.nGeocodeMode);
    app.ApplySettings();
    if (bTabsChanged)
        AfxMessageBox(QStringLiteral("Настройки списка отображаемых дополнительных карт изменились. Чтобы эти "
                                     "изменения вступили в силу, перезапустите программу"),
                      MB_OK, app.GetMainWnd());
}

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
    for (CPropertyPage* pPage : std::initializer_list<CPropertyPage*>{&inet, &photo, &print, &share, &map})
        sheet.AddPage(pPage);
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
    CConnectionChange change;
    change.oldConnection = theSettings.m_connection;
    change.connection = inet.GetValues();
    change.oldSharing = theSettings.m_sharing;
    change.sharing = share.GetValues();
    change.bModified = pShare && pShare->m_bModified;

    ApplyMapSettings(app, map.GetValues());
    // Cancel counts as No.
    change.bKeepLocally = change.oldSharing.bSharedAccount && !change.sharing.bSharedAccount &&
                          AfxMessageBox(QStringLiteral("Сохранить текущий список ТС в локальной базе данных слежения?"),
                                        MB_YESNOCANCEL, app.GetMainWnd()) == IDYES;

    CWaitCursor wait;
    CSettingsChangeHost host(app);
    if (ApplyConnectionChange(pDb, change, host) == EConnectionChange::deferred)
    {
        AfxMessageBox(QStringLiteral("Новые настройки подключения вступят в силу после перезапуска программы"), MB_OK,
                      app.GetMainWnd());
        // Tracking goes on with the old connection once the step has returned; the list the
        // user chose to keep is written when the engine has stopped, before it starts again.
        if (QWidget* pMain = app.GetMainWnd())
            new CAfterEngineStop([&app] { return app.GetGpsDb(); }, change.bKeepLocally, pMain);
        else
            pDb->StartHttpEngine();
    }

    theSettings.m_photo = photo.GetValues().Chosen();
    theSettings.m_print = print.GetValues().Chosen();
    // The version server follows the GIS server.
    theSettings.m_strVerServer = change.connection.strGisServer;
    theSettings.Serialize(true);
}
