/*
 * Builds G2N files in memory for tests. Points go into a G2nFile first, because G2nMakeTriangle
 * looks them up by id to work out a triangle's coefficients; WriteG2n then puts out header,
 * points, triangles and, from version 4, a closing block.
 */
#include "G2nWriter.h"

#include <cstring>
#include <stdexcept>

namespace {

// The width written is that of T, so callers name the type where a literal or expression might
// have another.
template <typename T> void Put(QByteArray& out, T v)
{
    char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));  // the test hosts are little-endian, like the format
    out.append(buf, sizeof(T));
}

const G2nPoint& PointById(const G2nFile& file, uint32_t id)
{
    for (const G2nPoint& p : file.points)
        if (p.id == id)
            return p;
    throw std::invalid_argument("G2nMakeTriangle: no such point");
}

}  // namespace

// Solves by Cramer's rule for X = m[0]x + m[2]y + m[4] and Y = m[1]x + m[3]y + m[5]. Sources
// (0,0), (1,0), (0,1) with targets (10,20), (12,20), (10,23) give {2, 0, 0, 3, 10, 20}. The
// sources must not lie on one line, as det would then be 0.
std::array<double, 6> G2nAffine(const G2nPoint& a, const G2nPoint& b, const G2nPoint& c)
{
    // Rows (x, y, 1); unknowns (m11, m21, dx) for X and (m12, m22, dy) for Y.
    const double x1 = a.sx, y1 = a.sy, x2 = b.sx, y2 = b.sy, x3 = c.sx, y3 = c.sy;
    const double det = x1 * (y2 - y3) - y1 * (x2 - x3) + (x2 * y3 - x3 * y2);
    auto solve = [&](double r1, double r2, double r3, double& p, double& q, double& s) {
        p = (r1 * (y2 - y3) - y1 * (r2 - r3) + (r2 * y3 - r3 * y2)) / det;
        q = (x1 * (r2 - r3) - r1 * (x2 - x3) + (x2 * r3 - x3 * r2)) / det;
        s = (x1 * (y2 * r3 - y3 * r2) - y1 * (x2 * r3 - x3 * r2) + r1 * (x2 * y3 - x3 * y2)) / det;
    };
    std::array<double, 6> m = {};
    solve(a.tx, b.tx, c.tx, m[0], m[2], m[4]);
    solve(a.ty, b.ty, c.ty, m[1], m[3], m[5]);
    return m;
}

G2nTriangle G2nMakeTriangle(const G2nFile& file, uint32_t id1, uint32_t id2, uint32_t id3, float k1, float k2)
{
    G2nTriangle t;
    t.ids = { id1, id2, id3 };
    t.k1 = k1;
    t.k2 = k2;
    t.coef = G2nAffine(PointById(file, id1), PointById(file, id2), PointById(file, id3));
    return t;
}

QByteArray WriteG2n(const G2nFile& file)
{
    QByteArray out;
    const uint32_t np = uint32_t(file.points.size()), nt = uint32_t(file.triangles.size());
    Put<uint32_t>(out, np);
    Put<uint32_t>(out, nt);
    Put<uint32_t>(out, 16 + 20 * np + 76 * nt);
    Put<uint32_t>(out, file.version);
    if (file.version >= 2) {
        Put<uint32_t>(out, file.check);
        Put<int32_t>(out, file.time);
    }
    for (const G2nPoint& p : file.points) {
        Put(out, p.id);
        Put(out, p.sx);
        Put(out, p.sy);
        Put(out, p.tx);
        Put(out, p.ty);
    }
    for (const G2nTriangle& t : file.triangles) {
        for (uint32_t id : t.ids)
            Put(out, id);
        Put(out, t.k1);
        Put(out, t.k2);
        Put(out, t.k3);
        Put(out, t.k4);
        // Coefficients take 8 bytes each from version 3 and 4 before it.
        for (double c : t.coef) {
            if (file.version >= 3)
                Put(out, c);
            else
                Put(out, float(c));
        }
    }
    if (file.version >= 4) {
        Put<uint32_t>(out, 1);
        Put<uint32_t>(out, 1);
        Put<uint32_t>(out, 1);
        for (int k = 0; k < 6; ++k)
            Put<float>(out, 0);
        for (int k = 0; k < 4; ++k)
            Put<float>(out, 0);
        // The triangle count, then every index in order: 3 triangles give 3, 0, 1, 2.
        Put<uint32_t>(out, nt);
        for (uint32_t k = 0; k < nt; ++k)
            Put<uint32_t>(out, k);
    }
    return out;
}
