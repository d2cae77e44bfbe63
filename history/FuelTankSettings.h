#pragma once
// Fuel-annotated loading of one data or archive file: the samples of one fuel channel and the
// refuels and drains of a period, with the vehicle's tank settings. UI thread only.

#include "core/Time32.h"
#include "history/FuelBreak.h"
#include "history/GpsRoverFile.h"
#include "history/RoverMapDataItem.h"

#include <cstdint>
#include <vector>

// The vehicle's fuel settings that the loading reads; the tank volume may grow.
struct CFuelTankSettings
{
    uint16_t wMinFilPerc = 50;    // minimum refuel, tenths of a percent of the tank
    uint16_t wMinDisPerc = 170;   // minimum drain, tenths of a percent of the tank
    int16_t nTankVolume = 0;      // litres
    bool bTankVolumeAuto = true;  // the tank holds at least the highest level seen
    bool bDetectDisOnStop = true;
    bool bRoundFills = true;
    uint16_t wRoundFillsUpTo = 5; // litres

    // Litres: the setting times the tank volume, a whole product, over 1000.
    double MinFill() const { return double(int32_t(wMinFilPerc) * nTankVolume) / 1000; }
    double MinDrain() const { return double(int32_t(wMinDisPerc) * nTankVolume) / 1000; }
    // With the automatic volume, a level above the volume that the sample before also reached
    // becomes the volume; the 16-bit "no reading" value 0xFFFF never does (and breaks the
    // run), and the volume stays within 32767 litres.
    void SeeLevel(uint16_t wLevel);

    int32_t nPrevLevel = -1;  // the sample before, while levels are being seen
};

namespace FuelFilters {

// A fuel channel's samples of a day block: channel 0 or 1 the stored samples when the block has
// any, else the records of ET_FUEL1; channel 2 to 5 the records of ET_FUEL2 .. ET_FUEL5.
// Replaces the content of samples.
void GetBlockFuelSamples(const CGpsRoverFile::CCachedData& block, std::vector<CRoverFuelLevelItem>& samples,
                         int nChannel);

// Gathers the file's samples of the channel and its records in [tFrom, tFrom + nLength] day by
// day, fits them and appends the detected refuels and drains to breaks (the breaks of earlier
// files stay), then the samples to *pSamples when given. The tank volume may grow (see
// CFuelTankSettings). A null file does nothing. Blocks loaded for the walk are dropped again;
// the keep-loaded flag of every loaded block is cleared at the end.
void LoadFileFuel(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, int nChannel, CFuelTankSettings& tank,
                  CFuelBreaks& breaks, std::vector<CRoverFuelLevelItem>* pSamples);

} // namespace FuelFilters
