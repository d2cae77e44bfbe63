#pragma once
// The events report: when the trackers of several vehicles lost or regained power, lost or
// regained their position and when the ignition went on or off, with the places, over one
// period, in one workbook shown to the user. Each vehicle's map object serves as scratch for its
// history; what a vehicle showed before is shown again and the geocoding mode is restored on
// every way out. UI thread only.

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class CGeocoder;
class CGpsCondition;
class CGpsDlg;
class CGpsRoverInfo;
struct CMapEpoch;

// The event groups a caller chooses.
enum : int {
    EVENTS_POWER = 1,     // power off and on
    EVENTS_TRACKING = 2,  // position lost and found
    EVENTS_IGNITION = 4,  // ignition on and off
};

// The clock that spaces the event pumps of a vehicle's scan: it pumps at its first record and
// then whenever this clock has moved on by the pump interval.
using EventsPumpClock = std::function<std::chrono::steady_clock::time_point()>;

struct CEventsReportHooks
{
    CGeocoder* pGeocoder = nullptr;  // null: the application's
    EventsPumpClock fnPumpClock;     // null: the steady clock
};

// Vehicles in the caller's order; an empty list does nothing. A vehicle without a tree item is
// passed over. A cancel leaves the rows made so far in the workbook, which is still shown.
void ReportEvents(CGpsDlg& dlg, const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query, int nEvents,
                  const CEventsReportHooks& hooks = {});

// The index of the nearest fix (a record of kind ET_OK with its longitude and latitude both
// non-zero; the place a positionless record carries does not count) strictly before nIndex
// (bBackward) or strictly after it; -1 when there is none.
int FindPositionedEpoch(const std::vector<CMapEpoch>& aEpochs, int nIndex, bool bBackward);

// The time from a place to an event: "1 дн. 1 час.", "1 час. 1 мин", "0 мин".
QString FormatEventElapsed(int64_t nSeconds);
