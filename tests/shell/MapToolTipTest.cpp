// The map tooltip window over the map view: shown over an object, kept while the cursor stays
// on it, hidden when the cursor leaves, on a key or a wheel turn; presses passed on to the
// view, a second quick press as a double click, a right press as a right press. Addresses of
// the search pane shown with their callout.

#include "shell/MapController.h"
#include "shell/OrvoView.h"

#include "map/MapOverlayObjects.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/MapToolTipCtrl.h"
#include "overlays/VisGpsRover.h"
#include "ShellTestObjects.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A square vehicle on the map that its hit test puts into the tooltip's content.
class CTipTestRover : public CSquareTestRover
{
public:
    CTipTestRover(int32_t nId, QRect rc) : CSquareTestRover(rc) { m_nId = nId; }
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
        case QEvent::MouseButtonDblClick:
            ++nDouble;
            break;
        case QEvent::MouseMove:
            ++nMoves;
            break;
        case QEvent::Wheel:
            ++nWheels;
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
    int nDouble = 0, nMoves = 0, nWheels = 0, nKeys = 0;
};

class MapToolTipTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { EnsureTestApp<QApplication>("test_shell"); }

    void SetUp() override
    {
        TempDirTest::SetUp();
        m_map.m_levels.clear();
        // Two vehicles: map squares (1000..1999, 1000..1999) and (3000..3999, 1000..1999).
        m_map.AddRover(std::make_unique<CTipTestRover>(7, QRect(1000, 1000, 1000, 1000)));
        m_map.AddRover(std::make_unique<CTipTestRover>(8, QRect(3000, 1000, 1000, 1000)));
        m_view.resize(500, 300);
        m_view.InitialUpdate(nullptr, &m_map, nullptr, nullptr, CMapRect{0, 0, 5000, 3000});
        m_view.show();
        m_view.activateWindow();
        // The X server confirms the activation when it gets to it; the tip shows only with a
        // focus widget, so the window is made the active one here instead of waiting for that.
        QApplication::setActiveWindow(&m_view);
        m_view.setFocus();
        QApplication::processEvents();
        m_view.OnTimer();
        m_view.GetController().SetView(QPoint(0, 0), 0.1f);
        m_view.GetController().ApplyView();
        // Moves are ignored while a frame is unfinished; a slice may run out of its time.
        while (!m_view.GetController().RenderStep())
        {
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        ASSERT_FALSE(m_view.GetController().NeedsRender());
        m_view.installEventFilter(&m_log);
        CMapToolTipCtrl* pTip = m_view.GetToolTip();
        pTip->m_clock = [this] { return m_nNow; };
        // The hide timer may fire whenever events are processed: it finds the cursor where
        // the test's events put it, not wherever the X server's pointer rests.
        pTip->m_cursorPos = [this] { return m_ptCursor; };
    }

    // A move of the mouse over the view at a client point.
    void MoveOnView(QPoint pt)
    {
        m_ptCursor = m_view.mapToGlobal(pt);
        QMouseEvent e(QEvent::MouseMove, pt, m_ptCursor, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&m_view, &e);
    }
    void SendToTip(QEvent::Type type, QPoint ptView, Qt::MouseButton button)
    {
        CMapToolTipCtrl* pTip = m_view.GetToolTip();
        const QPoint g = m_view.mapToGlobal(ptView);
        m_ptCursor = g;
        QMouseEvent e(type, pTip->mapFromGlobal(g), g, button, type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(pTip, &e);
        QApplication::processEvents();
    }

    CVectorMap m_map;
    COrvoView m_view;
    CEventLog m_log;
    int64_t m_nNow = 10000;
    QPoint m_ptCursor;  // screen
};

// Client points over the first vehicle (map 1500, 1500) and the second (map 3500, 1500).
const QPoint c_ptRover7(150, 150);
const QPoint c_ptRover8(350, 150);

TEST_F(MapToolTipTest, ShowsOverAnObjectAndFollowsWithinIt)
{
    CMapToolTipCtrl* pTip = m_view.GetToolTip();
    MoveOnView(QPoint(20, 20));  // nothing there
    EXPECT_FALSE(pTip->IsTipVisible());
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    EXPECT_EQ(pTip->GetText(), QStringLiteral("ТС 7"));
    // The tip covers the vehicle and its balloon.
    EXPECT_TRUE(pTip->geometry().contains(QRect(100, 100, 100, 100)));
    // Within the same object the tip stays.
    SendToTip(QEvent::MouseMove, c_ptRover7 + QPoint(20, 10), Qt::NoButton);
    EXPECT_TRUE(pTip->IsTipVisible());
    EXPECT_EQ(pTip->m_content.m_arrIds, std::vector<int32_t>{7});
    // Onto another object: hidden, and the move reaches the view, which shows the new one.
    SendToTip(QEvent::MouseMove, c_ptRover8, Qt::NoButton);
    EXPECT_GE(m_log.nMoves, 1);
    EXPECT_TRUE(pTip->IsTipVisible());
    EXPECT_EQ(pTip->m_content.m_arrIds, std::vector<int32_t>{8});
    // Off every object: hidden.
    SendToTip(QEvent::MouseMove, QPoint(250, 250), Qt::NoButton);
    EXPECT_FALSE(pTip->IsTipVisible());
}

TEST_F(MapToolTipTest, HidesWhenTheCursorLeavesIt)
{
    CMapToolTipCtrl* pTip = m_view.GetToolTip();
    pTip->m_cursorPos = nullptr;  // the X server's pointer
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    QCursor::setPos(pTip->mapToGlobal(pTip->rect().center()));
    if (!pTip->rect().contains(pTip->mapFromGlobal(QCursor::pos())))
        GTEST_SKIP() << "the platform does not move the cursor";
    pTip->OnTimer();
    EXPECT_TRUE(pTip->IsTipVisible());
    QCursor::setPos(pTip->mapToGlobal(pTip->rect().bottomRight() + QPoint(40, 40)));
    pTip->OnTimer();
    EXPECT_FALSE(pTip->IsTipVisible());
}

TEST_F(MapToolTipTest, HidesOnKeyAndWheelAndPassesThemOn)
{
    CMapToolTipCtrl* pTip = m_view.GetToolTip();
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(pTip, &key);
    QApplication::processEvents();
    EXPECT_FALSE(pTip->IsTipVisible());
    EXPECT_EQ(m_log.nKeys, 1);

    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    const QPoint g = m_view.mapToGlobal(c_ptRover7);
    QWheelEvent wheel(pTip->mapFromGlobal(g), g, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pTip, &wheel);
    QApplication::processEvents();
    EXPECT_FALSE(pTip->IsTipVisible());
    EXPECT_EQ(m_log.nWheels, 1);
}

TEST_F(MapToolTipTest, ForwardsALeftPressAndMakesADoubleClickOfASecond)
{
    CMapToolTipCtrl* pTip = m_view.GetToolTip();
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    SendToTip(QEvent::MouseButtonPress, c_ptRover7, Qt::LeftButton);
    ASSERT_EQ(m_log.presses.size(), 1u);
    EXPECT_EQ(m_log.presses[0], Qt::LeftButton);
    // The view's press handling hid the tip.
    EXPECT_FALSE(pTip->IsTipVisible());
    SendToTip(QEvent::MouseButtonRelease, c_ptRover7, Qt::LeftButton);

    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    m_nNow += pTip->m_nDblClickTime;  // within the double-click time of the first press
    SendToTip(QEvent::MouseButtonPress, c_ptRover7, Qt::LeftButton);
    EXPECT_EQ(m_log.nDouble, 1);
    EXPECT_EQ(m_log.presses.size(), 1u);
    EXPECT_FALSE(pTip->IsTipVisible());

    // Later, a press is a press again.
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    m_nNow += pTip->m_nDblClickTime + 1;
    SendToTip(QEvent::MouseButtonPress, c_ptRover7, Qt::LeftButton);
    EXPECT_EQ(m_log.presses.size(), 2u);
}

TEST_F(MapToolTipTest, ARightPressStaysARightPress)
{
    CMapToolTipCtrl* pTip = m_view.GetToolTip();
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    SendToTip(QEvent::MouseButtonPress, c_ptRover7, Qt::LeftButton);
    SendToTip(QEvent::MouseButtonRelease, c_ptRover7, Qt::LeftButton);
    MoveOnView(c_ptRover7);
    ASSERT_TRUE(pTip->IsTipVisible());
    m_nNow += 10;  // quick, but a right press is not a double click
    SendToTip(QEvent::MouseButtonPress, c_ptRover7, Qt::RightButton);
    EXPECT_FALSE(pTip->IsTipVisible());
    EXPECT_EQ(m_log.nDouble, 0);
    ASSERT_EQ(m_log.presses.size(), 2u);
    EXPECT_EQ(m_log.presses[1], Qt::RightButton);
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

}  // namespace

namespace {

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

TEST_F(MapToolTipTest, ARightClickOnAVehiclesTipGoesToItsMenuNotToTheView)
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
    CMapToolTipCtrl* pTip = m_view.GetToolTip();
    // Its reach is a label-font size in map units at the model's scale, which this model
    // without levels never draws: the view's scale is given by hand.
    m_map.m_fScale = 0.1f;
    MoveOnView(pt);
    ASSERT_TRUE(pTip->IsTipVisible());
    SendToTip(QEvent::MouseButtonPress, pt, Qt::RightButton);
    EXPECT_TRUE(pTip->IsTipVisible());
    SendToTip(QEvent::MouseButtonRelease, pt, Qt::RightButton);
    CVisGpsRover::s_menuRef = {};
    EXPECT_EQ(target.calls, (std::vector<std::string>{"select vehicle", "popup 138/1"}));
    EXPECT_TRUE(m_log.presses.empty());
}
