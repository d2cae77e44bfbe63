#pragma once
// The georeference between geographic ("source": longitude, latitude in degrees) and map
// ("target": integer plane units) coordinates: control points, triangles over them with an
// affine transformation each, a 10 x 10 grid index and the triangle last used per key.
// Stored in ".g2n" files (versions 1 to 4). Used from the UI thread only.

#include "F2DPointF.h"
#include "MapRect.h"
#include "Time32.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CQelArchive;
class IProgress;

// The stored 20-byte control point.
struct CGeoMappingPoint
{
    uint32_t id = 0;
    float sx = 0;  // longitude
    float sy = 0;  // latitude
    float tx = 0;  // map x
    float ty = 0;  // map y
};

class CGeoTriangle
{
public:
    enum Coords { source = 0, target = 1 };
    enum Direction { forward = 0, inverse = 1 };
    enum { m11 = 0, m12, m21, m22, dx, dy };

    CGeoTriangle() = default;
    CGeoTriangle(const CGeoMappingPoint* p1, const CGeoMappingPoint* p2, const CGeoMappingPoint* p3);

    // Solves the affine coefficients from the three vertices; false (coefficients unchanged,
    // a debug line written) when the vertices lie on a line.
    bool CalcCoefficients();
    // Point in triangle by the half-open crossing rule: a point on a side shared by two
    // triangles belongs to the one of greater y, on a shared vertical side to the one of
    // greater x.
    bool Contains(float x, float y, Coords coords) const;
    // Works each source side's slope out once for Contains, which then does the same
    // arithmetic without its divisions. The vertices must not change afterwards.
    void PrepareSides();
    // Forward: X = m11*x + m21*y + dx, Y = m12*x + m22*y + dy in double, rounded to float.
    // Inverse: the inverted affine matrix in single precision; a point the matrix cannot map
    // back comes back unchanged.
    CF2DPointF Apply(CF2DPointF pt, Direction direction) const;
    // A distance to choose the nearest triangle with: the nearer of the nearest vertex and
    // the nearest side (as a segment, measured on integers).
    float GetDistance(CF2DPointF pt, Coords coords) const;
    // Bounds of GetDistance without measuring the sides: fLower <= GetDistance <= fUpper
    // (fLower is -infinity where the bound cannot be trusted).
    void GetDistanceBounds(CF2DPointF pt, Coords coords, float& fLower, float& fUpper) const;
    // False for a point outside the triangle's bounding box: Contains is false there too.
    bool MayContain(float x, float y, Coords coords) const;

    float m_k1 = 0;  // k1, k2 order the triangle list
    float m_k2 = 0;
    float m_k3 = 0;
    std::array<const CGeoMappingPoint*, 3> m_pPoints = {};
    float m_k4 = 0;
    std::array<double, 6> m_coef = {};  // m11, m12, m21, m22, dx, dy

private:
    // A source side that is not vertical, from its western end (see Contains).
    struct CSide
    {
        float x0 = 0, x1 = 0;
        double y0 = 0, slope = 0;
    };
    std::array<CSide, 3> m_sides{};
    int m_nSides = -1;  // -1: not prepared
};

using CGeoTriangleList = std::vector<std::unique_ptr<CGeoTriangle>>;

struct CGeoIndexCell
{
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<const CGeoTriangle*> triangles;  // in triangle-list order, not owned
};

// Grid over the triangles' source extent; cell (i, j) at j * nx + i.
class CGeoTriangleIndex
{
public:
    CGeoTriangleIndex() = default;
    virtual ~CGeoTriangleIndex() = default;

    // Stores or loads the index section; positions refer to triangles. Loaded positions that
    // lie beyond the list add nothing. Throws CArchiveException on damaged input.
    virtual void Serialize(CQelArchive& ar, const CGeoTriangleList& triangles);

    void Build(const CGeoTriangleList& triangles, int32_t nx, int32_t ny);
    void Clear();
    // The first triangle of the point's cell that contains it, or null.
    const CGeoTriangle* FindTriangle(float x, float y) const;

    int32_t m_nx = 0;
    int32_t m_ny = 0;
    float m_cellWidth = 0;
    float m_cellHeight = 0;
    float m_minX = 0, m_minY = 0, m_maxX = 0, m_maxY = 0;
    std::vector<CGeoIndexCell> m_cells;

private:
    static bool MayTouch(const CGeoTriangle& tri, const CGeoIndexCell& cell);
    // Splits every cell into c_nSub x c_nSub parts, each with the cell's triangles whose
    // bounding box reaches it, in the cell's order: the first of a part's list that contains
    // a point is the first of the whole cell's list, found without testing the others.
    void BuildParts();

    static constexpr int c_nSub = 8;
    std::vector<uint32_t> m_partStart;               // per part, into m_partTriangles; one more at the end
    std::vector<const CGeoTriangle*> m_partTriangles;
};

class CGeoMapping
{
public:
    static constexpr uint32_t c_nCurrentVersion = 4;
    static constexpr int32_t c_nIndexSize = 10;

    CGeoMapping();
    CGeoMapping(const CGeoMapping&) = delete;
    CGeoMapping& operator=(const CGeoMapping&) = delete;
    ~CGeoMapping();

    // Reads a ".g2n" file. A file that cannot be opened sets *pError (when given) to
    // "Файл %s недоступен"; a damaged file fails without a text and leaves what was read.
    // Progress goes to pProgress (the silent stub when null). Read errors of the disk itself
    // pass as CFileException.
    bool Load(const QString& path, QString* pError = nullptr, IProgress* pProgress = nullptr);
    // Writes the file aside and renames it in; false when it could not be written (a file
    // that cannot be created also shows "Cannot open output file %s").
    [[nodiscard]] bool Save(const QString& path);
    // Stores the current version, or loads; throws CArchiveException on damaged input.
    void Serialize(CQelArchive& ar, IProgress* pProgress = nullptr);
    void Clear();

    const CGeoMappingPoint* FindPoint(uint32_t id) const;

    // Map point of a source point. With a non-zero key the triangle used is remembered for
    // the next call with that key. *ppTriangle receives the triangle the search chose and is
    // left alone when a remembered triangle served.
    QPoint Transform(float x, float y, int32_t nKey = 0, const CGeoTriangle** ppTriangle = nullptr);
    // The keyed Transform with the remembered triangle kept by the caller. Touches nothing of
    // the georeference, so another thread may call it while the georeference stays unchanged.
    QPoint TransformWith(float x, float y, const CGeoTriangle*& pRemembered, const CGeoTriangle** ppTriangle = nullptr) const;
    // When the triangle remembered for the key is pFrom (null: none), it becomes pTo and true
    // is returned: points worked out through TransformWith from pFrom are the keyed Transform's.
    bool ReplaceRemembered(int32_t nKey, const CGeoTriangle* pFrom, const CGeoTriangle* pTo);
    // Makes room to remember nKeys keys without growing the table again: the first poll of a
    // fleet would otherwise grow it several times inside the store.
    void ReserveRemembered(size_t nKeys);
    QPoint GeoToMap(float x, float y) const;
    CF2DPointF MapToGeo(int32_t x, int32_t y) const;
    // The converted corner and size; sides past the int32 range are cut to it.
    CMapRect GeoRectToMap(float x, float y, float width, float height) const;
    CF2DRectF MapRectToGeo(int32_t x, int32_t y, int32_t width, int32_t height) const;
    // True when all four corners lie in the covered rectangle.
    bool ContainsRect(float x, float y, float width, float height) const;
    // How many map units a distance of that many metres north makes at the position.
    int32_t MetresToMapUnits(float lon, float lat, float metres) const;

    // Sorted by source x, then source y; equal source coordinates enter once.
    struct PointLess
    {
        bool operator()(const CGeoMappingPoint& a, const CGeoMappingPoint& b) const;
    };
    using CPointSet = std::set<CGeoMappingPoint, PointLess>;

    const CPointSet& GetPoints() const { return m_points; }
    const CGeoTriangleList& GetTriangles() const { return m_triangles; }
    const CGeoTriangleIndex& GetIndex() const { return m_index; }
    const CF2DRectF& GetCoveredRect() const { return m_rcCovered; }

    uint32_t m_dwCheck = 0;
    CTime32 m_time;
    uint32_t m_nVersion = c_nCurrentVersion;

private:
    const CGeoTriangle* FindTriangle(float x, float y) const;
    CF2DPointF MapPointToGeo(CF2DPointF pt) const;
    const CGeoMappingPoint* AddPoint(const CGeoMappingPoint& pt);
    void SortTriangles();
    void Load(CQelArchive& ar, IProgress& progress);
    void Store(CQelArchive& ar);
    // The key's entry in m_remembered, through m_pLastRemembered; made (null) when missing.
    // Good until the next key is made.
    const CGeoTriangle*& Remembered(int32_t nKey);

    CPointSet m_points;
    CGeoTriangleList m_triangles;
    // The triangle remembered per key (null: nothing remembered), in one open-addressed table:
    // a poll looks up thousands of vehicles, and a table of nodes took an allocation for each
    // key in the first poll and two places in memory for each look-up. A prime number of slots,
    // at most half of them used.
    struct CRememberedSlot
    {
        int32_t nKey = 0;
        bool bUsed = false;
        const CGeoTriangle* pTriangle = nullptr;
    };
    std::vector<CRememberedSlot> m_remembered;
    size_t m_nRemembered = 0;
    CRememberedSlot* FindRememberedSlot(int32_t nKey);
    // The entry of the last key asked for: a vehicle's records come in batches, and looking
    // the key up for each record cost more than the transform. Made anew when the table
    // grows; Clear forgets it.
    int32_t m_nLastKey = 0;
    const CGeoTriangle** m_pLastRemembered = nullptr;
    CGeoTriangleIndex m_index;
    CF2DRectF m_rcCovered;
};
