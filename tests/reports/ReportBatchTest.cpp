// The report batch through the tree panel over a tracking database whose vehicles have data
// files for March 2015: the archive and its entries read back by Python, an older archive
// replaced, a workbook that cannot be added, and a cancel at each of its three points.

#include "support/WorkbookTestSupport.h"

#include "support/RoverFileFixture.h"
#include "support/GpsDbTestSupport.h"

#include "core/IProgress.h"
#include "core/ZipFile.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/PlaceCache.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"
#include "mapcontent/Geocoder.h"
#include "reports/ReportBatch.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "support/ScriptedProgress.h"

#include <QDir>
#include <algorithm>
#include <cstdarg>

namespace {

// The check argument becomes the vehicle's shown state on the map, which the tests later expect to
// find again as m_nCheck. The other fields are the same for each vehicle, so the records differ in
// id, name and check.
QByteArray Rover(uint32_t id, const QByteArray& name, uint32_t check)
{
    VehicleRow row;
    row.id = id;
    row.name = name;
    row.check = check;
    row.tank = 0;
    row.detect = 1;
    row.autoVolume = 1;
    return VehicleRecord(18, row);
}

} // namespace

// The fixture puts a real database and tree panel over files written to a temporary folder, and
// replaces what would reach the user: message boxes land in m_aBoxes, opened files in opened, and
// progress windows in script. The tests call ReportDetailedBatch on it, then compare the archive
// and the folder with what was expected and use ExpectRestored to see that the batch left no trace
// in the vehicles.
class ReportBatchTest : public GpsDbTest
{
protected:
    void SetUp() override
    {
        GpsDbTest::SetUp();
        workbookHooks = std::make_unique<ScopedWorkbookHooks>(Dir());
        // Every progress window made from here on is a scripted one that works on the shared
        // script member, so a test can steer the batch through script before the window exists.
        // The maker holds this, which is why TearDown takes it out again.
        SetProgressWindowMaker([this](const QString& title) {
            script.titles << title;
            return std::make_unique<CScriptedProgress>(script);
        });
        // Three vehicles with a day of driving on 1 March 2015; 42 is not shown on the map.
        FirmsContent c;
        c.firms = {Group(1, "G", {Rover(17, "Car", 1), Rover(5, "Bus", 1), Rover(42, "Van", 0)})};
        QDir().mkpath(DataDir());
        // Each vehicle gets its own data file, found by its id, with the same day in it. The three
        // reports therefore differ in the vehicle and not in the figures.
        for (uint32_t id : {17u, 5u, 42u})
            WriteFileBytes(CGpsRoverFile::GetFileName(DataDir(), int32_t(id), false), DataFile(int32_t(id)));
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        QString error;
        ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c), &error)) << error.toStdString();
        m_pDlg = std::make_unique<CGpsDlg>(m_pDb.get());
        m_pDlg->m_hooks.fnMessageBox = [this](const QString& s) { m_aBoxes.push_back(s); };
        m_pDlg->m_hooks.fnOpenFile = [this](const QString& s) {
            opened << s;
            return true;
        };
        m_pDlg->m_hooks.fnMapChanged = [](bool) {};
        m_pDlg->m_hooks.fnIsReportLayout = [] { return false; };
        m_pDlg->m_strStartDir = Dir();
        ASSERT_TRUE(m_pDlg->OnInitDialog());
        CGeocoderConfig config;
        // The geocoder starts in a mode other than the one the batch works in, so that both the
        // switch and the return to GEOCODE_OSM can be seen.
        config.nMode = GEOCODE_OSM;
        geocoder = std::make_unique<CGeocoder>(config);
        batchHooks.pGeocoder = geocoder.get();
        // These dates give the 01_03_15-03_03_15 part of the archive and workbook names. Only the
        // first of the three days has records.
        query.tFrom = CTime32(2015, 3, 1, 0, 0, 0);
        query.tTo = CTime32(2015, 3, 3, 23, 59, 59);
    }
    void TearDown() override
    {
        // The order matters: the maker goes first because it refers to this fixture, and the panel
        // goes before the database, to which it was given a bare pointer. The database's HTTP
        // engine is stopped before the database itself is destroyed.
        SetProgressWindowMaker({});
        m_pDlg.reset();
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        workbookHooks.reset();
        GpsDbTest::TearDown();
    }

    // Fixes every minute from 08:00 (driving east until 09:00, then standing) with ignition and
    // fuel samples at 100 litres.
    static QByteArray DataFile(int32_t id)
    {
        fixture::File f;
        f.id = id;
        f.entries = fixture::CalendarSlots(fixture::LocalTime(2015, 3, 1), 5, 10);
        const int32_t t0 = fixture::LocalTime(2015, 3, 1, 8);
        std::vector<fixture::Rec> recs;
        std::vector<fixture::Fuel> fuels;
        fixture::Rec on;
        on.t = t0;
        // An event record carries its event code in the longitude field, so it is not a position.
        on.lon = ET_IGNITION_ON;
        recs.push_back(on);
        for (int i = 0; i <= 120; ++i)
        {
            fixture::Rec r;
            // Fixes are one second past the minute, from 08:00:01 to 10:00:01, so the first one
            // does not share its time with the ignition record at 08:00:00.
            r.t = t0 + 60 * i + 1;
            r.lat = fixture::Pack(55, 45.0);
            // The minimum freezes the position from the 61st fix on: i = 60 gives 60.0, and so
            // does each later fix. The speed value drops to zero at the same fix, so standing and
            // not moving agree.
            r.lon = fixture::Pack(37, 30.0 + 0.5 * std::min(i, 60));
            r.x = 100 + std::min(i, 60);
            r.y = 200;
            r.v1 = i < 60 ? 1600 : 0;
            recs.push_back(r);
            fuels.push_back({t0 + 60 * i, 100});
        }
        fixture::Rec off;
        off.t = t0 + 3600 + 30;
        off.lon = ET_IGNITION_OFF;
        // Records must stay in time order. Index 0 is the ignition-on record and fix i sits at
        // index i + 1, so fix 60 (09:00:01) is at 61 and fix 61 (09:01:01) at 62. Inserting at 62
        // puts the ignition-off of 09:00:30 between them.
        recs.insert(recs.begin() + 62, off);
        for (fixture::Slot& s : f.entries)
            if (s.t0 <= t0 && t0 < s.t1)
                s.block = fixture::Block(2, recs, fuels);
        f.tFirst = recs.front().t;
        f.tLast = recs.back().t;
        return fixture::Write(f);
    }

    CGpsRoverInfo* RoverById(uint32_t id) { return m_pDb->FindRover(id); }
    std::vector<CGpsRoverInfo*> Rovers() { return {RoverById(17), RoverById(5), RoverById(42)}; }
    // The name takes the ids of the first and last vehicles of Rovers(), so 5 in the middle does
    // not appear in it.
    QString Archive() const { return Path(QStringLiteral("17-42-01_03_15-03_03_15.zip")); }
    // The entry names as Python's zipfile lists them.
    QStringList PythonEntries(const QString& path)
    {
        QProcess p;
        p.start(SystemPython(), {QStringLiteral("-c"),
                                 QStringLiteral("import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"),
                                 path});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        // The names come back in the archive's own order, so comparing lists also checks the order
        // of the entries. Dropping empty parts removes the one after the last line break.
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The workbook files left in the start directory.
    QStringList Workbooks() const { return QDir(Dir()).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name); }
    // Display and history of every vehicle as they were before the batch.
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
            // State image 2 is a checked box and 1 an unchecked one, so vehicle 42, with check 0,
            // must show 1.
            EXPECT_EQ(m_pDlg->View().FindNodeItem(v, {}, true).GetStateImage(), nCheck ? 2 : 1) << id;
        }
        EXPECT_FALSE(script.bOpen);
        EXPECT_EQ(m_pDlg->IsBusy(), false);
    }

    // The database keeps the address of this map, so the map is declared first and is destroyed
    // after it.
    FakeGpsMap m_map;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<CGpsDlg> m_pDlg;
    std::unique_ptr<ScopedWorkbookHooks> workbookHooks;
    std::unique_ptr<CGeocoder> geocoder;
    CReportBatchHooks batchHooks;
    CProgressScript script;
    CGpsCondition query;
    QStringList opened;
    // The clock stands at noon on 10 March 2015, a week after the period's last day, whatever the
    // day of the test run.
    ScopedClock clock{fixture::LocalTime(2015, 3, 10, 12)};
};

TEST_F(ReportBatchTest, ArchiveOfThreeVehicles)
{
    WriteFileBytes(Archive(), "an older archive of that name");
    std::vector<int> modes;
    bool bBusy = true;
    // The cancel question serves here as a probe: it is asked while the batch works, records the
    // geocoder's mode and the busy flag, and never cancels.
    script.fnCancelAt = [&](const QString&) {
        modes.push_back(geocoder->GetMode());
        bBusy = bBusy && CGpsDlg::IsBusy();
        return false;
    };
    // A vehicle without a tree item is passed over without a word.
    CGpsRoverInfo stray;
    stray.m_nID = 99;
    std::vector<CGpsRoverInfo*> rovers = Rovers();
    // The stray goes in second place so that 17 and 42 stay first and last, and the archive keeps
    // the name Archive() expects.
    rovers.insert(rovers.begin() + 1, &stray);
    ReportDetailedBatch(*m_pDlg, rovers, query, batchHooks);
    EXPECT_TRUE(bBusy);

    EXPECT_EQ(script.titles, QStringList{QStringLiteral("Формирование детализированных отчетов")});
    EXPECT_EQ(script.nUpper, 4);
    EXPECT_TRUE(script.texts.contains(QStringLiteral("Формирование отчета для Bus")));
    // Without this check an empty list would satisfy the all_of below, and bBusy would still have
    // its starting value.
    ASSERT_FALSE(modes.empty());
    EXPECT_TRUE(std::all_of(modes.begin(), modes.end(), [](int m) { return m == GEOCODE_MAP_INET; }));
    EXPECT_TRUE(m_aBoxes.empty()) << qPrintable(QStringList(m_aBoxes.begin(), m_aBoxes.end()).join(u'\n'));
    EXPECT_EQ(opened, QStringList{Archive()});
    // The ids of the first and last vehicles of the array name the archive; the older one is gone.
    EXPECT_EQ(PythonEntries(Archive()),
              (QStringList{QStringLiteral("17-01_03_15-03_03_15.xlsx"), QStringLiteral("5-01_03_15-03_03_15.xlsx"),
                           QStringLiteral("42-01_03_15-03_03_15.xlsx")}));
    EXPECT_TRUE(Workbooks().isEmpty()) << qPrintable(Workbooks().join(u' '));
    const QStringList names{QStringLiteral("Car"), QStringLiteral("Bus"), QStringLiteral("Van")};
    const QStringList entries = PythonEntries(Archive());
    for (int i = 0; i < entries.size(); ++i)
    {
        const QString out = Path(QStringLiteral("out"));
        QDir().mkpath(out);
        ASSERT_TRUE(ExtractZipEntry(Archive(), entries[i], out));
        const QJsonObject s = SheetOf(DumpWorkbook(out + u'/' + entries[i]), 0);
        EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("Маршрут и топливо"));
        EXPECT_EQ(CellOf(s, "C3")[QStringLiteral("v")].toString(), names[i]);
        EXPECT_EQ(CellOf(s, "A8")[QStringLiteral("v")].toString(), QStringLiteral("Маршрут движения"));
        // A trip and a stop of the day.
        EXPECT_EQ(CellOf(s, "A11")[QStringLiteral("v")].toDouble(), 2) << i;
        // The type is checked too, so that the count is stored as a number and not as text.
        EXPECT_EQ(CellOf(s, "A11")[QStringLiteral("t")].toString(), QStringLiteral("n")) << i;
    }
    ExpectRestored();
}

TEST_F(ReportBatchTest, AWorkbookThatCannotBeAddedStays)
{
    batchHooks.fnAddToArchive = [](CZipFile& zip, const QString& path, const QString& entry) {
        // For vehicle 5 the condition stops before AddFile, so nothing of it reaches the archive.
        // The ids 17 and 42 do not begin with "5-" and are really added.
        return !entry.startsWith(QStringLiteral("5-")) && zip.AddFile(path, entry);
    };
    ReportDetailedBatch(*m_pDlg, Rovers(), query, batchHooks);
    const QString kept = QDir(Dir()).filePath(QStringLiteral("5-01_03_15-03_03_15.xlsx"));
    EXPECT_EQ(std::vector<QString>(m_aBoxes), std::vector<QString>{QStringLiteral("Не удалось добавить файл отчета %1 в архив").arg(kept)});
    EXPECT_EQ(Workbooks(), QStringList{QStringLiteral("5-01_03_15-03_03_15.xlsx")});
    // One failure does not end the batch: vehicle 42, which comes after the failed one, is still
    // in the archive.
    EXPECT_EQ(PythonEntries(Archive()),
              (QStringList{QStringLiteral("17-01_03_15-03_03_15.xlsx"), QStringLiteral("42-01_03_15-03_03_15.xlsx")}));
    EXPECT_EQ(opened, QStringList{Archive()});
    ExpectRestored();
}

TEST_F(ReportBatchTest, CancelAtEachPoint)
{
    enum Point { AT_START, DURING_LOAD, IN_BUILDER };
    for (const Point point : {AT_START, DURING_LOAD, IN_BUILDER})
    {
        SCOPED_TRACE(int(point));
        QFile::remove(Archive());
        // The reset clears the cancel flag and drops the previous round's callback, which refers
        // to that round's local variables.
        script = {};
        opened.clear();
        // Vehicle 5 ("Bus"): before its load its history is empty; while it loads its days its
        // segments are not cut yet; the load's last pump follows the naming of its last stop, and
        // the next pump that finds every stop named is the builder's.
        int nNamedPumps = 0;
        script.fnCancelAt = [&, point](const QString& text) {
            // Cancelling only under this text lets vehicle 17 finish first, which is why its
            // workbook is the one entry expected below.
            if (text != QStringLiteral("Формирование отчета для Bus"))
                return false;
            const CRoverTrack& track = *RoverById(5)->GetTrack();
            const bool bLoaded = !track.m_aHistory.empty();
            const CPlaceCache* pPlaces = CPlaceCache::Current();
            const size_t nStops = size_t(std::count_if(track.m_aSegments.begin(), track.m_aSegments.end(),
                                                       [](const CTrajSegment& s) { return s.eType != CTrajSegment::TS_MOVE; }));
            // A stop's name is either searched for or found in the cache, so the two counters
            // together reach the number of stops once all are named. Requiring at least one stop
            // keeps 0 == 0 from passing before the segments are cut.
            const bool bNamed = bLoaded && nStops > 0 && pPlaces && pPlaces->Searched() + pPlaces->Hits() == nStops;
            switch (point)
            {
            case AT_START: return !bLoaded;
            case DURING_LOAD: return bLoaded && track.m_aSegments.empty();
            // The counter rises only on pumps with every stop named, since bNamed is tested first.
            // The first such pump returns false and the second cancels.
            case IN_BUILDER: return bNamed && ++nNamedPumps == 2;
            }
            return false;
        };
        ReportDetailedBatch(*m_pDlg, Rovers(), query, batchHooks);
        EXPECT_TRUE(script.bCancelled);
        // The archive keeps what was made before the cancel; nothing is opened.
        EXPECT_EQ(PythonEntries(Archive()), QStringList{QStringLiteral("17-01_03_15-03_03_15.xlsx")});
        EXPECT_TRUE(Workbooks().isEmpty()) << qPrintable(Workbooks().join(u' '));
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(m_aBoxes.empty());
        ExpectRestored();
    }
}

TEST_F(ReportBatchTest, ArchiveThatCannotBeCreated)
{
    // A folder set in the hooks is taken instead of the panel's start folder, and its missing
    // parents make the archive impossible to create.
    batchHooks.strStartDir = Path(QStringLiteral("no/such/folder"));
    ReportDetailedBatch(*m_pDlg, Rovers(), query, batchHooks);
    const QString archive = QDir(batchHooks.strStartDir).filePath(QStringLiteral("17-42-01_03_15-03_03_15.zip"));
    EXPECT_EQ(std::vector<QString>(m_aBoxes), std::vector<QString>{QStringLiteral("Не могу создать архив для отчетов %1").arg(archive)});
    EXPECT_TRUE(opened.isEmpty());
    ExpectRestored();

    // An empty list does nothing at all.
    ReportDetailedBatch(*m_pDlg, {}, query, batchHooks);
    // The one title is from the failed run above, so the empty list did not even open a progress
    // window.
    EXPECT_EQ(script.titles.size(), 1);
}

TEST_F(ReportBatchTest, AnArchiveThatCannotBeOpenedIsTold)
{
    QStringList asked;
    // With this hook set, the panel's own fnOpenFile is not called, so opened stays empty.
    batchHooks.fnOpen = [&](const QString& path) {
        asked << path;
        return false;
    };
    ReportDetailedBatch(*m_pDlg, {RoverById(17)}, query, batchHooks);
    // A single vehicle is both first and last of the array, so its id appears twice.
    const QString archive = Path(QStringLiteral("17-17-01_03_15-03_03_15.zip"));
    EXPECT_EQ(asked, QStringList{archive});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(std::vector<QString>(m_aBoxes),
              std::vector<QString>{QStringLiteral("Не удалось открыть архив отчетов %1").arg(archive)});
    // The archive stays in place and complete although nothing could open it.
    EXPECT_EQ(PythonEntries(archive), QStringList{QStringLiteral("17-01_03_15-03_03_15.xlsx")});
}
