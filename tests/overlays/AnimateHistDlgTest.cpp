// The history player on a loaded history, offscreen: the clock is stepped by calling the
// timer's slot, the map view is a fake that records what it is asked to show.

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverVisObject.h"
#include "overlays/AnimateHistDlg.h"
#include "overlays/VisGpsRover.h"

#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <vector>

namespace {

// Base time in seconds. Even T0 + 600 fits a signed 32-bit int, so times can serve directly as
// slider positions.
constexpr int32_t T0 = 1700000000;

// Hands out the real map objects and owns the added ones in a plain list, so the tests can read
// their markers without a map model.
class RealRoverOverlays : public IRoverOverlays
{
public:
    std::unique_ptr<IRoverVisObject> NewRoverObject(bool bPhone) override
    {
        if (bPhone)
            return std::make_unique<CVisGpsPhone>();
        return std::make_unique<CVisGpsRover>();
    }
    // The objects live on the heap, so the raw pointer returned here stays valid when the vector
    // grows.
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject> p) override
    {
        listed.push_back(std::move(p));
        return listed.back().get();
    }
    // Destroys the object along with its entry, so p dangles afterwards; a pointer that is not in
    // the list removes nothing.
    void RemoveRover(IRoverVisObject* p) override { std::erase_if(listed, [p](const auto& q) { return q.get() == p; }); }
    std::vector<std::unique_ptr<IRoverVisObject>> listed;
};

class FakeMapView : public IOverlayMapView
{
public:
    CMapRect GetViewRect() const override { return view; }
    // Records without changing view, so the dialog keeps starting from the same view until the
    // test sets another. shown and geo are filled together and share their index.
    void ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo) override
    {
        shown.push_back(rc);
        geo.push_back(rcGeo);
    }
    // The wheel's widest view is widest: a wider rectangle shows that instead.
    CMapRect LimitZoomOut(const CMapRect& rc) const override
    {
        // The whole rectangle is swapped, position included, not cut down: with widest 150000 x
        // 120000, a request for 200000 x 160000 gives widest itself. One side too long is enough.
        return rc.width > widest.width || rc.height > widest.height ? widest : rc;
    }
    // Needed after OnInitDialog, which already shows the query's rectangle and would throw off the
    // counts.
    void Clear()
    {
        shown.clear();
        geo.clear();
    }
    CMapRect view{0, 0, 1000000, 1000000};
    CMapRect widest{-5000000, -5000000, 10000000, 10000000};
    std::vector<CMapRect> shown;
    std::vector<CF2DRectF> geo;
};

class HistoryPlayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // dlg is a widget built before SetUp runs, so the app member has already made the
        // application; this call finds it and returns.
        EnsureGuiApp();
        ASSERT_NE(rover.CreateVisObject(&overlays, nullptr), nullptr);
        // A fix every 30 s for ten minutes along x, an ignition record in between.
        std::vector<CEpochFullData> records;
        // Fix i lies at T0 + 30 * i and x = 100000 + 100 * i: T0 + 300 is x 101000, and the last
        // one, i = 20, is T0 + 600 at x 102000.
        for (int i = 0; i <= 20; ++i)
        {
            records.push_back(Fix(uint32_t(T0 + 30 * i), 100000 + 100 * i, 200000));
            if (i == 5)
                records.push_back(Sensor(uint32_t(T0 + 30 * i + 1), ET_IGNITION_ON));
        }
        rover.GetTrack()->AddHistoryEpochs(records.data(), int(records.size()), false);
        // The query covers fixes 0 to 10, half of the history, so mixing up the two ranges shows
        // in the expected values.
        query.tFrom = CTime32(T0);
        query.tTo = CTime32(T0 + 300);
        // The nodes and the map view getter must be in place before OnInitDialog, which the tests
        // call themselves.
        dlg.SetNodes(&rover, &query);
        dlg.m_fnGetMapView = [this] { return &map; };
    }

    CVisGpsRover& Object() { return *dynamic_cast<CVisGpsRover*>(rover.GetVisObject()); }
    // Without a marker the answer is -1, the time of no fix here, so a missing marker fails the
    // comparison instead of indexing an empty list.
    CTime32 MarkerTime() { return Object().m_aMarkers.empty() ? CTime32(-1) : Object().m_aMarkers[0].t; }
    QAbstractButton* Button(int n) { return dlg.GetButton(n); }
    bool PauseAndStopEnabled() { return Button(CAnimateHistDlg::BTN_PAUSE)->isEnabled() && Button(CAnimateHistDlg::BTN_STOP)->isEnabled(); }

    // The application before the dialog.
    struct CApp { CApp() { EnsureGuiApp(); } } app;
    // Declared before rover and so destroyed after it: the map object the node points to outlives
    // the node.
    RealRoverOverlays overlays;
    CGpsRoverInfo rover;
    CGpsCondition query;
    FakeMapView map;
    CAnimateHistDlg dlg;
};

}  // namespace

TEST_F(HistoryPlayer, OpensOnTheHistoryAndShowsTheQuery)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.windowTitle(), "История перемещений ТС");
    // The range comes from the first and last fix of the history, not from the query, which ends
    // at T0 + 300.
    EXPECT_EQ(dlg.GetStart(), CTime32(T0));
    EXPECT_EQ(dlg.GetEnd(), CTime32(T0 + 600));
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0));
    EXPECT_EQ(dlg.GetTrackbar()->minimum(), T0);
    EXPECT_EQ(dlg.GetTrackbar()->maximum(), T0 + 600);
    EXPECT_EQ(dlg.GetTrackbar()->value(), T0);
    EXPECT_EQ(dlg.GetSpeedLabel()->text(), " x60");
    EXPECT_FALSE(PauseAndStopEnabled());
    EXPECT_EQ(Button(CAnimateHistDlg::BTN_PLAY)->toolTip(), "Запустить");
    EXPECT_EQ(Button(CAnimateHistDlg::BTN_ZOOM_OUT)->toolTip(), "Уменьшить масштаб");
    // The zoom-in tip keeps the program's own spelling.
    EXPECT_EQ(Button(CAnimateHistDlg::BTN_ZOOM_IN)->toolTip(), "Увеличить масшатб");
    // The fixes of the query's period (x 100000 .. 101000) grown by a tenth.
    ASSERT_EQ(map.shown.size(), 1u);
    // The width of 1000 gets 100 on both sides: 100000 - 100 = 99900 and 1000 + 200 = 1200. The
    // fixes share one y, so nothing is added there and the height comes out as 1, not 0.
    EXPECT_EQ(map.shown[0], (CMapRect{99900, 200000, 1200, 1}));
    EXPECT_GT(map.geo[0].width, 0.02f);
}

TEST_F(HistoryPlayer, PlaysAMinuteATickAndStopsAtTheEnd)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    map.Clear();
    Button(CAnimateHistDlg::BTN_PLAY)->click();
    EXPECT_TRUE(Button(CAnimateHistDlg::BTN_PLAY)->isChecked());
    EXPECT_TRUE(dlg.GetTimer()->isActive());
    EXPECT_EQ(dlg.GetTimer()->interval(), 1000);
    EXPECT_TRUE(PauseAndStopEnabled());
    // At x60 a tick advances 60 s and lands on every second fix, so the marker's time equals the
    // current time exactly. The tenth tick reaches T0 + 600, which still counts as playing; the
    // eleventh would pass it.
    for (int k = 1; k <= 10; ++k)
    {
        dlg.OnTimer();
        EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 + 60 * k));
        EXPECT_EQ(MarkerTime(), CTime32(T0 + 60 * k));
        EXPECT_EQ(dlg.GetTrackbar()->value(), T0 + 60 * k);
    }
    // The view holds the marker well inside: it stays.
    ASSERT_EQ(map.shown.size(), 10u);
    // The map is asked once per tick even when it stays: the unchanged view is passed back.
    EXPECT_EQ(map.shown.back(), map.view);
    EXPECT_EQ(Object().m_bDrawn, 0);
    // Past the end: stopped, Play up, back at the start.
    dlg.OnTimer();
    EXPECT_FALSE(dlg.GetTimer()->isActive());
    EXPECT_FALSE(Button(CAnimateHistDlg::BTN_PLAY)->isChecked());
    EXPECT_FALSE(PauseAndStopEnabled());
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0));
    EXPECT_EQ(MarkerTime(), CTime32(T0));
    EXPECT_EQ(dlg.GetTrackbar()->value(), T0);
}

TEST_F(HistoryPlayer, PauseStopAndJumps)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    Button(CAnimateHistDlg::BTN_PLAY)->click();
    dlg.OnTimer();
    dlg.OnTimer();
    // Pausing keeps the time reached after two ticks, 2 * 60 = 120 s.
    Button(CAnimateHistDlg::BTN_PAUSE)->click();
    EXPECT_FALSE(dlg.GetTimer()->isActive());
    EXPECT_TRUE(Button(CAnimateHistDlg::BTN_PAUSE)->isChecked());
    EXPECT_FALSE(Button(CAnimateHistDlg::BTN_PLAY)->isChecked());
    EXPECT_FALSE(PauseAndStopEnabled());
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 + 120));

    // Play goes on from the held time, so one more tick gives 180 s. Stop below keeps that time
    // too and does not rewind.
    Button(CAnimateHistDlg::BTN_PLAY)->click();
    EXPECT_FALSE(Button(CAnimateHistDlg::BTN_PAUSE)->isChecked());
    EXPECT_TRUE(dlg.GetTimer()->isActive());
    dlg.OnTimer();
    Button(CAnimateHistDlg::BTN_STOP)->click();
    EXPECT_FALSE(dlg.GetTimer()->isActive());
    EXPECT_TRUE(Button(CAnimateHistDlg::BTN_STOP)->isChecked());
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 + 180));

    // Popping Play up while it plays stops the clock.
    Button(CAnimateHistDlg::BTN_PLAY)->click();
    Button(CAnimateHistDlg::BTN_PLAY)->click();
    EXPECT_FALSE(dlg.GetTimer()->isActive());
    EXPECT_FALSE(PauseAndStopEnabled());

    Button(CAnimateHistDlg::BTN_PLAY)->click();
    // A jump during play also stops the clock.
    Button(CAnimateHistDlg::BTN_TO_END)->click();
    EXPECT_FALSE(dlg.GetTimer()->isActive());
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 + 600));
    EXPECT_EQ(MarkerTime(), CTime32(T0 + 600));
    EXPECT_EQ(dlg.GetTrackbar()->value(), T0 + 600);
    Button(CAnimateHistDlg::BTN_TO_START)->click();
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0));
    EXPECT_EQ(MarkerTime(), CTime32(T0));
}

TEST_F(HistoryPlayer, SpeedsDownToZeroAndBackwardsWithoutLimit)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    // Six steps of 10 take the speed from 60 to 0. The label shows the minus already at zero.
    for (int i = 0; i < 6; ++i)
        Button(CAnimateHistDlg::BTN_SLOWER)->click();
    EXPECT_EQ(dlg.GetSpeed(), 0);
    EXPECT_EQ(dlg.GetSpeedLabel()->text(), " -x0");
    Button(CAnimateHistDlg::BTN_SLOWER)->click();
    EXPECT_EQ(dlg.GetSpeed(), -10);
    EXPECT_EQ(dlg.GetSpeedLabel()->text(), " -x10");
    // Three ticks of -10 s give T0 - 30, before the history begins. The time is not clamped and
    // the timer runs on, while the marker stays on the first fix.
    Button(CAnimateHistDlg::BTN_PLAY)->click();
    for (int k = 1; k <= 3; ++k)
        dlg.OnTimer();
    EXPECT_TRUE(dlg.GetTimer()->isActive());
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 - 30));
    EXPECT_EQ(MarkerTime(), CTime32(T0));
    // -10 + 3 * 10 = 20.
    for (int i = 0; i < 3; ++i)
        Button(CAnimateHistDlg::BTN_FASTER)->click();
    EXPECT_EQ(dlg.GetSpeedLabel()->text(), " x20");
}

TEST_F(HistoryPlayer, OnlyDraggingTheThumbMovesTheMarker)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    QSlider* pBar = dlg.GetTrackbar();
    // While the slider is held down, setSliderPosition emits sliderMoved, which tells a drag from
    // other changes of the value.
    pBar->setSliderDown(true);
    pBar->setSliderPosition(T0 + 290);
    pBar->setSliderDown(false);
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 + 290));
    // T0 + 290 lies between the fixes at 270 and 300 s. The dialog keeps the exact time; the
    // marker takes the fix at 300.
    EXPECT_EQ(MarkerTime(), CTime32(T0 + 300));
    // A click on the channel or a key.
    pBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Like the page step above, this changes the value with the thumb up, so Qt sends valueChanged
    // but no sliderMoved.
    pBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(dlg.GetCurrent(), CTime32(T0 + 290));
    EXPECT_EQ(MarkerTime(), CTime32(T0 + 300));
}

TEST_F(HistoryPlayer, TheMapFollowsTheMarkerOnlyNearTheViewsEdge)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    const int32_t x = 101000, y = 200000;  // the fix at T0 + 300
    struct Case { const char* what; CMapRect view; CMapRect shown; };
    // Closer than 1000 units to an edge the map is centred on the marker; exactly 1000 still
    // stays. When recentring, the sides are capped separately at 100000: 101500 x 200000 becomes
    // 100000 x 100000, while 30000 x 300000 becomes 30000 x 100000.
    const std::vector<Case> cases = {
        {"1000 inside the right edge: stays", {0, 100000, 102000, 200000}, {0, 100000, 102000, 200000}},
        {"1000 inside the bottom edge: stays", {0, y - 1000, 300000, 300000}, {0, y - 1000, 300000, 300000}},
        {"500 inside: recentred", {0, 100000, 101500, 200000}, {x - 50000, y - 50000, 100000, 100000}},
        {"outside a small view: recentred at its zoom", {0, 0, 1000, 800}, {x - 500, y - 400, 1000, 800}},
        {"narrower only", {0, 0, 30000, 300000}, {x - 15000, y - 50000, 30000, 100000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        map.view = c.view;
        map.Clear();
        dlg.MoveToTime(CTime32(T0 + 300));
        ASSERT_EQ(map.shown.size(), 1u);
        EXPECT_EQ(map.shown[0], c.shown);
        EXPECT_FLOAT_EQ(map.geo[0].width, 0.005f);
    }
}

TEST_F(HistoryPlayer, ZoomHalvesOrDoublesTheViewAroundTheCurrentFix)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    // The current fix (100000, 200000) lies outside this view; the new rectangles are centred on
    // the fix, not on the view's middle.
    map.view = {0, 0, 100000, 80000};
    map.Clear();
    Button(CAnimateHistDlg::BTN_ZOOM_IN)->click();
    Button(CAnimateHistDlg::BTN_ZOOM_OUT)->click();
    ASSERT_EQ(map.shown.size(), 2u);
    EXPECT_EQ(map.shown[0], (CMapRect{100000 - 25000, 200000 - 20000, 50000, 40000}));
    // The fake's view did not follow the zoom in, so this is double the 100000 x 80000 set above,
    // not double the halved rectangle.
    EXPECT_EQ(map.shown[1], (CMapRect{100000 - 100000, 200000 - 80000, 200000, 160000}));
    EXPECT_EQ(map.geo[0], CF2DRectF());
    // The buttons keep their states.
    EXPECT_FALSE(Button(CAnimateHistDlg::BTN_PLAY)->isChecked());
}

TEST_F(HistoryPlayer, ZoomOutGoesNoWiderThanTheWheel)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    map.widest = {0, 0, 150000, 120000};
    map.view = {0, 0, 100000, 80000};
    map.Clear();
    Button(CAnimateHistDlg::BTN_ZOOM_OUT)->click();
    // At the limit, doubling asks for 300000 x 240000 and gets widest again.
    map.view = map.widest;
    Button(CAnimateHistDlg::BTN_ZOOM_OUT)->click();
    // Zooming in is not held by the limit.
    Button(CAnimateHistDlg::BTN_ZOOM_IN)->click();
    ASSERT_EQ(map.shown.size(), 3u);
    EXPECT_EQ(map.shown[0], map.widest);
    EXPECT_EQ(map.shown[1], map.widest);
    EXPECT_EQ(map.shown[2], (CMapRect{100000 - 37500, 200000 - 30000, 75000, 60000}));
}

TEST_F(HistoryPlayer, WithoutHistoryOrMapViewNothingMoves)
{
    rover.GetTrack()->ClearHistory();
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.GetStart(), CTime32());
    EXPECT_EQ(dlg.GetEnd(), CTime32());
    // Play is among the buttons, so the timer's slot is then run on an empty history.
    for (int i = 0; i < CAnimateHistDlg::BTN_COUNT; ++i)
        Button(i)->click();
    dlg.OnTimer();
    EXPECT_TRUE(map.shown.empty());
    EXPECT_TRUE(Object().m_aMarkers.empty());

    // A history but no map view: nothing is shown and no marker set.
    CAnimateHistDlg other;
    CGpsCondition q;
    other.SetNodes(&rover, &q);
    std::vector<CEpochFullData> records = {Fix(T0, 1, 1), Fix(T0 + 30, 2, 2)};
    rover.GetTrack()->AddHistoryEpochs(records.data(), 2, false);
    EXPECT_TRUE(other.OnInitDialog());
    other.GetButton(CAnimateHistDlg::BTN_TO_END)->click();
    other.GetButton(CAnimateHistDlg::BTN_ZOOM_IN)->click();
    // The time still moves to the last fix; only the map and the marker are left alone.
    EXPECT_EQ(other.GetCurrent(), CTime32(T0 + 30));
    EXPECT_TRUE(Object().m_aMarkers.empty());

    // No map object.
    CGpsRoverInfo bare;
    // Declared after bare, so the dialog goes first and its node outlives it.
    CAnimateHistDlg third;
    third.SetNodes(&bare, &q);
    third.m_fnGetMapView = [this] { return &map; };
    EXPECT_FALSE(third.OnInitDialog());
    third.GetButton(CAnimateHistDlg::BTN_TO_END)->click();
    EXPECT_TRUE(map.shown.empty());
}
