#pragma once
// Constants of the names dictionary file (".gdb"), shared by its reader and writer.
//
//   0 .. 19        header: u32 version word, u32 object count, u32 object block size,
//                  u32 building index entries, u32 unused
//   20 ..          object block: the records one after another; from version word 2 on each
//                  record starts with a u16 length of the rest of the record
//   then           building index: entries x 8 bytes (kept, never consulted)
//   then           format version 3 and later: metro, street and town lists, each a u32
//                  count and that many i32 object indices
//   anywhere after the building lists, one run, found through the streets
//
// The version word's high half is the format version; all numbers are little-endian and the
// records are packed.

#include <cstdint>

namespace GeoDictFormat {

constexpr int c_nHeaderSize = 20;
constexpr int c_nTypeSlots = 32;

// The version word from which every record carries its u16 length.
constexpr uint32_t c_dwRecordLengthVersion = 2;
// Format versions (high half of the version word).
constexpr uint32_t c_nIndexBlockFormat = 3;     // lists stored in the file
constexpr uint32_t c_nBuildingFlagsFormat = 5;  // building records end with a flags byte

// Fields of the fixed part common to every object.
constexpr int c_nPosReserved = 0;
constexpr int c_nPosId = 4;
constexpr int c_nPosType = 8;
constexpr int c_nPosKind = 9;
constexpr int c_nPosCode = 10;
constexpr int c_nPosDirection = 14;
constexpr int c_nPosExtra = 15;
constexpr int c_nPosName = 17;
constexpr int c_nPosNameLen = 21;
constexpr int c_nPosBounds = 22;
constexpr int c_nBaseFixedSize = 38;

// Places.
constexpr int c_nPosPlaceByte = 38;
constexpr int c_nPlaceFixedSize = 39;

// Streets.
constexpr int c_nPosFullName = 38;
constexpr int c_nPosFullNameLen = 42;
constexpr int c_nPosShortLabel = 43;
constexpr int c_nPosShortLabelLen = 47;
constexpr int c_nPosStreetByte = 48;
constexpr int c_nPosPlaceCodes = 49;
constexpr int c_nPosPlaceCodeCount = 53;
constexpr int c_nPosBuildingsPos = 54;
constexpr int c_nPosBuildings = 58;
constexpr int c_nStreetFixedSize = 60;

// A building record: id, street id, value, x, y, text length, text, [flags].
constexpr int c_nBuildingFixedSize = 21;
constexpr int c_nBuildingIndexEntrySize = 8;

// Object types.
enum : uint8_t {
    typeNone = 0,
    typeFederalCity = 1,
    typeCityOkrug = 2,
    typeCityDistrict = 3,
    typeMetro = 4,
    typeRailwayStation = 5,
    typeStreet = 6,
    typeDirection = 7,
    typeRegion = 20,
    typeRegionDistrict = 21,
    typeTownFirst = 22,  // towns listed in the town list: 22 .. 27
    typeTownLast = 27,
    typeLast = 31,
};

// The class a type selects.
enum GeoClass { classNone = -1, classObject, classPlace, classMetro, classRailwayStation, classStreet, classDirection };

constexpr GeoClass ClassOfType(unsigned type)
{
    if (type == typeNone)
        return classObject;
    if (type == typeFederalCity || type == typeCityOkrug || type == typeCityDistrict)
        return classPlace;
    if (type == typeMetro)
        return classMetro;
    if (type == typeRailwayStation)
        return classRailwayStation;
    if (type == typeStreet)
        return classStreet;
    if (type == typeDirection)
        return classDirection;
    if (type >= typeRegion && type <= typeLast)
        return classPlace;
    return classNone;
}

// Places of these types had no place byte before record lengths were introduced.
constexpr bool IsShortOldPlace(unsigned type)
{
    return type == typeFederalCity || type == typeCityOkrug || type == typeCityDistrict || type == typeRegion ||
           type == typeRegionDistrict;
}

// The fixed part of a record of this type in a file with this version word; 0 for no class.
constexpr int FixedSizeOfType(unsigned type, uint32_t dwVersion)
{
    switch (ClassOfType(type)) {
    case classNone:
        return 0;
    case classPlace:
        return (dwVersion < c_dwRecordLengthVersion && IsShortOldPlace(type)) ? c_nBaseFixedSize : c_nPlaceFixedSize;
    case classStreet:
        return c_nStreetFixedSize;
    default:
        return c_nBaseFixedSize;
    }
}

constexpr uint32_t FormatVersion(uint32_t dwVersion) { return dwVersion >> 16; }

}  // namespace GeoDictFormat
