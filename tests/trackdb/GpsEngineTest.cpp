// The engine thread against the fake service with a scaled clock, through a headless harness
// that plays the UI thread: login and polling, the delay rules, damaged replies, the failure and
// re-login pauses, session re-creation, uploads at each login, pushed programs, the shared
// account reload, and stops that complete without killing a thread.

#include "support/EngineHarness.h"
#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <thread>

using nlohmann::json;

namespace {

const QByteArray c_signKey("Engine-test-key!", 16);
const QString c_namespace = QStringLiteral("http://orvo.test/engine/");

// Delays told apart by their lengths (ms); the stop wait stays real.
CGpsEngineTimes TestTimes()
{
    CGpsEngineTimes t;
    t.nPollMs = 200;
    t.nCatchUpMs = 1;
    t.nIdleMs = 400;
    t.nFailureMs = 1200;
    t.nReloginMs = 20;
    return t;
}

std::vector<json> Packets(const json& received, int nType)
{
    std::vector<json> out;
    for (const json& r : received)
        if (r.value("method", "") == "GisPipe3" && r.contains("summary") && r["summary"].value("type", -1) == nType)
            out.push_back(r);
    return out;
}

QString ReadLog()
{
    QFile f(g_strLogFile);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

class GpsEngineTest : public FakeGisSuite<TempDirTest>
{
protected:
    static void SetUpTestSuite()
    {
        EnsureEngineTestApp();
        StartSuiteFake(s_fake, {.signKey = c_signKey, .strNamespace = c_namespace});
    }

    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        g_nDebugLevel = 1;
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 10}, {"password", "ten"}, {"flags", 7}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 11}, {"password", "eleven"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 20}, {"password", "phone"}, {"kind", "phone"}});
        m_host.trackers = {{10, "ten", false}, {11, "eleven", false}, {20, "phone", true}};
        m_host.strServer = s_fake->Server();
        m_host.session.strNamespace = c_namespace;
        m_host.session.signKey = c_signKey;
        m_host.session.strAgent = QStringLiteral("Gis");
        m_host.upload.strStartDir = Dir();
        m_host.upload.strLogFile = g_strLogFile;
        m_engine = std::make_unique<CGpsEngine>(m_host, &m_host, TestTimes());
        m_engine->SetWaitObserver([this](int ms) {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_waits.push_back(ms);
        });
    }
    void TearDown() override
    {
        if (m_engine) {
            EXPECT_TRUE(m_engine->Stop(true));
        }
        m_engine.reset();
        s_fake->Control({{"op", "release"}});
        g_nDebugLevel = 0;
        TempDirTest::TearDown();
    }

    std::vector<int> Waits()
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        return m_waits;
    }
    void ClearWaits()
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_waits.clear();
    }
    size_t CountWaits(int ms)
    {
        auto w = Waits();
        return size_t(std::count(w.begin(), w.end(), ms));
    }
    bool WaitForPackets(int nType, size_t n, int timeoutMs = 10000)
    {
        return PumpUntil([&] { return Packets(s_fake->Received(), nType).size() >= n; }, timeoutMs);
    }
    void QueuePositions(uint32_t id, int n, uint32_t t0 = 1700000000)
    {
        json items = json::array();
        for (int i = 0; i < n; ++i)
            items.push_back({t0 + uint32_t(i), 55750000, 37620000, i, 0});
        s_fake->Control({{"op", "queue_positions"}, {"id", id}, {"items", items}});
    }

    EngineHarness m_host;
    std::unique_ptr<CGpsEngine> m_engine;
    std::mutex m_waitMutex;
    std::vector<int> m_waits;
};

TEST_F(GpsEngineTest, LogsInThenPollsWithTheReplysSessionAndPolledIds)
{
    s_fake->Control({{"op", "reset"}});
    s_fake->Control({{"op", "add_tracker"}, {"id", 10}, {"password", "ten"}, {"flags", 7}});
    s_fake->Control({{"op", "add_tracker"}, {"id", 20}, {"password", "phone"}, {"kind", "phone"}});
    // 11 is unknown to the service: it is not polled.
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 2));
    EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateOn);
    EXPECT_TRUE(PumpUntil([&] { return m_host.nLoginDone.load() == 1; }));

    const json got = s_fake->Received();
    const auto logins = Packets(got, 17);
    ASSERT_EQ(logins.size(), 1u);
    const json& login = logins[0]["summary"];
    EXPECT_TRUE(login["checksum_ok"].get<bool>());
    EXPECT_TRUE(login["length_ok"].get<bool>());
    EXPECT_EQ(login["login_kind"], 1);
    EXPECT_EQ(login["client_text"], "Гараж:1.2.3.4");
    EXPECT_EQ(login["vehicles"].size(), 2u);
    EXPECT_EQ(login["phones"].size(), 1u);

    const json poll = Packets(got, 19)[0]["summary"];
    EXPECT_TRUE(poll["session_ok"].get<bool>());
    EXPECT_TRUE(poll["checksum_ok"].get<bool>());
    EXPECT_EQ(poll["request_byte"], 8);
    EXPECT_EQ(poll["request_word"], 999);
    EXPECT_EQ(poll["vehicles"], json::parse("[[10,0,0]]"));
    EXPECT_EQ(poll["phones"], json::parse("[[20,0,0]]"));
    EXPECT_EQ(m_host.linkState[10], 2);
    EXPECT_EQ(m_host.linkState[11], 3);
    EXPECT_EQ(m_host.linkState[20], 2);
}

TEST_F(GpsEngineTest, TrackersAloneArePolled)
{
    m_host.trackers = {{20, "phone", true}};
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1));
    EXPECT_EQ(Packets(s_fake->Received(), 19)[0]["summary"]["phones"], json::parse("[[20,0,0]]"));
}

TEST_F(GpsEngineTest, DelayRules)
{
    s_fake->Control({{"op", "set_map_options"}, {"max_items", 2}});
    QueuePositions(10, 4);
    m_engine->Start();
    // 2 records for 3 ids, 2 more, then none: poll, poll, poll.
    ASSERT_TRUE(WaitForPackets(19, 3));
    ASSERT_TRUE(PumpUntil([&] { return m_host.stored[10].size() == 4; }));
    // The records arrive in order and the next request asks from the last one kept.
    const auto polls = Packets(s_fake->Received(), 19);
    EXPECT_EQ(polls[1]["summary"]["vehicles"][0][1], 1700000001);
    EXPECT_EQ(polls[2]["summary"]["vehicles"][0][1], 1700000003);
    EXPECT_EQ(CountWaits(1), 0u);  // 2 records are not more than 3 ids

    // More records than ids: the next poll follows at once (catch-up delay).
    ClearWaits();
    s_fake->Control({{"op", "set_map_options"}, {"max_items", 0}});
    QueuePositions(10, 5, 1700000100);
    ASSERT_TRUE(PumpUntil([&] { return m_host.stored[10].size() == 9; }));
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(1) == 1; }));

    // A reply of one byte: the idle delay, logged in seconds.
    s_fake->Fault("payload", {{"method", "GisPipe3"}, {"payload_hex", "00"}});
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(400) == 1; }));
    EXPECT_TRUE(ReadLog().contains("Server heavy loaded : delay increased up to 0 secs"));
    // The poll after it is an ordinary one (the catch-up poll may have taken the byte).
    EXPECT_TRUE(PumpUntil([&] { return CountWaits(200) >= 1; }));
    EXPECT_EQ(m_host.nSteps[EngineHarness::stepData].load() >= 4, true);
}

TEST_F(GpsEngineTest, ThreeDamagedRepliesArePassedOverAndTheFourthTakesTheFailurePath)
{
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1));
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(200) == 1; }));
    ClearWaits();
    s_fake->Fault("damaged", {{"method", "GisPipe3"}, {"times", 4}});
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(1200) == 1; }));
    EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateRestarting);
    ASSERT_TRUE(WaitForPackets(17, 2, 15000));  // the failure pause, the re-login pause, a new login

    const auto waits = Waits();
    const std::vector<int> expected{0, 0, 0, 1200, 20};
    ASSERT_GE(waits.size(), expected.size());
    EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 5), expected);
    const QString log = ReadLog();
    for (int n : {3, 2, 1, 0})
        EXPECT_TRUE(log.contains(QStringLiteral(") (%1)\n").arg(n))) << n;
    EXPECT_TRUE(log.contains("HttpRcvThread: ArchiveException"));

    // The new login gives the allowance 3 again: three more damaged replies do not fail.
    ASSERT_TRUE(WaitForPackets(19, 6));
    ClearWaits();
    s_fake->Fault("damaged", {{"method", "GisPipe3"}, {"times", 3}});
    const size_t before = Packets(s_fake->Received(), 19).size();
    ASSERT_TRUE(WaitForPackets(19, before + 5));
    EXPECT_EQ(CountWaits(1200), 0u);
}

TEST_F(GpsEngineTest, FailedLoginPausesThenLogsInAgain)
{
    s_fake->Fault("http500", {{"method", "GisPipe3"}});
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return m_engine->GetConnectionState() == CGpsEngine::stateRestarting; }));
    ASSERT_TRUE(WaitForPackets(19, 1, 15000));
    EXPECT_EQ(Packets(s_fake->Received(), 17).size(), 2u);
    const auto waits = Waits();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[0], 1200);
    EXPECT_EQ(waits[1], 20);
    EXPECT_TRUE(ReadLog().contains("CWebGisPipe (Login) FAILED: "));
}

TEST_F(GpsEngineTest, FailedStepsTakeTheFailurePath)
{
    for (int step : {EngineHarness::stepFill, EngineHarness::stepLogin})
    {
        SCOPED_TRACE(step);
        ClearWaits();
        m_host.abFail[step] = true;
        m_engine->Start();
        ASSERT_TRUE(PumpUntil([&] { return CountWaits(1200) == 1; }));
        EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateRestarting);
        EXPECT_TRUE(m_engine->Stop(false));
        m_host.abFail[step] = false;
    }
    const QString log = ReadLog();
    EXPECT_TRUE(log.contains("HTTP FillClientLog SyncCall failed\n"));
    EXPECT_TRUE(log.contains("HTTP FillMapRequest SyncCall failed\n"));
    EXPECT_TRUE(log.contains("Exiting (2) HTTP thread\n"));
}

TEST_F(GpsEngineTest, ShortLoginReplyRecreatesTheSession)
{
    // Cut into the per-entry lists: the session is re-created and the login repeated.
    s_fake->Fault("short", {{"method", "GisPipe3"}, {"cut", 3}});
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1));
    EXPECT_EQ(m_host.nSteps[EngineHarness::stepSession].load(), 1);
    EXPECT_EQ(Packets(s_fake->Received(), 17).size(), 2u);
    EXPECT_EQ(Waits().at(0), 20);  // only the re-login pause

    // When no session can be made, the thread ends with code 2 and the state off.
    ASSERT_TRUE(m_engine->Stop(false));
    m_host.bRecreateResult = false;
    s_fake->Fault("short", {{"method", "GisPipe3"}, {"cut", 3}});
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return !m_engine->IsRunning(); }));
    EXPECT_EQ(m_engine->GetExitCode(), CGpsEngine::exitNoSession);
    EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateOff);
    EXPECT_TRUE(ReadLog().contains("HTTP Thread: recreating session failed: exiting.\n"));
}

TEST_F(GpsEngineTest, ReplyWithZeroEntriesIsAccepted)
{
    m_host.trackers.clear();
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return m_host.nLoginDone.load() == 1; }));
    EXPECT_EQ(m_host.nSteps[EngineHarness::stepSession].load(), 0);
    EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateOn);
}

TEST_F(GpsEngineTest, NoGroupsEndsAtOnce)
{
    m_host.bHasGroups = false;
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return !m_engine->IsRunning(); }));
    EXPECT_EQ(m_engine->GetExitCode(), 0);
    EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateOff);
    EXPECT_TRUE(s_fake->Received().empty());
}

TEST_F(GpsEngineTest, UploadsRunAtEveryLogin)
{
    WriteFileBytes(Path("CRASH.DMP"), QByteArray(100, 'd'));
    WriteFileBytes(Path("ERRORLOG.TXT"), "fault\n");
    LogMessage("first line\n");
    s_fake->Fault("http500", {{"method", "GisPipe3"}});  // the first login fails
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1, 15000));
    std::vector<std::string> methods;
    for (const json& r : s_fake->Received())
        methods.push_back(r["method"]);
    const std::vector<std::string> expected{"PutCrashDump3", "PutLogFile", "GisPipe3", "PutLogFile", "GisPipe3",
                                            "GisPipe3"};
    ASSERT_GE(methods.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 6), expected);
    EXPECT_FALSE(QFile::exists(Path("CRASH.DMP")));  // sent once, then deleted
}

TEST_F(GpsEngineTest, PushedProgramIsFetchedOncePerRunAndOnlyByPlainName)
{
    s_fake->Control({{"op", "queue_command"}, {"kind", 6}, {"texts", {"../evil.zip"}}});
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return m_host.commandKinds.size() == 1; }));
    s_fake->Control({{"op", "queue_command"}, {"kind", 6}, {"texts", {"Orvo_5.zip"}}});
    ASSERT_TRUE(PumpUntil([&] { return m_host.nProgramReady.load() == 1; }));
    s_fake->Control({{"op", "queue_command"}, {"kind", 6}, {"texts", {"Orvo_5.zip"}}});
    ASSERT_TRUE(PumpUntil([&] { return m_host.commandKinds.size() == 3; }));
    ASSERT_TRUE(m_engine->Stop(false));
    EXPECT_EQ(m_host.downloads, std::vector<QString>{QStringLiteral("Orvo_5.zip")});
    EXPECT_EQ(m_host.nProgramReady.load(), 1);
    EXPECT_TRUE(ReadLog().contains("pushed program name refused: ../evil.zip"));
}

TEST_F(GpsEngineTest, SharedAccountReloadsOnANewRevisionAndLogsInAgainWhenChanged)
{
    m_host.reload = {true, 5};
    m_host.nAccountVersion = 5;
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return m_host.nVersionQueries.load() >= 2; }));
    EXPECT_EQ(m_host.nLoads.load(), 0);  // same revision: nothing more

    m_host.nAccountVersion = 6;
    m_host.bAccountChanged = true;
    ASSERT_TRUE(PumpUntil([&] { return m_host.nSteps[EngineHarness::stepMerge].load() == 1; }));
    ASSERT_TRUE(WaitForPackets(17, 2));
    EXPECT_EQ(m_host.nLoads.load(), 1);
    EXPECT_TRUE(ReadLog().contains("HttpThread: Relogin after account reload\n"));
}

TEST_F(GpsEngineTest, SharedAccountFailuresKeepPolling)
{
    m_host.reload = {true, 5};
    m_host.nAccountVersion = 0;
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return m_host.nVersionQueries.load() >= 2; }));
    m_host.bLoadOk = false;
    m_host.nAccountVersion = 7;
    ASSERT_TRUE(PumpUntil([&] { return m_host.nLoads.load() >= 2; }));  // asked again next pass
    EXPECT_EQ(m_host.nSteps[EngineHarness::stepMerge].load(), 0);
    EXPECT_EQ(Packets(s_fake->Received(), 17).size(), 1u);
    const QString log = ReadLog();
    EXPECT_TRUE(log.contains("HttpThread: Can't get account information: no account\n"));
    EXPECT_TRUE(log.contains("HttpThread: Can't load account info: refused\n"));
}

// Stops: each within the stop wait, none killing a thread.
TEST_F(GpsEngineTest, StopEndsAStalledRequest)
{
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1));
    s_fake->Fault("stall", {{"method", "GisPipe3"}, {"seconds", 60}});
    const size_t n = s_fake->Received().size();
    ASSERT_TRUE(PumpUntil([&] { return s_fake->Received().size() > n; }));  // the stalled one
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_engine->Stop(false));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(m_engine->IsRunning());
    EXPECT_EQ(m_engine->GetConnectionState(), CGpsEngine::stateOff);
}

// The same for every kind of call the engine makes: the crash-file and log uploads at the login,
// the login itself and a poll, each stalled by the fake until the stop (the account calls are
// stalled in the account tests, with the database's own steps).
TEST_F(GpsEngineTest, StopEndsEveryKindOfStalledCall)
{
    struct Case
    {
        const char* szMethod;
        int nBefore;  // GisPipe3 requests answered before the stalled one
    };
    for (const Case& c : {Case{"PutCrashDump3", 0}, Case{"PutLogFile", 0}, Case{"GisPipe3", 0}, Case{"GisPipe3", 1}})
    {
        SCOPED_TRACE(std::string(c.szMethod) + " after " + std::to_string(c.nBefore));
        WriteFileBytes(Path("CRASH.DMP"), QByteArray(100, 'd'));
        LogMessage("a line to upload\n");
        m_engine = std::make_unique<CGpsEngine>(m_host, &m_host, TestTimes());
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 10}, {"password", "ten"}});
        if (c.nBefore == 0)
            s_fake->Fault("stall", {{"method", c.szMethod}, {"seconds", 60}});
        m_engine->Start();
        if (c.nBefore > 0)
        {
            ASSERT_TRUE(WaitForPackets(17, 1));
            s_fake->Fault("stall", {{"method", c.szMethod}, {"seconds", 60}});
        }
        json stalled;
        ASSERT_TRUE(PumpUntil([&] {
            for (const json& r : s_fake->Received())
                if (r.value("fault", json()) == "stall")
                    stalled = r;
            return !stalled.is_null();
        }));
        EXPECT_EQ(stalled["method"], c.szMethod);
        if (std::string(c.szMethod) == "GisPipe3") {
            EXPECT_EQ(stalled["summary"].value("type", -1), c.nBefore == 0 ? 17 : 19);
        }
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(m_engine->Stop(false));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_FALSE(m_engine->IsRunning());
        s_fake->Control({{"op", "release"}});
    }
}

TEST_F(GpsEngineTest, StopWhileTheEngineWaitsForABusyUiThread)
{
    // The login's answer is held by the fake until the UI thread is busy (it then handles no
    // events), so the login step cannot run before the stop. The stop comes once the engine has
    // the answer: while it waits for the login step, or just before it asks; either way the
    // step is given up.
    m_host.onStep = [&](int step) {
        if (step == EngineHarness::stepFill)
            s_fake->Control({{"op", "fault"}, {"kind", "stall"}, {"seconds", 30}});
    };
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return m_host.nSteps[EngineHarness::stepFill].load() == 1; }));
    ASSERT_TRUE(s_fake->Control({{"op", "wait_requests"}, {"count", 2}, {"timeout", 10}}) >= 2);
    // Busy from here on.
    s_fake->Control({{"op", "release"}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_host.nCookieSets.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(m_host.nCookieSets.load(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_engine->Stop(false));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(m_host.nSteps[EngineHarness::stepLogin].load(), 0);  // the step was given up
    QCoreApplication::processEvents();
    EXPECT_EQ(m_host.nSteps[EngineHarness::stepLogin].load(), 0);
    EXPECT_TRUE(ReadLog().contains("Exiting (3) HTTP thread\n"));
}

TEST_F(GpsEngineTest, StopDuringDelaysAndRestartKeepsOneThread)
{
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1));
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(200) == 1; }));
    EXPECT_TRUE(m_engine->Stop(false));
    EXPECT_TRUE(ReadLog().contains("Exiting (1) HTTP thread\n"));

    // A restart while one runs: the old thread ends before the new one logs in.
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 2));
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(17, 3));
    ASSERT_TRUE(WaitForPackets(19, 3));
    EXPECT_TRUE(m_engine->IsRunning());
}

TEST_F(GpsEngineTest, StopAskedInsideAUiStepReturnsAndTheEngineEndsAfterTheStep)
{
    // The stop is asked from inside step 2 (as a command with a nested event loop would): it
    // returns at once, the step completes, and the engine ends after it.
    QueuePositions(10, 1);
    bool bAsked = false;
    bool bReturned = false;
    bool bResult = true;
    m_host.onStep = [&](int step) {
        if (step == EngineHarness::stepData && !bAsked)
        {
            bAsked = true;
            bResult = m_engine->Stop(true);
            bReturned = true;
        }
    };
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return bReturned; }));
    EXPECT_FALSE(bResult);  // the engine still runs: it waits for this very step
    ASSERT_TRUE(PumpUntil([&] { return !m_engine->IsRunning(); }));
    EXPECT_EQ(m_host.stored[10].size(), 1u);
    EXPECT_TRUE(m_engine->Stop(false));

    // A start asked inside a step begins once the step returned and the old thread ended.
    bAsked = false;
    m_host.onStep = [&](int step) {
        if (step == EngineHarness::stepData && !bAsked)
        {
            bAsked = true;
            m_engine->Start();
        }
    };
    QueuePositions(10, 1, 1700000100);
    m_engine->Start();
    const size_t nLogins = Packets(s_fake->Received(), 17).size();
    ASSERT_TRUE(PumpUntil([&] { return bAsked; }));
    ASSERT_TRUE(WaitForPackets(17, nLogins + 2));
    EXPECT_TRUE(m_engine->IsRunning());
}

TEST_F(GpsEngineTest, AnEndlessReplyFailsTheCallInsteadOfExhaustingTheMemory)
{
    m_engine->Start();
    ASSERT_TRUE(WaitForPackets(19, 1));
    s_fake->Fault("endless", {{"method", "GisPipe3"}});
    ASSERT_TRUE(PumpUntil([&] { return ReadLog().contains("CWebGisPipe (MapRequest) FAILED: "); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(1200) >= 1; }));  // the failure pause
    EXPECT_TRUE(m_engine->IsRunning());
    EXPECT_TRUE(m_engine->Stop(false));
}

TEST_F(GpsEngineTest, AnUnexpectedExceptionInTheThreadLeadsToTheFailurePause)
{
    m_host.nSessionThrows = 1;
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return CountWaits(1200) >= 1; }));
    EXPECT_TRUE(ReadLog().contains("HttpThread: unexpected exception: unexpected failure\n"));
    EXPECT_TRUE(m_engine->IsRunning());
    ASSERT_TRUE(WaitForPackets(17, 1, 15000));  // logged in after the pause
    EXPECT_TRUE(m_engine->Stop(false));
}

TEST_F(GpsEngineTest, ATerminatingStopLeavesAStuckThreadCutOffFromTheHost)
{
    // The UI step blocks nothing; the engine is stuck in a call that ignores the stop flag
    // (the harness's account query waits for its release), so the stop gives it up after the
    // stop wait and the thread later finishes without touching the host again.
    CGpsEngineTimes times = TestTimes();
    times.nStopWaitMs = 200;
    m_engine = std::make_unique<CGpsEngine>(m_host, &m_host, times);
    m_host.reload = {true, 5};
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    m_host.onVersionQuery = [&] {
        entered = true;
        while (!release.load())
            QThread::msleep(5);
    };
    m_engine->Start();
    ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));
    const int nQueries = m_host.nVersionQueries.load();
    // The host call holds the gate: the stop waits until it returns, then cuts the thread off.
    std::thread releaser([&] {
        QThread::msleep(300);
        release = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_engine->Stop(true));
    releaser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    m_engine.reset();
    QThread::msleep(50);
    EXPECT_EQ(m_host.nVersionQueries.load(), nQueries + 1);  // the one it was inside
    EXPECT_EQ(m_host.nLoads.load(), 0);
}
