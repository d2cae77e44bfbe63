#pragma once
// Writes names dictionaries (".gdb") of every version: version word 1 (records without their
// length, old places without the place byte), format versions 0 to 2 (lists built by the
// reader), 3 and 4 (lists stored) and 5 (houses with a flags byte). Written field by field from
// the file format's own tables, independently of the program's reader, so that tests,
// benchmarks and the demo area get real files to open.
//
// Layout written: header (20 bytes), object block, building index, the three lists (format 3
// and later), optional gap bytes, then the house lists of the streets in file order.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct SynthGeoBuilding
{
    int32_t id = 0;
    std::optional<int32_t> streetId;  // default: the street's id
    uint32_t value = 0;
    int32_t x = 0;
    int32_t y = 0;
    QByteArray text;  // Windows-1251, at most 255 bytes
    uint8_t flags = 0;
};

struct SynthGeoObject
{
    uint8_t type = 0;
    int32_t id = 0;
    uint8_t kind = 0;
    uint32_t code = 0;
    uint8_t direction = 0;
    int16_t extra = 0;
    QByteArray name;  // Windows-1251, at most 255 bytes
    int32_t left = 0, top = 0, width = 0, height = 0;
    uint8_t placeByte = 0;
    uint32_t reserved = 0xA5A5A5A5u;  // the writer's arbitrary first word

    // Streets.
    QByteArray fullName;
    QByteArray shortLabel;
    uint8_t streetByte = 0;
    std::vector<uint32_t> placeCodes;
    std::vector<SynthGeoBuilding> buildings;
    // Overrides of the stored house-list position and count (damaged files).
    std::optional<uint32_t> buildingsPos;
    std::optional<int16_t> buildingCount;
};

struct SynthGeoDict
{
    uint32_t version = (5u << 16) | 1u;  // high half: format version
    std::vector<SynthGeoObject> objects;
    uint32_t buildIndexEntries = 0;
    // Stored lists (format 3 and later); default: metro stations and streets in file order and
    // the towns (types 22 to 27) by name bytes.
    std::optional<std::vector<int32_t>> metroList;
    std::optional<std::vector<int32_t>> streetList;
    std::optional<std::vector<int32_t>> townList;
    uint32_t gapBeforeBuildings = 0;
    // Header overrides (damaged files).
    std::optional<uint32_t> headerCount;
    std::optional<uint32_t> headerBlockSize;
    std::optional<uint32_t> headerIndexEntries;
};

struct SynthGeoLayout
{
    std::vector<uint32_t> recordOffsets;    // where each record starts (its length word, if any)
    std::vector<uint32_t> fixedOffsets;     // where each record's fixed part starts
    std::vector<uint32_t> buildingListPos;  // per object: its house list's position, 0 = none
    uint32_t blockSize = 0;
    uint32_t buildIndexOffset = 0;
    uint32_t listsOffset = 0;      // the three lists (format 3 and later)
    uint32_t buildingsOffset = 0;  // the first house list
    uint32_t fileSize = 0;
};

// Size of the fixed part of a record of this type in a file of this version word; 0 for types
// without a class.
int SynthGeoFixedSize(uint8_t type, uint32_t version);

QByteArray BuildSynthGeoDict(const SynthGeoDict& dict, SynthGeoLayout* pLayout = nullptr);
// Appends an object with its name in Windows-1251 and its map rectangle; returns it.
SynthGeoObject& AddSynthGeoObject(SynthGeoDict& dict, uint8_t type, int32_t id, uint8_t kind, uint32_t code,
                                  const QString& name, int32_t left, int32_t top, int32_t width, int32_t height);

// Writes the file aside and renames it over path; false with an error text on failure.
bool WriteSynthGeoDictFile(const QString& path, const SynthGeoDict& dict, SynthGeoLayout* pLayout = nullptr,
                           QString* pError = nullptr);

// A city: one federal city (code 45 000 000) with okrugs and districts, a region with towns,
// railway directions and stations, metro stations, and streets with their houses.
struct SynthGeoCityParams
{
    uint32_t version = (5u << 16) | 1u;
    int okrugs = 10;
    int districtsPerOkrug = 12;
    int towns = 40;
    int metroStations = 200;
    int railwayStations = 120;
    int streets = 8000;
    int housesPerStreet = 40;
};
SynthGeoDict SynthGeoCity(const SynthGeoCityParams& params);
