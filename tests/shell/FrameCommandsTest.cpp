// The main frame's remaining pieces: the status bar's panes and lock indicators, the pane and
// tab icons, the menus' hidden print commands with their saved state, and printing the map
// (direct print to a PDF file, the preview, the bitmap of the view).
//
// The lock indicator test needs a real X server (xvfb-run, tests/shell/extra.cmake) and presses
// Caps Lock through XTest; elsewhere it is skipped and the indicators must stay empty.

#include "support/ShellAreaFixture.h"

#include "map/VectorMap.h"
#include "shell/AppSettings.h"
#include "shell/CommandBars.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "core/IniFile.h"
#include "support/ImageDiff.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>

// Last: the X headers' macros would clash with the Qt headers.
#include "support/XKeyboard.h"

namespace
{
constexpr int c_nWaitMs = 60000;

bool OnX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A pixel probe of a 16 x 16 icon: transparent, or opaque in the colour given.
struct CIconProbe
{
    int x, y;
    QRgb rgb;  // 0: transparent
};

void ExpectProbes(const QIcon& icon, std::initializer_list<CIconProbe> probes, const char* name)
{
    SCOPED_TRACE(name);
    const QImage img = IconImage(icon);
    ASSERT_EQ(img.size(), QSize(16, 16));
    for (const CIconProbe& p : probes)
    {
        const QRgb c = img.pixel(p.x, p.y);
        if (p.rgb == 0)
            EXPECT_EQ(qAlpha(c), 0) << p.x << "," << p.y;
        else
            EXPECT_EQ(c, p.rgb | 0xFF000000u) << p.x << "," << p.y << " " << std::hex << c;
    }
}

// The tool's output; empty when it failed.
std::optional<QString> RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(c_nWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

class FrameCommandsTest : public ShellAreaTest
{
protected:
    QLabel* StatusPane(CMainFrame& frame, const char* name)
    {
        return frame.statusBar()->findChild<QLabel*>(QLatin1String(name));
    }
    QMenu* FileMenu(CMainFrame& frame) { return frame.findChild<QMenu*>(QStringLiteral("FileMenu")); }
    // The program on a synthetic area, its frame making the map view.
    ::testing::AssertionResult OpenArea(COrvoApp& app)
    {
        if (!WriteShellArea(Dir(), QStringLiteral("area1"), 400))
            return ::testing::AssertionFailure() << "cannot write the area";
        SetApp(&app);
        app.SetStartDir(Dir());
        if (!app.OpenWorkspace(QStringLiteral("area1")))
            return ::testing::AssertionFailure() << "cannot open the area";
        return ::testing::AssertionSuccess();
    }
    static CMyTabView::CViewFactories MapViews(COrvoApp& app)
    {
        CMyTabView::CViewFactories views;
        views.fnMap = [&app](QWidget* p) -> QWidget* { return app.CreateMapView(p); };
        return views;
    }
    // Shows the frame at a small size; its map view once that shows the map, else nullptr.
    static COrvoView* ShowMapFrame(COrvoApp& app, CMainFrame& frame)
    {
        frame.resize(700, 500);
        frame.show();
        if (!QTest::qWaitForWindowExposed(&frame))
            return nullptr;
        COrvoView* pView = app.GetMapView();
        return pView && QTest::qWaitFor([&] { return pView->IsShown(); }, c_nWaitMs) ? pView : nullptr;
    }
    QAction* Action(CMainFrame& frame, const char* name) { return frame.findChild<QAction*>(QLatin1String(name)); }
    // Opens the File menu and waits for it.
    QMenu* OpenFileMenu(CMainFrame& frame)
    {
        QMenu* pMenu = FileMenu(frame);
        pMenu->popup(frame.mapToGlobal(QPoint(20, 20)));
        EXPECT_TRUE(QTest::qWaitFor([pMenu] { return pMenu->isVisible(); }, c_nWaitMs));
        return pMenu;
    }
    // The action shows in the open menu: visible, with room of its own inside the menu.
    static bool Shows(QMenu* pMenu, QAction* pAction)
    {
        const QRect rc = pMenu->actionGeometry(pAction);
        return pAction->isVisible() && !rc.isEmpty() && pMenu->rect().contains(rc);
    }
};

}  // namespace

TEST_F(FrameCommandsTest, StatusBarPanesInOrderAndIconsTransparentWhereMagenta)
{
    COrvoApp app;
    const int32_t oldOsm = theSettings.m_values.map.bOsmTab;
    theSettings.m_values.map.bOsmTab = 1;
    CMainFrame frame(app);
    frame.resize(1000, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    // Separator, the scrolling text, then Caps, Num and Scroll Lock, left to right.
    const char* const names[] = {"separator", "scroll", "capsLock", "numLock", "scrollLock"};
    int nLeft = -1;
    for (const char* nId : names)
    {
        QLabel* pPane = StatusPane(frame, nId);
        ASSERT_NE(pPane, nullptr) << nId;
        EXPECT_TRUE(pPane->isVisible()) << nId;
        const int x = pPane->mapTo(frame.statusBar(), QPoint(0, 0)).x();
        EXPECT_GT(x, nLeft) << nId;
        nLeft = x;
    }
    EXPECT_EQ(StatusPane(frame, "separator")->width(), 280);
    // The first pane takes the engine's status texts.
    frame.ShowStatusText(QStringLiteral("Загрузка GPS данных за 18.12.26 10:00:01..."));
    EXPECT_EQ(StatusPane(frame, "separator")->text(), QStringLiteral("Загрузка GPS данных за 18.12.26 10:00:01..."));
    // Without an X server nothing is known of the locks: the indicators stay empty.
    if (!OnX11())
    {
        for (const char* nId : {"capsLock", "numLock", "scrollLock"})
            EXPECT_TRUE(StatusPane(frame, nId)->text().isEmpty()) << nId;
    }

    // Pane icons: the cells of one strip; magenta is transparent. The report pane's icon comes
    // with the pane.
    ExpectProbes(frame.GetPane(EPane::Search)->windowIcon(), {{0, 0, 0}, {15, 0, 0}, {6, 1, 0x283C78}, {7, 7, 0xC8E1FA}}, "search");
    ExpectProbes(frame.GetPane(EPane::Tree)->windowIcon(), {{0, 0, 0}, {0, 15, 0}, {8, 2, 0xC81E1E}, {8, 6, 0xFFFFFF}}, "tree");
    ExpectProbes(frame.GetAutoHideButton(EPane::Tree)->icon(), {{0, 0, 0}, {8, 2, 0xC81E1E}}, "tree button");
    ASSERT_TRUE(frame.ShowReportLayout(QStringLiteral("Отчет")));
    ExpectProbes(frame.GetPane(EPane::Report)->windowIcon(), {{0, 0, 0}, {14, 8, 0}, {3, 1, 0x3C3C3C}, {5, 4, 0x285AAA}}, "report");
    frame.HideReportLayout();
    // Tab icons: image 3 for the map, 4 for a web map.
    CMyTabView* pTabs = frame.GetTabView();
    ASSERT_EQ(pTabs->count(), 2);
    ExpectProbes(pTabs->tabIcon(0), {{0, 0, 0}, {15, 15, 0}, {1, 2, 0x323232}, {6, 5, 0xC81E1E}}, "tab 0");
    ExpectProbes(pTabs->tabIcon(1), {{0, 0, 0}, {8, 1, 0x286EBE}, {5, 5, 0x46A046}}, "tab 1");
    frame.close();
    theSettings.m_values.map.bOsmTab = oldOsm;
}

// Real key presses on the X server: the indicator follows the lock, also while the frame is not
// the window that has the keyboard.
TEST_F(FrameCommandsTest, CapsLockIndicatorFollowsTheKeyboard)
{
    if (!OnX11())
        GTEST_SKIP() << "needs an X server (xvfb-run)";
    CXKeyboard keyboard;
    ASSERT_TRUE(keyboard.IsValid());
    COrvoApp app;
    CMainFrame frame(app);
    frame.resize(900, 500);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QLabel* pCaps = StatusPane(frame, "capsLock");
    if (keyboard.IsCapsLocked())
    {
        ASSERT_TRUE(keyboard.Type(XK_Caps_Lock));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keyboard.IsCapsLocked() && pCaps->text().isEmpty(); }, c_nWaitMs));
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(keyboard.Type(XK_Caps_Lock));
        const QString want = i == 0 ? QStringLiteral("CAP") : QString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return pCaps->text() == want; }, c_nWaitMs)) << i;
        EXPECT_EQ(keyboard.IsCapsLocked(), i == 0);
    }
    // The other two follow their own locks, not Caps Lock.
    EXPECT_TRUE(StatusPane(frame, "scrollLock")->text().isEmpty());
    frame.close();
}

TEST_F(FrameCommandsTest, PrintCommandsAreHiddenUntilTheMenuIsExpandedAndAChosenOneStays)
{
    COrvoApp app;
    {
        CMainFrame frame(app);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QAction* pPrint = Action(frame, "ID_FILE_PRINT");
        QAction* pPreview = Action(frame, "ID_FILE_PRINT_PREVIEW");
        ASSERT_TRUE(pPrint && pPreview);
        EXPECT_EQ(CommandOf(pPrint), 57607);
        EXPECT_EQ(CommandOf(pPreview), 57609);
        EXPECT_EQ(CommandOf(Action(frame, "ID_FILE_PRINT_DIRECT")), 57608);

        // A click on the expander shows both and keeps the menu open.
        QMenu* pMenu = OpenFileMenu(frame);
        QAction* pExpander = frame.GetCommandBars()->GetExpander(pMenu);
        ASSERT_NE(pExpander, nullptr);
        EXPECT_FALSE(pPrint->isVisible());
        EXPECT_FALSE(pPreview->isVisible());
        EXPECT_TRUE(Shows(pMenu, pExpander));
        QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pExpander).center());
        EXPECT_TRUE(pMenu->isVisible());
        EXPECT_TRUE(Shows(pMenu, pPrint));
        EXPECT_TRUE(Shows(pMenu, pPreview));
        EXPECT_FALSE(pExpander->isVisible());
        pMenu->close();

        // Opened again, the menu hides them again; resting on the expander shows them.
        pMenu = OpenFileMenu(frame);
        EXPECT_FALSE(pPrint->isVisible());
        QTest::mouseMove(pMenu, pMenu->actionGeometry(pExpander).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return Shows(pMenu, pPreview); }, c_nWaitMs));
        // The preview is chosen (without a map view it has nothing to show).
        pPreview->trigger();
        pMenu->close();
        frame.close();
    }
    // The choice survives the restart in "CommandBars": the preview shows at once, print
    // still waits for the expander.
    EXPECT_FALSE(ProfileValue("CommandBars/Options").isEmpty());
    {
        CMainFrame frame(app);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QMenu* pMenu = OpenFileMenu(frame);
        EXPECT_TRUE(Shows(pMenu, Action(frame, "ID_FILE_PRINT_PREVIEW")));
        EXPECT_FALSE(Action(frame, "ID_FILE_PRINT")->isVisible());
        EXPECT_TRUE(Shows(pMenu, frame.GetCommandBars()->GetExpander(pMenu)));
        pMenu->close();
        frame.close();
    }
    // A damaged value is logged and the menus start as built.
    ASSERT_TRUE(EditIniFile(GetAppProfileFileName(), [](QSettings& s) { s.setValue(QStringLiteral("CommandBars/Options"), QByteArray("OCB1\x01\xff")); }));
    {
        CMainFrame frame(app);
        EXPECT_TRUE(frame.GetCommandBars()->m_usedCommands.isEmpty());
        EXPECT_TRUE(Log().contains(QStringLiteral("The saved command bars are damaged")));
    }
}

TEST(CommandBarsState, RoundTripAndRefusals)
{
    CCommandBars bars;
    bars.m_usedCommands = {int(ECommand::FilePrintPreview), int(ECommand::ThemeDefault), -5};
    bars.m_bAlwaysShowFullMenus = true;
    const QByteArray state = bars.SaveState();
    CCommandBars back;
    ASSERT_TRUE(back.LoadState(state));
    EXPECT_EQ(back.m_usedCommands, bars.m_usedCommands);
    EXPECT_TRUE(back.m_bAlwaysShowFullMenus);

    const struct
    {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"empty", QByteArray()},
        {"other magic", "OLY1" + state.mid(4)},
        {"cut in the header", state.left(7)},
        {"one id short", state.left(state.size() - 4)},
        {"a byte too many", state + 'x'},
        {"switch not 0 or 1", state.left(4) + '\x02' + state.mid(5)},
        {"count past the limit", QByteArray("OCB1\x00\xff\xff\xff\x7f", 9)},
    };
    for (const auto& b : bad)
    {
        CCommandBars kept;
        kept.m_usedCommands = {1};
        EXPECT_FALSE(kept.LoadState(b.bytes)) << b.name;
        EXPECT_EQ(kept.m_usedCommands, QSet<int>{1}) << b.name;
        EXPECT_FALSE(kept.m_bAlwaysShowFullMenus) << b.name;
    }
}

// A last view from the settings file out of the 32-bit range: the map starts on the whole map.
TEST_F(FrameCommandsTest, AnOutOfRangeLastViewStartsOnTheWholeMap)
{
    COrvoApp app;
    ASSERT_TRUE(OpenArea(app));
    const CMapRect oldView = theSettings.m_rcLastView;
    theSettings.m_rcLastView = CMapRect{0, INT32_MAX, 80000, 80000};
    {
        CMainFrame frame(app, {}, MapViews(app));
        COrvoView* pView = ShowMapFrame(app, frame);
        ASSERT_NE(pView, nullptr);
        const CMapRect map = app.GetVectorMap()->m_rcMap;
        const CMapRect view = pView->GetController().GetViewRect();
        // The whole map fits the view, and the view is not much larger on both axes.
        EXPECT_TRUE(view.x <= map.x && view.y <= map.y && int64_t(view.x) + view.width >= int64_t(map.x) + map.width &&
                    int64_t(view.y) + view.height >= int64_t(map.y) + map.height);
        EXPECT_TRUE(view.width < map.width * 2 || view.height < map.height * 2);
        frame.close();
    }
    theSettings.m_rcLastView = oldView;
    app.ExitInstance();
    SetApp(nullptr);
}

// The map printed through the frame's commands: direct print into a PDF file, the preview, and
// the view's bitmap before and after (the screen keeps its colours).
TEST_F(FrameCommandsTest, DirectPrintAndPreviewOfTheMap)
{
    COrvoApp app;
    ASSERT_TRUE(OpenArea(app));
    const int32_t oldGray = theSettings.m_values.print.bPrintGray;
    const CMapRect oldView = theSettings.m_rcLastView;
    theSettings.m_values.print.bPrintGray = 1;
    theSettings.m_rcLastView = CMapRect{3 << 17, 3 << 17, 1 << 17, 1 << 17};  // a district of the synthetic city
    {
        CMainFrame frame(app, {}, MapViews(app));
        COrvoView* pView = ShowMapFrame(app, frame);
        ASSERT_NE(pView, nullptr);
        CMapController& ctl = pView->GetController();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl.NeedsRender() && !ctl.GetFrame().isNull(); }, c_nWaitMs));
        const QString pdf = Path(QStringLiteral("map.pdf"));
        pView->m_fnSetUpPrinter = [&pdf](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(QPageSize::A4));
            printer.setFullPage(true);
        };
        QImage before;
        ASSERT_TRUE(pView->RenderToBitmap(before));
        ASSERT_EQ(before.size(), pView->size());
        EXPECT_EQ(DiffImages(before, ctl.GetFrame().convertToFormat(before.format())).nDiffering, 0);
        const QRgb background = QColor::fromRgba(CMapController::c_clrBackground).rgb();
        int64_t nInk = 0;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                nInk += before.pixel(x, y) != background;
        ASSERT_GT(nInk, before.width() * before.height() / 50) << nInk;

        // Direct print: no dialog, one A4 page.
        bool bDialog = false;
        pView->m_fnPrintDialog = [&bDialog](QPrinter&) { return bDialog = true; };
        Action(frame, "ID_FILE_PRINT_DIRECT")->trigger();
        EXPECT_FALSE(bDialog);
        const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf}).value_or(QString());
        ASSERT_FALSE(info.isEmpty()) << "pdfinfo failed on " << pdf.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("\\nPages: +1\\n")))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size: +595(\\.\\d+)? x 84[12](\\.\\d+)? pts")))) << info.toStdString();

        // The page at the view's own resolution: the grey frame, centred. Probes where the
        // grey frame is even around a pixel find that grey on the page; the margins stay white.
        const int nDpiX = pView->logicalDpiX(), nDpiY = pView->logicalDpiY();
        const QString png = Path(QStringLiteral("page"));
        ASSERT_TRUE(RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-rx"), QString::number(nDpiX), QStringLiteral("-ry"),
                                                          QString::number(nDpiY), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                                                          pdf, png})
                        .has_value());
        const QImage page(png + QStringLiteral(".png"));
        ASSERT_FALSE(page.isNull());
        const QImage grey = ctl.RenderWholeFrame(true);
        ASSERT_EQ(grey.size(), before.size());
        const QPoint offset((page.width() - grey.width()) / 2, (page.height() - grey.height()) / 2);
        int nProbes = 0, nMatching = 0, nGreyPage = 0;
        for (int y = 2; y < grey.height() - 2; y += 7)
            for (int x = 2; x < grey.width() - 2; x += 7)
            {
                const QRgb c = grey.pixel(x, y);
                bool bEven = true;
                for (int dy = -2; dy <= 2 && bEven; ++dy)
                    for (int dx = -2; dx <= 2 && bEven; ++dx)
                        bEven = grey.pixel(x + dx, y + dy) == c;
                if (!bEven)
                    continue;
                const QRgb p = page.pixel(offset + QPoint(x, y));
                ++nProbes;
                nMatching += std::abs(qGray(p) - qGray(c)) <= 12;
                nGreyPage += std::abs(qRed(p) - qGreen(p)) <= 3 && std::abs(qGreen(p) - qBlue(p)) <= 3;
            }
        ASSERT_GT(nProbes, 100);
        EXPECT_GE(nMatching, nProbes * 95 / 100) << nMatching << " of " << nProbes;
        EXPECT_EQ(nGreyPage, nProbes);
        for (const QPoint& pt : {QPoint(5, 5), QPoint(page.width() - 5, page.height() - 5), QPoint(page.width() / 2, 20)})
            EXPECT_EQ(page.pixel(pt) | 0xFF000000u, 0xFFFFFFFFu) << pt.x() << "," << pt.y();

        // The screen keeps its colours: the bitmap after the print is the one before.
        EXPECT_EQ(app.GetVectorMap()->m_nColorScheme, 0);
        QImage after;
        ASSERT_TRUE(pView->RenderToBitmap(after));
        const CImageDiff diff = DiffImages(before, after);
        EXPECT_EQ(diff.nDiffering, 0) << diff.nMaxChannel;

        // The preview opens on the map: one page, drawn by the view.
        ASSERT_FALSE(IsReportLayout());
        int nPages = -1;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* pDlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            auto* pPreview = pDlg ? pDlg->findChild<QPrintPreviewWidget*>() : nullptr;
            if (!pPreview || pPreview->pageCount() < 1)
                return;
            nPages = pPreview->pageCount();
            pDlg->reject();
        });
        poll.start();
        Action(frame, "ID_FILE_PRINT_PREVIEW")->trigger();
        poll.stop();
        EXPECT_EQ(nPages, 1);
        EXPECT_EQ(app.GetVectorMap()->m_nColorScheme, 0);
        frame.close();
    }
    theSettings.m_values.print.bPrintGray = oldGray;
    theSettings.m_rcLastView = oldView;
    app.ExitInstance();
    SetApp(nullptr);
}
