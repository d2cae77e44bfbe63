#pragma once
// The map model's search for the nearest named place (CVectorMap::FindNearestLocation). The map
// model implements it; tests use a fake.

#include <QPoint>
#include <QString>

class CGeoDict;

class IMapLocator
{
public:
    virtual ~IMapLocator() = default;
    // The name of the nearest searchable map object around the map point that has one, as the
    // names dictionary words it (never empty when true). False, text unchanged, when none
    // within the search distance is named.
    virtual bool FindNearestLocation(CGeoDict* pDict, const QPoint& ptMap, QString& strText) = 0;
};
