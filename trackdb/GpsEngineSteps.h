#pragma once
// The program's side of the tracking engine: the numbered steps that run in the UI thread on
// the tracking database (fill the login packet, apply its reply and fill the map request, store
// received data and carry out the server's commands, merge a reloaded shared account, re-create
// the internet session), and the connection the engine uses.
//
// The object plays the tree panel's part for the engine: its requests are served in the thread
// that made this object (the UI thread). What belongs to windows (status bar, wait cursor,
// message line, restarts, markers) is reached through the hooks the application sets
// (CEngineStepHooks); unset hooks do nothing, so the steps run headless in tests. The database
// must outlive the object.

#include "core/Time32.h"
#include "trackdb/GpsEngineHost.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class CGpsDb;
class CGpsRoverInfo;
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

    // What the steps reach of the windows (see CEngineStepHooks).
    CEngineStepHooks m_hooks;

    // What one step storing a reply may hold the UI thread, in ns (half a frame; tests lower it
    // to split every reply).
    int64_t m_nStepBudgetNs = 8'000'000 / 2;
    // The threads that store a reply of many vehicles together, this one included: 1 stores
    // on this thread alone. Two where the process has a second processor.
    int m_nStoreThreads = QThread::idealThreadCount() > 1 ? 2 : 1;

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
    // Replies taken whole by ApplyMapData so far, those without records included.
    uint64_t GetRepliesTaken() const { return m_nRepliesTaken; }
    // Entries whose records were stored on the shared store's terms (any of its threads) so far.
    uint64_t GetEntriesStoredShared() const { return m_nStoredShared; }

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
    // Vehicles whose missing data file was logged in this run (once per file).
    std::set<uint32_t> m_noFileLogged;
    // The vehicles and the trackers by id, kept from one reply to the next while the groups
    // hold the same nodes (see ApplyMapData).
    std::vector<std::pair<uint32_t, CGpsRoverInfo*>> m_byId[2];
    // What the tables were made from: the count of nodes made and deleted, and each group's
    // node, child array and child count (vehicle groups, then tracker groups).
    struct CByIdSource
    {
        uint64_t nLifetime = 0;
        std::vector<std::tuple<const void*, const void*, size_t>> groups;
        bool operator==(const CByIdSource&) const = default;
    };
    CByIdSource m_byIdSource;
    bool m_bByIdValid = false;  // false: made anew with the next reply
    uint64_t m_nRepliesTaken = 0;
    uint64_t m_nStoredShared = 0;
    std::vector<CGpsRoverInfo*> m_aFound;  // the step's node of each entry (see ApplyMapData)
    // The request was made while no two nodes shared an id: none of its ids is there twice.
    bool m_bRequestIdsUnique = false;
    // The outcome of each entry of a run shared with the store's pool (see ShareEntries).
    struct CShared;
    std::vector<CShared> m_aShared;
    // The reply whose entries before m_nSharedEnd have their outcomes in m_aShared.
    const CRoverMapData* m_pSharedReply = nullptr;
    size_t m_nSharedEnd = 0;
    std::unique_ptr<QThreadPool> m_pPool;  // the store's helpers, made with the first run shared
    // Stores the entries [nFrom, nTo) of a reply on this thread and the pool's, each taking
    // groups of whole entries in turn, until this thread finds the step's budget spent; returns
    // the end of the groups taken. Each entry's outcome is in m_aShared: its records stored
    // (by CGpsRoverInfo::AddAlone), nothing to store, or left for this thread to store.
    size_t ShareEntries(CRoverMapData& data, const CGisMapRequest& request, size_t nFrom, size_t nTo,
                        const QElapsedTimer& budget);
    // The node of a reply's entry in the tables (null: none).
    CGpsRoverInfo* FindRover(const CRoverMapData& data, size_t f) const;
    CByIdSource ByIdSource() const;
    // Makes m_byId from the groups; m_bByIdValid tells whether it may be kept.
    void MakeByIdTables();
    void RunServerCommands(const CRoverMapData& data);
    void PostRestart();

    CGpsDb& m_db;
    QObject m_target;
    std::unique_ptr<CGpsDb> m_pReloadCopy;
    // The engine's map points, made anew for each run of the engine (GetStartInfo): the
    // database stops the engine before it changes the georeference, and a run that was given
    // up reaches the host no more.
    std::unique_ptr<CReadyMapPoints> m_pMapPoints;
    // The shared account as the last reload query saw it (handed to the engine thread there).
    QString m_strReloadAccount;
    QString m_strReloadPassword;
};
