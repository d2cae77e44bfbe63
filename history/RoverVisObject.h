#pragma once
// How vehicle and tracker nodes reach their map objects and the map model's vehicle overlays.
// The overlays implement these; tests use fakes.

#include "core/Colors.h"
#include "history/MapEpoch.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGeoDict;
class CGpsNode;
class CTrajSegment;
class IMapLocator;
class IProgress;
struct CEpochFullData;
struct CRoverFuelLevelItem;

// What a node hands its new map object.
struct CRoverVisFields
{
    uint32_t nRoverId = 0;
    uint32_t nGroupId = 0;
    QString strName;
    COLORREF crColor = 0;
    int32_t dwMapParam = 0;   // stored only
    int32_t nVisible = 1;     // the tree check state
    QString strComment;
    double dRunCorrection = 0;  // percent
    // Longest time in seconds between two recent records that are drawn joined; trackers
    // pass none and use their own.
    bool bHasJoinInterval = true;
    int32_t nMaxEpochInterval = 20;
};

// The map object of a vehicle (CVisGpsRover) or a tracker (CVisGpsPhone).
class IRoverVisObject
{
public:
    virtual ~IRoverVisObject() = default;
    virtual void SetFields(const CRoverVisFields& fields) = 0;
    // The visibility flag takes the state and the prepared flag is cleared, so that the next
    // drawing rebuilds the object.
    virtual void SetVisible(int32_t nVisible) = 0;
    // Merges the stored records newer than the newest recent one into the recent track,
    // keeping at most nMaxCount of them.
    virtual void AddRecentEpochs(const CEpochFullData* pEpochs, int nCount, int nMaxCount) = 0;
    // The newest recent record is less than 300 s old.
    virtual bool HasRecentData() const = 0;
    // Newest first.
    virtual std::vector<CMapEpoch>& GetRecentTrack() = 0;
    // The records loaded by history queries, in time order.
    virtual const std::vector<CMapEpoch>& GetHistoryTrack() const = 0;

    // History loading.
    // Empties the history records, fuel samples, markers and segments.
    virtual void ClearHistory() = 0;
    // Room for about that many history records, so that a large query fills its array once.
    virtual void ReserveHistory(size_t nEpochs) { (void)nEpochs; }
    // Appends stored records; with bPositionedOnly false every record is taken, and one
    // without position carries the last position before it.
    virtual void AddHistoryEpochs(const CEpochFullData* pEpochs, int nCount, bool bPositionedOnly) = 0;
    // Appends stored fuel samples; a count of 0 appends nothing.
    virtual void AddFuelLevels(const CRoverFuelLevelItem* pSamples, int nCount) = 0;
    // Rebuilds the segments of the loaded history under the given parent node; leaves them
    // empty when the progress is already cancelled.
    virtual void SplitIntoSegments(int nStopMin, int nGapMin, IProgress* pProgress, CGpsNode* pParent) = 0;
    // Names the places of the segments (the object's own when pSegments is null) from the map
    // model and dictionary or an internet geocoder; stops when the progress is cancelled.
    virtual void FillSegmentAddresses(IMapLocator* pMap, CGeoDict* pDict, bool bFlag,
                                      std::vector<CTrajSegment>* pSegments, IProgress* pProgress) = 0;
    // The segments of the loaded history, in time order; null while the object keeps none.
    virtual const std::vector<CTrajSegment>* GetSegments() const { return nullptr; }
    // Changes whenever the segment list is emptied or rebuilt, to a value no list of any object
    // had before: whoever keeps an index into the list keeps this with it and finds the index
    // stale when the value differs.
    virtual uint32_t GetSegmentsVersion() const { return 0; }
};

// The map model's vehicle overlays.
class IRoverOverlays
{
public:
    virtual ~IRoverOverlays() = default;
    // A new map object of a vehicle or a tracker, not yet listed.
    virtual std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) = 0;
    // Lists the object; the map model owns it from then on.
    virtual IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> pObject) = 0;
    // Removes the object and deletes it (also when it was not listed); null does nothing.
    virtual void RemoveRover(IRoverVisObject* pObject) = 0;
};
