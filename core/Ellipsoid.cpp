/*
 * Converts between degrees and UTM metres and measures distances on the UTM plane. The forward
 * conversions normalise the longitude, take the central meridian of a zone and call Project. Only
 * LatLonToUtm adds the southern false northing, so distances across the equator see no jump.
 * Distance projects both positions about the meridian of the first and keeps recent results in
 * per-thread tables.
 */
#include "Ellipsoid.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Stored map coordinates depend on these exact values, so they are fixed rather than derived
// from the ellipsoid's flattening.
constexpr double c_e2 = 0.00669438006998;
constexpr double c_k0 = 0.9996;
constexpr double c_falseEasting = 500000.0;
constexpr double c_falseNorthingSouth = 10000000.0;
constexpr double c_deg2rad = 0.017453292519943334;
constexpr double c_rad2deg = 57.295779513082195;

double NormaliseLongitude(double lon)
{
    // Within [-180, 180) the quotient below is less than 1 (it rounds below 1 even for the
    // largest sum under 360), so that the formula is the sum less 180: no division.
    const double x = lon + 180;
    if (x >= 0 && x < 360)
        return x - 180;
    // Takes off whole turns: 190 gives 370, less 360 and less 180, which is -170, and 180 itself
    // becomes -180. A NaN fails the test above and stays NaN here.
    return (lon + 180) - 360 * std::trunc((lon + 180) / 360) - 180;
}

// Zone number of a position whose longitude is already normalised.
int UtmZone(double lat, double lon)
{
    // Zones are 6 degrees wide and count from 1 at -180: longitude 37.6 gives 217.6 / 6, cut to
    // 36, so zone 37. Its central meridian is 6 * 37 - 183 = 39, the middle of 36 to 42.
    const double z = std::trunc((lon + 180) / 6) + 1;
    int zone = (z > -1e6 && z < 1e6) ? int(z) : 0;  // NaN and absurd longitudes get no zone

    // The standard UTM exception for south-west Norway: latitude 60, longitude 5 would be zone 31
    // by the formula and becomes 32.
    if (lat >= 56.0 && lat < 64.0 && lon >= 3.0 && lon < 12.0)
        zone = 32;
    // The standard exception for Svalbard, where zones 32, 34 and 36 are not used: at latitude 78,
    // longitude 10 moves from 32 to 33.
    if (lat >= 72.0 && lat < 84.0) {
        if (lon >= 0.0 && lon < 9.0)
            zone = 31;
        else if (lon >= 9.0 && lon < 21.0)
            zone = 33;
        else if (lon >= 21.0 && lon < 33.0)
            zone = 35;
        else if (lon >= 33.0 && lon < 42.0)
            zone = 37;
    }
    return zone;
}

// Transverse Mercator series (USGS) about lon0; northing without the southern false northing.
CF2DPoint Project(double a, double lat, double lon, double lon0)
{
    // The fixed constant is used, not the object's m_e2, so the semi-major axis is the only
    // property of the ellipsoid that affects a projection.
    const double e2 = c_e2;
    const double ep2 = e2 / (1 - e2);
    const double latRad = lat * c_deg2rad;
    const double lonRad = lon * c_deg2rad;
    const double lon0Rad = lon0 * c_deg2rad;

    const double N = a / std::sqrt(1 - e2 * std::sin(latRad) * std::sin(latRad));
    const double T = std::tan(latRad) * std::tan(latRad);
    const double C = ep2 * std::cos(latRad) * std::cos(latRad);
    // A is the angle from the central meridian, shrunk by the cosine of the latitude. Both series
    // below run in powers of A, so they suit positions within a few degrees of lon0; on the
    // meridian A is 0 and the easting is exactly 500000.
    const double A = std::cos(latRad) * (lonRad - lon0Rad);
    // M is the length of the meridian arc from the equator to this latitude: 0 at the equator and
    // negative south of it.
    const double M = a * ((1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256) * latRad
                          - (3 * e2 / 8 + 3 * e2 * e2 / 32 + 45 * e2 * e2 * e2 / 1024) * std::sin(2 * latRad)
                          + (15 * e2 * e2 / 256 + 45 * e2 * e2 * e2 / 1024) * std::sin(4 * latRad)
                          - (35 * e2 * e2 * e2 / 3072) * std::sin(6 * latRad));

    const double easting = c_k0 * N * (A + (1 - T + C) * A * A * A / 6
                                       + (5 - 18 * T + T * T + 72 * C - 58 * ep2) * A * A * A * A * A / 120)
                           + c_falseEasting;
    const double northing = c_k0 * (M + N * std::tan(latRad)
                                            * (A * A / 2 + (5 - T + 9 * C + 4 * C * C) * A * A * A * A / 24
                                               + (61 - 58 * T + T * T + 600 * C - 330 * ep2) * A * A * A * A * A * A / 720));
    return CF2DPoint(easting, northing);
}

// Distances along a track project every position several times (as the end of one step, the
// start of the next, in look-ahead tests), nearly always into the same zone. The zones and
// projections of the latest positions are remembered per thread, keyed by the exact bits of
// the inputs, so a remembered value is the very value the computation would give.
constexpr unsigned c_nMemoSlots = 16;

inline unsigned MemoSlot(uint64_t lat, uint64_t lon)
{
    // Multiplying only the longitude keeps swapped coordinates from hashing alike. The shift
    // leaves four bits, 0 to 15, so more than 16 slots would also need a smaller shift, or the
    // extra ones would stay unused.
    return unsigned(((lat ^ (lon * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full) >> 60) % c_nMemoSlots;
}

struct CProjectionMemo
{
    uint64_t a = 0, lat = 0, lon = 0, lon0 = 0;
    CF2DPoint pt;
    bool bValid = false;
};
// Being per thread, the tables need no lock. Each slot holds one entry, and a new position that
// hashes to it simply replaces the old one.
thread_local CProjectionMemo t_projections[c_nMemoSlots];

// bValid is needed because the default zeros are also the bits of latitude 0, longitude 0, which
// would otherwise match an unfilled slot.
struct CZoneMemo
{
    uint64_t lat = 0, lon = 0;
    double lon0 = 0;
    bool bValid = false;
};
thread_local CZoneMemo t_zones[c_nMemoSlots];

// The central meridian of the zone of a position, as Distance uses it.
double ZoneMeridian(double lat, double lon)
{
    const uint64_t klat = std::bit_cast<uint64_t>(lat), klon = std::bit_cast<uint64_t>(lon);
    CZoneMemo& m = t_zones[MemoSlot(klat, klon)];
    if (m.bValid && m.lat == klat && m.lon == klon)
        return m.lon0;
    // The key is the longitude as given, so normalising it is also saved on a hit.
    m.lon0 = 6.0 * UtmZone(lat, NormaliseLongitude(lon)) - 183.0;
    m.lat = klat;
    m.lon = klon;
    m.bValid = true;
    return m.lon0;
}

// Project(a, lat, NormaliseLongitude(lon), lon0).
CF2DPoint ProjectRemembered(double a, double lat, double lon, double lon0)
{
    const uint64_t ka = std::bit_cast<uint64_t>(a), klat = std::bit_cast<uint64_t>(lat);
    const uint64_t klon = std::bit_cast<uint64_t>(lon), klon0 = std::bit_cast<uint64_t>(lon0);
    // The slot depends on the position alone, while lon0 and a are compared below: one position
    // projected about two meridians competes for a single slot but never gets the wrong point.
    CProjectionMemo& m = t_projections[MemoSlot(klat, klon)];
    if (m.bValid && m.lat == klat && m.lon == klon && m.lon0 == klon0 && m.a == ka)
        return m.pt;
    m.pt = Project(a, lat, NormaliseLongitude(lon), lon0);
    m.a = ka;
    m.lat = klat;
    m.lon = klon;
    m.lon0 = klon0;
    m.bValid = true;
    return m.pt;
}

}  // namespace

// Constant initialisation makes the object usable from the initialisers of other static objects.
constinit const CEllipsoid theEllipsoid(6378137.0, 298.25722);

double CEllipsoid::GetEccentricity() const
{
    return std::sqrt(m_e2);
}

char GetUtmLetterDesignator(double lat)
{
    if (84 >= lat && lat >= 72) return 'X';
    if (72 > lat && lat >= 64) return 'W';
    if (64 > lat && lat >= 56) return 'V';
    if (56 > lat && lat >= 48) return 'U';
    if (48 > lat && lat >= 40) return 'T';
    if (40 > lat && lat >= 32) return 'S';
    if (32 > lat && lat >= 24) return 'R';
    if (24 > lat && lat >= 16) return 'Q';
    if (16 > lat && lat >= 8) return 'P';
    if (8 > lat && lat >= 0) return 'N';
    if (0 > lat && lat >= -8) return 'M';
    if (-8 > lat && lat >= -16) return 'L';
    if (-16 > lat && lat >= -24) return 'K';
    if (-24 > lat && lat >= -32) return 'J';
    if (-32 > lat && lat >= -40) return 'H';
    if (-40 > lat && lat >= -48) return 'G';
    if (-48 > lat && lat >= -56) return 'F';
    if (-56 > lat && lat >= -64) return 'E';
    if (-64 > lat && lat >= -72) return 'D';
    if (-72 > lat && lat >= -80) return 'C';
    return 'Z';
}

CF2DPoint CEllipsoid::LatLonToUtm(double lat, double lon, QString& strZone) const
{
    const double lonN = NormaliseLongitude(lon);
    const int zone = UtmZone(lat, lonN);
    CF2DPoint utm = Project(m_a, lat, lonN, 6.0 * zone - 183.0);
    // Keeps southern northings positive: a point 1000 m south of the equator gets about 9999000.
    if (lat < 0)
        utm.y += c_falseNorthingSouth;
    strZone = QString::asprintf("%d%c", zone, GetUtmLetterDesignator(lat));
    return utm;
}

CF2DPoint CEllipsoid::UtmToLatLon(double easting, double northing, const QString& strZone) const
{
    const double e2 = c_e2;
    const double ep2 = e2 / (1 - e2);
    const double a = m_a;
    const double e1 = (1 - std::sqrt(1 - e2)) / (1 + std::sqrt(1 - e2));

    const double x = easting - c_falseEasting;
    double y = northing;
    const QByteArray zoneText = strZone.toLatin1();
    char* pLetter = nullptr;
    const long zone = std::strtol(zoneText.constData(), &pLetter, 10);
    // strtol leaves pLetter at the first character after the number: "37U" gives zone 37 and 'U',
    // which is not below 'N', so the northing is taken as northern.
    if (*pLetter < 'N')  // no letter, or a southern band
        y -= c_falseNorthingSouth;
    const double lon0 = 6.0 * double(zone) - 183.0;

    const double M = y / c_k0;
    const double mu = M / (a * (1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256));
    // phi1 is the latitude at which the meridian arc has length M, found by a series instead of
    // iteration. The terms below correct it for the distance from the central meridian.
    const double phi1 = mu + (3 * e1 / 2 - 27 * e1 * e1 * e1 / 32) * std::sin(2 * mu)
                        + (21 * e1 * e1 / 16 - 55 * e1 * e1 * e1 * e1 / 32) * std::sin(4 * mu)
                        + (151 * e1 * e1 * e1 / 96) * std::sin(6 * mu);

    const double N1 = a / std::sqrt(1 - e2 * std::sin(phi1) * std::sin(phi1));
    const double T1 = std::tan(phi1) * std::tan(phi1);
    const double C1 = ep2 * std::cos(phi1) * std::cos(phi1);
    const double R1 = a * (1 - e2) / std::pow(1 - e2 * std::sin(phi1) * std::sin(phi1), 1.5);
    // D is that distance as a fraction of the curvature radius. With easting 500000 it is 0, and
    // the result is phi1 and lon0 unchanged.
    const double D = x / (N1 * c_k0);

    double lat = phi1 - (N1 * std::tan(phi1) / R1)
                            * (D * D / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * ep2) * D * D * D * D / 24
                               + (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * ep2 - 3 * C1 * C1) * D * D * D * D * D * D / 720);
    lat *= c_rad2deg;
    double lon = (D - (1 + 2 * T1 + C1) * D * D * D / 6
                  + (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * ep2 + 24 * T1 * T1) * D * D * D * D * D / 120)
                 / std::cos(phi1);
    lon = lon0 + lon * c_rad2deg;
    return CF2DPoint(lat, lon);
}

int CEllipsoid::GetUtmZone(double lat, double lon) const
{
    return UtmZone(lat, NormaliseLongitude(lon));
}

CF2DPoint CEllipsoid::ProjectInZone(double lat, double lon, int nZone) const
{
    return Project(m_a, lat, NormaliseLongitude(lon), 6.0 * nZone - 183.0);
}

int CEllipsoid::ProjectInOwnZone(double lat, double lon, CF2DPoint& pt) const
{
    const double lonN = NormaliseLongitude(lon);
    const int nZone = UtmZone(lat, lonN);
    pt = Project(m_a, lat, lonN, 6.0 * nZone - 183.0);
    return nZone;
}

double CEllipsoid::Distance(double lat1, double lon1, double lat2, double lon2, double dPercent) const
{
    // Both positions must share one meridian, or their eastings could not be compared: for
    // longitudes 41.9 and 42.1 at latitude 55, zone 37 serves both, though the second lies in 38.
    // Swapping the positions can therefore change the result slightly.
    const double lon0 = ZoneMeridian(lat1, lon1);
    const CF2DPoint p1 = ProjectRemembered(m_a, lat1, lon1, lon0);
    const CF2DPoint p2 = ProjectRemembered(m_a, lat2, lon2, lon0);
    return PlaneDistance(p1, p2, dPercent);
}

double CEllipsoid::Distance(const CF2DPoint& p1, const CF2DPoint& p2, double dPercent) const
{
    // Points hold the longitude in x, so y goes first.
    return Distance(p1.y, p1.x, p2.y, p2.x, dPercent);
}

double CEllipsoid::Distance(const CF2DPointF& p1, const CF2DPointF& p2, double dPercent) const
{
    return Distance(double(p1.y), double(p1.x), double(p2.y), double(p2.x), dPercent);
}
