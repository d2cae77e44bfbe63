// The demo workspace as the program reads it: settings, map, names dictionary, georeference,
// tracking database and the vehicles' history.

#include "support/TestSupport.h"

#include "core/Cp1251.h"
#include "core/GeoMapping.h"
#include "core/Rc5Crypter.h"
#include "history/FuelBreak.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/MapEpoch.h"
#include "history/TrajSegment.h"
#include "map/DetailLevel.h"
#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"
#include "map/VisObject.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/VisDynamicObject.h"
#include "shell/MapController.h"
#include "shell/ServiceKeys.h"
#include "shell/WorkspaceMap.h"
#include "alarms/GpsAlarmSet.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRouteSet.h"
#include "tools/DemoWorkspace.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <set>

namespace {

// 2025-12-06 12:00 UTC, a Saturday: the history covers weekend and weekdays.
constexpr int64_t c_nNow = 1765022400;

// The demo workspace is written once for the whole suite, and the tests read it back through the
// program's own classes. The statics hold what they share: the folder, the parameters and the
// outcome of the write. A test that needs other parameters or a foreign folder works under Path()
// instead, so that the shared workspace keeps matching s_params.
class DemoWorkspaceTest : public TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that TearDownTestSuite decides when the folder goes, not the
        // destruction of statics at exit.
        s_pDir = new QTemporaryDir();
        s_params = DemoWorkspaceParams::Small();
        s_params.now = c_nNow;
        // The clock stands at the same instant as s_params.now while the workspace is written. The
        // value fits a signed 32-bit time: 1765022400 is below 2147483647.
        ScopedClock clock{int32_t(c_nNow)};
        QString error;
        // The outcome is stored, not asserted here; SetUp checks it, so each test reports the
        // writer's own error text.
        s_bWritten = WriteDemoWorkspace(s_pDir->path(), s_params, &error);
        s_error = error;
    }
    static void TearDownTestSuite()
    {
        // Deleting a QTemporaryDir also removes the folder from disk, so no test may hold a path
        // into it past this point.
        delete s_pDir;
        s_pDir = nullptr;
    }
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to read
        // a half-written workspace.
        ASSERT_TRUE(s_bWritten) << qPrintable(s_error);
        m_clock.Set(int32_t(c_nNow));
        // The cipher keys are global to the process and several tests replace them. The set found
        // here is put back in TearDown, so the order of the tests does not matter.
        m_oldKeys = GetCipherKeys();
    }
    void TearDown() override
    {
        SetCipherKeys(m_oldKeys);
        TempDirTest::TearDown();
    }

    // Resolves a name inside the shared workspace, not inside the single test's own folder.
    static QString Ws(const QString& name) { return s_pDir->filePath(name); }

    // The keys as the program loads them from the workspace's settings.
    static CServiceKeys LoadKeys()
    {
        // The ini file is opened by its path, so the settings of the user who runs the tests are
        // neither read nor changed.
        QSettings s(Ws(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
        CServiceKeys keys;
        keys.Load(s);
        return keys;
    }

    // Only for files whose top level is an array. Text that does not parse, or holds an object,
    // yields an empty array, and a loop over that checks nothing; callers therefore need a check
    // on the size or on what they counted. service.json holds an object and is read separately.
    static QJsonArray ReadJson(const QString& name)
    {
        return QJsonDocument::fromJson(ReadFileBytes(Ws(QStringLiteral("demo/") + name))).array();
    }

    static inline QTemporaryDir* s_pDir = nullptr;
    static inline DemoWorkspaceParams s_params;
    static inline bool s_bWritten = false;
    static inline QString s_error;
    CCipherKeys m_oldKeys;
    // googletest builds a new fixture object for each test, so every test starts at c_nNow again.
    ScopedClock m_clock{int32_t(c_nNow)};
};

TEST_F(DemoWorkspaceTest, SettingsCarryTheKeysAndTheServerKey)
{
    const CServiceKeys keys = LoadKeys();
    // The name of the key is streamed because the loop would otherwise not tell which one is
    // empty.
    for (EServiceKey k : {EServiceKey::MapKey, EServiceKey::PhotoKey, EServiceKey::Whitening, EServiceKey::FileRollingKey,
                          EServiceKey::StringRollingKey, EServiceKey::SigningKey, EServiceKey::SoapNamespace})
        EXPECT_FALSE(keys.IsEmpty(k)) << CServiceKeys::GetName(k);
    const CCipherKeys expected = DemoCipherKeys();
    // Goes through the conversion the other tests use to open the map and the tracking database,
    // so a mismatch here explains failures there.
    const CCipherKeys loaded = keys.GetCipherKeys();
    EXPECT_EQ(loaded.defaultKey, expected.defaultKey);
    EXPECT_EQ(loaded.nWhitening0, expected.nWhitening0);
    EXPECT_EQ(loaded.nWhitening1, expected.nWhitening1);
    EXPECT_EQ(keys.m_baSigningKey, DemoSigningKey());

    QSettings s(Ws(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QLatin1String(c_szDemoServerKey)));
    const QJsonDocument service =
        QJsonDocument::fromJson(ReadFileBytes(Ws(QStringLiteral("demo/service.json"))));
    // The service file keeps the key as hexadecimal text. toHex() gives lower-case digits, so the
    // same key in upper case would not match.
    EXPECT_EQ(service.object().value(QStringLiteral("sign_key")).toString().toLatin1(), DemoSigningKey().toHex());
}

// The trackers' passwords, the signing key and the settings are the owner's only, as the
// program keeps its own; the street list is no secret.
TEST_F(DemoWorkspaceTest, SecretsAreOwnerOnly)
{
    const struct
    {
        const char* name;
        QFileDevice::Permissions mode;
    } cases[] = {
        {"demo", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner},
        {"demo/vehicles.json", QFileDevice::ReadOwner | QFileDevice::WriteOwner},
        {"demo/service.json", QFileDevice::ReadOwner | QFileDevice::WriteOwner},
        {"config", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner},
        {"config/QEL", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner},
        {"config/QEL/Orvo.ini", QFileDevice::ReadOwner | QFileDevice::WriteOwner},
    };
    // All six bits that give access to the group or to others; none of them may be set on any of
    // the entries.
    constexpr QFileDevice::Permissions c_others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const auto& c : cases)
    {
        // Names the entry in every failure of this pass, including the ASSERT that stops the test.
        SCOPED_TRACE(c.name);
        const QFileInfo fi(Ws(QString::fromLatin1(c.name)));
        ASSERT_TRUE(fi.exists());
        // Qt also reports the rights of the current user in separate bits, so the raw value can't
        // be compared. A file with mode 0600 may read as 0x6600; the mask 0x6000 | 0x0077 leaves
        // 0x6000, which is ReadOwner | WriteOwner.
        EXPECT_EQ(fi.permissions() & (c.mode | c_others), c.mode);
    }

    // Written again over a workspace whose folder was opened up: closed again.
    ASSERT_TRUE(QFile::setPermissions(Ws(QStringLiteral("demo")), QFileDevice::Permissions(0x7755)));
    QString error;
    // Writing into a folder that already holds a demo workspace is accepted, unlike the foreign
    // folder in AnotherWorkspaceIsNotOverwritten. The same s_params are used, since the tests that
    // run later read this second result.
    ASSERT_TRUE(WriteDemoWorkspace(s_pDir->path(), s_params, &error)) << qPrintable(error);
    EXPECT_EQ(QFileInfo(Ws(QStringLiteral("demo"))).permissions() & c_others, QFileDevice::Permissions());
}

// Follows the whole chain: the keys from the settings decipher the map, the map's objects carry
// ids, and the ids are looked up in the dictionary.
TEST_F(DemoWorkspaceTest, MapDeciphersAndItsStreetsAreInTheDictionary)
{
    const CRc5Crypter crypter(LoadKeys().GetCipherKeys());
    CMapDb db(crypter);
    ASSERT_TRUE(db.Open(Ws(QStringLiteral("area3.ndb")), 0));
    VectorMapPtr map = LoadVectorMap(db);
    ASSERT_EQ(map->m_levels.size(), 2u);
    // Zoomed out all the way, the view shows the city, not a wide empty land around it.
    int nFullWidth = 0, nFullHeight = 0;
    map->GetFullViewSize(nFullWidth, nFullHeight);
    EXPECT_EQ(nFullWidth, s_params.city.size);
    EXPECT_EQ(nFullHeight, s_params.city.size);
    const int n = s_params.city.districts;
    // One group for each district of an n by n grid, so 3 districts a side would give 9 groups.
    ASSERT_EQ(map->m_levels[1]->m_groups.size(), size_t(n * n));

    CGeoDict dict;
    ASSERT_TRUE(dict.Open(Ws(QStringLiteral("area3.gdb")), 0, false));

    // The district groups: their street names, streets and buildings name dictionary objects.
    std::set<int> kinds;
    int nNamed = 0, nBuildings = 0;
    for (const auto& pGroup : map->m_levels[1]->m_groups)
    {
        // The objects of a group are there only between Load and Unload, so everything needed from
        // them is counted or copied inside this pass.
        ASSERT_TRUE(pGroup->Load(db, *map->GetObjectCodec()));
        for (const CVisObject* o : pGroup->GetObjects())
        {
            kinds.insert(o->m_nKind);
            if (o->m_nLayer == 35 && o->m_nGeoId != 0)
            {
                // The set in the second argument is the kind of dictionary object wanted; kind 6
                // is the one treated as a street throughout this file.
                const CGeoObject* street = dict.FindObject(o->m_nGeoId, {6});
                ASSERT_NE(street, nullptr) << o->m_nGeoId;
                EXPECT_FALSE(street->GetName().isEmpty());
                ++nNamed;
            }
            // Metro stations and districts are the dictionary's too.
            if (o->m_nKind == 11) {
                EXPECT_NE(dict.FindObject(o->m_nGeoId, {4}), nullptr);
            }
            if (o->m_nKind == 12 || o->m_nKind == 13) {
                EXPECT_NE(dict.FindObject(o->m_nGeoId, {3}), nullptr);
            }
            // The comparison adds 1 or 0.
            nBuildings += o->m_nKind == 10;
        }
        pGroup->Unload(&db, true);
    }
    // Lower bounds, not exact counts, so the city can change in detail without breaking the test.
    EXPECT_GT(nNamed, 40);
    EXPECT_GT(nBuildings, 400);
    // Lines, borders, street names, buildings, metro, areas, district names, railway stations.
    for (int k : {2, 5, 9, 10, 11, 12, 13, 14})
        EXPECT_TRUE(kinds.count(k)) << k;

    // Every street of the simulation's list is a dictionary street of that name with houses.
    const QJsonArray streets = ReadJson(QStringLiteral("streets.json"));
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_GT(streets.size(), 20);
    int nWithHouses = 0;
    for (const QJsonValue& v : streets)
    {
        const QJsonObject s = v.toObject();
        const CGeoObject* street = dict.FindObject(s.value(QStringLiteral("id")).toInt(), {6});
        ASSERT_NE(street, nullptr);
        // The match works both ways because the two texts may differ in length: the dictionary's
        // full text may contain the listed name, or the listed name may contain the dictionary's
        // bare name.
        EXPECT_EQ(street->GetFullText(dict).contains(s.value(QStringLiteral("name")).toString()) ||
                      s.value(QStringLiteral("name")).toString().contains(street->GetName()),
                  true)
            << qPrintable(street->GetName());
        // The cast has no check at run time. It relies on the lookup above having asked for kind 6
        // only and on the assertion that something was found.
        nWithHouses += static_cast<const CGeoStreet*>(street)->m_nBuildings > 0;
    }
    EXPECT_GT(nWithHouses, streets.size() / 2);
}

TEST_F(DemoWorkspaceTest, StreetLevelViewShowsTheCityWithItsStreetNames)
{
    if (!qApp)
    {
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static. The object is not deleted, and later tests find it through qApp.
        static int argc = 1;
        static char name[] = "test_demoarea";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    const CRc5Crypter crypter(LoadKeys().GetCipherKeys());
    CMapDb db(crypter);
    ASSERT_TRUE(db.Open(Ws(QStringLiteral("area3.ndb")), 0));
    VectorMapPtr map = LoadVectorMap(db);
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(Ws(QStringLiteral("area3.gdb")), 0, false));
    CMapController ctl(nullptr);
    // The view gets its size before the map is attached, and both come before SetView and the
    // drawing.
    ctl.OnSize(QSize(600, 400));
    ctl.Initialize(&db, map.get(), &dict, nullptr);
    // A view of about 1.2 km around the middle of the city.
    const int32_t half = s_params.city.size / 2;
    // At 0.05 pixels per map unit, 600 by 400 pixels cover 12000 by 8000 units of a decimetre, or
    // 1.2 by 0.8 km. Subtracting half of each puts the middle of the city in the middle of the
    // view.
    ctl.SetView(QPoint(half - 6000, half - 4000), 0.05f);
    const QImage frame = ctl.RenderWholeFrame(false);

    // Land, blocks, streets and buildings: many colours, little background.
    std::set<QRgb> colours;
    int nBackground = 0;
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2)
        {
            // The mask drops the alpha byte, so only red, green and blue are compared, here and
            // with the background below.
            const QRgb c = frame.pixel(x, y) & 0xFFFFFF;
            colours.insert(c);
            nBackground += c == (CMapController::c_clrBackground & 0xFFFFFF);
        }
    EXPECT_GT(colours.size(), 5u);
    // Every second pixel is sampled both ways, a quarter of the frame. For 600 by 400 that is
    // 60000 samples, and fewer than a tenth of them, 6000, may be background.
    EXPECT_LT(nBackground, frame.width() * frame.height() / 4 / 10);

    // Street names are laid out with the dictionary's names.
    int nStreetLabels = 0;
    // The labels are read after the frame has been drawn. Labels of other types, without a font
    // index or without text are passed over.
    for (const auto& l : map->m_labels)
        if (const auto* s = dynamic_cast<const CVisDynStreet*>(l.get()); s && s->m_nFont >= 0 && !s->m_bstrText.isEmpty())
        {
            const CGeoObject* street = dict.FindObject(s->m_nGeoId, {6});
            ASSERT_NE(street, nullptr);
            // A label may carry either the full or the short form of the name, so both are
            // accepted.
            EXPECT_TRUE(s->m_bstrText == street->GetName() || s->m_bstrText == street->GetShortName());
            ++nStreetLabels;
        }
    EXPECT_GT(nStreetLabels, 2);
}

TEST_F(DemoWorkspaceTest, AnotherWorkspaceIsNotOverwritten)
{
    // The folder has to exist before a file can be written into it.
    QDir().mkpath(Path(QStringLiteral("other/Gps")));
    WriteFileBytes(Path(QStringLiteral("other/Gps/Firms.gps")), "precious");
    QString error;
    EXPECT_FALSE(WriteDemoWorkspace(Path(QStringLiteral("other")), DemoWorkspaceParams::Small(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a demo")));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("other/Gps/Firms.gps"))), QByteArray("precious"));
    // The refusal must come before anything is written: the existing file keeps its bytes and no
    // map file appears beside it.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("other/area3.ndb"))));
}

// Enough vehicles and trackers for every name the demo gives: each reads back from the
// database as written, so none holds a letter that Windows-1251 cannot store.
TEST_F(DemoWorkspaceTest, EveryNameIsStoredAsWritten)
{
    DemoWorkspaceParams params = DemoWorkspaceParams::Small();
    params.now = c_nNow;
    params.historyDays = 1;
    params.vehicles = 16;
    params.trackers = 8;
    const QString ws = Path(QStringLiteral("names"));
    QString error;
    ASSERT_TRUE(WriteDemoWorkspace(ws, params, &error)) << qPrintable(error);
    // CGpsDb is given no keys here, so the global ones are set before it is opened.
    SetCipherKeys(DemoCipherKeys());
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.Open(ws + QStringLiteral("/Gps"), ws + QStringLiteral("/area3.g2n"), &error, true, nullptr)) << qPrintable(error);
    const QJsonArray vehicles = QJsonDocument::fromJson(ReadFileBytes(ws + QStringLiteral("/demo/vehicles.json"))).array();
    ASSERT_EQ(vehicles.size(), params.vehicles + params.trackers);
    std::set<QString> names;
    for (const QJsonValue& v : vehicles)
    {
        const QJsonObject o = v.toObject();
        // Ids are unsigned 32-bit numbers. toInteger() reads 64 bits, while toInt() would return
        // its default for an id above 2147483647.
        const uint32_t id = uint32_t(o.value(QStringLiteral("id")).toInteger());
        const QString name = o.value(QStringLiteral("name")).toString();
        // Trackers and vehicles are looked up by separate calls, so the kind has to be read before
        // the id means anything.
        CGpsRoverInfo* p = o.value(QStringLiteral("kind")).toString() == QStringLiteral("phone") ? db.FindPhone(id) : db.FindRover(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->m_strName, name);
        EXPECT_EQ(Cp1251Decode(Cp1251Encode(name)), name);
        // Only the first word counts, so two names that differ just in a number after the space
        // are one entry in the set.
        names.insert(name.section(QLatin1Char(' '), 0, 0));
    }
    EXPECT_GE(names.size(), 8u);  // the names of the lists, not one of them again and again
}

TEST_F(DemoWorkspaceTest, GeoreferencePutsTheCentreNearMoscow)
{
    CGeoMapping geo;
    ASSERT_TRUE(geo.Load(Ws(QStringLiteral("area3.g2n"))));
    const int32_t half = s_params.city.size / 2;
    // In the result x is the longitude and y the latitude.
    const CF2DPointF centre = geo.MapToGeo(half, half);
    EXPECT_NEAR(centre.x, 37.62, 1e-4);
    EXPECT_NEAR(centre.y, 55.75, 1e-4);
    const QPoint back = geo.GeoToMap(37.62f, 55.75f);
    // The tolerance is 20 units, or 2 m. It leaves room for float rounding: near these values a
    // float moves in steps of about 0.000004 degrees, up to some 4 units of latitude.
    EXPECT_NEAR(back.x(), half, 20);
    EXPECT_NEAR(back.y(), half, 20);
    // Real size: a tenth of a degree of latitude is about 11.1 km, in decimetres.
    const QPoint north = geo.GeoToMap(37.62f, 55.80f);
    // From 55.75 to 55.80 is 0.05 degrees, about 5.566 km or 55660 units. The difference is
    // positive, so y grows to the north.
    EXPECT_NEAR(north.y() - back.y(), 55660, 200);
    const QPoint east = geo.GeoToMap(37.67f, 55.75f);
    // A degree of longitude shrinks with the cosine of the latitude: 55660 times about 0.563 is
    // some 31340 units, within the tolerance of the expected value.
    EXPECT_NEAR(east.x() - back.x(), 31370, 200);
}

TEST_F(DemoWorkspaceTest, TrackingDatabaseHoldsTheGroupsAndTheirVehicles)
{
    SetCipherKeys(LoadKeys().GetCipherKeys());
    CGpsDb db(nullptr, nullptr);
    QString error;
    ASSERT_TRUE(db.Open(Ws(QStringLiteral("Gps")), Ws(QStringLiteral("area3.g2n")), &error, true, nullptr))
        << qPrintable(error);
    ASSERT_EQ(db.GetFirms().size(), 2u);
    ASSERT_EQ(db.GetPhoneSets().size(), 1u);
    ASSERT_EQ(db.GetCtrlPtSets().size(), 1u);
    ASSERT_EQ(db.GetRouteSets().size(), 1u);
    ASSERT_EQ(db.GetAlarmSets().size(), 1u);
    EXPECT_GE(db.GetCtrlPtSets()[0]->GetChildCount(), 4);
    EXPECT_EQ(db.GetRouteSets()[0]->GetChildCount(), 1);
    EXPECT_EQ(db.GetAlarmSets()[0]->m_aAlarms.size(), 2u);

    // vehicles.json lists exactly the database's vehicles and trackers, with their passwords.
    const QJsonArray vehicles = ReadJson(QStringLiteral("vehicles.json"));
    // Together with the lookup of every id below, the size ties the list to the configured numbers
    // of vehicles and trackers.
    ASSERT_EQ(vehicles.size(), s_params.vehicles + s_params.trackers);
    std::set<QString> groups;
    for (const QJsonValue& v : vehicles)
    {
        const QJsonObject o = v.toObject();
        const uint32_t id = uint32_t(o.value(QStringLiteral("id")).toInteger());
        const bool phone = o.value(QStringLiteral("kind")).toString() == QStringLiteral("phone");
        CGpsRoverInfo* p = phone ? db.FindPhone(id) : db.FindRover(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->m_strName, o.value(QStringLiteral("name")).toString());
        EXPECT_EQ(p->m_strPassword, o.value(QStringLiteral("password")).toString());
        // The parent is reached through a base pointer. Vehicles and trackers alike are expected
        // to hang under an object that carries the group's name.
        EXPECT_EQ(static_cast<CGpsFirmInfo*>(p->m_pParent)->m_strName, o.value(QStringLiteral("group")).toString());
        groups.insert(o.value(QStringLiteral("group")).toString());
    }
    // The two firms and the one phone set counted above, each with at least one member in the
    // list.
    EXPECT_EQ(groups.size(), 3u);
}

TEST_F(DemoWorkspaceTest, HistoryDrivesAlongTheStreetsWithTripsStopsAndFuelEvents)
{
    SetCipherKeys(LoadKeys().GetCipherKeys());
    // Built again from the parameters the workspace was written with; with others the streets
    // would not be the ones the vehicles drove.
    const DemoCity city = BuildDemoCity(s_params.city);
    // The window starts one day earlier than the history is long, so its first day is not cut off.
    // With 7 days, 8 times 86400 is 691200 seconds, and the window starts at 1764331200.
    const CTime32 from(int32_t(c_nNow - 86400 * int64_t(s_params.historyDays + 1)));
    const CTime32 to{int32_t(c_nNow)};

    CGpsRoverFile file(Ws(QStringLiteral("Gps")), 1101, false);
    ASSERT_TRUE(file.Open());
    std::vector<CEpochFullData> records;
    file.SplitByDay(from, to, records);
    ASSERT_GT(records.size(), 200u);

    // Every fix lies on a street (the map point from the georeference).
    auto nearestStreet = [&city](const CEpochFullData& e) {
        double best = 1e18;
        for (const DemoStreet& s : city.streets)
            for (size_t k = 1; k < s.points.size(); ++k)
            {
                const double ax = s.points[k - 1][0], ay = s.points[k - 1][1];
                const double dx = s.points[k][0] - ax, dy = s.points[k][1] - ay;
                // The position of the foot of the perpendicular along the piece of street, held
                // between its ends. For a piece from (0,0) to (100,0), the point (50,20) gives t =
                // 0.5 and distance 20, while (130,0) is held at t = 1 and gives 30. Neighbouring
                // points of a street must differ, as the squared length is the divisor.
                const double t = std::clamp(((e.pt.x - ax) * dx + (e.pt.y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                best = std::min(best, std::hypot(ax + t * dx - e.pt.x, ay + t * dy - e.pt.y));
            }
        return best;
    };
    for (const CEpochFullData& e : records)
        if (e.HasPosition())
        {
            // The limit is 30 map units, or 3 m. ASSERT ends the test at the first stray fix
            // instead of reporting thousands of them.
            ASSERT_LT(nearestStreet(e), 30.0) << e.t;
        }

    std::vector<CTrajSegment> segments;
    CGpsCondition::BuildSegments(segments, records.data(), int(records.size()), 0, 5, 5, 5);
    int nTrips = 0, nStops = 0;
    for (const CTrajSegment& s : segments)
    {
        nTrips += s.eType == CTrajSegment::TS_MOVE;
        // Short stops and parkings count alike, so the test does not depend on where the line
        // between them is drawn.
        nStops += s.eType == CTrajSegment::TS_STOP || s.eType == CTrajSegment::TS_PARKING;
        if (s.eType == CTrajSegment::TS_MOVE) {
            EXPECT_LT(s.dPathVel, 100.0);
        }
    }
    EXPECT_GE(nTrips, 4);
    EXPECT_GE(nStops, 4);

    // The first truck refuels soon after the start; the second is drained one night.
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.Open(Ws(QStringLiteral("Gps")), Ws(QStringLiteral("area3.g2n")), nullptr, true, nullptr));
    for (uint32_t id : {1101u, 1102u})
    {
        CGpsRoverInfo* p = db.FindRover(id);
        ASSERT_NE(p, nullptr);
        CGpsCondition q;
        // The query uses the two absolute times set below.
        q.bRelative = 0;
        q.tFrom = from;
        q.tTo = to;
        std::vector<CFuelBreak> breaks;
        std::vector<CRoverFuelLevelItem> samples;
        p->GetEpochs(q, 1, breaks, &samples);
        EXPECT_GT(samples.size(), 50u);
        // Only jumps of more than 50 either way count. A change of 30 is neither a refuelling nor
        // a drain, while -60 is a drain.
        const bool refuel = std::any_of(breaks.begin(), breaks.end(), [](const CFuelBreak& b) { return b.dChange > 50; });
        const bool drain = std::any_of(breaks.begin(), breaks.end(), [](const CFuelBreak& b) { return b.dChange < -50; });
        if (id == 1101u) {
            EXPECT_TRUE(refuel);
        }
        // Checked both ways: the second truck must show a drain and the first must not. Refuelling
        // is required of the first only, so the second may refuel as well.
        EXPECT_EQ(drain, id == 1102u) << id;
    }
}

// The events the events report lists are in the history: power off and on, position lost (found
// again by the next fix), ignition on and off; trackers carried by people have no ignition. While
// the power is off the tracker sends nothing.
TEST_F(DemoWorkspaceTest, HistoryHoldsPowerPositionAndIgnitionEvents)
{
    SetCipherKeys(LoadKeys().GetCipherKeys());
    const CTime32 from(int32_t(c_nNow - 86400 * int64_t(s_params.historyDays + 1)));
    const CTime32 to{int32_t(c_nNow)};
    // operator[] starts a kind not seen before at 0, so a kind absent from the history fails the
    // check at the end instead of being skipped.
    std::map<uint8_t, int> kinds;
    int nTrackerIgnitions = 0, nPowerCuts = 0, nLostAndFound = 0;
    for (const QJsonValue& v : ReadJson(QStringLiteral("vehicles.json")))
    {
        const QJsonObject o = v.toObject();
        const uint32_t id = uint32_t(o.value(QStringLiteral("id")).toInteger());
        const bool phone = o.value(QStringLiteral("kind")).toString() == QStringLiteral("phone");
        CGpsRoverFile file(Ws(QStringLiteral("Gps")), id, phone);
        ASSERT_TRUE(file.Open()) << id;
        std::vector<CEpochFullData> records;
        file.SplitByDay(from, to, records);
        // The time of the last power-off not yet followed by a power-on; 0 means the power is on.
        // Both this and bLost start afresh for each vehicle.
        uint32_t tOff = 0;
        bool bLost = false;
        for (const CEpochFullData& e : records)
        {
            if (e.HasPosition())
            {
                EXPECT_EQ(tOff, 0u) << id << ": a fix while the power is off";
                // A fix closes a loss of position. Several records of a lost position before the
                // same fix count as one, and a loss still open at the end of the history is not
                // counted.
                nLostAndFound += bLost;
                bLost = false;
                continue;
            }
            const uint8_t kind = e.GetKind();
            ++kinds[kind];
            nTrackerIgnitions += phone && (kind == ET_IGNITION_ON || kind == ET_IGNITION_OFF);
            if (kind == ET_POWER_OFF)
                tOff = e.t;
            if (kind == ET_POWER_ON)
            {
                EXPECT_NE(tOff, 0u) << id << ": power on without power off";
                // Only complete cuts count, an off followed by an on. A tracker that is still off
                // at the end adds nothing.
                nPowerCuts += tOff != 0;
                tOff = 0;
            }
            // Stays set across other events, such as the ignition being switched, until the next
            // fix clears it.
            bLost = bLost || kind == ET_NO_POSITION;
        }
    }
    for (uint8_t kind : {ET_NO_POSITION, ET_POWER_ON, ET_POWER_OFF, ET_IGNITION_ON, ET_IGNITION_OFF})
        EXPECT_GT(kinds[kind], 0) << int(kind);
    // Each trip switches the ignition on and off; only a trip under way at the end is open.
    EXPECT_NEAR(kinds[ET_IGNITION_ON], kinds[ET_IGNITION_OFF], s_params.vehicles);
    // These totals cover all vehicles and trackers together, so a single one need not show every
    // event.
    EXPECT_GE(nPowerCuts, 2);
    EXPECT_GT(nLostAndFound, 0);
    EXPECT_EQ(nTrackerIgnitions, 0);
}

}  // namespace
