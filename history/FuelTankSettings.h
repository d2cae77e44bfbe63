#pragma once
// The one fuel pipeline of the program: a vehicle's tank settings, the automatic tank volume,
// and the refuels and drains of a fuel series, for the fuel-annotated loading of the data and
// archive files, every report and the chart alike. A reader works on a copy of the vehicle's
// settings: what a period's samples raise is that reader's, never the vehicle's record.
// UI thread only.

#include "core/Time32.h"
#include "history/FuelBreak.h"
#include "history/FuelFilters.h"
#include "history/GpsRoverFile.h"
#include "history/RoverMapDataItem.h"
#include "history/UnreadDay.h"

#include <cstdint>
#include <vector>

class CGpsRoverInfo;
struct CMapEpoch;

// The settings of one tank that detection reads; the volume may grow on the copy.
struct CFuelTankSettings
{
    uint16_t wMinFilPerc = 50;    // minimum refuel, tenths of a percent of the tank
    uint16_t wMinDisPerc = 170;   // minimum drain, tenths of a percent of the tank
    int16_t nTankVolume = 0;      // litres
    bool bTankVolumeAuto = true;  // the tank holds at least the highest level seen
    bool bDetectDisOnStop = true;
    bool bRoundFills = true;
    uint16_t wRoundFillsUpTo = 5; // litres

    // The vehicle's main tank (nTank 0: the stored samples and ET_FUEL1) or its further tank
    // nTank (1 to 9: ET_FUEL2 ...) with that tank's own volume and automatic flag.
    static CFuelTankSettings Of(const CGpsRoverInfo& rover, int nTank = 0);

    // The volume the vehicle's record gives, litres (0: none). Only a tank whose volume is
    // known bounds its levels: one found from the data alone bounds nothing.
    int16_t nRecordVolume = 0;
    // The series reads the tank's level; a consumption total is no level and is taken as it is.
    bool bLevelSeries = true;

    // Litres: the setting times the tank volume, a whole product, over 1000.
    double MinFill() const { return double(int32_t(wMinFilPerc) * nTankVolume) / 1000; }
    double MinDrain() const { return double(int32_t(wMinDisPerc) * nTankVolume) / 1000; }
    // With the automatic volume, a level above the volume that the sample before also reached
    // becomes the volume; a reading off the sensor's scale (FuelFilters::IsOffScale) never
    // does (and breaks the run), and the volume stays within 32767 litres.
    void SeeLevel(uint32_t nLevel);
    // The highest level the tank can show, litres: a tenth (at least 10 l) above its volume;
    // 0 when its volume is not known.
    int32_t LevelCeiling() const;

    int32_t nPrevLevel = -1;  // the sample before, while levels are being seen

    bool operator==(const CFuelTankSettings&) const = default;
};

class CRoverTrack;

// The levels and the refuels and drains of a track's loaded history with one tank, each found
// when first asked, and what they were found over: the tank as given, and the history's arrays
// as they were.
struct CKeptFuelBreaks
{
    CFuelTankSettings tank;
    const void* pFuel = nullptr;
    size_t nFuel = 0;
    const void* pEpochs = nullptr;
    size_t nEpochs = 0;
    std::vector<CUnreadDay> aUnread;
    bool bLevels = false;
    std::vector<CRoverFuelLevelItem> aLevels;
    bool bBreaks = false;
    CFuelBreaks breaks;
};

namespace FuelFilters {

// A fuel channel's samples of a day block: channel 0 or 1 the stored samples when the block has
// any, else the records of ET_FUEL1; channel 2 to 5 the records of ET_FUEL2 .. ET_FUEL5.
// Replaces the content of samples.
void GetBlockFuelSamples(const CGpsRoverFile::CCachedData& block, std::vector<CRoverFuelLevelItem>& samples,
                         int nChannel);

// Raises the tank's volume over the series (SeeLevel), afresh behind every lost part of aUnread
// (ascending): levels on either side of data that could not be read are no two consecutive
// samples.
void SeeLevels(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread);

// The lost parts of days not read whole (ascending, so are their lost parts) met along a series
// in time order: two samples with a lost part between them are no two consecutive samples.
class CLostParts
{
public:
    // aUnread must outlive the object.
    explicit CLostParts(const std::vector<CUnreadDay>& aUnread) : m_aUnread(aUnread) {}
    // True when a lost part begins after tA and not after tB; tA never goes back between calls.
    bool Between(CTime32 tA, CTime32 tB);

private:
    const std::vector<CUnreadDay>& m_aUnread;
    size_t m_nNext = 0;  // the first lost part that may begin after tA
};

// The levels of a series of the tank, what every refuel, drain and consumption is reckoned
// from: the volume raised first (SeeLevels), then, stretch by stretch between the lost parts of
// aUnread, a reading that is no level takes the level before it (and is left out when the
// stretch has none yet). No level is a reading off the sensor's scale, one above the tank's
// LevelCeiling whose neighbours are not (two in a row are the tank's, as for its automatic
// volume), and one that leaves the level before it by more than the fit's tolerance while the
// next reading that may be a level goes back by more than it: a level the next sample does not
// confirm. A series that is no level (bLevelSeries clear) is taken as it is.
CFuelSeries Levels(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread);
std::vector<CRoverFuelLevelItem> LevelSamples(CFuelTankSettings& tank, const std::vector<CRoverFuelLevelItem>& samples,
                                              const std::vector<CUnreadDay>& aUnread);

// The refuels and drains of a series: its levels (Levels) fitted and searched stretch by
// stretch, cut at the lost parts of aUnread, so that nothing is booked to data that could not
// be read. The records (the same period) tell where the vehicle stood. The breaks are
// appended.
void DetectFuel(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CMapEpoch>& epochs,
                const std::vector<CUnreadDay>& aUnread, CFuelBreaks& breaks);

// The refuels and drains of the track's fuel samples with the tank (DetectFuel over the whole
// loaded history and its records, cut at its unread days): those kept with the track when they
// were found with the same tank over the same arrays, else found now and kept there. The load
// finds them with the history, so that the report pane takes them as they are.
const CFuelBreaks& HistoryFuelBreaks(const CRoverTrack& track, const CFuelTankSettings& tank);
// The levels of the track's fuel samples with the tank (LevelSamples over the whole loaded
// history, cut at its unread days), kept with the track as its refuels and drains are.
const std::vector<CRoverFuelLevelItem>& HistoryFuelLevels(const CRoverTrack& track, const CFuelTankSettings& tank);

// Gathers the file's samples of the channel and its records in [tFrom, tFrom + nLength] day by
// day and appends their refuels and drains (DetectFuel, cut at the file's days that could not
// be read whole) to breaks (the breaks of earlier files stay), then the samples to *pSamples
// when given. The tank's volume may grow. A null file does nothing. Blocks loaded for the walk
// are dropped again; the keep-loaded flag of every loaded block is cleared at the end.
void LoadFileFuel(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, int nChannel, CFuelTankSettings& tank,
                  CFuelBreaks& breaks, std::vector<CRoverFuelLevelItem>* pSamples);

} // namespace FuelFilters
