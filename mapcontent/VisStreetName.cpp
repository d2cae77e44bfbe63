// Street-name guide lines: their geometry (straight runs and circular arcs), hit tests with the
// label width as tolerance, the label band that the tooltip highlights, and the location text
// the nearest-place search reports for a street.

#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/VectorMap.h"

#include "core/GeomLine.h"
#include "core/Log.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// Turns radians into degrees for BuildPath. It lies slightly below pi, so a half turn comes out a
// hair above 180 degrees.
constexpr double c_dPiDeg = 3.1415926;

double Dist(double ax, double ay, double bx, double by)
{
    return std::hypot(ax - bx, ay - by);
}

// The pieces of the line: from a line vertex to the next, an arc piece from its start vertex
// around the next entry (its centre) to the one after.
struct CPiece
{
    // The two ends of the piece. For an arc the entry between them is its centre, so it appears as
    // an end of no piece.
    QPoint a, b;
    bool bArc = false;
    QPoint centre;
    // Taken from the centre entry's length and meaningful only when bArc is set; the sign is kept
    // as stored.
    double dRadius = 0;
};

// Calls f with the pieces in line order until f returns false. With five entries and a sweep on
// entry 1, the pieces are 0-1 straight, 1-3 as an arc round entry 2, and 3-4 straight.
template <typename F> void ForEachPiece(const CVisStreetName& s, F f)
{
    for (int i = 0; i + 1 < s.m_nPoints;)
    {
        CPiece p;
        p.a = s.GetPoint(i);
        // An arc needs two more entries, its centre and its end. A sweep too near the end of the
        // list is passed over and the piece is straight. BuildPath uses the same condition; the
        // two must agree, or hit tests and drawing would follow different lines.
        if (s.GetSweep(i) != 0 && i + 2 < s.m_nPoints)
        {
            p.bArc = true;
            p.centre = s.GetPoint(i + 1);
            p.dRadius = s.GetLength(i + 1);
            p.b = s.GetPoint(i + 2);
            i += 2;
        }
        else
        {
            p.b = s.GetPoint(i + 1);
            i += 1;
        }
        if (!f(p))
            return;
    }
}

// The perpendicular foot of pt on the line AB lies between A.x and B.x (ends included).
bool FootWithin(const CPiece& p, QPoint pt)
{
    const double dx = double(p.b.x()) - p.a.x(), dy = double(p.b.y()) - p.a.y();
    // The position of the foot along the line, 0 at A and 1 at B. A piece without length would
    // divide zero by zero, so callers skip such pieces first.
    const double t = ((double(pt.x()) - p.a.x()) * dx + (double(pt.y()) - p.a.y()) * dy) / (dx * dx + dy * dy);
    const double fx = p.a.x() + t * dx;
    // On a vertical piece fx stays at A.x and the test passes for any point; the callers' end
    // distances do the limiting there. With A (0,0), B (0,100) and pt (5,150), t is 1.5 and fx is
    // 0, but the distance to A exceeds 100 and the caller drops the piece.
    return std::min(p.a.x(), p.b.x()) <= fx && fx <= std::max(p.a.x(), p.b.x());
}

// For an arc this is the distance to the whole circle, inside or outside it, not to the arc. The
// callers therefore first check that the point lies between the piece's ends.
double PieceDistance(const CPiece& p, QPoint pt)
{
    if (p.bArc)
        return std::fabs(Dist(pt.x(), pt.y(), p.centre.x(), p.centre.y()) - p.dRadius);
    return CGeomLine(p.a.x(), p.a.y(), p.b.x(), p.b.y()).Distance(pt.x(), pt.y(), false);
}

// Half-open: the left and top sides belong to the rectangle, the far sides do not, so x 0 with
// width 10 holds 0 to 9. The sums are 64-bit because x + width can pass the int32 range.
bool Holds(const CMapRect& r, int64_t x, int64_t y)
{
    return r.x <= x && x < int64_t(r.x) + r.width && r.y <= y && y < int64_t(r.y) + r.height;
}

// Flattens the path, then strokes it to a band dWidth across. The winding rule is set before
// simplified() so that places where the stroke overlaps itself count as inside when the outlines
// are merged.
QPainterPath Widened(const QPainterPath& path, double dFlatness, double dWidth)
{
    QPainterPath flat;
    for (const QPolygonF& poly : FlattenPath(path, dFlatness))
        flat.addPolygon(poly);
    QPainterPathStroker stroker;
    stroker.setWidth(dWidth);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setCurveThreshold(0.25);
    QPainterPath band = stroker.createStroke(flat);
    band.setFillRule(Qt::WindingFill);
    return band.simplified();
}

// A street's bounds grown by its hit tolerance, every side inclusive: a straight street along an
// axis has bounds of no height (or width), which would hold no point at all.
struct CGrownBounds
{
    int64_t left, top, right, bottom;
};

// Takes left, top, width and height and gives back four sides. The tolerance is rounded up and a
// negative one counts as 0: {100, 50, 300, 0} with 12.5 grows by 13 to left 87, top 37, right 413,
// bottom 63.
CGrownBounds GrownBounds(const int32_t (&rc)[4], double t)
{
    const int64_t d = int64_t(std::ceil(std::max(0.0, t)));
    const int64_t left = int64_t(rc[0]) - d, top = int64_t(rc[1]) - d;
    return {left, top, left + rc[2] + 2 * d, top + rc[3] + 2 * d};
}

}  // namespace

// Direction from a to b in radians, kept per vertex index nEnd. An index outside the line is
// computed directly and not kept.
double CVisStreetName::StretchAtan2(int nEnd, QPoint a, QPoint b) const
{
    const int64_t dx = int64_t(b.x()) - a.x(), dy = int64_t(b.y()) - a.y();
    if (nEnd < 0 || nEnd >= m_nPoints)
        return std::atan2(double(dy), double(dx));
    // A changed number of points drops all kept angles, as the indexes may now mean other
    // vertices.
    if (m_stretchAngles.size() != size_t(m_nPoints))
        m_stretchAngles.assign(size_t(m_nPoints), CStretchAngle());
    CStretchAngle& k = m_stretchAngles[size_t(nEnd)];
    // The entry is checked against the differences, not the positions, so it stays good when both
    // points move by the same amount.
    if (!k.bKnown || k.dx != dx || k.dy != dy)
        k = {dx, dy, true, std::atan2(double(dy), double(dx))};
    return k.dAngle;
}

// Builds one connected figure from straight runs and arcs. s is the first vertex of the straight
// run being collected, or -1 when none is open. With five entries and a sweep on entry 1, the run
// 0-1 is added, then the arc round entry 2, then the run 3-4.
void CVisStreetName::BuildPath(QPainterPath& path) const
{
    const int n = m_nPoints;
    auto addLine = [&](int s, int e) {
        if (e - s < 1)
            return;
        // Only an empty path gets a moveTo. After an arc the run starts with a lineTo to its own
        // first vertex, which closes any small gap between the computed arc end and the stored
        // vertex.
        for (int k = s; k <= e; ++k)
        {
            if (k == s && path.elementCount() == 0)
                path.moveTo(GetPoint(k));
            else
                path.lineTo(GetPoint(k));
        }
    };
    int s = -1;
    for (int i = 0; i < n;)
    {
        const bool bArc = GetSweep(i) != 0 && i + 2 < n;
        if (s < 0)
        {
            if (!bArc)
                s = i;
            else
            {
                const QPoint p = GetPoint(i), c = GetPoint(i + 1);
                // Whole-number radius and side; a damaged radius is cut to the int32 range.
                const double r = TruncToInt32(GetLength(i + 1)), side = TruncToInt32(2.0 * GetLength(i + 1));
                const QRectF rc(c.x() - r, c.y() - r, side, side);
                // Qt measures angles the other way round than GDI+.
                const double dStart = std::atan2(double(p.y()) - c.y(), double(p.x()) - c.x()) * 180 / c_dPiDeg;
                const double dSweep = double(GetSweep(i)) * 180 / c_dPiDeg;
                // Starts the figure on the circle when the arc comes first; otherwise arcTo joins
                // the arc to what is already there.
                if (path.elementCount() == 0)
                    path.arcMoveTo(rc, -dStart);
                path.arcTo(rc, -dStart, -dSweep);
                i += 1;  // the centre; the end vertex follows
            }
        }
        else if (!bArc)
        {
            // A run is added when its last vertex is reached; until then the vertices are just
            // passed over.
            if (i == n - 1)
                addLine(s, i);
        }
        else
        {
            // The run ends at the arc's start vertex. i stays where it is, so the next round sees
            // the same vertex with s at -1 and adds the arc.
            addLine(s, i);
            s = -1;
            continue;  // the arc is added from its start vertex
        }
        ++i;
    }
}

// The font size divided by the map scale: size 12 at scale 0.04 gives 300. Without a map, a valid
// label font or a positive scale the width is 200; the negated comparison also catches a scale
// that is not a number.
double CVisStreetName::GetLabelWidth(const CVectorMap* pMap)
{
    if (!pMap || !pMap->m_pFonts || pMap->m_nLabelFont < 0 || pMap->m_nLabelFont >= pMap->m_pFonts->GetCount() ||
        !(pMap->m_fScale > 0))
        return 200.0;
    return double(float(pMap->m_pFonts->GetSize(pMap->m_nLabelFont)) / pMap->m_fScale);
}

QPainterPath CVisStreetName::GetLabelBand(const CVectorMap* pMap) const
{
    QPainterPath path;
    BuildPath(path);
    const double w = GetLabelWidth(pMap);
    return Widened(path, w / 4, w);
}

// Guide lines show only while selected; otherwise nothing is painted and the call still succeeds.
bool CVisStreetName::Draw(QPainter& g, CVectorMap*, int16_t)
{
    if (m_nFlags & VISFLAG_SELECTED)
    {
        QPainterPath path;
        BuildPath(path);
        QPen pen(QColor(255, 0, 0));
        pen.setWidthF(800);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        g.strokePath(path, pen);
    }
    return true;
}

bool CVisStreetName::DrawDC(QPainter&, CVectorMap*, int16_t)
{
    return true;
}

// Fills the label band half transparent (alpha 150 of 255). Without content there is no map, and
// the band takes the default label width.
void CVisStreetName::DrawSelection(QPainter& g, CMapTipContent* pContent, int)
{
    QPainterPath region;
    AddToRegion(region, pContent ? pContent->m_pMap : nullptr);
    g.fillPath(region, QColor::fromRgba(0x960033FFu));
}

// Inverts a band of fixed width 200, whatever the label font.
void CVisStreetName::InvertHighlight(QPainter& dc)
{
    if (m_nPoints < 1)
        return;
    QPainterPath path;
    BuildPath(path);
    QPainterPath band = Widened(path, 10, 200);
    band.setFillRule(Qt::OddEvenFill);
    dc.save();
    // XOR with white flips the colour bits, so painting the same band again brings the old colours
    // back. The save and restore around it keep this mode from reaching later drawing.
    dc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    dc.fillPath(band, QColor(255, 255, 255));
    dc.restore();
    LogDebug("InvertRgn ret %i\n", band.isEmpty() ? 0 : 1);
}

// The tolerance is read through the pointer on each call, so a changed value takes effect at once;
// without a pointer the constant applies.
bool CVisStreetName::ContainsPoint(const QPoint& pt) const
{
    return ContainsPointWithin(pt, m_pHitTolerance ? *m_pHitTolerance : CVisMapState::c_dStreetHitTolerance);
}

// Rejects by the grown bounds first, then walks the pieces until one is hit. For A (0,0), B
// (100,0), t 10 and the point (50,8), both ends are too far, the foot at x 50 is within the piece,
// and the distance 8 makes it a hit.
bool CVisStreetName::ContainsPointWithin(const QPoint& pt, double t) const
{
    const CGrownBounds g = GrownBounds(m_rcBounds, t);
    if (pt.x() < g.left || pt.x() > g.right || pt.y() < g.top || pt.y() > g.bottom)
        return false;
    bool bHit = false;
    ForEachPiece(*this, [&](const CPiece& p) {
        const double l = Dist(p.a.x(), p.a.y(), p.b.x(), p.b.y());
        if (l == 0)
            return true;
        const double d0 = Dist(pt.x(), pt.y(), p.a.x(), p.a.y()), d1 = Dist(pt.x(), pt.y(), p.b.x(), p.b.y());
        // Near an end is a hit by itself. The return sets bHit and gives false, which stops the
        // walk.
        if (d0 < t || d1 < t)
            return !(bHit = true);
        // A point farther from one end than the ends are apart lies beyond the piece. Pieces
        // shorter than a tenth of the tolerance count through their ends alone.
        if (d0 > l || d1 > l || l < t / 10 || !FootWithin(p, pt))
            return true;
        const double d = PieceDistance(p, pt);
        // An arc takes in the tolerance itself, a straight piece stops just short of it.
        if (p.bArc ? d <= t : d < t)
            return !(bHit = true);
        return true;
    });
    return bHit;
}

// Distance to the nearest piece, or INT_MAX when the point is outside the bounds grown by nLimit.
// The limit is a box test and does not cap the result: with 20, a point off a corner by 20 both
// ways can give 28.
int CVisStreetName::DistanceTo(const QPoint& pt, int nLimit) const
{
    const int64_t lim = nLimit;
    // Worked out in 64 bits and clamped, since growing bounds near the int32 range would overflow.
    // {100, 50, 300, 0} with 20 becomes {80, 30, 340, 40}.
    const CMapRect grown{int32_t(std::clamp<int64_t>(m_rcBounds[0] - lim, INT32_MIN, INT32_MAX)),
                         int32_t(std::clamp<int64_t>(m_rcBounds[1] - lim, INT32_MIN, INT32_MAX)),
                         int32_t(std::clamp<int64_t>(m_rcBounds[2] + 2 * lim, 0, INT32_MAX)),
                         int32_t(std::clamp<int64_t>(m_rcBounds[3] + 2 * lim, 0, INT32_MAX))};
    if (!Holds(grown, pt.x(), pt.y()))
        return INT_MAX;
    double d = DBL_MAX;
    ForEachPiece(*this, [&](const CPiece& p) {
        const double l = Dist(p.a.x(), p.a.y(), p.b.x(), p.b.y());
        if (l <= 0)
            return true;
        const double d0 = Dist(pt.x(), pt.y(), p.a.x(), p.a.y()), d1 = Dist(pt.x(), pt.y(), p.b.x(), p.b.y());
        // The ends count for every piece that has a length; the perpendicular distance joins in
        // only where the foot lies on the piece.
        d = std::min({d, d0, d1});
        if (d0 <= l && d1 <= l && FootWithin(p, pt))
            d = std::min(d, PieceDistance(p, pt));
        return true;
    });
    // The fraction is cut off, so 12.9 gives 12. If no piece had a length, d is still DBL_MAX and
    // the answer is INT_MAX.
    return d < 2147483647.0 ? int(d) : INT_MAX;
}

// False means no usable box: a radius is not finite, or nothing was added. Points added before a
// bad radius stay in the box, so the caller must heed the result.
bool CVisStreetName::GetDistanceBox(CDistanceBox& box) const
{
    bool bKnown = true;
    ForEachPiece(*this, [&](const CPiece& p) {
        box.Add(p.a);
        box.Add(p.b);
        if (p.bArc)
        {
            // The square round the whole circle, whatever the radius's sign.
            const double r = std::fabs(p.dRadius);
            if (!std::isfinite(r))
                return bKnown = false;
            box.Add(p.centre.x() - r, p.centre.y() - r);
            box.Add(p.centre.x() + r, p.centre.y() + r);
        }
        return true;
    });
    return bKnown && !box.IsEmpty();
}

// Merges the band into the region, so overlapping parts of a street form one area without doubled
// edges.
void CVisStreetName::AddToRegion(QPainterPath& region, CVectorMap* pMap) const
{
    if (m_nPoints >= 1)
        region = region.united(GetLabelBand(pMap));
}

// Tests the flattened line in three steps: vertices inside the rectangle, edges crossing its
// sides, and last the area the line encloses.
bool CVisStreetName::IntersectsRect(const CMapRect& rc) const
{
    QPainterPath path;
    BuildPath(path);
    const std::vector<QPolygonF> figures = FlattenPath(path, 10);
    std::vector<QPointF> pts;
    for (const QPolygonF& f : figures)
        pts.insert(pts.end(), f.begin(), f.end());
    if (pts.empty())
        return false;
    auto holds = [&](QPointF q) { return Holds(rc, TruncToInt32(q.x()), TruncToInt32(q.y())); };
    if (holds(pts[0]))
        return true;
    // bottom is the smaller y and top the larger, as on a map whose y grows upwards.
    const float left = float(rc.x), right = float(int64_t(rc.x) + rc.width), bottom = float(rc.y),
                top = float(int64_t(rc.y) + rc.height);
    for (size_t i = 1; i < pts.size(); ++i)
    {
        if (holds(pts[i]))
            return true;
        const float ax = float(pts[i - 1].x()), ay = float(pts[i - 1].y()), bx = float(pts[i].x()), by = float(pts[i].y());
        // Finds where the edge meets a vertical side. The edge (0,0)-(100,50) meets x 20 at y 10,
        // a hit if the rectangle spans that y. Edges with equal x are left out to avoid dividing
        // by zero; the loop below covers them.
        for (float x : {left, right})
            if (ax != bx && std::min(ax, bx) <= x && x <= std::max(ax, bx))
            {
                const float y = ay + (by - ay) * (x - ax) / (bx - ax);
                if (bottom <= y && y <= top)
                    return true;
            }
        for (float y : {bottom, top})
            if (ay != by && std::min(ay, by) <= y && y <= std::max(ay, by))
            {
                const float x = ax + (bx - ax) * (y - ay) / (by - ay);
                if (left <= x && x <= right)
                    return true;
            }
    }
    // Closing the line makes an area of it, so a rectangle wholly inside a loop counts although no
    // edge touches it.
    QPainterPath area;
    area.setFillRule(Qt::OddEvenFill);
    for (const QPolygonF& f : figures)
        area.addPolygon(f);
    area.closeSubpath();
    return area.intersects(QRectF(rc.x, rc.y, rc.width, rc.height));
}

// Moves the x, y pairs at the start of the tail, arc centres included, and keeps the bytes after
// them. The tail must hold at least 8 bytes per point.
void CVisStreetName::Offset(const QPoint& d)
{
    std::vector<uint8_t> b(m_tail.Data(), m_tail.Data() + m_tail.Size());
    for (int i = 0; i < m_nPoints; ++i)
    {
        int32_t xy[2];
        // Copied through memcpy because the byte buffer promises no int32 alignment. The unsigned
        // sums wrap round where signed ones would be undefined.
        memcpy(xy, b.data() + 8 * size_t(i), 8);
        xy[0] = int32_t(uint32_t(xy[0]) + uint32_t(d.x()));
        xy[1] = int32_t(uint32_t(xy[1]) + uint32_t(d.y()));
        memcpy(b.data() + 8 * size_t(i), xy, 8);
    }
    m_tail.Own(b.data(), uint32_t(b.size()));
}

void CVisStreetName::GetBounds(CVectorMap*, CMapRect& rc) const
{
    rc = {m_rcBounds[0], m_rcBounds[1], m_rcBounds[2], m_rcBounds[3]};
}

CMapRect CVisStreetName::GetClearRect(const QPoint& pt, CVectorMap* pMap) const
{
    // The street is hit within the label's width of its line (the tolerance HitTest uses).
    const CGrownBounds g = GrownBounds(m_rcBounds, GetLabelWidth(pMap));
    // Turns the four sides back into left, top, width and height: bounds {100, 50, 300, 0} with
    // label width 200 give {-100, -150, 700, 400}.
    return ClearRectOutside({TruncToInt32(double(g.left)), TruncToInt32(double(g.top)), TruncToInt32(double(g.right - g.left)),
                             TruncToInt32(double(g.bottom - g.top))},
                            pt);
}

// A street without an id, or a call without content, is no hit. On a hit, the objects the map
// finds under the same id go into the content, so the tip covers the street's other parts too.
bool CVisStreetName::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    if (m_nGeoId == 0 || !pContent)
        return false;
    CVisMapState* pState = CVisMapState::Of(pContent->m_pMap);
    const double t = GetLabelWidth(pContent->m_pMap);
    // Stored before the test, so the shared tolerance follows the current label width even when
    // this street is missed.
    if (pState)
        *pState->m_pStreetHitTolerance = t;
    if (!ContainsPointWithin(pt, t))
        return false;
    std::vector<CVisObject*> found;
    if (pContent->m_pMap)
        pContent->m_pMap->FindObjects(VISOBJ_STREETNAME, m_nGeoId, found);
    for (const CVisObject* p : found)
        pContent->AddObject(*p, p->m_nGeoId);
    return true;
}

CMapRect CVisStreetName::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    const QRectF rc = GetLabelBand(pContent ? pContent->m_pMap : nullptr).boundingRect();
    if (rc.isEmpty())
        return {};
    // Rounded outwards so that the whole band is covered: left 10.4 and right 20.2 give x 10 and
    // width 11.
    const int32_t x = TruncToInt32(std::floor(rc.left())), y = TruncToInt32(std::floor(rc.top()));
    return {x, y, TruncToInt32(std::ceil(rc.right()) - x), TruncToInt32(std::ceil(rc.bottom()) - y)};
}

// A repeated part gives an empty text, while a street the dictionary does not know gives a single
// space, so the two cases stay distinct.
QString CVisStreetName::GetTipText(CMapTipContent* pContent, int nIndex)
{
    if (IsRepeatedPart(pContent, nIndex, m_nGeoId))
        return QString();
    const CGeoDict* pDict = pContent ? pContent->m_pDict : nullptr;
    const auto* pStreet = pDict ? dynamic_cast<const CGeoStreet*>(pDict->FindObject(m_nGeoId, {6})) : nullptr;
    return pStreet ? pStreet->GetFullName() : QStringLiteral(" ");
}

// Tries in turn the nearest house on the streets at the point, another building close by, and the
// street name with a town or place. Without a dictionary the result is empty unless another
// building answers.
QString CVisStreetName::GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList& found) const
{
    auto isSameStreet = [&](const CVisObject& o) { return o.m_nKind == VISOBJ_STREETNAME && o.m_nGeoId == m_nGeoId; };
    // The streets the point stands on: this one and every other found within the hit tolerance.
    // At a crossing the search meets either street first; the house is the nearest of them all.
    std::vector<int32_t> streets{m_nGeoId};
    for (const CFoundCloseObj& e : found)
        if (e.pObject && e.pObject->m_nKind == VISOBJ_STREETNAME && e.pObject->m_nGeoId != 0 &&
            e.nDistance <= CVisMapState::c_dStreetHitTolerance &&
            std::find(streets.begin(), streets.end(), e.pObject->m_nGeoId) == streets.end())
            streets.push_back(e.pObject->m_nGeoId);
    const auto onStreets = [&](int32_t id) { return std::find(streets.begin(), streets.end(), id) != streets.end(); };

    // The house of these streets whose number's anchor is nearest (the first of equals, in the
    // found order); a building of another street met before any of them names the place only
    // when it is much nearer than anything else.
    const CVisBuilding* pBest = nullptr;
    // Index of the number within pBest; valid only once pBest is set.
    int nBest = -1;
    double dBest = 0;
    for (const CFoundCloseObj& e : found)
    {
        if (!e.pObject || isSameStreet(*e.pObject))
            continue;
        const auto* b = e.pObject->m_nKind == VISOBJ_BUILDING ? dynamic_cast<const CVisBuilding*>(e.pObject.get()) : nullptr;
        if (!b || b->m_nNumbers == 0)
            continue;
        bool bOnStreets = false;
        // A building can carry numbers of several streets, so each number on one of these streets
        // competes with its own anchor.
        for (int h = 0; h < b->m_nNumbers; ++h)
        {
            if (!onStreets(b->GetStreetId(h)))
                continue;
            bOnStreets = true;
            const QPoint a = b->GetAnchor(h);
            const double d = std::hypot(double(a.x()) - pt.x(), double(a.y()) - pt.y());
            if (!pBest || d < dBest)
            {
                pBest = b;
                nBest = h;
                dBest = d;
            }
        }
        // Whole-number halving: if the first entry is at 10, a building at 19 gives 9 and names
        // the place, one at 20 gives 10 and does not. front() is valid here because the loop runs
        // only over a filled list.
        if (!bOnStreets && !pBest && e.nDistance / 2 < found.front().nDistance)
            return b->GetGeoLocation(pt, pDict, found);
    }
    if (pBest)
        return pDict ? pDict->GetAddress(pBest->GetStreetId(nBest), pBest->GetHouseId(nBest)) : QString();
    if (!pDict)
        return QString();

    QString place;
    for (const CFoundCloseObj& e : found)
    {
        if (!e.pObject || isSameStreet(*e.pObject))
            continue;
        if (e.pObject->m_nKind != VISOBJ_TOWN && e.pObject->m_nKind != VISOBJ_CNRPOINT)
            continue;
        // A town across a border from the point is not where the point is.
        if (e.pObject->m_nKind == VISOBJ_TOWN && !e.pObject->ContainsPoint(pt))
            continue;
        // The first entry the dictionary knows wins; an unknown id lets the search go on.
        if (const CGeoPlace* p = pDict->FindPlace(e.pObject->m_nGeoId))
        {
            place = p->GetFullText(*pDict);
            break;
        }
    }
    const CGeoObject* pStreet = pDict->FindObject(m_nGeoId, {6});
    // An unknown street leaves the place alone, which may be empty.
    if (!pStreet)
        return place;
    if (place.isEmpty())
        return pStreet->GetFullText(*pDict);
    return pStreet->GetName() + QStringLiteral(", ") + place;
}

// Picks the vertex of the flattened line nearest to the middle of rc, among those inside rc that
// still pass ContainsPoint after their cut to whole numbers. The first of equals wins, and (0, 0)
// comes back when none qualifies.
QPoint CVisStreetName::GetVisibleCentre(int32_t, CMapRect rc)
{
    QPainterPath path;
    BuildPath(path);
    const float cx = float(int64_t(rc.x) + rc.width / 2), cy = float(int64_t(rc.y) + rc.height / 2);
    QPoint best(0, 0);
    float dBest = 0;
    bool bFound = false;
    for (const QPolygonF& f : FlattenPath(path, 100))
        for (const QPointF& q : f)
        {
            const QPoint p(TruncToInt32(q.x()), TruncToInt32(q.y()));
            if (!ContainsPoint(p) || !Holds(rc, p.x(), p.y()))
                continue;
            const float d = std::hypot(float(p.x()) - cx, float(p.y()) - cy);
            if (!bFound || d < dBest)
            {
                best = p;
                dBest = d;
                bFound = true;
            }
        }
    return best;
}
