// The report selection page's tree under a real X server: the server's own pointer ticks and
// clears check boxes, the group and the root follow, and a click on a label ticks nothing.
// Skipped without an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb).

#include "ReportSelectPageSupport.h"

#include "support/XInputWaits.h"

#include <QWindow>

class ReportSelectXInputTest : public ReportSelectPageTest
{
protected:
    void SetUp() override
    {
        if (!IsXcb())
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        ReportSelectPageTest::SetUp();
        ASSERT_TRUE(input.IsValid());
    }
    // A real click at a point of the tree's viewport, once the sheet is exposed.
    void ClickAt(CReportSelectPg& page, QPoint pt)
    {
        QWidget* pView = page.GetTree()->viewport();
        ASSERT_TRUE(WaitFor([&] { return pView->window()->windowHandle() && pView->window()->windowHandle()->isExposed(); }));
        const QPoint ptScreen = pView->mapToGlobal(pt);
        input.MoveTo(ptScreen);
        ASSERT_TRUE(WaitFor([&] { return QCursor::pos() == ptScreen; }));
        input.Button(1, true);
        input.Button(1, false);
    }

    CXInput input;
};

TEST_F(ReportSelectXInputTest, TicksWithThePointer)
{
    CReportSelectPg page;
    Run(page, [&](CPropertySheet& sheet) {
        // Car is ticked, Bus not.
        ClickAt(page, CheckPoint(page, Item(page, "Bus")));
        EXPECT_TRUE(WaitFor([&] { return Item(page, "Bus").GetStateImage() == 2; }));
        EXPECT_EQ(Item(page, "G1").GetStateImage(), 2);
        EXPECT_TRUE(WaitForRovers(page, {17, 5, 42, 43}));

        // The group, now ticked, clears its vehicles; the root is partly checked.
        ClickAt(page, CheckPoint(page, Item(page, "G1")));
        EXPECT_TRUE(WaitFor([&] { return Item(page, "Car").GetStateImage() == 1; }));
        EXPECT_EQ(States(page), (std::vector<int>{3, 1, 1, 1, 2, 2, 2, 1, 1}));
        EXPECT_TRUE(WaitForRovers(page, {42, 43}));

        // A click on the text selects without ticking.
        page.GetTree()->scrollToItem(Item(page, "Truck").GetItem());
        const QRect rc = page.GetTree()->visualItemRect(Item(page, "Truck").GetItem());
        ASSERT_FALSE(rc.isEmpty());
        ClickAt(page, QPoint(rc.left() + 50, rc.center().y()));
        EXPECT_TRUE(WaitFor([&] { return page.GetTree()->currentItem() == Item(page, "Truck").GetItem(); }));
        EXPECT_EQ(Item(page, "Truck").GetStateImage(), 1);
        sheet.PressButton(PSBTN_CANCEL);
    });
}
