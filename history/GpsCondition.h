#pragma once
// History queries: a period of one vehicle's history, as fixed times or as a period that moves
// with the calendar; the query's totals node; and the period record the loading unites.

#include "core/Time32.h"
#include "history/GpsNode.h"
#include "history/UnreadDay.h"

#include <cstdint>
#include <vector>

class CTrajSegment;
struct CEpochFullData;

// Run and time under way of the trips of a query's loaded history.
class CTrajTotal : public CGpsNode
{
public:
    CTrajTotal();

    void Reset();

    QString GetName() const override;
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int nIndex) const override;
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    bool IsSame(const CGpsNode*) const override { return false; }

    double dRunMove = 0;    // km
    int32_t nTimeMove = 0;  // s
    double dRunPark = 0;    // km
    int32_t nTimePark = 0;  // s
};

// A period: tStart and a length; it ends at tStart + span, inclusive. The length is kept in
// 64 bits: the default reaches beyond the last 32-bit time, and ends are clamped to it.
class CTimeInterval
{
public:
    // 2006-01-01 00:00:00 local time, 25000 days.
    CTimeInterval();
    CTimeInterval(CTime32 tStart, int64_t nSpan) : tStart(tStart), span(nSpan) {}

    int64_t End64() const { return int64_t(tStart.GetTime()) + span; }
    // The end, clamped to the last CTime32.
    CTime32 GetEnd() const;
    // The two periods overlap or lie within one second of each other.
    bool Touches(const CTimeInterval& other) const;
    // Grows this period over the other.
    void Union(const CTimeInterval& other);

    CTime32 tStart;
    int64_t span;
};

class CGpsCondition : public CGpsNode
{
public:
    static constexpr uint32_t c_dwSchema = 3;

    CGpsCondition();
    // Copies parent, check state, id, both period forms, the form flag, run and fuel fields;
    // the total starts at zero.
    CGpsCondition(const CGpsCondition& other);
    // The same, with the total.
    CGpsCondition& operator=(const CGpsCondition& other);

    // Today 00:00:00 to 23:59:59, relative.
    void SetDefaultInterval();
    // Makes the two period forms agree; the master is the relative one when bRelative is set.
    void UpdateInterval();
    // Both resolve to the same start and end today.
    bool IsSameInterval(const CGpsCondition& other) const;

    QString GetName() const override;
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    // Marks both queries merged and changes nothing else.
    int Merge(CGpsNode* pCopy, IGpsNodeDb* pDb) override;
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int nIndex) const override;
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    bool IsSame(const CGpsNode* pOther) const override;
    // Reads schemas 0 to 2 (six values) and 3 or later (a length and a blob); a read query
    // comes back unticked with no run and no fuel values.
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    // Today's date at 23:59:59 local time, which the relative form counts back from.
    static CTime32 RelativeBase();
    // The relative form of a time and back: whole calendar days before today (as many local
    // midnights, whatever their length) times 86400, plus the seconds from the time of day to
    // 23:59:59. So a stored "yesterday" stays yesterday 00:00:00 to 23:59:59 across a clock
    // change, and the day count reads as nBack / 86400. Every page that edits a relative
    // period goes through this pair.
    static CTime32 FromBack(int32_t nBack);
    static int32_t ToBack(CTime32 t);

    // Puts a period into an array sorted by start and free of touching neighbours, uniting it
    // with the first element it touches.
    static void AddInterval(std::vector<CTimeInterval>& aIntervals, const CTimeInterval& interval);

    // Segmentation of a run of stored records in time order.
    // Appends the elementary segments of records [nFirst, nEnd): windows of three fixes (the
    // records without position between them do not count), cut where the vehicle jumped,
    // paused longer than nMaxGapMin minutes or switched its ignition off. nStopMin and nGapMin
    // are not used.
    static void CutSegments(std::vector<CTrajSegment>& aSegments, const CEpochFullData* pEpochs, int nFirst, int nEnd,
                            double dCorPerc, int nStopMin, int nGapMin, int nMaxGapMin);
    // Joins short parkings into what follows and neighbouring trips and parkings, pass after
    // pass until none joins.
    static void JoinSegments(std::vector<CTrajSegment>& aSegments, int nStopMin, int nGapMin);
    // Closes gaps of four minutes or more next to a stop or parking (which then spans the gap)
    // or between two trips (a stop is put in) where the vehicle stayed within c_nMaxStopDist.
    static void CloseGaps(std::vector<CTrajSegment>& aSegments, double dCorPerc);
    // The moves, stops, parkings and spans without power of the records: split at power-on
    // records, short parkings and neighbouring trips joined, gaps next to stops closed.
    static void BuildSegments(std::vector<CTrajSegment>& aSegments, const CEpochFullData* pEpochs, int nCount,
                              double dCorPerc, int nStopMin, int nGapMin, int nMaxGapMin);
    // Segments the records and adds the run of their moves, in metres, to dRun; one debug line
    // per segment.
    void DetectSegments(const CEpochFullData* pEpochs, int nCount, double dCorPerc, int nStopMin, int nGapMin,
                        int nMaxGapMin);

    static constexpr int c_nMaxStopDist = 2000;  // metres: a gap next to a stop shorter than this is closed

    uint32_t m_nID = 0;
    CTime32 tFrom;
    CTime32 tTo;           // inclusive
    int32_t nFromBack = 0; // days and seconds before today 23:59:59, see ToBack
    int32_t nToBack = 0;
    int32_t bRelative = 1;
    double dRun = 0;       // metres
    CTrajTotal trajTotal;
    int32_t nFuelStart = -1;
    int32_t nFuelEnd = -1;
    int32_t nRefuelled = -1;
    int32_t nDrained = -1;
    // Days of the period whose stored block could not be read whole (ascending, each once), as
    // the run computation met them; a result like dRun, not stored.
    std::vector<CUnreadDay> aUnreadDays;
    void NoteUnreadDay(const CUnreadDay& day);

private:
    void CopyFields(const CGpsCondition& other);
};
