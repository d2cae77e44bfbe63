#include "ReplyStore.h"

#include "core/Log.h"
#include "history/EpochPool.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "trackdb/GpsDb.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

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

// What a stored entry leaves for the next request: it asks from what was kept, so records that
// could not be stored now come again.
void NoteStored(CGisMapRequest& request, const CRoverMapData& data, size_t nVehicles, size_t f,
                const CGpsRoverInfo::CAdded& added)
{
    if (CGisMapRequestItem* pEntry = FindEntry(request, data.m_aIds[f], f >= nVehicles, f))
    {
        pEntry->dwLastTime = std::max(pEntry->dwLastTime, added.dwItemsUpTo);
        pEntry->dwLastFuelTime = std::max(pEntry->dwLastFuelTime, added.dwFuelsUpTo);
    }
}

// The vehicles between two looks at the step's budget: one vehicle's store may grow its
// block, so a look every few keeps the step near its budget.
constexpr size_t c_nGroup = 4;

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

struct CReplyStore::CStep
{
    CRoverMapData& data;
    CGisMapRequest& request;
    size_t& nUnstorable;
    const QElapsedTimer& budget;
    const std::function<void(CTime32)>& fnLoading;
    size_t nFirst = 0;     // the step's first entry
    size_t nEntries = 0;   // the entries to store: none while a history walk runs
    size_t nVehicles = 0;  // the vehicles' entries, before the trackers'
    size_t nFound = 0;     // m_aFound[nFirst, nFound) hold the nodes of their entries
    bool bFresh = false;   // the tables were made in this step
    bool bLoadingShown = false;
};

CReplyStore::CReplyStore(CGpsDb& db) : m_db(db)
{
}

CReplyStore::~CReplyStore() = default;

// ---------------------------------------------------------------------------------------------
// The tables by id

void CReplyStore::MakeTablesForRequest()
{
    if (!(m_bByIdValid && m_byIdSource == ByIdSource()))
    {
        MakeByIdTables();
        if (!m_bByIdValid)
            ClearByIdTables();
    }
}

CReplyStore::CByIdSource CReplyStore::ByIdSource() const
{
    CByIdSource source;
    source.nLifetime = CGpsRoverInfo::GetLifetimeChanges();
    for (const auto& pGroup : m_db.GetFirms())
        source.groups.emplace_back(pGroup.get(), pGroup->m_aRovers.data(), pGroup->m_aRovers.size());
    for (const auto& pSet : m_db.GetPhoneSets())
        source.groups.emplace_back(pSet.get(), pSet->m_aRovers.data(), pSet->m_aRovers.size());
    return source;
}

void CReplyStore::MakeByIdTables()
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

void CReplyStore::ClearByIdTables()
{
    for (auto& byId : m_byId)
        byId.clear();
}

CGpsRoverInfo* CReplyStore::FindRover(const CRoverMapData& data, size_t f) const
{
    const size_t nVehicles = std::min<size_t>(data.m_dwVehicleCount, data.GetEntryCount());
    const auto& byId = m_byId[f >= nVehicles];
    const uint32_t nId = data.m_aIds[f];
    auto it = std::lower_bound(byId.begin(), byId.end(), nId, [](const auto& e, uint32_t id) { return e.first < id; });
    return it != byId.end() && it->first == nId ? it->second : nullptr;
}

// ---------------------------------------------------------------------------------------------
// A step

bool CReplyStore::StoreReply(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable,
                             const QElapsedTimer& budget, const std::function<void(CTime32)>& fnLoading)
{
    CStep step{data, request, nUnstorable, budget, fnLoading};
    step.nFirst = data.m_nTaken;
    step.nEntries = data.GetEntryCount();
    step.nVehicles = std::min<size_t>(data.m_dwVehicleCount, step.nEntries);
    // A history walk pumps events and must not see a window move under it: nothing is stored
    // now, the request keeps its times and the records come again with the next poll.
    if (CGpsRoverFile::AnyWalkInProgress())
    {
        const size_t nTotal = data.m_aItems.size();
        if (nTotal > 0)
            LogMessage("History walk in progress: %i received records are asked for again\n",
                       int(nTotal - (step.nFirst < data.GetEntryCount() ? data.ItemBegin(step.nFirst) : nTotal)));
        step.nEntries = 0;
    }
    StartStep(step);
    const size_t f = StoreEntries(step);
    // A table with an id twice is not kept: no pointer of it stays past the step.
    if (!m_bByIdValid)
        ClearByIdTables();
    if (f < step.nEntries)
    {
        data.m_nTaken = f;
        return false;
    }
    data.m_nTaken = data.GetEntryCount();
    ++m_nRepliesTaken;
    // The memory the next polls' blocks grow into is made now, between polls.
    if (const std::shared_ptr<CEpochPool>& pPool = m_db.GetEpochPool())
        pPool->Fill();
    return true;
}

void CReplyStore::StartStep(CStep& step)
{
    // The vehicles and trackers by id: a reply names thousands of them, and a search through
    // the groups for each took longer than storing their records. Sorted stably, so the first
    // of an id in array order wins, as in the database's own search. Kept from one reply to
    // the next while no node was made or deleted and every group holds the same child array
    // with the same count (reading every node's id again cost a cache miss per vehicle each
    // poll); a table with an id twice is made anew each time, since moving a node could change
    // which one wins. Each node found is checked to still have its id; one that does not, or an
    // id not found in a kept table, makes the table anew (StoreEntry). Made again, too, when a
    // node was made or deleted meanwhile (the alarm hook runs inside the step).
    if (step.nEntries > step.nFirst && !(m_bByIdValid && m_byIdSource == ByIdSource()))
        MakeStepTables(step);
    // The memory of the vehicles ahead is asked for (PrefetchAhead); their nodes are found
    // anew whenever nodes were made or deleted.
    m_aFound.resize(step.nEntries);
    step.nFound = step.nFirst;
    if (m_byIdSource.nLifetime != CGpsRoverInfo::GetLifetimeChanges())
        MakeStepTables(step);
    FindUpTo(step, step.nFirst + c_nAhead * c_nSteps);
    PrefetchStart(step.data, m_aFound, step.nFirst, step.nEntries);
}

void CReplyStore::MakeStepTables(CStep& step)
{
    MakeByIdTables();
    step.bFresh = true;
}

void CReplyStore::FindUpTo(CStep& step, size_t nEnd)
{
    for (nEnd = std::min(nEnd, step.nEntries); step.nFound < nEnd; ++step.nFound)
        m_aFound[step.nFound] = FindRover(step.data, step.nFound);
}

bool CReplyStore::BudgetSpent(const CStep& step) const
{
    return step.budget.nsecsElapsed() >= m_nStepBudgetNs;
}

size_t CReplyStore::StoreEntries(CStep& step)
{
    size_t f = step.nFirst;
    for (; f < step.nEntries; ++f)
    {
        if (f > step.nFirst && (f - step.nFirst) % c_nGroup == 0 && BudgetSpent(step))
            break;
        StoreEntry(step, f);
    }
    return f;
}

void CReplyStore::StoreEntry(CStep& step, size_t f)
{
    CRoverMapData& data = step.data;
    const bool bPhone = f >= step.nVehicles;
    const uint32_t nId = data.m_aIds[f];
    const size_t b = data.ItemBegin(f), e = data.ItemEnd(f);
    const auto [fb, fe] = FuelRange(data, f, step.nVehicles);
    // Nodes made or deleted by the alarm hook of a vehicle before (the pointers may be gone),
    // or, in a kept table, a node that lost its id or an id the table lacks. The node of an
    // entry without records is not read (a poll that brings nothing would otherwise cost a
    // cache miss per vehicle): the table only tells whether it exists.
    if (m_byIdSource.nLifetime != CGpsRoverInfo::GetLifetimeChanges() ||
        (!step.bFresh && (!m_aFound[f] || ((b != e || fb != fe) && m_aFound[f]->m_nID != nId))))
    {
        MakeStepTables(step);
        step.nFound = f;
    }
    FindUpTo(step, f + 1 + c_nAhead * c_nSteps);
    PrefetchAhead(data, m_aFound, f, step.nEntries);
    CGpsRoverInfo* pRover = m_aFound[f];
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
        step.nUnstorable += e - b;
        if (m_noFileLogged.insert(pRover->m_nID).second)
            LogMessage("The data file of %lu cannot be opened: its records are not stored\n",
                       (unsigned long)pRover->m_nID);
    }
    // What is loaded is told once per step, before its first records: each text repaints the
    // status bar at once, which for every vehicle of a large reply cost more than its store.
    if (step.fnLoading && !step.bLoadingShown && b < e)
    {
        step.fnLoading(data.m_aItems[b].GetTime());
        step.bLoadingShown = true;
    }
    NoteStored(step.request, data, step.nVehicles, f,
               pRover->AddEpochs(data.m_aItems.data() + b, int(e - b),
                                 fe > fb ? data.m_aFuelItems.data() + fb : nullptr, int(fe - fb),
                                 data.m_timeServer, f < data.m_aReady.size() ? &data.m_aReady[f] : nullptr));
}
