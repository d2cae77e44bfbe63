// Window placements in the profile, the single-instance lock, the global objects and the
// application's accessors.

#include "support/TestSupport.h"

#include "core/Log.h"
#include "shell/AppInstance.h"
#include "shell/AppProfile.h"
#include "shell/GlobalObjects.h"
#include "shell/QelWindowPos.h"
#include "shell/WebMapView.h"
#include "support/OrvoAppTestAccess.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace
{
// Widgets need an application object; the offscreen platform is enough.
void EnsureApp()
{
    if (!qApp)
    {
        // QApplication keeps references to argc and argv, so both must live as long as it does;
        // hence the statics.
        static int argc = 1;
        static char name[] = "test_shell";
        static char* argv[] = {name, nullptr};
        // Never deleted: the one application object serves whichever later tests need widgets.
        new QApplication(argc, argv);
    }
}

// Besides making the application object, the fixture reads and plants a placement's raw bytes in
// the profile, going round Save and Load, so that tests can check the stored form or feed in
// values Save would not write.
class WindowPosTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureApp();
    }
    QByteArray StoredValue(const QString& name)
    {
        return OpenAppProfile()->value(CQelWindowPos::ValueName(name)).toByteArray();
    }
    void Store(const QString& name, const QByteArray& value)
    {
        auto s = OpenAppProfile();
        s->setValue(CQelWindowPos::ValueName(name), value);
        s->sync();
    }
};
}  // namespace

TEST_F(WindowPosTest, NewRecordAndItsBytes)
{
    CQelWindowPos pos;
    // Little-endian 32-bit fields: a zero, the length 44 (2c), flags, show command 5, then the
    // minimised point, the maximised point and the normal rectangle. The leading zero and the 44
    // counted bytes make 48.
    EXPECT_EQ(pos.ToBytes(), FromHex("00000000 2c000000 00000000 05000000 0000000000000000 0000000000000000 "
                                     "00000000000000000000000000000000"));
    pos.m_flags = 2;
    pos.m_showCmd = 3;
    pos.m_ptMinX = -1;
    pos.m_ptMinY = -2;
    pos.m_ptMaxX = 3;
    pos.m_ptMaxY = 4;
    pos.SetNormalRect(QRect(10, 20, 300, 200));
    const QByteArray bytes = pos.ToBytes();
    // The rectangle is kept as left, top, right, bottom with the far edges exclusive: 10 + 300 =
    // 310 (0136) and 20 + 200 = 220 (dc). QRect::right() would give 309, one short.
    EXPECT_EQ(bytes, FromHex("00000000 2c000000 02000000 03000000 fffffffffeffffff 0300000004000000 "
                             "0a000000 14000000 36010000 dc000000"));
    CQelWindowPos back;
    ASSERT_TRUE(back.FromBytes(bytes));
    EXPECT_EQ(back.ToBytes(), bytes);
    EXPECT_EQ(back.GetNormalRect(), QRect(10, 20, 300, 200));
}

TEST_F(WindowPosTest, SaveAndRestoreRoundTrip)
{
    QWidget w;
    w.setGeometry(100, 120, 640, 480);
    w.show();
    CQelWindowPos pos;
    ASSERT_TRUE(pos.Save(&w, QStringLiteral("Report")));
    const QByteArray value = StoredValue(QStringLiteral("Report"));
    // The stored length field says 44, not 48, because it leaves out the four bytes before it.
    ASSERT_EQ(value.size(), 48);
    CQelWindowPos stored;
    ASSERT_TRUE(stored.FromBytes(value));
    EXPECT_EQ(stored.m_length, 44u);
    EXPECT_EQ(stored.m_showCmd, uint32_t(SW_SHOWNORMAL));
    EXPECT_EQ(stored.GetNormalRect(), w.normalGeometry());

    QWidget other;
    CQelWindowPos again;
    ASSERT_TRUE(again.Restore(&other, QStringLiteral("Report")));
    EXPECT_EQ(other.geometry(), w.normalGeometry());
    EXPECT_FALSE(other.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized));
    // Another name has no placement.
    EXPECT_FALSE(again.Restore(&other, QStringLiteral("Alarm")));
    // A null window is refused even though the name has a placement.
    EXPECT_FALSE(again.Restore(nullptr, QStringLiteral("Report")));
    EXPECT_FALSE(again.Save(nullptr, QStringLiteral("Report")));
}

TEST_F(WindowPosTest, ShowCommands)
{
    // Each row gives the window's state and the name it is saved under, then the show command and
    // flags expected in the profile. The empty name is the main window's.
    struct Case
    {
        Qt::WindowStates state;
        const char* name;
        uint32_t stored;
        uint32_t flags;
    } cases[] = {
        {Qt::WindowMaximized, "", SW_SHOWMAXIMIZED, 0},
        {Qt::WindowMaximized, "Alarm", SW_SHOWMAXIMIZED, 0},
        // A minimised main window comes back normal; a named window keeps its state.
        {Qt::WindowMinimized, "", SW_SHOWNORMAL, 0},
        {Qt::WindowMinimized, "Alarm", SW_SHOWMINIMIZED, 0},
        {Qt::WindowMinimized | Qt::WindowMaximized, "Alarm", SW_SHOWMINIMIZED, WPF_RESTORETOMAXIMIZED},
        {Qt::WindowNoState, "", SW_SHOWNORMAL, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(c.state)));
        QWidget w;
        w.setGeometry(50, 60, 300, 200);
        // Set after the geometry, so the normal rectangle has to stay 50, 60, 300, 200 whatever
        // the state.
        w.setWindowState(c.state);
        CQelWindowPos pos;
        ASSERT_TRUE(pos.Save(&w, QString::fromLatin1(c.name)));
        // A fresh record, so the checks see what reached the profile and not what Save left in its
        // own object.
        CQelWindowPos stored;
        ASSERT_TRUE(stored.Load(QString::fromLatin1(c.name)));
        EXPECT_EQ(stored.m_showCmd, c.stored);
        EXPECT_EQ(stored.m_flags, c.flags);
        EXPECT_EQ(stored.GetNormalRect(), QRect(50, 60, 300, 200));

        QWidget back;
        ASSERT_TRUE(stored.Restore(&back, QString::fromLatin1(c.name)));
        // A window minimised from maximised must get both states back: its show command is
        // SW_SHOWMINIMIZED, and the nonzero flags alone carry the maximised part.
        EXPECT_EQ(bool(back.windowState() & Qt::WindowMaximized), c.stored == SW_SHOWMAXIMIZED || c.flags != 0);
        EXPECT_EQ(bool(back.windowState() & Qt::WindowMinimized), c.stored == SW_SHOWMINIMIZED);
    }
}

TEST_F(WindowPosTest, OtherLengthsAreNoPlacement)
{
    CQelWindowPos good;
    good.SetNormalRect(QRect(10, 10, 200, 100));
    // 44 is the placement without its leading four bytes, 47 and 49 miss 48 by one, and 96 is
    // twice the size.
    for (int len : {0, 44, 47, 49, 96})
    {
        SCOPED_TRACE(len);
        QByteArray value = good.ToBytes();
        // Growing keeps the 48 valid bytes in front and fills the rest, so for 49 and 96 only the
        // length can be the reason for refusal.
        value.resize(len, '\x11');
        Store(QStringLiteral("Odd"), value);
        QWidget w;
        w.setGeometry(5, 6, 70, 80);
        CQelWindowPos pos;
        EXPECT_FALSE(pos.Load(QStringLiteral("Odd")));
        EXPECT_FALSE(pos.Restore(&w, QStringLiteral("Odd")));
        // A refused placement must leave the window where it was.
        EXPECT_EQ(w.geometry(), QRect(5, 6, 70, 80));
    }
}

TEST_F(WindowPosTest, OffScreenPlacementMovesOntoThePrimaryScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The third row still shows 250 by 180 of its 300 by 200 on a large enough screen, so it
    // stays. The last lies wholly outside and is three times the screen's size, so it must be
    // shrunk as well as moved.
    struct Case
    {
        QRect stored;
        bool moved;
    } cases[] = {
        {QRect(area.right() + 5000, area.top() + 10, 300, 200), true},
        {QRect(-9000, -9000, 300, 200), true},
        {QRect(area.left() - 50, area.top() - 20, 300, 200), false},  // partly visible: kept
        {QRect(area.right() + 10, area.bottom() + 10, area.width() * 3, area.height() * 3), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.x());
        CQelWindowPos pos;
        pos.m_showCmd = SW_SHOWNORMAL;
        pos.SetNormalRect(c.stored);
        Store(QStringLiteral("Far"), pos.ToBytes());
        QWidget w;
        CQelWindowPos load;
        ASSERT_TRUE(load.Restore(&w, QStringLiteral("Far")));
        if (c.moved)
        {
            EXPECT_TRUE(area.contains(w.geometry())) << w.geometry().x() << "," << w.geometry().y();
            // boundedTo takes the smaller width and the smaller height: a window that fits keeps
            // its size, a larger one gets the available area's.
            EXPECT_EQ(w.geometry().size(), c.stored.size().boundedTo(area.size()));
        }
        else
        {
            EXPECT_EQ(w.geometry(), c.stored);
        }
    }
}

TEST_F(WindowPosTest, SecondInstanceFindsTheLock)
{
    // CGlobalObjects changes this global, so the name is saved for the tests that follow.
    const QString oldLog = g_strLogFile;
    {
        CGlobalObjects first(Dir());
        EXPECT_EQ(g_dwInstanceMutexError, 0u);
        EXPECT_EQ(GetGlobalObjects(), &first);
        EXPECT_EQ(GetApp(), &first.App());
        EXPECT_EQ(g_strLogFile, QStringLiteral("Orvo.log"));
        g_strLogFile = oldLog;  // nothing of this test logs into the working folder
        {
            // The lock is refused within one process too, and the refusal is reported as a Windows
            // error code.
            CInstanceLock second(Dir());
            EXPECT_EQ(second.GetError(), ERROR_ALREADY_EXISTS);
            EXPECT_FALSE(second.IsHeld());
        }
        // Given up early (the update installation), the next program takes it.
        first.CloseInstanceLock();
        // Taken while first is still alive: giving up the lock does not need the global objects to
        // go.
        CInstanceLock next(Dir());
        EXPECT_EQ(next.GetError(), 0u);
        EXPECT_TRUE(next.IsHeld());
    }
    EXPECT_EQ(GetGlobalObjects(), nullptr);
    EXPECT_EQ(GetApp(), nullptr);
    g_strLogFile = oldLog;
}

TEST(AppAccessors, NullWithoutTheirObjects)
{
    EXPECT_EQ(GetGpsDb(), nullptr);
    EXPECT_EQ(GetOrvoDoc(), nullptr);
    COrvoApp app;
    SetApp(&app);
    EXPECT_EQ(GetGpsDb(), nullptr);
    EXPECT_EQ(GetGpsDlg(), nullptr);
    // Only the addresses of these ints are used, as the view and document pointers; the test
    // compares them and must not call through them.
    int doc = 0, view = 0;
    // A reference to the application's own pointer, so the database assigned through it belongs to
    // app and goes with it.
    auto& pDb = COrvoAppTestAccess::GpsDb(app);
    pDb = std::make_unique<CGpsDb>(nullptr, nullptr);
    auto* pView = reinterpret_cast<COrvoView*>(&view);
    COrvoAppTestAccess::MapView(app) = pView;
    // The layers above see the same through the application's services.
    const IAppServices& services = app;
    EXPECT_EQ(GetGpsDb(), pDb.get());
    EXPECT_EQ(services.GetGpsDb(), pDb.get());
    EXPECT_EQ(GetMapView(), nullptr);  // no document, no views
    EXPECT_EQ(services.GetMapView(), nullptr);
    // The application hands out the view itself without a document; GetMapView needs one
    // registered first.
    EXPECT_EQ(app.GetOrvoView(), pView);
    auto* pDoc = reinterpret_cast<COrvoDoc*>(&doc);
    app.RegisterDoc(pDoc);
    EXPECT_EQ(GetOrvoDoc(), pDoc);
    EXPECT_EQ(services.GetOrvoDoc(), pDoc);
    EXPECT_EQ(GetMapView(), pView);
    EXPECT_EQ(services.GetMapView(), pView);
    // The web views' accessors are the web layer's (OsmViewTest, YandexViewTest).
    SetApp(nullptr);
    // The database still exists in app, so the null comes from the cleared application pointer,
    // which must not outlive the local object.
    EXPECT_EQ(GetGpsDb(), nullptr);
}

// A tab's view is made before its page loads: the settings reach it at once, the posts only once
// it has loaded; a view that goes leaves nothing behind, and each tab keeps its own view.
TEST(AppAccessors, WebTabsHoldEachViewWeaklyAndKnowWhetherItsPageLoaded)
{
    EnsureApp();
    CWebTabs tabs;
    // On the heap so that it can be destroyed midway, while the other view lives on to the end.
    auto osm = std::make_unique<QWidget>();
    QWidget yandex;
    tabs.RegisterOsmView(osm.get());
    EXPECT_EQ(tabs.GetMadeOsmView(), osm.get());
    EXPECT_EQ(tabs.GetOsmView(), nullptr);
    EXPECT_EQ(tabs.GetMadeYandexView(), nullptr);
    tabs.SetOsmView(osm.get());
    tabs.RegisterYandexView(&yandex);
    EXPECT_EQ(tabs.GetOsmView(), osm.get());
    EXPECT_EQ(tabs.GetYandexView(), nullptr);
    EXPECT_EQ(tabs.GetMadeYandexView(), &yandex);
    tabs.SetYandexView(&yandex);
    EXPECT_EQ(tabs.GetYandexView(), &yandex);
    // The tabs are not told of the deletion; both accessors have to notice it themselves.
    osm.reset();
    EXPECT_EQ(tabs.GetOsmView(), nullptr);
    EXPECT_EQ(tabs.GetMadeOsmView(), nullptr);
    EXPECT_EQ(tabs.GetYandexView(), &yandex);
    // Setting null drops the registration too, not just the loaded state.
    tabs.SetYandexView(nullptr);
    EXPECT_EQ(tabs.GetMadeYandexView(), nullptr);

    int nApplied = 0;
    tabs.ApplySettings();  // no hook: nothing
    tabs.SetApplySettingsHook([&] { ++nApplied; });
    tabs.ApplySettings();
    // One, not two: the call made before the hook was set is not replayed.
    EXPECT_EQ(nApplied, 1);
}
