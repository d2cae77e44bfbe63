/*
 * Turns the street, metro and area objects of map groups into text labels for one view, and draws
 * the street and metro ones with QPainter. Collecting clips street lines to the view, joins pieces
 * that touch, and gathers objects with the same geo id and sub-key under one label found through
 * the label index. Preparing then looks up the name and works out where the text goes, and drawing
 * relies on those stored results, so the order is PrepareFrame, collect, Prepare, Draw. Along a
 * street, Measure lays the pieces end to end on one running scale of offsets, and GetPointAt turns
 * an offset back into a map point and an angle. Labels keep plain pointers to the group's objects
 * and do not own them, so those objects must outlive the labels' use of them.
 */
#include "VisDynamicObject.h"

#include "canvas/MapCanvas.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/MapDb.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"

#include "core/GeomLine.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <utility>
#include <limits>

namespace {

constexpr double c_pi = 3.1415926;

double ToDegrees(double a)
{
    return a * 180.0 / c_pi;
}

// Guards LabelFont, which takes the font list and the index as given. Callers here test with it
// first and go without text when it fails.
bool IsLabelFont(const CVectorMap& map, int i)
{
    return map.m_pFonts && i >= 0 && i < map.m_pFonts->GetCount();
}

// The map's font i sized in pixels (one unit is one pixel where labels draw).
QFont LabelFont(const CVectorMap& map, int i)
{
    QFont f = map.m_pFonts->GetAt(i);
    // Qt accepts only pixel sizes above zero, so a size of 0 is raised to 1.
    f.setPixelSize(std::max(1, map.m_pFonts->GetSize(i)));
    return f;
}

// Gives the words as pairs of start and length, so that a letter's index in the text stays usable
// as an index into the position arrays. Runs of separators count as one: "New  Road" with two
// spaces gives {0, 3} and {5, 4}.
std::vector<std::pair<int, int>> SplitWords(const QString& s)
{
    std::vector<std::pair<int, int>> words;
    int start = -1;
    for (int i = 0; i <= s.size(); ++i)
    {
        // The end of the text acts as one more separator and closes the last word. It is tested
        // first, so s[i] is never read at s.size().
        const bool sep = i == s.size() || s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n';
        if (sep && start >= 0)
        {
            words.push_back({start, i - start});
            start = -1;
        }
        else if (!sep && start < 0)
            start = i;
    }
    return words;
}

}  // namespace

// Pieces.

void CDynSegment::SetStart(QPoint pt, int nVertex)
{
    // The vertices form a half-open range. With a start alone both ends are equal, and the other
    // methods take the piece as empty until SetEnd moves the end on.
    m_nFromVertex = m_nToVertex = nVertex;
    m_ptFrom = m_ptTo = pt;
}

void CDynSegment::SetEnd(QPoint pt, int nVertex)
{
    m_ptTo = pt;
    // One past the vertex, so the last stretch of the piece is the one that ends at m_nToVertex -
    // 1, even when pt is a cut point short of that vertex.
    m_nToVertex = nVertex + 1;
}

// Length of the stretch that ends at vertex i, where nFirst is the end of the piece's first
// stretch. A cut stretch is shorter than the source's own, so the stored end lengths come first.
// The start length wins when the piece has one stretch, and a start length of 0 counts as not set
// and falls through to the next test.
float CDynSegment::StretchLength(int i, int nFirst) const
{
    if (i == nFirst && m_fFromLength != 0)
        return m_fFromLength;
    if (i == m_nToVertex - 1)
        return m_fToLength;
    return m_pSource->GetLength(i);
}

// Sets the piece's start on the label's running offset scale and moves fRunning on by the piece's
// length. A piece without stretches gets length 0 and leaves fRunning as it was.
void CDynSegment::Measure(float& fRunning)
{
    m_fStart = fRunning;
    m_fLength = 0;
    if (m_nFromVertex >= m_nToVertex || !m_pSource)
        return;
    // An arc takes three entries: its start, which carries the sweep, then its centre, then its
    // end. With an arc at vertex 0 the first stretch ends at vertex 2; with a straight stretch it
    // ends at vertex 1.
    const int first = m_nFromVertex + (m_pSource->GetSweep(m_nFromVertex) != 0 ? 2 : 1);
    for (int i = first; i < m_nToVertex; ++i)
    {
        const float len = StretchLength(i, first);
        // One NaN would spoil the sum and with it the start of the pieces after this one.
        // GetPointAt skips the same stretches, so both agree on the offsets.
        if (!std::isnan(len))
            m_fLength += len;
        // Steps over the centre point, which ends no stretch.
        if (m_pSource->GetSweep(i) != 0)
            ++i;
    }
    fRunning += m_fLength;
}

namespace {

// atan2 of the vector from a to b. Letters are placed in order along a line, so neighbours
// mostly ask about the same stretch: the last answer is kept.
double StretchAtan2(QPoint a, QPoint b)
{
    thread_local QPoint lastA, lastB;
    // Matches the two null points that lastA and lastB start with, so a first call with two null
    // points also gets the right answer.
    thread_local double dLast = std::atan2(0.0, 0.0);
    if (a != lastA || b != lastB)
    {
        dLast = std::atan2(double(b.y()) - a.y(), double(b.x()) - a.x());
        lastA = a;
        lastB = b;
    }
    return dLast;
}

}  // namespace

// Walks the stretches until one holds offset d, then interpolates inside it; fAngle is the
// direction of travel in degrees. Here s is the vertex where the stretch starts, i the one where
// it ends and pos its starting offset. If no stretch holds d, the result is a null point and
// fAngle keeps the caller's value.
QPoint CDynSegment::GetPointAt(float d, float& fAngle, CWalk* pWalk) const
{
    if (m_nFromVertex >= m_nToVertex || !m_pSource)
        return {};
    const int first = m_nFromVertex + (m_pSource->GetSweep(m_nFromVertex) != 0 ? 2 : 1);
    float pos = m_fStart;
    int s = m_nFromVertex;
    int i = first;
    // The walk goes on where the last point was found when d lies past that stretch's start:
    // no stretch before it can hold d, as the offsets never fell before it (a walk is kept
    // only then) and a stretch before ends where the next begins.
    if (pWalk && pWalk->pPiece == this && pWalk->nVertex >= first && pWalk->nVertex < m_nToVertex && d > pWalk->fPos)
    {
        i = pWalk->nVertex;
        s = pWalk->nPrev;
        pos = pWalk->fPos;
    }
    else if (pWalk)
        pWalk->pPiece = nullptr;
    for (; i < m_nToVertex; ++i)
    {
        const float len = StretchLength(i, first);
        if (!std::isnan(len) && d >= pos && d <= pos + len)
        {
            if (pWalk)
            {
                pWalk->pPiece = this;
                pWalk->nVertex = i;
                pWalk->nPrev = s;
                pWalk->fPos = pos;
            }
            const QPoint a = s == m_nFromVertex ? m_ptFrom : m_pSource->GetPoint(s);
            const QPoint b = i == m_nToVertex - 1 ? m_ptTo : m_pSource->GetPoint(i);
            // Share of the stretch already covered: with pos 200, len 50 and d 210 it is 0.2. A
            // zero length gives 0 and avoids the division.
            const float f = len != 0 ? (d - pos) / len : 0;
            const float sweepS = m_pSource->GetSweep(s);
            if (sweepS == 0)
            {
                fAngle = float(ToDegrees(m_pSource->StretchAtan2(i, a, b)));
                // The differences are taken in double, since two far-apart int coordinates could
                // overflow when subtracted.
                return QPoint(TruncToInt32(a.x() + (double(b.x()) - a.x()) * double(f)),
                              TruncToInt32(a.y() + (double(b.y()) - a.y()) * double(f)));
            }
            const QPoint c = m_pSource->GetPoint(s + 1);
            // At a centre entry the length slot holds the arc's radius.
            const double r = m_pSource->GetLength(s + 1);
            const double sw = s == m_nFromVertex ? m_fFromSweep : i == m_nToVertex - 1 ? m_fToSweep : sweepS;
            const double ang = StretchAtan2(c, a) + sw * f;
            // The tangent stands at 90 degrees to the radius, and a negative sweep runs the other
            // way along it. At the rightmost point of a circle a positive sweep gives 90 and a
            // negative one 270.
            fAngle = float(ToDegrees(ang) + 90 + (sw < 0 ? 180 : 0));
            return QPoint(TruncToInt32(c.x() + r * std::cos(ang)), TruncToInt32(c.y() + r * std::sin(ang)));
        }
        if (!std::isnan(len))
        {
            // A stretch of negative length (damaged data) takes the offsets back: from here on
            // no walk is kept.
            if (pWalk && len < 0)
                pWalk = nullptr;
            pos += len;
        }
        s = i;
        if (m_pSource->GetSweep(i) != 0)
            ++i;
    }
    return {};
}

void CDynSegment::AddToPath(QPainterPath& path) const
{
    if (!m_pSource)
        return;
    // A path that already has elements is continued with a line, which is how the parts of a
    // chain, and the pieces of one label, end up as a single path.
    if (path.elementCount() == 0)
        path.moveTo(m_ptFrom);
    else
        path.lineTo(m_ptFrom);
    if (m_nFromVertex >= m_nToVertex)
        return;
    const int first = m_nFromVertex + (m_pSource->GetSweep(m_nFromVertex) != 0 ? 2 : 1);
    int s = m_nFromVertex;
    for (int i = first; i < m_nToVertex; ++i)
    {
        const QPoint a = s == m_nFromVertex ? m_ptFrom : m_pSource->GetPoint(s);
        const QPoint b = i == m_nToVertex - 1 ? m_ptTo : m_pSource->GetPoint(i);
        const float sweepS = m_pSource->GetSweep(s);
        if (sweepS == 0)
            path.lineTo(b);
        else
        {
            const QPoint c = m_pSource->GetPoint(s + 1);
            // The radius as a whole number, as the stored record's arcs are drawn; a damaged
            // one (out of range, not a number) is cut to the int32 range, never wrapped.
            const double r = TruncToInt32(m_pSource->GetLength(s + 1));
            const double sw = s == m_nFromVertex ? m_fFromSweep : i == m_nToVertex - 1 ? m_fToSweep : sweepS;
            const double start = ToDegrees(std::atan2(double(a.y()) - c.y(), double(a.x()) - c.x()));
            // The path's angles turn the other way in map units with y upwards.
            path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -start, -ToDegrees(sw));
        }
        s = i;
        if (m_pSource->GetSweep(i) != 0)
            ++i;
    }
}

// Lays the parts one after another on the running scale. Since they share the label's scale,
// GetPointAt can pass d on to a part unchanged.
void CSupDynSegment::Measure(float& fRunning)
{
    m_fStart = fRunning;
    float f = fRunning;
    for (auto& p : m_arrParts)
        p->Measure(f);
    m_fLength = f - m_fStart;
    fRunning = f;
}

QPoint CSupDynSegment::GetPointAt(float d, float& fAngle, CWalk* pWalk) const
{
    for (const auto& p : m_arrParts)
        if (p->HoldsOffset(d))
            return p->GetPointAt(d, fAngle, pWalk);
    return {};
}

void CSupDynSegment::AddToPath(QPainterPath& path) const
{
    for (const auto& p : m_arrParts)
        p->AddToPath(path);
}

int CSupDynSegment::GetMinX() const
{
    // The start value stands for a chain without parts, which then sorts behind the others in
    // AddPieces.
    int x = std::numeric_limits<int>::max();
    for (const auto& p : m_arrParts)
        x = std::min(x, p->GetMinX());
    return x;
}

// Hangs s on this chain if one of its ends meets the opposite end of the chain within fTol. On
// success s is null afterwards and the caller must drop its slot; on failure s is untouched.
bool CSupDynSegment::TryJoin(std::unique_ptr<CDynSegment>& s, float fTol)
{
    const bool bAtEnd = IsNearPoint(s->GetStart(), GetEnd(), fTol);
    if (!bAtEnd && !IsNearPoint(s->GetEnd(), GetStart(), fTol))
        return false;
    CDynSegmentList taken;
    // A chain gives up its parts instead of being nested, so the joined list stays flat and in
    // order along the street.
    if (s->m_nType == 1)
        taken = std::move(static_cast<CSupDynSegment&>(*s).m_arrParts);
    else
        taken.push_back(std::move(s));
    s.reset();
    if (bAtEnd)
        for (auto& p : taken)
            m_arrParts.push_back(std::move(p));
    else
        m_arrParts.insert(m_arrParts.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    return true;
}

// Street labels.

void CVisDynStreet::ClipToView(const CVisStreetName& line, const CMapRect& R, CDynSegmentList& pieces)
{
    // The bounds are x, y, width and height. They are widened to 64 bits because x plus width may
    // not fit an int.
    const int64_t bx = line.m_rcBounds[0], by = line.m_rcBounds[1], bw = line.m_rcBounds[2], bh = line.m_rcBounds[3];
    if (!(int64_t(R.x) + R.width >= bx && bx + bw >= R.x && int64_t(R.y) + R.height >= by && by + bh >= R.y) ||
        line.m_nPoints < 2)
        return;
    // Points at the piece being extended. The list owns it through a unique_ptr, so the pointer
    // stays good when the list grows.
    CDynSegment* pOpen = nullptr;
    bool bFirstPending = true;
    int p = 0;
    float prevSweep = 0;
    // Finds where the stretch from p to k meets the edge of R. X is the meeting point; for an arc,
    // a is the sweep of the part kept and radius comes from the centre entry.
    auto crossing = [&](int k, QPoint& X, float& a, float& radius) {
        const bool arc = line.GetSweep(p) != 0;
        radius = arc ? line.GetLength(p + 1) : 0;
        const QPoint C = arc ? line.GetPoint(p + 1) : QPoint();
        return IntersectArcRect(R, line.GetPoint(p), line.GetPoint(k), C, line.GetSweep(p), radius, X, a);
    };
    auto dist = [](QPoint a, QPoint b) { return float(std::hypot(double(a.x()) - b.x(), double(a.y()) - b.y())); };
    for (int i = 0; i < line.m_nPoints; ++i)
    {
        const int k = i;
        const QPoint V = line.GetPoint(k);
        if (line.GetSweep(k) != 0)
            ++i;  // over the arc's centre
        const bool inside = MapRectHoldsPoint(R, V);
        // The first full stretch fills the start length and later ones overwrite the end length,
        // so when the piece ends the latter belongs to its last stretch. Lengths in between are
        // read from the source line.
        auto setLengths = [&] {
            if (bFirstPending)
            {
                pOpen->m_fFromLength = line.GetLength(k);
                bFirstPending = false;
            }
            else
            {
                pOpen->m_fToLength = line.GetLength(k);
                pOpen->m_fToSweep = prevSweep;
            }
        };
        if (pOpen)
        {
            if (inside)
            {
                pOpen->SetEnd(V, k);
                setLengths();
            }
            else
            {
                QPoint X;
                float a = 0, radius = 0;
                if (crossing(k, X, a, radius))
                {
                    const bool arc = line.GetSweep(p) != 0;
                    pOpen->SetEnd(X, k);
                    // An arc's length is its radius times its sweep in radians: radius 100 and
                    // sweep -0.5 give 50. A straight cut is measured from the last vertex to the
                    // cut point.
                    pOpen->m_fToLength = arc ? std::fabs(radius * a) : dist(line.GetPoint(p), X);
                    if (arc)
                        pOpen->m_fToSweep = a;
                    pOpen = nullptr;
                }
                else
                {
                    pOpen->SetEnd(V, k);
                    setLengths();
                }
            }
        }
        else if (inside && k == 0)
        {
            auto piece = std::make_unique<CDynSegment>(&line);
            piece->SetStart(V, 0);
            piece->m_fFromSweep = line.GetSweep(0);
            pOpen = piece.get();
            pieces.push_back(std::move(piece));
            bFirstPending = true;
        }
        else if (inside)
        {
            QPoint X;
            float a = 0, radius = 0;
            if (crossing(k, X, a, radius))
            {
                const bool arc = line.GetSweep(p) != 0;
                auto piece = std::make_unique<CDynSegment>(&line);
                // The piece starts at the cut point but is numbered from vertex p before it, so
                // that the sweep and centre of the stretch can still be found in the source.
                piece->SetStart(X, p);
                piece->m_fFromLength = arc ? std::fabs(radius * a) : dist(X, V);
                if (arc)
                    piece->m_fFromSweep = a;
                piece->SetEnd(V, k);
                pOpen = piece.get();
                pieces.push_back(std::move(piece));
                // The cut stretch has its start length already, so the next vertex must go into
                // the end length.
                bFirstPending = false;
            }
        }
        prevSweep = line.GetSweep(k);
        p = k;
    }
}

namespace {

// The caller's index, or else its local one, brought up to date with the list.
CDynLabelIndex& SyncedIndex(CDynLabelIndex* pIndex, CDynLabelIndex& local, const CMapLabelList& labels)
{
    CDynLabelIndex& index = pIndex ? *pIndex : local;
    index.Sync(labels);
    return index;
}

// The label of the geo id and sub-key in the index, or a new one (set up by init) appended to
// the list; objects without a geo id get a label each.
template <typename L, typename Init>
L* FindOrAppendLabel(CDynLabelIndex& index, CMapLabelList& labels, int32_t nKind, int32_t nGeoId, int32_t nSub,
                     Init init)
{
    // The cast holds because the kind is part of the key, so an entry found under nKind was filed
    // by the same label type.
    L* pLabel = nullptr;
    if (nGeoId != 0)
        pLabel = static_cast<L*>(index.Find(nKind, nGeoId, nSub));
    if (!pLabel)
    {
        auto l = std::make_unique<L>();
        l->m_nGeoId = nGeoId;
        // The init step must store the same sub-key in the label as nSub, because a rebuild of the
        // index reads it from the label again.
        init(*l);
        pLabel = static_cast<L*>(index.Append(labels, std::move(l), nSub));
    }
    return pLabel;
}

}  // namespace

void CVisDynStreet::CollectFromGroup(CMapGroup& group, const CMapRect& rcView, CVectorMap& map, CMapLabelList& labels,
                                     float fTolerance, CDynLabelIndex* pIndex)
{
    CDynLabelIndex local;
    CDynLabelIndex& index = SyncedIndex(pIndex, local, labels);
    const float s = map.m_fScale;
    const bool bEdit = map.m_pMapDb && map.m_pMapDb->m_nEdit;
    for (CVisObject* o : group.GetObjects())
    {
        if (o->m_nLayer != 35 || o->m_nKind != VISOBJ_STREETNAME)
            continue;
        const auto& line = static_cast<const CVisStreetName&>(*o);
        // Dividing pixels by the scale gives map units, so the last test drops lines too short for
        // their text: 80 pixels at scale 0.1 need 800 units.
        if ((o->m_nFlags & VISFLAG_NOLABEL) || line.m_fMinScale > s || s < 0.0007f || line.m_fTextWidth / s > line.m_fLength)
            continue;
        // Streets without a geo id have no name to look up. They are collected only in edit mode,
        // and Draw strokes their outline in place of letters.
        if (o->m_nGeoId == 0 && !bEdit)
            continue;
        CDynSegmentList pieces;
        ClipToView(line, rcView, pieces);
        if (pieces.empty())
            continue;
        CVisDynStreet* pLabel = FindOrAppendLabel<CVisDynStreet>(
            index, labels, DYN_STREET, o->m_nGeoId, line.m_nLabelGroup,
            [&](CVisDynStreet& l) { l.m_nLabelGroup = line.m_nLabelGroup; });
        pLabel->AddPieces(std::move(pieces), fTolerance);
    }
}

// Adds the clipped pieces of one line in three passes: join them to what the label has, insert the
// remainder from left to right, then let chains absorb pieces that now touch them. The order
// matters, as PlaceLetters fills the pieces in list order.
void CVisDynStreet::AddPieces(CDynSegmentList pieces, float fTol)
{
    CDynSegmentList rest;
    for (auto& P : pieces)
    {
        bool bTaken = false;
        for (auto& E : m_arrPieces)
        {
            if (E->m_nType == 1)
                bTaken = static_cast<CSupDynSegment&>(*E).TryJoin(P, fTol);
            else if (IsNearPoint(P->GetStart(), E->GetEnd(), fTol) || IsNearPoint(P->GetEnd(), E->GetStart(), fTol))
            {
                const bool bAfter = IsNearPoint(P->GetStart(), E->GetEnd(), fTol);
                auto chain = std::make_unique<CSupDynSegment>();
                // Prepare reads the text width through the last piece's source, so a chain needs
                // one as well, although its shape comes from its parts.
                chain->m_pSource = P->m_pSource;
                if (bAfter)
                {
                    chain->m_arrParts.push_back(std::move(E));
                    chain->m_arrParts.push_back(std::move(P));
                }
                else
                {
                    chain->m_arrParts.push_back(std::move(P));
                    chain->m_arrParts.push_back(std::move(E));
                }
                // The chain takes over the slot of E, which was emptied by the move just before.
                E = std::move(chain);
                bTaken = true;
            }
            if (bTaken)
                break;
        }
        if (!bTaken)
            rest.push_back(std::move(P));
    }
    for (auto& P : rest)
    {
        const int x = P->GetMinX();
        // Goes before the first piece that starts further right, so pieces with an equal left edge
        // keep their order of arrival.
        auto it = std::find_if(m_arrPieces.begin(), m_arrPieces.end(), [&](auto& e) { return e->GetMinX() > x; });
        m_arrPieces.insert(it, std::move(P));
    }
    for (size_t i = 0; i < m_arrPieces.size(); ++i)
    {
        for (size_t j = i + 1; j < m_arrPieces.size();)
        {
            if (m_arrPieces[j]->m_nType == 1 && static_cast<CSupDynSegment&>(*m_arrPieces[j]).TryJoin(m_arrPieces[i], fTol))
            {
                // TryJoin has emptied slot i, so it is erased and the next piece moves into it.
                // The scan restarts at i + 1 because a grown chain has a new end that may touch
                // pieces already passed.
                m_arrPieces.erase(m_arrPieces.begin() + ptrdiff_t(i));
                j = i + 1;
                continue;
            }
            if (m_arrPieces[i]->m_nType == 1 && static_cast<CSupDynSegment&>(*m_arrPieces[i]).TryJoin(m_arrPieces[j], fTol))
            {
                m_arrPieces.erase(m_arrPieces.begin() + ptrdiff_t(j));
                j = i + 1;
                continue;
            }
            ++j;
        }
    }
}

QPoint CVisDynStreet::GetPointAt(float d, float& fAngle, CDynSegment::CWalk* pWalk) const
{
    for (const auto& p : m_arrPieces)
        if (p->HoldsOffset(d))
            return p->GetPointAt(d, fAngle, pWalk);
    return {};
}

// Spreads the letters of the name over the pieces, never splitting a word between two of them. F
// is the letter size and L the total length, both in map units, and m_nChars must already hold the
// length of the name. It returns false before writing any position if the letters do not fit.
bool CVisDynStreet::PlaceLetters(float F, float L, const std::vector<std::pair<int, int>>& words)
{
    const int n = m_nChars;
    // Even spacing with a margin, then capped at 1.25 times the letter size so that a short name
    // is not stretched along a long street. With L = 1100, n = 10 and F = 40 the step is 100, cut
    // to 50.
    float step = L / float(n + 1);
    if (F > step)
        return false;
    if (step > F / 0.8f)
        step = F / 0.8f;
    std::vector<float> off(size_t(n), std::numeric_limits<float>::quiet_NaN());
    struct CRun
    {
        int first, end;
        size_t e;
    };
    std::vector<CRun> runs;
    // Each round tries to place the whole name with the current step. If the pieces run out, the
    // step shrinks by a tenth or so and the round starts over: from 50 with F = 40 it tries 45.5
    // and 41.3, then gives up at 37.6.
    for (;;)
    {
        if (F > step)
            return false;
        float pos = step;
        size_t e = 0;
        runs.clear();
        bool bRestart = false;
        for (const auto& [first, len] : words)
        {
            bool bPlaced = false;
            while (!bPlaced)
            {
                if (e >= m_arrPieces.size())
                {
                    step = step / 1.1f;
                    bRestart = true;
                    break;
                }
                const CDynSegment& P = *m_arrPieces[e];
                int c = 0;
                for (; c < len; ++c)
                {
                    // A letter needs a full step of room before the end of the piece, or it would
                    // stick out past it.
                    if (P.m_fStart <= pos && pos <= P.m_fStart + P.m_fLength - step)
                    {
                        off[size_t(first + c)] = pos;
                        pos += step;
                    }
                    else
                        break;
                }
                if (c == len)
                    bPlaced = true;
                else
                {
                    ++e;
                    // The word did not fit, so it starts again from its first letter, one step
                    // into the next piece. The offsets written so far are overwritten there.
                    pos = P.m_fStart + P.m_fLength + step;
                }
            }
            if (bRestart)
                break;
            // Leaves one letter's room for the gap between words, however many separators the text
            // has there.
            pos += step;
            if (!runs.empty() && runs.back().e == e)
                runs.back().end = first + len;
            else
                runs.push_back({first, first + len, e});
        }
        if (!bRestart)
            break;
    }
    const size_t R = runs.size();
    for (size_t r = 0; r < R; ++r)
    {
        const CDynSegment& P = *m_arrPieces[runs[r].e];
        const int end = r + 1 < R ? runs[r + 1].first : n;
        // The run's extent up to the character before its end; for a one-letter text, or
        // where that character is a separator, the last letter before it.
        float span = 0;
        for (int k = end - 2; k >= runs[r].first; --k)
            if (!std::isnan(off[size_t(k)]))
            {
                span = off[size_t(k)] - off[size_t(runs[r].first)];
                break;
            }
        // A single run, or one between two others, is centred on its piece. The first of several
        // moves to the end of its piece and the last stays at the start, so the parts of the name
        // lie close together. For five letters with step 50 on a 1000-long piece, span is 150 and
        // shift 325: letters start at 375 to 575, leaving 375 free on both sides.
        float shift = 0;
        const bool centre = R == 1 || (r > 0 && r + 1 < R);
        if (centre)
            shift = (P.m_fLength - span) / 2 - 2 * step;
        else if (r == 0)
            shift = P.m_fLength - span - 2 * step;
        for (int k = runs[r].first; k < end; ++k)
            if (!std::isnan(off[size_t(k)]))
                off[size_t(k)] += shift;
    }
    float prev = 0;
    bool bFirst = true;
    // Shared by the letters, whose offsets rise along a piece, so each lookup can go on from the
    // stretch of the one before.
    CDynSegment::CWalk walk;
    for (int k = 0; k < n; ++k)
    {
        // Separators have no offset and keep the null point and zero angle that Prepare filled in;
        // Draw skips them by that.
        if (std::isnan(off[size_t(k)]))
            continue;
        float angle = 0;
        const QPoint pt = GetPointAt(off[size_t(k)], angle, &walk);
        if (bFirst)
        {
            if (angle > 180)
                angle -= 360;
            else if (angle < -180)
                angle += 360;
            bFirst = false;
        }
        else if (angle - prev > 180)
            angle -= 360;
        else if (angle < -180)
            angle += 360;
        m_pLetterPos[size_t(k)] = pt;
        m_pLetterAngles[size_t(k)] = angle;
        prev = angle;
    }
    return true;
}

// Measures the pieces, then tries the full and the short name in the first label font and after
// that in the second, and keeps the first that fits. False means there is no text to place.
bool CVisDynStreet::Prepare(CVectorMap* pMap, CGeoDict* pDict)
{
    float L = 0;
    // Must come before any lookup by offset, since joining and inserting pieces has changed their
    // order.
    for (auto& p : m_arrPieces)
        p->Measure(L);
    if (m_arrPieces.empty() || !pMap || pMap->m_fScale <= 0)
        return false;
    const float s = pMap->m_fScale;
    const CVisStreetName* pLine = m_arrPieces.back()->m_pSource;
    if (!pLine || L < pLine->m_fTextWidth / s)
        return false;
    if (m_nGeoId == 0)
    {
        m_nChars = 0;
        return false;
    }
    QString full = QStringLiteral("Street not found"), brief = QStringLiteral("Str.not fnd.");
    if (const CGeoObject* g = pDict ? pDict->FindObject(m_nGeoId, {6}) : nullptr)
    {
        full = g->GetName();
        brief = g->GetShortName();
    }
    const auto fullWords = SplitWords(full), briefWords = SplitWords(brief);
    // Sized for the longer name, so either fits without a new allocation. A failed try writes
    // nothing here, so the cleared arrays serve the next one.
    const size_t nMax = size_t(std::max(full.size(), brief.size()));
    m_pLetterPos.assign(nMax, QPoint());
    m_pLetterAngles.assign(nMax, 0.0f);
    m_nFont = -1;
    for (int font : {int(pMap->m_nLabelFont), int(pMap->m_nLabelFont2)})
    {
        // A map without its label fonts gets no street labels.
        if (!IsLabelFont(*pMap, font))
            continue;
        const float F = float(pMap->m_pFonts->GetSize(font)) / s;
        for (const auto* pName : {&full, &brief})
        {
            if (pName->isEmpty())
                continue;
            // PlaceLetters reads the letter count from this field, so it is set before each try.
            m_nChars = int(pName->size());
            if (PlaceLetters(F, L, pName == &full ? fullWords : briefWords))
            {
                m_nFont = font;
                m_bstrText = *pName;
                return true;
            }
        }
    }
    m_nChars = 0;
    return false;
}

namespace {

// Cosine and sine of a whole number of degrees, from a table.
std::pair<double, double> TurnOfWholeDegrees(double degrees)
{
    static const auto table = [] {
        std::array<std::pair<double, double>, 360> t{};
        for (int i = 0; i < 360; ++i)
        {
            // After a turn, m11 holds the cosine and m12 the sine.
            QTransform r;
            r.rotate(i);
            t[size_t(i)] = {r.m11(), r.m12()};
        }
        return t;
    }();
    // The remainder keeps the sign of the angle, so -30 becomes 330 below. Fractions are cut off,
    // which is why Draw rounds first.
    int n = int(std::fmod(degrees, 360.0));
    if (n < 0)
        n += 360;
    return table[size_t(n % 360)];
}

}  // namespace

void CVisDynStreet::Draw(QPainter& g, CVectorMap* pMap)
{
    if (m_nGeoId == 0)
    {
        QPainterPath path;
        for (auto& p : m_arrPieces)
            p->AddToPath(path);
        QPen pen(QColor(0, 255, 0));
        pen.setWidthF(0.1);
        g.strokePath(path, pen);
        return;
    }
    if (m_nFont < 0 || !pMap || !IsLabelFont(*pMap, m_nFont) || pMap->m_fScale <= 0)
        return;
    const float s = pMap->m_fScale;
    g.setFont(LabelFont(*pMap, m_nFont));
    const CMapLayer* pLayer = pMap->m_layers[35].get();
    g.setPen(QPen(pLayer ? pLayer->m_brush.color() : QColor(Qt::black)));
    const QTransform base = g.transform();
    // Kept between calls so that their memory is reused for the next label.
    thread_local std::vector<QTransform> turns;
    thread_local std::vector<QChar> chars;
    turns.clear();
    chars.clear();
    for (int i = 0; i < m_nChars && i < int(m_bstrText.size()); ++i)
    {
        const QPoint pt = m_pLetterPos[size_t(i)];
        const float a = m_pLetterAngles[size_t(i)];
        if (pt.isNull() && a == 0)
            continue;
        // Whole degrees: a letter is kept drawn once per turn (canvas/TextSprites.h). As
        // base.translate(pt).scale(1 / s, -1 / s).rotate(-a), without a sine per letter.
        const auto [c, sn] = TurnOfWholeDegrees(-std::round(a));
        // The scale undoes the map's zoom, so a font pixel stays a pixel, and the minus on y turns
        // the text upright because map y points upwards. With no turn and s = 0.1 this gives 10
        // and -10 on the diagonal. The lines below multiply it by the painter's own transform.
        const double r11 = c / s, r12 = -sn / s, r21 = -sn / s, r22 = -c / s;
        const QPointF at = base.map(QPointF(pt));
        turns.emplace_back(r11 * base.m11() + r12 * base.m21(), r11 * base.m12() + r12 * base.m22(),
                           r21 * base.m11() + r22 * base.m21(), r21 * base.m12() + r22 * base.m22(), at.x(), at.y());
        chars.push_back(m_bstrText[i]);
    }
    CCanvasOf(g)->Letters(turns.data(), chars.data(), chars.size());
}

// Metro labels.

void CVisDynMetro::CollectFromGroup(CMapGroup& group, const CMapRect& rcView, CVectorMap&, CMapLabelList& labels,
                                    CDynLabelIndex* pIndex)
{
    CDynLabelIndex local;
    CDynLabelIndex& index = SyncedIndex(pIndex, local, labels);
    for (CVisObject* o : group.GetObjects())
    {
        if (o->m_nKind != VISOBJ_METROENTRY || !o->IntersectsRect(rcView))
            continue;
        // The sub-key is 0, so the entries of a station share one label, and the first one
        // collected decides whether it shows dots or signs.
        CVisDynMetro* pLabel = FindOrAppendLabel<CVisDynMetro>(
            index, labels, DYN_METRO, o->m_nGeoId, 0, [&](CVisDynMetro& l) { l.m_bDots = o->m_nLayer != 22 ? 1 : 0; });
        pLabel->m_arrEntries.push_back(static_cast<const CVisMetroEntry*>(o));
    }
}

// Works out the sign and text points of the entries for the current scale. The metro font comes
// from the map state, so SelectFontLevel must have run for this scale.
bool CVisDynMetro::Prepare(CVectorMap* pMap, CGeoDict* pDict)
{
    if (!pMap || pMap->m_fScale <= 0)
        return true;
    const double scale = pMap->m_fScale;
    const CVisMapState* pState = CVisMapState::Of(pMap);
    const int nFont = pState ? pState->m_nMetroFont : 0;
    int w = 0;
    m_arrSigns.clear();
    m_arrTextPos.clear();
    if (m_nGeoId != 0)
    {
        const CGeoObject* g = pDict ? pDict->FindObject(m_nGeoId, {4}) : nullptr;
        // The station's own name, without the word for a metro station.
        m_bstrText = g ? g->GetStoredName() : QStringLiteral("Metro N/A");
        m_nChars = int(m_bstrText.size());
        // Estimates the text width in map units at 0.8 of the font size per letter: size 10, scale
        // 0.1 and 8 letters give 640. Without a font it stays 0.
        if (IsLabelFont(*pMap, nFont))
            w = int(pMap->m_pFonts->GetSize(nFont) / scale * 0.8 * m_nChars);
    }
    else
    {
        m_bstrText.clear();
        m_nChars = 0;
    }
    // Sign size in map units. On screen it grows more slowly than the map: 66 units at scale 1 are
    // 66 pixels, while 714 units at scale 0.04 are about 29. Draw has the same formula, and the
    // two must stay equal for the text to sit beside the sign.
    const int S = int(10 / (std::sqrt(scale) * 0.05 + scale * 0.1));
    for (const CVisMetroEntry* e : m_arrEntries)
    {
        if (e->m_fLabelScale > pMap->m_fScale)
            continue;
        const QPoint pt(e->m_ptPos[0], e->m_ptPos[1]);
        QPoint d;
        // Offset of the text's left edge from the sign, with y upwards. Cases 3 to 5 go back by
        // the text width as well, so the text ends to the left of the sign.
        switch (e->m_nLabelPos)
        {
        case 1: d = {S / 2, S / 2}; break;
        case 2: d = {0, S}; break;
        case 3: d = {-w - S, S / 2}; break;
        case 4: d = {-w - S, 0}; break;
        case 5: d = {-w - S, -S / 2}; break;
        case 6: d = {0, -S / 2}; break;
        case 7: d = {S / 2, -S / 2}; break;
        default: d = {S / 2, 0}; break;
        }
        m_arrSigns.push_back(pt);
        m_arrTextPos.push_back(pt + d);
    }
    return true;
}

void CVisDynMetro::Draw(QPainter& g, CVectorMap* pMap)
{
    if (!pMap || pMap->m_fScale <= 0)
        return;
    const double scale = pMap->m_fScale;
    const CVisMapState* pState = CVisMapState::Of(pMap);
    const int nFont = pState ? pState->m_nMetroFont : 0;
    if (m_nChars > 0 && IsLabelFont(*pMap, nFont))
    {
        g.setFont(LabelFont(*pMap, nFont));
        const CMapLayer* pLayer = pMap->m_layers[22].get();
        g.setPen(QPen(pLayer ? pLayer->m_brush.color() : QColor(Qt::black)));
        for (const QPoint& pt : m_arrTextPos)
        {
            g.save();
            g.translate(pt);
            g.scale(1.0 / scale, -1.0 / scale);
            // The box is centred on the text point in height and far wider than a name, so the
            // text starts at the point and is not wrapped.
            g.drawText(QRectF(0, -100, 10000, 200), Qt::AlignLeft | Qt::AlignVCenter, m_bstrText);
            g.restore();
        }
    }
    const int R = int(10 / (std::sqrt(scale) * 0.05 + scale * 0.1));
    for (const QPoint& c : m_arrSigns)
    {
        const QRectF sq(c.x() - R / 2, c.y() - R / 2, R, R);
        g.setPen(Qt::NoPen);
        if (m_bDots)
        {
            g.setBrush(Qt::black);
            g.drawEllipse(sq);
            continue;
        }
        g.setBrush(pMap->m_nColorScheme ? QColor(147, 147, 147) : QColor(255, 0, 0));
        g.drawEllipse(sq);
        // Corner distances for the five-point line that forms the letter M inside the circle,
        // scaled with R. For R = 66 they come to t 19, m 14, v 9, u 18 and h 5.
        const int t = int(R / (10.0 / 3)), m = int(R / (40.0 / 9)), v = int(R / (20.0 / 3)), u = int(R / (40.0 / 11)),
                  h = int(R / 11.869436201780415);
        const QPoint pts[5] = {{c.x() - t, c.y() - m}, {c.x() - v, c.y() + u}, {c.x(), c.y() - h},
                               {c.x() + v, c.y() + u}, {c.x() + t, c.y() - m}};
        QPen white(QColor(255, 255, 255));
        white.setWidth(R / 10);
        g.setPen(white);
        g.setBrush(Qt::NoBrush);
        g.drawPolyline(pts, 5);
    }
}

// Area labels: collected and prepared, never drawn.

void CVisDynArea::CollectFromGroup(CMapGroup& group, const CMapRect& rcView, CVectorMap&, CMapLabelList& labels,
                                   CDynLabelIndex* pIndex)
{
    CDynLabelIndex local;
    CDynLabelIndex& index = SyncedIndex(pIndex, local, labels);
    for (CVisObject* o : group.GetObjects())
    {
        if (o->m_nKind != VISOBJ_AREA || !o->IntersectsRect(rcView))
            continue;
        const auto* pArea = static_cast<const CVisArea*>(o);
        // The geo type is part of the key, so areas with one geo id but different types get
        // separate labels.
        CVisDynArea* pLabel =
            FindOrAppendLabel<CVisDynArea>(index, labels, DYN_AREA, o->m_nGeoId, pArea->m_nGeoType,
                                           [&](CVisDynArea& l) { l.m_nGeoType = pArea->m_nGeoType; });
        pLabel->m_arrAreas.push_back(pArea);
    }
}

// Looks up the name and sets the centre to the plain mean of the outline points of the label's
// areas. Parts with more points weigh more: (0,0), (10,0) and (10,5) give (6,1) after truncation.
bool CVisDynArea::Prepare(CVectorMap*, CGeoDict* pDict)
{
    if (m_nGeoId == 0)
    {
        m_nChars = 0;
        m_bstrText.clear();
        return true;
    }
    const CGeoObject* g = pDict ? pDict->FindObject(m_nGeoId, {2, 3, 20, 21}) : nullptr;
    m_bstrText = g ? g->GetStoredName() : QStringLiteral("Area N/A");
    m_nChars = int(m_bstrText.size());
    double sx = 0, sy = 0;
    int64_t n = 0;
    for (const CVisArea* a : m_arrAreas)
        for (int i = 0; i < a->m_nPoints; ++i)
        {
            const QPoint p = a->GetPoint(i);
            sx += p.x();
            sy += p.y();
            ++n;
        }
    // Without points there is nothing to divide by, and the centre keeps its earlier value.
    if (n)
        m_ptCentre = QPoint(int(sx / double(n)), int(sy / double(n)));
    return true;
}

// Frame.

void CVisDynamicObject::SelectFontLevel(CVectorMap& map)
{
    CVisMapState* pState = CVisMapState::Of(&map);
    if (!pState)
        return;
    const float s = map.m_fScale;
    pState->m_nMetroFont = s >= 0.04f ? map.m_nLabelFont : map.m_nLabelFont2;
    // Five pixels in map units, such as 500 at scale 0.01. From 0.02 upwards it is 0, and the test
    // for s <= 0 also keeps the division from being reached with zero.
    pState->m_nMetroHitRadius = s >= 0.02f || s <= 0 ? 0 : int16_t(int(5.0 / double(s)));
}

void CVisDynamicObject::PrepareFrame(CVectorMap& map)
{
    SelectFontLevel(map);
}

// Runs once per group and adds to the same list, so a street or station spread over several groups
// ends up in one label. The passes share m_index, which saves rebuilding it each time.
void CVisLabelBuilder::BuildDynamicObjects(CMapGroup& group, const CMapRect& rcView, CVectorMap& map,
                                           CMapLabelList& labels, float fJoinTolerance)
{
    CVisDynStreet::CollectFromGroup(group, rcView, map, labels, fJoinTolerance, &m_index);
    CVisDynMetro::CollectFromGroup(group, rcView, map, labels, &m_index);
    CVisDynArea::CollectFromGroup(group, rcView, map, labels, &m_index);
}

void CVisLabelBuilder::PrepareFrame(CVectorMap& map, CGeoDict*, CMapLabelList&)
{
    // The index holds plain pointers into the last frame's list. Sync compares only the size and
    // the last pointer, so a new list could pass for the old one if an address were reused;
    // clearing rules that out.
    m_index.Clear();
    CVisDynamicObject::PrepareFrame(map);
}

// Label index.

uint64_t CDynLabelIndex::Key(int32_t nKind, int32_t nGeoId, int32_t nSub)
{
    // Kinds 0-2, sub-keys are a 16-bit label group or an 8-bit place type.
    return (uint64_t(uint32_t(nGeoId)) << 32) | (uint64_t(uint32_t(nKind) & 0xFF) << 24) | (uint32_t(nSub) & 0xFFFFFF);
}

void CDynLabelIndex::Clear()
{
    m_map.clear();
    m_nCount = 0;
    m_pLast = nullptr;
}

// Files a label under the sub-key its own type keeps. Labels of other types, or without a geo id,
// are left out and so are never found for merging.
void CDynLabelIndex::Index(const IMapLabel* p)
{
    auto* d = dynamic_cast<CVisDynamicObject*>(const_cast<IMapLabel*>(p));
    if (!d || d->m_nGeoId == 0)
        return;
    int32_t nSub = 0;
    if (auto* s = dynamic_cast<CVisDynStreet*>(d))
        nSub = s->m_nLabelGroup;
    else if (auto* a = dynamic_cast<CVisDynArea*>(d))
        nSub = a->m_nGeoType;
    else if (!dynamic_cast<CVisDynMetro*>(d))
        return;
    // The first label with a key is the one found, as a walk of the list would find it.
    m_map.emplace(Key(d->m_nLabelKind, d->m_nGeoId, nSub), d);
}

// Brings the index in line with a list that may have changed outside Append. An unchanged list
// costs one comparison, a list that only grew has its new tail indexed, and anything else is
// indexed afresh.
void CDynLabelIndex::Sync(const CMapLabelList& labels)
{
    const bool bSame = labels.size() == m_nCount && (m_nCount == 0 || labels.back().get() == m_pLast);
    if (bSame)
        return;
    size_t nFrom = 0;
    // The old last label still in its place is taken as proof that the list only grew. With 3
    // labels known and 5 now, entries 3 and 4 are added.
    if (!(m_nCount > 0 && labels.size() > m_nCount && labels[m_nCount - 1].get() == m_pLast))
        m_map.clear();
    else
        nFrom = m_nCount;
    for (size_t i = nFrom; i < labels.size(); ++i)
        Index(labels[i].get());
    m_nCount = labels.size();
    m_pLast = labels.empty() ? nullptr : labels.back().get();
}

CVisDynamicObject* CDynLabelIndex::Find(int32_t nKind, int32_t nGeoId, int32_t nSub) const
{
    const auto it = m_map.find(Key(nKind, nGeoId, nSub));
    return it == m_map.end() ? nullptr : it->second;
}

// Hands the label to the list, which owns it from then on, and returns a plain pointer for filling
// it.
CVisDynamicObject* CDynLabelIndex::Append(CMapLabelList& labels, std::unique_ptr<CVisDynamicObject> pLabel,
                                          int32_t nSub)
{
    CVisDynamicObject* p = pLabel.get();
    if (p->m_nGeoId != 0)
        m_map.emplace(Key(p->m_nLabelKind, p->m_nGeoId, nSub), p);
    labels.push_back(std::move(pLabel));
    // Recording the new size and last label lets the next Sync see the list as unchanged and skip
    // its work.
    m_nCount = labels.size();
    m_pLast = p;
    return p;
}
