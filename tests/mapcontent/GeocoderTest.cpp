// Reverse geocoding by the mode against the fake service's two geocoders: requests, answers,
// the proxy, the dump file, fallbacks to the map, a stalled and an oversized answer.

#include "core/Cp1251.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "core/XmlReader.h"
#include "history/MapLocator.h"
#include "mapcontent/Geocoder.h"
#include "service/HttpTransfer.h"
#include "service/ServiceCall.h"
#include "support/FakeGisProcess.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "support/UiPulse.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <clocale>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using nlohmann::json;

namespace {

// The map's nearest-place search: a fixed answer, counted.
class FakeMapLocator : public IMapLocator
{
public:
    bool FindNearestLocation(CGeoDict*, const QPoint& ptMap, QString& strText) override
    {
        ++m_nCalls;
        m_ptLast = ptMap;
        if (m_strText.isEmpty())
            return false;
        strText = m_strText;
        return true;
    }
    QString m_strText = QStringLiteral("Тверская ул., 1 (карта)");
    int m_nCalls = 0;
    QPoint m_ptLast;
};

constexpr float c_fLon = 37.62f;
constexpr float c_fLat = 55.75f;

class GeocoderTest : public FakeGisSuite<TempDirTest>
{
protected:

    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        m_session.strAgent = QStringLiteral("OrvoTest");
        m_config.strOsmServer = s_fake->Server();
        m_config.strYandexServer = s_fake->Server();
        m_config.strOsmEmail = QStringLiteral("ops+geo@example.org");
        m_config.nTotalTimeoutMs = 5000;
    }
    void TearDown() override
    {
        if (s_fake)
            s_fake->Control({{"op", "release"}});
        // A lookup given up on ends on its own flag before the test goes.
        EXPECT_TRUE(CServiceCall::StopAll(60000));
        g_nDebugLevel = m_nOldDebug;
        TempDirTest::TearDown();
    }

    CGeocoder Make(int nMode)
    {
        CGeocoderConfig config = m_config;
        config.nMode = nMode;
        return CGeocoder(config, [this]() -> const CWebSession* { return m_bHaveSession ? &m_session : nullptr; });
    }
    QString Address(CGeocoder& geocoder)
    {
        return geocoder.GetAddressOfPoint(&m_map, nullptr, QPoint(1200, 3400), c_fLon, c_fLat);
    }
    json Requests() { return s_fake->Control({{"op", "geocoder_requests"}}); }
    void SetOsm(json parts, json result = nullptr)
    {
        s_fake->Control({{"op", "set_osm_answer"}, {"parts", std::move(parts)}, {"result", std::move(result)}});
    }
    void SetYandex(json texts) { s_fake->Control({{"op", "set_yandex_answer"}, {"texts", std::move(texts)}}); }
    void Fault(json fault)
    {
        fault["op"] = "geocoder_fault";
        s_fake->Control(fault);
    }
    QString Log() const
    {
        QFile f(g_strLogFile);
        return f.open(QIODevice::ReadOnly) ? Cp1251Decode(f.readAll()) : QString();
    }

    CGeocoderConfig m_config;
    CWebSession m_session;
    bool m_bHaveSession = true;
    FakeMapLocator m_map;
    uint32_t m_nOldDebug = g_nDebugLevel;
};

// A list of [element, text] pairs (an initializer list of pairs would become an object).
json Parts(std::initializer_list<std::pair<const char*, const char*>> parts)
{
    json out = json::array();
    for (const auto& [name, text] : parts)
        out.push_back(json::array({name, text}));
    return out;
}

json Params(const json& request)
{
    json out = json::array();
    for (const auto& p : request["params"])
        out.push_back(p);
    return out;
}

TEST_F(GeocoderTest, MapModeNeverAsksAService)
{
    SetOsm(Parts({{"road", "Тверская улица"}}));
    CGeocoder geocoder = Make(GEOCODE_MAP);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_EQ(m_map.m_ptLast, QPoint(1200, 3400));
    m_map.m_strText.clear();
    EXPECT_EQ(Address(geocoder), QString());
    EXPECT_EQ(geocoder.GeoCodeOnInet(CF2DPoint(37.62, 55.75), 0), QString());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(GeocoderTest, OsmRequestAndAddressParts)
{
    SetOsm(Parts({{"house_number", "7"}, {"city", "Москва"}, {"road", "Тверская улица"}, {"country", "Россия"}}),
           "7, Тверская улица, Москва");
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Тверская улица, 7"));
    EXPECT_EQ(m_map.m_nCalls, 0);

    const json requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/reverse");
    EXPECT_EQ(requests[0]["query"],
              "email=ops%2Bgeo%40example.org&format=xml&lat=55.750000&lon=37.619999&zoom=18&addressdetails=1");
    EXPECT_EQ(requests[0]["user_agent"], "OrvoTest");
    EXPECT_EQ(requests[0]["pragma"], "no-cache");
    EXPECT_FALSE(requests[0]["via_proxy"].get<bool>());

    // Every ranked part, in rank order whatever the document's order; unranked parts left out.
    SetOsm(Parts({{"house_number", "7"}, {"road", "Тверская улица"}, {"suburb", "Тверской"}, {"town", "Москва"},
            {"county", "ЦАО"}, {"state", "Москва"}, {"postcode", "125009"}}));
    EXPECT_EQ(Address(geocoder), QStringLiteral("Москва, ЦАО, Москва, Тверская улица, 7"));
}

TEST_F(GeocoderTest, OsmWithoutAddressPartsGivesTheResultTextElseTheMap)
{
    SetOsm(nullptr, "Тверская улица, 7, Москва");
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Тверская улица, 7, Москва"));
    SetOsm(nullptr, nullptr);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    SetOsm(json::array());  // parts present but none ranked: an empty text
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_EQ(m_map.m_nCalls, 2);
}

TEST_F(GeocoderTest, YandexPutsTheLongitudeFirstAndTakesTheFirstFeature)
{
    SetYandex({"Россия, Москва, Тверская улица, 7", "Россия, Москва"});
    CGeocoder geocoder = Make(GEOCODE_YANDEX);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Россия, Москва, Тверская улица, 7"));
    const json requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/1.x/");
    EXPECT_EQ(Params(requests[0]), json::parse(R"([["geocode", "37.619999,55.750000"], ["lang", "ru-RU"]])"));

    SetYandex(json::array());
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
}

TEST_F(GeocoderTest, MapThenInternetUsesTheServiceOfTheReplacedMode)
{
    SetOsm(Parts({{"road", "Из OSM"}}));
    SetYandex({"Из Яндекса"});
    CGeocoder geocoder = Make(GEOCODE_YANDEX);
    geocoder.SetMode(GEOCODE_MAP_INET);
    EXPECT_EQ(geocoder.GetInetService(), GEOCODE_YANDEX);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);  // the map answers: no request
    EXPECT_TRUE(Requests().empty());
    m_map.m_strText.clear();
    EXPECT_EQ(Address(geocoder), QStringLiteral("Из Яндекса"));

    geocoder.SetMode(GEOCODE_OSM);
    geocoder.SetMode(GEOCODE_MAP_INET);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Из OSM"));
    geocoder.SetMode(GEOCODE_OSM);  // restored after the report
    EXPECT_EQ(geocoder.GetMode(), GEOCODE_OSM);

    CGeocoder mapOnly = Make(GEOCODE_MAP);
    mapOnly.SetMode(GEOCODE_MAP_INET);
    EXPECT_EQ(Address(mapOnly), QString());
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(GeocoderTest, NumbersKeepAPointUnderADecimalCommaLocale)
{
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    const bool bRussian = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
    EXPECT_EQ(GeocoderNumber(55.75), QStringLiteral("55.750000"));
    EXPECT_EQ(GeocoderNumber(-0.5), QStringLiteral("-0.500000"));
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_TRUE(geocoder.MakeOsmUrl(CF2DPoint(37.5, 55.75)).contains(QStringLiteral("&lat=55.750000&lon=37.500000&")));
    EXPECT_TRUE(geocoder.MakeYandexUrl(CF2DPoint(37.5, 55.75)).endsWith(QStringLiteral("?geocode=37.500000,55.750000&lang=ru-RU")));
    std::setlocale(LC_NUMERIC, old.c_str());
    if (!bRussian)
        GTEST_SKIP() << "ru_RU.UTF-8 is not available here (scripts/setup makes it)";
}

TEST_F(GeocoderTest, ProxyCarriesBasicAuthenticationOnlyWithUserAndPassword)
{
    SetOsm(Parts({{"road", "Через прокси"}}));
    m_session.bUseProxy = true;
    m_session.strProxyAddress = QStringLiteral("127.0.0.1");
    m_session.nProxyPort = s_fake->ProxyPort();
    m_session.strProxyUser = QStringLiteral("proxyuser");
    m_session.strProxyPassword = QStringLiteral("proxypass");
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Через прокси"));
    json proxyLog = s_fake->State()["proxy_log"];
    ASSERT_EQ(proxyLog.size(), 1u);
    EXPECT_EQ(proxyLog[0]["proxy_authorization"], "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
    EXPECT_TRUE(Requests()[0]["via_proxy"].get<bool>());
    EXPECT_FALSE(Log().contains(QStringLiteral("proxypass")));

    // No password: no header (the fake proxy then refuses), and the map answers.
    m_session.strProxyPassword.clear();
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    proxyLog = s_fake->State()["proxy_log"];
    ASSERT_EQ(proxyLog.size(), 2u);
    EXPECT_TRUE(proxyLog[1]["proxy_authorization"].is_null());
    m_session.strProxyPassword = QStringLiteral("proxypass");
    m_session.strProxyUser.clear();
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_TRUE(s_fake->State()["proxy_log"][2]["proxy_authorization"].is_null());
}

TEST_F(GeocoderTest, DumpKeepsTheReplyAndAppendsParseFailures)
{
    g_nDebugLevel = 1;
    const QString dump = QDir::current().filePath(QStringLiteral("GeoCode.txt"));
    SetYandex({"Россия, Москва"});
    CGeocoder geocoder = Make(GEOCODE_YANDEX);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Россия, Москва"));
    const QByteArray first = ReadFileBytes(dump);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ymaps"));
    EXPECT_FALSE(first.contains("\n\n"));
    EXPECT_EQ(first.count("\r\n"), first.count('\n'));  // every line ends in CR LF
    EXPECT_TRUE(first.endsWith("</GeoObjectCollection></ymaps>\r\n"));

    // A reply that is no XML: replaced, then the parse failure appended.
    Fault({{"kind", "raw"}, {"body", "</broken>"}});
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    const QString second = Cp1251Decode(ReadFileBytes(dump));
    EXPECT_TRUE(second.startsWith(QStringLiteral("</broken>\r\n\r\nGeocodeOnYandex: can't parse xml for 37.619999 55.750000 '")))
        << second.toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("GeocodeOnYandex: can't parse xml for 37.619999 55.750000 '")));

    // Without the debug level nothing is written.
    g_nDebugLevel = 0;
    QFile::remove(dump);
    EXPECT_EQ(Address(geocoder), QStringLiteral("Россия, Москва"));
    EXPECT_FALSE(QFile::exists(dump));
}

TEST_F(GeocoderTest, OsmParseFailureNamesTheTagToo)
{
    Fault({{"kind", "raw"}, {"body", "</oops>"}});
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    const QString log = Log();
    // Message, context (the reply's first line, with its line end) and tag.
    EXPECT_TRUE(log.contains(QStringLiteral("GeocodeOnOsm: can't parse xml for 37.619999 55.750000 "
                                            "'Unexpected END tag' '</oops>")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("' '/oops'\r\n"))) << log.toStdString();
}

TEST_F(GeocoderTest, AStalledServiceTimesOutAndTheMapAnswers)
{
    m_config.nTotalTimeoutMs = 300;
    Fault({{"kind", "stall"}, {"seconds", 30}});
    SetOsm(Parts({{"road", "Поздно"}}));
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_TRUE(Log().contains(QStringLiteral("GeoCodeOnInet: Cannop open URL http://%1/reverse?").arg(s_fake->Server())));
    s_fake->Control({{"op", "release"}});
}

TEST_F(GeocoderTest, AStalledLookupOnTheUiThreadKeepsItRunningAndItsCancelSkipsTheCommandsOtherLookups)
{
    EnsureTestApp<QApplication>("test_mapcontent");
    m_config.nTotalTimeoutMs = 60000;
    Fault({{"kind", "stall"}, {"seconds", 30}});
    SetOsm(Parts({{"road", "Поздно"}}));
    CGeocoder geocoder = Make(GEOCODE_OSM);
    qint64 nShownAt = -1;
    CUiPulse pulse;
    pulse.OnTick([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (nShownAt < 0 && w->isVisible() && w->windowTitle() == QStringLiteral("Геокодирование"))
            {
                nShownAt = pulse.Now();
                QTest::mouseClick(w->findChild<QPushButton*>(), Qt::LeftButton);
            }
    });
    pulse.Start();
    // Cancelled: the map answers.
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_GE(nShownAt, 450);
    // The event loop ran all the while the service held the lookup, before its window came.
    EXPECT_TRUE(pulse.Steady(0, nShownAt));
    // The rest of the same command asks no service.
    const size_t nAsked = Requests().size();
    EXPECT_EQ(nAsked, 1u);
    EXPECT_EQ(geocoder.GeoCodeOnInet(CF2DPoint(c_fLon, c_fLat), 0), QString());
    EXPECT_EQ(Requests().size(), nAsked);
    pulse.Stop();
    // Back in the event loop, the next command asks again.
    s_fake->Control({{"op", "release"}});
    QTest::qWait(20);
    EXPECT_EQ(geocoder.GeoCodeOnInet(CF2DPoint(c_fLon, c_fLat), 0), QStringLiteral("Поздно"));
}

TEST_F(GeocoderTest, AHugeReplyIsRefused)
{
    m_config.nMaxReplyBytes = 64 * 1024;
    Fault({{"kind", "huge"}, {"size", 1 << 20}});
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_TRUE(Log().contains(QStringLiteral("GeocodeOnOsm InternetEx: 17, cannot store the data")))
        << Log().toStdString();

    Fault({{"kind", "huge"}, {"size", 1 << 20}});
    CGeocoder yandex = Make(GEOCODE_YANDEX);
    EXPECT_EQ(Address(yandex), m_map.m_strText);
    EXPECT_TRUE(Log().contains(QStringLiteral("GeocodeOnYandex: ")));
}

TEST_F(GeocoderTest, FailuresAndMissingConfigurationFallBackToTheMap)
{
    Fault({{"kind", "http"}, {"status", 503}});
    CGeocoder geocoder = Make(GEOCODE_OSM);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    EXPECT_TRUE(Log().contains(QStringLiteral("GeoCodeOnInet: Cannop open URL http://%1/reverse?").arg(s_fake->Server())));
    EXPECT_TRUE(Log().contains(QStringLiteral("&addressdetails=1: HTTP 503\r\n"))) << Log().toStdString();

    // No session: no request at all.
    m_bHaveSession = false;
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
    m_bHaveSession = true;
    // No address for the service: the same.
    m_config.strYandexServer.clear();
    CGeocoder unconfigured = Make(GEOCODE_YANDEX);
    EXPECT_EQ(Address(unconfigured), m_map.m_strText);
    EXPECT_EQ(Requests().size(), 1u);

    // A set stop flag ends the request at once.
    std::atomic<bool> stop{true};
    SetOsm(Parts({{"road", "Никогда"}}));
    geocoder.SetStopFlag(&stop);
    EXPECT_EQ(Address(geocoder), m_map.m_strText);
}

// ---------------------------------------------------------------------------------------------
// Answers parsed on their own

std::unique_ptr<CXmlNode> ParseText(const QByteArray& text)
{
    CQelMemFile file(text);
    return ParseXmlFile(file, true);
}

TEST(OsmAddressTest, RanksAndOrder)
{
    struct Case
    {
        const char* xml;
        const char* expected;
    };
    const Case cases[] = {
        {"<reversegeocode><addressparts><road>R</road><house_number>5</house_number></addressparts>"
         "</reversegeocode>",
         "R, 5"},
        {"<reversegeocode><addressparts><city>C</city><road>R</road></addressparts></reversegeocode>", "R"},
        {"<reversegeocode><addressparts><road>R1</road><state>S</state><road>R2</road></addressparts>"
         "</reversegeocode>",
         "S, R1, R2"},
        {"<reversegeocode><result>Full</result></reversegeocode>", "Full"},
        {"<reversegeocode><result>Full</result><addressparts></addressparts></reversegeocode>", ""},
        {"<reversegeocode></reversegeocode>", ""},
        {"<a><b><addressparts><town>T</town><county>K</county></addressparts></b></a>", "K, T"},
    };
    for (const Case& c : cases) {
        const auto pRoot = ParseText(c.xml);
        ASSERT_TRUE(pRoot) << c.xml;
        EXPECT_EQ(ParseOsmAddress(*pRoot), QString::fromUtf8(c.expected)) << c.xml;
    }
    CXmlNode node;
    for (const auto& [name, rank] : std::vector<std::pair<QString, int>>{
             {"house_number", 5}, {"road", 4}, {"town", 3}, {"county", 2}, {"state", 1}, {"Road", 0}, {"city", 0}}) {
        node.m_strName = name;
        EXPECT_EQ(GetOsmPartRank(node), rank) << name.toStdString();
    }
}

}  // namespace

namespace {

// A listener on a free loopback port standing in for a service's HTTPS port: it takes one
// connection and answers the first bytes the client sent (a TLS greeting starts with 0x16).
class TlsPortProbe
{
public:
    TlsPortProbe()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_nPort = ntohs(a.sin_port);
        m_first = std::async(std::launch::async, [fd = m_fd] {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1)
                return QByteArray();
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return QByteArray();
            char buf[16] = {};
            pollfd q{c, POLLIN, 0};
            const ssize_t n = ::poll(&q, 1, 20000) == 1 ? ::read(c, buf, sizeof buf) : -1;
            ::close(c);
            return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
        });
    }
    ~TlsPortProbe()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_first.valid())
            m_first.wait();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Port() const { return m_nPort; }
    QByteArray First() { return m_first.get(); }

private:
    int m_fd = -1;
    int m_nPort = 0;
    std::future<QByteArray> m_first;
};

} // namespace

// Public geocoders move their plain HTTP address to HTTPS: the move is followed on the same
// host. A move to another host or to plain HTTP is refused, and the log names its status.
TEST_F(GeocoderTest, RedirectsAreFollowedToHttpsOnTheSameHostOnly)
{
    {
        TlsPortProbe probe;
        ASSERT_NE(probe.Port(), 0);
        Fault({{"kind", "redirect"}, {"location", QStringLiteral("https://127.0.0.1:%1/reverse?moved=1").arg(probe.Port()).toStdString()}});
        CGeocoder geocoder = Make(GEOCODE_OSM);
        EXPECT_EQ(Address(geocoder), m_map.m_strText);  // the stand-in speaks no TLS
        const QByteArray first = probe.First();
        ASSERT_FALSE(first.isEmpty()) << "the redirect was not followed";
        EXPECT_EQ(uint8_t(first[0]), 0x16) << "no TLS greeting: " << first.toHex().toStdString();
        EXPECT_FALSE(Log().contains(QStringLiteral(": HTTP 301"))) << Log().toStdString();
    }
    const struct
    {
        const char* what;
        QString location;
        int status;
    } refused[] = {
        {"another host", QStringLiteral("https://127.0.0.2:%1/reverse").arg(s_fake->HttpPort()), 301},
        {"plain HTTP", QStringLiteral("http://%1/reverse?again=1").arg(s_fake->Server()), 302},
        {"credentials", QStringLiteral("https://user:pw@127.0.0.1:%1/reverse").arg(s_fake->HttpPort()), 308},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.what);
        s_fake->Control({{"op", "reset"}});
        QFile::remove(g_strLogFile);
        Fault({{"kind", "redirect"}, {"status", c.status}, {"location", c.location.toStdString()}});
        CGeocoder geocoder = Make(GEOCODE_OSM);
        EXPECT_EQ(Address(geocoder), m_map.m_strText);
        EXPECT_TRUE(Log().contains(QStringLiteral("&addressdetails=1: HTTP %1\r\n").arg(c.status))) << Log().toStdString();
        EXPECT_EQ(Requests().size(), 1u);
    }
}

// The redirects a transfer may follow, by their addresses.
TEST(RedirectRuleTest, OnlyHttpsOnTheSameHost)
{
    const struct
    {
        const char* from;
        const char* to;
        bool ok;
    } cases[] = {
        {"http://nominatim.example/reverse?x=1", "https://nominatim.example/reverse?x=1", true},
        {"http://Nominatim.Example:8080/reverse", "https://nominatim.example:8443/reverse", true},
        {"https://a.example/x", "https://a.example/y", true},
        {"http://a.example/x", "http://a.example/y", false},
        {"http://a.example/x", "https://b.example/x", false},
        {"http://a.example/x", "https://a.example.evil/x", false},
        {"http://a.example/x", "https://u:p@a.example/x", false},
        {"http://a.example/x", "ftp://a.example/x", false},
        {"http://a.example/x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSecureRedirectOnSameHost(QString::fromLatin1(c.from), QString::fromLatin1(c.to)), c.ok) << c.from << " -> " << c.to;
}
