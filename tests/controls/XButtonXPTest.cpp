// The icon button: its toggle, double click and keys with the X server's own pointer and keys
// (XTest, under xvfb-run), and the grey of its disabled icon. The history player's bar gets
// these buttons from the dialogs layer.

#include "ControlsApp.h"
#include "support/XInputWaits.h"

#include "dialogs/ControlHooks.h"
#include "dialogs/XButtonXP.h"
#include "overlays/AnimateHistDlg.h"
#include "shell/OrvoApp.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// One pixmap of a single colour fills the whole icon, so a test can read any pixel inside the
// icon's rectangle and know what value it must find.
QIcon SolidIcon(QColor colour, int nSide = 16)
{
    QPixmap pm(nSide, nSide);
    pm.fill(colour);
    return QIcon(pm);
}

// Counts what reached the button.
class CKeyLog : public QObject
{
public:
    // Qt sends the second press of a double click as MouseButtonDblClick in place of
    // MouseButtonPress, so both types count as a press. Repeated key presses count in nPresses as
    // well; repeated releases are left out, so nReleases grows only when the key really comes up.
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::KeyPress)
        {
            ++nPresses;
            nRepeats += static_cast<QKeyEvent*>(pEvent)->isAutoRepeat();
        }
        else if (pEvent->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(pEvent)->isAutoRepeat())
            ++nReleases;
        else if (pEvent->type() == QEvent::MouseButtonPress || pEvent->type() == QEvent::MouseButtonDblClick)
            ++nMousePresses;
        else if (pEvent->type() == QEvent::MouseButtonRelease)
            ++nMouseReleases;
        // False passes the event on to the button; true would swallow it and no click could
        // follow.
        return false;
    }
    int nPresses = 0, nRepeats = 0, nReleases = 0, nMousePresses = 0, nMouseReleases = 0;
};

}  // namespace

TEST(XButtonXP, GreyCopyKeepsAlphaAndTopsOutAt254)
{
    EnsureControlsApp();
    // Plain ARGB32 stores the colour as given. A premultiplied format would scale the half
    // transparent pixel by its alpha and could round 30, 60, 90 before the grey is taken.
    QImage src(4, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(255, 255, 255, 255));  // white: 254, not 255
    src.setPixel(1, 0, qRgba(0, 0, 0, 0));          // transparent black stays
    src.setPixel(2, 0, qRgba(30, 60, 90, 128));     // the mean, alpha kept
    src.setPixel(3, 0, qRgba(0, 0, 0, 255));        // opaque black stays black
    const QImage grey = CXButtonXP::MakeGreyImage(src);
    EXPECT_EQ(grey.pixel(0, 0), qRgba(254, 254, 254, 255));
    EXPECT_EQ(grey.pixel(1, 0), qRgba(0, 0, 0, 0));
    EXPECT_EQ(grey.pixel(2, 0), qRgba(60, 60, 60, 128));
    EXPECT_EQ(grey.pixel(3, 0), qRgba(0, 0, 0, 255));
}

TEST(XButtonXP, DisabledButtonDrawsAWhiteIconAt254)
{
    EnsureControlsApp();
    CXButtonXP button;
    button.resize(80, 30);
    button.SetIcon(SolidIcon(Qt::white), CXButtonXP::ICON_LEFT);
    button.setText(QStringLiteral("Пуск"));
    button.setEnabled(false);
    const QRect rc = button.IconRect();
    // Icon left: half an icon in from the left, centred vertically.
    EXPECT_EQ(rc, QRect(8, 7, 16, 16));
    // grab() renders the widget into a pixmap without showing it, so this test needs no window on
    // a screen.
    const QImage shot = button.grab().toImage();
    // The mask drops the alpha byte and leaves only the colour to compare.
    EXPECT_EQ(shot.pixel(rc.center()) & 0xFFFFFF, 0xFEFEFEu);
    button.setEnabled(true);
    EXPECT_EQ(button.grab().toImage().pixel(rc.center()) & 0xFFFFFF, 0xFFFFFFu);

    // Icon right, and alone in the middle without text.
    button.SetIcon(SolidIcon(Qt::white), CXButtonXP::ICON_RIGHT);
    EXPECT_EQ(button.IconRect(), QRect(80 - 16 - 8, 7, 16, 16));
    button.setText(QString());
    // Without text the alignment no longer matters: (80 - 16) / 2 = 32 from the left, although
    // ICON_RIGHT is still set.
    EXPECT_EQ(button.IconRect(), QRect(32, 7, 16, 16));
}

TEST(XButtonXP, EnableDefaultFalseTakesTheDefaultAway)
{
    EnsureControlsApp();
    QDialog dlg;
    auto* pButton = new CXButtonXP(&dlg);
    // Made default first, so that EnableDefault(false) has something to take away. autoDefault has
    // to go as well, since an auto-default button in a dialog becomes the default again when it
    // gets the focus.
    pButton->setDefault(true);
    pButton->EnableDefault(false);
    EXPECT_FALSE(pButton->autoDefault());
    EXPECT_FALSE(pButton->isDefault());
}

TEST(XButtonXP, ThePlayerBarGetsIconButtons)
{
    EnsureControlsApp();
    COrvoApp app;
    CMainFrame::CPaneFactories panes;
    // The hooks go in before the dialog is constructed, and the button maker is cleared right
    // after it, so the buttons checked below come from the hooks.
    InstallControlHooks(panes);
    CAnimateHistDlg dlg;
    // The maker is set through the class and not through this dialog, so it would stay in force
    // for dialogs made by later tests.
    CAnimateHistDlg::SetButtonMaker(nullptr);
    for (int i = 0; i < CAnimateHistDlg::BTN_COUNT; ++i)
    {
        SCOPED_TRACE(i);
        auto* pButton = qobject_cast<CXButtonXP*>(dlg.GetButton(i));
        ASSERT_NE(pButton, nullptr);
        // The indexes 0, 1 and 2 are toggles; from 3 on the buttons are plain.
        EXPECT_EQ(pButton->IsToggle(), i < 3);
        EXPECT_FALSE(pButton->GetToggleState());
        EXPECT_FALSE(pButton->autoDefault());
        EXPECT_EQ(pButton->GetIconAlign(), int(CXButtonXP::ICON_LEFT));
    }
    EXPECT_EQ(dlg.GetButton(CAnimateHistDlg::BTN_ZOOM_IN)->text(), "+");
    EXPECT_FALSE(dlg.GetButton(CAnimateHistDlg::BTN_PLAY)->icon().isNull());
}

// ---- with the X server's pointer and keys

class XButtonInput : public ::testing::Test
{
protected:
    // Each early exit skips the test body, but gtest still calls TearDown, which therefore has to
    // cope with members that were not created yet.
    void SetUp() override
    {
        EnsureControlsApp();
        if (!IsXcb())
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pInput = std::make_unique<CXInput>();
        if (!m_pInput->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
        m_pDlg = std::make_unique<QDialog>();
        auto* pLayout = new QHBoxLayout(m_pDlg.get());
        m_pPlain = new CXButtonXP(m_pDlg.get());
        m_pPlain->setText(QStringLiteral("Обычная"));
        m_pToggle = new CXButtonXP(m_pDlg.get());
        m_pToggle->setText(QStringLiteral("Переключатель"));
        m_pToggle->SetToggle(true);
        for (CXButtonXP* p : {m_pPlain, m_pToggle})
        {
            p->SetIcon(SolidIcon(Qt::darkGreen));
            // With at least 150 pixels of width, a press 30 pixels to the side of the centre still
            // lands well inside the button.
            p->setMinimumSize(150, 40);
            // Both buttons report to one log, so its counts add up over the whole test. Waits
            // compare with a count taken beforehand.
            p->installEventFilter(&m_log);
            pLayout->addWidget(p);
        }
        m_pDlg->move(200, 200);
        m_pDlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pDlg.get()));
        m_pDlg->activateWindow();
        // Key events go to the active window, so the tests may not start before the dialog is it.
        ASSERT_TRUE(WaitFor([this] { return m_pDlg->isActiveWindow(); }));
    }
    void TearDown() override
    {
        // A test that stopped between press and release would leave the button held down in the X
        // server, whose state outlives this fixture and would reach the next test.
        if (m_pInput && m_pInput->IsValid())
            m_pInput->Button(1, false);
        // The dialog takes its buttons with it while the log they report to still exists. Left to
        // the destructor, m_log would go first, being the last member declared.
        m_pDlg.reset();
    }

    QPoint Centre(QWidget* p) { return p->mapToGlobal(p->rect().center()); }
    // dx: presses in a row at one place would make a double click.
    void Press(QWidget* p, int dx = 0)
    {
        // Taken before the input is sent, so the wait ends only with a press that came after this
        // point.
        const int n = m_log.nMousePresses;
        m_pInput->MoveTo(Centre(p) + QPoint(dx, 0));
        m_pInput->Button(1, true);
        ASSERT_TRUE(WaitFor([&] { return m_log.nMousePresses > n; }));
    }
    void ReleaseAt(QPoint pt)
    {
        const int n = m_log.nMouseReleases;
        m_pInput->MoveTo(pt);
        m_pInput->Button(1, false);
        // The filter sees the release before the button does, but the wait checks its condition
        // between events, so by then the button has handled the release and any click is already
        // counted.
        ASSERT_TRUE(WaitFor([&] { return m_log.nMouseReleases > n; }));
    }

    std::unique_ptr<CXInput> m_pInput;
    std::unique_ptr<QDialog> m_pDlg;
    // Both buttons belong to m_pDlg and are gone once TearDown has reset it.
    CXButtonXP* m_pPlain = nullptr;
    CXButtonXP* m_pToggle = nullptr;
    CKeyLog m_log;
};

TEST_F(XButtonInput, ToggleReleasedInsideFlipsReleasedOutsideRestores)
{
    QSignalSpy clicks(m_pToggle, &QAbstractButton::clicked);
    // Down: the state flips at once and the face shows it.
    Press(m_pToggle);
    EXPECT_TRUE(m_pToggle->GetToggleState());
    EXPECT_TRUE(m_pToggle->IsShownPressed());
    ReleaseAt(Centre(m_pToggle));
    // The release inside keeps the state set by the press and does not flip it a second time.
    EXPECT_TRUE(m_pToggle->GetToggleState());
    EXPECT_EQ(clicks.count(), 1);

    // Down again, out of the button (it shows what a release would leave), released outside.
    Press(m_pToggle, 30);
    EXPECT_FALSE(m_pToggle->GetToggleState());
    // Level with the button's centre and 40 pixels below its lower edge.
    const QPoint ptOutside = m_pToggle->mapToGlobal(QPoint(m_pToggle->width() / 2, m_pToggle->height() + 40));
    m_pInput->MoveTo(ptOutside);
    // The press turned the state from on to off. Outside, the face shows the old state, on, again,
    // so looking pressed is the sign that the button has noticed the pointer leaving.
    ASSERT_TRUE(WaitFor([&] { return m_pToggle->IsShownPressed(); }));
    ReleaseAt(ptOutside);
    EXPECT_TRUE(m_pToggle->GetToggleState());
    EXPECT_TRUE(m_pToggle->IsShownPressed());
    EXPECT_EQ(clicks.count(), 1);

    // A plain button released outside does not click either.
    QSignalSpy plainClicks(m_pPlain, &QAbstractButton::clicked);
    Press(m_pPlain);
    ReleaseAt(ptOutside);
    EXPECT_EQ(plainClicks.count(), 0);
}

TEST_F(XButtonInput, DoubleClickIsASecondClickOfAPlainButton)
{
    QSignalSpy clicks(m_pPlain, &QAbstractButton::clicked);
    m_pInput->MoveTo(Centre(m_pPlain));
    // No wait between the clicks: all four events go out at once, to stay within the double click
    // interval.
    for (int i = 0; i < 2; ++i)
    {
        m_pInput->Button(1, true);
        m_pInput->Button(1, false);
    }
    // The log is new for each test, so the plain count of two releases is enough here; the toggle
    // below needs a starting count.
    ASSERT_TRUE(WaitFor([&] { return m_log.nMouseReleases >= 2; }));
    EXPECT_EQ(clicks.count(), 2);

    // A toggle takes a double click as one click: the state flips once.
    QSignalSpy toggleClicks(m_pToggle, &QAbstractButton::clicked);
    const int nReleases = m_log.nMouseReleases;
    m_pInput->MoveTo(Centre(m_pToggle));
    for (int i = 0; i < 2; ++i)
    {
        m_pInput->Button(1, true);
        m_pInput->Button(1, false);
    }
    ASSERT_TRUE(WaitFor([&] { return m_log.nMouseReleases >= nReleases + 2; }));
    EXPECT_EQ(toggleClicks.count(), 1);
    // The state starts as false, so true means one flip; two flips would have brought it back to
    // false.
    EXPECT_TRUE(m_pToggle->GetToggleState());
    EXPECT_FALSE(m_pToggle->isDown());
}

TEST_F(XButtonInput, SpaceAndEnterClickOnceHoweverLongHeld)
{
    // The server's own repeats of a held key come as presses alone: the program's connection
    // asks for them so, or a loaded machine could split a repeat's release from its press.
    auto* pX11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(pX11, nullptr);
    Bool bSupported = False;
    XkbSetDetectableAutoRepeat(pX11->display(), True, &bSupported);
    ASSERT_TRUE(bSupported);
    // This switches repeating on for the whole server, not for one connection. The request may
    // wait in Xlib's buffer, but the flush in the next Key() sends it.
    XAutoRepeatOn(m_pInput->GetDisplay());
    struct Case
    {
        KeySym key;
        CXButtonXP** ppButton;
    };
    for (const Case& c : {Case{XK_space, &m_pPlain}, Case{XK_Return, &m_pPlain}, Case{XK_space, &m_pToggle},
                          Case{XK_KP_Enter, &m_pToggle}})
    {
        CXButtonXP* pButton = *c.ppButton;
        SCOPED_TRACE(std::string(XKeysymToString(c.key)) + " on " + pButton->text().toStdString());
        pButton->setFocus();
        // The server sends keys to the window and Qt hands them to the focus widget, so the key
        // may not go down before the button has the focus.
        ASSERT_TRUE(WaitFor([&] { return pButton->hasFocus(); }));
        const bool bWas = pButton->GetToggleState();
        QSignalSpy clicks(pButton, &QAbstractButton::clicked);
        const int nPresses = m_log.nPresses, nReleases = m_log.nReleases;
        m_pInput->Key(c.key, true);
        ASSERT_TRUE(WaitFor([&] { return m_log.nPresses > nPresses; }));
        EXPECT_TRUE(pButton->isDown());
        // Held until the server has repeated it three times.
        ASSERT_TRUE(WaitFor([&] { return m_log.nPresses > nPresses + 3; }));
        // Repeats arrive as presses alone, so an unchanged count shows the key is still held and
        // the click has yet to come.
        EXPECT_EQ(m_log.nReleases, nReleases);
        EXPECT_EQ(clicks.count(), 0);
        EXPECT_TRUE(pButton->isDown());
        m_pInput->Key(c.key, false);
        ASSERT_TRUE(WaitFor([&] { return m_log.nReleases > nReleases; }));
        EXPECT_EQ(clicks.count(), 1);
        EXPECT_FALSE(pButton->isDown());
        if (pButton->IsToggle())
        {
            // Exactly one flip for the whole hold: had each repeat flipped the state, the result
            // would depend on their number.
            EXPECT_NE(pButton->GetToggleState(), bWas);
        }
    }
    // The setting belongs to the program's own connection, which lives on after this test.
    XkbSetDetectableAutoRepeat(pX11->display(), False, nullptr);
}
