// Fuel-annotated loading of data files: the period's days and bounds, the fuel channels, the
// automatic tank volume, breaks and samples collected across files, the cache, and a day of a
// daylight-saving change.

#include "FuelTestSupport.h"
#include "support/RoverTestSupport.h"

#include "core/DumpContext.h"
#include "core/QelFile.h"
#include "history/FuelTankSettings.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"

#include <map>

using namespace fixture;
using namespace FuelFilters;

namespace {

// A data file of one vehicle built from the format's tables: 400 calendar days, day 200 being
// the day of now.
class FuelFile
{
public:
    FuelFile(int32_t id, int32_t now) : m_now(now)
    {
        m_file.id = id;
        m_file.entries = CalendarSlots(now, 200, 400);
    }

    FuelFile& Fuel(int32_t t, uint16_t level)
    {
        Day(t).fuels.push_back({t, level});
        return *this;
    }
    FuelFile& Fix(int32_t t, double kmh)
    {
        Day(t).recs.push_back({t, Pack(55, 45.0), Pack(37, 30.0), 100, 200, uint16_t(std::lround(kmh / 1.852 * 100)), 0});
        return *this;
    }
    FuelFile& Event(int32_t t, uint8_t kind, uint16_t value)
    {
        Day(t).recs.push_back({t, 0, kind, 0, 0, value, 0});
        return *this;
    }

    void WriteTo(const QString& path)
    {
        int32_t first = m_now, firstFuel = m_now;
        for (auto& [slot, day] : m_days)
        {
            m_file.entries[size_t(slot)].block = Block(2, day.recs, day.fuels);
            for (const Rec& r : day.recs)
                first = std::min(first, r.t);
            for (const fixture::Fuel& f : day.fuels)
                firstFuel = std::min(firstFuel, f.t);
        }
        m_file.tFirst = first;
        m_file.tLast = m_now;
        m_file.tFirstFuel = firstFuel;
        m_file.tLastFuel = m_now;
        WriteFileBytes(path, Write(m_file));
    }

private:
    struct DayData
    {
        std::vector<Rec> recs;
        std::vector<fixture::Fuel> fuels;
    };

    DayData& Day(int32_t t)
    {
        for (size_t i = 0; i < m_file.entries.size(); ++i)
            if (m_file.entries[i].t0 <= t && t < m_file.entries[i].t1)
                return m_days[int(i)];
        throw std::out_of_range("time outside the file's days");
    }

    int32_t m_now;
    File m_file;
    std::map<int, DayData> m_days;
};

CFuelTankSettings Tank(int16_t volume, bool bAuto)
{
    CFuelTankSettings tank;
    tank.nTankVolume = volume;
    tank.bTankVolumeAuto = bAuto;
    tank.bRoundFills = false;
    tank.bDetectDisOnStop = false;
    return tank;
}

std::vector<int32_t> Times(const std::vector<CRoverFuelLevelItem>& samples)
{
    std::vector<int32_t> out;
    for (const auto& s : samples)
        out.push_back(int32_t(s.t));
    return out;
}

class FuelLoadTest : public RoverTest
{
protected:
    // Opens the data file of an id.
    std::unique_ptr<CGpsRoverFile> Open(int32_t id)
    {
        auto f = std::make_unique<CGpsRoverFile>(Dir(), id, false);
        EXPECT_TRUE(f->Open());
        return f;
    }
};

} // namespace

TEST_F(FuelLoadTest, PeriodIncludesItsEndAndVisitsEachDay)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    FuelFile(1, now)
        .Fuel(LocalTime(2024, 3, 14, 9, 59, 59), 10)
        .Fuel(LocalTime(2024, 3, 14, 10), 11)
        .Fuel(LocalTime(2024, 3, 14, 10, 30), 12)
        .Fuel(LocalTime(2024, 3, 14, 11), 13)
        .Fuel(LocalTime(2024, 3, 14, 11, 0, 1), 14)
        .Fuel(LocalTime(2024, 3, 14, 22, 30), 15)
        .Fuel(LocalTime(2024, 3, 15, 1, 30), 16)
        .Fuel(LocalTime(2024, 3, 15, 2, 30), 17)
        .WriteTo(FilePath(1));
    auto file = Open(1);
    CFuelTankSettings tank = Tank(100, false);
    CFuelBreaks breaks;

    std::vector<CRoverFuelLevelItem> samples;
    LoadFileFuel(file.get(), CTime32(LocalTime(2024, 3, 14, 10)), 3600, 0, tank, breaks, &samples);
    EXPECT_EQ(Times(samples), (std::vector<int32_t>{LocalTime(2024, 3, 14, 10), LocalTime(2024, 3, 14, 10, 30),
                                                    LocalTime(2024, 3, 14, 11)}));

    samples.clear();
    LoadFileFuel(file.get(), CTime32(LocalTime(2024, 3, 14, 22)), 4 * 3600, 0, tank, breaks, &samples);
    EXPECT_EQ(Times(samples), (std::vector<int32_t>{LocalTime(2024, 3, 14, 22, 30), LocalTime(2024, 3, 15, 1, 30)}));
    EXPECT_TRUE(breaks.empty());
}

TEST_F(FuelLoadTest, BreaksAndSamplesCollectAcrossFiles)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const int32_t day1 = LocalTime(2024, 3, 13, 8), day2 = LocalTime(2024, 3, 14, 8);
    // The older file holds a refuel of 40 litres, the newer one a drain of 30 litres.
    FuelFile older(1, now), newer(2, now);
    for (int i = 0; i < 10; ++i)
    {
        older.Fuel(day1 + 60 * i, uint16_t(i < 5 ? 20 : 60));
        newer.Fuel(day2 + 60 * i, uint16_t(i < 5 ? 70 : 40));
    }
    older.WriteTo(FilePath(1));
    newer.WriteTo(FilePath(2));
    auto f1 = Open(1), f2 = Open(2);

    CFuelTankSettings tank = Tank(100, false);
    const CFuelBreak earlier{CTime32(5), CTime32(6), 7, 8};
    CFuelBreaks breaks{earlier};
    std::vector<CRoverFuelLevelItem> samples{{1, 2}};
    LoadFileFuel(f1.get(), CTime32(day1 - 3600), 86400, 0, tank, breaks, &samples);
    LoadFileFuel(f2.get(), CTime32(day2 - 3600), 86400, 0, tank, breaks, &samples);
    LoadFileFuel(nullptr, CTime32(day2 - 3600), 86400, 0, tank, breaks, &samples);

    EXPECT_EQ(breaks, (CFuelBreaks{earlier, CFuelBreak{CTime32(day1 + 240), CTime32(day1 + 300), 40, 20},
                                   CFuelBreak{CTime32(day2 + 240), CTime32(day2 + 300), -30, 40}}));
    ASSERT_EQ(samples.size(), 21u);
    // The items are packed: their fields are compared as copies, a reference to one may be
    // misaligned.
    EXPECT_EQ(uint32_t(samples[1].t), uint32_t(day1));
    EXPECT_EQ(uint32_t(samples[20].t), uint32_t(day2 + 540));
    EXPECT_EQ(samples[20].wLevel, 40);

    // Without an out array only the breaks grow.
    LoadFileFuel(f1.get(), CTime32(day1 - 3600), 86400, 0, tank, breaks, nullptr);
    EXPECT_EQ(breaks.size(), 4u);
}

TEST_F(FuelLoadTest, RecordsWithoutSamplesGiveNothing)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const int32_t t = LocalTime(2024, 3, 14, 8);
    FuelFile(1, now).Fix(t, 40).Event(t + 60, ET_FUEL2, 50).Event(t + 120, ET_FUEL2, 10).Fix(t + 180, 0).WriteTo(FilePath(1));
    auto file = Open(1);
    CFuelTankSettings tank = Tank(100, false);
    CFuelBreaks breaks;
    std::vector<CRoverFuelLevelItem> samples;
    LoadFileFuel(file.get(), CTime32(t - 60), 3600, 0, tank, breaks, &samples);
    EXPECT_TRUE(breaks.empty());
    EXPECT_TRUE(samples.empty());
    // Channel 2 reads those records.
    LoadFileFuel(file.get(), CTime32(t - 60), 3600, 2, tank, breaks, &samples);
    EXPECT_EQ(Times(samples), (std::vector<int32_t>{t + 60, t + 120}));
    EXPECT_EQ(breaks, (CFuelBreaks{CFuelBreak{CTime32(t + 60), CTime32(t + 120), -40, 10}}));
}

TEST_F(FuelLoadTest, AutomaticTankVolumeComesBeforeTheThresholds)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const int32_t t = LocalTime(2024, 3, 14, 8);
    // The highest level is 87 l; a fall of 10 l and a rise of 4 l.
    FuelFile file(1, now);
    const uint16_t levels[] = {87, 87, 87, 77, 77, 77, 81, 81};
    for (int i = 0; i < 8; ++i)
        file.Fuel(t + 60 * i, levels[i]);
    file.WriteTo(FilePath(1));
    auto f = Open(1);

    // 87 l of tank: minimum refuel 4.35 l, minimum drain 14.79 l; neither is met.
    CFuelTankSettings tank = Tank(0, true);
    CFuelBreaks breaks;
    LoadFileFuel(f.get(), CTime32(t), 3600, 0, tank, breaks, nullptr);
    EXPECT_EQ(tank.nTankVolume, 87);
    EXPECT_TRUE(breaks.empty()) << testing::PrintToString(breaks);

    // Without the automatic volume the tank stays 0, and so do both minimums.
    tank = Tank(0, false);
    LoadFileFuel(f.get(), CTime32(t), 3600, 0, tank, breaks, nullptr);
    EXPECT_EQ(tank.nTankVolume, 0);
    EXPECT_EQ(breaks, (CFuelBreaks{CFuelBreak{CTime32(t + 120), CTime32(t + 180), -10, 77},
                                   CFuelBreak{CTime32(t + 300), CTime32(t + 420), 4, 77}}));
}

// The vehicle's own settings drive the loading; the tank volume its samples give serves the
// detection, and the vehicle's record stays as it was.
TEST_F(FuelLoadTest, VehicleSettingsAndItsTankVolume)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const int32_t t = LocalTime(2024, 3, 14, 8);
    FuelFile file(1, now);
    const uint16_t levels[] = {87, 87, 87, 77, 77, 77, 81, 81};
    for (int i = 0; i < 8; ++i)
        file.Fuel(t + 60 * i, levels[i]);
    file.WriteTo(FilePath(1));
    auto f = Open(1);

    CGpsRoverInfo rover;
    rover.m_nTankVolume = 0;
    rover.m_bTankVolumeAuto = 1;
    rover.m_bRoundFills = 0;
    rover.m_wMinFilPerc = 40;   // 3.48 l of 87 l
    rover.m_wMinDisPerc = 100;  // 8.7 l
    CFuelBreaks breaks;
    std::vector<CRoverFuelLevelItem> samples;
    rover.LoadFileFuel(f.get(), CTime32(t), 3600, 0, breaks, &samples);
    EXPECT_EQ(rover.m_nTankVolume, 0);
    EXPECT_EQ(samples.size(), 8u);
    EXPECT_EQ(breaks, (CFuelBreaks{CFuelBreak{CTime32(t + 120), CTime32(t + 180), -10, 77},
                                   CFuelBreak{CTime32(t + 300), CTime32(t + 420), 4, 77}}));
    // Rounding to 5 l turns the refuel of 4 l into one of 5 l.
    rover.m_bRoundFills = 1;
    rover.m_wRoundFillsUpTo = 5;
    breaks.clear();
    rover.LoadFileFuel(f.get(), CTime32(t), 3600, 0, breaks, nullptr);
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_EQ(breaks[1].dChange, 5);
    rover.LoadFileFuel(nullptr, CTime32(t), 3600, 0, breaks, nullptr);
    EXPECT_EQ(breaks.size(), 2u);
}

TEST(FuelTankSettings, AutomaticVolumeAndThresholds)
{
    struct Case
    {
        int16_t volume;
        bool bAuto;
        std::vector<uint16_t> levels;
        int16_t expected;
    };
    const Case cases[] = {
        {0, true, {87, 87}, 87},          {90, true, {87, 87}, 90},        {0, false, {87, 87}, 0},
        {50, true, {0xFFFF, 0xFFFF}, 50}, {50, true, {40000, 40000}, 32767}, {50, true, {32767, 32767}, 32767},
        // One sample alone, and a single glitch between ordinary levels, never raise it.
        {0, true, {87}, 0},               {50, true, {40, 4095, 41, 42}, 50}, {0, true, {40, 4095, 41, 42}, 41},
        // The sensor's full scale is no level either, however often it is read.
        {0, true, {4095, 0xFFFF, 4095}, 0}, {0, true, {60, 4095, 4095}, 0},
    };
    for (const Case& c : cases)
    {
        CFuelTankSettings tank = Tank(c.volume, c.bAuto);
        for (uint16_t level : c.levels)
            tank.SeeLevel(level);
        EXPECT_EQ(tank.nTankVolume, c.expected) << c.volume << " " << c.levels.size();
    }
    CFuelTankSettings tank = Tank(87, false);
    EXPECT_DOUBLE_EQ(tank.MinFill(), 4.35);
    EXPECT_DOUBLE_EQ(tank.MinDrain(), 14.79);
    tank.wMinFilPerc = 1000;
    tank.nTankVolume = 32767;
    EXPECT_DOUBLE_EQ(tank.MinFill(), 32767);
}

// Nothing is booked to data that could not be read: the series is fitted and searched stretch by
// stretch between the lost parts, and two levels on either side of one are no two consecutive
// samples for the automatic volume. A lost part elsewhere changes nothing.
TEST(FuelPipeline, ARefuelOrTheVolumeIsNeverFoundAcrossALostPart)
{
    ScopedTimeZone tz("Europe/Moscow");
    const int32_t d1 = LocalTime(2024, 3, 11), d2 = LocalTime(2024, 3, 12), d3 = LocalTime(2024, 3, 13);
    // Samples a minute apart on the evening of the 11th and the morning of the 13th: 20 l, then
    // 90 l (a refuel if nothing was lost between); and 20 l with a last 80 l, then a first 80 l
    // and 20 l (a volume of 80 l if the two were consecutive).
    FuelFilters::CFuelSeries refuel, volume;
    for (int k = 0; k < 5; ++k)
    {
        refuel.emplace_back(CTime32(d1 + 20 * 3600 + 60 * k), 20);
        volume.emplace_back(CTime32(d1 + 20 * 3600 + 60 * k), k == 4 ? 80 : 20);
    }
    for (int k = 0; k < 5; ++k)
    {
        refuel.emplace_back(CTime32(d3 + 8 * 3600 + 60 * k), 90);
        volume.emplace_back(CTime32(d3 + 8 * 3600 + 60 * k), k == 0 ? 80 : 20);
    }
    const struct
    {
        const char* what;
        std::vector<CUnreadDay> unread;
        size_t nBreaks;
        int16_t nVolume;
    } cases[] = {
        {"all read", {}, 1, 80},
        {"the 12th not read", {CUnreadDay::Whole(CTime32(d2), CTime32(d3))}, 0, 20},
        {"the 11th lost after 20:04", {CUnreadDay{CTime32(d1), CTime32(d2), CTime32(d1 + 20 * 3600 + 241), true}}, 0, 20},
        {"the 11th read whole but its samples", {CUnreadDay{CTime32(d1), CTime32(d2), CTime32(d2), true}}, 1, 80},
        {"a day before", {CUnreadDay::Whole(CTime32(d1 - 86400), CTime32(d1))}, 1, 80},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CFuelTankSettings tank = Tank(100, false);
        CFuelBreaks breaks;
        FuelFilters::DetectFuel(tank, refuel, {}, c.unread, breaks);
        EXPECT_EQ(breaks.size(), c.nBreaks);
        tank = Tank(0, true);
        FuelFilters::SeeLevels(tank, volume, c.unread);
        EXPECT_EQ(tank.nTankVolume, c.nVolume);
    }
}

// The levels a series stands for: a reading off the sensor's scale, one alone above the ceiling
// of a tank of known volume, and one the next reading does not confirm (it goes back by more
// than the fit's tolerance) take the level before them, or are left out where the stretch has
// none yet; ramps, steps that hold, small wobbles and readings beyond the tank two in a row
// stay. A lost part starts a stretch anew, and a consumption total is taken as it is.
TEST(FuelPipeline, AReadingTheNextOneDoesNotConfirmIsNoLevel)
{
    const int32_t t0 = 1700000000;
    const struct
    {
        const char* what;
        std::vector<uint16_t> readings;  // a minute apart
        std::vector<int> levels;         // -1: left out
        int16_t nRecordVolume = 0;
        bool bLevelSeries = true;
        std::vector<CUnreadDay> unread = {};
    } cases[] = {
        {"full scale in the middle", {55, 4095, 55}, {55, 55, 55}},
        {"full scale first", {4095, 55, 55}, {-1, 55, 55}},
        {"full scale last", {55, 55, 4095}, {55, 55, 55}},
        {"full scale twice, no reading", {55, 4095, 0xFFFF, 54}, {55, 55, 55, 54}},
        {"a glitch up", {55, 300, 54}, {55, 55, 54}},
        {"a glitch down", {55, 3, 55, 54}, {55, 55, 55, 54}},
        {"two glitches in a row", {55, 4095, 300, 55}, {55, 55, 55, 55}},
        {"a refuel that holds", {50, 130, 130}, {50, 130, 130}},
        {"a refuel seen on its way", {50, 70, 90, 110, 130}, {50, 70, 90, 110, 130}},
        {"a refuel that overshoots", {50, 140, 130, 130}, {50, 50, 130, 130}},
        {"a drain", {100, 60, 60}, {100, 60, 60}},
        {"a wobble within the tolerance", {80, 82, 80, 78}, {80, 82, 80, 78}},
        {"a refuel last", {50, 50, 130}, {50, 50, 130}},
        {"alone above a known tank, last", {60, 60, 95}, {60, 60, 60}, 80},
        {"alone above a known tank, first", {95, 60, 60}, {-1, 60, 60}, 80},
        {"within a tenth of it", {60, 60, 88}, {60, 60, 88}, 80},
        {"two in a row above a known tank", {60, 95, 95, 94}, {60, 95, 95, 94}, 80},
        {"alone above a tank of unknown volume", {60, 60, 95}, {60, 60, 95}},
        {"a consumption total", {55, 4095, 55}, {55, 4095, 55}, 0, false},
        // The first reading behind the lost part follows no level.
        {"across a lost part", {55, 300, 54}, {55, 300, 54}, 0, true,
         {CUnreadDay{CTime32(t0), CTime32(t0 + 86400), CTime32(t0 + 30), true}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CFuelSeries series;
        std::vector<CRoverFuelLevelItem> samples;
        CFuelSeries expected;
        for (size_t k = 0; k < c.readings.size(); ++k)
        {
            const int32_t t = t0 + 60 * int32_t(k);
            series.emplace_back(CTime32(t), c.readings[k]);
            samples.push_back({uint32_t(t), c.readings[k]});
            if (c.levels[k] >= 0)
                expected.emplace_back(CTime32(t), uint32_t(c.levels[k]));
        }
        CFuelTankSettings tank = Tank(c.nRecordVolume, false);
        tank.nRecordVolume = c.nRecordVolume;
        tank.bLevelSeries = c.bLevelSeries;
        CFuelTankSettings seen = tank;
        EXPECT_EQ(Levels(seen, series, c.unread), expected);
        seen = tank;
        EXPECT_EQ(ToFuelSeries(LevelSamples(seen, samples, c.unread)), expected);
    }
}

// One glitch reads as a refuel and a drain of thousands of litres when its neighbours lie far
// enough apart not to be merged; it is no level, so neither is found, wherever it lies and
// however far its neighbours are. A real refuel still counts.
TEST(FuelPipeline, AGlitchIsNoRefuelAndNoDrain)
{
    const int32_t t0 = 1700000000;
    for (const int32_t nGap : {30, 90, 300})
        for (const size_t nAt : {size_t(0), size_t(5), size_t(20)})
        {
            SCOPED_TRACE(testing::Message() << nGap << " s apart, reading " << nAt);
            // 60 l, a refuel of 80 l in the middle, 139 l to the end.
            CFuelSeries series;
            for (size_t k = 0; k <= 20; ++k)
                series.emplace_back(CTime32(t0 + nGap * int32_t(k)), k == nAt ? 4095 : k < 10 ? 60 : 140);
            CFuelTankSettings tank = Tank(0, true);
            CFuelBreaks breaks;
            DetectFuel(tank, series, {}, {}, breaks);
            ASSERT_EQ(breaks.size(), 1u);
            EXPECT_EQ(breaks[0].dChange, 80);
            EXPECT_EQ(breaks[0].dLevel, 60);
            EXPECT_EQ(tank.nTankVolume, 140);
        }
}

// The history's refuels and drains are found once and kept with the track for the report pane's
// list, page and chart: the same as a detection over its samples, found again for another tank
// and after every change of the history made through the track.
TEST(FuelPipeline, TheHistorysBreaksAreKeptUntilTheHistoryOrTheTankChanges)
{
    const int32_t t0 = 1700000000;
    std::vector<CRoverFuelLevelItem> samples;
    for (int k = 0; k < 10; ++k)
        samples.push_back({uint32_t(t0 + 60 * k), uint16_t(k < 5 ? 20 : 90)});
    CRoverTrack track;
    track.AddFuelLevels(samples.data(), int(samples.size()));
    const CFuelTankSettings tank = Tank(100, false);
    auto detected = [&](const CFuelTankSettings& t) {
        CFuelTankSettings seen = t;
        CFuelBreaks breaks;
        DetectFuel(seen, ToFuelSeries(track.m_aFuel), track.m_aHistory, track.m_aUnreadDays, breaks);
        return breaks;
    };

    const CFuelBreaks& first = HistoryFuelBreaks(track, tank);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, detected(tank));
    EXPECT_EQ(&HistoryFuelBreaks(track, tank), &first);  // kept, not found again

    CFuelTankSettings small = Tank(2000, false);  // a refuel of 70 l is below its minimum
    EXPECT_TRUE(HistoryFuelBreaks(track, small).empty());
    EXPECT_EQ(HistoryFuelBreaks(track, tank).size(), 1u);

    // A drain appended, a day that could not be read, the history emptied.
    std::vector<CRoverFuelLevelItem> more;
    for (int k = 10; k < 20; ++k)
        more.push_back({uint32_t(t0 + 60 * k), uint16_t(k < 15 ? 90 : 30)});
    track.AddFuelLevels(more.data(), int(more.size()));
    EXPECT_EQ(HistoryFuelBreaks(track, tank), detected(tank));
    EXPECT_EQ(HistoryFuelBreaks(track, tank).size(), 2u);
    // Lost between the refuel's two levels: the drain is left.
    track.AddUnreadDay(CUnreadDay{CTime32(t0), CTime32(t0 + 86400), CTime32(t0 + 270), true});
    EXPECT_EQ(HistoryFuelBreaks(track, tank), detected(tank));
    EXPECT_EQ(HistoryFuelBreaks(track, tank).size(), 1u);
    track.ClearHistory();
    EXPECT_TRUE(HistoryFuelBreaks(track, tank).empty());
}

TEST(FuelChannels, SamplesOfADayBlock)
{
    auto rec = [](int32_t t, uint8_t kind, uint16_t v) {
        CEpochFullData e;
        e.t = uint32_t(t);
        e.lon = kind;
        e.wValue1 = v;
        return e;
    };
    CGpsRoverFile::CCachedData block;
    block.aFuels = {{100, 50}, {200, 51}};
    block.aEpochs = {rec(110, ET_FUEL1, 30), rec(120, ET_FUEL3, 31), rec(130, ET_FUEL1, 32)};
    block.aEpochs.push_back(rec(140, ET_OK, 33));
    block.aEpochs.back().lat = Pack(55, 1);
    block.aEpochs.back().lon = Pack(37, 1);

    std::vector<CRoverFuelLevelItem> s{{1, 1}};
    for (int ch : {0, 1})
    {
        GetBlockFuelSamples(block, s, ch);
        EXPECT_EQ(Times(s), (std::vector<int32_t>{100, 200})) << ch;
    }
    GetBlockFuelSamples(block, s, 3);
    ASSERT_EQ(Times(s), std::vector<int32_t>{120});
    EXPECT_EQ(s[0].wLevel, 31);
    GetBlockFuelSamples(block, s, 2);
    EXPECT_TRUE(s.empty());
    GetBlockFuelSamples(block, s, 6);
    EXPECT_TRUE(s.empty());

    block.aFuels.clear();
    GetBlockFuelSamples(block, s, 0);
    EXPECT_EQ(Times(s), (std::vector<int32_t>{110, 130}));
}

TEST_F(FuelLoadTest, StopTestReadsTheFilesRecords)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    const int32_t t = LocalTime(2024, 3, 14, 8);
    // 30 litres gone in one interval of 10 minutes.
    FuelFile file(1, now);
    file.Fuel(t, 70).Fuel(t + 600, 40);
    for (int32_t s = 0; s <= 600; s += 30)
        file.Fix(t + s, 40);
    file.WriteTo(FilePath(1));
    auto f = Open(1);

    CFuelTankSettings tank = Tank(100, false);
    tank.bDetectDisOnStop = true;
    CFuelBreaks breaks;
    LoadFileFuel(f.get(), CTime32(t), 3600, 0, tank, breaks, nullptr);
    EXPECT_TRUE(breaks.empty());
    tank.bDetectDisOnStop = false;
    LoadFileFuel(f.get(), CTime32(t), 3600, 0, tank, breaks, nullptr);
    EXPECT_EQ(breaks.size(), 1u);
}

TEST_F(FuelLoadTest, BlocksOfTheWalkAreDroppedAgain)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    FuelFile(1, now)
        .Fuel(LocalTime(2024, 3, 12, 8), 10)
        .Fuel(LocalTime(2024, 3, 13, 8), 11)
        .Fuel(LocalTime(2024, 3, 14, 8), 12)
        .WriteTo(FilePath(1));
    auto f = Open(1);
    CGpsRoverFile::CCachedData* kept = f->GetCachedData(CTime32(LocalTime(2024, 3, 13, 8)));
    ASSERT_NE(kept, nullptr);
    CFuelTankSettings tank = Tank(100, false);
    CFuelBreaks breaks;
    std::vector<CRoverFuelLevelItem> samples;
    LoadFileFuel(f.get(), CTime32(LocalTime(2024, 3, 12)), 3 * 86400, 0, tank, breaks, &samples);
    EXPECT_EQ(samples.size(), 3u);
    ASSERT_EQ(f->GetCache().size(), 1u);
    EXPECT_EQ(f->GetCache()[0].get(), kept);
    EXPECT_FALSE(kept->bKeep);
}

// The walk steps from midnight to midnight by the calendar: a 25-hour day ends.
TEST_F(FuelLoadTest, AutumnDaylightSavingDayLoadsAndEnds)
{
    ScopedTimeZone tz("Europe/Moscow");
    const int32_t now = LocalTime(2010, 11, 2, 12);
    ScopedClock clock(now);
    const int32_t dstDay = LocalTime(2010, 10, 31);
    ASSERT_EQ(LocalTime(2010, 11, 1) - dstDay, 25 * 3600);
    FuelFile(1, now)
        .Fuel(LocalTime(2010, 10, 30, 23), 10)
        .Fuel(LocalTime(2010, 10, 31, 1), 11)
        .Fuel(LocalTime(2010, 10, 31, 12), 12)
        .Fuel(LocalTime(2010, 10, 31, 23, 30), 13)
        .Fuel(LocalTime(2010, 11, 1, 0, 30), 14)
        .Fuel(LocalTime(2010, 11, 1, 12), 15)
        .WriteTo(FilePath(1));
    auto f = Open(1);
    CFuelTankSettings tank = Tank(100, false);
    CFuelBreaks breaks;
    std::vector<CRoverFuelLevelItem> samples;
    LoadFileFuel(f.get(), CTime32(LocalTime(2010, 10, 30, 12)), LocalTime(2010, 11, 1, 6) - LocalTime(2010, 10, 30, 12),
                 0, tank, breaks, &samples);
    std::vector<uint16_t> levels;
    for (const auto& s : samples)
        levels.push_back(s.wLevel);
    EXPECT_EQ(levels, (std::vector<uint16_t>{10, 11, 12, 13, 14}));
}

// ---------------------------------------------------------------------------------------------
// The fuel dump

namespace {

std::string DumpFuelOf(CGpsRoverFile& f)
{
    CQelMemFile mem;
    {
        CDumpContext dc(&mem);
        f.DumpFuel(dc);
    }
    return mem.GetData().toStdString();
}

} // namespace

TEST_F(FuelLoadTest, DumpFuelListsEverySampleAndGoesOnPastABadBlock)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    File file;
    file.id = 1;
    file.tFirst = LocalTime(2024, 3, 12, 8);
    file.tLast = now;
    file.entries = CalendarSlots(now, 200, 400);
    file.entries[197].block = Block(2, {{LocalTime(2024, 3, 12, 7), 0, 20, 0, 0, 99, 0}},
                                    {{LocalTime(2024, 3, 12, 8, 5, 9), 61}, {LocalTime(2024, 3, 12, 23, 59, 59), 65535}});
    QByteArray bad = Block(2, {}, {{LocalTime(2024, 3, 13, 8), 5}});
    bad.chop(3);
    file.entries[198].block = bad;
    file.entries[199].block = Block(2, {{LocalTime(2024, 3, 14, 7), 0, 20, 0, 0, 99, 0}});  // records only
    file.entries[200].block = Block(2, {}, {{LocalTime(2024, 3, 15, 0, 0, 0), 7}});
    WriteFileBytes(FilePath(1), Write(file));
    auto f = Open(1);
    EXPECT_EQ(DumpFuelOf(*f), "12.03.24 08:05:09\t61\r\n"
                              "12.03.24 23:59:59\t65535\r\n"
                              "Cannot load block 198\r\n"
                              "15.03.24 00:00:00\t7\r\n");
}

TEST_F(FuelLoadTest, DumpFuelOfAnEmptyOrMissingFile)
{
    ScopedClock clock(LocalTime(2024, 3, 15, 12));
    auto f = Open(1);  // created empty
    EXPECT_EQ(DumpFuelOf(*f), "");
    QFile::remove(FilePath(1));
    EXPECT_EQ(DumpFuelOf(*f), "Cannot open " + FilePath(1).toStdString() + " Last error 2\r\n");
}
