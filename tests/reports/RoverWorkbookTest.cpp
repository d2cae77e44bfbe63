// The vehicle workbook built from small histories and read back: header block, route table,
// engine and consumption blocks, engine hours, footnotes, temperature and crane-boom sheets.

#include "support/WorkbookTestSupport.h"

#include "support/RoverHistory.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "history/GpsCondition.h"
#include "reports/RoverReport.h"

#include <QDir>
#include <QProcess>
#include <algorithm>
#include <cmath>

// Texts of failed comparisons in plain UTF-8.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// 2015-03-01 08:00 Moscow and seconds after it.
int32_t At(int nSeconds)
{
    // Cell texts follow from this base: At(1200) appears as 08:20:00, At(-7200) lies two hours
    // before the usual period, and At(86400) is 08:00 on 2 March. Moving the base shifts the
    // expected times and dates throughout the tests below.
    return CTime32(2015, 3, 1, 8, 0, 0).GetTime() + nSeconds;
}

// The dates in the sheets' headings come from these two bounds: Query(At(0), At(86400)) is shown
// as 01.03.2015 to 02.03.2015, and an end of At(86400 * 2) as 03.03.2015. Segments and readings
// that lie outside the bounds are used in several tests to prove that they stay out.
CGpsCondition Query(int32_t tFrom, int32_t tTo)
{
    CGpsCondition q;
    q.tFrom = CTime32(tFrom);
    q.tTo = CTime32(tTo);
    q.m_nCheck = 1;
    return q;
}

// What the spreadsheet shows in the cell: a number or date through its format (with "." as
// decimal point), a text as it is.
QString V(const QJsonObject& sheet, int c, int r)
{
    // The column comes before the row in these helpers, so V(s, 3, 10) reads C10. A cell with
    // neither a shown text nor a value ends as an empty string, which Qt compares equal to
    // QString(); the checks for blank cells depend on that.
    const QJsonObject cell = CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)));
    if (cell[QStringLiteral("shown")].isString())
        return cell[QStringLiteral("shown")].toString();
    const QJsonValue v = cell[QStringLiteral("v")];
    // Twelve significant digits with 'g' drop trailing zeros, so a tracker number stored as 777.0
    // reads back as "777" and can be compared with plain text.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 12);
    return v.toString();
}

// The row's texts from column 1 to n, joined with "|".
QString RowOf(const QJsonObject& sheet, int r, int n)
{
    QStringList a;
    // Blank cells still add an empty piece, so n columns give n - 1 bars: ten blank columns read
    // "|||||||||". section() counts its pieces from 0, hence section('|', 8) starts at column 9
    // and section('|', 6) at column 7.
    for (int c = 1; c <= n; ++c)
        a << V(sheet, c, r);
    return a.join(u'|');
}

// Gives the raw cell object where V gives only the text. Tests need it for what the text hides:
// the stored type "t" ("n" number, "d" date, "s" text), the value "v", the format "fmt", and the
// font, fill, border and alignment.
QJsonObject Cell(const QJsonObject& sheet, int c, int r)
{
    return CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)));
}

// The first row whose column 1 holds the text, or 0.
int FindRow(const QJsonObject& sheet, const QString& text, int nFrom = 1)
{
    // Compares the displayed text, so a numeric cell holding 1 is found by "1". Sheet rows count
    // from 1, which leaves 0 free to mean not found; callers that add offsets to the result first
    // assert that it is above 0. With several matches the topmost wins.
    for (int r = nFrom; r < 500; ++r)
        if (V(sheet, 1, r) == text)
            return r;
    return 0;
}

// Fixture that collects message box texts in place of showing them, so a test can check both that
// a failure is told once and that a normal build stays silent. The base fixture supplies the file
// paths and the record of workbooks handed to the desktop.
class RoverWorkbookTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        // The lambda captures this, so the hook must not outlive the fixture object. TearDown
        // clears it before the base class tears down, in the reverse of the order used here.
        SetMessageBoxHook([this](const QString& text, const QString&) { boxes << text; });
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        WorkbookTest::TearDown();
    }
    // Builds the vehicle's workbook into a file and reads it back.
    QJsonObject Build(CTestRoverHistory& h, const CGpsCondition& q, const QString& name = QStringLiteral("v.xlsx"))
    {
        // The default name is the same for each call within a test, so a later build writes to the
        // same path. That works because the file is read back before returning; two results stay
        // apart as JSON, not as files.
        const QString path = Path(name);
        CRoverReport report;
        // EXPECT is used because the ASSERT macros return without a value and cannot compile in a
        // function that returns QJsonObject. A failed build is therefore recorded and the dump is
        // still attempted.
        EXPECT_TRUE(report.BuildWorkbook(h.rover, q, false, &path, nullptr));
        // A hidden build writes to the given path only. Anything in this list would mean that the
        // workbook was also sent to the desktop's application.
        EXPECT_TRUE(hooks->opened.isEmpty());
        return DumpWorkbook(path);
    }

    // Message texts in the order they were raised. GoogleTest makes a new fixture object for each
    // test, so the list starts empty without being cleared.
    QStringList boxes;
};

} // namespace

// The warning about the fuel sensor depends on one bit of the service flags: 4 and 5 have bit 4
// set and bring it up, 0 and 3 do not. The two limits follow the tank volume: 200 litres give 34
// and 10, which agrees with 17 % and 5 %; 61 litres give 10.37 and 3.05, shown as 10 and 3; a
// volume of 0 gives 0 for both.
TEST_F(RoverWorkbookTest, HeaderBlock)
{
    struct
    {
        uint32_t dwFlags;
        int16_t nTank;
        bool bWarning;
        const char* drain;
        const char* fill;
    } cases[] = {{4, 200, true, "34", "10"}, {0, 200, false, "34", "10"}, {3, 0, false, "0", "0"}, {5, 61, true, "10", "3"}};
    for (const auto& k : cases)
    {
        CTestRoverHistory h(777, QStringLiteral("КамАЗ 12"));
        h.rover.m_dwServiceFlags = k.dwFlags;
        h.rover.m_nTankVolume = k.nTank;
        // With the automatic flag cleared, the volume set just above is the one that the drain and
        // refuel limits are checked against.
        h.rover.m_bTankVolumeAuto = 0;
        const QJsonObject book = Build(h, Query(At(0), At(86400 * 2)));
        const QJsonObject s = SheetOf(book, 0);
        SCOPED_TRACE(k.dwFlags);
        EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("Маршрут и топливо"));
        EXPECT_EQ(V(s, 1, 1), QStringLiteral("Контроль заправок-сливов топлива за период"));
        EXPECT_TRUE(Cell(s, 1, 1)[QStringLiteral("bold")].toBool());
        EXPECT_EQ(Cell(s, 1, 1)[QStringLiteral("size")].toDouble(), 12);
        // Columns 7 to 10 hold the two words and the two dates. The period ends at At(86400 * 2),
        // 08:00 on 3 March, so the last day shown is the one that contains the end.
        EXPECT_EQ(RowOf(s, 1, 10).section(u'|', 6), QStringLiteral("с|01.03.2015|по|03.03.2015"));
        EXPECT_EQ(Cell(s, 8, 1)[QStringLiteral("fill")].toString(), QStringLiteral("FFFF99CC"));
        EXPECT_EQ(Cell(s, 10, 1)[QStringLiteral("fill")].toString(), QStringLiteral("FFFF99CC"));
        EXPECT_EQ(Cell(s, 10, 1)[QStringLiteral("align")].toString(), QStringLiteral("center"));
        if (k.bWarning)
        {
            EXPECT_TRUE(V(s, 1, 2).startsWith(QStringLiteral("ВНИМАНИЕ! Датчик топлива не работает либо не откалиброван!")));
            EXPECT_EQ(Cell(s, 1, 2)[QStringLiteral("color")].toString(), QStringLiteral("FFFF0000"));
            EXPECT_EQ(Cell(s, 1, 2)[QStringLiteral("size")].toDouble(), 10);
        }
        else
            EXPECT_EQ(V(s, 1, 2), QString());
        EXPECT_EQ(V(s, 1, 3), QStringLiteral("Имя трансп.средства"));
        EXPECT_EQ(V(s, 3, 3), QStringLiteral("КамАЗ 12"));
        EXPECT_EQ(Cell(s, 3, 3)[QStringLiteral("fill")].toString(), QStringLiteral("FF99CC00"));
        EXPECT_EQ(V(s, 5, 3), QStringLiteral("Устройство слежения"));
        EXPECT_EQ(Cell(s, 5, 3)[QStringLiteral("align")].toString(), QStringLiteral("right"));
        EXPECT_EQ(V(s, 8, 3), QStringLiteral("777"));
        EXPECT_EQ(V(s, 9, 3), QStringLiteral("(номер трекера)"));
        EXPECT_EQ(V(s, 5, 5), QStringLiteral("\"Разрешеный слив\""));
        EXPECT_EQ(V(s, 8, 5), QLatin1String(k.drain));
        EXPECT_EQ(V(s, 5, 6), QStringLiteral("Минимальная заправка"));
        EXPECT_EQ(V(s, 8, 6), QLatin1String(k.fill));
        EXPECT_EQ(Cell(s, 8, 6)[QStringLiteral("fill")].toString(), QStringLiteral("FFFF99CC"));
        const QJsonArray merges = s[QStringLiteral("merges")].toArray();
        for (const char* m : {"E3:G3", "E5:G5", "E6:G6"})
            EXPECT_TRUE(merges.contains(QLatin1String(m))) << m;
        // Rows 4 and 7 must be blank over ten columns: the tables' title is expected in row 8, and
        // the header cells only in the rows checked above.
        EXPECT_EQ(RowOf(s, 4, 10), QStringLiteral("|||||||||"));
        EXPECT_EQ(RowOf(s, 7, 10), QStringLiteral("|||||||||"));
        // Rows 1 to 9 stay in view.
        EXPECT_EQ(s[QStringLiteral("freeze")].toString(), QStringLiteral("A10"));
    }
    // Checked once after the loop, since boxes gathers the texts of the four builds. The sensor
    // warning is a cell of the sheet and must not also come up as a message.
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join(u'\n'));
}

// A vehicle without a history attached is turned down quietly: false is returned, no file appears
// and no message is raised. This differs from a failed save, which also returns false but tells
// the user.
TEST_F(RoverWorkbookTest, NoMapObjectIsRefused)
{
    CGpsRoverInfo rover;
    const QString path = Path(QStringLiteral("none.xlsx"));
    CRoverReport report;
    EXPECT_FALSE(report.BuildWorkbook(rover, Query(At(0), At(3600)), false, &path, nullptr));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(RoverWorkbookTest, AFailedSaveIsTold)
{
    CTestRoverHistory h;
    // The parent folders do not exist, so the workbook can be built but not written. That reaches
    // the save step and its message, unlike the refusal in the previous test.
    const QString path = Path(QStringLiteral("missing/folder/v.xlsx"));
    CRoverReport report;
    EXPECT_FALSE(report.BuildWorkbook(h.rover, Query(At(0), At(3600)), false, &path, nullptr));
    // ASSERT is needed here because the next line indexes the list, which would be out of range if
    // no message came.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], QStringLiteral("Не удалось сохранить отчет в файл %1").arg(path));
    EXPECT_TRUE(hooks->opened.isEmpty());
}

TEST_F(RoverWorkbookTest, ShownWorkbookAndCancel)
{
    // Cancels at the n-th pump.
    class CCancelAt : public CProgressStub
    {
    public:
        explicit CCancelAt(int n) : m_n(n) {}
        // Once cancelled the flag stays set, and the short circuit also stops the counter. With
        // m_n = 3 the first two pumps pass and the third cancels; Cancelled() only reports the
        // flag and does not count.
        void PeekAndPump(bool) override { m_bCancelled = m_bCancelled || ++m_nPumps >= m_n; }
        bool Cancelled() override { return m_bCancelled; }
        int m_n, m_nPumps = 0;
        bool m_bCancelled = false;
    };
    // Four segments of 1000 seconds, trips at even indexes and stops at odd ones, fill rows 10 to
    // 13 of the route table, so a finished sheet has its totals in row 14.
    CTestRoverHistory h;
    for (int i = 0; i < 4; ++i)
        h.Segment(i % 2 ? 2 : 1, At(i * 1000), At(i * 1000 + 1000), 2);
    const CGpsCondition q = Query(At(0), At(86400));
    CRoverReport report;

    // Shown: the workbook goes to the desktop's application through the workbook layer.
    CCancelAt never(1000);
    // A limit of 1000 pumps is far above what four rows use, so this run finishes. It is the
    // reference for the two cancelled runs, which must lack the totals row found here.
    ASSERT_TRUE(report.BuildWorkbook(h.rover, q, true, nullptr, &never));
    ASSERT_EQ(hooks->opened.size(), 1);
    EXPECT_TRUE(hooks->opened[0].contains(QStringLiteral("/Reports/")));
    EXPECT_EQ(V(SheetOf(DumpWorkbook(hooks->opened[0]), 0), 1, 14), QStringLiteral("Итого"));

    // Cancelled in the route table after two rows: nothing is saved; a shown one keeps its rows.
    const QString path = Path(QStringLiteral("cancelled.xlsx"));
    CCancelAt hidden(3);
    // Cancelling is not a failure: the result is still true, so the caller cannot tell from it
    // whether a file was written. The next line checks the disk for that.
    EXPECT_TRUE(report.BuildWorkbook(h.rover, q, false, &path, &hidden));
    EXPECT_FALSE(QFile::exists(path));
    CCancelAt shown(3);
    EXPECT_TRUE(report.BuildWorkbook(h.rover, q, true, nullptr, &shown));
    // The count is 2 because the list still holds the finished workbook from the first run; the
    // hidden cancelled run added nothing. Index 1 is therefore the cancelled shown one, with rows
    // 10 and 11 filled and row 12 blank.
    ASSERT_EQ(hooks->opened.size(), 2);
    const QJsonObject s = SheetOf(DumpWorkbook(hooks->opened[1]), 0);
    EXPECT_EQ(V(s, 1, 11), QStringLiteral("2"));
    EXPECT_EQ(V(s, 1, 12), QString());
    EXPECT_EQ(FindRow(s, QStringLiteral("Итого")), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(RoverWorkbookTest, RouteTableRows)
{
    // Flat samples (no refuel or drain) so that the levels are the segments' own.
    CTestRoverHistory h;
    // A fixed tank volume and flat samples every ten minutes over five hours cover the 7998
    // seconds of segments below. With a jump in the samples a refuel or drain would be found and
    // would change the consumption figures.
    h.rover.m_nTankVolume = 300;
    h.rover.m_bTankVolumeAuto = 0;
    for (int t = 0; t < 5 * 3600; t += 600)
        h.Fuel(At(t), 100);
    // The limit for a rate lies between 959 and 960 seconds, that is 15 and 16 whole minutes. A
    // stop using 10 litres in 960 s gives 10 / (960 / 3600) = 37.5 an hour; a trip using 5 litres
    // over 10 km gives 50.0 per 100 km. Where no rate can be given, "*" marks a trip and "**" a
    // stop, also when the consumption is not positive or the run is zero.
    struct
    {
        int32_t eType;
        int nDuration;
        double dRun;
        int nFuel0, nFuel1;
        const char* columns9to16;  // columns 9 to 16 as read back
    } rows[] = {
        {2, 959, 0, 100, 90, "100|90|10||||**|"},        // a stop of 15 whole minutes: no rate
        {2, 960, 0, 90, 80, "90|80|10||||37.5|"},       // 16 minutes: litres per hour
        {1, 960, 10, 80, 85, "80|85|*|||*||"},          // negative consumption
        {1, 959, 10, 85, 80, "85|80|5|||*||"},          // too short for a rate
        {1, 960, 10, 80, 75, "80|75|5|||50.0||"},       // 5 l over 10 km
        {1, 1200, 0, 75, 70, "75|70|5|||*||"},          // no run: never a division by zero
        {2, 1000, 0, -1, 70, "70|70|0||||**|"},         // an end level only, completed
        {0, 1000, 0, 70, 60, "70|60|10|||||"},          // other kinds get no rate
    };
    int t = 0;
    for (const auto& r : rows)
    {
        // The place name carries the start offset, for example "Place 959", so the names differ
        // from row to row and a row showing its neighbour's place would be noticed.
        h.Segment(r.eType, At(t), At(t + r.nDuration), r.dRun, QStringLiteral("Place %1").arg(t), r.nFuel0, r.nFuel1);
        t += r.nDuration;
    }
    // One segment before the period: not listed.
    h.Segment(1, At(-7200), At(-3600), 5);
    // Through reverse iterators this moves the last element to the front and keeps the order of
    // the rest. The segment before the period was added last, so this restores the order by time;
    // the first listed row must then be the second element, not the first.
    std::rotate(h.Track().m_aSegments.rbegin(), h.Track().m_aSegments.rbegin() + 1, h.Track().m_aSegments.rend());

    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    EXPECT_EQ(V(s, 1, 8), QStringLiteral("Маршрут движения"));
    EXPECT_TRUE(s[QStringLiteral("merges")].toArray().contains(QStringLiteral("A8:O8")));
    // Seventeen columns are read although sixteen have headings: the final bar shows that column
    // 17 stays blank, since it appears only when the history holds an engine hours counter.
    EXPECT_EQ(RowOf(s, 9, 17),
              QStringLiteral("№ пп|Движение/ Остановка|Место стоянки|Дата|Начало|Конец|Длит.|Пробег|Топливо нач.|"
                             "Топливо кон.|Расход топлива|Заправки|Сливы|Расход л/100км в движении|"
                             "Расход л/час на стоянке|Расход л/100км (всего)|"));
    EXPECT_TRUE(Cell(s, 2, 9)[QStringLiteral("wrap")].toBool());
    EXPECT_FALSE(Cell(s, 3, 9)[QStringLiteral("wrap")].toBool());
    EXPECT_EQ(Cell(s, 16, 9)[QStringLiteral("size")].toDouble(), 9);
    t = 0;
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const int row = 10 + int(i);
        SCOPED_TRACE(row);
        EXPECT_EQ(V(s, 1, row), QString::number(i + 1));
        // Only kind 1 is shown as movement. Kind 0 in the last row is labelled a stop and shows
        // its place, yet its rate column stays blank, without even a mark.
        EXPECT_EQ(V(s, 2, row), rows[i].eType == 1 ? QStringLiteral("Движение") : QStringLiteral("Стоянка"));
        EXPECT_EQ(V(s, 3, row), rows[i].eType == 1 ? QString() : QStringLiteral("Place %1").arg(t));
        EXPECT_EQ(V(s, 4, row), QStringLiteral("01.03.2015"));
        EXPECT_EQ(V(s, 5, row), CTime32(At(t)).Format("%H:%M:%S"));
        EXPECT_EQ(V(s, 7, row), CTimeSpan32(rows[i].nDuration).Format(QStringLiteral("%H:%M:%S")));
        EXPECT_EQ(V(s, 8, row), rows[i].eType == 1 ? QString::asprintf("%.1f", rows[i].dRun) : QString());
        EXPECT_EQ(RowOf(s, row, 16).section(u'|', 8), QLatin1String(rows[i].columns9to16));
        EXPECT_EQ(Cell(s, 15, row)[QStringLiteral("align")].toString(), QStringLiteral("center"));
        EXPECT_EQ(Cell(s, 15, row)[QStringLiteral("size")].toDouble(), 10);
        t += rows[i].nDuration;
    }
    // Totals: the whole span, the run of the trips, first start level minus last end level, the
    // trips' consumption over their run (5 + 5 + 5 - 5 over 30 km), the stops' over their hours.
    const int T = 10 + int(std::size(rows));
    // The data fills rows 10 to 17, so the totals stand in row 18. The duration there is 7998 s,
    // or 02:13:18, and counts the eight listed segments but not the one before the period.
    EXPECT_EQ(V(s, 1, T), QStringLiteral("Итого"));
    EXPECT_EQ(V(s, 7, T), CTimeSpan32(t).Format(QStringLiteral("%H:%M:%S")));
    EXPECT_EQ(V(s, 8, T), QStringLiteral("30.0"));
    // The total comes from the outer levels, 100 - 60 = 40, not from adding up the cells, one of
    // which is a "*". Over the 30 km of the trips it gives 40 / 30 * 100 = 133.3 in column 16,
    // while the trips' own 10 litres give 33.3 in column 14.
    EXPECT_EQ(V(s, 11, T), QStringLiteral("40"));
    EXPECT_EQ(V(s, 12, T), QString());
    EXPECT_EQ(V(s, 14, T), QStringLiteral("33.3"));
    // The stops used 10 + 10 + 0 = 20 litres in 2919 seconds, about 24.67 an hour. The 1000
    // seconds of kind 0 are left out of the hours, and its 10 litres out of the consumption. The
    // totals show two decimals here, the rows only one.
    EXPECT_EQ(V(s, 15, T), QString::asprintf("%.2f", 20 / ((959 + 960 + 1000) / 3600.0)));
    EXPECT_EQ(V(s, 16, T), QStringLiteral("133.3"));
    EXPECT_TRUE(Cell(s, 1, T)[QStringLiteral("bold")].toBool());
    // Framed data rows and a framed totals row; the table is followed by three empty rows.
    EXPECT_EQ(Cell(s, 1, 10)[QStringLiteral("border")].toArray()[2].toString(), QStringLiteral("medium"));
    EXPECT_EQ(Cell(s, 16, T)[QStringLiteral("border")].toArray()[1].toString(), QStringLiteral("medium"));
    // Three blank rows of sixteen columns give fifteen bars each, 45 together.
    EXPECT_EQ(RowOf(s, T + 1, 16) + RowOf(s, T + 2, 16) + RowOf(s, T + 3, 16), QString(45, u'|'));
}

// The only segment ends an hour before the period. The table keeps its title and headings, and the
// totals take row 10, where the first data row would be, with a zero duration and a zero run
// instead of blanks.
TEST_F(RoverWorkbookTest, EmptyPeriodAndFootnotes)
{
    CTestRoverHistory h;
    h.Segment(1, At(-7200), At(-3600), 5);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    EXPECT_EQ(V(s, 1, 8), QStringLiteral("Маршрут движения"));
    EXPECT_EQ(RowOf(s, 10, 8), QStringLiteral("Итого||||||00:00:00|0.0"));
    EXPECT_EQ(Cell(s, 1, 10)[QStringLiteral("border")].toArray()[2].toString(), QStringLiteral("medium"));
    // No engine-hours lines: the footnotes follow four rows below the totals, less two, plus one.
    EXPECT_TRUE(V(s, 3, 14).startsWith(QStringLiteral("*  - длительность интервала движения меньше 15 минут")));
    EXPECT_TRUE(V(s, 3, 14).endsWith(u'.'));
    EXPECT_TRUE(V(s, 3, 15).startsWith(QStringLiteral("** - длительность стоянки меньше 15 минут")));
    EXPECT_FALSE(V(s, 3, 15).endsWith(u'.'));
    EXPECT_EQ(s[QStringLiteral("freeze")].toString(), QStringLiteral("A10"));
}

TEST_F(RoverWorkbookTest, RefuelEndingInTheNextSegment)
{
    // 20 litres until 3300 s, six litres a minute to 80 by 3900 s, then 80: the refuel starts in
    // the stop and ends in the trip.
    CTestRoverHistory h;
    h.rover.m_nTankVolume = 100;
    h.rover.m_bTankVolumeAuto = 0;
    // Halfway up, the level gains a litre every ten seconds: 26 at 3360 s, 50 at 3600 s. The end
    // of the stop thus cuts through the refuel, which is the case under test.
    for (int t = 0; t <= 7200; t += 60)
        h.Fuel(At(t), uint16_t(t <= 3300 ? 20 : t >= 3900 ? 80 : 20 + (t - 3300) / 10));
    h.Segment(2, At(0), At(3600), 0, QStringLiteral("Depot"), 20, 56);
    h.Segment(1, At(3600), At(7200), 20, {}, 56, 80);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    // The whole refuel is booked to the stop where it began, so the stop must end at 80, the level
    // after the refuel: 20 + 60 - 80 = 0 used. With the original border level of 56 the stop would
    // show 24 litres used and the trip 56 - 80 = -24.
    EXPECT_EQ(V(s, 12, 10), QStringLiteral("60"));
    EXPECT_EQ(V(s, 10, 10), QStringLiteral("80"));
    EXPECT_EQ(V(s, 9, 11), QStringLiteral("80"));
    EXPECT_EQ(V(s, 11, 10), QStringLiteral("0"));
    EXPECT_EQ(V(s, 11, 11), QStringLiteral("0"));
    EXPECT_EQ(V(s, 12, 12), QStringLiteral("60"));
    EXPECT_EQ(V(s, 11, 12), QStringLiteral("0"));
    // The history shown stays as it was.
    EXPECT_EQ(h.Track().m_aSegments[0].nFuel1, 56);
}

TEST_F(RoverWorkbookTest, DrainInsideAStop)
{
    // 80 litres, down to 50 within three minutes from 1800 s while standing, then 50.
    CTestRoverHistory h;
    h.rover.m_nTankVolume = 100;
    h.rover.m_bTankVolumeAuto = 0;
    // The level falls ten litres a minute: 70 at 1860 s, 60 at 1920 s, 50 at 1980 s.
    for (int t = 0; t <= 3600; t += 60)
        h.Fuel(At(t), uint16_t(t <= 1800 ? 80 : t >= 1980 ? 50 : 80 - (t - 1800) / 6));
    h.Segment(2, At(0), At(3600), 0, QStringLiteral("Depot"), 80, 50);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    // The 30 litres drained are taken out of the consumption, 80 - 50 - 30 = 0, and moved to their
    // own column. The stop lasts an hour, yet it is marked "**", because a zero consumption gives
    // no rate however long the stop is.
    EXPECT_EQ(RowOf(s, 10, 15).section(u'|', 8), QStringLiteral("80|50|0||30||**"));
    EXPECT_EQ(V(s, 13, 11), QStringLiteral("30"));
    EXPECT_EQ(V(s, 11, 11), QStringLiteral("0"));
}

TEST_F(RoverWorkbookTest, EngineHours)
{
    // Ignition on for 1 h 30 min 59 s; a counter from the second trip on.
    CTestRoverHistory h;
    // 5459 seconds are 90 whole minutes and 59 seconds. The hours are counted in whole minutes,
    // which gives 1.50; unrounded they would be 1.52.
    h.Record(ET_IGNITION_ON, At(0)).Record(ET_IGNITION_OFF, At(5459));
    h.EngineSeconds(At(2000), 360000).EngineSeconds(At(4000), 367200);
    h.Segment(1, At(0), At(1000), 5).Segment(2, At(1000), At(3000)).Segment(1, At(3000), At(5459), 5);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    EXPECT_EQ(V(s, 17, 9), QStringLiteral("Моточасы"));
    // A row shows the last counter reading at or before its segment's end. The first trip ends at
    // 1000 s, before any reading, and stays blank; the stop ends at 3000 s after the reading of
    // 360000 s, which is 100.00 hours; the second trip ends after 367200 s, which is 102.00.
    EXPECT_EQ(RowOf(s, 10, 17).section(u'|', 16), QString());
    EXPECT_EQ(V(s, 17, 11), QStringLiteral("100.00"));
    EXPECT_EQ(V(s, 17, 12), QStringLiteral("102.00"));
    // Column 17 keeps the sheet's defaults.
    EXPECT_NE(Cell(s, 17, 12)[QStringLiteral("size")].toDouble(), 10);
    // Totals in row 13, the lines two rows above the cursor (17), the footnotes below them.
    EXPECT_EQ(V(s, 3, 15), QStringLiteral("Время работы главного двигателя"));
    EXPECT_EQ(V(s, 4, 15), QStringLiteral("1.50 час"));
    EXPECT_TRUE(V(s, 3, 17).startsWith(QStringLiteral("*  - ")));

    // Without counter readings the same ignition record is labelled differently and column 17 has
    // no heading. With one data row the totals stand in row 11, the engine line two rows below in
    // 13 and the footnotes in 15, the same spacing as 13, 15 and 17 above.
    CTestRoverHistory plain;
    plain.Record(ET_IGNITION_ON, At(0)).Record(ET_IGNITION_OFF, At(3600));
    plain.Segment(1, At(0), At(3600), 5);
    const QJsonObject p = SheetOf(Build(plain, Query(At(0), At(86400)), QStringLiteral("p.xlsx")), 0);
    EXPECT_EQ(V(p, 16, 9), QStringLiteral("Расход л/100км (всего)"));
    EXPECT_EQ(V(p, 17, 9), QString());
    EXPECT_EQ(V(p, 3, 13), QStringLiteral("Моточасы для главного двигателя"));
    EXPECT_EQ(V(p, 4, 13), QStringLiteral("1.00 час"));
    EXPECT_EQ(Cell(p, 4, 13)[QStringLiteral("border")].toArray()[1].toString(), QStringLiteral("medium"));
    EXPECT_TRUE(V(p, 3, 15).startsWith(QStringLiteral("*  - ")));
}

// The lookup takes the last counter reading at or before the given time and divides its seconds by
// 3600. At 199 s the reading of 100 s still holds, and at exactly 200 s the new one does. Before
// the first reading the caller's default comes back unchanged. Negative readings are kept, as
// -3600 giving -1 shows.
TEST_F(RoverWorkbookTest, EngineHoursAtReadings)
{
    CTestRoverHistory h;
    h.EngineSeconds(At(100), 7200).EngineSeconds(At(200), -3600).EngineSeconds(At(300), 0x7FFFFFFF);
    // An ignition record between two readings, with values of its own, must not be taken for a
    // counter: at 299 s the result is still that of 200 s.
    h.Record(ET_IGNITION_ON, At(250), 5, 5);
    struct
    {
        int t;
        double dDefault;
        double dExpected;
    } cases[] = {{99, -7, -7}, {100, -7, 2}, {199, 0, 2}, {200, 0, -1}, {299, 0, -1}, {5000, 0, 2147483647 / 3600.0}};
    for (const auto& k : cases)
        EXPECT_DOUBLE_EQ(CRoverReport::EngineHoursAt(CTime32(At(k.t)), h.Track(), k.dDefault), k.dExpected) << k.t;
    CTestRoverHistory none;
    // NaN is unequal to itself, so the default passed through has to be tested with isnan and not
    // by comparison.
    EXPECT_TRUE(std::isnan(CRoverReport::EngineHoursAt(CTime32(At(0)), none.Track(), std::nan(""))));
}

// The engine number is the channel type less 29, so 31 is engine 2 and 39 engine 10, while 30 is
// named as the main engine. Hours are cut to whole minutes: 59 seconds give 0, and 362701 seconds,
// which are 100 h 45 min 1 s, give 100.75.
TEST_F(RoverWorkbookTest, IgnHoursNamesAndHours)
{
    struct
    {
        uint8_t nType;
        uint32_t dwTotal;
        const char* genitive;
        const char* nominative;
        double dHours;
    } cases[] = {{30, 5459, "главного двигателя", "главный двигатель", 1.5},
                 {31, 59, "двигателя 2", "двигатель 2", 0},
                 {39, 360000 + 45 * 60 + 1, "двигателя 10", "двигатель 10", 100.75}};
    for (const auto& k : cases)
    {
        CIgnHours h;
        h.nType = k.nType;
        h.dwTotal = k.dwTotal;
        EXPECT_EQ(h.GetEngineName(true), QString::fromUtf8(k.genitive));
        EXPECT_EQ(h.GetEngineName(false), QString::fromUtf8(k.nominative));
        EXPECT_DOUBLE_EQ(h.Hours(), k.dHours);
    }
    std::vector<CTrajSegment> a(3);
    a[0].eType = 1, a[0].tTime0 = CTime32(0), a[0].tTime1 = CTime32(100);
    a[1].eType = 2, a[1].tTime0 = CTime32(100), a[1].tTime1 = CTime32(300);
    a[2].eType = 1, a[2].tTime0 = CTime32(300), a[2].tTime1 = CTime32(350);
    CIgnHours h;
    // Only segments of kind 1 count as running time: 100 + 50 = 150 seconds, with the 200 seconds
    // of kind 2 between them left out.
    h.FromSegments(33, a);
    EXPECT_EQ(h.nType, 33);
    EXPECT_EQ(h.bPresent, 1);
    EXPECT_EQ(h.dwTotal, 150u);
    // The same object is filled a second time, from a lone stop. The present flag was 1 and must
    // go back to 0, so the call has to reset the earlier state and not add to it.
    h.FromSegments(30, {a[1]});
    EXPECT_EQ(h.bPresent, 0);
}

TEST_F(RoverWorkbookTest, MainConsumptionBlock)
{
    // No fuel samples and a consumption channel: no route table, the block from row 8.
    CTestRoverHistory h;
    h.Segment(1, At(0), At(1200), 10).Segment(2, At(1200), At(3000)).Segment(1, At(3000), At(3959), 5);
    h.Segment(2, At(3959), At(4500)).Segment(0, At(4500), At(5500));
    // Each record is an amount used since the one before, so a period's consumption is the sum of
    // the records inside it: 3 + 2 = 5 for the first trip, 4 for the stop after it.
    const std::pair<int, uint16_t> readings[] = {{100, 3}, {600, 2}, {1500, 4}, {3100, 1}, {4000, 2}, {4600, 3}};
    for (const auto& [t, v] : readings)
        h.Record(ET_CONSUMPTION1, At(t), v);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    EXPECT_EQ(V(s, 1, 8), QStringLiteral("Расход топлива"));
    EXPECT_EQ(RowOf(s, 9, 13),
              QStringLiteral("№ пп|Движение/ Остановка|Место стоянки|Дата|Начало|Конец|Длит. движ.|Длит. ост.|Пробег|"
                             "Расход за период на ост.|Расход за период в движ.|Расход л/100 км в движении|"
                             "Расход л/час на стоянке"));
    const char* const expected[] = {
        "1|Движение||01.03.2015|08:00:00|08:20:00|00:20:00||10.0||5|50.0|",
        "2|Остановка|место не определено|01.03.2015|08:20:00|08:50:00||00:30:00||4|||8.0",
        "3|Движение||01.03.2015|08:50:00|09:05:59|00:15:59||5.0||1|*|",    // 959 s: no rate
        "4|Остановка|место не определено|01.03.2015|09:05:59|09:15:00||00:09:01||2|||**",
        "5|Остановка|место не определено|01.03.2015|09:15:00|09:31:40||00:16:40|||3||",       // no run: no rate at all
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(RowOf(s, 10 + i, 13), QString::fromUtf8(expected[i])) << i;
    const int T = 15;
    // One figure a cell: the stop's and the movement's consumption, the channel's total below.
    EXPECT_EQ(RowOf(s, T, 11), QStringLiteral("Итого||||||00:35:59|00:55:41|15.0|9|6"));
    for (const int c : {10, 11})
        EXPECT_EQ(Cell(s, c, T)[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_EQ(Cell(s, 10, T)[QStringLiteral("align")].toString(), QStringLiteral("center"));
    // The cell stores the plain number 15, and the sentence around it comes from the number
    // format, so the total can still be used in formulas.
    EXPECT_EQ(Cell(s, 3, T + 2)[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_DOUBLE_EQ(Cell(s, 3, T + 2)[QStringLiteral("v")].toDouble(), 15);
    EXPECT_DOUBLE_EQ(Cell(s, 12, T)[QStringLiteral("v")].toDouble(), 6.0 / 15 * 100);
    EXPECT_DOUBLE_EQ(Cell(s, 13, T)[QStringLiteral("v")].toDouble(), 9 / (3341 / 3600.0));
    EXPECT_EQ(V(s, 3, T + 2), QStringLiteral("Полный расход за период : 15 л."));
    EXPECT_TRUE(Cell(s, 3, T + 2)[QStringLiteral("bold")].toBool());
    // Nothing else on the sheet but the footnotes.
    EXPECT_EQ(FindRow(s, QStringLiteral("Маршрут движения")), 0);
    EXPECT_TRUE(V(s, 3, T + 4).startsWith(QStringLiteral("*  - ")));
}

TEST_F(RoverWorkbookTest, FurtherConsumptionChannelAlone)
{
    // Channel 26 and its ignition channel 31; no record of 25.
    CTestRoverHistory h;
    h.Record(ET_IGNITION2, At(0), 1).Record(ET_CONSUMPTION2, At(100), 10).Record(ET_CONSUMPTION2, At(1900), 30);
    h.Record(ET_IGNITION2, At(2000), 0);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
    EXPECT_EQ(V(s, 1, 8), QStringLiteral("Маршрут движения"));
    EXPECT_EQ(FindRow(s, QStringLiteral("Расход топлива")), 0);
    // The block can lie at different heights, so the rows are checked relative to its title:
    // headings one below, three periods from r + 2 to r + 4, totals in r + 5. Without the ASSERT a
    // title not found would make r zero and the later checks read unrelated rows.
    const int r = FindRow(s, QStringLiteral("Расход топлива по двигателю 2"));
    ASSERT_GT(r, 0);
    // Off for no time, on for 2000 s using 20 units without run, off again.
    EXPECT_EQ(RowOf(s, r + 2, 13), QStringLiteral("1|Выкл|место не определено|01.03.2015|08:00:00|08:00:00||00:00:00|||||"));
    EXPECT_EQ(RowOf(s, r + 3, 13), QStringLiteral("2|Вкл||01.03.2015|08:00:00|08:33:20|00:33:20||0.0||20|*|"));
    EXPECT_EQ(V(s, 1, r + 5), QStringLiteral("Итого"));
    EXPECT_EQ(V(s, 11, r + 5), QStringLiteral("20"));
    EXPECT_EQ(V(s, 12, r + 5), QString());  // no run: no rate
    // The engine of ignition channel 31 is engine 2, with its hours.
    EXPECT_GT(FindRow(s, QStringLiteral("Информация о двигателе 2")), 0);
    // The hours come below the channel's total line, one empty row between, and leave it whole.
    EXPECT_EQ(V(s, 3, r + 7), QStringLiteral("Полный расход за период : 40 л."));
    EXPECT_EQ(V(s, 3, r + 8), QString());
    EXPECT_EQ(V(s, 3, r + 9), QStringLiteral("Моточасы для двигателя 2"));
}

// Run with the second tank's volume set by hand and automatic. The sheet must come out the same,
// and the record of either tank must be left as it was.
TEST_F(RoverWorkbookTest, EngineBlockAndTankVolume)
{
    for (const bool bAuto : {false, true})
    {
        SCOPED_TRACE(bAuto);
        // Engine 2: fuel channel 21 falling a litre every 5 minutes from 120, ignition 31 on for
        // 08:00-09:00 and 09:30-10:00.
        CTestRoverHistory h;
        h.rover.m_awTankVolume[1] = 50;
        h.rover.m_abTankVolumeAuto[1] = bAuto ? 1 : 0;
        h.rover.m_nTankVolume = 77;
        h.rover.m_bTankVolumeAuto = 0;
        h.Record(ET_IGNITION2, At(0), 1).Record(ET_IGNITION2, At(3600), 0);
        h.Record(ET_IGNITION2, At(5400), 1).Record(ET_IGNITION2, At(7200), 0);
        // The samples run from 120 at 08:00 down to 97 at 09:55. A sample that falls exactly on a
        // switch belongs to the period that begins there: 108 at 09:00 opens the second row, and
        // the first ends with 109.
        for (int t = 0; t < 7200; t += 300)
            h.Record(ET_FUEL2, At(t), uint16_t(120 - t / 300));
        const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);
        const int r = FindRow(s, QStringLiteral("Информация о двигателе 2"));
        ASSERT_GT(r, 0);
        EXPECT_EQ(RowOf(s, r + 1, 14),
                  QStringLiteral("№ пп|Движение/ Остановка|Место стоянки|Дата|Начало|Конец|Длит. вкл|Длит. выкл|"
                                 "Топливо нач.|Топливо кон.|Расход топлива|Заправки|Сливы|Расход л/час"));
        const char* const expected[] = {
            "1|Выкл|место не определено|01.03.2015|08:00:00|08:00:00||00:00:00||||||",
            "2|Вкл||01.03.2015|08:00:00|09:00:00|01:00:00||120|109|11|||11.0",
            "3|Выкл|место не определено|01.03.2015|09:00:00|09:30:00||00:30:00|108|103|5|||10.0",
            "4|Вкл||01.03.2015|09:30:00|10:00:00|00:30:00||102|97|5|||10.0",
            "5|Выкл|место не определено|01.03.2015|10:00:00|10:00:00||00:00:00||||||",
        };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(RowOf(s, r + 2 + i, 14), QString::fromUtf8(expected[i])) << i;
        const int T = r + 7;
        // The total of 23 litres is 120 - 97, while the rows add up to 11 + 5 + 5 = 21: the litre
        // lost at each of the two inner switches belongs to no row. The average rate uses the
        // rows' 21 litres over the two hours, 10.5.
        EXPECT_EQ(RowOf(s, T, 11), QStringLiteral("Итого||||||01:30:00|00:30:00|||23"));
        EXPECT_DOUBLE_EQ(Cell(s, 14, T)[QStringLiteral("v")].toDouble(), 21 / 2.0);
        // The report changes neither tank's record, automatic or not.
        EXPECT_EQ(h.rover.m_awTankVolume[1], 50);
        EXPECT_EQ(h.rover.m_nTankVolume, 77);
    }
}

TEST_F(RoverWorkbookTest, TemperatureSheet)
{
    CTestRoverHistory h;
    h.Segment(1, At(0), At(600), 3).Segment(2, At(600), At(1800), 0, QStringLiteral("Склад"));
    // Readings before the period must have no effect: 40 degrees would otherwise be the maximum of
    // sensor 1. Sensor 2 has nothing but such a reading, so it gets no columns and sensor 3
    // follows sensor 1 directly.
    h.Temperature(ET_TEMPERATURE1, At(-100), 40).Temperature(ET_TEMPERATURE2, At(-50), 30);
    h.Temperature(ET_TEMPERATURE1, At(0), 5).Temperature(ET_TEMPERATURE1, At(300), 7).Temperature(ET_TEMPERATURE1, At(900), -2.5);
    h.Temperature(ET_TEMPERATURE3, At(100), 20).Temperature(ET_TEMPERATURE3, At(1000), 22);
    h.Temperature(ET_TEMPERATURE3, At(1100), 23).Temperature(ET_TEMPERATURE3, At(1200), 25);
    const QJsonObject book = Build(h, Query(At(0), At(86400)));
    ASSERT_EQ(book[QStringLiteral("sheetnames")].toArray(),
              (QJsonArray{QStringLiteral("Маршрут и топливо"), QStringLiteral("Температура")}));
    const QJsonObject s = SheetOf(book, 1);
    EXPECT_EQ(V(s, 1, 1), QStringLiteral("Контроль температуры за период"));
    EXPECT_EQ(RowOf(s, 1, 10).section(u'|', 6), QStringLiteral("с|01.03.2015|по|02.03.2015"));
    EXPECT_EQ(V(s, 1, 3),
              QStringLiteral("Минимальные/Максимальные/Средние значения температуры на интервалах движения/остановки"));
    const QJsonArray merges = s[QStringLiteral("merges")].toArray();
    for (const char* m : {"A3:M3", "A4:A5", "G4:G5", "H4:J4", "K4:M4", "A11:D11", "A12:B12", "C12:D12"})
        EXPECT_TRUE(merges.contains(QLatin1String(m))) << m;
    // Sensor columns in the order of the kinds: 12 is sensor 1, 14 sensor 3; 13 lies outside.
    EXPECT_EQ(RowOf(s, 4, 13).section(u'|', 7),
              QStringLiteral("Датчик температуры 1|||Датчик температуры 3||"));
    EXPECT_EQ(RowOf(s, 5, 13).section(u'|', 7), QStringLiteral("Мин|Макс|Сред|Мин|Макс|Сред"));
    EXPECT_EQ(RowOf(s, 6, 13), QStringLiteral("1|Движение||01.03.2015|08:00:00|08:10:00|00:10:00|5.0|7.0|6.0|20.0|20.0|20.0"));
    EXPECT_EQ(RowOf(s, 7, 13),
              QStringLiteral("2|Стоянка|Склад|01.03.2015|08:10:00|08:30:00|00:20:00|-2.5|-2.5|-2.5|22.0|25.0|23.3"));
    // The totals' mean is taken over the readings, not over the rows' means. For sensor 1 that is
    // (5 + 7 - 2.5) / 3 = 3.2, and for sensor 3 (20 + 22 + 23 + 25) / 4 = 22.5, where the mean of
    // 20.0 and 23.3 would give 21.7.
    EXPECT_EQ(RowOf(s, 8, 13), QStringLiteral("Итого|||01.03.2015|08:00:00|08:30:00|00:30:00|-2.5|7.0|3.2|20.0|25.0|22.5"));
    EXPECT_TRUE(Cell(s, 8, 8)[QStringLiteral("bold")].toBool());
    EXPECT_EQ(Cell(s, 8, 6)[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_EQ(Cell(s, 10, 6)[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_EQ(Cell(s, 10, 6)[QStringLiteral("fmt")].toString(), QStringLiteral("0.0"));
    // The measurements of each sensor in its own two columns, lists of their own length.
    EXPECT_EQ(V(s, 1, 11), QStringLiteral("Измерения температуры"));
    EXPECT_EQ(RowOf(s, 12, 4), QStringLiteral("Датчик 1||Датчик 3|"));
    EXPECT_EQ(RowOf(s, 13, 4), QStringLiteral("Время|Температура|Время|Температура"));
    // Spreadsheet dates count in days, so seconds are added as t / 86400. The tolerance of 1e-7
    // days is under a hundredth of a second, enough to tell neighbouring seconds apart.
    const double dBase = CXLEzAutomation::DateSerial(CTime32(At(0)));
    const struct
    {
        int c, r, t;
        double v;
    } cells[] = {{1, 14, 0, 5}, {1, 15, 300, 7}, {1, 16, 900, -2.5}, {3, 14, 100, 20}, {3, 17, 1200, 25}};
    for (const auto& k : cells)
    {
        EXPECT_EQ(Cell(s, k.c, k.r)[QStringLiteral("t")].toString(), QStringLiteral("d"));
        EXPECT_NEAR(Cell(s, k.c, k.r)[QStringLiteral("v")].toDouble(), dBase + k.t / 86400.0, 1e-7);
        EXPECT_DOUBLE_EQ(Cell(s, k.c + 1, k.r)[QStringLiteral("v")].toDouble(), k.v);
    }
    // Sensor 1 has three readings and ends in row 16, while sensor 3 reaches row 17. The shorter
    // list must not be padded, and the chart's ranges below stop at those same rows.
    EXPECT_TRUE(Cell(s, 1, 17).isEmpty() || V(s, 1, 17).isEmpty());
    const QJsonObject chart = book[QStringLiteral("parts")].toObject()[QStringLiteral("xl/charts/chart1.xml")].toObject();
    EXPECT_EQ(chart[QStringLiteral("formulas")].toArray(),
              (QJsonArray{QStringLiteral("'Температура'!$A$14:$A$16"), QStringLiteral("'Температура'!$B$14:$B$16"),
                          QStringLiteral("'Температура'!$C$14:$C$17"), QStringLiteral("'Температура'!$D$14:$D$17")}));
}

// The sheet is created because the history holds a temperature record, but with no reading inside
// the period it has no cells, not even a title. The crane sheet behaves differently: it keeps its
// headings and shows a total of zero.
TEST_F(RoverWorkbookTest, TemperatureOnlyOutsideThePeriod)
{
    CTestRoverHistory h;
    h.Segment(2, At(0), At(600));
    h.Temperature(ET_TEMPERATURE1, At(-100), 40);
    const QJsonObject book = Build(h, Query(At(0), At(86400)));
    const QJsonObject s = SheetOf(book, 1);
    EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("Температура"));
    EXPECT_TRUE(s[QStringLiteral("cells")].toObject().isEmpty());
}

TEST_F(RoverWorkbookTest, CraneBoomSheet)
{
    // A boom already running when the first record says off has a blank start, and its time counts
    // from the period's start: 100 s. One that is not switched off has a blank end and counts to
    // the last record: 2000 - 100 = 1900 s, or 00:31:40. A repeated off moves the end to the later
    // record, 900 - 100 = 800 s. Ninety thousand seconds read 25:00:00, not one day and an hour.
    struct
    {
        const char* name;
        std::vector<std::pair<int, uint16_t>> boom;  // (seconds, value)
        int nLastRecord;                             // a fix at that time
        std::vector<const char*> rows;
        const char* total;
    } cases[] = {
        {"off-on-off", {{100, 0}, {1000, 1}, {2000, 0}}, 0,
         {"1|Стоянка|Yard|01.03.2015||08:01:40|00:01:40", "2|Стоянка|Yard|01.03.2015|08:16:40|08:33:20|00:16:40"}, "00:18:20"},
        {"on-off-off", {{100, 1}, {500, 0}, {900, 0}}, 0, {"1|Стоянка|Yard|01.03.2015|08:01:40|08:15:00|00:13:20"}, "00:13:20"},
        {"on without off", {{100, 1}}, 2000, {"1|Движение||01.03.2015|08:01:40||00:31:40"}, "00:31:40"},
        {"over a day", {{100, 1}, {100 + 90000, 0}}, 0, {"1|Стоянка|Yard|01.03.2015|08:01:40|09:01:40|25:00:00"},
         "25:00:00"},
        {"only outside", {{-500, 1}}, 0, {}, "00:00:00"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        CTestRoverHistory h;
        h.Fix(At(0));
        if (k.nLastRecord)
            h.Fix(At(k.nLastRecord));
        for (const auto& [t, v] : k.boom)
            h.Record(ET_CRANE_BOOM, At(t), v);
        // The on-without-off period starts in the yard but is looked up from its start only.
        h.Segment(k.nLastRecord ? 1 : 2, At(0), At(1500), 0, QStringLiteral("Yard")).Segment(1, At(1500), At(3000), 4);
        const QJsonObject book = Build(h, Query(At(0), At(2 * 86400)));
        const QJsonArray names = book[QStringLiteral("sheetnames")].toArray();
        ASSERT_EQ(names.size(), 2);
        EXPECT_EQ(names[1].toString(), QStringLiteral("Стрела крана"));
        const QJsonObject s = SheetOf(book, 1);
        EXPECT_EQ(V(s, 1, 1), QStringLiteral("Контроль привода стрелы крана"));
        EXPECT_EQ(RowOf(s, 1, 10).section(u'|', 6), QStringLiteral("с|01.03.2015|по|03.03.2015"));
        EXPECT_EQ(V(s, 1, 3), QStringLiteral("Периоды включения привода стрелы крана"));
        EXPECT_EQ(RowOf(s, 4, 7), QStringLiteral("№ пп|Движение/ Остановка|Место стоянки|Дата|Начало|Конец|Длительность"));
        const QJsonArray merges = s[QStringLiteral("merges")].toArray();
        for (const char* m : {"A1:F1", "A3:G3", "A4:A5", "G4:G5"})
            EXPECT_TRUE(merges.contains(QLatin1String(m))) << m;
        for (size_t i = 0; i < k.rows.size(); ++i)
            EXPECT_EQ(RowOf(s, 6 + int(i), 7), QString::fromUtf8(k.rows[i])) << i;
        // The totals follow straight after the last period, so their row moves with the case: row
        // 6 with no periods, row 8 with two.
        const int T = 6 + int(k.rows.size());
        EXPECT_EQ(RowOf(s, T, 7), QStringLiteral("Общее время работы||||||") + QLatin1String(k.total));
        // arg() replaces both occurrences of %1, giving for example "A8:F8".
        EXPECT_TRUE(merges.contains(QStringLiteral("A%1:F%1").arg(T)));
        EXPECT_TRUE(Cell(s, 7, T)[QStringLiteral("bold")].toBool());
        EXPECT_EQ(Cell(s, 7, T)[QStringLiteral("border")].toArray()[3].toString(), QStringLiteral("medium"));
    }
}

TEST_F(RoverWorkbookTest, FullWorkbookConvertsToPdf)
{
    // Every section at once, converted by a real office suite.
    CTestRoverHistory h(42, QStringLiteral("Кран"));
    h.rover.m_dwServiceFlags = 4;
    for (int t = 0; t <= 7200; t += 60)
        h.Fuel(At(t), uint16_t(t < 3000 ? 100 - t / 300 : 150));
    h.Record(ET_IGNITION_ON, At(0)).Record(ET_IGNITION_OFF, At(7000)).EngineSeconds(At(10), 1000000);
    h.Record(ET_IGNITION3, At(0), 1).Record(ET_IGNITION3, At(3000), 0).Record(ET_CONSUMPTION1, At(50), 5);
    h.Record(ET_CONSUMPTION2, At(60), 3).Record(ET_IGNITION2, At(0), 1).Record(ET_IGNITION2, At(4000), 0);
    h.Temperature(ET_TEMPERATURE2, At(100), -3).Record(ET_CRANE_BOOM, At(200), 1).Record(ET_CRANE_BOOM, At(900), 0);
    h.Segment(1, At(0), At(3000), 12.5).Segment(2, At(3000), At(7200), 0, QStringLiteral("Депо"), 90, 150);
    const QString path = Path(QStringLiteral("full.xlsx"));
    CRoverReport report;
    ASSERT_TRUE(report.BuildWorkbook(h.rover, Query(At(0), At(86400)), false, &path, nullptr));
    EXPECT_EQ(DumpWorkbook(path)[QStringLiteral("sheetnames")].toArray().size(), 3);

    QProcess p;
    p.setWorkingDirectory(Dir());
    // A profile folder inside the test's own directory keeps the conversion apart from the user's
    // settings and from an office instance that may already be running, which would otherwise take
    // over the request.
    p.start(QStringLiteral("soffice"),
            {QStringLiteral("-env:UserInstallation=file://") + Path(QStringLiteral("lo-profile")),
             QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
             QStringLiteral("--outdir"), Dir(), path});
    // Waits up to four minutes, as the first start with a new profile can be slow. The call also
    // returns false if soffice could not be started, so the exit code is read only after a real
    // run.
    ASSERT_TRUE(p.waitForFinished(240000)) << "soffice did not finish";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // The exit code alone does not prove that a file was written, so the result's first bytes are
    // checked as well.
    const QByteArray pdf = ReadFileBytes(Path(QStringLiteral("full.pdf")));
    EXPECT_TRUE(pdf.startsWith("%PDF")) << p.readAllStandardOutput().constData();
    EXPECT_TRUE(boxes.isEmpty());
}

// A day whose data could not be read is a note row of the route table where it lies: the trips
// and stops around it keep their numbers and figures, and none of them reaches over it.
TEST_F(RoverWorkbookTest, AnUnreadDayIsANoteRowOfTheRouteTable)
{
    CTestRoverHistory h;
    h.Segment(1, At(0), At(3600), 10);
    h.Segment(2, At(3600), At(7200), 0, QStringLiteral("Склад"));
    // The lost span runs from 10:00 on 1 March to 10:00 on 2 March, and the note names the day on
    // which it begins. It has to meet the segments on both sides, which end and start at exactly
    // these times.
    h.Track().AddUnreadDay(CTime32(At(7200)), CTime32(At(7200 + 86400)));
    h.Segment(2, At(7200 + 86400), At(7200 + 86400 + 3600), 0, QStringLiteral("Гараж"));
    h.Segment(1, At(7200 + 86400 + 3600), At(7200 + 86400 + 5400), 5);

    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(3 * 86400))), 0);
    // The note takes a row of the sheet but no number: the rows read 1, 2, note, 3, 4, and the
    // totals follow five rows below the first.
    const int first = FindRow(s, QStringLiteral("1"));
    ASSERT_GT(first, 0);
    EXPECT_EQ(V(s, 1, first + 1), QStringLiteral("2"));
    EXPECT_EQ(V(s, 3, first + 1), QStringLiteral("Склад"));
    EXPECT_EQ(V(s, 1, first + 2), QStringLiteral("данные за 01.03.2015 не прочитаны"));
    EXPECT_EQ(V(s, 1, first + 3), QStringLiteral("3"));
    EXPECT_EQ(V(s, 3, first + 3), QStringLiteral("Гараж"));
    EXPECT_EQ(V(s, 1, first + 4), QStringLiteral("4"));
    EXPECT_EQ(V(s, 1, first + 5), QStringLiteral("Итого"));
}

// A stop parked over a day that could not be read is two stops, each with its own levels: the
// 7 litres the level fell across the lost part are booked to neither, nor to the total. A day
// read in part says so in its note.
TEST_F(RoverWorkbookTest, AStopOverAnUnreadDayBooksNothingToIt)
{
    // Counted from 08:00, sixteen hours lead to midnight, so d2 is the start of 2 March and d3 the
    // start of 3 March.
    const int32_t d2 = At(16 * 3600), d3 = d2 + 86400;
    const struct
    {
        const char* what;
        int32_t tEvening;  // the first evening fix
        CUnreadDay lost;
        const char* note;
    } cases[] = {
        {"a whole day", At(10 * 3600), CUnreadDay::Whole(CTime32(d2), CTime32(d3)), "данные за 02.03.2015 не прочитаны"},
        {"the day's end", d2 + 18 * 3600, CUnreadDay{CTime32(d2), CTime32(d3), CTime32(d2 + 19 * 3600 + 1), true},
         "данные за 02.03.2015 прочитаны не полностью"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestRoverHistory h;
        for (int k = 0; k <= 12; ++k)
            h.Fix(c.tEvening + 300 * k).Fuel(c.tEvening + 300 * k, 42);
        for (int k = 0; k <= 12; ++k)
            h.Fix(d3 + 8 * 3600 + 300 * k).Fuel(d3 + 8 * 3600 + 300 * k, 35);
        // The day has to be marked before the history is split into segments, because the split
        // uses the mark to end the stop there. The vehicle stands at one place on both sides, so
        // otherwise nothing would separate the two stops.
        h.Track().AddUnreadDay(c.lost);
        h.Track().SplitIntoSegments(5, 5, nullptr, nullptr);

        const QJsonObject s = SheetOf(Build(h, Query(At(-8 * 3600), d3 + 86399)), 0);
        const int first = FindRow(s, QStringLiteral("1"));
        ASSERT_GT(first, 0);
        EXPECT_EQ(RowOf(s, first, 11).section(u'|', 8), QStringLiteral("42|42|0"));
        EXPECT_EQ(V(s, 1, first + 1), QString::fromUtf8(c.note));
        EXPECT_EQ(V(s, 1, first + 2), QStringLiteral("2"));
        EXPECT_EQ(RowOf(s, first + 2, 11).section(u'|', 8), QStringLiteral("35|35|0"));
        EXPECT_EQ(V(s, 1, first + 3), QStringLiteral("Итого"));
        // The level falls from 42 to 35 between the stops, but the total must be the sum of the
        // two sides, 0 + 0. Taking the first level less the last would show 7.
        EXPECT_EQ(V(s, 11, first + 3), QStringLiteral("0"));
    }
}

TEST_F(RoverWorkbookTest, NumbersAndDatesAreTheSpreadsheetsOwn)
{
    // Every table of the first sheet: below each heading row, down to its totals, a numeric
    // column holds numbers (or the "*" marks), a date, time or duration column dates, and a
    // text column texts.
    CTestRoverHistory h(42, QStringLiteral("Кран"));
    for (int t = 0; t <= 7200; t += 60)
        h.Fuel(At(t), uint16_t(t < 3000 ? 100 - t / 300 : 150));
    h.Record(ET_IGNITION_ON, At(0)).Record(ET_IGNITION_OFF, At(7000)).EngineSeconds(At(10), 1000000);
    h.Record(ET_IGNITION3, At(0), 1).Record(ET_IGNITION3, At(3000), 0).Record(ET_CONSUMPTION1, At(50), 5);
    h.Record(ET_CONSUMPTION2, At(60), 3).Record(ET_IGNITION2, At(0), 1).Record(ET_IGNITION2, At(4000), 0);
    h.Record(ET_FUEL3, At(0), 80).Record(ET_FUEL3, At(2500), 70);
    h.Segment(1, At(0), At(3000), 12.5).Segment(2, At(3000), At(7200), 0, QString(), 90, 150);
    const QJsonObject s = SheetOf(Build(h, Query(At(0), At(86400))), 0);

    // Headings are matched by their beginnings, so one entry covers a family: "Расход" stands for
    // the consumption and the rate columns, "Длит" for the on, off, movement and stop durations. A
    // heading in neither list is treated as text, so a new numeric column needs an entry here.
    const QStringList numeric{QStringLiteral("№ пп"), QStringLiteral("Пробег"), QStringLiteral("Топливо"),
                              QStringLiteral("Расход"), QStringLiteral("Заправки"), QStringLiteral("Сливы"),
                              QStringLiteral("Моточасы")};
    const QStringList dated{QStringLiteral("Дата"), QStringLiteral("Начало"), QStringLiteral("Конец"),
                            QStringLiteral("Длит")};
    int nTables = 0, nNumbers = 0, nDates = 0;
    for (int r = 1; r < 200; ++r)
    {
        if (V(s, 1, r) != QStringLiteral("№ пп"))
            continue;
        ++nTables;
        for (int c = 1; c <= 17; ++c)
        {
            const QString heading = V(s, c, r);
            if (heading.isEmpty())
                continue;
            const bool bNumber = std::any_of(numeric.begin(), numeric.end(), [&](const QString& n) { return heading.startsWith(n); });
            const bool bDate = std::any_of(dated.begin(), dated.end(), [&](const QString& n) { return heading.startsWith(n); });
            // The condition looks at the row above, so the totals row itself is still checked and
            // the loop ends after it.
            for (int d = r + 1; d < 200 && V(s, 1, d - 1) != QStringLiteral("Итого"); ++d)
            {
                const QJsonObject cell = Cell(s, c, d);
                const QString t = cell[QStringLiteral("t")].toString();
                const QString v = V(s, c, d);
                if (v.isEmpty())
                    continue;
                SCOPED_TRACE(qPrintable(QStringLiteral("%1%2 %3: %4").arg(CXLEzAutomation::ColumnLetters(c)).arg(d).arg(heading, v)));
                if (bDate && V(s, 1, d) != QStringLiteral("Итого"))
                {
                    EXPECT_EQ(t, QStringLiteral("d"));
                    ++nDates;
                }
                else if (bDate)
                {
                    // In the totals row a duration is still a date value. It is checked apart so
                    // that nDates counts data rows only.
                    EXPECT_TRUE(t == QStringLiteral("d") || v.isEmpty());
                }
                else if (bNumber && v != QStringLiteral("*") && v != QStringLiteral("**") && v != QStringLiteral("Итого"))
                {
                    EXPECT_EQ(t, QStringLiteral("n"));
                    ++nNumbers;
                }
                else if (!bNumber)
                {
                    EXPECT_EQ(t, QStringLiteral("s"));
                }
            }
        }
    }
    // These lower bounds keep the test from passing on nothing: if the headings were renamed, the
    // loops above would find no table and check no cell.
    EXPECT_GE(nTables, 3);
    EXPECT_GT(nNumbers, 20);
    EXPECT_GT(nDates, 10);
    // The formats that show them as the texts did: one decimal for runs and rates, whole litres,
    // days as dd.mm.yyyy, durations in hours past a day.
    const int r = FindRow(s, QStringLiteral("№ пп")) + 1;
    EXPECT_EQ(Cell(s, 8, r)[QStringLiteral("fmt")].toString(), QStringLiteral("0.0"));
    EXPECT_EQ(Cell(s, 8, r)[QStringLiteral("v")].toDouble(), 12.5);
    EXPECT_EQ(Cell(s, 9, r)[QStringLiteral("fmt")].toString(), QStringLiteral("0"));
    EXPECT_EQ(Cell(s, 4, r)[QStringLiteral("fmt")].toString(), QStringLiteral("dd.mm.yyyy"));
    // The date column holds the whole day without a time fraction, so rows of the same day have
    // equal values and can be grouped or filtered by it.
    EXPECT_DOUBLE_EQ(Cell(s, 4, r)[QStringLiteral("v")].toDouble(), std::floor(CXLEzAutomation::DateSerial(CTime32(At(0)))));
    EXPECT_EQ(Cell(s, 5, r)[QStringLiteral("fmt")].toString(), QStringLiteral("hh:mm:ss"));
    // The brackets make the hours run on past 24, where plain hh would start again from 0.
    EXPECT_EQ(Cell(s, 7, r)[QStringLiteral("fmt")].toString(), QStringLiteral("[hh]:mm:ss"));
    EXPECT_NEAR(Cell(s, 7, r)[QStringLiteral("v")].toDouble(), 3000 / 86400.0, 1e-9);
    // A stop that no search could name says so.
    EXPECT_EQ(V(s, 3, r + 1), QStringLiteral("место не определено"));
    // Header: tracker number and litres are numbers, the period's days dates.
    EXPECT_EQ(Cell(s, 8, 3)[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_EQ(Cell(s, 8, 5)[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_EQ(Cell(s, 8, 1)[QStringLiteral("t")].toString(), QStringLiteral("d"));
    EXPECT_EQ(Cell(s, 10, 1)[QStringLiteral("t")].toString(), QStringLiteral("d"));
}
