#pragma once
// The rows of a vehicle's trips and stops over a history query with their fuel figures, as the
// report pane's movement list and the printed page show them. Both take their rows here; they
// differ in three documented ways, chosen by the style: the start a row shows, the window in
// which a refuel counts for a row, and whether spans without power count as stops in the total.
// It works on the map object's own segments (levels are completed in them). UI thread only.

#include "core/F2DPoint.h"
#include "core/Time32.h"
#include "history/UnreadDay.h"

#include <QString>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class CGpsCondition;
class CGpsRoverInfo;
struct CKeptFuelBreaks;
class CRoverTrack;
class CTrajSegment;

enum class ERoverRunStyle
{
    List,  // the pane's list: gapless shown starts, refuels from the shown start, power-off out of the stop total
    Page,  // the printed page: the segment's own start everywhere, power-off counted as a stop
};

struct CRoverRunRow
{
    size_t nSegment = 0;   // index in the track's segments
    CTime32 tShown;        // the start the row shows
    double dFills = 0;     // litres
    double dDrains = 0;
};

struct CRoverRunTotals
{
    int64_t nMoveSeconds = 0;
    int64_t nStopSeconds = 0;
    CTime32 tFirst;        // earliest segment start (0 without rows)
    CTime32 tLast;         // latest end
    double dRun = 0;       // km of the trips
    int nFuel0 = -1;       // first known start level
    int nFuel1 = -1;       // last known end level
    double dFills = 0;
    double dDrains = 0;
    // The levels' fall within the stretches of rows between days that could not be read:
    // first start level - last end level of each stretch, summed; the change across such a
    // day is nobody's consumption. NaN while no stretch knows both levels.
    double dLevelFall = std::numeric_limits<double>::quiet_NaN();
};

class CRoverRunRows
{
public:
    // The refuels and drains of the vehicle's fuel samples when the vehicle detects them (the
    // history's fuel pipeline, FuelTankSettings.h, as the track keeps them with the samples'
    // levels; the vehicle's record stays as it is), their levels put into the track's segments.
    // Without detection both series stay empty.
    void DetectFuel(const CGpsRoverInfo& rover, CRoverTrack& track);

    // The rows of the given segments (indexes into the track's segments, in row order) and the
    // totals. A segment that knows one fuel level only gets it for both.
    void Build(CRoverTrack& track, const std::vector<size_t>& aSegments, ERoverRunStyle eStyle);

    // The segments of the track whose start lies inside the query's period, in array order.
    static std::vector<size_t> SegmentsInPeriod(const CRoverTrack& track, const CGpsCondition& query);
    // The days of the track that could not be read whole and touch the query's period,
    // ascending.
    static std::vector<CUnreadDay> UnreadDaysInPeriod(const CRoverTrack& track, const CGpsCondition& query);

    std::vector<CRoverRunRow> m_aRows;
    CRoverRunTotals m_totals;

    // Refuels at their start, drains at their end (litres as y), with their durations.
    std::vector<CF2DPoint> m_aFills, m_aDrains;
    std::vector<double> m_aFillDurations, m_aDrainDurations;

private:
    // The breaks and the levels they were found over; an event that runs past its row takes the
    // row's end level from those levels.
    std::shared_ptr<const CKeptFuelBreaks> m_pFuel;
};

// The note that stands for a day whose stored data could not be read whole, wherever a period
// is shown, with the date of the day: "данные за DD.MM.YYYY не прочитаны", or "данные за
// DD.MM.YYYY прочитаны не полностью" when what was read before the damage is shown.
QString UnreadDayText(const CUnreadDay& day);
// Walks rows in time order and the unread days among them: fnNote(day) is called for each
// day before the first row that starts at or after its lost part, the rest after the last row.
template <class Rows, class StartOf, class Row, class Note>
void InterleaveUnreadDays(const Rows& rows, const std::vector<CUnreadDay>& aDays, StartOf startOf, Row fnRow,
                          Note fnNote)
{
    size_t d = 0;
    for (const auto& row : rows)
    {
        while (d < aDays.size() && !(startOf(row) < aDays[d].LostFrom()))
            fnNote(aDays[d++]);
        fnRow(row);
    }
    while (d < aDays.size())
        fnNote(aDays[d++]);
}

// A duration: "%H:%M:%S" below a day, "%D %H:%M:%S" from a day on.
QString FormatRunDuration(int64_t nSeconds);
// Start fuel - end fuel + refuels - drains, "%.0f"; empty unless both levels are known.
QString FormatConsumption(int nFuel0, int nFuel1, double dFills, double dDrains);
// The totals' consumption: the levels' fall within the stretches + refuels - drains, "%.0f";
// empty unless a stretch knows both levels.
QString FormatConsumption(const CRoverRunTotals& t);
// "%i", empty for a missing level (-1).
QString FormatLevel(int nLevel);
// "%.0f", empty for 0.
QString FormatLitres(double d);
