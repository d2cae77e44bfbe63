/*
 * Checks that a CAppSettings record comes back from the profile as it should, and that what it
 * writes there has the expected form. The parsing tests put text under a key with Store, load a
 * fresh instance with Serialize(false) and compare its members; the saving tests call
 * Serialize(true) and read the result through Stored or a second instance. A load has to come
 * before a save, because an instance that has not loaded refuses to save. The two
 * AppSettingsQueries tests at the end use no fixture and no stored profile.
 */
#include "SettingsSample.h"
#include "SettingsTestSupport.h"

#include "shell/AppProfile.h"
#include "shell/AppSettings.h"
#include "shell/OrvoView.h"
#include "shell/ServerAddresses.h"

#include "map/DetailLevel.h"
#include "map/VectorMap.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace {

QString Joined(const QStringList& lines)
{
    return lines.join(u'\n');
}

}  // namespace

// Tests that write IniPath() directly reach the loader only while it names the same file as the
// program's own function.
TEST_F(SettingsTest, ProfileLivesInTheUsersConfigFolder)
{
    EXPECT_EQ(GetAppProfileFileName(), IniPath());
}

TEST_F(SettingsTest, NothingStoredGivesEveryDefault)
{
    CAppSettings s;
    ASSERT_TRUE(s.Serialize(false));

    EXPECT_EQ(s.m_bFirstLogin, 1);
    EXPECT_EQ(s.m_values.bWebLogin, 1);
    EXPECT_FALSE(s.m_values.connection.bUseProxy);
    EXPECT_EQ(s.m_values.connection.nProxyPort, 80);
    EXPECT_EQ(s.m_nPaneHeight, 250);
    EXPECT_EQ(s.m_nReserved, 200);
    EXPECT_EQ(s.m_values.dSpeedLimit, 100.0);
    EXPECT_EQ(s.m_values.map.dThinning, 30.0);
    EXPECT_EQ(s.m_nTheme, 3);
    EXPECT_EQ(s.m_values.map.bInvertWheel, 1);
    EXPECT_EQ(s.m_values.map.bOwnOsmServer, 1);
    EXPECT_EQ(s.m_values.map.bOsmTab, 0);
    EXPECT_EQ(s.m_values.map.bYandexTab, 0);
    EXPECT_EQ(s.m_values.print.bPrintGray, 0);
    EXPECT_EQ(s.m_bGrayMap, 0);
    EXPECT_FALSE(s.m_values.sharing.bSharedAccount);
    EXPECT_FALSE(s.m_values.sharing.bAuthUser);
    EXPECT_EQ(s.m_values.map.nGeocodeMode, GEOCODE_MAP);
    EXPECT_EQ(s.m_values.photo.bSmallPhotos, 0);
    EXPECT_EQ(s.GetPhotoSize(), QSize(640, 480));
    EXPECT_EQ(s.m_rcLastView, (CMapRect{0, 0, 0, 0}));
    EXPECT_TRUE(s.m_values.connection.strProxyAddress.isEmpty());
    EXPECT_TRUE(s.m_values.connection.strProxyUser.isEmpty() && s.m_values.connection.strProxyPassword.isEmpty());
    EXPECT_TRUE(s.m_values.sharing.strOrgAccount.isEmpty() && s.m_values.sharing.strUserLogin.isEmpty());
    EXPECT_GE(s.m_nOsIndex, 7);

    // Written back at once in the seven-value form; nothing else is stored by a load.
    EXPECT_EQ(Stored(QStringLiteral("Orvo/Options")).toString(), QStringLiteral("1,0,1,1,250,100,0"));
    EXPECT_FALSE(Stored(QStringLiteral("Orvo/Proxy")).isValid());
    EXPECT_FALSE(QFile::exists(KeyPath()));
}

// One "Options" text with what the members must hold after it is loaded. The expected numbers
// stand in the order of the stored list, except that its fourth value has no field here: in
// "1,0,0,1,300,90,..." the 300 is paneHeight, and the 1 before it appears only in the stored text.
struct OptionsCase
{
    const char* stored;
    int firstLogin, smallPhotos, webLogin, paneHeight, speedLimit, printGray, grayMap, osmTab, invertWheel,
        geocode, ownOsm, yandexTab;
    // Null means that the load leaves the stored text as it was, so the row is compared with
    // stored itself.
    const char* storedAfterLoad;  // the "Options" text after loading
};

TEST_F(SettingsTest, OptionsAreParsedAndCorrected)
{
    // In these rows a list whose fourth value is 1 stays as stored, while one that has 0 there or
    // stops earlier is rewritten. For "0,1,0,0,180,60,1" the members end with pane height 180 and
    // speed 60, yet the rewritten text says 250 and 100, the values held when it was made. The
    // second and third values become switches, so 5 and 7 load as 1, but a first value of 5 stays
    // 5. In the eleventh place 3 and -4 load as 0.
    const OptionsCase cases[] = {
        // Out-of-range switches; no version, so rewritten with the values held before.
        {"0,5,7", 0, 1, 1, 250, 100, 0, 0, 0, 1, 0, 1, 0, "0,1,1,1,250,100,0"},
        // Geocoding mode 3 is never kept; other values are taken unchanged.
        {"1,0,0,1,300,90,1,1,1,0,3,0,1", 1, 0, 0, 300, 90, 1, 1, 1, 0, 0, 0, 1, nullptr},
        {"1,0,0,1,300,90,1,1,1,0,2,0,1", 1, 0, 0, 300, 90, 1, 1, 1, 0, 2, 0, 1, nullptr},
        {"1,1,1,1,250,100,0,0,0,1,1,1,0", 1, 1, 1, 250, 100, 0, 0, 0, 1, 1, 1, 0, nullptr},
        {"1,0,1,1,250,100,0,0,0,1,-4,1,0", 1, 0, 1, 250, 100, 0, 0, 0, 1, 0, 1, 0, nullptr},
        {"5,0,1,1,250,100,0,0,0,1,0,1,0", 5, 0, 1, 250, 100, 0, 0, 0, 1, 0, 1, 0, nullptr},
        // Empty fields are skipped: 1, two commas, 0 is the two values 1 and 0.
        {"1,,0", 1, 0, 1, 250, 100, 0, 0, 0, 1, 0, 1, 0, "1,0,1,1,250,100,0"},
        // A value of the old format: HTTP login forced; the rewrite uses what the members held
        // before the rest of the list was applied.
        {"0,1,0,0,180,60,1", 0, 1, 1, 180, 60, 1, 0, 0, 1, 0, 1, 0, "0,1,1,1,250,100,0"},
    };
    int n = 0;
    for (const OptionsCase& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Store(QStringLiteral("Orvo/Options"), QString::fromLatin1(c.stored));
        // A fresh instance per row supplies the defaults for the values a short list leaves out;
        // with one shared instance such a row would keep what the row before it had loaded.
        CAppSettings s;
        s.Serialize(false);
        EXPECT_EQ(s.m_bFirstLogin, c.firstLogin);
        EXPECT_EQ(s.m_values.photo.bSmallPhotos, c.smallPhotos);
        EXPECT_EQ(s.m_values.bWebLogin, c.webLogin);
        EXPECT_EQ(s.m_nPaneHeight, c.paneHeight);
        EXPECT_EQ(s.m_values.dSpeedLimit, double(c.speedLimit));
        EXPECT_EQ(s.m_values.print.bPrintGray, c.printGray);
        EXPECT_EQ(s.m_bGrayMap, c.grayMap);
        EXPECT_EQ(s.m_values.map.bOsmTab, c.osmTab);
        EXPECT_EQ(s.m_values.map.bInvertWheel, c.invertWheel);
        EXPECT_EQ(s.m_values.map.nGeocodeMode, c.geocode);
        EXPECT_EQ(s.m_values.map.bOwnOsmServer, c.ownOsm);
        EXPECT_EQ(s.m_values.map.bYandexTab, c.yandexTab);
        EXPECT_EQ(Stored(QStringLiteral("Orvo/Options")).toString(),
                  QString::fromLatin1(c.storedAfterLoad ? c.storedAfterLoad : c.stored));
        ++n;
    }
    EXPECT_EQ(n, 8);
}

TEST_F(SettingsTest, LastViewParsingRule)
{
    // Worked through: ",,5,-6" starts with a single 0 for its leading commas, then come 5 and -6,
    // and the missing fourth value is 0. A run of commas further on separates just once, so
    // "1,,,,2" gives 1 and 2 side by side. The "x" still takes a place, as 0. A number beyond 32
    // bits stops at the limit: 99999999999 loads as INT_MAX.
    const struct
    {
        const char* stored;
        CMapRect expected;
    } cases[] = {
        {"10,20", {10, 20, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"-5,+6,7,8,9", {-5, 6, 7, 8}},  // text after the fourth value is ignored
        {",,5,-6", {0, 5, -6, 0}},       // a leading comma stands for one value 0
        {" 7 ,x, 8", {7, 0, 8, 0}},      // white space before a number; no digits is 0
        {"1,,,,2", {1, 2, 0, 0}},
        {"99999999999,1", {INT_MAX, 1, 0, 0}},
        // Kept as stored, whatever the sums of its values: the view checks it.
        {"0,2147483647,80000,80000", {0, INT_MAX, 80000, 80000}},
        {"-2147483648,-2147483648,-2147483648,2147483647", {INT_MIN, INT_MIN, INT_MIN, INT_MAX}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Store(QStringLiteral("Orvo/LastView"), QString::fromLatin1(c.stored));
        CAppSettings s;
        s.Serialize(false);
        EXPECT_EQ(s.m_rcLastView, c.expected);
    }
}

// The first view of the map from the settings file: a stored view out of range (its sums past
// the 32-bit range, a negative side, or beside the map) falls back to the whole map.
TEST_F(SettingsTest, AnOutOfRangeLastViewFallsBackToTheWholeMap)
{
    CVectorMap map;
    map.m_levels.push_back(std::make_unique<CDetailLevel>());
    // The last two numbers are sides, not corners: the right edge lies at -1000 + 1048576 =
    // 1047576.
    map.m_rcMap = CMapRect{-1000, 2000, 1 << 20, 1 << 19};
    const CMapRect whole = map.m_rcMap;
    // The sums decide. 2147483000 + 80000 passes 2147483647, so that row falls back. A view from
    // -90000 with width 88000 ends at -2000, left of the map's edge at -1000, while width 89000
    // ends exactly on that edge and is kept. Sides of 0 are accepted, as in "10,2020", but an
    // empty text, which loads as four zeros, gives the default view and not the whole map.
    const struct
    {
        const char* stored;
        CMapRect expected;
    } cases[] = {
        {"0,2147483647,80000,80000", whole},
        {"2147483000,0,80000,80000", whole},
        {"-2147483648,-2147483648,-2147483648,2147483647", whole},
        {"100,200,-5,4000", whole},
        {"100,200,3000,-1", whole},
        {"5000000,5000000,1000,1000", whole},
        {"-90000,2000,88000,1000", whole},
        {"100,2200,3000,4000", {100, 2200, 3000, 4000}},
        {"-90000,2000,89000,1000", {-90000, 2000, 89000, 1000}},  // its right edge on the map's left
        {"10,2020", {10, 2020, 0, 0}},
        {"", COrvoView::c_rcDefaultView},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Store(QStringLiteral("Orvo/LastView"), QString::fromLatin1(c.stored));
        CAppSettings s;
        s.Serialize(false);
        EXPECT_EQ(COrvoView::FirstView(s.m_rcLastView, &map), c.expected);
    }
    // Without a map the default view stands in for the whole map.
    EXPECT_EQ(COrvoView::FirstView(CMapRect{0, INT_MAX, 80000, 80000}, nullptr), COrvoView::c_rcDefaultView);
    // With no map there is nothing to lie beside, so the rectangle refused above for starting past
    // 1047576 is kept; the limit of the 32-bit range still holds, as the line before shows.
    EXPECT_EQ(COrvoView::FirstView(CMapRect{5000000, 5000000, 1000, 1000}, nullptr), (CMapRect{5000000, 5000000, 1000, 1000}));
}

// The hand-written whole numbers of section "Orvo" are taken only within their ranges; anything
// else leaves the default.
TEST_F(SettingsTest, HandWrittenNumbersAreTakenOnlyWithinTheirRanges)
{
    // The rows sit on both sides of each limit: 100 and 3600000 are taken, 99 and 3600001 are not;
    // 1 and 65536 are taken, 0 and 65537 are not. The default of EnginePollMs is 0, itself outside
    // the range, so it cannot be confused with an accepted value.
    const struct
    {
        const char* key;
        const char* stored;
        int32_t expected;
        int32_t CAppSettings::*member;
    } cases[] = {
        {"EnginePollMs", "300", 300, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "100", 100, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "3600000", 3600000, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "99", 0, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "3600001", 0, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "-300", 0, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "0", 0, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "3x", 0, &CAppSettings::m_nEnginePollMs},
        {"EnginePollMs", "", 0, &CAppSettings::m_nEnginePollMs},
        {"MaxUpdateMB", "1", 1, &CAppSettings::m_nMaxUpdateMB},
        {"MaxUpdateMB", "65536", 65536, &CAppSettings::m_nMaxUpdateMB},
        {"MaxUpdateMB", "0", CAppSettings::c_nDefaultMaxUpdateMB, &CAppSettings::m_nMaxUpdateMB},
        {"MaxUpdateMB", "65537", CAppSettings::c_nDefaultMaxUpdateMB, &CAppSettings::m_nMaxUpdateMB},
        {"MaxUpdateMB", "", CAppSettings::c_nDefaultMaxUpdateMB, &CAppSettings::m_nMaxUpdateMB},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        Store(QStringLiteral("Orvo/") + QString::fromLatin1(c.key), QString::fromLatin1(c.stored));
        CAppSettings s;
        s.Serialize(false);
        EXPECT_EQ(s.*c.member, c.expected);
        // Empties the key again, so that a row leaves nothing behind for the loads of the
        // following rows.
        Store(QStringLiteral("Orvo/") + QString::fromLatin1(c.key), QString());
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("Settings: EnginePollMs 3600001 is not 100 to 3600000; the default is used")));
    // A save leaves the hand-written value alone.
    Store(QStringLiteral("Orvo/EnginePollMs"), QStringLiteral("300"));
    CAppSettings a;
    a.Serialize(false);
    ASSERT_TRUE(a.Serialize(true));
    // A second instance is needed: the first would still hold 300 in memory even if its save had
    // dropped the key.
    CAppSettings b;
    b.Serialize(false);
    EXPECT_EQ(b.m_nEnginePollMs, 300);
}

TEST_F(SettingsTest, HandWrittenIniReadsLikeTheProgramsOwn)
{
    // Unquoted comma lists, as a person or another tool writes them.
    QDir().mkpath(ConfigDir());
    WriteFileBytes(IniPath(), "[Orvo]\nLastView=10,20\nOptions=0,1,0,1,300,90,1,1,1,0,1,0,1\n"
                              "GisServer=gis.example:8080\n");
    CAppSettings s;
    s.Serialize(false);
    EXPECT_EQ(s.m_rcLastView, (CMapRect{10, 20, 0, 0}));
    EXPECT_EQ(s.m_nPaneHeight, 300);
    EXPECT_EQ(s.m_values.map.nGeocodeMode, GEOCODE_OSM);
    EXPECT_EQ(s.m_values.map.bYandexTab, 1);
    EXPECT_EQ(s.m_values.connection.strGisServer, QStringLiteral("gis.example:8080"));
    EXPECT_EQ(s.m_values.strVerServer, QString::fromUtf8(ORVO_DEFAULT_VER_SERVER));
}

TEST_F(SettingsTest, SaveAndLoadKeepEveryValue)
{
    CAppSettings a;
    a.Serialize(false);
    FillSample(a);
    ASSERT_TRUE(a.Serialize(true));

    EXPECT_EQ(Stored(QStringLiteral("Orvo/LastView")).toString(), QStringLiteral("-1200,3400,5600,7800"));
    // A save writes all thirteen values, where the rewrite made by a load writes seven.
    EXPECT_EQ(Stored(QStringLiteral("Orvo/Options")).toString(), QStringLiteral("0,1,0,1,321,90,1,1,1,0,2,0,1"));
    EXPECT_EQ(Stored(QStringLiteral("Orvo/GisServer")).toString(), QStringLiteral("gis.test:8081"));
    EXPECT_EQ(Stored(QStringLiteral("Orvo/VerServer")).toString(), QStringLiteral("ver.test"));

    CAppSettings b;
    b.Serialize(false);
    // The comparison covers what DescribeSettings lists, so a new setting must be added there, and
    // given a value other than its default in FillSample, before this test can notice its loss.
    EXPECT_EQ(Joined(DescribeSettings(b)), Joined(DescribeSettings(a)));
    EXPECT_TRUE(b.IsLoaded());
}

// The layers above the shell change the record only through its value: what they may change is
// taken back whole, the servers and the login check that only the profile sets are kept.
TEST_F(SettingsTest, SetValuesTakesTheChangeableValuesAndKeepsTheReadOnlyOnes)
{
    CAppSettings s;
    s.Serialize(false);
    const CSettingsValues before = s.GetValues();

    CSettingsValues v = before;
    v.connection.strGisServer = QStringLiteral("gis.changed:81");
    v.photo.bSmallPhotos = 1;
    v.print.bPrintGray = 1;
    v.sharing.strUserLogin = QStringLiteral("dispatcher");
    v.map.dThinning = 12.5;
    v.dSpeedLimit = 55;
    v.strVerServer = QStringLiteral("ver.changed");
    v.strPhotoServer = QStringLiteral("photo.changed");
    v.strRoutingServer = QStringLiteral("route.changed");
    v.bWebLogin = !before.bWebLogin;
    s.SetValues(v);

    // Starts from the changed copy and puts back the three values SetValues must ignore: the photo
    // and routing servers and bWebLogin. strVerServer is not among them, so "ver.changed" is
    // expected to stay.
    CSettingsValues expected = v;
    expected.strPhotoServer = before.strPhotoServer;
    expected.strRoutingServer = before.strRoutingServer;
    expected.bWebLogin = before.bWebLogin;
    EXPECT_TRUE(s.GetValues() == expected);
    EXPECT_EQ(s.GetPhotoServer(), before.strPhotoServer);
    EXPECT_EQ(s.GetRoutingServer(), before.strRoutingServer);
    EXPECT_EQ(s.GetPhotoSize(), QSize(320, 240));
}

TEST_F(SettingsTest, SpeedLimitIsStoredTruncated)
{
    CAppSettings a;
    a.Serialize(false);
    // The options list holds whole numbers and the fraction is cut, not rounded: 87.9 comes back
    // as 87, where rounding would give 88.
    a.m_values.dSpeedLimit = 87.9;
    a.Serialize(true);
    CAppSettings b;
    b.Serialize(false);
    EXPECT_EQ(b.m_values.dSpeedLimit, 87.0);
}

TEST_F(SettingsTest, SaveIsRefusedUnlessLoaded)
{
    Store(QStringLiteral("Orvo/Options"), QStringLiteral("0,1,0,1,321,90,1,1,1,0,2,0,1"));
    CAppSettings s;  // a second instance that never read the user's settings
    // Saving now would put this instance's defaults over the stored options. The refusal must come
    // before anything is written, which is why the Proxy key is checked for absence as well.
    EXPECT_FALSE(s.Serialize(true));
    EXPECT_EQ(Stored(QStringLiteral("Orvo/Options")).toString(), QStringLiteral("0,1,0,1,321,90,1,1,1,0,2,0,1"));
    EXPECT_FALSE(Stored(QStringLiteral("Orvo/Proxy")).isValid());
    EXPECT_TRUE(LogText().contains(QStringLiteral("Settings not saved")));
}

TEST_F(SettingsTest, EnvironmentOverridesServerAddressesForTheRunOnly)
{
    Store(QStringLiteral("Orvo/GisServer"), QStringLiteral("stored.example:81"));
    Store(QStringLiteral("Servers/PhotoServer"), QStringLiteral("photo.stored"));
    {
        ScopedEnv gis("ORVO_GIS_SERVER", "127.0.0.1:5000");
        ScopedEnv tile("ORVO_TILE_SERVER", "127.0.0.1:5001");
        CAppSettings s;
        EXPECT_EQ(s.m_values.connection.strGisServer, QStringLiteral("127.0.0.1:5000"));  // before any load too
        s.Serialize(false);
        EXPECT_EQ(s.m_values.connection.strGisServer, QStringLiteral("127.0.0.1:5000"));
        EXPECT_EQ(s.GetTileServer(), QStringLiteral("127.0.0.1:5001"));
        EXPECT_EQ(s.GetPhotoServer(), QStringLiteral("photo.stored"));
        ASSERT_TRUE(s.Serialize(true));
        // The save must not let the override leak into the profile: the address in use came from
        // the environment, yet the stored one stays.
        EXPECT_EQ(Stored(QStringLiteral("Orvo/GisServer")).toString(), QStringLiteral("stored.example:81"));

        // An address the user changes during the run is stored.
        s.m_values.connection.strGisServer = QStringLiteral("new.example");
        ASSERT_TRUE(s.Serialize(true));
        EXPECT_EQ(Stored(QStringLiteral("Orvo/GisServer")).toString(), QStringLiteral("new.example"));
    }
    CAppSettings s;
    s.Serialize(false);
    EXPECT_EQ(s.m_values.connection.strGisServer, QStringLiteral("new.example"));
    EXPECT_EQ(s.GetTileServer(), QString::fromUtf8(ORVO_DEFAULT_TILE_SERVER));
}

TEST_F(SettingsTest, ClearingAStoredAddressIsStored)
{
    Store(QStringLiteral("Orvo/VerServer"), QStringLiteral("ver.example"));
    CAppSettings s;
    s.Serialize(false);
    s.m_values.strVerServer.clear();
    ASSERT_TRUE(s.Serialize(true));
    EXPECT_EQ(Stored(QStringLiteral("Orvo/VerServer")).toString(), QString());
}

TEST(AppSettingsQueries, PaneThemeAndPhotoSize)
{
    // Pairs of m_nTheme and the pane theme it must give. The mapping is not a plain offset: 4
    // gives 6, 5 gives 10 and 7 gives 9, while 0 and 1 share 1. The rows 6, 8 and -1 give 0.
    const int themes[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 6}, {5, 10}, {6, 0}, {7, 9}, {8, 0}, {-1, 0}};
    CAppSettings s;
    for (const auto& t : themes)
    {
        s.m_nTheme = t[0];
        EXPECT_EQ(s.GetPaneTheme(), t[1]) << "theme " << t[0];
    }
    s.m_values.photo.bSmallPhotos = 1;
    EXPECT_EQ(s.GetPhotoSize(), QSize(320, 240));
    s.m_values.photo.bSmallPhotos = 0;
    EXPECT_EQ(s.GetPhotoSize(), QSize(640, 480));
}

TEST(AppSettingsQueries, ScreenAndFontsNeedAGuiApplication)
{
    CAppSettings s;
    CNonClientMetrics ncm;
    // These checks must run before the application object below exists; a QGuiApplication left
    // alive by another test in the same process would defeat them.
    EXPECT_FALSE(s.GetNonClientMetrics(ncm));
    s.InitLogPixels();
    EXPECT_EQ(s.m_nLogPixelsX, 0);

    // Set before the constructor, since Qt chooses its platform plugin there; offscreen needs no
    // display.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_shell";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    s.InitLogPixels();
    EXPECT_GT(s.m_nLogPixelsX, 0);
    EXPECT_GT(s.m_nLogPixelsY, 0);
    ASSERT_TRUE(s.GetNonClientMetrics(ncm));
    EXPECT_EQ(ncm.cbSize, 344u);
    EXPECT_FALSE(ncm.lfMessageFont.family().isEmpty());
}
