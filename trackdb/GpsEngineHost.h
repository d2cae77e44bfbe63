#pragma once
// What the tracking engine needs of the program around it. The tracking database implements it
// for the real program; tests give the engine a headless harness.
//
// The engine thread calls the "UI thread" operations only through its blocking call into the UI
// thread, so they may read and change the model; it calls the "engine thread" operations
// directly, so they touch nothing of the model.

#include "service/WebMethod.h"
#include "service/WebSendCrashDump.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class CGisClientLogRequest;
class CGisClientLogReply;
class CGisMapRequest;
class CRoverMapData;

// Object path of every SOAP call of the engine.
inline constexpr char c_szGisServicePath[] = "/DurIvorure/Service.asmx";

// What the engine reads once when its thread starts.
struct CGpsEngineStart
{
    bool bHasGroups = false;  // vehicle or tracker groups exist: the engine has work
    QString strServer;        // the GIS server, "host" or "host:port"
};

// Whether and against which revision a shared account is reloaded in this poll pass.
struct CGpsReloadQuery
{
    bool bReload = false;   // shared account, no report layout, no settings dialog open
    int nRevision = 0;      // the revision last loaded or saved
};

class IGpsEngineHost
{
public:
    virtual ~IGpsEngineHost() = default;

    // --- UI thread ---
    virtual CGpsEngineStart GetStartInfo() = 0;
    // What the uploads at the start of each login send (not the cookie, which the engine adds).
    virtual CCrashUploadSource GetUploadSource() = 0;
    // Step 0: fills the login packet.
    virtual bool FillClientLog(CGisClientLogRequest& log) = 0;
    // Step 1: applies the login reply and fills the map request.
    virtual bool ApplyLoginReply(const CGisClientLogReply& reply, CGisMapRequest& request) = 0;
    // Step 2: stores received data and carries out the server's commands; brings the request's
    // times up to what was stored. The records come made ready (CRoverMapData::PrepareEpochs),
    // and the step may take their memory.
    // nUnstorable: how many of the position records belong to vehicles whose data file cannot
    // be opened are added to it (they do not count for the catch-up delay). A step may take
    // only the entries from data.m_nTaken on that fit a share of a frame: false then, and the
    // engine calls it again with the same data, letting the UI thread paint in between.
    virtual bool ApplyMapData(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable) = 0;
    // Step 3: merges the reloaded account; true when the merge changed the account, so that the
    // engine logs in anew.
    virtual bool ApplyAccountUpdate() = 0;
    // Step 4: re-creates the internet session (under the lock); false when none could be made.
    virtual bool RecreateSession() = 0;
    virtual CGpsReloadQuery GetReloadQuery() = 0;
    // Posted, nobody waits: the login finished; a pushed program is ready to install.
    virtual void OnLoginDone() {}
    virtual void OnNewProgramReady() {}

    // --- engine thread ---
    // Makes a decoded reply's records ready for the step (CRoverMapData::PrepareEpochs), with
    // the request it replies to; the host may work their map points out here too.
    virtual void PrepareMapData(CRoverMapData& data, const CGisMapRequest& request);
    // The guard held around the engine's service calls (called by Start in the UI thread). The
    // UI thread never waits for it: the engine holds it while it waits for step 0.
    virtual std::shared_ptr<std::mutex> GetInetLock() = 0;
    // A copy of the session and its cookie; false when there is no session.
    virtual bool GetSession(CWebSession& session, QByteArray& cookie) = 0;
    // The cookie the last call brought.
    virtual void SetCookie(const QByteArray& cookie) = 0;
    // Under the lock: the account's revision on the service, 0 with the error text on failure.
    virtual int GetAccountVersion(QString& strError, const std::atomic<bool>& stop) = 0;
    // Under the lock: loads the shared account silently into the engine's reload copy.
    virtual bool LoadAccountCopy(QString& strError, const std::atomic<bool>& stop) = 0;
    // Without the lock, with a copy of the session: fetches a program pushed by the service (a
    // plain archive name). The default does nothing until the update machinery exists.
    virtual bool DownloadPushedProgram(const CWebSession& session, const QString& strServer, const QString& strArchive,
                                       const std::atomic<bool>& stop)
    {
        (void)session, (void)strServer, (void)strArchive, (void)stop;
        return false;
    }
};
