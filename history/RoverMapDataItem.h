#pragma once
// Records as the GIS server sends them: a position or event record and a fuel-level sample.
// Both are plain packed structures read and written whole.

#include "core/Time32.h"

#include <cstdint>
#include <utility>

// Packed coordinate: whole degrees x 1,000,000 + minutes x 10,000, negative south and west.
// The remainder takes the sign of the value.
float UnpackCoordinate(int32_t v);

#pragma pack(push, 1)

// 16 bytes. A record without position has a zero coordinate and carries its kind in the low
// byte of the longitude.
struct CRoverMapDataItem
{
    enum { c_nAlarmKind = 52 };

    uint32_t t = 0;
    int32_t lat = 0;
    int32_t lon = 0;
    uint16_t wValue1 = 0;
    uint16_t wValue2 = 0;

    CTime32 GetTime() const { return CTime32(int32_t(t)); }
    bool HasPosition() const { return lat != 0 && lon != 0; }
    // (longitude, latitude) in degrees; only meaningful for a record with a position.
    std::pair<float, float> GetLonLat() const { return {UnpackCoordinate(lon), UnpackCoordinate(lat)}; }
    void GetLonLat(float& fLon, float& fLat) const
    {
        fLon = UnpackCoordinate(lon);
        fLat = UnpackCoordinate(lat);
    }
    // The kind of a record without position: the longitude's low byte.
    uint8_t GetKind() const { return uint8_t(lon & 0xFF); }
    // An event record of kind 52, the alarm button.
    bool IsAlarm() const { return !HasPosition() && GetKind() == c_nAlarmKind; }
};
static_assert(sizeof(CRoverMapDataItem) == 16);

// 6 bytes: time and the level as received (whole litres).
struct CRoverFuelLevelItem
{
    uint32_t t = 0;
    uint16_t wLevel = 0;

    CTime32 GetTime() const { return CTime32(int32_t(t)); }
};
static_assert(sizeof(CRoverFuelLevelItem) == 6);

#pragma pack(pop)
