// Every whole-file write of the program fails at each of its writes, syncs and renames (and at
// a short write) in turn: the call reports failure, the old bytes stay as they were, and no
// aside file is left in the folder.

#include "support/GpsDbTestSupport.h"

#include "core/AtomicFile.h"
#include "core/FileUtils.h"
#include "core/QelFile.h"
#include "core/Time32.h"
#include "core/ZipFile.h"
#include "shell/AppProfile.h"
#include "shell/AppSettings.h"
#include "shell/PasswordProtector.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// The functions are kept apart so that the old state can be built again before each failing run.
// prepare returns nothing because ASSERT_TRUE can only be used in a function returning void; write
// returns the result of the call under test.
struct WriteCase
{
    const char* label;
    std::function<void()> prepare;  // the old state
    std::function<bool()> write;    // the call under test
    std::function<QString()> target;
};

// The contents of every file below dir, by name.
std::map<QString, QByteArray> Snapshot(const QString& dir)
{
    // Files directly in dir are read; entryList does not enter subfolders. Hidden and system files
    // are asked for too, so a leftover whose name starts with a dot would also be seen.
    std::map<QString, QByteArray> files;
    const QDir d(dir);
    for (const QString& name : d.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files[name] = ReadFileBytes(d.filePath(name));
    return files;
}

class AtomicWriteFaultTest : public GpsDbTest
{
protected:
    // The hook is global and the tests' lambdas capture locals by reference. An ASSERT that leaves
    // a test early would otherwise leave a hook pointing at dead variables. It is cleared first so
    // that the base class cleans up with no fault injected.
    void TearDown() override
    {
        SetAtomicIoFaultHook(nullptr);
        GpsDbTest::TearDown();
    }

    QString BackupFile() const
    {
        // The extension is the day of the week in three digits: day 3 gives ".003".
        return ReplaceExtension(DbFile(), QString::asprintf(".%03i", CTime32::GetCurrentTime().GetDayOfWeek()));
    }
    QString ZipPath() const { return Path(QStringLiteral("out/pack.zip")); }

    // Five writers brought into the same form. The lambdas capture this, so the list is usable
    // only while the test object lives. Each prepare rebuilds its old state from whatever the
    // previous run left, failed or not.
    std::vector<WriteCase> Cases()
    {
        std::vector<WriteCase> cases;
        cases.push_back({"Firms.gps",
                         [this] {
                             QDir(DataDir()).removeRecursively();
                             CGpsDb db(nullptr, nullptr);
                             ASSERT_TRUE(OpenWith(db, FirmsFile(FirmsContent())));
                             // The save's backup of these same bytes then changes nothing.
                             ASSERT_TRUE(BackupFileDaily(DbFile()));
                         },
                         [this] {
                             CGpsDb db(nullptr, nullptr);
                             if (!db.Open(DataDir(), GeoFile(), nullptr, false, nullptr))
                                 return false;
                             // The new name makes the saved bytes differ from the old ones; with
                             // equal bytes neither test could tell the old file from the new.
                             db.SetDbName(QStringLiteral("changed"));
                             return db.SaveDb(true);
                         },
                         [this] { return DbFile(); }});
        cases.push_back({"weekday backup",
                         [this] {
                             QDir(DataDir()).removeRecursively();
                             QDir().mkpath(DataDir());
                             WriteFileBytes(DbFile(), QByteArray(70000, 'n'));  // more than one piece
                             WriteFileBytes(BackupFile(), "older backup");
                         },
                         [this] { return BackupFileDaily(DbFile()); },
                         [this] { return BackupFile(); }});
        cases.push_back({"settings file",
                         [this] {
                             QFile::remove(GetAppProfileFileName());
                             CAppSettings s;
                             s.Serialize(false);
                             s.m_values.connection.strGisServer = QStringLiteral("old.example");
                             s.m_values.connection.strProxyPassword = QStringLiteral("secret");
                             ASSERT_TRUE(s.Serialize(true));
                         },
                         [] {
                             CAppSettings s;
                             s.Serialize(false);
                             s.m_values.connection.strGisServer = QStringLiteral("new.example");
                             return s.Serialize(true);
                         },
                         [] { return GetAppProfileFileName(); }});
        // The old state here is no file at all: a failed write must leave none, so the test
        // compares presence before bytes.
        cases.push_back({"key file",
                         [this] { QFile::remove(KeyFile()); },
                         [this] {
                             CPasswordProtector protector(KeyFile());
                             QByteArray sealed;
                             return protector.Protect(QStringLiteral("secret"), sealed);
                         },
                         [this] { return KeyFile(); }});
        cases.push_back({"zip",
                         [this] {
                             QDir().mkpath(Path(QStringLiteral("out")));
                             WriteFileBytes(ZipPath(), "older archive");
                         },
                         [this] {
                             CZipFile zip;
                             if (!zip.CreateArchive(ZipPath()))
                                 return false;
                             CQelMemFile mem;
                             const QByteArray content(100000, 'z');
                             mem.Write(content.constData(), size_t(content.size()));
                             const bool added = zip.AddFile(mem, QStringLiteral("a.bin"));
                             // Close stands first so that it runs even when AddFile failed; with
                             // the operands swapped, && would skip it.
                             return zip.Close() && added;
                         },
                         [this] { return ZipPath(); }});
        return cases;
    }

    QString KeyFile() const { return QFileInfo(GetAppProfileFileName()).absolutePath() + QStringLiteral("/Orvo.key"); }
};

TEST_F(AtomicWriteFaultTest, EveryStepFailsTheCallAndKeepsTheOldBytes)
{
    // syncDir is left out: it comes after the rename, when the change is done, and the next test
    // expects success there.
    const EAtomicIo ops[] = {EAtomicIo::create, EAtomicIo::write, EAtomicIo::shortWrite, EAtomicIo::sync,
                             EAtomicIo::close, EAtomicIo::rename};
    for (const WriteCase& c : Cases())
    {
        SCOPED_TRACE(c.label);
        // How often each step happens for this target when nothing fails.
        std::map<EAtomicIo, int> counts;
        c.prepare();
        const QString target = c.target();
        // A counting run: returning 0 lets each step go ahead. Steps on other paths are passed
        // over, since one call may write more than the target, as the database save does with its
        // backup.
        SetAtomicIoFaultHook([&](EAtomicIo op, const QString& path) {
            if (path == target)
                ++counts[op];
            return 0;
        });
        ASSERT_TRUE(c.write());
        SetAtomicIoFaultHook(nullptr);
        // With no write counted, the loops below would have no write to fail and would pass
        // without testing one. The single rename is the one moment at which the new bytes take the
        // old file's place.
        ASSERT_GT(counts[EAtomicIo::write], 0);
        ASSERT_EQ(counts[EAtomicIo::rename], 1);

        // Each occurrence is failed in a run of its own: three writes and one sync would give four
        // runs. A step that never happened for this target counts 0 and is skipped.
        for (EAtomicIo op : ops)
            for (int nth = 1; nth <= counts[op]; ++nth)
            {
                SCOPED_TRACE(testing::Message() << "step " << int(op) << " #" << nth);
                c.prepare();
                const QString dir = QFileInfo(target).absolutePath();
                const auto before = Snapshot(dir);
                int seen = 0;
                SetAtomicIoFaultHook([&](EAtomicIo o, const QString& path) {
                    // && stops early, so seen advances only on the wanted step of the target, and
                    // just the nth one fails; a later one would succeed. The returned number is
                    // the errno of the pretended failure: ENOSPC for the two kinds of write, EIO
                    // for the rest.
                    if (o == op && path == target && ++seen == nth)
                        return op == EAtomicIo::shortWrite || op == EAtomicIo::write ? ENOSPC : EIO;
                    return 0;
                });
                const bool ok = c.write();
                SetAtomicIoFaultHook(nullptr);
                EXPECT_FALSE(ok);
                auto after = Snapshot(dir);
                // The log may lie in the same folder and grow when the failure is reported, which
                // is no leftover.
                after.erase(QStringLiteral("Orvo.log"));
                auto expected = before;
                expected.erase(QStringLiteral("Orvo.log"));
                EXPECT_EQ(after.count(QFileInfo(target).fileName()), expected.count(QFileInfo(target).fileName()));
                if (expected.count(QFileInfo(target).fileName()))
                {
                    EXPECT_EQ(after[QFileInfo(target).fileName()], expected[QFileInfo(target).fileName()]);
                }
                for (const auto& [name, bytes] : after)
                    EXPECT_FALSE(IsAsideFileName(name)) << name.toStdString();
                EXPECT_EQ(after.size(), expected.size());
            }
    }
}

// After the rename the new file is the state: a folder that cannot be synced is tried once
// more, and when that fails too the call still succeeds and the log says so, so that no caller
// repeats a step that is done (the database save, the settings, the backup, the zip).
TEST_F(AtomicWriteFaultTest, AFailedFolderSyncAfterTheRenameIsRetriedAndLogged)
{
    for (const WriteCase& c : Cases())
        for (int nFailing : {1, 2})  // the first attempt only; every attempt
        {
            SCOPED_TRACE(testing::Message() << c.label << ", failing attempts " << nFailing);
            c.prepare();
            const QString target = c.target();
            const QByteArray before = ReadFileBytes(target);
            // Without this the warning of an earlier pass could be taken for one of this pass.
            ClearLog();
            int nSeen = 0;
            SetAtomicIoFaultHook([&](EAtomicIo op, const QString& path) {
                // nSeen counts the attempts: with nFailing 1 the first gets EIO and the second
                // succeeds; with 2 both fail.
                return op == EAtomicIo::syncDir && path == target && ++nSeen <= nFailing ? EIO : 0;
            });
            const bool ok = c.write();
            SetAtomicIoFaultHook(nullptr);
            EXPECT_TRUE(ok);
            EXPECT_GE(nSeen, 2);
            EXPECT_TRUE(QFileInfo::exists(target));
            EXPECT_NE(ReadFileBytes(target), before);
            const QString warning = QStringLiteral("after writing %1: %2. The change is made but may not survive a power loss")
                                        .arg(QFileInfo(target).fileName(), QString::fromLocal8Bit(std::strerror(EIO)));
            // One failure is made good by the retry and must stay out of the log; the warning
            // belongs to two failures alone.
            EXPECT_EQ(Log().contains(warning), nFailing == 2) << Log().toStdString();
            for (const auto& [name, bytes] : Snapshot(QFileInfo(target).absolutePath()))
                EXPECT_FALSE(IsAsideFileName(name)) << name.toStdString();
        }
}

TEST_F(AtomicWriteFaultTest, ModesAreKeptOrSet)
{
    const QString target = Path(QStringLiteral("m.bin"));
    WriteFileBytes(target, "old");
    // Read and write for the owner and read for the group is 0640. The replacement is a new file,
    // so the mode has to be carried over; the call with 0600 sets its own instead.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
    ASSERT_TRUE(WriteFileAtomic(target, "new"));
    EXPECT_EQ(ModeOf(target), 0640);
    ASSERT_TRUE(WriteFileAtomic(target, "newer", 0600));
    EXPECT_EQ(ModeOf(target), 0600);
    EXPECT_EQ(ReadFileBytes(target), "newer");
}

TEST_F(AtomicWriteFaultTest, ANoReplaceCommitLeavesAnExistingFile)
{
    const QString target = Path(QStringLiteral("k"));
    WriteFileBytes(target, "first");
    CAtomicFile f(target, 0600);
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.Write(QByteArray("second")));
    EXPECT_FALSE(f.Commit(CAtomicFile::noReplace));
    EXPECT_EQ(f.Error(), EEXIST);
    EXPECT_EQ(ReadFileBytes(target), "first");
    // The pattern also matches an aside file, whose name begins with the target's. f is still
    // alive here, so it is the failed Commit, not the destructor, that must have removed it.
    EXPECT_EQ(QDir(Dir()).entryList({QStringLiteral("k*")}, QDir::Files), QStringList{QStringLiteral("k")});
}

TEST_F(AtomicWriteFaultTest, LeftoversOfAnInterruptedWriteGoAtTheNextOpen)
{
    // A database folder and the settings folder, each with what a killed writer left.
    CGpsDb first(nullptr, nullptr);
    ASSERT_TRUE(OpenWith(first, FirmsFile(FirmsContent())));
    first.Close();
    // An aside name is the target's name, ".orvo-", six characters and ".tmp". The second file has
    // the same middle but ends in ".txt", so the cleanup must pass it by.
    const QString dbLeft = DbFile() + QStringLiteral(".orvo-a1B2c3.tmp");
    const QString other = DataDir() + QStringLiteral("/notes.orvo-a1B2c3.txt");  // not ours
    WriteFileBytes(dbLeft, "half");
    WriteFileBytes(other, "kept");
    const QString profileDir = QFileInfo(GetAppProfileFileName()).absolutePath();
    const QString iniLeft = profileDir + QStringLiteral("/Orvo.ini.orvo-Zz9Yy8.tmp");
    WriteFileBytes(iniLeft, "half");

    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), nullptr, false, nullptr));
    EXPECT_FALSE(QFileInfo::exists(dbLeft));
    EXPECT_TRUE(QFileInfo::exists(other));
    CAppSettings s;
    s.Serialize(false);
    EXPECT_FALSE(QFileInfo::exists(iniLeft));

    // A write in progress in this process is not someone's leftover.
    CAtomicFile live(DataDir() + QStringLiteral("/x.bin"));
    ASSERT_TRUE(live.Open());
    EXPECT_EQ(RemoveStaleAsideFiles(DataDir()), 0);
    EXPECT_TRUE(QFileInfo::exists(live.GetAsidePath()));
}

} // namespace
