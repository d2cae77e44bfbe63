// The wait for a service call: the UI thread keeps running, the progress window comes after
// half a second, Cancel or Esc ends the wait at once with the answer dropped, input to the other
// windows is held back meanwhile, and the call's message boxes show afterwards in their order.

#include "WidgetApp.h"
#include "service/GisConnection.h"
#include "service/ServiceCall.h"
#include "support/TestSupport.h"
#include "ui/ProgressWnd.h"
#include "ui/ServiceWait.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class ServiceWaitTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { EnsureWidgetApp(); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Path("config"));
        SetServiceMessageBox([this](const QString& text) { m_boxes << text; });
    }
    void TearDown() override
    {
        SetServiceMessageBox(nullptr);
        CProgressWnd::SetRunMarker(nullptr);
        // Abandoned works end on their own flag; none may outlive the test.
        EXPECT_TRUE(CServiceCall::StopAll(10000));
        TempDirTest::TearDown();
    }

    static QWidget* WaitWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Соединение с сервером")))
                return w;
        return nullptr;
    }
    // Work that runs until its thread's stop flag is set or ms have passed.
    static std::function<int()> Slow(int ms, std::shared_ptr<std::atomic<bool>> pStopped = nullptr)
    {
        return [ms, pStopped] {
            QElapsedTimer t;
            t.start();
            const std::atomic<bool>* pStop = CThreadCallStop::Current();
            while (t.elapsed() < ms)
            {
                if (pStop && *pStop)
                {
                    if (pStopped)
                        *pStopped = true;
                    return -1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return 42;
        };
    }

    QStringList m_boxes;
};

TEST_F(ServiceWaitTest, AQuickCallShowsNoWindowAndItsBoxesComeAfterwardsInOrder)
{
    bool bWindowSeen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { bWindowSeen = bWindowSeen || WaitWindow(); });
    probe.start(10);
    const std::optional<int> result = RunServiceCall<int>([] {
        ShowServiceMessageBox(QStringLiteral("первое"));
        ShowServiceMessageBox(QStringLiteral("второе"));
        return 7;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
    EXPECT_FALSE(bWindowSeen);
    EXPECT_EQ(m_boxes, (QStringList{QStringLiteral("первое"), QStringLiteral("второе")}));
}

TEST_F(ServiceWaitTest, TheWindowComesAfterHalfASecondAndCancelDropsTheAnswer)
{
    int nMarks = 0;
    CProgressWnd::SetRunMarker([&] {
        ++nMarks;
        return std::shared_ptr<void>(nullptr, [&](void*) { --nMarks; });
    });
    QElapsedTimer clock;
    clock.start();
    qint64 nLast = 0, nMaxGap = 0, nShownAt = -1;
    int nMarksDuring = 0;
    QLineEdit other;
    other.show();
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        nMaxGap = std::max(nMaxGap, now - nLast);
        nLast = now;
        // Busy from the start, before any window.
        if (!nMarksDuring)
            nMarksDuring = nMarks;
        // Typing into another window while the wait lasts reaches nothing.
        QTest::keyClick(&other, Qt::Key_A);
        QWidget* w = WaitWindow();
        if (w && nShownAt < 0)
        {
            nShownAt = now;
            QTimer::singleShot(200, [w] { QTest::mouseClick(w->findChild<QPushButton*>(), Qt::LeftButton); });
        }
    });
    pulse.start(50);
    auto pStopped = std::make_shared<std::atomic<bool>>(false);
    const std::optional<int> result = RunServiceCall<int>(Slow(60000, pStopped));
    const qint64 nEnded = clock.elapsed();
    pulse.stop();
    EXPECT_FALSE(result);
    EXPECT_GE(nShownAt, 450);
    EXPECT_LT(nEnded - nShownAt, 1500);
    EXPECT_LE(nMaxGap, 200);
    EXPECT_GE(nMarksDuring, 1);
    EXPECT_EQ(nMarks, 0);
    EXPECT_EQ(WaitWindow(), nullptr);
    EXPECT_EQ(other.text(), QString());
    // The work saw its stop flag: the transfer it stood for ends at once.
    QElapsedTimer waited;
    waited.start();
    while (!*pStopped && waited.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_TRUE(*pStopped);
    EXPECT_TRUE(m_boxes.isEmpty());
    // Input goes where it belongs again.
    QTest::keyClick(&other, Qt::Key_B);
    EXPECT_EQ(other.text(), QStringLiteral("b"));
}

TEST_F(ServiceWaitTest, EscOnTheShownWindowCancels)
{
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        if (QWidget* w = WaitWindow())
            QTest::keyClick(w, Qt::Key_Escape);
    });
    pulse.start(50);
    const std::optional<int> result = RunServiceCall<int>(Slow(60000));
    EXPECT_FALSE(result);
}

TEST_F(ServiceWaitTest, ASlowCallThatEndsIsAnsweredAndItsWindowGoes)
{
    const std::optional<int> result = RunServiceCall<int>(Slow(900));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(WaitWindow(), nullptr);
}

}  // namespace
