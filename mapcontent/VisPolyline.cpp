// Drawing, geometry, hit tests and tip texts of the polyline family: plain lines and figures,
// borders, road lines, named areas and towns. Drawing goes to one QPainter whose world
// transform maps map units to pixels with the y axis up; the "GDI" drawings (DrawDC) use the
// pen, brush and font that the renderer set on the painter for the layer.

#include "canvas/MapCanvas.h"

#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/VisStoredObject.h"

#include "map/GeomPolySeg.h"
#include "map/MapDb.h"
#include "map/VectorMap.h"

#include "core/Cp1251.h"
#include "core/GeomLine.h"
#include "core/Log.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace {

// An object's points and types in buffers lent by a per-thread pool for one drawing call and
// given back at its end, so that drawing allocates nothing once the buffers have grown. Calls
// may nest: each takes buffers of its own.
class CPointBuffers
{
public:
    // The pair must be declared before p and t, because members are initialised in declaration
    // order and both references bind to the vectors inside it. Those vectors keep their old
    // content until the two reads below resize and overwrite them.
    explicit CPointBuffers(const CVisPolyline& o) : m_pPair(Take()), p(m_pPair->first), t(m_pPair->second)
    {
        o.ReadPoints(p);
        o.ReadTypes(t);
    }
    // Only the owning pointer moves into the pool. The vectors keep their capacity, and the next
    // Take on this thread hands them out again.
    ~CPointBuffers() { Pool().push_back(std::move(m_pPair)); }
    CPointBuffers(const CPointBuffers&) = delete;
    CPointBuffers& operator=(const CPointBuffers&) = delete;

private:
    using Pair = std::pair<std::vector<QPoint>, std::vector<uint8_t>>;
    static std::vector<std::unique_ptr<Pair>>& Pool()
    {
        thread_local std::vector<std::unique_ptr<Pair>> pool;
        return pool;
    }
    static std::unique_ptr<Pair> Take()
    {
        std::vector<std::unique_ptr<Pair>>& pool = Pool();
        if (pool.empty())
        {
            // Room for every pair ever made, so that giving one back (in a destructor) never
            // allocates.
            thread_local size_t nMade = 0;
            // Reached only when every pair of this thread is lent out. With one drawing call
            // nested in another, the outer call made pair 1 and the inner one reserves room for 2,
            // which is enough when both come back.
            pool.reserve(nMade + 1);
            ++nMade;
            return std::make_unique<Pair>();
        }
        std::unique_ptr<Pair> pPair = std::move(pool.back());
        pool.pop_back();
        return pPair;
    }
    std::unique_ptr<Pair> m_pPair;

public:
    std::vector<QPoint>& p;
    std::vector<uint8_t>& t;
};

const QColor c_crHighlight(50, 200, 250);
const QColor c_crSelectionFill(0, 51, 255, 150);
const QColor c_crSelectionPen(255, 0, 0, 150);

const CMapLayer* LayerOf(const CVectorMap* pMap, uint8_t nLayer)
{
    if (!pMap || nLayer >= c_nMapLayerCount)
        return nullptr;
    return pMap->m_layers[nLayer].get();
}

// A special pen of the map, or null when the map has none at this index.
const QPen* SpecialPen(const CVectorMap* pMap, int nIndex, bool bGdi)
{
    // The range test matters to callers that compute an index, such as the border code, which asks
    // for m_nPen + 1. A missing pen gives null, which StrokeWith takes as nothing to draw.
    if (!pMap || nIndex < 0 || nIndex >= CVectorMap::c_nSpecialPens)
        return nullptr;
    return (bGdi ? pMap->m_gdiPens : pMap->m_pens)[size_t(nIndex)].get();
}

// A pen of a width in map units, as GDI+ makes it (flat caps, mitred joins); width 0 is one
// device pixel.
QPen GeometricPen(const QColor& color, float fWidth)
{
    QPen pen(color);
    // A NaN, infinite, zero or negative width becomes 0, so a bad layer width or a division by a
    // tiny scale still gives a usable pen.
    pen.setWidthF(std::isfinite(fWidth) && fWidth > 0 ? double(fWidth) : 0.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

bool IsEditing(const CVectorMap* pMap)
{
    return pMap && pMap->m_pMapDb && pMap->m_pMapDb->m_nEdit != 0;
}

// Gives 0 when there is no content or no map, so callers must test the scale before dividing by
// it.
float ScaleOf(const CMapTipContent* pContent)
{
    return pContent && pContent->m_pMap ? pContent->m_pMap->m_fScale : 0.0f;
}

// Distance to the endless line through a and b, not to the segment: the cross product divided by
// the length. For a (0,0), b (10,0) and p (3,4) it is |10 * (0 - 4)| / 10 = 4. When a and b
// coincide there is no direction, and the distance to that point is used.
double DistanceToLine(QPointF p, QPointF a, QPointF b)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double len = std::hypot(dx, dy);
    if (len == 0)
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    return std::fabs(dx * (a.y() - p.y()) - dy * (a.x() - p.x())) / len;
}

// Appends the curve without its start p0, which the caller must already have in its list. The
// points are taken by value, which lets a caller pass out.back() while this function grows the
// same vector.
void FlattenCubic(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double dFlatness, int nDepth,
                  std::vector<QPointF>& out)
{
    // A piece counts as flat when both control points lie within dFlatness of the line through its
    // ends. The depth limit bounds the recursion at 2^16 pieces for a curve that never gets flat
    // enough.
    if (nDepth >= 16 || std::max(DistanceToLine(p1, p0, p3), DistanceToLine(p2, p0, p3)) <= dFlatness)
    {
        out.push_back(p3);
        return;
    }
    // Halves the curve by repeated midpoints, so that m lies on it and ends the first half. For
    // (0,0), (0,8), (8,8), (8,0) the steps give m012 (2,6), m123 (6,6) and m (4,6).
    const QPointF m01 = (p0 + p1) / 2, m12 = (p1 + p2) / 2, m23 = (p2 + p3) / 2;
    const QPointF m012 = (m01 + m12) / 2, m123 = (m12 + m23) / 2, m = (m012 + m123) / 2;
    FlattenCubic(p0, m01, m012, m, dFlatness, nDepth + 1, out);
    FlattenCubic(m, m123, m23, p3, dFlatness, nDepth + 1, out);
}

// The figures of a point list: [start, end) runs that begin at a point of type 0 (and at the
// first point).
std::vector<std::pair<size_t, size_t>> Figures(const std::vector<uint8_t>& types)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t nStart = 0;
    // Runs one past the last index so that the final figure is closed off too. Types 0 1 1 0 1
    // give [0,3) and [3,5); an empty list gives no figure.
    for (size_t i = 1; i <= types.size(); ++i)
        if (i == types.size() || types[i] == 0)
        {
            out.emplace_back(nStart, i);
            nStart = i;
        }
    return out;
}

double SegmentDistance(QPoint p, QPoint a, QPoint b)
{
    return CGeomLine(a.x(), a.y(), b.x(), b.y()).Distance(p.x(), p.y(), true);
}

// Needed for differences of two 32-bit coordinates, which can take up to 33 bits.
int32_t Saturate(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The left and lower edges belong to the rectangle, the right and upper ones do not, so a
// rectangle of zero width or height holds no point. The sums are made in 64 bits because x + width
// may pass the 32-bit range.
bool RectHolds(const CMapRect& r, int64_t x, int64_t y)
{
    return r.x <= x && x < int64_t(r.x) + r.width && r.y <= y && y < int64_t(r.y) + r.height;
}

// Fills the tip with the objects the map finds for this kind and place number, so that pointing at
// one part brings in its other parts. pContent must not be null; without a map nothing is added.
void CollectParts(const CVisObject& self, uint8_t nKind, CMapTipContent* pContent)
{
    std::vector<CVisObject*> found;
    if (pContent->m_pMap)
        pContent->m_pMap->FindObjects(nKind, self.m_nGeoId, found);
    for (const CVisObject* p : found)
        pContent->AddObject(*p, p->m_nGeoId);
}

// The tip of an area or a town covers the part's bounds.
CMapRect BoundsTipRect(const CVisObject& self, const CMapTipContent* pContent)
{
    CMapRect rc;
    self.GetBounds(pContent ? pContent->m_pMap : nullptr, rc);
    return rc;
}


void StrokeClipped(QPainter& g, const CVisPolyline& o, const QPen& pen)
{
    const CPointBuffers b(o);
    CCanvasOf(g)->StrokePolyline(b.p, b.t, pen);
}

// Fills the figures of o as fillPath(o.GetPath(), brush) does.
void FillFigures(QPainter& g, const CVisPolyline& o, const QBrush& brush)
{
    const CPointBuffers b(o);
    CCanvasOf(g)->FillFigures(b.p, b.t, Qt::OddEvenFill, brush);
}

// Takes a null pen as nothing to draw, so the result of SpecialPen can be passed straight in.
void StrokeWith(QPainter& g, const CVisPolyline& o, const QPen* pPen)
{
    if (pPen)
        StrokeClipped(g, o, *pPen);
}
}  // namespace

// Gives one polygon for each moveTo. Polygons are not closed here: the last point equals the first
// only if the path itself returns there.
std::vector<QPolygonF> FlattenPath(const QPainterPath& path, double dFlatness)
{
    std::vector<QPolygonF> out;
    for (int i = 0; i < path.elementCount(); ++i)
    {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() || out.empty())
        {
            out.emplace_back();
            out.back().append(QPointF(e));
        }
        else if (e.isLineTo())
            out.back().append(QPointF(e));
        else if (e.isCurveTo() && i + 2 < path.elementCount())
        {
            // Qt stores a cubic as three elements: this one holds the first control point, and the
            // next two hold the second control point and the end. The start is the last point
            // already in the polygon, and the index then skips the two extra elements.
            std::vector<QPointF> pts;
            FlattenCubic(out.back().last(), QPointF(e), QPointF(path.elementAt(i + 1)), QPointF(path.elementAt(i + 2)),
                         dFlatness, 0, pts);
            for (const QPointF& q : pts)
                out.back().append(q);
            i += 2;
        }
    }
    return out;
}

// --- points and paths ---

std::vector<QPoint> CVisPolyline::GetPoints() const
{
    std::vector<QPoint> out;
    ReadPoints(out);
    return out;
}

std::vector<uint8_t> CVisPolyline::GetTypes() const
{
    std::vector<uint8_t> out;
    ReadTypes(out);
    return out;
}

// The tail stores each point as two 32-bit little-endian integers, which is QPoint's own layout
// on the platforms we build for: the points are copied in one piece.
static_assert(sizeof(QPoint) == 8 && std::is_trivially_copyable_v<QPoint>);
static_assert(std::endian::native == std::endian::little);

void CVisPolyline::ReadPoints(std::vector<QPoint>& out) const
{
    // A negative count is read as an empty figure. Without the clamp its conversion to size_t
    // would ask for a huge buffer.
    const size_t n = size_t(std::max(m_nPoints, 0));
    out.resize(n);
    if (n)
        memcpy(static_cast<void*>(out.data()), m_tail.Data(), 8 * n);
}

void CVisPolyline::ReadTypes(std::vector<uint8_t>& out) const
{
    const size_t n = size_t(std::max(m_nPoints, 0));
    out.resize(n);
    // The types stand behind all the points in the tail, one byte each. With 3 points they occupy
    // bytes 24 to 26.
    if (n)
        memcpy(out.data(), m_tail.Data() + 8 * n, n);
}

QPainterPath CVisPolyline::GetPath() const
{
    QPainterPath path;
    // With the odd-even rule a figure lying inside another one cuts a hole in it, whichever way
    // the two run.
    path.setFillRule(Qt::OddEvenFill);
    const CPointBuffers b(*this);
    path.reserve(int(b.p.size()));
    AddPointRun(path, b.p, b.t, 0, b.p.size());
    return path;
}

// Puts all figures into one list without marking where each begins, so a reader of the result sees
// a leg from the end of one figure to the start of the next. Curves become short lines within
// dFlatness map units.
std::vector<QPointF> CVisPolyline::Flatten(double dFlatness) const
{
    const std::vector<QPoint> p = GetPoints();
    const std::vector<uint8_t> t = GetTypes();
    std::vector<QPointF> out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size(); ++i)
    {
        if (i > 0 && t[i] == 3)
        {
            // A curve needs two control points and an end. If the list stops before that, the rest
            // is dropped instead of being read past the end.
            if (i + 2 >= p.size())
                break;
            FlattenCubic(out.back(), p[i], p[i + 1], p[i + 2], dFlatness, 0, out);
            i += 2;
        }
        else if (i == 0 || t[i] == 0 || t[i] == 1)
            out.push_back(p[i]);
    }
    return out;
}

// --- drawing ---

bool CVisPolyline::OpenDrawing(CVectorMap* pMap, bool bDC, bool& bResult) const
{
    // Decides for the drawing methods whether to go on. When it returns false, the caller must
    // return bResult at once: true for an object that is hidden or left out while the map moves,
    // false when the input check failed. The hidden test comes first, so a hidden object never
    // reports a failure.
    if (!(m_nFlags & VISFLAG_VISIBLE))
    {
        bResult = true;
        return false;
    }
    if (!(bDC ? CheckInputDC(pMap) : CheckInput(pMap)))
    {
        bResult = false;
        return false;
    }
    if (!IsDrawnWhileMoving(pMap))
    {
        bResult = true;
        return false;
    }
    return true;
}

bool CVisPolyline::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    return DrawFigure(g, pMap, m_nFillFlags);
}

// Takes the fill flags as a parameter instead of reading the member, so that an area can be drawn
// without its fill while its stored flags stay as they are.
bool CVisPolyline::DrawFigure(QPainter& g, CVectorMap* pMap, uint8_t nFill)
{
    bool bResult = true;
    if (!OpenDrawing(pMap, false, bResult))
        return bResult;
    // A selected filled figure gets the highlight colour alone, with no outline. This comes before
    // the layer lookup, so it also works for an object whose layer is absent.
    if ((m_nFlags & VISFLAG_SELECTED) && (nFill & VISPOLY_FILL))
    {
        FillFigures(g, *this, c_crHighlight);
        return true;
    }
    const CMapLayer* pLayer = LayerOf(pMap, m_nLayer);
    if (!pLayer)
        return true;
    const QColor color = QColor::fromRgba(pLayer->m_dwFill);
    if ((nFill & VISPOLY_FILL) && (nFill & VISPOLY_OUTLINE))
    {
        const QPainterPath path = GetPath();
        CCanvasOf(g)->FillPath(path, pLayer->m_brush);
        if (m_nLayer != 20)
        {
            QColor outline = color;
            // pMap needs no test of its own here, because LayerOf returns a layer only when the
            // map exists. The outline takes the fill's alpha when transparent filling is on, and
            // is opaque otherwise.
            outline.setAlpha(theMapDbParams.m_nTransparentFill ? pMap->m_byFillAlpha : 255);
            g.strokePath(path, GeometricPen(outline, pLayer->m_fPenWidth));
        }
    }
    else if (nFill & VISPOLY_FILL)
        FillFigures(g, *this, pLayer->m_brush);
    else if (nFill & VISPOLY_OUTLINE)
        StrokeClipped(g, *this, GeometricPen(color, pLayer->m_fPenWidth));
    else
        StrokeClipped(g, *this, pLayer->m_pen);
    return true;
}

bool CVisPolyline::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t)
{
    return DrawFigureDC(dc, pMap, m_nFillFlags);
}

// Uses the pen and brush already on the painter and looks up no layer, so the caller must have set
// them for the right layer first. Selection makes no difference here.
bool CVisPolyline::DrawFigureDC(QPainter& dc, CVectorMap* pMap, uint8_t nFill)
{
    bool bResult = true;
    if (!OpenDrawing(pMap, true, bResult))
        return bResult;
    if (nFill & VISPOLY_FILL)
    {
        if (nFill & VISPOLY_OUTLINE)
        {
            const CPointBuffers b(*this);
            CCanvasOf(dc)->FillAndStrokeClosed(b.p, b.t);
        }
        else
            FillFigures(dc, *this, dc.brush());
    }
    else
        StrokeClipped(dc, *this, dc.pen());
    return true;
}

// Handles pen 4, the even pens 20 to 30 and the pens 32 to 43. Other numbers draw nothing and
// still count as success.
bool CVisBorder::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    bool bResult = true;
    if (!OpenDrawing(pMap, false, bResult))
        return bResult;
    if (m_nPen == 4)
        StrokeWith(g, *this, SpecialPen(pMap, 4, false));
    else if (m_nPen >= 20 && m_nPen <= 30 && m_nPen % 2 == 0)
    {
        // The qualified call runs the plain figure drawing, which colours from the layer instead
        // of the special pens. An unqualified call would come back into this method.
        if (m_nFillFlags & VISPOLY_FILL)
            return CVisPolyline::Draw(g, pMap, 0);
        // A wide pen under a narrower pattern.
        StrokeWith(g, *this, SpecialPen(pMap, m_nPen, false));
        // Pens are stored in pairs, the even number first: 20 goes with 21, and 30 with 31. The
        // order of the two strokes matters, since the second must lie on top.
        StrokeWith(g, *this, SpecialPen(pMap, m_nPen + 1, false));
    }
    else if (m_nPen >= 32 && m_nPen <= 43)
        StrokeWith(g, *this, SpecialPen(pMap, m_nPen, false));
    return true;
}

bool CVisBorder::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t)
{
    bool bResult = true;
    if (!OpenDrawing(pMap, true, bResult))
        return bResult;
    // The fill flag is tested before the pen number here, so a filled border is drawn whatever its
    // pen is. Draw looks at the pen first and honours the flag only for the even pens 20 to 30.
    if (m_nFillFlags & VISPOLY_FILL)
        return CVisPolyline::DrawDC(dc, pMap, 0);
    if (m_nPen >= 20 && m_nPen <= 30 && m_nPen % 2 == 0)
    {
        StrokeWith(dc, *this, SpecialPen(pMap, m_nPen, true));
        StrokeWith(dc, *this, SpecialPen(pMap, m_nPen + 1, true));
    }
    else if (m_nPen >= 32 && m_nPen <= 43)
        StrokeWith(dc, *this, SpecialPen(pMap, m_nPen, true));
    return true;
}

bool CVisLineRoad::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    bool bResult = true;
    if (!OpenDrawing(pMap, false, bResult))
        return bResult;
    // Pens 5 to 8 select the special pen of the same number, while 12 selects number 13. Another
    // number is logged and skipped without failing the whole drawing.
    if (m_nPen >= 5 && m_nPen <= 8)
        StrokeWith(g, *this, SpecialPen(pMap, m_nPen, false));
    else if (m_nPen == 12)
        StrokeWith(g, *this, SpecialPen(pMap, 13, false));
    else
        LogDebug("Unexpected pen for LineRoad\n");
    return true;
}

bool CVisLineRoad::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t)
{
    bool bResult = true;
    if (!OpenDrawing(pMap, true, bResult))
        return bResult;
    StrokeClipped(dc, *this, dc.pen());
    return true;
}

// --- areas ---

bool CVisArea::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    // Only the editor shows areas without a place; the viewer draws their outlines with GDI.
    if (!IsEditing(pMap) || m_nGeoId != 0)
        return true;
    // The fill bit is kept only while the area is selected, when DrawFigure turns it into the
    // highlight. Otherwise the area is drawn as a line and does not cover the map below it.
    const uint8_t nFill = (m_nFlags & VISFLAG_SELECTED) ? m_nFillFlags : uint8_t(m_nFillFlags & ~VISPOLY_FILL);
    return DrawFigure(g, pMap, nFill);
}

bool CVisArea::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t)
{
    if (m_nGeoId == 0)
    {
        if (!IsEditing(pMap))
            return true;
        const uint8_t nFill = (m_nFlags & VISFLAG_SELECTED) ? m_nFillFlags : uint8_t(m_nFillFlags & ~VISPOLY_FILL);
        return DrawFigureDC(dc, pMap, nFill);
    }
    // For an area with a place only types 20 and 21 are stroked, with the breaks left out. Other
    // types draw nothing here and report success.
    if ((m_nGeoType == 20 || m_nGeoType == 21) && IsDrawnWhileMoving(pMap))
        dc.strokePath(GetBrokenOutline(), dc.pen());
    return true;
}

// Walks the points while collecting a run: nStart is its first index, k its number of points and b
// the next break to meet. At a break the run is emitted and a new one starts behind it. With 6
// line points and one break at 2, the path holds 0-1, 3-4-5 and the closing leg from 5 to 0.
QPainterPath CVisArea::GetBrokenOutline() const
{
    QPainterPath path;
    const std::vector<QPoint> p = GetPoints();
    const std::vector<uint8_t> t = GetTypes();
    const size_t n = p.size();
    if (n == 0)
        return path;
    size_t nStart = 0;
    int64_t k = 1;
    int b = 0;
    auto drawPiece = [&](int64_t nCount) {
        if (nCount > 0)
            AddPointRun(path, p, t, nStart, nStart + size_t(nCount));
    };
    auto drawClosing = [&] {
        path.moveTo(p[n - 1]);
        path.lineTo(p[0]);
    };
    // Only the next unused break is compared, so the entries must be in ascending order, and a
    // negative one ends the list. The test b < 5 keeps the index inside the array.
    auto breakAt = [&](size_t i) { return b < 5 && m_nBreaks[b] >= 0 && size_t(m_nBreaks[b]) == i; };
    for (size_t i = 1; i < n; ++i)
    {
        if (breakAt(i))
        {
            drawPiece(k);
            // The break point itself belongs to no run, so both legs that touch it are missing
            // from the path. The new run begins with the point after it, which is why k restarts
            // at 1.
            ++i;
            nStart = i;
            k = 1;
            ++b;
            continue;
        }
        if (breakAt(i - 1))
        {
            ++b;
            continue;
        }
        if (i == n - 1 && k > 0)
        {
            drawPiece(k + 1);
            drawClosing();
            k = 0;
        }
        if (t[i] == 3)
        {
            // A curve takes three points, so the count grows by 3 and the index skips the two that
            // follow. This keeps nStart + k in step with the point list.
            k += 3;
            i += 2;
        }
        else if (t[i] == 0 || t[i] == 1)
            ++k;
    }
    if (k > 0)
    {
        drawPiece(k);
        drawClosing();
    }
    return path;
}

void CVisArea::DrawSelection(QPainter& g, CMapTipContent* pContent, int)
{
    if (m_nGeoType == 3)
        g.fillPath(GetPath(), c_crSelectionFill);
    else if (m_nGeoType == 20 || m_nGeoType == 21)
    {
        // 4 pixels wide.
        const float fScale = ScaleOf(pContent);
        // The world transform scales the pen too, so the width is divided by the scale: at 0.001
        // pixels per unit, 4 pixels are 4000 map units. Without a scale the pen is made cosmetic
        // below, which keeps its width in pixels under any transform.
        QPen pen = GeometricPen(c_crSelectionPen, fScale > 0 ? 4.0f / fScale : 0.0f);
        if (fScale <= 0)
        {
            pen.setWidthF(4);
            pen.setCosmetic(true);
        }
        // An area with a place is marked along the same broken outline that DrawDC strokes, so the
        // selection does not show legs that the map leaves out.
        g.strokePath(m_nGeoId ? GetBrokenOutline() : GetPath(), pen);
    }
}

bool CVisArea::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    if (!pContent || !ContainsPoint(pt))
        return false;
    const CVectorMap* pMap = pContent->m_pMap;
    // Areas answer only up to this scale, that is, while the map is zoomed far enough out. Closer
    // in, the hit is refused and nothing is added to the tip.
    if (!pMap || double(pMap->m_fScale) > 0.0011)
        return false;
    if (m_nGeoId != 0)
        CollectParts(*this, VISOBJ_AREA, pContent);
    else if (IsEditing(pMap))
        pContent->AddObject(*this, m_nGeoId);
    else
        return false;
    return true;
}

CMapRect CVisArea::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    return BoundsTipRect(*this, pContent);
}

QString CVisArea::GetTipText(CMapTipContent* pContent, int nIndex)
{
    // CollectParts may have added several parts of one place, so a part reported as repeated gives
    // an empty text and the name is not shown again.
    if (IsRepeatedPart(pContent, nIndex, m_nGeoId))
        return QString();
    CGeoDict* pDict = pContent ? pContent->m_pDict : nullptr;
    const CGeoObject* pObject = pDict ? pDict->FindObject(m_nGeoId, {m_nGeoType}) : nullptr;
    if (!pObject)
        return QStringLiteral("Область");
    // pDict is not null here, since pObject could only have come from it.
    return IsGeoPlace(pObject) ? pDict->GetPlaceText(*pObject) : pObject->GetName();
}

QString CVisArea::GetGeoLocation(const QPoint&, CGeoDict* pDict, const CFoundCloseObjList&) const
{
    const CGeoObject* pObject = pDict ? pDict->FindObject(m_nGeoId, {m_nGeoType}) : nullptr;
    return pObject ? pObject->GetName() : QStringLiteral("???");
}

// --- towns ---

bool CVisTown::Draw(QPainter& g, CVectorMap*, int16_t)
{
    g.fillPath(GetPath(), QColor(255, 255, 255, 100));
    return true;
}

bool CVisTown::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass)
{
    // Pass 0 draws the figure and any other pass draws the name, so the caller can put the names
    // on after the figures.
    if (nPass == 0)
        return CVisPolyline::DrawDC(dc, pMap, nPass);
    // Written as a negated comparison so that a NaN label scale also leaves the name out. The name
    // appears once the map scale reaches the label's own, and never in fast mode.
    if (!pMap || pMap->m_bFastMode != 0 || m_nNameLen == 0 || !(m_fLabelScale <= pMap->m_fScale))
        return true;
    // The name stands upright with its top left (or right, or centre) at the label point.
    const QPointF at(m_ptLabel[0], m_ptLabel[1]);
    // The test needs only the length of the name, so the text is decoded just for labels that may
    // be seen.
    if (UprightTextMayShow(dc, at, m_nNameLen, m_nLabelAlign))
        DrawUprightText(dc, at, Cp1251Decode(GetName(), m_nNameLen), m_nLabelAlign, false);
    return true;
}

void CVisTown::DrawSelection(QPainter& g, CMapTipContent* pContent, int)
{
    // Without a map the scale is 0, which is below the limit, so the town is still marked.
    if (double(ScaleOf(pContent)) < 0.005)
        g.fillPath(GetPath(), c_crSelectionFill);
}

bool CVisTown::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    if (!pContent || m_nGeoId == 0 || !ContainsPoint(pt))
        return false;
    CollectParts(*this, VISOBJ_TOWN, pContent);
    return true;
}

CMapRect CVisTown::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    return BoundsTipRect(*this, pContent);
}

QString CVisTown::GetTipText(CMapTipContent* pContent, int nIndex)
{
    if (IsRepeatedPart(pContent, nIndex, m_nGeoId))
        return QString();
    CGeoDict* pDict = pContent ? pContent->m_pDict : nullptr;
    // Set before the lookup, so the text for a missing place is laid out in the same way.
    if (pContent)
        pContent->m_nTextFormat = CMapTipContent::DT_LEFT | CMapTipContent::DT_TOP;
    const CGeoPlace* pPlace = pDict ? pDict->FindPlace(m_nGeoId) : nullptr;
    return pPlace ? pDict->GetPlaceText(*pPlace) : QStringLiteral("Not found");
}

// --- geometry ---

bool CVisPolyline::ContainsPoint(const QPoint& pt) const
{
    // Only a filled figure has an inside. Sends a ray from the point towards larger y and counts
    // the edges it meets; an odd count means inside. For the square (0,0), (10,0), (10,10), (0,10)
    // and the point (5,5) only the top edge counts, which gives 1. Curve control points are taken
    // as plain corners.
    if (!(m_nFillFlags & VISPOLY_FILL) || m_nPoints < 3)
        return false;
    const std::vector<QPoint> p = GetPoints();
    const std::vector<uint8_t> t = GetTypes();
    const double px = pt.x(), py = pt.y();
    int nCrossings = 0;
    // Each figure closes on its own start, as the fill closes it.
    for (const auto& [nStart, nEnd] : Figures(t))
    {
        const size_t n = nEnd - nStart;
        for (size_t j = 0; j < n; ++j)
        {
            const QPoint a = p[nStart + j], c = p[nStart + (j + 1) % n], q = p[nStart + (j + n - 1) % n];
            const bool bRight = a.x() < c.x();
            // Each edge includes its start a and excludes its end c, so a corner is met by one
            // edge only. Vertical edges run along the ray and are skipped, which also avoids
            // dividing by zero.
            const bool bSpans = bRight ? (a.x() <= pt.x() && pt.x() < c.x()) : (c.x() < pt.x() && pt.x() <= a.x());
            if (a.x() == c.x() || !bSpans)
                continue;
            const double y = a.y() + (double(c.y()) - a.y()) * (px - a.x()) / (double(c.x()) - a.x());
            if (!(py < y))
                continue;
            // A vertex on the ray counts once: only where the outline goes on in the same
            // direction.
            if (pt.x() != a.x() || (bRight ? q.x() <= a.x() : q.x() >= a.x()))
                ++nCrossings;
        }
    }
    return nCrossings % 2 == 1;
}

void CVisPolyline::AddToRegion(QPainterPath& region, CVectorMap*) const
{
    region = region.united(GetPath());
}

bool CVisPolyline::IntersectsRect(const CMapRect& rc) const
{
    if (m_nPoints <= 0)
        return false;
    // The tests run from cheap to costly: a point inside the rectangle, then the bounds, and only
    // then the flattened figure. Control points of curves count as points here.
    for (int i = 0; i < m_nPoints; ++i)
    {
        const QPoint q = GetPoint(i);
        if (RectHolds(rc, q.x(), q.y()))
            return true;
    }
    CMapRect b;
    GetBounds(nullptr, b);
    const int64_t minX = b.x, maxX = int64_t(b.x) + b.width, minY = b.y, maxY = int64_t(b.y) + b.height;
    const int64_t rRight = int64_t(rc.x) + rc.width, rTop = int64_t(rc.y) + rc.height;
    if (maxX < rc.x || rRight < minX || maxY < rc.y || rTop < minY)
        return false;
    // Catches what the half-open point test misses. For a rectangle from (0,0) of size 10 by 10, a
    // line from (10,2) to (10,8) has no point inside, yet its bounds lie within the closed
    // rectangle.
    if (minX >= rc.x && maxX <= rRight && minY >= rc.y && maxY <= rTop)
        return true;
    // Is a corner of the rectangle inside the flattened figure?
    const std::vector<QPointF> f = Flatten(10);
    const double corners[4][2] = {{double(rc.x), double(rc.y)},
                                  {double(rc.x), double(rTop)},
                                  {double(rRight), double(rTop)},
                                  {double(rRight), double(rc.y)}};
    for (const auto& corner : corners)
    {
        const double x = corner[0], y = corner[1];
        int nCount = 0;
        for (size_t j = 0; j + 1 < f.size(); ++j)
        {
            const QPointF a = f[j], c = f[j + 1];
            if (a.x() == c.x() || x < std::min(a.x(), c.x()) || x > std::max(a.x(), c.x()))
                continue;
            const float h = float(a.y()) + (float(c.y()) - float(a.y())) * (float(x) - float(a.x())) /
                                               (float(c.x()) - float(a.x()));
            if (double(h) > y)
                ++nCount;
        }
        if (nCount % 2)
            return true;
    }
    return false;
}

void CVisPolyline::Offset(const QPoint& d)
{
    std::vector<QPoint> p = GetPoints();
    // Adds as unsigned numbers because signed overflow is undefined. A coordinate beyond the
    // 32-bit range wraps round: 2147483647 moved by 1 becomes -2147483648.
    for (QPoint& q : p)
        q = QPoint(int32_t(uint32_t(q.x()) + uint32_t(d.x())), int32_t(uint32_t(q.y()) + uint32_t(d.y())));
    SetPoints(p, GetTypes());
}

// Curve control points are included, so the box can be larger than the drawn curve but never
// smaller, since a cubic stays within the hull of its points. No points give an empty rectangle at
// the origin, and a single point gives zero width and height.
void CVisPolyline::GetBounds(CVectorMap*, CMapRect& rc) const
{
    rc = {};
    if (m_nPoints <= 0)
        return;
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (int i = 0; i < m_nPoints; ++i)
    {
        const QPoint q = GetPoint(i);
        minX = std::min(minX, q.x());
        maxX = std::max(maxX, q.x());
        minY = std::min(minY, q.y());
        maxY = std::max(maxY, q.y());
    }
    // The span can exceed 32 bits: from -2000000000 to 2000000000 it is 4000000000, which is
    // stored as 2147483647.
    rc = {minX, minY, Saturate(int64_t(maxX) - minX), Saturate(int64_t(maxY) - minY)};
}

int CVisPolyline::DistanceTo(const QPoint& pt, int nInside) const
{
    // Inside a filled figure the caller's own value is returned instead of a measured distance.
    // INT_MAX stands for no outline to measure, as with fewer than two points.
    if ((m_nFillFlags & VISPOLY_FILL) && ContainsPoint(pt))
        return nInside;
    if (m_nPoints < 2)
        return INT_MAX;
    const std::vector<QPoint> p = GetPoints();
    const std::vector<uint8_t> t = GetTypes();
    double d = std::numeric_limits<double>::infinity();
    // The drawn outline only: no leg to the start of the next figure, and for a figure that
    // is filled the edge that closes it.
    for (size_t i = 1; i < p.size(); ++i)
        if (t[i] != 0)
            d = std::min(d, SegmentDistance(pt, p[i - 1], p[i]));
    if (m_nFillFlags & VISPOLY_FILL)
        for (const auto& [nStart, nEnd] : Figures(t))
            if (nEnd - nStart >= 2)
                d = std::min(d, SegmentDistance(pt, p[nEnd - 1], p[nStart]));
    // The distance is still infinite when every point starts a figure of its own and so no leg was
    // measured.
    return std::isfinite(d) ? TruncToInt32(d) : INT_MAX;
}

bool CVisPolyline::GetDistanceBox(CDistanceBox& box) const
{
    for (int i = 0; i < m_nPoints; ++i)
        box.Add(GetPoint(i));
    // Tells whether the box holds anything after the points went in, so points added to it earlier
    // count as well.
    return !box.IsEmpty();
}

// Looks for a point inside both the figure and rc, close to the middle of rc. On the vertical line
// through each vertex it tries midpoints between crossings. In the triangle (0,0), (10,0), (5,10)
// the top vertex meets the base at 0 and proposes (5,5). The point (0,0) doubles as the answer for
// nothing found.
QPoint CVisPolyline::GetVisibleCentre(int32_t, CMapRect rc)
{
    const std::vector<QPointF> f = Flatten(100);
    if (!(m_nFillFlags & VISPOLY_FILL) || f.empty())
        return QPoint(0, 0);
    const double tx = double(rc.x + rc.width / 2), ty = double(rc.y + rc.height / 2);
    QPoint best(0, 0);
    double dBest = 0;
    const size_t n = f.size();
    for (const QPointF& v : f)
    {
        double dPrev = v.y();
        for (size_t j = 0; j < n; ++j)
        {
            const QPointF a = f[(j + n - 1) % n], c = f[j];
            // Edges that touch v would give back v itself, and vertical or zero-length edges have
            // no single crossing.
            if (a == c || a == v || c == v || a.x() == c.x())
                continue;
            const bool bSpans = a.x() < c.x() ? (a.x() <= v.x() && v.x() <= c.x()) : (c.x() <= v.x() && v.x() <= a.x());
            if (!bSpans)
                continue;
            const double h = a.y() + (c.y() - a.y()) * (v.x() - a.x()) / (c.x() - a.x());
            const QPoint cand(TruncToInt32(v.x()), TruncToInt32((dPrev + h) / 2));
            if (!ContainsPoint(cand) || !RectHolds(rc, cand.x(), cand.y()))
                continue;
            // Moves on only after an accepted candidate, so the next midpoint is taken from that
            // crossing. After a refused one the old start stays in use.
            dPrev = h;
            const double dx = cand.x() - tx, dy = cand.y() - ty;
            const double dist = dx * dx + dy * dy;
            if (best == QPoint(0, 0) || dist < dBest)
            {
                best = cand;
                dBest = dist;
            }
        }
    }
    return best;
}

// Replaces the points by fitted lines and curves: the outline is cut into segments, sampled at
// even steps of arc length, and the samples are fitted again. Returns 1 when the points were
// replaced. Each return of 0 comes before SetPoints, so the object is then unchanged.
int CVisPolyline::SmoothToBeziers(const CSmoothParams& params)
{
    if (m_nPoints < 5)
        return 0;
    const std::vector<QPoint> p = GetPoints();
    const std::vector<uint8_t> t = GetTypes();
    const int n = int(p.size());

    // The figure's lines and curves by arc length.
    std::vector<std::unique_ptr<CGeomPolySeg>> segments;
    double dTotal = 0;
    for (int i = 0; i < n - 1;)
    {
        int nUsed = 0;
        std::unique_ptr<CGeomPolySeg> seg = CGeomPolySeg::Create(p.data() + i, t.data() + i, n - i, nUsed, dTotal);
        if (!seg || nUsed < 2)
        {
            // Nothing usable starts at this point, so the walk moves on by one; without this it
            // would stay here forever.
            ++i;
            continue;
        }
        // The last point of a segment is also the first of the next one, hence one less than the
        // number used.
        i += nUsed - 1;
        if (seg->GetLength() > 0)
        {
            dTotal += seg->GetLength();
            segments.push_back(std::move(seg));
        }
    }
    if (segments.empty())
        return 0;

    // Caps the step at a twentieth of the length, so a short outline still gets enough samples.
    // With a length of 1000 and a step of 80 the step becomes 50, giving samples at 0 to 950 and
    // then the end point.
    const double dStep = std::min(params.dStep, dTotal / 20);
    if (!(dStep > 0))
        return 0;
    std::vector<QPoint> r;
    const int64_t nSteps = int64_t(std::floor(dTotal / dStep));
    size_t s = 0;
    for (int64_t i = 0; i < nSteps; ++i)
    {
        const double d = double(i) * dStep;
        // The distances only grow, so the segment index never has to go back. The bound keeps it
        // on the last segment when rounding puts d at the very end.
        while (s + 1 < segments.size() && d >= segments[s]->GetStart() + segments[s]->GetLength())
            ++s;
        r.push_back(segments[s]->GetPointAt(d));
    }
    // The samples stop short of the end, so the exact last point is added to keep the outline's
    // end in place.
    r.push_back(p.back());

    std::vector<std::unique_ptr<CGeomPolySeg>> fitted;
    double dRun = 0;
    size_t nAt = 0;
    while (r.size() - nAt >= 2)
    {
        int nUsed = 0;
        std::unique_ptr<CGeomPolySeg> seg =
            CGeomPolySeg::FitPoints(r.data() + nAt, int(r.size() - nAt), nUsed, double(params.nTolerance), dRun,
                                    params.nPinEnds != 0, params.nAllowLine != 0);
        if (!seg || nUsed < 2 || seg->GetPointCount() < 2)
            break;
        dRun += seg->GetLength();
        nAt += size_t(nUsed) - 1;
        // The fitted end may differ from the sample it stands for. Writing it back makes the next
        // fit start exactly there, so the pieces join without a gap.
        r[nAt] = seg->GetPoints()[seg->GetPointCount() - 1];
        fitted.push_back(std::move(seg));
    }
    if (fitted.empty())
        return 0;

    // The first point gets type 0, and each later one the kind of its segment. The inner loop
    // starts at 1 because a segment's first point is already there as the end of the one before.
    std::vector<QPoint> pts{fitted.front()->GetPoints()[0]};
    std::vector<uint8_t> types{0};
    for (const auto& seg : fitted)
        for (int i = 1; i < seg->GetPointCount(); ++i)
        {
            pts.push_back(seg->GetPoints()[i]);
            types.push_back(uint8_t(seg->GetKind()));
        }
    SetPoints(pts, types);
    return 1;
}
