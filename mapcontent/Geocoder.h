#pragma once
// Reverse geocoding: the address of a position from the vector map's nearest named object or
// from a public internet geocoder (a Nominatim-style or a Yandex-style service), chosen by the
// geocoding mode.
//
// Requests block the calling thread: one transfer per request with connect and total
// time-outs, a cap on the reply's size and the caller's stop flag. A request asked for on the UI
// thread runs on a thread of its own behind the progress window with Cancel (ui/ServiceWait.h),
// so the window never freezes; a cancelled request gives no text. A service without an address,
// or no internet session, gives no text, and the mode falls back to the map.

#include "history/InetGeocoder.h"
#include "history/RoverTrack.h"
#include "mapcontent/GeocodeModes.h"
#include "service/WebMethod.h"

#include <QPoint>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CGeoDict;
class CXmlNode;
class IMapLocator;

struct CGeocoderConfig
{
    int nMode = GEOCODE_MAP;
    QString strOsmServer;     // "host[:port]" or a URL; empty: not used
    QString strYandexServer;  // the same
    QString strOsmEmail;      // contact address sent with the Nominatim requests
    long nConnectTimeoutMs = 10000;
    long nTotalTimeoutMs = 30000;
    int64_t nMaxReplyBytes = 1 << 20;
    QString strDumpFile = QStringLiteral("GeoCode.txt");  // relative: the current folder
};

class CGeocoder : public IInetGeocoder, public IPointGeocoder
{
public:
    // The internet session in use (proxy, credentials, agent); null while there is none.
    using SessionSource = std::function<const CWebSession*()>;

    explicit CGeocoder(CGeocoderConfig config, SessionSource fnSession = {});

    int GetMode() const { return m_config.nMode; }
    // GEOCODE_MAP_INET keeps the internet service of the mode it replaces (the report builders
    // set it in place of the user's mode while they run); setting 1 or 2 chooses that service.
    void SetMode(int nMode);
    // The service that answers under GEOCODE_MAP_INET (1 or 2; 0: none).
    int GetInetService() const { return m_nInetService; }
    void SetStopFlag(const std::atomic<bool>* pStop) { m_pStop = pStop; }
    const CGeocoderConfig& GetConfig() const { return m_config; }

    // The address of a position by the mode; empty when no source names it. ptMap is the map
    // point, fLon and fLat the WGS-84 position in degrees.
    QString GetAddressOfPoint(IMapLocator* pMap, CGeoDict* pDict, const QPoint& ptMap, float fLon,
                              float fLat) override;
    // The internet step by the mode (x = longitude, y = latitude); bDump keeps the reply in the
    // dump file.
    QString GeoCodeOnInet(const CF2DPoint& pt, int bDump) override;
    QString GeocodeOnOsm(const CF2DPoint& pt, bool bDump);
    QString GeocodeOnYandex(const CF2DPoint& pt, bool bDump);

    QString MakeOsmUrl(const CF2DPoint& pt) const;
    QString MakeYandexUrl(const CF2DPoint& pt) const;

private:
    // The reply with every line ended by CR LF; false (logged) when there is none.
    bool Fetch(const QString& url, const char* szWho, bool bDump, QByteArray& reply);
    // The internet step of a UI-thread caller, on a copy, waited for behind the progress window.
    QString GeoCodeAside(int nService, const CF2DPoint& pt, bool bDump);
    std::unique_ptr<CXmlNode> Parse(const QByteArray& reply, const char* szWho, const CF2DPoint& pt,
                                    bool bWithTag, bool bDump);

    CGeocoderConfig m_config;
    SessionSource m_fnSession;
    int m_nInetService = 0;
    const std::atomic<bool>* m_pStop = nullptr;
    // Set when a UI-thread lookup was cancelled; the event loop clears it.
    std::shared_ptr<bool> m_pInetStopped = std::make_shared<bool>(false);
};

// The number text of a request: six decimals and a point whatever the locale.
QString GeocoderNumber(double value);
// The address from a Nominatim answer: its address parts by rank (state, county, town, road,
// house number) joined with ", ", else the text of its "result" element.
QString ParseOsmAddress(const CXmlNode& root);
// "house_number" 5, "road" 4, "town" 3, "county" 2, "state" 1, any other name 0.
int GetOsmPartRank(const CXmlNode& element);
