#pragma once
// The vehicles of one marker redraw, for either web view: a ShowRover call per checked vehicle
// and tracker with a status keyword (vehicle groups first, then tracker groups), and, once the
// page answered, the view's history flag cleared on those whose history the page took.
// Callbacks keep vehicle ids, never nodes.

#include "ScriptDispatch.h"

#include <functional>
#include <vector>

class CGpsDb;
class CVisGpsRover;

class CRoverBatch
{
public:
    struct CSent
    {
        int nCall = 0;
        bool bPhone = false;
        uint32_t nId = 0;
        bool bHistory = false;  // the loaded history went along
        size_t nHistory = 0;    // its size and end, to tell a history loaded meanwhile
        CTime32 tLast;
    };

    CRoverBatch(uint16_t wViewFlag, double dThinning) : m_wViewFlag(wViewFlag), m_dThinning(dThinning) {}
    // Adds the calls to the script.
    void Build(CJsScript& script, CGpsDb& db);
    // Clears the flag of every vehicle whose call succeeded.
    void OnResults(const CJsResults& results, CGpsDb* pDb) const;

    std::vector<CSent> m_aSent;

private:
    uint16_t m_wViewFlag;
    double m_dThinning;
};

// The checked vehicles and trackers with a map object, in redraw order.
void ForEachShownRover(CGpsDb& db, const std::function<void(bool bPhone, const CVisGpsRover&)>& fn);
// Has every shown vehicle's and tracker's history sent again to the view of the flag.
void MarkShownHistoriesStale(CGpsDb& db, uint16_t wViewFlag);
// The map object of a vehicle or tracker by id, or null.
CVisGpsRover* FindRoverObject(CGpsDb& db, bool bPhone, uint32_t nId);
