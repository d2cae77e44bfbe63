// The map view's frames at 1920x1080 over a city-sized synthetic map, through the view's
// controller: a full frame (map, labels, overlays, compose) at three scales, a fast frame
// (what a drag draws), and the frame drawn in 30 ms slices as the view draws it. Then cold
// start to the first full frame: the workspace of a city-sized area opened, the main frame
// with the map view shown, the view's first tick and its frame completed.
//
//   taskset -c 3 build/bench_MapViewFrame

#include "BenchCity.h"
#include "BenchMain.h"
#include "BenchWorkspace.h"
#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/VisMapState.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "tools/MapDbSynth.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString& CityPath()
{
    static const QString path = [] {
        const QString p = BenchMapDir().filePath(QStringLiteral("area1.ndb"));
        if (!WriteSynthMapDbFile(p, BuildSynthMapDb(SynthCity(BenchCityParams())), BenchCrypter(), nullptr))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        return p;
    }();
    return path;
}

struct CViewBench
{
    CMapDb db{BenchCrypter()};
    std::unique_ptr<CVectorMap> pMap;
    CMapController ctl{nullptr};

    bool Open(int nScale)
    {
        if (!db.Open(CityPath(), 0))
            return false;
        pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        pMap->SerializeResources(db);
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
        const CMapRect rcMap = app.m_pVectorMap->m_rcMap;
        theSettings.m_rcLastView = QRect(rcMap.x, rcMap.y, rcMap.width, rcMap.height);
        {
            CMyTabView::CViewFactories views;
            views.fnMap = [&app](QWidget* pParent) -> QWidget* { return app.CreateMapView(pParent); };
            CMainFrame frame(app, {}, views);
            frame.resize(1920, 1080);
            frame.show();
            QCoreApplication::processEvents();
            COrvoView* pView = app.m_pMapView;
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
            state.counters["groups"] = double(std::count_if(app.m_pVectorMap->m_visibleGroups.begin(),
                                                            app.m_pVectorMap->m_visibleGroups.end(),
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
