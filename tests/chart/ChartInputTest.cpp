// The chart under the mouse: legend check boxes, the click that reports a data point, the
// crosshair and its read-outs, the cursor, the wheel zoom, the right button and tooltips.
//
// Offscreen the input comes as Qt's synthetic events; under an X server (xvfb-run with
// ORVO_QPA_PLATFORM=xcb, see extra.cmake) the same cases run with the server's own pointer,
// buttons and wheel through XTest. Waits are for conditions: the chart saw the event.

#include "ChartTestSupport.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QToolTip>
#include <QWheelEvent>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int c_nWaitMs = 30000;

// The events the chart received.
class CInputSeen : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        switch (pEvent->type())
        {
        case QEvent::MouseMove: ptLastMove = static_cast<QMouseEvent*>(pEvent)->position().toPoint(); ++nMoves; break;
        case QEvent::MouseButtonPress: ++nPresses; break;
        case QEvent::MouseButtonRelease: ++nReleases; break;
        case QEvent::Wheel: ++nWheels; break;
        default: break;
        }
        return false;
    }
    QPoint ptLastMove{-1, -1};
    int nMoves = 0, nPresses = 0, nReleases = 0, nWheels = 0;
};

// Pointer, buttons and wheel: XTest on an X server, Qt's synthetic events offscreen.
class CChartInput
{
public:
    explicit CChartInput(QWidget* pTarget) : m_pTarget(pTarget)
    {
        pTarget->installEventFilter(&m_seen);
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
        {
            m_pDisplay = XOpenDisplay(nullptr);
            int a, b, c, d;
            if (m_pDisplay && !XTestQueryExtension(m_pDisplay, &a, &b, &c, &d))
            {
                XCloseDisplay(m_pDisplay);
                m_pDisplay = nullptr;
            }
        }
    }
    ~CChartInput()
    {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    CChartInput(const CChartInput&) = delete;
    CChartInput& operator=(const CChartInput&) = delete;

    bool IsReal() const { return m_pDisplay != nullptr; }

    bool MoveTo(QPoint pt)
    {
        if (!IsReal())
        {
            QTest::mouseMove(m_pTarget, pt);
            return QTest::qWaitFor([&] { return m_seen.ptLastMove == pt; }, c_nWaitMs);
        }
        // A pointer already at the point (left there by an earlier window) reports no move:
        // it goes by way of a neighbouring pixel then.
        const QPoint g = m_pTarget->mapToGlobal(pt);
        if (QCursor::pos() == g)
        {
            XTestFakeMotionEvent(m_pDisplay, -1, g.x() + 2, g.y() + 2, CurrentTime);
            XFlush(m_pDisplay);
            if (!QTest::qWaitFor([&] { return m_seen.ptLastMove == pt + QPoint(2, 2); }, c_nWaitMs))
                return false;
        }
        XTestFakeMotionEvent(m_pDisplay, -1, g.x(), g.y(), CurrentTime);
        XFlush(m_pDisplay);
        return QTest::qWaitFor([&] { return m_seen.ptLastMove == pt; }, c_nWaitMs);
    }

    bool Click(QPoint pt, Qt::MouseButton button = Qt::LeftButton)
    {
        const int nReleases = m_seen.nReleases;
        if (!IsReal())
        {
            QTest::mouseClick(m_pTarget, button, {}, pt);
            return m_seen.nReleases > nReleases;
        }
        if (!MoveTo(pt))
            return false;
        const unsigned nButton = button == Qt::LeftButton ? 1 : button == Qt::RightButton ? 3 : 2;
        XTestFakeButtonEvent(m_pDisplay, nButton, True, CurrentTime);
        XTestFakeButtonEvent(m_pDisplay, nButton, False, CurrentTime);
        XFlush(m_pDisplay);
        return QTest::qWaitFor([&] { return m_seen.nReleases > nReleases; }, c_nWaitMs);
    }

    // One notch of the wheel: towards the user (positive) or away from the user.
    bool Notch(QPoint pt, int nDirection)
    {
        const int nWheels = m_seen.nWheels;
        if (!IsReal())
        {
            Wheel(pt, nDirection > 0 ? -120 : 120);
            return m_seen.nWheels > nWheels;
        }
        if (!MoveTo(pt))
            return false;
        const unsigned nButton = nDirection > 0 ? 5 : 4;  // 5 scrolls down, towards the user
        XTestFakeButtonEvent(m_pDisplay, nButton, True, CurrentTime);
        XTestFakeButtonEvent(m_pDisplay, nButton, False, CurrentTime);
        XFlush(m_pDisplay);
        return QTest::qWaitFor([&] { return m_seen.nWheels > nWheels; }, c_nWaitMs);
    }

    // A wheel event with any angle delta (a touchpad's small ones), always synthetic.
    void Wheel(QPoint pt, int nDelta)
    {
        QWheelEvent ev(QPointF(pt), QPointF(m_pTarget->mapToGlobal(pt)), QPoint(), QPoint(0, nDelta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_pTarget, &ev);
    }

    const CInputSeen& Seen() const { return m_seen; }

private:
    QWidget* m_pTarget;
    Display* m_pDisplay = nullptr;
    CInputSeen m_seen;
};

class ChartInputTest : public ChartTest
{
protected:
    void SetUp() override
    {
        ChartTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Show());
        m_pInput = std::make_unique<CChartInput>(chart);
        if (QGuiApplication::platformName() == QLatin1String("xcb") && !m_pInput->IsReal())
            GTEST_SKIP() << "the X server has no XTest extension";
        FixRanges();
        chart->AddCurve(1, QStringLiteral("Скорость"), {{0, 20}, {2000, 60}}, 1, 0, 0xFF0000, false, true);
        chart->AddCurve(2, QStringLiteral("Топливо"), {{0, 300}, {2000, 350}}, 2, 0, 0x0000FF, true, true);
        chart->SetAxisRange(false, 0, 500, 5, true);
        chart->Invalidate();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !chart->FindCurve(1, false)->m_rcLegendBox.IsEmpty(); }, c_nWaitMs));
    }
    void TearDown() override
    {
        m_pInput.reset();
        ChartTest::TearDown();
    }

    CChartInput& Input() { return *m_pInput; }
    QPoint Pixel(double x, double y) const { return chart->DataToClient(x, y); }

    std::unique_ptr<CChartInput> m_pInput;
};

TEST_F(ChartInputTest, LegendBoxesHideAndShowCurvesWithoutNotifying)
{
    QSignalSpy clicks(chart, &CQelPlot::PointClicked);
    const CQelRect box = chart->FindCurve(2, true)->m_rcLegendBox;
    ASSERT_GE(box.Width(), 10);
    const int y = (box.top + box.bottom) / 2;
    // Two points of the box further apart than a double click may stray.
    ASSERT_TRUE(Input().Click(QPoint(box.left + 1, y)));
    EXPECT_FALSE(chart->FindCurve(2, true)->m_bVisible);
    EXPECT_TRUE(chart->FindCurve(1, false)->m_bVisible);
    // Hidden: the fuel line is gone from the picture, the check box stays.
    const QImage img = Picture();
    EXPECT_FALSE(NearAt(img, chart->DataToClient(1000, 325, true), ColorOf(0x0000FF), 12));
    ASSERT_TRUE(Input().Click(QPoint(box.right - 2, box.bottom - 2)));
    EXPECT_TRUE(chart->FindCurve(2, true)->m_bVisible);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(chart->hasFocus());
    EXPECT_TRUE(NearAt(Picture(), chart->DataToClient(1000, 325, true), ColorOf(0x0000FF), 12));
}

TEST_F(ChartInputTest, AClickInThePlotReportsItsPointAndTakesTheFocus)
{
    QSignalSpy clicks(chart, &CQelPlot::PointClicked);
    // Outside the plot area (on the axis labels) nothing happens.
    const CQelRect plot = chart->GetPlotRect();
    ASSERT_TRUE(Input().Click(QPoint(plot.left - 10, (plot.top + plot.bottom) / 2)));
    ASSERT_TRUE(Input().Click(QPoint((plot.left + plot.right) / 2, plot.bottom + 5)));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(m_pEdit->hasFocus());
    // Inside: the clicked point, then the focus.
    const QPoint pt = Pixel(1234, 40);
    ASSERT_TRUE(Input().Click(pt));
    ASSERT_EQ(clicks.count(), 1);
    const CF2DPoint expected = chart->ClientToData(pt.x(), pt.y());
    const CF2DPoint got = clicks.front().front().value<CF2DPoint>();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(chart->m_ptClicked, expected);
    EXPECT_NEAR(got.x, 1234, 2000.0 / plot.Width());
    EXPECT_NEAR(got.y, 40, 100.0 / plot.Height());
    EXPECT_TRUE(QTest::qWaitFor([this] { return chart->hasFocus(); }, c_nWaitMs));
    // The owner's answer: a red vertical marker at the clicked time.
    chart->SetMarker(1, got.x, true, 0x0000FF);
    const QImage img = Picture();
    EXPECT_GT(CountNear(img, QRect(pt.x(), plot.top, 1, plot.Height()), ColorOf(0x0000FF), 10), plot.Height() / 2);
}

TEST_F(ChartInputTest, CrosshairFollowsTheMouseWithReadoutsAndTheAreaText)
{
    // The time axis with its date line and title leaves room below the plot for two lines.
    chart->m_xAxis.m_nLabelKind = 2;
    chart->SetAxisTitle(true, QStringLiteral("Время"), false);
    chart->m_aAreas.push_back({1, 1000, 1500, 0xC4FFC4, QStringLiteral("Зажигание включено")});
    const QImage before = Picture();  // laid out again with the taller axis
    const CQelRect plot = chart->GetStripPlotRect();
    const QFontMetrics fm(chart->m_xAxis.m_font);
    // The read-out box below the plot: its top and bottom lines are the black rows there.
    const auto readoutHeight = [&](const QImage& img, int x) {
        std::vector<int> rows;
        for (int y = plot.bottom + 1; y < img.height(); ++y)
            if (CountNear(img, QRect(x - 8, y, 17, 1), Qt::black, 60) >= 15)
                rows.push_back(y);
        return rows.size() >= 2 ? rows.back() - rows.front() + 1 : 0;
    };

    const QPoint outside = Pixel(700, 50);
    ASSERT_TRUE(Input().MoveTo(outside));
    EXPECT_EQ(chart->cursor().shape(), Qt::CrossCursor);
    QImage img = Picture();
    // Dotted lines through the point over the whole plot; the read-outs at the left, below and right.
    EXPECT_GT(CountDark(img, QRect(plot.left, outside.y(), plot.Width(), 1)), plot.Width() / 5);
    EXPECT_GT(CountDark(img, QRect(outside.x(), plot.top, 1, plot.Height())), plot.Height() / 5);
    EXPECT_EQ(readoutHeight(img, outside.x()), fm.height() + 4);
    EXPECT_GT(CountDark(img, QRect(plot.right + 6, outside.y() - 5, 30, 10)), 5);  // the right axis's value

    // In the area the x read-out has a second line.
    const QPoint inside = Pixel(1200, 50);
    ASSERT_TRUE(Input().MoveTo(inside));
    img = Picture();
    EXPECT_EQ(readoutHeight(img, inside.x()), fm.size(0, QStringLiteral("1\n2")).height() + 4);

    // Over a primary curve's check box: the arrow, and the crosshair stays where it was.
    const CQelRect box = chart->FindCurve(1, false)->m_rcLegendBox;
    ASSERT_TRUE(Input().MoveTo(QPoint(box.left + 2, box.top + 2)));
    EXPECT_EQ(chart->cursor().shape(), Qt::ArrowCursor);
    EXPECT_GT(CountDark(Picture(), QRect(inside.x(), plot.top, 1, plot.Height() / 2)), plot.Height() / 12);

    // Outside the plot area: the arrow and no crosshair.
    ASSERT_TRUE(Input().MoveTo(QPoint(plot.left - 20, plot.top + 20)));
    EXPECT_EQ(chart->cursor().shape(), Qt::ArrowCursor);
    img = Picture();
    EXPECT_EQ(CountDark(img, QRect(inside.x(), plot.top + 1, 1, plot.Height() - 2)),
              CountDark(before, QRect(inside.x(), plot.top + 1, 1, plot.Height() - 2)));
    EXPECT_EQ(readoutHeight(img, inside.x()), 0);
}

TEST_F(ChartInputTest, WheelZoomsAroundTheMouseWithinTheLimits)
{
    chart->SetZoomLimits();  // 0 .. 2000
    const QPoint pt = Pixel(1500, 50);
    const double x = chart->ClientToData(pt.x(), pt.y()).x;
    // Towards the user: 0.9 of the width, the x under the mouse stays.
    ASSERT_TRUE(Input().Notch(pt, +1));
    CF2DRect v = chart->GetView(false);
    EXPECT_NEAR(v.first.x, x - 0.9 * x, 1e-9);
    EXPECT_NEAR(v.second.x, x + 0.9 * (2000 - x), 1e-9);
    EXPECT_EQ(chart->GetView(true).first.x, v.first.x);
    EXPECT_EQ(chart->GetView(false).first.y, 0);  // the vertical axes stay
    EXPECT_EQ(chart->GetView(false).second.y, 100);
    EXPECT_FALSE(chart->m_xAxis.m_bAuto);
    EXPECT_EQ(chart->m_xAxis.m_nIntervals, 4);
    // Away from the user: 1/0.9 of it, and never past the limits.
    const CF2DRect before = chart->GetView(false);
    ASSERT_TRUE(Input().Notch(pt, -1));
    v = chart->GetView(false);
    EXPECT_NEAR(v.second.x - v.first.x, std::min(2000.0, (before.second.x - before.first.x) / 0.9), 1e-6);
    EXPECT_LE(v.second.x, 2000);
    EXPECT_GE(v.first.x, 0);
    ASSERT_TRUE(Input().Notch(pt, -1));
    EXPECT_EQ(chart->GetView(false), CF2DRect(0, 0, 2000, 100));
}

TEST_F(ChartInputTest, ZoomingOutAtTheLeftLimitStillWidensToTheRight)
{
    chart->SetAxisRange(true, 0, 1000, 4, false);
    chart->SetZoomLimits();
    chart->SetAxisRange(true, 0, 500, 4, false);
    ASSERT_TRUE(Input().Notch(Pixel(100, 50), -1));
    const CF2DRect v = chart->GetView(false);
    EXPECT_EQ(v.first.x, 0);
    EXPECT_GT(v.second.x, 500);
    EXPECT_LE(v.second.x, 1000);
}

TEST_F(ChartInputTest, WithoutLimitsTheWheelZoomsOutFreely)
{
    ASSERT_EQ(chart->GetZoomLimits(false), CF2DRect());
    const QPoint pt = Pixel(1000, 50);
    const double x = chart->ClientToData(pt.x(), pt.y()).x;
    ASSERT_TRUE(Input().Notch(pt, -1));
    const CF2DRect v = chart->GetView(false);
    EXPECT_NEAR(v.first.x, x - x / 0.9, 1e-9);
    EXPECT_NEAR(v.second.x, x + (2000 - x) / 0.9, 1e-9);
    EXPECT_LT(v.first.x, 0);
    EXPECT_GT(v.second.x, 2000);
}

TEST_F(ChartInputTest, SmallWheelDeltasAddUpToOneNotch)
{
    const QPoint pt = Pixel(1000, 50);
    for (int i = 0; i < 3; ++i)
        Input().Wheel(pt, -30);  // towards the user, a touchpad's quarter notches
    EXPECT_EQ(chart->GetView(false), CF2DRect(0, 0, 2000, 100));
    Input().Wheel(pt, -30);
    EXPECT_LT(chart->GetView(false).Width(), 2000);
    EXPECT_NEAR(chart->GetView(false).Width(), 1800, 1e-6);
    // A turn the other way starts again; two notches at once are two steps.
    Input().Wheel(pt, 60);
    Input().Wheel(pt, -60);
    EXPECT_NEAR(chart->GetView(false).Width(), 1800, 1e-6);
    Input().Wheel(pt, 240);
    EXPECT_NEAR(chart->GetView(false).Width(), 1800 / 0.81, 1e-6);
}

TEST_F(ChartInputTest, TheRightButtonDoesNothing)
{
    QSignalSpy clicks(chart, &CQelPlot::PointClicked);
    // Nor does it reach the window around the chart as a request for its menu.
    m_pWindow->setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy menus(m_pWindow.get(), &QWidget::customContextMenuRequested);
    const CF2DRect view = chart->GetView(false);
    ASSERT_TRUE(Input().Click(Pixel(1000, 50), Qt::RightButton));
    QCoreApplication::processEvents();
    EXPECT_EQ(menus.count(), 0);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(chart->GetView(false), view);
    EXPECT_TRUE(chart->FindCurve(1, false)->m_bVisible);
}

TEST_F(ChartInputTest, TooltipsShowThePointOnlyWhenSwitchedOn)
{
    chart->m_xAxis.m_nLabelKind = 1;
    const QPoint pt = Pixel(1000, 50);
    const auto ask = [&](QPoint p) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, c_nWaitMs));
        QHelpEvent ev(QEvent::ToolTip, p, chart->mapToGlobal(p));
        QApplication::sendEvent(chart, &ev);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(ask(pt), QString());
    chart->EnableToolTips();
    const CF2DPoint d = chart->ClientToData(pt.x(), pt.y());
    EXPECT_EQ(ask(pt), QStringLiteral("x=%1 y=%2").arg(QelTimeOf(d.x).Format("%H:%M:%S"), QString::asprintf("%f", d.y)));
    EXPECT_EQ(ask(QPoint(2, 2)), QString());  // outside the plot area
    chart->m_xAxis.m_nLabelKind = 0;
    EXPECT_EQ(ask(pt), QString::asprintf("x=%f y=%f", d.x, d.y));
    QToolTip::hideText();
}

} // namespace
