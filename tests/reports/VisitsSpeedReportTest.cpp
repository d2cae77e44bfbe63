// The control-point visits and speed-exceeding reports, read back from their workbooks: the
// cell texts of hand-made visits and stretches, and the order of the rows found in the data
// files of two vehicles of a tracking database.

#include "support/WorkbookTestSupport.h"

#include "support/RoverFileFixture.h"
#include "support/GpsDbTestSupport.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajRun.h"
#include "reports/SpeedReport.h"
#include "reports/VisitsReport.h"
#include "trackdb/GpsCtrlPt.h"

#include <QDir>
#include <cmath>

// Runs the two reports on a small database, reads the saved workbook back as JSON and compares
// texts, borders, types and number formats. The fixture writes binary data files for two vehicles,
// opens the database on them and hooks the workbooks a report releases, so most tests go from raw
// fixes to finished cells. Two tests pass hand-made visits or stretches straight to the sheet
// writers and save the workbook themselves, which pins edge cases without any detection. This
// first helper makes googletest print a QString as quoted text in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// What the spreadsheet shows: numbers and dates through their formats, texts as they are.
QString V(const QJsonObject& sheet, int c, int r)
{
    // The column comes first here, then the row, both counted from 1. The address temporary lives
    // until the end of the statement, so the pointer from qPrintable stays valid during the call.
    const QJsonObject cell = CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)));
    // The formatted text wins over the stored value: a speed stored as 112.34 reads "112.3" here,
    // and tests that need the stored number look at "v" directly.
    if (cell[QStringLiteral("shown")].isString())
        return cell[QStringLiteral("shown")].toString();
    const QJsonValue v = cell[QStringLiteral("v")];
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 12);
    // A missing or null value turns into an empty string. The loops that read rows until column 1
    // is empty end because of this.
    return v.toString();
}

// Joins the first n cells of a row with bars. Empty cells keep their place, so a blank row of 8
// columns gives seven bars and not an empty string.
QString RowOf(const QJsonObject& sheet, int r, int n)
{
    QStringList a;
    for (int c = 1; c <= n; ++c)
        a << V(sheet, c, r);
    return a.join(u'|');
}

// Gives the border styles of one cell in the order left, right, top, bottom. A side without a line
// is an empty string, while a cell that is not in the sheet gives an empty list.
QStringList BordersOf(const QJsonObject& sheet, int c, int r)
{
    QStringList a;
    for (const QJsonValue& v : CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)))[QStringLiteral("border")].toArray())
        a << v.toString();
    return a;
}

// Turns km/h into hundredths of a knot, rounded to the nearest. 100 km/h gives 5399.57, stored as
// 5400, which is 100.008 km/h when converted back; that still shows as "100.0". The 16-bit result
// holds up to about 1213 km/h.
uint16_t Knots(double kmh)
{
    return uint16_t(std::lround(kmh / 1.852 * 100));
}

constexpr int32_t c_nA = 11, c_nB = 12;  // control points at map x 1000 and 5000

// Two vehicles with a morning of fixes on 1 March 2015, controls A and B 4000 map units apart.
class VisitsSpeedReportTest : public GpsDbTest
{
protected:
    void SetUp() override
    {
        GpsDbTest::SetUp();
        hooks = std::make_unique<ScopedWorkbookHooks>(Dir());
        FirmsContent c;
        c.firms = {Group(1, "G", {Vehicle(17, "Car"), Vehicle(5, "Bus")})};
        c.ctrlSets = {CtrlSet(3, "S", {CtrlPoint(c_nA, "A", 1000, 200), CtrlPoint(c_nB, "B", 5000, 200)})};
        // The folder must exist before WriteData puts files into it, and both files are written
        // before the database is opened.
        QDir().mkpath(DataDir());
        // Car: A 08:10-08:20, B 08:30-08:40, A 08:50-09:00; 100 km/h at 08:05 and 08:06.
        WriteData(17, [](int m) { return m >= 10 && m < 20 ? 1000 : m >= 30 && m < 40 ? 5000 : m >= 50 && m < 60 ? 1000 : 3000; },
                  [](int m) { return m == 5 || m == 6 ? 100.0 : 40.0; });
        // Bus: A 08:03-08:08; 100 km/h at 08:01, before the Car's.
        WriteData(5, [](int m) { return m >= 3 && m < 8 ? 1000 : 3000; }, [](int m) { return m == 1 ? 100.0 : 40.0; });
        // The database gets a pointer to the map, so the map has to outlive it: m_map is declared
        // before m_pDb and is therefore destroyed after it.
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        QString error;
        // A failed ASSERT leaves SetUp at once. googletest then skips the test body but still
        // calls TearDown, which is why TearDown checks m_pDb for null.
        ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c), &error)) << error.toStdString();
        for (uint32_t id : {17u, 5u})
            ASSERT_NE(m_pDb->FindRover(id), nullptr);
        // NAN stands for "no limit of its own". With the Bus at 60, the two vehicles differ as
        // soon as a report is asked to use the vehicles' own limits.
        m_pDb->FindRover(17)->m_dMaxSpeed = NAN;
        m_pDb->FindRover(5)->m_dMaxSpeed = 60;
        query.tFrom = CTime32(2015, 3, 1, 0, 0, 0);
        query.tTo = CTime32(2015, 3, 1, 23, 59, 59);
    }
    // Takes things down in the reverse order of SetUp: the database's HTTP engine is stopped
    // before the database goes, then the hooks, then the base fixture.
    void TearDown() override
    {
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        hooks.reset();
        GpsDbTest::TearDown();
    }

    // Writes one vehicle's data file with 91 fixes, one a minute from 08:00 to 09:30. Position and
    // speed are functions of the minute m. A visit or stretch ends at the first fix that no longer
    // belongs to it: x is 1000 for m = 10 to 19, so the visit lasts until 08:20, ten minutes and
    // not nine.
    template <class FX, class FV> void WriteData(int32_t id, FX x, FV kmh)
    {
        fixture::File f;
        f.id = id;
        f.entries = fixture::CalendarSlots(fixture::LocalTime(2015, 3, 1), 5, 10);
        const int32_t t0 = fixture::LocalTime(2015, 3, 1, 8);
        std::vector<fixture::Rec> recs;
        for (int m = 0; m <= 90; ++m)
        {
            fixture::Rec r;
            r.t = t0 + 60 * m;
            r.lat = fixture::Pack(55, 45.0);
            r.lon = fixture::Pack(37, 30.0 + 0.01 * m);
            r.x = x(m);
            r.y = 200;
            r.v1 = Knots(kmh(m));
            recs.push_back(r);
        }
        // The slot is chosen by the first fix alone, with its end excluded, and takes all the
        // records as one block. The other slots stay without data.
        for (fixture::Slot& s : f.entries)
            if (s.t0 <= t0 && t0 < s.t1)
                s.block = fixture::Block(2, recs, {});
        f.tFirst = recs.front().t;
        f.tLast = recs.back().t;
        WriteFileBytes(CGpsRoverFile::GetFileName(DataDir(), id, false), fixture::Write(f));
    }

    // The one workbook the report released, read back.
    QJsonObject Released()
    {
        // EXPECT is used because ASSERT needs a function returning void. A test that runs a second
        // report has to clear hooks->opened first, or this count fails.
        EXPECT_EQ(hooks->opened.size(), 1);
        return hooks->opened.isEmpty() ? QJsonObject() : SheetOf(DumpWorkbook(hooks->opened.back()), 0);
    }

    // Builds visit parameters from the current query period, so change the query before calling.
    // The vehicles keep the order given, which decides the row order in the one-control report.
    // The pointers still belong to the database. Minimum stay and output kind keep their defaults
    // unless a test sets them.
    CCtrlPtVisitsParams Params(std::vector<uint32_t> rovers, std::vector<int32_t> controls)
    {
        CCtrlPtVisitsParams p;
        p.tFrom = query.tFrom;
        p.tTo = query.tTo;
        for (uint32_t id : rovers)
            p.aRovers.push_back(m_pDb->FindRover(id));
        p.aControlIds = controls;
        return p;
    }

    FakeGpsMap m_map;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<ScopedWorkbookHooks> hooks;
    CGpsCondition query;
    ScopedClock clock{fixture::LocalTime(2015, 3, 10, 12)};
};

} // namespace

// With a single control the control's columns come first and the rows are grouped by vehicle in
// the order passed. The Bus arrived at 08:03, before the Car at 08:10, yet stands last, so sorting
// by arrival would fail here.
TEST_F(VisitsSpeedReportTest, VisitsOfOneControlStandVehicleByVehicle)
{
    ReportCtrlPtVisits(Params({17, 5}, {c_nA}), *m_pDb);
    const QJsonObject s = Released();
    EXPECT_EQ(V(s, 1, 1), QStringLiteral("Отчет о прохождении контрольных точек группой ТС"));
    EXPECT_EQ(V(s, 1, 2), QStringLiteral("за период с 01.03.15 00:00:00 по 01.03.15 23:59:59"));
    EXPECT_EQ(RowOf(s, 3, 8), QStringLiteral("№ КТ|Название КТ|Транспортное средство|Дата|День недели|Приехал|Уехал|Время на точке"));
    QStringList rows;
    // Rows 1 to 3 hold the title, the period and the column heads, so data starts at row 4. Column
    // 6 is the arrival time.
    for (int r = 4; !V(s, 1, r).isEmpty(); ++r)
        rows << RowOf(s, r, 3) + u'|' + V(s, 6, r);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("11|A|Car|08:10:00"), QStringLiteral("11|A|Car|08:50:00"),
                                 QStringLiteral("11|A|Bus|08:03:00")}));
    EXPECT_EQ(V(s, 4, 4), QStringLiteral("01.03.2015"));
    EXPECT_EQ(V(s, 5, 4), QStringLiteral("воскресенье"));
    EXPECT_EQ(V(s, 8, 4), QStringLiteral("00:10:00"));
    // A heading cell in column 1 has a medium outer edge and a thin line towards column 2. Cell
    // (8, 6) below is the last column of the last of three data rows, so its right and bottom
    // sides are medium and its top is bare.
    EXPECT_EQ(BordersOf(s, 1, 3), (QStringList{"medium", "thin", "medium", "medium"}));
    // The data block: lines between the columns, a frame around; none between the rows.
    EXPECT_EQ(BordersOf(s, 8, 6), (QStringList{"thin", "medium", "", "medium"}));
}

// With one vehicle and several controls the title names the vehicle and its column moves to the
// front. Rows follow arrival across the controls: A, B, A, where grouping by control would give A,
// A, B.
TEST_F(VisitsSpeedReportTest, VisitsOfSeveralControlsInterleaveByArrival)
{
    ReportCtrlPtVisits(Params({17}, {c_nA, c_nB}), *m_pDb);
    const QJsonObject s = Released();
    EXPECT_EQ(V(s, 1, 1), QStringLiteral("Отчет о прохождении контрольных точек ТС 'Car'"));
    EXPECT_EQ(RowOf(s, 3, 3), QStringLiteral("Транспортное средство|№ КТ|Название КТ"));
    QStringList rows;
    for (int r = 4; !V(s, 1, r).isEmpty(); ++r)
        rows << RowOf(s, r, 3) + u'|' + V(s, 6, r);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Car|11|A|08:10:00"), QStringLiteral("Car|12|B|08:30:00"),
                                 QStringLiteral("Car|11|A|08:50:00")}));
    // The title does not widen column 1: it went in after the fit.
    const double dWidth = s[QStringLiteral("widths")].toObject()[QStringLiteral("A")].toDouble();
    // The bound lies between the 21 characters of the column's heading and the 46 of the title, so
    // a column fitted to the title would exceed it.
    EXPECT_LT(dWidth, 30);

    // Another output only detects: no workbook.
    hooks->opened.clear();
    CCtrlPtVisitsParams p = Params({17}, {c_nA, c_nB});
    p.nOutput = 1;
    ReportCtrlPtVisits(p, *m_pDb);
    EXPECT_TRUE(hooks->opened.isEmpty());
}

// Feeds hand-made visits to the sheet writer to check the minimum stay, stays across midnight, a
// stay longer than a day and a visit not yet ended.
TEST_F(VisitsSpeedReportTest, VisitTexts)
{
    CGpsRoverInfo* car = m_pDb->FindRover(17);
    // State 3 is a visit that has ended, 1 one still going on. The open visit has an interval with
    // a span too, but the sheet must leave its departure and stay empty.
    auto visit = [&](CTime32 t, int64_t span, bool bLeft) {
        auto v = std::make_unique<CGpsRoverVisit>();
        v->nState = bLeft ? 3 : 1;
        v->pRover = car;
        v->interval = CTimeInterval(t, span);
        v->nControlId = c_nB;
        return v;
    };
    const CTime32 t(2024, 2, 1, 23, 50, 0);
    std::vector<std::unique_ptr<CGpsRoverVisit>> visits;
    // The minimum set below is 10 minutes: 599 seconds falls short, and the next visit of exactly
    // 600 is kept, so the limit itself counts as long enough. The open visit of 60 seconds is
    // exempt.
    visits.push_back(visit(CTime32(2024, 2, 1, 8, 0, 0), 9 * 60 + 59, true));  // dropped
    visits.push_back(visit(CTime32(2024, 2, 1, 9, 0, 0), 10 * 60, true));
    visits.push_back(visit(t, 30 * 60, true));
    visits.push_back(visit(CTime32(2024, 2, 2, 10, 0, 0), 26 * 3600, true));
    visits.push_back(visit(CTime32(2024, 2, 3, 12, 0, 0), 60, false));  // open: kept
    CCtrlPtVisitsParams p = Params({17}, {c_nB});
    p.nMinStay = 10;
    CXLEzAutomation xl;
    WriteVisitsSheet(xl, p, *m_pDb, visits);
    ASSERT_TRUE(xl.SaveAs(Path(QStringLiteral("v.xlsx"))));
    xl.Quit();
    const QJsonObject s = SheetOf(DumpWorkbook(Path(QStringLiteral("v.xlsx"))), 0);
    // The third visit starts on 2 February at 10:00 and lasts 26 hours, so it leaves on the 3rd at
    // 12:00 and its stay reads 26:00:00 without wrapping at 24. The blank last row shows that only
    // four of the five visits were written.
    const QStringList expected{
        QStringLiteral("12|B|Car|01.02.2024|четверг|09:00:00|09:10:00|00:10:00"),
        QStringLiteral("12|B|Car|01.02.24  -  02.02.24|четверг - пятница|23:50:00|00:20:00|00:30:00"),
        QStringLiteral("12|B|Car|02.02.24  -  03.02.24|пятница - суббота|10:00:00|12:00:00|26:00:00"),
        QStringLiteral("12|B|Car|03.02.2024|суббота|12:00:00||"),
        QStringLiteral("|||||||"),
    };
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(RowOf(s, 4 + i, 8), expected[i]) << i;
    // Index 3 is the bottom side; row 7 is the last kept visit, so the frame closes there.
    EXPECT_EQ(BordersOf(s, 1, 7)[3], QStringLiteral("medium"));

    // As a spreadsheet program reads them: the control's number a number, the arrival's day a
    // date (a stay across midnight has no one day: its two days are a text), arrival and
    // departure dates with their times of day, the stay a duration in the workbooks' one format.
    const auto cell = [&](int c, int r) { return CellOf(s, qPrintable(CXLEzAutomation::CellAddress(c, r))); };
    // Each letter is the expected cell type for one row: n number, s text, d date. In column 4,
    // "dssd" marks rows 5 and 6 as texts because those stays cross midnight. The format is
    // compared only for d cells, so columns without any may leave it null.
    const struct
    {
        int c;
        const char* types;  // rows 4 to 7, "-" for no value
        const char* fmt;
    } columns[] = {{1, "nnnn", nullptr},        {4, "dssd", "dd.mm.yyyy"}, {5, "ssss", nullptr},
                   {6, "dddd", "hh:mm:ss"},     {7, "ddd-", "hh:mm:ss"},   {8, "ddd-", "[hh]:mm:ss"}};
    for (const auto& k : columns)
        for (int r = 4; r <= 7; ++r)
        {
            SCOPED_TRACE(qPrintable(CXLEzAutomation::CellAddress(k.c, r)));
            const QJsonObject x = cell(k.c, r);
            const char t = k.types[r - 4];
            if (t == '-')
            {
                // A blank may be a cell with a null value or one with no value at all; both count
                // as empty.
                EXPECT_TRUE(x[QStringLiteral("v")].isNull() || x[QStringLiteral("v")].isUndefined());
                continue;
            }
            EXPECT_EQ(x[QStringLiteral("t")].toString(), QString(QLatin1Char(t)));
            if (t == 'd')
            {
                EXPECT_EQ(x[QStringLiteral("fmt")].toString(), QString::fromLatin1(k.fmt));
            }
        }
    // The date cell holds a whole day number with the time cut off, so it is compared exactly. The
    // time cells keep the day as well, and are allowed 1e-7 of a day, about 9 milliseconds.
    EXPECT_DOUBLE_EQ(cell(4, 4)[QStringLiteral("v")].toDouble(), std::floor(CXLEzAutomation::DateSerial(CTime32(2024, 2, 1, 9, 0, 0))));
    EXPECT_NEAR(cell(6, 5)[QStringLiteral("v")].toDouble(), CXLEzAutomation::DateSerial(t), 1e-7);
    EXPECT_NEAR(cell(7, 5)[QStringLiteral("v")].toDouble(), CXLEzAutomation::DateSerial(CTime32(2024, 2, 2, 0, 20, 0)), 1e-7);
    EXPECT_NEAR(cell(8, 6)[QStringLiteral("v")].toDouble(), 26 / 24.0, 1e-9);
}

// Covers row order and the choice of limit. With the flag false, the 90 passed in applies to both
// vehicles, even to the Bus with its own 60. Rows follow the order of the vehicles passed, so the
// Car's 08:05 stands before the Bus's 08:01.
TEST_F(VisitsSpeedReportTest, SpeedingRowsVehicleByVehicle)
{
    ReportSpeedExceeding({m_pDb->FindRover(17), m_pDb->FindRover(5)}, query, false, 90, nullptr);
    QJsonObject s = Released();
    EXPECT_EQ(V(s, 1, 1), QStringLiteral("Отчет о превышении максимальной скорости"));
    EXPECT_EQ(V(s, 1, 2), QStringLiteral("за период с 01.03.15 00:00:00 по 01.03.15 23:59:59"));
    EXPECT_EQ(RowOf(s, 3, 7), QStringLiteral("Транспортное средство|Дата|День недели|Время|Длительность|Место|Скорость"));
    EXPECT_EQ(RowOf(s, 4, 5), QStringLiteral("Car (90)|01.03.2015|воскресенье|08:05:00|00:02:00"));
    // The fixes of 08:05 and 08:06 carry 100 km/h and the one of 08:07 is back at 40, hence one
    // stretch of two minutes.
    EXPECT_EQ(V(s, 7, 4), QStringLiteral("100.0"));
    EXPECT_EQ(RowOf(s, 5, 5), QStringLiteral("Bus (90)|01.03.2015|воскресенье|08:01:00|00:01:00"));
    EXPECT_EQ(V(s, 1, 6), QString());

    // The Bus's own limit of 60 applies; the Car has none and takes the sheet's.
    hooks->opened.clear();
    // The vehicles are passed the other way round, and the rows must follow. The Bus still has one
    // stretch under its limit of 60, since its other fixes are at 40.
    ReportSpeedExceeding({m_pDb->FindRover(5), m_pDb->FindRover(17)}, query, true, 90, nullptr);
    s = Released();
    EXPECT_EQ(V(s, 1, 4), QStringLiteral("Bus (60)"));
    EXPECT_EQ(V(s, 1, 5), QStringLiteral("Car (90)"));
}

// Feeds two hand-made stretches to the sheet writer: a closed one with a place, and an open one
// without.
TEST_F(VisitsSpeedReportTest, SpeedingTexts)
{
    CGpsRoverInfo* car = m_pDb->FindRover(17);
    std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> stretches;
    // An open stretch is given a span as well, so the test can show that the sheet leaves its
    // duration blank. The limit is what appears in brackets after the vehicle's name.
    auto stretch = [&](CTime32 t, int64_t span, bool bClosed, const QString& place, double dMax) {
        auto p = std::make_unique<CGpsSpeedLimitExceeding>();
        p->nState = bClosed ? PERIOD_CLOSED : PERIOD_OPEN;
        p->pRover = car;
        p->interval = CTimeInterval(t, span);
        p->dLimit = 90;
        p->dMaxVel = dMax;
        p->strPlace = place;
        stretches.push_back(std::move(p));
    };
    stretch(CTime32(2024, 2, 1, 10, 0, 5), 65, true, QStringLiteral("Тверская"), 112.34);
    stretch(CTime32(2024, 2, 2, 23, 59, 0), 600, false, QString(), 95);
    CXLEzAutomation xl;
    WriteSpeedExceedingSheet(xl, query, stretches);
    ASSERT_TRUE(xl.SaveAs(Path(QStringLiteral("s.xlsx"))));
    xl.Quit();
    const QJsonObject s = SheetOf(DumpWorkbook(Path(QStringLiteral("s.xlsx"))), 0);
    EXPECT_EQ(RowOf(s, 4, 7), QStringLiteral("Car (90)|01.02.2024|четверг|10:00:05|00:01:05|Тверская|112.3"));
    EXPECT_EQ(RowOf(s, 5, 7), QStringLiteral("Car (90)|02.02.2024|пятница|23:59:00|||95.0"));
    EXPECT_EQ(BordersOf(s, 7, 5), (QStringList{"thin", "medium", "", "medium"}));
    // Dates, times and durations are the spreadsheet's dates, the speed a number whose format
    // gives one decimal in the reader's own notation ("112,3" in a Russian spreadsheet).
    const double dStart = CXLEzAutomation::DateSerial(CTime32(2024, 2, 1, 10, 0, 5));
    const auto cell = [&](const char* a) { return CellOf(s, a); };
    EXPECT_EQ(cell("B4")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    // Column B holds the bare day, column D the same day with its time; only their formats make
    // them look like a date and a time.
    EXPECT_DOUBLE_EQ(cell("B4")[QStringLiteral("v")].toDouble(), std::floor(dStart));
    EXPECT_EQ(cell("D4")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    EXPECT_NEAR(cell("D4")[QStringLiteral("v")].toDouble(), dStart, 1e-7);
    EXPECT_EQ(cell("E4")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    // Durations are fractions of a day: 65 seconds is 65 / 86400, shown as 00:01:05.
    EXPECT_NEAR(cell("E4")[QStringLiteral("v")].toDouble(), 65 / 86400.0, 1e-9);
    // The one duration format of every workbook.
    EXPECT_EQ(cell("E4")[QStringLiteral("fmt")].toString(), QStringLiteral("[hh]:mm:ss"));
    EXPECT_EQ(cell("G4")[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_DOUBLE_EQ(cell("G4")[QStringLiteral("v")].toDouble(), 112.34);
    EXPECT_EQ(cell("G4")[QStringLiteral("fmt")].toString(), QStringLiteral("0.0"));
    // Every row: the date, time and duration columns dates, the speed a number.
    for (int r = 4; r <= 5; ++r)
        for (const char c : {'B', 'D', 'E', 'G'})
        {
            // Builds an address such as "B4". It is kept in a variable because constData points
            // into it and is used again in the failure message.
            const QByteArray a = QByteArray(1, c) + QByteArray::number(r);
            const QJsonObject x = cell(a.constData());
            if (c == 'E' && r == 5)
            {
                EXPECT_TRUE(x[QStringLiteral("v")].isNull() || x[QStringLiteral("v")].isUndefined());  // still open
                continue;
            }
            EXPECT_EQ(x[QStringLiteral("t")].toString(), c == 'G' ? QStringLiteral("n") : QStringLiteral("d")) << a.constData();
        }
}

// Moves the period to the day after the fixes, so neither report finds anything. Both must still
// release a workbook with its column heads, and no empty frame below them.
TEST_F(VisitsSpeedReportTest, NothingFoundLeavesTheHeaderOnly)
{
    query.tFrom = CTime32(2015, 3, 2, 0, 0, 0);
    query.tTo = CTime32(2015, 3, 2, 23, 59, 59);
    ReportSpeedExceeding({m_pDb->FindRover(17)}, query, false, 90, nullptr);
    QJsonObject s = Released();
    EXPECT_EQ(V(s, 1, 3), QStringLiteral("Транспортное средство"));
    EXPECT_EQ(BordersOf(s, 1, 3), (QStringList{"medium", "thin", "medium", "medium"}));
    EXPECT_EQ(RowOf(s, 4, 7), QStringLiteral("||||||"));
    EXPECT_TRUE(BordersOf(s, 1, 4).isEmpty());  // no cell there at all

    hooks->opened.clear();
    CCtrlPtVisitsParams p = Params({17}, {c_nA});
    p.tFrom = query.tFrom;
    p.tTo = query.tTo;
    ReportCtrlPtVisits(p, *m_pDb);
    s = Released();
    EXPECT_EQ(RowOf(s, 4, 8), QStringLiteral("|||||||"));
    EXPECT_EQ(V(s, 1, 3), QStringLiteral("№ КТ"));
}
