#pragma once
// The control-point visits report: when each chosen vehicle came to and left each chosen
// control point or area over a period, and how long it stayed, in a workbook shown to the user.
// UI thread only.

#include "core/Time32.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CGpsDb;
class CGpsRoverInfo;
class CGpsRoverVisit;
class CXLEzAutomation;

// The fields of the report's parameter page.
struct CCtrlPtVisitsParams
{
    int nOutput = 0;    // 0: a workbook; anything else only detects the visits
    int nMinStay = 0;   // minutes; shorter closed visits are not listed
    CTime32 tFrom;
    CTime32 tTo;
    std::vector<CGpsRoverInfo*> aRovers;  // vehicles and personal trackers, in the order chosen
    std::vector<int32_t> aControlIds;     // control points and areas, in order
};

// The visits of the vehicles to the controls found in db: with one control vehicle by vehicle,
// with several each vehicle's visits across them by arrival (equal arrivals keep the order
// found). A control id that db does not know is passed over.
std::vector<std::unique_ptr<CGpsRoverVisit>> DetectVisits(const CCtrlPtVisitsParams& params, const CGpsDb& db);

// The report's sheet on the current sheet of xl.
void WriteVisitsSheet(CXLEzAutomation& xl, const CCtrlPtVisitsParams& params, const CGpsDb& db,
                      const std::vector<std::unique_ptr<CGpsRoverVisit>>& aVisits);

// The whole report: the visits, then, for output 0, the workbook shown to the user.
void ReportCtrlPtVisits(const CCtrlPtVisitsParams& params, const CGpsDb& db);
