// What the update machinery refuses, and that a refusal touches nothing prepared before it: an
// older signed program offered as newer (by the list or pushed by the service), an archive named
// like a prepared file, archives and entries past the size cap.

#include "UpdateTestSupport.h"
#include "service/UpdateCheck.h"

#include <QDir>
#include <QFileInfo>

using nlohmann::json;

namespace {

// Offers archives that must be turned down and checks that the files in "NewVer" come out as they
// should. One way in is RunCheck, where the server's list decides what is fetched; the other is a
// direct call of DownloadNewVersion, which has no list value to compare. The fixture's key pair
// signs program archives and gives the configuration its public half, so a signed archive is
// refused for its version and not for its signature. The version below is the one the program is
// said to run.
const CFileVersion c_running{0x00020000, 0x00050000};  // 2.0.5.0

}  // namespace

class RefusalTest : public FakeFilesTest
{
protected:
    CUpdateConfig Config()
    {
        CUpdateConfig c;
        // Start folder and server are read at each call, so every test gets the configuration of
        // its own folder.
        c.strStartDir = Dir();
        c.strVerServer = s_fake->Server();
        c.updateKey = m_keys.pub;
        c.running = c_running;
        c.fnVolumeSerial = [] { return 1u; };
        return c;
    }
    // A signed program archive under path whose manifest names version (none: no manifest).
    void PutSignedProgram(const std::string& path, const char* version, const char* body = "#!/bin/sh\necho new\n")
    {
        // The nested braces give a JSON object with one key, not an array, which is what lets the
        // manifest be added by name below.
        json entries = {{"Orvo", body}};
        if (version)
            entries["Orvo.version"] = std::string(version) + "\n";
        const QByteArray zip = s_fake->PutZip(path, entries, {{"Orvo", 0755}});
        // Signed over the bytes PutZip returned: an archive built a second time might differ and
        // fail the signature check.
        s_fake->Put(path + ".sig", m_keys.Sign(zip));
    }
    // A program prepared by an earlier check, which no refusal may touch.
    void PrepareProgram()
    {
        QDir(Dir()).mkdir(QStringLiteral("NewVer"));
        WriteFileBytes(Path(QStringLiteral("NewVer/Orvo")), "prepared program");
        WriteFileBytes(Path(QStringLiteral("NewVer/Orvo.version")), "2.0.6.0\n");
    }
    // Compares both the contents and the full list of names, so a changed file and a stray one
    // left by the refused download are both noticed.
    void ExpectPreparedIntact(const std::string& what)
    {
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo"))), "prepared program") << what;
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo.version"))), "2.0.6.0\n") << what;
        EXPECT_EQ(NewVerFiles(), QStringList({QStringLiteral("Orvo"), QStringLiteral("Orvo.version")})) << what;
    }
    QStringList NewVerFiles() const
    {
        // Hidden files are listed too, because names such as ".download-5d1e" begin with a dot and
        // would otherwise be missed.
        QStringList l = QDir(Path(QStringLiteral("NewVer"))).entryList(QDir::Files | QDir::Hidden | QDir::System);
        l.sort();
        return l;
    }

    TestKeyPair m_keys;
    CWebSession m_session;
    // Stays false throughout, so a download that returns false was refused and not stopped.
    std::atomic<bool> m_stop{false};
};

TEST_F(RefusalTest, SignedProgramIsPreparedOnlyWhenItsOwnManifestNamesANewerVersionThanRunsAndTheOneOffered)
{
    // The installed program's manifest is older than the running one; the list's word decides
    // what is fetched, the archive's manifest what is taken.
    struct Case
    {
        const char* list;      // what the list offers
        const char* manifest;  // what the signed archive holds (nullptr: no manifest)
        // Also decides the expected result of RunCheck: 0 when the program was prepared, 1 when it
        // was refused.
        bool bPrepared;
        const char* log;
    } cases[] = {
        {"2.0.7.0", "2.0.7.0", true, "New Orvo prepared for install"},
        {"2.0.7.0", "1.9.0.0", false, "Program update refused: version 1.9.0.0 is not newer than the running 2.0.5.0"},
        {"2.0.7.0", "2.0.5.0", false, "Program update refused: version 2.0.5.0 is not newer than the running 2.0.5.0"},
        {"2.0.7.0", "2.0.6.0", false, "Program update refused: the archive holds version 2.0.6.0, the list offered 2.0.7.0"},
        {"2.0.7.0", "2.0.8.0", false, "Program update refused: the archive holds version 2.0.8.0, the list offered 2.0.7.0"},
        {"2.0.7.0", nullptr, false, "Program update refused: the archive holds no Orvo.version"},
        {"2.0.7.0", "2.0.7", false, "Program update refused: Orvo.version names no version"},
    };
    for (const Case& c : cases)
    {
        const std::string what = std::string(c.list) + " / " + (c.manifest ? c.manifest : "none");
        s_fake->Control({{"op", "reset"}});
        QDir(Path(QStringLiteral("NewVer"))).removeRecursively();
        // The log is searched for a phrase, and a line from the case before must not satisfy the
        // search.
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        WriteFileBytes(Path(QStringLiteral("Orvo")), "#!/bin/sh\n");
        WriteFileBytes(Path(QStringLiteral("Orvo.version")), "2.0.1.0\n");
        s_fake->Put("/Versions.htm", QByteArray("Orvo=\"") + c.list + "\"");
        PutSignedProgram("/Orvo.zip", c.manifest);

        CUpdateCheck check(Config(), &m_sessions, m_rows);
        EXPECT_EQ(RunCheck(check), c.bPrepared ? 0 : 1) << what;
        // The rows are not rebuilt between cases, so after the first case has set the flag, the
        // later ones also need it to be cleared.
        EXPECT_EQ(m_rows[UPDATE_PROGRAM].m_bPrepared, c.bPrepared) << what;
        EXPECT_TRUE(Log().contains(QLatin1String(c.log))) << what << "\n" << Log().toStdString();
        if (c.bPrepared)
        {
            // A prepared update keeps its archive beside the unpacked files.
            EXPECT_EQ(NewVerFiles(), QStringList({QStringLiteral("Orvo"), QStringLiteral("Orvo.version"), QStringLiteral("Orvo.zip")}));
            EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo.version"))), "2.0.7.0\n");
        }
        else
        {
            EXPECT_EQ(NewVerFiles(), QStringList()) << what;
        }
        // Whatever the outcome, the check works in "NewVer" and leaves the installed program to
        // the updater.
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "#!/bin/sh\n") << what;
    }
}

TEST_F(RefusalTest, PushedProgramMustBeNewerThanTheRunningOneAndLeavesAPreparedProgramOtherwise)
{
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    PrepareProgram();
    PutSignedProgram("/Orvo-old.zip", "2.0.4.9");
    EXPECT_FALSE(check.DownloadNewVersion(m_session, QStringLiteral("Orvo-old.zip"), QStringLiteral("Orvo"), m_stop));
    EXPECT_TRUE(Log().contains(QStringLiteral("Program update refused: version 2.0.4.9 is not newer than the running 2.0.5.0")));
    ExpectPreparedIntact("older push");

    // A newer one is taken: no list value to match on this path.
    PutSignedProgram("/Orvo-new.zip", "3.0.0.0", "pushed");
    // The accepted push replaces the program prepared earlier, manifest included.
    EXPECT_TRUE(check.DownloadNewVersion(m_session, QStringLiteral("Orvo-new.zip"), QStringLiteral("Orvo"), m_stop));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo"))), "pushed");
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo.version"))), "3.0.0.0\n");
}

TEST_F(RefusalTest, UnsignedPushNamedLikeAPreparedFileLeavesThePreparedProgramIntact)
{
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    PrepareProgram();
    // An archive is kept in "NewVer" under its own name, so one called "Orvo" or "Orvo.version"
    // would overwrite a prepared file. The odd spelling covers names that differ in case alone.
    for (const char* name : {"Orvo", "Orvo.version", "orvo.VERSION", "Orvo.zip", ".download-1"})
    {
        // Served unsigned under that name.
        s_fake->PutZip(std::string("/") + name, {{"Orvo", "evil"}, {"Orvo.version", "9.0.0.0\n"}});
        EXPECT_FALSE(check.DownloadNewVersion(m_session, QString::fromLatin1(name), QStringLiteral("Orvo"), m_stop)) << name;
        ExpectPreparedIntact(name);
    }
    EXPECT_TRUE(Log().contains(QStringLiteral("Update archive name refused: Orvo.version")));
    EXPECT_TRUE(Log().contains(QStringLiteral("Program update refused: no signature")));
    // Only the plain archive name was fetched (and its signature asked for).
    EXPECT_EQ(s_fake->Requests(), json::array({"/Orvo.zip", "/Orvo.zip.sig"}));
}

TEST_F(RefusalTest, ArchivesAndEntriesPastTheCapAreRefusedWithNothingLeftInNewVer)
{
    // The dictionary of area 3 offered as newer; its archive is about 1 MB.
    struct Case
    {
        const char* what;
        int64_t nSize;      // zero bytes in the entry
        int64_t nDeclared;  // what its headers say (-1: the truth)
        // The limit holds for the archive as well as for its entries: 64 << 20 is 67108864 bytes
        // and 512 << 10 is 524288, the numbers expected in the log.
        int64_t nCap;
        const char* log;
    } cases[] = {
        {"1 GB entry, declared", int64_t(1) << 30, -1, 64 << 20, "declares 1073741824 bytes, more than 67108864"},
        {"1 GB entry declared as 32 MB", int64_t(1) << 30, 32 << 20, 64 << 20, "CRC error"},
        {"1 GB entry declared as 1 KB", int64_t(1) << 30, 1024, 64 << 20, "CRC error"},
        {"archive past the cap", int64_t(1) << 30, -1, 512 << 10, "more than 524288 bytes"},
    };
    for (const Case& c : cases)
    {
        s_fake->Control({{"op", "reset"}});
        QDir(Path(QStringLiteral("NewVer"))).removeRecursively();
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        s_fake->Put("/Versions.htm", "area3.gdb=\"5.2\"");
        json bomb = {{"op", "put_bomb"}, {"path", "/area3gdb.zip"}, {"name", "area3.gdb"}, {"size", c.nSize}};
        if (c.nDeclared >= 0)
            bomb["declared"] = c.nDeclared;
        // The fake answers with the size of the packed archive. Below 2 MB it passes the 64 MB
        // cap, so the first three cases are decided by the entry; the 512 KB cap of the last one
        // stops the archive itself.
        const int64_t nArchive = s_fake->Control(bomb).get<int64_t>();
        EXPECT_LT(nArchive, 2 << 20) << c.what;
        CUpdateConfig config = Config();
        config.nMaxComponentBytes = c.nCap;
        // The high half of the number is the major version and the low half the minor: 0x00050001
        // is 5.1, so the 5.2 in the list is newer and gets fetched. Other paths give 0, as if no
        // copy were prepared.
        config.fnDictVersion = [this](const QString& path) -> uint32_t {
            return path == Path(QStringLiteral("area3.gdb")) ? 0x00050001u : 0;
        };
        m_rows = MakeUpdateComponents(2);
        CUpdateCheck check(config, &m_sessions, m_rows);
        EXPECT_EQ(RunCheck(check), 1) << c.what;
        EXPECT_FALSE(m_rows[UPDATE_DICTIONARY].m_bPrepared) << c.what;
        EXPECT_TRUE(Log().contains(QLatin1String(c.log))) << c.what << "\n" << Log().toStdString();
        EXPECT_EQ(NewVerFiles(), QStringList()) << c.what;
    }
}

TEST_F(RefusalTest, LeftoversOfADownloadCutShortAreRemovedByTheNextOne)
{
    QDir(Dir()).mkdir(QStringLiteral("NewVer"));
    // Two kinds of leftovers: an archive whose download broke off, and a file written aside but
    // not yet renamed to its final name.
    WriteFileBytes(Path(QStringLiteral("NewVer/.download-5d1e")), "half an archive");
    WriteFileBytes(Path(QStringLiteral("NewVer/area3.gdb.orvo-AbC123.tmp")), "half a file");
    s_fake->PutZip("/area3gdb.zip", {{"area3.gdb", "new dictionary"}});
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    EXPECT_TRUE(check.DownloadNewVersion(m_session, QStringLiteral("area3gdb.zip"), QStringLiteral("area3.gdb"), m_stop));
    // The list is compared whole, so a leftover of either kind would fail the test.
    EXPECT_EQ(NewVerFiles(), QStringList({QStringLiteral("area3.gdb"), QStringLiteral("area3gdb.zip")}));
}
