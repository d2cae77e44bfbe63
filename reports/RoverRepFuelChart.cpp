// The builders of the speed and sensor chart: curves, bars, areas, events and axes from the
// vehicle's track. They fill the chart's lists and axes only, so they run without a window.

#include "RoverRepFuelPg.h"

#include "QelPlot.h"

#include "history/FuelBreak.h"
#include "history/FuelFilters.h"
#include "history/FuelTankSettings.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

constexpr COLORREF c_crSpeed = 0xFF0000;
constexpr COLORREF c_crFuel = 0x0000FF;
constexpr COLORREF c_crRefuel = 0x00FF00;
constexpr COLORREF c_crDrain = 0xFF00FF;
constexpr COLORREF c_crEngineHours = 0x0000FF;
constexpr COLORREF c_aTemperatureColors[8] = {0x0000FF, 0xFF00FF, 0x006464, 0xFFFF00,
                                              0x000064, 0x800080, 0x00C8C8, 0x808000};
constexpr COLORREF c_aRpmColors[4] = {0x0000FF, 0xFF00FF, 0x006464, 0xFFFF00};
constexpr COLORREF c_aRpmMaxColors[4] = {0x000080, 0x800080, 0x003232, 0x808000};
constexpr COLORREF c_aAxleLoadColors[5] = {0x0000FF, 0xFF00FF, 0x006464, 0xFFFF00, 0x00FFFF};

constexpr COLORREF c_crEventOn = 0x0080FF;
constexpr COLORREF c_crEventOff = 0x808080;
constexpr COLORREF c_crPowerOff = 0xC4C4FF;
constexpr COLORREF c_crIgnitionOff = 0xC4FFFF;
constexpr COLORREF c_crIgnitionOn = 0xC4FFC4;
constexpr COLORREF c_crBoomOn = 0xC4C4FF;
constexpr COLORREF c_crFault = 0x0000FF;

constexpr int c_nFaultFlag = 4;        // the vehicle's flag: the fuel sensor is faulty or not calibrated
constexpr int c_nFaultInscription = 1;
constexpr double c_dFuelMaxGap = 900.0;   // s
constexpr double c_dCurveMaxGap = 3600.0; // s, the other curves
constexpr int c_nBarStyle = 4;

const QString& FuelTitle()
{
    static const QString s = QStringLiteral("Уровень топлива [литры]");
    return s;
}

// A state of the power and ignition areas.
struct CState
{
    QString strText;
    COLORREF crColor = 0;
};

const CState& PowerOff()
{
    static const CState s{QStringLiteral("Питание выключено"), c_crPowerOff};
    return s;
}
const CState& IgnitionOff()
{
    static const CState s{QStringLiteral("Зажигание выключено"), c_crIgnitionOff};
    return s;
}
const CState& IgnitionOn()
{
    static const CState s{QStringLiteral("Зажигание включено"), c_crIgnitionOn};
    return s;
}

bool IsFuelSensorCode(int n)
{
    return n >= ET_FUEL1 && n <= ET_FUEL5;
}
bool IsConsumptionCode(int n)
{
    return n >= ET_CONSUMPTION1 && n <= ET_CONSUMPTION5;
}

// "Name" for the first sensor, "Name 2" .. for the others.
QString SensorName(const QString& strBase, int n)
{
    return n == 0 ? strBase : QStringLiteral("%1 %2").arg(strBase).arg(n + 1);
}

// The kinds of the list within first .. last, each once, in the list's order.
std::vector<int> KindsIn(const std::vector<int>& aKinds, int nFirst, int nLast)
{
    std::vector<int> a;
    for (int k : aKinds)
        if (k >= nFirst && k <= nLast && std::find(a.begin(), a.end(), k) == a.end())
            a.push_back(k);
    return a;
}

// The whole local hour that holds t.
CTime32 HourFloor(CTime32 t)
{
    struct tm tm;
    if (!t.GetLocalTm(&tm))
        return t;
    return t - CTimeSpan32(tm.tm_min * 60 + tm.tm_sec);
}

// The largest divisor of n that is not above nLimit (n >= 1).
int LargestDivisor(int n, int nLimit)
{
    for (int d = std::min(n, nLimit); d > 1; --d)
        if (n % d == 0)
            return d;
    return 1;
}

// The steps of the sensor groups' ranges: 5, 10, .. 60.
const std::vector<double>& SensorSteps()
{
    static const std::vector<double> a = [] {
        std::vector<double> v;
        for (int s = 5; s <= 60; s += 5)
            v.push_back(s);
        return v;
    }();
    return a;
}

// The steps of the engine hours' range: 0.1, 0.5, 1, 5, 10, .. 60.
const std::vector<double>& EngineHourSteps()
{
    static const std::vector<double> a = [] {
        std::vector<double> v{0.1, 0.5, 1};
        for (int s = 5; s <= 60; s += 5)
            v.push_back(s);
        return v;
    }();
    return a;
}

// Lowest and highest of a group's curves; both start at 0, so the range always holds 0.
struct CExtent
{
    double dLow = 0;
    double dHigh = 0;
    void See(double v)
    {
        dLow = std::min(dLow, v);
        dHigh = std::max(dHigh, v);
    }
};

void SetNiceRange(CQelPlot& chart, const CExtent& ext, bool bSecondary, int nYTicks)
{
    double dMin = 0, dMax = 0;
    CRoverRepFuelPg::NiceRange(ext.dLow, ext.dHigh, SensorSteps(), nYTicks, dMin, dMax);
    chart.SetAxisRange(false, dMin, dMax, nYTicks, bSecondary);
}

} // namespace

// ---- ladders and ranges

double CRoverRepFuelPg::FuelAxisTop(double dHighest)
{
    // 25 .. 2500: the steps 5 .. 70, 80, 90, 100, 120, 150, 200 .. 500 times the five ticks.
    static const std::vector<int> aTops = [] {
        std::vector<int> a;
        for (int s = 5; s <= 70; s += 5)
            a.push_back(s * 5);
        for (int s : {80, 90, 100, 120, 150})
            a.push_back(s * 5);
        for (int s = 200; s <= 500; s += 50)
            a.push_back(s * 5);
        return a;
    }();
    const double dRounded = std::ceil(dHighest);
    for (int nTop : aTops)
        if (nTop > dRounded)
            return nTop;
    return aTops.back();
}

double CRoverRepFuelPg::SpeedAxisTop(double dHighest)
{
    const double dTop = std::ceil((dHighest / 20 + 1) * 20);
    for (int s = 5; s <= 60; s += 5)
        if (s * 5 >= dTop)
            return s * 5;
    return dTop;
}

void CRoverRepFuelPg::NiceRange(double dLow, double dHigh, const std::vector<double>& aSteps, int nTicks,
                                double& dMin, double& dMax)
{
    const double lo = std::floor(dLow), hi = std::ceil(dHigh);
    for (double dStep : aSteps)
        for (int g = 0; g <= nTicks; ++g)
            if (-g * dStep <= lo && (nTicks - g) * dStep >= hi)
            {
                dMin = -g * dStep;
                dMax = (nTicks - g) * dStep;
                return;
            }
    dMin = lo;
    dMax = hi;
}

CRoverRepFuelPg::CXRange CRoverRepFuelPg::CalcXRange(const CTimeRange& range, CTime32 tNow, int nTickLimit)
{
    CXRange r;
    if (range.IsEmpty())
    {
        struct tm tm;
        tNow.GetLocalTm(&tm);
        r.tMin = LocalMidnight(tNow);
        r.tMax = CTime32(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 12, 0, 0);
    }
    else
    {
        r.tMin = HourFloor(range.tEarliest);
        r.tMax = HourFloor(range.tLatest) + CTimeSpan32(3600);
    }
    const int nHours = std::max(1, (r.tMax - r.tMin).GetTotalHours());
    if (nHours < 12)
        r.nTicks = LargestDivisor(nHours, nTickLimit);
    else if (nHours < 24)
    {
        if (LocalMidnight(r.tMin) == LocalMidnight(r.tMax))
        {
            // The whole day, with lines on the hours its 24 hours divide into (a day of a
            // daylight-saving change counts as 24 hours too).
            r.tMin = LocalMidnight(r.tMin);
            r.tMax = NextLocalMidnight(r.tMin);
            r.nTicks = LargestDivisor(24, nTickLimit);
        }
        else
            r.nTicks = LargestDivisor(nHours, nTickLimit);
    }
    else
    {
        // Whole calendar days, ending with the last one: two ticks a day up to three days,
        // then as many whole days a tick as divide the days into 3 to 7 ticks, else one tick
        // a day while that fits the limit, else six ticks that need not fall on midnights
        // (their labels carry the time of day).
        r.tMin = LocalMidnight(r.tMin);
        if (LocalMidnight(r.tMax) != r.tMax)
            r.tMax = NextLocalMidnight(r.tMax);
        int nDays = 0;
        for (CTime32 t = r.tMin; t < r.tMax; t = NextLocalMidnight(t))
            ++nDays;
        if (nDays <= 3)
            r.nTicks = 2 * nDays;
        else if (const int d = LargestDivisor(nDays, 7); d >= 3)
            r.nTicks = d;
        else if (nDays <= nTickLimit)
            r.nTicks = nDays;
        else
            r.nTicks = 6;
    }
    return r;
}

// ---- builders

void CRoverRepFuelPg::AddSpeedCurve(CQelPlot& chart, const CRoverTrack& track, CTimeRange& range, int nYTicks)
{
    if (track.m_aHistory.empty())
        return;
    std::vector<CF2DPoint> aPoints;
    double dHighest = 0;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        if (e.nType != ET_OK)
            continue;
        const double v = e.wValue1 * 1.852 / 100;
        aPoints.emplace_back(double(e.t.GetTime()), v);
        range.Widen(e.t);
        dHighest = std::max(dHighest, v);
    }
    // Without fixes this removes the curve.
    chart.AddCurve(1, QStringLiteral("Скорость"), aPoints, 1, 0, c_crSpeed, false, true);
    chart.SetAxisRange(false, 0, SpeedAxisTop(dHighest), nYTicks, false);
    chart.SetAxisTitle(false, QStringLiteral("Скорость [км/ч]"), false);
}

void CRoverRepFuelPg::AddFuelCurves(CQelPlot& chart, const CRoverTrack& track, const CGpsRoverInfo& rover, int nCode,
                                    bool bSecondary, CTimeRange& range, int nYTicks)
{
    FuelFilters::CFuelSeries series;
    FuelFilters::GetFuelSeries(nCode, track.m_aHistory, track.m_aFuel, series);
    chart.RemoveInscription(c_nFaultInscription);
    if (series.size() < 2)
        return;
    if (rover.m_dwServiceFlags & c_nFaultFlag)
        chart.SetInscription(c_nFaultInscription,
                             QStringLiteral("Внимание! Датчик топлива не работает или не откалиброван"),
                             Qt::AlignCenter | Qt::TextSingleLine, c_crFault);
    // The history's fuel pipeline, with the tank the channel measures: the main one, or a
    // further fuel channel's own. A consumption total is no level: it raises no volume and is
    // drawn as it is.
    const bool bFurther = nCode > ET_FUEL1 && nCode <= ET_FUEL5;
    CFuelTankSettings tank = CFuelTankSettings::Of(rover, bFurther ? nCode - ET_FUEL1 : 0);
    if (IsConsumptionCode(nCode))
    {
        tank.bTankVolumeAuto = false;
        tank.bLevelSeries = false;
    }
    CFuelTankSettings seen = tank;
    const FuelFilters::CFuelSeries levels = FuelFilters::Levels(seen, series, track.m_aUnreadDays);
    const bool bDetect = rover.m_bDetectFuelBreaks != 0;
    CFuelBreaks breaks;
    if (bDetect)
    {
        // The samples themselves: the breaks the history keeps for the list are theirs.
        if (nCode == FuelFilters::c_nSeriesFuelSamples)
            breaks = FuelFilters::HistoryFuelBreaks(track, tank);
        else
            FuelFilters::DetectFuel(tank, series, track.m_aHistory, track.m_aUnreadDays, breaks);
    }

    // The curve shows the levels the refuels and drains were found over: a reading that is no
    // level shows the level before it, or nothing at the start.
    std::vector<CF2DPoint> aPoints;
    aPoints.reserve(levels.size());
    double dHighest = 0;
    for (const FuelFilters::CFuelSample& s : levels)
    {
        aPoints.emplace_back(double(s.t.GetTime()), double(s.nLevel));
        range.Widen(s.t);
        dHighest = std::max(dHighest, double(s.nLevel));
    }
    chart.AddCurve(2, QStringLiteral("Топливо"), aPoints, 2, 0, c_crFuel, bSecondary, true);
    if (bDetect)
    {
        std::vector<CF2DPoint> aFills, aDrains;
        std::vector<double> aFillLevels, aFillDurations, aDrainLevels, aDrainDurations;
        // The chart needs only the bars: the track's segments keep the levels of the fuel
        // detection that the movement list and the reports made.
        std::vector<CTrajSegment> aNoSegments;
        FillFuelBreakSeries(breaks, aFills, aDrains, aFillLevels, aFillDurations, aDrainLevels, aDrainDurations,
                            aNoSegments);
        chart.AddBarCurve(3, QStringLiteral("Заправка"), aFills, aFillDurations, aFillLevels, 5, c_nBarStyle,
                          c_crRefuel, bSecondary);
        chart.AddBarCurve(4, QStringLiteral("Слив"), aDrains, aDrainDurations, aDrainLevels, 5, c_nBarStyle, c_crDrain,
                          bSecondary);
    }
    chart.SetCurveMaxGap(c_dFuelMaxGap, 2, bSecondary);
    chart.SetAxisRange(false, 0, FuelAxisTop(dHighest), nYTicks, bSecondary);
    chart.SetAxisTitle(false, IsConsumptionCode(nCode) ? QStringLiteral("Расход [литры]") : FuelTitle(), bSecondary);
}

void CRoverRepFuelPg::AddTemperatureCurves(CQelPlot& chart, const CRoverTrack& track, const std::vector<int>& aKinds,
                                           bool bSecondary, int nYTicks)
{
    CExtent ext;
    bool bAny = false;
    for (int nKind : KindsIn(aKinds, ET_TEMPERATURE1, ET_TEMPERATURE8))
    {
        const int n = nKind - ET_TEMPERATURE1;
        std::vector<CF2DPoint> aPoints;
        for (const CMapEpoch& e : track.m_aHistory)
            if (e.nType == nKind)
            {
                const double v = int16_t(e.wValue1) / 10.0;
                aPoints.emplace_back(double(e.t.GetTime()), v);
                ext.See(v);
            }
        if (aPoints.empty())
            continue;
        bAny = true;
        chart.AddCurve(5 + n, SensorName(QStringLiteral("Температура"), n), aPoints, 2, 0, c_aTemperatureColors[n],
                       bSecondary, true);
        chart.SetAxisTitle(false, QStringLiteral("Температура [° C]"), bSecondary);
    }
    if (bAny)
        SetNiceRange(chart, ext, bSecondary, nYTicks);
}

void CRoverRepFuelPg::AddRpmCurves(CQelPlot& chart, const CRoverTrack& track, const std::vector<int>& aKinds,
                                   bool bSecondary, int nYTicks)
{
    CExtent ext;
    for (int nKind : KindsIn(aKinds, ET_RPM1, ET_RPM4))
    {
        const int n = nKind - ET_RPM1;
        std::vector<CF2DPoint> aAverage, aMaximum;
        for (const CMapEpoch& e : track.m_aHistory)
            if (e.nType == nKind)
            {
                const double x = double(e.t.GetTime());
                aAverage.emplace_back(x, double(int16_t(e.wValue1)));
                aMaximum.emplace_back(x, double(int16_t(e.wValue2)));
                ext.See(aAverage.back().y);
                ext.See(aMaximum.back().y);
            }
        if (aAverage.empty())
            continue;
        const QString strBase = SensorName(QStringLiteral("RPM"), n);
        chart.AddCurve(5 + 2 * n, strBase + QStringLiteral(" средн."), aAverage, 2, 0, c_aRpmColors[n], bSecondary,
                       true);
        chart.AddCurve(6 + 2 * n, strBase + QStringLiteral(" макс."), aMaximum, 2, 0, c_aRpmMaxColors[n], bSecondary,
                       true);
        chart.SetAxisTitle(false, QStringLiteral("RPM [об/мин]"), bSecondary);
    }
    SetNiceRange(chart, ext, bSecondary, nYTicks);
}

void CRoverRepFuelPg::AddAxleLoadCurves(CQelPlot& chart, const CRoverTrack& track, const std::vector<int>& aKinds,
                                        bool bSecondary, int nYTicks)
{
    CExtent ext;
    for (int nKind : KindsIn(aKinds, ET_AXLE_LOAD1, ET_AXLE_LOAD5))
    {
        const int n = nKind - ET_AXLE_LOAD1;
        std::vector<CF2DPoint> aPoints;
        for (const CMapEpoch& e : track.m_aHistory)
            if (e.nType == nKind)
            {
                aPoints.emplace_back(double(e.t.GetTime()), double(e.wValue1));
                ext.See(e.wValue1);
            }
        if (aPoints.empty())
            continue;
        chart.AddCurve(5 + n, SensorName(QStringLiteral("Нагрузка"), n), aPoints, 2, 0, c_aAxleLoadColors[n],
                       bSecondary, true);
        chart.SetAxisTitle(false, QStringLiteral("Нагрузка на ось [кг]"), bSecondary);
    }
    SetNiceRange(chart, ext, bSecondary, nYTicks);
}

void CRoverRepFuelPg::AddEngineHoursCurve(CQelPlot& chart, const CRoverTrack& track, int32_t nCorrection,
                                          bool bSecondary, int nYTicks)
{
    std::vector<CF2DPoint> aPoints;
    double dLow = DBL_MAX, dHigh = -DBL_MAX;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        if (e.nType != ET_ENGINE_HOURS1)
            continue;
        const int32_t nCounter = int32_t(uint32_t(e.wValue2) << 16 | e.wValue1);
        const double dHours = (double(nCounter) + nCorrection) / 3600;
        aPoints.emplace_back(double(e.t.GetTime()), dHours);
        dLow = std::min(dLow, dHours);
        dHigh = std::max(dHigh, dHours);
    }
    double dMin = 0, dMax = 0;
    NiceRange(dLow, dHigh, EngineHourSteps(), nYTicks, dMin, dMax);
    chart.SetAxisRange(false, dMin, dMax, nYTicks, bSecondary);
    if (aPoints.empty())
        return;
    chart.SetAxisTitle(false, QStringLiteral("Моточасы [час]"), bSecondary);
    chart.AddCurve(5, QStringLiteral("Моточасы"), aPoints, 2, 0, c_crEngineHours, bSecondary, true);
}

void CRoverRepFuelPg::AddPowerStates(CQelPlot& chart, const CRoverTrack& track, int nQuantity, CTimeRange& range)
{
    // The ignition channel that goes with the quantity: a fuel sensor's or an engine's own,
    // else the main one with the plain ignition records.
    const int nChannel = IsFuelSensorCode(nQuantity)    ? nQuantity + 10
                         : IsConsumptionCode(nQuantity) ? nQuantity + 5
                                                        : int(ET_IGNITION1);
    const bool bPlain = !IsFuelSensorCode(nQuantity) && !IsConsumptionCode(nQuantity);

    CTime32 tStart = range.tEarliest;
    const CState* pRunning = &IgnitionOff();
    int nArea = 1;
    int nEvent = 1;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        CTime32 t = e.t;
        const CState* pNext = nullptr;
        if (e.nType == ET_POWER_ON || e.nType == ET_POWER_OFF)
        {
            const bool bOn = e.nType == ET_POWER_ON;
            if (chart.m_aAreas.empty())
                pRunning = bOn ? &PowerOff() : &IgnitionOff();
            chart.m_aEvents.push_back({nEvent++, double(t.GetTime()), bOn ? c_crEventOn : c_crEventOff,
                                       bOn ? QStringLiteral("Power ON") : QStringLiteral("Power OFF")});
            pNext = bOn ? &IgnitionOff() : &PowerOff();
        }
        else
        {
            bool bOn = false;
            if (e.nType == nChannel)
            {
                // The record is stamped when sent; its second value is the reading's age.
                t = e.t - CTimeSpan32(int16_t(e.wValue2));
                bOn = e.wValue1 == 1;
            }
            else if (bPlain && (e.nType == ET_IGNITION_ON || e.nType == ET_IGNITION_OFF))
                bOn = e.nType == ET_IGNITION_ON;
            else
                continue;
            pNext = bOn ? &IgnitionOn() : &IgnitionOff();
            if (chart.m_aAreas.empty())
                pRunning = bOn ? &IgnitionOff() : &IgnitionOn();
        }
        range.Widen(t);
        chart.m_aAreas.push_back(
            {nArea++, double(tStart.GetTime()), double(t.GetTime()), pRunning->crColor, pRunning->strText});
        pRunning = pNext;
        tStart = t;
    }
    if (nArea > 1)
        chart.m_aAreas.push_back(
            {nArea, double(tStart.GetTime()), double(range.tLatest.GetTime()), pRunning->crColor, pRunning->strText});
}

void CRoverRepFuelPg::AddCraneBoomStates(CQelPlot& chart, const CRoverTrack& track)
{
    if (track.m_aHistory.empty())
        return;
    CTime32 tFirst = track.m_aHistory.front().t, tLast = tFirst;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        tFirst = std::min(tFirst, e.t);
        tLast = std::max(tLast, e.t);
    }
    const QString strOn = QStringLiteral("Стрела включена");
    const QString strOff = QStringLiteral("Стрела выключена");
    CTime32 tStart = tFirst;
    bool bOn = true;  // until a record says otherwise, from the first record on
    int nArea = 1;
    int nEvent = 1;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        if (e.nType != ET_CRANE_BOOM)
            continue;
        const bool bRecordOn = e.wValue1 == 1;
        if (bRecordOn)
            tStart = e.t;
        else if (bOn)
            chart.m_aAreas.push_back({nArea, double(tStart.GetTime()), double(e.t.GetTime()), c_crBoomOn, strOn});
        bOn = bRecordOn;
        ++nArea;
        chart.m_aEvents.push_back({nEvent++, double(e.t.GetTime()), bRecordOn ? c_crEventOn : c_crEventOff,
                                   bRecordOn ? strOn : strOff});
    }
    if (nArea > 1 && bOn)
        chart.m_aAreas.push_back({nArea, double(tStart.GetTime()), double(tLast.GetTime()), c_crBoomOn, strOn});
}

void CRoverRepFuelPg::BuildChartModel(CQelPlot& chart, const CRoverTrack& track, const CGpsRoverInfo& rover,
                                      const CChoice& choice)
{
    chart.RemoveAll();
    CTimeRange range;
    const int q = choice.nQuantity;
    const bool bSecondary = choice.bShowSpeed;
    if (choice.bShowSpeed)
        AddSpeedCurve(chart, track, range, c_nYTicks);
    if (q >= ET_TEMPERATURE1 && q <= ET_TEMPERATURE8)
        AddTemperatureCurves(chart, track, choice.aSensorKinds, bSecondary, c_nYTicks);
    else if (q >= ET_RPM1 && q <= ET_RPM4)
        AddRpmCurves(chart, track, choice.aSensorKinds, bSecondary, c_nYTicks);
    else if (q >= ET_AXLE_LOAD1 && q <= ET_AXLE_LOAD5)
        AddAxleLoadCurves(chart, track, choice.aSensorKinds, bSecondary, c_nYTicks);
    else if (q == ET_ENGINE_HOURS1)
        AddEngineHoursCurve(chart, track, rover.m_nEngineHoursCorrection, bSecondary, c_nYTicks);
    // Voltage (58 ..) and current (63 ..) have no curve of their own.

    // No line crosses a night or another pause of over an hour without records; a standing
    // vehicle may report only every half hour. The fuel level keeps its own shorter gap.
    chart.SetCurveMaxGap(c_dCurveMaxGap, 0, false);
    chart.SetCurveMaxGap(c_dCurveMaxGap, 0, true);

    if (q == FuelFilters::c_nSeriesFuelSamples || IsFuelSensorCode(q) || IsConsumptionCode(q))
        AddFuelCurves(chart, track, rover, q, bSecondary, range, c_nYTicks);

    chart.RemoveAllMarkers();
    chart.RemoveAllAreas();
    if (q == ET_CRANE_BOOM)
        AddCraneBoomStates(chart, track);
    else
        AddPowerStates(chart, track, q, range);

    const CXRange x = CalcXRange(range, choice.tNow, c_nXTickLimit);
    chart.SetAxisRange(true, double(x.tMin.GetTime()), double(x.tMax.GetTime()), x.nTicks, false);
    chart.Invalidate();
    chart.SetZoomLimits();
}
