// Service calls on threads of their own: the answer comes back on the application's thread with
// the call's message boxes, a call that cannot have a thread fails at once with its reason, and
// at the program's end a call that does not stop in time is cut off: its answer never comes.

#include "core/Cp1251.h"
#include "service/GisConnection.h"
#include "service/ServiceCall.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>

namespace {

class ServiceCallTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QCoreApplication>("test_service");
    }
    void TearDown() override
    {
        CServiceCall::SetMaxThreads(m_nMaxThreads);
        TempDirTest::TearDown();
    }

    QString Log() const
    {
        const QByteArray bytes = ReadFileBytes(Path(QStringLiteral("Orvo.log")));
        return Cp1251Decode(bytes.constData(), bytes.size());
    }

    const int m_nMaxThreads = CServiceCall::MaxThreads();
};

// A gate a work waits at without looking at its stop flag.
struct CGate
{
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

TEST_F(ServiceCallTest, TheAnswerComesOnTheApplicationsThreadWithTheMessages)
{
    QObject context;
    std::atomic<bool> bWorkOffThread{false};
    bool bDone = false;
    bool bDoneOnAppThread = false;
    QStringList messages;
    const auto call = CServiceCall::Start(
        [&bWorkOffThread] {
            bWorkOffThread = QThread::currentThread() != QCoreApplication::instance()->thread();
            ShowServiceMessageBox(QStringLiteral("Первое"));
            ShowServiceMessageBox(QStringLiteral("Второе"));
        },
        &context, [&](const QStringList& texts) {
            bDone = true;
            bDoneOnAppThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            messages = texts;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return bDone; }, 30000));
    EXPECT_TRUE(bWorkOffThread);
    EXPECT_TRUE(bDoneOnAppThread);
    EXPECT_FALSE(call->HasFailedToStart());
    EXPECT_EQ(messages, QStringList({"Первое", "Второе"}));
    EXPECT_TRUE(QTest::qWaitFor([] { return CServiceCall::Running() == 0; }, 30000));
}

// Past the limit of threads a call does not run: its done says why, later, as for any answer.
TEST_F(ServiceCallTest, ACallBeyondTheThreadLimitFailsAtOnceWithItsReason)
{
    CServiceCall::SetMaxThreads(1);
    auto gate = std::make_shared<CGate>();
    QObject context;
    bool bFirstDone = false;
    CServiceCall::Start([gate] { gate->opened.wait(); }, &context, [&](const QStringList&) { bFirstDone = true; });
    std::atomic<bool> bRan{false};
    bool bDone = false;
    QStringList messages;
    const auto refused = CServiceCall::Start([&bRan] { bRan = true; }, &context, [&](const QStringList& texts) {
        bDone = true;
        messages = texts;
    });
    EXPECT_TRUE(refused->HasFailedToStart());
    EXPECT_TRUE(refused->IsFinished());
    // The answer is not given inside Start: the caller has set up its wait by then.
    EXPECT_FALSE(bDone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bDone; }, 30000));
    EXPECT_FALSE(bRan);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Не удалось начать обращение к серверу"))) << messages[0].toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("Service call not started")));
    EXPECT_EQ(CServiceCall::Running(), 1);

    gate->open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bFirstDone; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([] { return CServiceCall::Running() == 0; }, 30000));
}

TEST_F(ServiceCallTest, StopAllEndsCallsThatHonourTheirStop)
{
    QObject context;
    bool bDone = false;
    std::atomic<bool> bStopped{false};
    CServiceCall::Start(
        [&bStopped] {
            const std::atomic<bool>* pStop = CThreadCallStop::Current();
            while (pStop && !*pStop)
                QThread::msleep(5);
            bStopped = true;
        },
        &context, [&](const QStringList&) { bDone = true; });
    EXPECT_TRUE(CServiceCall::StopAll(30000));
    EXPECT_TRUE(bStopped);
    EXPECT_EQ(CServiceCall::Running(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bDone);
}

// A call that does not stop within StopAll's time is cut off: the log says so, and when its work
// ends at last, nothing of it reaches the program.
TEST_F(ServiceCallTest, ACallThatDoesNotStopInTimeIsCutOff)
{
    auto gate = std::make_shared<CGate>();
    QObject context;
    bool bDone = false;
    std::atomic<bool> bEnded{false};
    CServiceCall::Start(
        [gate, &bEnded] {
            gate->opened.wait();
            bEnded = true;
        },
        &context, [&](const QStringList&) { bDone = true; });
    EXPECT_FALSE(CServiceCall::StopAll(100));
    EXPECT_TRUE(Log().contains(QStringLiteral("1 service call(s) did not stop within 100 ms; cut off from the program")));
    EXPECT_EQ(CServiceCall::Running(), 1);

    gate->open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([] { return CServiceCall::Running() == 0; }, 30000));
    EXPECT_TRUE(bEnded);
    // Whatever it would have posted has had its chance to arrive.
    QTest::qWait(100);
    EXPECT_FALSE(bDone);
    // Calls started afterwards answer as usual.
    bool bLater = false;
    CServiceCall::Start([] {}, &context, [&](const QStringList&) { bLater = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return bLater; }, 30000));
}

}  // namespace
