#pragma once
// What a vehicle's visit search needs of a geofence: its id and whether a map point lies inside
// it. The tracking database's control points and areas implement it.

#include <QPoint>
#include <cstdint>

class IControlZone
{
public:
    virtual ~IControlZone() = default;
    virtual int32_t GetControlId() const = 0;
    virtual bool ContainsMap(const QPoint& pt) const = 0;
};
