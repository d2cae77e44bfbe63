// The events report through the tree panel over a tracking database whose vehicles have data
// files for March 2015: title, rows of each vehicle, footnotes, the geocoding mode and the
// vehicles' displays during and after the run, and a cancel at each of its three points.

#include "support/WorkbookTestSupport.h"

#include "support/RoverFileFixture.h"
#include "support/GpsDbTestSupport.h"

#include "core/IProgress.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "mapcontent/Geocoder.h"
#include "reports/EventsReport.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "support/ScriptedProgress.h"

#include <QDir>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <map>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QByteArray Rover(uint32_t id, const QByteArray& name, uint32_t check)
{
    VehicleRow row;
    row.id = id;
    row.name = name;
    row.check = check;
    return VehicleRecord(18, row);
}

QString V(const QJsonObject& sheet, int c, int r)
{
    return CellOf(sheet, qPrintable(CXLEzAutomation::CellAddress(c, r)))[QStringLiteral("v")].toString();
}

} // namespace

class EventsReportRunTest : public GpsDbTest
{
protected:
    void SetUp() override
    {
        GpsDbTest::SetUp();
        workbookHooks = std::make_unique<ScopedWorkbookHooks>(Dir());
        SetProgressWindowMaker([this](const QString& title) {
            script.titles << title;
            return std::make_unique<CScriptedProgress>(script);
        });
        // 42 is not shown on the map.
        FirmsContent c;
        c.firms = {Group(1, "G", {Rover(17, "Car", 1), Rover(5, "Bus", 1), Rover(42, "Van", 0)})};
        QDir().mkpath(DataDir());
        const int32_t t0 = fixture::LocalTime(2015, 3, 1, 8);
        // Car: power off at 08:10:30, on at 08:20; Bus: no event; Van: power on at 08:05 alone.
        WriteData(17, {{t0 + 630, ET_POWER_OFF}, {t0 + 1200, ET_POWER_ON}});
        WriteData(5, {});
        WriteData(42, {{t0 + 300 + 30, ET_POWER_ON}});
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        QString error;
        ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c), &error)) << error.toStdString();
        m_pDlg = std::make_unique<CGpsDlg>(m_pDb.get());
        m_pDlg->m_hooks.fnMessageBox = [this](const QString& s) { m_aBoxes.push_back(s); };
        m_pDlg->m_hooks.fnMapChanged = [](bool) {};
        m_pDlg->m_hooks.fnIsReportLayout = [] { return false; };
        m_pDlg->m_strStartDir = Dir();
        ASSERT_TRUE(m_pDlg->OnInitDialog());
        CGeocoderConfig config;
        config.nMode = GEOCODE_OSM;
        geocoder = std::make_unique<CGeocoder>(config);
        hooks.pGeocoder = geocoder.get();
        hooks.fnPumpClock = [this] {
            ++clockReads[CurrentVehicle()];
            return tClock += std::chrono::hours(1);
        };
        query.tFrom = CTime32(2015, 3, 1, 0, 0, 0);
        query.tTo = CTime32(2015, 3, 3, 23, 59, 59);
    }
    void TearDown() override
    {
        SetProgressWindowMaker({});
        m_pDlg.reset();
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        workbookHooks.reset();
        GpsDbTest::TearDown();
    }

    // Fixes every minute from 08:00 to 08:30 (none while the power is off) and the events.
    void WriteData(int32_t id, const std::vector<std::pair<int32_t, uint8_t>>& events)
    {
        fixture::File f;
        f.id = id;
        f.entries = fixture::CalendarSlots(fixture::LocalTime(2015, 3, 1), 5, 10);
        const int32_t t0 = fixture::LocalTime(2015, 3, 1, 8);
        std::vector<fixture::Rec> recs;
        int32_t tOff = 0;
        for (const auto& [t, kind] : events)
            if (kind == ET_POWER_OFF)
                tOff = t;
        for (int i = 0; i <= 30; ++i)
        {
            fixture::Rec r;
            r.t = t0 + 60 * i;
            if (tOff && r.t > tOff && r.t < t0 + 1200)
                continue;
            r.lat = fixture::Pack(55, 45.0);
            r.lon = fixture::Pack(37, 30.0 + 0.1 * i);
            r.x = 100 + i;
            r.y = 200;
            recs.push_back(r);
        }
        for (const auto& [t, kind] : events)
        {
            fixture::Rec r;
            r.t = t;
            r.lon = kind;
            recs.push_back(r);
        }
        std::stable_sort(recs.begin(), recs.end(), [](const fixture::Rec& a, const fixture::Rec& b) { return a.t < b.t; });
        for (fixture::Slot& s : f.entries)
            if (s.t0 <= t0 && t0 < s.t1)
                s.block = fixture::Block(2, recs, {});
        f.tFirst = recs.front().t;
        f.tLast = recs.back().t;
        WriteFileBytes(CGpsRoverFile::GetFileName(DataDir(), id, false), fixture::Write(f));
    }

    // The vehicle the report works on, by the progress texts.
    QString CurrentVehicle() const
    {
        QString current;
        for (const QString& t : script.texts)
            if (t.startsWith(QStringLiteral("Формирование отчета для ")))
                current = t.mid(24);
        return current;
    }

    CGpsRoverInfo* RoverById(uint32_t id) { return m_pDb->FindRover(id); }
    std::vector<CGpsRoverInfo*> Rovers() { return {RoverById(17), RoverById(5), RoverById(42)}; }
    QJsonObject Released()
    {
        EXPECT_EQ(workbookHooks->opened.size(), 1);
        return workbookHooks->opened.isEmpty() ? QJsonObject() : SheetOf(DumpWorkbook(workbookHooks->opened.back()), 0);
    }
    // Columns 1 and 3 of the rows from 4 on, up to the first empty row.
    QStringList EventRows(const QJsonObject& s)
    {
        QStringList rows;
        for (int r = 4; !V(s, 1, r).isEmpty(); ++r)
            rows << V(s, 1, r) + u'|' + V(s, 3, r) + (V(s, 3, r).isEmpty() ? V(s, 2, r) : QString());
        return rows;
    }
    void ExpectRestored()
    {
        EXPECT_EQ(geocoder->GetMode(), GEOCODE_OSM);
        const std::pair<uint32_t, int> shown[] = {{17, 1}, {5, 1}, {42, 0}};
        for (const auto& [id, nCheck] : shown)
        {
            CGpsRoverInfo* v = RoverById(id);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->m_nCheck, nCheck) << id;
            EXPECT_TRUE(v->GetTrack()->m_aHistory.empty()) << id;
            EXPECT_EQ(m_pDlg->View().FindNodeItem(v, {}, true).GetStateImage(), nCheck ? 2 : 1) << id;
        }
        EXPECT_FALSE(script.bOpen);
        EXPECT_FALSE(CGpsDlg::IsBusy());
    }

    FakeGpsMap m_map;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<CGpsDlg> m_pDlg;
    std::unique_ptr<ScopedWorkbookHooks> workbookHooks;
    std::unique_ptr<CGeocoder> geocoder;
    CEventsReportHooks hooks;
    CProgressScript script;
    // The scans' pump clock moves an hour at each reading, so that every record of a scan pumps
    // whatever the machine's speed; its readings are counted by vehicle.
    std::chrono::steady_clock::time_point tClock;
    std::map<QString, int> clockReads;
    CGpsCondition query;
    ScopedClock clock{fixture::LocalTime(2015, 3, 10, 12)};
};

TEST_F(EventsReportRunTest, ThreeVehicles)
{
    std::vector<int> modes;
    bool bBusy = true;
    script.fnCancelAt = [&](const QString&) {
        modes.push_back(geocoder->GetMode());
        bBusy = bBusy && CGpsDlg::IsBusy();
        return false;
    };
    CGpsRoverInfo stray;  // no tree item: passed over
    stray.m_nID = 99;
    std::vector<CGpsRoverInfo*> rovers = Rovers();
    rovers.insert(rovers.begin() + 1, &stray);
    ReportEvents(*m_pDlg, rovers, query, EVENTS_POWER | EVENTS_TRACKING | EVENTS_IGNITION, hooks);
    EXPECT_TRUE(bBusy);
    ASSERT_FALSE(modes.empty());
    EXPECT_TRUE(std::all_of(modes.begin(), modes.end(), [](int m) { return m == GEOCODE_MAP_INET; }));
    EXPECT_EQ(script.titles, QStringList{QStringLiteral("Формирование отчета о событиях")});
    EXPECT_EQ(script.nUpper, 4);
    EXPECT_TRUE(script.texts.contains(QStringLiteral("Формирование отчета для Van")));
    EXPECT_TRUE(m_aBoxes.empty());

    const QJsonObject s = Released();
    EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("События"));
    EXPECT_EQ(V(s, 1, 1),
              QStringLiteral("Контроль событий включения питания, срывов слежения, включения зажигания за период"));
    // The period's days are the spreadsheet's dates.
    EXPECT_EQ(V(s, 7, 1) + V(s, 9, 1), QStringLiteral("спо"));
    EXPECT_EQ(CellOf(s, "H1")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    EXPECT_DOUBLE_EQ(CellOf(s, "H1")[QStringLiteral("v")].toDouble(), std::floor(CXLEzAutomation::DateSerial(query.tFrom)));
    EXPECT_EQ(CellOf(s, "J1")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    EXPECT_DOUBLE_EQ(CellOf(s, "J1")[QStringLiteral("v")].toDouble(), std::floor(CXLEzAutomation::DateSerial(query.tTo)));
    EXPECT_EQ(CellOf(s, "H1")[QStringLiteral("fill")].toString().right(6), QStringLiteral("FF99CC"));
    EXPECT_EQ(V(s, 1, 3) + V(s, 2, 3) + V(s, 3, 3) + V(s, 4, 3), QStringLiteral("ТСВремяСобытиеМесто"));
    EXPECT_EQ(EventRows(s), (QStringList{QStringLiteral("Car|Выкл. питания"), QStringLiteral("Car|Вкл. питания"),
                                          QStringLiteral("Bus|Событий не обнаружено"),
                                          QStringLiteral("Van|Выкл. питания (**)"), QStringLiteral("Van|Вкл. питания")}));
    const int32_t t0 = fixture::LocalTime(2015, 3, 1, 8);
    const auto time = [&](const char* a) { return CellOf(s, a)[QStringLiteral("v")].toDouble(); };
    EXPECT_NEAR(time("B4"), CXLEzAutomation::DateSerial(CTime32(t0 + 630)), 1e-7);
    EXPECT_NEAR(time("B7"), CXLEzAutomation::DateSerial(CTime32(t0 + 300)), 1e-7);
    // Each vehicle's rows framed.
    EXPECT_EQ(CellOf(s, "A6")[QStringLiteral("border")].toArray()[2].toString(), QStringLiteral("medium"));
    EXPECT_EQ(V(s, 2, 11).left(2), QStringLiteral("* "));
    EXPECT_EQ(V(s, 2, 12).left(3), QStringLiteral("** "));
    ExpectRestored();
}

TEST_F(EventsReportRunTest, TitleByTheChosenGroups)
{
    ReportEvents(*m_pDlg, Rovers(), query, EVENTS_TRACKING, hooks);
    const QJsonObject s = Released();
    EXPECT_EQ(V(s, 1, 1), QStringLiteral("Контроль событий срывов слежения за период"));
    EXPECT_EQ(EventRows(s), (QStringList{QStringLiteral("Car|Событий не обнаружено"), QStringLiteral("Bus|Событий не обнаружено"),
                                          QStringLiteral("Van|Событий не обнаружено")}));
    // Only the first footnote: no power-off was inferred.
    EXPECT_EQ(V(s, 2, 9).left(1), QStringLiteral("*"));
    EXPECT_TRUE(V(s, 2, 10).isEmpty());

    // An empty list does nothing at all.
    workbookHooks->opened.clear();
    ReportEvents(*m_pDlg, {}, query, EVENTS_POWER, hooks);
    EXPECT_TRUE(workbookHooks->opened.isEmpty());
    EXPECT_EQ(script.titles.size(), 1);
}

TEST_F(EventsReportRunTest, CancelAtEachPoint)
{
    // Runs the report with a cancel at the n-th pump while the named vehicle is worked on (-1:
    // none); returns how many pumps that vehicle saw. Its first pump comes at its start, the
    // next ones during its load, then one at each record of its scan (as many as the scan read
    // its clock).
    auto run = [this](const QString& name, int nCancelAt) {
        int nPumps = 0;
        script = {};
        clockReads.clear();
        script.fnCancelAt = [&, name, nCancelAt](const QString&) { return CurrentVehicle() == name && nPumps++ == nCancelAt; };
        workbookHooks->opened.clear();
        ReportEvents(*m_pDlg, Rovers(), query, EVENTS_POWER, hooks);
        return nPumps;
    };
    const int nVan = run(QStringLiteral("Van"), -1);
    const int nVanScan = clockReads[QStringLiteral("Van")];
    const int nCar = run(QStringLiteral("Car"), -1);
    const int nCarScan = clockReads[QStringLiteral("Car")];
    // 31 fixes and the events, each in the period.
    ASSERT_EQ(nVanScan, 32);
    ASSERT_EQ(nCarScan, 31 - 9 + 2);
    ASSERT_GE(nVan - nVanScan, 2);
    ASSERT_GE(nCar - nCarScan, 2);

    const QStringList carRows{QStringLiteral("Car|Выкл. питания"), QStringLiteral("Car|Вкл. питания")};
    const QStringList twoRows = carRows + QStringList{QStringLiteral("Bus|Событий не обнаружено")};
    const QStringList allRows =
        twoRows + QStringList{QStringLiteral("Van|Выкл. питания (**)"), QStringLiteral("Van|Вкл. питания")};
    const struct
    {
        const char* what;
        const char16_t* name;
        int nPump;
        QStringList rows;
        bool bFootnote;
    } cases[] = {
        {"at the start", u"Van", 0, twoRows, false},
        {"during the load", u"Van", 1, twoRows, false},
        // The scans' first records come before any of these vehicles' events: a cancel there
        // leaves no row of the vehicle, not even the "none" row. After the last vehicle the
        // footnotes are still written; after another one the report ends there.
        {"at the first record of the last scan", u"Van", nVan - nVanScan, twoRows, true},
        {"at the last record of the last scan", u"Van", nVan - 1, allRows, true},
        {"at the first record of the first scan", u"Car", nCar - nCarScan, {}, false},
        {"at the last record of the first scan", u"Car", nCar - 1, carRows, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        run(QString::fromUtf16(c.name), c.nPump);
        EXPECT_TRUE(script.bCancelled);
        const QJsonObject s = Released();
        EXPECT_EQ(EventRows(s), c.rows);
        EXPECT_EQ(!V(s, 2, 4 + int(c.rows.size()) + 2).isEmpty(), c.bFootnote);
        ExpectRestored();
    }
}
