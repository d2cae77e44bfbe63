/*
 * Sends checked vehicles and trackers to a page as ShowRover calls and settles which still owe it
 * their history. Build leaves one record per call in m_aSent, and OnResults matches those records
 * to the page's answers by call index, so the batch must outlive the script's run. Both work on
 * the view's bit in m_wChanged, which stays set until an answer confirms the history.
 */
#include "RoverBatch.h"

#include "JsObjects.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/GpsDb.h"

namespace
{
void ForEachIn(const CGpsFirmInfo& group, bool bPhone, const std::function<void(bool, const CVisGpsRover&)>& fn)
{
    for (int i = 0; i < group.GetChildCount(); ++i)
    {
        auto* pRover = dynamic_cast<CGpsRoverInfo*>(group.GetChild(i));
        if (!pRover || !pRover->m_nCheck)
            continue;
        if (auto* pObject = dynamic_cast<const CVisGpsRover*>(pRover->GetVisObject()))
            fn(bPhone, *pObject);
    }
}

// An empty history yields a default time, so two empty ones compare equal in OnResults.
CTime32 HistoryEnd(const CVisGpsRover& r)
{
    return r.Track().m_aHistory.empty() ? CTime32() : r.Track().m_aHistory.back().t;
}
}  // namespace

void ForEachShownRover(CGpsDb& db, const std::function<void(bool bPhone, const CVisGpsRover&)>& fn)
{
    for (const auto& pFirm : db.GetFirms())
        ForEachIn(*pFirm, false, fn);
    for (const auto& pSet : db.GetPhoneSets())
        ForEachIn(*pSet, true, fn);
}

void MarkShownHistoriesStale(CGpsDb& db, uint16_t wViewFlag)
{
    ForEachShownRover(db, [&db, wViewFlag](bool bPhone, const CVisGpsRover& rover) {
        // The walk hands out const objects; the writable one is found again by id.
        if (CVisGpsRover* pObject = FindRoverObject(db, bPhone, uint32_t(rover.m_nRoverId)))
            pObject->m_wChanged |= wViewFlag;
    });
}

CVisGpsRover* FindRoverObject(CGpsDb& db, bool bPhone, uint32_t nId)
{
    CGpsRoverInfo* pRover = bPhone ? static_cast<CGpsRoverInfo*>(db.FindPhone(nId)) : db.FindRover(nId);
    return pRover ? dynamic_cast<CVisGpsRover*>(pRover->GetVisObject()) : nullptr;
}

void CRoverBatch::Build(CJsScript& script, CGpsDb& db)
{
    ForEachShownRover(db, [&](bool bPhone, const CVisGpsRover& rover) {
        CMapEpoch epoch;
        QString strState;
        // No keyword means no call and no record.
        if (!rover.GetStatusKeyword(epoch, strState))
            return;
        CJsRover jr(script);
        CSent s;
        s.bHistory = jr.Fill(script, rover, m_wViewFlag, strState, m_dThinning);
        CJsEpoch je(script);
        je.Fill(epoch);
        s.nCall = script.CallFunction("ShowRover", {jr, je});
        s.bPhone = bPhone;
        s.nId = uint32_t(rover.m_nRoverId);
        s.nHistory = rover.Track().m_aHistory.size();
        s.tLast = HistoryEnd(rover);
        m_aSent.push_back(s);
    });
}

void CRoverBatch::OnResults(const CJsResults& results, CGpsDb* pDb) const
{
    if (!pDb)
        return;
    for (const CSent& s : m_aSent)
    {
        // A script that stops on error answers fewer calls: if call 2 of 0 to 4 fails, three
        // results return, and calls 3 and 4 keep their flag.
        if (!s.bHistory || size_t(s.nCall) >= results.size() || !results[size_t(s.nCall)].bOk)
            continue;
        // A history loaded after the call went out is still to be sent.
        CVisGpsRover* pObject = FindRoverObject(*pDb, s.bPhone, s.nId);
        // Size alone would miss 500 points replaced by 500 ending later. The mask spares the other
        // view: 0x0A without 0x02 leaves 0x08.
        if (pObject && pObject->Track().m_aHistory.size() == s.nHistory && HistoryEnd(*pObject) == s.tLast)
            pObject->m_wChanged &= uint16_t(~m_wViewFlag);
    }
}
