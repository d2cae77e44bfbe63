// The map view's mouse over its tooltip, with events given to the view as Qt would deliver them
// (the real X server's part is MapMouseTest): the tip takes no input, hovers show, keep and hide
// it, moves that come while a frame is drawn are handled when it is finished, a key or a wheel
// turn hides it; clicks and right presses over an object reach that object with or without a
// tip; a drag always ends, whatever became of its release. Addresses of the search pane shown
// with their callout.

#include "shell/MapController.h"
#include "shell/OrvoView.h"

#include "map/MapOverlayObjects.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/MapToolTipCtrl.h"
#include "overlays/MapObjectMenu.h"
#include "overlays/VisGpsRover.h"
#include "ShellTestObjects.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A square vehicle on the map that its hit test puts into the tooltip's content; the mouse
// events handed to it are logged, and it takes the right button's (as a vehicle with a menu).
class CTipTestRover : public CSquareTestRover
{
public:
    CTipTestRover(int32_t nId, QRect rc, std::vector<std::string>* pLog) : CSquareTestRover(rc), m_pLog(pLog) { m_nId = nId; }
    std::unique_ptr<CVisObject> Clone() const override { return std::make_unique<CTipTestRover>(*this); }
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override
    {
        if (!m_rc.contains(pt))
            return false;
        pContent->AddObject(*this, m_nId);
        pContent->m_rcObjects = {m_rc.x(), m_rc.y(), m_rc.width(), m_rc.height()};
        return true;
    }
    QString GetTipText(CMapTipContent*, int) override { return QStringLiteral("ТС %1").arg(m_nId); }
    bool OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent*, int) override
    {
        const bool bLeft = pEvent->button() == Qt::LeftButton;
        const bool bPress = pEvent->type() == QEvent::MouseButtonPress;
        m_pLog->push_back(std::to_string(m_nId) + (bLeft ? " left " : " right ") + (bPress ? "press" : "release"));
        return !bLeft || !bPress;
    }

private:
    std::vector<std::string>* m_pLog;
};

// What reached the view.
class CEventLog : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type())
        {
        case QEvent::MouseButtonPress:
            presses.push_back(static_cast<QMouseEvent*>(e)->button());
            break;
        case QEvent::KeyPress:
            ++nKeys;
            break;
        default:
            break;
        }
        return false;
    }
    std::vector<Qt::MouseButton> presses;
    int nKeys = 0;
};

class MapToolTipTest : public TempDirTest
{
public:
    static void SetUpTestSuite() { EnsureTestApp<QApplication>("test_shell"); }

    void SetUp() override
    {
        TempDirTest::SetUp();
        m_map.m_levels.clear();
        // Two vehicles: map squares (1000..1999, 1000..1999) and (3000..3999, 1000..1999).
        m_map.AddRover(std::make_unique<CTipTestRover>(7, QRect(1000, 1000, 1000, 1000), &m_objectLog));
        m_map.AddRover(std::make_unique<CTipTestRover>(8, QRect(3000, 1000, 1000, 1000), &m_objectLog));
        m_view.resize(500, 300);
        m_view.InitialUpdate(nullptr, &m_map, nullptr, nullptr, CMapRect{0, 0, 5000, 3000});
        m_view.show();
        m_view.activateWindow();
        // The X server confirms the activation when it gets to it; the tip shows only in the
        // active window, so the window is made the active one here instead of waiting for that.
        QApplication::setActiveWindow(&m_view);
        m_view.setFocus();
        QApplication::processEvents();
        m_view.OnTimer();
        Ctl().m_clock = [this] { return m_nNow; };
        Ctl().SetView(QPoint(0, 0), 0.1f);
        Finish();
        ASSERT_TRUE(m_view.isActiveWindow());
        m_view.installEventFilter(&m_log);
        // The hide timer may fire whenever events are processed: it finds the cursor where
        // the test's events put it, not wherever the X server's pointer rests.
        m_view.GetToolTip()->m_cursorPos = [this] { return m_ptCursor; };
    }

    CMapController& Ctl() { return m_view.GetController(); }
    // Moves are held back while a frame is unfinished; a slice may run out of its time.
    void Finish()
    {
        while (!Ctl().RenderStep())
        {
        }
        ASSERT_FALSE(Ctl().NeedsRender());
    }
    void Mouse(QEvent::Type type, QPoint pt, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        m_ptCursor = m_view.mapToGlobal(pt);
        QMouseEvent e(type, pt, m_ptCursor, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&m_view, &e);
    }
    // A move of the mouse over the view at a client point, no button down.
    void MoveOnView(QPoint pt) { Mouse(QEvent::MouseMove, pt, Qt::NoButton, Qt::NoButton); }
    void Click(QPoint pt, Qt::MouseButton button)
    {
        Mouse(QEvent::MouseButtonPress, pt, button, button);
        Mouse(QEvent::MouseButtonRelease, pt, button, Qt::NoButton);
    }
    CMapToolTipCtrl* Tip() { return m_view.GetToolTip(); }

    std::vector<std::string> m_objectLog;
    CVectorMap m_map;
    COrvoView m_view;
    CEventLog m_log;
    int64_t m_nNow = 10000;
    QPoint m_ptCursor;  // screen
};

// Client points over the first vehicle (map 1500, 1500) and the second (map 3500, 1500).
const QPoint c_ptRover7(150, 150);
const QPoint c_ptRover8(350, 150);

TEST_F(MapToolTipTest, ShowsOverAnObjectKeepsItWithinAndTakesNoInput)
{
    MoveOnView(QPoint(20, 20));  // nothing there
    EXPECT_FALSE(Tip()->IsTipVisible());
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    EXPECT_EQ(Tip()->GetText(), QStringLiteral("ТС 7"));
    // The tip covers the vehicle and its balloon, and every event there is the view's.
    EXPECT_TRUE(Tip()->geometry().contains(QRect(100, 100, 100, 100)));
    EXPECT_TRUE(Tip()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(m_view.childAt(c_ptRover7), nullptr);
    EXPECT_EQ(Tip()->focusPolicy(), Qt::NoFocus);
    // Within the same object the tip stays where it is.
    const QRect rcTip = Tip()->geometry();
    MoveOnView(c_ptRover7 + QPoint(20, 10));
    EXPECT_TRUE(Tip()->IsTipVisible());
    EXPECT_EQ(Tip()->geometry(), rcTip);
    EXPECT_EQ(Tip()->m_content.m_arrIds, std::vector<int32_t>{7});
    // Onto another object: the new one's tip.
    MoveOnView(c_ptRover8);
    EXPECT_TRUE(Tip()->IsTipVisible());
    EXPECT_EQ(Tip()->m_content.m_arrIds, std::vector<int32_t>{8});
    // Off every object: hidden.
    MoveOnView(QPoint(250, 250));
    EXPECT_FALSE(Tip()->IsTipVisible());
}

TEST_F(MapToolTipTest, StaysWhileTheCursorIsOverTheViewAndGoesWhenItLeaves)
{
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    // The timer finds the cursor over the view (a hit area may reach past the tip's window).
    m_ptCursor = m_view.mapToGlobal(c_ptRover7 + QPoint(60, 0));
    Tip()->OnTimer();
    EXPECT_TRUE(Tip()->IsTipVisible());
    m_ptCursor = m_view.mapToGlobal(QPoint(-30, 10));
    Tip()->OnTimer();
    EXPECT_FALSE(Tip()->IsTipVisible());
    // Leaving the view hides it at once.
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&m_view, &leave);
    EXPECT_FALSE(Tip()->IsTipVisible());
}

TEST_F(MapToolTipTest, OnlyTheActiveWindowShowsATip)
{
    QApplication::setActiveWindow(nullptr);
    if (m_view.isActiveWindow())
        GTEST_SKIP() << "the platform keeps the window active";
    MoveOnView(c_ptRover7);
    EXPECT_FALSE(Tip()->IsTipVisible());
    QApplication::setActiveWindow(&m_view);
    MoveOnView(c_ptRover7 + QPoint(1, 0));
    EXPECT_TRUE(Tip()->IsTipVisible());
}

TEST_F(MapToolTipTest, AMoveDuringAFrameIsHandledWhenItIsFinished)
{
    // The view changed: the next frame is due; a move now waits for it.
    Ctl().RedrawFrame();
    MoveOnView(c_ptRover7);
    EXPECT_FALSE(Tip()->IsTipVisible());
    EXPECT_TRUE(Ctl().IsHoverPending());
    Finish();
    EXPECT_TRUE(Tip()->IsTipVisible());
    EXPECT_EQ(Tip()->m_content.m_arrIds, std::vector<int32_t>{7});
    // Leaving the view drops a waiting move.
    Ctl().RedrawFrame();
    MoveOnView(c_ptRover8);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&m_view, &leave);
    Finish();
    EXPECT_FALSE(Tip()->IsTipVisible());
}

TEST_F(MapToolTipTest, AKeyOrAWheelTurnHidesItAndReachesTheView)
{
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&m_view, &key);
    EXPECT_FALSE(Tip()->IsTipVisible());
    EXPECT_EQ(m_log.nKeys, 1);

    MoveOnView(c_ptRover7 + QPoint(1, 0));
    ASSERT_TRUE(Tip()->IsTipVisible());
    const float fScale = Ctl().GetScale();
    const QPoint g = m_view.mapToGlobal(c_ptRover7);
    QWheelEvent wheel(QPointF(c_ptRover7), QPointF(g), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&m_view, &wheel);
    EXPECT_FALSE(Tip()->IsTipVisible());
    EXPECT_NE(Ctl().GetScale(), fScale);
}

TEST_F(MapToolTipTest, APressOnTheTipIsThePressOfAViewDrag)
{
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    const QPoint ptOrigin = Ctl().GetOrigin();
    Mouse(QEvent::MouseButtonPress, c_ptRover7, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(m_log.presses.size(), 1u);
    EXPECT_FALSE(Tip()->IsTipVisible());
    EXPECT_TRUE(Ctl().IsDragging());
    // The object saw the press (a building's photo click starts there), not a click.
    EXPECT_EQ(m_objectLog, std::vector<std::string>{"7 left press"});
    // Moves held back while a frame is prepared: the release is the last step all the same.
    Mouse(QEvent::MouseMove, c_ptRover7 + QPoint(50, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, c_ptRover7 + QPoint(120, 30), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, c_ptRover7 + QPoint(200, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(Ctl().IsDragging());
    // 200 and 40 pixels at 0.1 pixels a unit, truncated: within a unit of 2000 and 400.
    EXPECT_NEAR(Ctl().GetOrigin().x(), ptOrigin.x() - 2000, 1);
    EXPECT_NEAR(Ctl().GetOrigin().y(), ptOrigin.y() + 400, 1);
    EXPECT_EQ(m_map.m_bFastMode, 0);
    EXPECT_EQ(m_objectLog.size(), 1u);  // a drag selects nothing
    // Its full frame follows at once.
    EXPECT_TRUE(Ctl().NeedsRender());
}

TEST_F(MapToolTipTest, AClickSelectsTheObjectWithOrWithoutATip)
{
    // No tip: the view has not seen a move.
    ASSERT_FALSE(Tip()->IsTipVisible());
    Click(c_ptRover8, Qt::LeftButton);
    EXPECT_EQ(m_objectLog, std::vector<std::string>{"8 left release"});
    // A click draws no new frame: the next hover is handled at once, with the tip up.
    EXPECT_FALSE(Ctl().NeedsRender());
    m_objectLog.clear();
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    Click(c_ptRover7, Qt::LeftButton);
    EXPECT_EQ(m_objectLog, (std::vector<std::string>{"7 left press", "7 left release"}));
    EXPECT_FALSE(Tip()->IsTipVisible());
    // A jitter below the drag threshold is still a click; nothing under it, nothing selected.
    m_objectLog.clear();
    Mouse(QEvent::MouseButtonPress, c_ptRover8, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, c_ptRover8 + QPoint(2, 1), Qt::LeftButton, Qt::NoButton);
    Click(QPoint(250, 250), Qt::LeftButton);
    EXPECT_EQ(m_objectLog, std::vector<std::string>{"8 left release"});
}

TEST_F(MapToolTipTest, ARightClickOnAnObjectGoesToItsMenuNotTheMaps)
{
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(Tip()->IsTipVisible());
    Mouse(QEvent::MouseButtonPress, c_ptRover7, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(Tip()->IsTipVisible());
    Mouse(QEvent::MouseButtonRelease, c_ptRover7, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(m_objectLog, (std::vector<std::string>{"7 right press", "7 right release"}));
    EXPECT_FALSE(m_view.GetContextMenu()->isVisible());
    // Without a tip the same; on the empty map the map's own menu.
    m_objectLog.clear();
    Click(c_ptRover8, Qt::RightButton);
    EXPECT_EQ(m_objectLog, (std::vector<std::string>{"8 right press", "8 right release"}));
    EXPECT_FALSE(m_view.GetContextMenu()->isVisible());
    Click(QPoint(250, 250), Qt::RightButton);
    EXPECT_TRUE(m_view.GetContextMenu()->isVisible());
    m_view.GetContextMenu()->hide();
}

TEST_F(MapToolTipTest, EveryDragEndsWithAFullFrame)
{
    struct Case
    {
        const char* name;
        std::function<void(MapToolTipTest&)> fnLose;  // what becomes of the release
    } cases[] = {
        {"a release outside the window", [](MapToolTipTest& t) {
             t.Mouse(QEvent::MouseButtonRelease, QPoint(-80, 900), Qt::LeftButton, Qt::NoButton);
         }},
        {"a move without the button (the release went to a popup)", [](MapToolTipTest& t) {
             t.Mouse(QEvent::MouseMove, QPoint(300, 200), Qt::NoButton, Qt::NoButton);
         }},
        {"the other button pressed", [](MapToolTipTest& t) {
             t.Mouse(QEvent::MouseButtonPress, QPoint(300, 200), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
             EXPECT_FALSE(t.Ctl().IsDragging());
             t.Mouse(QEvent::MouseButtonRelease, QPoint(300, 200), Qt::RightButton, Qt::LeftButton);
             t.m_view.GetContextMenu()->hide();
         }},
        {"the focus lost", [](MapToolTipTest& t) {
             QFocusEvent e(QEvent::FocusOut, Qt::PopupFocusReason);
             QApplication::sendEvent(&t.m_view, &e);
         }},
        {"the view's timer finding the button up", [](MapToolTipTest& t) { t.m_view.OnTimer(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mouse(QEvent::MouseButtonPress, QPoint(200, 200), Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, QPoint(260, 200), Qt::NoButton, Qt::LeftButton);
        ASSERT_TRUE(Ctl().IsDragging());
        // The step moves the last frame (no fast form).
        ASSERT_EQ(m_map.m_bFastMode, 0);
        Finish();
        ASSERT_EQ(Ctl().GetStale(), 0u);
        c.fnLose(*this);
        EXPECT_FALSE(Ctl().IsDragging());
        EXPECT_EQ(m_map.m_bFastMode, 0);
        // The whole frame settles what the moved frames kept.
        EXPECT_TRUE(Ctl().NeedsRender());
        EXPECT_EQ(Ctl().GetStale(), unsigned(CMapController::staleAll));
        Finish();
        // Hovers work again.
        MoveOnView(Ctl().MapToClient(1500, 1500));
        EXPECT_TRUE(Tip()->IsTipVisible());
        MoveOnView(QPoint(5, 5));
        Ctl().SetView(QPoint(0, 0), 0.1f);
        Finish();
    }
}

// A callout made for ShowGeoObject: it records its anchor and items.
class CTestCallout : public CStubCallout
{
public:
    QPoint m_ptAnchor;
    QStringList m_labels;
};

TEST(MapControllerGeoObject, ShowRectanglesByTypeAndNoCalloutWithoutAMapObject)
{
    CVectorMap map;
    CMapController ctl(nullptr);
    ctl.OnSize(QSize(400, 400));
    ctl.Initialize(nullptr, &map, nullptr, nullptr);
    int nCallouts = 0;
    ctl.m_fnMakeCallout = [&nCallouts](QPoint, std::vector<CMapController::CCalloutItem>) {
        ++nCallouts;
        return std::unique_ptr<CVisCalloutBase>(new CTestCallout);
    };
    EXPECT_EQ(ctl.ShowGeoObject(nullptr, nullptr), CMapRect{});
    CGeoObject obj;
    obj.m_nType = 5;
    obj.m_nId = 12;
    obj.m_rcBounds = {100000, 200000, 1000, 1000};
    // Type 5: 20000 around the centre, enlarged by a fifth on each side: 28000. No map
    // object stands for it: an empty answer and no callout, the view is shown.
    EXPECT_EQ(ctl.ShowGeoObject(&obj, nullptr), CMapRect{});
    EXPECT_EQ(nCallouts, 0);
    CMapRect rc = ctl.GetViewRect();
    EXPECT_NEAR(rc.width, 28000, 2);
    EXPECT_NEAR(rc.x + rc.width / 2, 100500, 2);
    obj.m_rcBounds = {};
    obj.m_nType = 3;
    EXPECT_EQ(ctl.ShowGeoObject(&obj, nullptr), CMapRect{});
}

class CMenuTargetLog : public IMapObjectMenuTarget
{
public:
    int SelectMapObjectNode(int nKind, const CVisObject*) override
    {
        calls.push_back(nKind == 1 ? "select vehicle" : "select other");
        return 1;
    }
    bool TrackMapObjectPopup(int nMenu, int nPopup, const QPoint&) override
    {
        calls.push_back("popup " + std::to_string(nMenu) + "/" + std::to_string(nPopup));
        return true;
    }
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(MapToolTipTest, AVehiclesRightClickAndLeftClickSelectItsItem)
{
    // A vehicle whose newest position is at map (2500, 2500): client (250, 50).
    // The map model keeps the object past the test: the track outlives it.
    static CRoverTrack track;
    auto pRover = std::make_unique<CVisGpsRover>();
    pRover->SetTrack(&track);
    CMapEpoch e;
    e.t = CTime32(1000);
    e.x = 2500;
    e.y = 2500;
    e.lon = 37;
    e.lat = 55;
    track.m_aRecent = {e};
    pRover->m_nFlags = VISFLAG_VISIBLE;
    m_map.AddRover(std::move(pRover));
    CMenuTargetLog target;
    CVisGpsRover::s_menuRef = {138, 1, &target};
    const QPoint pt(250, 50);
    // Its reach is a label-font size in map units at the model's scale, which this model
    // without levels never draws: the view's scale is given by hand.
    m_map.m_fScale = 0.1f;
    MoveOnView(pt);
    ASSERT_TRUE(Tip()->IsTipVisible());
    Click(pt, Qt::RightButton);
    Click(pt, Qt::LeftButton);
    CVisGpsRover::s_menuRef = {};
    EXPECT_EQ(target.calls, (std::vector<std::string>{"select vehicle", "popup 138/1", "select vehicle"}));
    EXPECT_FALSE(m_view.GetContextMenu()->isVisible());
}
