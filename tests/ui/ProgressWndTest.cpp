/*
 * Covers the progress window: the percentage in its caption, cancelling by button or Esc, modal
 * use and the remembered position. Setters return the previous value and work on plain stored
 * state when no window is open. Input reaches the window only when messages are pumped, so the
 * tests post a key and then call PeekAndPump. Not modal, Cancel hides the window; modal, it closes
 * it, but the main window stays disabled until the CProgressWnd object is destroyed. The position
 * goes through the settings, which SetUp redirects for each test.
 */
#include "WidgetApp.h"
#include "ui/ProgressWnd.h"
#include "core/IniFile.h"
#include "support/TestSupport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>

class ProgressWndTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { EnsureWidgetApp(); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Must come before the first CProgressWnd, or the positions saved here would mix with the
        // user's own settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Path("config"));
    }

    static QSettings Settings()
    {
        // QSettings cannot be copied; returning the temporary directly constructs it in the
        // caller.
        return QSettings(QSettings::IniFormat, QSettings::UserScope, "QEL", "Orvo");
    }
    // Looks the button up by type alone, and Bar does the same, so a second button in the window
    // could make these helpers pick the wrong one.
    static QPushButton* CancelButton(CProgressWnd& wnd) { return wnd.GetWindow()->findChild<QPushButton*>(); }
    static QProgressBar* Bar(CProgressWnd& wnd) { return wnd.GetWindow()->findChild<QProgressBar*>(); }
    static QString Caption(CProgressWnd& wnd) { return wnd.GetWindow()->windowTitle(); }
    static void PostEsc(QWidget* to)
    {
        // The queue takes ownership of the event, which stays there until messages are pumped.
        QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }
};

TEST_F(ProgressWndTest, CountsAndShowsPercentInCaption)
{
    CProgressWnd wnd(nullptr, "Loading GEO mapping...");
    ASSERT_TRUE(wnd.IsOpen());
    EXPECT_TRUE(wnd.GetWindow()->isVisible());
    EXPECT_EQ(Caption(wnd), "Loading GEO mapping...");
    EXPECT_EQ(CancelButton(wnd)->text(), " Отмена ");

    // The third argument is the step. At position 3 of 400 the percentage is 0.75, cut to 0, and
    // position 4 is the first to give 1.
    wnd.SetRange(0, 400, 4);
    EXPECT_EQ(wnd.SetPos(3), 0);
    EXPECT_EQ(Caption(wnd), "Loading GEO mapping...");  // still 0 %
    EXPECT_EQ(wnd.SetPos(4), 3);
    EXPECT_EQ(Caption(wnd), "Loading GEO mapping... [1%]");
    wnd.GetWindow()->setWindowTitle("marker");
    // 7 of 400 is 1.75, again cut to 1. The marker shows that the caption is written only when the
    // whole percentage changes.
    wnd.SetPos(7);  // still 1 %: the caption is not touched
    EXPECT_EQ(Caption(wnd), "marker");
    EXPECT_EQ(wnd.StepIt(), 7);
    EXPECT_EQ(Bar(wnd)->value(), 11);
    // 11 + 189 = 200, half of 400.
    EXPECT_EQ(wnd.OffsetPos(189), 11);
    EXPECT_EQ(Caption(wnd), "Loading GEO mapping... [50%]");
    EXPECT_EQ(wnd.SetStep(10), 4);
    EXPECT_EQ(wnd.StepIt(), 200);
    EXPECT_EQ(Bar(wnd)->value(), 210);

    // The tab, the %t and the line end do not reach the caption. The new title waits for the next
    // change of percentage.
    wnd.SetTitle("New\ttitle%t\r\n");
    EXPECT_EQ(Caption(wnd), "Loading GEO mapping... [52%]");  // until the percentage changes
    wnd.SetPos(400);
    EXPECT_EQ(Caption(wnd), "Newtitle [100%]");
    EXPECT_EQ(wnd.SetPos(1000), 400);  // the bar stays within its range
    EXPECT_EQ(Bar(wnd)->value(), 400);

    // Formats like printf, with the %s argument a narrow UTF-8 string, and drops the tab.
    wnd.SetText("Шаг %d из %s\t", 3, "пяти");
    EXPECT_EQ(wnd.GetWindow()->findChild<QLabel*>()->text(), "Шаг 3 из пяти");
    wnd.SetText("%s", std::string(700, 'x').c_str());
    // The text is cut to 511 characters.
    EXPECT_EQ(wnd.GetWindow()->findChild<QLabel*>()->text().size(), 511);

    wnd.ShowBar(false);
    EXPECT_TRUE(Bar(wnd)->isHidden());
    EXPECT_FALSE(wnd.Cancelled());
}

TEST_F(ProgressWndTest, PercentCountsFromTheLowerBoundAndEmptyRangeShowsNone)
{
    CProgressWnd wnd(nullptr, "T");
    wnd.SetRange(1000, 1100);
    // (1050 - 1000) of (1100 - 1000) is 50 %; counted from zero it would be 95 %.
    wnd.SetPos(1050);
    EXPECT_EQ(Caption(wnd), "T [50%]");
    wnd.SetTitle("Z");
    // Large ranges do not overflow.
    wnd.SetRange(0, 2000000000);
    // Multiplying this position by 100 does not fit in 32 bits, so the percentage needs wider
    // arithmetic.
    wnd.SetPos(1500000000);
    EXPECT_EQ(Caption(wnd), "Z [75%]");
}

TEST_F(ProgressWndTest, EmptyRangeNeverShowsAPercentage)
{
    CProgressWnd wnd(nullptr, "T");
    // Upper and lower bound are equal, so a percentage would divide by zero. Positions at, above
    // and below the bound must all leave the caption alone.
    wnd.SetRange(0, 0);
    for (int pos : {0, 1, 50, -3})
        wnd.SetPos(pos);
    EXPECT_EQ(Caption(wnd), "T");
}

TEST_F(ProgressWndTest, WithoutWindowNothingChanges)
{
    CProgressWnd wnd;
    EXPECT_FALSE(wnd.IsOpen());
    // Without a window the position is not kept either: StepIt and OffsetPos still see 0. The step
    // is kept, as the 7 read back below shows.
    EXPECT_EQ(wnd.SetPos(5), 0);
    EXPECT_EQ(wnd.StepIt(), 0);
    EXPECT_EQ(wnd.OffsetPos(3), 0);
    EXPECT_EQ(wnd.SetStep(7), 1);
    EXPECT_EQ(wnd.SetStep(2), 7);
    wnd.SetText("ignored");
    wnd.PeekAndPump();
    EXPECT_FALSE(wnd.Cancelled());
    // A range given before the window exists is used by it.
    wnd.SetRange(0, 10);
    // Called without a title, so the caption falls back to "Progress".
    ASSERT_TRUE(wnd.GoModal());
    EXPECT_EQ(Caption(wnd), "Progress");
    wnd.SetPos(5);
    EXPECT_EQ(Caption(wnd), "Progress [50%]");
    EXPECT_EQ(Bar(wnd)->maximum(), 10);
}

TEST_F(ProgressWndTest, CancelButtonCancels)
{
    CProgressWnd wnd(nullptr, "Работа");
    QTest::mouseClick(CancelButton(wnd), Qt::LeftButton);
    EXPECT_TRUE(wnd.Cancelled());
    EXPECT_TRUE(wnd.IsOpen());  // not modal: only hidden
    EXPECT_TRUE(wnd.GetWindow()->isHidden());

    CProgressWnd disabled(nullptr, "Работа");
    disabled.EnableCancel(false);
    QTest::mouseClick(CancelButton(disabled), Qt::LeftButton);
    EXPECT_FALSE(disabled.Cancelled());
}

TEST_F(ProgressWndTest, ModalUseDisablesTheMainWindowUntilDestroyed)
{
    QMainWindow main;
    main.show();
    {
        CProgressWnd wnd;
        ASSERT_TRUE(wnd.GoModal("Проверка базы данных GIS"));
        EXPECT_FALSE(main.isEnabled());
        EXPECT_TRUE(wnd.GetWindow()->isEnabled());
        EXPECT_TRUE(CancelButton(wnd)->isEnabled());
        // No parent was passed: GoModal found the main window itself, and disabled it.
        EXPECT_EQ(wnd.GetWindow()->parentWidget(), &main);
        QTest::mouseClick(CancelButton(wnd), Qt::LeftButton);
        EXPECT_TRUE(wnd.Cancelled());
        EXPECT_FALSE(wnd.IsOpen());
        // Closing the window does not give the main window back; that happens when wnd goes out of
        // scope.
        EXPECT_FALSE(main.isEnabled());
        wnd.PeekAndPump();
        EXPECT_EQ(wnd.SetPos(3), 0);
    }
    EXPECT_TRUE(main.isEnabled());
    // Closed by Cancel in modal use: the position was not saved.
    EXPECT_FALSE(Settings().contains("Settings/X"));
}

TEST_F(ProgressWndTest, EscCancelsOnlyWhenAllowed)
{
    {
        CProgressWnd wnd(nullptr, "T");
        PostEsc(wnd.GetWindow());
        // With false the Esc is taken from the queue without cancelling, so a second one has to be
        // posted for the next call.
        wnd.PeekAndPump(false);
        EXPECT_FALSE(wnd.Cancelled());
        PostEsc(wnd.GetWindow());
        wnd.PeekAndPump(true);
        EXPECT_TRUE(wnd.Cancelled());
    }
    {
        CProgressWnd wnd(nullptr, "T");
        wnd.EnableCancel(false);
        PostEsc(wnd.GetWindow());
        // EnableCancel(false) wins over the true passed here.
        wnd.PeekAndPump(true);
        EXPECT_FALSE(wnd.Cancelled());
    }
    {
        // Esc pressed in another window of the program counts too.
        QMainWindow main;
        main.show();
        CProgressWnd wnd;
        wnd.GoModal("T");
        PostEsc(&main);
        wnd.PeekAndPump();
        EXPECT_TRUE(wnd.Cancelled());
        EXPECT_FALSE(wnd.IsOpen());
    }
}

TEST_F(ProgressWndTest, RemembersItsPosition)
{
    {
        CProgressWnd wnd(nullptr, "T");
        // The position is handed over when wnd is destroyed at the end of this scope.
        wnd.GetWindow()->move(123, 45);
    }
    // The next window takes the place at once, before the settings file has it.
    {
        CProgressWnd wnd(nullptr, "T");
        EXPECT_EQ(wnd.GetWindow()->pos(), QPoint(123, 45));
    }
    // The write goes on off this thread.
    ASSERT_TRUE(FlushIniFileEdits(30000));
    EXPECT_EQ(Settings().value("Settings/X").toInt(), 123);
    EXPECT_EQ(Settings().value("Settings/Y").toInt(), 45);
    {
        CProgressWnd wnd(nullptr, "T");
        EXPECT_EQ(wnd.GetWindow()->pos(), QPoint(123, 45));
    }

    // A place off the primary screen (a monitor to the left) centres the window.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // One case each for left of the screen, above it and beyond its right edge.
    for (QPoint saved : {QPoint(-200, 45), QPoint(10, -5), QPoint(screen.width() + 5, 10)})
    {
        {
            // The scope ends the QSettings object, which writes the values out before the next
            // window looks for them.
            QSettings s = Settings();
            s.setValue("Settings/X", saved.x());
            s.setValue("Settings/Y", saved.y());
        }
        CProgressWnd wnd(nullptr, "T");
        const QRect frame = wnd.GetWindow()->frameGeometry();
        // Centres are halved in whole pixels, so odd and even sizes may differ by one.
        EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1) << saved.x();
        EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1) << saved.y();
    }
}
