// The report pane's child sheet: fitted to the rectangle its parent gives it, each page 5 pixels
// inside the tab frame, the page rectangle kept through tab changes and refits, the parent told
// of every page change; Esc and Enter in a page leave it in place.

#include "support/SheetTestSupport.h"

#include "dialogs/ResizablePropertySheet.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

namespace {

// Where the pages' frame puts them, in the sheet's coordinates, less the margin.
QRect ExpectedPageRect(CResizablePropertySheet& sheet)
{
    auto* pStack = sheet.GetTabControl()->findChild<QStackedWidget*>();
    const QRect rcStack(pStack->mapTo(&sheet, QPoint(0, 0)), pStack->size());
    const int m = CResizablePropertySheet::c_nPageMargin;
    return rcStack.adjusted(m, m, -m, -m);
}

QRect PageInSheet(CResizablePropertySheet& sheet, QWidget* pPage)
{
    return QRect(pPage->mapTo(&sheet, QPoint(0, 0)), pPage->size());
}

}  // namespace

TEST_F(SheetTest, AChildSheetFitsItsPagesAndReportsPageChanges)
{
    QWidget pane;
    pane.resize(600, 400);
    pane.show();
    CCountingPage moves(QStringLiteral("Движение")), chart(QStringLiteral("График")),
        route(QStringLiteral("Маршрут"));
    CResizablePropertySheet sheet;
    sheet.AddPage(&moves);
    sheet.AddPage(&chart);
    sheet.AddPage(&route);
    QSignalSpy changes(&sheet, &CResizablePropertySheet::SelChange);
    ASSERT_TRUE(sheet.Create(&pane));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.parentWidget(), &pane);
    EXPECT_FALSE(sheet.GetButton(PSBTN_OK)->isVisible());

    // The pane makes every page once, then shows the first again.
    for (int i : {1, 2, 0})
        ASSERT_TRUE(sheet.SetActivePage(i));
    EXPECT_EQ(moves.nInit + chart.nInit + route.nInit, 3);
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes.last().at(0).toInt(), 0);

    for (const QRect& rc : {QRect(10, 40, 400, 300), QRect(10, 40, 580, 350), QRect(0, 0, 250, 120)})
    {
        SCOPED_TRACE(rc.width());
        sheet.FitPages(rc.left(), rc.top(), rc.right() + 1, rc.bottom() + 1);
        EXPECT_EQ(sheet.geometry(), rc);
        EXPECT_EQ(sheet.GetTabControl()->geometry(), QRect(0, 0, rc.width(), rc.height()));
        const QRect rcPage = sheet.GetPageRect();
        EXPECT_EQ(rcPage, ExpectedPageRect(sheet));
        EXPECT_GT(rcPage.top(), sheet.GetTabControl()->tabBar()->height());
        EXPECT_EQ(PageInSheet(sheet, sheet.GetActivePage()), rcPage);
    }

    // A click on a tab: the parent hears of it and the new page sits at the page rectangle.
    changes.clear();
    QTabBar* pBar = sheet.GetTabControl()->tabBar();
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(2).center());
    ASSERT_TRUE(WaitFor([&] { return changes.size() == 1; }));
    EXPECT_EQ(changes.first().at(0).toInt(), 2);
    EXPECT_EQ(sheet.GetActivePage(), &route);
    EXPECT_EQ(PageInSheet(sheet, &route), sheet.GetPageRect());

    // A page's Esc and Enter belong to the page; the sheet stays where it is.
    QTest::keyClick(route.m_pEdit, Qt::Key_Escape);
    QTest::keyClick(route.m_pEdit, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(route.nQueryCancel + route.nCancel + route.nOK, 0);
}
