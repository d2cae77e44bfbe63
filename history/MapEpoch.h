#pragma once
// Record kinds and the in-memory record of a vehicle's map object.
//
// A record without a position carries its kind in one byte (EpochType): sensor and event
// channels such as power, ignition, fuel level, temperature, odometer and the alarm button.

#include "core/Time32.h"
#include "history/EpochFullData.h"

#include <QString>
#include <cstdint>

enum EpochType : uint8_t {
    ET_OK = 0,
    ET_NO_POSITION = 1,
    ET_RECEIVER_SILENT = 2,
    ET_POWER_ON = 3,
    ET_POWER_OFF = 4,
    ET_IGNITION_ON = 5,
    ET_IGNITION_OFF = 6,
    ET_CHARGE_START = 7,
    ET_CHARGE_END = 8,
    ET_BATTERY_LEVEL = 9,
    ET_CHARGE_CYCLES = 10,
    ET_TEST = 11,
    ET_TEMPERATURE1 = 12, ET_TEMPERATURE2, ET_TEMPERATURE3, ET_TEMPERATURE4,
    ET_TEMPERATURE5, ET_TEMPERATURE6, ET_TEMPERATURE7, ET_TEMPERATURE8,
    ET_FUEL1 = 20, ET_FUEL2, ET_FUEL3, ET_FUEL4, ET_FUEL5,
    ET_CONSUMPTION1 = 25, ET_CONSUMPTION2, ET_CONSUMPTION3, ET_CONSUMPTION4, ET_CONSUMPTION5,
    ET_IGNITION1 = 30, ET_IGNITION2, ET_IGNITION3, ET_IGNITION4, ET_IGNITION5,
    ET_IGNITION6, ET_IGNITION7, ET_IGNITION8, ET_IGNITION9, ET_IGNITION10,
    ET_CRANE_BOOM = 40,
    ET_DIGITAL_BUS2 = 41, ET_DIGITAL_BUS3, ET_DIGITAL_BUS4,
    ET_FREQUENCY1 = 44, ET_FREQUENCY2, ET_FREQUENCY3, ET_FREQUENCY4,
    ET_RPM1 = 48, ET_RPM2, ET_RPM3, ET_RPM4,
    ET_ALARM = 52,
    ET_AXLE_LOAD1 = 53, ET_AXLE_LOAD2, ET_AXLE_LOAD3, ET_AXLE_LOAD4, ET_AXLE_LOAD5,
    ET_VOLTAGE1 = 58, ET_VOLTAGE2, ET_VOLTAGE3, ET_VOLTAGE4, ET_VOLTAGE5,
    ET_CURRENT1 = 63, ET_CURRENT2, ET_CURRENT3, ET_CURRENT4, ET_CURRENT5,
    ET_ODOMETER1 = 68, ET_ODOMETER2, ET_ODOMETER3, ET_ODOMETER4, ET_ODOMETER5,
    ET_TOTAL_CONSUMPTION1 = 73, ET_TOTAL_CONSUMPTION2, ET_TOTAL_CONSUMPTION3, ET_TOTAL_CONSUMPTION4,
    ET_TOTAL_CONSUMPTION5,
    ET_ENGINE_HOURS1 = 78, ET_ENGINE_HOURS2, ET_ENGINE_HOURS3, ET_ENGINE_HOURS4, ET_ENGINE_HOURS5,
    ET_DIAGNOSTICS = 83,
    ET_COUNT = 84,      // kinds with a display name: 0 .. 83
    ET_UNKNOWN = 255,   // a record of no known kind
};

// The display name of a kind: the kind's own name for 0 to 83, "Unknown epoch" for 255, the number
// for 84 to 254.
QString GetEpochTypeName(uint8_t nKind);

// The in-memory record of a received or loaded record; a plain value, never stored.
struct CMapEpoch
{
    uint8_t nType = ET_OK;  // 0 for a position fix, else the kind of a record without position
    CTime32 t;
    int32_t x = 0;          // map point of the position
    int32_t y = 0;
    float lon = 0;          // degrees
    float lat = 0;
    uint16_t wValue1 = 0;   // the sensor's reading; the speed of a fix
    uint16_t wValue2 = 0;   // for kinds 20 to 43 the age of the reading in seconds

    // The map record of a stored record: kind 0 with a position, else the stored kind, a
    // stored 0 without position becoming ET_NO_POSITION.
    static CMapEpoch FromFullData(const CEpochFullData& e);

    QString GetTypeName() const;
    // For kinds 20 to 43 the time minus the age in the second value, else the time.
    CTime32 GetValueTime() const;
    // The first value for a fuel level channel (kinds 20 to 24), else NaN.
    double GetFuelLevel() const;
    uint16_t GetFuelValue() const;
    bool IsFuel() const;
    // The fuel channel numbered n: 0 and 1 mean channel 1 (kind 20), 2 to 5 kinds 21 to 24.
    bool IsFuelSensor(int n) const;
    bool IsConsumption() const;
    bool IsIgnition() const;
    bool IsIgnitionOn() const;

    // A reading in whole units with digit groups of three separated by blanks: "1 234 568".
    static QString getOdoStr(double value);
};

inline CMapEpoch CMapEpoch::FromFullData(const CEpochFullData& e)
{
    CMapEpoch m;
    m.t = e.GetTime();
    m.x = e.pt.x;
    m.y = e.pt.y;
    m.wValue1 = e.wValue1;
    m.wValue2 = e.wValue2;
    if (e.HasPosition())
    {
        const auto [lon, lat] = e.GetLonLat();
        m.lon = lon;
        m.lat = lat;
        m.nType = ET_OK;
    }
    else
    {
        m.nType = e.GetKind() == ET_OK ? uint8_t(ET_NO_POSITION) : e.GetKind();
    }
    return m;
}
