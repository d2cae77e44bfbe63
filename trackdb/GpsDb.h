#pragma once
// The account's tracking database: the top-level nodes of the tracking tree (vehicle groups,
// tracker groups, control-point sets, alarm sets, route sets), the database identifier and
// account name, the georeference, the sharing settings and what the tracking engine keeps here.
//
// "Firms.gps" (all numbers little-endian, texts as counted Windows-1251 strings):
//   u32 schema (9 written; the larger of 9 and the schema last read), CTime32 georeference
//   time, 16-byte GUID, account name, u32 + vehicle groups, u32 + control-point sets, sharing
//   record, u32 + alarm sets, u32 + tracker groups, u32 + route sets, then the kept tail.
//   A first u32 of 0 or above 1000 is the time of the old layout (vehicle groups only).
//   Schemas 1-2 end after the vehicle groups, 3-5 after the sets, 6 after the sharing record,
//   7 after the alarm sets, 8 after the tracker groups; from 9 the route sets follow when the
//   stream has not ended. Whatever follows the known fields is the tail, written back unread.
//
// One instance belongs to the application; the engine keeps a second one, never opened, into
// which it reloads a shared account. UI thread only, but for the engine's own members.

#include "alarms/AlarmTrackingDb.h"
#include "core/QelTypes.h"
#include "core/Time32.h"
#include "history/GpsNodeDb.h"
#include "history/GpsPhoneInfo.h"
#include "service/ServiceContext.h"
#include "trackdb/GpsControlDb.h"
#include "trackdb/GpsCtrlPt.h"

#include <QByteArray>
#include <QPointer>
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
class CTreeCtrlEx;
class CTreeCursor;
class IGpsMapOverlays;
class IProgress;
class QWidget;
struct CWebSession;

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
    // The root item after which new vehicle and tracker groups go, so that they stay above the
    // control-point sets; empty when the first root item is a set.
    static CTreeCursor FindCtrlPtSetItem(CTreeCtrlEx* pTree);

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
    // Saves the data file of every vehicle and tracker that has one open.
    void SaveRoverFiles();
    // Installs a new georeference and recomputes the stored map points of the last nDays.
    // False with *pError when the georeference cannot be read (the old one stays) or when a data
    // file could not be recalculated even at a second try (the text names those files).
    bool RecalcMapCoordinates(const QString& strGeoMappingFile, int nDays, QString* pError = nullptr);

    // The database file.
    // Reads or writes the whole database; returns the schema read (0: old layout) or written.
    // Raises CArchiveException (and the file's errors) on damaged input.
    uint32_t Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles);
    bool Load(IProgress* pProgress, QString* pError);
    bool SaveDb(bool bSilent);
    // True when no vehicle or tracker id occurs twice; with bRepair each later copy is deleted
    // (with its tree item and map object).
    bool isValid(bool bRepair);
    bool CheckAndRepair();

    // The account merge of a reloaded shared account (the engine's copy) into this database
    // and the tree panel's tree.
    void ApplyAccountUpdate(CGpsDb* pCopy, CTreeCtrlEx* pTree);

    // The tracking engine (GpsEngine.h) and its connection. Start and stop belong to the UI
    // thread; a stop is cooperative and StopHttpEngine(true) waits for the thread's end.
    bool CreateInetSession();
    // The proxy credentials and service keys the sessions are made with; the shell hands them
    // in (a new context takes effect with the next session).
    void SetServiceContext(const CServiceContext& context);
    CServiceContext GetServiceContext() const;
    void StartHttpEngine();
    bool StopHttpEngine(bool bTerminate);
    // Vehicle or tracker groups exist (the engine has work) and the engine thread runs.
    bool IsConnected() const;
    bool HasEngineWork() const;
    // 0 off, 1 connecting, 2 on, 3 restarting.
    int GetConnectionState() const;
    // The engine and its steps, made on first use (tests set their times and hooks here).
    CGpsEngine& GetEngine();
    CGpsEngineSteps& GetEngineSteps();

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
    const QByteArray& GetTail() const { return m_tail; }

    // The account's name, identifier and connection settings.
    void SetDbName(const QString& strAccount) { m_strAccount = strAccount; }
    void SetDbGuid(const GUID& guid) { m_guid = guid; }
    QString GetGisServer() const { return m_strGisServer; }
    void SetGisServer(const QString& strServer) { m_strGisServer = strServer; }
    bool IsProxyUsed() const { return m_bUseProxy; }
    QString GetProxy() const { return m_strProxy; }
    int GetProxyPort() const { return m_nProxyPort; }
    // Takes effect with the next session.
    void SetProxy(bool bUseProxy, const QString& strProxy, int nProxyPort)
    {
        m_bUseProxy = bUseProxy;
        m_strProxy = strProxy;
        m_nProxyPort = nProxyPort;
    }
    // "Firms.gps" of the data folder once a load or save named it; empty before.
    QString GetDbFile() const { return m_strDbFile; }
    void SetDbFile(const QString& strDbFile) { m_strDbFile = strDbFile; }

    // The top-level nodes, in tree order.
    const std::vector<std::unique_ptr<CGpsFirmInfo>>& GetFirms() const { return m_aFirms; }
    const std::vector<std::unique_ptr<CGpsPhoneSet>>& GetPhoneSets() const { return m_aPhoneSets; }
    const std::vector<std::unique_ptr<CGpsCtrlPtSet>>& GetCtrlPtSets() const { return m_aCtrlPtSets; }
    const std::vector<std::unique_ptr<CGpsAlarmSet>>& GetAlarmSets() const { return m_aAlarmSets; }
    const std::vector<std::unique_ptr<CGpsRouteSet>>& GetRouteSets() const { return m_aRouteSets; }
    // Exchanges two vehicle groups (the order the tree shows and the file keeps).
    void SwapFirms(size_t i, size_t j) { std::swap(m_aFirms.at(i), m_aFirms.at(j)); }

    CTime32 GetGeoMappingTime() const { return m_tGeoMapping; }
    void SetGeoMappingTime(CTime32 t) { m_tGeoMapping = t; }
    // The schema of the file or account last read (0: none or the old layout).
    uint32_t GetLoadedSchema() const { return m_nLoadedSchema; }
    void SetLoadedSchema(uint32_t nSchema) { m_nLoadedSchema = nSchema; }

    // Windows that registered themselves; each may close at any time (null then).
    QWidget* GetGpsDlg() const;
    void SetGpsDlg(QWidget* pWnd);
    QWidget* GetMapView() const;
    void SetMapView(QWidget* pWnd);
    QWidget* GetOsmView() const;
    void SetOsmView(QWidget* pWnd);
    QWidget* GetYandexView() const;
    void SetYandexView(QWidget* pWnd);
    CTreeCtrlEx* GetTree() const;
    void SetTree(CTreeCtrlEx* pTree);
    void SetAlarmWarningHandler(std::function<void(CGpsRoverInfo*, CTime32)> fn) { m_fnAlarmWarning = std::move(fn); }

    QString m_strAccount;
    GUID m_guid;
    QString m_strGisServer;
    bool m_bUseProxy = false;
    QString m_strProxy;
    int m_nProxyPort = 80;
    QString m_strDataDir;
    QString m_strDbFile;
    std::vector<std::unique_ptr<CGpsFirmInfo>> m_aFirms;
    std::vector<std::unique_ptr<CGpsPhoneSet>> m_aPhoneSets;
    std::vector<std::unique_ptr<CGpsCtrlPtSet>> m_aCtrlPtSets;
    std::vector<std::unique_ptr<CGpsAlarmSet>> m_aAlarmSets;
    std::vector<std::unique_ptr<CGpsRouteSet>> m_aRouteSets;
    CTime32 m_tGeoMapping;  // of the georeference the database was made with; stored only

    // Windows that registered themselves; each may close at any time.
    QPointer<QWidget> m_pGpsDlg;
    QPointer<QWidget> m_pMapView;
    QPointer<QWidget> m_pOsmView;
    QPointer<QWidget> m_pYandexView;
    // The tree panel's tree, for the items of nodes the database deletes on its own.
    QPointer<CTreeCtrlEx> m_pTree;
    // Opens or raises the alarm window of a vehicle; set by the application.
    std::function<void(CGpsRoverInfo*, CTime32)> m_fnAlarmWarning;

    // The session and its cookie text (sent by every GIS call). Any thread may copy or set
    // them; the session is made and dropped in the UI thread only.
    bool CopyInetSession(CWebSession& session, QByteArray& cookie) const;
    // The session for a call made in the UI thread; null when there is none.
    const CWebSession* GetInetSession() const;
    QByteArray GetCookie() const;
    void SetCookie(const QByteArray& cookie);
    // Drops the session and its cookie (a new one is made by CreateInetSession).
    void ResetInetSession();
    // Installs a session made elsewhere (tests, a caller with its own settings).
    void SetInetSession(const CWebSession& session);
    // The guard the engine holds around its service calls; the UI thread never waits for it.
    const std::shared_ptr<std::mutex>& GetInetLock() const { return m_pcsInet; }

    uint32_t m_nLoadedSchema = 0;

private:
    // The common end of a successful load: current user, map objects of readable groups.
    bool ConnectNodes(IProgress* pProgress);
    bool LoadLocal(IProgress* pProgress, QString* pError);
    bool LoadShared(IProgress* pProgress, QString* pError);
    // The whole database as stored, without data files.
    QByteArray StoreImage();
    // Before a shared save: when the account's revision on the service moved, merges our
    // changes since the last load or save into the service's copy and installs the result.
    // False with the error when the service could not be asked or read.
    bool MergeBeforeSave(class IGpsAccountService& service, QStringList& aConflicts, QString& strError);
    // Creates the map objects of every route (after the controls have theirs).
    void CreateRouteObjects();
    // Removes the tree item of a node the database deletes on its own.
    void RemoveTreeItem(CGpsNode* pNode);
    void SetGeoMapping(std::unique_ptr<CGeoMapping> pGeoMapping);

    // The merges of ApplyAccountUpdate.
    void MergeFirms(CGpsDb* pCopy, CTreeCtrlEx* pTree);
    void MergePhoneSets(CGpsDb* pCopy, CTreeCtrlEx* pTree);
    void MergeCtrlPtSets(CGpsDb* pCopy, CTreeCtrlEx* pTree);
    void MergeAlarmSets(CGpsDb* pCopy, CTreeCtrlEx* pTree);
    void MergeRouteSets(CGpsDb* pCopy, CTreeCtrlEx* pTree);

    IGpsMapOverlays* m_pVectorMap;
    CGeoDict* m_pGeoDict;
    std::unique_ptr<CGeoMapping> m_pGeoMapping;
    std::unique_ptr<CGeoMapTransform> m_pGeoTransform;
    std::unique_ptr<CGpsShareLogInfo> m_pShareInfo;
    QByteArray m_tail;  // bytes after the known fields of the last file read
    // A shared account as last loaded from or saved to the service: the base of the merge.
    QByteArray m_baBaseImage;
    std::shared_ptr<std::mutex> m_pcsInet = std::make_shared<std::mutex>();
    // Held only while the session or the cookie is copied or replaced, never across a call.
    mutable std::mutex m_csSession;
    std::unique_ptr<CWebSession> m_pInetSession;
    CServiceContext m_serviceContext;
    QByteArray m_strCookie;
    // The steps outlive the engine that calls them.
    std::unique_ptr<CGpsEngineSteps> m_pEngineSteps;
    std::unique_ptr<CGpsEngine> m_pEngine;
    // Set until a load or a new database succeeds: what is here then must not be saved.
    bool m_bLoadFailed = true;
};

// Creates a folder (and its missing parents) readable by the owner only. False with errno set.
bool CreateOwnerOnlyDir(const QString& strPath);
