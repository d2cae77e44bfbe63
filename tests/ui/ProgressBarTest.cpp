/*
 * Checks a progress bar laid over a status bar: where it sits, how its value moves, and what the
 * status bar shows after it is gone. The bar takes a share of the room right of its text, given in
 * percent, and follows changes of text and window size. Its setters return the value before the
 * call. Pane 0 is the status bar's own message, higher numbers are widgets added to it, and
 * without a usable pane no control is made.
 */
#include "WidgetApp.h"
#include "ui/ProgressBar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>
#include <gtest/gtest.h>

class ProgressBarTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureWidgetApp(); }
    void SetUp() override
    {
        m_main.resize(600, 300);
        m_status = m_main.statusBar();
        // The grip would take room at the right end, which the expected geometry does not allow
        // for.
        m_status->setSizeGripEnabled(false);
        m_main.show();
        QApplication::processEvents();
    }

    QMainWindow m_main;
    QStatusBar* m_status = nullptr;
};

TEST_F(ProgressBarTest, HalfWidthBarStartsFourBlanksAfterTheMessage)
{
    CProgressBar bar("Ready", 50, 100, false, 0, &m_main);
    ASSERT_TRUE(bar.GetControl());
    EXPECT_EQ(m_status->currentMessage(), "Ready");
    const QRect pane = m_status->contentsRect();
    const QFontMetrics fm(m_status->font());
    const int left = pane.left() + fm.horizontalAdvance("Ready") + 4 * fm.horizontalAdvance(' ');
    const int room = pane.left() + pane.width() - left;
    const int shrink = pane.height() / 10;
    // The bar loses a tenth of the height at top and at bottom: 20 pixels give 2 and 2, leaving
    // 16. Half the width is rounded up, so a room of 101 gives 51.
    const QRect expected(left, pane.top() + shrink, room - room / 2, pane.height() - 2 * shrink);
    EXPECT_EQ(bar.GetControl()->geometry(), expected);

    // A new message moves the bar; a wider status bar widens it.
    bar.SetText(QString());
    // With no text the four blanks go as well, and the bar starts at the pane's edge.
    EXPECT_EQ(bar.GetControl()->geometry().left(), pane.left());
    EXPECT_EQ(m_status->currentMessage(), "");
    m_main.resize(800, 300);
    // The bar gets its new width while the resize events are handled.
    QApplication::processEvents();
    const QRect wide = m_status->contentsRect();
    EXPECT_EQ(bar.GetControl()->geometry().width(), wide.width() - wide.width() / 2);
}

TEST_F(ProgressBarTest, StaysLeftOfPermanentWidgets)
{
    auto* clock = new QLabel("12:00:00");
    m_status->addPermanentWidget(clock);
    QApplication::processEvents();
    CProgressBar bar(QString(), 100, 100, false, 0, &m_main);
    // Even at 100 percent the bar ends before the permanent widget.
    EXPECT_LT(bar.GetControl()->geometry().right(), clock->geometry().left());
}

TEST_F(ProgressBarTest, ValuesAndPaneTextsRestore)
{
    auto* pane1 = new QLabel("Объекты: 5");
    m_status->addWidget(pane1);
    QApplication::processEvents();
    {
        CProgressBar bar("Загрузка", 100, 10, false, 1, &m_main);
        ASSERT_TRUE(bar.GetControl());
        EXPECT_EQ(pane1->text(), "Загрузка");
        // The values run 0, 4, then 7 by the offset; the step goes from 1 to 2, and StepIt moves
        // to 9. The next step would be 11, past 10, and wraps to 0.
        EXPECT_EQ(bar.SetPos(4), 0);
        EXPECT_EQ(bar.OffsetPos(3), 4);
        EXPECT_EQ(bar.SetStep(2), 1);
        EXPECT_EQ(bar.StepIt(), 7);
        EXPECT_EQ(bar.StepIt(), 9);
        EXPECT_EQ(bar.GetControl()->value(), 0);  // past the end it starts over
        // SetPos stops at the upper bound, whereas StepIt wraps.
        EXPECT_EQ(bar.SetPos(50), 0);
        EXPECT_EQ(bar.GetControl()->value(), 10);
        // The value 10 lies above the new range and is pulled down to 8.
        EXPECT_TRUE(bar.SetRange(5, 8));
        EXPECT_EQ(bar.GetControl()->value(), 8);
        bar.GetControl()->hide();
        bar.SetPos(6);
        EXPECT_FALSE(bar.GetControl()->isHidden());
    }
    EXPECT_EQ(pane1->text(), "Объекты: 5");
    {
        CProgressBar bar("Работа", 100, 100, false, 0, &m_main);
        EXPECT_EQ(m_status->currentMessage(), "Работа");
    }
    // Nothing in this test showed "Ready" before: for pane 0 the bar leaves this text behind and
    // not the previous message.
    EXPECT_EQ(m_status->currentMessage(), "Ready");
}

TEST_F(ProgressBarTest, WithoutStatusBarNothingIsCreated)
{
    QWidget plain;
    CProgressBar bar("Ready", 100, 100, false, 0, &plain);
    EXPECT_EQ(bar.GetControl(), nullptr);
    EXPECT_FALSE(bar.SetRange(0, 5));
    EXPECT_EQ(bar.SetPos(3), 0);
    EXPECT_EQ(bar.StepIt(), 0);
    // The status bar has no pane 3, which counts like having no status bar.
    CProgressBar noPane("Ready", 100, 100, false, 3, &m_main);
    EXPECT_EQ(noPane.GetControl(), nullptr);
    CProgressBar empty;
    EXPECT_EQ(empty.OffsetPos(1), 0);
}
