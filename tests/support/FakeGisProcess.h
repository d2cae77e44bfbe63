#pragma once
// Starts a fake GIS service on 127.0.0.1 and talks to its JSON control endpoint. Under ctest a
// spawner started once for the run forks each fake (tests/fakes/fake_gis_spawner.py); without
// it the fake is a child process (tests/fakes/run_fake_gis.py), started with posix_spawn: the
// test process, which has threads by then, never forks (ThreadSanitizer refuses a child of a
// threaded fork). Either way the fake is this object's alone and ends with it: its connection
// or standard input is closed, then its end is waited for.

#include "SuiteFake.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>
#include <nlohmann/json.hpp>

class FakeGisProcess
{
public:
    struct Options
    {
        QByteArray signKey;          // 16 bytes; empty: the fake's default
        QString strNamespace;        // empty: the fake's default
        QString strProxyUser = QStringLiteral("proxyuser");
        QString strProxyPassword = QStringLiteral("proxypass");
    };

    FakeGisProcess();
    explicit FakeGisProcess(const Options& options);
    ~FakeGisProcess();
    FakeGisProcess(const FakeGisProcess&) = delete;
    FakeGisProcess& operator=(const FakeGisProcess&) = delete;

    // Starts the process and reads its ports; false with a reason when it did not come up.
    bool Start(QString* pError = nullptr);
    void Stop();

    int HttpPort() const { return m_nHttpPort; }
    int UdpPort() const { return m_nUdpPort; }
    int ProxyPort() const { return m_nProxyPort; }
    // "127.0.0.1:port" of the SOAP server, as the settings would name it.
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(m_nHttpPort); }
    QString Path() const { return m_strPath; }

    // Runs one control request ({"op": ...}); returns its result, throws std::runtime_error
    // when the fake refuses it or cannot be reached.
    nlohmann::json Control(const nlohmann::json& request);
    // The SOAP requests the fake has received so far (from index since).
    nlohmann::json Received(size_t since = 0) { return Control({{"op", "received"}, {"since", since}}); }
    nlohmann::json State() { return Control({{"op", "state"}}); }
    void Fault(const std::string& kind, nlohmann::json params = nlohmann::json::object());

private:
    // A fake from the spawner; false (and nothing open) when there is none to ask.
    bool StartFromSpawner(const nlohmann::json& request, QByteArray& portLine);
    bool ReadPorts(const QByteArray& portLine, QString* pError);
    // The child process: its standard input (closed to end it) and output (the port line).
    bool SpawnChild(const QStringList& args, QByteArray& portLine, QString* pError);

    Options m_options;
    pid_t m_childPid = -1;
    int m_nChildInFd = -1;
    int m_nSpawnedFd = -1;  // the connection to a fake the spawner forked
    int m_nHttpPort = 0;
    int m_nUdpPort = 0;
    int m_nProxyPort = 0;
    QString m_strPath;
};

// The suite's fake service (SuiteFake.h), its options given in braces.
inline void StartSuiteFake(FakeGisProcess*& pFake, const FakeGisProcess::Options& options = {})
{
    StartSuiteFake<FakeGisProcess>(pFake, options);
}

// The last request the fake received; null when none.
inline nlohmann::json LastRequestOf(FakeGisProcess& fake)
{
    nlohmann::json all = fake.Received();
    return all.empty() ? nlohmann::json() : all.back();
}

// Before each test of a suite that shares the fake: the fake emptied, and the test's own
// session (a CWebSession) set to sign as the suite's fake expects.
template <class TSession>
void ResetFakeForSession(FakeGisProcess& fake, TSession& session, const QByteArray& signKey,
                         const QString& strNamespace)
{
    fake.Control({{"op", "reset"}});
    session.strAgent = QStringLiteral("OrvoTest");
    session.strNamespace = strNamespace;
    session.signKey = signKey;
    session.nTransferTimeoutMs = 5000;
}

// A fixture over TBase whose suite shares one fake, started with the default options (a suite
// that needs others starts s_fake from its own SetUpTestSuite); the fake ends with the suite.
template <class TBase>
class FakeGisSuite : public TBase
{
protected:
    static void SetUpTestSuite() { StartSuiteFake(s_fake); }
    static void TearDownTestSuite() { StopSuiteFake(s_fake); }

    inline static FakeGisProcess* s_fake = nullptr;
};
