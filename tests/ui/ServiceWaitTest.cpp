// The wait for a service call: the UI thread keeps running, the progress window comes after
// half a second, Cancel or Esc ends the wait at once with the answer dropped, input to the other
// windows is held back meanwhile, and the call's message boxes show afterwards in their order.

#include "WidgetApp.h"
#include "service/GisConnection.h"
#include "service/ServiceCall.h"
#include "service/WebMethod.h"
#include "support/StalledCallProbe.h"
#include "support/TestSupport.h"
#include "support/UiPulse.h"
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
    static std::function<int()> Slow(int ms)
    {
        return [ms] {
            QElapsedTimer t;
            t.start();
            const std::atomic<bool>* pStop = CThreadCallStop::Current();
            while (t.elapsed() < ms)
            {
                if (pStop && *pStop)
                    return -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return 42;
        };
    }
    // Work that runs until the test releases it (a minute at most, so that a wait that does not
    // end without it fails instead of hanging), whatever its stop flag says, and then tells
    // whether it was told to stop meanwhile.
    struct CHeld
    {
        std::atomic<bool> bRelease{false};
        std::atomic<bool> bStopSeen{false};
        std::atomic<bool> bEnded{false};
    };
    static std::function<int()> HeldUntilReleased(std::shared_ptr<CHeld> pHeld)
    {
        return [pHeld] {
            const std::atomic<bool>* pStop = CThreadCallStop::Current();
            QElapsedTimer t;
            t.start();
            while (!pHeld->bRelease && t.elapsed() < 60000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pHeld->bStopSeen = pStop && *pStop;
            pHeld->bEnded = true;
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
    qint64 nShownAt = -1;
    bool bCancelPressed = false;
    int nMarksDuring = 0;
    QLineEdit other;
    other.show();
    CUiPulse pulse;
    pulse.OnTick([&] {
        // Busy from the start, before any window.
        if (!nMarksDuring)
            nMarksDuring = nMarks;
        // Typing into another window while the wait lasts reaches nothing.
        QTest::keyClick(&other, Qt::Key_A);
        QWidget* w = WaitWindow();
        if (w && nShownAt < 0)
        {
            nShownAt = pulse.Now();
            QTimer::singleShot(200, [w, &bCancelPressed] {
                bCancelPressed = true;
                QTest::mouseClick(w->findChild<QPushButton*>(), Qt::LeftButton);
            });
        }
    });
    pulse.Start();
    // The work does not end before the test lets it: only Cancel can end the wait.
    auto pHeld = std::make_shared<CHeld>();
    const std::optional<int> result = RunServiceCall<int>(HeldUntilReleased(pHeld));
    const qint64 nEnd = pulse.Now();
    pulse.Stop();
    EXPECT_FALSE(result);
    EXPECT_TRUE(bCancelPressed);
    EXPECT_GE(nShownAt, 450);
    // The event loop ran all along: before the window came and while it showed.
    EXPECT_TRUE(pulse.Steady(0, nShownAt));
    EXPECT_TRUE(pulse.Steady(nShownAt, nEnd));
    EXPECT_GE(nMarksDuring, 1);
    EXPECT_EQ(nMarks, 0);
    EXPECT_EQ(WaitWindow(), nullptr);
    EXPECT_EQ(other.text(), QString());
    // The wait ended while the work still ran, and the work was told to stop: the transfer it
    // stood for ends at once. Its answer, coming after the wait, is dropped.
    EXPECT_FALSE(pHeld->bEnded);
    pHeld->bRelease = true;
    QTRY_VERIFY_WITH_TIMEOUT(pHeld->bEnded, 10000);
    EXPECT_TRUE(pHeld->bStopSeen);
    EXPECT_TRUE(m_boxes.isEmpty());
    // Input goes where it belongs again.
    QTest::keyClick(&other, Qt::Key_B);
    EXPECT_EQ(other.text(), QStringLiteral("b"));
}

// The pulse the stall guards read: an event loop that runs keeps it, one held for most of the
// time looked at (here a sleep on the UI thread) does not, however many ticks came around it.
TEST_F(ServiceWaitTest, ThePulseTellsAStallOfMostOfTheTime)
{
    CUiPulse pulse;
    pulse.Start();
    QTest::qWait(400);
    const qint64 nSteadyEnd = pulse.Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const qint64 nStallEnd = pulse.Now();
    QTest::qWait(100);
    pulse.Stop();
    EXPECT_TRUE(pulse.Steady(0, nSteadyEnd));
    // The stall and the ticks of 50 ms after it.
    EXPECT_FALSE(pulse.Steady(nSteadyEnd, nStallEnd + 50));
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

// ---- calls that change what the service keeps

// Until its request is out, a write is cancelled like any call, and its request then never
// goes out whole.
TEST_F(ServiceWaitTest, AWriteIsCancelledUntilItsRequestIsOut)
{
    auto pSendRefused = std::make_shared<std::atomic<int>>(-1);
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        if (QWidget* w = WaitWindow())
            QTest::mouseClick(w->findChild<QPushButton*>(), Qt::LeftButton);
    });
    pulse.start(50);
    const EServiceWrite result = RunServiceWrite([pSendRefused] {
        // A transfer still connecting: it reaches the request's last bytes only after the stop.
        const std::atomic<bool>* pStop = CThreadCallStop::Current();
        while (pStop && !*pStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *pSendRefused = CThreadRequestGate::Current() && !CThreadRequestGate::Current()->Send() ? 1 : 0;
        return false;
    });
    pulse.stop();
    EXPECT_EQ(result, EServiceWrite::Cancelled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *pSendRefused != -1; }, 10000));
    EXPECT_EQ(*pSendRefused, 1);
    EXPECT_TRUE(m_boxes.isEmpty());
}

// Once the request is out the window's Cancel is grey, neither it nor Esc ends the wait, and a
// call that ends without a whole answer is told apart from a failure; its own boxes (a
// connection failure that may not be one) are not shown.
TEST_F(ServiceWaitTest, AWriteWhoseRequestIsOutWaitsForItsAnswerOrItsTimeOut)
{
    auto pOut = std::make_shared<std::atomic<bool>>(false);
    auto pStopped = std::make_shared<std::atomic<bool>>(false);
    auto pTimeOut = std::make_shared<std::atomic<bool>>(false);
    CStalledCallProbe probe(CStalledCallProbe::write, [pOut] { return pOut->load(); });
    // The call's time-out comes a little after the presses.
    QTimer timeOut;
    QObject::connect(&timeOut, &QTimer::timeout, [&] {
        if (probe.m_bPressed)
            QTimer::singleShot(300, [pTimeOut] { *pTimeOut = true; });
        if (probe.m_bPressed)
            timeOut.stop();
    });
    timeOut.start(20);
    const EServiceWrite result = RunServiceWrite([pOut, pStopped, pTimeOut] {
        if (!CThreadRequestGate::Current() || !CThreadRequestGate::Current()->Send())
            return false;
        *pOut = true;
        // No answer until the call's time-out, unless the wait gave the call up.
        const std::atomic<bool>* pStop = CThreadCallStop::Current();
        QElapsedTimer t;
        t.start();
        while (!*pTimeOut && t.elapsed() < 60000)
        {
            if (pStop && *pStop)
                *pStopped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ShowServiceMessageBox(QStringLiteral("Не удалось подключиться к серверу: Operation timed out"));
        return false;
    });
    EXPECT_TRUE(probe.m_bPressed);
    EXPECT_TRUE(probe.m_bCancelGrey);
    EXPECT_EQ(result, EServiceWrite::NoAnswer);
    EXPECT_FALSE(*pStopped);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'|').toStdString();
    EXPECT_EQ(WaitWindow(), nullptr);
}

// An answered write ends as the call says, its boxes shown as for any call.
TEST_F(ServiceWaitTest, AnAnsweredWriteIsDoneOrFailedWithItsBoxes)
{
    for (const bool bSucceeds : {true, false})
    {
        m_boxes.clear();
        const EServiceWrite result = RunServiceWrite([bSucceeds] {
            CRequestGate* pGate = CThreadRequestGate::Current();
            if (!pGate || !pGate->Send())
                return false;
            pGate->Answered();
            ShowServiceMessageBox(bSucceeds ? QStringLiteral("принято") : QStringLiteral("отказано"));
            return bSucceeds;
        });
        EXPECT_EQ(result, bSucceeds ? EServiceWrite::Done : EServiceWrite::Failed);
        EXPECT_EQ(m_boxes, QStringList{bSucceeds ? QStringLiteral("принято") : QStringLiteral("отказано")});
    }
}
