/*
 * Runs the program from start to exit: it loads the settings, opens an area's databases, builds
 * the main window and takes it all down again. InitInstance calls OpenWorkspace, whose objects
 * hold plain pointers to one another, so CloseWorkspace has to release them in a set order. The
 * engine and the views call back through hooks installed here, which test their target because a
 * window may already be gone. ExitInstance is the normal way out, and SaveOnLostDisplay is the
 * short one for a broken display; both finish by writing theSettings.
 */
#include "OrvoApp.h"

#include "AppInstance.h"
#include "AppSettings.h"
#include "CrashReport.h"
#include "GlobalObjects.h"
#include "GeocoderConfig.h"
#include "GpsDlg.h"
#include "GpsTimers.h"
#include "Language.h"
#include "MainFrame.h"
#include "OrvoView.h"
#include "InstanceServer.h"
#include "UpdateSetup.h"
#include "canvas/CanvasProbe.h"
#include "canvas/MapCanvas.h"
#include "WebMapView.h"
#include "service/HttpTransfer.h"
#include "mapcontent/VisObjPointer.h"
#include "TrailLengthSettings.h"
#include "AppProfile.h"
#include "mapcontent/MapSearchDlg.h"
#include "core/FileUtils.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "ui/ProgressWnd.h"
#include "ui/UiHooks.h"
#include "core/Rc5Crypter.h"
#include "core/SystemInfo.h"
#include "core/GeoMapping.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "map/MapDb.h"
#include "mapcontent/GeoDict.h"
#include "overlays/GpsMapOverlays.h"
#include "WorkspaceMap.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngine.h"
#include "trackdb/GpsEngineSteps.h"
#include "MapCapture.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <clocale>
#include <cstdlib>

namespace
{
// Not owned. SetApp sets it and the destructor clears it, so the global getters at the end of the
// file return null outside that span.
COrvoApp* s_pApp = nullptr;

// Messages of the start pumped while the progress window shows.
void Pump(CProgressWnd& progress, const char* text)
{
    // Passed as an argument and not as the format, so a percent sign in the text is shown as it
    // is.
    progress.SetText("%s", text);
    progress.PeekAndPump();
}
}  // namespace

// The layers below the UI show their message boxes, progress windows and wait cursor through
// the UI's hooks from the start.
COrvoApp::COrvoApp()
{
    InstallUiHooks();
    // The shell's tree panel from the start: the layers above wrap it to put their commands on.
    m_paneFactories.fnGps = [this](QWidget* pParent) -> QWidget* { return CreateGpsDlg(*this, pParent); };
}

COrvoApp::~COrvoApp()
{
    // Cleared before the workspace closes: anything that asks GetGpsDb() or GetMapView() during
    // the teardown gets null instead of a half-closed application. Another application set in the
    // meantime is left in place.
    if (s_pApp == this)
        s_pApp = nullptr;
    CloseWorkspace();
    if (GetTrailLengthStore() == m_pTrailLengths.get())
        SetTrailLengthStore(nullptr);
}

// Releases the workspace in reverse order of its dependencies. It also serves a half-opened
// workspace, since resetting an empty pointer does nothing; OpenWorkspace relies on that after an
// exception.
void COrvoApp::CloseWorkspace()
{
    // The check uses the database's session; the engine may be fetching a pushed program
    // through the check, so the check object goes after the database.
    if (m_pUpdateCheck)
        m_pUpdateCheck->Stop();
    // Holds a plain pointer to the tracking database in m_pDb, so it goes before the database.
    m_pAppendedFiles.reset();
    // The alarm windows look their vehicles up in the database; they go with it (later, as one
    // may be inside its exchange).
    for (auto* pMap : {&m_mapRoverAlarms, &m_mapPhoneAlarms})
    {
        // An entry can outlive its window, because the QPointer turns null when the window is
        // deleted; such entries are skipped here and dropped by the clear below.
        for (const QPointer<QWidget>& pWnd : std::as_const(*pMap))
            if (pWnd)
            {
                pWnd->hide();
                pWnd->deleteLater();
            }
        pMap->clear();
    }
    // Stops the tracking engine before its session goes; its nodes remove their map objects,
    // so it goes before the map model.
    m_pGpsDb.reset();
    m_pUpdateCheck.reset();
    // The check was built with a pointer to this session source, so the source goes after the
    // check.
    m_pUpdateSessions.reset();
    // From here on each object goes before the one it uses: the overlays refer to the vector map
    // and the geocoder, and the vector map was loaded from the map database.
    m_pMapOverlays.reset();
    m_pVectorMap.reset();
    m_pGeocoder.reset();
    m_pMapDb.reset();
}

// Opens the area of the same title in another directory. An open workspace must be closed first:
// while m_pMapDb is set, OpenWorkspace returns early and builds nothing from the new directory. On
// failure the former start and current directories come back, but no workspace is open.
bool COrvoApp::OpenWorkspaceIn(const QString& strDir)
{
    const QString strOldStart = m_strStartDir;
    const QString strOldCurrent = QDir::currentPath();
    m_strStartDir = strDir;
    QDir::setCurrent(m_strStartDir);
    // OpenWorkspace returns true even when the tracking database failed to open, so the load state
    // is tested separately here.
    if (OpenWorkspace(m_strAreaTitle) && m_pGpsDb && !m_pGpsDb->IsLoadFailed())
        return true;
    CloseWorkspace();
    m_strStartDir = strOldStart;
    QDir::setCurrent(strOldCurrent);
    return false;
}

// With the start directory /data and the title area3, AreaFile("gdb") gives /data/area3.gdb.
QString COrvoApp::AreaFile(const char* ext) const
{
    return QDir(m_strStartDir).filePath(m_strAreaTitle + QLatin1Char('.') + QLatin1String(ext));
}

// A switch decides how the plain words after it are read, until the next switch. In "-dl 2 -x
// area5" the 2 becomes the debug level, the unknown -x returns to reading titles, and area5
// becomes the area title. Switch names are compared without regard to case, and a later title
// replaces an earlier one.
void COrvoApp::ParseCommandLine(const QStringList& args)
{
    enum State
    {
        stateTitle,
        stateDebug,
        stateDoMon
    } state = stateTitle;
    for (const QString& arg : args)
    {
        if (arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1Char('/')))
        {
            const QString name = arg.mid(1);
            auto is = [&](const char* s) { return name.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; };
            if (is("dl"))
                state = stateDebug;
            else if (is("DoMon"))
                state = stateDoMon;
            else
                state = stateTitle;
            if (is("Embedding"))
                m_bRunEmbedded = true;
            else if (is("Automation"))
                m_bRunAutomated = true;
            else if (is("Unregserver") || is("Unregister"))
                m_bUnregister = true;
            continue;
        }
        switch (state)
        {
        case stateDebug:
            // Text that is not a number gives 0 here, as atol reports no error. The level is kept
            // in the member and in the global.
            m_nDebugLevel = uint32_t(std::atol(arg.toLocal8Bit().constData()));
            g_nDebugLevel = m_nDebugLevel;
            break;
        case stateDoMon:
            m_bDoMon = std::atol(arg.toLocal8Bit().constData()) != 0;
            break;
        case stateTitle:
            m_strAreaTitle = arg;
            break;
        }
    }
}

void COrvoApp::FillComponents(int nMapKind)
{
    m_components = MakeUpdateComponents(nMapKind);
}

// Connects the update check to the open database. It does nothing without a database or when a
// check already exists, so a repeated call adds no second connection. m_components must be filled
// before, because the check is built with it.
void COrvoApp::SetUpUpdates()
{
    if (!m_pGpsDb || m_pUpdateCheck)
        return;
    m_pUpdateSessions = std::make_unique<CGpsDbSessionSource>(m_pGpsDb.get());
    m_pUpdateCheck = std::make_unique<CUpdateCheck>(
        MakeUpdateConfig(theSettings, m_strStartDir, m_pGpsDb.get(), CFileVersion{m_dwVersionMS, m_dwVersionLS}),
        m_pUpdateSessions.get(), m_components);
    // The check's thread sends the result; the installer's boxes, the updater's start and the
    // window's close belong to the UI thread.
    QObject::connect(
        m_pUpdateCheck.get(), &CUpdateCheck::checked, m_pUpdateCheck.get(),
        [this](int nResult) {
            // Only result 0 is passed on to the main window. The check itself is the receiver of
            // the queued call, so a result still waiting when the check is destroyed is dropped by
            // Qt.
            if (nResult == 0 && m_pMainWnd)
                m_pMainWnd->OnNewVersion(m_components);
        },
        Qt::QueuedConnection);
    InstallPushedProgramDownload(*m_pGpsDb, *m_pUpdateCheck);
    // The engine posts its notice to the UI thread.
    m_pGpsDb->GetEngineSteps().m_hooks.fnNewProgramReady = [this] {
        if (m_pMainWnd)
            m_pMainWnd->OnNewProgram();
    };
}

bool COrvoApp::StartCheckNewVersion()
{
    return m_pUpdateCheck && m_pUpdateCheck->StartCheckNewVersion();
}

// Fills in a fresh installer before each run. The optional hooks are handed over only when they
// are set; otherwise the installer keeps what it was constructed with.
void COrvoApp::ConfigureInstaller(CUpdateInstaller& installer)
{
    installer.m_strStartDir = m_strStartDir;
    installer.m_strAreaTitle = m_strAreaTitle;
    if (m_fnStartUpdater)
        installer.m_fnStart = m_fnStartUpdater;
    if (m_hooks.fnMessageBox)
        installer.m_fnMessage = m_hooks.fnMessageBox;
    installer.m_fnReleaseInstance = [] {
        if (CGlobalObjects* pGlobals = GetGlobalObjects())
            pGlobals->CloseInstanceLock();
    };
    installer.m_fnDictVersion = [](const QString& path) { return CGeoDict::GetFileVersion(path); };
    installer.m_fnCloseDict = [] { theGeoDict.Close(); };
    if (m_hooks.fnRecalcPeriod)
    {
        // A negative number of days skips the recomputation and returns false, as does a missing
        // database; zero days still runs it.
        installer.m_fnRecalcGeoMapping = [this](const QString& strNewFile) {
            const int nDays = m_hooks.fnRecalcPeriod();
            return nDays >= 0 && m_pGpsDb && m_pGpsDb->RecalcMapCoordinates(strNewFile, nDays);
        };
    }
}

// Any nonzero installer result closes the main window, while zero leaves the program running. The
// result goes back to the caller unchanged.
int COrvoApp::CloseForUpdater(int nResult)
{
    if (nResult && m_pMainWnd)
        m_pMainWnd->close();
    return nResult;
}

int COrvoApp::OnNewVersion(const std::array<CUpdateComponent, 3>& components)
{
    CUpdateInstaller installer;
    ConfigureInstaller(installer);
    return CloseForUpdater(installer.OnNewVersion(components));
}

int COrvoApp::OnNewProgram()
{
    CUpdateInstaller installer;
    ConfigureInstaller(installer);
    return CloseForUpdater(installer.OnNewProgram());
}

void COrvoApp::PackCrashFiles()
{
    ::PackCrashFiles(m_strStartDir);
}

// Opens the dictionary, then the map, then the tracking database, each checked before the next is
// built. False means the area cannot be used and the user has been told. True does not promise
// tracking: a failure there is only reported, and the map stays usable.
bool COrvoApp::OpenWorkspace(const QString& strTitle)
{
    CProgressWnd progress;
    progress.Create(m_pMainWnd, QStringLiteral("Progress"));
    progress.SetText("%s", "Подготовка к работе ... ");
    progress.GoModal(QStringLiteral("Progress"));
    progress.EnableCancel(false);
    progress.PeekAndPump();

    // The title names files in the start directory: a plain name only.
    if (!strTitle.isEmpty() && (!IsPlainFileName(strTitle) || strTitle.startsWith(QLatin1Char('.'))))
    {
        // The progress window is modal, so each path that returns false takes it down before
        // showing its message.
        progress.DestroyWindow();
        LogMessage("Area title refused: %s\n", qUtf8Printable(strTitle.left(100)));
        ShowCoreMessageBox(QStringLiteral("Недопустимое имя области: %1").arg(strTitle.left(100)));
        return false;
    }
    // strTitle may refer to m_strAreaTitle itself, as it does when InitInstance calls, so the code
    // below uses the member. An empty title becomes area3, which leads to the files area3.gdb,
    // area3.ndb and area3.g2n.
    m_strAreaTitle = strTitle.isEmpty() ? QStringLiteral("area3") : strTitle;
    LogMessage("Open %s area\n", qUtf8Printable(m_strAreaTitle));
    const QString strDict = AreaFile("gdb");
    const QString strMap = AreaFile("ndb");
    const QString strGeo = AreaFile("g2n");

    Pump(progress, "Подключение к справочникам...");
    if (!theGeoDict.Open(strDict, 0, false))
    {
        progress.DestroyWindow();
        ShowCoreMessageBox(QStringLiteral("Файл %1 не найден. Переустановите программу.").arg(QDir::toNativeSeparators(strDict)));
        return false;
    }
    m_dwDictVersion = CGeoDict::GetFileVersion(strDict);
    Pump(progress, "Подключение к карте");
    // With a map already open, only the dictionary has been opened again and its version read; the
    // databases and hooks stay as they are.
    if (m_pMapDb)
        return true;

    if (!QFileInfo(strMap).isFile())
    {
        progress.DestroyWindow();
        LogMessage("Map database %s not found\n", qUtf8Printable(strMap));
        ShowCoreMessageBox(QStringLiteral("Файл %1 не найден. Переустановите программу.").arg(QDir::toNativeSeparators(strMap)));
        return false;
    }

    try
    {
        LogDebug("Open MapDb\n");
        m_pMapDb = std::make_unique<CMapDb>(theCrypter);
        if (!m_pMapDb->Open(strMap, 0))
        {
            LogMessage("Invalid map database %s\n", qUtf8Printable(strMap));
            // Without this reset the next call would find m_pMapDb set and report success through
            // the early return above.
            m_pMapDb.reset();
            progress.DestroyWindow();
            ShowCoreMessageBox(QStringLiteral("Файл %1 поврежден. Переустановите программу.").arg(QDir::toNativeSeparators(strMap)));
            return false;
        }
        LogDebug("MapDb opened\n");
        LogDebug("Serializing layers and monikers\n");
        m_pVectorMap = LoadVectorMap(*m_pMapDb);

        LogDebug("Creating GPS DB\n");
        m_pMapOverlays = std::make_unique<CGpsMapOverlays>(*m_pVectorMap);
        // Segment places by the user's geocoding mode, over the tracking database's internet
        // session; the vehicles' map objects take it when the database creates them.
        m_pGeocoder = std::make_unique<CGeocoder>(MakeGeocoderConfig(theSettings), [this]() -> const CWebSession* {
            // The database is created only a few lines further down, so the session is looked up
            // at each call and not captured here. Until then the geocoder gets null.
            return m_pGpsDb ? m_pGpsDb->GetInetSession() : nullptr;
        });
        m_pMapOverlays->SetGeocoder(m_pGeocoder.get());
        // CloseWorkspace does not release this store. It stays installed until the next opening
        // replaces it or the destructor withdraws it.
        m_pTrailLengths = std::make_unique<CTrailLengthSettings>(GetAppProfileFileName());
        SetTrailLengthStore(m_pTrailLengths.get());
        m_pGpsDb = std::make_unique<CGpsDb>(m_pMapOverlays.get(), &theGeoDict);
        m_pAppendedFiles = std::make_unique<CGpsFirmInfo>();
        m_pAppendedFiles->m_strName = QStringLiteral("Appended files");
        m_pAppendedFiles->m_pDb = m_pGpsDb.get();

        CGpsDb& db = *m_pGpsDb;
        CGpsShareLogInfo* pShare = db.GetShareInfo();
        LogDebug("Settings...\n");
        db.SetGisServer(theSettings.m_values.connection.strGisServer);
        LogDebug("Settings ... proxy\n");
        LogDebug("Settings ... port\n");
        LogDebug("Settings ... use proxy\n");
        db.SetProxy(theSettings.m_values.connection.bUseProxy, theSettings.m_values.connection.strProxyAddress,
                    theSettings.m_values.connection.nProxyPort);
        if (pShare)
        {
            LogDebug("Settings ... use share\n");
            LogDebug("Settings ... account %s\n", qUtf8Printable(theSettings.m_values.sharing.strOrgAccount));
            LogDebug("Settings ... password\n");
            LogDebug("Settings ... authenticate\n");
            LogDebug("Settings ... user\n");
            LogDebug("Settings ... userpassword\n");
            pShare->SetLogin(theSettings.m_values.sharing);
        }
        db.SetServiceContext(MakeServiceContext(theSettings));
        // Zero or a negative value in the settings keeps the engine's own polling period. The
        // whole set of times is read first, so that only this one changes.
        if (theSettings.m_nEnginePollMs > 0)
        {
            CGpsEngineTimes times = db.GetEngine().GetTimes();
            times.nPollMs = theSettings.m_nEnginePollMs;
            db.GetEngine().SetTimes(times);
        }

        LogDebug("Open GpsDb\n");
        QString strError;
        // A failure here does not end the opening: m_pGpsDb stays in place without its data, and
        // OpenWorkspace goes on to return true.
        if (!db.Open(QDir(m_strStartDir).filePath(QStringLiteral("Gps")), strGeo, &strError, false, &progress))
        {
            const QString text = QStringLiteral("Слежение за объектами невозможно: %1").arg(strError);
            ShowCoreMessageBox(text);
            AppendToLog(text);
        }
        else
        {
            LogDebug("GpsDb opened\n");
        }

        // A georeference of format 1 or 2 was made before the map points moved: recompute the
        // stored points with the opened area's georeference.
        const CGeoMapping* pGeo = db.GetGeoMapping();
        if (pGeo && pGeo->m_nVersion < 3 && pGeo->m_nVersion >= 1)
        {
            // Without the hook the period is -1, which skips the recomputation. The file is
            // written only after a successful recomputation, so a refusal leaves it unwritten
            // here.
            const int nDays = m_hooks.fnRecalcPeriod ? m_hooks.fnRecalcPeriod() : -1;
            if (nDays >= 0 && db.RecalcMapCoordinates(strGeo, nDays) && db.GetGeoMapping() &&
                !db.GetGeoMapping()->Save(strGeo))
                LogMessage("Cannot save %s\n", qUtf8Printable(strGeo));
        }
    }
    catch (const CMapDbException& e)
    {
        progress.DestroyWindow();
        e.ShowMessage();
        LogMessage("MapDbException: %s\n", qUtf8Printable(e.m_strText));
        // Frees whatever was built before the exception, m_pMapDb included, so a later call starts
        // from the beginning.
        CloseWorkspace();
        return false;
    }
    // Must come before SetUpUpdates, which hands these components to the check.
    FillComponents(CMapDb::GetAreaIndex(strMap));
    SetUpUpdates();
    // Stored records redraw the web maps' vehicles.
    m_pGpsDb->GetEngineSteps().m_hooks.fnUpdateMarkers = [this](int nType) { PostUpdateMarkers(nType); };
    // An alarm-button record opens the vehicle's alarm window.
    m_pGpsDb->SetAlarmWarningHandler([this](CGpsRoverInfo* pNode, CTime32 tAlarm) { ShowAlarmWarning(pNode, tAlarm); });
    return true;
}

// Rovers and phones have separate maps, so a rover and a phone with the same ID do not share a
// window. Any kind other than GPSNODE_ROVER is looked up among the phones. The result is null both
// for an ID never entered and for a window that has since been deleted.
QWidget* COrvoApp::FindAlarmWarning(const CGpsRoverInfo* pNode) const
{
    if (!pNode)
        return nullptr;
    const auto& map = pNode->m_nKind == GPSNODE_ROVER ? m_mapRoverAlarms : m_mapPhoneAlarms;
    return map.value(pNode->m_nID).data();
}

// Keeps one alarm window per node: a second alarm for the same node brings the open window
// forward, and a new window is made only when FindAlarmWarning returns null.
void COrvoApp::ShowAlarmWarning(CGpsRoverInfo* pNode, CTime32 tAlarm)
{
    if (!pNode)
        return;
    if (QWidget* pWnd = FindAlarmWarning(pNode))
    {
        // The open window keeps the first alarm's time.
        pWnd->show();
        pWnd->raise();
        pWnd->activateWindow();
        return;
    }
    if (!m_hooks.fnCreateAlarmWarning)
    {
        LogMessage("Alarm of %u at %d: no alarm window\n", pNode->m_nID, int(tAlarm.m_time));
        return;
    }
    const bool bRover = pNode->m_nKind == GPSNODE_ROVER;
    QWidget* pWnd = m_hooks.fnCreateAlarmWarning(m_pGpsDb.get(), pNode->m_nID, bRover, tAlarm);
    if (!pWnd)
        return;
    (bRover ? m_mapRoverAlarms : m_mapPhoneAlarms).insert(pNode->m_nID, pWnd);
    // Owned by the main window, shown beside it.
    if (m_pMainWnd)
        pWnd->setParent(m_pMainWnd, pWnd->windowFlags() | Qt::Dialog);
    // Must follow setParent, because Qt hides a widget when its parent changes.
    pWnd->show();
    pWnd->raise();
}

void COrvoApp::RemoveAlarmWarning(uint32_t nId, bool bRover)
{
    (bRover ? m_mapRoverAlarms : m_mapPhoneAlarms).remove(nId);
}

// Queues the redraw on each web view's own thread and returns at once, so the caller does not wait
// for the pages to be updated.
void COrvoApp::PostUpdateMarkers(int nType)
{
    if (!m_pGpsDb)
        return;
    for (QWidget* pView : {m_webTabs.GetOsmView(), m_webTabs.GetYandexView()})
    {
        if (!pView)
            continue;
        // The view may be destroyed before the queued call runs; the weak pointer then reads null
        // where a plain one would dangle.
        QPointer<QWidget> view(pView);
        QMetaObject::invokeMethod(
            pView,
            [view, nType] {
                if (IWebMapView* pWeb = AsWebMapView(view))
                    pWeb->OnUpdateMarkers(nType);
            },
            Qt::QueuedConnection);
    }
}

// Saves what can be saved without touching the display, and does so once. The settings are written
// last, after the view and the tree panel have stored their state.
void COrvoApp::SaveOnLostDisplay()
{
    if (m_bSavedAtEnd)
        return;
    m_bSavedAtEnd = true;
    LogMessage("The display is gone: saving before the end\n");
    // Any call on the broken connection (a wait cursor, a progress window) ends the process.
    WithdrawUiHooks();
    if (m_pMapView)
        m_pMapView->StoreLastView();
    if (m_pGpsDb)
    {
        // Nothing arrives after the save: the engine stops first (its pending step is served
        // here, no event is processed).
        if (!m_pGpsDb->StopHttpEngine(false))
            m_pGpsDb->StopHttpEngine(true);
        if (m_pGpsDlg)
            m_pGpsDlg->SaveData();
    }
    SaveSettingsAtEnd();
}

// The normal end of the program, in an order that stops users before what they use. The OSM run
// gets its sessions through the tracking database, and the map view was given plain pointers to
// the map objects, so both let go before CloseWorkspace frees them.
int COrvoApp::ExitInstance()
{
    // Set first, so that a display lost during this shutdown does not start a second save in
    // SaveOnLostDisplay.
    m_bSavedAtEnd = true;
    // The workers stop cooperatively (stop flag, aborted transfer) and are waited for.
    if (m_pOsmRun)
        m_pOsmRun->Stop();
    m_pOsmRun.reset();
    if (m_pMapView)
        m_pMapView->Unbind();
    CloseWorkspace();
    SaveSettingsAtEnd();
    return 0;
}

void COrvoApp::SaveSettingsAtEnd()
{
    // Saving is refused unless this process loaded the settings: a failed early start keeps
    // the user's stored values.
    theSettings.Serialize(true);
    // Window places handed to the settings writer are on disk before the program ends.
    if (!FlushIniFileEdits(10000))
        LogMessage("Settings writes still pending at exit\n");
    LogMessage("Exiting.\n");
    AppendToLog(QStringLiteral("\n"));
}

void COrvoApp::RequestExit(const char* pszWhy)
{
    if (m_bExitRequested)
        return;
    // Set before close(), so a further request made while the window is closing returns at once.
    // Only the first reason is logged.
    m_bExitRequested = true;
    LogMessage("%s: exiting\n", pszWhy);
    if (m_pMainWnd)
        m_pMainWnd->close();
    // Modal dialogs and progress loops end too; main starts no loop after this.
    QCoreApplication::exit(0);
}

// Brings the program up step by step. False means that it must end, either because another
// instance runs or because a step failed. True comes with a main window, except in the embedded
// and automated modes, which return before any workspace or window exists.
bool COrvoApp::InitInstance(const QStringList& args)
{
    g_strLogFile = QStringLiteral("Orvo.log");
    LogMessage("Starting on %s... (%lu.%lu)\n", qUtf8Printable(GetOsVersionName(GetOsVersionCode())),
               (unsigned long)theSettings.m_osvi.dwMajorVersion, (unsigned long)theSettings.m_osvi.dwMinorVersion);

    // The running program is asked to show itself and this one ends. This happens before the
    // settings are loaded, so the second start changes none of the shared data through them.
    if (g_dwInstanceMutexError == ERROR_ALREADY_EXISTS)
    {
        LogMessage("Mutex found\n");
        CGlobalObjects* pGlobals = GetGlobalObjects();
        if (!AskRunningInstanceToShow(pGlobals && pGlobals->GetInstanceLock() ? pGlobals->GetInstanceLock()->GetDir() : QString()))
            LogMessage("The running program did not answer\n");
        return false;
    }
    if (g_dwInstanceMutexError != 0)
    {
        // Without the lock a second start would run on the same data.
        CGlobalObjects* pGlobals = GetGlobalObjects();
        const QString strDir = pGlobals && pGlobals->GetInstanceLock() ? pGlobals->GetInstanceLock()->GetDir() : QString();
        LogMessage("Cannot take the single-instance lock in %s\n", qUtf8Printable(strDir));
        ShowCoreMessageBox(QStringLiteral("Не удаётся проверить, не запущена ли программа уже: папка %1 недоступна или "
                                          "принадлежит другому пользователю.")
                               .arg(strDir));
        return false;
    }

    if (!setlocale(LC_ALL, "ru_RU.UTF-8"))
    {
        LogMessage("Cannot set locale\n");
        ShowCoreMessageBox(QStringLiteral("Cannot set Russian locale identifier - System seems to be not localized. "
                                          "Please, add 'Russian' localization to your operations systems"));
        return false;
    }
    // Numbers that go into files, URLs and pages keep the C conventions.
    setlocale(LC_NUMERIC, "C");
    UseRussianLanguage();

    const QString strCurrent = QDir::currentPath();
    if (strCurrent.isEmpty())
    {
        LogMessage("InitInstance (): GetCurrentDirectory failed\n");
        GetLastErrorText();
        return false;
    }
    theSettings.InitLogPixels();
    m_strStartDir = QDir::cleanPath(strCurrent);
    LogMessage("Start dir %s\n", qUtf8Printable(m_strStartDir));
    LogMessage("%s\n", qUtf8Printable(GetDiskSpaceInfo(m_strStartDir)));
    LogMessage("LogPixels %i*%i\n", theSettings.m_nLogPixelsX, theSettings.m_nLogPixelsY);
    LogMessage("OSM data loading progress %s\n", qUtf8Printable(GetOsmProgress(m_strStartDir)));
    // Until now the name was relative. OpenWorkspaceIn changes the current directory, and a
    // relative name would follow it, so the full path is fixed here.
    g_strLogFile = QDir(m_strStartDir).filePath(QStringLiteral("Orvo.log"));
    InstallCrashReporter(m_strStartDir);

    // The program's own version is compiled in.
    m_dwVersionMS = (uint32_t(ORVO_VERSION_MAJOR) << 16) | uint32_t(ORVO_VERSION_MINOR);
    m_dwVersionLS = (uint32_t(ORVO_VERSION_PATCH) << 16) | uint32_t(ORVO_VERSION_BUILD);
    m_strVersion = QStringLiteral("%1.%2.%3.%4")
                       .arg(ORVO_VERSION_MAJOR)
                       .arg(ORVO_VERSION_MINOR)
                       .arg(ORVO_VERSION_PATCH)
                       .arg(ORVO_VERSION_BUILD);
    LogMessage("Orvo version %s\n", qUtf8Printable(m_strVersion));
    LogUpdaterReport(m_strStartDir);

    PackCrashFiles();

    theSettings.Serialize(false);
    // The keys come from the settings just loaded, so this cannot move above the load.
    SetCipherKeys(theSettings.m_keys.GetCipherKeys());
    ParseCommandLine(args);
    // In these modes the database, the map and the main window stay null, which is why many
    // methods of the class test for them.
    if (m_bRunEmbedded || m_bRunAutomated)
    {
        LogMessage("Running in automated mode\n");
        m_bStarted = true;
        return true;
    }
    ChooseMapDrawing();

    LogDebug("Before Open Workspace\n");
    if (!OpenWorkspace(m_strAreaTitle))
        return false;

    // The very first start: the first tracking device, when the user registers one.
    if (m_pGpsDb && m_pGpsDb->GetFirms().empty() && theSettings.m_bFirstLogin &&
        !theSettings.m_values.sharing.bSharedAccount && m_hooks.fnFirstLogin)
    {
        // A cancelled dialog changes nothing, so the question comes again at the next start while
        // the conditions still hold. After an accepted one the flag is cleared only if the user
        // asked not to see it again, and the number 0 means that there is no vehicle to register.
        const CFirstLoginAnswer answer = m_hooks.fnFirstLogin(*m_pGpsDb);
        if (answer.bOk)
        {
            theSettings.m_bFirstLogin = answer.bDontShow ? 0 : 1;
            if (answer.nNumber != 0)
                RegisterFirstVehicle(*m_pGpsDb, answer);
        }
    }

    LogDebug("Before Creating Document\n");
    // A copy, so that the defaults filled in below do not change the registered factories. A
    // factory set by another layer takes precedence over the default.
    CMainFrame::CPaneFactories panes = m_paneFactories;
    if (!panes.fnSearch)
        panes.fnSearch = [this](QWidget* pParent) -> QWidget* {
            auto* pDlg = new CMapSearchDlg(theGeoDict, pParent);
            pDlg->SetMapCallbacks(
                [this](const CGeoObject& object, const CGeoBuilding* pHouse) {
                    // The view is looked up at each click and not captured, because the search
                    // pane can exist while there is no map view.
                    if (COrvoView* pView = GetMapView())
                        pView->GetController().ShowGeoObject(&object, pHouse);
                },
                [this] {
                    if (COrvoView* pView = GetMapView())
                        pView->setFocus();
                });
            return pDlg;
        };
    if (!panes.fnGps)
        panes.fnGps = [this](QWidget* pParent) -> QWidget* { return CreateGpsDlg(*this, pParent); };
    CMyTabView::CViewFactories views = m_viewFactories;
    if (!views.fnMap)
        views.fnMap = [this](QWidget* pParent) -> QWidget* { return CreateMapView(pParent); };
    // m_pMainWnd is assigned only when the constructor returns. Callbacks that run while the frame
    // is being built still see it as null and have to test it.
    m_pMainWnd = new CMainFrame(*this, panes, views);
    // The service's messages run through the frame's message line.
    if (m_pGpsDb)
    {
        // The hooks belong to the database's engine and can be called after the frame is gone, so
        // they hold the frame weakly.
        QPointer<CMainFrame> frame(m_pMainWnd.data());
        CEngineStepHooks& hooks = m_pGpsDb->GetEngineSteps().m_hooks;
        hooks.fnShowMessage = [frame](const QString& text) {
            if (frame)
                frame->ShowScrollText(text);
        };
        // A large reply's steps tell what they load and show the wait cursor.
        hooks.fnStatusText = [frame](const QString& text) {
            if (frame)
                frame->ShowStatusText(text);
        };
        // Qt keeps override cursors on a stack, so each call with true needs its own call with
        // false; a missing one would leave the wait cursor on.
        hooks.fnWaitCursor = [](bool bOn) {
            if (bOn)
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QGuiApplication::restoreOverrideCursor();
        };
    }
    LogDebug("Before ProcessShellCommand\n");
    m_pMainWnd->ShowWindowPlacement();
    m_bStarted = true;
    return true;
}

void COrvoApp::ChooseMapDrawing()
{
    if (!theSettings.m_bDirectPixels)
    {
        CMapCanvas::SetDirectEnabled(false);
        LogMessage("Direct map drawing is off by the settings\n");
        return;
    }
    CMapCanvas::SetDirectEnabled(true);
    CheckDirectPixels();
}

// The default factory of the map tab. It connects the view to the settings, the search pane and
// the engine, and needs the workspace open beforehand, because the view takes its map and
// dictionary from it. The parent owns the view; the application only refers to it.
COrvoView* COrvoApp::CreateMapView(QWidget* pParent)
{
    auto* pView = new COrvoView(pParent);
    m_pMapView = pView;
    // The address is only compared, so a newer view that has taken the place stays registered. The
    // connection has no receiver to end it early, so the application must outlive the view.
    QObject::connect(pView, &QObject::destroyed, [this, pView] {
        if (m_pMapView == pView)
            m_pMapView = nullptr;
    });
    pView->GetController().m_bInvertWheel = theSettings.m_values.map.bInvertWheel != 0;
    // This changes the value in memory only; it reaches the disk with the next Serialize(true).
    // The next view created starts from the same rectangle.
    pView->m_fnStoreLastView = [](const CMapRect& rc) { theSettings.m_rcLastView = rc; };
    pView->m_fnIsPaneSlidOut = [this] { return m_pMainWnd && m_pMainWnd->IsPaneSlidOut(); };
    pView->m_fnTypeToSearch = [this](QChar ch) {
        if (!m_pMainWnd)
            return;
        if (auto* pDlg = qobject_cast<CMapSearchDlg*>(m_pMainWnd->ShowSearchPane()))
        {
            pDlg->setFocus();
            if (!ch.isNull())
                pDlg->TypeChar(ch);
        }
    };
    const CGeoMapping* pGeo = m_pGpsDb ? m_pGpsDb->GetGeoMapping() : nullptr;
    pView->InitialUpdate(m_pMapDb.get(), m_pVectorMap.get(), &theGeoDict, pGeo, theSettings.m_rcLastView);
    pView->SetGrayMap(theSettings.m_bGrayMap != 0);
    // Received records draw the vehicles again.
    if (m_pGpsDb)
    {
        // The engine's hook can outlive the view, hence the weak pointer. There is one such hook,
        // so the view created last is the one that is redrawn.
        QPointer<COrvoView> view(pView);
        m_pGpsDb->GetEngineSteps().m_hooks.fnMapObjectsMoved = [view] {
            if (view)
                emit view->GetController().Changes().positionReceived();
        };
    }
    if (const QString strCapture = GetMapCaptureDir(); !strCapture.isEmpty())
        pView->GetController().m_fnFrameDone = MakeMapCaptureWriter(strCapture);
    // Builds the callout for a point on the map from the objects found there. Items without an
    // object are skipped. Ownership passes to the caller through the returned pointer.
    pView->GetController().m_fnMakeCallout = [this, pView](QPoint ptAnchor, std::vector<CMapController::CCalloutItem> items) {
        auto pCallout = std::make_unique<CVisObjPointer>();
        pCallout->m_pView = pView;
        CMapTipContent& c = *pCallout->m_pContent;
        c.m_pDict = &theGeoDict;
        c.m_pMap = m_pVectorMap.get();
        c.m_ptAnchor = ptAnchor;
        for (auto& i : items)
            if (i.pObject)
                c.AddObject(*i.pObject, i.nId);
        return std::unique_ptr<CVisCalloutBase>(std::move(pCallout));
    };
    return pView;
}

void COrvoApp::OnSettings()
{
    if (m_hooks.fnSettings)
        m_hooks.fnSettings();
}

void COrvoApp::OnAppAbout()
{
    if (m_hooks.fnAppAbout)
        m_hooks.fnAppAbout();
}

// Takes settings that are already stored to the open views. SetSettings does not call this and
// SaveSettings does not either, so a caller that wants a change both shown and kept needs all
// three.
void COrvoApp::ApplySettings()
{
    if (m_pMapView)
        m_pMapView->GetController().m_bInvertWheel = theSettings.m_values.map.bInvertWheel != 0;
    m_webTabs.ApplySettings();
}

CSettingsValues COrvoApp::GetSettings() const
{
    return theSettings.GetValues();
}

void COrvoApp::SetSettings(const CSettingsValues& values)
{
    theSettings.SetValues(values);
}

bool COrvoApp::SaveSettings()
{
    return theSettings.Serialize(true);
}

CServiceContext COrvoApp::GetServiceContext() const
{
    return MakeServiceContext(theSettings);
}

// Flips the flag between 0 and 1 and redraws an open view. Nothing is written here; the value is
// saved with the other settings, at the latest on exit.
void COrvoApp::OnGrayscaleMap()
{
    theSettings.m_bGrayMap = theSettings.m_bGrayMap ? 0 : 1;
    if (m_pMapView)
        m_pMapView->SetGrayMap(theSettings.m_bGrayMap != 0);
}

// The comparison keeps a late call from an old frame from clearing a newer one. UnregisterDoc and
// UnregisterGpsDlg follow the same rule.
void COrvoApp::UnregisterMainWnd(const CMainFrame* pFrame)
{
    if (m_pMainWnd == pFrame)
        m_pMainWnd = nullptr;
}

void COrvoApp::UnregisterDoc(const COrvoDoc* pDoc)
{
    if (m_pDoc == pDoc)
        m_pDoc = nullptr;
}

// The first panel registered stays until it unregisters; one registered in the meantime is ignored
// and does not take its place afterwards.
void COrvoApp::RegisterGpsDlg(CGpsDlg* pDlg)
{
    if (!m_pGpsDlg)
        m_pGpsDlg = pDlg;
}

void COrvoApp::UnregisterGpsDlg(const CGpsDlg* pDlg)
{
    if (m_pGpsDlg == pDlg)
        m_pGpsDlg = nullptr;
}

CGpsTimers& COrvoApp::GetGpsTimers()
{
    // The application's periodic work is the application's.
    if (!m_pGpsTimers)
        m_pGpsTimers = std::make_unique<CGpsTimers>();
    return *m_pGpsTimers;
}

// Does nothing without a database or when the tile server is blank or only spaces. The run object
// is made at the first start, with the settings of that moment, and is used again by later starts.
void COrvoApp::StartOsmThread()
{
    if (!m_pGpsDb)
        return;
    if (theSettings.GetTileServer().trimmed().isEmpty())
        return;
    // Static, so it outlives the run that holds its address. The database is set anew at each
    // start, as the workspace may have been opened again since the last one.
    static CGpsDbSessionSource s_sessions;
    s_sessions.SetDb(m_pGpsDb.get());
    if (!m_pOsmRun)
        m_pOsmRun = std::make_unique<COsmDataRun>(MakeOsmConfig(theSettings, m_strStartDir), &s_sessions);
    m_pOsmRun->StartOsmThread();
}

COrvoApp* GetApp()
{
    return s_pApp;
}

void SetApp(COrvoApp* pApp)
{
    s_pApp = pApp;
}

// Like the getters below, returns null before SetApp and after the application has gone. Even with
// an application it can be null while no workspace is open, so callers must test the result.
CGpsDb* GetGpsDb()
{
    return s_pApp ? s_pApp->GetGpsDb() : nullptr;
}

CGpsDlg* GetGpsDlg()
{
    return s_pApp ? s_pApp->GetGpsDlg() : nullptr;
}

COrvoDoc* GetOrvoDoc()
{
    return s_pApp ? s_pApp->GetOrvoDoc() : nullptr;
}

COrvoView* GetMapView()
{
    return s_pApp ? s_pApp->GetMapView() : nullptr;
}
