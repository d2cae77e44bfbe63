#pragma once
// How vehicle and tracker nodes reach their map objects and the map model's vehicle overlays.
// The overlays implement these; tests use fakes.

#include "core/Colors.h"
#include "history/RoverTrack.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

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

// The map object of a vehicle (CVisGpsRover) or a tracker (CVisGpsPhone). It shows the node's
// track and changes nothing in it; the track tells it of its changes.
class IRoverVisObject : public IRoverTrackView
{
public:
    virtual void SetFields(const CRoverVisFields& fields) = 0;
    // The visibility flag takes the state and the prepared flag is cleared, so that the next
    // drawing rebuilds the object.
    virtual void SetVisible(int32_t nVisible) = 0;
    // The track to show; it must outlive the object's listing in the map model, or be
    // replaced first. Null shows an empty track.
    virtual void SetTrack(const CRoverTrack* pTrack) = 0;
    void OnTrackChanged(int) override {}
    // The newest recent record of the track is less than 300 s old by the service's clock.
    virtual bool HasRecentData() const = 0;
    // The segments of the track shown, in time order; null while the object shows none.
    virtual const std::vector<CTrajSegment>* GetSegments() const { return nullptr; }
    // The version of that list (CRoverTrack::GetSegmentsVersion).
    virtual uint32_t GetSegmentsVersion() const { return 0; }
};

// The map model's vehicle overlays.
class IRoverOverlays
{
public:
    virtual ~IRoverOverlays() = default;
    // A new map object of a vehicle or a tracker, not yet listed.
    virtual std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) = 0;
    // Where the tracks shown from now on name the places of their segments; null: the map only.
    virtual IPointGeocoder* GetSegmentGeocoder() const { return nullptr; }
    // Lists the object; the map model owns it from then on.
    virtual IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> pObject) = 0;
    // Removes the object and deletes it (also when it was not listed); null does nothing.
    virtual void RemoveRover(IRoverVisObject* pObject) = 0;
};
