// The UI thread's part of the tracking engine's polls, without the service: 5,000 vehicles (the
// argument) restarted in the middle of the day, their files holding the morning (a fix every
// 30 s since 00:30). The workspace is opened as the program opens it (COrvoApp::OpenWorkspace:
// every vehicle's last day block is read), with the tree panel and the map view as the program
// has them, and the login's step applied as after the engine's login; then each poll brings 20
// records (one a second) of every vehicle, made ready as the engine thread makes them, and is
// stored by the engine's step, called as the engine calls it until the reply is taken whole;
// then the engine thread's part after the reply (faulting in the room the next records go to)
// runs. A poll's figure is the UI thread's CPU over all its steps.
// Counters: first_poll_cpu_ms (the first poll after the opening), poll_cpu_max_ms and
// poll_cpu_med_ms (the 30 polls after it), floor_poll_cpu_ms (every vehicle's records of a
// poll appended to a list of its own), goal: every poll at most 8 ms; open_s, the opening.
//
//   taskset -c 2 build/bench_PollStepBench
//   valgrind --tool=callgrind build/bench_PollStepBench --benchmark_filter=/500

#include "BenchFleet.h"
#include "BenchLoad.h"
#include "BenchMain.h"
#include "BenchMedian.h"

#include "mapcontent/GeoDict.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "shell/GpsDlg.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsEngineSteps.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>
#include <thread>

namespace {

constexpr int c_nPolls = 30;
constexpr int c_nRecords = 20;

void BM_PollStep(benchmark::State& state)
{
    const int nVehicles = int(state.range(0));
    // Local time is 13:00 now; the morning runs from 00:30 to half an hour ago.
    const time_t now = time(nullptr);
    SetMidnightAt(now - 13 * 3600);
    const int32_t tMidnight = int32_t(now - 13 * 3600);
    const std::vector<uint32_t> ids = FleetIds(nVehicles);
    QTemporaryDir dir;
    if (!WriteFleetArea(state, dir, ids, tMidnight + 1800, int32_t(now) - 1800, 30))
        return;
    SetGpsEngineEnabled(false);  // the polls come from here
    for (auto _ : state)
    {
        auto app = std::make_unique<COrvoApp>();
        app->SetStartDir(dir.path());
        const double open0 = ThreadCpuMs();
        if (!app->OpenWorkspace(QString()))
        {
            state.SkipWithError("the workspace did not open");
            return;
        }
        const double openMs = ThreadCpuMs() - open0;
        std::unique_ptr<CGpsDlg> pPanel(CreateGpsDlg(*app, nullptr));
        std::unique_ptr<COrvoView> pView(app->CreateMapView(nullptr));
        CGpsDb& db = *app->GetGpsDb();
        CGpsEngineSteps& steps = db.GetEngineSteps();
        steps.GetStartInfo();  // as a run of the engine starts
        // The login's reply, every vehicle polled: the step fills the map request.
        CGisClientLogReply login;
        login.m_nVehicles = int16_t(nVehicles);
        login.m_status.assign(ids.size(), 1);
        login.m_flags.assign(ids.size(), 0);
        CGisMapRequest request;
        if (!steps.ApplyLoginReply(login, request) || request.m_items.size() != ids.size())
        {
            state.SkipWithError("the login's step did not fill the map request");
            return;
        }
        std::vector<uint32_t> polled;  // the reply names them in the request's order
        for (const CGisMapRequestItem& item : request.m_items)
            polled.push_back(item.dwId);
        const int32_t lat = PackCoordinate(55.6), lon = PackCoordinate(37.6);
        int32_t t = int32_t(now) - 1800 + 1;
        std::vector<double> polls;
        std::unique_ptr<CRoverMapData> pPrevious;  // the engine thread keeps the last reply
        for (int p = 0; p <= c_nPolls; ++p, t += c_nRecords)
        {
            auto pData = std::make_unique<CRoverMapData>();
            CRoverMapData& data = *pData;
            data.m_timeServer = CTime32(int32_t(now));
            data.m_aIds = polled;
            data.m_dwVehicleCount = uint32_t(nVehicles);
            for (size_t v = 0; v < ids.size(); ++v)
            {
                for (int k = 0; k < c_nRecords; ++k)
                {
                    CRoverMapDataItem r;
                    r.t = uint32_t(t + k);
                    r.lat = lat + k;
                    r.lon = lon + int32_t(v);
                    r.wValue1 = 1000;
                    data.m_aItems.push_back(r);
                }
                data.m_aItemEnds.push_back(uint32_t(data.m_aItems.size()));
                data.m_aFuelEnds.push_back(0);
            }
            std::thread([&] { steps.PrepareMapData(data, request); }).join();  // the engine thread's part
            double cpu = 0;
            size_t nUnstorable = 0;
            for (bool bTaken = false; !bTaken;)
            {
                const double c0 = ThreadCpuMs();
                bTaken = steps.ApplyMapData(data, request, nUnstorable);
                cpu += ThreadCpuMs() - c0;
                QCoreApplication::processEvents();
            }
            std::thread([&] { pPrevious = std::move(pData); }).join();  // the engine thread's, once taken
            polls.push_back(cpu);
        }
        state.PauseTiming();
        state.counters["first_poll_cpu_ms"] = polls.front();
        polls.erase(polls.begin());
        state.counters["poll_cpu_max_ms"] = *std::max_element(polls.begin(), polls.end());
        state.counters["poll_cpu_med_ms"] = Median(polls);
        state.counters["floor_poll_cpu_ms"] = FloorPollCpuMs(nVehicles);
        state.counters["open_s"] = openMs / 1e3;
        state.counters["load_1m"] = Load1();
        pView.reset();
        pPanel.reset();
        app->ExitInstance();
        app.reset();
        theGeoDict.Close();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_PollStep)->Arg(500)->Arg(5000)->ArgName("vehicles")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
