/*
 * Carries a tracking session between the database and the engine's packets. Login lists the
 * readable nodes, the login reply is matched to them purely by position, and the nodes accepted
 * there fill the map request that the polls then reuse. Each map reply goes through the reply
 * store, in several calls if needed, and only the call that finishes it redraws and runs the
 * server's commands. For a shared account, the reload query leaves the account and password
 * behind, the engine thread loads into a separate copy, and a later step merges that copy in the
 * UI thread.
 */
#include "GpsEngineSteps.h"

#include "service/WebMethod.h"

#include "core/Crc32.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/MapTransform.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "trackdb/GpsAccountService.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QUuid>

#include <algorithm>
#include <atomic>

// Sign and size of the clock difference are held apart: NoteServerClock subtracts the earlier time
// from the later one, so the offset it stores is not negative.
bool g_bServerAhead = false;
CTimeSpan32 g_tsServerOffset;

namespace {

std::atomic<bool> g_bEngineEnabled{true};

// Replies with more than this many records show the wait cursor and loading text; exactly 100
// still passes without them.
constexpr size_t c_nManyRecords = 100;

// Walks the readable groups (vehicles first, then trackers) in array and child order: the one
// order of the login items and of the reply's entries.
template <typename Fn> void ForEachReadable(CGpsDb& db, bool bPhones, Fn fn)
{
    // Without share info all groups count as readable. A skipped group takes no position in the
    // list, so login and reply line up only if both walks skip the same groups.
    const CGpsShareLogInfo* pShare = db.GetShareInfo();
    // A generic lambda, because vehicle groups and tracker groups are collections of different
    // types.
    auto walk = [&](const auto& groups) {
        for (const auto& pGroup : groups)
        {
            if (pShare && !pShare->CanRead(pGroup->m_nID))
                continue;
            for (const auto& pRover : pGroup->m_aRovers)
                fn(pRover.get());
        }
    };
    if (bPhones)
        walk(db.GetPhoneSets());
    else
        walk(db.GetFirms());
}

// The service's clock against this machine's, from a reply's server time.
void NoteServerClock(CTime32 timeServer)
{
    // With the service at 12:00:30 and this machine at 12:00:10, the flag becomes true and the
    // offset 20 seconds. Equal clocks take the else branch with a zero offset.
    const CTime32 now = CTime32::GetCurrentTime();
    if (timeServer > now)
    {
        g_bServerAhead = true;
        g_tsServerOffset = timeServer - now;
    }
    else
    {
        g_bServerAhead = false;
        g_tsServerOffset = now - timeServer;
    }
}

}  // namespace

// Applies the stored difference to the current time: when the service was 20 seconds ahead,
// 12:01:00 here gives 12:01:20.
CTime32 GetServerTime()
{
    const CTime32 now = CTime32::GetCurrentTime();
    return g_bServerAhead ? now + g_tsServerOffset : now - g_tsServerOffset;
}

void SetGpsEngineEnabled(bool bEnabled)
{
    g_bEngineEnabled = bEnabled;
}

bool IsGpsEngineEnabled()
{
    return g_bEngineEnabled;
}

// The version number holds the patch in the upper 16 bits and the build in the lower: patch 2,
// build 5 gives 0x00020005. A build above 65535 would spill into the patch bits.
CGpsEngineSteps::CGpsEngineSteps(CGpsDb& db)
    : m_strVersionText(QStringLiteral("%1.%2.%3.%4")
                           .arg(ORVO_VERSION_MAJOR)
                           .arg(ORVO_VERSION_MINOR)
                           .arg(ORVO_VERSION_PATCH)
                           .arg(ORVO_VERSION_BUILD)),
      m_dwVersion(uint32_t(ORVO_VERSION_PATCH) << 16 | uint32_t(ORVO_VERSION_BUILD)),
      m_db(db),
      m_store(db)
{
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
CGpsEngineSteps::~CGpsEngineSteps() = default;

// ---------------------------------------------------------------------------------------------
// UI thread

CGpsEngineStart CGpsEngineSteps::GetStartInfo()
{
    CGpsEngineStart start;
    start.bHasGroups = m_db.HasEngineWork();
    start.strServer = m_db.GetGisServer();
    // Made once and kept over engine restarts, while the map points below are remade each time to
    // follow the current georeference.
    if (!m_pReloadCopy)
        m_pReloadCopy = std::make_unique<CGpsDb>(m_db.GetMapOverlays(), m_db.GetGeoDict());
    const CGeoMapping* pGeo = m_db.GetGeoMapping();
    m_pMapPoints = pGeo ? std::make_unique<CReadyMapPoints>(*pGeo) : nullptr;
    return start;
}

CCrashUploadSource CGpsEngineSteps::GetUploadSource()
{
    CCrashUploadSource source;
    source.strStartDir = m_strStartDir.isEmpty() ? QDir::currentPath() : m_strStartDir;
    source.strLogFile = g_strLogFile;
    source.guidDb = m_db.GetDbGuid();
    source.dwVersion = m_dwVersion;
    source.dwVolumeSerial = GetSystemVolumeSerial();
    return source;
}

// Builds the item list in the walk order that ApplyLoginReply later relies on. Passwords go into
// the items as CRC-32 values, not as text.
bool CGpsEngineSteps::FillClientLog(CGisClientLogRequest& log)
{
    log.m_header.m_dwSessionId = 0;
    log.m_byLoginKind = 1;
    const CGpsShareLogInfo* pShare = m_db.GetShareInfo();
    const QString strAccount = pShare && pShare->m_bShared ? pShare->m_strAccount : m_db.GetDbName();
    log.SetClientText(strAccount + QLatin1Char(':') + m_strVersionText);
    log.SetGuidDb(m_db.GetDbGuid());
    log.m_dwVolumeSerial = GetSystemVolumeSerial();

    std::vector<CGisLoginItem> items;
    int nVehicles = 0;
    for (bool bPhones : {false, true})
        ForEachReadable(m_db, bPhones, [&](CGpsRoverInfo* pRover) {
            // Stays 1 until ApplyLoginReply sets 2 for a polled node or 3 for one that is not.
            pRover->m_nLinkState = 1;
            items.push_back({pRover->m_nID, CalcStringCrc32(pRover->m_strPassword)});
            if (!bPhones)
                ++nVehicles;
        });
    const int nPhones = int(items.size()) - nVehicles;
    // The counts are 16-bit, so they are capped instead of wrapping to negative values. 40000
    // vehicles become 32767, and the size check below then refuses the login.
    log.SetCounts(int16_t(std::min(nVehicles, 0x7FFF)), int16_t(std::min(nPhones, 0x7FFF)));
    // Guards the copy below, which writes all collected items without checking the room in the
    // packet.
    if (log.m_items.size() != items.size())
    {
        LogMessage("FillClientLog: %i vehicles and %i trackers do not fit the login\n", nVehicles, nPhones);
        return false;
    }
    std::copy(items.begin(), items.end(), log.m_items.begin());
    return true;
}

bool CGpsEngineSteps::ApplyLoginReply(const CGisClientLogReply& reply, CGisMapRequest& request)
{
    // Status and flags are read with one index, so only the length both arrays share is usable.
    const size_t nEntries = std::min(reply.m_status.size(), reply.m_flags.size());
    // Negative counts become 0 and the sum never exceeds the entries present: with 7 entries, a
    // reply naming 5 vehicles and 4 trackers yields 5 and 2.
    const size_t nReplyVehicles = std::min(size_t(std::max<int16_t>(reply.m_nVehicles, 0)), nEntries);
    const size_t nReplyPhones = std::min(size_t(std::max<int16_t>(reply.m_nPhones, 0)), nEntries - nReplyVehicles);
    std::vector<CGpsRoverInfo*> polled[2];
    for (bool bPhones : {false, true})
    {
        // Tracker entries start after the vehicles the reply counts, not after those in the
        // database, so a short vehicle part does not shift the trackers.
        size_t k = bPhones ? nReplyVehicles : 0;
        const size_t end = bPhones ? nReplyVehicles + nReplyPhones : nReplyVehicles;
        ForEachReadable(m_db, bPhones, [&](CGpsRoverInfo* pRover) {
            if (k < end)
            {
                pRover->m_dwServiceFlags = reply.m_flags[k];
                const bool bPoll = reply.m_status[k] == 1;
                ++k;
                pRover->m_nLinkState = bPoll ? 2 : 3;
                if (bPoll)
                    polled[bPhones].push_back(pRover);
            }
            else
            {
                // The reply has no entry for this node: its old flags are cleared and it is left
                // out of the polling.
                pRover->m_dwServiceFlags = 0;
                pRover->m_nLinkState = 3;
            }
        });
    }
    request.SetCounts(int16_t(polled[0].size()), int16_t(polled[1].size()));
    // The loop below fills one item per polled node with no bounds check, so both lengths must
    // agree first.
    if (request.m_items.size() != polled[0].size() + polled[1].size())
    {
        LogMessage("FillMapRequest: the polled ids do not fit the request\n");
        return false;
    }
    // The transform remembers a triangle per polled vehicle: its table is made for all of them
    // here, not grown in the first poll's steps.
    if (IMapTransform* pTransform = m_db.GetMapTransform())
        pTransform->ReserveKeys(polled[0].size() + polled[1].size());
    size_t i = 0;
    for (bool bPhones : {false, true})
        for (CGpsRoverInfo* pRover : polled[bPhones])
        {
            CGisMapRequestItem& item = request.m_items[i++];
            item.dwId = pRover->m_nID;
            item.dwLastTime = uint32_t(pRover->GetLastEpochTime().m_time);
            // Trackers get no fuel time; the field is set to 0 for them.
            item.dwLastFuelTime = bPhones ? 0 : uint32_t(pRover->GetLastFuelTime().m_time);
        }
    request.m_byRequest = 8;
    request.m_wRequest = 999;
    // From here on the polls carry the session id the service gave; the login itself went out with
    // 0.
    request.m_header.m_dwSessionId = reply.m_header.m_dwSessionId;
    // Where the walk above has just read every node.
    m_store.MakeTablesForRequest();
    return true;
}

// Returns false while records are left, and is then called again with the same data. Redraw,
// commands and the final status text wait for the call that returns true.
bool CGpsEngineSteps::ApplyMapData(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable)
{
    // A reply of thousands of vehicles is stored over several steps, each within a share of a
    // frame, so that the window paints and answers between them. The step's midnights are
    // worked out once (CorrectBoundary).
    roverformat::CBoundaryMemo memo;
    QElapsedTimer budget;
    budget.start();
    // Only the first call for a reply sets the clock. A later call would compare the same server
    // time with a later local time: after 3 seconds of storing, the offset would be 3 seconds off.
    if (data.m_nTaken == 0)
        NoteServerClock(data.m_timeServer);

    const size_t nTotal = data.m_aItems.size();
    const bool bMany = nTotal > c_nManyRecords;
    // On for the step, and off again however the step ends.
    std::shared_ptr<void> waitCursor;
    if (bMany && m_hooks.fnWaitCursor)
    {
        m_hooks.fnWaitCursor(true);
        // A shared_ptr runs its deleter even for a null pointer, which a unique_ptr would not. The
        // hook is captured by copy, so the call that switches the cursor off uses the same
        // function that switched it on.
        waitCursor.reset(static_cast<void*>(nullptr), [fn = m_hooks.fnWaitCursor](void*) { fn(false); });
    }
    std::function<void(CTime32)> fnLoading;
    if (bMany)
        fnLoading = [this](CTime32 t) {
            if (m_hooks.fnStatusText)
                m_hooks.fnStatusText(QStringLiteral("Загрузка GPS данных за %1...").arg(t.Format("%d.%m.%y %H:%M:%S")));
        };
    if (!m_store.StoreReply(data, request, nUnstorable, budget, fnLoading))
        return false;

    // An empty reply moves nothing, so the redraw is spared, but its commands still run.
    if (nTotal > 0)
    {
        if (m_hooks.fnMapObjectsMoved)
            m_hooks.fnMapObjectsMoved();
        if (m_hooks.fnUpdateMarkers)
            m_hooks.fnUpdateMarkers(1);
    }
    RunServerCommands(data);
    // Ends the wait cursor before the final status text instead of at the end of the scope.
    waitCursor.reset();
    if (bMany && m_hooks.fnStatusText)
        m_hooks.fnStatusText(QStringLiteral("Ready"));
    return true;
}

// Runs the commands in the order received and skips null entries. Restarts and the tile timer are
// queued, so they take effect after this step has returned.
void CGpsEngineSteps::RunServerCommands(const CRoverMapData& data)
{
    for (const auto& pCommand : data.m_aCommands)
    {
        if (!pCommand)
            continue;
        switch (pCommand->m_wKind)
        {
        case CLIENT_COMMAND_SHOW_MESSAGE:
            // Only the first text of the command is shown.
            if (!pCommand->m_aTexts.isEmpty() && m_hooks.fnShowMessage)
                m_hooks.fnShowMessage(pCommand->m_aTexts.first());
            break;
        case CLIENT_COMMAND_NEW_GUID:
        {
            const GUID guid = GUID::FromQUuid(QUuid::createUuid());
            if (!guid.IsNull())
            {
                m_db.SetDbGuid(guid);
                const CGpsShareLogInfo* pShare = m_db.GetShareInfo();
                // A shared account takes the new id in memory only; other databases are saved at
                // once.
                if (!(pShare && pShare->m_bShared))
                    static_cast<void>(m_db.SaveDb(true));  // a failure is logged by the save
            }
            // The restart leads to a new login, and FillClientLog then sends the changed id.
            PostRestart();
            break;
        }
        case CLIENT_COMMAND_RESTART:
            PostRestart();
            break;
        case CLIENT_COMMAND_LOAD_OSM:
            if (m_hooks.fnRestartOsmTimer)
            {
                // The queued call keeps its own copy of the hook, so replacing the hook meanwhile
                // does not affect it.
                auto fn = m_hooks.fnRestartOsmTimer;
                QMetaObject::invokeMethod(&m_target, fn, Qt::QueuedConnection);
            }
            break;
        default:  // a pushed program is fetched by the engine after the step
            break;
        }
    }
}

// The call is bound to m_target, and Qt drops queued calls when their context object is destroyed,
// so the captured pointer is not used after this object is gone.
void CGpsEngineSteps::PostRestart()
{
    // Posted: the engine ends its pass before it is stopped and started again.
    QMetaObject::invokeMethod(&m_target, [this] {
        if (m_hooks.fnEngineRestart)
        {
            m_hooks.fnEngineRestart();
            return;
        }
        // The stop is repeated with true only if the plain one reports false; the start comes
        // after either.
        if (!m_db.StopHttpEngine(false))
            m_db.StopHttpEngine(true);
        m_db.StartHttpEngine();
    }, Qt::QueuedConnection);
}

bool CGpsEngineSteps::ApplyAccountUpdate()
{
    if (!m_pReloadCopy)
        return false;
    // An unset layout hook counts as no report layout, and an unset switch as sharing turned on.
    // The layout is tested again here because it may have changed since the reload query.
    const bool bReport = m_hooks.fnIsReportLayout && m_hooks.fnIsReportLayout();
    const bool bShared = !m_hooks.fnSharedSwitch || m_hooks.fnSharedSwitch();
    if (!bReport && bShared)
    {
        // The merge may give nodes other ids in place.
        m_store.InvalidateTables();
        m_db.ApplyAccountUpdate(m_pReloadCopy.get());
    }
    // The answer comes from the loaded copy's share info; a copy without any counts as unchanged.
    const CGpsShareLogInfo* pShare = m_pReloadCopy->GetShareInfo();
    return pShare && pShare->m_bAccountChanged;
}

bool CGpsEngineSteps::RecreateSession()
{
    m_db.ResetInetSession();
    return m_db.CreateInetSession();
}

CGpsReloadQuery CGpsEngineSteps::GetReloadQuery()
{
    CGpsReloadQuery query;
    const CGpsShareLogInfo* pShare = m_db.GetShareInfo();
    // Without share info the default query goes back: no reload, revision 0.
    if (!pShare)
        return query;
    query.bReload = pShare->m_bShared && !(m_hooks.fnIsReportLayout && m_hooks.fnIsReportLayout()) && !pShare->m_bEditing;
    query.nRevision = int(pShare->m_nRevision);
    // Copied here in the UI thread so that LoadAccountCopy, on the engine thread, need not read
    // them from the model.
    m_strReloadAccount = pShare->m_strAccount;
    m_strReloadPassword = pShare->m_strAccountPassword;
    return query;
}

void CGpsEngineSteps::OnLoginDone()
{
    if (m_hooks.fnLoginDone)
        m_hooks.fnLoginDone();
}

void CGpsEngineSteps::OnNewProgramReady()
{
    if (m_hooks.fnNewProgramReady)
        m_hooks.fnNewProgramReady();
}

// ---------------------------------------------------------------------------------------------
// Engine thread

void CGpsEngineSteps::PrepareMapData(CRoverMapData& data, const CGisMapRequest& request)
{
    // The map points are null when GetStartInfo found no georeference.
    data.PrepareEpochs(m_pMapPoints.get(), &request);
}

std::shared_ptr<std::mutex> CGpsEngineSteps::GetInetLock()
{
    return m_db.GetInetLock();
}

bool CGpsEngineSteps::GetSession(CWebSession& session, QByteArray& cookie)
{
    return m_db.CopyInetSession(session, cookie);
}

void CGpsEngineSteps::SetCookie(const QByteArray& cookie)
{
    m_db.SetCookie(cookie);
}

int CGpsEngineSteps::GetAccountVersion(QString& strError, const std::atomic<bool>& stop)
{
    // Must stay a named local: it lives until the return and so spans the service call, while a
    // temporary would be gone before it.
    const CThreadCallStop callStop(&stop);
    IGpsAccountService* pService = GetGpsAccountService();
    if (!pService)
    {
        strError = QStringLiteral("no account service");
        return 0;
    }
    return pService->GetAccountVersion(strError, &m_db);
}

bool CGpsEngineSteps::LoadAccountCopy(QString& strError, const std::atomic<bool>& stop)
{
    const CThreadCallStop callStop(&stop);
    IGpsAccountService* pService = GetGpsAccountService();
    // A missing reload copy is reported with the same error text as a missing service.
    if (!pService || !m_pReloadCopy)
    {
        strError = QStringLiteral("no account service");
        return false;
    }
    // Fills only the reload copy; the live nodes change later, when ApplyAccountUpdate merges it
    // in the UI thread.
    return pService->LoadAccount(strError, true, m_strReloadAccount, m_strReloadPassword, m_pReloadCopy.get(), &m_db);
}

bool CGpsEngineSteps::DownloadPushedProgram(const CWebSession& session, const QString& strServer,
                                            const QString& strArchive, const std::atomic<bool>& stop)
{
    // Until the update machinery exists nothing is fetched.
    return m_hooks.fnDownloadProgram && m_hooks.fnDownloadProgram(session, strServer, strArchive, stop);
}
