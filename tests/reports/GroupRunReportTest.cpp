// The group's mileage page and the summary workbook over vehicles' data files, read back.

#include "support/WorkbookTestSupport.h"

#include "support/RoverFileFixture.h"
#include "support/RoverTestSupport.h"
#include "support/VehicleTestSupport.h"

#include "core/Cp1251.h"
#include "dialogs/DialogHooks.h"
#include "history/FuelBreak.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "reports/GroupRunReport.h"
#include "reports/QelPlot.h"
#include "reports/ReportPane.h"
#include "reports/RoverRepFuelPg.h"
#include "reports/RoverReport.h"
#include "reports/RoverRunRows.h"

#include <QProcess>
#include <clocale>
#include <map>

using namespace fixture;

namespace {

class GroupRunTest : public RoverTest
{
protected:
    void SetUp() override
    {
        RoverTest::SetUp();
        EnsureTestApp<QApplication>("test_reports");
        m_db.dataDir = Dir();
        group.m_nID = 3;
        group.m_pDb = &m_db;
        CDialogTestHooks dh;
        dh.fnMessageBox = [this](const CMessageBoxRequest& r) {
            messages << r.text;
            return IDOK;
        };
        SetDialogTestHooks(dh);
    }
    void TearDown() override
    {
        SetDialogTestHooks({});
        std::setlocale(LC_NUMERIC, "C");
        RoverTest::TearDown();
    }

    // Records and fuel samples of one vehicle, written as its data file by Open.
    struct CData
    {
        std::vector<Rec> recs;
        std::vector<Fuel> fuels;
        CData& R(int32_t t, double lon = 13.4, double lat = 52.5)
        {
            Rec r;
            r.t = t;
            r.lon = Pack(int(lon), (lon - int(lon)) * 60);
            r.lat = Pack(int(lat), (lat - int(lat)) * 60);
            r.x = r.y = 1;
            r.v1 = 1600;  // about 30 km/h
            r.v2 = 0x8000 | 90;
            recs.push_back(r);
            return *this;
        }
        // A drive east at about 36 km/h, a fix every 30 s.
        CData& Drive(int32_t t0, int nFixes)
        {
            for (int i = 0; i < nFixes; ++i)
                R(t0 + 30 * i, 13.4 + 0.0049 * i);
            return *this;
        }
        CData& F(int32_t t, uint16_t level)
        {
            fuels.push_back({t, level});
            return *this;
        }
    };

    CGpsRoverInfo* Open(uint32_t id, const CData& d, const QString& name = {})
    {
        File f;
        f.id = int32_t(id);
        f.entries = CalendarSlots(now, 40, 45);
        for (Slot& s : f.entries)
        {
            std::vector<Rec> recs;
            std::vector<Fuel> fuels;
            for (const Rec& r : d.recs)
                if (s.t0 <= r.t && r.t < s.t1)
                    recs.push_back(r);
            for (const Fuel& x : d.fuels)
                if (s.t0 <= x.t && x.t < s.t1)
                    fuels.push_back(x);
            if (recs.empty() && fuels.empty())
                continue;
            s.block = Block(2, recs, fuels);
            // A damaged day: a block of no version this program reads (nothing of it whole), or
            // one whose record count runs past its bytes (its records read whole, its samples
            // lost).
            if (std::find(damagedDays.begin(), damagedDays.end(), s.t0) != damagedDays.end())
            {
                const uint32_t nVersion = 1001;
                s.block.replace(0, 4, QByteArray(reinterpret_cast<const char*>(&nVersion), 4));
            }
            if (std::find(partlyReadDays.begin(), partlyReadDays.end(), s.t0) != partlyReadDays.end())
            {
                const int32_t nTooMany = 100000;
                s.block.replace(4, 4, QByteArray(reinterpret_cast<const char*>(&nTooMany), 4));
            }
            for (const Rec& r : recs)
            {
                f.tFirst = f.tFirst ? std::min(f.tFirst, r.t) : r.t;
                f.tLast = std::max(f.tLast, r.t);
            }
            for (const Fuel& x : fuels)
            {
                f.tFirstFuel = f.tFirstFuel ? std::min(f.tFirstFuel, x.t) : x.t;
                f.tLastFuel = std::max(f.tLastFuel, x.t);
            }
        }
        if (!f.tFirst)
        {
            f.tFirst = LocalTime(2030, 1, 1);
            f.tLast = LocalTime(2000, 1, 1);
        }
        WriteFileBytes(FilePath(int32_t(id)), Write(f));
        CGpsRoverInfo* v = group.GetRover(id);
        EXPECT_NE(v->GetFile(), nullptr);
        v->m_strName = name;
        v->m_nTankVolume = 100;
        v->m_bTankVolumeAuto = 0;
        return v;
    }

    CGpsCondition Query(int32_t t0, int32_t t1) const
    {
        CGpsCondition q;
        q.bRelative = 0;
        q.tFrom = CTime32(t0);
        q.tTo = CTime32(t1);
        return q;
    }

    QJsonObject Sheet(const std::vector<CGpsRoverInfo*>& rovers, const CGpsCondition& q, bool bByDays)
    {
        ScopedWorkbookHooks hooks(Dir());
        CXLEzAutomation xl;
        WriteGroupRunSheet(xl, rovers, q, bByDays);
        const QString path = Path(QStringLiteral("group.xlsx"));
        EXPECT_TRUE(xl.SaveAs(path));
        xl.Quit();
        return SheetOf(DumpWorkbook(path), 0);
    }
    // What the spreadsheet shows: numbers and dates through their formats, texts as they are.
    static QString Text(const QJsonObject& s, const char* a)
    {
        const QJsonObject cell = CellOf(s, a);
        return cell[QStringLiteral("shown")].isString() ? cell[QStringLiteral("shown")].toString()
                                                        : cell[QStringLiteral("v")].toString();
    }
    static QString Type(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("t")].toString(); }
    static double Number(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("v")].toDouble(); }
    static bool Empty(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("v")].isNull(); }
    static double Decimal(const QJsonObject& s, const char* a) { return Text(s, a).replace(u',', u'.').toDouble(); }

    // The chart of the vehicle's fuel samples without the speed.
    void FuelChart(CQelPlot& plot, const CRoverTrack& track, const CGpsRoverInfo& rover) const
    {
        CRoverRepFuelPg::CChoice choice;
        choice.nQuantity = 0;
        choice.bShowSpeed = false;
        choice.tNow = CTime32(now);
        CRoverRepFuelPg::BuildChartModel(plot, track, rover, choice);
    }

    QString Page(const CGpsCondition& q)
    {
        CGroupRunHooks hooks;
        hooks.strStartDir = Dir();
        hooks.fnOpen = [this](const QString& p) {
            opened << p;
            return true;
        };
        EXPECT_TRUE(ReportGroupRunHtml(group, q, hooks));
        raw = ReadFileBytes(Path(QStringLiteral("GroupRun.htm")));
        return Cp1251Decode(raw);
    }

    ScopedTimeZone zone{"Europe/Berlin"};
    const int32_t now = LocalTime(2024, 10, 30, 12);
    ScopedClock clock{now};
    FakeNodeDb m_db;
    CGpsFirmInfo group;
    QStringList messages, opened;
    QByteArray raw;
    std::vector<int32_t> damagedDays;     // local midnights of the days Open writes unreadable
    std::vector<int32_t> partlyReadDays;  // and of those it writes damaged behind their records
};

const char c_szGoldenHead[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\" />\r\n"
    "<title>Пробег группы транспортных средств</title>\r\n"
    "<style type=\"text/css\">\r\n"
    "body { font-family: Verdana, Arial, Sans-Serif; color: #3e3e3e; background-color: White; font-size: 9pt; }\r\n"
    "h2 { font-size: 14pt; font-weight: normal; }\r\n"
    "table { border-collapse: collapse; empty-cells: show; font-size: 1em; }\r\n"
    "th, td { padding: 5px; }\r\n"
    "th { font-size: 1em; font-weight: bold; border-bottom: 2px solid; }\r\n"
    "td { text-align: center; }\r\n"
    "th:first-child { border-right: 1px solid; }\r\n"
    "td:first-child { text-align: right; border-right: 1px solid; }\r\n"
    "tr.overall { font-weight: bold; }\r\n"
    "tr.overall td { border-top: 2px solid; }\r\n"
    "@media screen { th, td { border-color: #3e3e3e; } }\r\n"
    "@media print\r\n"
    "{\r\n"
    "body { color: Black; font-family: Times New Roman; }\r\n"
    "th, td, tr.overall td { border-color: Black; border-width: 1px; }\r\n"
    "}\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n";

} // namespace

TEST_F(GroupRunTest, PageOfAGroup)
{
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) << "no ru_RU.UTF-8 (scripts/setup makes it)";
    group.m_strName = QStringLiteral("Колонна <1> & 'Б'");
    const int32_t t0 = LocalTime(2024, 10, 28, 9);
    Open(1, CData().Drive(t0, 41), QStringLiteral("Самосвал"));
    Open(17, CData().R(t0));
    Open(5, CData(), QStringLiteral("A<b>&\"c\" 'd' ☃"));
    const QString page = Page(Query(LocalTime(2024, 10, 28), LocalTime(2024, 10, 28, 23, 59, 59)));

    const QString expected =
        QString::fromUtf8(c_szGoldenHead) +
        QStringLiteral("<h2>Пробег группы транспортных средств 'Колонна &lt;1&gt; &amp; &#39;Б&#39;' за период с "
                       "28.10.24 00:00:00 по 28.10.24 23:59:59</h2>\r\n"
                       "<table>\r\n<thead><tr><th>Транспортное средство</th><th>Пробег</th></tr></thead>\r\n"
                       "<tr><td>Самосвал</td><td>13,3</td></tr>\r\n"
                       "<tr><td>ТС 17</td><td>0,0</td></tr>\r\n"
                       "<tr><td>A&lt;b&gt;&amp;&quot;c&quot; &#39;d&#39; &#9731;</td><td>0,0</td></tr>\r\n"
                       "<tr class=\"overall\"><td>Итого:</td><td>13,3</td></tr>\r\n"
                       "</table>\r\n</body>\r\n</html>\r\n");
    EXPECT_EQ(page, expected) << qPrintable(page);
    EXPECT_EQ(raw, Cp1251Encode(expected));  // Windows-1251 throughout
    EXPECT_EQ(opened, QStringList{Path(QStringLiteral("GroupRun.htm"))});
    EXPECT_TRUE(messages.isEmpty());

    // A reader of HTML sees the names as text.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    p.setProcessEnvironment(env);
    p.start(SystemPython(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, html.parser\n"
                            "class P(html.parser.HTMLParser):\n"
                            "    def __init__(s):\n"
                            "        super().__init__(); s.cells = []; s.h = []; s.inh = False\n"
                            "    def handle_starttag(s, t, a):\n"
                            "        s.inh = t == 'h2'\n"
                            "    def handle_data(s, d):\n"
                            "        (s.h if s.inh else s.cells).append(d)\n"
                            "p = P(); p.feed(open(sys.argv[1], encoding='cp1251').read())\n"
                            "print(''.join(p.h).strip()); print('|'.join(c for c in p.cells if c.strip() and '{' not in c))\n"),
             Path(QStringLiteral("GroupRun.htm"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(lines.size(), 2) << p.readAllStandardError().constData();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("'Колонна <1> & 'Б''"))) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("|A<b>&\"c\" 'd' ☃|0,0|"))) << qPrintable(lines[1]) << p.readAllStandardError().constData();
}

TEST_F(GroupRunTest, PageOfAnEmptyGroupAndAFolderThatCannotBeWritten)
{
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"));
    group.m_strName = QStringLiteral("Пустая");
    const QString page = Page(Query(LocalTime(2024, 10, 28), LocalTime(2024, 10, 28, 23, 59, 59)));
    EXPECT_TRUE(page.endsWith(QStringLiteral(
        "<h2>Пробег группы транспортных средств 'Пустая' за период с 28.10.24 00:00:00 по 28.10.24 23:59:59</h2>\r\n"
        "<table>\r\n<thead><tr><th>Транспортное средство</th><th>Пробег</th></tr></thead>\r\n"
        "<tr class=\"overall\"><td>Итого:</td><td>0,0</td></tr>\r\n</table>\r\n</body>\r\n</html>\r\n")))
        << qPrintable(page);

    // A start folder that does not exist: told, nothing opened. An opener that fails: the page
    // is there and its place is told (the message's own cases are the report pane's).
    CGroupRunHooks hooks;
    hooks.strStartDir = Path(QStringLiteral("missing/deeper"));
    hooks.fnOpen = [this](const QString& p) {
        opened << p;
        return false;
    };
    opened.clear();
    EXPECT_FALSE(ReportGroupRunHtml(group, Query(0, 1), hooks));
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Не удалось записать файл"))) << qPrintable(messages[0]);
    hooks.strStartDir = Dir();
    EXPECT_TRUE(ReportGroupRunHtml(group, Query(0, 1), hooks));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Отчет сохранен в файле"))) << qPrintable(messages[1]);
}

TEST_F(GroupRunTest, SummaryPerVehicle)
{
    const int32_t d = LocalTime(2024, 10, 28);
    CGpsRoverInfo* none = Open(21, CData(), QStringLiteral("Пустой"));
    CGpsRoverInfo* single = Open(22, CData().R(d + 10 * 3600));
    CGpsRoverInfo* fault = Open(23, CData().Drive(d + 11 * 3600, 41).F(d + 11 * 3600, 100).F(d + 12 * 3600, 50),
                                QStringLiteral("Датчик"));
    fault->m_dwServiceFlags = 4;
    fault->m_bDetectFuelBreaks = 0;
    CGpsRoverInfo* na = Open(24, CData().R(d + 9 * 3600).R(d + 15 * 3600).F(d + 9 * 3600, 90).F(d + 15 * 3600, 60),
                             QStringLiteral("Без детектора"));
    na->m_bDetectFuelBreaks = 0;
    const CGpsCondition q = Query(d, d + 86399);
    const QJsonObject s = Sheet({none, single, fault, na}, q, false);

    EXPECT_EQ(Text(s, "A1"), QStringLiteral("Пробег группы транспортных средств"));
    EXPECT_EQ(Text(s, "A2"), QStringLiteral("за период с 28.10.24 00:00:00 по 28.10.24 23:59:59"));
    EXPECT_EQ(Text(s, "A3"), QStringLiteral("Транспортное\nсредство"));
    EXPECT_EQ(Text(s, "K3"), QStringLiteral("Расход топлива/\n100км"));
    EXPECT_EQ(CellOf(s, "I3")[QStringLiteral("align")].toString(), QStringLiteral("center"));

    EXPECT_EQ(Text(s, "A4"), QStringLiteral("Пустой"));
    EXPECT_EQ(Number(s, "B4"), 0);
    EXPECT_TRUE(Empty(s, "C4"));
    // One record counts, with its time as first and last.
    EXPECT_EQ(Text(s, "A5"), QStringLiteral("ТС 22"));
    EXPECT_EQ(Number(s, "B5"), 1);
    EXPECT_EQ(Text(s, "C5"), QStringLiteral("28.10.2024 10:00:00"));
    EXPECT_EQ(Text(s, "D5"), QStringLiteral("28.10.2024 10:00:00"));
    // The faulty sensor: red message over the fuel columns, its run counted.
    EXPECT_EQ(Number(s, "B6"), 41);
    EXPECT_EQ(Text(s, "F6"), QStringLiteral("Датчик топлива не работает или не откалиброван.**"));
    EXPECT_EQ(CellOf(s, "F6")[QStringLiteral("color")].toString().right(6), QStringLiteral("FF0000"));
    EXPECT_TRUE(s[QStringLiteral("merges")].toArray().contains(QStringLiteral("F6:K6")))
        << qPrintable(QJsonDocument(s[QStringLiteral("merges")].toArray()).toJson());
    const double dFaultKm = Decimal(s, "E6");
    // Numbers and times as the spreadsheet's own values; "NA*" and the message stay texts.
    for (const char* a : {"B5", "E5", "B6", "E6", "F7", "G7", "J7", "B8", "E8", "J8", "K8"})
        EXPECT_EQ(Type(s, a), QStringLiteral("n")) << a;
    for (const char* a : {"C5", "D5", "C8", "D8"})
        EXPECT_EQ(Type(s, a), QStringLiteral("d")) << a;
    EXPECT_EQ(CellOf(s, "E6")[QStringLiteral("fmt")].toString(), QStringLiteral("0.0"));
    EXPECT_EQ(Type(s, "H7"), QStringLiteral("s"));
    EXPECT_GT(dFaultKm, 5);
    // Without detection: NA* and the consumption from the levels.
    EXPECT_EQ(Text(s, "F7"), QStringLiteral("90"));
    EXPECT_EQ(Text(s, "G7"), QStringLiteral("60"));
    EXPECT_EQ(Text(s, "H7"), QStringLiteral("NA*"));
    EXPECT_EQ(Text(s, "I7"), QStringLiteral("NA*"));
    EXPECT_EQ(Text(s, "J7"), QStringLiteral("30"));
    EXPECT_TRUE(Empty(s, "K7"));  // no run

    // Totals: the times of the vehicles with records, the fault's fuel kept out, its run in.
    EXPECT_EQ(Text(s, "A8"), QStringLiteral("Итого:"));
    EXPECT_EQ(Number(s, "B8"), 1 + 41 + 2);
    EXPECT_EQ(Text(s, "C8"), QStringLiteral("28.10.2024 09:00:00"));
    EXPECT_EQ(Text(s, "D8"), QStringLiteral("28.10.2024 15:00:00"));
    EXPECT_NEAR(Decimal(s, "E8"), dFaultKm, 0.051);
    EXPECT_TRUE(Empty(s, "H8"));
    EXPECT_EQ(Text(s, "J8"), QStringLiteral("30"));
    EXPECT_NEAR(Decimal(s, "K8"), 30 / (dFaultKm / 100), 0.1 * 30 / (dFaultKm / 100));
    EXPECT_EQ(Text(s, "A10"), QStringLiteral("* NA - для данного ТС детектирование заправок и сливов топлива "
                                             "запрещено в настройках его свойств."));
    EXPECT_TRUE(Text(s, "A11").startsWith(QStringLiteral("** По вопросам калибровки")));

    // No records anywhere: the totals' times stay empty.
    const QJsonObject e = Sheet({none}, q, false);
    EXPECT_EQ(Text(e, "A5"), QStringLiteral("Итого:"));
    EXPECT_EQ(Number(e, "B5"), 0);
    EXPECT_TRUE(Empty(e, "C5"));
    EXPECT_TRUE(Empty(e, "D5"));
    EXPECT_TRUE(Empty(e, "A7"));
}

TEST_F(GroupRunTest, SummaryByDaysOverThe25HourDay)
{
    // 10:00 on the 26th to 08:00 on the 28th, over the night the clocks go back.
    const int32_t d26 = LocalTime(2024, 10, 26), d27 = LocalTime(2024, 10, 27), d28 = LocalTime(2024, 10, 28);
    ASSERT_EQ(d28 - d27, 25 * 3600);
    CGpsRoverInfo* levels = Open(31,
                                 CData()
                                     .R(d26 + 11 * 3600).F(d26 + 11 * 3600, 100)
                                     .R(d26 + 12 * 3600).F(d26 + 12 * 3600, 80)
                                     .R(d27 + 9 * 3600).F(d27 + 9 * 3600, 78)
                                     .R(d27 + 20 * 3600).F(d27 + 20 * 3600, 90)  // read too high
                                     .F(d27 + 20 * 3600 + 1800, 90)
                                     .R(d28 + 7 * 3600).F(d28 + 7 * 3600, 70),
                                 QStringLiteral("Уровни"));
    levels->m_bDetectFuelBreaks = 0;
    // A refuel of 40 litres whose rise crosses midnight.
    CData refuel;
    refuel.R(d27 - 300).R(d27 + 300);
    for (int i = 0; i < 5; ++i)
        refuel.F(d27 - 60 * (5 - i), 20).F(d27 + 60 * i, 60);
    CGpsRoverInfo* midnight = Open(32, refuel, QStringLiteral("Заправка"));
    const QJsonObject s = Sheet({levels, midnight}, Query(d26 + 10 * 3600, d28 + 8 * 3600), true);

    EXPECT_EQ(Text(s, "A3"), QStringLiteral("Уровни"));
    EXPECT_EQ(Text(s, "B3"), QStringLiteral("Кол-во\nсообщений"));
    // One row per date.
    EXPECT_EQ(Text(s, "A4"), QStringLiteral("26.10.2024 Сб"));
    EXPECT_EQ(Text(s, "A5"), QStringLiteral("27.10.2024 Вс"));
    EXPECT_EQ(Text(s, "A6"), QStringLiteral("28.10.2024 Пн"));
    for (const char* a : {"A4", "A5", "A6", "C4", "D4", "C7", "D7"})
        EXPECT_EQ(Type(s, a), QStringLiteral("d")) << a;
    EXPECT_EQ(Text(s, "C4"), QStringLiteral("11:00:00"));
    EXPECT_EQ(Text(s, "D4"), QStringLiteral("12:00:00"));
    EXPECT_EQ(Text(s, "J4"), QStringLiteral("20"));
    // The negative day: its end raised to its start, nothing used, the next day starts there.
    EXPECT_EQ(Text(s, "F5"), QStringLiteral("80"));
    EXPECT_EQ(Text(s, "G5"), QStringLiteral("80"));
    EXPECT_EQ(Text(s, "J5"), QStringLiteral("0"));
    EXPECT_EQ(Text(s, "F6"), QStringLiteral("80"));
    EXPECT_EQ(Text(s, "G6"), QStringLiteral("70"));
    EXPECT_EQ(Text(s, "J6"), QStringLiteral("10"));
    // The vehicle's summary row.
    EXPECT_TRUE(Empty(s, "A7"));
    EXPECT_EQ(Number(s, "B7"), 5);
    EXPECT_EQ(Text(s, "C7"), QStringLiteral("26.10.2024 11:00:00"));
    EXPECT_EQ(Text(s, "D7"), QStringLiteral("28.10.2024 07:00:00"));
    EXPECT_EQ(Text(s, "F7"), QStringLiteral("100"));
    EXPECT_EQ(Text(s, "G7"), QStringLiteral("70"));
    EXPECT_EQ(Text(s, "J7"), QStringLiteral("30"));
    EXPECT_TRUE(Empty(s, "H7"));  // no "NA*" in the summary

    // The refuel counts on the day it starts only.
    EXPECT_EQ(Text(s, "A9"), QStringLiteral("Заправка"));
    EXPECT_EQ(Text(s, "A10"), QStringLiteral("26.10.2024 Сб"));
    EXPECT_EQ(Text(s, "H10"), QStringLiteral("40"));
    EXPECT_EQ(Text(s, "A11"), QStringLiteral("27.10.2024 Вс"));
    EXPECT_TRUE(Empty(s, "H11"));
    EXPECT_EQ(Text(s, "H12"), QStringLiteral("40"));
    EXPECT_TRUE(Empty(s, "A13"));
    EXPECT_EQ(Text(s, "A14"), QStringLiteral("Итого:"));
    EXPECT_EQ(Number(s, "B14"), 7);
    EXPECT_EQ(Text(s, "H14"), QStringLiteral("40"));
}

// A day whose block cannot be read is marked in the group run, by days and per vehicle: a row
// "данные за DD.MM.YYYY не прочитаны" where the day lies, and the days around it keep their own
// figures.
TEST_F(GroupRunTest, ADamagedDayIsMarkedNotLeftOut)
{
    const int32_t d28 = LocalTime(2024, 10, 28), d29 = LocalTime(2024, 10, 29), d30 = LocalTime(2024, 10, 30);
    damagedDays = {d29};
    CGpsRoverInfo* v =
        Open(41, CData().Drive(d28 + 10 * 3600, 41).Drive(d29 + 10 * 3600, 41).Drive(d30 + 8 * 3600, 41), QStringLiteral("Г"));
    const CGpsCondition q = Query(d28, d30 + 86399);

    const QJsonObject days = Sheet({v}, q, true);
    EXPECT_EQ(Text(days, "A4"), QStringLiteral("28.10.2024 Пн"));
    EXPECT_EQ(Number(days, "B4"), 41);
    EXPECT_EQ(Text(days, "A5"), QStringLiteral("данные за 29.10.2024 не прочитаны"));
    EXPECT_TRUE(Empty(days, "B5"));
    EXPECT_EQ(Text(days, "A6"), QStringLiteral("30.10.2024 Ср"));
    EXPECT_EQ(Number(days, "B6"), 41);
    EXPECT_TRUE(Empty(days, "A7"));
    EXPECT_EQ(Number(days, "B7"), 82);

    const QJsonObject summary = Sheet({v}, q, false);
    EXPECT_EQ(Text(summary, "A4"), QStringLiteral("Г"));
    EXPECT_EQ(Number(summary, "B4"), 82);
    EXPECT_EQ(Text(summary, "A5"), QStringLiteral("данные за 29.10.2024 не прочитаны"));
    EXPECT_EQ(Text(summary, "A6"), QStringLiteral("Итого:"));
    EXPECT_EQ(Number(summary, "B6"), 82);

    // The group's page says it too.
    EXPECT_TRUE(Page(q).contains(QStringLiteral("<tr><td colspan=\"2\">данные за 29.10.2024 не прочитаны</td></tr>")));
}

// No level is carried over a day that could not be read whole: the day after it starts from its
// own first sample (35 l, 5 l used), not from the last level before it (42 l). A day read in part
// keeps its records and says so.
TEST_F(GroupRunTest, TheLevelIsNotCarriedOverAnUnreadDay)
{
    const int32_t d28 = LocalTime(2024, 10, 28), d29 = LocalTime(2024, 10, 29), d30 = LocalTime(2024, 10, 30);
    const struct
    {
        const char* what;
        bool bPartly;
        const char* note;
    } cases[] = {
        {"nothing of it read", false, "данные за 29.10.2024 не прочитаны"},
        {"its records read, its samples lost", true, "данные за 29.10.2024 прочитаны не полностью"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        damagedDays.clear();
        partlyReadDays.clear();
        (c.bPartly ? partlyReadDays : damagedDays) = {d29};
        CData d;
        d.Drive(d28 + 10 * 3600, 41).F(d28 + 10 * 3600, 50).F(d28 + 10 * 3600 + 1200, 42);
        d.Drive(d29 + 10 * 3600, 41).F(d29 + 10 * 3600, 45).F(d29 + 10 * 3600 + 1200, 40);
        d.Drive(d30 + 8 * 3600, 41).F(d30 + 8 * 3600, 35).F(d30 + 8 * 3600 + 1200, 30);
        CGpsRoverInfo* v = Open(uint32_t(51 + int(c.bPartly)), d, QStringLiteral("Д"));
        const QJsonObject days = Sheet({v}, Query(d28, d30 + 86399), true);

        EXPECT_EQ(Text(days, "A4"), QStringLiteral("28.10.2024 Пн"));
        EXPECT_EQ(Text(days, "G4"), QStringLiteral("42"));
        EXPECT_EQ(Text(days, "A5"), QString::fromUtf8(c.note));
        // The day read in part: its drive, and its levels and consumption unknown, its samples
        // being lost.
        const char* const next = c.bPartly ? "7" : "6";
        if (c.bPartly)
        {
            EXPECT_EQ(Text(days, "A6"), QStringLiteral("29.10.2024 Вт"));
            EXPECT_EQ(Number(days, "B6"), 41);
            for (const char* a : {"F6", "G6", "J6", "K6"})
                EXPECT_TRUE(Empty(days, a)) << a;
            EXPECT_GT(Number(days, "E6"), 0);
        }
        const auto cell = [&](char col) { return QString(QChar(col)) + QString::fromLatin1(next); };
        EXPECT_EQ(Text(days, qPrintable(cell('A'))), QStringLiteral("30.10.2024 Ср"));
        EXPECT_EQ(Text(days, qPrintable(cell('F'))), QStringLiteral("35"));
        EXPECT_EQ(Text(days, qPrintable(cell('G'))), QStringLiteral("30"));
        EXPECT_EQ(Text(days, qPrintable(cell('J'))), QStringLiteral("5"));
        const double dKm = Number(days, qPrintable(cell('E')));
        ASSERT_GT(dKm, 0);
        EXPECT_NEAR(Number(days, qPrintable(cell('K'))), 5 / (dKm / 100), 1e-9);
        // The vehicle's whole period, by days and in one row: 8 l and 5 l used; the fall from 42
        // to 35 across the unread day is nobody's consumption.
        const QString strSummary = QStringLiteral("J%1").arg(QString::fromLatin1(next).toInt() + 1);
        EXPECT_EQ(Text(days, qPrintable(strSummary)), QStringLiteral("13"));
        const QJsonObject one = Sheet({v}, Query(d28, d30 + 86399), false);
        EXPECT_EQ(Text(one, "F4"), QStringLiteral("50"));
        EXPECT_EQ(Text(one, "G4"), QStringLiteral("30"));
        EXPECT_EQ(Text(one, "J4"), QStringLiteral("13"));
    }
}

// A day with records and no fuel sample shows its levels and consumption as unknown, not the
// level carried into it with nothing used over its drive; the next day reckons from the level
// carried over it, and the days add up to the period.
TEST_F(GroupRunTest, ADayWithoutSamplesReadsAsUnknown)
{
    const int32_t d28 = LocalTime(2024, 10, 28), d29 = LocalTime(2024, 10, 29), d30 = LocalTime(2024, 10, 30);
    CData d;
    d.Drive(d28 + 10 * 3600, 41).F(d28 + 10 * 3600, 50).F(d28 + 10 * 3600 + 1200, 42);
    d.Drive(d29 + 10 * 3600, 41);
    d.Drive(d30 + 8 * 3600, 41).F(d30 + 8 * 3600, 35).F(d30 + 8 * 3600 + 1200, 30);
    CGpsRoverInfo* v = Open(55, d, QStringLiteral("Е"));
    const QJsonObject days = Sheet({v}, Query(d28, d30 + 86399), true);

    EXPECT_EQ(Text(days, "A5"), QStringLiteral("29.10.2024 Вт"));
    EXPECT_EQ(Number(days, "B5"), 41);
    EXPECT_GT(Number(days, "E5"), 0);
    for (const char* a : {"F5", "G5", "J5", "K5"})
        EXPECT_TRUE(Empty(days, a)) << a;
    // The day before used 8 l, the day after 12 l from the level carried over the silent day,
    // and the summary the 20 l of the period.
    const std::pair<const char*, const char*> cells[] = {{"J4", "8"},  {"F6", "42"}, {"G6", "30"}, {"J6", "12"},
                                                         {"F7", "50"}, {"G7", "30"}, {"J7", "20"}};
    for (const auto& [a, text] : cells)
        EXPECT_EQ(Text(days, a), QString::fromLatin1(text)) << a;
}

// The same file read in zones west and east of the one it was written in (New York): the day
// rows of the group run add up to the vehicle's summary, and both to the period's consumption
// without the level's change across the day that could not be read: 10 l on the day before it
// and 10 l on the day after it, the fall from 80 l to 60 l over the lost day nobody's, wherever
// the reader's midnights cut the writer's days.
TEST_F(GroupRunTest, TheDayRowsAddUpToTheSummaryInEveryZone)
{
    CGpsRoverInfo* v = nullptr;
    int32_t d1 = 0, d3 = 0;
    {
        ScopedTimeZone writer("America/New_York");
        d1 = LocalTime(2024, 10, 14);
        const int32_t d2 = LocalTime(2024, 10, 15);
        d3 = LocalTime(2024, 10, 16);
        damagedDays = {d2};
        CData d;
        for (int k = 0; k <= 60; ++k)
        {
            d.R(d1 + 8 * 3600 + 600 * k).F(d1 + 8 * 3600 + 600 * k, uint16_t(90 - k / 6));
            d.R(d3 + 8 * 3600 + 600 * k).F(d3 + 8 * 3600 + 600 * k, uint16_t(60 - k / 6));
        }
        d.R(d2 + 10 * 3600).F(d2 + 10 * 3600, 40);
        v = Open(81, d, QStringLiteral("Ж"));
    }
    for (const char* zone : {"America/New_York", "America/Los_Angeles", "Europe/Moscow", "Asia/Vladivostok"})
    {
        SCOPED_TRACE(zone);
        ScopedTimeZone reader(zone);
        const CGpsCondition q = Query(fixture::LocalMidnight(d1, -1), fixture::LocalMidnight(d3, 2) - 1);
        const QJsonObject one = Sheet({v}, q, false);
        EXPECT_EQ(Text(one, "J4"), QStringLiteral("20"));

        const QJsonObject days = Sheet({v}, q, true);
        double dDays = 0;
        int nDays = 0, r = 4;
        for (; r < 40; ++r)
        {
            const QByteArray a = QStringLiteral("A%1").arg(r).toLatin1(), j = QStringLiteral("J%1").arg(r).toLatin1();
            if (Type(days, a.constData()) == QStringLiteral("d"))
            {
                ++nDays;
                if (!Empty(days, j.constData()))
                    dDays += Number(days, j.constData());
            }
            else if (Empty(days, a.constData()))
                break;
        }
        EXPECT_GE(nDays, 2);
        EXPECT_EQ(dDays, 20);
        EXPECT_EQ(Text(days, qPrintable(QStringLiteral("J%1").arg(r))), QStringLiteral("20"));
    }
}

// One glitch (4095) at the first, a middle or the last sample of a day, its neighbours 30, 90
// or 300 s away, changes no figure: the group run, the vehicle workbook, the report pane's rows,
// the printed page and the chart read the day as they do without it (a refuel of 80 l, no
// drain, 2 l used), and no trip is named with the glitch's level.
TEST_F(GroupRunTest, AGlitchChangesNoFigureOfAnyReport)
{
    const int32_t d = LocalTime(2024, 10, 28);
    FakeOverlays overlays;
    m_db.overlays = &overlays;
    uint32_t nId = 90;
    const QStringList intact{QStringLiteral("80"), QString(), QStringLiteral("2")};
    for (const int32_t nGap : {30, 90, 300})
        for (const int nGlitch : {-1, 0, 15, 20})
        {
            SCOPED_TRACE(testing::Message() << nGap << " s apart, glitch at " << nGlitch);
            // 60 l falling to 59, a refuel of 80 l, 139 l falling to 138; the last two readings
            // and the first two alike, as the day's own.
            CData data;
            data.Drive(d + 10 * 3600, 20 * nGap / 30 + 2);
            for (int k = 0; k <= 20; ++k)
            {
                const int nLevel = k < 10 ? 60 - k / 5 : 139 - std::min((k - 10) / 5, 1);
                data.F(d + 10 * 3600 + nGap * k, uint16_t(k == nGlitch ? 4095 : nLevel));
            }
            CGpsRoverInfo* v = Open(nId++, data, QStringLiteral("Глюк"));
            v->m_nTankVolume = 150;
            v->m_bRoundFills = 0;
            v->CreateVisObject(&overlays, &m_db);
            CGpsCondition q = Query(d, d + 86399);
            q.m_nCheck = 1;
            v->LoadCondition(&q, true, nullptr);
            CRoverTrack& track = *v->GetTrack();

            const QJsonObject group = Sheet({v}, q, false);
            EXPECT_EQ((QStringList{Text(group, "H4"), Text(group, "I4"), Text(group, "J4")}), intact) << "group run";

            {
                ScopedWorkbookHooks hooks(Dir());
                const QString path = Path(QStringLiteral("vehicle.xlsx"));
                CRoverReport report;
                ASSERT_TRUE(report.BuildWorkbook(*v, q, false, &path, nullptr));
                const QJsonObject s = SheetOf(DumpWorkbook(path), 0);
                int r = 9;
                while (r < 100 && Text(s, qPrintable(QStringLiteral("A%1").arg(r))) != QStringLiteral("Итого"))
                    ++r;
                const auto cell = [&](char c) { return Text(s, qPrintable(QStringLiteral("%1%2").arg(c).arg(r))); };
                EXPECT_EQ((QStringList{cell('L'), cell('M'), cell('K')}), intact) << "workbook";
            }

            CRoverRunRows rows;
            rows.DetectFuel(*v, track);
            rows.Build(track, CRoverRunRows::SegmentsInPeriod(track, q), ERoverRunStyle::List);
            EXPECT_EQ((QStringList{FormatLitres(rows.m_totals.dFills), FormatLitres(rows.m_totals.dDrains),
                                   FormatConsumption(rows.m_totals)}),
                      intact)
                << "pane";
            for (const CTrajSegment& seg : track.m_aSegments)
                EXPECT_FALSE(seg.GetName().contains(QStringLiteral("4095"))) << qPrintable(seg.GetName());
            EXPECT_TRUE(BuildRoverRunPage(*v, q).contains(
                QStringLiteral("<td>60</td><td>138</td><td>80</td><td></td><td>2</td></tr></tfoot>")))
                << "page";

            CQelPlot plot;
            FuelChart(plot, track, *v);
            const auto sum = [&](int nCurve) {
                double dSum = 0;
                if (const CQelCurve* p = plot.FindCurve(nCurve, false))
                    for (const CF2DPoint& pt : p->m_aSamples)
                        dSum += pt.y;
                return dSum;
            };
            EXPECT_EQ(sum(3), 80) << "chart";
            EXPECT_EQ(sum(4), 0) << "chart";
            const CQelCurve* pLevel = plot.FindCurve(2, false);
            ASSERT_NE(pLevel, nullptr);
            for (const CF2DPoint& pt : pLevel->m_aSamples)
                EXPECT_LE(pt.y, 139) << "chart";
        }
}

// A glitch of one sample (50, 4095, 50) raises no tank: wherever the fuel is read — the
// history's loading, the workbook, the report pane's rows and the chart — the automatic tank
// holds 72 l, the highest level two samples in a row reach, so a rise of 2 l is no refuel (below
// 5 % of 72 l) and one of 20 l is (below 5 % of 4095 l it would not be). No report changes the
// vehicle's record.
TEST_F(GroupRunTest, OneTankVolumeForEveryReaderAndTheRecordStays)
{
    const int32_t d = LocalTime(2024, 10, 28);
    CData data;
    data.Drive(d + 10 * 3600, 41);
    for (int k = 0; k <= 30; ++k)
        data.F(d + 10 * 3600 + 60 * k, uint16_t(k == 1 ? 4095 : k <= 10 ? 50 : k <= 20 ? 52 : 72));
    CGpsRoverInfo* v = Open(61, data, QStringLiteral("Глюк"));
    v->m_nTankVolume = 0;
    v->m_bTankVolumeAuto = 1;
    v->m_bRoundFills = 0;
    FakeOverlays overlays;
    m_db.overlays = &overlays;
    v->CreateVisObject(&overlays, &m_db);
    CGpsCondition q = Query(d, d + 86399);
    q.m_nCheck = 1;
    v->LoadCondition(&q, true, nullptr);
    CRoverTrack& track = *v->GetTrack();
    ASSERT_EQ(track.m_aFuel.size(), 31u);

    std::vector<double> history, workbook, pane, chart;
    CGpsCondition epochs(q);
    std::vector<CFuelBreak> breaks;
    v->GetEpochs(epochs, 0, breaks, nullptr);
    for (const CFuelBreak& b : breaks)
        history.push_back(b.dChange);
    EXPECT_EQ(v->m_nTankVolume, 0);

    {
        ScopedWorkbookHooks hooks(Dir());
        const QString path = Path(QStringLiteral("vehicle.xlsx"));
        CRoverReport report;
        ASSERT_TRUE(report.BuildWorkbook(*v, q, false, &path, nullptr));
        const QJsonObject s = SheetOf(DumpWorkbook(path), 0);
        // The thresholds of the header: 5 % and 17 % of 72 l.
        EXPECT_DOUBLE_EQ(Number(s, "H6"), 3.6);
        EXPECT_DOUBLE_EQ(Number(s, "H5"), 12.24);
        for (int r = 9; r < 100; ++r)
            if (Text(s, qPrintable(QStringLiteral("B%1").arg(r))) == QStringLiteral("Движение") ||
                Text(s, qPrintable(QStringLiteral("B%1").arg(r))) == QStringLiteral("Стоянка"))
                if (const QString a = QStringLiteral("L%1").arg(r); !Empty(s, qPrintable(a)))
                    workbook.push_back(Number(s, qPrintable(a)));
    }
    EXPECT_EQ(v->m_nTankVolume, 0);

    CRoverRunRows rows;
    rows.DetectFuel(*v, track);
    rows.Build(track, CRoverRunRows::SegmentsInPeriod(track, q), ERoverRunStyle::List);
    for (const CRoverRunRow& row : rows.m_aRows)
        if (row.dFills > 0)
            pane.push_back(row.dFills);
    EXPECT_EQ(v->m_nTankVolume, 0);

    CQelPlot plot;
    FuelChart(plot, track, *v);
    const CQelCurve* pFills = plot.FindCurve(3, false);
    ASSERT_NE(pFills, nullptr);
    for (const CF2DPoint& p : pFills->m_aSamples)
        chart.push_back(p.y);
    EXPECT_EQ(v->m_nTankVolume, 0);

    const std::vector<double> one{20};
    EXPECT_EQ(history, one);
    EXPECT_EQ(workbook, one);
    EXPECT_EQ(pane, one);
    EXPECT_EQ(chart, one);
}

// Every cell of the sheet's columns holds what its column is: the counts, runs, litres and rates
// numbers, the first and last records and the days dates; only the marks ("NA*") and the notes
// across the row are texts. Both layouts, vehicles with and without fuel figures.
TEST_F(GroupRunTest, EveryNumberColumnHoldsNumbersAndEveryDateColumnDates)
{
    const int32_t d = LocalTime(2024, 10, 27);
    CGpsRoverInfo* fuel = Open(31, CData().Drive(d + 9 * 3600, 41).F(d + 9 * 3600, 120).F(d + 12 * 3600, 80)
                                       .Drive(d + 86400 + 8 * 3600, 30).F(d + 86400 + 8 * 3600, 80).F(d + 86400 + 11 * 3600, 60),
                               QStringLiteral("С топливом"));
    CGpsRoverInfo* na = Open(32, CData().R(d + 9 * 3600).R(d + 86400 + 15 * 3600).F(d + 9 * 3600, 90).F(d + 86400 + 15 * 3600, 60),
                             QStringLiteral("Без детектора"));
    na->m_bDetectFuelBreaks = 0;
    CGpsRoverInfo* plain = Open(33, CData().Drive(d + 86400 + 10 * 3600, 20), QStringLiteral("Без датчика"));
    const CGpsCondition q = Query(d, d + 2 * 86400 - 1);
    for (const bool bByDays : {false, true})
    {
        SCOPED_TRACE(bByDays ? "by days" : "per vehicle");
        const QJsonObject s = Sheet({fuel, na, plain}, q, bByDays);
        int nNumbers = 0, nDates = 0;
        for (int r = 4; r < 60; ++r)
        {
            if (Text(s, qPrintable(CXLEzAutomation::CellAddress(2, r))).contains(u'\n'))
                continue;  // a vehicle's headings are texts
            for (int c = 1; c <= 11; ++c)
            {
                const QByteArray a = CXLEzAutomation::CellAddress(c, r).toLatin1();
                const QJsonObject cell = CellOf(s, a.constData());
                if (cell[QStringLiteral("v")].isNull() || cell[QStringLiteral("v")].isUndefined())
                    continue;
                SCOPED_TRACE(a.constData());
                const QString t = Type(s, a.constData());
                if (c == 3 || c == 4 || (c == 1 && bByDays && t != QStringLiteral("s")))
                {
                    EXPECT_EQ(t, QStringLiteral("d"));
                    ++nDates;
                }
                else if (c >= 2 && Text(s, a.constData()) != QStringLiteral("NA*"))
                {
                    EXPECT_EQ(t, QStringLiteral("n")) << qPrintable(Text(s, a.constData()));
                    ++nNumbers;
                }
            }
        }
        EXPECT_GT(nNumbers, 15);
        EXPECT_GT(nDates, 5);
        // A by-days sheet names each day by a date in column 1.
        if (bByDays)
        {
            EXPECT_EQ(Type(s, "A4"), QStringLiteral("d"));
        }
    }
}
