// The glue between the tracking database and the update machinery: the session copied under the
// database's lock, and the engine's pushed program fetched through the same download.

#include "UpdateTestSupport.h"
#include "shell/UpdateSetup.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"

#include <QFileInfo>
#include <sodium.h>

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
    EXPECT_EQ(session.strAgent, db.m_pInetSession->strAgent);
}

TEST_F(FakeFilesTest, PushedProgramIsFetchedThroughTheSignedDownload)
{
    ASSERT_GE(sodium_init(), 0);
    QByteArray pub(crypto_sign_PUBLICKEYBYTES, '\0'), sec(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pub.data()), reinterpret_cast<unsigned char*>(sec.data()));
    const QByteArray zip = s_fake->PutZip("/Orvo-2.zip", {{"Orvo", "pushed"}});
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(zip.constData()), (unsigned long long)zip.size(),
                         reinterpret_cast<const unsigned char*>(sec.constData()));
    s_fake->Put("/Orvo-2.zip.sig", sig);

    CUpdateConfig config;
    config.strStartDir = Dir();
    config.strVerServer = s_fake->Server();
    config.updateKey = pub;
    CUpdateCheck check(config, &m_sessions);
    CGpsDb db(nullptr, nullptr);
    InstallPushedProgramDownload(db, check);
    auto& hook = db.GetEngineSteps().m_fnDownloadProgram;
    ASSERT_TRUE(hook);
    std::atomic<bool> stop{false};
    CWebSession session;
    EXPECT_TRUE(hook(session, QStringLiteral("gis.example:80"), QStringLiteral("Orvo-2.zip"), stop));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/Orvo"))), "pushed");
    EXPECT_FALSE(hook(session, QStringLiteral("gis.example:80"), QStringLiteral("../Orvo-2.zip"), stop));
    EXPECT_EQ(s_fake->Requests(), nlohmann::json::array({"/Orvo-2.zip", "/Orvo-2.zip.sig"}));
}
