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
        LogMessage("Settings: the tracking engine is inside its step; the connection changes at the next start\n");
        return EConnectionChange::deferred;
    }

    const CConnectionSettings& connection = change.connection;
    pDb->SetGisServer(connection.strGisServer);
    pDb->SetProxy(connection.bUseProxy, connection.strProxyAddress, connection.nProxyPort);
    pDb->SetServiceContext(context);
    // The session keeps the proxy and credentials it was made with: a new one takes the new
    // values (the engine is stopped, so nothing uses the old one).
    pDb->ResetInetSession();
    pDb->CreateInetSession();
    if (CGpsShareLogInfo* pShare = pDb->GetShareInfo(); bSharingChanged && pShare)
    {
        pShare->SetLogin(change.sharing);
        // A failed earlier load keeps its mark, so nothing is written over the account.
        if (change.bKeepLocally || (change.bModified && !change.sharing.IsOtherAccount(change.oldSharing)))
            SaveDbLocally(*pDb, false);
        Reload(*pDb, host);
    }
    host.UpdateTitle();
    pDb->StartHttpEngine();
    return EConnectionChange::applied;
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

CAfterEngineStop::CAfterEngineStop(std::function<CGpsDb*()> fnDb, bool bKeepLocally, QObject* pParent)
    : QObject(pParent), m_fnDb(std::move(fnDb)), m_bKeepLocally(bKeepLocally)
{
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (Run(true))
            deleteLater();
    });
    m_retry.start(100);
}

CAfterEngineStop::~CAfterEngineStop()
{
    if (m_bPending && !Run(false))
        LogMessage("Settings: the tracking engine did not stop; the vehicle list was not kept locally\n");
}

bool CAfterEngineStop::Run(bool bRestart)
{
    CGpsDb* pDb = m_fnDb();
    if (pDb && !pDb->StopHttpEngine(true))
        return false;
    m_bPending = false;
    m_retry.stop();
    if (!pDb)
        return true;
    LogMessage("Settings: the tracking engine has stopped after its step\n");
    if (m_bKeepLocally)
        SaveDbLocally(*pDb, true);
    if (bRestart)
        pDb->StartHttpEngine();
    return true;
}
