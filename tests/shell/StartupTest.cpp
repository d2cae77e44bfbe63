// Start-up, workspace and shut-down of the application object; the main frame's panes, layouts,
// themes and tabs; the title; the connection lamp.

#include "support/ShellAreaFixture.h"

#include "canvas/MapCanvas.h"
#include "core/Log.h"
#include "shell/AppProfile.h"
#include "shell/AppSettings.h"
#include "shell/GeocoderConfig.h"
#include "shell/GlobalObjects.h"
#include "shell/GpsDlg.h"
#include "shell/ConIndStatic.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoDoc.h"
#include "support/OrvoAppTestAccess.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "history/MapLocator.h"
#include "map/MapDb.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTimer>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

namespace
{
// Adds nothing to ShellAreaTest; it gives these tests a suite name of their own while they use the
// base's folder, log text and captured message boxes. Tests that need none of these use plain
// TEST.
class StartupTest : public ShellAreaTest
{
};
}  // namespace

// A switch stays in force for the words after it until another switch replaces it, and a later
// word overwrites an earlier one. So "/dl 1 2" ends at level 2, and in "/dl 2 area1" the word
// area1 is taken as a level, not as the title.
TEST(CommandLine, StickyStateOfTheLastSwitch)
{
    struct Case
    {
        QStringList args;
        QString title;
        uint32_t debug;
        bool doMon;
    } cases[] = {
        {{}, QString(), 0, true},
        {{"area1", "/dl", "2"}, "area1", 2, true},
        {{"/dl", "2", "area1"}, QString(), 0, true},  // the word is no number: level 0
        {{"/dl", "1", "2"}, QString(), 2, true},
        {{"-DOMON", "0"}, QString(), 0, false},
        {{"/DoMon", "0", "/dl", "1", "area2"}, QString(), 0, false},
        {{"", "/NewVer"}, QString(), 0, true},  // the updater's restart
        {{"/NewVer", "area2"}, "area2", 0, true},
        {{"area1", "/x", "area3"}, "area3", 0, true},
    };
    // The debug level is a global that outlives the application objects made here, so the value
    // found is put back at the end for later tests.
    const uint32_t oldLevel = g_nDebugLevel;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A new object for each case keeps a title or flag of one case out of the next, so cases
        // that name no title can expect an empty one.
        COrvoApp app;
        app.ParseCommandLine(c.args);
        EXPECT_EQ(app.GetAreaTitle(), c.title);
        EXPECT_EQ(app.GetDebugLevel(), c.debug);
        EXPECT_EQ(app.IsDoMon(), c.doMon);
        EXPECT_FALSE(app.IsRunEmbedded() || app.IsRunAutomated());
    }
    COrvoApp app;
    // These switches take no word after them, and both the dash and the slash must be accepted.
    app.ParseCommandLine({"-Embedding", "/Automation", "/unregserver"});
    EXPECT_TRUE(app.IsRunEmbedded());
    EXPECT_TRUE(app.IsRunAutomated());
    EXPECT_TRUE(app.IsUnregister());
    g_nDebugLevel = oldLevel;
}

// The slots are fixed: 0 is the program, 1 the .g2n file and 2 the .gdb file. An archive's name is
// the file's name without its dot plus ".zip", as in area1.g2n and area1g2n.zip. Kind 1 is the one
// row whose dictionary has a different stem, area2dict, and the unknown kind 7 falls back to the
// row of kind 0.
TEST(UpdateComponents, RowsByMapKind)
{
    struct Case
    {
        int kind;
        const char* geo;
        const char* geoZip;
        const char* dict;
        const char* dictZip;
    } cases[] = {
        {0, "area1.g2n", "area1g2n.zip", "area1.gdb", "area1gdb.zip"},
        {1, "area2.g2n", "area2g2n.zip", "area2dict.gdb", "area2dictgdb.zip"},
        {2, "area3.g2n", "area3g2n.zip", "area3.gdb", "area3gdb.zip"},
        {7, "area1.g2n", "area1g2n.zip", "area1.gdb", "area1gdb.zip"},
    };
    for (const Case& c : cases)
    {
        COrvoApp app;
        // The flag is set beforehand so that the last check proves FillComponents clears it, and
        // does not just see its initial value.
        COrvoAppTestAccess::Components(app)[1].m_bPrepared = true;
        app.FillComponents(c.kind);
        EXPECT_EQ(app.GetComponents()[0].m_strFile, QStringLiteral("Orvo"));  // the program file here
        EXPECT_EQ(app.GetComponents()[0].m_strArchive, QStringLiteral("Orvo.zip"));
        EXPECT_EQ(app.GetComponents()[1].m_strFile, QLatin1String(c.geo));
        EXPECT_EQ(app.GetComponents()[1].m_strArchive, QLatin1String(c.geoZip));
        EXPECT_EQ(app.GetComponents()[2].m_strFile, QLatin1String(c.dict));
        EXPECT_EQ(app.GetComponents()[2].m_strArchive, QLatin1String(c.dictZip));
        EXPECT_FALSE(app.GetComponents()[1].m_bPrepared);
    }
}

TEST_F(StartupTest, WorkspaceOfAnEmptyTitleIsArea3)
{
    // The area's files must be in the folder before OpenWorkspace, which fails when one of them is
    // missing.
    WriteArea(QStringLiteral("area3"));
    COrvoApp app;
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QString()));
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
    EXPECT_EQ(app.GetAreaTitle(), QStringLiteral("area3"));
    EXPECT_TRUE(app.GetMapDb() && app.GetVectorMap() && app.GetGpsDb() && app.GetAppendedFiles());
    EXPECT_EQ(app.GetAppendedFiles()->m_strName, QStringLiteral("Appended files"));
    EXPECT_NE(app.GetDictVersion(), 0u);
    EXPECT_EQ(app.GetComponents()[1].m_strFile, QStringLiteral("area3.g2n"));
    EXPECT_TRUE(QFileInfo(Path("Gps/Firms.gps")).isFile());
    // The log is compared with its CR LF line ends, so the text must be looked up in that form.
    EXPECT_TRUE(Log().contains("Open area3 area\r\n"));
    // A second opening only takes the title.
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area3")));
    // ExitInstance has to drop all four workspace objects and write the closing lines last, so the
    // log is checked by its end.
    app.ExitInstance();
    EXPECT_FALSE(app.GetMapDb() || app.GetVectorMap() || app.GetGpsDb() || app.GetAppendedFiles());
    EXPECT_TRUE(Log().endsWith("Exiting.\r\n\r\n")) << Log().right(60).toStdString();
}

// A failed opening must show exactly one message box and leave no workspace object behind. A
// missing file gives a fixed text with the full path; for a damaged one the wording is left open.
TEST_F(StartupTest, MissingAndDamagedAreaFiles)
{
    struct Case
    {
        const char* remove;   // the extension of the file that is missing
        const char* damage;   // the extension of the file that is damaged
        QString box;
        const char* log;
    } cases[] = {
        {"gdb", nullptr, QStringLiteral("Файл %1 не найден. Переустановите программу.").arg(Path("area1.gdb")), nullptr},
        {"ndb", nullptr, QStringLiteral("Файл %1 не найден. Переустановите программу.").arg(Path("area1.ndb")),
         "Map database %1 not found\r\n"},
        {nullptr, "ndb", QString(), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.remove ? c.remove : c.damage);
        // The area is written again for each case, because the case before removed or damaged one
        // of its files.
        WriteArea(QStringLiteral("area1"));
        if (c.remove)
            QFile::remove(Path(QStringLiteral("area1.") + QLatin1String(c.remove)));
        // The file exists and is not empty, so the failure has to come from reading its contents
        // and not from the check for a missing file.
        if (c.damage)
            WriteFileBytes(Path(QStringLiteral("area1.") + QLatin1String(c.damage)), QByteArray(300, '\x5a'));
        // The list of boxes belongs to the fixture and would otherwise still hold the box of the
        // previous case.
        m_boxes.clear();
        COrvoApp app;
        app.SetStartDir(Dir());
        EXPECT_FALSE(app.OpenWorkspace(QStringLiteral("area1")));
        ASSERT_EQ(m_boxes.size(), 1);
        // For the damaged file it is enough that the box names it or that the log holds the
        // exception.
        if (!c.box.isEmpty())
            EXPECT_EQ(m_boxes[0], c.box);
        else
            EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("area1.ndb")) || Log().contains("MapDbException: "))
                << m_boxes[0].toStdString();
        if (c.log) {
            EXPECT_TRUE(Log().contains(QString::fromLatin1(c.log).arg(Path("area1.ndb"))));
        }
        // Each of the four pointers must be null, since a single one left over makes the whole
        // expression true.
        EXPECT_FALSE(app.GetMapDb() || app.GetVectorMap() || app.GetGpsDb() || app.GetAppendedFiles());
        // Shutting down must also work after an opening that failed.
        app.ExitInstance();
    }
}

TEST_F(StartupTest, FrameWithPanesTabsAndTitle)
{
    WriteArea(QStringLiteral("area1"));
    COrvoApp app;
    // The application is registered globally for code that looks it up there. It is a local
    // object, so the registration is taken back before the function ends.
    SetApp(&app);
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    // The settings object is shared by the whole process, so both tab flags are remembered here
    // and restored after the second frame is gone.
    const int32_t oldOsm = theSettings.m_values.map.bOsmTab, oldYandex = theSettings.m_values.map.bYandexTab;
    theSettings.m_values.map.bOsmTab = 0;
    theSettings.m_values.map.bYandexTab = 1;
    // Counts the calls of the search pane's factory, which shows when the content is made and that
    // it is made once.
    int nSearchMade = 0;
    CMainFrame::CPaneFactories panes;
    panes.fnSearch = [&](QWidget* p) {
        ++nSearchMade;
        return new QLabel(QStringLiteral("search"), p);
    };
    {
        // The inner block ends the frame's life early, so that the checks after it see what the
        // destructor has unregistered and what closing has stored.
        CMainFrame frame(app, panes);
        EXPECT_EQ(GetMainFrame(), &frame);
        EXPECT_EQ(app.GetOrvoDoc(), frame.GetDocument());
        // Tabs by the settings, with their window ids.
        CMyTabView* pTabs = frame.GetTabView();
        // One tab is the program's own map and the other is Yandex; the OSM tab is missing because
        // its flag is 0.
        ASSERT_EQ(pTabs->count(), 2);
        EXPECT_EQ(pTabs->tabText(0), QStringLiteral("Orvo"));
        EXPECT_EQ(pTabs->tabText(1), QStringLiteral("Yandex"));
        EXPECT_EQ(pTabs->widget(0)->property("windowId").toInt(), 0xE900);
        EXPECT_EQ(pTabs->widget(1)->property("windowId").toInt(), 0xE901);
        // The title starts with the support-phone text; an empty database adds nothing.
        EXPECT_TRUE(frame.windowTitle().startsWith(QStringLiteral("(000)111-22-33")));
        EXPECT_EQ(frame.windowTitle(), COrvoDoc::BaseTitle());
        // Status bar panes.
        EXPECT_EQ(frame.statusBar()->findChild<QLabel*>(QStringLiteral("separator"))->width(), 280);
        EXPECT_NE(frame.GetScrollPane(), nullptr);

        // No vehicles: both panes sit on the auto-hide bar; the tree panel's content exists,
        // the search pane's is made when it first slides out.
        EXPECT_TRUE(frame.IsPaneAutoHidden(EPane::Search));
        EXPECT_TRUE(frame.IsPaneAutoHidden(EPane::Tree));
        EXPECT_NE(frame.GetPaneContent(EPane::Tree), nullptr);
        EXPECT_EQ(frame.GetPaneContent(EPane::Search), nullptr);
        EXPECT_EQ(frame.GetPane(EPane::Report), nullptr);
        // The stored layouts find the docks by these names.
        EXPECT_EQ(frame.GetPane(EPane::Search)->objectName(), QStringLiteral("Pane101"));
        EXPECT_EQ(frame.GetPane(EPane::Tree)->objectName(), QStringLiteral("Pane102"));
        EXPECT_FALSE(frame.IsPaneSlidOut());
        // The first click slides the pane out and makes its content; the second slides it back but
        // keeps the content, so the counter stays at 1 to the end.
        frame.GetAutoHideButton(EPane::Search)->click();
        EXPECT_TRUE(frame.IsPaneSlidOut());
        EXPECT_EQ(nSearchMade, 1);
        frame.GetAutoHideButton(EPane::Search)->click();
        EXPECT_FALSE(frame.IsPaneSlidOut());
        frame.DockPane(EPane::Tree);
        EXPECT_FALSE(frame.IsPaneAutoHidden(EPane::Tree));
        // Docking is also recorded in the frame's own array, where the tree pane has index 1.
        EXPECT_TRUE(frame.m_bPaneDocked[1]);
        EXPECT_EQ(nSearchMade, 1);

        // The report layout: the report pane made on demand, closed again when left.
        EXPECT_TRUE(frame.ShowReportLayout(QStringLiteral("Отчет")));
        ASSERT_NE(frame.GetPane(EPane::Report), nullptr);
        EXPECT_EQ(frame.GetPane(EPane::Report)->windowTitle(), QStringLiteral("Отчет"));
        EXPECT_EQ(frame.GetPane(EPane::Report)->objectName(), QStringLiteral("Pane103"));
        EXPECT_TRUE(IsReportLayout());
        // The frame is closed while the report layout is on. Closing must leave that layout first,
        // which removes the report pane, and this is checked while the frame object still exists.
        frame.close();
        EXPECT_FALSE(IsReportLayout());
        EXPECT_EQ(frame.GetPane(EPane::Report), nullptr);
    }
    EXPECT_EQ(GetMainFrame(), nullptr);
    EXPECT_EQ(app.GetOrvoDoc(), nullptr);
    // Closing saved both layouts and the placement; the next frame starts as it was left.
    EXPECT_TRUE(ProfileValue("Layouts/NormalLayout").size() > 5);
    EXPECT_TRUE(ProfileValue("Layouts/ReportLayout").size() > 5);
    EXPECT_EQ(ProfileValue("Settings/WindowPos").size(), 48);
    {
        // The second frame starts from the stored state: the tree pane docked by the first frame
        // stays docked. The report pane stays away although the first frame was closed with it
        // open.
        CMainFrame frame(app, panes);
        EXPECT_TRUE(frame.IsPaneAutoHidden(EPane::Search));
        EXPECT_FALSE(frame.IsPaneAutoHidden(EPane::Tree));
        EXPECT_EQ(frame.GetPane(EPane::Report), nullptr);
    }
    theSettings.m_values.map.bOsmTab = oldOsm;
    theSettings.m_values.map.bYandexTab = oldYandex;
    app.ExitInstance();
    // Done last, after the frames are destroyed and the workspace is closed.
    SetApp(nullptr);
}

TEST_F(StartupTest, ThemesSwitch)
{
    COrvoApp app;
    const int32_t oldTheme = theSettings.m_nTheme;
    // Theme 3 is the one without a style sheet, and it must be set before the frame is built for
    // the check below to hold.
    theSettings.m_nTheme = 3;
    CMainFrame frame(app);
    EXPECT_TRUE(frame.styleSheet().isEmpty());
    struct Case
    {
        ECommand command;
        int theme;
        int paneTheme;
    } cases[] = {{ECommand::ThemeOffice2000, 0, 1},
                 {ECommand::ThemeOfficeXp, 1, 1},
                 {ECommand::ThemeOffice2003, 2, 2},
                 {ECommand::ThemeVisualStudio2008, 7, 9},
                 {ECommand::ThemeDefault, 3, 3}};
    for (const Case& c : cases)
    {
        frame.OnThemeCommand(c.command);
        EXPECT_EQ(theSettings.m_nTheme, c.theme);
        EXPECT_EQ(frame.property("paneTheme").toInt(), c.paneTheme);
        EXPECT_EQ(frame.styleSheet().isEmpty(), c.theme == 3);
        int nChecked = 0;
        // Counts over all actions of the frame, so the test also requires that no action besides
        // the current theme's is checked. An action's data holds its command number.
        for (QAction* pAction : frame.findChildren<QAction*>())
            if (pAction->isCheckable() && pAction->isChecked())
            {
                ++nChecked;
                EXPECT_EQ(pAction->data().toInt(), int(c.command));
            }
        EXPECT_EQ(nChecked, 1);
    }
    theSettings.m_nTheme = oldTheme;
}

TEST_F(StartupTest, ConnectionLamp)
{
    CConIndStatic lamp;
    // The lamp takes the left 16 pixels, a square of the widget's height, and the rest is left for
    // the caption.
    lamp.resize(120, 16);
    struct Case
    {
        int state;
        const char* caption;
        QRgb inner;
        bool greenRing;
    } cases[] = {
        {0, "Выключено", 0xFFFF0000, false},
        {1, "Подключение ...", 0xFFCCCC00, false},
        {2, "Включено", 0xFF009900, true},
        {3, "Перезагрузка...", 0xFFC0C000, false},
        {7, "", 0xFFFF0000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        lamp.SetState(c.state);
        EXPECT_EQ(CConIndStatic::GetCaption(c.state), QString::fromUtf8(c.caption));
        const QImage img = lamp.grab().toImage();
        // Near the lower right of the inner disc the light has faded to the disc's colour.
        const QColor inner = img.pixelColor(10, 10);
        const QColor want = QColor::fromRgba(c.inner);
        // The tolerance allows for the light that fades across the disc. States 1 and 3 differ by
        // just 12 in red and green, so their captions are what tells them apart.
        EXPECT_NEAR(inner.red(), want.red(), 70);
        EXPECT_NEAR(inner.green(), want.green(), 70);
        EXPECT_NEAR(inner.blue(), want.blue(), 70);
        // The outer ring at the lit disc's far edge: green only in state 2.
        const QColor ring = img.pixelColor(14, 8);
        // Green must exceed red by more than 40, and the comparison with the expected flag checks
        // both directions: a green ring in the other states fails too.
        EXPECT_EQ(ring.green() > ring.red() + 40, c.greenRing) << ring.name().toStdString();
        // A caption draws dark pixels right of the lamp; none without one.
        bool bText = false;
        // The scan starts 8 pixels right of the lamp and takes the top right pixel as the
        // background. The first pixel that differs ends both loops.
        for (int x = 16 + 8; x < img.width() && !bText; ++x)
            for (int y = 0; y < img.height(); ++y)
                if (img.pixelColor(x, y) != img.pixelColor(img.width() - 1, 0))
                {
                    bText = true;
                    break;
                }
        // An empty caption begins with the terminating zero, so this expects text exactly when the
        // caption has some.
        EXPECT_EQ(bText, *c.caption != 0);
    }
}

TEST_F(StartupTest, FirstVehicleAndTheSharedTitle)
{
    WriteArea(QStringLiteral("area1"));
    COrvoApp app;
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    CGpsDb& db = *app.GetGpsDb();
    CFirstLoginAnswer answer;
    answer.bOk = true;
    // The number in the answer becomes the key by which FindRover finds the vehicle below.
    answer.nNumber = 4711;
    answer.strPassword = QStringLiteral("secret");
    // A name made of spaces counts as no name, so the group must get the default one.
    answer.strOrganisation = QStringLiteral("  ");
    RegisterFirstVehicle(db, answer);
    ASSERT_EQ(db.GetFirms().size(), 1u);
    EXPECT_EQ(db.GetFirms()[0]->m_nID, 1u);
    EXPECT_EQ(db.GetFirms()[0]->m_strName, QStringLiteral("Гараж 1"));
    ASSERT_NE(db.FindRover(4711), nullptr);
    ASSERT_EQ(db.GetCtrlPtSets().size(), 1u);
    EXPECT_EQ(db.GetCtrlPtSets()[0]->GetName(), QStringLiteral("Контрольные точки"));
    // Saved at once: a fresh database reads the group back.
    {
        // A second database object on the same folder sees just what is on disk, while the first
        // one is still open with its changes in memory.
        CGpsDb again(nullptr, nullptr);
        QString strError;
        ASSERT_TRUE(again.Open(Path("Gps"), Path("area1.g2n"), &strError, true, nullptr)) << strError.toStdString();
        EXPECT_EQ(again.GetFirms().size(), 1u);
    }

    COrvoDoc doc(&app);
    doc.UpdateTitle();
    EXPECT_EQ(doc.GetTitle(), COrvoDoc::BaseTitle());
    // The record belongs to the open database, so the changes made through this pointer are what
    // the document's title is built from.
    CGpsShareLogInfo* pShare = db.GetShareInfo();
    // Must come first: the administrator read further down is one of the built-in users.
    pShare->EnsureBuiltInUsers();
    pShare->m_bShared = true;
    pShare->m_strAccount = QStringLiteral("fleet");
    pShare->m_bLogOnAsUser = false;
    // With the user log-on off, the selection has to succeed before any user name or password is
    // filled in.
    ASSERT_TRUE(pShare->SelectCurrentUser());
    pShare->m_bLogOnAsUser = true;
    pShare->m_strUserName = pShare->GetAdministrator()->GetDisplayName();
    pShare->m_strUserPassword = pShare->GetAdministrator()->m_strPassword;
    // The selection is repeated because the fields it goes by have changed; the name and password
    // are copied from the administrator's own record so that they match.
    ASSERT_TRUE(pShare->SelectCurrentUser());
    doc.UpdateTitle();
    // The title is the base text, the account and the selected user in brackets.
    EXPECT_EQ(doc.GetTitle(), COrvoDoc::BaseTitle() + QStringLiteral(" - fleet (Администратор)"));
    app.ExitInstance();
}

TEST_F(StartupTest, UpdateResultsReachTheApplication)
{
    COrvoApp app;
    app.SetStartDir(Dir());
    // This sets the area's title without opening a workspace; the title is expected again among
    // the updater's arguments.
    app.ParseCommandLine({QStringLiteral("area1")});
    QStringList started;
    // The hook takes the place of starting a real process. It records the program and its
    // arguments, leaves the third parameter aside and returns true to report a successful start.
    app.SetStartUpdaterHook([&](const QString& program, const QStringList& args, const QString&) {
        started << program << args;
        return true;
    });
    CMainFrame frame(app);
    frame.show();
    // Nothing prepared: nothing happens and the window stays.
    EXPECT_EQ(frame.OnNewVersion(MakeUpdateComponents(0)), 0);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(started.isEmpty());
    // A pushed program: the updater is started for the program file and the window closes.
    const int nResult = frame.OnNewProgram();
    ASSERT_FALSE(m_boxes.isEmpty());
    EXPECT_EQ(m_boxes[0], QStringLiteral("Новая версия программы загружена и готова к установке."));
    EXPECT_EQ(nResult, 1);
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(started.contains(QStringLiteral("area1")));
    EXPECT_TRUE(started.contains(Dir()));
}

TEST_F(StartupTest, AClickOnTheViewAreaTakesASlidOutPaneBack)
{
    COrvoApp app;
    int nPresses = 0;
    // A member function of a local class can't use the test's local variables, so the counter is
    // passed in as a pointer.
    struct CCountingView : QWidget
    {
        int* pCount;
        explicit CCountingView(int* p, QWidget* parent) : QWidget(parent), pCount(p) {}
        void mousePressEvent(QMouseEvent*) override { ++*pCount; }
    };
    CMyTabView::CViewFactories views;
    // The factory puts the counting widget in the place of the map, so the test needs no open
    // workspace.
    views.fnMap = [&](QWidget* p) { return new CCountingView(&nPresses, p); };
    CMainFrame frame(app, {}, views);
    // The size is fixed so that the clicked point, 400 by 300, lies inside the view.
    frame.resize(800, 600);
    frame.show();
    QWidget* pView = frame.GetTabView()->widget(0);
    // A first click with no pane out proves that presses normally reach the view; without it the
    // unchanged counter below would mean little.
    QTest::mouseClick(pView, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(nPresses, 1);
    frame.GetAutoHideButton(EPane::Tree)->click();
    ASSERT_TRUE(frame.IsPaneSlidOut());
    QTest::mouseClick(pView, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(nPresses, 1);  // the click only took the pane back
    EXPECT_FALSE(frame.IsPaneSlidOut());
    // The button must follow the pane, or the next click on it would change its checked state the
    // wrong way.
    EXPECT_FALSE(frame.GetAutoHideButton(EPane::Tree)->isChecked());
    // The press is swallowed once; with the pane gone, the next one reaches the view again.
    QTest::mouseClick(pView, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(nPresses, 2);
}

TEST_F(StartupTest, TheWorkspacesVehiclesNameTheirStopsThroughTheGeocoderAndTheMap)
{
    WriteArea(QStringLiteral("area1"));
    COrvoApp app;
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    CGpsDb& db = *app.GetGpsDb();
    ASSERT_NE(app.GetGeocoder(), nullptr);
    // The workspace's geocoder must run in the mode that the current settings give.
    EXPECT_EQ(app.GetGeocoder()->GetMode(), MakeGeocoderConfig(theSettings).nMode);

    // A map point with a named object near it, as the map itself finds it.
    QPoint ptNamed;
    QString strNamed;
    // Tries a grid of points 32768 map units apart, up to 31 * 32768 = 1015808, which stays within
    // one degree (1048576 units). The first point with a name that is not empty ends both loops.
    for (int i = 1; i < 32 && strNamed.isEmpty(); ++i)
        for (int j = 1; j < 32 && strNamed.isEmpty(); ++j)
        {
            QString text;
            if (app.GetVectorMap()->FindNearestLocation(*app.GetMapDb(), &theGeoDict, QPoint(i << 15, j << 15), text) &&
                !text.isEmpty())
            {
                ptNamed = QPoint(i << 15, j << 15);
                strNamed = text;
            }
        }
    ASSERT_FALSE(strNamed.isEmpty());
    // The loaders reach that search through the database's map model.
    IMapLocator* pMap = db.GetVectorMap();
    ASSERT_NE(pMap, nullptr);
    QString found;
    // Asking through the interface must give the same name as the direct call above, which shows
    // that both lead to the same map.
    EXPECT_TRUE(pMap->FindNearestLocation(db.GetGeoDict(), ptNamed, found));
    EXPECT_EQ(found, strNamed);

    CFirstLoginAnswer answer;
    answer.bOk = true;
    answer.nNumber = 4711;
    answer.strPassword = QStringLiteral("secret");
    RegisterFirstVehicle(db, answer);
    CGpsRoverInfo* pRover = db.FindRover(4711);
    ASSERT_NE(pRover, nullptr);
    auto* pObject = dynamic_cast<CVisGpsRover*>(pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);
    CRoverTrack* pTrack = pRover->GetTrack();
    ASSERT_NE(pTrack, nullptr);
    // The track must share the application's geocoder object, not have one of its own.
    EXPECT_EQ(pTrack->GetGeocoder(), app.GetGeocoder());

    // Parked at the named point for ten minutes, a drive of 6 km east, parked again; the
    // georeference puts a degree at 2^20 map units.
    const double dLon0 = 37.0 + ptNamed.x() / double(1 << 20), dLat = 55.0 + ptNamed.y() / double(1 << 20);
    int32_t t = 1362477600;
    double metres = 0;
    // Three stretches of 20 points. Time moves 30 seconds per point except at the very first, and
    // 300 metres are added per moving point, which is 36 km/h and 20 * 300 = 6000 metres in all.
    for (const auto& [bMoving, n] : {std::pair{false, 20}, std::pair{true, 20}, std::pair{false, 20}})
        for (int k = 0; k < n; ++k)
        {
            if (!pTrack->m_aHistory.empty())
            {
                t += 30;
                metres += bMoving ? 300 : 0;
            }
            CMapEpoch e;
            e.t = CTime32(t);
            // Metres become degrees of longitude at 62800 metres a degree, so the whole drive is
            // 6000 / 62800 = 0.0955 degrees, or about 100180 map units.
            const double dLon = dLon0 + metres / 62800.0;
            e.lon = float(dLon);
            e.lat = float(dLat);
            // At the starting place the whole number is used as it is. Going through degrees and
            // cutting off the fraction could land one unit away, and the parking's average point
            // is compared exactly below.
            e.x = metres == 0 ? ptNamed.x() : int32_t((dLon - 37.0) * (1 << 20));
            e.y = ptNamed.y();
            pTrack->m_aHistory.push_back(e);
        }
    // The vehicle's map object keeps one entry per history point. The points were put in by hand,
    // so this list is brought to the same length before the track is processed.
    pObject->m_aDrawnHistory.assign(pTrack->m_aHistory.size(), -1);
    // The segments must be cut before they can be named, since the addresses are stored in them.
    pTrack->SplitIntoSegments(5, 5, nullptr, nullptr);
    // What the history loader asks for once the segments are cut.
    pTrack->FillSegmentAddresses(db.GetVectorMap(), db.GetGeoDict(), true, nullptr, nullptr);
    const std::vector<CTrajSegment>& a = pTrack->m_aSegments;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].eType, CTrajSegment::TS_PARKING);
    EXPECT_EQ(a[0].ptMapAvg, ptNamed);
    // The parking's name must be the very text the map search returned for that point.
    EXPECT_EQ(a[0].strGeoName, strNamed);
    EXPECT_EQ(a[1].eType, CTrajSegment::TS_MOVE);
    EXPECT_TRUE(a[1].strGeoName.isEmpty());  // trips are not named
    app.ExitInstance();
}

// An empty update or tile server setting turns that check off: one log line when the tree
// panel is made, and neither a request nor a folder when its timers come.
TEST_F(StartupTest, EmptyServerSettingsTurnTheChecksOff)
{
    WriteArea(QStringLiteral("area1"));
    COrvoApp app;
    SetApp(&app);
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    // The address lives in the shared settings and is put back once the panel is gone.
    const QString oldVer = theSettings.m_values.strVerServer;
    theSettings.m_values.strVerServer.clear();
    // The test relies on the tile server being empty already, so it stops here if some value is
    // set.
    ASSERT_TRUE(theSettings.GetTileServer().isEmpty());
    // Removing the log lets the counts below cover just the panel's creation and the calls in the
    // loop.
    QFile::remove(Path(QStringLiteral("Orvo.log")));
    {
        // The panel has no parent to delete it, so the pointer owns it and the block's end
        // destroys it.
        std::unique_ptr<CGpsDlg> pDlg(CreateGpsDlg(app, nullptr));
        // The hooks are called three times as the timers would, yet each log line must appear
        // once, because it belongs to the panel's creation.
        for (int i = 0; i < 3; ++i)
        {
            pDlg->m_hooks.fnStartCheckNewVersion();
            pDlg->m_hooks.fnStartOsmThread();
        }
        // It makes no difference whether a check object exists, as long as it has not started.
        EXPECT_FALSE(app.GetUpdateCheck() && app.GetUpdateCheck()->IsStarted());
        EXPECT_FALSE(app.GetOsmRun());
    }
    theSettings.m_values.strVerServer = oldVer;
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("osmData"))));
    const QString log = Log();
    EXPECT_EQ(log.count(QStringLiteral("No update server is set: the update check is off")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("No tile server is set: the tile download is off")), 1) << log.toStdString();
    // An address built from an empty server name would begin like this.
    EXPECT_FALSE(log.contains(QStringLiteral("http:///"))) << log.toStdString();
    SetApp(nullptr);
}

// A signal or the session manager asks for the exit while a modal dialog runs: the dialog's
// loop and the main loop end, the frame closes with its layout saved, and no loop starts again.
TEST_F(StartupTest, AnExitRequestEndsEveryLoopAndClosesTheFrame)
{
    WriteArea(QStringLiteral("area1"));
    COrvoApp app;
    SetApp(&app);
    app.SetStartDir(Dir());
    ASSERT_TRUE(app.OpenWorkspace(QStringLiteral("area1")));
    // The frame is made with new and deleted by hand at the end, because it must still exist after
    // its closing to be asked whether it is visible.
    auto* pFrame = new CMainFrame(app);
    EXPECT_EQ(app.GetMainWnd(), pFrame);
    pFrame->show();
    int nDialog = -1;
    // The timer fires once the main loop runs, and the inner one once the dialog's own loop does.
    // The exit request therefore comes with two loops nested.
    QTimer::singleShot(0, pFrame, [&] {
        QDialog dlg(pFrame);
        QTimer::singleShot(0, &dlg, [&] { app.RequestExit("Signal 15"); });
        nDialog = dlg.exec();
    });
    // A guard only: the request ends the loop long before.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    // The loop must return 0; the guard would end it with 99, so a request that fails to stop the
    // loop shows as a wrong result.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    guard.stop();
    // The starting value -1 is no dialog result, so this also shows that the dialog's loop has
    // returned.
    EXPECT_EQ(nDialog, int(QDialog::Rejected));
    EXPECT_TRUE(app.IsExitRequested());
    EXPECT_FALSE(pFrame->isVisible());
    EXPECT_TRUE(Log().contains(QStringLiteral("Signal 15: exiting"))) << Log().toStdString();
    // The file is read while the frame still exists, so the layout must have been saved on closing
    // and not by the destructor.
    QSettings s(GetAppProfileFileName(), QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QStringLiteral("Layouts/NormalLayout")));
    delete pFrame;
    SetApp(nullptr);
}

// The map's drawing at start: the setting and the environment variable leave it to the painter,
// with a log line; otherwise the probe keeps our own pixel writers on (this Qt draws alike).
TEST_F(StartupTest, DirectPixelsFollowTheSettingTheEnvironmentAndTheProbe)
{
    // Kept as raw bytes, because a null array means the variable was not set while an empty one
    // means it was set to nothing.
    const QByteArray oldEnv = qgetenv(CAppSettings::c_szDirectPixelsEnv);
    struct Case
    {
        const char* stored;  // null: no value
        const char* env;     // null: not set
        bool bDirect;
    } cases[] = {
        {nullptr, nullptr, true}, {"1", nullptr, true}, {"0", nullptr, false}, {" 0 ", nullptr, false},
        {nullptr, "0", false},    {"1", "0", false},    {"0", "1", true},      {"x", nullptr, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + " " + (c.env ? c.env : "-"));
        {
            // The block closes the profile, which writes the value out before the settings are
            // read from it.
            auto s = OpenAppProfile();
            if (c.stored)
                s->setValue(QStringLiteral("Orvo/DirectPixels"), QString::fromLatin1(c.stored));
            else
                s->remove(QStringLiteral("Orvo/DirectPixels"));
        }
        if (c.env)
            qputenv(CAppSettings::c_szDirectPixelsEnv, c.env);
        else
            qunsetenv(CAppSettings::c_szDirectPixelsEnv);
        // The log is emptied so that its checks see the lines of this case alone.
        WriteFileBytes(Path(QStringLiteral("Orvo.log")), QByteArray());
        // Called with false this loads the settings, combining the stored value and the variable.
        // ChooseMapDrawing then acts on the result, so the order matters.
        theSettings.Serialize(false);
        EXPECT_EQ(theSettings.m_bDirectPixels, c.bDirect);
        COrvoApp::ChooseMapDrawing();
        EXPECT_EQ(CMapCanvas::IsDirectEnabled(), c.bDirect);
        EXPECT_EQ(Log().contains(QStringLiteral("Direct map drawing is off by the settings")), !c.bDirect);
        EXPECT_FALSE(Log().contains(QStringLiteral("the probe frame differs")));
    }
    // Restores the two states apart: setting an empty value would not be the same as removing the
    // variable.
    if (oldEnv.isNull())
        qunsetenv(CAppSettings::c_szDirectPixelsEnv);
    else
        qputenv(CAppSettings::c_szDirectPixelsEnv, oldEnv);
    // The switch is static and outlives this test, so it is turned on again whatever the last case
    // left.
    CMapCanvas::SetDirectEnabled(true);
}
