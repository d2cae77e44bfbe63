/*
 * Plays the host side of the engine with plain fields that a test sets beforehand and reads
 * afterwards. A login goes out built from trackers, its reply marks each tracker as polled or not
 * and becomes the map request, and arriving map data is appended to the stored items, whose last
 * times go back into that request. The step calls all pass through Enter, which checks the thread,
 * counts the call and runs the test's hook. Counters that a test may watch from another thread are
 * atomic. PumpUntil keeps the test thread's events running while the test waits for such a
 * counter, and needs the application object from EnsureEngineTestApp.
 */
#pragma once
// A headless stand-in for the tree panel and the tracking database around the engine: it lives
// in the test thread (the UI thread of the test), answers the engine's step calls with small
// model-free versions of the steps and records what it was asked.

#include "core/Crc32.h"
#include "core/Log.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "trackdb/GpsEngine.h"
#include "trackdb/GpsEngineHost.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <mutex>
#include <vector>

// Reuses an application that already exists, since Qt allows one per process; otherwise makes one
// that lives until the process ends.
inline QCoreApplication* EnsureEngineTestApp()
{
    if (QCoreApplication::instance())
        return QCoreApplication::instance();
    // QCoreApplication keeps a reference to argc and the argv pointer, so these must live as long
    // as it does, hence static.
    static int argc = 1;
    static char name[] = "test_trackdb";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Pumps the test thread's events until pred holds; false after timeoutMs.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // pred is tested before the clock, so a condition that already holds returns true even with a
    // timeout of 0.
    while (!pred())
    {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Calls queued to this thread run only here; sleeping alone would leave a thread that
        // waits for them stuck and pred might never hold. The sleep that follows keeps the loop
        // from taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

class EngineHarness : public QObject, public IGpsEngineHost
{
public:
    struct Tracker
    {
        uint32_t nId;
        QString strPassword;
        bool bPhone;
    };
    // Indexes of nSteps and abFail and the argument of onStep; stepCount only gives the arrays
    // their size, so a new step goes before it.
    enum { stepFill, stepLogin, stepData, stepMerge, stepSession, stepCount };

    std::vector<Tracker> trackers;
    bool bHasGroups = true;
    QString strServer;
    CCrashUploadSource upload;
    CWebSession session;
    bool bHasSession = true;
    std::shared_ptr<std::mutex> inet = std::make_shared<std::mutex>();
    QByteArray cookie;

    // What the steps did.
    std::atomic<int> nSteps[stepCount] = {};
    // Read by the fill and login steps alone. The merge and session steps answer with
    // bAccountChanged and bRecreateResult, and the data step succeeds regardless.
    bool abFail[stepCount] = {};
    bool bRecreateResult = true;
    // Items by tracker id in the order they arrived; the last one's time is taken as the tracker's
    // last time, so a test that fills this beforehand should put the newest item last.
    std::map<uint32_t, std::vector<CRoverMapDataItem>> stored;
    std::map<uint32_t, std::vector<CRoverFuelLevelItem>> storedFuel;
    std::vector<uint16_t> commandKinds;
    // By tracker id: 1 once the login request is filled, then 2 when the reply lets the tracker be
    // polled, or 3 when it does not.
    std::map<uint32_t, int> linkState;
    // Runs in the UI thread at the start of every step (index as above).
    std::function<void(int)> onStep;

    // Shared-account reload.
    CGpsReloadQuery reload;
    std::atomic<int> nAccountVersion{0};
    bool bLoadOk = true;
    bool bAccountChanged = false;
    std::atomic<int> nVersionQueries{0};
    std::atomic<int> nLoads{0};

    // Notifications.
    std::atomic<int> nLoginDone{0};
    std::atomic<int> nProgramReady{0};
    std::vector<QString> downloads;  // engine thread only
    bool bDownloadOk = true;

    CGpsEngineStart GetStartInfo() override { return {bHasGroups, strServer}; }
    CCrashUploadSource GetUploadSource() override { return upload; }

    bool FillClientLog(CGisClientLogRequest& log) override
    {
        Enter(stepFill);
        // Tested after Enter, so a step made to fail is still counted and its hook has run.
        if (abFail[stepFill])
            return false;
        log.m_header.m_dwSessionId = 0;
        log.m_byLoginKind = 1;
        log.SetClientText(QStringLiteral("Гараж:1.2.3.4"));
        int16_t nV = 0, nP = 0;
        for (const Tracker& t : trackers)
            (t.bPhone ? nP : nV)++;
        log.SetCounts(nV, nP);
        size_t i = 0;
        // Items go out with all non-phones first, then the phones, each group in the order of
        // trackers. With a phone A, a non-phone B and a phone C the counts are 1 and 2 and the
        // items are B, A, C. ApplyLoginReply walks the same way, so the two loops must change
        // together.
        for (bool bPhone : {false, true})
            for (const Tracker& t : trackers)
                if (t.bPhone == bPhone)
                {
                    linkState[t.nId] = 1;
                    log.m_items[i++] = {t.nId, CalcStringCrc32(t.strPassword)};
                }
        return true;
    }

    bool ApplyLoginReply(const CGisClientLogReply& reply, CGisMapRequest& request) override
    {
        Enter(stepLogin);
        if (abFail[stepLogin])
            return false;
        // Indexed by bPhone: [0] takes the polled non-phones, [1] the polled phones.
        std::vector<uint32_t> polled[2];
        size_t k = 0;
        for (bool bPhone : {false, true})
            for (const Tracker& t : trackers)
                if (t.bPhone == bPhone)
                {
                    // The statuses have no ids and are matched by position alone. A reply shorter
                    // than the tracker list leaves the rest unpolled instead of reading past its
                    // end.
                    const bool bPoll = k < reply.m_status.size() && reply.m_status[k] == 1;
                    linkState[t.nId] = bPoll ? 2 : 3;
                    if (bPoll)
                        polled[bPhone].push_back(t.nId);
                    // Moves on for unpolled trackers too; otherwise each later tracker would take
                    // its neighbour's status.
                    ++k;
                }
        request.SetCounts(int16_t(polled[0].size()), int16_t(polled[1].size()));
        size_t i = 0;
        for (auto& list : polled)
            for (uint32_t id : list)
            {
                const auto& s = stored[id];
                const auto& f = storedFuel[id];
                // A tracker with nothing stored asks from time 0. One whose last item has t = 500
                // and which has no fuel items gets {id, 500, 0}.
                request.m_items[i++] = {id, s.empty() ? 0u : s.back().t, f.empty() ? 0u : f.back().t};
            }
        request.m_byRequest = 8;
        request.m_wRequest = 999;
        request.m_header.m_dwSessionId = reply.m_header.m_dwSessionId;
        return true;
    }

    bool ApplyMapData(CRoverMapData& data, CGisMapRequest& request, size_t& nUnstorable) override
    {
        // The harness stores whatever it is given, so it reports nothing as unstorable.
        nUnstorable = 0;
        Enter(stepData);
        for (size_t f = 0; f < data.GetEntryCount(); ++f)
        {
            const uint32_t id = data.m_aIds[f];
            auto& s = stored[id];
            // The items of all entries lie in one array, and each entry owns a half-open range of
            // it: with ItemBegin 3 and ItemEnd 5, items 3 and 4 are appended.
            s.insert(s.end(), data.m_aItems.begin() + long(data.ItemBegin(f)), data.m_aItems.begin() + long(data.ItemEnd(f)));
            // The fuel ranges can cover fewer entries than the items do; an entry beyond them has
            // no fuel range to read.
            if (f < data.m_aFuelEnds.size())
            {
                auto& fu = storedFuel[id];
                fu.insert(fu.end(), data.m_aFuelItems.begin() + long(data.FuelBegin(f)),
                          data.m_aFuelItems.begin() + long(data.FuelEnd(f)));
            }
            // Moves the request on to the newest stored item of this tracker; with nothing stored
            // its time stays as it was.
            for (auto& item : request.m_items)
                if (item.dwId == id && !s.empty())
                    item.dwLastTime = s.back().t;
        }
        for (const auto& c : data.m_aCommands)
            commandKinds.push_back(c->m_wKind);
        return true;
    }

    bool ApplyAccountUpdate() override
    {
        Enter(stepMerge);
        return bAccountChanged;
    }
    bool RecreateSession() override
    {
        Enter(stepSession);
        return bRecreateResult;
    }
    CGpsReloadQuery GetReloadQuery() override { return reload; }
    void OnLoginDone() override { ++nLoginDone; }
    void OnNewProgramReady() override { ++nProgramReady; }

    std::shared_ptr<std::mutex> GetInetLock() override { return inet; }
    // GetSession throws this many times (an error no one in the engine expects).
    std::atomic<int> nSessionThrows{0};

    bool GetSession(CWebSession& s, QByteArray& c) override
    {
        if (nSessionThrows.load() > 0)
        {
            --nSessionThrows;
            throw std::runtime_error("unexpected failure");
        }
        if (!bHasSession)
            return false;
        s = session;
        c = cookie;
        return true;
    }
    void SetCookie(const QByteArray& c) override
    {
        // Stored before the counter moves, so a test that has seen nCookieSets change can read the
        // new cookie.
        cookie = c;
        ++nCookieSets;
    }
    // The engine thread has a login reply once this moves (it sets the cookie right after).
    std::atomic<int> nCookieSets{0};
    // Runs in the engine thread inside every account query.
    std::function<void()> onVersionQuery;

    int GetAccountVersion(QString& strError, const std::atomic<bool>&) override
    {
        // Runs before the version is read, so the hook can still change what this very query
        // returns.
        if (onVersionQuery)
            onVersionQuery();
        ++nVersionQueries;
        if (nAccountVersion == 0)
            strError = QStringLiteral("no account");
        return nAccountVersion;
    }
    bool LoadAccountCopy(QString& strError, const std::atomic<bool>&) override
    {
        ++nLoads;
        if (!bLoadOk)
            strError = QStringLiteral("refused");
        return bLoadOk;
    }
    bool DownloadPushedProgram(const CWebSession&, const QString&, const QString& strArchive,
                               const std::atomic<bool>&) override
    {
        // Recorded even when bDownloadOk makes the download fail, so attempts can be checked too.
        downloads.push_back(strArchive);
        return bDownloadOk;
    }

private:
    // The thread expected is the one this QObject lives in, by default the one that created it.
    // onStep runs after the count and before the step does its work, so a hook can set abFail and
    // fail the step that is just starting.
    void Enter(int nStep)
    {
        EXPECT_EQ(QThread::currentThread(), thread()) << "step " << nStep << " outside the UI thread";
        ++nSteps[nStep];
        if (onStep)
            onStep(nStep);
    }
};
