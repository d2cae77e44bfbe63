#pragma once
// A small names dictionary with every object class, written by the synthetic writer, for the
// dictionary and address-text tests.

#include "core/Cp1251.h"
#include "core/Log.h"
#include "mapcontent/GeoDict.h"
#include "support/TestSupport.h"
#include "tools/GeoDictSynth.h"

#include <QFile>

inline QByteArray W1251(const QString& text)
{
    return Cp1251Encode(text);
}

// An object whose rectangle follows from its id.
inline SynthGeoObject GeoObj(uint8_t type, int32_t id, uint8_t kind, uint32_t code, const QString& name)
{
    SynthGeoDict d;
    return AddSynthGeoObject(d, type, id, kind, code, name, id * 100, id * 200, 50, 60);
}

inline SynthGeoBuilding House(int32_t id, const QString& text, uint8_t flags = 0)
{
    SynthGeoBuilding b;
    b.id = id;
    b.value = uint32_t(id * 3);
    b.x = id * 11;
    b.y = id * 13;
    b.text = W1251(text);
    b.flags = flags;
    return b;
}

inline SynthGeoObject Street(int32_t id, const QString& full, std::vector<uint32_t> codes,
                             std::vector<SynthGeoBuilding> houses = {})
{
    SynthGeoObject o = GeoObj(6, id, 1, codes.empty() ? 0 : codes.front(), full.section(u' ', -1));
    o.fullName = W1251(full);
    o.shortLabel = W1251(full.left(6));
    o.placeCodes = std::move(codes);
    o.streetByte = uint8_t(id);
    o.buildings = std::move(houses);
    return o;
}

// Indices of the objects in the fixture, in file order.
enum FixtureIndex {
    fxUnknown = 0,   // type 0
    fxCity,          // type 1, 45 000 000
    fxOkrug,         // type 2, 45 268 000
    fxDistrict,      // type 3, 45 268 123
    fxRegion,        // type 20, 46 000 000, kind 1
    fxTownB,         // type 22 "Б..."
    fxTownA,         // type 23 "А..."
    fxMetro,         // type 4
    fxDirection,     // type 7
    fxRailway,       // type 5, direction 5
    fxTverskaya,     // type 6, houses
    fxSadovaya,      // type 6, codes of two okrugs, houses
    fxEmptyStreet,   // type 6, no houses, no codes
    fxCount
};

inline SynthGeoDict GeoFixture(uint32_t version)
{
    SynthGeoDict d;
    d.version = version;
    d.buildIndexEntries = 3;
    d.objects.push_back(GeoObj(0, 7, 0, 0, QStringLiteral("Объект")));
    d.objects.push_back(GeoObj(1, 1, 3, 45000000, QStringLiteral("Москва")));
    d.objects.back().placeByte = 0x41;
    d.objects.push_back(GeoObj(2, 2, 26, 45268000, QStringLiteral("Центральный")));
    d.objects.back().placeByte = 0x42;
    d.objects.push_back(GeoObj(3, 3, 2, 45268123, QStringLiteral("Тверской")));
    d.objects.push_back(GeoObj(20, 4, 1, 46000000, QStringLiteral("Московская")));
    d.objects.push_back(GeoObj(22, 5, 3, 46001000, QStringLiteral("Балашиха")));
    d.objects.back().placeByte = 0x43;
    d.objects.push_back(GeoObj(23, 6, 3, 46002000, QStringLiteral("Апрелевка")));
    d.objects.push_back(GeoObj(4, 1, 0, 45268123, QStringLiteral("Пушкинская")));
    d.objects.push_back(GeoObj(7, 1, 0, 0, QStringLiteral("Курское")));
    d.objects.push_back(GeoObj(5, 1, 0, 46001000, QStringLiteral("Серп и Молот")));
    d.objects.back().direction = 5;
    d.objects.push_back(Street(1, QStringLiteral("улица Тверская"), {45268123, 45268456},
                               {House(11, QStringLiteral("10"), 1), House(12, QStringLiteral("2")),
                                House(13, QStringLiteral("10а"), 3), House(14, QStringLiteral("1/2")),
                                House(15, QStringLiteral("строение 3"))}));
    d.objects.push_back(Street(2, QStringLiteral("Садовая улица"), {45268123, 45300000},
                               {House(21, QStringLiteral("1")), House(22, QStringLiteral("3"))}));
    d.objects.push_back(Street(3, QStringLiteral("Тихий тупик"), {}));
    return d;
}

// The version words the tests walk: word 1 (records without lengths), word 2 (format 0 with
// lengths), and formats 2 to 5.
inline std::vector<uint32_t> AllGeoVersions()
{
    return {1u, 2u, (2u << 16) | 7u, (3u << 16) | 1u, (4u << 16) | 1u, (5u << 16) | 1u};
}

inline QString ReadLogText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return Cp1251Decode(f.readAll());
}
