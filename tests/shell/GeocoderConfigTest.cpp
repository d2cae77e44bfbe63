// The reverse geocoders' configuration as the shell builds it from the settings.

#include "shell/AppSettings.h"
#include "shell/GeocoderConfig.h"
#include "shell/ServerAddresses.h"
#include "support/TestSupport.h"

#include <QSettings>

namespace {

class GeocoderConfigTest : public TempDirTest
{
};

TEST_F(GeocoderConfigTest, ModeAndAddressesFromTheSettings)
{
    {
        QSettings stored(QSettings::IniFormat, QSettings::UserScope, "QEL", "Orvo");
        stored.setValue(QStringLiteral("Servers/OsmGeocoder"), QStringLiteral("osm.stored:8080"));
        stored.setValue(QStringLiteral("Servers/OsmGeocoderEmail"), QStringLiteral("ops@example.org"));
    }
    const QByteArray old = qgetenv("ORVO_YANDEX_GEOCODER");
    qputenv("ORVO_YANDEX_GEOCODER", "127.0.0.1:5002");
    CAppSettings s;
    s.Serialize(false);
    if (old.isNull())
        qunsetenv("ORVO_YANDEX_GEOCODER");
    else
        qputenv("ORVO_YANDEX_GEOCODER", old);

    s.m_values.map.nGeocodeMode = GEOCODE_YANDEX;
    CGeocoderConfig c = MakeGeocoderConfig(s);
    EXPECT_EQ(c.nMode, GEOCODE_YANDEX);
    EXPECT_EQ(c.strOsmServer, QStringLiteral("osm.stored:8080"));
    EXPECT_EQ(c.strYandexServer, QStringLiteral("127.0.0.1:5002"));
    EXPECT_EQ(c.strOsmEmail, QStringLiteral("ops@example.org"));
    EXPECT_EQ(c.strDumpFile, QStringLiteral("GeoCode.txt"));
    EXPECT_GT(c.nConnectTimeoutMs, 0);
    EXPECT_GT(c.nTotalTimeoutMs, 0);

    for (int stored : {int(GEOCODE_MAP_INET), -1, 99}) {
        s.m_values.map.nGeocodeMode = stored;
        EXPECT_EQ(MakeGeocoderConfig(s).nMode, GEOCODE_MAP) << stored;
    }
}

TEST_F(GeocoderConfigTest, NothingConfiguredByDefault)
{
    CAppSettings s;
    const CGeocoderConfig c = MakeGeocoderConfig(s);
    EXPECT_EQ(c.nMode, GEOCODE_MAP);
    EXPECT_EQ(c.strOsmServer, QString::fromUtf8(ORVO_DEFAULT_OSM_GEOCODER));
    EXPECT_EQ(c.strYandexServer, QString::fromUtf8(ORVO_DEFAULT_YANDEX_GEOCODER));
}

}  // namespace
