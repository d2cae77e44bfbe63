#pragma once
// The account's tracking database: the top-level nodes of the tracking tree (vehicle groups,
// tracker groups, control-point sets, alarm sets, route sets), the database identifier and
// account name, the georeference, the sharing settings and what the tracking engine keeps here.
// Its parts: the file "Firms.gps" (GpsDbFile.h), the shared account on the service
// (GpsDbShared.h) and the engine glue (GpsDbEngine.h); this class owns the data and is the one
// that callers use.
//
// One instance belongs to the application; the engine keeps a second one, never opened, into
// which it reloads a shared account. UI thread only, but for the engine's own members.

#include "alarms/AlarmTrackingDb.h"
#include "core/QelTypes.h"
#include "core/Time32.h"
#include "history/GpsNodeDb.h"
#include "history/GpsPhoneInfo.h"
#include "service/ServiceContext.h"
#include "trackdb/GpsDbEngine.h"
#include "trackdb/GpsDbFile.h"
#include "trackdb/GpsDbShared.h"
#include "trackdb/GpsControlDb.h"
#include "trackdb/GpsCtrlPt.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CGeoDict;
class CGeoMapTransform;
class CGeoMapping;
class CGpsAbstractAlarm;
class CGpsAbstractControl;
class CGpsAlarmSet;
class CGpsCondition;
class CGpsCtrlPt;
class CGpsCtrlPtSet;
class CGpsEngine;
class CGpsEngineSteps;
class CGpsFirmInfo;
class CGpsPhoneInfo;
class CGpsPhoneSet;
class CGpsRoute;
class CGpsRouteSet;
class CGpsRoverInfo;
class CGpsShareLogInfo;
class CQelArchive;
class IGpsMapOverlays;
class IGpsNodeObserver;
class IProgress;
struct CWebSession;

class CRoverSaveRound;

class CGpsDb : public IGpsNodeDb, public IGpsControlDb, public IAlarmTrackingDb, public IAlarmNodeFactory
{
public:
    static constexpr uint32_t c_dwSchema = 9;
    static constexpr const char* c_pszDbFileName = "Firms.gps";

    // pVectorMap and pGeoDict are not owned and must outlive the object (either may be null).
    CGpsDb(IGpsMapOverlays* pVectorMap, CGeoDict* pGeoDict);
    ~CGpsDb() override;
    CGpsDb(const CGpsDb&) = delete;
    CGpsDb& operator=(const CGpsDb&) = delete;

    // Life.
    // Loads the georeference, then the database of dataDir; a missing folder gets a new empty
    // database unless bMustExist. False with strError (for the user) and a log line.
    bool Open(const QString& strDataDir, const QString& strGeoMappingFile, QString* pError, bool bMustExist,
              IProgress* pProgress);
    // A new empty database (no nodes, schema 9) with a new identifier, written at once. Clears
    // the load-failure mark.
    bool NewDatabase(const QString& strDataDir);
    void Close();
    // Deletes every node; the sharing users stay.
    void DeleteAll();

    // Adding: ownership passes in; a rejected node is deleted at once.
    void AddCtrlPtSet(CGpsCtrlPtSet* pSet);
    void AddAlarmSet(CGpsAlarmSet* pSet);
    void AddRouteSet(CGpsRouteSet* pSet);
    void AddFirm(CGpsFirmInfo* pFirm);
    void AddPhoneSet(CGpsPhoneSet* pSet);

    // Finding: first match in array order, null when none.
    CGpsRoverInfo* FindRover(uint32_t nId) const override;
    CGpsPhoneInfo* FindPhone(uint32_t nId) const override;
    CGpsAbstractControl* FindControl(uint32_t nId) const override;
    CGpsCtrlPt* FindCtrlPt(int32_t nId) const override;
    CGpsRoute* FindRoute(int32_t nId) const;
    int GetMaxControlId() const;
    int GetMaxRouteId() const;
    QString GetFirmName(uint32_t nId) const;
    bool FindAlarmUsingControl(const CGpsAbstractControl* pControl, CGpsAbstractAlarm** ppAlarm = nullptr) const;
    bool FindRouteUsingControl(const CGpsAbstractControl* pControl, CGpsRoute** ppRoute = nullptr) const;
    bool CanDeleteControl(const CGpsAbstractControl* pControl, QString& strError) const;
    // Deleting: nothing when the node is not here; the caller removes the tree item.
    void DeleteRover(CGpsRoverInfo* pRover) override;
    void DeletePhone(CGpsPhoneInfo* pPhone) override;
    void DeleteControl(CGpsAbstractControl* pControl);
    void DeleteRoute(CGpsRoute* pRoute);
    void DeleteAlarm(CGpsAbstractAlarm* pAlarm);
    void DeleteCondition(CGpsCondition* pCondition);

    // Removes and deletes the map objects of every vehicle, tracker, control and route.
    void DetachMapObjects();
    // A new control point for kind 5, control area for kind 7, else null.
    static std::unique_ptr<CGpsAbstractControl> CreateControl(GpsNodeKind nKind);
    // Clears the change flags of the groups and sets and all their descendants.
    void ClearFlags();
    // Saves the data file of every vehicle and tracker that has one open, and waits for it.
    void SaveRoverFiles();
    // The shut-down save: every data file as SaveRoverFiles saves it and, with bSaveDb, the
    // database as SaveDb (true) does, made durable with two flushes in all: one of the file
    // system (the data files' round journal with the database's new files written aside), one
    // of the folder after those are swapped in. The records stay in the round journal, durable,
    // for the next start to write again into the data files (which hold them) and settle it;
    // the data files are not flushed as their owners go.
    void SaveAtExit(bool bSaveDb);
    // The periodic save: every vehicle's and tracker's save is handed out here (no records are
    // read or copied) and worked out and written by a worker at one durability point; the
    // outcomes are taken over on this thread when it is done (a failed save is logged and keeps
    // its records for the next one). Reads of the histories and new records go on meanwhile; any
    // other write to one of the files waits for its save.
    void StartSaveRound();
    // Takes the outcomes of a finished save round over; returns how many saves failed.
    int FinishSaveRound();
    // Installs a new georeference and recomputes the stored map points of the last nDays.
    // False with *pError when the georeference cannot be read (the old one stays) or when a data
    // file could not be recalculated even at a second try (the text names those files).
    bool RecalcMapCoordinates(const QString& strGeoMappingFile, int nDays, QString* pError = nullptr);

    // The database file, or the account on the service when it is shared.
    // Reads or writes the whole database; returns the schema read (0: old layout) or written.
    // Raises CArchiveException (and the file's errors) on damaged input.
    uint32_t Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles);
    bool Load(IProgress* pProgress, QString* pError);
    // Logs every failure (and tells the user of some unless bSilent): callers need not.
    [[nodiscard]] bool SaveDb(bool bSilent);
    // Writes the database into its local file whatever the mode: a shared account's list kept
    // for the local mode the next start runs in. The sharing settings' changed mark stays, for
    // the save of the mode that still runs.
    [[nodiscard]] bool SaveLocalFile(bool bSilent);
    // True when no vehicle or tracker id occurs twice; with bRepair each later copy is deleted
    // (with its tree item and map object).
    bool isValid(bool bRepair);
    bool CheckAndRepair();

    // The account merge of a reloaded shared account (the engine's copy) into this database;
    // the node observer hears of every change.
    void ApplyAccountUpdate(CGpsDb* pCopy);

    // The tracking engine (GpsEngine.h) and its connection. Start and stop belong to the UI
    // thread; a stop is cooperative and StopHttpEngine(true) waits for the thread's end.
    bool CreateInetSession() { return m_engine.CreateInetSession(); }
    // The proxy credentials and service keys the sessions are made with; the shell hands them
    // in (a new context takes effect with the next session).
    void SetServiceContext(const CServiceContext& context) { m_engine.SetServiceContext(context); }
    CServiceContext GetServiceContext() const { return m_engine.GetServiceContext(); }
    void StartHttpEngine();
    bool StopHttpEngine(bool bTerminate);
    // Vehicle or tracker groups exist (the engine has work) and the engine thread runs.
    bool IsConnected() const;
    bool HasEngineWork() const;
    // 0 off, 1 connecting, 2 on, 3 restarting.
    int GetConnectionState() const { return m_engine.GetConnectionState(); }
    // The engine and its steps, made on first use (tests set their times and hooks here).
    CGpsEngine& GetEngine() { return m_engine.GetEngine(); }
    CGpsEngineSteps& GetEngineSteps() { return m_engine.GetEngineSteps(); }

    // IGpsNodeDb
    QString GetDataDir() const override { return m_strDataDir; }
    IMapTransform* GetMapTransform() override;
    void ShowAlarmWarning(CGpsRoverInfo* pRover, CTime32 tAlarm) override;
    // IGpsControlDb
    int GetCtrlPtSetCount() const override { return int(m_aCtrlPtSets.size()); }
    CGpsCtrlPtSet* GetCtrlPtSet(int nIndex) const override { return m_aCtrlPtSets.at(size_t(nIndex)).get(); }
    // IAlarmTrackingDb
    QString GetDbName() const override { return m_strAccount; }
    GUID GetDbGuid() const override { return m_guid; }
    int GetAlarmSetCount() const override { return int(m_aAlarmSets.size()); }
    CGpsAlarmSet* GetAlarmSet(int nIndex) const override { return m_aAlarmSets.at(size_t(nIndex)).get(); }
    IGpsNodeDb* GetNodeDb() const override { return const_cast<CGpsDb*>(this); }
    // IAlarmNodeFactory
    std::unique_ptr<CGpsNode> CreateRover() override;
    std::unique_ptr<CGpsNode> CreatePhone() override;
    std::unique_ptr<CGpsNode> CreateControl(uint16_t nKind) override;

    CGeoMapping* GetGeoMapping() const { return m_pGeoMapping.get(); }
    CGpsShareLogInfo* GetShareInfo() const { return m_pShareInfo.get(); }
    IGpsMapOverlays* GetMapOverlays() const { return m_pVectorMap; }
    CGeoDict* GetGeoDict() const { return m_pGeoDict; }
    // The same through IGpsNodeDb (the map model locates places when it implements that too).
    IMapLocator* GetVectorMap() override;
    CGeoDict* GetGeoDict() override { return m_pGeoDict; }
    // Nothing was loaded, or the last load failed: no save of the database happens.
    bool IsLoadFailed() const { return m_bLoadFailed; }
    const QByteArray& GetTail() const { return m_file.GetTail(); }

    // The account's name, identifier and connection settings.
    void SetDbName(const QString& strAccount) { m_strAccount = strAccount; }
    void SetDbGuid(const GUID& guid) { m_guid = guid; }
    QString GetGisServer() const { return m_engine.GetGisServer(); }
    void SetGisServer(const QString& strServer) { m_engine.SetGisServer(strServer); }
    bool IsProxyUsed() const { return m_engine.IsProxyUsed(); }
    QString GetProxy() const { return m_engine.GetProxy(); }
    int GetProxyPort() const { return m_engine.GetProxyPort(); }
    // Takes effect with the next session.
    void SetProxy(bool bUseProxy, const QString& strProxy, int nProxyPort)
    {
        m_engine.SetProxy(bUseProxy, strProxy, nProxyPort);
    }
    // "Firms.gps" of the data folder once a load or save named it; empty before.
    QString GetDbFile() const { return m_file.GetPath(); }
    void SetDbFile(const QString& strDbFile) { m_file.SetPath(strDbFile); }

    // The top-level nodes, in tree order.
    const std::vector<std::unique_ptr<CGpsFirmInfo>>& GetFirms() const { return m_aFirms; }
    const std::vector<std::unique_ptr<CGpsPhoneSet>>& GetPhoneSets() const { return m_aPhoneSets; }
    const std::vector<std::unique_ptr<CGpsCtrlPtSet>>& GetCtrlPtSets() const { return m_aCtrlPtSets; }
    const std::vector<std::unique_ptr<CGpsAlarmSet>>& GetAlarmSets() const { return m_aAlarmSets; }
    const std::vector<std::unique_ptr<CGpsRouteSet>>& GetRouteSets() const { return m_aRouteSets; }
    // Exchanges two vehicle groups (the order the tree shows and the file keeps).
    void SwapFirms(size_t i, size_t j) { std::swap(m_aFirms.at(i), m_aFirms.at(j)); }
    void SwapCtrlPtSets(size_t i, size_t j) { std::swap(m_aCtrlPtSets.at(i), m_aCtrlPtSets.at(j)); }
    // Deletes a vehicle group: each of its vehicles first as DeleteRover does (map object
    // released, data file saved and closed), then the group. Nothing when it is not here; the
    // caller removes the tree item.
    void DeleteFirm(CGpsFirmInfo* pFirm);
    // Deletes an empty control-point set or alarm set; false (nothing done) when it holds
    // members or is not here. The caller removes the tree item.
    bool DeleteCtrlPtSet(CGpsCtrlPtSet* pSet);
    bool DeleteAlarmSet(CGpsAlarmSet* pSet);

    CTime32 GetGeoMappingTime() const { return m_tGeoMapping; }
    void SetGeoMappingTime(CTime32 t) { m_tGeoMapping = t; }
    // The schema of the file or account last read (0: none or the old layout).
    uint32_t GetLoadedSchema() const { return m_file.GetLoadedSchema(); }
    void SetLoadedSchema(uint32_t nSchema) { m_file.SetLoadedSchema(nSchema); }

    // What shows the nodes (the tree panel's tree); null: nothing. It tells the database
    // before it goes.
    IGpsNodeObserver* GetNodeObserver() override { return m_pNodeObserver; }
    // Its vehicles' data files share it: one round journal per folder.
    std::shared_ptr<CRoverRoundJournalRegistry> GetRoundJournals() override { return m_pRoundJournals; }
    std::shared_ptr<CEpochPool> GetEpochPool() override { return m_pEpochPool; }
    void SetNodeObserver(IGpsNodeObserver* pObserver) { m_pNodeObserver = pObserver; }
    void SetAlarmWarningHandler(std::function<void(CGpsRoverInfo*, CTime32)> fn) { m_fnAlarmWarning = std::move(fn); }


    // The session and its cookie text (sent by every GIS call). Any thread may copy or set
    // them; the session is made and dropped in the UI thread only.
    bool CopyInetSession(CWebSession& session, QByteArray& cookie) const
    {
        return m_engine.CopyInetSession(session, cookie);
    }
    // The session for a call made in the UI thread; null when there is none.
    const CWebSession* GetInetSession() const { return m_engine.GetInetSession(); }
    QByteArray GetCookie() const { return m_engine.GetCookie(); }
    void SetCookie(const QByteArray& cookie) { m_engine.SetCookie(cookie); }
    // Drops the session and its cookie (a new one is made by CreateInetSession).
    void ResetInetSession() { m_engine.ResetInetSession(); }
    // Installs a session made elsewhere (tests, a caller with its own settings).
    void SetInetSession(const CWebSession& session) { m_engine.SetInetSession(session); }
    // The guard the engine holds around its service calls; the UI thread never waits for it.
    const std::shared_ptr<std::mutex>& GetInetLock() const { return m_engine.GetInetLock(); }

private:
    // The parts work on the data held here.
    friend class CGpsDbFile;
    friend class CGpsDbShared;

    // The common end of a successful load: current user, map objects of readable groups.
    bool ConnectNodes(IProgress* pProgress);
    // Creates the map objects of every route (after the controls have theirs).
    void CreateRouteObjects();
    // Tells the observer that a node the database deletes on its own is no longer shown.
    void HideNode(CGpsNode* pNode);
    void SetGeoMapping(std::unique_ptr<CGeoMapping> pGeoMapping);

    QString m_strAccount;
    GUID m_guid;
    QString m_strDataDir;
    std::vector<std::unique_ptr<CGpsFirmInfo>> m_aFirms;
    std::vector<std::unique_ptr<CGpsPhoneSet>> m_aPhoneSets;
    std::vector<std::unique_ptr<CGpsCtrlPtSet>> m_aCtrlPtSets;
    std::vector<std::unique_ptr<CGpsAlarmSet>> m_aAlarmSets;
    std::vector<std::unique_ptr<CGpsRouteSet>> m_aRouteSets;
    CTime32 m_tGeoMapping;  // of the georeference the database was made with; stored only

    IGpsNodeObserver* m_pNodeObserver = nullptr;  // not owned
    // Opens or raises the alarm window of a vehicle; set by the application.
    std::function<void(CGpsRoverInfo*, CTime32)> m_fnAlarmWarning;

    IGpsMapOverlays* m_pVectorMap;
    CGeoDict* m_pGeoDict;
    std::unique_ptr<CGeoMapping> m_pGeoMapping;
    std::unique_ptr<CGeoMapTransform> m_pGeoTransform;
    std::unique_ptr<CGpsShareLogInfo> m_pShareInfo;
    std::unique_ptr<CRoverSaveRound> m_pSaveRound;
    std::shared_ptr<CRoverRoundJournalRegistry> m_pRoundJournals;
    std::shared_ptr<CEpochPool> m_pEpochPool;
    std::unique_ptr<QObject> m_pSaveRoundContext;  // queued calls of the round's worker
    // Set until a load or a new database succeeds: what is here then must not be saved.
    bool m_bLoadFailed = true;
    CGpsDbFile m_file{*this};
    CGpsDbShared m_shared{*this};
    // Last, so that the engine goes before anything it reads.
    CGpsDbEngine m_engine{*this};
};

// Creates a folder (and its missing parents) readable by the owner only. False with errno set.
[[nodiscard]] bool CreateOwnerOnlyDir(const QString& strPath);
