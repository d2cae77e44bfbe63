// What the engine runs in the UI thread may throw: the call still ends for the engine, the event
// loop never sees the exception, and the log says what happened.

#include "support/EngineHarness.h"
#include "support/TestSupport.h"
#include "core/Log.h"
#include "trackdb/GpsSyncCall.h"

#include <QObject>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

class GpsSyncCallTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureEngineTestApp();
    }
    QString LogText() const { return QString::fromLatin1(ReadFileBytes(g_strLogFile)); }
};

TEST_F(GpsSyncCallTest, ThrowingCallsAndPostsAreLoggedAndTheEngineGoesOn)
{
    QObject target;
    CGpsSyncCall call(&target);
    std::atomic<bool> bDone{false};
    bool bCalled = false;
    bool bAfter = false;
    std::thread engine([&] {
        bCalled = call.Call([] { throw std::runtime_error("no space for the step"); });
        call.Post([] { throw 7; });
        call.Post([&] { bAfter = true; });
        bDone = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return bDone && bAfter; }));
    engine.join();
    EXPECT_TRUE(bCalled);  // the request ran, whatever it threw
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("CGpsSyncCall: unexpected exception: no space for the step"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("CGpsSyncCall: unexpected exception\r\n"))) << log.toStdString();
}
