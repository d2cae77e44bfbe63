// The report pane's chart built for a year of one vehicle: a fix and a fuel sample every 30 s
// (1 051 200 of each), driving by day with the ignition switched twice a day, a refuel every
// third morning, a drain every week at the lunch stop and a power cut every month; refuel and
// drain detection on, the speed shown. BM_BuildChartYear builds the whole chart as the page
// does (curves, bars, areas, events, axes, zoom limits): goal at most 1 s. Its counters give
// the fuel detection alone on the same series (detect_ms) and its share of the build
// (detect_share). BM_RepaintChartYear shows that chart (its fuel curve one unbroken year of
// samples) at 1920x1080 and repaints it whole (repaint_ms; goal at most 100 ms) and after a move
// of the click marker (marker_ms; goal at most 16 ms), beside a plain floor that maps the same
// samples of every curve to pixels and fills each pixel column from its lowest to its highest
// (floor_ms).
//
//   build/bench_FuelChartBench
//   taskset -c 5 build/bench_FuelChartBench --benchmark_filter=Repaint

#include "BenchLoad.h"
#include "BenchMain.h"
#include "BenchMedian.h"

#include "history/FuelBreak.h"
#include "history/FuelFilters.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "reports/QelPlot.h"
#include "reports/RoverRepFuelPg.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cmath>
#include <random>

namespace {

constexpr int32_t kStep = 30;
constexpr int32_t kDays = 365;
constexpr int32_t kStart = 1'700'000'000;

CMapEpoch Record(uint8_t nKind, int32_t t, uint16_t v1 = 0)
{
    CMapEpoch e;
    e.nType = nKind;
    e.t = CTime32(t);
    e.x = 500000;
    e.y = 500000;
    e.lon = 37.6f;
    e.lat = 55.7f;
    e.wValue1 = v1;
    return e;
}

void MakeYear(CRoverTrack& track)
{
    std::mt19937 rng(7);
    double level = 300;
    track.m_aHistory.reserve(size_t(kDays) * 86400 / kStep + 4 * kDays);
    track.m_aFuel.reserve(size_t(kDays) * 86400 / kStep);
    for (int32_t s = 0; s < kDays * 86400; s += kStep)
    {
        const int32_t day = s / 86400;
        const int32_t sec = s % 86400;
        const double h = sec / 3600.0;
        const bool bMoving = h >= 8 && h < 18 && !(h >= 12 && h < 13);
        const int32_t t = kStart + s;
        if (sec == 8 * 3600 - kStep)
            track.m_aHistory.push_back(Record(ET_IGNITION_ON, t));
        if (sec == 18 * 3600 + kStep)
            track.m_aHistory.push_back(Record(ET_IGNITION_OFF, t));
        if (day % 30 == 15 && sec == 2 * 3600)
            track.m_aHistory.push_back(Record(ET_POWER_OFF, t));
        if (day % 30 == 15 && sec == 3 * 3600)
            track.m_aHistory.push_back(Record(ET_POWER_ON, t));
        if (bMoving)
            level -= 0.0012 * kStep;
        if (day % 3 == 2 && h >= 7 && h < 7.05)
            level += 20;  // about 120 l
        if (day % 7 == 5 && h >= 12.2 && h < 12.25)
            level -= 16;  // about 100 l
        level = std::clamp(level, 5.0, 400.0);
        track.m_aHistory.push_back(Record(ET_OK, t, bMoving ? uint16_t(2000 + rng() % 1000) : 0));
        CRoverFuelLevelItem f;
        f.t = uint32_t(t);
        f.wLevel = uint16_t(std::max(0L, std::lround(level) + int(rng() % 5) - 2));
        track.m_aFuel.push_back(f);
    }
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_BuildChartYear(benchmark::State& state)
{
    CRoverTrack track;
    MakeYear(track);
    CGpsRoverInfo rover;
    rover.m_bDetectFuelBreaks = 1;
    rover.m_bTankVolumeAuto = 1;
    CQelPlot chart;
    chart.resize(1920, 1080);
    CRoverRepFuelPg::CChoice choice;
    choice.nQuantity = 0;
    choice.bShowSpeed = true;
    choice.tNow = CTime32(kStart + kDays * 86400);

    std::vector<double> aBuild;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        CRoverRepFuelPg::BuildChartModel(chart, track, rover, choice);
        aBuild.push_back(Ms(std::chrono::steady_clock::now() - t0));
        benchmark::DoNotOptimize(chart.m_aAreas.data());
    }

    // The detection the build runs, alone: the series, the fit and the refuels and drains.
    std::vector<double> aDetect;
    size_t nBreaks = 0;
    for (int i = 0; i < 3; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        FuelFilters::CFuelSeries series;
        FuelFilters::GetFuelSeries(0, track.m_aHistory, track.m_aFuel, series);
        FuelFilters::CFuelLineSegs segs;
        CFuelBreaks breaks;
        const int nTank = rover.m_nTankVolume;
        FuelFilters::BuildFuelLineSegs(segs, series, track.m_aHistory, breaks, double(rover.m_wMinFilPerc * nTank) / 1000,
                                       double(rover.m_wMinDisPerc * nTank) / 1000, nTank, rover.m_bRoundFills != 0,
                                       rover.m_wRoundFillsUpTo, rover.m_bDetectDisOnStop != 0, true);
        aDetect.push_back(Ms(std::chrono::steady_clock::now() - t0));
        nBreaks = breaks.size();
    }
    const double dBuild = Median(aBuild), dDetect = Median(aDetect);
    state.counters["build_ms"] = dBuild;
    state.counters["detect_ms"] = dDetect;
    state.counters["detect_share"] = dBuild > 0 ? dDetect / dBuild : 0;
    state.counters["breaks"] = double(nBreaks);
    state.counters["areas"] = double(chart.m_aAreas.size());
}
BENCHMARK(BM_BuildChartYear)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The least a picture of the same samples takes: each curve's samples mapped to pixel columns and
// one fill per column from its lowest to its highest pixel.
double FloorMs(const CQelPlot& chart)
{
    const auto t0 = std::chrono::steady_clock::now();
    QImage image(chart.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter dc(&image);
    const CQelRect plot = chart.GetStripPlotRect();
    const int nColumns = plot.right - plot.left + 1;
    std::vector<int> lo(static_cast<size_t>(nColumns)), hi(static_cast<size_t>(nColumns));
    for (bool bSecondary : {false, true})
        for (const auto& p : chart.GetCurves(bSecondary))
        {
            const CF2DRect& view = chart.GetView(bSecondary);
            const double kx = (plot.right - plot.left) / (view.second.x - view.first.x);
            const double ky = (plot.bottom - plot.top) / (view.second.y - view.first.y);
            std::fill(lo.begin(), lo.end(), INT_MAX);
            std::fill(hi.begin(), hi.end(), INT_MIN);
            for (const CF2DPoint& pt : p->m_aSamples)
            {
                const int x = std::clamp(int((pt.x - view.first.x) * kx), 0, nColumns - 1);
                const int y = plot.bottom - int((pt.y - view.first.y) * ky);
                lo[size_t(x)] = std::min(lo[size_t(x)], y);
                hi[size_t(x)] = std::max(hi[size_t(x)], y);
            }
            const QColor colour = QelColor(p->m_crColor);
            for (int x = 0; x < nColumns; ++x)
                if (lo[size_t(x)] <= hi[size_t(x)])
                    dc.fillRect(plot.left + x, lo[size_t(x)], 1, hi[size_t(x)] - lo[size_t(x)] + 1, colour);
        }
    dc.end();
    benchmark::DoNotOptimize(image.constBits());
    return Ms(std::chrono::steady_clock::now() - t0);
}

void BM_RepaintChartYear(benchmark::State& state)
{
    CRoverTrack track;
    MakeYear(track);
    CGpsRoverInfo rover;
    rover.m_bDetectFuelBreaks = 1;
    rover.m_bTankVolumeAuto = 1;
    CQelPlot chart;
    chart.resize(1920, 1080);
    chart.m_xAxis.m_nLabelKind = 2;
    chart.m_yAxis.m_nLabelKind = 4;
    chart.SetAxisTitle(true, QStringLiteral("Время"), false);
    chart.SetAxisTitle(false, QStringLiteral("Скорость [км/ч]"), false);
    CRoverRepFuelPg::CChoice choice;
    choice.nQuantity = 0;
    choice.bShowSpeed = true;
    choice.tNow = CTime32(kStart + kDays * 86400);
    CRoverRepFuelPg::BuildChartModel(chart, track, rover, choice);
    chart.show();
    if (!QTest::qWaitForWindowExposed(&chart))
        return state.SkipWithError("the chart was not shown");
    auto t0 = std::chrono::steady_clock::now();
    chart.repaint();
    const double dFirst = Ms(std::chrono::steady_clock::now() - t0);

    std::vector<double> aRepaint, aMarker, aFloor;
    int i = 0;
    for (auto _ : state)
    {
        t0 = std::chrono::steady_clock::now();
        chart.Invalidate();
        chart.repaint();
        aRepaint.push_back(Ms(std::chrono::steady_clock::now() - t0));
        for (int k = 0; k < 5; ++k, ++i)
        {
            // A click somewhere along the year, as the fuel page sets its marker.
            const double x = kStart + double((i * 7919) % kDays) * 86400 + 12 * 3600;
            t0 = std::chrono::steady_clock::now();
            chart.SetMarker(1, x, true, 0x0000FF);
            chart.repaint();
            aMarker.push_back(Ms(std::chrono::steady_clock::now() - t0));
        }
        aFloor.push_back(FloorMs(chart));
    }
    size_t nSamples = 0;
    for (bool bSecondary : {false, true})
        for (const auto& p : chart.GetCurves(bSecondary))
            nSamples += p->m_aSamples.size();
    const double dRepaint = Median(aRepaint), dFloor = Median(aFloor);
    state.counters["first_paint_ms"] = dFirst;
    state.counters["repaint_ms"] = dRepaint;
    state.counters["marker_ms"] = Median(aMarker);
    state.counters["marker_max_ms"] = *std::max_element(aMarker.begin(), aMarker.end());
    state.counters["floor_ms"] = dFloor;
    state.counters["repaint_per_floor"] = dFloor > 0 ? dRepaint / dFloor : 0;
    state.counters["samples"] = double(nSamples);
    state.counters["load_1m"] = Load1();
}
BENCHMARK(BM_RepaintChartYear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
