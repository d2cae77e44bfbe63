// The scrolling message line: one pixel per tick, back to the right edge once the text has
// left, an empty text stops it; and the main frame gets it from the dialogs layer.

#include "ControlsApp.h"

#include "dialogs/ControlHooks.h"
#include "dialogs/StaticScroll.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"

#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

TEST(StaticScroll, RunsOnePixelPerTickAndStartsAgainAtTheRightEdge)
{
    EnsureControlsApp();
    CStaticScroll scroll;
    scroll.resize(200, 20);
    scroll.SetText(QStringLiteral("Сообщение сервера"), 100);
    EXPECT_TRUE(scroll.IsScrolling());
    EXPECT_EQ(scroll.GetPeriod(), 100);
    EXPECT_EQ(scroll.GetPosition(), 200);
    scroll.OnTimer();
    EXPECT_EQ(scroll.GetPosition(), 199);

    // The last tick that leaves a pixel of the text, then the one that restarts it.
    const int nWidth = scroll.fontMetrics().horizontalAdvance(scroll.GetText());
    int nTicks = 1;
    while (scroll.GetPosition() > 1 - nWidth)
    {
        scroll.OnTimer();
        ASSERT_LT(++nTicks, 200 + nWidth + 2);
    }
    EXPECT_EQ(nTicks, 200 + nWidth - 1);
    scroll.OnTimer();
    EXPECT_EQ(scroll.GetPosition(), 200);

    // A new text starts again at the right edge with its own period.
    scroll.OnTimer();
    scroll.SetText(QStringLiteral("Другое"), 50);
    EXPECT_EQ(scroll.GetPosition(), 200);
    EXPECT_EQ(scroll.GetPeriod(), 50);

    // The timer itself moves it.
    scroll.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll.GetPosition() <= 197; }, 20000));
}

TEST(StaticScroll, EmptyTextStopsAndPaintsNothing)
{
    EnsureControlsApp();
    CStaticScroll scroll;
    scroll.resize(120, 20);
    scroll.SetText(QStringLiteral("ЖЖЖЖЖЖЖЖ"), 100);
    for (int i = 0; i < 110; ++i)
        scroll.OnTimer();
    const QColor face = scroll.palette().color(QPalette::Window);
    auto countInk = [&] {
        const QImage img = scroll.grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += QColor(img.pixel(x, y)) != face;
        return n;
    };
    EXPECT_GT(countInk(), 0);
    scroll.SetText(QString(), 100);
    EXPECT_FALSE(scroll.IsScrolling());
    EXPECT_EQ(countInk(), 0);
}

TEST(StaticScroll, TheMainFrameShowsTheServiceMessagesInIt)
{
    EnsureControlsApp();
    COrvoApp app;
    CMainFrame::CPaneFactories panes;
    InstallControlHooks(panes);
    CMainFrame frame(app, panes);
    auto* pScroll = qobject_cast<CStaticScroll*>(frame.GetScrollPane());
    ASSERT_NE(pScroll, nullptr);
    EXPECT_EQ(pScroll->objectName(), "scroll");
    frame.ShowScrollText(QStringLiteral("Профилактика сервера в 23:00"));
    EXPECT_EQ(pScroll->GetText(), "Профилактика сервера в 23:00");
    EXPECT_TRUE(pScroll->IsScrolling());
    EXPECT_EQ(pScroll->GetPeriod(), 100);
}
