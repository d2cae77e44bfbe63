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

// Whether empty memory made ready elsewhere serves an array growing to nCapacity: it holds that,
// and not twice as much, which would stay unused for the day.
template <typename T> bool RoomFits(const std::vector<T>& room, size_t nCapacity)
{
    return room.empty() && room.capacity() >= nCapacity && room.capacity() / 2 <= nCapacity;
}

class CGeoTriangle;
class CRoverDayBlock;

// A day block made ahead on another thread, freed where the block type is known.
struct CDayBlockDelete
{
    void operator()(CRoverDayBlock* p) const;
};
using CMadeDayBlock = std::unique_ptr<CRoverDayBlock, CDayBlockDelete>;

// Received records made ready on the thread that received them (CGpsRoverFile::PrepareEpochs):
// each as a day block stores it, and its position in degrees. The records go in runs, one per
// local day. A first run that goes behind records the file holds of its day lies in the memory
// given to the batch (the memory resource of aRuns), which a reply shares among its entries in
// the order they are made, so that the UI thread reads them as one stream; any other run may
// start a day block and has memory of its own, which a new block can take over. The map points
// of a run's records with a position are worked out there too when a CReadyMapPoints is given:
// from the triangle it remembered for the vehicle (pTriangleFrom), leaving pTriangleTo
// remembered; the UI thread takes them when its own transform remembers pTriangleFrom for the
// vehicle, else it works the points out itself.
struct CReadyEpochs
{
    struct CRun
    {
        explicit CRun(std::pmr::memory_resource* pMemory = std::pmr::get_default_resource()) : aShared(pMemory) {}
        size_t nFrom = 0;  // the batch index of the run's first record
        // The run's records, in one of the two (the other is empty): memory of their own, or
        // the batch's.
        std::vector<CEpochFullData> aEpochs;
        std::pmr::vector<CEpochFullData> aShared;
        // With memory of its own, the empty block a new day would be stored in, made with the
        // run so that a poll that starts every vehicle's day does not ask the heap for them.
        CMadeDayBlock pBlock;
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
    // Set by the append: the room behind the receiving day block's records that the next
    // records are expected to take and that no record has reached yet (nothing when none), for
    // the thread that made the records ready to fault in once the reply is taken. An address
    // range only: that thread never reads or writes it (see FaultInForWrite).
    uintptr_t nRoomFrom = 0;
    size_t nRoomBytes = 0;
    // Set by the append when the block has no room for twice as many records again: the
    // capacity the block would grow to for them and how many records it would then hold, for
    // that thread to make the grown memory (aRoom of the next batch's records), so that the UI
    // thread copies the block's records into mapped memory instead of asking the heap for it.
    size_t nGrowTo = 0;
    size_t nGrowFill = 0;
    // Empty memory of some capacity made ready for the receiving block to grow into; once taken,
    // it holds the block's old memory, freed with the batch on the thread that made it.
    std::vector<CEpochFullData> aRoom;
    // The runs and positions hold nCount records, as PrepareEpochs makes them.
    bool Covers(int nCount) const
    {
        size_t n = 0;
        for (const CRun& run : aRuns)
            n = run.nFrom == n ? n + run.Size() : size_t(-1);
        return nCount > 0 && n == size_t(nCount) && aLonLat.size() == size_t(nCount);
    }
};
