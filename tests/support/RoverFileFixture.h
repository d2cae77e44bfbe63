#pragma once
// An independent writer of vehicle data files for the tests, from the format's tables:
// headers of versions 1 to 4, 16- or 32-byte entries, day blocks of 20- or 24-byte records.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <vector>

namespace fixture {

struct Rec
{
    int32_t t = 0;
    int32_t lat = 0;
    int32_t lon = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint16_t v1 = 0;
    uint16_t v2 = 0;
};

struct Fuel
{
    int32_t t = 0;
    uint16_t level = 0;
};

// A day block: u32 version, i32 count, records (20 bytes without the two values when
// recSize is 20), then for version 2 and above i32 count and 6-byte samples.
QByteArray Block(uint32_t version, const std::vector<Rec>& recs, const std::vector<Fuel>& fuels = {}, int recSize = 24);

struct Slot
{
    int32_t t0 = 0;
    int32_t t1 = 0;
    QByteArray block;        // placed behind the index in slot order
    float area[4] = {0, 0, 0, 0};
    // Forced position and length (hostile files); used when non-negative.
    int64_t pos = -1;
    int64_t len = -1;
};

struct File
{
    uint32_t version = 4;
    int32_t id = 0;
    int32_t tFirst = 0;
    int32_t tLast = 0;
    int32_t tFirstFuel = 0;
    int32_t tLastFuel = 0;
    float area[4] = {0, 0, 0, 0};
    std::vector<Slot> entries;
};

QByteArray Write(const File& f);
size_t HeaderSize(uint32_t version, size_t entries);

// Local midnight of the day that lies `days` calendar days after the day of t (mktime).
int32_t LocalMidnight(int32_t t, int days = 0);
int32_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Slots of calendar days: slot 0 starts `daysBefore` days before the day of now.
std::vector<Slot> CalendarSlots(int32_t now, int daysBefore, int count);

// Packed coordinate from degrees and minutes.
int32_t Pack(int degrees, double minutes);

} // namespace fixture
