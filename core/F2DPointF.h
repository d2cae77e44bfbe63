#pragma once
// Single-precision plane values: geographic positions as two floats (x = longitude,
// y = latitude in degrees) and rectangles given by corner and size.

struct CF2DPointF
{
    float x = 0;
    float y = 0;

    CF2DPointF() = default;
    CF2DPointF(float x_, float y_) : x(x_), y(y_) {}
    bool operator==(const CF2DPointF&) const = default;
};

// Corner (x, y) and signed size; a point lies in it when x <= px < x + width and
// y <= py < y + height.
struct CF2DRectF
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    CF2DRectF() = default;
    CF2DRectF(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
    bool Contains(float px, float py) const { return x <= px && px < x + width && y <= py && py < y + height; }
    bool operator==(const CF2DRectF&) const = default;
};
