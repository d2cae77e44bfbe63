#pragma once
// Independent writer of georeference files (".g2n", versions 1 to 4) for tests and benchmarks,
// made from the format's table:
//   header: u32 points, u32 triangles, u32 16 + 20 * points + 76 * triangles, u32 version;
//   version >= 2: u32 check value, u32 time stamp;
//   points: u32 id, f32 source x, f32 source y, f32 target x, f32 target y;
//   triangles: u32 vertex ids x3, f32 k1..k4, then six f64 (version >= 3) or six f32
//   (m11, m12, m21, m22, dx, dy);
//   version >= 4: u32 1, u32 nx, u32 ny, f32 cell width, cell height, min x, min y, max x,
//   max y, then per column (outer) and row (inner): f32 x, y, width, height, u32 count,
//   count u32 triangle positions.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <vector>

struct G2nPoint
{
    uint32_t id;
    float sx, sy, tx, ty;
};

struct G2nTriangle
{
    std::array<uint32_t, 3> ids;
    float k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    std::array<double, 6> coef = {};  // m11, m12, m21, m22, dx, dy
};

struct G2nFile
{
    uint32_t version = 4;
    uint32_t check = 0;
    int32_t time = 0;
    std::vector<G2nPoint> points;
    std::vector<G2nTriangle> triangles;
};

// The affine coefficients mapping the three source points onto their targets (Cramer's rule).
std::array<double, 6> G2nAffine(const G2nPoint& a, const G2nPoint& b, const G2nPoint& c);
// A triangle over three of the file's points with its coefficients filled in.
G2nTriangle G2nMakeTriangle(const G2nFile& file, uint32_t id1, uint32_t id2, uint32_t id3, float k1 = 0, float k2 = 0);
// The file's bytes; version 4 gets a one-cell index listing every triangle.
QByteArray WriteG2n(const G2nFile& file);
