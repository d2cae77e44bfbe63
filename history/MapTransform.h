#pragma once
// How the data file reaches the georeference: the map point of a geographic position.

#include <cstdint>

class CGeoTriangle;

class IMapTransform
{
public:
    virtual ~IMapTransform() = default;
    // Map point of (lon, lat) in degrees. key is the vehicle id, so the georeference can
    // remember the triangle it last used for that vehicle; pHint is the triangle chosen by
    // the previous call of the same batch (nullptr at first) and is updated.
    virtual void Transform(float lon, float lat, int32_t key, CGeoTriangle*& pHint,
                           int32_t& x, int32_t& y) = 0;
};
