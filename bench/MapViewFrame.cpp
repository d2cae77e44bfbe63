// The map view's frames at 1920x1080 over a city-sized synthetic map with its run-time labels,
// through the view's controller: a full frame (map, labels, overlays, compose) at three scales,
// a fast frame, and the frame drawn in 30 ms slices as the view draws it. Then the frames a
// drag draws side by side, alternated in one run (BM_PanFrame): a step of the drag by whole
// pixels from a full frame (the last picture moved with its labels, the uncovered strips
// drawn), the step after it (from a moved picture), a full frame of the same view, and the
// frame as the view drew it before it kept its frames (everything into one image); thread CPU
// time, medians of each and their ratios, and the view's paint of a step's picture.
// Then cold start to the first full frame: the workspace of a city-sized area opened, the main
// frame with the map view shown, the view's first tick and its frame completed.
//
//   taskset -c 3 build/bench_MapViewFrame
//   taskset -c 3 build/bench_MapViewFrame --benchmark_filter=PanFrame
//   taskset -c 3 build/bench_MapViewFrame --benchmark_filter='PanFrame/1/0/(127|0)/'   (direct, Qt path)
//   taskset -c 3 build/bench_MapViewFrame --benchmark_filter=PanFrameVehicles   (with vehicles)

#include "BenchCity.h"
#include "BenchMain.h"
#include "BenchWorkspace.h"
#include "BenchMedian.h"
#include "canvas/MapCanvas.h"
#include "map/MapDb.h"
#include "map/MapFrameImage.h"
#include "map/MapGroup.h"
#include "map/MapOverlayObjects.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "tools/MapDbSynth.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// bRealCity: the lines shaped as a real city's (see ShapeLikeARealCity) instead of as generated.
const QString& CityPath(bool bRealCity = false)
{
    auto make = [](bool bReal) {
        const QString p = BenchMapDir().filePath(bReal ? QStringLiteral("area1-real.ndb") : QStringLiteral("area1.ndb"));
        SynthMap city = SynthCity(BenchCityParams());
        if (bReal)
            ShapeLikeARealCity(city);
        if (!WriteSynthMapDbFile(p, BuildSynthMapDb(city), BenchCrypter(), nullptr))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        return p;
    };
    if (bRealCity)
    {
        static const QString real = make(true);
        return real;
    }
    static const QString path = make(false);
    return path;
}

struct CViewBench
{
    CMapDb db{BenchCrypter()};
    std::unique_ptr<CVectorMap> pMap;
    CVisLabelBuilder labels;
    CMapController ctl{nullptr};

    bool Open(int nScale, bool bRealCity = false)
    {
        if (!db.Open(CityPath(bRealCity), 0))
            return false;
        pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        pMap->SerializeResources(db);
        pMap->m_pLabelBuilder = &labels;
        ctl.OnSize(QSize(1920, 1080));
        ctl.Initialize(&db, pMap.get(), nullptr, nullptr);
        const QPoint centre(c_nBenchCitySize * 3 / 8, c_nBenchCitySize * 5 / 8);
        if (nScale == 0)
            ctl.ShowRect({0, 0, c_nBenchCitySize, c_nBenchCitySize});
        else
        {
            const float s = nScale == 1 ? 0.02f : 0.06f;
            ctl.SetView(QPoint(centre.x() - int(960 / s), centre.y() - int(540 / s)), s);
        }
        return true;
    }
};

const char* ScaleName(int n)
{
    return n == 0 ? "whole city" : n == 1 ? "district" : "street";
}

// nMode: 0 a whole frame, 1 a fast frame, 2 the frame in 30 ms slices.
void BM_ViewFrame(benchmark::State& state)
{
    const int nScale = int(state.range(0));
    const int nMode = int(state.range(1));
    CViewBench b;
    if (!b.Open(nScale))
    {
        state.SkipWithError("open failed");
        return;
    }
    b.pMap->m_drawStop.m_bTimingMode = nMode == 2 ? 0 : 1;
    b.pMap->m_bFastMode = nMode == 1 ? 1 : 0;
    int64_t nSlices = 0;
    for (auto _ : state)
    {
        b.ctl.m_bViewChanged = true;
        const int nBefore = b.ctl.m_nSlices;
        while (!b.ctl.RenderStep())
        {
        }
        nSlices += b.ctl.m_nSlices - nBefore;
        benchmark::DoNotOptimize(b.ctl.GetFrame().constBits());
    }
    state.counters["slices/frame"] = double(nSlices) / double(state.iterations());
    state.SetLabel(std::string(ScaleName(nScale)) + (nMode == 0 ? ", full" : nMode == 1 ? ", fast" : ", in slices"));
}
BENCHMARK(BM_ViewFrame)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A stand-in for a vehicle on the map: a half-transparent square drawn over the map as the
// overlays are, so that a frame pays what the overlay image costs it.
class CStandInVehicle : public CVisGpsObject
{
public:
    explicit CStandInVehicle(QRect rc) : m_rc(rc) { m_nFlags = VISFLAG_VISIBLE; }
    std::unique_ptr<CVisObject> Clone() const override { return std::make_unique<CStandInVehicle>(*this); }
    bool Draw(QPainter& g, CVectorMap*, int16_t) override
    {
        g.fillRect(m_rc, QColor(255, 0, 255, 160));
        return true;
    }
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = {m_rc.x(), m_rc.y(), m_rc.width(), m_rc.height()}; }
    int DistanceTo(const QPoint&, int) const override { return 0; }
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }

private:
    QRect m_rc;
};

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Per iteration, alternated: a drag step of the view by whole pixels, a full frame of the view
// the step reached, and that view's frame drawn as before (view prepared, all frame layers
// into one image, overlays, composed).
void BM_PanFrame(benchmark::State& state)
{
    const int nScale = int(state.range(0));
    const bool bRealCity = state.range(1) != 0;
    // The direct pixel writers in use (CMapCanvas::EDirect): all, none (the program's own Qt
    // path, as the setting's switch leaves it), or all but one.
    const unsigned nDirect = unsigned(state.range(2));
    const unsigned nDirectWas = CMapCanvas::GetDirectPrimitives();
    CMapCanvas::SetDirectPrimitives(nDirect);
    CViewBench b;
    if (!b.Open(nScale, bRealCity))
    {
        state.SkipWithError("open failed");
        return;
    }
    CMapController& ctl = b.ctl;
    CVectorMap& map = *b.pMap;
    // Stand-in vehicles spread over the view, when the fourth argument asks for them.
    const int nVehicles = state.range(3) ? 20 : 0;
    const CMapRect rcView = ctl.GetViewRect();
    for (int i = 0; i < nVehicles; ++i)
        map.m_rovers.push_back(std::make_unique<CStandInVehicle>(QRect(rcView.x + rcView.width / 5 * (i % 5) + rcView.width / 10,
                                                                       rcView.y + rcView.height / 4 * (i / 5) + rcView.height / 8,
                                                                       rcView.width / 100, rcView.width / 100)));
    map.m_drawStop.m_bTimingMode = 1;
    auto finish = [&ctl] {
        while (!ctl.RenderStep())
        {
        }
    };
    finish();
    const QSize size(1920, 1080);
    QPoint pt(960, 540);
    ctl.OnLButtonDown(pt, pt);
    std::vector<double> pan, next, full, before, paint;
    // What the view's paint does with a frame: the shown picture drawn onto the window's
    // backing store (an RGB32 image here, as the offscreen and 24-bit X backing stores are).
    QImage backing(size, QImage::Format_RGB32);
    auto blit = [&] {
        const double t = ThreadCpuMs();
        {
            QPainter p(&backing);
            p.drawImage(0, 0, ctl.GetFrame());
        }
        paint.push_back(ThreadCpuMs() - t);
    };
    CMapFrameImage frameBefore(size);
    QImage shownBefore;
    int64_t nStep = 0;
    // Steps of a few pixels that wander back and forth; the first leaves the 5-pixel dead zone.
    auto dragStep = [&] {
        const int nDir = (nStep / 16) % 2 ? -1 : 1;
        pt += QPoint(nDir * (9 + int(nStep % 3)), nDir * (4 + int(nStep % 2)));
        ++nStep;
        const double t = ThreadCpuMs();
        ctl.OnMouseMove(pt, pt, true);
        finish();
        benchmark::DoNotOptimize(ctl.GetFrame().constBits());
        return ThreadCpuMs() - t;
    };
    for (auto _ : state)
    {
        pan.push_back(dragStep());
        blit();
        next.push_back(dragStep());
        blit();

        double t = ThreadCpuMs();
        emit ctl.Changes().groupsLoaded();
        ctl.m_bViewChanged = true;
        finish();
        full.push_back(ThreadCpuMs() - t);

        // As the view drew it: one frame image kept, the frame shown shares it until the next.
        t = ThreadCpuMs();
        const CMapViewport vp = ctl.GetViewport();
        map.PrepareView(&b.db, nullptr, vp);
        map.Invalidate();
        frameBefore.Begin(map);
        frameBefore.m_imgMap.fill(QColor::fromRgba(CMapController::c_clrBackground));
        frameBefore.DrawMapSlice(map, vp);
        frameBefore.DrawOverlays(map, vp);
        shownBefore = frameBefore.Compose();
        before.push_back(ThreadCpuMs() - t);
        // The controller's model state is its own again (the view stays).
        emit ctl.Changes().groupsLoaded();
        finish();
    }
    ctl.OnLButtonUp(pt, pt);
    const double p = Median(pan), n = Median(next), f = Median(full), o = Median(before);
    state.counters["pan ms"] = p;
    state.counters["next step ms"] = n;
    state.counters["next/full %"] = f > 0 ? 100.0 * n / f : 0;
    state.counters["full ms"] = f;
    state.counters["before ms"] = o;
    state.counters["pan/full %"] = f > 0 ? 100.0 * p / f : 0;
    state.counters["full/before %"] = o > 0 ? 100.0 * f / o : 0;
    state.counters["paint ms"] = Median(paint);
    state.counters["pan frames"] = double(ctl.m_nPanFrames);
    state.counters["labels"] = double(map.m_labels.size());
    CMapCanvas::SetDirectPrimitives(nDirectWas);
    state.SetLabel(std::string(ScaleName(nScale)) + (bRealCity ? ", real-city lines" : "") + (nDirect == CMapCanvas::c_nDirectAll ? "" : nDirect == 0 ? ", Qt path" : ", some direct writers off") +
                   (nVehicles ? ", 20 stand-in vehicles" : "") + ", drag steps of whole pixels, thread CPU medians");
}
// Arguments: scale (0 whole city, 1 district, 2 street), map (0 as generated, 1 real-city lines),
// direct pixel writers (127 all, 0 the program's own Qt path); then the district of real-city
// lines with each direct writer off in turn (127 less its bit), for what each still saves.
BENCHMARK(BM_PanFrame)->ArgsProduct({{0, 1, 2}, {0, 1}, {127, 0}, {0}})->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_PanFrame)
    ->ArgsProduct({{1}, {1}, {126, 125, 123, 119, 111, 95, 63}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
// The district and the street with vehicles over the map (each frame then draws the overlay
// image and composes it): a name of its own keeps the filters above to the map alone.
BENCHMARK(BM_PanFrame)
    ->Name("BM_PanFrameVehicles")
    ->ArgsProduct({{1, 2}, {0}, {127}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

void BM_ColdStartToFirstFrame(benchmark::State& state)
{
    QTemporaryDir dir;
    if (!PrepareBenchArea(state, dir))
        return;
    for (auto _ : state)
    {
        COrvoApp app;
        if (!OpenBenchWorkspace(state, app, dir))
            return;
        // The first frame shows the whole area (the built-in default view lies elsewhere).
        const CMapRect rcMap = app.GetVectorMap()->m_rcMap;
        theSettings.m_rcLastView = rcMap;
        {
            CMyTabView::CViewFactories views;
            views.fnMap = [&app](QWidget* pParent) -> QWidget* { return app.CreateMapView(pParent); };
            CMainFrame frame(app, {}, views);
            frame.resize(1920, 1080);
            frame.show();
            QCoreApplication::processEvents();
            COrvoView* pView = app.GetOrvoView();
            if (!pView)
            {
                state.SkipWithError("no map view");
                return;
            }
            pView->OnTimer();
            while (!pView->GetController().RenderStep())
            {
            }
            benchmark::DoNotOptimize(pView->GetController().GetFrame().constBits());
            state.PauseTiming();
            state.counters["groups"] = double(std::count_if(app.GetVectorMap()->m_visibleGroups.begin(),
                                                            app.GetVectorMap()->m_visibleGroups.end(),
                                                            [](CMapGroup* g) { return g != nullptr; }));
            pView->Unbind();
        }
        app.ExitInstance();
        theGeoDict.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
