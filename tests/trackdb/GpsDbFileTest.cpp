// "Firms.gps": every schema read and written back, the kept tail, duplicates, the weekday
// backups, damaged files and the refusals of the save.

#include "support/GpsDbTestSupport.h"
#include "support/NodeChangeLog.h"
#include "core/FileUtils.h"
#include "core/AtomicFile.h"
#include "trackdb/GpsEngine.h"

#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsRouteSet.h"

#include <QFileInfo>

namespace
{
// One file to load: the schema and time to write, whether a route part is present, and the bytes
// that follow the last known part.
struct SchemaCase
{
    const char* label;
    uint32_t schema;
    uint32_t time;
    bool routes;  // a schema-9 file with route sets
    QByteArray tail;
};

// A database with something in every part the schema brings.
FirmsContent Content(const SchemaCase& c)
{
    FirmsContent s;
    s.schema = c.schema;
    s.time = c.time;
    s.firms = {Group(1, "G1", {Vehicle(11), Vehicle(12, "Van")}), Group(4, "G4", {})};
    s.ctrlSets = {CtrlSet(1, "C", {CtrlPoint(5)}, {CtrlArea(6)})};
    s.share = ShareRecord({{0, "", "", {{0, 15}}}, {1, "", "", {{0, 15}}}, {2, "ivan", "pw", {{1, 3}}}});
    s.alarmSets = {AlarmSet(1, "A")};
    s.phoneSets = {GroupRecord(3, 0, 2, "T", {Vehicle(21)})};
    // An unset value means that the file has no route part at all, which differs from a part with
    // an empty list. Schema 9 occurs in both forms.
    if (c.routes)
        s.routeSets = QList<QByteArray>{RouteSet(1, "R", {Route(3, "R3", {5})})};
    else
        s.routeSets.reset();
    s.tail = c.tail;
    return s;
}

// What this version writes back: every part, the parts the file lacked empty.
FirmsContent Written(const SchemaCase& c, const CGpsDb& db)
{
    // Starts from the loaded content and changes only what the load could not know or the save
    // adds, so every other part is expected back unchanged.
    FirmsContent in = Content(c);
    FirmsContent out = in;
    // Older files are raised to schema 9, while a newer one keeps its number: 7 becomes 9 and 12
    // stays 12, together with its tail.
    out.schema = std::max(9u, c.schema);
    if (c.schema == 0)
    {
        // The old layout has no identifier, so the database makes one during the load. It cannot
        // be predicted and has to be taken from db.
        const GUID guid = db.GetDbGuid();
        out.guid = QByteArray(reinterpret_cast<const char*>(&guid), 16);
        out.account.clear();
    }
    if (c.schema < 3)
        out.ctrlSets.clear();
    // Schemas before 6 have no share record, so the default one is written, with two users in
    // place of the three in Content.
    if (c.schema < 6)
        out.share = DefaultShareRecord();
    if (c.schema < 7)
        out.alarmSets.clear();
    if (c.schema < 8)
        out.phoneSets.clear();
    // A missing route part is written back as an empty list, also for a schema-9 file that came
    // without it.
    if (!in.routeSets || c.schema < 9)
        out.routeSets = QList<QByteArray>{};
    return out;
}
}  // namespace

class GpsDbFileTest : public GpsDbTest
{
};

TEST_F(GpsDbFileTest, EverySchemaLoadsAndSavesAsTheNewestItKnows)
{
    // The tail of the last case contains zero bytes, so its length 9 is given explicitly; built
    // from the literal alone it would end after the first byte.
    const SchemaCase cases[] = {
        {"old layout", 0, 1300000000, false, ""},
        {"old layout, time 0", 0, 0, false, "\x01\x02"},
        {"schema 1", 1, 1300000000, false, ""},
        {"schema 2", 2, 1300000000, false, ""},
        {"schema 3", 3, 1300000000, false, ""},
        {"schema 6", 6, 1300000000, false, ""},
        {"schema 7", 7, 1300000000, false, ""},
        {"schema 8", 8, 1300000000, false, ""},
        {"schema 9 without route sets", 9, 1300000000, false, ""},
        {"schema 9", 9, 1300000000, true, ""},
        {"schema 12", 12, 1300000000, true, QByteArray("\x0C\x00\x00\x00newer", 9)},
    };
    for (const SchemaCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Every case starts from an empty folder. Otherwise the .bak file left by the schema-1
        // case would make bCured true for all the cases after it.
        QDir(DataDir()).removeRecursively();
        ClearLog();
        CGpsDb db(nullptr, nullptr);
        QString strError;
        ASSERT_TRUE(OpenWith(db, FirmsFile(Content(c)), &strError)) << strError.toStdString();

        EXPECT_EQ(db.GetLoadedSchema(), c.schema);
        EXPECT_EQ(db.GetGeoMappingTime().GetTime(), int32_t(c.time));
        EXPECT_EQ(db.GetFirms().size(), 2u);
        EXPECT_EQ(db.GetCtrlPtSets().size(), c.schema >= 3 ? 1u : 0u);
        // The three users come from the file; two means that the default share record was put in
        // place.
        EXPECT_EQ(db.GetShareInfo()->m_aUsers.size(), c.schema >= 6 ? 3u : 2u);
        EXPECT_EQ(db.GetAlarmSets().size(), c.schema >= 7 ? 1u : 0u);
        EXPECT_EQ(db.GetPhoneSets().size(), c.schema >= 8 ? 1u : 0u);
        EXPECT_EQ(db.GetRouteSets().size(), c.routes ? 1u : 0u);
        EXPECT_EQ(db.GetTail(), c.tail);
        EXPECT_FALSE(db.GetDbGuid().IsNull());
        if (c.schema >= 1)
        {
            const GUID guid = db.GetDbGuid();
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&guid), 16), TestGuid());
            EXPECT_EQ(db.GetDbName(), QStringLiteral("acc"));
        }
        // The data files are checked and cured after a schema-1 file only.
        const bool bCured = QFileInfo::exists(DataDir() + "/00000011.rvr.bak");
        EXPECT_EQ(bCured, c.schema == 1);

        // The strongest check of the case: the whole saved file is compared byte for byte,
        // including the parts that have no getter check above.
        EXPECT_EQ(SavedBytes(db), FirmsFile(Written(c, db)));
    }
}

// The first holder of an id wins, in the order firms, then phone sets. Vehicle 5 stays in G1 and
// goes from G2, phone 7 yields to vehicle 7 of G2, and of the two phones 8 one remains.
TEST_F(GpsDbFileTest, DuplicateVehiclesAndTrackersAreDropped)
{
    FirmsContent s;
    s.firms = {Group(1, "G1", {Vehicle(5, "First"), Vehicle(6)}), Group(2, "G2", {Vehicle(5, "Second"), Vehicle(7)})};
    s.phoneSets = {GroupRecord(3, 1, 3, "T", {Vehicle(7), Vehicle(8), Vehicle(8)})};
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(OpenWith(db, FirmsFile(s)));

    EXPECT_EQ(db.FindRover(5)->m_strName, QStringLiteral("First"));
    EXPECT_EQ(db.GetFirms()[1]->GetChildCount(), 1);
    ASSERT_EQ(db.GetPhoneSets()[0]->GetChildCount(), 1);
    EXPECT_EQ(db.GetPhoneSets()[0]->m_aRovers[0]->m_nID, 8u);
    const QString log = Log();
    // Each dropped copy is logged exactly once, with different wording for vehicles and phones.
    EXPECT_EQ(log.count("GpsDb::isValid() : rover ID 5 copy encountered"), 1);
    EXPECT_EQ(log.count("GpsDb::isValid() : phone ID 7 copy encountered"), 1);
    EXPECT_EQ(log.count("GpsDb::isValid() : phone ID 8 copy encountered"), 1);
    // The load has already removed the copies, so a further check finds nothing.
    EXPECT_TRUE(db.isValid(false));

    FirmsContent expected = s;
    expected.firms = {Group(1, "G1", {Vehicle(5, "First"), Vehicle(6)}), Group(2, "G2", {Vehicle(7)})};
    expected.phoneSets = {GroupRecord(3, 1, 3, "T", {Vehicle(8)})};
    EXPECT_EQ(SavedBytes(db), FirmsFile(expected));
}

TEST_F(GpsDbFileTest, ADuplicateAddedLaterIsHiddenAndGoesWithItsMapObject)
{
    FakeGpsMap map;
    CGpsDb db(&map, nullptr);
    FirmsContent s;
    s.firms = {Group(1, "G1", {Vehicle(5)}), Group(2, "G2", {Vehicle(6)})};
    ASSERT_TRUE(OpenWith(db, FirmsFile(s)));
    CNodeChangeLog log;
    db.SetNodeObserver(&log);

    // Changes the id behind the database's back, so two vehicles now share id 5 and nothing has
    // checked for it yet.
    db.FindRover(6)->m_nID = 5;  // as an editor could leave it
    // Taken after the id change and before the save, which removes the vehicle the name belongs
    // to.
    const QString copyName = db.GetFirms()[1]->m_aRovers[0]->GetName();
    // With false the check only reports: the copy is still in its group afterwards. It is the save
    // below that removes it.
    EXPECT_FALSE(db.isValid(false));
    EXPECT_EQ(db.GetFirms()[1]->GetChildCount(), 1);

    ASSERT_TRUE(db.SaveDb(true));
    EXPECT_EQ(db.GetFirms()[1]->GetChildCount(), 0);
    // The observer is told to hide the copy, and the map list shrinks to the one remaining
    // vehicle, so no map object outlives its node.
    EXPECT_EQ(log.lines, QStringList{"hide " + copyName});
    EXPECT_EQ(map.rovers.listed.size(), 1u);
}

// A save first copies the existing file to an extension numbered by weekday, Sunday being 001, so
// there are seven slots and each is reused after a week.
TEST_F(GpsDbFileTest, BackupsRotateByWeekday)
{
    CGpsDb db(nullptr, nullptr);
    ScopedClock clock(1300000000);  // Sunday 13 March 2011 in Moscow
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), nullptr, false, nullptr));
    const QByteArray first = ReadFileBytes(DbFile());

    // The name is changed before the save so that successive files differ and each backup can be
    // told from the others.
    db.SetDbName(QStringLiteral("one"));
    ASSERT_TRUE(db.SaveDb(true));
    EXPECT_EQ(ReadFileBytes(DataDir() + "/Firms.001"), first);
    EXPECT_EQ(ModeOf(DataDir() + "/Firms.001"), 0600);
    // The file holding the name "one", which Monday's save must find and move to slot 002 while
    // slot 001 stays as it was.
    const QByteArray second = ReadFileBytes(DbFile());

    clock.Set(1300000000 + 86400);  // Monday
    db.SetDbName(QStringLiteral("two"));
    ASSERT_TRUE(db.SaveDb(true));
    EXPECT_EQ(ReadFileBytes(DataDir() + "/Firms.002"), second);
    EXPECT_EQ(ReadFileBytes(DataDir() + "/Firms.001"), first);

    // Seven days on, slot 001 receives the file saved on Monday, so the very first content is gone
    // from it.
    clock.Set(1300000000 + 7 * 86400);  // Sunday again: overwritten
    ASSERT_TRUE(db.SaveDb(true));
    EXPECT_NE(ReadFileBytes(DataDir() + "/Firms.001"), first);
    EXPECT_EQ(ModeOf(DbFile()), 0600);
}

// A missing file costs only the backup: this is logged and the save goes on. A missing folder is
// different, as the new file itself cannot be opened and the save fails.
TEST_F(GpsDbFileTest, SavingWithoutAFileLogsTheMissingBackupAndWrites)
{
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), nullptr, false, nullptr));
    QFile::remove(DbFile());
    ClearLog();
    ASSERT_TRUE(db.SaveDb(true));
    EXPECT_TRUE(Log().contains("Can't backup Firms.gps"));
    EXPECT_TRUE(QFileInfo::exists(DbFile()));

    db.SetDbFile(Path("missing/Firms.gps"));
    EXPECT_FALSE(db.SaveDb(true));
    EXPECT_TRUE(Log().contains("Cannot open " + Path("missing/Firms.gps")));
}

TEST_F(GpsDbFileTest, ADamagedFileFailsTheLoadAndIsNeverOverwritten)
{
    FirmsContent s;
    s.firms = {Group(1, "G1", {Vehicle(11)}), Group(2, "G2", {Vehicle(12)})};
    s.ctrlSets = {CtrlSet(1, "C", {CtrlPoint(5)})};
    const QByteArray good = FirmsFile(s);
    // The first 28 bytes of a valid file, then FF FF FF 7F, which read as a little-endian number
    // is 2147483647, with no data behind it. The load must fail as an ordinary damaged file does.
    const QByteArray hostile = FirmsFile(FirmsContent()).left(4 + 4 + 16 + 4) + QByteArray("\xFF\xFF\xFF\x7F", 4);
    for (const QByteArray& damaged : {good.left(good.size() - 30), hostile})
    {
        ClearLog();
        CGpsDb db(nullptr, nullptr);
        QString strError;
        EXPECT_FALSE(OpenWith(db, damaged, &strError));
        EXPECT_TRUE(Log().contains("CGpsDb::Open: Archive exception caught"));
        EXPECT_TRUE(db.IsLoadFailed());
        // The reason reaches the user, and nothing of the half-read account stays.
        EXPECT_TRUE(strError.startsWith(QStringLiteral("Не удалось прочитать файл ") + DbFile())) << strError.toStdString();
        EXPECT_TRUE(db.GetFirms().empty());
        EXPECT_TRUE(db.GetCtrlPtSets().empty());
        ClearLog();
        // A failed load also keeps the HTTP engine off, so the emptied database is not served as
        // if it were the account.
        db.StartHttpEngine();
        EXPECT_FALSE(db.GetEngine().IsRunning());
        EXPECT_TRUE(Log().contains("HTTP engine not started: the database was not loaded"));

        // Saving is refused because memory is now empty and writing it would destroy the only copy
        // that might still be repaired.
        EXPECT_FALSE(db.SaveDb(true));
        EXPECT_TRUE(Log().contains("CGpsDb::Save: Trying to save database after last load failure: not saved"));
        EXPECT_EQ(ReadFileBytes(DbFile()), damaged);
        EXPECT_FALSE(QFileInfo::exists(DataDir() + "/Firms.001"));

        // Only an explicit new database may replace it, and it is empty; the old file is kept
        // under a stamped name.
        ASSERT_TRUE(db.NewDatabase(DataDir()));
        // NewDatabase clears the failure state, which is what allows the save below.
        EXPECT_FALSE(db.IsLoadFailed());
        EXPECT_TRUE(db.GetFirms().empty());
        EXPECT_TRUE(db.SaveDb(true));
        // The pattern finds names that continue after "Firms.gps."; a weekday backup such as
        // Firms.001 does not match, so exactly one file is expected.
        const QStringList kept = QDir(DataDir()).entryList({QStringLiteral("Firms.gps.*")}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(ReadFileBytes(DataDir() + "/" + kept[0]), damaged);
        // The folder is used again for the second damaged file, which must also find exactly one
        // kept copy.
        QFile::remove(DataDir() + "/" + kept[0]);
    }
}

TEST_F(GpsDbFileTest, AMissingFileFailsTheLoad)
{
    // The folder exists but holds no Firms.gps, so this counts as a lost file and not as a first
    // start.
    QDir().mkpath(DataDir());
    CGpsDb db(nullptr, nullptr);
    QString strError;
    EXPECT_FALSE(db.Open(DataDir(), GeoFile(), &strError, false, nullptr));
    EXPECT_EQ(strError, QStringLiteral("Файл %1 недоступен").arg(DbFile()));
    EXPECT_TRUE(Log().contains("Cannot open " + DbFile()));
    // The refusal applies here too, so no empty database appears under the name of the missing
    // file.
    EXPECT_FALSE(db.SaveDb(true));
    EXPECT_FALSE(QFileInfo::exists(DbFile()));
}

TEST_F(GpsDbFileTest, SharedSavesAreRefusedWhenTheyCouldHarmTheAccount)
{
    FakeAccountService service;
    FirmsContent s;
    s.firms = {Group(1, "G1", {Vehicle(11)})};
    service.firms = FirmsFile(s);
    service.bFail = true;

    CGpsDb db(nullptr, nullptr);
    // Set before opening, so that saves go to the account service and the checks for shared mode
    // apply.
    db.GetShareInfo()->m_bShared = true;
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), nullptr, false, nullptr));  // a new, empty local database
    // The earlier Open succeeded, yet a failed load from the service is enough to block saving:
    // the empty local database must not replace the account's data.
    EXPECT_FALSE(db.Load(nullptr, nullptr));
    EXPECT_FALSE(db.SaveDb(true));
    EXPECT_TRUE(Log().contains("CGpsDb::Save: Trying to save database after last load failure: not saved"));

    service.bFail = false;
    ASSERT_TRUE(db.Load(nullptr, nullptr));
    // The load has succeeded, so only the emptiness blocks this save. nSaves of 0 shows that
    // neither refused save reached the service.
    db.DeleteAll();
    EXPECT_FALSE(db.SaveDb(true));
    EXPECT_TRUE(Log().contains("CGpsDb::Save: Trying to save empty database in shared mode: not saved"));
    EXPECT_EQ(service.nSaves, 0);

    // Loading again brings the firm back after DeleteAll. The permitted save then leaves the
    // service with the same bytes it delivered.
    ASSERT_TRUE(db.Load(nullptr, nullptr));
    EXPECT_TRUE(db.SaveDb(true));
    EXPECT_EQ(service.nSaves, 1);
    EXPECT_EQ(service.firms, FirmsFile(s));

    // User 0 now has the right value 1 where the other users and earlier records have 15, and this
    // alone turns the save down.
    s.share = ShareRecord({{0, "", "", {{0, 1}}}, {1, "", "", {{0, 15}}}});  // the anonymous user only reads
    service.firms = FirmsFile(s);
    ASSERT_TRUE(db.Load(nullptr, nullptr));
    EXPECT_FALSE(db.SaveDb(true));
    EXPECT_TRUE(Log().contains("CGpsDb::Save: Trying to save database open in read only mode: not saved"));
    EXPECT_EQ(service.nSaves, 1);
}

TEST_F(GpsDbFileTest, TheDataFolderAndTheFileArePrivate)
{
    CGpsDb first(nullptr, nullptr);
    ASSERT_TRUE(OpenWith(first, FirmsFile(FirmsContent())));
    // Closed before the permissions are loosened to 0644 for the file and 0755 for the folder, so
    // the next Open finds them that way.
    first.Close();
    ASSERT_TRUE(QFile::setPermissions(DbFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ::chmod(QFile::encodeName(DataDir()).constData(), 0755);
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), nullptr, false, nullptr));
    // Opening alone restores owner-only access, before anything is saved. The save must then keep
    // it for the new file and give it to the backup.
    EXPECT_EQ(ModeOf(DataDir()), 0700);
    EXPECT_EQ(ModeOf(DbFile()), 0600);
    ASSERT_TRUE(db.SaveDb(true));
    EXPECT_EQ(ModeOf(DbFile()), 0600);
    const QString backup = ReplaceExtension(DbFile(), QString::asprintf(".%03i", CTime32::GetCurrentTime().GetDayOfWeek()));
    EXPECT_EQ(ModeOf(backup), 0600);
}

TEST_F(GpsDbFileTest, AFailedLocalSaveShowsItsMessageUnlessSilent)
{
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(OpenWith(db, FirmsFile(FirmsContent())));
    // Reports a full disk only for writes to a path ending in Firms.gps; a return of 0 lets an
    // operation proceed, so the weekday backup with its other extension is not affected.
    SetAtomicIoFaultHook([](EAtomicIo op, const QString& path) {
        return op == EAtomicIo::write && path.endsWith(QLatin1String("Firms.gps")) ? ENOSPC : 0;
    });
    // The argument true means silent: the failure shows only in the result. The same failure with
    // false adds one message box.
    EXPECT_FALSE(db.SaveDb(true));
    EXPECT_TRUE(m_aBoxes.empty());
    EXPECT_FALSE(db.SaveDb(false));
    // The hook is global and would fail the saves of later tests. It is removed before the ASSERT
    // below, because a failed ASSERT leaves the function at once.
    SetAtomicIoFaultHook(nullptr);
    ASSERT_EQ(m_aBoxes.size(), 1u);
    EXPECT_TRUE(m_aBoxes[0].startsWith(QStringLiteral("Не удалось сохранить локальную базу данных слежения")));
}
