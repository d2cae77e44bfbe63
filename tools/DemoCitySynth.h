#pragma once
// The demo city: a plausible Russian city in the stored formats. Districts laid out as a grid,
// each with its own street grid between the avenues that bound it, a ring road round the
// whole, a river, parks, a railway with its platforms, metro stations, and a building with a
// house number on every lot along the streets. Everything is made from one seed, so two runs
// give the same files.
//
// Map units are decimetres on a local plane: x eastwards, y northwards, (0, 0) the south-west
// corner of the city square; the georeference maps longitude and latitude onto them linearly.

#include "core/Rc5Crypter.h"
#include "tools/GeoDictSynth.h"
#include "tools/MapSynth.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

struct DemoCityParams
{
    int32_t size = 240000;   // side of the city square in map units (24 km)
    int districts = 5;       // districts per side
    double centreLat = 55.75;
    double centreLon = 37.62;
    uint32_t seed = 41;

    // A city of 2 x 2 districts, 8 km across: quick to build, for tests.
    static DemoCityParams Small();
};

using DemoPoint = std::array<int32_t, 2>;

struct DemoStreet
{
    int32_t id = 0;           // street id in the names dictionary
    QString name;             // the street's own name ("Гагарина")
    QString fullName;         // with its type word ("улица Гагарина")
    QString shortLabel;       // abbreviated ("ул. Гагарина")
    enum Rank { local, avenue, ring } rank = local;
    std::vector<DemoPoint> points;
    uint32_t placeCode = 0;   // the district (or the city, for long roads)
};

struct DemoHouse
{
    int32_t houseId = 0;
    int32_t streetId = 0;
    QString number;
    DemoPoint anchor{};       // map point of the address
    std::array<int32_t, 4> rect{};  // the building: x, y, width, height
};

struct DemoPlace
{
    int32_t id = 0;
    QString name;
    DemoPoint pos{};
};

struct DemoCity
{
    DemoCityParams params;
    // lon = lonWest + x / kx, lat = latSouth + y / ky.
    double lonWest = 0, latSouth = 0, kx = 0, ky = 0;
    std::vector<DemoStreet> streets;
    std::vector<DemoHouse> houses;
    std::vector<DemoPlace> metro;
    std::vector<DemoPlace> railwayStations;
    std::vector<DemoPoint> railway;
    std::vector<std::vector<DemoPoint>> parks;
    std::vector<std::vector<DemoPoint>> blocks;  // built-up blocks
    std::vector<DemoPoint> river;      // the river bed as a closed outline
    std::vector<DemoPoint> riverLine;  // its middle line, west to east
    std::vector<DemoPoint> stream;     // a tributary from the north, as a closed outline
    std::vector<DemoPoint> streamLine; // its middle line, north to south
    struct District
    {
        int32_t id = 0;
        uint32_t code = 0;
        QString name;
        std::array<int32_t, 4> rect{};
    };
    std::vector<District> districts;

    std::array<double, 2> ToLatLon(const DemoPoint& p) const;
    DemoPoint ToMap(double lat, double lon) const;
    const DemoStreet* FindStreet(int32_t id) const;
};

DemoCity BuildDemoCity(const DemoCityParams& params);

// The stored forms: the map (coarse level with the whole city, fine level of one group per
// district), the names dictionary and the georeference file.
SynthMap DemoCityMap(const DemoCity& city);
SynthGeoDict DemoCityDict(const DemoCity& city);
QByteArray DemoCityGeoMapping(const DemoCity& city);

// "<title>.ndb" enciphered with keys, "<title>.gdb" and "<title>.g2n" in dir.
bool WriteDemoCityArea(const DemoCity& city, const QString& dir, const QString& title, const CCipherKeys& keys,
                       QString* pError);
