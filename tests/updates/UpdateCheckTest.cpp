// The update check against the fake version server: the version list and its machine rules,
// the program archive's signature, plain archive names, the data components.

#include "UpdateTestSupport.h"
#include "service/UpdateCheck.h"
#include "service/VersionList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

using nlohmann::json;

namespace {

// Fixed so the rule cases do not depend on the disk of the machine; in the version list it is
// written as bare lower-case hex, abc123.
constexpr uint32_t c_nSerial = 0xabc123;

}  // namespace

// Each test publishes files on the suite's fake server, builds a CUpdateCheck over the temporary
// start directory and judges it by the signalled value, the log and the contents of NewVer. The
// server is shared by the suite and reset in the base SetUp, while keys, session source and
// component table belong to one test.
class UpdateCheckTest : public FakeFilesTest
{
protected:
    // Returns a copy that a test may change before it builds the check. Only the public half of
    // m_keys goes in, so signatures have to be made by the test itself.
    CUpdateConfig Config()
    {
        CUpdateConfig c;
        c.strStartDir = Dir();
        c.strVerServer = s_fake->Server();
        c.updateKey = m_keys.pub;
        c.fnVolumeSerial = [] { return c_nSerial; };
        return c;
    }
    // An installed program of the given version in the start directory.
    void InstallProgram(const char* version)
    {
        // The body differs from the one in PutProgramArchive, so the bytes alone tell whether the
        // installed program was replaced.
        WriteFileBytes(Path(QStringLiteral("Orvo")), "#!/bin/sh\n");
        WriteFileBytes(Path(QStringLiteral("Orvo.version")), QByteArray(version) + "\n");
    }
    QByteArray PutProgramArchive(const char* version)
    {
        // Publishes the archive without a signature. The caller signs exactly the returned bytes,
        // or leaves the signature out, to choose the case it wants.
        return s_fake->PutZip("/Orvo.zip", {{"Orvo", "#!/bin/sh\necho new\n"}, {"Orvo.version", std::string(version) + "\n"}},
                              {{"Orvo", 0755}});
    }
    QStringList StartDirEntries()
    {
        QStringList l = QDir(Dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // A check writes its log here, which would make a listing taken before it differ from one
        // taken after.
        l.removeAll(QStringLiteral("Orvo.log"));
        l.sort();
        return l;
    }

    TestKeyPair m_keys;
};

// A rule is compared as text, with case: for serial 0xabc123 the value "abc123" matches and
// "ABC123" blocks. A blocked check sends no signal and stays marked as started.
TEST_F(UpdateCheckTest, VolumeRulesDecideWhetherVersionsAreChecked)
{
    struct Case
    {
        const char* list;
        bool bChecked;
        const char* logLine;
    };
    const Case cases[] = {
        {"VolID=\"0\" VolID!=\"0\"", true, nullptr},
        {"VolID=\"abc123\"", true, "Check versions for volID abc123"},
        {"VolID=\"ABC123\"", false, "New ver blocked by volID ABC123"},
        {"VolID=\"1234\"", false, "New ver blocked by volID 1234"},
        {"VolID!=\"abc123\"", false, "New ver blocked by volID != abc123"},
        {"VolID!=\"1234\"", true, "Check versions for volID abc123"},
        {"", true, nullptr},
    };
    for (const Case& c : cases)
    {
        // Each row has to find its log line in its own run, not in that of an earlier row.
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        s_fake->Put("/Versions.htm", QByteArray(c.list) + "\r\n");
        CUpdateCheck check(Config(), &m_sessions, m_rows);
        // The lists name no component, so a check that passes the rules ends with 1, nothing
        // prepared; -1 is RunCheck's value for no signal.
        EXPECT_EQ(RunCheck(check), c.bChecked ? 1 : -1) << c.list;
        EXPECT_EQ(check.IsStarted(), !c.bChecked) << c.list;  // an early end blocks later checks
        if (c.logLine)
        {
            EXPECT_TRUE(Log().contains(QLatin1String(c.logLine))) << c.list << "\n" << Log().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("NewVer"))));
    }
}

TEST_F(UpdateCheckTest, ListIsJoinedAndValuesAreTheTextBetweenTheFirstQuotes)
{
    // After joining, the third entry reads area3.gdb="1.5", although line feeds stood both before
    // its equals sign and inside its value.
    const CVersionList list("a VolID=\"0\"\r\nOrvo  =  \"2.0.0.196\"\nb\narea3.gdb\n=\"1.\n5\" area3.g2n \"x\nc area1.g2n");
    QString v;
    ASSERT_TRUE(list.Find(QStringLiteral("Orvo"), v));
    EXPECT_EQ(v, QStringLiteral("2.0.0.196"));
    ASSERT_TRUE(list.Find(QStringLiteral("area3.gdb"), v));
    EXPECT_EQ(v, QStringLiteral("1.5"));  // the line feed is dropped
    EXPECT_FALSE(list.Find(QStringLiteral("area3.g2n"), v));  // one quote only
    EXPECT_FALSE(list.Find(QStringLiteral("area9.g2n"), v));
    ASSERT_TRUE(list.Find(QStringLiteral("VolID="), v));
    EXPECT_EQ(v, QStringLiteral("0"));

    // Each part fills 16 bits. 65537 is 0x10001, so only 1 is left in the upper half of dwLS, and
    // the overflow does not carry into dwMS.
    EXPECT_EQ(ParseProgramVersion(QStringLiteral("2.1.65537.4")).dwMS, 0x00020001u);
    EXPECT_EQ(ParseProgramVersion(QStringLiteral("2.1.65537.4")).dwLS, 0x00010004u);
    EXPECT_TRUE(IsVersionAtLeast({0x20000, 196}, {0x20000, 196}));
    EXPECT_FALSE(IsVersionAtLeast({0x20000, 195}, {0x20000, 196}));
    // The low halves count only when the high halves are equal, so even the largest dwLS does not
    // make up for a smaller dwMS.
    EXPECT_TRUE(IsVersionAtLeast({0x20001, 0}, {0x20000, 0xFFFFFFFF}));
    // The part after the point is a whole number, not a fraction: 12 becomes 0x000C.
    EXPECT_EQ(ParseDictVersion(QStringLiteral("3.12")), 0x0003000Cu);
}

TEST_F(UpdateCheckTest, GeoreferenceStampIsFixedUtcPlusThreeInEveryZone)
{
    // Reading the stamp as local time would give a different result in each of these zones.
    for (const char* tz : {"Europe/Moscow", "America/New_York", "UTC"})
    {
        ScopedTimeZone zone(tz);
        // 1 June 2024 12:00 in UTC+3 is 09:00 UTC; a two-digit year gets 2000 added.
        const auto t = ParseGeoStamp(QStringLiteral("01.06.24 12:00:00"));
        ASSERT_TRUE(t) << tz;
        EXPECT_EQ(t->GetTime(), 1717232400) << tz;
    }
    EXPECT_FALSE(ParseGeoStamp(QStringLiteral("01.06.2024")));
    // Day 41 must fail rather than roll over into 11 July.
    EXPECT_FALSE(ParseGeoStamp(QStringLiteral("41.06.2024 10:00:00")));
}

TEST_F(UpdateCheckTest, SignedProgramArchiveIsPreparedInNewVer)
{
    InstallProgram("2.0.0.195");
    s_fake->Put("/Versions.htm", "<p>VolID=\"0\" VolID!=\"0\" Orvo=\"2.0.0.196\"</p>\r\n");
    const QByteArray zip = PutProgramArchive("2.0.0.196");
    // The signature is detached and lies beside the archive, under its name with .sig added.
    s_fake->Put("/Orvo.zip.sig", m_keys.Sign(zip));

    CUpdateCheck check(Config(), &m_sessions, m_rows);
    // 0 reports that something was prepared, 1 that the check ended without it.
    EXPECT_EQ(RunCheck(check), 0);
    EXPECT_TRUE(check.m_components[UPDATE_PROGRAM].m_bPrepared);
    EXPECT_FALSE(check.IsStarted());
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo"))), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo.version"))), "2.0.0.196\n");
    EXPECT_TRUE(Log().contains(QStringLiteral("New version 2.0.0.196 for Orvo 2.0.0.195 found. Trying to download")));
    EXPECT_TRUE(Log().contains(QStringLiteral("New Orvo prepared for install")));
    // The list lacks both data files of this area, yet only the mapping is reported as missing.
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot find remote version for area1.g2n")));
    EXPECT_FALSE(Log().contains(QStringLiteral("area1.gdb")));

    // A second check finds the prepared copy: the same version is old.
    EXPECT_EQ(RunCheck(check), 1);
}

TEST_F(UpdateCheckTest, UnsignedOrWronglySignedProgramIsRefusedAndNothingIsWrittenOutsideNewVer)
{
    // In order: no signature, a valid one from another key pair, one with a flipped bit, and a
    // correct one while the configuration has no key.
    enum Sig { none, other, damaged, noKey };
    for (Sig sig : {none, other, damaged, noKey})
    {
        // Server, NewVer and log start afresh, so what is found at the end of a round comes from
        // that round.
        s_fake->Control({{"op", "reset"}});
        QDir(Path(QStringLiteral("NewVer"))).removeRecursively();
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        InstallProgram("1.0.0.0");
        s_fake->Put("/Versions.htm", "Orvo=\"9.0.0.1\"");
        const QByteArray zip = PutProgramArchive("9.0.0.1");
        CUpdateConfig config = Config();
        if (sig == other)
            s_fake->Put("/Orvo.zip.sig", TestKeyPair().Sign(zip));
        if (sig == damaged)
        {
            QByteArray s = m_keys.Sign(zip);
            // The length stays right, so only the verification itself can reject it.
            s[5] = char(s[5] ^ 1);
            s_fake->Put("/Orvo.zip.sig", s);
        }
        if (sig == noKey)
        {
            s_fake->Put("/Orvo.zip.sig", m_keys.Sign(zip));
            // A missing key must lead to refusal, not to a skipped verification.
            config.updateKey.clear();
        }
        // Taken after the installation and just before the check, so a difference can only come
        // from the check.
        const QStringList before = StartDirEntries();
        CUpdateCheck check(config, &m_sessions, m_rows);
        EXPECT_EQ(RunCheck(check), 1) << sig;
        EXPECT_FALSE(check.m_components[UPDATE_PROGRAM].m_bPrepared) << sig;
        EXPECT_TRUE(Log().contains(QStringLiteral("Program update refused"))) << sig << Log().toStdString();
        EXPECT_EQ(QDir(Path(QStringLiteral("NewVer"))).entryList(QDir::Files | QDir::Hidden), QStringList()) << sig;
        QStringList after = StartDirEntries();
        // The folder itself may stay behind, as long as it holds no files.
        after.removeAll(QStringLiteral("NewVer"));
        EXPECT_EQ(after, before) << sig;
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "#!/bin/sh\n") << sig;
    }
}

TEST_F(UpdateCheckTest, ArchiveNamesFromTheServerMustBePlain)
{
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    CWebSession session;
    std::atomic<bool> stop{false};
    // A backslash is an ordinary character in a Linux file name, yet it is refused like a slash.
    for (const char* name : {"../x.zip", "a/x.zip", "..", "", "a\\x.zip"})
    {
        EXPECT_FALSE(check.DownloadNewVersion(session, QString::fromLatin1(name), QStringLiteral("Orvo"), stop)) << name;
        EXPECT_TRUE(Log().contains(QStringLiteral("Update archive name refused"))) << name;
    }
    // The name of the file to unpack is held to the same rule, even when the archive name is
    // plain.
    EXPECT_FALSE(check.DownloadNewVersion(session, QStringLiteral("x.zip"), QStringLiteral("../Orvo"), stop));
    // The refusal comes before any request goes out.
    EXPECT_EQ(s_fake->Requests(), json::array());
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("NewVer"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(Dir()).filePath(QStringLiteral("../x.zip"))));
}

TEST_F(UpdateCheckTest, DataComponentsNeedNoSignature)
{
    s_fake->Put("/Versions.htm", "area3.g2n=\"01.06.24 12:00:00\" area3.gdb=\"1.7\"");
    s_fake->PutZip("/area3g2n.zip", {{"area3.g2n", "new mapping"}});
    s_fake->PutZip("/area3gdb.zip", {{"area3.gdb", "new dictionary"}});
    CUpdateConfig config = Config();
    config.updateKey.clear();
    // The local mapping is one second older than the listed 12:00:00, the smallest step that
    // counts as newer.
    config.fnGeoStamp = [](CTime32& t) {
        t = CTime32(1717232400 - 1);
        return true;
    };
    // The installed dictionary is 1.6 against the listed 1.7. Any other path, such as the copy in
    // NewVer, reports 0 and so cannot replace the download.
    config.fnDictVersion = [this](const QString& path) -> uint32_t {
        return path == Path(QStringLiteral("area3.gdb")) ? 0x00010006u : 0;
    };
    CUpdateCheck check(config, &m_sessions, m_rows);
    // Index 2 gives the area3 names; the fixture's own table, built with 0, is for area1.
    check.m_components = MakeUpdateComponents(2);
    EXPECT_EQ(RunCheck(check), 0);
    EXPECT_TRUE(check.m_components[UPDATE_GEOMAPPING].m_bPrepared);
    EXPECT_TRUE(check.m_components[UPDATE_DICTIONARY].m_bPrepared);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/area3.g2n"))), "new mapping");
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/area3.gdb"))), "new dictionary");
    // The georeference stamp equal to the local one is not newer.
    s_fake->Control({{"op", "reset"}});
    s_fake->Put("/Versions.htm", "area3.g2n=\"01.06.24 11:59:59\"");
    EXPECT_EQ(RunCheck(check), 1);
    // The first run had set this flag, so a new check has to clear it.
    EXPECT_FALSE(check.m_components[UPDATE_GEOMAPPING].m_bPrepared);
    EXPECT_EQ(s_fake->Requests(), json::array({"/Versions.htm"}));
}

TEST_F(UpdateCheckTest, DictionaryAlreadyNewerInNewVerIsPreparedWithoutDownload)
{
    s_fake->Put("/Versions.htm", "area3.gdb=\"1.7\"");
    CUpdateConfig config = Config();
    // The installed copy is 1.6 and the one in NewVer already 1.7, as listed, so the list is the
    // only request.
    config.fnDictVersion = [this](const QString& path) -> uint32_t {
        return path == Path(QStringLiteral("area3.gdb")) ? 0x00010006u : 0x00010007u;
    };
    CUpdateCheck check(config, &m_sessions, m_rows);
    check.m_components = MakeUpdateComponents(2);
    EXPECT_EQ(RunCheck(check), 0);
    EXPECT_TRUE(check.m_components[UPDATE_DICTIONARY].m_bPrepared);
    EXPECT_EQ(s_fake->Requests(), json::array({"/Versions.htm"}));
}

TEST_F(UpdateCheckTest, WithoutSessionNothingIsRequestedOrSignalled)
{
    m_sessions.m_bHasSession = false;
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    int nSignals = 0;
    QObject::connect(&check, &CUpdateCheck::checked, [&](int) { nSignals++; });
    EXPECT_TRUE(check.StartCheckNewVersion());
    EXPECT_FALSE(check.StartCheckNewVersion());  // once per run
    // The check runs in the background, so it is stopped before signals and requests are counted.
    check.Stop();
    EXPECT_EQ(nSignals, 0);
    EXPECT_EQ(s_fake->Requests(), json::array());
}

TEST_F(UpdateCheckTest, BeyondTwoZeroNeedsEveryTileArchive)
{
    InstallProgram("2.0.0.195");
    // Going from 2.0 to 2.1 takes tile archives as well. This list offers none, so not even
    // Orvo.zip is requested.
    s_fake->Put("/Versions.htm", "Orvo=\"2.1.0.1\"");
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    EXPECT_EQ(RunCheck(check), 1);
    EXPECT_EQ(s_fake->Requests(), json::array({"/Versions.htm"}));
}

TEST_F(UpdateCheckTest, StopDuringADownloadEndsAtOnceAndLeavesNothingInNewVer)
{
    InstallProgram("1.0.0.0");
    s_fake->Put("/Versions.htm", "Orvo=\"1.0.0.1\"");
    // The reply stalls after 4096 of 1048576 bytes, which keeps the check in the middle of its
    // transfer.
    s_fake->Control({{"op", "put_stall"}, {"path", "/Orvo.zip"}, {"size", 1 << 20}, {"after", 4096}});
    CUpdateCheck check(Config(), &m_sessions, m_rows);
    // RunCheck would block this thread inside the stalled download, and Stop could not be called.
    ASSERT_TRUE(check.StartCheckNewVersion());
    // Stopping before the stall might end the check before its download had begun.
    ASSERT_TRUE(s_fake->Control({{"op", "wait_stalled"}, {"timeout", 20}}).get<bool>());
    check.Stop();
    // The fake holds the stalled reply until it is released: a stop that waited for the
    // transfer would not have come back while the reply is still held.
    EXPECT_EQ(s_fake->Control({{"op", "held"}}).get<int>(), 1);
    s_fake->Control({{"op", "release"}});
    EXPECT_FALSE(check.m_components[UPDATE_PROGRAM].m_bPrepared);
    EXPECT_EQ(QDir(Path(QStringLiteral("NewVer"))).entryList(QDir::Files | QDir::Hidden), QStringList());
}
