#pragma once
// The vehicle workbook: fuel control of one vehicle over a history query (route table, main
// consumption, further engines and consumption channels, engine hours) on its first sheet, and
// the temperature and crane-boom sheets when the vehicle has those sensors. It reads the
// history the vehicle's map object shows; it loads nothing itself. UI thread only.

#include "core/Time32.h"
#include "history/RoverMapDataItem.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class CGpsCondition;
class CGpsRoverInfo;
class CRoverTrack;
class CTrajSegment;
class CXLEzAutomation;
class IPointGeocoder;
class IProgress;

// One engine-hours line: the ignition channel (30 the main engine, 31 to 39 further ones), whether
// it had an ignition-on interval, and the ignition-on seconds.
struct CIgnHours
{
    uint8_t nType = 0;
    uint8_t bPresent = 0;
    uint32_t dwTotal = 0;

    // Sets the channel and sums the ignition-on (kind 1) intervals.
    void FromSegments(uint8_t nChannel, const std::vector<CTrajSegment>& aSegments);
    // "главного двигателя" / "главный двигатель", "двигателя %i" / "двигатель %i".
    QString GetEngineName(bool bGenitive) const;
    // Whole hours plus whole minutes / 60 (seconds dropped).
    double Hours() const;
};
using CIgnHoursList = std::vector<CIgnHours>;

class CRoverReport
{
public:
    // Builds the workbook of the vehicle over the query from its loaded history. Visible: the
    // workbook is shown when done (and when cancelled); otherwise it is dropped after a save.
    // With a file name it is saved there. True when built (and saved), and also when cancelled
    // through the progress; false without map object, without spreadsheet or when the save
    // failed (the user has been told).
    bool BuildWorkbook(CGpsRoverInfo& rover, const CGpsCondition& query, bool bVisible, const QString* pFileName,
                       IProgress* pProgress);

    // The sections of the first sheet, written from row nRow on; each leaves nRow four rows
    // below its totals row.
    // Trips and stops with fuel, refuels, drains and rates; appends the main engine's hours.
    // A cancel through the progress ends it before its next row, without totals.
    void WriteRouteTable(CXLEzAutomation& xl, const std::vector<CRoverFuelLevelItem>& aFuels, CRoverTrack& track,
                         CGpsRoverInfo& rover, const CGpsCondition& query, int& nRow, CIgnHoursList& aHours,
                         IProgress* pProgress);
    // The further engines (sensor codes 21 and up), each with its ignition intervals.
    void WriteEngineBlock(CXLEzAutomation& xl, CGpsRoverInfo& rover, CRoverTrack& track, const CGpsCondition& query,
                          int& nRow, CIgnHoursList& aHours);
    // Channel 25 alone with bFirstChannel, else every other consumption channel met.
    void WriteFuelConsumptionBlock(CXLEzAutomation& xl, bool bFirstChannel, CGpsRoverInfo& rover, CRoverTrack& track,
                                   const CGpsCondition& query, int& nRow);

    // The other sheets, into the current sheet from row nRow.
    void WriteTemperatureSheet(CXLEzAutomation& xl, int& nRow, const CRoverTrack& track, const CGpsCondition& query);
    void WriteCraneBoomSheet(CXLEzAutomation& xl, int& nRow, const CRoverTrack& track, const CGpsCondition& query);

    // The events report's rows of one vehicle from its loaded history (EventsReport.cpp): power
    // (bit 1), position loss (2) and ignition (4) events of the query's period, written from
    // nRow on; nRows receives the rows used. A cancel through the progress keeps the rows
    // written so far. bPowerOffInferred is set when a power-off had to be inferred. Places come
    // from the geocoder (null: the application's). False, writing nothing, without map object.
    // Without bFitColumns the caller fits columns 1 to 4 once after all vehicles. The scan pumps
    // the progress at its first record and then once per interval of fnPumpClock (null: the
    // steady clock).
    bool BuildEventsReport(bool& bPowerOffInferred, CGpsRoverInfo& rover, const CGpsCondition& query, int nEvents,
                           CXLEzAutomation& xl, int nRow, int& nRows, IProgress* pProgress,
                           IPointGeocoder* pGeocoder = nullptr, bool bFitColumns = true,
                           const std::function<std::chrono::steady_clock::time_point()>& fnPumpClock = {});

    // The engine-hours counter (kind 78) of the last record not later than t, in hours; dDefault
    // when there is none.
    static double EngineHoursAt(CTime32 t, const CRoverTrack& track, double dDefault);

private:
    // The row of a line a section wrote below its totals row (0: none), which the engine-hours
    // lines must not overwrite.
    int m_nTailRow = 0;
};
