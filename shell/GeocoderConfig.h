#pragma once
// The reverse geocoders' configuration, taken from the settings record.

#include "mapcontent/Geocoder.h"

class CAppSettings;

// The user's geocoding mode, the two services' addresses and the Nominatim contact address.
// The internet session (proxy, credentials) is the tracking database's, handed to the
// geocoder separately.
CGeocoderConfig MakeGeocoderConfig(const CAppSettings& settings);
