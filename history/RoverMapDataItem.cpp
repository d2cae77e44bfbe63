/*
 * Turns packed degrees and minutes into decimal degrees: 55451200 becomes about 55.752.
 */
#include "RoverMapDataItem.h"

float UnpackCoordinate(int32_t v)
{
    const int32_t degrees = v / 1000000;
    const int32_t rest = v - degrees * 1000000;
    return float(double(degrees) + double(rest) / 10000.0 / 60.0);
}
