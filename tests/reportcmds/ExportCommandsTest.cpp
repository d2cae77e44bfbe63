// The history's export read back from the workbook, and the group's mileage page.

#include "ReportCommandsFixture.h"

#include "support/WorkbookTestSupport.h"

#include "history/GpsFirmInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "overlays/VisGpsControls.h"
#include "shell/MapController.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsRoute.h"

#include <QProcess>

namespace {

// Leaves nType at its default, which the export test relies on being a position fix. w1 is the
// speed and w2 the azimuth, whose top bit marks it as present: 0x8000 | 123 is exported as 123,
// while a plain 45 leaves the cell empty.
CMapEpoch Fix(CTime32 t, float lat, float lon, uint16_t w1, uint16_t w2)
{
    CMapEpoch e;
    e.t = t;
    e.lat = lat;
    e.lon = lon;
    e.wValue1 = w1;
    e.wValue2 = w2;
    return e;
}

// Sets no latitude or longitude. The meaning of the two values depends on nKind: they can be
// separate numbers or the low and high halves of one.
CMapEpoch Event(CTime32 t, uint8_t nKind, uint16_t w1, uint16_t w2 = 0)
{
    CMapEpoch e;
    e.nType = nKind;
    e.t = t;
    e.wValue1 = w1;
    e.wValue2 = w2;
    return e;
}

// The sample keeps its time as a bare 32-bit number, hence the cast from CTime32.
CRoverFuelLevelItem Fuel(CTime32 t, uint16_t w)
{
    CRoverFuelLevelItem f;
    f.t = uint32_t(t.GetTime());
    f.wLevel = w;
    return f;
}

// Easting and northing by PROJ's own tool.
QPointF Cs2cs(double lat, double lon)
{
    // An independent reference for the exported coordinates, so the projection is not checked
    // against itself. Zone 37 spans 36 to 42 degrees east, so it suits only points such as the
    // test's 37.618.
    QProcess p;
    p.start(QStringLiteral("cs2cs"), {QStringLiteral("-f"), QStringLiteral("%.3f"), QStringLiteral("+proj=longlat"),
                                      QStringLiteral("+datum=WGS84"), QStringLiteral("+to"), QStringLiteral("+proj=utm"),
                                      QStringLiteral("+zone=37"), QStringLiteral("+datum=WGS84")});
    // With +proj=longlat the tool reads longitude before latitude, the reverse of this function's
    // parameters. Seven decimals keep the input to about a centimetre.
    p.write(QStringLiteral("%1 %2\n").arg(lon, 0, 'f', 7).arg(lat, 0, 'f', 7).toLatin1());
    // The tool reads until its input ends; without closing the channel it would go on waiting and
    // waitForFinished would run out its 30 seconds.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                                   Qt::SkipEmptyParts);
    EXPECT_GE(parts.size(), 2);
    // If the tool is absent or prints too little, the expectations above have already failed the
    // test; the null point only avoids indexing past the list.
    return parts.size() >= 2 ? QPointF(parts[0].toDouble(), parts[1].toDouble()) : QPointF();
}

}  // namespace

TEST_F(ReportCommandsTest, HistoryExportReadBack)
{
    ScopedWorkbookHooks books(Dir());
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    // Two days less ten hours is 38 hours before today's midnight: 10:00 two days ago, unless the
    // clocks changed in between. The whole hour of the query is therefore in the past.
    const CTime32 t0 = LocalMidnight(CTime32::GetCurrentTime()) - CTimeSpan32(2 * 86400 - 10 * 3600);
    const CTime32 t1 = t0 + CTimeSpan32(3600);
    CGpsCondition* pQuery = AddHistory(pRover, t0, t1);
    const CTreeCursor item = ItemOf(pQuery);
    ASSERT_EQ(item.GetStateImage(), 2);
    CRoverTrack& track = *pRover->GetTrack();
    const float lat = 55.751f, lon = 37.618f;
    // The first and last records lie one second outside the query and must not be exported; those
    // exactly at t0 and t1 must be. That leaves eight of the ten. The order matters below, where
    // records[7] is the kind 21 fuel record.
    const std::vector<CMapEpoch> records = {
        Fix(t0 - CTimeSpan32(1), lat, lon, 1, 1),
        Fix(t0, lat, lon, 1000, 0x8000 | 123),
        Fix(t0 + CTimeSpan32(10), lat, lon, 0, 45),
        Event(t0 + CTimeSpan32(20), 13, uint16_t(int16_t(-10))),
        Event(t0 + CTimeSpan32(30), 78, 0x5460, 0x0001),
        Event(t0 + CTimeSpan32(40), 5, 3, 4),
        Event(t0 + CTimeSpan32(50), 20, 250),
        Event(t0 + CTimeSpan32(55), 21, 300),
        Fix(t1, lat, lon, 0, 0),
        Fix(t1 + CTimeSpan32(1), lat, lon, 0, 0),
    };
    // Replaces the loaded history and fuel samples directly, then exports through the menu
    // command. takeLast removes the workbook from the list, so the count is 1 again on the next
    // call.
    auto run = [&](std::vector<CRoverFuelLevelItem> fuel) {
        track.m_aHistory = records;
        track.m_aFuel = std::move(fuel);
        Choose(item, ECommand::HistoryToExcel);
        EXPECT_EQ(books.opened.size(), 1);
        return books.opened.isEmpty() ? QJsonObject() : SheetOf(DumpWorkbook(books.opened.takeLast()), 0);
    };
    auto v = [](const QJsonObject& sheet, const char* a) -> QJsonValue {
        return CellOf(sheet, a).value(QStringLiteral("v"));
    };
    // A cell absent from the dump reads as undefined and one without a value as null; both count
    // as empty.
    auto empty = [&](const QJsonObject& sheet, const char* a) { return v(sheet, a).isNull() || v(sheet, a).isUndefined(); };
    auto border = [](const QJsonObject& sheet, const char* a) {
        QStringList out;
        const QJsonArray a4 = CellOf(sheet, a).value(QStringLiteral("border")).toArray();
        for (const auto& x : a4)
            out << x.toString();
        return out;
    };

    // Fuel from samples.
    QJsonObject sheet = run({Fuel(t0 - CTimeSpan32(5), 1), Fuel(t0 + CTimeSpan32(5), 100), Fuel(t1, 90)});
    const QString fmt = QStringLiteral("%d.%m.%y %H:%M:%S");
    EXPECT_EQ(v(sheet, "A1").toString(), QStringLiteral("Сообщения от %1").arg(pRover->GetName()));
    EXPECT_EQ(v(sheet, "A2").toString(), QStringLiteral("за период с %1 по %2").arg(t0.Format(fmt), t1.Format(fmt)));
    QStringList heads;
    for (const char* a : {"A3", "B3", "C3", "D3", "E3", "H2", "H3", "I3", "J3"})
        heads << v(sheet, a).toString();
    EXPECT_EQ(heads, (QStringList{"Время", "Восток", "Север", "Скорость", "Азимут", "Топливо", "Время", "Бак", "Топливо"}));
    // Rows 4 to 11: the records from t0 to t1, both included.
    EXPECT_DOUBLE_EQ(v(sheet, "A4").toDouble(), CXLEzAutomation::DateSerial(t0));
    EXPECT_EQ(CellOf(sheet, "A4")[QStringLiteral("fmt")].toString(), QStringLiteral("dd:mm:yy hh:mm:ss"));
    EXPECT_DOUBLE_EQ(v(sheet, "A11").toDouble(), CXLEzAutomation::DateSerial(t1));
    EXPECT_TRUE(empty(sheet, "A12"));
    const QPointF utm = Cs2cs(lat, lon);
    EXPECT_NEAR(v(sheet, "B4").toDouble(), utm.x(), 1.0);
    EXPECT_NEAR(v(sheet, "C4").toDouble(), utm.y(), 1.0);
    // The stored 1000 is in hundredths of a knot: 10 knots times 1.852 gives 18.52 km/h.
    EXPECT_DOUBLE_EQ(v(sheet, "D4").toDouble(), 18.52);
    EXPECT_EQ(v(sheet, "E4").toDouble(), 123);
    EXPECT_TRUE(empty(sheet, "E5"));
    // Events: kind 13 in tenths, kind 78 in hours, another kind with both values; colour index 8.
    EXPECT_DOUBLE_EQ(v(sheet, "C6").toDouble(), -1);
    EXPECT_TRUE(empty(sheet, "D6"));
    EXPECT_TRUE(CellOf(sheet, "A6")[QStringLiteral("fill")].toString().endsWith(QStringLiteral("00FFFF")));
    EXPECT_TRUE(CellOf(sheet, "B6")[QStringLiteral("fill")].toString().endsWith(QStringLiteral("00FFFF")));
    EXPECT_FALSE(v(sheet, "B6").toString().isEmpty());
    // The second value is the high half: 0x0001 and 0x5460 make 0x15460, which is 87136 seconds,
    // about 24.2 hours.
    EXPECT_NEAR(v(sheet, "C7").toDouble(), 87136.0 / 3600, 1e-9);
    EXPECT_EQ(v(sheet, "C8").toDouble(), 3);
    EXPECT_EQ(v(sheet, "D8").toDouble(), 4);
    EXPECT_EQ(v(sheet, "C9").toDouble(), 250);
    EXPECT_EQ(v(sheet, "C10").toDouble(), 300);
    // The records' frame ends at E11.
    EXPECT_FALSE(border(sheet, "E11").value(1).isEmpty());
    EXPECT_FALSE(border(sheet, "E11").value(3).isEmpty());
    EXPECT_TRUE(border(sheet, "E12").value(3).isEmpty());
    EXPECT_EQ(v(sheet, "J4").toDouble(), 100);
    EXPECT_EQ(v(sheet, "I5").toDouble(), 1);
    EXPECT_EQ(v(sheet, "J5").toDouble(), 90);
    EXPECT_TRUE(empty(sheet, "H6"));

    // Fuel from the fuel records, tank by kind.
    sheet = run({});
    EXPECT_DOUBLE_EQ(v(sheet, "H4").toDouble(), CXLEzAutomation::DateSerial(t0 + CTimeSpan32(50)));
    EXPECT_EQ(v(sheet, "I4").toDouble(), 1);
    EXPECT_EQ(v(sheet, "I5").toDouble(), 2);
    EXPECT_EQ(v(sheet, "J5").toDouble(), records[7].GetFuelLevel());
    EXPECT_TRUE(empty(sheet, "H6"));

    // Neither: the header alone, framed.
    std::vector<CMapEpoch> noFuel;
    for (const CMapEpoch& e : records)
        if (!e.IsFuel())
            noFuel.push_back(e);
    // The export is repeated by hand here because run would put the full records, fuel included,
    // back into the track.
    track.m_aHistory = noFuel;
    track.m_aFuel.clear();
    Choose(item, ECommand::HistoryToExcel);
    ASSERT_EQ(books.opened.size(), 1);
    sheet = SheetOf(DumpWorkbook(books.opened.takeLast()), 0);
    EXPECT_TRUE(empty(sheet, "H4"));
    EXPECT_FALSE(border(sheet, "H3").contains(QString())) << border(sheet, "H3").join(u',').toStdString();
    EXPECT_FALSE(border(sheet, "J3").contains(QString()));
    EXPECT_EQ(books.messages, QStringList{});
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(ReportCommandsTest, GroupMileageOpensItsPage)
{
    // Puts the real page builder into the commands, so that a file is really written and can be
    // checked.
    m_pCommands->m_builders.fnGroupRunHtml = m_real.fnGroupRunHtml;
    QString caption;
    // The handler has to be set before the command is chosen, since the dialog opens during
    // Choose. The caption stays empty if no dialog appears, which fails the comparison below.
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        Ok(pDlg);
    });
    Choose(ItemOf(Group(0)), ECommand::GroupRun);
    EXPECT_EQ(caption, QStringLiteral("Пробег автомобилей за период"));
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(m_opened.front())) << m_opened.front().toStdString();
    EXPECT_FALSE(ReadFileBytes(m_opened.front()).isEmpty());
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(ReportCommandsTest, RouteExportHoldsRowsAndPictureAndMovesTheView)
{
    ScopedWorkbookHooks books(Dir());
    auto* pRoute = static_cast<CGpsRoute*>(FirstOfKind(GPSNODE_ROUTE));
    ASSERT_NE(pRoute, nullptr);
    ASSERT_FALSE(pRoute->GetPoints().empty());
    COrvoView* pView = GetMapView();
    ASSERT_NE(pView, nullptr);
    auto* pObject = dynamic_cast<CVisGpsRoute*>(pRoute->GetVisObject());
    ASSERT_NE(pObject, nullptr);
    CMapRect rc;
    pObject->GetBounds(m_app->GetVectorMap(), rc);
    // Somewhere else first.
    pView->GetController().ShowRect({rc.x + 400000, rc.y + 400000, 1000, 1000});

    Choose(ItemOf(pRoute), ECommand::ExportRoute);
    ASSERT_EQ(books.opened.size(), 1);
    const QJsonObject book = DumpWorkbook(books.opened.front());
    const QJsonObject sheet = SheetOf(book, 0);
    const size_t n = pRoute->GetPoints().size();
    EXPECT_EQ(CellOf(sheet, "A1").value(QStringLiteral("v")).toString(), QStringLiteral("Longitude"));
    // Row 1 is the heading and the points follow from row 2, so the last of n points is in row 1 +
    // n: three points end at A4.
    EXPECT_NEAR(CellOf(sheet, qPrintable(QStringLiteral("A%1").arg(1 + n))).value(QStringLiteral("v")).toDouble(),
                pRoute->GetPoints().back().x, 1e-4);
    int nPictures = 0;
    for (const auto& part : book.value(QStringLiteral("parts")).toObject())
        for (const auto& a : part.toArray())
            nPictures += a.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("pic");
    EXPECT_EQ(nPictures, 1);
    // The view holds the route's rectangle with its margins, and stays there.
    const CMapRect view = pView->GetController().GetViewRect();
    EXPECT_LE(view.x, rc.x - 1000 + 1);  // a centred view may round by one unit
    EXPECT_LE(view.y, rc.y - 1000 + 1);
    // A margin of 1000 units on each side: the left and top edges were checked above, the right
    // and bottom ones here.
    EXPECT_GE(view.x + view.width, rc.x + rc.width + 1000);
    EXPECT_GE(view.y + view.height, rc.y + rc.height + 1000);
    // An upper limit, so that a view zoomed far out does not pass just by containing the route.
    // For a route 8000 units wide it is 20 * 10000 + 20000 = 220000, which leaves room for the
    // window's proportions.
    EXPECT_LT(view.width, 20 * (rc.width + 2000) + 20000);
    EXPECT_EQ(books.messages, QStringList{});
    EXPECT_EQ(Boxes(), QStringList{});
}
