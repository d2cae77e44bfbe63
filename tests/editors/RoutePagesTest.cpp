// The route page and the route selection page: the routing answer and address on their own, and
// the pages in the running program (the demo city) under a real X server, the mouse from the X
// server (XTest), the routing server a loopback fake (tests/fakes/fake_routing.py).

#include "core/GeoMapping.h"
#include "core/Log.h"
#include "dialogs/RoutePtsPg.h"
#include "dialogs/RouteSelPg.h"
#include "service/WebMethod.h"
#include "shell/GlobalObjects.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "support/DialogScript.h"
#include "support/FakeStart.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"
#include "ui/TreeCursor.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "support/XInput.h"

#include <clocale>
#include <cmath>
#include <functional>

namespace {

// ---- the answer and the address ---------------------------------------------------------------

TEST(RouteAnswer, OkAnswersGiveThePointsAndEverythingElseFails)
{
    // An empty reason is contained in every string, so the good row makes no claim about the error
    // text; a refused row names a fragment that the message must hold.
    struct Case
    {
        const char* body;
        int nPoints;          // -1: refused
        const char* reason;   // a part of the refusal's text
    };
    const Case cases[] = {
        {R"({"code":"Ok","routes":[{"geometry":{"coordinates":[[37,55],[37.5,55.75],[38.25,56.125]]}}]})", 3, ""},
        {R"({"code":"NoRoute","message":"Impossible route between points"})", -1, "Impossible route"},
        {R"({"code":"Ok","routes":[]})", -1, "no route"},
        {R"({"code":"Ok"})", -1, "no route"},
        {R"({"code":"Ok","routes":[{"geometry":{"coordinates":[]}}]})", -1, "no coordinates"},
        {R"({"code":"Ok","routes":[{"geometry":{}}]})", -1, "JSON"},
        {R"({"code":"Ok","routes":[{"geometry":{"coordinates":[[37.5],[37.6,55.8]]}}]})", -1, "pair"},
        {R"({"code":"Ok","routes":[{"geometry":{"coordinates":[["37.5","55.7"]]}}]})", -1, "pair"},
        {R"({"code":"Ok","routes":[{"geometry":{"coordinates":"none"}}]})", -1, "no coordinates"},
        {R"({"code":"Ok","routes":[{"geometry":{"coordinates":[[37.5,55.7],[37.6,55.8]]}}])", -1, "JSON"},
        {R"(<html>502 Bad Gateway</html>)", -1, "JSON"},
        {R"([1,2])", -1, "not an object"},
        {R"({"code":1})", -1, "1"},
        {"", -1, "JSON"},
    };
    for (const Case& c : cases)
    {
        // The list starts with one stray point so that leftovers show up: a good answer must give
        // 3 points and not 4, and a refusal must leave 0, which is what max(-1, 0) expects.
        std::vector<CF2DPointF> aPoints{{1, 2}};
        QString strError;
        const bool bOk = ReadOsrmAnswer(QByteArray(c.body), aPoints, strError);
        EXPECT_EQ(bOk, c.nPoints >= 0) << c.body;
        EXPECT_EQ(int(aPoints.size()), std::max(c.nPoints, 0)) << c.body;
        EXPECT_TRUE(strError.contains(QString::fromUtf8(c.reason))) << c.body << ": " << strError.toStdString();
    }
    // The first row is read again for its values. 37, 55.75 and 38.25 have exact float forms, so
    // plain equality holds, and the whole number 37 shows that integer JSON numbers are taken as
    // well.
    std::vector<CF2DPointF> aPoints;
    QString strError;
    ASSERT_TRUE(ReadOsrmAnswer(QByteArray(cases[0].body), aPoints, strError));
    EXPECT_EQ(aPoints[0].x, 37.0f);
    EXPECT_EQ(aPoints[1].y, 55.75f);
    EXPECT_EQ(aPoints[2].x, 38.25f);
}

TEST(RouteAnswer, AddressHasSixDecimalsWithPointsWhateverTheLocale)
{
    // A null locale only asks for the current name. The text is copied into a std::string because
    // the next setlocale call may overwrite the buffer it points to.
    const std::string old = setlocale(LC_NUMERIC, nullptr);
    // Russian number formatting writes a decimal comma, which would clash with the comma between
    // longitude and latitude. The result is kept and checked later, since without this locale the
    // test would prove little.
    const bool bRussian = setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
    const QLocale oldLocale;
    // Qt formats with its own default locale and the C functions with LC_NUMERIC, so both are
    // switched; changing one alone would leave the other way of formatting untested.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QString url = MakeOsrmRouteUrl(QStringLiteral("127.0.0.1:5000"), {{37.5f, 55.75f}, {-0.125f, 51.5f}});
    // Both locales are process-wide, so they are put back before the expectations and the tests
    // that follow run under the old ones.
    QLocale::setDefault(oldLocale);
    setlocale(LC_NUMERIC, old.c_str());
    EXPECT_TRUE(bRussian) << "the setup makes ru_RU.UTF-8 available";
    EXPECT_EQ(url, QStringLiteral("http://127.0.0.1:5000/route/v1/car/37.500000,55.750000;-0.125000,51.500000"
                                  "?overview=full&geometries=geojson&steps=true"));
    // An address that already has a scheme gets no second one, and its closing slash stays in
    // front of the path's own. The cut at 45 characters ends right after the first digit of the
    // first latitude.
    EXPECT_EQ(MakeOsrmRouteUrl(QStringLiteral("https://osrm.example/"), {{1, 2}, {3, 4}}).left(45),
              QStringLiteral("https://osrm.example//route/v1/car/1.000000,2"));
}

// ---- the fake routing server ------------------------------------------------------------------

class CFakeRouting
{
public:
    // Starts the helper process and takes its port from the JSON line it prints first. A line that
    // cannot be parsed or has no port gives 0, so every such failure comes back as false.
    bool Start()
    {
        m_process.setProgram(QStringLiteral("python3"));
        // The -B switch stops Python from writing bytecode files beside the script.
        m_process.setArguments({QStringLiteral("-B"), QStringLiteral(ORVO_FAKES_DIR "/fake_routing.py")});
        // The fake's error output goes straight to the test's own, which leaves standard output to
        // the JSON lines that are parsed here.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_nPort = QJsonDocument::fromJson(WaitForFakeLine(m_process)).object().value(QStringLiteral("port")).toInt();
        return m_nPort > 0;
    }
    // Closes the fake's input and gives it 10 seconds to end by itself before killing it, so that
    // the child does not outlive the test. If it was not started or has already ended, there is
    // nothing to do.
    ~CFakeRouting()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
        {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_nPort); }
    int Port() const { return m_nPort; }

    // Sends one command and reads one reply, each a JSON object on its own line; the compact form
    // holds no line breaks, so the added one marks the end. The reply has to be read even when the
    // caller ignores it, or the next command would receive it in place of its own.
    QJsonObject Command(const QJsonObject& cmd)
    {
        m_process.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten(10000);
        return ReadLine();
    }
    // The reply is dropped, but Command has waited for it, so the fake has handled the new answer
    // before a page is told to ask for a route.
    void AnswerRoute(const QJsonArray& coordinates)
    {
        Command({{"op", "answer"}, {"mode", "ok"}, {"coordinates", coordinates}});
    }
    void AnswerRaw(const QString& body) { Command({{"op", "answer"}, {"mode", "raw"}, {"body", body}}); }
    QJsonArray Requests() { return Command({{"op", "requests"}}).value(QStringLiteral("requests")).toArray(); }

private:
    // One wake-up may bring only part of a line, hence the loop until a whole line is there or 30
    // seconds have passed. After a timeout the parse fails and the caller gets an empty object.
    QJsonObject ReadLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 30000)
            m_process.waitForReadyRead(1000);
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QProcess m_process;
    int m_nPort = 0;
};

// ---- the running program under X ---------------------------------------------------------------

constexpr int c_nWaitMs = 60000;

// Keeps the event loop running while it polls the condition, so that X events and network replies
// are handled during the wait. It returns as soon as the condition holds; the time is only an
// upper bound.
bool WaitFor(const std::function<bool()>& fn, int nMs = c_nWaitMs)
{
    return QTest::qWaitFor(fn, nMs);
}

// Mouse moves that reached the program.
class CMoveLog : public QObject
{
public:
    // Installed on the application, so it sees each event before its receiver does. Qt hands a
    // move to the native window object as well as to a widget; only the widget's counts, and
    // returning false lets the event go on to it.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::MouseMove && pWatched->isWidgetType())
            ptLast = static_cast<QMouseEvent*>(pEvent)->globalPosition().toPoint();
        return false;
    }
    QPoint ptLast{-1, -1};  // where the last move that reached a widget ended
};


// A point of the item's row whose hit test gives flag (label or check box), in the viewport.
QPoint HitPoint(CTreeCtrlEx* pTree, QTreeWidgetItem* pItem, unsigned flag)
{
    const QRect rc = pTree->visualItemRect(pItem);
    // Walks along the middle of the row from the left and stops at the first pixel where both the
    // item and the wanted part match. If that part starts at x = 40, the answer is 43, or 40
    // itself when 43 is already outside it; (-1, -1) means the part was not found.
    for (int x = 0; x < pTree->viewport()->width(); ++x)
    {
        unsigned flags = 0;
        const QPoint pt(x, rc.center().y());
        if (pTree->HitTest(pt, &flags).GetItem() == pItem && (flags & flag))
        {
            // A few pixels into the area, so that rounding cannot miss it.
            unsigned next = 0;
            const QPoint in(x + 3, pt.y());
            if (pTree->HitTest(in, &next).GetItem() == pItem && (next & flag))
                return in;
            return pt;
        }
    }
    return QPoint(-1, -1);
}

// The file is opened anew on each call, so entries written since the last call are seen. A log
// that cannot be opened reads as empty text.
QString ReadLog()
{
    QFile file(g_strLogFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Runs the whole program on a small demo workspace in a temporary directory. A test first hands
// m_script a handler, then opens a sheet, whose call blocks until the sheet closes; the handler
// drives the sheet meanwhile, and the database is checked after the call returns. An ASSERT inside
// a handler leaves only the handler, not the test.
class RoutePagesOnX : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_editors");
        // The platform name is known only once the application object exists, hence the order. A
        // skip here still runs TearDown, which therefore has to cope with members that were not
        // set yet.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pMouse = std::make_unique<CXInput>();
        if (!m_pMouse->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
        ASSERT_TRUE(m_fake.Start());
        // The address has to be in the environment before the program's objects are created below,
        // because the tests later take the routing server from the program's settings.
        qputenv("ORVO_ROUTING_SERVER", m_fake.Address().toUtf8());
        // Remembered only once the skips are behind; while it is empty, TearDown leaves the
        // current directory alone.
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(Dir());
        QString strError;
        ASSERT_TRUE(WriteDemoWorkspace(Dir(), DemoWorkspaceParams::Small(), &strError)) << strError.toStdString();
        // The settings file is written and flushed to disk before the program starts, since the
        // program reads it through an object of its own. The demo server is pointed at a loopback
        // port so that the run does not depend on an outside host.
        QSettings settings(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(c_szDemoServerKey), QStringLiteral("127.0.0.1:9"));
        settings.sync();
        m_pGlobals = std::make_unique<CGlobalObjects>(Dir());
        ASSERT_TRUE(m_pGlobals->App().InitInstance({}));
        m_pFrame = m_pGlobals->App().GetMainWnd();
        ASSERT_TRUE(m_pFrame);
        // Pointer events from the X server reach a window only after it is on the screen, so the
        // tests must not begin earlier.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame));
        m_pDb = m_pGlobals->App().GetGpsDb();
        ASSERT_TRUE(m_pDb);
        // A direct connection: the engine's own session points at nothing.
        m_pDb->SetInetSession(CWebSession());
        qApp->installEventFilter(&m_moves);
    }
    // Undoes SetUp in reverse: the event filter goes first, the main window is deleted before
    // ExitInstance, and the globals go last. The current directory is restored before the base
    // class cleans up the temporary one, so the process is not left standing in it.
    void TearDown() override
    {
        qApp->removeEventFilter(&m_moves);
        if (m_pGlobals)
        {
            COrvoApp& app = m_pGlobals->App();
            delete app.GetMainWnd();
            app.ExitInstance();
            m_pGlobals.reset();
        }
        qunsetenv("ORVO_ROUTING_SERVER");
        if (!m_oldCurrent.isEmpty())
            QDir::setCurrent(m_oldCurrent);
        TempDirTest::TearDown();
    }

    // Moves the pointer and waits until the program has seen it there (so that whatever was
    // sent before has been handled too).
    bool MoveAndSee(QPoint global)
    {
        // A move onto the pointer's own place makes no event.
        if ((QCursor::pos() == global || m_moves.ptLast == global) && !MoveAndSee(global + QPoint(1, 0)))
            return false;
        // If the pointer already stood at (100, 50), the recursive call above has taken it to
        // (101, 50), so this step back is a real move and produces an event to wait for.
        m_pMouse->MoveTo(global);
        return WaitFor([&] { return m_moves.ptLast == global; });
    }
    // A left click at a point of a widget, handled when this returns (the pointer's next move
    // has arrived behind it).
    bool Click(QWidget* pWidget, QPoint pt)
    {
        const QPoint global = pWidget->mapToGlobal(pt);
        if (!MoveAndSee(global))
            return false;
        m_pMouse->Click();
        // The extra move goes one pixel down because it must differ from the click's own place. X
        // delivers events in order, so once this move is seen, the press and the release before it
        // have been handled.
        return MoveAndSee(global + QPoint(0, 1));
    }
    bool Click(QWidget* pWidget) { return Click(pWidget, pWidget->rect().center()); }
    // A click whose handling runs its own loop (the routing request): only sent.
    bool ClickOnly(QWidget* pWidget)
    {
        if (!MoveAndSee(pWidget->mapToGlobal(pWidget->rect().center())))
            return false;
        m_pMouse->Click();
        return true;
    }
    // By default the label is hit, which selects the row; with TVHT_ONITEMSTATEICON the click
    // lands on the check box. An item without such a point gives false and no click is sent.
    bool ClickTree(CTreeCtrlEx* pTree, QTreeWidgetItem* pItem, unsigned flag = TVHT_ONITEMLABEL)
    {
        const QPoint pt = HitPoint(pTree, pItem, flag);
        return pt.x() >= 0 && Click(pTree->viewport(), pt);
    }
    // The row is scrolled into view first; the rectangle of a hidden row lies outside the
    // viewport, and a click there would hit something else.
    bool ClickRow(QTableWidget* pList, int nRow)
    {
        pList->scrollToItem(pList->item(nRow, 0));
        return Click(pList->viewport(), pList->visualItemRect(pList->item(nRow, 0)).center());
    }
    // Finds a child by type and object name. A missing one is reported with its name as a failure,
    // but the test goes on and the caller receives null.
    template <class T>
    static T* Child(const QWidget* pParent, const char* pszName)
    {
        T* p = pParent->findChild<T*>(QLatin1String(pszName));
        EXPECT_NE(p, nullptr) << pszName;
        return p;
    }
    // The route page's controls.
    static QTableWidget* List(const CRoutePtsPg& page) { return Child<QTableWidget>(&page, "list"); }
    static QLineEdit* NameEdit(const CRoutePtsPg& page) { return Child<QLineEdit>(&page, "name"); }
    static QLabel* LengthLabel(const CRoutePtsPg& page) { return Child<QLabel>(&page, "length"); }
    static QPushButton* Button(const QWidget& page, const char* pszName) { return Child<QPushButton>(&page, pszName); }
    // The search asks for the Qt base class and the cast narrows the result, which relies on the
    // widget named "tree" being a CTreeCtrlEx on both pages.
    static CTreeCtrlEx* Tree(const QWidget& page)
    {
        return static_cast<CTreeCtrlEx*>(Child<QTreeWidget>(&page, "tree"));
    }
    QStringList ListNames(const CRoutePtsPg& page) const
    {
        QStringList names;
        for (int r = 0; r < List(page)->rowCount(); ++r)
            names << List(page)->item(r, 0)->text();
        return names;
    }
    // The routing server the program's settings give its route sheets.
    QString RoutingServer() const { return m_pGlobals->App().GetSettings().strRoutingServer; }
    // Presses "Построить маршрут" and waits until the request is over.
    bool Build(CRoutePtsPg& page, int nBoxesBefore)
    {
            // The label may still show the length of an earlier route. It is emptied first, so
            // that any text found there later belongs to this request.
            LengthLabel(page)->setText(QString());
        if (!ClickOnly(Button(page, "build")))
            return false;
        // A request ends either with a new message box or with a length in the label. nBoxesBefore
        // is the count before the click: with 0, the first box ends the wait, so callers clear old
        // boxes or know there are none.
        return WaitFor([&] {
            return m_script.Boxes().size() > nBoxesBefore || !LengthLabel(page)->text().isEmpty();
        });
    }

    CFakeRouting m_fake;
    std::unique_ptr<CXInput> m_pMouse;
    std::unique_ptr<CGlobalObjects> m_pGlobals;
    // The guarded pointer turns null by itself when TearDown deletes the window.
    QPointer<CMainFrame> m_pFrame;
    CGpsDb* m_pDb = nullptr;
    CMoveLog m_moves;
    CDialogScript m_script;
    QString m_oldCurrent;
};

namespace {

// The UTM coordinates of cs2cs (PROJ) for longitude, latitude pairs, in the zone of the first.
std::vector<QPointF> Cs2csUtm(const std::vector<CF2DPointF>& aGeo)
{
    // Zones are 6 degrees wide and counted from 180 degrees west: for longitude 37, (37 + 180) / 6
    // is 36.17, rounded down to 36, and one more gives zone 37. That zone reaches from 36 to 42
    // degrees, so the test's other points lie in it too.
    const int nZone = int(std::floor((aGeo.front().x + 180.0) / 6.0)) + 1;
    QProcess cs2cs;
    cs2cs.start(QStringLiteral("cs2cs"), {QStringLiteral("-f"), QStringLiteral("%.3f"), QStringLiteral("+proj=longlat"),
                                          QStringLiteral("+datum=WGS84"), QStringLiteral("+to"),
                                          QStringLiteral("+proj=utm"), QStringLiteral("+zone=%1").arg(nZone),
                                          QStringLiteral("+datum=WGS84")});
    // An empty result tells the caller that the tool could not be started; the size check there
    // turns it into a failure.
    if (!cs2cs.waitForStarted(30000))
        return {};
    for (const CF2DPointF& pt : aGeo)
        cs2cs.write(QString::asprintf("%.9f %.9f\n", double(pt.x), double(pt.y)).toLatin1());
    // Closing the input is what lets cs2cs reach its end and exit; otherwise the wait below would
    // run into its timeout.
    cs2cs.closeWriteChannel();
    cs2cs.waitForFinished(30000);
    std::vector<QPointF> out;
    for (const QByteArray& line : cs2cs.readAllStandardOutput().split('\n'))
    {
        // The tool separates its columns with tabs and blanks, which simplified() reduces to
        // single spaces. The empty piece after the last line break has fewer than two parts and is
        // skipped, as is a height column after the first two.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2)
            out.emplace_back(parts[0].toDouble(), parts[1].toDouble());
    }
    return out;
}

}  // namespace

TEST_F(RoutePagesOnX, NewRoutePointsPickedWithTheMouseAndBuilt)
{
    // Integer and real numbers in the answer.
    const QJsonArray coords = {QJsonArray{37, 55}, QJsonArray{37.5, 55.75}, QJsonArray{38.25, 56.125}};
    m_fake.AnswerRoute(coords);
    std::unique_ptr<CGpsRoute> pNew;
    CRoutePtsPg* pPage = nullptr;
    QString strBuilt;
    // The handler is registered before the sheet is opened, because RunRouteSheet does not return
    // until the sheet has been closed.
    m_script.OnOpen([&](QDialog* pDlg) {
        auto* pSheet = static_cast<CPropertySheet*>(pDlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pSheet));
        EXPECT_EQ(pSheet->windowTitle(), QStringLiteral("Новый маршрут"));
        auto& page = *static_cast<CRoutePtsPg*>(pSheet->GetPage(0));
        pPage = &page;
        EXPECT_TRUE(page.GetValues().bNewRoute);
        EXPECT_EQ(Child<QComboBox>(&page, "service")->currentText(), QStringLiteral("OSRM"));
        EXPECT_TRUE(LengthLabel(page)->text().isEmpty());

        // The tree: the root, the set, only its circle points (the two areas are left out).
        CTreeCtrlEx* pTree = Tree(page);
        ASSERT_EQ(pTree->topLevelItemCount(), 1);
        QTreeWidgetItem* pRoot = pTree->topLevelItem(0);
        EXPECT_EQ(pRoot->text(0), QStringLiteral("Все группы КТ"));
        ASSERT_EQ(pRoot->childCount(), 1);
        QTreeWidgetItem* pSet = pRoot->child(0);
        ASSERT_EQ(pSet->childCount(), 3);
        EXPECT_TRUE(pSet->isExpanded());
        QTreeWidgetItem* pBase = page.FindTreeItem(1);
        QTreeWidgetItem* pStore = page.FindTreeItem(2);
        QTreeWidgetItem* pFuel = page.FindTreeItem(3);
        ASSERT_TRUE(pBase && pStore && pFuel);
        EXPECT_EQ(page.FindTreeItem(4), nullptr);

        // ">>" on the root or on the set adds nothing.
        for (QTreeWidgetItem* pItem : {pRoot, pSet})
        {
            ASSERT_TRUE(ClickTree(pTree, pItem));
            ASSERT_TRUE(Click(Button(page, "add")));
            EXPECT_EQ(List(page)->rowCount(), 0);
        }
        EXPECT_TRUE(NameEdit(page)->text().isEmpty());

        ASSERT_TRUE(ClickTree(pTree, pBase));
        ASSERT_TRUE(Click(Button(page, "add")));
        EXPECT_EQ(ListNames(page), QStringList{QStringLiteral("База")});
        const CGpsCtrlPt* pBasePt = m_pDb->FindCtrlPt(1);
        EXPECT_EQ(List(page)->item(0, 1)->text(), QString::asprintf("%.5f", double(pBasePt->m_ptCentre.x)));
        EXPECT_EQ(List(page)->item(0, 2)->text(), QString::asprintf("%.5f", double(pBasePt->m_ptCentre.y)));
        EXPECT_EQ(NameEdit(page)->text(), QStringLiteral("База"));
        ASSERT_TRUE(Click(Button(page, "add")));  // already listed
        EXPECT_EQ(List(page)->rowCount(), 1);

        ASSERT_TRUE(ClickTree(pTree, pStore));
        ASSERT_TRUE(Click(Button(page, "add")));
        ASSERT_TRUE(ClickTree(pTree, pFuel));
        ASSERT_TRUE(Click(Button(page, "add")));
        EXPECT_EQ(ListNames(page), (QStringList{QStringLiteral("База"), QStringLiteral("Склад"), QStringLiteral("АЗС")}));
        // The automatic name takes only the first and the last point of the list, so the middle
        // one does not appear in it. With a single point above, the name was that point alone.
        EXPECT_EQ(NameEdit(page)->text(), QStringLiteral("База - АЗС"));

        // "Вверх" on the first row and "Вниз" on the last change nothing; a typed name is
        // replaced by the automatic one.
        NameEdit(page)->setText(QStringLiteral("Мой"));
        ASSERT_TRUE(ClickRow(List(page), 0));
        ASSERT_TRUE(Click(Button(page, "up")));
        EXPECT_EQ(ListNames(page).first(), QStringLiteral("База"));
        EXPECT_EQ(NameEdit(page)->text(), QStringLiteral("База - АЗС"));
        // The first row is still the current one after the press that changed nothing, so this
        // swaps it with the second.
        ASSERT_TRUE(Click(Button(page, "down")));
        EXPECT_EQ(ListNames(page), (QStringList{QStringLiteral("Склад"), QStringLiteral("База"), QStringLiteral("АЗС")}));
        EXPECT_EQ(List(page)->currentRow(), 1);  // the selection moved with the row
        // The coordinates have to travel with the name; a swap of the first column alone would
        // pass the check of the names.
        EXPECT_EQ(List(page)->item(1, 1)->text(), QString::asprintf("%.5f", double(pBasePt->m_ptCentre.x)));
        ASSERT_TRUE(ClickRow(List(page), 2));
        ASSERT_TRUE(Click(Button(page, "down")));
        EXPECT_EQ(ListNames(page).last(), QStringLiteral("АЗС"));
        // The last row is still current, so it is the one removed, and the automatic name must
        // then end with the new last point.
        ASSERT_TRUE(Click(Button(page, "remove")));
        EXPECT_EQ(ListNames(page), (QStringList{QStringLiteral("Склад"), QStringLiteral("База")}));
        EXPECT_EQ(NameEdit(page)->text(), QStringLiteral("Склад - База"));
        ASSERT_TRUE(ClickRow(List(page), 1));
        ASSERT_TRUE(Click(Button(page, "up")));
        EXPECT_EQ(NameEdit(page)->text(), QStringLiteral("База - Склад"));

        ASSERT_TRUE(Build(page, 0));
        EXPECT_TRUE(m_script.Boxes().isEmpty()) << m_script.Boxes().join(u'|').toStdString();
        // The text is copied now, since it is compared only after the sheet is closed, with the
        // length stored in the finished route.
        strBuilt = LengthLabel(page)->text();
        pSheet->PressButton(PSBTN_OK);
    });
    // Id 0 asks for a new route, which is handed back through pNew; the tests of an existing route
    // pass its id and no such pointer.
    ASSERT_EQ(RunRouteSheet(m_pDb, RoutingServer(), 0, m_pFrame, &pNew), IDOK);
    ASSERT_TRUE(pNew);
    EXPECT_EQ(pNew->m_strName, QStringLiteral("База - Склад"));
    EXPECT_EQ(pNew->m_aControlIds, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(pNew->m_nAutoName, 1);

    // The request: the points in list order, six decimals, and the query.
    const QJsonArray requests = m_fake.Requests();
    // Exactly one request also shows that picking, moving and removing points did not contact the
    // server.
    ASSERT_EQ(requests.size(), 1);
    const CGpsCtrlPt* a = m_pDb->FindCtrlPt(1);
    const CGpsCtrlPt* b = m_pDb->FindCtrlPt(2);
    EXPECT_EQ(requests[0].toObject().value("path").toString(),
              QString::asprintf("/route/v1/car/%.6f,%.6f;%.6f,%.6f", double(a->m_ptCentre.x), double(a->m_ptCentre.y),
                                double(b->m_ptCentre.x), double(b->m_ptCentre.y)));
    EXPECT_EQ(requests[0].toObject().value("query").toString(),
              QStringLiteral("overview=full&geometries=geojson&steps=true"));
    EXPECT_FALSE(requests[0].toObject().value("via_proxy").toBool());

    // Three polylines: degrees, map points of the georeference, UTM points as PROJ has them.
    ASSERT_EQ(pNew->GetPoints().size(), 3u);
    ASSERT_EQ(pNew->GetMapPoints().size(), 3u);
    ASSERT_EQ(pNew->GetUtmPoints().size(), 3u);
    // These are the answer's numbers as floats. All six have exact float forms, so the degrees can
    // be compared for equality below.
    const std::vector<CF2DPointF> geo = {{37.0f, 55.0f}, {37.5f, 55.75f}, {38.25f, 56.125f}};
    const std::vector<QPointF> utm = Cs2csUtm(geo);
    ASSERT_EQ(utm.size(), 3u) << "cs2cs (proj-bin) is installed by the setup";
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(pNew->GetPoints()[i].x, geo[i].x);
        EXPECT_EQ(pNew->GetPoints()[i].y, geo[i].y);
        EXPECT_EQ(pNew->GetMapPoints()[i], m_pDb->GetGeoMapping()->GeoToMap(geo[i].x, geo[i].y));
        // The points are floats, and above 4,194,304 a float moves in steps of 0.5. A northing at
        // these latitudes is more than six million metres, so it cannot match PROJ to the
        // millimetre, and one metre is allowed.
        EXPECT_NEAR(pNew->GetUtmPoints()[i].x, utm[i].x(), 1.0) << i;
        EXPECT_NEAR(pNew->GetUtmPoints()[i].y, utm[i].y(), 1.0) << i;
    }
    // The expected length is the sum of the straight pieces between neighbouring UTM points, here
    // two. It is computed from PROJ's values and not from the route's own, so both the conversion
    // and the sum are tested.
    const double dLength = std::hypot(utm[1].x() - utm[0].x(), utm[1].y() - utm[0].y()) +
                            std::hypot(utm[2].x() - utm[1].x(), utm[2].y() - utm[1].y());
    EXPECT_NEAR(pNew->m_dLength, dLength, 5.0);
    EXPECT_EQ(strBuilt, QString::asprintf("Маршрут построен. Длина маршрута %.1f км", pNew->m_dLength / 1000.0));
}

TEST_F(RoutePagesOnX, FailedRequestsAndCancelLeaveTheRouteUnchanged)
{
    CGpsRoute* pRoute = m_pDb->FindRoute(1);
    ASSERT_TRUE(pRoute);
    const QString strName = pRoute->m_strName;
    // These are copies and not references, so a change made to the route through the sheet would
    // show up in the comparison at the end.
    const std::vector<CF2DPointF> aPoints = pRoute->GetPoints();
    const std::vector<CF2DPointF> aUtm = pRoute->GetUtmPoints();
    const double dLength = pRoute->m_dLength;
    ASSERT_GT(aPoints.size(), 2u);
    // The sizes are compared first because std::equal takes its length from the first list only
    // and would read past the end of a shorter second one.
    const auto samePoints = [](const std::vector<CF2DPointF>& x, const std::vector<CF2DPointF>& y) {
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const CF2DPointF& p, const CF2DPointF& q) {
                   return p.x == q.x && p.y == q.y;
               });
    };
    const QString strFailed = QStringLiteral("Построить маршрут не удалось. Детали в лог-файле");

    m_script.OnOpen([&](QDialog* pDlg) {
        auto* pSheet = static_cast<CPropertySheet*>(pDlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pSheet));
        EXPECT_EQ(pSheet->windowTitle(), QStringLiteral("Маршрут"));
        auto& page = *static_cast<CRoutePtsPg*>(pSheet->GetPage(0));
        EXPECT_FALSE(page.GetValues().bNewRoute);
        EXPECT_EQ(NameEdit(page)->text(), strName);
        EXPECT_EQ(List(page)->rowCount(), 2);
        EXPECT_EQ(LengthLabel(page)->text(), QString::asprintf("Длина маршрута %.1f км", dLength / 1000.0));

        // The rows depend on their order, since each changes the fake or the page and leaves it so
        // for the next. The timeout set for the stall is raised again by the row after it, the
        // closed port is replaced by the fake's address in the last row, and the session dropped
        // there is restored after the loop.
        struct Case
        {
            const char* what;
            std::function<void()> arrange;
            const char* logged;
        };
        const Case cases[] = {
            {"NoRoute", [&] { m_fake.AnswerRaw(R"({"code":"NoRoute","message":"Impossible route between points"})"); },
             "Impossible route between points"},
            {"empty routes", [&] { m_fake.AnswerRaw(R"({"code":"Ok","routes":[],"waypoints":[]})"); }, "no route"},
            {"one number", [&] { m_fake.AnswerRaw(R"({"code":"Ok","routes":[{"geometry":{"coordinates":[[37.5,55.7],[37.6]]}}]})"); },
             "not a pair"},
            {"not JSON", [&] { m_fake.AnswerRaw(QStringLiteral("<html><body>502 Bad Gateway</body></html>")); },
             "can't parse JSON responce"},
            {"oversized", [&] { m_fake.Command({{"op", "answer"}, {"mode", "huge"}, {"size", 33 << 20}}); },
             "cannot store the data"},
            {"stall", [&] {
                 m_fake.Command({{"op", "answer"}, {"mode", "stall"}});
                 // With one second allowed, the silent server ends the request soon by timeout,
                 // well within the wait in Build.
                 page.SetStallTimeout(1000);
             }, ""},
            {"closed port", [&] {
                 // The longer limit also matters after the table: there a stalled request has to
                 // last until the Cancel button is clicked, and one second could end it first.
                 page.SetStallTimeout(30000);
                 page.SetServer(QStringLiteral("127.0.0.1:9"));
             }, "Cannop open URL http://127.0.0.1:9/route/v1/car/"},
            {"no session", [&] {
                 // The working address is back, so the missing session is the one thing left that
                 // can fail this request.
                 page.SetServer(m_fake.Address());
                 m_pDb->ResetInetSession();
             }, "no internet session"},
        };
        for (const Case& c : cases)
        {
            c.arrange();
            m_script.ClearBoxes();
            // The boxes were cleared just above, so 0 is the right count to start from in every
            // row.
            ASSERT_TRUE(Build(page, 0)) << c.what;
            EXPECT_EQ(m_script.Boxes(), QStringList{strFailed}) << c.what;
            EXPECT_TRUE(LengthLabel(page)->text().isEmpty()) << c.what;
            // The page's own values are checked while the sheet is open, so a failed request may
            // not even touch the working copy, let alone the stored route.
            EXPECT_TRUE(samePoints(page.GetValues().aGeoPoints, aPoints)) << c.what;
            EXPECT_EQ(page.GetValues().dLength, dLength) << c.what;
            EXPECT_TRUE(ReadLog().contains(QStringLiteral("CRoutePtsPg::gerOsrmRoute : "))) << c.what;
            // The text must match what the program writes, spelling included. The stall row has an
            // empty text, which any log contains, so only the check above says something about it.
            EXPECT_TRUE(ReadLog().contains(QString::fromUtf8(c.logged))) << c.what;
        }
        m_pDb->SetInetSession(CWebSession());
        m_script.ClearBoxes();

        // A stalled server: the sheet's OK takes no click meanwhile, the progress window's Cancel
        // ends the request; no box, nothing changed. The clicks are sent from a timer, since the
        // request's own loop runs until it ends.
        m_fake.Command({{"op", "answer"}, {"mode", "stall"}});
        // ClickOnly and the waits below keep events running, and so does the request's own loop,
        // so this timer gets its turn in either of them and can play the user.
        QTimer canceller;
        QPushButton* pOk = pSheet->GetButton(PSBTN_OK);
        ASSERT_TRUE(pOk);
        const QPoint ptOk = pOk->mapToGlobal(pOk->rect().center());
        QPoint ptCancel(-1, -1);
        int nStep = 0;  // 0 waiting for the window, 1 on OK, 2 on Cancel, 3 done
        bool bCancelClicked = false;
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            // Each tick does at most one step. The progress window is looked for by title among
            // the top-level windows and used only once it is exposed, since a click sent earlier
            // would miss it.
            if (nStep == 0)
            {
                for (QWidget* pTop : QApplication::topLevelWidgets())
                    if (pTop->isVisible() && pTop->windowTitle() == QStringLiteral("Построение маршрута") &&
                        pTop->windowHandle() && pTop->windowHandle()->isExposed())
                        for (QPushButton* p : pTop->findChildren<QPushButton*>())
                            if (p->text().trimmed() == QStringLiteral("Отмена"))
                                ptCancel = p->mapToGlobal(p->rect().center());
                if (ptCancel.x() >= 0)
                {
                    // The move and the click fall on different ticks: the click is sent only after
                    // QCursor::pos() shows that the pointer has arrived.
                    m_pMouse->MoveTo(ptOk);
                    nStep = 1;
                }
            }
            else if (nStep == 1 && QCursor::pos() == ptOk)
            {
                // This click on the sheet's OK must have no effect while the request runs; the
                // sheet still being visible later is the proof. The move to Cancel is queued
                // behind it, so the click still lands on OK.
                m_pMouse->Click();
                m_pMouse->MoveTo(ptCancel);
                nStep = 2;
            }
            else if (nStep == 2 && QCursor::pos() == ptCancel)
            {
                m_pMouse->Click();
                // Noted so that the test can tell a request ended by the button from one that
                // ended in another way before the click.
                bCancelClicked = true;
                nStep = 3;
            }
        });
        canceller.start(20);
        ASSERT_TRUE(ClickOnly(Button(page, "build")));
        ASSERT_TRUE(WaitFor([&] { return page.WasCancelled(); }));
        // The timer is stopped before the remaining steps, which move the same pointer.
        canceller.stop();
        // The sheet is in front again.
        EXPECT_TRUE(WaitFor([&] { return pSheet->isActiveWindow(); }));
        EXPECT_TRUE(bCancelClicked);
        EXPECT_TRUE(pSheet->isVisible());
        EXPECT_TRUE(m_script.Boxes().isEmpty());
        EXPECT_TRUE(samePoints(page.GetValues().aGeoPoints, aPoints));
        EXPECT_TRUE(ReadLog().contains(QStringLiteral("CRoutePtsPg::gerOsrmRoute : cancelled")));

        // A route built, then the sheet cancelled: the route keeps its own geometry.
        m_fake.AnswerRoute({QJsonArray{37.1, 55.1}, QJsonArray{37.2, 55.2}});
        // No boxes are expected since the last clearing, so the count starts from 0 again. The
        // page now holds two new points, and the checks after the sheet closes show that Cancel
        // kept them out of the route.
        ASSERT_TRUE(Build(page, 0));
        EXPECT_TRUE(m_script.Boxes().isEmpty()) << m_script.Boxes().join(u'|').toStdString();
        EXPECT_EQ(page.GetValues().aGeoPoints.size(), 2u);

        // Fewer than two points: neither a request nor OK.
        ASSERT_TRUE(ClickRow(List(page), 1));
        ASSERT_TRUE(Click(Button(page, "remove")));
        ASSERT_EQ(List(page)->rowCount(), 1);
        // A plain Click will do, because with one point the page is expected to refuse before any
        // request loop starts.
        ASSERT_TRUE(Click(Button(page, "build")));
        pSheet->PressButton(PSBTN_OK);
        // One box comes from the build button and the other from OK, which must also leave the
        // sheet open.
        EXPECT_EQ(m_script.Boxes(), (QStringList{QStringLiteral("Недостаточно контрольных точек маршрута"),
                                                 QStringLiteral("Недостаточно контрольных точек маршрута")}));
        EXPECT_TRUE(pSheet->isVisible());
        pSheet->PressButton(PSBTN_CANCEL);
    });
    EXPECT_EQ(RunRouteSheet(m_pDb, RoutingServer(), 1, m_pFrame, nullptr), IDCANCEL);
    // The same address means that the stored route object was neither replaced nor deleted while
    // the sheet was in use.
    ASSERT_EQ(m_pDb->FindRoute(1), pRoute);
    EXPECT_EQ(pRoute->m_strName, strName);
    EXPECT_EQ(pRoute->m_aControlIds, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(samePoints(pRoute->GetPoints(), aPoints));
    EXPECT_TRUE(samePoints(pRoute->GetUtmPoints(), aUtm));
    EXPECT_EQ(pRoute->m_dLength, dLength);
}

TEST_F(RoutePagesOnX, ExistingRouteChangedOnOkThroughTheProxy)
{
    CGpsRoute* pRoute = m_pDb->FindRoute(1);
    ASSERT_TRUE(pRoute);
    // A route saved with a control point deleted since: the id is not listed and OK drops it.
    pRoute->m_aControlIds = {1, 99, 2};
    m_fake.AnswerRoute({QJsonArray{37.1, 55.1}, QJsonArray{37.2, 55.2}});
    m_script.OnOpen([&](QDialog* pDlg) {
        auto* pSheet = static_cast<CPropertySheet*>(pDlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pSheet));
        auto& page = *static_cast<CRoutePtsPg*>(pSheet->GetPage(0));
        EXPECT_EQ(ListNames(page), (QStringList{QStringLiteral("База"), QStringLiteral("Склад")}));

        // Through the proxy: Basic credentials only when both user and password are set.
        CWebSession session;
        session.bUseProxy = true;
        session.strProxyAddress = QStringLiteral("127.0.0.1");
        session.nProxyPort = m_fake.Port();
        session.strProxyUser = QStringLiteral("disp");
        session.strProxyPassword = QString();
        m_pDb->SetInetSession(session);
        // The first request has a user but an empty password, the second has both. The checks
        // after the sheet rely on this order when they read the requests by index.
        ASSERT_TRUE(Build(page, 0));
        session.strProxyPassword = QStringLiteral("secret");
        m_pDb->SetInetSession(session);
        ASSERT_TRUE(Build(page, 0));
        EXPECT_TRUE(m_script.Boxes().isEmpty()) << m_script.Boxes().join(u'|').toStdString();
        // The automatic name is off for this route: the typed name stays.
        NameEdit(page)->setText(QStringLiteral("Новое имя"));
        // The press may not renew the name, and it may not change the order either: the ids saved
        // by OK are expected to be 1 and 2 as before.
        ASSERT_TRUE(Click(Button(page, "down")));
        EXPECT_EQ(NameEdit(page)->text(), QStringLiteral("Новое имя"));
        pSheet->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(RunRouteSheet(m_pDb, RoutingServer(), 1, m_pFrame, nullptr), IDOK);
    const QJsonArray requests = m_fake.Requests();
    ASSERT_EQ(requests.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        const QJsonObject r = requests[i].toObject();
        EXPECT_TRUE(r.value("via_proxy").toBool()) << i;
        // A client sends a proxy the full address in the request line, not just the path, so the
        // target has to begin with the scheme and the host.
        EXPECT_TRUE(r.value("target").toString().startsWith(QStringLiteral("http://") + m_fake.Address() + "/route/v1/car/"));
    }
    EXPECT_FALSE(requests[0].toObject().value("headers").toObject().contains(QStringLiteral("Proxy-Authorization")));
    // Basic credentials are the user, a colon and the password, encoded together in Base64.
    EXPECT_EQ(requests[1].toObject().value("headers").toObject().value(QStringLiteral("Proxy-Authorization")).toString(),
              QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("disp:secret").toBase64()));

    ASSERT_EQ(m_pDb->FindRoute(1), pRoute);
    EXPECT_EQ(pRoute->m_strName, QStringLiteral("Новое имя"));
    EXPECT_EQ(pRoute->m_aControlIds, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(pRoute->GetPoints().size(), 2u);
    // The JSON number 37.2 has no exact binary form; it is compared with the float constant
    // because the route keeps its points as floats.
    EXPECT_EQ(pRoute->GetPoints()[1].x, 37.2f);
    EXPECT_EQ(pRoute->GetUtmPoints().size(), 2u);
    // A rough lower bound is enough here: 0.1 degree of latitude is about 11.1 km and 0.1 degree
    // of longitude at this latitude about 6.4 km, which makes nearly 13 km between the two points.
    EXPECT_GT(pRoute->m_dLength, 10000.0);
}

TEST_F(RoutePagesOnX, SelectionLeavesExactlyOneRouteTicked)
{
    // The demo city brings one set of routes; a second one is added so that the single tick has to
    // hold across sets and not just among neighbours. Its routes have only an id and a name, which
    // is all this page is tested with.
    auto pSet = std::make_unique<CGpsRouteSet>();
    pSet->m_nID = 2;
    pSet->m_strName = QStringLiteral("Вечерние");
    for (int32_t nId : {7, 8})
    {
        auto pRoute = std::make_unique<CGpsRoute>();
        pRoute->m_nID = nId;
        pRoute->m_strName = QStringLiteral("Рейс %1").arg(nId);
        pSet->m_aChildren.push_back(std::move(pRoute));
    }
    // release() gives up the pointer, so from here on the set belongs to the database.
    m_pDb->AddRouteSet(pSet.release());

    m_script.OnOpen([&](QDialog* pDlg) {
        auto* pSheet = static_cast<CPropertySheet*>(pDlg);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pSheet));
        EXPECT_EQ(pSheet->windowTitle(), QStringLiteral("Выбор маршрута для контроля движения"));
        auto& page = *static_cast<CRouteSelPg*>(pSheet->GetPage(0));
        CTreeCtrlEx* pTree = Tree(page);
        ASSERT_EQ(pTree->topLevelItemCount(), 1);
        QTreeWidgetItem* pRoot = pTree->topLevelItem(0);
        EXPECT_EQ(pRoot->text(0), QStringLiteral("Все группы маршрутов"));
        ASSERT_EQ(pRoot->childCount(), 2);
        QTreeWidgetItem* pFirst = page.FindRouteItem(1);
        QTreeWidgetItem* p7 = page.FindRouteItem(7);
        QTreeWidgetItem* p8 = page.FindRouteItem(8);
        ASSERT_TRUE(pFirst && p7 && p8);
        // Collects the ids of the ticked routes, state image 2 being the ticked box. The items are
        // visited in a fixed order, and the whole list is compared, so a second tick left behind
        // would be noticed.
        const auto ticked = [&] {
            QList<int32_t> ids;
            for (QTreeWidgetItem* p : {pFirst, p7, p8})
                if (CTreeCtrlEx::GetItemStateImage(p) == 2)
                    ids << page.RouteOf(p);
            return ids;
        };
        EXPECT_TRUE(ticked().isEmpty());

        // OK without a tick must show the message and keep the sheet open. The box is not cleared
        // afterwards, so the last check of the test shows that the second OK added none.
        pSheet->PressButton(PSBTN_OK);
        EXPECT_EQ(m_script.Boxes(), QStringList{QStringLiteral("Маршрут не выбран")});
        EXPECT_TRUE(pSheet->isVisible());

        ASSERT_TRUE(ClickTree(pTree, pFirst, TVHT_ONITEMSTATEICON));
        EXPECT_EQ(ticked(), QList<int32_t>{1});
        // Route 8 is in the other set than route 1, and ticking it has to clear the tick there.
        ASSERT_TRUE(ClickTree(pTree, p8, TVHT_ONITEMSTATEICON));
        EXPECT_EQ(ticked(), QList<int32_t>{8});
        ASSERT_TRUE(ClickTree(pTree, p8, TVHT_ONITEMSTATEICON));  // the ticked one stays ticked
        EXPECT_EQ(ticked(), QList<int32_t>{8});
        // The boxes of the root and of a set, and a route's label, change no route's box.
        ASSERT_TRUE(ClickTree(pTree, pRoot, TVHT_ONITEMSTATEICON));
        ASSERT_TRUE(ClickTree(pTree, pRoot->child(0), TVHT_ONITEMSTATEICON));
        // A click on the label selects row 7 without ticking it, so that the selected row and the
        // ticked route now differ.
        ASSERT_TRUE(ClickTree(pTree, p7));
        EXPECT_EQ(ticked(), QList<int32_t>{8});
        pSheet->PressButton(PSBTN_OK);
    });
    // The result follows the tick and not the selection: row 7 was clicked last, yet route 8 is
    // returned.
    EXPECT_EQ(ChooseRoute(m_pDb, m_pFrame), 8);
    EXPECT_EQ(m_script.Boxes(), QStringList{QStringLiteral("Маршрут не выбран")});
}
