#pragma once
// The settings record of the program and its one instance, theSettings.
//
// Stored in the application's profile (AppProfile.h), section "Orvo": "LastView", "GisServer",
// "VerServer", "Options" (comma-separated integers with a format version) and "Proxy" (a binary
// archive of the proxy and account settings, passwords protected for the current user). Only the
// shell reads the record: the layers above get the values they use through the application's
// IAppServices (a CSettingsValues), the layers below what they need in a CServiceContext made by
// MakeServiceContext. What the settings sheet edits is held in sections of the pages' own value
// types.

#include "MailSettings.h"
#include "core/MapRect.h"
#include "ServiceKeys.h"
#include "mapcontent/GeocodeModes.h"
#include "service/ServiceContext.h"
#include "trackdb/ConnectionSettings.h"

#include <QByteArray>
#include <QFont>
#include <QSize>
#include <QString>
#include <cstdint>

// Proxy access types of DetectProxy.
enum
{
    PROXY_ACCESS_PRECONFIG = 0,
    PROXY_ACCESS_DIRECT = 1,
    PROXY_ACCESS_PROXY = 3,
};

// The platform's version numbers; on Linux those of the kernel.
struct COsVersionInfo
{
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
};

// The system fonts that map labels and dialogs take over.
struct CNonClientMetrics
{
    uint32_t cbSize = 0;
    QFont lfCaptionFont;
    QFont lfSmCaptionFont;
    QFont lfMenuFont;
    QFont lfStatusFont;
    QFont lfMessageFont;
};

// "Фотографии": the size of building photos; the page's button index is the flag.
struct CPhotoSettings
{
    int32_t bSmallPhotos = 1;  // 320 * 240, else 640 * 480

    bool operator==(const CPhotoSettings&) const = default;
    // As the settings' OK keeps it: a size no button shows (none chosen, or a stored value
    // outside 0 and 1) becomes 640 * 480.
    CPhotoSettings Chosen() const { return {bSmallPhotos == 1 ? 1 : 0}; }
};

// "Печать": the page's button index is the flag.
struct CPrintSettings
{
    int32_t bPrintGray = 0;  // the map in grey shades, else the colour mode chosen automatically

    bool operator==(const CPrintSettings&) const = default;
    // As the settings' OK keeps it: grey only when its button was chosen.
    CPrintSettings Chosen() const { return {bPrintGray == 1 ? 1 : 0}; }
};

// "Карта": the web-map tabs, the wheel, the reverse geocoding and the trajectory thinning.
struct CMapSettings
{
    int32_t bOsmTab = 0;
    int32_t bYandexTab = 0;
    int32_t bInvertWheel = 1;
    int32_t nGeocodeMode = GEOCODE_MAP;
    int32_t bOwnOsmServer = 1;  // the OpenStreetMap page from the service's web server
    double dThinning = 30.0;    // metres

    bool operator==(const CMapSettings&) const = default;
};

// What the layers above the shell read of the settings and change, as values: the sections the
// settings sheet edits, the report sheet's speed limit and the version server (which follows the
// GIS server when the sheet is confirmed); then what only the profile sets, read only here: the
// photo and routing servers and the first login's way of checking.
struct CSettingsValues
{
    CConnectionSettings connection;
    CPhotoSettings photo;
    CPrintSettings print;
    CSharingSettings sharing;
    CMapSettings map;
    double dSpeedLimit = 0;
    QString strVerServer;

    QString strPhotoServer;
    QString strRoutingServer;
    bool bWebLogin = true;

    bool operator==(const CSettingsValues&) const = default;
};

class CAppSettings
{
public:
    static constexpr uint32_t c_nOptionsVersion = 1;
    // "Proxy" archive versions: 1 to 7 keep passwords as plain text, 8 protects them.
    static constexpr uint32_t c_nProxyPlainVersion = 7;
    static constexpr uint32_t c_nProxyVersion = 8;
    // Linux counts as the newest platform in every comparison (7 and above: Vista or later).
    static constexpr int c_nLinuxOsIndex = 11;

    CAppSettings();

    // Loads (bSave FALSE) or saves (TRUE) the stored values. A save is refused (FALSE) unless this
    // object was loaded, so that a process that never read the settings cannot write its
    // defaults over the user's. Loading also reads the service keys and the server overrides.
    bool Serialize(bool bSave);
    bool IsLoaded() const { return m_bLoaded; }

    // The values the layers above the shell see (m_values); SetValues takes back the changeable
    // ones and leaves the read-only ones as they are.
    CSettingsValues GetValues() const { return m_values; }
    void SetValues(const CSettingsValues& values);

    // The environment's proxy (http_proxy, HTTPS_PROXY, ... as libcurl reads them): access type,
    // dotted IPv4 address and port text; a host name gives empty texts. Credentials in the
    // setting are dropped. FALSE only when the query fails. Reads no setting.
    static bool DetectProxy(uint32_t& dwAccessType, QString& strAddress, QString& strPort);

    QString GetPhotoServer() const { return m_values.strPhotoServer; }
    QString GetTileServer() const { return m_strTileServer; }
    // Reverse geocoders ("host[:port]" or a URL; empty: not used) and the contact address that
    // the Nominatim requests carry.
    QString GetOsmGeocoder() const { return m_strOsmGeocoder; }
    QString GetYandexGeocoder() const { return m_strYandexGeocoder; }
    QString GetOsmGeocoderEmail() const { return m_strOsmGeocoderEmail; }
    // The routing server ("host[:port]" or a URL; empty: routes cannot be built).
    QString GetRoutingServer() const { return m_values.strRoutingServer; }
    QSize GetPhotoSize() const;
    int GetPaneTheme() const;
    // Needs a GUI application for the system fonts; FALSE without one.
    bool GetNonClientMetrics(CNonClientMetrics& ncm) const;
    // The screen's logical DPI; leaves the values when there is no screen.
    void InitLogPixels();

    // Members named m_b (and the sections' b members of 32 bits) are the stored BOOLs: 0 or 1,
    // though an out-of-range integer that the load of "Options" takes unchanged is kept as it
    // was. The BOOLs of "Proxy" load as bool.
    int32_t m_nOsIndex;
    COsVersionInfo m_osvi;
    int32_t m_nLogPixelsX = 0;
    int32_t m_nLogPixelsY = 0;
    // Left, bottom, width, height in map units (y up) as stored; all 0: none stored. Outside
    // bytes: the view checks it before showing it.
    CMapRect m_rcLastView;
    int32_t m_bFirstLogin;
    int32_t m_nPaneHeight;
    int32_t m_nReserved;
    int32_t m_bGrayMap;
    int32_t m_nTheme;

    // The settings sheet's pages, the speed limit, the version server, and the read-only photo
    // and routing servers and first login's way of checking (stored as 0 or 1 in "Options").
    CSettingsValues m_values;
    // Milliseconds between two polls of the tracking engine ("EnginePollMs" in section "Orvo",
    // read only; 0: the engine's own 20 s). The demo's test sets it short.
    int32_t m_nEnginePollMs = 0;
    static constexpr int32_t c_nMinEnginePollMs = 100;
    static constexpr int32_t c_nMaxEnginePollMs = 3600000;
    // The most megabytes one update component's archive and its unpacked file may have
    // ("MaxUpdateMB" in section "Orvo", read only).
    int32_t m_nMaxUpdateMB = c_nDefaultMaxUpdateMB;
    static constexpr int32_t c_nDefaultMaxUpdateMB = 1024;

    // Our own pixel writers draw the map where they write what the painter would ("DirectPixels"
    // in section "Orvo", read only: 0 leaves all drawing to the painter; the environment
    // variable ORVO_DIRECT_PIXELS, when set, decides instead, 0 off and anything else on).
    bool m_bDirectPixels = true;
    static constexpr const char* c_szDirectPixelsEnv = "ORVO_DIRECT_PIXELS";

    // Keys shared with the service (section "ServiceKeys"), read when the settings load.
    CServiceKeys m_keys;
    // The alarm e-mail sender's settings (section "Mail").
    CMailSettings m_mail;

private:
    // One record per process: only the tests' scoped saver copies it, to put it back whole.
    friend class CScopedSettingsRecord;
    CAppSettings(const CAppSettings&) = default;
    CAppSettings& operator=(const CAppSettings&) = default;

    void Load();
    [[nodiscard]] bool Save();
    void LoadOptions(class QSettings& s);
    void LoadProxy(const QByteArray& value, const QString& strKeyFile);
    QByteArray BuildProxy(const QString& strKeyFile, bool& bOk);

    bool m_bLoaded = false;
    QString m_strTileServer;
    QString m_strOsmGeocoder;
    QString m_strYandexGeocoder;
    QString m_strOsmGeocoderEmail;
    // Protected passwords that could not be unprotected at load, written back unchanged while
    // their member stays empty: a lost or replaced key file must not wipe them.
    QByteArray m_baUnreadable[3];
};

extern CAppSettings theSettings;

// What the service client, the tracking database and the alarm channels take from the settings:
// the proxy's credentials and the keys shared with the service. Made again after the settings
// change and handed to them.
CServiceContext MakeServiceContext(const CAppSettings& settings);
