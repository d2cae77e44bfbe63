/*
 * Turns a record's packed position into degrees.
 */
#include "EpochFullData.h"

std::pair<float, float> CEpochFullData::GetLonLat() const
{
    // Otherwise lon's kind byte would unpack as a longitude.
    if (!HasPosition())
        return {0.0f, 0.0f};
    return {UnpackCoordinate(lon), UnpackCoordinate(lat)};
}
