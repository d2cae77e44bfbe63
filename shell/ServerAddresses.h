#pragma once
// The built-in addresses of the service's servers ("host" or "host:port"), all in one place.
//
// They belong to the deployment, not to the source: a build for a real service passes them as
// compile definitions. Left empty, every user of an address must treat it as not configured.
// At run time a stored value replaces them, and the environment variable named beside each
// replaces both (tests and the demo point the program at their own servers this way).

#ifndef ORVO_DEFAULT_GIS_SERVER
#define ORVO_DEFAULT_GIS_SERVER ""
#endif
#ifndef ORVO_DEFAULT_VER_SERVER
#define ORVO_DEFAULT_VER_SERVER ORVO_DEFAULT_GIS_SERVER
#endif
#ifndef ORVO_DEFAULT_PHOTO_SERVER
#define ORVO_DEFAULT_PHOTO_SERVER ORVO_DEFAULT_GIS_SERVER
#endif
#ifndef ORVO_DEFAULT_TILE_SERVER
#define ORVO_DEFAULT_TILE_SERVER ORVO_DEFAULT_GIS_SERVER
#endif

// The web maps: the service's map-page server ("/OrvoOsm/Google2.htm", "/OpenLayers/lib/...",
// "/Map1/..."), the address pattern of the OpenStreetMap tiles (with ${z}, ${x}, ${y}), the
// Yandex Maps API server and its key. An address may carry its scheme ("http://host");
// without one it is HTTPS: the pages run the scripts these servers send.
#ifndef ORVO_DEFAULT_MAP_PAGE_SERVER
#define ORVO_DEFAULT_MAP_PAGE_SERVER ORVO_DEFAULT_GIS_SERVER
#endif
#ifndef ORVO_DEFAULT_OSM_TILES
#define ORVO_DEFAULT_OSM_TILES "https://tile.openstreetmap.org/${z}/${x}/${y}.png"
#endif
#ifndef ORVO_DEFAULT_YANDEX_API_SERVER
#define ORVO_DEFAULT_YANDEX_API_SERVER "https://api-maps.yandex.ru"
#endif
#ifndef ORVO_DEFAULT_YANDEX_API_KEY
#define ORVO_DEFAULT_YANDEX_API_KEY ""
#endif

// The single-vehicle page "Google.htm": the map service's script server (an http or https
// address, "/maps" is appended) and its API key (39 letters, digits, dashes and underscores).
#ifndef ORVO_DEFAULT_GOOGLE_MAPS_SERVER
#define ORVO_DEFAULT_GOOGLE_MAPS_SERVER ""
#endif
#ifndef ORVO_DEFAULT_GOOGLE_MAPS_KEY
#define ORVO_DEFAULT_GOOGLE_MAPS_KEY ""
#endif

#ifndef ORVO_DEFAULT_OSM_GEOCODER
#define ORVO_DEFAULT_OSM_GEOCODER ""
#endif
#ifndef ORVO_DEFAULT_YANDEX_GEOCODER
#define ORVO_DEFAULT_YANDEX_GEOCODER ""
#endif
// The public OSRM demonstration server; a deployment with its own passes that one.
#ifndef ORVO_DEFAULT_ROUTING_SERVER
#define ORVO_DEFAULT_ROUTING_SERVER "https://router.project-osrm.org"
#endif

namespace ServerAddresses {

// GIS web service (SOAP) and its datagram login.
inline constexpr const char* c_szGisServer = ORVO_DEFAULT_GIS_SERVER;
inline constexpr const char* c_szGisServerEnv = "ORVO_GIS_SERVER";

// Version list and component downloads.
inline constexpr const char* c_szVerServer = ORVO_DEFAULT_VER_SERVER;
inline constexpr const char* c_szVerServerEnv = "ORVO_VER_SERVER";

// Building-photo service.
inline constexpr const char* c_szPhotoServer = ORVO_DEFAULT_PHOTO_SERVER;
inline constexpr const char* c_szPhotoServerEnv = "ORVO_PHOTO_SERVER";

// Offline tile archives.
inline constexpr const char* c_szTileServer = ORVO_DEFAULT_TILE_SERVER;
inline constexpr const char* c_szTileServerEnv = "ORVO_TILE_SERVER";

// Web maps (see above).
inline constexpr const char* c_szMapPageServer = ORVO_DEFAULT_MAP_PAGE_SERVER;
inline constexpr const char* c_szMapPageServerEnv = "ORVO_MAP_PAGE_SERVER";
inline constexpr const char* c_szOsmTiles = ORVO_DEFAULT_OSM_TILES;
inline constexpr const char* c_szOsmTilesEnv = "ORVO_OSM_TILES";
inline constexpr const char* c_szYandexApiServer = ORVO_DEFAULT_YANDEX_API_SERVER;
inline constexpr const char* c_szYandexApiServerEnv = "ORVO_YANDEX_API_SERVER";
inline constexpr const char* c_szYandexApiKey = ORVO_DEFAULT_YANDEX_API_KEY;
inline constexpr const char* c_szYandexApiKeyEnv = "ORVO_YANDEX_API_KEY";

// The single-vehicle page (see above); the settings "GoogleMapsServer" and "GoogleMapsKey" of
// section "Orvo" replace the built-in values.
inline constexpr const char* c_szGoogleMapsServer = ORVO_DEFAULT_GOOGLE_MAPS_SERVER;
inline constexpr const char* c_szGoogleMapsServerEnv = "ORVO_GOOGLE_MAPS_SERVER";
inline constexpr const char* c_szGoogleMapsKey = ORVO_DEFAULT_GOOGLE_MAPS_KEY;
inline constexpr const char* c_szGoogleMapsKeyEnv = "ORVO_GOOGLE_MAPS_KEY";

// Public reverse geocoders (Nominatim-style "/reverse", Yandex-style "/1.x/").
inline constexpr const char* c_szOsmGeocoder = ORVO_DEFAULT_OSM_GEOCODER;
inline constexpr const char* c_szOsmGeocoderEnv = "ORVO_OSM_GEOCODER";
inline constexpr const char* c_szYandexGeocoder = ORVO_DEFAULT_YANDEX_GEOCODER;
inline constexpr const char* c_szYandexGeocoderEnv = "ORVO_YANDEX_GEOCODER";

// The OSRM routing server (HTTP API version 5) of the route editor.
inline constexpr const char* c_szRoutingServer = ORVO_DEFAULT_ROUTING_SERVER;
inline constexpr const char* c_szRoutingServerEnv = "ORVO_ROUTING_SERVER";

}  // namespace ServerAddresses

namespace ServerAddresses {

// The service's web site, shown in the main window's title; nothing is shown while it is empty.
#ifndef ORVO_DEFAULT_WEB_SITE
#define ORVO_DEFAULT_WEB_SITE ""
#endif
inline constexpr const char* c_szWebSite = ORVO_DEFAULT_WEB_SITE;

}  // namespace ServerAddresses
