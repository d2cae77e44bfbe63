#pragma once
// Shared pieces of the update, tile and updater tests: the fake file server per suite, a
// session source standing in for the tracking database, the log of the test.

#include "FakeFiles.h"
#include "service/UpdateSession.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <atomic>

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
    static void SetUpTestSuite()
    {
        s_fake = new FakeFiles;
        QString error;
        if (!s_fake->Start(&error))
        {
            delete s_fake;
            s_fake = nullptr;
            FAIL() << error.toStdString();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_fake;
        s_fake = nullptr;
    }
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
};
