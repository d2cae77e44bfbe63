#pragma once
// The map model as the tracking tree sees it: the tree's nodes create their map objects here
// and hand them over; the map model orders, owns and deletes them. It is also where the
// loaders of histories find the nearest named place of a segment.

#include "history/MapLocator.h"
#include "trackdb/GpsMapOverlays.h"

class CGeocoder;
class CVectorMap;

class CGpsMapOverlays : public IGpsMapOverlays, public IMapLocator
{
public:
    // map must outlive this object.
    explicit CGpsMapOverlays(CVectorMap& map) : m_map(map) {}

    std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) override;
    IPointGeocoder* GetSegmentGeocoder() const override;
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> pObject) override;
    void RemoveRover(IRoverVisObject* pObject) override;

    std::unique_ptr<IControlVisObject> NewCtrlPtObject(const QPoint& ptMap) override;
    std::unique_ptr<IControlVisObject> NewCtrlAreaObject() override;
    std::unique_ptr<IRouteVisObject> NewRouteObject() override;
    IControlVisObject* AddControl(std::unique_ptr<IControlVisObject> pObject) override;
    IRouteVisObject* AddRoute(std::unique_ptr<IRouteVisObject> pObject) override;
    void RemoveControl(IControlVisObject* pObject) override;
    void RemoveRoute(IRouteVisObject* pObject) override;

    // The map's nearest named object, searched in the map database the map was read from;
    // false without one.
    bool FindNearestLocation(CGeoDict* pDict, const QPoint& ptMap, QString& strText) override;

    CVectorMap& GetMap() const { return m_map; }
    // The geocoder that the tracks of vehicle objects created from now on name their segments
    // with; null: the map only. Not owned.
    void SetGeocoder(CGeocoder* pGeocoder) { m_pGeocoder = pGeocoder; }

private:
    CVectorMap& m_map;
    CGeocoder* m_pGeocoder = nullptr;
};
