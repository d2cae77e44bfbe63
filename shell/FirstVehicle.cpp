/*
 * Turns the answer of a first login into a database's starting contents: a firm with ID 1 that
 * holds the vehicle, and a control point set with ID 1, saved at the end.
 */
#include "OrvoApp.h"

#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"

#include <memory>

void RegisterFirstVehicle(CGpsDb& db, const CFirstLoginAnswer& answer)
{
    auto pFirm = std::make_unique<CGpsFirmInfo>();
    pFirm->m_nID = 1;
    const QString name = answer.strOrganisation.trimmed();
    pFirm->m_strName = name.isEmpty() ? QStringLiteral("Гараж 1") : name;
    // release() on the next line empties pFirm, so the firm is reached through this pointer
    // afterwards.
    CGpsFirmInfo* pAdded = pFirm.get();
    db.AddFirm(pFirm.release());
    if (CGpsRoverInfo* pRover = pAdded->GetRover(answer.nNumber))
    {
        pRover->m_nID = answer.nNumber;
        pRover->m_strPassword = answer.strPassword;
        pRover->CreateVisObject(db.GetMapOverlays(), &db);
    }
    auto pSet = std::make_unique<CGpsCtrlPtSet>();
    pSet->m_nID = 1;
    pSet->m_strName = QStringLiteral("Контрольные точки");
    db.AddCtrlPtSet(pSet.release());
    static_cast<void>(db.SaveDb(false));  // a failure is logged by the save
}

