#pragma once
// A whole synthetic area for the program: "<title>.ndb" (a city map enciphered with the given
// keys), "<title>.gdb" (its names dictionary) and "<title>.g2n" (a georeference of format 3 that
// maps 37..38 E, 55..56 N onto the map square).

#include "core/Rc5Crypter.h"

#include <QString>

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
