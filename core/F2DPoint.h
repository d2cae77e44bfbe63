#pragma once
// Plane and space points in double precision. Geographic positions: x = longitude, y = latitude
// in degrees; UTM: x = easting, y = northing in metres; fuel series: x = time, y = level.

#include <cmath>

struct CF2DPoint
{
    double x = 0;
    double y = 0;

    CF2DPoint() = default;
    CF2DPoint(double x_, double y_) : x(x_), y(y_) {}

    // A new point (x - dx, y - dy); the point itself does not change.
    CF2DPoint Offset(double dx, double dy) const { return CF2DPoint(x - dx, y - dy); }
    double Length() const { return std::sqrt(x * x + y * y); }
    bool operator==(const CF2DPoint&) const = default;
};

// A segment from first to second, or a rectangle with those corners.
struct CF2DRect
{
    CF2DPoint first;
    CF2DPoint second;

    CF2DRect() = default;
    CF2DRect(const CF2DPoint& a, const CF2DPoint& b) : first(a), second(b) {}
    CF2DRect(double x1, double y1, double x2, double y2) : first(x1, y1), second(x2, y2) {}

    double Width() const { return second.x - first.x; }    // signed
    double Height() const { return second.y - first.y; }   // signed
    bool operator==(const CF2DRect&) const = default;
};

struct CF3DPoint
{
    double x = 0;
    double y = 0;
    double z = 0;

    CF3DPoint() = default;
    CF3DPoint(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    bool operator==(const CF3DPoint&) const = default;
};
