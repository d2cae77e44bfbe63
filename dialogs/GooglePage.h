#pragma once
// "Google.htm": the web page that shows one vehicle with its track on the Google map in the
// desktop's browser. The page is written aside and swapped in whole; positions are written with
// decimal points whatever the locale.

#include "core/F2DPointF.h"

#include <QString>
#include <cstdint>
#include <vector>

// The map service's script server and API key as the page uses them; an empty member is left
// out of the page.
struct CGooglePageConfig
{
    QString strServer;  // "http(s)://host[:port][/path]", without a trailing slash
    QString strKey;
};

// From the build, the settings and the environment (the environment first, then the setting,
// then the build). A server that is no http(s) address or a key of the wrong form is left out
// with a log line.
CGooglePageConfig MakeGooglePageConfig();
// The checks MakeGooglePageConfig applies (empty: refused).
QString CheckedMapsServer(const QString& strServer);
QString CheckedMapsKey(const QString& strKey);

// "lat,lon" with six decimals and decimal points.
QString FormatGoogleLatLng(double dLat, double dLon);

// The page of vehicle nId at (lon, lat) with the track's positions (x longitude, y latitude;
// none: no track). False, with nothing replaced, when the file cannot be written.
bool WriteGooglePage(const QString& strPath, uint32_t nId, float lon, float lat, const std::vector<CF2DPointF>& aTrack,
                     const CGooglePageConfig& config);
