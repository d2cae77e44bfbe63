#pragma once
// Shared pieces of the update, tile and updater tests: the fake file server per suite, a
// session source standing in for the tracking database, the log of the test.

#include "FakeFiles.h"
#include "service/UpdateCheck.h"
#include "service/UpdateSession.h"
#include "support/SuiteFake.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>

// An Ed25519 key pair of the test, as the maker of the updates would hold it.
struct TestKeyPair
{
    QByteArray pub = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray sec = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    TestKeyPair()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pub.data()), reinterpret_cast<unsigned char*>(sec.data()));
    }
    QByteArray Sign(const QByteArray& data) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long long)data.size(),
                             reinterpret_cast<const unsigned char*>(sec.constData()));
        return sig;
    }
};

// Runs a check on this thread: the value its "checked" signal carried, -1 when it sent none.
inline int RunCheck(CUpdateCheck& check)
{
    int nResult = -1;
    int nSignals = 0;
    const auto connection = QObject::connect(&check, &CUpdateCheck::checked, [&](int n) {
        nResult = n;
        nSignals++;
    });
    check.CheckNewVersion();
    QObject::disconnect(connection);
    EXPECT_LE(nSignals, 1);
    return nResult;
}

// The stand-in for Orvo that the updater restarts: writes its folder and arguments, then ends.
inline constexpr char c_standInProgram[] =
    "#!/bin/sh\nprintf '%s|%s|%s' \"$PWD\" \"$1\" \"$2\" > restarted.tmp && mv restarted.tmp restarted.txt\n";

// Waits for a file that a process started by the updater writes (polled, bounded).
inline bool WaitForFile(const QString& path)
{
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(path))
    {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Hands out a plain session with short time-outs; counts the requests for it.
class TestSessionSource : public IUpdateSessionSource
{
public:
    bool GetSession(CWebSession& session) override
    {
        m_nCalls++;
        if (!m_bHasSession)
            return false;
        session = CWebSession();
        session.nConnectTimeoutMs = 5000;
        return true;
    }
    bool m_bHasSession = true;
    std::atomic<int> m_nCalls{0};
};

class FakeFilesTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { StartSuiteFake(s_fake); }
    static void TearDownTestSuite() { StopSuiteFake(s_fake); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
    }
    // The program log of this test.
    QString Log() const
    {
        QFile f(m_dir.filePath(QStringLiteral("Orvo.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static inline FakeFiles* s_fake = nullptr;
    TestSessionSource m_sessions;
    // The component table the checks of the test share, as the open area's.
    std::array<CUpdateComponent, 3> m_rows = MakeUpdateComponents(0);
};
