#pragma once
// The 24-byte stored record of a vehicle's data file.

#include "history/RoverMapDataItem.h"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <utility>
#include <vector>

#pragma pack(push, 1)

struct CEpochFullData
{
    struct CPoint
    {
        int32_t x = 0;
        int32_t y = 0;
        bool operator==(const CPoint&) const = default;
    };

    uint32_t t = 0;
    int32_t lat = 0;      // packed, see UnpackCoordinate
    int32_t lon = 0;      // packed; for a record without position the low byte is its kind
    CPoint pt;            // map point from the georeference
    uint16_t wValue1 = 0; // speed in hundredths of a knot for a fix, else the measured value
    uint16_t wValue2 = 0;

    CTime32 GetTime() const { return CTime32(int32_t(t)); }
    bool HasPosition() const { return lat != 0 && lon != 0; }
    // The record kind of a record without position.
    uint8_t GetKind() const { return uint8_t(lon); }
    // (longitude, latitude) in degrees, (0, 0) for a record without position.
    std::pair<float, float> GetLonLat() const;
};
static_assert(sizeof(CEpochFullData) == 24);

#pragma pack(pop)

class CGeoTriangle;

// Received records made ready on the thread that received them (CGpsRoverFile::PrepareEpochs):
// each as a day block stores it, and its position in degrees. The records go in runs, one per
// local day. A first run that goes behind records the file holds of its day lies in the memory
// given to the batch (the memory resource of aRuns), which a reply shares among its entries in
// the order they are made, so that the UI thread reads them as one stream, and is copied into
// the day's block; any other run may start a day block, and lies in a vector of its own that
// the new block takes over instead of copying its records. The map points of a run's records
// with a position are worked out there too when a CReadyMapPoints is given: from the triangle
// it remembered for the vehicle (pTriangleFrom), leaving pTriangleTo remembered; the UI thread
// takes them when its own transform remembers pTriangleFrom for the vehicle, else it works the
// points out itself.
struct CReadyEpochs
{
    struct CRun
    {
        explicit CRun(std::pmr::memory_resource* pMemory = std::pmr::get_default_resource()) : aShared(pMemory) {}
        size_t nFrom = 0;  // the batch index of the run's first record
        // The run's records, in one of the two (the other is empty): a vector of their own, or
        // the batch's memory.
        std::vector<CEpochFullData> aEpochs;
        std::pmr::vector<CEpochFullData> aShared;
        const CEpochFullData* Data() const { return aEpochs.empty() ? aShared.data() : aEpochs.data(); }
        size_t Size() const { return aEpochs.empty() ? aShared.size() : aEpochs.size(); }
        bool bMapped = false;
        const CGeoTriangle* pTriangleFrom = nullptr;
        const CGeoTriangle* pTriangleTo = nullptr;
        // Every record has a position; the least and greatest longitude and latitude of those
        // that have one (all 0 when none has).
        bool bAllPositioned = false;
        float lonMin = 0, lonMax = 0, latMin = 0, latMax = 0;
    };
    explicit CReadyEpochs(std::pmr::memory_resource* pMemory = std::pmr::get_default_resource())
        : aRuns(pMemory), aLonLat(pMemory)
    {
    }
    std::pmr::vector<CRun> aRuns;
    std::pmr::vector<std::pair<float, float>> aLonLat;  // (0, 0) for a record without position; one per record
    // Of the whole batch: no record's time before the one before it, the last record's time,
    // the greatest time as a number, and whether a record is an alarm button's.
    bool bAscending = false;
    CTime32 tLast;
    uint32_t dwMaxTime = 0;
    bool bAlarm = false;
    // The runs and positions hold nCount records, as PrepareEpochs makes them.
    bool Covers(int nCount) const
    {
        size_t n = 0;
        for (const CRun& run : aRuns)
            n = run.nFrom == n ? n + run.Size() : size_t(-1);
        return nCount > 0 && n == size_t(nCount) && aLonLat.size() == size_t(nCount);
    }
};
