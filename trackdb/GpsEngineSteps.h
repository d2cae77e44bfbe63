#pragma once
// The program's side of the tracking engine: the numbered steps that run in the UI thread on
// the tracking database (fill the login packet, apply its reply and fill the map request, store
// received data and carry out the server's commands, merge a reloaded shared account, re-create
// the internet session), and the connection the engine uses. A map reply's records are stored
// by the steps' reply store (CReplyStore), which keeps the tables of the nodes by id the login
// makes; the step around it keeps the service's clock, the wait cursor and status text, the
// redraw once the reply is taken whole and the server's commands.
//
// The object plays the tree panel's part for the engine: its requests are served in the thread
// that made this object (the UI thread). What belongs to windows (status bar, wait cursor,
// message line, restarts, markers) is reached through the hooks the application sets
// (CEngineStepHooks); unset hooks do nothing, so the steps run headless in tests. The database
// must outlive the object.

#include "core/Time32.h"
#include "trackdb/GpsEngineHost.h"
#include "trackdb/ReplyStore.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CGpsDb;
class CReadyMapPoints;

// The service's clock as last seen in a map reply, kept by step 2.
extern bool g_bServerAhead;
extern CTimeSpan32 g_tsServerOffset;
// Now, corrected to the service's clock.
CTime32 GetServerTime();

// "DoMon 0" on the command line keeps the engine from starting.
void SetGpsEngineEnabled(bool bEnabled);
bool IsGpsEngineEnabled();

// The windows' side of the steps; each may stay unset.
struct CEngineStepHooks
{
    std::function<bool()> fnIsReportLayout;                  // the main frame shows the report layout
    std::function<bool()> fnSharedSwitch;                    // the settings' shared-account switch
    std::function<void(const QString&)> fnStatusText;        // status bar's first pane, painted at once
    std::function<void(bool)> fnWaitCursor;                  // on for a long step, off at its end
    std::function<void(const QString&)> fnShowMessage;       // the scrolling message line
    std::function<void()> fnRestartOsmTimer;                 // the tree panel's tile timer
    std::function<void(int)> fnUpdateMarkers;                // the web-map views' markers
    std::function<void()> fnMapObjectsMoved;                 // the map view draws the vehicles again
    std::function<void()> fnLoginDone;
    std::function<void()> fnNewProgramReady;                 // the main frame installs it
    // Fetches a program version pushed by the service; the update machinery sets it. Called on
    // the engine thread.
    std::function<bool(const CWebSession&, const QString&, const QString&, const std::atomic<bool>&)>
        fnDownloadProgram;
    // The engine restart of server commands 3 and 4, run after the step; by default the
    // database's own stop and start.
    std::function<void()> fnEngineRestart;
};

class CGpsEngineSteps : public IGpsEngineHost
{
public:
    explicit CGpsEngineSteps(CGpsDb& db);
    ~CGpsEngineSteps() override;
    CGpsEngineSteps(const CGpsEngineSteps&) = delete;
    CGpsEngineSteps& operator=(const CGpsEngineSteps&) = delete;

    // The object the engine's requests are served through (this object's thread).
    QObject* GetUiTarget() { return &m_target; }
    // The engine's copy of the database into which a shared account is reloaded.
    CGpsDb* GetReloadCopy() { return m_pReloadCopy.get(); }

    // The store of the map replies: its step budget, store threads and counters.
    CReplyStore& GetStore() { return m_store; }
    const CReplyStore& GetStore() const { return m_store; }

    // What the steps reach of the windows (see CEngineStepHooks).
    CEngineStepHooks m_hooks;

    // What the login names the program by.
    QString m_strStartDir;      // where the crash reporter leaves its files
    QString m_strVersionText;   // "%d.%d.%d.%d"
    uint32_t m_dwVersion = 0;   // low 32 bits of the program version

    // IGpsEngineHost, UI thread.
    CGpsEngineStart GetStartInfo() override;
    CCrashUploadSource GetUploadSource() override;
    bool FillClientLog(CGisClientLogRequest& log) override;
    bool ApplyLoginReply(const CGisClientLogReply& reply, CGisMapRequest& request) override;
    bool ApplyMapData(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable) override;
    bool ApplyAccountUpdate() override;
    bool RecreateSession() override;
    CGpsReloadQuery GetReloadQuery() override;
    void OnLoginDone() override;
    void OnNewProgramReady() override;

    // IGpsEngineHost, engine thread.
    // With the map points worked out from the georeference the engine's run started with.
    void PrepareMapData(CRoverMapData& data, const CGisMapRequest& request) override;
    std::shared_ptr<std::mutex> GetInetLock() override;
    bool GetSession(CWebSession& session, QByteArray& cookie) override;
    void SetCookie(const QByteArray& cookie) override;
    int GetAccountVersion(QString& strError, const std::atomic<bool>& stop) override;
    bool LoadAccountCopy(QString& strError, const std::atomic<bool>& stop) override;
    bool DownloadPushedProgram(const CWebSession& session, const QString& strServer, const QString& strArchive,
                               const std::atomic<bool>& stop) override;

private:
    void RunServerCommands(const CRoverMapData& data);
    void PostRestart();

    CGpsDb& m_db;
    QObject m_target;
    CReplyStore m_store;
    std::unique_ptr<CGpsDb> m_pReloadCopy;
    // The engine's map points, made anew for each run of the engine (GetStartInfo): the
    // database stops the engine before it changes the georeference, and a run that was given
    // up reaches the host no more.
    std::unique_ptr<CReadyMapPoints> m_pMapPoints;
    // The shared account as the last reload query saw it (handed to the engine thread there).
    QString m_strReloadAccount;
    QString m_strReloadPassword;
};
