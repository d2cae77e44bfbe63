#pragma once
// A whole synthetic area for the program: "<title>.ndb" (a city map enciphered with the given
// keys), "<title>.gdb" (its names dictionary) and "<title>.g2n" (a georeference of format 3 that
// maps 37..38 E, 55..56 N onto the map square).

#include "core/Rc5Crypter.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct SynthAreaParams
{
    int levels = 3;
    int objectsPerGroup = 60;
    int gridSize = 4;
    int streets = 8000;
    int housesPerStreet = 40;
};

bool WriteSynthArea(const QString& dir, const QString& title, const CCipherKeys& keys,
                    const SynthAreaParams& params = SynthAreaParams(), QString* pError = nullptr);

// A georeference file of format 3: control points (ids 1, 2, ... in order), triangles over
// their ids, every triangle with the one affine map x' = c0 * lon + c2 * lat + c4,
// y' = c1 * lon + c3 * lat + c5.
struct SynthGeoPoint
{
    float lon = 0, lat = 0, x = 0, y = 0;
};
QByteArray SynthGeoMapping(const std::vector<SynthGeoPoint>& points, const std::vector<std::array<uint32_t, 3>>& triangles,
                           const std::array<double, 6>& coef);
