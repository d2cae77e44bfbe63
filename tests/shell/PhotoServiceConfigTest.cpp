// The photo client's connection as the shell builds it from the settings.

#include "shell/AppSettings.h"
#include "shell/PhotoServiceConfig.h"

#include <gtest/gtest.h>

// Fills a settings object by hand, converts it to the photo client's connection and compares the
// result field by field. The server arrives through an environment variable that is set just for
// the construction of the settings, so the test relies on the constructor reading it. The
// conversion runs twice on the same object, the second time with the proxy off and small photos
// on.
TEST(PhotoServiceConfig, TakesServerProxyNamespaceAndSize)
{
    // A null array means the variable was unset, which differs from set but empty; the restore
    // below needs that difference to leave the environment as it was.
    const QByteArray old = qgetenv("ORVO_PHOTO_SERVER");
    qputenv("ORVO_PHOTO_SERVER", "photo.test:8081");
    CAppSettings s;
    if (old.isNull())
        qunsetenv("ORVO_PHOTO_SERVER");
    else
        qputenv("ORVO_PHOTO_SERVER", old);
    s.m_values.connection.bUseProxy = true;
    s.m_values.connection.strProxyAddress = QStringLiteral("proxy.test");
    s.m_values.connection.nProxyPort = 3128;
    s.m_values.connection.strProxyUser = QStringLiteral("user");
    s.m_values.connection.strProxyPassword = QStringLiteral("pass");
    s.m_keys.m_strSoapNamespace = QStringLiteral("http://ns.test/");
    // The signing key is filled on purpose: with an empty one, the check below that the session
    // carries no key would prove nothing.
    s.m_keys.m_baSigningKey = QByteArray(16, 'k');
    s.m_values.photo.bSmallPhotos = 0;

    const CPhotoServiceConfig c = MakePhotoServiceConfig(s);
    EXPECT_EQ(c.strServer, QStringLiteral("photo.test:8081"));
    EXPECT_EQ(c.strPath, QStringLiteral("/PelorPhoto/Service.asmx"));
    EXPECT_EQ(c.session.strAgent, QStringLiteral("UlmoPhoto"));
    EXPECT_EQ(c.session.nConnectTimeoutMs, 10000);
    EXPECT_TRUE(c.session.bUseProxy);
    EXPECT_EQ(c.session.strProxyAddress, QStringLiteral("proxy.test"));
    EXPECT_EQ(c.session.nProxyPort, 3128);
    EXPECT_EQ(c.session.strProxyUser, QStringLiteral("user"));
    EXPECT_EQ(c.session.strProxyPassword, QStringLiteral("pass"));
    EXPECT_EQ(c.session.strNamespace, QStringLiteral("http://ns.test/"));
    EXPECT_EQ(c.nPicSizeType, 0);
    EXPECT_TRUE(c.session.signKey.isEmpty());  // the photo method is not signed

    s.m_values.photo.bSmallPhotos = 1;
    s.m_values.connection.bUseProxy = false;
    const CPhotoServiceConfig small = MakePhotoServiceConfig(s);
    EXPECT_EQ(small.nPicSizeType, 1);
    EXPECT_FALSE(small.session.bUseProxy);
}
