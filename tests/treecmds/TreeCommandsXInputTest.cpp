// The main tree commands chosen as a user does: a right click on the tree and a click on the
// popup's item, both with the X server's own pointer (XTest; skipped without an X server, run
// under xvfb-run with ORVO_QPA_PLATFORM=xcb), the sheets answered through the test hook.

#include "support/TreeCommandsFixture.h"

#include "history/GpsRoverInfo.h"

#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Status
#undef Bool

// Adds a real pointer to the base fixture: clicks go out over an X connection of its own, separate
// from Qt's, and come back to the application as ordinary input events. SetUp has to get the main
// window shown and laid out first, since the points clicked are screen positions taken from live
// widgets.
class TreeCommandsXInput : public TreeCommandsTest
{
protected:
    void SetUp() override
    {
        // QGuiApplication knows its platform name only once an application object exists, so this
        // comes before the check.
        EnsureTestApp<QApplication>("test_treecmds");
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pDisplay = XOpenDisplay(nullptr);
        int a, b, c, d;
        // A null display ends the test here before XTestQueryExtension can use it; the four
        // outputs are demanded by the call and not read.
        if (!m_pDisplay || !XTestQueryExtension(m_pDisplay, &a, &b, &c, &d))
            GTEST_SKIP() << "the X server has no XTest extension";
        TreeCommandsTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        m_app->GetMainWnd()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app->GetMainWnd()));
        // The tests compute points from the viewport, so it must have its laid-out height and not
        // just be exposed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Tree().isVisible() && Tree().viewport()->height() > 100; }));
        m_app->GetMainWnd()->activateWindow();
    }
    void TearDown() override
    {
        TreeCommandsTest::TearDown();
        // googletest calls TearDown after a skipped SetUp too, so the display may still be null.
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    void Move(QPoint pt)
    {
        // Screen -1 stands for the screen the pointer is on, and the coordinates are the root
        // window's, so pt must be global.
        XTestFakeMotionEvent(m_pDisplay, -1, pt.x(), pt.y(), CurrentTime);
        // Xlib buffers requests; nothing here waits for a reply that would push them out.
        XFlush(m_pDisplay);
    }
    void Click(QPoint pt, unsigned nButton)
    {
        Move(pt);
        // A button event carries no position and takes effect where the pointer is, hence the move
        // before it.
        XTestFakeButtonEvent(m_pDisplay, nButton, True, CurrentTime);
        XTestFakeButtonEvent(m_pDisplay, nButton, False, CurrentTime);
        XFlush(m_pDisplay);
    }

    // A right click at a point of the tree's viewport, then a click on the command in the popup
    // that opens; true once done() holds.
    bool ChooseWithPointer(QPoint ptViewport, ECommand command, const std::function<bool()>& done)
    {
        QPointer<QAction> target;
        bool bClicked = false;
        QTimer poll;
        poll.setInterval(20);
        // The click at the end only sends X events, and the popup opens later, while the event
        // loop runs. A timer finds it then, even if the menu runs a nested loop.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (bClicked || !pMenu || !pMenu->isVisible())
                return;
            QAction* pAction = FindAction(pMenu, command);
            if (!pAction)
                return;
            const QRect rc = pMenu->actionGeometry(pAction);
            if (!rc.isValid())
                return;
            // Over the item first; the click once the menu shows it active.
            if (pMenu->activeAction() != pAction)
            {
                // Sent again on each tick until the menu reports the item active, so a motion that
                // came too early does no harm.
                Move(pMenu->mapToGlobal(rc.center()));
                return;
            }
            // Set before the click, so that a later tick cannot press a second time.
            bClicked = true;
            Click(pMenu->mapToGlobal(rc.center()), 1);
        });
        poll.start();
        // X numbers the buttons 1 for left and 3 for right.
        Click(Tree().viewport()->mapToGlobal(ptViewport), 3);
        return QTest::qWaitFor(done, 30000);
    }
    QPoint CentreOf(const CTreeCursor& item)
    {
        // Scrolling comes first because visualItemRect depends on the scroll position.
        Tree().scrollToItem(item.GetItem());
        return Tree().visualItemRect(item.GetItem()).center();
    }

    Display* m_pDisplay = nullptr;
};

TEST_F(TreeCommandsXInput, NewVehicleGroupFromTheTreeOutsideItsItems)
{
    AddTracker(7700, "pw77");
    const size_t nFirms = Db().GetFirms().size();
    // Tells only that the second sheet was answered; the group count in the condition below shows
    // that the new group arrived.
    bool bDone = false;
    OnOpen(NameStep(QStringLiteral("Из меню")));
    OnOpen([&](QDialog* pDlg) {
        VehicleStep(7700, QStringLiteral("pw77"), QString())(pDlg);
        bDone = true;
    });
    // Leaves only the top-level rows, so that the foot of the viewport is free; the assertion on
    // itemAt confirms it.
    Tree().collapseAll();
    // Below the last item.
    const QPoint pt(20, Tree().viewport()->height() - 5);
    ASSERT_FALSE(Tree().itemAt(pt));
    ASSERT_TRUE(
        ChooseWithPointer(pt, ECommand::NewFirm, [&] { return bDone && Db().GetFirms().size() == nFirms + 1; }));
    EXPECT_EQ(Db().GetFirms().back()->m_strName, QStringLiteral("Из меню"));
    EXPECT_TRUE(RootTexts().contains(QStringLiteral("Из меню")));
}

TEST_F(TreeCommandsXInput, VehiclePropertiesAndRemovalFromItsPopup)
{
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    CGpsRoverInfo* pRover = pFirm->m_aRovers.front().get();
    // Kept by value, because the rover object may not be touched once the removal has gone
    // through.
    const uint32_t nId = pRover->m_nID;
    ItemOf(pFirm).Expand();
    OnOpen([&](QDialog* pDlg) {
        SetText(Page<CRoverNamePg>(pDlg, 1), "name", QStringLiteral("Мышью"));
        Ok(pDlg);
    });
    ASSERT_TRUE(ChooseWithPointer(CentreOf(ItemOf(pRover)), ECommand::RoverProperties,
                                  [&] { return pRover->GetName() == QStringLiteral("Мышью"); }));
    EXPECT_EQ(ItemOf(pRover).GetText(), QStringLiteral("Мышью"));

    ASSERT_TRUE(
        ChooseWithPointer(CentreOf(ItemOf(pRover)), ECommand::RemoveRover, [&] { return !Db().FindRover(nId); }));
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Удалить TC из группы?")});
    EXPECT_EQ(Reopen()->FindRover(nId), nullptr);
}
