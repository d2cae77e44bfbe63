#include "GpsEngineSteps.h"

#include "service/WebMethod.h"

#include "core/Crc32.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "core/PoolShare.h"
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
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <thread>

bool g_bServerAhead = false;
CTimeSpan32 g_tsServerOffset;

namespace {

std::atomic<bool> g_bEngineEnabled{true};

constexpr size_t c_nManyRecords = 100;

// Walks the readable groups (vehicles first, then trackers) in array and child order: the one
// order of the login items and of the reply's entries.
template <typename Fn> void ForEachReadable(CGpsDb& db, bool bPhones, Fn fn)
{
    const CGpsShareLogInfo* pShare = db.GetShareInfo();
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

// The request's entry of an id among the vehicle entries or the tracker entries. The reply
// names them in the request's order, so the entry at nHint is tried first.
CGisMapRequestItem* FindEntry(CGisMapRequest& request, uint32_t nId, bool bPhone, size_t nHint)
{
    const size_t nVehicles = std::min<size_t>(size_t(std::max<int16_t>(request.m_nVehicles, 0)), request.m_items.size());
    if (nHint < request.m_items.size() && request.m_items[nHint].dwId == nId && (nHint >= nVehicles) == bPhone)
        return &request.m_items[nHint];
    auto begin = request.m_items.begin() + long(bPhone ? nVehicles : 0);
    auto end = bPhone ? request.m_items.end() : request.m_items.begin() + long(nVehicles);
    auto it = std::find_if(begin, end, [nId](const CGisMapRequestItem& e) { return e.dwId == nId; });
    return it == end ? nullptr : &*it;
}

// The least run of entries shared with the pool's threads: waking them costs more than a few
// vehicles' records.
constexpr size_t c_nShareFrom = 256;
// The entries a thread takes at once from a shared run: few enough that neither waits long for
// the other at the run's end or the step's, enough that asking for the memory ahead pays.
constexpr size_t c_nShareGroup = 32;

// An entry's fuel samples [fb, fe): a vehicle's (trackers send none).
std::pair<size_t, size_t> FuelRange(const CRoverMapData& data, size_t f, size_t nVehicles)
{
    if (f >= nVehicles || f >= data.m_aFuelEnds.size())
        return {0, 0};
    return {data.FuelBegin(f), data.FuelEnd(f)};
}

// The records made ready for one entry, one pointer deeper each step.
void PrefetchReady(const CReadyEpochs& ready, int nStep)
{
    if (nStep == 0)
    {
        __builtin_prefetch(ready.aRuns.data());
        __builtin_prefetch(ready.aLonLat.data());
        return;
    }
    if (nStep != 1)
        return;
    for (const CReadyEpochs::CRun& run : ready.aRuns)
    {
        const char* p = reinterpret_cast<const char*>(run.Data());
        for (size_t k = 0; k < run.Size() * sizeof(CEpochFullData); k += 64)
            __builtin_prefetch(p + k);
    }
    const char* p = reinterpret_cast<const char*>(ready.aLonLat.data());
    for (size_t k = 64; k < ready.aLonLat.size() * sizeof(ready.aLonLat[0]); k += 64)
        __builtin_prefetch(p + k);
}

// The memory a vehicle's records go to is asked for ahead of it, one pointer deeper every
// c_nAhead vehicles (see CGpsRoverInfo::PrefetchForAdd), so that each step finds what the step
// before asked for already in the cache. A short distance is enough for the memory to answer:
// with cold caches, eight vehicles per level took longer than two or three.
constexpr size_t c_nAhead = 3;
constexpr int c_nSteps = CGpsRoverInfo::c_nPrefetchSteps;

// Entry f's memory at one depth: its node's (found[f]) and its ready records'; nothing for an
// entry at or past nEnd, without a node or without records.
void PrefetchEntry(const CRoverMapData& data, const std::vector<CGpsRoverInfo*>& found, size_t f, size_t nEnd,
                   int nStep)
{
    if (f >= nEnd || !found[f] || data.ItemBegin(f) == data.ItemEnd(f))
        return;
    found[f]->PrefetchForAdd(nStep);
    // And the records made ready, which the engine thread wrote.
    if (f < data.m_aReady.size())
        PrefetchReady(data.m_aReady[f], nStep);
}

// Before the entries from nFrom on are stored: the first ones, each depth as far ahead as the
// walk will keep it.
void PrefetchStart(const CRoverMapData& data, const std::vector<CGpsRoverInfo*>& found, size_t nFrom, size_t nEnd)
{
    for (int nStep = 0; nStep < c_nSteps; ++nStep)
        for (size_t f = nFrom; f < std::min(nEnd, nFrom + c_nAhead * size_t(c_nSteps - nStep)); ++f)
            PrefetchEntry(data, found, f, nEnd, nStep);
}

// Before entry f is stored: the entries ahead of it, one depth deeper the nearer they are.
void PrefetchAhead(const CRoverMapData& data, const std::vector<CGpsRoverInfo*>& found, size_t f, size_t nEnd)
{
    for (int nStep = 0; nStep < c_nSteps; ++nStep)
        PrefetchEntry(data, found, f + c_nAhead * size_t(c_nSteps - nStep), nEnd, nStep);
}

}  // namespace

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

struct CGpsEngineSteps::CShared
{
    static constexpr uint8_t c_nStored = 0, c_nEmpty = 1, c_nLeft = 2;
    CGpsRoverInfo::CAdded added;
    uint8_t nState = c_nLeft;
};

CGpsEngineSteps::CGpsEngineSteps(CGpsDb& db)
    : m_strVersionText(QStringLiteral("%1.%2.%3.%4")
                           .arg(ORVO_VERSION_MAJOR)
                           .arg(ORVO_VERSION_MINOR)
                           .arg(ORVO_VERSION_PATCH)
                           .arg(ORVO_VERSION_BUILD)),
      m_dwVersion(uint32_t(ORVO_VERSION_PATCH) << 16 | uint32_t(ORVO_VERSION_BUILD)),
      m_db(db)
{
}

CGpsEngineSteps::~CGpsEngineSteps() = default;

// ---------------------------------------------------------------------------------------------
// UI thread

CGpsEngineStart CGpsEngineSteps::GetStartInfo()
{
    CGpsEngineStart start;
    start.bHasGroups = m_db.HasEngineWork();
    start.strServer = m_db.GetGisServer();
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
            pRover->m_nLinkState = 1;
            items.push_back({pRover->m_nID, CalcStringCrc32(pRover->m_strPassword)});
            if (!bPhones)
                ++nVehicles;
        });
    const int nPhones = int(items.size()) - nVehicles;
    log.SetCounts(int16_t(std::min(nVehicles, 0x7FFF)), int16_t(std::min(nPhones, 0x7FFF)));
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
    m_bRequestIdsUnique = false;
    const size_t nEntries = std::min(reply.m_status.size(), reply.m_flags.size());
    const size_t nReplyVehicles = std::min(size_t(std::max<int16_t>(reply.m_nVehicles, 0)), nEntries);
    const size_t nReplyPhones = std::min(size_t(std::max<int16_t>(reply.m_nPhones, 0)), nEntries - nReplyVehicles);
    std::vector<CGpsRoverInfo*> polled[2];
    for (bool bPhones : {false, true})
    {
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
                pRover->m_dwServiceFlags = 0;
                pRover->m_nLinkState = 3;
            }
        });
    }
    request.SetCounts(int16_t(polled[0].size()), int16_t(polled[1].size()));
    if (request.m_items.size() != polled[0].size() + polled[1].size())
    {
        LogMessage("FillMapRequest: the polled ids do not fit the request\n");
        return false;
    }
    // The transform knows every polled vehicle before its first records, so that they may be
    // stored off this thread from the first poll on (CGpsRoverFile::AddAlone).
    IMapTransform* pTransform = m_db.GetMapTransform();
    size_t i = 0;
    for (bool bPhones : {false, true})
        for (CGpsRoverInfo* pRover : polled[bPhones])
        {
            if (pTransform)
                pTransform->KnowKey(int32_t(pRover->m_nID));
            CGisMapRequestItem& item = request.m_items[i++];
            item.dwId = pRover->m_nID;
            item.dwLastTime = uint32_t(pRover->GetLastEpochTime().m_time);
            item.dwLastFuelTime = bPhones ? 0 : uint32_t(pRover->GetLastFuelTime().m_time);
        }
    request.m_byRequest = 8;
    request.m_wRequest = 999;
    request.m_header.m_dwSessionId = reply.m_header.m_dwSessionId;
    // The tables of the replies are made here, where the walk above has just read every node,
    // rather than in the first poll's step.
    if (!(m_bByIdValid && m_byIdSource == ByIdSource()))
    {
        MakeByIdTables();
        if (!m_bByIdValid)
            for (auto& byId : m_byId)
                byId.clear();
    }
    m_bRequestIdsUnique = m_bByIdValid;
    return true;
}

bool CGpsEngineSteps::ApplyMapData(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable)
{
    // A reply of thousands of vehicles is stored over several steps, each within a share of a
    // frame, so that the window paints and answers between them.
    roverformat::CBoundaryMemo memo;
    QElapsedTimer budget;
    budget.start();
    const size_t nFirst = data.m_nTaken;
    if (nFirst == 0)
    {
        const CTime32 now = CTime32::GetCurrentTime();
        if (data.m_timeServer > now)
        {
            g_bServerAhead = true;
            g_tsServerOffset = data.m_timeServer - now;
        }
        else
        {
            g_bServerAhead = false;
            g_tsServerOffset = now - data.m_timeServer;
        }
    }

    const size_t nTotal = data.m_aItems.size();
    const bool bMany = nTotal > c_nManyRecords;
    if (bMany && m_hooks.fnWaitCursor)
        m_hooks.fnWaitCursor(true);

    size_t nEntries = data.GetEntryCount();
    const size_t nVehicles = std::min<size_t>(data.m_dwVehicleCount, nEntries);
    // A history walk pumps events and must not see a window move under it: nothing is stored
    // now, the request keeps its times and the records come again with the next poll.
    const bool bWait = CGpsRoverFile::AnyWalkInProgress();
    if (bWait && nTotal > 0)
        LogMessage("History walk in progress: %i received records are asked for again\n",
                   int(nTotal - (nFirst < data.GetEntryCount() ? data.ItemBegin(nFirst) : nTotal)));
    if (bWait)
        nEntries = 0;
    // The vehicles and trackers by id: a reply names thousands of them, and a search through
    // the groups for each took longer than storing their records. Sorted stably, so the first
    // of an id in array order wins, as in the database's own search. Kept from one reply to
    // the next while no node was made or deleted and every group holds the same child array
    // with the same count (reading every node's id again cost a cache miss per vehicle each
    // poll); a table with an id twice is made anew each time, since moving a node could change
    // which one wins. Each node found is checked to still have its id; one that does not, or an
    // id not found in a kept table, makes the table anew. Made again, too, when a node was
    // made or deleted meanwhile (the alarm hook runs inside the loop).
    using CById = std::vector<std::pair<uint32_t, CGpsRoverInfo*>>;
    CById (&rovers)[2] = m_byId;
    bool bFresh = false;  // made in this step
    auto makeTable = [&] {
        MakeByIdTables();
        bFresh = true;
    };
    if (nEntries > nFirst && !(m_bByIdValid && m_byIdSource == ByIdSource()))
        makeTable();
    // The memory of the vehicles ahead is asked for (PrefetchAhead); their nodes are found
    // anew whenever nodes were made or deleted.
    constexpr size_t c_nGroup = 16;  // vehicles between two looks at the step's budget
    std::vector<CGpsRoverInfo*>& found = m_aFound;
    found.resize(nEntries);
    size_t nFound = nFirst;  // found[nFirst, nFound) hold the nodes of their entries
    auto findUpTo = [&](size_t nEnd) {
        for (nEnd = std::min(nEnd, nEntries); nFound < nEnd; ++nFound)
            found[nFound] = FindRover(data, nFound);
    };
    if (m_byIdSource.nLifetime != CGpsRoverInfo::GetLifetimeChanges())
        makeTable();
    findUpTo(nFirst + c_nAhead * c_nSteps);
    PrefetchStart(data, found, nFirst, nEntries);
    // What a stored entry leaves for the next request: it asks from what was kept, so records
    // that could not be stored now come again.
    auto noteStored = [&](size_t f, const CGpsRoverInfo::CAdded& added) {
        if (CGisMapRequestItem* pEntry = FindEntry(request, data.m_aIds[f], f >= nVehicles, f))
        {
            pEntry->dwLastTime = std::max(pEntry->dwLastTime, added.dwItemsUpTo);
            pEntry->dwLastFuelTime = std::max(pEntry->dwLastFuelTime, added.dwFuelsUpTo);
        }
    };
    auto showLoading = [&](size_t f) {
        if (bMany && m_hooks.fnStatusText && data.ItemBegin(f) < data.ItemEnd(f))
            m_hooks.fnStatusText(QStringLiteral("Загрузка GPS данных за %1...")
                               .arg(data.m_aItems[data.ItemBegin(f)].GetTime().Format("%d.%m.%y %H:%M:%S")));
    };
    // One entry, on this thread; bAhead: asks for the memory of the entries ahead.
    auto storeOne = [&](size_t f, bool bAhead) {
        const bool bPhone = f >= nVehicles;
        const uint32_t nId = data.m_aIds[f];
        const size_t b = data.ItemBegin(f), e = data.ItemEnd(f);
        const auto [fb, fe] = FuelRange(data, f, nVehicles);
        // Nodes made or deleted by the alarm hook of a vehicle before (the pointers may be
        // gone), or, in a kept table, a node that lost its id or an id the table lacks. The
        // node of an entry without records is not read (a poll that brings nothing would
        // otherwise cost a cache miss per vehicle): the table only tells whether it exists.
        if (m_byIdSource.nLifetime != CGpsRoverInfo::GetLifetimeChanges() ||
            (!bFresh && (!found[f] || ((b != e || fb != fe) && found[f]->m_nID != nId))))
        {
            makeTable();
            nFound = f;
        }
        findUpTo(f + 1 + (bAhead ? c_nAhead * c_nSteps : 0));
        if (bAhead)
            PrefetchAhead(data, found, f, nEntries);
        CGpsRoverInfo* pRover = found[f];
        if (!pRover)
        {
            LogMessage(bPhone ? "Phone %lu not found\n" : "Rover %lu not found\n", (unsigned long)nId);
            return;
        }
        if (b == e && fb == fe)
            return;
        if (!pRover->GetFile())
        {
            // Its entry keeps its time; the records come again after the next login.
            nUnstorable += e - b;
            if (m_noFileLogged.insert(pRover->m_nID).second)
                LogMessage("The data file of %lu cannot be opened: its records are not stored\n",
                           (unsigned long)pRover->m_nID);
        }
        showLoading(f);
        noteStored(f, pRover->AddEpochs(data.m_aItems.data() + b, int(e - b),
                                        fe > fb ? data.m_aFuelItems.data() + fb : nullptr, int(fe - fb),
                                        data.m_timeServer, f < data.m_aReady.size() ? &data.m_aReady[f] : nullptr));
    };

    // Runs of entries are shared with the store's pool, each thread taking groups of whole
    // entries (see ShareEntries), where no two entries can reach one node: the request was
    // made with no id twice, and each entry shared names the request's entry of its place.
    // A run ends before an entry whose records hold an alarm: its window's hook may make or
    // delete nodes, and the entries after it are stored after it.
    const bool bShare = nEntries >= nFirst + c_nShareFrom && m_bRequestIdsUnique && m_bByIdValid &&
                        data.m_aReady.size() == data.GetEntryCount() && request.m_items.size() == nEntries &&
                        size_t(std::max<int16_t>(request.m_nVehicles, 0)) == nVehicles && m_nStoreThreads > 1;
    // The outcomes of a run shared in an earlier step of this reply are taken from where it stopped.
    if (nFirst == 0 || m_pSharedReply != &data)
        m_nSharedEnd = 0;
    m_pSharedReply = &data;
    auto nextAlarm = std::lower_bound(data.m_aAlarmEntries.begin(), data.m_aAlarmEntries.end(), nFirst);
    size_t nAlone = 0;  // entries stored on this thread alone in this step
    size_t f = nFirst;
    while (f < nEntries)
    {
        if (f < m_nSharedEnd)
        {
            // A shared run's outcome, in entry order: what the others left is stored here as the
            // records came, the budget looked at before each.
            const CShared& shared = m_aShared[f];
            if (shared.nState == CShared::c_nLeft)
            {
                if (f > nFirst && budget.nsecsElapsed() >= m_nStepBudgetNs)
                    break;
                storeOne(f, false);
                ++nAlone;
            }
            else if (shared.nState == CShared::c_nStored)
            {
                ++m_nStoredShared;
                noteStored(f, shared.added);
                showLoading(f);
            }
            ++f;
            continue;
        }
        while (nextAlarm != data.m_aAlarmEntries.end() && *nextAlarm < f)
            ++nextAlarm;
        const size_t nRunEnd = nextAlarm != data.m_aAlarmEntries.end() ? std::min(*nextAlarm, nEntries) : nEntries;
        if (bShare && nRunEnd >= f + c_nShareFrom && (f == nFirst || budget.nsecsElapsed() < m_nStepBudgetNs))
        {
            if (m_byIdSource.nLifetime != CGpsRoverInfo::GetLifetimeChanges())
                makeTable();
            m_nSharedEnd = ShareEntries(data, request, f, nRunEnd, budget);
            nFound = std::max(nFound, m_nSharedEnd);
            continue;
        }
        if (f > nFirst && nAlone % c_nGroup == 0 && budget.nsecsElapsed() >= m_nStepBudgetNs)
            break;
        storeOne(f, true);
        ++nAlone;
        ++f;
    }
    // A table with an id twice is not kept: no pointer of it stays past the step.
    if (!m_bByIdValid)
        for (CById& byId : rovers)
            byId.clear();
    if (f < nEntries)
    {
        data.m_nTaken = f;
        if (bMany && m_hooks.fnWaitCursor)
            m_hooks.fnWaitCursor(false);
        return false;
    }
    data.m_nTaken = data.GetEntryCount();
    ++m_nRepliesTaken;

    if (nTotal > 0)
    {
        if (m_hooks.fnMapObjectsMoved)
            m_hooks.fnMapObjectsMoved();
        if (m_hooks.fnUpdateMarkers)
            m_hooks.fnUpdateMarkers(1);
    }
    RunServerCommands(data);
    if (bMany)
    {
        if (m_hooks.fnWaitCursor)
            m_hooks.fnWaitCursor(false);
        if (m_hooks.fnStatusText)
            m_hooks.fnStatusText(QStringLiteral("Ready"));
    }
    return true;
}

CGpsRoverInfo* CGpsEngineSteps::FindRover(const CRoverMapData& data, size_t f) const
{
    const size_t nVehicles = std::min<size_t>(data.m_dwVehicleCount, data.GetEntryCount());
    const auto& byId = m_byId[f >= nVehicles];
    const uint32_t nId = data.m_aIds[f];
    auto it = std::lower_bound(byId.begin(), byId.end(), nId, [](const auto& e, uint32_t id) { return e.first < id; });
    return it != byId.end() && it->first == nId ? it->second : nullptr;
}

size_t CGpsEngineSteps::ShareEntries(CRoverMapData& data, const CGisMapRequest& request, size_t nFrom, size_t nTo,
                                     const QElapsedTimer& budget)
{
    if (!m_pPool)
    {
        m_pPool = std::make_unique<QThreadPool>();
        m_pPool->setObjectName(QStringLiteral("Orvo store"));
    }
    m_pPool->setMaxThreadCount(m_nStoreThreads - 1);
    const size_t nEntries = data.GetEntryCount();
    const size_t nVehicles = std::min<size_t>(data.m_dwVehicleCount, nEntries);
    m_aShared.resize(nEntries);  // m_aFound is the step's, sized for the reply
    constexpr size_t c_nStop = size_t(1) << (sizeof(size_t) * 8 - 1);
    std::atomic<size_t> next{nFrom};  // the first entry no thread took yet; c_nStop: no more
    const std::thread::id owner = std::this_thread::get_id();
    // The group [g, gEnd): each node found and its memory asked for ahead, as ApplyMapData
    // does, within the group (the other thread may be storing the next one).
    auto storeGroup = [&](size_t g, size_t gEnd) {
        for (size_t k = g; k < gEnd; ++k)
            m_aFound[k] = FindRover(data, k);
        PrefetchStart(data, m_aFound, g, gEnd);
        for (size_t k = g; k < gEnd; ++k)
        {
            PrefetchAhead(data, m_aFound, k, gEnd);
            CShared& shared = m_aShared[k];
            shared.nState = CShared::c_nLeft;
            CGpsRoverInfo* pRover = m_aFound[k];
            const uint32_t nId = data.m_aIds[k];
            if (!pRover || request.m_items[k].dwId != nId)
                continue;
            const size_t b = data.ItemBegin(k), e = data.ItemEnd(k);
            const auto [fb, fe] = FuelRange(data, k, nVehicles);
            if (b == e && fb == fe)
            {
                shared.nState = CShared::c_nEmpty;
                continue;
            }
            shared.added = {};
            if (pRover->m_nID == nId &&
                pRover->AddAlone(data.m_aItems.data() + b, int(e - b), fe > fb ? data.m_aFuelItems.data() + fb : nullptr,
                                 int(fe - fb), data.m_timeServer, &data.m_aReady[k], shared.added))
                shared.nState = CShared::c_nStored;
        }
    };
    ShareOnPool(*m_pPool, m_nStoreThreads - 1, [&] {
        const bool bOwner = std::this_thread::get_id() == owner;
        roverformat::CBoundaryMemo memo;
        for (;;)
        {
            size_t g = next.load(std::memory_order_relaxed);
            do
            {
                if ((g & c_nStop) || g >= nTo)
                    return;
            } while (!next.compare_exchange_weak(g, g + c_nShareGroup, std::memory_order_relaxed));
            storeGroup(g, std::min(g + c_nShareGroup, nTo));
            if (bOwner && budget.nsecsElapsed() >= m_nStepBudgetNs)
            {
                next.fetch_or(c_nStop, std::memory_order_relaxed);
                return;
            }
        }
    });
    return std::min(next.load(std::memory_order_relaxed) & ~c_nStop, nTo);
}

void CGpsEngineSteps::MakeByIdTables()
{
    m_byIdSource = ByIdSource();
    bool bTwice = false;
    for (bool bPhones : {false, true})
    {
        std::vector<std::pair<uint32_t, CGpsRoverInfo*>>& byId = m_byId[bPhones];
        byId.clear();
        auto add = [&](const auto& groups) {
            for (const auto& pGroup : groups)
                for (const auto& pRover : pGroup->m_aRovers)
                    byId.emplace_back(pRover->m_nID, pRover.get());
        };
        if (bPhones)
            add(m_db.GetPhoneSets());
        else
            add(m_db.GetFirms());
        std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        bTwice = bTwice || std::adjacent_find(byId.begin(), byId.end(), [](const auto& a, const auto& b) {
                               return a.first == b.first;
                           }) != byId.end();
    }
    m_bByIdValid = !bTwice;
}

CGpsEngineSteps::CByIdSource CGpsEngineSteps::ByIdSource() const
{
    CByIdSource source;
    source.nLifetime = CGpsRoverInfo::GetLifetimeChanges();
    for (const auto& pGroup : m_db.GetFirms())
        source.groups.emplace_back(pGroup.get(), pGroup->m_aRovers.data(), pGroup->m_aRovers.size());
    for (const auto& pSet : m_db.GetPhoneSets())
        source.groups.emplace_back(pSet.get(), pSet->m_aRovers.data(), pSet->m_aRovers.size());
    return source;
}

void CGpsEngineSteps::RunServerCommands(const CRoverMapData& data)
{
    for (const auto& pCommand : data.m_aCommands)
    {
        if (!pCommand)
            continue;
        switch (pCommand->m_wKind)
        {
        case CLIENT_COMMAND_SHOW_MESSAGE:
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
                if (!(pShare && pShare->m_bShared))
                    static_cast<void>(m_db.SaveDb(true));  // a failure is logged by the save
            }
            PostRestart();
            break;
        }
        case CLIENT_COMMAND_RESTART:
            PostRestart();
            break;
        case CLIENT_COMMAND_LOAD_OSM:
            if (m_hooks.fnRestartOsmTimer)
            {
                auto fn = m_hooks.fnRestartOsmTimer;
                QMetaObject::invokeMethod(&m_target, fn, Qt::QueuedConnection);
            }
            break;
        default:  // a pushed program is fetched by the engine after the step
            break;
        }
    }
}

void CGpsEngineSteps::PostRestart()
{
    // Posted: the engine ends its pass before it is stopped and started again.
    QMetaObject::invokeMethod(&m_target, [this] {
        if (m_hooks.fnEngineRestart)
        {
            m_hooks.fnEngineRestart();
            return;
        }
        if (!m_db.StopHttpEngine(false))
            m_db.StopHttpEngine(true);
        m_db.StartHttpEngine();
    }, Qt::QueuedConnection);
}

bool CGpsEngineSteps::ApplyAccountUpdate()
{
    if (!m_pReloadCopy)
        return false;
    const bool bReport = m_hooks.fnIsReportLayout && m_hooks.fnIsReportLayout();
    const bool bShared = !m_hooks.fnSharedSwitch || m_hooks.fnSharedSwitch();
    if (!bReport && bShared)
    {
        // The merge may give nodes other ids in place.
        m_bByIdValid = false;
        m_db.ApplyAccountUpdate(m_pReloadCopy.get());
    }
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
    if (!pShare)
        return query;
    query.bReload = pShare->m_bShared && !(m_hooks.fnIsReportLayout && m_hooks.fnIsReportLayout()) && !pShare->m_bEditing;
    query.nRevision = int(pShare->m_nRevision);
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
    if (!pService || !m_pReloadCopy)
    {
        strError = QStringLiteral("no account service");
        return false;
    }
    return pService->LoadAccount(strError, true, m_strReloadAccount, m_strReloadPassword, m_pReloadCopy.get(), &m_db);
}

bool CGpsEngineSteps::DownloadPushedProgram(const CWebSession& session, const QString& strServer,
                                            const QString& strArchive, const std::atomic<bool>& stop)
{
    // Until the update machinery exists nothing is fetched.
    return m_hooks.fnDownloadProgram && m_hooks.fnDownloadProgram(session, strServer, strArchive, stop);
}
