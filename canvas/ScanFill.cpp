#include "canvas/ScanFill.h"


#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>


namespace {

struct Edge
{
    // The crossing of the current row's centre line plus a half pixel, and its step per row:
    // in 16.16 fixed point, or in pixels for edges with points too far out for it.
    union
    {
        int64_t x;
        double dX;
    };
    union
    {
        int64_t dx;
        double dDx;
    };
    int nTop, nBottom;
    int nWind;
    int nCur;  // the pixel column of the crossing of the row being filled
    bool bFar;
};

// Scratch shared by all fills of a thread: no allocation per polygon. The edges of the fill
// being made are the first nEdges of edges, which only grows.
struct Scratch
{
    std::vector<Edge> edges;
    size_t nEdges = 0;
    std::vector<Edge*> order;
    std::vector<Edge*> active;

    // Room for n more edges after the first nEdges.
    Edge* Room(size_t n)
    {
        if (edges.size() < nEdges + n)
            edges.resize(std::max(nEdges + n, 2 * edges.size()));
        return edges.data() + nEdges;
    }
};

Scratch& TheScratch()
{
    thread_local Scratch s;
    return s;
}

// Points within this many pixels of the origin are taken in 26.6 fixed point, rounded as the
// raster engine rounds them, and their edges stepped in 16.16 as it steps them, so that pixels
// on edges come out alike.
constexpr double c_dFixedLimit = 1 << 24;

inline int64_t To26Dot6(double v)
{
    // floor(v * 64 + 0.5) without a library call (the values are within range).
    const double t = v * 64 + 0.5;
    const int64_t i = int64_t(t);
    return i - (double(i) > t);
}

template <class T>
void InsertionSort(T* a, size_t n, auto less)
{
    for (size_t i = 1; i < n; ++i)
    {
        T v = a[i];
        size_t j = i;
        for (; j > 0 && less(v, a[j - 1]); --j)
            a[j] = a[j - 1];
        a[j] = v;
    }
}

}  // namespace

CScanFill::CScanFill(const CRasterTarget& target)
    : m_target(target)
{
    TheScratch().nEdges = 0;
}

namespace {
// An edge between points in 26.6 fixed point, written to e; false when it crosses no row
// centre line within [nClipTop, nClipBottom].
[[gnu::always_inline]] inline bool MakeFixedEdge(int64_t ax, int64_t ay, int64_t bx, int64_t by, int nClipTop,
                                                 int nClipBottom, Edge& e)
{
    int nWind = 1;
    if (ay > by)
    {
        std::swap(ax, bx);
        std::swap(ay, by);
        nWind = -1;
    }
    // Rows whose centre line y + 0.5 lies in (ay, by].
    const int64_t nTop = std::max<int64_t>((ay + 32) >> 6, nClipTop);
    const int64_t nBottom = std::min<int64_t>((by - 32) >> 6, nClipBottom);
    if (nTop > nBottom)
        return false;
    e.x = 32768 + ax * 1024;
    e.dx = 0;
    if (bx != ax)
    {
        e.dx = int64_t(double(bx - ax) / double(by - ay) * 65536.0);
        e.x += int64_t((__int128(e.dx) * (nTop * 65536 + 32768 - ay * 1024)) >> 16);
    }
    e.nTop = int(nTop);
    e.nBottom = int(nBottom);
    e.nWind = nWind;
    e.bFar = false;
    return true;
}

inline bool Near(double x, double y)
{
    return std::fabs(x) < c_dFixedLimit && std::fabs(y) < c_dFixedLimit;
}
}  // namespace

void CScanFill::AddEdge(double x0, double y0, double x1, double y1)
{
    if (!Near(x0, y0) || !Near(x1, y1))
        AddFarEdge(x0, y0, x1, y1);
    else
    {
        Scratch& s = TheScratch();
        s.nEdges += MakeFixedEdge(To26Dot6(x0), To26Dot6(y0), To26Dot6(x1), To26Dot6(y1), m_target.m_rcClip.top(),
                                  m_target.m_rcClip.bottom(), *s.Room(1));
    }
}

void CScanFill::AddFarEdge(double x0, double y0, double x1, double y1)
{
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)))
        return;
    int nWind = 1;
    if (y0 > y1)
    {
        std::swap(x0, x1);
        std::swap(y0, y1);
        nWind = -1;
    }
    const double dTop = std::max(std::floor(y0 + 0.5), double(m_target.m_rcClip.top()));
    const double dBottom = std::min(std::floor(y1 - 0.5), double(m_target.m_rcClip.bottom()));
    if (dTop > dBottom)
        return;
    Edge e{};
    e.dDx = (x1 - x0) / (y1 - y0);
    e.dX = x0 + 0.5 + e.dDx * (dTop + 0.5 - y0);
    e.nTop = int(dTop);
    e.nBottom = int(dBottom);
    e.nWind = nWind;
    e.bFar = true;
    Scratch& s = TheScratch();
    *s.Room(1) = e;
    ++s.nEdges;
}

template <class P>
void CScanFill::AddFigureOf(const P* p, size_t n)
{
    if (n < 2)
        return;
    const CRasterTarget& t = m_target;
    // Room for all the figure's edges at once (a far edge takes its place there too).
    Scratch& s = TheScratch();
    s.Room(n);
    Edge* const pOut = s.edges.data();
    size_t k = s.nEdges;
    const int nClipTop = t.m_rcClip.top(), nClipBottom = t.m_rcClip.bottom();
    // Each point is mapped and rounded once; edges with a point too far out take the slow way.
    double xPrev = double(p[n - 1].x()) * t.m_dScaleX + t.m_dDx;
    double yPrev = double(p[n - 1].y()) * t.m_dScaleY + t.m_dDy;
    bool bPrevNear = Near(xPrev, yPrev);
    int64_t nxPrev = bPrevNear ? To26Dot6(xPrev) : 0, nyPrev = bPrevNear ? To26Dot6(yPrev) : 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double x = double(p[i].x()) * t.m_dScaleX + t.m_dDx;
        const double y = double(p[i].y()) * t.m_dScaleY + t.m_dDy;
        const bool bNear = Near(x, y);
        const int64_t nx = bNear ? To26Dot6(x) : 0, ny = bNear ? To26Dot6(y) : 0;
        if (bNear && bPrevNear)
            k += MakeFixedEdge(nxPrev, nyPrev, nx, ny, nClipTop, nClipBottom, pOut[k]);
        else
        {
            s.nEdges = k;
            AddFarEdge(xPrev, yPrev, x, y);
            k = s.nEdges;
        }
        xPrev = x;
        yPrev = y;
        nxPrev = nx;
        nyPrev = ny;
        bPrevNear = bNear;
    }
    s.nEdges = k;
}

void CScanFill::AddFigure(const QPointF* p, size_t n)
{
    AddFigureOf(p, n);
}

void CScanFill::AddFigure(const QPoint* p, size_t n)
{
    AddFigureOf(p, n);
}

void CScanFill::Fill(Qt::FillRule rule, uint32_t nPixel)
{
    CPixelWriter writer(m_target, nPixel);
    FillTo(rule, writer);
}

void CScanFill::Fill(Qt::FillRule rule, ISpanSink& sink)
{
    if (CPixelWriter* pWriter = sink.PixelWriter())
        FillTo(rule, *pWriter);
    else
        FillTo(rule, sink);
}

template <class TSink>
void CScanFill::FillTo(Qt::FillRule rule, TSink& sink)
{
    Scratch& s = TheScratch();
    const size_t nEdges = s.nEdges;
    if (!nEdges)
        return;
    s.nEdges = 0;
    const int nMask = rule == Qt::WindingFill ? ~0 : 1;
    // Crossings left of the clip count at its left side, those right of it just past its right.
    const double dLeft = m_target.m_rcClip.left(), dRight = m_target.m_rcClip.right() + 1;
    const int64_t nLeftFP = int64_t(m_target.m_rcClip.left()) << 16,
                  nRightFP = int64_t(m_target.m_rcClip.right() + 1) << 16;
    if (s.active.size() < nEdges)
    {
        s.active.resize(nEdges);
        s.order.resize(nEdges);
    }
    // The edges by their top row, sorted as pointers (moving whole edges costs more).
    Edge** pEdges = s.order.data();
    int nBottom = INT_MIN;
    for (size_t i = 0; i < nEdges; ++i)
    {
        pEdges[i] = &s.edges[i];
        nBottom = std::max(nBottom, s.edges[i].nBottom);
    }
    const auto byTop = [](const Edge* a, const Edge* b) { return a->nTop < b->nTop; };
    if (nEdges <= 24)
        InsertionSort(pEdges, nEdges, byTop);
    else
        std::sort(pEdges, pEdges + nEdges, byTop);
    Edge** active = s.active.data();

    size_t nActive = 0, nNext = 0;
    for (int y = pEdges[0]->nTop; y <= nBottom; ++y)
    {
        if (nActive == 0)
        {
            if (nNext == nEdges)
                break;
            y = std::max(y, pEdges[nNext]->nTop);
        }
        for (; nNext < nEdges && pEdges[nNext]->nTop == y; ++nNext)
            active[nActive++] = pEdges[nNext];
        // Most rows of most polygons: the same two edges until one ends or another starts,
        // stepped in registers, even for a single row (cheaper than the general row below).
        if (nActive == 2 && !active[0]->bFar && !active[1]->bFar)
        {
            int yEnd = std::min(active[0]->nBottom, active[1]->nBottom);
            if (nNext < nEdges)
                yEnd = std::min(yEnd, pEdges[nNext]->nTop - 1);
            Edge& e0 = *active[0];
            Edge& e1 = *active[1];
            int64_t x0 = e0.x, x1 = e1.x;
            const int64_t dx0 = e0.dx, dx1 = e1.dx;
            const bool bFill0 = e0.nWind & nMask, bFill1 = e1.nWind & nMask;
            for (;;)
            {
                const int a = int(std::clamp(x0, nLeftFP, nRightFP) >> 16);
                const int b = int(std::clamp(x1, nLeftFP, nRightFP) >> 16);
                x0 += dx0;
                x1 += dx1;
                if (a < b)
                {
                    if (bFill0)
                        sink.Span(y, a, b - a);
                }
                else if (b < a && bFill1)
                    sink.Span(y, b, a - b);
                if (y == yEnd)
                    break;
                ++y;
            }
            e0.x = x0;
            e1.x = x1;
            const bool bEnd0 = e0.nBottom == y, bEnd1 = e1.nBottom == y;
            if (bEnd0 && bEnd1)
                nActive = 0;
            else if (bEnd0 || bEnd1)
            {
                active[0] = bEnd0 ? &e1 : &e0;
                nActive = 1;
            }
            continue;
        }
        // The active edges stay in the order of their crossings: from row to row it changes
        // little, so sorting them again is cheap.
        for (size_t i = 0; i < nActive; ++i)
        {
            Edge& e = *active[i];
            if (!e.bFar)
            {
                e.nCur = int(std::clamp(e.x, nLeftFP, nRightFP) >> 16);
                e.x += e.dx;
            }
            else
            {
                e.nCur = int(std::floor(std::clamp(e.dX, dLeft, dRight)));
                e.dX += e.dDx;
            }
        }
        InsertionSort(active, nActive, [](const Edge* a, const Edge* b) { return a->nCur < b->nCur; });
        int nWind = 0;
        size_t nKept = 0;
        for (size_t i = 0; i < nActive; ++i)
        {
            Edge* e = active[i];
            if ((nWind & nMask) && i > 0 && e->nCur > active[i - 1]->nCur)
                sink.Span(y, active[i - 1]->nCur, e->nCur - active[i - 1]->nCur);
            nWind += e->nWind;
        }
        for (size_t i = 0; i < nActive; ++i)
            if (active[i]->nBottom != y)
                active[nKept++] = active[i];
        nActive = nKept;
    }
}

bool ScanFillPath(const QPainter& g, const QPainterPath& path, const QBrush& brush)
{
    uint32_t nPixel = 0;
    if (!CRasterTarget::OpaqueSolid(brush, nPixel))
        return false;
    const int nCount = path.elementCount();
    for (int i = 0; i < nCount; ++i)
        if (path.elementAt(i).isCurveTo())
            return false;
    const CRasterTarget target(g);
    if (!target.IsValid())
        return false;
    if (nCount == 0)
        return true;
    CScanFill fill(target);
    // Figures close on their own: each sub-path's last point joins its first.
    thread_local std::vector<QPointF> figure;
    figure.clear();
    for (int i = 0; i < nCount; ++i)
    {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo() && !figure.empty())
        {
            fill.AddFigure(figure.data(), figure.size());
            figure.clear();
        }
        figure.emplace_back(e.x, e.y);
    }
    fill.AddFigure(figure.data(), figure.size());
    fill.Fill(path.fillRule(), nPixel);
    return true;
}

namespace {
template <class P>
bool ScanFillPolygonOf(const QPainter& g, const P* p, size_t n, Qt::FillRule rule, const QBrush& brush)
{
    uint32_t nPixel = 0;
    if (!CRasterTarget::OpaqueSolid(brush, nPixel))
        return false;
    const CRasterTarget target(g);
    if (!target.IsValid())
        return false;
    CScanFill fill(target);
    fill.AddFigure(p, n);
    fill.Fill(rule, nPixel);
    return true;
}
}  // namespace

bool ScanFillPolygon(const QPainter& g, const QPointF* p, size_t n, Qt::FillRule rule, const QBrush& brush)
{
    return ScanFillPolygonOf(g, p, n, rule, brush);
}

bool ScanFillPolygon(const QPainter& g, const QPoint* p, size_t n, Qt::FillRule rule, const QBrush& brush)
{
    return ScanFillPolygonOf(g, p, n, rule, brush);
}

bool ScanFillPolyline(const QPainter& g, const QPoint* p, const uint8_t* t, size_t n, Qt::FillRule rule,
                      const QBrush& brush)
{
    uint32_t nPixel = 0;
    if (!CRasterTarget::OpaqueSolid(brush, nPixel))
        return false;
    for (size_t i = 1; i < n; ++i)
        if (t[i] == 3)
            return false;
    const CRasterTarget target(g);
    if (!target.IsValid())
        return false;
    CScanFill fill(target);
    thread_local std::vector<QPoint> figure;
    figure.clear();
    for (size_t i = 0; i < n; ++i)
    {
        if (i > 0 && t[i] != 0 && t[i] != 1)
            continue;
        if (t[i] == 0 && !figure.empty())
        {
            fill.AddFigure(figure.data(), figure.size());
            figure.clear();
        }
        figure.push_back(p[i]);
    }
    fill.AddFigure(figure.data(), figure.size());
    fill.Fill(rule, nPixel);
    return true;
}
