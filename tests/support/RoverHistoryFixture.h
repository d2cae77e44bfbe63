#pragma once
// A vehicle of group 3 whose data file window runs from 2009-11-27 to 2010-12-31 (Moscow),
// with archives of 200 days before it, for the tests that read a vehicle's history.

#include "RoverFileFixture.h"
#include "VehicleTestSupport.h"

#include "history/GpsRoverInfo.h"

#include <QDir>
#include <algorithm>

class RoverHistoryTest : public RoverTest
{
protected:
    void SetUp() override
    {
        RoverTest::SetUp();
        m_db.dataDir = Dir();
        m_group.m_nID = 3;
        m_group.m_pDb = &m_db;
        data.id = kId;
        data.entries = fixture::CalendarSlots(now, 200, 400);
    }

    // A fix of the break search, in degrees.
    static fixture::Rec GeoFix(int32_t t, double lon, double lat)
    {
        fixture::Rec r;
        r.t = t;
        r.lon = fixture::Pack(int(lon), (lon - int(lon)) * 60);
        r.lat = fixture::Pack(int(lat), (lat - int(lat)) * 60);
        r.x = 1;
        r.y = 1;
        return r;
    }

    // Puts records (and samples) into the day slot of their first record's day.
    static void Put(fixture::File& f, const std::vector<fixture::Rec>& recs, const std::vector<fixture::Fuel>& fuels = {})
    {
        const int32_t t = recs.empty() ? fuels.front().t : recs.front().t;
        for (fixture::Slot& s : f.entries)
            if (s.t0 <= t && t < s.t1)
            {
                s.block = fixture::Block(2, recs, fuels);
                for (const fixture::Rec& r : recs)
                {
                    f.tFirst = f.tFirst ? std::min(f.tFirst, r.t) : r.t;
                    f.tLast = std::max(f.tLast, r.t);
                }
                return;
            }
        ADD_FAILURE() << "no slot for " << t;
    }
    static void Seal(fixture::File& f)
    {
        if (!f.tFirst)
        {
            f.tFirst = fixture::LocalTime(2030, 1, 1);
            f.tLast = fixture::LocalTime(2000, 1, 1);
        }
    }
    // An archive of 200 days ending where the next one (or the data file) begins.
    fixture::File Archive(int nBefore) const
    {
        fixture::File f;
        f.id = kId;
        f.entries = fixture::CalendarSlots(now, 200 + 200 * nBefore, 200);
        return f;
    }
    void WriteArchive(fixture::File f, int nNumber)
    {
        Seal(f);
        QDir().mkpath(Path(QStringLiteral("Archive")));
        WriteFileBytes(Path(QString::asprintf("Archive/%08i_%03i.rvr", kId, nNumber)), fixture::Write(f));
    }
    // Writes the data file and opens the vehicle.
    CGpsRoverInfo* Open()
    {
        Seal(data);
        WriteFileBytes(FilePath(kId), fixture::Write(data));
        CGpsRoverInfo* v = m_group.GetRover(kId);
        EXPECT_NE(v->GetFile(), nullptr);
        return v;
    }

    static constexpr int32_t kId = 1234;
    ScopedTimeZone zone{"Europe/Moscow"};
    const int32_t now = fixture::LocalTime(2010, 6, 15, 12);
    ScopedClock clock{now};
    FakeNodeDb m_db;
    FakeOverlays m_overlays;  // the map model of the tests that open map objects
    CGpsFirmInfo m_group;
    fixture::File data;
};
