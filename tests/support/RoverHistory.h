#pragma once
// A vehicle with a real map object whose track holds a history written by the test from a short
// table: records (kept in time order), fuel samples and trip and stop segments, as a loaded
// query would leave them. For the report tests.

#include "MapEpochs.h"

#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "history/RoverVisObject.h"
#include "history/TrajSegment.h"
#include "overlays/VisGpsRover.h"

#include <QString>
#include <algorithm>
#include <memory>
#include <vector>

class CTestRoverHistory
{
public:
    explicit CTestRoverHistory(uint32_t nId = 1, const QString& strName = QStringLiteral("Truck"))
    {
        rover.m_nID = nId;
        rover.m_strName = strName;
        rover.m_nCheck = 1;
        rover.CreateVisObject(&m_overlays, nullptr);
    }
    ~CTestRoverHistory()
    {
        m_overlays.RemoveRover(rover.GetVisObject());
        rover.DetachVisObject();
    }
    CTestRoverHistory(const CTestRoverHistory&) = delete;
    CTestRoverHistory& operator=(const CTestRoverHistory&) = delete;

    CRoverTrack& Track() { return *rover.GetTrack(); }

    // A record without position (kind, time, values), put in time order after equal times.
    CTestRoverHistory& Record(uint8_t nKind, int32_t t, uint16_t v1 = 0, uint16_t v2 = 0)
    {
        return Put(MapEvent(nKind, t, v1, v2));
    }
    // A position fix with a speed value.
    CTestRoverHistory& Fix(int32_t t, float lon = 37.6f, float lat = 55.75f, uint16_t wSpeed = 0)
    {
        CMapEpoch e = MapEvent(ET_OK, t, wSpeed);
        e.lon = lon;
        e.lat = lat;
        return Put(e);
    }
    // The engine-hours counter (kind 78) of seconds, low half first.
    CTestRoverHistory& EngineSeconds(int32_t t, int32_t nSeconds)
    {
        const uint32_t u = uint32_t(nSeconds);
        return Record(ET_ENGINE_HOURS1, t, uint16_t(u & 0xFFFF), uint16_t(u >> 16));
    }
    // A temperature record in degrees (kinds 12 to 19, tenths stored signed).
    CTestRoverHistory& Temperature(uint8_t nKind, int32_t t, double dDegrees)
    {
        return Record(nKind, t, uint16_t(int16_t(dDegrees * 10 + (dDegrees < 0 ? -0.5 : 0.5))));
    }
    CTestRoverHistory& Fuel(int32_t t, uint16_t wLevel)
    {
        CRoverFuelLevelItem f;
        f.t = uint32_t(t);
        f.wLevel = wLevel;
        Track().m_aFuel.push_back(f);
        return *this;
    }
    // A trip (kind 1), parking (2), stop (0) or span without power (3) with its run in km,
    // place and fuel levels (-1: none).
    CTestRoverHistory& Segment(int32_t eType, int32_t t0, int32_t t1, double dRun = 0, const QString& strPlace = {},
                               int32_t nFuel0 = -1, int32_t nFuel1 = -1)
    {
        CTrajSegment s;
        s.eType = eType;
        s.tTime0 = CTime32(t0);
        s.tTime1 = CTime32(t1);
        s.dTotRun = dRun;
        s.strGeoName = strPlace;
        s.nFuel0 = nFuel0;
        s.nFuel1 = nFuel1;
        if (nFuel0 != -1)
            s.tFuel0 = s.tTime0;
        if (nFuel1 != -1)
            s.tFuel1 = s.tTime1;
        s.nID = int32_t(Track().m_aSegments.size()) + 1;
        Track().m_aSegments.push_back(s);
        return *this;
    }

    CGpsRoverInfo rover;

private:
    // Makes real vehicle map objects.
    class COverlays : public IRoverOverlays
    {
    public:
        std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) override
        {
            if (bPhone)
                return std::make_unique<CVisGpsPhone>();
            return std::make_unique<CVisGpsRover>();
        }
        IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> p) override
        {
            m_aListed.push_back(std::move(p));
            return m_aListed.back().get();
        }
        void RemoveRover(IRoverVisObject* p) override
        {
            m_aListed.erase(std::remove_if(m_aListed.begin(), m_aListed.end(),
                                           [p](const std::unique_ptr<IRoverVisObject>& q) { return q.get() == p; }),
                            m_aListed.end());
        }

    private:
        std::vector<std::unique_ptr<IRoverVisObject>> m_aListed;
    };

    CTestRoverHistory& Put(const CMapEpoch& e)
    {
        std::vector<CMapEpoch>& a = Track().m_aHistory;
        a.insert(std::upper_bound(a.begin(), a.end(), e, [](const CMapEpoch& x, const CMapEpoch& y) { return x.t < y.t; }), e);
        return *this;
    }

    COverlays m_overlays;
};
