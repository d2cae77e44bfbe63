#pragma once
// The track of one vehicle or personal tracker: its recent records (the newest received,
// newest first), the history loaded for its queries with the fuel samples of that history, the
// trip and stop segments cut from it, and the queries the reports, charts, tree and history
// player ask of it. The vehicle node owns it and fills it; the node's map object shows it and
// changes nothing in it.

#include "core/F2DPointF.h"
#include "core/MapRect.h"
#include "history/MapEpoch.h"
#include "history/RoverMapDataItem.h"
#include "history/TrajSegment.h"
#include "history/UnreadDay.h"

#include <QPoint>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGeoDict;
struct CFuelTankSettings;
struct CKeptFuelBreaks;
class CGpsCondition;
class CGpsNode;
class IMapLocator;
class IProgress;
struct CEpochFullData;

// Told of every change of a track, so that the map object showing it draws it again and the
// web maps send again what changed. Called on the UI thread, which changes the tracks.
class IRoverTrackView
{
public:
    enum TrackChange : int {
        TC_RECENT = 1,           // the recent records changed
        TC_HISTORY = 2,          // history records were added
        TC_HISTORY_CLEARED = 4,  // the history, its samples and segments were emptied
        TC_REDRAW = 8,           // samples or segments changed
    };
    virtual ~IRoverTrackView() = default;
    virtual void OnTrackChanged(int nChanges) = 0;
};

// The place of a point by the program's geocoding mode (the map, an internet service or both).
// The map content's geocoder implements it.
class IPointGeocoder
{
public:
    virtual ~IPointGeocoder() = default;
    // ptMap is the map point, fLon and fLat the position in degrees; empty when no source
    // names it.
    virtual QString GetAddressOfPoint(IMapLocator* pMap, CGeoDict* pDict, const QPoint& ptMap, float fLon,
                                      float fLat) = 0;
};

class CRoverTrack
{
public:
    // nMaxGapMinutes: the longest pause in whole minutes between two fixes of one movement.
    explicit CRoverTrack(int nMaxGapMinutes = c_nVehicleGapMinutes);
    // A copy of the records, samples and segments (same list version); the view is not copied.
    CRoverTrack(const CRoverTrack& other);
    CRoverTrack& operator=(const CRoverTrack&) = delete;

    static constexpr int c_nVehicleGapMinutes = 5;
    static constexpr int c_nPhoneGapMinutes = 40;

    // The object told of changes; null: none. Not owned; it must outlive the track or be
    // replaced first.
    void SetView(IRoverTrackView* pView) { m_pView = pView; }
    int GetMaxGapMinutes() const { return m_nMaxGapMinutes; }
    // Where the addresses of segments come from; null: the map only. Not owned.
    void SetGeocoder(IPointGeocoder* pGeocoder) { m_pGeocoder = pGeocoder; }
    IPointGeocoder* GetGeocoder() const { return m_pGeocoder; }

    // Recent records.
    // Merges the stored records (one day block, ascending) newer than the newest recent one,
    // keeping at most nMaxCount of them.
    void AddRecentEpochs(const CEpochFullData* pEpochs, int nCount, int nMaxCount);
    // Room for nMaxCount recent records, made when the track is set up rather than by the
    // first poll that brings records, which thousands of vehicles share.
    void ReserveRecent(int nMaxCount);
    // Asks the memory for what AddRecentEpochs touches, one pointer deeper each step (0, 1).
    void PrefetchForRecent(int nStep) const;
    // The newest recent record is less than 300 s older than tNow (the service's clock).
    bool HasRecentData(CTime32 tNow) const;

    // History loading.
    // The records the segmentation looks up by kind, noted by a load as it adds them, so that
    // the segmentation right after it need not walk a year of records again. They hold for the
    // history they were begun on while nothing but the noting load added to it.
    struct CNotedKinds
    {
        std::vector<int> aPowerOn;                // ET_POWER_ON, ascending
        std::vector<int> aOdometer;               // ET_ODOMETER1, ascending
        std::vector<CRoverFuelLevelItem> aFuel1;  // ET_FUEL1 as samples (time, first value)
        uint32_t nVersion = 0;                    // the segment list's version when begun
        size_t nRecords = 0;                      // the history's records noted
    };
    // Empties the history records, fuel samples and segments; the bounds keep their value.
    void ClearHistory();
    // Begins noting for the history as it is now.
    void BeginNoting(CNotedKinds& noted) const;
    // Room for that many history records, so that a large query fills its array once.
    void ReserveHistory(size_t nEpochs);
    // Appends stored records; one without position carries the last position before it. With
    // bPositionlessOnly set the position fixes are skipped (no caller sets it). pNoted, when
    // given, notes the kinds the segmentation looks up.
    void AddHistoryEpochs(const CEpochFullData* pEpochs, int nCount, bool bPositionlessOnly,
                          CNotedKinds* pNoted = nullptr);
    // Appends stored fuel samples in the given order.
    void AddFuelLevels(const CRoverFuelLevelItem* pSamples, int nCount);
    // A day of the loaded period whose stored block could not be read whole: its lost part
    // holds no record, and no segment is drawn across it. A day is noted once.
    using CUnreadDay = ::CUnreadDay;
    void AddUnreadDay(const CUnreadDay& day);
    // A day of which nothing could be read.
    void AddUnreadDay(CTime32 t0, CTime32 t1) { AddUnreadDay(CUnreadDay::Whole(t0, t1)); }

    // Segmentation (RoverTrackSegments.cpp).
    // Rebuilds the segments of the history under the given parent node (the query); a cancel
    // leaves the list as far as it got. The kinds noted by the load (pNoted) are taken when they
    // still hold for the history; otherwise the records are walked for them. The segments' fuel
    // levels are the levels of the samples with the vehicle's tank (FuelFilters::
    // HistoryFuelLevels; without one, a tank of unknown volume).
    void SplitIntoSegments(int nStopMin, int nGapMin, IProgress* pProgress, CGpsNode* pParent,
                           const CNotedKinds* pNoted = nullptr, const CFuelTankSettings* pTank = nullptr);
    // Cuts every segment that reaches over the lost part of an unread day: the records before
    // it and those after it make a segment each (of the same kind), ending and starting at the
    // lost part, each with the figures of its own records (run, speeds, end points, odometer,
    // fuel levels from aLevels, the levels of the samples); nothing is booked to the lost part.
    void CutAtUnreadDays(const std::vector<CRoverFuelLevelItem>& aLevels);
    // Appends the segments of epochs [nFirst, nEnd); false when the progress was cancelled.
    bool CutSegments(int nFirst, int nEnd, IProgress* pProgress);
    // Names the places of the segments (the track's own when pSegments is null) from the map
    // model and dictionary or the geocoder; moves are skipped with bSkipMoves; stops when the
    // progress is cancelled.
    void FillSegmentAddresses(IMapLocator* pMap, CGeoDict* pDict, bool bSkipMoves, std::vector<CTrajSegment>* pSegments,
                              IProgress* pProgress);
    // Changes whenever the segment list is emptied or rebuilt, to a value no list of any track
    // had before: whoever keeps an index into the list keeps this with it and finds the index
    // stale when the value differs.
    uint32_t GetSegmentsVersion() const { return m_nSegmentsVersion; }

    // Queries of the history (RoverTrackQueries.cpp). Series items are (reading time, value).
    // Fuel kinds give their reading, any other kind 0.
    void GetSensorValues(uint8_t nKind, std::vector<CRoverFuelLevelItem>& a) const;
    void GetRawSensorValues(uint8_t nKind, std::vector<CRoverFuelLevelItem>& a) const;
    // The stored samples; the main fuel channel's records when there are none.
    void GetFuelLevels(std::vector<CRoverFuelLevelItem>& a) const;
    // The extra fuel channels and extra engines met (21 to 29), ascending.
    void GetSensorKinds(std::vector<uint8_t>& a) const;
    void GetConsumptionKinds(std::vector<uint8_t>& a) const;
    bool HasEpochType(uint8_t nKind) const;
    bool HasAnyEpochType(const uint8_t* pKinds, int nCount) const;
    // The record of that kind nearest to t and less than 30 days away; the earlier on a tie.
    bool FindNearestEpoch(CTime32 t, uint8_t nKind, CMapEpoch& e) const;
    // Bounds of the fixes inside the query's period, grown by a tenth on every side.
    bool GetEpochBounds(const CGpsCondition& q, CMapRect& rc, CF2DRectF& rcGeo) const;
    // Appends the engine-off (parking) and engine-on (move) spans of ignition kind nKind (0:
    // the main ignition), names their places and gives every segment of a its fuel levels.
    void GetTrajSegments(uint8_t nKind, std::vector<CTrajSegment>& a, const std::vector<CRoverFuelLevelItem>& aFuels,
                         IMapLocator* pMap = nullptr, CGeoDict* pDict = nullptr);

    // Bounds of the fixes of the array; the zero rectangle when it holds none.
    static void GetEpochsRect(const std::vector<CMapEpoch>& a, CMapRect& rc);
    // The same fold continued over a[nFrom..] from rc (the bounds of a[0..nFrom)).
    static void ExtendEpochsRect(const std::vector<CMapEpoch>& a, size_t nFrom, CMapRect& rc);

    // Distance correction in percent, used by the segmentation.
    double m_dPercent = 0;
    // Bounds of the positioned records: recent, history, and both (the union, or what it was
    // while one of them is empty).
    CMapRect m_rcRecent;
    CMapRect m_rcHistory;
    CMapRect m_rcBounds;
    std::vector<CMapEpoch> m_aRecent;   // newest first
    std::vector<CMapEpoch> m_aHistory;  // in the order loaded (ascending time)
    std::vector<CRoverFuelLevelItem> m_aFuel;
    std::vector<CTrajSegment> m_aSegments;
    std::vector<CUnreadDay> m_aUnreadDays;  // ascending; emptied with the history
    // The refuels and drains of the loaded history (FuelFilters::HistoryFuelBreaks), found once
    // for the movement list, the printed page and the fuel chart; dropped by every change of the
    // history made through the track, and not taken over by a copy.
    mutable std::shared_ptr<CKeptFuelBreaks> m_pKeptFuel;

private:
    // Marks the segment list as emptied or rebuilt (a new version, see GetSegmentsVersion).
    void SegmentsReplaced();
    // The figures of a piece of whole cut at a lost part, from its own records
    // [nEpoch0, nEpoch1] and its times: run, speeds, the cut ends' points, centre, odometer and
    // the cut ends' fuel levels (from aLevels).
    void TakeOwnFigures(CTrajSegment& piece, const CTrajSegment& whole, bool bStartCut, bool bEndCut,
                        const std::vector<CRoverFuelLevelItem>& aLevels) const;
    void Changed(int nChanges) const;

    int m_nMaxGapMinutes;
    uint32_t m_nSegmentsVersion = 0;
    IRoverTrackView* m_pView = nullptr;
    IPointGeocoder* m_pGeocoder = nullptr;
    // The query whose segments are being built: each segment gets it as soon as it is made.
    CGpsNode* m_pSegmentParent = nullptr;
};
