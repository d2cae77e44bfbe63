#pragma once
// How the data file reaches the georeference: the map point of a geographic position.

#include "core/GeoMapping.h"

#include <cstdint>

class IMapTransform
{
public:
    virtual ~IMapTransform() = default;
    // Map point of (lon, lat) in degrees. key is the vehicle id, so the georeference can
    // remember the triangle it last used for that vehicle; pHint is the triangle chosen by
    // the previous call of the same batch (nullptr at first) and is updated.
    virtual void Transform(float lon, float lat, int32_t key, const CGeoTriangle*& pHint,
                           int32_t& x, int32_t& y) = 0;
};

// The transform through the area's georeference, which must outlive this object.
class CGeoMapTransform : public IMapTransform
{
public:
    explicit CGeoMapTransform(CGeoMapping& geo) : m_geo(geo) {}
    void Transform(float lon, float lat, int32_t key, const CGeoTriangle*& pHint, int32_t& x, int32_t& y) override
    {
        const QPoint pt = m_geo.Transform(lon, lat, key, &pHint);
        x = pt.x();
        y = pt.y();
    }

private:
    CGeoMapping& m_geo;
};
