/*
 * Converts longitude and latitude to integer map coordinates and back through a triangulated set
 * of points known in both systems. Each triangle carries one affine transform, and a position is
 * converted by the triangle that contains it or, failing that, by the nearest one. Loading reads
 * the points, then the triangles that name them by id, sorts the triangles, prepares their sides
 * and builds a grid that narrows the search. Triangles borrow the points, while the grid and the
 * per-key memory borrow the triangles, so they must be cleared together. Transform updates the
 * per-key memory; GeoToMap works without it.
 */
#include "GeoMapping.h"

#include "AtomicFile.h"

#include "Ellipsoid.h"
#include "GeomLine.h"
#include "IProgress.h"
#include "Log.h"
#include "Matrix.h"
#include "QelArchive.h"

#include <QFileInfo>
#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr uint32_t c_nIndexVersion = 1;
constexpr uint32_t c_nHeaderSize = 16;
constexpr uint32_t c_nPointSize = 20;
// Three ids, four 4-byte values and six doubles: 12 + 16 + 48 = 76. The older layout holds the six
// coefficients as floats, which gives 12 + 16 + 24 = 52.
constexpr uint32_t c_nTriangleSize = 76;      // versions 3 and above
constexpr uint32_t c_nOldTriangleSize = 52;   // versions 1 and 2
constexpr uint32_t c_nCellSize = 20;          // without its positions

// Floats ordered with NaN after every number, so that damaged coordinates cannot break the
// ordering of the point set or the triangle list.
bool FloatLess(float a, float b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    // Two NaNs count as equal and a number is less than a NaN, which keeps this a strict weak
    // ordering, as ordered containers and std::stable_sort require.
    if (na || nb)
        return !na && nb;
    return a < b;
}

// Picks one of a point's two positions: source is longitude and latitude, target is the place on
// the map.
CF2DPointF Vertex(const CGeoMappingPoint* p, CGeoTriangle::Coords coords)
{
    return coords == CGeoTriangle::source ? CF2DPointF(p->sx, p->sy) : CF2DPointF(p->tx, p->ty);
}

QPoint Truncate(CF2DPointF pt)
{
    return QPoint(TruncToInt32(pt.x), TruncToInt32(pt.y));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CGeoTriangle

CGeoTriangle::CGeoTriangle(const CGeoMappingPoint* p1, const CGeoMappingPoint* p2, const CGeoMappingPoint* p3)
    : m_pPoints{ p1, p2, p3 }
{
}

// Solves two 3x3 systems for the affine transform that carries the three source vertices to their
// targets: tx = m11*sx + m21*sy + dx and ty = m12*sx + m22*sy + dy. For (0,0)->(10,20),
// (1,0)->(13,20) and (0,1)->(10,25) this gives m11 = 3, m21 = 0, dx = 10, m12 = 0, m22 = 5, dy =
// 20. Vertices on one line have no unique solution.
bool CGeoTriangle::CalcCoefficients()
{
    CRMatrix A(3, 3);
    CRVector bx(3), by(3), rx(3), ry(3);
    for (int i = 0; i < 3; ++i) {
        A.ElementAt(i, 0) = m_pPoints[i]->sx;
        A.ElementAt(i, 1) = m_pPoints[i]->sy;
        A.ElementAt(i, 2) = 1;
        bx.ElementAt(i) = m_pPoints[i]->tx;
        by.ElementAt(i) = m_pPoints[i]->ty;
    }
    try {
        SolveLinearSystem(A, rx, bx);
        SolveLinearSystem(A, ry, by);
    } catch (const CMatrixException& e) {
        LogDebug("%s: (%f,%f) - (%f,%f) - (%f,%f)\n", e.GetMessageText(), m_pPoints[0]->tx, m_pPoints[0]->ty,
                 m_pPoints[1]->tx, m_pPoints[1]->ty, m_pPoints[2]->tx, m_pPoints[2]->ty);
        return false;
    }
    // Stored only after both systems are solved, so a failure never leaves a mix of old and new
    // coefficients.
    m_coef[m11] = rx.ElementAt(0);
    m_coef[m21] = rx.ElementAt(1);
    m_coef[dx] = rx.ElementAt(2);
    m_coef[m12] = ry.ElementAt(0);
    m_coef[m22] = ry.ElementAt(1);
    m_coef[dy] = ry.ElementAt(2);
    return true;
}

// Caches the source sides for Contains, each running west to east with its starting y and slope.
// Vertical sides are left out, so m_nSides can end below 3. The cache copies coordinates, so it
// has to be prepared again if a vertex changes.
void CGeoTriangle::PrepareSides()
{
    const CF2DPointF v[3] = { Vertex(m_pPoints[0], source), Vertex(m_pPoints[1], source), Vertex(m_pPoints[2], source) };
    const int sides[3][2] = { { 2, 0 }, { 0, 1 }, { 1, 2 } };
    m_nSides = 0;
    for (const auto& side : sides) {
        CF2DPointF a = v[side[0]], b = v[side[1]];
        if (a.x == b.x)
            continue;
        if (a.x > b.x)
            std::swap(a, b);
        // The slope is worked out in doubles with the same expression as in the uncached branch of
        // Contains, so both branches agree on points close to a side.
        m_sides[size_t(m_nSides++)] = { a.x, b.x, double(a.y), (double(b.y) - a.y) / (double(b.x) - a.x) };
    }
}

// Counts the sides that pass strictly above the point; an odd count means inside. For the triangle
// (0,0), (4,0), (0,4) and the point (1,1), the slanted side is at y = 3 and counts, the bottom
// side at y = 0 does not, and the vertical one is skipped, so the count is 1. A point on a lower
// side is inside, and one on an upper side is outside.
bool CGeoTriangle::Contains(float px, float py, Coords coords) const
{
    if (coords == source && m_nSides >= 0) {
        int nCrossings = 0;
        for (int i = 0; i < m_nSides; ++i) {
            const CSide& s = m_sides[size_t(i)];
            // The x range is half open, so a vertex where two sides meet end to end is counted for
            // one of them, not both. A NaN fails the comparisons and counts nothing.
            if (s.x0 <= px && px < s.x1 && s.y0 + s.slope * (double(px) - s.x0) > py)
                ++nCrossings;
        }
        return (nCrossings & 1) != 0;
    }
    const CF2DPointF v[3] = { Vertex(m_pPoints[0], coords), Vertex(m_pPoints[1], coords), Vertex(m_pPoints[2], coords) };
    const int sides[3][2] = { { 2, 0 }, { 0, 1 }, { 1, 2 } };
    int nCrossings = 0;
    for (const auto& side : sides) {
        CF2DPointF a = v[side[0]], b = v[side[1]];
        if (a.x == b.x)
            continue;  // a vertical side never counts
        // Evaluate every side from its western end, so that two triangles sharing it get the
        // same y and the point lands in exactly one of them.
        if (a.x > b.x)
            std::swap(a, b);
        if (!(a.x <= px && px < b.x))
            continue;
        const double ySide = double(a.y) + (double(b.y) - a.y) / (double(b.x) - a.x) * (double(px) - a.x);
        if (ySide > py)
            ++nCrossings;
    }
    return (nCrossings & 1) != 0;
}

// Forward goes from source to target in doubles. Inverse works in floats: it inverts the 2x2 part
// and folds the offset into idx and idy. With m11 = 2, m22 = 4, offsets 10 and 20 and the rest 0,
// forward takes (2,2) to (14,28) and inverse takes it back: 14 * 0.5 - 5 = 2 and 28 * 0.25 - 5 =
// 2.
CF2DPointF CGeoTriangle::Apply(CF2DPointF pt, Direction direction) const
{
    if (direction == forward) {
        const double x = pt.x, y = pt.y;
        return CF2DPointF(float(m_coef[m11] * x + m_coef[m21] * y + m_coef[dx]),
                          float(m_coef[m12] * x + m_coef[m22] * y + m_coef[dy]));
    }
    const float a = float(m_coef[m11]), b = float(m_coef[m12]), c = float(m_coef[m21]), d = float(m_coef[m22]);
    const float ox = float(m_coef[dx]), oy = float(m_coef[dy]);
    const float det = a * d - b * c;
    // A transform that flattens the plane has no inverse, so the point is returned unchanged
    // instead of being divided by zero.
    if (det == 0.0f || !std::isfinite(det))
        return pt;
    const float i11 = d / det, i12 = -b / det, i21 = -c / det, i22 = a / det;
    const float idx = (c * oy - d * ox) / det;
    const float idy = (b * ox - a * oy) / det;
    return CF2DPointF(i11 * pt.x + i21 * pt.y + idx, i12 * pt.x + i22 * pt.y + idy);
}

namespace {

// Both GetDistance and GetDistanceBounds take this value, so the upper bound matches to the last
// bit. std::min keeps its first argument when the second is NaN, so a vertex with a NaN coordinate
// is passed over, and the result is FLT_MAX if no vertex can be measured.
float NearestVertexDistance(const std::array<const CGeoMappingPoint*, 3>& points, CF2DPointF pt, CGeoTriangle::Coords coords)
{
    float fVertex = FLT_MAX;
    for (const CGeoMappingPoint* p : points) {
        const CF2DPointF v = Vertex(p, coords);
        const float ddx = pt.x - v.x, ddy = pt.y - v.y;
        fVertex = std::min(fVertex, std::sqrt(ddx * ddx + ddy * ddy));
    }
    return fVertex;
}

}  // namespace

// A cheap bounding-box test to run before Contains. Points on the edge of the box are let through,
// so true only means that Contains still has to decide.
bool CGeoTriangle::MayContain(float x, float y, Coords coords) const
{
    const CF2DPointF a = Vertex(m_pPoints[0], coords), b = Vertex(m_pPoints[1], coords), c = Vertex(m_pPoints[2], coords);
    // Written so that a NaN anywhere keeps the point in.
    return !(x < std::min({a.x, b.x, c.x}) || x > std::max({a.x, b.x, c.x}) || y < std::min({a.y, b.y, c.y}) ||
             y > std::max({a.y, b.y, c.y}));
}

// Brackets the result of GetDistance without measuring the sides, so that FindTriangle can drop
// triangles that cannot be the nearest. A lower bound of -FLT_MAX means that nothing is known, and
// such a triangle is never dropped.
void CGeoTriangle::GetDistanceBounds(CF2DPointF pt, Coords coords, float& fLower, float& fUpper) const
{
    // GetDistance is at most its nearest-vertex distance, computed the same way.
    fUpper = NearestVertexDistance(m_pPoints, pt, coords);
    fLower = -FLT_MAX;
    // The sides are measured between vertices truncated to integers, from the truncated point
    // to a foot truncated too: less than 2 units each, so 10 units below the distance to the
    // bounding box is safe while the integers are exact.
    const double scale = (coords == source) ? 10000.0 : 1.0;
    const CF2DPointF a = Vertex(m_pPoints[0], coords), b = Vertex(m_pPoints[1], coords), c = Vertex(m_pPoints[2], coords);
    const double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
    const double y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
    const double c_dSafe = 1e9 / scale;  // far inside the int32 range once scaled
    // The negated comparison also catches NaN. For source coordinates the limit is 1e9 / 10000 =
    // 100000 degrees; beyond it the scaled integers could leave the range on which the margin
    // depends.
    for (double v : {x0, x1, y0, y1, double(pt.x), double(pt.y)})
        if (!(std::fabs(v) < c_dSafe))
            return;
    // Distance from the point to the bounding box, zero along an axis where the point lies within
    // it. For a source box of x 30 to 31 and y 50 to 51 and the point (34,55), the gaps are 3 and
    // 4, the distance is 5, and after the margin of 0.001 d is 4.999.
    const double ddx = std::max({x0 - pt.x, 0.0, pt.x - x1}), ddy = std::max({y0 - pt.y, 0.0, pt.y - y1});
    const double d = std::sqrt(ddx * ddx + ddy * ddy) - 10.0 / scale;
    // Below a float's rounding of the result too.
    fLower = d <= 0 ? -FLT_MAX : float(d * (1.0 - 1e-5));
}

// Takes the smaller of the distance to the nearest vertex, measured in floats, and the distance to
// the nearest side, measured on integers. For source coordinates a side distance of 25000 units
// comes back as 2.5 degrees.
float CGeoTriangle::GetDistance(CF2DPointF pt, Coords coords) const
{
    const float fVertex = NearestVertexDistance(m_pPoints, pt, coords);
    // Sides are measured on integers: degrees scaled by 10000, map units as they are.
    const double scale = (coords == source) ? 10000.0 : 1.0;
    auto scaled = [scale](float v) { return TruncToInt32(double(v) * scale); };
    const int32_t px = scaled(pt.x), py = scaled(pt.y);
    double dSide = DBL_MAX;
    const int sides[3][2] = { { 2, 0 }, { 0, 1 }, { 1, 2 } };
    for (const auto& side : sides) {
        const CF2DPointF a = Vertex(m_pPoints[side[0]], coords), b = Vertex(m_pPoints[side[1]], coords);
        const CGeomLine line(scaled(a.x), scaled(a.y), scaled(b.x), scaled(b.y));
        dSide = std::min(dSide, line.Distance(px, py, true));
    }
    return float(std::min(double(fVertex), dSide / 10000.0));
}

// ---------------------------------------------------------------------------------------------
// CGeoTriangleIndex

void CGeoTriangleIndex::Clear()
{
    m_nx = m_ny = 0;
    m_cellWidth = m_cellHeight = 0;
    m_minX = m_minY = m_maxX = m_maxY = 0;
    m_cells.clear();
    m_partStart.clear();
    m_partTriangles.clear();
}

// Decides whether a triangle belongs in a cell's list. The tests run from cheap to costly: a
// vertex inside the cell, bounding boxes apart, a cell corner inside the triangle, and last a side
// crossing the cell's border.
bool CGeoTriangleIndex::MayTouch(const CGeoTriangle& tri, const CGeoIndexCell& cell)
{
    CF2DPointF v[3];
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (int k = 0; k < 3; ++k) {
        v[k] = Vertex(tri.m_pPoints[k], CGeoTriangle::source);
        if (cell.x <= v[k].x && v[k].x < cell.x + cell.width && cell.y <= v[k].y && v[k].y < cell.y + cell.height)
            return true;
        minX = std::min(minX, v[k].x);
        minY = std::min(minY, v[k].y);
        maxX = std::max(maxX, v[k].x);
        maxY = std::max(maxY, v[k].y);
    }
    const float right = cell.x + cell.width, top = cell.y + cell.height;
    // Strict comparisons, so boxes that merely touch go on to the later tests.
    if (maxX < cell.x || maxY < cell.y || minX > right || minY > top)
        return false;
    if (tri.Contains(cell.x, cell.y, CGeoTriangle::source) || tri.Contains(right, cell.y, CGeoTriangle::source)
        || tri.Contains(cell.x, top, CGeoTriangle::source) || tri.Contains(right, top, CGeoTriangle::source))
        return true;
    const int sides[3][2] = { { 2, 0 }, { 0, 1 }, { 1, 2 } };
    // Tests the whole line through each side, not just the segment between the vertices. A
    // triangle may therefore be listed in a cell it does not reach, which costs an extra Contains
    // call but cannot change an answer.
    for (const auto& side : sides) {
        const CF2DPointF a = v[side[0]], b = v[side[1]];
        if (a.x != b.x) {
            const float slope = (b.y - a.y) / (b.x - a.x);
            const float yl = a.y + slope * (cell.x - a.x);
            const float yr = a.y + slope * (right - a.x);
            if ((cell.y < yl && yl < top) || (cell.y < yr && yr < top))
                return true;
        }
        if (a.y != b.y) {
            const float slope = (b.x - a.x) / (b.y - a.y);
            const float xb = a.x + slope * (cell.y - a.y);
            const float xt = a.x + slope * (top - a.y);
            if ((cell.x < xb && xb < right) || (cell.x < xt && xt < right))
                return true;
        }
    }
    return false;
}

// Lays an nx by ny grid over the source positions of the triangles' vertices and lists in each
// cell the triangles that may touch it. The cells keep raw pointers, so the grid must be cleared
// or rebuilt whenever the triangle list changes. Every triangle is tested against every cell, so
// the cost grows with the product of the two counts.
void CGeoTriangleIndex::Build(const CGeoTriangleList& triangles, int32_t nx, int32_t ny)
{
    Clear();
    if (nx <= 0 || ny <= 0)
        return;
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (const auto& tri : triangles) {
        for (const CGeoMappingPoint* p : tri->m_pPoints) {
            minX = std::min(minX, p->sx);
            minY = std::min(minY, p->sy);
            maxX = std::max(maxX, p->sx);
            maxY = std::max(maxY, p->sy);
        }
    }
    if (triangles.empty())
        minX = minY = maxX = maxY = 0;  // an empty grid around the origin
    // The margin of one unit keeps the grid from having no width and puts the outermost vertices
    // inside it. Longitudes 30 to 40 with nx = 4 give a grid from 29 to 41 with cells 3 wide, and
    // x = 40 falls in column 3. Without the margin it would fall in column 4, past the end.
    m_minX = minX - 1;
    m_minY = minY - 1;
    m_maxX = maxX + 1;
    m_maxY = maxY + 1;
    m_nx = nx;
    m_ny = ny;
    m_cellWidth = (m_maxX - m_minX) / float(nx);
    m_cellHeight = (m_maxY - m_minY) / float(ny);
    m_cells.resize(size_t(nx) * size_t(ny));
    for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            CGeoIndexCell& cell = m_cells[size_t(j) * size_t(nx) + size_t(i)];
            cell.x = m_minX + float(i) * m_cellWidth;
            cell.y = m_minY + float(j) * m_cellHeight;
            cell.width = m_cellWidth;
            cell.height = m_cellHeight;
        }
    }
    // Triangles are added in list order, so the first match within a cell is also the earliest of
    // its triangles in the list.
    for (const auto& tri : triangles)
        for (CGeoIndexCell& cell : m_cells)
            if (MayTouch(*tri, cell))
                cell.triangles.push_back(tri.get());
    BuildParts();
}

// Splits each cell into c_nSub by c_nSub parts and lists for each part the triangles whose
// bounding box reaches it. All lists lie end to end in m_partTriangles; part n occupies the
// positions from m_partStart[n] up to, but not including, m_partStart[n + 1].
void CGeoTriangleIndex::BuildParts()
{
    m_partStart.clear();
    m_partTriangles.clear();
    // With a cell size that is zero or not finite the part lists stay empty, and FindTriangle
    // falls back to the whole cell's list.
    if (!(m_cellWidth > 0 && m_cellHeight > 0 && std::isfinite(m_cellWidth) && std::isfinite(m_cellHeight)))
        return;
    // A containing triangle's bounding box holds the point; the margin (in cells) covers the
    // rounding of the point's part, which is far smaller.
    constexpr double c_margin = 0.01;
    const size_t nParts = m_cells.size() * c_nSub * c_nSub;
    m_partStart.reserve(nParts + 1);
    for (int32_t row = 0; row < m_ny; ++row) {
        for (int32_t col = 0; col < m_nx; ++col) {
            const CGeoIndexCell& cell = m_cells[size_t(row) * size_t(m_nx) + size_t(col)];
            struct Box { double x0, y0, x1, y1; bool bAll; };
            std::vector<Box> boxes;
            boxes.reserve(cell.triangles.size());
            for (const CGeoTriangle* tri : cell.triangles) {
                Box b{ DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, false };
                for (const CGeoMappingPoint* p : tri->m_pPoints) {
                    // A box with a coordinate that is not finite cannot be compared reliably, so
                    // its triangle goes into every part of the cell.
                    if (!std::isfinite(p->sx) || !std::isfinite(p->sy))
                        b.bAll = true;
                    // In cell units relative to this cell.
                    const double gx = (double(p->sx) - m_minX) / m_cellWidth - col;
                    const double gy = (double(p->sy) - m_minY) / m_cellHeight - row;
                    b.x0 = std::min(b.x0, gx);
                    b.y0 = std::min(b.y0, gy);
                    b.x1 = std::max(b.x1, gx);
                    b.y1 = std::max(b.y1, gy);
                }
                boxes.push_back(b);
            }
            for (int sj = 0; sj < c_nSub; ++sj) {
                for (int si = 0; si < c_nSub; ++si) {
                    // With c_nSub equal to 4, for example, part 1 would span 0.24 to 0.51 of the
                    // cell's width.
                    const double x0 = double(si) / c_nSub - c_margin, x1 = double(si + 1) / c_nSub + c_margin;
                    const double y0 = double(sj) / c_nSub - c_margin, y1 = double(sj + 1) / c_nSub + c_margin;
                    m_partStart.push_back(uint32_t(m_partTriangles.size()));
                    // Keeps the order of the cell's own list, so using the parts does not change
                    // which triangle is found first.
                    for (size_t k = 0; k < boxes.size(); ++k) {
                        const Box& b = boxes[k];
                        if (b.bAll || (b.x0 <= x1 && b.x1 >= x0 && b.y0 <= y1 && b.y1 >= y0))
                            m_partTriangles.push_back(cell.triangles[k]);
                    }
                }
            }
        }
    }
    // The closing entry gives the last part its end; without it the lookup of that part would read
    // past the array.
    m_partStart.push_back(uint32_t(m_partTriangles.size()));
}

// Finds the first listed triangle that contains the point, looking only in the part of the grid
// where the point falls. Null means no match in the grid; CGeoMapping::FindTriangle then searches
// the whole list.
const CGeoTriangle* CGeoTriangleIndex::FindTriangle(float x, float y) const
{
    if (m_cells.empty())
        return nullptr;
    const double col = std::trunc(double((x - m_minX) / m_cellWidth));
    const double row = std::trunc(double((y - m_minY) / m_cellHeight));
    // The negated form also rejects NaN, and the check has to come before the conversion to
    // size_t, which is undefined for values out of range. Truncation turns -0.3 into -0, which
    // passes as column 0, so a point slightly outside can get this far.
    if (!(col >= 0 && col < m_nx && row >= 0 && row < m_ny))
        return nullptr;
    const size_t nCell = size_t(row) * size_t(m_nx) + size_t(col);
    if (!m_partStart.empty()) {
        const double fx = double((x - m_minX) / m_cellWidth) - col;
        const double fy = double((y - m_minY) / m_cellHeight) - row;
        // The clamp takes care of a negative fraction from such a point and of a product rounded
        // up to c_nSub. With c_nSub equal to 4, a fraction of 0.6 would give part 2.
        const int si = std::clamp(int(fx * c_nSub), 0, c_nSub - 1);
        const int sj = std::clamp(int(fy * c_nSub), 0, c_nSub - 1);
        const size_t nPart = nCell * c_nSub * c_nSub + size_t(sj) * c_nSub + size_t(si);
        for (uint32_t k = m_partStart[nPart]; k < m_partStart[nPart + 1]; ++k)
            if (m_partTriangles[k]->Contains(x, y, CGeoTriangle::source))
                return m_partTriangles[k];
        return nullptr;
    }
    for (const CGeoTriangle* tri : m_cells[nCell].triangles)
        if (tri->Contains(x, y, CGeoTriangle::source))
            return tri;
    return nullptr;
}

// Writes or reads the grid, with triangles given as positions in the list because pointers mean
// nothing in a file. The parts are not stored and not built here, so after loading the lookup uses
// whole cells until Build is called.
void CGeoTriangleIndex::Serialize(CQelArchive& ar, const CGeoTriangleList& triangles)
{
    if (ar.IsStoring()) {
        std::unordered_map<const CGeoTriangle*, uint32_t> positions;
        for (size_t k = 0; k < triangles.size(); ++k)
            positions.emplace(triangles[k].get(), uint32_t(k));
        ar << c_nIndexVersion << uint32_t(m_nx) << uint32_t(m_ny) << m_cellWidth << m_cellHeight << m_minX << m_minY
           << m_maxX << m_maxY;
        // The file runs column by column, while m_cells is laid out row by row; the reading loops
        // must keep the same order.
        for (int32_t i = 0; i < m_nx; ++i) {
            for (int32_t j = 0; j < m_ny; ++j) {
                const CGeoIndexCell& cell = m_cells[size_t(j) * size_t(m_nx) + size_t(i)];
                ar << cell.x << cell.y << cell.width << cell.height << uint32_t(cell.triangles.size());
                for (const CGeoTriangle* tri : cell.triangles)
                    ar << positions.at(tri);
            }
        }
        return;
    }

    Clear();
    uint32_t nVersion = 0, nx = 0, ny = 0;
    ar >> nVersion >> nx >> ny >> m_cellWidth >> m_cellHeight >> m_minX >> m_minY >> m_maxX >> m_maxY;
    // Multiplied in 64 bits, since 65536 by 65536 would wrap to 0 in 32 bits and look like an
    // empty grid.
    const uint64_t nCells = uint64_t(nx) * ny;
    ar.CheckCount(nCells, c_nCellSize);
    if (nCells == 0)
        return;
    std::vector<CGeoIndexCell> cells(nCells);
    for (uint32_t i = 0; i < nx; ++i) {
        for (uint32_t j = 0; j < ny; ++j) {
            CGeoIndexCell& cell = cells[uint64_t(j) * nx + i];
            uint32_t nCount = 0;
            ar >> cell.x >> cell.y >> cell.width >> cell.height >> nCount;
            ar.CheckCount(nCount, sizeof(uint32_t));
            for (uint32_t k = 0; k < nCount; ++k) {
                uint32_t pos = 0;
                ar >> pos;
                // A position past the end of the list is skipped rather than used as an index.
                if (pos < triangles.size())
                    cell.triangles.push_back(triangles[pos].get());
            }
        }
    }
    // The dimensions and cells are set only once every cell has been read, so an exception on the
    // way leaves no cells and FindTriangle returns null.
    m_nx = int32_t(nx);
    m_ny = int32_t(ny);
    m_cells = std::move(cells);
}

// ---------------------------------------------------------------------------------------------
// CGeoMapping

bool CGeoMapping::PointLess::operator()(const CGeoMappingPoint& a, const CGeoMappingPoint& b) const
{
    // Orders by longitude, then latitude. The id and the target position take no part, so two
    // points at the same source position are one and the same to the set.
    if (FloatLess(a.sx, b.sx))
        return true;
    if (FloatLess(b.sx, a.sx))
        return false;
    return FloatLess(a.sy, b.sy);
}

CGeoMapping::CGeoMapping()
    : m_time(2000, 1, 1, 0, 0, 0)
{
}

CGeoMapping::~CGeoMapping() = default;

void CGeoMapping::Clear()
{
    // Goes from borrowers to owners: the remembered slots and the grid point to triangles, and the
    // triangles point to points. The version, check value and time are left as they are.
    m_remembered.clear();
    m_nRemembered = 0;
    m_pLastRemembered = nullptr;
    m_index.Clear();
    m_triangles.clear();
    m_points.clear();
    m_rcCovered = CF2DRectF();
}

const CGeoMappingPoint* CGeoMapping::FindPoint(uint32_t id) const
{
    // A linear search in set order; when several points share an id, the first one is returned.
    for (const CGeoMappingPoint& p : m_points)
        if (p.id == id)
            return &p;
    return nullptr;
}

const CGeoMappingPoint* CGeoMapping::AddPoint(const CGeoMappingPoint& pt)
{
    // Returns null when a point with the same source position is already there, and the existing
    // point is kept. Triangles store the addresses of these elements, so the elements must not
    // move while triangles refer to them.
    auto [it, inserted] = m_points.insert(pt);
    return inserted ? &*it : nullptr;
}

// Orders by m_k1, then m_k2, and leaves equal triangles in their earlier order. The order affects
// results: the first triangle containing a point is used, and the earlier one wins when distances
// are equal. Sorting must therefore come before the grid is built.
void CGeoMapping::SortTriangles()
{
    std::stable_sort(m_triangles.begin(), m_triangles.end(), [](const auto& a, const auto& b) {
        if (FloatLess(a->m_k1, b->m_k1))
            return true;
        if (FloatLess(b->m_k1, a->m_k1))
            return false;
        return FloatLess(a->m_k2, b->m_k2);
    });
}

void CGeoMapping::Serialize(CQelArchive& ar, IProgress* pProgress)
{
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar, pProgress ? *pProgress : theProgressStub());
}

void CGeoMapping::Store(CQelArchive& ar)
{
    // The grid is rebuilt first, so that what is written matches the present triangles. For this
    // reason saving changes the object.
    m_index.Build(m_triangles, c_nIndexSize, c_nIndexSize);
    const uint32_t nPoints = uint32_t(m_points.size());
    const uint32_t nTriangles = uint32_t(m_triangles.size());
    // The size covers the header, points and triangles, but not the check value, the time or the
    // grid. Three points and one triangle give 16 + 60 + 76 = 152.
    ar << nPoints << nTriangles << uint32_t(c_nHeaderSize + c_nPointSize * nPoints + c_nTriangleSize * nTriangles)
       << c_nCurrentVersion;
    ar << m_dwCheck << m_time;
    for (const CGeoMappingPoint& p : m_points)
        ar << p.id << p.sx << p.sy << p.tx << p.ty;
    for (const auto& tri : m_triangles) {
        ar << tri->m_pPoints[0]->id << tri->m_pPoints[1]->id << tri->m_pPoints[2]->id;
        ar << tri->m_k1 << tri->m_k2 << tri->m_k3 << tri->m_k4;
        for (double c : tri->m_coef)
            ar << c;
    }
    m_index.Serialize(ar, m_triangles);
    m_nVersion = c_nCurrentVersion;
}

// Reads every layout by version: 2 adds the check value and time, 3 stores coefficients as
// doubles, and 4 appends the grid. The old content is cleared first, so an exception leaves only
// what was read before it.
void CGeoMapping::Load(CQelArchive& ar, IProgress& progress)
{
    Clear();
    if (ar.BytesRemaining() < c_nHeaderSize)
        throw CArchiveException(CArchiveException::endOfFile, QStringLiteral("No header"));
    uint32_t nPoints = 0, nTriangles = 0, nByteSize = 0, nVersion = 0;
    ar >> nPoints >> nTriangles >> nByteSize >> nVersion;
    if (nVersion > 1)
        ar >> m_dwCheck >> m_time;
    m_nVersion = nVersion;

    ar.CheckCount(nPoints, c_nPointSize);
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    // Triangles name their vertices by id: the first point of the set with that id.
    std::unordered_map<uint32_t, const CGeoMappingPoint*> byId;
    for (uint32_t k = 0; k < nPoints; ++k) {
        CGeoMappingPoint p;
        ar >> p.id >> p.sx >> p.sy >> p.tx >> p.ty;
        // A point at an occupied source position is dropped together with its id. A triangle that
        // names that id fails below, unless a kept point has the same id.
        AddPoint(p);
        minX = std::min(minX, p.sx);
        minY = std::min(minY, p.sy);
        maxX = std::max(maxX, p.sx);
        maxY = std::max(maxY, p.sy);
    }
    // The bounding box of all source positions read. A NaN coordinate does not disturb it, because
    // std::min and std::max keep the running value.
    m_rcCovered = CF2DRectF(minX, minY, maxX - minX, maxY - minY);
    for (const CGeoMappingPoint& p : m_points)
        byId.emplace(p.id, &p);

    const bool bDoubles = nVersion >= 3;
    progress.SetText("Loading triangulation ...");
    progress.SetRange(0, int(std::min<uint32_t>(nTriangles, INT32_MAX)), 1);
    progress.SetPos(0);
    // The count is checked against the record size for this version before memory is reserved for
    // it.
    ar.CheckCount(nTriangles, bDoubles ? c_nTriangleSize : c_nOldTriangleSize);
    m_triangles.reserve(nTriangles);
    try {
        for (uint32_t k = 0; k < nTriangles; ++k) {
            if (k % 10 == 0) {
                progress.SetPos(int(k));
                progress.PeekAndPump(false);
            }
            uint32_t ids[3];
            auto tri = std::make_unique<CGeoTriangle>();
            ar >> ids[0] >> ids[1] >> ids[2] >> tri->m_k1 >> tri->m_k2 >> tri->m_k3 >> tri->m_k4;
            if (bDoubles) {
                for (double& c : tri->m_coef)
                    ar >> c;
            } else {
                for (double& c : tri->m_coef) {
                    float f = 0;
                    ar >> f;
                    c = f;
                }
            }
            for (int v = 0; v < 3; ++v) {
                auto it = byId.find(ids[v]);
                if (it == byId.end())
                    throw CArchiveException(CArchiveException::badIndex,
                                            QStringLiteral("Triangle %1 names the missing point %2").arg(k).arg(ids[v]));
                tri->m_pPoints[v] = it->second;
            }
            // Files older than version 3 hold the coefficients as floats, so they are worked out
            // again in doubles from the vertices.
            if (!bDoubles)
                tri->CalcCoefficients();  // a singular triangle keeps the stored values
            m_triangles.push_back(std::move(tri));
        }
    } catch (...) {
        // Triangles read before the failure stay in the object and still need their order. The
        // grid is empty at that point, so searches go through the whole list.
        SortTriangles();
        throw;
    }
    SortTriangles();

    if (nVersion >= 4)
        m_index.Serialize(ar, m_triangles);
    // The stored index only has to be read past: the grid is always rebuilt.
    for (auto& tri : m_triangles)
        tri->PrepareSides();
    // Runs after the sides are prepared, so the corner tests in MayTouch can use the cached sides.
    m_index.Build(m_triangles, c_nIndexSize, c_nIndexSize);
}

// Returns false both for a file that cannot be opened and for a damaged one, but sets *pError only
// in the first case; the second goes to the log. After damage the object may hold part of the
// data.
bool CGeoMapping::Load(const QString& path, QString* pError, IProgress* pProgress)
{
    CQelDiskFile file;
    if (!file.Open(path, CQelDiskFile::modeRead | CQelDiskFile::typeBinary)) {
        if (pError)
            *pError = QStringLiteral("Файл %1 недоступен").arg(path);
        return false;
    }
    try {
        CQelArchive ar(&file, CQelArchive::load);
        Serialize(ar, pProgress);
    } catch (const CArchiveException& e) {
        LogMessage("Damaged geo mapping %s: %s\n", qUtf8Printable(path), e.what());
        return false;
    }
    return true;
}

bool CGeoMapping::Save(const QString& path)
{
    // Built in memory first, so that a failure leaves the old file untouched.
    CQelMemFile mem;
    {
        CQelArchive ar(&mem, CQelArchive::store);
        Serialize(ar);
        // The archive is closed, and its scope left, before the bytes are taken from the memory
        // file.
        ar.Close();
    }
    CAtomicFile file(path);
    if (!file.Open()) {
        ShowCoreMessageBox(QStringLiteral("Cannot open output file %1").arg(path));
        return false;
    }
    if (!file.Write(mem.GetData()) || !file.Commit()) {
        LogMessage("Cannot write geo mapping %s: %s\n", qUtf8Printable(path), qUtf8Printable(file.ErrorString()));
        return false;
    }
    return true;
}

// Looks in the grid first, then through the whole list for a containing triangle, and last for the
// nearest one. Returns null when there are no triangles, so callers must check.
const CGeoTriangle* CGeoMapping::FindTriangle(float x, float y) const
{
    // One triangle is the answer whether it holds the point or is the nearest.
    if (m_triangles.size() == 1)
        return m_triangles.front().get();
    if (const CGeoTriangle* tri = m_index.FindTriangle(x, y))
        return tri;
    // The first triangle that contains the point, else the nearest one. Measuring the sides is
    // what costs, so only triangles whose distance can still be the least are measured: a
    // vehicle standing outside the covered triangles asks this for every record it sends.
    // Each triangle's bounds are worked out once.
    const CF2DPointF pt(x, y);
    float fBest = FLT_MAX;
    std::vector<float> lower(m_triangles.size());
    for (size_t k = 0; k < m_triangles.size(); ++k) {
        const CGeoTriangle* tri = m_triangles[k].get();
        if (tri->MayContain(x, y, CGeoTriangle::source) && tri->Contains(x, y, CGeoTriangle::source))
            return tri;
        float fUpper;
        tri->GetDistanceBounds(pt, CGeoTriangle::source, lower[k], fUpper);
        // fBest becomes the smallest upper bound. With bounds 1 to 2, 3 to 5 and 1.5 to 4 it is 2,
        // so the second triangle is out, and only the first and third have their sides measured.
        fBest = std::min(fBest, fUpper);
    }
    const CGeoTriangle* pOnly = nullptr;
    int nCandidates = 0;
    for (size_t k = 0; k < m_triangles.size(); ++k)
        if (!(lower[k] > fBest) && ++nCandidates == 1)
            pOnly = m_triangles[k].get();
    // One candidate is nearer than every other triangle can be.
    if (nCandidates == 1)
        return pOnly;
    const CGeoTriangle* pNearest = nullptr;
    float fNearest = 0;
    for (size_t k = 0; k < m_triangles.size(); ++k) {
        if (lower[k] > fBest)
            continue;
        const CGeoTriangle* tri = m_triangles[k].get();
        const float d = tri->GetDistance(pt, CGeoTriangle::source);
        if (!pNearest || d < fNearest) {  // the earlier triangle wins a tie
            pNearest = tri;
            fNearest = d;
        }
    }
    return pNearest;
}

// Converts a position and remembers under nKey the triangle used, so the next position with that
// key can often skip the search. *ppTriangle is written only when a search found a triangle, not
// when the remembered one served, so the caller should set it beforehand.
QPoint CGeoMapping::Transform(float x, float y, int32_t nKey, const CGeoTriangle** ppTriangle)
{
    if (nKey == 0) {
        const CGeoTriangle* pNone = nullptr;  // key 0 remembers nothing
        return TransformWith(x, y, pNone, ppTriangle);
    }
    return TransformWith(x, y, Remembered(nKey), ppTriangle);
}

CGeoMapping::CRememberedSlot* CGeoMapping::FindRememberedSlot(int32_t nKey)
{
    // The key's slot or the free one where it would go (the table is never full). The key
    // modulo a prime: ids that follow each other, as a fleet's often do, take slots that follow
    // each other, and ids of any stride spread.
    const size_t nSize = m_remembered.size();
    // The table must not be empty here, or this divides by zero. The cast keeps negative keys from
    // giving a negative remainder. With 67 slots, keys 5 and 72 both start at slot 5, and the
    // later one moves on to slot 6. Emptying a single slot would cut such a chain.
    size_t i = uint32_t(nKey) % nSize;
    while (m_remembered[i].bUsed && m_remembered[i].nKey != nKey)
        i = i + 1 == nSize ? 0 : i + 1;
    return &m_remembered[i];
}

// Returns the slot's pointer by reference, adding a null entry for a new key. The reference is
// good only until the table grows or is cleared.
const CGeoTriangle*& CGeoMapping::Remembered(int32_t nKey)
{
    // Repeated calls with the same key skip the table lookup.
    if (m_pLastRemembered && m_nLastKey == nKey)
        return *m_pLastRemembered;
    CRememberedSlot* pSlot = m_remembered.empty() ? nullptr : FindRememberedSlot(nKey);
    if (!pSlot || !pSlot->bUsed) {
        // Keeps the table at most half full, so probing always meets a free slot. The first key
        // creates 67 slots; the 34th would need 68, so the table then grows to 137.
        if (2 * (m_nRemembered + 1) > m_remembered.size()) {
            ReserveRemembered(m_nRemembered + 1);
            pSlot = FindRememberedSlot(nKey);
        }
        *pSlot = {nKey, true, nullptr};
        ++m_nRemembered;
    }
    m_pLastRemembered = &pSlot->pTriangle;
    m_nLastKey = nKey;
    return *m_pLastRemembered;
}

// Makes room for nKeys keys in total, counting those already stored, and never shrinks the table.
void CGeoMapping::ReserveRemembered(size_t nKeys)
{
    if (2 * nKeys <= m_remembered.size())
        return;
    // The next prime past twice the keys and twice the size (or a larger odd number past the list).
    static constexpr size_t c_aPrimes[] = {67, 137, 277, 557, 1117, 2237, 4481, 8963, 17929, 35863,
                                           71741, 143483, 286973, 573953, 1147921, 2295859, 4591721};
    size_t nSize = std::max(2 * nKeys, 2 * m_remembered.size()) + 1;
    for (size_t p : c_aPrimes)
        if (p >= nSize) {
            nSize = p;
            break;
        }
    std::vector<CRememberedSlot> old(nSize);
    old.swap(m_remembered);
    // A key's place depends on the table size, so each used slot is placed afresh instead of being
    // copied to the same position. The number of remembered keys does not change.
    for (const CRememberedSlot& s : old)
        if (s.bUsed)
            *FindRememberedSlot(s.nKey) = s;
    m_pLastRemembered = nullptr;  // it pointed into the old table
}

QPoint CGeoMapping::TransformWith(float x, float y, const CGeoTriangle*& pRemembered, const CGeoTriangle** ppTriangle) const
{
    // The remembered triangle is kept while it contains the point, and also when the point lies
    // outside the covered rectangle, where a search for the nearest would be costly. A point
    // inside the rectangle but outside the triangle starts a new search.
    if (const CGeoTriangle* tri = pRemembered)
        if (tri->Contains(x, y, CGeoTriangle::source) || !m_rcCovered.Contains(x, y))
            return Truncate(tri->Apply(CF2DPointF(x, y), CGeoTriangle::forward));
    const CGeoTriangle* tri = FindTriangle(x, y);
    if (!tri)
        return QPoint(0, 0);
    pRemembered = tri;
    if (ppTriangle)
        *ppTriangle = tri;
    return Truncate(tri->Apply(CF2DPointF(x, y), CGeoTriangle::forward));
}

// Swaps the remembered triangle only if it is still pFrom, and otherwise leaves it alone. A key
// not seen before gets a null entry, so passing null as pFrom sets the triangle for a new key.
bool CGeoMapping::ReplaceRemembered(int32_t nKey, const CGeoTriangle* pFrom, const CGeoTriangle* pTo)
{
    const CGeoTriangle*& remembered = Remembered(nKey);
    if (remembered != pFrom)
        return false;
    remembered = pTo;
    return true;
}

// Converts without reading or changing the per-key memory. (0,0) is returned when there are no
// triangles, and a real position may also give that value.
QPoint CGeoMapping::GeoToMap(float x, float y) const
{
    const CGeoTriangle* tri = FindTriangle(x, y);
    return tri ? Truncate(tri->Apply(CF2DPointF(x, y), CGeoTriangle::forward)) : QPoint(0, 0);
}

CF2DPointF CGeoMapping::MapToGeo(int32_t x, int32_t y) const
{
    return MapPointToGeo(CF2DPointF(float(x), float(y)));
}

// The grid covers source coordinates only, so this goes through the list on the target side. The
// first triangle containing the point ends the search; until then the nearest so far is kept, with
// the earlier one winning a tie.
CF2DPointF CGeoMapping::MapPointToGeo(CF2DPointF pt) const
{
    const CGeoTriangle* pNearest = nullptr;
    float fNearest = 0;
    for (const auto& tri : m_triangles) {
        if (tri->Contains(pt.x, pt.y, CGeoTriangle::target))
            return tri->Apply(pt, CGeoTriangle::inverse);
        const float d = tri->GetDistance(pt, CGeoTriangle::target);
        if (!pNearest || d < fNearest) {
            pNearest = tri.get();
            fNearest = d;
        }
    }
    return pNearest ? pNearest->Apply(pt, CGeoTriangle::inverse) : CF2DPointF(0, 0);
}

// Converts two opposite corners only, so the result can have negative sides. Corners landing at
// (100,500) and (300,200) give a width of 200 and a height of -300.
CMapRect CGeoMapping::GeoRectToMap(float x, float y, float width, float height) const
{
    const QPoint p1 = GeoToMap(x, y);
    const QPoint p2 = GeoToMap(x + width, y + height);
    // Corners at the ends of the int32 range are more than an int32 apart: the sides are
    // worked out in 64 bits and cut to the range (a map rectangle does no arithmetic of its own).
    auto side = [](int64_t d) { return int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)); };
    // Corners at -2000000000 and 2000000000 are 4000000000 apart, and the side is cut to
    // 2147483647.
    return CMapRect{ p1.x(), p1.y(), side(int64_t(p2.x()) - p1.x()), side(int64_t(p2.y()) - p1.y()) };
}

CF2DRectF CGeoMapping::MapRectToGeo(int32_t x, int32_t y, int32_t width, int32_t height) const
{
    const CF2DPointF p1 = MapToGeo(x, y);
    // The far corner may lie past the int32 range; it is converted where it is, not wrapped.
    const CF2DPointF p2 = MapPointToGeo(CF2DPointF(float(int64_t(x) + width), float(int64_t(y) + height)));
    return CF2DRectF(p1.x, p1.y, p2.x - p1.x, p2.y - p1.y);
}

// Checks the corners against the bounding box of the points, not against the triangles, so a
// rectangle that passes may still include places no triangle covers.
bool CGeoMapping::ContainsRect(float x, float y, float width, float height) const
{
    return m_rcCovered.Contains(x, y) && m_rcCovered.Contains(x + width, y) && m_rcCovered.Contains(x, y + height)
           && m_rcCovered.Contains(x + width, y + height);
}

// Measures how long a distance on the ground is on the map at this place: it moves the point along
// the UTM y axis by the given metres, converts both ends to the map and takes the distance between
// them. Ends at (1000,2000) and (1003,2004) give 5.
int32_t CGeoMapping::MetresToMapUnits(float lon, float lat, float metres) const
{
    QString strZone;
    CF2DPoint utm = theEllipsoid.LatLonToUtm(lat, lon, strZone);
    utm.y += metres;
    // Uses the zone that LatLonToUtm filled in, so both conversions work in the same zone.
    const CF2DPoint back = theEllipsoid.UtmToLatLon(utm.x, utm.y, strZone);  // latitude in x
    const QPoint p1 = GeoToMap(lon, lat);
    const QPoint p2 = GeoToMap(float(back.y), float(back.x));
    // Differences are taken in doubles, since subtracting or squaring them as 32-bit integers
    // could overflow.
    const double ddx = double(p2.x()) - p1.x(), ddy = double(p2.y()) - p1.y();
    return TruncToInt32(std::sqrt(ddx * ddx + ddy * ddy));
}
