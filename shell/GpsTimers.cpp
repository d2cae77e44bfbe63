/*
 * Runs the periodic jobs of the tree panel from one handler. The constructor ties each QTimer to
 * OnTimer with its number, Start looks up the interval, and OnTimer does the work through the
 * panel's database, lamp, commands and hooks. SetPanel must have named a panel with a database
 * before a tick can do anything.
 */
#include "GpsTimers.h"

#include "ConIndStatic.h"
#include "GpsDlg.h"
#include "GpsNodeCommands.h"

#include "core/Log.h"
#include "trackdb/GpsDb.h"

namespace {

bool s_bFirstTick = true;

}  // namespace

// After this call the next engine-start tick is passed over again, as the first one of the process
// is.
void ResetGpsDlgFirstTick()
{
    s_bFirstTick = true;
}

CGpsTimers::CGpsTimers()
{
    for (auto [id, pTimer] : {std::pair{ConnectionLamp, &m_connectionLamp}, {SaveRound, &m_saveRound},
                              {VersionCheck, &m_versionCheck}, {EngineStart, &m_engineStart},
                              {MenuGuard, &m_menuGuard}, {Tiles, &m_tiles}})
        connect(pTimer, &QTimer::timeout, this, [this, nId = int(id)] { OnTimer(nId); });
}

// MenuGuard is left out because it is a single delay, started by itself; StopAll does include it.
void CGpsTimers::StartAll()
{
    for (Id id : {ConnectionLamp, SaveRound, VersionCheck, EngineStart, Tiles})
        Start(id);
}

void CGpsTimers::StopAll()
{
    for (Id id : {ConnectionLamp, SaveRound, VersionCheck, EngineStart, MenuGuard, Tiles})
        Stop(id);
}

// Starting a running timer begins its interval anew.
void CGpsTimers::Start(Id id)
{
    static const std::pair<Id, int> intervals[] = {{ConnectionLamp, 5000}, {SaveRound, 1800000}, {VersionCheck, 60000},
                                                   {EngineStart, 1000},    {MenuGuard, 500},      {Tiles, 300000}};
    for (auto [known, nMs] : intervals)
        if (known == id)
            GetTimer(id)->start(nMs);
}

void CGpsTimers::Stop(Id id)
{
    if (QTimer* pTimer = GetTimer(id))
        pTimer->stop();
}

QTimer* CGpsTimers::GetTimer(int nId) const
{
    switch (nId)
    {
    case ConnectionLamp: return const_cast<QTimer*>(&m_connectionLamp);
    case SaveRound: return const_cast<QTimer*>(&m_saveRound);
    case VersionCheck: return const_cast<QTimer*>(&m_versionCheck);
    case EngineStart: return const_cast<QTimer*>(&m_engineStart);
    case MenuGuard: return const_cast<QTimer*>(&m_menuGuard);
    case Tiles: return const_cast<QTimer*>(&m_tiles);
    default: return nullptr;
    }
}

void CGpsTimers::OnTimer(int nId)
{
    CGpsDlg* pPanel = m_pPanel;
    CGpsDb* pDb = pPanel ? pPanel->Db() : nullptr;
    // This return comes before the one-time timers are stopped, so without a panel or database
    // they keep ticking and try again at the next interval.
    if (!pDb)
        return;
    const CGpsDlg::CHooks& hooks = pPanel->m_hooks;
    switch (nId)
    {
    case ConnectionLamp:
        pPanel->GetConInd()->SetState(pDb->GetConnectionState());
        break;
    case SaveRound:
        if (pDb->IsConnected())
            pDb->StartSaveRound();
        break;
    case VersionCheck:
        // While the report layout is on, the timer keeps running and asks again a minute later; it
        // stops only once the check is handed on.
        if (!pPanel->ReportLayout())
        {
            Stop(VersionCheck);
            if (hooks.fnStartCheckNewVersion)
                hooks.fnStartCheckNewVersion();
        }
        break;
    case EngineStart:
        // With the 1 s interval the engine starts about 2 s after the timer: the first tick only
        // clears the flag. The flag belongs to the process, so a timer started later needs just
        // one tick.
        if (s_bFirstTick)
        {
            s_bFirstTick = false;
            break;
        }
        LogDebug("Starting GPS Engine\n");
        // Stopped first, so that no later tick asks for a second start.
        Stop(EngineStart);
        pDb->StartHttpEngine();
        break;
    case MenuGuard:
        Stop(MenuGuard);
        pPanel->Commands().m_bMenuShown = false;
        break;
    case Tiles:
        if (hooks.fnStartOsmThread)
            hooks.fnStartOsmThread();
        break;
    default:
        break;
    }
}
