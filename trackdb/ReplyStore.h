#pragma once
// The store of the engine's map replies, for the engine's steps (CGpsEngineSteps): each step
// stores as much of a reply as its budget allows, entry by entry in the reply's order, into the
// vehicles' and trackers' data files, and notes in the map request what each entry stored, so
// that the next poll asks from there. It keeps what makes a reply of thousands of vehicles
// cheap: the nodes' tables by id, made at login and kept from one reply to the next while the
// groups hold the same nodes, and the memory of the entries ahead asked for early.
//
// UI thread only. The database must outlive the object.

#include "core/Time32.h"

#include <cstdint>
#include <functional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class CGisMapRequest;
class CGpsDb;
class CGpsRoverInfo;
class CRoverMapData;
class QElapsedTimer;

class CReplyStore
{
public:
    explicit CReplyStore(CGpsDb& db);
    ~CReplyStore();
    CReplyStore(const CReplyStore&) = delete;
    CReplyStore& operator=(const CReplyStore&) = delete;

    // What one step storing a reply may hold the UI thread, in ns (half a frame; tests lower it
    // to split every reply).
    int64_t m_nStepBudgetNs = 8'000'000 / 2;

    // The login made the map request from the groups as they are now. The tables are made here,
    // where the login's walk has just read every node, rather than in the first poll's step.
    void MakeTablesForRequest();
    // The nodes may have other ids in place (an account merge): the tables are made anew with
    // the next reply.
    void InvalidateTables() { m_bByIdValid = false; }

    // Stores the reply's entries from data.m_nTaken on, at least one, until the step's budget
    // (m_nStepBudgetNs since budget was started) is spent, and moves data.m_nTaken past them;
    // true when the reply was taken whole.
    // Each stored entry raises its request entry's times to what it stored. Records of a vehicle
    // without a data file are added to nUnstorable. While a history walk runs nothing is stored
    // and the reply is taken as it is: the request keeps its times. fnLoading, when set, is told
    // the time of the step's first record before it is stored.
    bool StoreReply(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable, const QElapsedTimer& budget,
                    const std::function<void(CTime32)>& fnLoading);

    // Replies taken whole by StoreReply so far, those without records included.
    uint64_t GetRepliesTaken() const { return m_nRepliesTaken; }

private:
    // One step's reply and where the step is in it.
    struct CStep;
    // What the tables were made from: the count of nodes made and deleted, and each group's
    // node, child array and child count (vehicle groups, then tracker groups).
    struct CByIdSource
    {
        uint64_t nLifetime = 0;
        std::vector<std::tuple<const void*, const void*, size_t>> groups;
        bool operator==(const CByIdSource&) const = default;
    };

    CByIdSource ByIdSource() const;
    // Makes m_byId from the groups; m_bByIdValid tells whether it may be kept.
    void MakeByIdTables();
    void ClearByIdTables();
    // The node of a reply's entry in the tables (null: none).
    CGpsRoverInfo* FindRover(const CRoverMapData& data, size_t f) const;

    // The tables made in this step, so that no pointer of a node made or deleted stays.
    void MakeStepTables(CStep& step);
    // The nodes of the entries up to nEnd looked up, from where the step last looked.
    void FindUpTo(CStep& step, size_t nEnd);
    // The tables made or checked and the first entries' nodes found and their memory asked for.
    void StartStep(CStep& step);
    // Stores entries from the step's first until the budget is spent; returns the first left.
    size_t StoreEntries(CStep& step);
    bool BudgetSpent(const CStep& step) const;
    // One entry: its node found (and the memory of the entries ahead asked for), its records
    // stored.
    void StoreEntry(CStep& step, size_t f);

    CGpsDb& m_db;
    // Vehicles whose missing data file was logged in this run (once per file).
    std::set<uint32_t> m_noFileLogged;
    // The vehicles and the trackers by id, kept from one reply to the next while the groups
    // hold the same nodes (see StartStep).
    std::vector<std::pair<uint32_t, CGpsRoverInfo*>> m_byId[2];
    CByIdSource m_byIdSource;
    bool m_bByIdValid = false;  // false: made anew with the next reply
    std::vector<CGpsRoverInfo*> m_aFound;  // the step's node of each entry
    uint64_t m_nRepliesTaken = 0;
};
