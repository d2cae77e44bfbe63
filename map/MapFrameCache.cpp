#include "MapFrameCache.h"

#include "map/MapGroup.h"
#include "map/VectorMap.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Objects are culled by the cells of their group; a strip takes those of the cells around it
// too, so that what reaches into the strip from just outside (a text, a wide stroke) is there.
constexpr int c_nStripMargin = 64;

// The content's drawing progress back to the start of pass 0 (the vehicles' flags stay).
void RestartContent(CVectorMap& map)
{
    for (CMapGroup* g : map.m_visibleGroups)
    {
        if (!g)
            break;
        g->m_nDrawProgress = 0;
    }
    map.m_nDrawPass = 0;
}

void MarkVisible(CVectorMap& map, const CMapRect& rc)
{
    for (CMapGroup* g : map.m_visibleGroups)
    {
        if (!g)
            break;
        g->MarkVisibleObjects(rc);
    }
}

// The objects of the cells around a strip whose bounds come near it (a cell holds what lies
// anywhere in it, most of it far from a strip a few pixels wide).
void MarkVisibleNear(CVectorMap& map, const CMapRect& rc)
{
    const int64_t right = int64_t(rc.x) + rc.width, top = int64_t(rc.y) + rc.height;
    for (CMapGroup* g : map.m_visibleGroups)
    {
        if (!g)
            break;
        g->MarkVisibleObjects(rc);
        for (CVisObject* p : g->GetObjects())
        {
            if (!(p->m_nFlags & VISFLAG_VISIBLE))
                continue;
            CMapRect b;
            p->GetBounds(&map, b);
            if (int64_t(b.x) + b.width < rc.x || b.x > right || int64_t(b.y) + b.height < rc.y || b.y > top)
                p->m_nFlags &= uint8_t(~VISFLAG_VISIBLE);
        }
    }
}

int32_t ToUnits(double v)
{
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

CMapFrameCache::CMapFrameCache(QSize size, QRgb clrBackground)
    : m_clrBackground(clrBackground), m_imgBase(size, QImage::Format_RGB32), m_imgOverlay(size, QImage::Format_ARGB32_Premultiplied)
{
    m_imgOverlay.fill(Qt::transparent);
}

void CMapFrameCache::BeginFull(CVectorMap& map, const CMapViewport& viewport)
{
    m_viewport = viewport;
    m_imgBase.fill(m_clrBackground);
    map.Invalidate();
    m_strips.clear();
    m_nStrip = -1;
    m_bBaseDone = false;
    m_bBaseFast = m_bFast;
    m_bBaseStale = false;
    m_bMapDone = false;
    m_bMoving = false;
    m_bChained = false;
}

bool CMapFrameCache::CanMoveBy(const CMapViewport& viewport, QPoint d) const
{
    const QSize size = m_imgBase.size();
    return !m_bFast && viewport.m_size == size && viewport.m_fScale == m_viewport.m_fScale && std::abs(d.x()) < size.width() &&
           std::abs(d.y()) < size.height();
}

void CMapFrameCache::QueueStrips(QPoint d)
{
    const int w = m_imgBase.width(), h = m_imgBase.height();
    m_strips.clear();
    if (d.y() > 0)
        m_strips.emplace_back(0, 0, w, d.y());
    else if (d.y() < 0)
        m_strips.emplace_back(0, h + d.y(), w, -d.y());
    const int y0 = std::max(d.y(), 0), y1 = h + std::min(d.y(), 0);
    if (d.x() > 0)
        m_strips.emplace_back(0, y0, d.x(), y1 - y0);
    else if (d.x() < 0)
        m_strips.emplace_back(w + d.x(), y0, -d.x(), y1 - y0);
}

bool CMapFrameCache::BeginPan(CVectorMap& map, const CMapViewport& viewport, QPoint d)
{
    if (!CanPan() || !CanMoveBy(viewport, d))
        return false;
    m_viewport = viewport;
    ShiftImage(m_imgBase, d);
    QueueStrips(d);
    ClearStrips(m_imgBase);
    RestartContent(map);
    m_nStrip = 0;
    m_bBaseDone = false;
    m_bMapDone = false;
    m_bMoving = false;
    m_bChained = false;
    return true;
}

bool CMapFrameCache::BeginMove(CVectorMap& map, const CMapViewport& viewport, QPoint d, QImage& imgShown)
{
    if (!CanMove() || !CanMoveBy(viewport, d))
        return false;
    CMovableImage& from = m_map[m_nMap];
    const int nNext = m_nMap ^ 1;
    CMovableImage& other = m_map[nNext];
    const QSize size = from.GetSize();
    const int w = size.width(), h = size.height();
    const QPoint ptBoth = m_ptLastMove + d;
    QueueStrips(d);
    // The shown picture is the current image itself: it is let go of, so as not to hold the image back.
    const bool bShown = !imgShown.isNull() && imgShown.cacheKey() == from.Image().cacheKey();
    if (bShown)
        imgShown = QImage();
    if (from.Move(d))
    {
        // Moved in place: the other image no longer precedes this one.
        ClearStrips(from.Image());
        m_bChained = false;
    }
    else
    {
        if (bShown)
            imgShown = from.Image();
        const QImage& src = from.Image();
        if (m_bChained && other.GetSize() == size && std::abs(ptBoth.x()) < w && std::abs(ptBoth.y()) < h && other.Move(ptBoth))
        {
            // The image before the current one, moved by both steps, is the current one moved but
            // for the strips drawn into the current one: those are taken from it.
            QImage& img = other.Image();
            for (const QRect& rcFrom : m_lastStrips)
            {
                const QRect rc = rcFrom.translated(d) & img.rect();
                for (int y = rc.top(); y <= rc.bottom(); ++y)
                    memcpy(reinterpret_cast<QRgb*>(img.scanLine(y)) + rc.left(),
                           reinterpret_cast<const QRgb*>(src.constScanLine(y - d.y())) + (rc.left() - d.x()),
                           size_t(rc.width()) * sizeof(QRgb));
            }
            ClearStrips(img);
        }
        else
        {
            // The image handed out last may still be shown; one still held elsewhere is left to it.
            other.Reset(size);
            QImage& img = other.Image();
            // One pass: each row taken from its place in the current image, the uncovered rest cleared.
            const int x0 = std::max(d.x(), 0), x1 = w + std::min(d.x(), 0);
            for (int y = 0; y < h; ++y)
            {
                QRgb* pTo = reinterpret_cast<QRgb*>(img.scanLine(y));
                const int ySrc = y - d.y();
                if (ySrc < 0 || ySrc >= h)
                {
                    std::fill_n(pTo, w, m_clrBackground);
                    continue;
                }
                const QRgb* pFrom = reinterpret_cast<const QRgb*>(src.constScanLine(ySrc));
                std::fill_n(pTo, x0, m_clrBackground);
                memcpy(pTo + x0, pFrom + (x0 - d.x()), size_t(x1 - x0) * sizeof(QRgb));
                std::fill_n(pTo + x1, w - x1, m_clrBackground);
            }
        }
        m_nMap = nNext;
        m_bChained = true;
    }
    m_ptLastMove = d;
    m_lastStrips = m_strips;
    m_viewport = viewport;
    RestartContent(map);
    m_nStrip = 0;
    m_bBaseDone = false;
    m_bBaseStale = true;
    m_bMapDone = false;
    m_bMoving = true;
    return true;
}

void CMapFrameCache::LetGoOfShown(QImage& imgShown)
{
    if (m_bMoving && !imgShown.isNull() && imgShown.cacheKey() == m_map[m_nMap].Image().cacheKey())
        imgShown = QImage();
}

void CMapFrameCache::ClearStrips(QImage& img) const
{
    for (const QRect& rc : m_strips)
        for (int y = rc.top(); y <= rc.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(img.scanLine(y)) + rc.left(), rc.width(), m_clrBackground);
}

void CMapFrameCache::ShiftImage(QImage& img, QPoint d)
{
    const int w = img.width(), h = img.height();
    const size_t nBytes = size_t(w - std::abs(d.x())) * 4;
    const size_t nTo = size_t(std::max(d.x(), 0)) * 4, nFrom = size_t(std::max(-d.x(), 0)) * 4;
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    auto move = [&](int y) { memmove(bits + y * bpl + nTo, bits + (y - d.y()) * bpl + nFrom, nBytes); };
    // Rows are taken before they are written over: downwards from the bottom, upwards from the top.
    if (d.y() > 0)
        for (int y = h - 1; y >= d.y(); --y)
            move(y);
    else
        for (int y = 0; y < h + d.y(); ++y)
            move(y);
}

CMapRect CMapFrameCache::MapRectOf(const QRect& rc, int nMargin) const
{
    const double s = m_viewport.m_fScale;
    const double ox = m_viewport.m_ptOrigin.x() + m_viewport.m_ptSubUnit.x();
    const double oy = m_viewport.m_ptOrigin.y() + m_viewport.m_ptSubUnit.y();
    const double h = m_viewport.m_size.height();
    const double x0 = std::floor(ox + (rc.left() - nMargin) / s), x1 = std::ceil(ox + (rc.right() + 1 + nMargin) / s);
    const double y0 = std::floor(oy + (h - (rc.bottom() + 1 + nMargin)) / s), y1 = std::ceil(oy + (h - (rc.top() - nMargin)) / s);
    const int32_t x = ToUnits(x0), y = ToUnits(y0);
    return {x, y, ToUnits(x1 - x), ToUnits(y1 - y)};
}

bool CMapFrameCache::DrawBaseSlice(CVectorMap& map)
{
    if (m_bBaseDone)
        return true;
    if (m_nStrip < 0)
    {
        QPainter p(&m_imgBase);
        if (!map.GetContentLayer().Draw(p, m_viewport, map.m_drawStop))
            return false;
        m_bBaseDone = true;
        return true;
    }
    while (size_t(m_nStrip) < m_strips.size())
    {
        const QRect& rc = m_strips[size_t(m_nStrip)];
        // Only the objects of the cells around the strip are drawn; the view's marks come back
        // when the strips are done or stopped (hit tests read them).
        MarkVisibleNear(map, MapRectOf(rc, c_nStripMargin));
        bool bDone;
        {
            QPainter p(&StripTarget());
            p.setClipRect(rc);
            bDone = map.GetContentLayer().Draw(p, m_viewport, map.m_drawStop);
        }
        if (!bDone)
        {
            MarkVisible(map, map.m_rcView);
            return false;
        }
        ++m_nStrip;
        RestartContent(map);
    }
    if (!m_strips.empty())
        MarkVisible(map, map.m_rcView);
    for (CMapGroup* g : map.m_visibleGroups)
    {
        if (!g)
            break;
        g->m_nDrawProgress = g->GetObjectCount();
    }
    m_bBaseDone = true;
    return true;
}

void CMapFrameCache::DrawMap(CVectorMap& map, QImage& imgShown)
{
    if (m_bMoving)
    {
        // The strips' content is in the moved image: the controls and callouts go over it there.
        QPainter p(&m_map[m_nMap].Image());
        const std::vector<IMapDrawLayer*> layers = map.GetStripLayers();
        for (const QRect& rc : m_strips)
        {
            p.setClipRect(rc);
            for (IMapDrawLayer* pLayer : layers)
                pLayer->Draw(p, m_viewport, map.m_drawStop);
        }
        m_bMoving = false;
        m_bMapDone = true;
        m_bMapMoved = true;
        return;
    }
    m_bMapMoved = false;
    m_bChained = false;
    // The last image is drawn over in place when nothing but imgShown holds it (its memory is the
    // one last drawn and shown); otherwise the other one is, and the last is left to its holders.
    const bool bShown = !imgShown.isNull() && imgShown.cacheKey() == m_map[m_nMap].Image().cacheKey();
    if (bShown)
        imgShown = QImage();
    int nNext = m_nMap;
    if (m_map[nNext].GetSize() != m_imgBase.size() || !m_map[nNext].IsExclusive())
    {
        if (bShown)
            imgShown = m_map[m_nMap].Image();
        nNext ^= 1;
        m_map[nNext].Reset(m_imgBase.size());
    }
    QImage& img = m_map[nNext].Image();
    {
        uchar* pTo = img.bits();
        const uchar* pFrom = m_imgBase.constBits();
        const size_t nRow = size_t(m_imgBase.width()) * sizeof(QRgb);
        // Rows of the same length are one block.
        if (img.bytesPerLine() == m_imgBase.bytesPerLine())
            memcpy(pTo, pFrom, size_t(m_imgBase.sizeInBytes()));
        else
            for (int y = 0; y < m_imgBase.height(); ++y)
                memcpy(pTo + y * img.bytesPerLine(), pFrom + y * m_imgBase.bytesPerLine(), nRow);
    }
    m_nMap = nNext;
    QPainter p(&img);
    const std::vector<IMapDrawLayer*> layers = map.GetFrameLayers();
    // The first layer is the content, which is the base.
    for (size_t i = 1; i < layers.size(); ++i)
        layers[i]->Draw(p, m_viewport, map.m_drawStop);
    m_bMapDone = true;
}

void CMapFrameCache::DrawOverlays(CVectorMap& map)
{
    const bool bEmpty = map.m_rovers.empty() && map.m_controls.empty() && map.m_routes.empty();
    if (bEmpty && m_bOverlayEmpty)
        return;
    m_bOverlayEmpty = bEmpty;
    // A transparent fill (a key colour would tint semi-transparent overlays) of the rows drawn
    // last: transparent is all zeros in a premultiplied pixel, so each is one memset.
    const qsizetype bpl = m_imgOverlay.bytesPerLine();
    uchar* bits = m_imgOverlay.bits();
    for (const auto& [y0, y1] : m_overlayRows)
        memset(bits + y0 * bpl, 0, size_t(y1 - y0) * size_t(bpl));
    m_overlayRows.clear();
    if (bEmpty)
        return;
    {
        QPainter p(&m_imgOverlay);
        map.DrawOverlays(p, m_viewport);
    }
    // The runs of rows that hold anything: only they are composed, and cleared next time.
    const int h = m_imgOverlay.height();
    const size_t nWords = size_t(bpl) / sizeof(uint64_t);
    const bool bOddPixel = bpl % qsizetype(sizeof(uint64_t)) != 0;
    int y0 = -1;
    for (int y = 0; y <= h; ++y)
    {
        bool bDrawn = false;
        if (y < h)
        {
            // Four words at a time into four sums: one chain of ORs would wait on each load. A row
            // of an odd width starts between two words: each is read as bytes.
            uint64_t any[4] = {};
            const uchar* pRow = bits + y * bpl;
            const auto word = [pRow](size_t i) {
                uint64_t w;
                std::memcpy(&w, pRow + i * sizeof w, sizeof w);
                return w;
            };
            size_t i = 0;
            for (; i + 4 <= nWords; i += 4)
                for (size_t k = 0; k < 4; ++k)
                    any[k] |= word(i + k);
            for (; i < nWords; ++i)
                any[0] |= word(i);
            if (bOddPixel)
            {
                uint32_t last;
                std::memcpy(&last, pRow + nWords * sizeof(uint64_t), sizeof last);
                any[0] |= last;
            }
            bDrawn = (any[0] | any[1] | any[2] | any[3]) != 0;
        }
        if (bDrawn && y0 < 0)
            y0 = y;
        else if (!bDrawn && y0 >= 0)
        {
            m_overlayRows.emplace_back(y0, y);
            y0 = -1;
        }
    }
}

QImage CMapFrameCache::Compose(bool bOverlays)
{
    const QImage& map = m_map[m_nMap].Image();
    if (m_bOverlayEmpty || !bOverlays || m_overlayRows.empty())
        return map;
    QImage out = map.copy();
    QPainter p(&out);
    // Transparent rows would leave the map as it is.
    for (const auto& [y0, y1] : m_overlayRows)
        p.drawImage(QPoint(0, y0), m_imgOverlay, QRect(0, y0, m_imgOverlay.width(), y1 - y0));
    return out;
}

QImage ScaleFrameImage(const QImage& frame, const CMapViewport& vpFrame, const CMapViewport& vpNew, QRgb clrBackground)
{
    QImage out(vpNew.m_size, QImage::Format_RGB32);
    out.fill(clrBackground);
    bool bInvertible = false;
    const QTransform back = vpFrame.GetTransform().inverted(&bInvertible);
    if (!bInvertible || frame.isNull())
        return out;
    QPainter p(&out);
    p.setTransform(back * vpNew.GetTransform());
    p.drawImage(0, 0, frame);
    return out;
}
