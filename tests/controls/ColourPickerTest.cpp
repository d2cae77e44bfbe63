// The colour picker: its table, keyboard moves and placement as functions, and the popup
// driven with the X server's own pointer and keys (XTest, under xvfb-run): the keys around the
// grid, the ways out that keep the colour, "More Colours..." with Cancel and OK, and the popup
// near the screen's edges.

#include "ControlsApp.h"
#include "support/XInputWaits.h"

#include "dialogs/ColourPicker.h"
#include "shell/GpsDlg.h"

#include <QColorDialog>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The cells lie in rows of eight (the key table below has Down leading from 3 to 11), so 40 cells
// make five rows. The count doubles as the first index past the table, which ChangeSelection takes
// for the custom box.
constexpr int c_nCells = 40;
constexpr int c_nLast = c_nCells - 1;

}  // namespace

TEST(ColourPicker, TableHasTheFortyNamedColours)
{
    // Fatal on a mismatch, because the checks below read entries up to c_nLast.
    ASSERT_EQ(CColourPopup::GetTableSize(), c_nCells);
    EXPECT_EQ(CColourPopup::GetTableEntry(0).crColour, RGB(0, 0, 0));
    EXPECT_STREQ(CColourPopup::GetTableEntry(0).szName, "Black");
    EXPECT_EQ(CColourPopup::GetTableEntry(9).crColour, RGB(255, 104, 32));
    // The comparison is exact, so the trailing blank is part of the stored name.
    EXPECT_STREQ(CColourPopup::GetTableEntry(35).szName, "Pale green ");
    EXPECT_EQ(CColourPopup::GetTableEntry(c_nLast).crColour, RGB(255, 255, 255));
    // A COLORREF keeps red in its lowest byte: 1 + (2 << 8) + (3 << 16) = 0x030201.
    EXPECT_EQ(ColourRefFromQColor(QColor(1, 2, 3)), 0x030201u);
}

// KeyTarget gets the starting place and the key as arguments, so each row stands alone and no key
// event is sent.
TEST(ColourPicker, KeysMoveAroundTheGridAndTheBoxes)
{
    EnsureControlsApp();
    enum { D = CColourPopup::SEL_DEFAULT, C = CColourPopup::SEL_CUSTOM, N = CColourPopup::SEL_NONE };
    // An empty text means that the popup has no such box; the moves then pass over it.
    struct Case
    {
        const char* defaultText;
        const char* customText;
        int from;
        int key;
        int to;
    };
    // Left and Right walk a ring: the default box, cells 0 to 39, the custom box and round again.
    // Up and Down step by a row of eight, and a step off the grid lands on a box: 35 + 8 = 43 is
    // past 39 and gives the custom box, 3 - 8 is below 0 and gives the default box. Where that box
    // is absent the next place in the ring takes over, so with neither box 36 goes Down to 0 and 0
    // goes Up to 39.
    const Case cases[] = {
        // Both boxes.
        {"Automatic", "More Colours...", 35, Qt::Key_Down, C},
        {"Automatic", "More Colours...", C, Qt::Key_Down, D},
        {"Automatic", "More Colours...", D, Qt::Key_Down, 0},
        {"Automatic", "More Colours...", 3, Qt::Key_Down, 11},
        {"Automatic", "More Colours...", 3, Qt::Key_Up, D},
        {"Automatic", "More Colours...", N, Qt::Key_Up, D},
        {"Automatic", "More Colours...", D, Qt::Key_Up, C},
        {"Automatic", "More Colours...", C, Qt::Key_Up, c_nLast},
        {"Automatic", "More Colours...", 7, Qt::Key_Right, 8},
        {"Automatic", "More Colours...", c_nLast, Qt::Key_Right, C},
        {"Automatic", "More Colours...", C, Qt::Key_Right, D},
        {"Automatic", "More Colours...", 8, Qt::Key_Left, 7},
        {"Automatic", "More Colours...", 0, Qt::Key_Left, D},
        {"Automatic", "More Colours...", D, Qt::Key_Left, C},
        {"Automatic", "More Colours...", C, Qt::Key_Left, c_nLast},
        {"Automatic", "More Colours...", N, Qt::Key_Down, 0},
        // No "Automatic" box (what this system's pages pass).
        {"", "More Colours...", 35, Qt::Key_Down, C},
        {"", "More Colours...", C, Qt::Key_Down, 0},
        {"", "More Colours...", 2, Qt::Key_Up, C},
        {"", "More Colours...", C, Qt::Key_Right, 0},
        // Neither box.
        {"", "", 36, Qt::Key_Down, 0},
        {"", "", 0, Qt::Key_Up, c_nLast},
        {"", "", c_nLast, Qt::Key_Right, 0},
        {"", "", 0, Qt::Key_Left, c_nLast},
    };
    CColourPicker picker;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.defaultText) + "|" + c.customText + " from " + std::to_string(c.from) + " key " +
                     std::to_string(c.key));
        auto* pPopup = new CColourPopup(QPoint(100, 100), RGB(1, 2, 3), &picker, QString::fromLatin1(c.defaultText),
                                        QString::fromLatin1(c.customText), 20);
        EXPECT_EQ(pPopup->KeyTarget(c.from, c.key), c.to);
        // A box has an area exactly when its text is not empty; the right side is true for "".
        EXPECT_EQ(pPopup->GetDefaultRect().isEmpty(), !*c.defaultText);
        EXPECT_EQ(pPopup->GetCustomRect().isEmpty(), !*c.customText);
        pPopup->EndSelection(false);
    }
    // No event loop runs in this test, so pending deletions are carried out here, while the picker
    // the popups were given still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The chosen place marks the colour the popup was opened with, the current one the highlight. A
// fresh popup has the first, if its colour has a place, and not yet the second.
TEST(ColourPicker, ChosenCellAndTheIndexPastTheTable)
{
    EnsureControlsApp();
    // The second argument comes back as the last argument of the picker's signals, checked below.
    CColourPicker picker(nullptr, 1096);
    QSignalSpy changed(&picker, &CColourPicker::ColourChanged);
    struct Case
    {
        COLORREF colour;
        const char* defaultText;
        const char* customText;
        int chosen;
    };
    // A colour outside the table belongs to the custom box, and to no place at all when that box
    // is absent. CLR_DEFAULT goes to the default box, or to the custom box if there is no default
    // one.
    for (const Case& c : {Case{RGB(255, 0, 0), "Automatic", "More Colours...", 16},
                          Case{CLR_DEFAULT, "Automatic", "More Colours...", CColourPopup::SEL_DEFAULT},
                          Case{CLR_DEFAULT, "", "More Colours...", CColourPopup::SEL_CUSTOM},
                          Case{RGB(1, 2, 3), "Automatic", "More Colours...", CColourPopup::SEL_CUSTOM},
                          Case{RGB(1, 2, 3), "Automatic", "", CColourPopup::SEL_NONE}})
    {
        auto* pPopup = new CColourPopup(QPoint(10, 10), c.colour, &picker, QString::fromLatin1(c.defaultText),
                                        QString::fromLatin1(c.customText), 20);
        EXPECT_EQ(pPopup->GetChosenSel(), c.chosen);
        EXPECT_EQ(pPopup->GetCurrentSel(), CColourPopup::SEL_NONE);
        pPopup->EndSelection(false);
    }
    // An index equal to the count means the custom box, reported with the first colour.
    auto* pPopup = new CColourPopup(QPoint(10, 10), RGB(1, 2, 3), &picker, QString(), QStringLiteral("More Colours..."), 20);
    pPopup->ChangeSelection(c_nCells);
    EXPECT_EQ(pPopup->GetCurrentSel(), CColourPopup::SEL_CUSTOM);
    // The spy has listened since before the loop, so a count of 1 also shows that opening and
    // cancelling the five popups reported no colour. It is fatal because the first entry is read
    // next.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<COLORREF>(), RGB(1, 2, 3));
    EXPECT_EQ(changed[0][1].toInt(), 1096);
    pPopup->ChangeSelection(5);
    EXPECT_EQ(changed.last()[0].value<COLORREF>(), RGB(0, 0, 139));
    pPopup->EndSelection(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The wanted corner is the popup's top left, just below the picker, and the last argument is the
// picker's height. Too far right: 1200 + 150 passes 1280, so x becomes 1280 - 150 = 1130. Too low:
// 900 + 160 passes 1024, so the popup goes above the picker, at 900 - 160 - 22 = 718. The last
// case needs both corrections.
TEST(ColourPicker, PopupStaysOnTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    struct Case
    {
        QPoint corner;
        QRect expected;
    };
    for (const Case& c : {Case{{100, 100}, {100, 100, 150, 160}},
                          Case{{1200, 100}, {1130, 100, 150, 160}},
                          Case{{-30, 100}, {0, 100, 150, 160}},
                          Case{{100, 900}, {100, 900 - 160 - 22, 150, 160}},
                          Case{{1250, 1000}, {1130, 1000 - 160 - 22, 150, 160}}})
        EXPECT_EQ(CColourPopup::PlaceOnScreen(QRect(c.corner, QSize(150, 160)), screen, 22), c.expected)
            << c.corner.x() << "," << c.corner.y();
}

// ---- with the X server's pointer and keys

class ColourPickerInput : public ::testing::Test
{
protected:
    // A skip or a fatal failure here keeps the test body from running, but GoogleTest still calls
    // TearDown, which must cope with members that were not set.
    void SetUp() override
    {
        EnsureControlsApp();
        if (!IsXcb())
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pInput = std::make_unique<CXInput>();
        if (!m_pInput->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
        m_pPage = std::make_unique<QWidget>();
        m_pPage->setWindowTitle(QStringLiteral("Страница"));
        auto* pLayout = new QVBoxLayout(m_pPage.get());
        m_pPicker = new CColourPicker(m_pPage.get(), 1096);
        // Red is cell 16 of the table and the colour that each cancelled popup has to leave in
        // place.
        m_pPicker->SetValue(RGB(255, 0, 0));
        pLayout->addWidget(m_pPicker);
        pLayout->addStretch();
        m_pPage->resize(200, 120);
        m_pPage->move(300, 300);
        m_pPage->show();
        // The pointer is sent to global positions, which are reliable only once the window is on
        // the screen; the keys need it active as well.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pPage.get()));
        m_pPage->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return m_pPage->isActiveWindow(); }));
        // Connected last, so that m_ends and m_nCloseUps record only what the test itself causes.
        connect();
    }
    void TearDown() override
    {
        // A test that stops between press and release would leave the button down in the X server,
        // which outlives the test. The pointer is null if SetUp skipped before creating it.
        if (m_pInput && m_pInput->IsValid())
            m_pInput->Button(1, false);
        // Deletes the picker too, as a child of the page; m_pPicker must not be used after this.
        m_pPage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void connect()
    {
        // Kind and colour go into one string, the colour in hexadecimal COLORREF form: red,
        // RGB(255, 0, 0), reads "cancelled ff". The explicit QObject:: is needed because the
        // fixture's own connect hides the name.
        QObject::connect(m_pPicker, &CColourPicker::ColourAccepted, [this](COLORREF c, int) { m_ends << QStringLiteral("accepted %1").arg(c, 0, 16); });
        QObject::connect(m_pPicker, &CColourPicker::ColourCancelled, [this](COLORREF c, int) { m_ends << QStringLiteral("cancelled %1").arg(c, 0, 16); });
        QObject::connect(m_pPicker, &CColourPicker::ColourCloseUp, [this](COLORREF, int) { ++m_nCloseUps; });
    }

    // Clicks the picker with the pointer and waits for its popup.
    CColourPopup* Open()
    {
        // The events travel through the X server and reach Qt later, hence the wait after the
        // click.
        m_pInput->MoveTo(m_pPicker->mapToGlobal(m_pPicker->rect().center()));
        m_pInput->Button(1, true);
        m_pInput->Button(1, false);
        EXPECT_TRUE(WaitFor([this] { return m_pPicker->GetPopup() && m_pPicker->GetPopup()->isVisible(); }));
        // Null if the wait ran out. ASSERT macros cannot be used in a function that returns a
        // value, so callers check the result themselves.
        CColourPopup* pPopup = m_pPicker->GetPopup();
        if (pPopup)
        {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(pPopup));
        }
        return pPopup;
    }
    // The pointer over cell n (or a box) of the popup; waits until the popup highlights it.
    void Hover(CColourPopup* pPopup, int n)
    {
        m_pInput->MoveTo(pPopup->mapToGlobal(pPopup->GetCellRect(n).center()));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(WaitFor([&] { return pPopup->GetCurrentSel() == n; }));
    }
    // nExpected has to differ from the present highlight, or the wait would succeed before the key
    // has arrived.
    void Key(CColourPopup* pPopup, KeySym key, int nExpected)
    {
        m_pInput->Tap(key);
        ASSERT_TRUE(WaitFor([&] { return pPopup->GetCurrentSel() == nExpected; })) << pPopup->GetCurrentSel();
    }
    // Waits for both signs of closing, the popup pointer gone and the open flag cleared, so that a
    // following Open cannot pick up the old popup.
    bool WaitClosed() { return WaitFor([this] { return !m_pPicker->GetPopup() && !m_pPicker->IsPopupOpen(); }); }

    std::unique_ptr<CXInput> m_pInput;
    std::unique_ptr<QWidget> m_pPage;
    // Owned by m_pPage.
    CColourPicker* m_pPicker = nullptr;
    QStringList m_ends;
    int m_nCloseUps = 0;
};

TEST_F(ColourPickerInput, DownFromTheLastRowGoesThroughBothBoxesToTheFirstCell)
{
    QSignalSpy dropDowns(m_pPicker, &CColourPicker::ColourDropDown);
    CColourPopup* pPopup = Open();
    ASSERT_NE(pPopup, nullptr);
    EXPECT_EQ(dropDowns.count(), 1);
    EXPECT_TRUE(m_pPicker->IsPopupOpen());
    EXPECT_EQ(pPopup->GetChosenSel(), 16);  // red
    // Below the picker, at its left edge.
    EXPECT_EQ(pPopup->geometry().topLeft(), m_pPicker->mapToGlobal(QPoint(0, m_pPicker->height())));
    // Puts the highlight in the last row, from where the next Down (35 + 8 = 43) leaves the grid.
    Hover(pPopup, 35);
    Key(pPopup, XK_Down, CColourPopup::SEL_CUSTOM);
    Key(pPopup, XK_Down, CColourPopup::SEL_DEFAULT);
    Key(pPopup, XK_Down, 0);
    Key(pPopup, XK_Right, 1);
    // Enter takes the highlighted colour.
    m_pInput->Tap(XK_Return);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(m_pPicker->GetValue(), RGB(165, 42, 0));
    // One entry in the whole list: moving through the boxes and cells ended nothing, only Enter
    // did. RGB(165, 42, 0) is cell 1 and reads "accepted 2aa5".
    EXPECT_EQ(m_ends, QStringList({QStringLiteral("accepted %1").arg(RGB(165, 42, 0), 0, 16)}));
    EXPECT_EQ(m_nCloseUps, 1);

    // A click on a cell takes it; "Automatic" gives CLR_DEFAULT.
    pPopup = Open();
    ASSERT_NE(pPopup, nullptr);
    Hover(pPopup, CColourPopup::SEL_DEFAULT);
    m_pInput->Button(1, true);
    m_pInput->Button(1, false);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(m_pPicker->GetValue(), CLR_DEFAULT);
}

// Each way out is tried with the highlight on a cell other than red, so a popup that kept the
// highlighted colour would be noticed.
TEST_F(ColourPickerInput, EscapeAClickOutsideAndAnotherApplicationKeepTheColour)
{
    // Escape after moving through other colours.
    CColourPopup* pPopup = Open();
    ASSERT_NE(pPopup, nullptr);
    Hover(pPopup, 3);
    Key(pPopup, XK_Down, 11);
    m_pInput->Tap(XK_Escape);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(m_pPicker->GetValue(), RGB(255, 0, 0));

    // A click outside the popup.
    pPopup = Open();
    ASSERT_NE(pPopup, nullptr);
    Hover(pPopup, 20);
    const QPoint ptOutside = m_pPage->mapToGlobal(QPoint(m_pPage->width() - 5, 5));
    // Guards the test itself: a point inside the popup would choose something instead of closing
    // it.
    ASSERT_FALSE(pPopup->geometry().contains(ptOutside));
    m_pInput->MoveTo(ptOutside);
    m_pInput->Button(1, true);
    m_pInput->Button(1, false);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(m_pPicker->GetValue(), RGB(255, 0, 0));

    // Another X client takes the input focus.
    pPopup = Open();
    ASSERT_NE(pPopup, nullptr);
    Hover(pPopup, 27);
    Display* pDisplay = m_pInput->GetDisplay();
    const Window other = XCreateSimpleWindow(pDisplay, DefaultRootWindow(pDisplay), 900, 700, 100, 100, 0, 0, 0);
    XMapRaised(pDisplay, other);
    // X refuses the focus to a window that is not viewable, so the map request has to be processed
    // before the focus is asked for.
    XSync(pDisplay, False);
    // The popup holds the keyboard; the other client takes the focus once the server lets it.
    ASSERT_TRUE(WaitFor([&] {
        // Asked again on each poll, since one request made while the popup holds the keyboard may
        // have no effect.
        XSetInputFocus(pDisplay, other, RevertToParent, CurrentTime);
        XSync(pDisplay, False);
        QCoreApplication::processEvents();
        return !m_pPicker->IsPopupOpen();
    }));
    XDestroyWindow(pDisplay, other);
    XSync(pDisplay, False);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(m_pPicker->GetValue(), RGB(255, 0, 0));
    // One end for each of the three ways out, and the loop below shows that none of them was an
    // acceptance.
    EXPECT_EQ(m_ends.size(), 3);
    for (const QString& end : m_ends)
        EXPECT_EQ(end, QStringLiteral("cancelled %1").arg(RGB(255, 0, 0), 0, 16));
}

TEST_F(ColourPickerInput, MoreColoursWithCancelAndWithOk)
{
    // Cancel has to come first: it leaves the picker red, and both rounds expect the dialog to
    // start with red. After OK the colour would be RGB(10, 20, 30).
    for (bool bOk : {false, true})
    {
        SCOPED_TRACE(bOk ? "OK" : "Cancel");
        CColourPopup* pPopup = Open();
        ASSERT_NE(pPopup, nullptr);
        Hover(pPopup, CColourPopup::SEL_CUSTOM);
        // The dialog runs modal inside the release; a timer answers it with the keyboard.
        bool bSeen = false, bBusy = false;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* pDlg = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            // Keys go to the active window, so the answer waits until the dialog is active. bSeen
            // keeps later ticks from answering twice.
            if (!pDlg || !pDlg->isActiveWindow() || bSeen)
                return;
            bSeen = true;
            // Only noted here, while the dialog is open; it is checked after the popup has closed,
            // together with the flag being cleared again.
            bBusy = CGpsDlg::IsBusy();
            EXPECT_EQ(pDlg->currentColor(), QColor(255, 0, 0));
            if (bOk)
            {
                pDlg->setCurrentColor(QColor(10, 20, 30));
                m_pInput->Tap(XK_Return);
            }
            else
                m_pInput->Tap(XK_Escape);
        });
        // Started before the click: the release is handled inside WaitClosed, and the dialog's own
        // event loop then keeps the timer firing until it is answered.
        answer.start();
        m_pInput->Button(1, true);
        m_pInput->Button(1, false);
        ASSERT_TRUE(WaitClosed());
        answer.stop();
        EXPECT_TRUE(bSeen);
        EXPECT_TRUE(bBusy);
        EXPECT_FALSE(CGpsDlg::IsBusy());
        EXPECT_EQ(m_pPicker->GetValue(), bOk ? RGB(10, 20, 30) : RGB(255, 0, 0));
        // The colour in hexadecimal COLORREF form again: RGB(10, 20, 30) reads "accepted 1e140a".
        EXPECT_EQ(m_ends.last(), bOk ? QStringLiteral("accepted %1").arg(RGB(10, 20, 30), 0, 16)
                                     : QStringLiteral("cancelled %1").arg(RGB(255, 0, 0), 0, 16));
    }
}

TEST_F(ColourPickerInput, NearTheScreenEdgesThePopupMovesLeftAndAbove)
{
    const QRect screen = m_pPage->screen()->geometry();
    // Near the bottom right corner.
    m_pPage->move(screen.right() - 120, screen.bottom() - 60);
    // The move takes effect asynchronously. The page, 200 by 120, now hangs over the right and
    // bottom edges, but the picker at its top can still be clicked.
    ASSERT_TRUE(WaitFor([&] { return m_pPage->geometry().bottom() > screen.bottom() - 70; }));
    m_pPage->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return m_pPage->isActiveWindow(); }));
    CColourPopup* pPopup = Open();
    ASSERT_NE(pPopup, nullptr);
    const QRect rc = pPopup->geometry();
    const QPoint corner = m_pPicker->mapToGlobal(QPoint(0, m_pPicker->height()));
    // Pushed left just far enough for the last pixel column of the popup to be the last one of the
    // screen.
    EXPECT_EQ(rc.right(), screen.right());
    // QRect::bottom() is the last row inside, so one more is the first row below the popup; that
    // is the picker's top row, and the two touch without overlapping.
    EXPECT_EQ(rc.bottom() + 1, corner.y() - m_pPicker->height());
    EXPECT_TRUE(screen.contains(rc));
    m_pInput->Tap(XK_Escape);
    ASSERT_TRUE(WaitClosed());
}
