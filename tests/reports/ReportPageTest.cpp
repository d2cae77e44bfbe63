// The report pane's printed page "RoverRun.htm" (against a golden file, read back by iconv and
// Python's HTML parser, outside text escaped, printed to PDF and read by pdftotext) and the
// route-following page over the analysis of a fixture route, its clicks on the map.

#include "support/MapViewFakes.h"
#include "support/TrackdbTestSupport.h"

#include "core/Cp1251.h"
#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "reports/ReportPane.h"
#include "shell/GpsDlg.h"
#include "support/RoverHistory.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int32_t T = 1700000000;  // 15.11.23 01:13:20 in Moscow

// The browser engine wants this before the application is made, and no sandbox in a test.
const bool s_bWebEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    return true;
}();

// A tool's standard output, or nothing when it failed.
std::optional<QByteArray> RunTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(60000))
        return std::nullopt;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// The fixture's history: a trip, a stop of 25 hours, a span without power and a trip before the
// period; two fuel samples.
void FillFixture(CTestRoverHistory& h, CGpsCondition& q)
{
    h.rover.m_bDetectFuelBreaks = 0;
    h.Segment(CTrajSegment::TS_MOVE, T - 900, T - 300, 3)
        .Segment(CTrajSegment::TS_MOVE, T, T + 1800, 12.34, {}, 100, 90)
        .Segment(CTrajSegment::TS_PARKING, T + 1800, T + 1800 + 25 * 3600, 0, QStringLiteral("ул. Ленина, 1 \"А\""),
                 -1, 85)
        .Segment(CTrajSegment::TS_NOPOWER, T + 1800 + 25 * 3600, T + 1800 + 26 * 3600, 0, QStringLiteral("Гараж"), 80, 80)
        .Fuel(T + 10, 100)
        .Fuel(T + 1700, 90);
    h.Track().m_aSegments[1].dAvgVel = 24.68;
    q.tFrom = CTime32(T);
    q.tTo = CTime32(T + 2 * 86400);
}

} // namespace

using ReportPageTest = TempDirTest;

TEST_F(ReportPageTest, ThePageMatchesItsGoldenFileAndReadsBack)
{
    CTestRoverHistory h(1, QStringLiteral("Камаз 123"));
    CGpsCondition q;
    FillFixture(h, q);
    const QString file = Path(QStringLiteral("RoverRun.htm"));
    ASSERT_TRUE(WriteRoverRunPage(file, h.rover, q));
    const QByteArray bytes = ReadFileBytes(file);
    const QByteArray golden = ReadFileBytes(QStringLiteral(ORVO_TEST_DATA_DIR "/reports/RoverRun.htm"));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(bytes, golden);
    // No file left aside.
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files), QStringList{QStringLiteral("RoverRun.htm")});

    const std::optional<QByteArray> utf8 = RunTool(QStringLiteral("iconv"), {"-f", "CP1251", "-t", "UTF-8", file});
    ASSERT_TRUE(utf8);
    const QString text = QString::fromUtf8(*utf8);
    EXPECT_TRUE(text.contains(QStringLiteral("История перемещений 'Камаз 123' за период с 15.11.23 01:13:20 по 17.11.23 01:13:20")));
    // The 25-hour stop shows its day; power-off counts in the page's stop total.
    EXPECT_TRUE(text.contains(QStringLiteral("<td>Стоянка</td><td></td><td>01:43:20 - 02:43:20 (1 01:00:00)</td>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<td>Итого</td><td>00:30:00</td><td>1 02:00:00</td><td>12.3</td>")));

    // Python's parser reads every cell of the tables.
    const char* script =
        "import sys, html.parser\n"
        "class P(html.parser.HTMLParser):\n"
        "    cells = []\n"
        "    def handle_data(self, d):\n"
        "        self.cells.append(d)\n"
        "p = P()\n"
        "p.feed(sys.stdin.buffer.read().decode('cp1251'))\n"
        "p.close()\n"
        "print('|'.join(c for c in p.cells if c.strip()))\n";
    const std::optional<QByteArray> cells = RunTool(QStringLiteral("python3"), {"-c", script}, bytes);
    ASSERT_TRUE(cells);
    EXPECT_TRUE(QString::fromUtf8(*cells).contains(QStringLiteral("|ул. Ленина, 1 \"А\"|")));
    EXPECT_TRUE(QString::fromUtf8(*cells).contains(QStringLiteral("|Уровень топлива|")));
}

TEST_F(ReportPageTest, OutsideTextIsEscapedAndCharactersWithoutACodeAreReferences)
{
    CTestRoverHistory h(1, QStringLiteral("<script>x</script> & Co 中"));
    CGpsCondition q;
    FillFixture(h, q);
    h.Track().m_aFuel.clear();
    const QString file = Path(QStringLiteral("RoverRun.htm"));
    ASSERT_TRUE(WriteRoverRunPage(file, h.rover, q));
    const QByteArray bytes = ReadFileBytes(file);
    EXPECT_FALSE(bytes.contains("<script>"));
    EXPECT_TRUE(bytes.contains("'&lt;script&gt;x&lt;/script&gt; &amp; Co &#20013;'"));
    EXPECT_TRUE(bytes.contains(Cp1251Encode(QStringLiteral("ул. Ленина, 1 &quot;А&quot;"))));
    // Without fuel samples there is no fuel section; every line ends in CR LF.
    EXPECT_FALSE(bytes.contains(Cp1251Encode(QStringLiteral("Уровень топлива"))));
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_TRUE(bytes.endsWith("</body>\r\n</html>\r\n"));

    // A second page replaces the first.
    h.rover.m_strName = QStringLiteral("Второй");
    ASSERT_TRUE(WriteRoverRunPage(file, h.rover, q));
    EXPECT_TRUE(ReadFileBytes(file).contains(Cp1251Encode(QStringLiteral("'Второй'"))));
    // A folder that cannot take the file: nothing written, false.
    EXPECT_FALSE(WriteRoverRunPage(Path(QStringLiteral("missing/RoverRun.htm")), h.rover, q));
}

TEST_F(ReportPageTest, PrintedToPdfTheTextIsThere)
{
    EnsureTestApp<QApplication>("test_reports");
    CTestRoverHistory h(1, QStringLiteral("Камаз 123"));
    CGpsCondition q;
    FillFixture(h, q);
    const QString file = Path(QStringLiteral("RoverRun.htm"));
    ASSERT_TRUE(WriteRoverRunPage(file, h.rover, q));
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = Path(QStringLiteral("RoverRun.pdf"));
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(PrintHtmlFile(file, printer));
    const std::optional<QByteArray> text = RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text);
    const QString s = QString::fromUtf8(*text);
    EXPECT_TRUE(s.contains(QStringLiteral("История перемещений 'Камаз 123'"))) << s.toStdString();
    EXPECT_TRUE(s.contains(QStringLiteral("Гараж")));
    EXPECT_TRUE(s.contains(QStringLiteral("Итого")));
    // A page that is not there prints nothing.
    QFile::remove(pdf);
    EXPECT_FALSE(PrintHtmlFile(Path(QStringLiteral("none.htm")), printer));
    EXPECT_FALSE(QFile::exists(pdf));
}

namespace {

CEpochFullData Record(uint32_t t, double lon, double lat)
{
    CEpochFullData e;
    e.t = t;
    e.lon = PackCoordinate(lon);
    e.lat = PackCoordinate(lat);
    return e;
}

CMapEpoch MapFix(int32_t t, int32_t x, int32_t y)
{
    CMapEpoch e;
    e.t = CTime32(t);
    e.x = x;
    e.y = y;
    return e;
}

} // namespace

TEST_F(ReportPageTest, RoutePageListsTheAnalysisAndShowsTheClickedAction)
{
    EnsureTestApp<QApplication>("test_reports");
    CTestRoverHistory h;
    h.Track().m_aHistory = {MapFix(T + 60, 50000, 50000), MapFix(T + 600, 400000, 50000)};
    CGpsCondition q;
    q.tFrom = CTime32(T);
    q.tTo = CTime32(T + 3600);
    const CReportSubject subject(&h.rover, &q);

    // A route along 55 N from 37.00 to 37.10 E; the vehicle drives onto it and away.
    CGpsRoute route;
    std::vector<CF2DPointF> points;
    for (int i = 0; i <= 10; ++i)
        points.emplace_back(37.0f + 0.01f * float(i), 55.0f);
    route.SetPolyline(points, std::vector<QPoint>(points.size()));
    CFakeControlDb db;
    CFakeGeocoder geocoder;
    const std::vector<CEpochFullData> records = {Record(T + 30, 37.03, 55.01), Record(T + 60, 37.03, 55.0),
                                                 Record(T + 300, 37.05, 55.0), Record(T + 600, 37.06, 55.01)};
    CRoverRepRoutePg page;
    page.m_fnAnalyse = [&](const CGpsRoute& r, CGpsRoverInfo& rover, const CGpsCondition& query,
                           std::vector<CGpsRouteAction>& a) {
        EXPECT_EQ(&rover, &h.rover);
        EXPECT_EQ(&query, &q);
        r.AnalyseRun(&db, records, &geocoder, a);
        return true;
    };
    CGpsDlg panel;
    FakeMapView view;
    panel.m_hooks.fnMapView = [&view] { return &view; };
    panel.m_hooks.fnMapChanged = [](bool) {};
    page.SetPanel(&panel);
    page.resize(500, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    page.FillRouteActions(subject, &route);
    QTreeWidget* pList = page.GetList();
    ASSERT_EQ(pList->topLevelItemCount(), 2);
    auto row = [&](int r) {
        QStringList a;
        for (int c = 0; c < 3; ++c)
            a << pList->topLevelItem(r)->text(c);
        return a;
    };
    EXPECT_EQ(row(0), (QStringList{"Выход на маршрут", "01:14:20", "37.0300 55.0000"}));
    EXPECT_EQ(row(1), (QStringList{"Уход с маршрута", "01:23:20", "37.0600 55.0100"}));

    // A click marks the nearest fix: in view the view is shown again, else widened.
    auto* pObject = dynamic_cast<CVisGpsRover*>(h.rover.GetVisObject());
    ASSERT_NE(pObject, nullptr);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {},
                      pList->visualItemRect(pList->topLevelItem(0)).center());
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].x, 0);
    EXPECT_EQ(view.shown[0].width, 100000);
    ASSERT_EQ(pObject->m_aMarkers.size(), 1u);
    EXPECT_EQ(pObject->m_aMarkers[0].t, CTime32(T + 60));
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {},
                      pList->visualItemRect(pList->topLevelItem(1)).center());
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_EQ(view.shown[1].x, 400000 - 50000 - 10000);
    EXPECT_EQ(view.shown[1].y, 50000 - 50000 - 10000);
    EXPECT_EQ(view.shown[1].width, 120000);

    // An unknown code keeps its time and place; an analysis without database keeps the rows.
    CGpsRouteAction odd(9);
    odd.m_tTime = CTime32(T + 120);
    odd.m_strAddress = QStringLiteral("Склад");
    page.FillRows({odd});
    ASSERT_EQ(pList->topLevelItemCount(), 1);
    EXPECT_EQ(row(0), (QStringList{"", "01:15:20", "Склад"}));
    page.m_fnAnalyse = [](const CGpsRoute&, CGpsRoverInfo&, const CGpsCondition&, std::vector<CGpsRouteAction>&) {
        return false;
    };
    page.FillRouteActions(subject, &route);
    EXPECT_EQ(pList->topLevelItemCount(), 1);
}
