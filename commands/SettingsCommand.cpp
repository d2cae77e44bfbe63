#include "SettingsCommand.h"

#include "dialogs/AboutDlg.h"
#include "dialogs/SettingsPages.h"
#include "dialogs/SharingDlg.h"

#include "mapcontent/Geocoder.h"
#include "shell/AppServices.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/OrvoDoc.h"
#include "trackdb/ConnectionChange.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/WaitCursor.h"

#include "core/Log.h"

#include <memory>
#include <optional>

namespace {

// The settings record and the windows around the tracking database as a new connection or
// account is applied.
class CSettingsChangeHost : public IConnectionChangeHost
{
public:
    explicit CSettingsChangeHost(IAppServices& services) : m_services(services) {}

    CServiceContext StoreSettings(const CConnectionSettings& connection, const CSharingSettings* pSharing) override
    {
        CSettingsValues settings = m_services.GetSettings();
        settings.connection = connection;
        if (pSharing)
            settings.sharing = *pSharing;
        m_services.SetSettings(settings);
        return m_services.GetServiceContext();
    }
    void BeginReload() override
    {
        m_busy.emplace();
        if (CGpsDlg* pDlg = m_services.GetGpsDlg())
            pDlg->View().ClearTree();
    }
    void EndReload(bool bLoaded, const QString& strError) override
    {
        if (!bLoaded)
            ShowMessageBox(QStringLiteral("Слежение за объектами невозможно: %1").arg(strError), MB_OK | MB_ICONERROR,
                           m_services.GetMainWnd());
        if (CGpsDlg* pDlg = m_services.GetGpsDlg())
            pDlg->View().FillTree();
        m_busy.reset();
    }
    void UpdateTitle() override
    {
        if (COrvoDoc* pDoc = m_services.GetOrvoDoc())
            pDoc->UpdateTitle();
    }
    bool IsBusy() const override { return CGpsDlg::IsBusy(); }

private:
    IAppServices& m_services;
    std::optional<CGpsDlg::CBusyMark> m_busy;
};

// The map page's values take effect at once, except the web-map tabs: those change at the next
// start, which the user is told.
void ApplyMapSettings(IAppServices& services, const CMapSettings& map)
{
    CSettingsValues settings = services.GetSettings();
    const CMapSettings old = settings.map;
    const bool bTabsChanged = (map.bOsmTab != 0) != (old.bOsmTab != 0) ||
                              (map.bYandexTab != 0) != (old.bYandexTab != 0) ||
                              (map.bOsmTab && (map.bOwnOsmServer != 0) != (old.bOwnOsmServer != 0));
    const bool bGeocodeChanged = map.nGeocodeMode != old.nGeocodeMode;
    settings.map = map;
    services.SetSettings(settings);
    if (bGeocodeChanged && services.GetGeocoder())
        services.GetGeocoder()->SetMode(map.nGeocodeMode);
    services.ApplySettings();
    if (bTabsChanged)
        ShowMessageBox(QStringLiteral("Настройки списка отображаемых дополнительных карт изменились. Чтобы эти "
                                      "изменения вступили в силу, перезапустите программу"),
                       MB_OK, services.GetMainWnd());
}

}  // namespace

void InstallAppCommands(CAppHooks& hooks, IAppServices& services)
{
    hooks.fnSettings = [&services] { RunSettingsCommand(services); };
    hooks.fnAppAbout = [&services] {
        RunAboutBox(services.GetVersion(), services.GetStartDir(), services.GetMainWnd());
    };
}

void RunAboutBox(const QString& strVersion, const QString& strStartDir, QWidget* pParent)
{
    CAboutDlg::Values values;
    values.strVersion = strVersion;
    values.strStartDir = strStartDir;
    CAboutDlg dlg(pParent);
    dlg.SetValues(values);
    dlg.DoModal();
}

void RunSettingsCommand(IAppServices& services)
{
    CGpsDb* pDb = services.GetGpsDb();
    CGpsShareLogInfo* pShare = pDb ? pDb->GetShareInfo() : nullptr;
    const CSettingsValues shown = services.GetSettings();

    CInetPg inet;
    inet.SetValues(shown.connection);
    CPhotoPg photo;
    photo.SetPhotoServer(shown.strPhotoServer);
    photo.SetValues(shown.photo);
    CPrintPg print;
    print.SetValues(shown.print);
    CShareLogPg share;
    share.SetDb(pDb);
    share.SetValues(shown.sharing);
    CMapOpts map;
    map.SetValues(shown.map);

    CPropertySheet sheet(QStringLiteral("Настройки"), services.GetMainWnd());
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
    const CSettingsValues before = services.GetSettings();
    change.oldConnection = before.connection;
    change.connection = inet.GetValues();
    change.oldSharing = before.sharing;
    change.sharing = share.GetValues();
    change.bModified = pShare && pShare->m_bModified;

    ApplyMapSettings(services, map.GetValues());
    // Cancel counts as No.
    change.bKeepLocally = change.oldSharing.bSharedAccount && !change.sharing.bSharedAccount &&
                          ShowMessageBox(QStringLiteral("Сохранить текущий список ТС в локальной базе данных слежения?"),
                                         MB_YESNOCANCEL, services.GetMainWnd()) == IDYES;

    CWaitCursor wait;
    QWidget* pMain = services.GetMainWnd();
    // A change that still waits for the engine's stop goes with this one (and, should this one
    // undo it, still starts the engine it stopped again).
    bool bEarlier = false;
    if (CAfterEngineStop* pPending = pMain ? CAfterEngineStop::Pending(pMain) : nullptr)
    {
        CConnectionChange earlier = pPending->Take();
        earlier.Merge(change);
        change = earlier;
        bEarlier = true;
    }
    CSettingsChangeHost host(services);
    const EConnectionChange applied = ApplyConnectionChange(pDb, change, host);
    // Back to what the database runs on: the settings take that again.
    if (applied == EConnectionChange::none && bEarlier)
        host.StoreSettings(change.connection, &change.sharing);
    if (pDb && (applied == EConnectionChange::deferred || (applied == EConnectionChange::none && bEarlier)))
    {
        // The database takes the new values once the step has returned and the engine has
        // stopped, the list the user chose to keep written first; then tracking goes on.
        if (pMain)
            new CAfterEngineStop([&services] { return services.GetGpsDb(); }, change, services.GetServiceContext(),
                                 std::make_unique<CSettingsChangeHost>(services), pMain);
        else
        {
            LogMessage("Settings: no window to wait in; the new connection is used at the next start\n");
            pDb->StartHttpEngine();
        }
    }

    CSettingsValues settings = services.GetSettings();
    settings.photo = photo.GetValues().Chosen();
    settings.print = print.GetValues().Chosen();
    // The version server follows the GIS server.
    settings.strVerServer = change.connection.strGisServer;
    services.SetSettings(settings);
    services.SaveSettings();
}
