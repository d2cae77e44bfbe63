#include "SettingsTestSupport.h"

#include "core/Log.h"
#include "shell/AppSettings.h"

TEST_F(SettingsTest, DetectProxyFollowsTheEnvironment)
{
    const struct
    {
        const char* var;
        const char* value;
        uint32_t access;
        const char* address;
        const char* port;
    } cases[] = {
        {"http_proxy", "http://10.0.0.1:3128", PROXY_ACCESS_PROXY, "10.0.0.1", "3128"},
        {"http_proxy", "10.0.0.2:8080/", PROXY_ACCESS_PROXY, "10.0.0.2", "8080"},
        {"HTTPS_PROXY", "http://user:s3cr3t@10.1.2.3:8080", PROXY_ACCESS_PROXY, "10.1.2.3", "8080"},
        {"ALL_PROXY", "socks5://127.1::1080", PROXY_ACCESS_PROXY, "127.0.0.1", "1080"},
        // A host name is not used: both texts come back empty.
        {"http_proxy", "proxy.example.com:8080", PROXY_ACCESS_PROXY, "", ""},
        {"http_proxy", "http://bob:pw@proxy.example.com:8080", PROXY_ACCESS_PROXY, "", ""},
        {"http_proxy", "255.255.255.255:80", PROXY_ACCESS_PROXY, "", ""},
        {"http_proxy", "10.0.0.3", PROXY_ACCESS_PROXY, "10.0.0.3", ""},
        {"http_proxy", "10.0.0.4:0", PROXY_ACCESS_PROXY, "10.0.0.4", ""},
        // No proxy: address and port stay as they were.
        {"http_proxy", nullptr, PROXY_ACCESS_DIRECT, "old", "99"},
    };
    g_nDebugLevel = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        ScopedEnv env(c.var, c.value);
        CAppSettings s;
        uint32_t access = 77;
        QString address = QStringLiteral("old");
        QString port = QStringLiteral("99");
        EXPECT_TRUE(s.DetectProxy(access, address, port));
        EXPECT_EQ(access, c.access);
        EXPECT_EQ(address, QString::fromLatin1(c.address));
        EXPECT_EQ(port, QString::fromLatin1(c.port));
    }
    g_nDebugLevel = 0;
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("3 10.0.0.1:3128\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("1 (null)\r\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(log.contains(QStringLiteral("user")));
    EXPECT_FALSE(log.contains(QStringLiteral("bob")));
}
