#include "trackdb/ConnectionChange.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelTypes.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QUuid>
#include <memory>

namespace {

bool IsZeroGuidHead(const GUID& guid)
{
    return guid.Data1 == 0 && guid.Data2 == 0 && guid.Data3 == 0;
}

void Reload(CGpsDb& db, IConnectionChangeHost& host)
{
    host.BeginReload();
    db.DetachMapObjects();
    LogMessage("Reopen GPS database\n");
    const std::unique_ptr<IProgress> pProgress = OpenProgressWindow(QStringLiteral("Progress"));
    pProgress->SetText("%s", "Перезагрузка базы данных слежения ... ");
    pProgress->EnableCancel(false);
    pProgress->PeekAndPump();
    QString strError;
    const bool bLoaded = db.Load(pProgress.get(), &strError);
    if (bLoaded)
        LogDebug("GpsDb reloaded\n");
    else
        LogMessage("%s\n", qUtf8Printable(strError));
    host.EndReload(bLoaded, strError);
}

}  // namespace

void CConnectionChange::Merge(const CConnectionChange& later)
{
    connection = later.connection;
    sharing = later.sharing;
    bModified = bModified || later.bModified;
    bKeepLocally = bKeepLocally || later.bKeepLocally;
}

EConnectionChange ApplyConnectionChange(CGpsDb* pDb, const CConnectionChange& change, IConnectionChangeHost& host)
{
    const bool bSharingChanged = change.IsSharingChanged();
    if (!change.IsConnectionChanged() && !bSharingChanged)
        return EConnectionChange::none;

    // The engine must be out of its service calls before the session or the database goes: a
    // stop that does not end in time is waited for as every other caller does.
    bool bStopped = true;
    if (pDb && !pDb->StopHttpEngine(false))
        bStopped = pDb->StopHttpEngine(true);
    const CServiceContext context = host.StoreSettings(change.connection, bSharingChanged ? &change.sharing : nullptr);
    if (!pDb)
        return EConnectionChange::applied;
    if (!bStopped)
    {
        // Only a stop asked from inside an engine step fails so: nothing is reloaded under it.
        LogMessage("Settings: the tracking engine is inside its step; the connection changes once it has stopped\n");
        return EConnectionChange::deferred;
    }
    ApplyToStoppedDb(*pDb, change, context, host);
    return EConnectionChange::applied;
}

void ApplyToStoppedDb(CGpsDb& db, const CConnectionChange& change, const CServiceContext& context,
                      IConnectionChangeHost& host)
{
    const CConnectionSettings& connection = change.connection;
    db.SetGisServer(connection.strGisServer);
    db.SetProxy(connection.bUseProxy, connection.strProxyAddress, connection.nProxyPort);
    db.SetServiceContext(context);
    // The session keeps the proxy and credentials it was made with: a new one takes the new
    // values (the engine is stopped, so nothing uses the old one).
    db.ResetInetSession();
    db.CreateInetSession();
    if (CGpsShareLogInfo* pShare = db.GetShareInfo(); change.IsSharingChanged() && pShare)
    {
        pShare->SetLogin(change.sharing);
        // A failed earlier load keeps its mark, so nothing is written over the account.
        if (change.bKeepLocally || (change.bModified && !change.sharing.IsOtherAccount(change.oldSharing)))
            SaveDbLocally(db, false);
        Reload(db, host);
    }
    host.UpdateTitle();
    db.StartHttpEngine();
}

void SaveDbLocally(CGpsDb& db, bool bKeepShared)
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

CAfterEngineStop::CAfterEngineStop(std::function<CGpsDb*()> fnDb, const CConnectionChange& change,
                                   const CServiceContext& context, std::unique_ptr<IConnectionChangeHost> pHost,
                                   QObject* pParent)
    : QObject(pParent), m_fnDb(std::move(fnDb)), m_change(change), m_context(context), m_pHost(std::move(pHost))
{
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (Run())
            deleteLater();
    });
    m_retry.start(100);
}

CAfterEngineStop::~CAfterEngineStop()
{
    if (!m_bPending)
        return;
    // The program ends: the settings hold the new values for the next start; only the list the
    // user chose to keep must be written now, the database going on with what it ran on.
    CGpsDb* pDb = m_fnDb();
    if (!pDb)
        return;
    if (!pDb->StopHttpEngine(true))
    {
        LogMessage("Settings: the tracking engine did not stop; the vehicle list was not kept locally\n");
        return;
    }
    LogMessage("Settings: the program ends before the new connection was applied; it is used at the next start\n");
    if (m_change.bKeepLocally)
        SaveDbLocally(*pDb, true);
}

CAfterEngineStop* CAfterEngineStop::Pending(const QObject* pParent)
{
    for (QObject* pChild : pParent->children())
        if (auto* p = dynamic_cast<CAfterEngineStop*>(pChild); p && p->m_bPending)
            return p;
    return nullptr;
}

CConnectionChange CAfterEngineStop::Take()
{
    m_bPending = false;
    m_retry.stop();
    deleteLater();
    return m_change;
}

bool CAfterEngineStop::Run()
{
    if (!m_bPending)
        return true;
    CGpsDb* pDb = m_fnDb();
    if (!pDb)
    {
        m_bPending = false;
        m_retry.stop();
        return true;
    }
    // A reload deletes nodes: not while a command holds some across its nested loop.
    if (m_change.IsSharingChanged() && m_pHost->IsBusy())
        return false;
    if (!pDb->StopHttpEngine(true))
        return false;
    m_bPending = false;
    m_retry.stop();
    LogMessage("Settings: the tracking engine has stopped after its step; the new connection is applied\n");
    ApplyToStoppedDb(*pDb, m_change, m_context, *m_pHost);
    return true;
}
