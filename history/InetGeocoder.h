#pragma once
// The internet geocoder that names places for the route report. The map content's geocoders
// implement it (by the program's geocoding mode); tests use a fake.

#include "core/F2DPoint.h"

#include <QString>

class IInetGeocoder
{
public:
    virtual ~IInetGeocoder() = default;
    // The place at (x = longitude, y = latitude); the empty text when it cannot be named.
    virtual QString GeoCodeOnInet(const CF2DPoint& pt, int nFlag) = 0;
};
