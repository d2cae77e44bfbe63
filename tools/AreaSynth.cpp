/*
 * Writes a synthetic area as three files that share one base path: the enciphered map, the names
 * dictionary and the georeference, in that order. The first failure ends the run with false, and
 * nothing here removes the files written before it. The georeference is put together in memory by
 * SynthGeoMapping, which appends each field through the little-endian Put helpers; the local
 * GeoMapping feeds it one triangle over the map square.
 */
#include "tools/AreaSynth.h"

#include "tools/GeoDictSynth.h"
#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include <QFile>
#include <QtEndian>
#include <cstring>

namespace {

void PutU32(QByteArray& b, uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

void PutF32(QByteArray& b, float f)
{
    // The bit pattern goes through an integer so that PutU32 settles the byte order; memcpy copies
    // it without breaking the aliasing rules.
    uint32_t v;
    memcpy(&v, &f, 4);
    PutU32(b, v);
}

void PutF64(QByteArray& b, double d)
{
    char c[8];
    qToLittleEndian(d, c);
    b.append(c, 8);
}

}  // namespace

QByteArray SynthGeoMapping(const std::vector<SynthGeoPoint>& points, const std::vector<std::array<uint32_t, 3>>& triangles,
                           const std::array<double, 6>& coef)
{
    QByteArray b;
    PutU32(b, uint32_t(points.size()));
    PutU32(b, uint32_t(triangles.size()));
    // A point record takes 4 + 4 * 4 = 20 bytes and a triangle 3 * 4 + 4 * 4 + 6 * 8 = 76.
    PutU32(b, uint32_t(16 + 20 * points.size() + 76 * triangles.size()));
    PutU32(b, 3);            // format version
    PutU32(b, 0);            // check value
    PutU32(b, 1200000000);   // time stamp
    for (size_t i = 0; i < points.size(); ++i)
    {
        PutU32(b, uint32_t(i + 1));
        for (float v : {points[i].lon, points[i].lat, points[i].x, points[i].y})
            PutF32(b, v);
    }
    for (const auto& t : triangles)
    {
        for (uint32_t id : t)
            PutU32(b, id);
        for (int i = 0; i < 4; ++i)
            PutF32(b, 0);
        for (double c : coef)
            PutF64(b, c);
    }
    return b;
}

namespace {

// One triangle over (37, 55), (38, 55), (37, 56) onto the map square of side size:
// x' = size * (lon - 37), y' = size * (lat - 55).
QByteArray GeoMapping(int32_t size)
{
    const float s = float(size);
    return SynthGeoMapping({{37, 55, 0, 0}, {38, 55, s, 0}, {37, 56, 0, s}}, {{1, 2, 3}},
                           {double(size), 0, 0, double(size), -37.0 * size, -55.0 * size});
}

}  // namespace

bool WriteSynthArea(const QString& dir, const QString& title, const CCipherKeys& keys, const SynthAreaParams& params,
                    QString* pError)
{
    const QString base = dir + QLatin1Char('/') + title;
    const CRc5Crypter crypter(keys);
    SynthCityParams city;
    city.levels = params.levels;
    city.objectsPerGroup = params.objectsPerGroup;
    city.gridSize = params.gridSize;
    if (!WriteSynthMapDbFile(base + QStringLiteral(".ndb"), BuildSynthMapDb(SynthCity(city)), crypter, nullptr, pError))
        return false;
    SynthGeoCityParams names;
    names.streets = params.streets;
    names.housesPerStreet = params.housesPerStreet;
    if (!WriteSynthGeoDictFile(base + QStringLiteral(".gdb"), SynthGeoCity(names), nullptr, pError))
        return false;
    QFile g2n(base + QStringLiteral(".g2n"));
    // The flush brings a buffered write error out here, before the function reports success.
    if (!g2n.open(QIODevice::WriteOnly) || g2n.write(GeoMapping(city.size)) < 0 || !g2n.flush())
    {
        if (pError)
            *pError = g2n.errorString();
        return false;
    }
    return true;
}
