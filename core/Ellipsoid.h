#pragma once
// The earth model, UTM conversions and distances between geographic positions.
// Positions are degrees, north and east positive; UTM values are metres.

#include "F2DPoint.h"
#include "F2DPointF.h"

#include <QString>
#include <cmath>

class CEllipsoid
{
public:
    // Stores the two values and derives the flattening and the eccentricity's square.
    constexpr CEllipsoid(double dSemiMajorAxis, double dInvFlattening)
        : m_a(dSemiMajorAxis), m_invf(dInvFlattening),
          m_f(1.0 / dInvFlattening), m_e2(2.0 * m_f - m_f * m_f)
    {
    }

    double GetSemiMajorAxis() const { return m_a; }
    double GetInvFlattening() const { return m_invf; }
    double GetFlattening() const { return m_f; }
    double GetEccentricitySquared() const { return m_e2; }
    double GetEccentricity() const;

    // Plane distance in metres with both positions projected into the UTM zone of the first,
    // scaled by (100 + dPercent) / 100.
    double Distance(double lat1, double lon1, double lat2, double lon2, double dPercent) const;
    double Distance(const CF2DPoint& p1, const CF2DPoint& p2, double dPercent) const;    // x = longitude
    double Distance(const CF2DPointF& p1, const CF2DPointF& p2, double dPercent) const;  // x = longitude
    // The last step of Distance: two positions projected into one zone (ProjectInZone), their
    // plane distance scaled by (100 + dPercent) / 100. For callers that project each position once.
    static double PlaneDistance(const CF2DPoint& p1, const CF2DPoint& p2, double dPercent)
    {
        const double d = std::sqrt((p1.x - p2.x) * (p1.x - p2.x) + (p1.y - p2.y) * (p1.y - p2.y));
        return d * (100 + dPercent) / 100;
    }

    // x = easting, y = northing; strZone receives "%d%c", e.g. "37U".
    CF2DPoint LatLonToUtm(double lat, double lon, QString& strZone) const;
    // The UTM zone number of a position.
    int GetUtmZone(double lat, double lon) const;
    // The position projected into a given zone, without the southern false northing: for
    // distances between positions near each other but perhaps in neighbouring zones, as
    // Distance measures them.
    CF2DPoint ProjectInZone(double lat, double lon, int nZone) const;
    // GetUtmZone(lat, lon) and ProjectInZone(lat, lon, that zone) in one call, the longitude
    // normalised once.
    int ProjectInOwnZone(double lat, double lon, CF2DPoint& pt) const;
    // The result holds the latitude in x and the longitude in y.
    CF2DPoint UtmToLatLon(double easting, double northing, const QString& strZone) const;

private:
    double m_a;
    double m_invf;
    double m_f;
    double m_e2;
};

// The UTM latitude band letter; 'Z' above 84 and below -80.
char GetUtmLetterDesignator(double lat);

// The process-wide WGS-84 model.
extern constinit const CEllipsoid theEllipsoid;
