// The route's sheet and the trajectory break workbook, read back.

#include "support/WorkbookTestSupport.h"

#include "support/RoverHistoryFixture.h"

#include "history/GpsNode.h"
#include "history/TrajRun.h"
#include "reports/Workbooks.h"
#include "trackdb/GpsRoute.h"

#include <QImage>
#include <clocale>

using namespace fixture;

namespace {

// proj's UTM easting and northing of a position in a zone.
bool ProjUtm(double lon, double lat, int zone, double& e, double& n)
{
    // Runs the external proj tool as an independent reference, so the expected values do not come
    // from the code under test. It feeds one "lon lat" line and reads back "easting northing". On
    // a timeout, a non-zero exit or fewer than two output fields it returns false and leaves e and
    // n untouched.
    QProcess p;
    // Four decimals give a tenth of a millimetre, finer than the 0.001 m tolerance the test
    // compares with; proj's default of two decimals would be too coarse for it.
    QStringList args{QStringLiteral("-f"), QStringLiteral("%.4f"), QStringLiteral("+proj=utm"),
                     QStringLiteral("+zone=%1").arg(zone), QStringLiteral("+ellps=WGS84")};
    // South of the equator UTM adds a false northing of 10,000,000 m; without this flag the third
    // point, at latitude -33.9, would come out with a negative northing.
    if (lat < 0)
        args << QStringLiteral("+south");
    p.start(QStringLiteral("proj"), args);
    // Twelve significant digits keep the widened float as it is: 37.6f goes out as 37.5999984741,
    // not as 37.6, which would shift the easting by about 0.1 m.
    p.write(QByteArray::number(lon, 'g', 12) + ' ' + QByteArray::number(lat, 'g', 12) + '\n');
    // End of input makes proj finish; with the channel left open it would wait for more lines and
    // waitForFinished would run into its 60 seconds.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    const QList<QByteArray> parts = p.readAllStandardOutput().simplified().split(' ');
    if (parts.size() < 2)
        return false;
    e = parts[0].toDouble();
    n = parts[1].toDouble();
    return true;
}

} // namespace

TEST_F(WorkbookTest, RouteOfThreePoints)
{
    CGpsRoute route;
    const std::vector<CF2DPointF> points{{37.6f, 55.75f}, {37.7f, 55.8f}, {32.9f, -33.9f}};
    route.SetPolyline(points, std::vector<QPoint>(points.size()));
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(ShowRouteWorkbook(route, nullptr, &picture));
    ASSERT_EQ(hooks->opened.size(), 1);
    EXPECT_TRUE(hooks->opened[0].contains(QStringLiteral("/Reports/Траектория-"))) << qPrintable(hooks->opened[0]);

    const QJsonObject book = DumpWorkbook(hooks->opened[0]);
    const QJsonObject s = SheetOf(book, 0);
    EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("Траектория"));
    const char* const headings[] = {"Longitude", "Latitude", "UTM E", "UTM N", "UTM Zone"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(CellOf(s, qPrintable(CXLEzAutomation::CellAddress(c + 1, 1)))[QStringLiteral("v")].toString(),
                  QLatin1String(headings[c]));
    // Zone is floor((lon + 180) / 6) + 1: 37.6 gives 217.6 / 6 = 36.3, so 37, and 32.9 gives 212.9
    // / 6 = 35.5, so 36. The letter is the latitude band: U spans 48 to 56 degrees north, H spans
    // 40 to 32 degrees south.
    const int zones[] = {37, 37, 36};
    const char* const zoneTexts[] = {"37U", "37U", "36H"};
    for (int i = 0; i < 3; ++i)
    {
        // Point i sits in row 2 + i, under the headings in row 1.
        const auto at = [&](int c) { return CellOf(s, qPrintable(CXLEzAutomation::CellAddress(c, 2 + i))); };
        // The points are floats, so the cell is compared with the float widened to double; the
        // literal 37.6 would miss the 1e-12 tolerance.
        EXPECT_NEAR(at(1)[QStringLiteral("v")].toDouble(), double(points[size_t(i)].x), 1e-12);
        EXPECT_NEAR(at(2)[QStringLiteral("v")].toDouble(), double(points[size_t(i)].y), 1e-12);
        double e = 0, n = 0;
        ASSERT_TRUE(ProjUtm(points[size_t(i)].x, points[size_t(i)].y, zones[i], e, n)) << "proj (proj-bin) failed";
        EXPECT_NEAR(at(3)[QStringLiteral("v")].toDouble(), e, 0.001) << i;
        EXPECT_NEAR(at(4)[QStringLiteral("v")].toDouble(), n, 0.001) << i;
        EXPECT_EQ(at(5)[QStringLiteral("v")].toString(), QLatin1String(zoneTexts[i]));
    }
    // Three points fill rows 2 to 4, so row 5 must not exist.
    EXPECT_TRUE(CellOf(s, "A5").isEmpty());
    const QJsonArray anchors = book[QStringLiteral("parts")].toObject()[QStringLiteral("xl/drawings/drawing1.xml")].toArray();
    ASSERT_EQ(anchors.size(), 1);
    const QJsonObject pic = anchors[0].toObject();
    EXPECT_EQ(pic[QStringLiteral("col")].toInt(), 5);  // F2
    EXPECT_EQ(pic[QStringLiteral("row")].toInt(), 1);
    // The 200 by 100 picture goes in at half size. Drawing extents are in EMU, 9525 to a pixel at
    // 96 dpi, so the width is 100 * 9525.
    EXPECT_EQ(pic[QStringLiteral("cx")].toInt(), 100 * 9525);
    EXPECT_EQ(pic[QStringLiteral("cy")].toInt(), 50 * 9525);
}

// Builds a vehicle's history file with known breaks, writes the break sheet for it and reads the
// sheet back from the saved workbook. Tests prepare the data through TwoBreaks, pass the rovers to
// Written and then look at cells with Text, Number and Border.
class BreakWorkbookTest : public RoverHistoryTest
{
protected:
    void SetUp() override
    {
        RoverHistoryTest::SetUp();
        // Before any locale is set here: the application object sets the locale from the environment.
        EnsureTestApp<QApplication>("test_reports");
    }
    // A jump and a long gap driven through.
    CGpsRoverInfo* TwoBreaks()
    {
        // About 1 km in degrees of longitude near latitude 55.7, taking 62.8 m for 0.001 degree:
        // roughly 0.0159.
        const double dLon1km = 1000.0 / 62.8 * 0.001 * 55.75 / 55.70;
        // The first leg is 1 km in 10 s, 360 km/h, over the 300 km/h limit. The second is 20 km in
        // 900 s, 80 km/h for 15 minutes, over the limits of 10 minutes and 30 km/h. The last, 0.5
        // km in a minute, is no break.
        Put(data, {GeoFix(t0, 37.5, 55.7), GeoFix(t0 + 10, 37.5 + dLon1km, 55.7),
                   GeoFix(t0 + 10 + 900, 37.5 + 21 * dLon1km, 55.7), GeoFix(t0 + 10 + 960, 37.5 + 21.5 * dLon1km, 55.7)});
        return Open();
    }
    // Saves even when the writer returns false, since a sheet with a damaged vehicle is still to
    // be read. The hooks are declared before the workbook and so outlive it; Quit keeps the
    // workbook's destructor from saving a second copy into Reports.
    QJsonObject Written(const std::vector<CGpsRoverInfo*>& rovers, const CTrajBreakParams& params, bool bExpected)
    {
        ScopedWorkbookHooks hooks(Dir());
        CXLEzAutomation xl;
        EXPECT_EQ(WriteTrajBreakSheet(xl, rovers, params), bExpected);
        const QString path = Path(QStringLiteral("breaks.xlsx"));
        EXPECT_TRUE(xl.SaveAs(path));
        xl.Quit();
        return SheetOf(DumpWorkbook(path), 0);
    }
    static QString Text(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("v")].toString(); }
    // A missing or text cell reads as 0 here, and a number reads as an empty string in Text, so a
    // wrong cell type fails the comparison with any other value.
    static double Number(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("v")].toDouble(); }
    // Sides come in the order left, right, top, bottom, with an empty place for a side without a
    // line: "thin,thin,medium," has no bottom line.
    static QString Border(const QJsonObject& s, const char* a)
    {
        QStringList sides;
        for (const QJsonValue& v : CellOf(s, a)[QStringLiteral("border")].toArray())
            sides << v.toString();
        return sides.join(u',');
    }

    const int32_t t0 = LocalTime(2010, 6, 1, 10);
};

TEST_F(BreakWorkbookTest, DetailedReport)
{
    CGpsRoverInfo* v = TwoBreaks();
    CTrajBreakParams params;
    params.bShort = false;
    params.dMaxVel = 300.5;
    // Report texts follow the numeric locale, as the tree's do.
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) << "no ru_RU.UTF-8 (scripts/setup makes it)";
    // The null rover must be passed over without a row and without making the result false: the
    // closing row stands at 6, right after the two breaks.
    const QJsonObject s = Written({v, nullptr}, params, true);
    const QString strShort = FormatNodeText("%.1f", 12.5);
    // The numeric locale belongs to the whole process, so it is put back before the checks, and
    // the text made under it is compared only afterwards.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(strShort, QStringLiteral("12,5"));

    EXPECT_EQ(Text(s, "A1"), QStringLiteral("Подробный отчет о разрывах в траектории ТС"));
    // The search covered the whole file, whatever the period fields hold.
    EXPECT_EQ(Text(s, "A2"), QStringLiteral("за все время"));
    EXPECT_EQ(Text(s, "B3"), QStringLiteral("Тип разрыва"));
    EXPECT_EQ(Text(s, "E3"), QStringLiteral("Средняя скорость\n[км/ч]"));
    EXPECT_EQ(Number(s, "A4"), 1234);
    EXPECT_EQ(Number(s, "B4"), 1);
    EXPECT_EQ(CellOf(s, "C4")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    // A date cell is a day number with the time as its fraction: 40330 is 2010-06-01 and 10:00
    // adds 10 / 24. The tolerance of 1e-9 day is under a tenth of a millisecond.
    EXPECT_NEAR(Number(s, "C4"), 40330 + 10 / 24.0, 1e-9);  // 2010-06-01 10:00
    EXPECT_EQ(Number(s, "B5"), 2);
    EXPECT_EQ(Number(s, "D5"), 15);
    EXPECT_EQ(Text(s, "A6"), QStringLiteral("Конец"));
    EXPECT_TRUE(Text(s, "A8").contains(QStringLiteral("превышающей 300,500000 км/ч"))) << qPrintable(Text(s, "A8"));
    EXPECT_TRUE(Text(s, "A9").endsWith(QStringLiteral("> 10,000000 мин при средней скорости > 30,000000")))
        << qPrintable(Text(s, "A9"));
    // Heading, data and footer each framed.
    EXPECT_EQ(Border(s, "A3"), QStringLiteral("medium,thin,medium,medium"));
    // C4 is an inner cell of the first data row: medium on top, nothing below because row 5
    // follows. E5 closes the frame at its lower right corner.
    EXPECT_EQ(Border(s, "C4"), QStringLiteral("thin,thin,medium,"));
    EXPECT_EQ(Border(s, "E5"), QStringLiteral("thin,medium,,medium"));
    EXPECT_EQ(Border(s, "A6"), QStringLiteral("medium,thin,medium,medium"));
    EXPECT_EQ(Border(s, "A8"), QStringLiteral(",,,"));
    // Column A was fitted before the title and the footnotes went in.
    EXPECT_LT(s[QStringLiteral("widths")].toObject()[QStringLiteral("A")].toDouble(), 12);
}

TEST_F(BreakWorkbookTest, BriefReport)
{
    CGpsRoverInfo* v = TwoBreaks();
    CTrajBreakParams params;
    // With the whole-time flag off, the second line names the period from these two fields: an
    // hour before t0 is 09:00, and 86400 seconds after it is 10:00 the next day.
    params.bAllTime = false;
    params.tFrom = CTime32(t0 - 3600);
    params.tTo = CTime32(t0 + 86400);
    const QJsonObject s = Written({v}, params, true);
    EXPECT_EQ(Text(s, "A1"), QStringLiteral("Краткий отчет о разрывах в траектории ТС"));
    EXPECT_EQ(Text(s, "A2"), QStringLiteral("за период с 01.06.10 09:00:00 по 02.06.10 10:00:00"));
    EXPECT_EQ(Text(s, "B3"), QStringLiteral("Passed/Failed"));
    EXPECT_EQ(Text(s, "C3"), QStringLiteral(" "));
    EXPECT_EQ(Number(s, "A4"), 1234);
    EXPECT_EQ(Text(s, "B4"), QStringLiteral("Failed"));
    // The brief form has one row per vehicle, so the two breaks of different types show as a 1 in
    // D and a 1 in E instead of two rows.
    EXPECT_EQ(Number(s, "D4"), 1);
    EXPECT_EQ(Number(s, "E4"), 1);
    EXPECT_EQ(Text(s, "A5"), QStringLiteral("Конец"));
    EXPECT_TRUE(Text(s, "A7").contains(QStringLiteral("превышающей 300.000000 км/ч")));
}

TEST_F(BreakWorkbookTest, ADamagedFileIsListedAndTheNextVehicleSearched)
{
    // The first vehicle's day block is cut short; the second's file is sound, with two breaks.
    fixture::File damaged = data;
    // A copy under the next id, so the sound vehicle's data stays as it was for TwoBreaks below.
    damaged.id = kId + 1;
    Put(damaged, {GeoFix(t0, 37.5, 55.7)});
    for (Slot& slot : damaged.entries)
        if (!slot.block.isEmpty())
            slot.len = 4;
    // The file is sealed after the lengths are cut, so the file written carries the shortened
    // blocks.
    Seal(damaged);
    WriteFileBytes(FilePath(kId + 1), fixture::Write(damaged));
    CGpsRoverInfo* pDamaged = m_group.GetRover(kId + 1);
    ASSERT_NE(pDamaged, nullptr);
    CGpsRoverInfo* v = TwoBreaks();
    CTrajBreakParams params;
    // One unreadable vehicle makes the result false, yet the search goes on to the next one.
    const QJsonObject s = Written({pDamaged, v}, params, false);
    EXPECT_EQ(Text(s, "A1"), QStringLiteral("Краткий отчет о разрывах в траектории ТС"));
    EXPECT_EQ(Text(s, "A2"), QStringLiteral("за все время"));
    // The check's message takes row 4, which moves the vehicles to rows 5 and 6, the closing row
    // to 7 and the footnote to 9.
    EXPECT_FALSE(Text(s, "A4").isEmpty());  // the check's own words
    EXPECT_EQ(Number(s, "A5"), kId + 1);
    EXPECT_EQ(Text(s, "B5"), QStringLiteral("Damaged"));
    EXPECT_EQ(Number(s, "A6"), kId);
    EXPECT_EQ(Text(s, "B6"), QStringLiteral("Failed"));
    EXPECT_EQ(Number(s, "D6"), 1);
    EXPECT_EQ(Text(s, "A7"), QStringLiteral("Конец"));
    EXPECT_TRUE(Text(s, "A9").contains(QStringLiteral("превышающей 300.000000 км/ч")));
}
