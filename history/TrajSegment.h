#pragma once
// One move, stop, parking or span without power of a vehicle's history. A tree node too (the
// segments of a loaded history are listed under their query), but mostly a value held in
// arrays by the map objects, reports and automation objects.

#include "core/F2DPoint.h"
#include "core/Time32.h"
#include "history/GpsNode.h"
#include "history/RoverMapDataItem.h"

#include <QPoint>
#include <QString>
#include <cstdint>
#include <vector>

class CTrajSegment : public CGpsNode
{
public:
    enum SegmentType : int32_t { TS_STOP = 0, TS_MOVE = 1, TS_PARKING = 2, TS_NOPOWER = 3 };

    CTrajSegment();
    // A built segment (run in km, correction in percent); computes its speeds and kind.
    CTrajSegment(double dRun, double dCorrection, CTime32 t0, CTime32 t1, int32_t nFirst, int32_t nLast,
                 const CF2DPoint& pt0, const CF2DPoint& pt1, const QPoint& ptMapStart, const QPoint& ptMapEnd);
    CTrajSegment(const CTrajSegment& other);
    // As the copy, the place's text taken over: a growing list moves its segments.
    CTrajSegment(CTrajSegment&& other) noexcept;
    // Made again in place as the constructor of a built segment makes it, with the straight-line
    // distance from end to start measured already (metres, with the correction, as CalcSpeeds
    // measures it): for a segment that nothing changed since it was made (the fields that
    // constructor leaves alone stay as they are), so that a segment of every window need not be
    // made and dropped.
    void Rebuild(double dRun, double dCorrection, CTime32 t0, CTime32 t1, int32_t nFirst, int32_t nLast,
                 const CF2DPoint& pt0, const CF2DPoint& pt1, const QPoint& ptMapStart, const QPoint& ptMapEnd,
                 double dLineMetres);
    // Copies every field, the node's kind, parent and check state; the change flags stay.
    CTrajSegment& operator=(const CTrajSegment& other);
    CTrajSegment& operator=(CTrajSegment&& other) noexcept;

    QString GetName() const override;
    // The same with the local times taken from clock (for the names of many segments).
    QString GetName(CLocalClock& clock) const;
    // Writes the state into the segment's own check state.
    void SetCheck(int nCheck) override;
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int nIndex) const override;
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    bool IsSame(const CGpsNode*) const override { return false; }

    // Straight-line run and speeds, then the kind; returns the kind.
    int32_t CalcSpeeds();
    // The same from a straight-line distance already measured (metres, with the correction).
    int32_t CalcSpeeds(double dLineMetres);
    // The kind from the duration and the two speeds.
    void Classify()
    {
        const double d = double(Duration());
        if (d < 1)
        {
            eType = TS_STOP;
            return;
        }
        const double dMoveLimit = d > 300 ? 1.3 : 5.0;
        if (IsSlow())
            eType = d > 60 ? TS_PARKING : TS_STOP;
        else
            eType = dAvgVel >= dMoveLimit ? TS_MOVE : TS_STOP;  // NaN compares false: a stop
    }
    // Either segment is a stop, or both have the same kind.
    bool CanJoin(const CTrajSegment& other) const
    {
        return eType == TS_STOP || other.eType == TS_STOP || eType == other.eType;
    }
    // Slow enough to be a parking, whatever its length.
    bool IsSlow() const
    {
        const double dLineLimit = Duration() > 300 ? 1.0 : 2.0;
        const double dPathLimit = 5.0;
        return dAvgVel < dLineLimit && dPathVel < dPathLimit;
    }
    // Extends this segment over the following one.
    void Join(const CTrajSegment& g);
    // Moves the end (record, time, place, count) onto the start of the next segment, onto the
    // end of another, or the start onto the end of the previous segment.
    void EndAtStartOf(const CTrajSegment& next);
    // A missing fuel level takes the other one, with its time.
    void CompleteFuelLevels();
    void EndAtEndOf(const CTrajSegment& other);
    void StartAtEndOf(const CTrajSegment& prev);
    // The map object's tooltip text.
    QString GetDescription(bool bMultiLine, bool bFullDate) const;
    // The end fuel level (and the next segment's start level) from the last sample in
    // [from, to]; nothing changes when no sample lies there.
    void SetFuelLevels(const std::vector<CRoverFuelLevelItem>& samples, CTime32 from, CTime32 to, CTrajSegment* pNext);

    int32_t Duration() const { return tTime1.GetTime() - tTime0.GetTime(); }
    CF2DPoint Start() const { return CF2DPoint(lon0, lat0); }
    CF2DPoint End() const { return CF2DPoint(lon1, lat1); }
    CF2DPoint Avg() const { return CF2DPoint(lonAvg, latAvg); }

    int32_t m_nSegCheck = 1;  // the segment's own check state, in the place of a node's id
    int32_t nID = 0;          // 1-based number in its list when appended; 0 while in none
    int32_t eType = TS_STOP;
    CTime32 tTime0;
    CTime32 tTime1;
    int32_t nEpoch0 = -1;     // first and last record in the array it was cut from
    int32_t nEpoch1 = -1;
    int32_t nCount = 0;       // nEpoch1 - nEpoch0 + 1
    double lon0 = 0, lat0 = 0;
    double lon1 = 0, lat1 = 0;
    double dTotRun = 0;       // path length, km
    double dAvgRun = 0;       // straight-line distance start to end, km
    double dAvgVel = 0;       // straight-line speed, km/h
    double dPathVel = 0;      // path speed, km/h
    QString strGeoName;       // the place
    QPoint ptMap0;
    QPoint ptMap1;
    QPoint ptMapAvg;          // where the place is looked up
    double lonAvg = 0, latAvg = 0;
    double dCorPerc = 0;      // run correction in percent
    int32_t nMark = 1;        // 1 when built; kept for the map objects
    double dOdo0;             // odometer readings in km, NaN when none
    double dOdo1;
    int32_t nFuel0 = -1;      // fuel levels, -1 when none
    int32_t nFuel1 = -1;
    CTime32 tFuel0;           // their times, 0 when none
    CTime32 tFuel1;

private:
    // Every field of the assignments but the place's text.
    void AssignFields(const CTrajSegment& other) noexcept;
};
