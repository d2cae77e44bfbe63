#pragma once
// A year of one vehicle's fixes every 30 s (half an hour driving, half an hour parked, every
// hour), written as its data file into a temporary folder; shared by the benchmarks.

#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverVisObject.h"
#include "RoverFileBytes.h"
#include "support/TestSupport.h"

#include "core/Time32.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace benchyear {

using benchfile::Append;
using benchfile::RoverFileBytes;

constexpr int32_t kId = 1234;
constexpr int kDays = 365;
constexpr int kSlots = 400;
constexpr int kFixSeconds = 30;

using Clock = std::chrono::steady_clock;

inline int32_t Pack(double deg)
{
    const int whole = int(deg);
    return whole * 1000000 + int32_t((deg - whole) * 60 * 10000 + 0.5);
}

// The data file written from its layout: 42-byte header, 400 slots of 32 bytes, day blocks of
// version 2 (no fuel samples).
struct YearFile
{
    QTemporaryDir dir;
    QString path;
    int32_t start = 0;
    int32_t end = 0;
    size_t nRecords = 0;
    qint64 nBytes = 0;

    YearFile()
    {
        start = CTime32(2024, 1, 10, 0, 0, 0).GetTime();
        std::vector<int32_t> days(kSlots + 1);
        days[0] = start;
        for (int i = 1; i <= kSlots; ++i)
            days[size_t(i)] = NextLocalMidnight(CTime32(days[size_t(i) - 1])).GetTime();
        end = days[kDays] - 1;

        std::vector<QByteArray> blocks(kDays);
        int32_t step = 0;
        double east = 0;
        for (int d = 0; d < kDays; ++d)
        {
            QByteArray recs;
            int32_t n = 0;
            for (int32_t t = days[size_t(d)]; t < days[size_t(d) + 1]; t += kFixSeconds, ++step)
            {
                const bool bDriving = (t / 1800) % 2 == 0;
                if (bDriving)
                    east += 300;
                const double lon = 37.5 + std::fmod(east, 30000) / 62800;
                Append<uint32_t>(recs, uint32_t(t));
                Append<int32_t>(recs, Pack(55.75));
                Append<int32_t>(recs, Pack(lon));
                Append<int32_t>(recs, int32_t(lon * 10000));
                Append<int32_t>(recs, 557500);
                Append<uint16_t>(recs, bDriving ? 1944 : 0);  // 36 km/h
                Append<uint16_t>(recs, 0);
                ++n;
            }
            QByteArray& b = blocks[size_t(d)];
            Append<uint32_t>(b, 2);
            Append<int32_t>(b, n);
            b += recs;
            Append<int32_t>(b, 0);
            nRecords += size_t(n);
        }

        const QByteArray file = RoverFileBytes(kId, {start, end, start, start}, days, blocks, kSlots);
        path = CGpsRoverFile::GetFileName(dir.path(), kId, false);
        WriteFileBytes(path, file);
        nBytes = file.size();
    }
};

inline const YearFile& TheYear()
{
    static YearFile y;
    return y;
}

// The year's vehicle with its data file open, in the year's time zone (set first: the year's
// days are local days).
struct YearRover
{
    ScopedTimeZone tz{"Europe/Moscow"};
    const YearFile& y = TheYear();
    CGpsRoverInfo rover;

    YearRover()
    {
        rover.m_nID = kId;
        if (!rover.OpenFile(y.path))
            throw std::runtime_error("cannot open the year's file");
    }
};

// A history query over the whole year.
inline void QueryWholeYear(CGpsCondition& q, const YearFile& y)
{
    q.bRelative = 0;
    q.tFrom = CTime32(y.start);
    q.tTo = CTime32(y.end);
}

// The map model's vehicle overlays, holding the one object of type T that a node creates.
template <typename T> class OneRoverOverlays : public IRoverOverlays
{
public:
    std::unique_ptr<IRoverVisObject> NewRoverObject(bool) override { return std::make_unique<T>(); }
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> p) override
    {
        m_p = std::move(p);
        return m_p.get();
    }
    void RemoveRover(IRoverVisObject* p) override
    {
        if (p == m_p.get())
            m_p.reset();
    }

private:
    std::unique_ptr<IRoverVisObject> m_p;
};

} // namespace benchyear
