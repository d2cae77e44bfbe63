#pragma once
// Results and parameters of the period questions asked of a vehicle's stored history: speeding
// periods, visits of a control point or area, and the search for trajectory breaks.

#include "core/F2DPoint.h"
#include "core/SheetWriter.h"
#include "core/Time32.h"
#include "history/GpsCondition.h"

#include <QPoint>
#include <QString>
#include <cstdint>

class CGpsRoverInfo;

// States of a speeding period or a visit: the start is known, then also the end.
enum : int32_t { PERIOD_OPEN = 1, PERIOD_CLOSED = 3 };

// One period in which a vehicle drove faster than the limit.
class CGpsSpeedLimitExceeding
{
public:
    int32_t nState = 0;
    CGpsRoverInfo* pRover = nullptr;  // not owned
    // tStart: the first record above the limit; span: seconds until the first one at or below.
    CTimeInterval interval;
    double dLimit = 0;   // km/h
    double dMaxVel = 0;  // km/h
    float ptMax[2] = {0, 0};  // longitude, latitude of the fastest record
    QPoint ptMapMax;
    CTime32 tMax;
    QString strPlace;    // of the fastest record; empty until the period closes
};

// One stay of a vehicle inside a control point or area.
class CGpsRoverVisit
{
public:
    int32_t nState = 0;  // bit 1: entry known, bit 2: exit known
    CGpsRoverInfo* pRover = nullptr;  // not owned
    CTimeInterval interval;           // tStart: entry; span: seconds inside
    // The control by id: the control may be deleted while the caller keeps the visits.
    int32_t nControlId = 0;
};

// Parameters of the trajectory break search.
class CTrajBreakParams
{
public:
    // Now to now + 86,400 s, all time, short report.
    CTrajBreakParams();

    bool bShort = true;         // one summary row per file instead of one row per break
    double dMaxVel = 300.0;     // km/h, the highest plausible speed between two fixes
    double dMinDuration = 10.0; // minutes, the shortest gap whose mean speed is examined
    double dMeanVel = 30.0;     // km/h, the mean speed above which such a gap is reported
    bool bAllTime = true;       // ignore tFrom and tTo
    CTime32 tFrom;
    CTime32 tTo;
};
