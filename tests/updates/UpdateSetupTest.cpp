// The glue between the tracking database and the update machinery: the session copied under the
// database's lock, and the engine's pushed program fetched through the same download.

#include "UpdateTestSupport.h"
#include "shell/UpdateSetup.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"

#include <QFileInfo>

// Covers the two links from the tracking database to the updates: a source that copies out the
// database's internet session, and a hook that sends a pushed program through the check's signed
// download. The source gives nothing without a database or before its session is created. The hook
// exists once it is installed on the database, and it uses the check's key and start directory.
TEST_F(FakeFilesTest, DatabaseSessionIsHandedOutOnlyWhenItExists)
{
    CGpsDb db(nullptr, nullptr);
    CGpsDbSessionSource none;
    CWebSession session;
    EXPECT_FALSE(none.GetSession(session));
    CGpsDbSessionSource source(&db);
    EXPECT_FALSE(source.GetSession(session));
    ASSERT_TRUE(db.CreateInetSession());
    ASSERT_TRUE(source.GetSession(session));
    EXPECT_EQ(session.strAgent, db.GetInetSession()->strAgent);
}

TEST_F(FakeFilesTest, PushedProgramIsFetchedThroughTheSignedDownload)
{
    const TestKeyPair keys;
    const QByteArray zip = s_fake->PutZip("/Orvo-2.zip", {{"Orvo", "pushed"}, {"Orvo.version", "1.0.0.1\n"}});
    s_fake->Put("/Orvo-2.zip.sig", keys.Sign(zip));

    CUpdateConfig config;
    config.strStartDir = Dir();
    config.strVerServer = s_fake->Server();
    config.updateKey = keys.pub;
    CUpdateCheck check(config, &m_sessions, m_rows);
    CGpsDb db(nullptr, nullptr);
    InstallPushedProgramDownload(db, check);
    auto& hook = db.GetEngineSteps().m_hooks.fnDownloadProgram;
    ASSERT_TRUE(hook);
    std::atomic<bool> stop{false};
    CWebSession session;
    // The server named here is not the one asked: the files come from the configured fake.
    EXPECT_TRUE(hook(session, QStringLiteral("gis.example:80"), QStringLiteral("Orvo-2.zip"), stop));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo"))), "pushed");
    EXPECT_FALSE(hook(session, QStringLiteral("gis.example:80"), QStringLiteral("../Orvo-2.zip"), stop));
    // The signature follows the archive, and the refused name adds no request.
    EXPECT_EQ(s_fake->Requests(), nlohmann::json::array({"/Orvo-2.zip", "/Orvo-2.zip.sig"}));
}
