// The nearest-place search over the map content's own objects and a names dictionary: stops on a
// street named by its nearest house, an avenue along a district border named before either
// district, a point away from streets named by the district it lies in, and stops at a crossing
// named by the nearest house of either street.

#include "GeoDictFixture.h"
#include "MapContentFixture.h"

#include <gtest/gtest.h>

namespace {

struct PlaceCase
{
    const char* what;
    QPoint pt;
    const char16_t* expected;
};

// A names dictionary and the map objects of a test; the map is written and searched in viewing
// mode (the objects the group keeps for the search) and in editing mode (a walk over them).
class PlaceSearchTest : public MapContentTest
{
protected:
    // A dictionary of the current format holding the city.
    static SynthGeoDict City()
    {
        SynthGeoDict d;
        d.version = (5u << 16) | 1u;
        d.buildIndexEntries = 1;
        d.objects.push_back(GeoObj(1, 1, 3, 45000000, QStringLiteral("Москва")));
        return d;
    }
    void OpenDict(const SynthGeoDict& d)
    {
        const QString path = Path(QStringLiteral("area.gdb"));
        ASSERT_TRUE(WriteSynthGeoDictFile(path, d));
        ASSERT_TRUE(m_dict.Open(path, 0, false));
    }
    // A building of one house, the house's number anchored at (dx, dy) from its corner (x, y).
    static SynthObject Building(int32_t x, int32_t y, std::array<int16_t, 2> size, int16_t dx, int16_t dy,
                                const char* number, int32_t houseId, int32_t streetId)
    {
        SynthObject b;
        b.kind = VISOBJ_BUILDING;
        b.layer = 20;
        b.pos = {x, y};
        b.steps = {{size[0], 0}, {0, size[1]}, {int16_t(-size[0]), 0}};
        b.houses = {HouseAt(dx, dy, number, houseId, streetId)};
        return b;
    }
    void ExpectPlaces(const std::vector<PlaceCase>& cases, CMapRect rc)
    {
        for (const int nEdit : {0, 1})
        {
            m_pMap.reset();
            m_pDb.reset();
            OpenMap(m_objects, nEdit, rc);
            for (const PlaceCase& c : cases)
            {
                QString text;
                EXPECT_TRUE(m_pMap->FindNearestLocation(*m_pDb, &m_dict, c.pt, text)) << c.what << ", editing " << nEdit;
                EXPECT_EQ(text.toStdString(), QString::fromStdU16String(c.expected).toStdString())
                    << c.what << ", editing " << nEdit;
            }
        }
    }

    CGeoDict m_dict;
    std::vector<SynthObject> m_objects;
};

// Two districts meet along y = 0: Северный (id 10) above, Южный (11) below. Каширское шоссе
// (street 1) runs along their border from x = -200000 to 0; three buildings of it stand on its
// northern side near x = -150000. East of x = 0 the border has no street. A district across the
// border is as near as the border, but is no candidate at all.
class NearestPlaceTest : public PlaceSearchTest
{
protected:
    void SetUp() override
    {
        SynthGeoDict d = City();
        d.objects.push_back(GeoObj(3, 10, 2, 45001001, QStringLiteral("Северный")));
        d.objects.push_back(GeoObj(3, 11, 2, 45001002, QStringLiteral("Южный")));
        d.objects.push_back(Street(1, QStringLiteral("Каширское шоссе"), {45001001, 45001002},
                                   {House(101, QStringLiteral("10")), House(102, QStringLiteral("12")),
                                    House(103, QStringLiteral("14"))}));
        OpenDict(d);
        if (HasFatalFailure())
            return;

        const std::vector<std::array<int32_t, 2>> north = {{-200000, 0}, {200000, 0}, {200000, 200000}, {-200000, 200000}};
        const std::vector<std::array<int32_t, 2>> south = {{-200000, -200000}, {200000, -200000}, {200000, 0}, {-200000, 0}};
        std::vector<SynthObject>& objects = m_objects;
        for (const auto& [geoId, outline] : {std::pair{10, north}, std::pair{11, south}})
        {
            SynthObject area = PolyObject(VISOBJ_AREA, outline, CVisPolyline::VISPOLY_FILL);
            area.layer = 2;
            area.geoId = geoId;
            area.geoType = 3;
            // Stored many times over, as a map keeps a district in every group it meets: more
            // copies than the search keeps candidates.
            for (int i = 0; i < 12; ++i)
                objects.push_back(area);
            // The district's name is written by an outline that encloses nothing.
            SynthObject name = PolyObject(VISOBJ_TOWN, outline);
            name.layer = 3;
            name.geoId = geoId;
            objects.push_back(name);
        }
        SynthObject road = PolyObject(VISOBJ_POLYLINE, {{-200000, 0}, {0, 0}});
        road.layer = 13;
        road.geoId = 1;
        objects.push_back(road);
        objects.push_back(StreetLine(1, {{-200000, 0}, {0, 0, 0, 200000}}));
        // Houses anchored at (-150500, 600), (-147500, 600) and (-139500, 600).
        for (const auto& [x, houseId, number] :
             {std::tuple{-151000, 101, "10"}, std::tuple{-148000, 102, "12"}, std::tuple{-140000, 103, "14"}})
            objects.push_back(Building(x, 300, {1000, 500}, 500, 300, number, houseId, 1));
    }
};

TEST_F(NearestPlaceTest, StreetsByTheirNearestHouseBeforeDistrictsAndOnlyTheDistrictOfThePoint)
{
    ExpectPlaces({
        {"between houses 10 and 12, nearer 10", {-149500, 1}, u"Каширское шоссе 10"},
        {"between houses 10 and 12, nearer 12, on the southern side", {-148200, -1}, u"Каширское шоссе 12"},
        {"on the avenue with no house within reach", {-60000, 1}, u"Каширское шоссе"},
        {"on the avenue from the other district", {-60000, -2}, u"Каширское шоссе"},
        {"2 km from the avenue inside a district", {-60000, 20000}, u"Каширское шоссе"},
        {"near the border away from streets, north", {120000, 1000}, u"Северный р-н"},
        {"near the border away from streets, south", {120000, -1000}, u"Южный р-н"},
    }, {-200000, -200000, 400000, 400000});
}

// Каширское шоссе (street 1) runs along y = 0 and Ленинский проспект (street 2) along x = 0,
// each in two pieces that meet where they cross. Houses are anchored at: Каширское шоссе 10
// (1250, 300) and 12 (-600, -300), Ленинский проспект 5 (300, 300) and 7 (700, 200), a long
// building whose number stands well off its street.
class CrossingTest : public PlaceSearchTest
{
protected:
    void SetUp() override
    {
        SynthGeoDict d = City();
        d.objects.push_back(Street(1, QStringLiteral("Каширское шоссе"), {45000000},
                                   {House(101, QStringLiteral("10")), House(102, QStringLiteral("12"))}));
        d.objects.push_back(Street(2, QStringLiteral("Ленинский проспект"), {45000000},
                                   {House(201, QStringLiteral("5")), House(202, QStringLiteral("7"))}));
        OpenDict(d);
        if (HasFatalFailure())
            return;

        m_objects = {StreetLine(1, {{-20000, 0}, {0, 0, 0, 20000}}), StreetLine(1, {{0, 0}, {20000, 0, 0, 20000}}),
                     StreetLine(2, {{0, -20000}, {0, 0, 0, 20000}}), StreetLine(2, {{0, 0}, {0, 20000, 0, 20000}})};
        for (const auto& [x, y, houseId, streetId, number] :
             {std::tuple{1250, 300, 101, 1, "10"}, std::tuple{-600, -300, 102, 1, "12"}, std::tuple{300, 300, 201, 2, "5"},
              std::tuple{700, 200, 202, 2, "7"}})
            m_objects.push_back(Building(x - 100, y - 50, {200, 200}, 100, 50, number, houseId, streetId));
    }
};

// At a crossing the stop is named by the nearest house of either street, whichever street the
// search meets first; a street farther than the hit tolerance is no street of the stop.
TEST_F(CrossingTest, AStopAtACrossingIsNamedByTheNearestHouseOfEitherStreet)
{
    ExpectPlaces({
        {"on the crossing", {0, 0}, u"Ленинский проспект 5"},
        {"on the first street by the crossing", {150, 1}, u"Ленинский проспект 5"},
        {"on the second street by the crossing", {1, 150}, u"Ленинский проспект 5"},
        {"by the crossing nearer a house of the first street", {-190, -1}, u"Каширское шоссе 12"},
        {"on the first street beyond the tolerance of the second", {250, 1}, u"Каширское шоссе 12"},
        {"on the first street far from the second, its number nearer", {600, 1}, u"Каширское шоссе 10"},
        {"on the second street far from the first", {1, 5000}, u"Ленинский проспект 5"},
    }, {-30000, -30000, 60000, 60000});
}

}  // namespace
