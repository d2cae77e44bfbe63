/*
 * Carries a change of a control through to its map object and to the tree's node observer, and
 * sends the alarm database to the service. The editing functions never upload by themselves, so
 * the caller follows them with UploadAlarmDbIfUsed. The observer may be absent and is tested at
 * each use.
 */
#include "ControlCommands.h"

#include "GpsDbAccount.h"

#include "alarms/GpsAlarmDb.h"
#include "core/GeoMapping.h"
#include "history/GpsNodeObserver.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"

bool UploadAlarmDb(QString& error, bool bSilent, CGpsDb* pDb)
{
    if (!pDb)
        return false;
    CGpsAlarmDb alarmDb;
    alarmDb.BuildFromDb(pDb);
    return SaveAlarmDb(error, bSilent, alarmDb, pDb);
}

bool UploadAlarmDbIfUsed(QString& error, bool bSilent, CGpsDb* pDb, const CGpsAbstractControl* pControl)
{
    // No database counts as success here, unlike in UploadAlarmDb.
    if (!pDb || !pDb->FindAlarmUsingControl(pControl))
        return true;
    return UploadAlarmDb(error, bSilent, pDb);
}

void SetCtrlPtPlace(CGpsCtrlPt& point, const CGeoMapping* pGeo, double dLat, double dLon, double dRadius)
{
    // x holds the longitude and y the latitude, the reverse of the parameter order.
    point.m_ptCentre.x = float(dLon);
    point.m_ptCentre.y = float(dLat);
    point.m_fRadius = float(dRadius);
    if (pGeo)
    {
        point.m_ptMap = pGeo->GeoToMap(point.m_ptCentre.x, point.m_ptCentre.y);
        point.m_nMapRadius = pGeo->MetresToMapUnits(point.m_ptCentre.x, point.m_ptCentre.y, point.m_fRadius);
    }
}

CGpsAbstractControl* AddControlToSet(CGpsDb& db, CGpsCtrlPtSet& set, std::unique_ptr<CGpsAbstractControl> pControl)
{
    CGpsAbstractControl* p = pControl.get();
    // Set first, so the map object and the observer meet a control that already has its place.
    p->m_pParent = &set;
    set.m_aChildren.push_back(std::move(pControl));
    ShowControlVisObject(p->CreateVisObject(db.GetMapOverlays(), &db), p->m_nCheck);
    if (IGpsNodeObserver* pObserver = db.GetNodeObserver())
        pObserver->OnChildAdded(&set, p);
    return p;
}

void ControlChanged(CGpsDb& db, CGpsAbstractControl& control)
{
    ShowControlVisObject(control.CreateVisObject(db.GetMapOverlays(), &db), control.m_nCheck);
    if (IGpsNodeObserver* pObserver = db.GetNodeObserver())
        pObserver->OnNodeChanged(&control);
}

void RemoveControl(CGpsDb& db, CGpsAbstractControl* pControl)
{
    if (!pControl)
        return;
    // Told before the deletion, while the pointer is still valid.
    if (IGpsNodeObserver* pObserver = db.GetNodeObserver(); pObserver && pControl->m_pParent)
        pObserver->OnChildRemoving(pControl->m_pParent, pControl);
    db.DeleteControl(pControl);
}

CGpsCtrlPtSet* AddCtrlPtSet(CGpsDb& db, std::unique_ptr<CGpsCtrlPtSet> pSet)
{
    const size_t nBefore = db.GetCtrlPtSets().size();
    CGpsCtrlPtSet* p = pSet.release();
    db.AddCtrlPtSet(p);
    // An unchanged count is the sign of refusal; ownership was already handed over, so p is not
    // used again.
    if (db.GetCtrlPtSets().size() == nBefore)
        return nullptr;
    p = db.GetCtrlPtSets().back().get();
    if (IGpsNodeObserver* pObserver = db.GetNodeObserver())
        pObserver->OnTopNodeAdded(p);
    return p;
}
