#include "GeocoderConfig.h"

#include "AppSettings.h"

CGeocoderConfig MakeGeocoderConfig(const CAppSettings& settings)
{
    CGeocoderConfig config;
    // The stored mode is 0 to 2; the reports set 3 only for their run.
    config.nMode = settings.m_values.map.nGeocodeMode >= GEOCODE_MAP && settings.m_values.map.nGeocodeMode <= GEOCODE_YANDEX
                       ? settings.m_values.map.nGeocodeMode
                       : GEOCODE_MAP;
    config.strOsmServer = settings.GetOsmGeocoder();
    config.strYandexServer = settings.GetYandexGeocoder();
    config.strOsmEmail = settings.GetOsmGeocoderEmail();
    return config;
}
