#pragma once
// Reverse-geocoding sources (the settings' geocoding mode).

enum
{
    GEOCODE_MAP = 0,       // nearest object of the vector map only
    GEOCODE_OSM = 1,       // OSM reverse geocoder, the map when its answer is empty
    GEOCODE_YANDEX = 2,    // Yandex geocoder, the map when its answer is empty
    GEOCODE_MAP_INET = 3,  // the map first, then the internet; set by the reports while they run, never stored
};
