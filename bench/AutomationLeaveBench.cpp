// A client of the automation service leaves the bus holding N objects (positions, as a script
// that read a month of records and never released them): the program frees them between other
// events. Measured per N: the whole freeing, and the longest the UI thread went without another
// event meanwhile (the longest gap between two turns of a zero-interval timer), in the thread's
// own processor time ("longest_pass_cpu_ms", what a loaded machine cannot inflate) and on the
// wall clock. Beside it, the anchor: N plain objects on the same connection, one path each under a
// single parent, taken off the bus and deleted in one pass with the bus library's bookkeeping
// left as it is (what a registry without slices and subtrees does). Goal: no pass over 50 ms at
// 50,000 objects.
// Run: build/bench_AutomationLeaveBench (it starts a dbus-daemon of its own).

#include "BenchLoad.h"
#include "BenchMain.h"
#include "automation/GisAutomation.h"
#include "automation/GisRecords.h"
#include "shell/OrvoApp.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <memory>
#include <vector>

namespace
{

// The bus, the program object and the service, made once for the run.
struct CServer
{
    CPrivateBus bus;
    std::unique_ptr<COrvoApp> app;
    std::unique_ptr<CGisAutomation> server;
    bool bReady = false;

    // Whether the bus came up; the benchmark is marked as failed otherwise.
    bool Ready(benchmark::State& state) const
    {
        if (!bReady)
            state.SkipWithError("no private bus");
        return bReady;
    }

    CServer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (!bus.Start(env))
            return;
        app = std::make_unique<COrvoApp>();
        server = std::make_unique<CGisAutomation>(QDBusConnection::connectToBus(bus.Address(), QStringLiteral("orvo")), *app);
        server->m_nMaxObjects = 1 << 20;
        bReady = server->Start();
    }
};

CServer& Server()
{
    static CServer s;
    return s;
}

// The C library's allocator merges and sorts the blocks freed by a burst lazily, in whatever
// asks for memory next (each large request sorts up to 10,000 of them): done here for the
// setup's burst of making N objects at once, which a client's calls would have spread out.
void SettleAllocator()
{
    malloc_trim(0);
    for (int i = 0; i < 100; ++i)
    {
        void* volatile p = malloc(64 * 1024);
        free(p);
    }
}

// Runs the event loop until done says so; the longest gap between two turns of a zero-interval
// timer in ms, in the thread's processor time and on the wall clock.
struct CGaps
{
    double cpu = 0, wall = 0;
};
template <class F> CGaps LongestGaps(F done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 nLastWall = 0, nLastCpu = ThreadCpuNanos(), nWall = 0, nCpu = 0;
    auto turn = [&] {
        const qint64 wall = clock.nsecsElapsed(), cpu = ThreadCpuNanos();
        nWall = std::max(nWall, wall - nLastWall);
        nCpu = std::max(nCpu, cpu - nLastCpu);
        nLastWall = wall;
        nLastCpu = cpu;
    };
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, turn);
    probe.start(0);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    turn();
    return {double(nCpu) / 1e6, double(nWall) / 1e6};
}

void BM_ClientLeaves(benchmark::State& state)
{
    CServer& s = Server();
    if (!s.Ready(state))
        return;
    CGaps longest;
    int nRun = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int n = int(state.range(0));
        const QString name = QStringLiteral("leaver%1").arg(nRun++);
        const int nBefore = s.server->GetObjectCount();
        {
            QDBusConnection leaver = QDBusConnection::connectToBus(s.bus.Address(), name);
            for (int i = 0; i < n; ++i)
                s.server->Add(new CGisEpoch(*s.server, leaver.baseService()), "GisEpoch");
        }
        // What the objects' making left for the event loop (their adaptors' set-up) and for the
        // allocator (the blocks of its temporaries) is settled before the client leaves, as it
        // is for a client that made them over many calls.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        SettleAllocator();
        state.ResumeTiming();
        QDBusConnection::disconnectFromBus(name);
        const CGaps gaps = LongestGaps([&] { return s.server->GetObjectCount() == nBefore; });
        longest.cpu = std::max(longest.cpu, gaps.cpu);
        longest.wall = std::max(longest.wall, gaps.wall);
    }
    state.counters["longest_pass_cpu_ms"] = longest.cpu;
    state.counters["longest_pass_wall_ms"] = longest.wall;
    state.counters["load1"] = Load1();
}

void BM_OnePassAnchor(benchmark::State& state)
{
    CServer& s = Server();
    if (!s.Ready(state))
        return;
    CGaps longest;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int n = int(state.range(0));
        std::vector<QObject*> objects;
        QDBusConnection& bus = s.server->Connection();
        for (int i = 0; i < n; ++i)
        {
            objects.push_back(new QObject);
            bus.registerObject(QStringLiteral("/Anchor/%1").arg(i), objects.back(), QDBusConnection::ExportAllSlots);
        }
        state.ResumeTiming();
        QElapsedTimer pass;
        pass.start();
        const qint64 nCpu = ThreadCpuNanos();
        for (int i = 0; i < n; ++i)
        {
            bus.unregisterObject(QStringLiteral("/Anchor/%1").arg(i));
            delete objects[size_t(i)];
        }
        longest.cpu = std::max(longest.cpu, double(ThreadCpuNanos() - nCpu) / 1e6);
        longest.wall = std::max(longest.wall, double(pass.nsecsElapsed()) / 1e6);
    }
    state.counters["longest_pass_cpu_ms"] = longest.cpu;
    state.counters["longest_pass_wall_ms"] = longest.wall;
    state.counters["load1"] = Load1();
}

}  // namespace

BENCHMARK(BM_ClientLeaves)->Arg(10000)->Arg(20000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePassAnchor)->Arg(10000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
