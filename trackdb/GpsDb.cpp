/*
 * Owns the account's tree of vehicle groups, tracker groups, controls, alarms and routes, and
 * takes it through opening, map display, saving and closing. Open loads the georeference first,
 * then the account from its file or the service, and ConnectNodes gives the loaded nodes their map
 * objects. Nodes hold plain pointers to objects in the map model, so these are removed before
 * their nodes die. Close stops the engine and waits for the save worker before it deletes the
 * tree. A failed load leaves m_bLoadFailed set, which keeps the engine from starting. File format,
 * sharing and engine work are handed to m_file, m_shared and m_engine.
 */
#include "trackdb/GpsDb.h"

#include "core/IProgress.h"
#include "core/AtomicFile.h"

#include "alarms/GpsAlarmSet.h"
#include "core/GeoMapping.h"
#include "core/Log.h"
#include "history/GpsNodeObserver.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/MapLocator.h"
#include "history/MapTransform.h"
#include "history/RoverJournal.h"
#include "history/EpochPool.h"
#include "history/RoverRoundJournalRegistry.h"
#include "history/RoverSaveRound.h"
#include "service/WebMethod.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsEngineSteps.h"
#include "core/QelArchive.h"
#include "trackdb/GpsMapOverlays.h"
#include "trackdb/GpsRouteSet.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{
// Every vehicle of the vehicle groups, then every tracker of the tracker groups.
template <typename F> void ForEachRover(const CGpsDb& db, F f)
{
    // The lists are being walked while f runs, so f must not add or remove groups, vehicles or
    // trackers.
    for (const auto& pFirm : db.GetFirms())
        for (const auto& pRover : pFirm->m_aRovers)
            f(pRover.get());
    for (const auto& pSet : db.GetPhoneSets())
        for (const auto& pPhone : pSet->m_aRovers)
            f(pPhone.get());
}

// Calls take(set, position) for the first entry of the sets' lists that is pItem.
template <typename Set, typename Owner, typename List, typename Item, typename Take>
void TakeFromSets(const std::vector<std::unique_ptr<Set>>& aSets, List Owner::*pList, const Item* pItem, Take take)
{
    // The search ends right after take, so take may erase through the iterator it receives. When
    // the item is in none of the sets, take is not called and nothing changes.
    for (const auto& pSet : aSets)
    {
        auto& items = (*pSet).*pList;
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->get() == pItem)
            {
                take(*pSet, it);
                return;
            }
    }
}

// Takes the node's object off the map (when both are there); the node forgets it either way.
template <typename Node, typename Remove> void DropVisObject(IGpsMapOverlays* pMap, Node* pNode, Remove remove)
{
    if (pMap && pNode->GetVisObject())
        (pMap->*remove)(pNode->GetVisObject());
    pNode->DetachVisObject();
}

// The id a set without one receives: 1 more than the largest of 0 and the ids present.
template <typename Set> int32_t NextSetId(const std::vector<std::unique_ptr<Set>>& aSets)
{
    // Ids 3 and 7 give 8; no sets, or only negative ids, give 1.
    int32_t nMax = 0;
    for (const auto& p : aSets)
        nMax = std::max(nMax, int32_t(p->m_nID));
    return nMax + 1;
}

// Takes ownership at once, whether or not the set is accepted. A set with id 0 is numbered before
// the check for duplicates. A caller must not use its pointer afterwards without looking the set
// up, since a rejected set is already gone.
template <typename Set> void AddSet(std::vector<std::unique_ptr<Set>>& aSets, Set* pSet, IGpsNodeDb* pOwner)
{
    std::unique_ptr<Set> p(pSet);
    if (!p)
        return;
    if (p->m_nID == 0)
        p->m_nID = decltype(p->m_nID)(NextSetId(aSets));
    p->m_pOwner = pOwner;
    for (const auto& pOther : aSets)
        if (int32_t(pOther->m_nID) == int32_t(p->m_nID))
            return;  // rejected: deleted here
    aSets.push_back(std::move(p));
}

uint64_t DataFileBytes(const QString& strDataDir, const CGpsRoverInfo* pRover)
{
    // Trackers and vehicles have their own file names, hence the IsPhone argument. A file that
    // does not exist counts as 0 bytes.
    const QFileInfo fi(CGpsRoverFile::GetFileName(strDataDir, int32_t(pRover->m_nID), pRover->IsPhone()));
    return fi.exists() ? uint64_t(fi.size()) : 0;
}
}  // namespace

CGpsDb::CGpsDb(IGpsMapOverlays* pVectorMap, CGeoDict* pGeoDict)
    : m_tGeoMapping(2000, 1, 1, 0, 0, 0),
      m_pVectorMap(pVectorMap),
      m_pGeoDict(pGeoDict),
      m_pGeoMapping(std::make_unique<CGeoMapping>()),
      m_pShareInfo(std::make_unique<CGpsShareLogInfo>()),
      m_pRoundJournals(std::make_shared<CRoverRoundJournalRegistry>()),
      m_pEpochPool(std::make_shared<CEpochPool>())
{
    // The transform is built from the mapping, so the mapping has to exist first.
    m_pGeoTransform = std::make_unique<CGeoMapTransform>(*m_pGeoMapping);
}

// Close needs the engine object in order to stop it, so the engine and its session are taken down
// only afterwards.
CGpsDb::~CGpsDb()
{
    Close();
    m_engine.DestroyEngine();
    m_engine.ResetInetSession();
}

// ---------------------------------------------------------------------------------------------
// Life

bool CGpsDb::Open(const QString& strDataDir, const QString& strGeoMappingFile, QString* pError, bool bMustExist,
                  IProgress* pProgress)
{
    // Opening again drops the account held so far, even when the new one then fails to open.
    Close();
    // Until a load or a new database succeeds, nothing here may be saved over the account.
    m_bLoadFailed = true;

    LogDebug("Loading geo mapping\n");
    QString strError;
    if (!m_pGeoMapping->Load(strGeoMappingFile, &strError))
    {
        if (pError)
            *pError = strError;
        LogMessage("Cannot load geo mapping %s\n", qUtf8Printable(strGeoMappingFile));
        return false;
    }
    LogDebug("Geo mapping loaded\n");

    const QFileInfo fi(strDataDir);
    // An existing folder is loaded. A path that exists as something else is refused, and a missing
    // one is created unless bMustExist forbids it.
    if (fi.exists() && fi.isDir())
    {
        m_strDataDir = strDataDir;
        // "Firms.gps" holds the sharing users' passwords: the folder and the file are private.
        const QString strDbFile = strDataDir + QLatin1Char('/') + QLatin1String(c_pszDbFileName);
        // A failed chmod is only logged; opening goes on with the permissions as they are.
        if (::chmod(QFile::encodeName(strDataDir).constData(), 0700) != 0)
            LogMessage("Cannot make %s private: %s\n", qUtf8Printable(strDataDir), strerror(errno));
        if (QFileInfo::exists(strDbFile) && ::chmod(QFile::encodeName(strDbFile).constData(), 0600) != 0)
            LogMessage("Cannot make %s private: %s\n", qUtf8Printable(strDbFile), strerror(errno));
        // What an interrupted save left behind.
        RemoveStaleAsideFiles(strDataDir);
        // Without a session the load is not tried, so m_bLoadFailed stays true and StartHttpEngine
        // will refuse to run.
        if (!CreateInetSession())
        {
            LogDebug("CGpsDb::Open: Can't create Inet session\n");
            return false;
        }
        if (!Load(pProgress, pError))
            return false;
        if (pProgress)
            pProgress->SetText("Подключено.");
        LogDebug("GpsDb open.\n");
        return true;
    }
    if (fi.exists())
    {
        if (pError)
            *pError = QString::asprintf("Файл %s уже существует и не является каталогом", qUtf8Printable(strDataDir));
        LogMessage("File %s already exist and is not a directory", qUtf8Printable(strDataDir));
        return false;
    }
    if (bMustExist)
    {
        if (pError)
            *pError = QString::asprintf("Каталог %s не найден", qUtf8Printable(strDataDir));
        return false;
    }
    if (!CreateOwnerOnlyDir(strDataDir))
    {
        // errno is copied first, because formatting the text below may change it.
        const int err = errno;
        if (pError)
            *pError = QString::asprintf("Невозможно создать каталог %s", qUtf8Printable(strDataDir));
        LogMessage("Cannot create directory %s: %i\n", qUtf8Printable(strDataDir), err);
        return false;
    }
    return NewDatabase(strDataDir) && CreateInetSession();
}

void CGpsDb::Close()
{
    // The engine is first asked to stop; only when that reports failure is it stopped with
    // bTerminate set.
    if (!StopHttpEngine(false))
        StopHttpEngine(true);
    // The files take their saves over as they go; the worker ends with them.
    if (m_pSaveRound)
        m_pSaveRound->Wait();
    // The save worker works on data files that belong to the vehicles, so the tree may go only
    // after the wait above.
    DeleteAll();
    m_pGeoMapping->Clear();
}

void CGpsDb::DeleteAll()
{
    // The map model refers to the nodes through their objects: those go first.
    DetachMapObjects();
    m_aFirms.clear();
    m_aPhoneSets.clear();
    m_aCtrlPtSets.clear();
    m_aAlarmSets.clear();
    m_aRouteSets.clear();
    // The changed flag and the file's tail are state of the dropped account as well; left as they
    // were, they would carry over into the next one loaded.
    m_pShareInfo->m_bAccountChanged = false;
    m_file.SetTail(QByteArray());
}

// ---------------------------------------------------------------------------------------------
// Adding

void CGpsDb::AddCtrlPtSet(CGpsCtrlPtSet* pSet)
{
    AddSet(m_aCtrlPtSets, pSet, this);
}

void CGpsDb::AddAlarmSet(CGpsAlarmSet* pSet)
{
    AddSet(m_aAlarmSets, pSet, this);
}

void CGpsDb::AddRouteSet(CGpsRouteSet* pSet)
{
    AddSet(m_aRouteSets, pSet, this);
}

namespace {

// Vehicle groups and tracker groups share one space of ids.
template <typename Firms, typename PhoneSets>
bool GroupIdTaken(const Firms& firms, const PhoneSets& phoneSets, uint32_t nID)
{
    // With a tracker group 5 present, a vehicle group 5 counts as taken too.
    for (const auto& p : firms)
        if (p->m_nID == nID)
            return true;
    for (const auto& p : phoneSets)
        if (p->m_nID == nID)
            return true;
    return false;
}

}  // namespace

// Takes ownership at once. Unlike the sets, a group is not given an id: one with id 0 is deleted,
// as is one whose id a vehicle or tracker group already has. No result is returned, so a caller
// that must know looks the group up.
void CGpsDb::AddFirm(CGpsFirmInfo* pFirm)
{
    std::unique_ptr<CGpsFirmInfo> p(pFirm);
    if (!p || p->m_nID == 0)
        return;
    p->m_pDb = this;
    if (GroupIdTaken(m_aFirms, m_aPhoneSets, p->m_nID))
        return;
    m_aFirms.push_back(std::move(p));
}

void CGpsDb::AddPhoneSet(CGpsPhoneSet* pSet)
{
    std::unique_ptr<CGpsPhoneSet> p(pSet);
    if (!p || p->m_nID == 0)
        return;
    p->m_pDb = this;
    if (GroupIdTaken(m_aFirms, m_aPhoneSets, p->m_nID))
        return;
    m_aPhoneSets.push_back(std::move(p));
}

// ---------------------------------------------------------------------------------------------
// Finding

CGpsRoverInfo* CGpsDb::FindRover(uint32_t nId) const
{
    // Only vehicle groups are searched; a tracker is found through FindPhone.
    for (const auto& pFirm : m_aFirms)
        for (const auto& pRover : pFirm->m_aRovers)
            if (pRover->m_nID == nId)
                return pRover.get();
    return nullptr;
}

CGpsPhoneInfo* CGpsDb::FindPhone(uint32_t nId) const
{
    // The cast below is unchecked, so a tracker group must hold nothing but CGpsPhoneInfo objects.
    for (const auto& pSet : m_aPhoneSets)
        for (const auto& pPhone : pSet->m_aRovers)
            if (pPhone->m_nID == nId)
                return static_cast<CGpsPhoneInfo*>(pPhone.get());
    return nullptr;
}

CGpsAbstractControl* CGpsDb::FindControl(uint32_t nId) const
{
    // Stored ids are signed, so the argument is converted before it is compared. Points and areas
    // are both found.
    for (const auto& pSet : m_aCtrlPtSets)
        for (const auto& pControl : pSet->m_aChildren)
            if (pControl->m_nID == int32_t(nId))
                return pControl.get();
    return nullptr;
}

CGpsCtrlPt* CGpsDb::FindCtrlPt(int32_t nId) const
{
    for (const auto& pSet : m_aCtrlPtSets)
        for (const auto& pControl : pSet->m_aChildren)
            if (pControl->m_nKind == GPSNODE_CTRLPT && pControl->m_nID == nId)
                return static_cast<CGpsCtrlPt*>(pControl.get());
    return nullptr;
}

CGpsRoute* CGpsDb::FindRoute(int32_t nId) const
{
    for (const auto& pSet : m_aRouteSets)
        for (const auto& pRoute : pSet->m_aChildren)
            if (pRoute->m_nID == nId)
                return pRoute.get();
    return nullptr;
}

int CGpsDb::GetMaxControlId() const
{
    // The result is 0 when there are no controls, and also when all ids are negative.
    int nMax = 0;
    for (const auto& pSet : m_aCtrlPtSets)
        for (const auto& pControl : pSet->m_aChildren)
            nMax = std::max(nMax, int(pControl->m_nID));
    return nMax;
}

int CGpsDb::GetMaxRouteId() const
{
    int nMax = 0;
    for (const auto& pSet : m_aRouteSets)
        for (const auto& pRoute : pSet->m_aChildren)
            nMax = std::max(nMax, int(pRoute->m_nID));
    return nMax;
}

QString CGpsDb::GetFirmName(uint32_t nId) const
{
    for (const auto& pFirm : m_aFirms)
        if (pFirm->m_nID == nId)
            return pFirm->GetName();
    // An id without a group still yields a text to show, naming the number, so callers need not
    // handle an empty name.
    return QString::asprintf("Группа %i удалена", int(nId));
}

bool CGpsDb::FindAlarmUsingControl(const CGpsAbstractControl* pControl, CGpsAbstractAlarm** ppAlarm) const
{
    if (!pControl)
        return false;
    // The kind is passed along with the id, and the first alarm that refers to the control ends
    // the search. ppAlarm may be null, and it is left untouched when no alarm matches.
    for (const auto& pSet : m_aAlarmSets)
        for (const auto& pAlarm : pSet->m_aAlarms)
            if (pAlarm->RefersTo(pControl->m_nKind, uint32_t(pControl->m_nID)))
            {
                if (ppAlarm)
                    *ppAlarm = pAlarm.get();
                return true;
            }
    return false;
}

bool CGpsDb::FindRouteUsingControl(const CGpsAbstractControl* pControl, CGpsRoute** ppRoute) const
{
    if (!pControl)
        return false;
    for (const auto& pSet : m_aRouteSets)
        for (const auto& pRoute : pSet->m_aChildren)
        {
            const auto& ids = pRoute->m_aControlIds;
            // A route lists bare ids without a kind, so only the number is compared here;
            // CanDeleteControl asks this for points only.
            if (std::find(ids.begin(), ids.end(), pControl->m_nID) != ids.end())
            {
                if (ppRoute)
                    *ppRoute = pRoute.get();
                return true;
            }
        }
    return false;
}

// Alarms can hold back points and areas, routes only points. The first obstacle found is reported:
// a point used by both an alarm and a route gets the message about the alarm. strError is written
// only when the answer is false, and a null control yields true.
bool CGpsDb::CanDeleteControl(const CGpsAbstractControl* pControl, QString& strError) const
{
    CGpsAbstractAlarm* pAlarm = nullptr;
    if (FindAlarmUsingControl(pControl, &pAlarm))
    {
        strError = QStringLiteral("Нельзя удалить контрольную точку, поскольку она используется в уведомлении '%1'")
                       .arg(pAlarm->GetName());
        return false;
    }
    if (!pControl || pControl->m_nKind != GPSNODE_CTRLPT)
        return true;
    CGpsRoute* pRoute = nullptr;
    if (FindRouteUsingControl(pControl, &pRoute))
    {
        strError = QStringLiteral("Нельзя удалить контрольную точку, поскольку она используется в маршруте '%1'")
                       .arg(pRoute->GetName());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Deleting

void CGpsDb::DeleteRover(CGpsRoverInfo* pRover)
{
    TakeFromSets(m_aFirms, &CGpsFirmInfo::m_aRovers, pRover, [&](CGpsFirmInfo& firm, auto) {
        // The map object goes first, while pRover still exists to name it; after TakeRover the
        // pointer may not be used.
        DropVisObject(m_pVectorMap, pRover, &IGpsMapOverlays::RemoveRover);
        firm.TakeRover(pRover);  // deleted here; the data file is saved first
    });
}

void CGpsDb::DeleteFirm(CGpsFirmInfo* pFirm)
{
    auto it = std::find_if(m_aFirms.begin(), m_aFirms.end(), [pFirm](const auto& p) { return p.get() == pFirm; });
    if (it == m_aFirms.end())
        return;
    // A group deleted whole would leave its vehicles' map objects in the overlays.
    while (!pFirm->m_aRovers.empty())
        DeleteRover(pFirm->m_aRovers.back().get());
    // DeleteRover looks the vehicle up through m_aFirms, so the group must stay listed until it is
    // empty. That method leaves m_aFirms itself alone, which keeps the iterator valid.
    m_aFirms.erase(it);
}

bool CGpsDb::DeleteCtrlPtSet(CGpsCtrlPtSet* pSet)
{
    auto it = std::find_if(m_aCtrlPtSets.begin(), m_aCtrlPtSets.end(), [pSet](const auto& p) { return p.get() == pSet; });
    // A set that still has controls is refused; they have to be deleted first. The test for end()
    // comes first, so a null or foreign pointer is compared but never followed.
    if (it == m_aCtrlPtSets.end() || !pSet->m_aChildren.empty())
        return false;
    m_aCtrlPtSets.erase(it);
    return true;
}

bool CGpsDb::DeleteAlarmSet(CGpsAlarmSet* pSet)
{
    auto it = std::find_if(m_aAlarmSets.begin(), m_aAlarmSets.end(), [pSet](const auto& p) { return p.get() == pSet; });
    if (it == m_aAlarmSets.end() || !pSet->m_aAlarms.empty())
        return false;
    m_aAlarmSets.erase(it);
    return true;
}

void CGpsDb::DeletePhone(CGpsPhoneInfo* pPhone)
{
    TakeFromSets(m_aPhoneSets, &CGpsPhoneSet::m_aRovers, pPhone, [&](CGpsPhoneSet& set, auto) {
        DropVisObject(m_pVectorMap, pPhone, &IGpsMapOverlays::RemoveRover);
        set.TakeRover(pPhone);
    });
}

void CGpsDb::DeleteControl(CGpsAbstractControl* pControl)
{
    // Alarms and routes that name the control are not looked at here; callers ask CanDeleteControl
    // beforehand.
    TakeFromSets(m_aCtrlPtSets, &CGpsCtrlPtSet::m_aChildren, pControl, [&](CGpsCtrlPtSet& set, auto it) {
        DropVisObject(m_pVectorMap, pControl, &IGpsMapOverlays::RemoveControl);
        set.m_aChildren.erase(it);
    });
}

void CGpsDb::DeleteRoute(CGpsRoute* pRoute)
{
    TakeFromSets(m_aRouteSets, &CGpsRouteSet::m_aChildren, pRoute, [&](CGpsRouteSet& set, auto it) {
        DropVisObject(m_pVectorMap, pRoute, &IGpsMapOverlays::RemoveRoute);
        set.m_aChildren.erase(it);
    });
}

void CGpsDb::DeleteAlarm(CGpsAbstractAlarm* pAlarm)
{
    // Unlike the other deletions there is no map object to take down first.
    TakeFromSets(m_aAlarmSets, &CGpsAlarmSet::m_aAlarms, pAlarm,
                 [](CGpsAlarmSet& set, auto it) { set.m_aAlarms.erase(it); });
}

void CGpsDb::DeleteCondition(CGpsCondition* pCondition)
{
    if (!pCondition)
        return;  // a null query would mean every query of the first vehicle
    // ForEachRover cannot be left early, so once one vehicle or tracker has deleted the query,
    // this flag makes the calls for the rest do nothing.
    bool bDone = false;
    ForEachRover(*this, [&](CGpsRoverInfo* pRover) {
        if (!bDone)
            bDone = pRover->DeleteCondition(pCondition);
    });
}

// ---------------------------------------------------------------------------------------------
// Other

void CGpsDb::DetachMapObjects()
{
    // Route objects list the objects of their control points: they go first.
    for (const auto& pSet : m_aRouteSets)
        for (const auto& pRoute : pSet->m_aChildren)
            if (pRoute->GetVisObject())
            {
                if (m_pVectorMap)
                    m_pVectorMap->RemoveRoute(pRoute->GetVisObject());
                pRoute->DetachVisObject();
            }
    // Without a map model the nodes only forget their pointers. In both cases no node keeps a
    // pointer to an object that the model may delete.
    for (const auto& pSet : m_aCtrlPtSets)
        for (const auto& pControl : pSet->m_aChildren)
            if (pControl->GetVisObject())
            {
                if (m_pVectorMap)
                    m_pVectorMap->RemoveControl(pControl->GetVisObject());
                pControl->DetachVisObject();
            }
    ForEachRover(*this, [&](CGpsRoverInfo* pRover) {
        if (pRover->GetVisObject())
        {
            if (m_pVectorMap)
                m_pVectorMap->RemoveRover(pRover->GetVisObject());
            pRover->DetachVisObject();
        }
    });
}

std::unique_ptr<CGpsAbstractControl> CGpsDb::CreateControl(GpsNodeKind nKind)
{
    if (nKind == GPSNODE_CTRLPT)
        return std::make_unique<CGpsCtrlPt>();
    if (nKind == GPSNODE_CTRLAREA)
        return std::make_unique<CGpsCtrlArea>();
    // Other kinds give null, which the caller has to check.
    return nullptr;
}

void CGpsDb::ClearFlags()
{
    for (const auto& p : m_aFirms)
        p->ClearFlags();
    for (const auto& p : m_aPhoneSets)
        p->ClearFlags();
    for (const auto& p : m_aCtrlPtSets)
        p->ClearFlags();
    for (const auto& p : m_aAlarmSets)
        p->ClearFlags();
    for (const auto& p : m_aRouteSets)
        p->ClearFlags();
}

namespace
{
// Trackers too: their records would otherwise be lost at every exit.
std::vector<CGpsRoverFile*> OpenRoverFiles(const CGpsDb& db)
{
    // The list borrows its pointers: it is good only as long as the vehicles and trackers that own
    // the files.
    std::vector<CGpsRoverFile*> files;
    ForEachRover(db, [&](CGpsRoverInfo* pRover) {
        if (pRover->GetFile())
            files.push_back(pRover->GetFile());
    });
    return files;
}
} // namespace

void CGpsDb::SaveRoverFiles()
{
    if (!m_pSaveRound)
        m_pSaveRound = std::make_unique<CRoverSaveRound>();
    // Runs the same round as StartSaveRound but blocks until it has ended, so the results can be
    // taken over here directly instead of by a posted call. Files left unsaved by earlier attempts
    // are tried last.
    m_pSaveRound->Start(OpenRoverFiles(*this));
    m_pSaveRound->Wait();
    FinishSaveRound();
    if (!CGpsRoverInfo::SaveUnsavedFiles())
        LogMessage("%i data files stay unsaved until the next round\n", CGpsRoverInfo::UnsavedFileCount());
}

void CGpsDb::SaveAtExit(bool bSaveDb)
{
    CBusyScope wait;
    // A round of the timer still out is taken over first.
    if (m_pSaveRound)
        m_pSaveRound->Wait();
    FinishSaveRound();
    // Only a local account is written aside here. A shared one is saved through SaveDb near the
    // end, after the data files.
    const bool bLocalDb = bSaveDb && !m_pShareInfo->m_bShared;
    CGpsDbFile::CAsideSave db;
    const bool bDbAside = bLocalDb && m_file.PrepareSaveAside(db);

    // The data files' saves as a round: their records go into the folder's round journal, whose
    // one flush, of the whole file system, makes the database's new files durable too.
    const std::vector<CGpsRoverFile*> files = OpenRoverFiles(*this);
    std::vector<std::shared_ptr<CRoverTailSave>> saves;
    std::vector<std::pair<std::shared_ptr<CRoverRoundJournalRegistry>, QString>> folders;
    for (CGpsRoverFile* pFile : files)
    {
        // Each pair of registry and folder is listed once: 200 files in one folder with one
        // registry make one entry. Unmodified files are included, because this comes before the
        // test that skips them.
        std::pair folder(pFile->Journals(), QFileInfo(pFile->GetPath()).absolutePath());
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
        if (!pFile->IsModified())
            continue;
        // A file that prepares no save for the round is written directly instead, and its failure
        // is only logged so that the others still get their turn.
        if (std::shared_ptr<CRoverTailSave> save = pFile->PrepareSave())
            saves.push_back(std::move(save));
        else if (!pFile->Save())
            LogMessage("The shut-down save of %s failed\n", qUtf8Printable(pFile->GetPath()));
    }
    bool bFlushed = !saves.empty() && RunRoundSaves(saves, true);
    // With no saves there was no round and thus no flush, so the database's new files need one of
    // their own. If a round did run without a flush, none is tried here, and FinishSaveAside
    // learns that from bFlushed.
    if (bDbAside && !bFlushed && saves.empty())
    {
        bFlushed = SyncFileSystemOf(QFileInfo(m_file.GetPath()).absolutePath());
        if (!bFlushed)
            LogMessage("Cannot flush the files of %s: %s\n", qUtf8Printable(m_strDataDir), strerror(errno));
    }
    FinishSaveRound();
    if (!CGpsRoverInfo::SaveUnsavedFiles())
        LogMessage("%i data files stay unsaved\n", CGpsRoverInfo::UnsavedFileCount());
    if (bDbAside)
        static_cast<void>(m_file.FinishSaveAside(db, bFlushed));  // a failure is logged there
    else if (bSaveDb && !bLocalDb)
        static_cast<void>(SaveDb(true));  // the shared account's, on the service; logged there
    // The records in the round journals are durable: the next start writes them again and
    // empties the journals, instead of the files being flushed now as their owners go.
    for (const auto& [pJournals, folder] : folders)
        if (std::shared_ptr<IRoundJournal> pRound = pJournals ? pJournals->Find(folder) : nullptr)
            pRound->KeepForNextStart();
}

void CGpsDb::StartSaveRound()
{
    if (!m_pSaveRound)
        m_pSaveRound = std::make_unique<CRoverSaveRound>();
    // The queued call runs in the thread this object was created in, so the first call must come
    // from the thread that owns the tree, and that thread needs a running event loop.
    if (!m_pSaveRoundContext)
        m_pSaveRoundContext = std::make_unique<QObject>();
    // Close waits for the worker, so the context outlives its call.
    QObject* context = m_pSaveRoundContext.get();
    // The round's end is posted under a lock that the posted call takes first: the order Qt's
    // queue gives is then stated in this code too, where ThreadSanitizer sees it.
    static std::mutex s_roundDonePost;
    // The callback runs when the round ends and only posts: FinishSaveRound walks the tree, which
    // the worker must not do. In the posted call the lock is taken and released at once, so
    // FinishSaveRound itself runs without it.
    m_pSaveRound->Start(OpenRoverFiles(*this), [this, context] {
        const std::lock_guard<std::mutex> lock(s_roundDonePost);
        QMetaObject::invokeMethod(
            context,
            [this] {
                { const std::lock_guard<std::mutex> lock(s_roundDonePost); }
                FinishSaveRound();
            },
            Qt::QueuedConnection);
    });
    if (!CGpsRoverInfo::SaveUnsavedFiles())
        LogMessage("%i data files stay unsaved until the next round\n", CGpsRoverInfo::UnsavedFileCount());
}

int CGpsDb::FinishSaveRound()
{
    // The list is gathered anew, not kept from the round's start: a vehicle deleted in between has
    // taken its file with it, and an old pointer would dangle.
    return CRoverSaveRound::FinishAll(OpenRoverFiles(*this));
}

void CGpsDb::SetGeoMapping(std::unique_ptr<CGeoMapping> pGeoMapping)
{
    // The transform is built before the move, which leaves pGeoMapping null. The mapping object
    // itself stays at its address when its owner changes, so the transform still matches it.
    m_pGeoTransform = std::make_unique<CGeoMapTransform>(*pGeoMapping);
    m_pGeoMapping = std::move(pGeoMapping);
}

bool CGpsDb::RecalcMapCoordinates(const QString& strGeoMappingFile, int nDays, QString* pError)
{
    CBusyScope wait;
    // With the engine stopped, it adds no points in the old georeference while the files are being
    // converted.
    if (!StopHttpEngine(false))
        StopHttpEngine(true);

    auto pNew = std::make_unique<CGeoMapping>();
    QString strError;
    if (!pNew->Load(strGeoMappingFile, &strError))
    {
        LogMessage("Cannot load mapping %s\n", qUtf8Printable(strError));
        if (pError)
            *pError = strError;
        StartHttpEngine();  // the old georeference stays and tracking goes on with it
        return false;
    }

    uint64_t nTotal = 0;
    ForEachRover(*this, [&](CGpsRoverInfo* pRover) { nTotal += DataFileBytes(m_strDataDir, pRover); });

    std::unique_ptr<IProgress> pWnd = OpenProgressWindow(QStringLiteral("Обновление базы данных GIS"));
    // The range is an int, so it counts kilobytes: 3 GB is 3221225472 bytes, too many for an int,
    // but 3145728 kB fits.
    pWnd->SetRange(0, int(nTotal / 1024), 1);
    pWnd->SetPos(0);
    pWnd->SetText("Уточняются и пересчитываются траектории...");
    // Cancelling halfway would leave some files in the old georeference and some in the new one.
    pWnd->EnableCancel(false);

    // nDays = 30 reaches back 2592000 seconds from now. The product is computed in 32 bits, which
    // hold up to 24855 days.
    const CTime32 tSince(CTime32::GetCurrentTime().GetTime() - int32_t(nDays) * 86400);
    // A transform of its own, because the installed one stays in use until all files have been
    // gone through.
    CGeoMapTransform transform(*pNew);
    uint64_t nBytes = 0;
    std::vector<CGpsRoverInfo*> aFailed;
    ForEachRover(*this, [&](CGpsRoverInfo* pRover) {
        // Vehicles and trackers without an open file are passed over and do not count as failed.
        if (pRover->GetFile() && !pRover->GetFile()->RecalcMapCoords(transform, pWnd.get(), &nBytes, tSince))
            aFailed.push_back(pRover);
    });
    // Most files now hold points of the new georeference, so it is installed; a file that
    // failed is tried once more, and those that still fail are named.
    QStringList aNames;
    for (CGpsRoverInfo* pRover : aFailed)
    {
        // The retry counts into a throwaway variable and shows no progress, as these files already
        // had their turn at the bar.
        uint64_t nIgnored = 0;
        if (!pRover->GetFile()->RecalcMapCoords(transform, nullptr, &nIgnored, tSince))
            aNames << CGpsRoverFile::GetFileName(m_strDataDir, int32_t(pRover->m_nID), false);
    }

    // The mapping is installed before the engine restarts, so new positions are converted with the
    // georeference the files now have. This happens even if some files failed; the result is then
    // false and names them.
    SetGeoMapping(std::move(pNew));
    StartHttpEngine();
    pWnd.reset();
    if (!aNames.isEmpty())
    {
        const QString strText = QStringLiteral("Не удалось пересчитать файлы: ") + aNames.join(QStringLiteral(", "));
        LogMessage("RecalcMapCoordinates: %s\n", qUtf8Printable(strText));
        if (pError)
            *pError = strText;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The database file and the shared account (GpsDbFile.cpp, GpsDbShared.cpp)

uint32_t CGpsDb::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    return m_file.Serialize(ar, pProgress, bNoFiles);
}

bool CGpsDb::Load(IProgress* pProgress, QString* pError)
{
    // Open has already emptied the tree, but a reload on its own must not add to the nodes still
    // there.
    DeleteAll();
    const bool bLoaded = m_pShareInfo->m_bShared ? m_shared.LoadShared(pProgress, pError) : m_file.LoadLocal(pProgress, pError);
    m_bLoadFailed = !bLoaded;
    if (!bLoaded)
    {
        // Nothing of a half-read account stays: no engine, save or view works on part of it.
        DeleteAll();
        return false;
    }
    return ConnectNodes(pProgress);
}

bool CGpsDb::ConnectNodes(IProgress* pProgress)
{
    // The user has to be selected before the first CanRead, whose answers decide which groups
    // appear on the map.
    m_pShareInfo->SelectCurrentUser();

    auto connectGroups = [&](const auto& aGroups, const char* pszText) {
        // Only readable groups are counted, the same ones the loop below goes through, so the bar
        // can reach its end. Vehicles and trackers each get their own range.
        int nCount = 0;
        for (const auto& pGroup : aGroups)
            if (m_pShareInfo->CanRead(pGroup->m_nID))
                nCount += pGroup->GetChildCount();
        if (pProgress)
            pProgress->SetRange(0, nCount, 1);
        int nIndex = 0;
        for (const auto& pGroup : aGroups)
        {
            // A group the user may not read stays in the tree but gets no map objects.
            if (!m_pShareInfo->CanRead(pGroup->m_nID))
                continue;
            for (const auto& pRover : pGroup->m_aRovers)
            {
                if (pProgress)
                {
                    pProgress->SetPos(nIndex);
                    pProgress->PeekAndPump(false);
                    pProgress->SetText(pszText, int(pRover->m_nID));
                }
                ++nIndex;
                if (m_pVectorMap)
                    pRover->CreateVisObject(m_pVectorMap, this);
            }
        }
    };
    connectGroups(m_aFirms, "Подключение ТС ... %i");
    connectGroups(m_aPhoneSets, "Подключение телефонов ... %i");

    if (m_pVectorMap)
    {
        // Controls come before routes, because a route's map object lists the objects of its
        // control points.
        for (const auto& pSet : m_aCtrlPtSets)
            for (const auto& pControl : pSet->m_aChildren)
                pControl->CreateVisObject(m_pVectorMap, this);
        CreateRouteObjects();
    }
    return true;
}

bool CGpsDb::NewDatabase(const QString& strDataDir)
{
    return m_file.NewDatabase(strDataDir);
}

bool CGpsDb::SaveDb(bool bSilent)
{
    CBusyScope wait;
    return m_pShareInfo->m_bShared ? m_shared.SaveShared(bSilent) : m_file.SaveLocal(bSilent);
}

bool CGpsDb::SaveLocalFile(bool bSilent)
{
    CBusyScope wait;
    // The flag is put back to its earlier value after the save, successful or not, so writing the
    // local file does not change whether the account counts as modified.
    const bool bModified = m_pShareInfo->m_bModified;
    const bool bSaved = m_file.SaveLocal(bSilent);
    m_pShareInfo->m_bModified = bModified;
    return bSaved;
}

bool CGpsDb::isValid(bool bRepair)
{
    return m_file.isValid(bRepair);
}

bool CGpsDb::CheckAndRepair()
{
    return m_file.CheckAndRepair();
}

void CGpsDb::ApplyAccountUpdate(CGpsDb* pCopy)
{
    m_shared.ApplyAccountUpdate(pCopy);
}

// ---------------------------------------------------------------------------------------------
// The engine (GpsDbEngine.cpp)

void CGpsDb::StartHttpEngine()
{
    // A disabled engine is passed over silently, while a failed load is logged, since tracking
    // then stays off unexpectedly.
    if (!IsGpsEngineEnabled())
        return;
    if (m_bLoadFailed)
    {
        LogMessage("HTTP engine not started: the database was not loaded\n");
        return;
    }
    m_engine.Start();
}

bool CGpsDb::StopHttpEngine(bool bTerminate)
{
    return m_engine.Stop(bTerminate);
}

bool CGpsDb::IsConnected() const
{
    // The engine's own rule: vehicle or tracker groups give it work.
    return HasEngineWork() && m_engine.IsRunning();
}

bool CGpsDb::HasEngineWork() const
{
    // A group counts even when it has no vehicles or trackers in it.
    return !m_aFirms.empty() || !m_aPhoneSets.empty();
}

// ---------------------------------------------------------------------------------------------
// Interfaces

IMapLocator* CGpsDb::GetVectorMap()
{
    // A cast across to another interface: the result is null when there is no map or when the map
    // does not implement IMapLocator.
    return dynamic_cast<IMapLocator*>(m_pVectorMap);
}

IMapTransform* CGpsDb::GetMapTransform()
{
    // The pointer is borrowed and ends with the next SetGeoMapping, so it must not be kept across
    // RecalcMapCoordinates.
    return m_pGeoTransform.get();
}

void CGpsDb::ShowAlarmWarning(CGpsRoverInfo* pRover, CTime32 tAlarm)
{
    // The handler is optional; without one the warning is dropped.
    if (m_fnAlarmWarning)
        m_fnAlarmWarning(pRover, tAlarm);
}

std::unique_ptr<CGpsNode> CGpsDb::CreateRover()
{
    return std::make_unique<CGpsRoverInfo>();
}

std::unique_ptr<CGpsNode> CGpsDb::CreatePhone()
{
    return std::make_unique<CGpsPhoneInfo>();
}

std::unique_ptr<CGpsNode> CGpsDb::CreateControl(uint16_t nKind)
{
    // The cast selects the overload that takes GpsNodeKind. Passing nKind on unchanged would call
    // this same method again without end.
    return CreateControl(GpsNodeKind(nKind));
}

void CGpsDb::HideNode(CGpsNode* pNode)
{
    if (m_pNodeObserver)
        m_pNodeObserver->OnNodeHidden(pNode);
}

void CGpsDb::CreateRouteObjects()
{
    // Checked here as well as in ConnectNodes, so it can also be called alone without a map. The
    // controls must have their objects by then.
    if (!m_pVectorMap)
        return;
    for (const auto& pSet : m_aRouteSets)
        for (const auto& pRoute : pSet->m_aChildren)
            pRoute->CreateVisObject(m_pVectorMap, this);
}

// ---------------------------------------------------------------------------------------------
// Files

bool CreateOwnerOnlyDir(const QString& strPath)
{
    // Missing parents are made with the default permissions; only the last folder is private. It
    // gets mode 0700 from mkdir itself, so there is no moment in which it is open to others. A
    // folder that already exists makes the call fail.
    const QFileInfo fi(strPath);
    const QString strParent = fi.absolutePath();
    if (!QFileInfo::exists(strParent) && !QDir().mkpath(strParent))
    {
        // mkpath may fail without setting errno, and the caller logs that number, so a 0 is
        // replaced by ENOENT.
        errno = errno ? errno : ENOENT;
        return false;
    }
    return ::mkdir(QFile::encodeName(strPath).constData(), 0700) == 0;
}
