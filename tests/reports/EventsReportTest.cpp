// The events report's rows of one vehicle from small histories, read back from the workbook:
// power, position loss and ignition events with their places, the inferred power-off, the
// vehicle without events, a cancel during the scan; the nearest position and the elapsed times.

#include "WorkbookTestSupport.h"

#include "support/RoverHistory.h"

#include "core/IProgress.h"
#include "history/GpsCondition.h"
#include "history/RoverTrack.h"
#include "reports/EventsReport.h"
#include "reports/RoverReport.h"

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

QString T(int nSeconds)
{
    return CTime32(At(nSeconds)).Format("%d.%m.%y %H:%M:%S");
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

QString V(const QJsonObject& sheet, int c, int r)
{
    return CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)))[QStringLiteral("v")].toString();
}

QString RowOf(const QJsonObject& sheet, int r)
{
    QStringList a;
    for (int c = 1; c <= 4; ++c)
        a << V(sheet, c, r);
    return a.join(u'|');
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
    // Positioned: 1 and 4; 2 has only a longitude, 3 only a latitude.
    std::vector<CMapEpoch> a(6);
    a[1].lon = 37, a[1].lat = 55;
    a[2].lon = 37;
    a[3].lat = 55;
    a[4].lon = -1, a[4].lat = -1;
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
    struct Case
    {
        const char* what;
        int nEvents;
        std::function<void(CTestRoverHistory&)> fill;
        QStringList rows;  // columns 2 to 4, "|"-joined
        bool bInferred;
    };
    const Case cases[] = {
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
        {"a positioned power-off while lost gives both rows in order", EVENTS_POWER | EVENTS_TRACKING,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 30);
             Put(h, ET_NO_POSITION, 60);
             Put(h, ET_POWER_OFF, 180, 31);
         },
         {T(60) + "|Нет позиции|P30 (- 1 мин *)", T(180) + "|Выкл. питания|P30 (- 3 мин *)", T(180) + "|Есть позиция|P31"},
         false},
        {"a positioned ignition-on that ends the loss gives only that row", EVENTS_TRACKING | EVENTS_IGNITION,
         [](CTestRoverHistory& h) {
             Put(h, ET_OK, 0, 30);
             Put(h, ET_NO_POSITION, 60);
             Put(h, ET_IGNITION_ON, 120, 31);
             Put(h, ET_IGNITION_OFF, 300);
             Put(h, ET_IGNITION1, 320);
         },
         {T(60) + "|Нет позиции|P30 (- 1 мин *)", T(120) + "|Есть позиция|P31",
          T(300) + "|Выкл.зажигания|P31 (- 3 мин *)"}, false},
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

    CXLEzAutomation xl;
    CLonGeocoder geocoder;
    int nRow = 1;
    std::vector<std::pair<int, int>> placed;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestRoverHistory h(7, QString::fromUtf8(c.what));
        c.fill(h);
        bool bInferred = false;
        int nRows = -1;
        CRoverReport report;
        ASSERT_TRUE(report.BuildEventsReport(bInferred, h.rover, Day(), c.nEvents, xl, nRow, nRows, nullptr, &geocoder));
        EXPECT_EQ(nRows, c.rows.size());
        EXPECT_EQ(bInferred, c.bInferred);
        placed.push_back({nRow, nRows});
        nRow += nRows + 1;
    }
    ASSERT_TRUE(xl.SaveAs(Path(QStringLiteral("e.xlsx"))));
    xl.Quit();
    const QJsonObject sheet = SheetOf(DumpWorkbook(Path(QStringLiteral("e.xlsx"))), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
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
    // The "none" row spans columns 2 to 4, centred.
    const int nNone = placed.back().first;
    const QString strMerge = CXLEzAutomation::CellAddress(2, nNone) + u':' + CXLEzAutomation::CellAddress(4, nNone);
    EXPECT_TRUE(sheet[QStringLiteral("merges")].toArray().contains(strMerge)) << qPrintable(strMerge);
    EXPECT_EQ(CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(2, nNone)))[QStringLiteral("align")].toString(),
              QStringLiteral("center"));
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
