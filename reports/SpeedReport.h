#pragma once
// The speed-exceeding report: every stretch in which a chosen vehicle drove faster than its
// limit over a period, with its start, length, place and highest speed, in a workbook shown to
// the user. UI thread only.

#include <memory>
#include <vector>

class CGpsCondition;
class CGpsRoverInfo;
class CGpsSpeedLimitExceeding;
class CXLEzAutomation;
class IInetGeocoder;

// The stretches of every vehicle in order, each vehicle's in time order. The limit is the
// vehicle's own when bUseRoverLimits is set and it has one, else dSpeedLimit (km/h). Places
// come from the vehicle's map model, else the internet geocoder (null: none).
std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> DetectSpeedExceeding(const std::vector<CGpsRoverInfo*>& aRovers,
                                                                           const CGpsCondition& query,
                                                                           bool bUseRoverLimits, double dSpeedLimit,
                                                                           IInetGeocoder* pGeocoder = nullptr);

// The report's sheet on the current sheet of xl.
void WriteSpeedExceedingSheet(CXLEzAutomation& xl, const CGpsCondition& query,
                              const std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>>& aStretches);

// The whole report, shown to the user.
void ReportSpeedExceeding(const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query,
                          bool bUseRoverLimits, double dSpeedLimit, IInetGeocoder* pGeocoder = nullptr);
