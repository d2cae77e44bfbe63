/*
 * Creates the tracking objects of one vector map and moves them in and out of it. The New methods
 * bind an object to the model through m_pOwnerMap but leave it with the caller; the Add methods
 * pass ownership on through HandOver, and the Remove methods return it to the map for removal. A
 * dynamic_cast guards each way in and out, so an object of a foreign class is deleted instead of
 * reaching the map's arrays.
 */
#include "overlays/GpsMapOverlays.h"

#include "map/VectorMap.h"
#include "mapcontent/Geocoder.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"

namespace {

// Moves the object into a map array when it is one of ours; anything else is not listed and
// is deleted here.
template <typename Mine, typename Iface, typename Add>
Mine* HandOver(std::unique_ptr<Iface> pObject, Add add)
{
    auto* p = dynamic_cast<Mine*>(pObject.get());
    if (!p)
        return nullptr;
    // Released only once the cast has succeeded; until then pObject still owns the object and
    // deletes it on the early return.
    pObject.release();
    return static_cast<Mine*>(add(std::unique_ptr<CVisGpsObject>(p)));
}

}  // namespace

std::unique_ptr<IRoverVisObject> CGpsMapOverlays::NewRoverObject(bool bPhone)
{
    std::unique_ptr<CVisGpsRover> p = bPhone ? std::make_unique<CVisGpsPhone>() : std::make_unique<CVisGpsRover>();
    p->m_pOwnerMap = &m_map;
    return p;
}

IPointGeocoder* CGpsMapOverlays::GetSegmentGeocoder() const
{
    return m_pGeocoder;
}

bool CGpsMapOverlays::FindNearestLocation(CGeoDict* pDict, const QPoint& ptMap, QString& strText)
{
    // The null test has to come first, since the database is passed on by reference.
    return m_map.m_pMapDb && m_map.FindNearestLocation(*m_map.m_pMapDb, pDict, ptMap, strText);
}

IRoverVisObject* CGpsMapOverlays::AddRover(std::unique_ptr<IRoverVisObject> pObject)
{
    return HandOver<CVisGpsRover>(std::move(pObject), [this](auto p) { return m_map.AddRover(std::move(p)); });
}

void CGpsMapOverlays::RemoveRover(IRoverVisObject* pObject)
{
    // The caller's pointer must not be used afterwards. Null fails the cast too and reaches
    // delete, which ignores it.
    if (auto* p = dynamic_cast<CVisGpsRover*>(pObject))
        m_map.RemoveRover(p);
    else
        delete pObject;
}

std::unique_ptr<IControlVisObject> CGpsMapOverlays::NewCtrlPtObject(const QPoint& ptMap)
{
    auto p = std::make_unique<CVisGpsCtrlPt>();
    p->m_ptMap = ptMap;
    p->m_pOwnerMap = &m_map;
    return p;
}

std::unique_ptr<IControlVisObject> CGpsMapOverlays::NewCtrlAreaObject()
{
    auto p = std::make_unique<CVisGpsCtrlArea>();
    p->m_pOwnerMap = &m_map;
    return p;
}

std::unique_ptr<IRouteVisObject> CGpsMapOverlays::NewRouteObject()
{
    auto p = std::make_unique<CVisGpsRoute>();
    p->m_pOwnerMap = &m_map;
    return p;
}

IControlVisObject* CGpsMapOverlays::AddControl(std::unique_ptr<IControlVisObject> pObject)
{
    return HandOver<CVisGpsAbstractControl>(std::move(pObject),
                                            [this](auto p) { return m_map.AddControl(std::move(p)); });
}

IRouteVisObject* CGpsMapOverlays::AddRoute(std::unique_ptr<IRouteVisObject> pObject)
{
    return HandOver<CVisGpsRoute>(std::move(pObject), [this](auto p) { return m_map.AddRoute(std::move(p)); });
}

void CGpsMapOverlays::RemoveControl(IControlVisObject* pObject)
{
    // Same rule as RemoveRover: a foreign object is not in the map's arrays, so it is deleted
    // here.
    if (auto* p = dynamic_cast<CVisGpsAbstractControl*>(pObject))
        m_map.RemoveControl(p);
    else
        delete pObject;
}

void CGpsMapOverlays::RemoveRoute(IRouteVisObject* pObject)
{
    if (auto* p = dynamic_cast<CVisGpsRoute*>(pObject))
        m_map.RemoveRoute(p);
    else
        delete pObject;
}
