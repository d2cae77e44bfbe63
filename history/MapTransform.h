#pragma once
// How the data file reaches the georeference: the map point of a geographic position.

#include "core/GeoMapping.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class IMapTransform
{
public:
    virtual ~IMapTransform() = default;
    // Map point of (lon, lat) in degrees. key is the vehicle id, so the georeference can
    // remember the triangle it last used for that vehicle; pHint is the triangle chosen by
    // the previous call of the same batch (nullptr at first) and is updated.
    virtual void Transform(float lon, float lat, int32_t key, const CGeoTriangle*& pHint,
                           int32_t& x, int32_t& y) = 0;
    // Points worked out elsewhere from the remembered triangle pFrom (CReadyMapPoints) are this
    // transform's when it remembers pFrom for the key: it then remembers pTo, as if it had
    // worked them out itself, and true is returned. A transform that remembers nothing says no.
    virtual bool TakeRemembered(int32_t key, const CGeoTriangle* pFrom, const CGeoTriangle* pTo)
    {
        static_cast<void>(key), static_cast<void>(pFrom), static_cast<void>(pTo);
        return false;
    }
    // Room to remember nKeys vehicles, made before their first records.
    virtual void ReserveKeys(size_t nKeys) { static_cast<void>(nKeys); }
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
    bool TakeRemembered(int32_t key, const CGeoTriangle* pFrom, const CGeoTriangle* pTo) override
    {
        return m_geo.ReplaceRemembered(key, pFrom, pTo);
    }
    void ReserveKeys(size_t nKeys) override { m_geo.ReserveRemembered(nKeys); }

private:
    CGeoMapping& m_geo;
};

// The map points of received records worked out on the thread that receives them, by the rule
// of the keyed transform through the georeference, with a triangle remembered per vehicle of
// its own. The georeference is only read and must stay unchanged while this object is used
// (the database stops the engine before it replaces or clears it).
class CReadyMapPoints
{
public:
    explicit CReadyMapPoints(const CGeoMapping& geo) : m_geo(geo) {}
    CReadyMapPoints(const CReadyMapPoints&) = delete;
    CReadyMapPoints& operator=(const CReadyMapPoints&) = delete;

    const CGeoMapping& Geo() const { return m_geo; }
    const CGeoTriangle*& Remembered(int32_t key) { return m_remembered[key]; }

private:
    const CGeoMapping& m_geo;
    std::unordered_map<int32_t, const CGeoTriangle*> m_remembered;
};
