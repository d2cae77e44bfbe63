#include "core/Ellipsoid.h"
#include "GeodesyReference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

int ZoneNumber(const QString& zone)
{
    return zone.left(zone.size() - 1).toInt();
}

// Metres per degree, good enough to express small angular differences as distances.
double LatErrorMetres(double dLat) { return std::fabs(dLat) * 111320.0; }
double LonErrorMetres(double dLon, double lat) { return std::fabs(dLon) * 111320.0 * std::cos(lat * M_PI / 180); }

}  // namespace

TEST(Ellipsoid, ModelValues)
{
    EXPECT_EQ(theEllipsoid.GetSemiMajorAxis(), 6378137.0);
    EXPECT_EQ(theEllipsoid.GetInvFlattening(), 298.25722);
    EXPECT_NEAR(theEllipsoid.GetEccentricitySquared(), 0.00669438006998, 1e-13);
    EXPECT_NEAR(theEllipsoid.GetEccentricity(), std::sqrt(0.00669438006998), 1e-12);
}

TEST(Ellipsoid, ForwardAgreesWithGeographicLib)
{
    for (const UtmReference& r : c_utmReference) {
        QString zone;
        const CF2DPoint utm = theEllipsoid.LatLonToUtm(r.lat, r.lon, zone);
        EXPECT_EQ(ZoneNumber(zone), r.zone) << r.lat << " " << r.lon;
        EXPECT_EQ(zone.back().toLatin1(), GetUtmLetterDesignator(r.lat));
        EXPECT_NEAR(utm.x, r.easting, 1.0) << r.lat << " " << r.lon;
        EXPECT_NEAR(utm.y, r.northing, 1.0) << r.lat << " " << r.lon;
    }
}

TEST(Ellipsoid, InverseAgreesWithGeographicLib)
{
    for (const UtmReference& r : c_utmReference) {
        QString zone;
        theEllipsoid.LatLonToUtm(r.lat, r.lon, zone);
        const CF2DPoint ll = theEllipsoid.UtmToLatLon(r.easting, r.northing, zone);  // latitude in x
        EXPECT_LT(LatErrorMetres(ll.x - r.lat), 1.0) << r.lat << " " << r.lon;
        EXPECT_LT(LonErrorMetres(ll.y - r.lon, r.lat), 1.0) << r.lat << " " << r.lon;
    }
}

TEST(Ellipsoid, RoundTripWithinCentimetres)
{
    // The series lose a little away from the central meridian (2.5 cm at 5.5 degrees, the
    // North Sea point of the zone exception); near it they give millimetres.
    for (const UtmReference& r : c_utmReference) {
        QString zone;
        const CF2DPoint utm = theEllipsoid.LatLonToUtm(r.lat, r.lon, zone);
        const CF2DPoint ll = theEllipsoid.UtmToLatLon(utm.x, utm.y, zone);
        const double tolerance = std::fabs(r.lon - (6.0 * ZoneNumber(zone) - 183)) <= 3 ? 0.005 : 0.05;
        EXPECT_LT(LatErrorMetres(ll.x - r.lat), tolerance) << r.lat << " " << r.lon;
        EXPECT_LT(LonErrorMetres(ll.y - r.lon, r.lat), tolerance) << r.lat << " " << r.lon;
    }
}

TEST(Ellipsoid, ZoneTextAndExceptions)
{
    struct Case
    {
        double lat, lon;
        const char* zone;
    };
    const Case cases[] = {
        { 55.75, 37.62, "37U" }, { 60, 5, "32V" },  { 60, 2, "31V" },   { 78, 10, "33X" },  { 78, 5, "31X" },
        { 78, 30, "35X" },       { 78, 40, "37X" }, { 84, 10, "32X" },  { -33.87, 151.21, "56H" },
        { 10, 180, "1P" },       { 10, 181, "1P" }, { 10, -180, "1P" }, { 0, 0, "31N" },
    };
    for (const Case& c : cases) {
        QString zone;
        theEllipsoid.LatLonToUtm(c.lat, c.lon, zone);
        EXPECT_EQ(zone, QString::fromLatin1(c.zone)) << c.lat << " " << c.lon;
    }
}

TEST(Ellipsoid, LetterDesignator)
{
    EXPECT_EQ(GetUtmLetterDesignator(84), 'X');
    EXPECT_EQ(GetUtmLetterDesignator(84.5), 'Z');
    EXPECT_EQ(GetUtmLetterDesignator(72), 'X');
    EXPECT_EQ(GetUtmLetterDesignator(71.9), 'W');
    EXPECT_EQ(GetUtmLetterDesignator(0), 'N');
    EXPECT_EQ(GetUtmLetterDesignator(-0.1), 'M');
    EXPECT_EQ(GetUtmLetterDesignator(-80), 'C');
    EXPECT_EQ(GetUtmLetterDesignator(-80.1), 'Z');
    EXPECT_EQ(GetUtmLetterDesignator(std::nan("")), 'Z');
}

TEST(Ellipsoid, InverseReadsHemisphereFromTheBandLetter)
{
    QString zone;
    const CF2DPoint utm = theEllipsoid.LatLonToUtm(-33.87, 151.21, zone);
    ASSERT_EQ(zone, "56H");
    // No letter at all is read as southern as well.
    const CF2DPoint bare = theEllipsoid.UtmToLatLon(utm.x, utm.y, "56");
    EXPECT_NEAR(bare.x, -33.87, 1e-6);
    // A northern letter puts the same numbers 10000 km further north.
    const CF2DPoint north = theEllipsoid.UtmToLatLon(utm.x, utm.y, "56N");
    EXPECT_GT(north.x, 50);
}

TEST(Ellipsoid, DistancesAgreeWithGeodSolve)
{
    for (const DistanceReference& r : c_distanceReference) {
        const double d = theEllipsoid.Distance(r.lat1, r.lon1, r.lat2, r.lon2, 0);
        EXPECT_NEAR(d, r.metres, r.metres * 0.0015) << r.lat1 << " " << r.lon1 << " " << r.lat2 << " " << r.lon2;
    }
}

TEST(Ellipsoid, DistancePercentAndOverloads)
{
    const double plain = theEllipsoid.Distance(55.75, 37.62, 55.80, 37.70, 0);
    EXPECT_DOUBLE_EQ(theEllipsoid.Distance(55.75, 37.62, 55.80, 37.70, 10), plain * 1.1);
    EXPECT_EQ(theEllipsoid.Distance(55.75, 37.62, 55.80, 37.70, -100), 0.0);
    EXPECT_EQ(theEllipsoid.Distance(55.75, 37.62, 55.75, 37.62, 10), 0.0);

    EXPECT_EQ(theEllipsoid.Distance(CF2DPoint(37.62, 55.75), CF2DPoint(37.70, 55.80), 0), plain);
    const CF2DPointF f1(37.62f, 55.75f), f2(37.70f, 55.80f);
    EXPECT_EQ(theEllipsoid.Distance(f1, f2, 0), theEllipsoid.Distance(double(f1.y), double(f1.x), double(f2.y), double(f2.x), 0));
}

TEST(Ellipsoid, DistanceUsesTheFirstPointsZone)
{
    // Across the equator: a few metres, no false-northing jump.
    EXPECT_NEAR(theEllipsoid.Distance(-0.00002, 33.5, 0.00002, 33.5, 0), 4.42, 0.01);
    // Neighbouring zones: measured in the zone of the first point, so the order matters a little.
    const double ab = theEllipsoid.Distance(55.70, 35.95, 55.80, 36.30, 0);
    const double ba = theEllipsoid.Distance(55.80, 36.30, 55.70, 35.95, 0);
    EXPECT_NE(ab, ba);
    EXPECT_NEAR(ab, ba, ab * 0.002);
}

TEST(Ellipsoid, ProjectionIntoAGivenZone)
{
    struct Case
    {
        double lat, lon;
        int zone;
    } cases[] = {{55.75, 37.6, 37}, {59.9, 29.99, 35}, {59.9, 30.0, 36}, {60.0, 5.0, 32}, {75.0, 10.0, 33},
                 {-33.9, 18.4, 34}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        EXPECT_EQ(theEllipsoid.GetUtmZone(c.lat, c.lon), c.zone);
        QString zone;
        const CF2DPoint utm = theEllipsoid.LatLonToUtm(c.lat, c.lon, zone);
        const CF2DPoint own = theEllipsoid.ProjectInZone(c.lat, c.lon, c.zone);
        EXPECT_NEAR(own.x, utm.x, 1e-6);
        // No southern false northing.
        EXPECT_NEAR(own.y, c.lat < 0 ? utm.y - 10000000.0 : utm.y, 1e-6);
    }

    // Two positions either side of a zone border measured in the first one's zone.
    const CF2DPoint a = theEllipsoid.ProjectInZone(55.0, 29.99, 35);
    const CF2DPoint b = theEllipsoid.ProjectInZone(55.0, 30.01, 35);
    const double d = std::hypot(b.x - a.x, b.y - a.y);
    EXPECT_NEAR(d, theEllipsoid.Distance(55.0, 29.99, 55.0, 30.01, 0), 1e-6);
    EXPECT_NEAR(d, 1277.0, 5.0);
}

// A position's zone and projection in one call, the longitude normalised once: the zone and the
// bits of asking for each apart, on both sides of the edges where a longitude wraps.
TEST(Ellipsoid, ProjectionInItsOwnZoneAtTheWrappingEdges)
{
    struct Case
    {
        double lon;
        int zone;
    } cases[] = {{-180.0, 1},
                 {std::nextafter(-180.0, -200.0), 1},  // a sum just below 0 is not wrapped
                 {-179.99, 1},
                 {0.0, 31},
                 {37.6, 37},
                 {std::nextafter(180.0, 0.0), 1},  // the sum rounds to 360
                 {179.99, 60},
                 {180.0, 1},
                 {181.5, 1},
                 {359.99, 30},
                 {540.25, 1},
                 {-540.25, 1}};
    for (const double lat : {55.75, -33.9})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << lat << "," << c.lon);
            CF2DPoint pt;
            const int zone = theEllipsoid.ProjectInOwnZone(lat, c.lon, pt);
            EXPECT_EQ(zone, c.zone);
            EXPECT_EQ(zone, theEllipsoid.GetUtmZone(lat, c.lon));
            const CF2DPoint apart = theEllipsoid.ProjectInZone(lat, c.lon, zone);
            EXPECT_EQ(std::bit_cast<uint64_t>(pt.x), std::bit_cast<uint64_t>(apart.x));
            EXPECT_EQ(std::bit_cast<uint64_t>(pt.y), std::bit_cast<uint64_t>(apart.y));
            // Within the zone, at most half a zone (some 330 km here) from its meridian.
            EXPECT_LT(std::fabs(pt.x - 500000.0), 340000.0);
        }
    }
}

// Distances remember recent projections; along a track (each position the end of one step and
// the start of the next, crossing zone borders, the hemispheres and the Norwegian exception)
// every result must have the bits of projecting both positions afresh.
TEST(Ellipsoid, RememberedProjectionsGiveTheSameBits)
{
    auto fresh = [](double lat1, double lon1, double lat2, double lon2, double dPercent) {
        const int zone = theEllipsoid.GetUtmZone(lat1, lon1);
        const CF2DPoint p1 = theEllipsoid.ProjectInZone(lat1, lon1, zone);
        const CF2DPoint p2 = theEllipsoid.ProjectInZone(lat2, lon2, zone);
        const double d = std::sqrt((p1.x - p2.x) * (p1.x - p2.x) + (p1.y - p2.y) * (p1.y - p2.y));
        return d * (100 + dPercent) / 100;
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> step(-0.004, 0.006);
    const double starts[][2] = {{55.75, 35.9}, {-33.9, 17.9}, {59.9, 2.95}, {0.001, 179.99}, {-0.001, -0.001}};
    for (const auto& start : starts)
    {
        double lat = start[0], lon = start[1];
        std::vector<CF2DPoint> track;
        for (int k = 0; k < 3000; ++k)
        {
            lat += step(rng) / 10;
            lon += step(rng);
            track.emplace_back(lon, lat);
        }
        track.emplace_back(std::nan(""), lat);
        track.emplace_back(lon, lat);
        for (size_t i = 1; i + 1 < track.size(); ++i)
        {
            const CF2DPoint& a = track[i - 1];
            const CF2DPoint& b = track[i];
            const CF2DPoint& c = track[i + 1];
            for (const auto& [p, q] : {std::pair{b, a}, std::pair{c, b}, std::pair{a, b}, std::pair{b, b}})
            {
                const double got = theEllipsoid.Distance(p, q, 1.5);
                const double want = fresh(p.y, p.x, q.y, q.x, 1.5);
                ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << i << " " << p.x << " " << p.y;
            }
        }
    }
}
