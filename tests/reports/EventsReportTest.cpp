// The events report's rows of one vehicle from small histories, read back from the workbook:
// power, position loss and ignition events with their places, the inferred power-off, the
// vehicle without events, a cancel during the scan; the nearest position and the elapsed times.

#include "support/WorkbookTestSupport.h"

#include "support/RoverHistory.h"

#include "core/IProgress.h"
#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "history/RoverTrack.h"
#include "reports/EventsReport.h"
#include "reports/RoverReport.h"

#include <chrono>
#include <cmath>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// 2015-03-01 08:00 Moscow and seconds after it.
int32_t At(int nSeconds)
{
    return CTime32(2015, 3, 1, 8, 0, 0).GetTime() + nSeconds;
}

// An event's time as its column shows it.
QString T(int nSeconds)
{
    return CTime32(At(nSeconds)).Format("%d.%m.%Y %H:%M:%S");
}

// Names a position by its longitude; longitude 1 has no name.
class CLonGeocoder : public IPointGeocoder
{
public:
    QString GetAddressOfPoint(IMapLocator*, CGeoDict*, const QPoint&, float fLon, float) override
    {
        ++nCalls;
        return fLon == 1.0f ? QString() : QStringLiteral("P%1").arg(double(fLon));
    }
    int nCalls = 0;
};

// A record of a kind with a position (lon 0 leaves it without one).
void Put(CTestRoverHistory& h, uint8_t nKind, int nSeconds, float lon = 0, float lat = 55)
{
    CMapEpoch e = MapEvent(nKind, At(nSeconds));
    e.lon = lon;
    e.lat = lon != 0 ? lat : 0;
    h.Track().m_aHistory.push_back(e);
}

// What the spreadsheet shows: a date through its format, a text as it is.
QString V(const QJsonObject& sheet, int c, int r)
{
    const QJsonObject cell = CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)));
    if (cell[QStringLiteral("shown")].isString())
        return cell[QStringLiteral("shown")].toString();
    return cell[QStringLiteral("v")].toString();
}

QString RowOf(const QJsonObject& sheet, int r)
{
    QStringList a;
    for (int c = 1; c <= 4; ++c)
        a << V(sheet, c, r);
    return a.join(u'|');
}

// Names a place by its map x.
class CMapXGeocoder : public IPointGeocoder
{
public:
    QString GetAddressOfPoint(IMapLocator*, CGeoDict*, const QPoint& pt, float, float) override
    {
        return QStringLiteral("X%1").arg(pt.x());
    }
};

// Stored records as a data file holds them: a fix at map x with packed coordinates, a record
// without position with its kind in the longitude field.
CEpochFullData StoredFix(int nMinutes, int32_t x)
{
    CEpochFullData e;
    e.t = uint32_t(At(60 * nMinutes));
    e.lat = 1000000 + x;
    e.lon = 2000000 + x;
    e.pt = {x, 100};
    return e;
}

CEpochFullData StoredEvent(int nMinutes, uint8_t nKind)
{
    CEpochFullData e;
    e.t = uint32_t(At(60 * nMinutes));
    e.lon = nKind;
    return e;
}

class EventsReportTest : public WorkbookTest
{
protected:
    CGpsCondition Day() const
    {
        CGpsCondition q;
        q.tFrom = CTime32(At(0));
        q.tTo = CTime32(At(86400 * 3));
        return q;
    }

    struct CCase
    {
        const char* what;  // also the vehicle's name
        int nEvents;
        std::function<void(CTestRoverHistory&)> fill;
        QStringList rows;  // columns 2 to 4, "|"-joined
        bool bInferred;
    };
    // Each case's rows built one below the other into one workbook and compared with the rows
    // read back; the sheet, with each case's first row and row count in placed.
    QJsonObject ExpectRows(const std::vector<CCase>& cases, IPointGeocoder& geocoder,
                           std::vector<std::pair<int, int>>& placed)
    {
        CXLEzAutomation xl;
        int nRow = 1;
        for (const CCase& c : cases)
        {
            SCOPED_TRACE(c.what);
            CTestRoverHistory h(7, QString::fromUtf8(c.what));
            c.fill(h);
            bool bInferred = false;
            int nRows = -1;
            CRoverReport report;
            EXPECT_TRUE(report.BuildEventsReport(bInferred, h.rover, Day(), c.nEvents, xl, nRow, nRows, nullptr, &geocoder));
            EXPECT_EQ(nRows, c.rows.size());
            EXPECT_EQ(bInferred, c.bInferred);
            placed.push_back({nRow, nRows});
            nRow += std::max(nRows, 0) + 1;
        }
        EXPECT_TRUE(xl.SaveAs(Path(QStringLiteral("e.xlsx"))));
        xl.Quit();
        const QJsonObject sheet = SheetOf(DumpWorkbook(Path(QStringLiteral("e.xlsx"))), 0);
        for (size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE(cases[i].what);
            QStringList rows;
            for (int r = placed[i].first; r < placed[i].first + placed[i].second; ++r)
            {
                EXPECT_EQ(V(sheet, 1, r), QString::fromUtf8(cases[i].what));
                rows << RowOf(sheet, r).section(u'|', 1);
            }
            EXPECT_EQ(rows, cases[i].rows);
        }
        return sheet;
    }
};

} // namespace

TEST(EventsReport, ElapsedTexts)
{
    const std::pair<int64_t, const char16_t*> cases[] = {
        {0, u"0 мин"},
        {59, u"0 мин"},
        {60, u"1 мин"},
        {3599, u"59 мин"},
        {3600, u"1 час. 0 мин"},
        {3660, u"1 час. 1 мин"},
        {86399, u"23 час. 59 мин"},
        {86400 + 3600 + 1, u"1 дн. 1 час."},
        {3 * 86400 + 5 * 3600 + 59 * 60, u"3 дн. 5 час."},
    };
    for (const auto& [s, text] : cases)
        EXPECT_EQ(FormatEventElapsed(s), QString::fromUtf16(text)) << s;
}

TEST(EventsReport, NearestPositionedRecord)
{
    // Fixes: 1 and 4; 2 has only a longitude, 3 only a latitude; 5 is a record without
    // position that carries the place of the fix before it.
    std::vector<CMapEpoch> a(6);
    a[1].lon = 37, a[1].lat = 55;
    a[2].lon = 37;
    a[3].lat = 55;
    a[4].lon = -1, a[4].lat = -1;
    a[5] = MapEvent(ET_IGNITION_OFF, 0);
    a[5].lon = -1, a[5].lat = -1;
    const struct
    {
        int nIndex;
        bool bBackward;
        int nExpected;
    } cases[] = {
        {0, true, -1}, {1, true, -1}, {2, true, 1}, {4, true, 1},  {5, true, 4},  {6, true, 4}, {7, true, -1},
        {0, false, 1}, {1, false, 4}, {3, false, 4}, {4, false, -1}, {6, false, -1}, {-1, false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPositionedEpoch(a, c.nIndex, c.bBackward), c.nExpected) << c.nIndex << ' ' << c.bBackward;
    EXPECT_EQ(FindPositionedEpoch({}, 0, false), -1);
}

TEST_F(EventsReportTest, RowsOfEachCase)
{
    const std::vector<CCase> cases = {
        {"power-on without power-off infers one at the last position", EVENTS_POWER,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 10, 30);
             Put(h, ET_OK, 20, 31);
             Put(h, ET_POWER_ON, 3700);
             Put(h, ET_OK, 3760, 32);
         },
         {T(20) + "|Выкл. питания (**)|P31", T(3700) + "|Вкл. питания|P32 (+ 1 мин *)"}, true},
        {"power-on without any earlier position stands alone", EVENTS_POWER,
         [](CTestRoverHistory& h) { Put(h, ET_POWER_ON, 100); },
         {T(100) + "|Вкл. питания|"}, false},
        {"power-off then power-on", EVENTS_POWER,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 30);
             Put(h, ET_POWER_OFF, 3660);
             Put(h, ET_POWER_ON, 7200);
             Put(h, ET_OK, 7259, 31);
         },
         {T(3660) + "|Выкл. питания|P30 (- 1 час. 1 мин *)", T(7200) + "|Вкл. питания|P31 (+ 0 мин *)"}, false},
        {"one row per loss and one when it is over", EVENTS_TRACKING,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 30);
             Put(h, ET_NO_POSITION, 90061);
             Put(h, ET_NO_POSITION, 90100);
             Put(h, ET_OK, 90200, 31);
             Put(h, ET_OK, 90300, 32);
             Put(h, ET_NO_POSITION, 90400);
         },
         {T(90061) + "|Нет позиции|P30 (- 1 дн. 1 час. *)", T(90200) + "|Есть позиция|P31",
          T(90400) + "|Нет позиции|P32 (- 1 мин *)"}, false},
        // A record of another kind is no fix, whatever place it carries.
        {"a power-off carrying a place while lost does not end the loss", EVENTS_POWER | EVENTS_TRACKING,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 30);
             Put(h, ET_NO_POSITION, 60);
             Put(h, ET_POWER_OFF, 180, 31);
             Put(h, ET_OK, 240, 32);
         },
         {T(60) + "|Нет позиции|P30 (- 1 мин *)", T(180) + "|Выкл. питания|P30 (- 3 мин *)", T(240) + "|Есть позиция|P32"},
         false},
        {"an ignition-on carrying a place while lost keeps its row", EVENTS_TRACKING | EVENTS_IGNITION,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 30);
             Put(h, ET_NO_POSITION, 60);
             Put(h, ET_IGNITION_ON, 120, 31);
             Put(h, ET_IGNITION_OFF, 300);
             Put(h, ET_IGNITION1, 320);
         },
         {T(60) + "|Нет позиции|P30 (- 1 мин *)", T(120) + "|Вкл.зажигания|P30 (- 2 мин *)",
          T(300) + "|Выкл.зажигания|P30 (- 5 мин *)"}, false},
        {"groups not chosen give nothing; a place without name stays empty", EVENTS_IGNITION,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 1);
             Put(h, ET_POWER_OFF, 10);
             Put(h, ET_NO_POSITION, 20);
             Put(h, ET_IGNITION_ON, 30);
         },
         {T(30) + "|Вкл.зажигания|"}, false},
        {"records outside the period are passed over", EVENTS_POWER,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, -200, 30);
             Put(h, ET_POWER_OFF, -100);
             Put(h, ET_POWER_ON, 50);
             Put(h, ET_POWER_OFF, 86400 * 3 + 1);
         },
         {T(-200) + "|Выкл. питания (**)|P30", T(50) + "|Вкл. питания|"}, true},
        {"no events", EVENTS_POWER | EVENTS_TRACKING | EVENTS_IGNITION,
         [](CTestRoverHistory& h) { Put(h, ET_OK, 0, 30); },
         {"Событий не обнаружено||"}, false},
    };

    CLonGeocoder geocoder;
    std::vector<std::pair<int, int>> placed;
    const QJsonObject sheet = ExpectRows(cases, geocoder, placed);
    // The "none" row spans columns 2 to 4, centred.
    const int nNone = placed.back().first;
    const QString strMerge = CXLEzAutomation::CellAddress(2, nNone) + u':' + CXLEzAutomation::CellAddress(4, nNone);
    EXPECT_TRUE(sheet[QStringLiteral("merges")].toArray().contains(strMerge)) << qPrintable(strMerge);
    EXPECT_EQ(CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(2, nNone)))[QStringLiteral("align")].toString(),
              QStringLiteral("center"));
}

// The history load gives every record without position the place of the fix before it; that
// place names where its event happened but makes no fix of it.
TEST_F(EventsReportTest, PositionlessRecordsAmongFixesAsTheLoadLeavesThem)
{
    const auto load = [](std::vector<CEpochFullData> a) {
        return [a](CTestRoverHistory& h) {
            h.Track().AddHistoryEpochs(a.data(), int(a.size()), false);
            // The fixture is what it stands for: the records without position carry a place.
            for (const CMapEpoch& e : h.Track().m_aHistory)
                EXPECT_TRUE(e.lon != 0 && e.lat != 0 && e.x != 0);
        };
    };
    const auto M = [](int nMinutes) { return T(60 * nMinutes); };
    const std::vector<CCase> cases = {
        {"a night without position: ignition off, then power on", EVENTS_POWER | EVENTS_TRACKING | EVENTS_IGNITION,
         load({StoredFix(10, 10), StoredFix(30, 30), StoredEvent(60, ET_NO_POSITION), StoredEvent(120, ET_IGNITION_OFF),
               StoredEvent(220, ET_POWER_ON), StoredFix(225, 35)}),
         {M(60) + "|Нет позиции|X30 (- 30 мин *)", M(120) + "|Выкл.зажигания|X30 (- 1 час. 30 мин *)",
          M(30) + "|Выкл. питания (**)|X30", M(220) + "|Вкл. питания|X35 (+ 5 мин *)", M(225) + "|Есть позиция|X35"},
         true},
        {"the inferred power-off at the last fix, not at a later record", EVENTS_POWER,
         load({StoredFix(30, 30), StoredEvent(60, ET_IGNITION_ON), StoredEvent(90, ET_TEMPERATURE1),
               StoredEvent(220, ET_POWER_ON)}),
         {M(30) + "|Выкл. питания (**)|X30", M(220) + "|Вкл. питания|"}, true},
        {"one loss, ended by the next fix only", EVENTS_TRACKING,
         load({StoredFix(0, 20), StoredEvent(5, ET_NO_POSITION), StoredEvent(6, ET_NO_POSITION),
               StoredEvent(7, ET_POWER_OFF), StoredEvent(8, ET_IGNITION_ON), StoredFix(9, 21),
               StoredEvent(10, ET_IGNITION_OFF)}),
         {M(5) + "|Нет позиции|X20 (- 5 мин *)", M(9) + "|Есть позиция|X21"}, false},
    };
    CMapXGeocoder geocoder;
    std::vector<std::pair<int, int>> placed;
    ExpectRows(cases, geocoder, placed);
}

// The events rows as a spreadsheet program reads them: every event's time a date with its time
// of day, the rest texts.
TEST_F(EventsReportTest, EventTimesAreTheSpreadsheetsDates)
{
    CTestRoverHistory h(7, QStringLiteral("Car"));
    const std::vector<CEpochFullData> a{StoredFix(0, 20), StoredEvent(5, ET_NO_POSITION), StoredEvent(6, ET_IGNITION_ON),
                                        StoredFix(9, 21)};
    h.Track().AddHistoryEpochs(a.data(), int(a.size()), false);
    CXLEzAutomation xl;
    CMapXGeocoder geocoder;
    bool bInferred = false;
    int nRows = 0;
    CRoverReport report;
    ASSERT_TRUE(report.BuildEventsReport(bInferred, h.rover, Day(), EVENTS_POWER | EVENTS_TRACKING | EVENTS_IGNITION,
                                         xl, 4, nRows, nullptr, &geocoder));
    ASSERT_EQ(nRows, 3);
    ASSERT_TRUE(xl.SaveAs(Path(QStringLiteral("t.xlsx"))));
    xl.Quit();
    const QJsonObject s = SheetOf(DumpWorkbook(Path(QStringLiteral("t.xlsx"))), 0);
    const int nMinutes[] = {5, 6, 9};
    for (int r = 4; r < 4 + nRows; ++r)
    {
        SCOPED_TRACE(r);
        const QJsonObject cell = CellOf(s, qPrintable(CXLEzAutomation::CellAddress(2, r)));
        EXPECT_EQ(cell[QStringLiteral("t")].toString(), QStringLiteral("d"));
        EXPECT_EQ(cell[QStringLiteral("fmt")].toString(), QStringLiteral("dd.mm.yyyy hh:mm:ss"));
        EXPECT_NEAR(cell[QStringLiteral("v")].toDouble(), CXLEzAutomation::DateSerial(CTime32(At(60 * nMinutes[r - 4]))), 1e-7);
        for (const int c : {1, 3, 4})
            EXPECT_EQ(CellOf(s, qPrintable(CXLEzAutomation::CellAddress(c, r)))[QStringLiteral("t")].toString(),
                      QStringLiteral("s"))
                << c;
    }
}

TEST_F(EventsReportTest, TheScanPumpsByItsClock)
{
    // Six records in the period and one before it; the scan reads its clock once per record in
    // the period. A clock that stands still: one pump at the first record. One that moves an
    // hour at each reading: a pump at every record.
    class CCountingProgress : public CProgressStub
    {
    public:
        void PeekAndPump(bool) override { ++nPumps; }
        int nPumps = 0;
    };
    CTestRoverHistory h;
    Put(h, ET_POWER_OFF, -10);
    for (int i = 0; i < 6; ++i)
        Put(h, i % 2 ? ET_POWER_ON : ET_POWER_OFF, 10 * i);
    using Clock = std::chrono::steady_clock;
    const struct
    {
        Clock::duration step;
        int nPumps;
    } cases[] = {{Clock::duration::zero(), 1}, {std::chrono::hours(1), 6}};
    for (const auto& c : cases)
    {
        CCountingProgress progress;
        Clock::time_point t;
        const auto clock = [&] { return t += c.step; };
        CXLEzAutomation xl;
        CLonGeocoder geocoder;
        bool bInferred = false;
        int nRows = 0;
        CRoverReport report;
        ASSERT_TRUE(report.BuildEventsReport(bInferred, h.rover, Day(), EVENTS_POWER, xl, 4, nRows, &progress, &geocoder,
                                             true, clock));
        EXPECT_EQ(progress.nPumps, c.nPumps);
        EXPECT_EQ(nRows, 6);
        xl.Quit();
    }
}

TEST_F(EventsReportTest, NoMapObjectWritesNothing)
{
    CGpsRoverInfo rover;
    CXLEzAutomation xl;
    bool bInferred = false;
    int nRows = 5;
    CRoverReport report;
    EXPECT_FALSE(report.BuildEventsReport(bInferred, rover, Day(), 7, xl, 4, nRows, nullptr));
    EXPECT_EQ(nRows, 0);
    xl.Quit();
}

TEST_F(EventsReportTest, CancelDuringTheScanKeepsTheRowsWritten)
{
    // The first pump comes after the first record; a cancel there stops the scan.
    class CCancelAtFirstPump : public CProgressStub
    {
    public:
        void PeekAndPump(bool) override { ++nPumps; }
        bool Cancelled() override { return nPumps > 0; }
        int nPumps = 0;
    } progress;
    CTestRoverHistory h;
    Put(h, ET_POWER_OFF, 10);
    Put(h, ET_POWER_ON, 20);
    Put(h, ET_POWER_OFF, 30);
    CXLEzAutomation xl;
    CLonGeocoder geocoder;
    bool bInferred = false;
    int nRows = 0;
    CRoverReport report;
    ASSERT_TRUE(report.BuildEventsReport(bInferred, h.rover, Day(), EVENTS_POWER, xl, 4, nRows, &progress, &geocoder));
    EXPECT_EQ(progress.nPumps, 1);
    EXPECT_EQ(nRows, 1);
    xl.Quit();
}
