#include "mapcontent/TextSprites.h"

#include "mapcontent/RasterTarget.h"

#include <QFont>
#include <QHashFunctions>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

struct CKey
{
    int nFont = 0;
    QRgb colour = 0;
    int nFlags = 0;  // kind and hints
    int nPhase = 0;
    float m[4] = {};
    QString text;

    bool operator==(const CKey& o) const
    {
        return nFont == o.nFont && colour == o.colour && nFlags == o.nFlags && nPhase == o.nPhase &&
               std::memcmp(m, o.m, sizeof m) == 0 && text == o.text;
    }
};

struct CKeyHash
{
    size_t operator()(const CKey& k) const
    {
        size_t h = qHash(k.text);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        mix(size_t(k.nFont));
        mix(size_t(k.colour));
        mix(size_t(k.nFlags));
        mix(size_t(k.nPhase));
        for (float f : k.m)
        {
            uint32_t u = 0;
            std::memcpy(&u, &f, sizeof u);
            mix(u);
        }
        return h;
    }
};

// A premultiplied pixel over another: the pixel plus the one below times the rest of its alpha,
// rounded as the raster engine rounds it.
inline uint32_t Over(uint32_t p, uint32_t q)
{
    const uint32_t r = 255 - (p >> 24);
    uint32_t rb = (q & 0xff00ff) * r;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint32_t ag = ((q >> 8) & 0xff00ff) * r;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return (rb | ag) + p;
}

// The premultiplied sprite over the target's pixels with its top left at pt, within the clip
// (the raster engine's SourceOver).
void BlendOver(const CRasterTarget& target, const QImage& sprite, QPoint pt)
{
    const QRect rc = QRect(pt, sprite.size()) & target.m_rcClip;
    const int n = rc.width();
#if defined(__SSE2__)
    // The frame's rows are far apart and seldom cached by now: asked for all at once, they
    // arrive together instead of one after another.
    for (int y = rc.top(); y <= rc.bottom(); ++y)
    {
        const char* pLine = reinterpret_cast<const char*>(target.Line(y) + rc.left());
        for (int x = 0; x < n * 4; x += 64)
            _mm_prefetch(pLine + x, _MM_HINT_T0);
        _mm_prefetch(pLine + n * 4 - 1, _MM_HINT_T0);
    }
#endif
    for (int y = rc.top(); y <= rc.bottom(); ++y)
    {
        const auto* s = reinterpret_cast<const uint32_t*>(sprite.constScanLine(y - pt.y())) + (rc.left() - pt.x());
        uint32_t* d = target.Line(y) + rc.left();
        int i = 0;
#if defined(__SSE2__)
        // Four pixels at a time, as the engine's own SSE2 blend: none of them inked are skipped.
        const __m128i c_n00ff = _mm_set1_epi16(0x00ff), c_n0080 = _mm_set1_epi16(0x0080);
        const __m128i c_n255 = _mm_set1_epi16(255);
        for (; i + 4 <= n; i += 4)
        {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i a = _mm_srli_epi32(p, 24);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xffff)
                continue;
            __m128i* pd = reinterpret_cast<__m128i*>(d + i);
            const __m128i q = _mm_loadu_si128(pd);
            const __m128i r = _mm_sub_epi16(c_n255, _mm_or_si128(a, _mm_slli_epi32(a, 16)));
            __m128i rb = _mm_mullo_epi16(_mm_and_si128(q, c_n00ff), r);
            rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), c_n0080), 8);
            __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(q, 8), r);
            ag = _mm_andnot_si128(c_n00ff, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), c_n0080));
            _mm_storeu_si128(pd, _mm_add_epi32(_mm_or_si128(rb, ag), p));
        }
#endif
        for (; i < n; ++i)
        {
            const uint32_t p = s[i];
            if (p >> 24)
                d[i] = Over(p, d[i]);
        }
    }
}

// Fonts in use at once (a few per map); past that the cache starts over.
constexpr size_t c_nMaxFonts = 64;

}  // namespace

struct CTextSprites::CData
{
    std::vector<QFont> fonts;
    size_t nLastFont = 0;
    std::unordered_map<CKey, CTextSprite, CKeyHash> sprites;
    size_t nBytes = 0;
    // Of the images the sprites were made for: point sizes depend on it.
    int nDpmX = 0, nDpmY = 0;
};

CTextSprites::CTextSprites() : m_d(std::make_unique<CData>()) {}
CTextSprites::~CTextSprites() = default;

CTextSprites& CTextSprites::Local()
{
    thread_local CTextSprites sprites;
    return sprites;
}

bool CTextSprites::Usable(const QPainter& g)
{
    const QPaintDevice* pDevice = g.device();
    if (!g.isActive() || !pDevice || pDevice->devType() != QInternal::Image || !g.paintEngine() ||
        g.paintEngine()->type() != QPaintEngine::Raster)
        return false;
    if (static_cast<const QImage*>(pDevice)->devicePixelRatio() != 1.0 || g.viewTransformEnabled())
        return false;
    const QPen& pen = g.pen();
    if (g.opacity() != 1.0 || pen.style() == Qt::NoPen || pen.brush().style() != Qt::SolidPattern)
        return false;
    // Text in an opaque colour blends the same under Source as under SourceOver.
    const QPainter::CompositionMode mode = g.compositionMode();
    return mode == QPainter::CompositionMode_SourceOver ||
           (mode == QPainter::CompositionMode_Source && pen.color().alpha() == 255);
}

size_t CTextSprites::Count() const
{
    return m_d->sprites.size();
}

size_t CTextSprites::Bytes() const
{
    return m_d->nBytes;
}

void CTextSprites::Clear()
{
    m_d->sprites.clear();
    m_d->fonts.clear();
    m_d->nLastFont = 0;
    m_d->nBytes = 0;
}

bool CTextSprites::DrawWith(QPainter& g, QPointF at, const QTransform& linear, int nKind, bool bOneGlyph,
                            const QString& text,
                            const QRectF& rcLocal, void (*paint)(QPainter&, const void*), const void* pPaint,
                            const CRasterTarget* pTarget)
{
    if (!Usable(g) || !std::isfinite(at.x()) || !std::isfinite(at.y()) || std::abs(at.x()) > 1e6 ||
        std::abs(at.y()) > 1e6)
        return false;
    CData& d = *m_d;
    const QImage& device = *static_cast<const QImage*>(g.device());
    if (device.dotsPerMeterX() != d.nDpmX || device.dotsPerMeterY() != d.nDpmY)
    {
        Clear();
        d.nDpmX = device.dotsPerMeterX();
        d.nDpmY = device.dotsPerMeterY();
    }
    const QFont& font = g.font();
    if (d.nLastFont >= d.fonts.size() || !(d.fonts[d.nLastFont] == font))
    {
        const auto it = std::find(d.fonts.begin(), d.fonts.end(), font);
        if (it != d.fonts.end())
            d.nLastFont = size_t(it - d.fonts.begin());
        else
        {
            if (d.fonts.size() >= c_nMaxFonts)
                Clear();
            d.fonts.push_back(font);
            d.nLastFont = d.fonts.size() - 1;
        }
    }

    // The raster engine takes a glyph's place in 1/64 pixel (cut towards zero). It draws it from
    // the whole pixel left of it, at the quarter-pixel phase nearest above it, and rounds its
    // baseline to the whole pixel. A single glyph's sprite needs only that phase. A longer text's
    // glyphs fall at their own phases, so the sprite keeps its anchor's place to 1/1024 pixel;
    // turned, each glyph's baseline is rounded apart, so the vertical place is kept as well.
    const bool bUpright = linear.m12() == 0 && linear.m21() == 0;
    const double tx = std::trunc(at.x() * 64) / 64, ty = std::trunc(at.y() * 64) / 64;
    double ax = 0, ay = std::floor(ty + 0.5), dx = 0, dy = 0;
    int nPhaseX = 0, nPhaseY = 0;
    if (bOneGlyph)
    {
        ax = std::floor(tx);
        nPhaseX = int(std::floor((tx - ax + 1.0 / 64) * 4));
        if (nPhaseX >= 4)
        {
            ax += 1;
            nPhaseX = 0;
        }
        dx = nPhaseX / 4.0;
    }
    else
    {
        auto split = [](double v, double& whole, int& nPhase) {
            whole = std::floor(v);
            nPhase = int(std::lround((v - whole) * 1024));
            if (nPhase >= 1024)
            {
                whole += 1;
                nPhase = 0;
            }
            return nPhase / 1024.0;
        };
        dx = split(at.x(), ax, nPhaseX);
        if (!bUpright)
            dy = split(at.y(), ay, nPhaseY);
    }
    const QPainter::RenderHints hints = g.renderHints() & (QPainter::TextAntialiasing | QPainter::Antialiasing);

    CKey key;
    key.nFont = int(d.nLastFont);
    key.colour = g.pen().color().rgba();
    key.nFlags = int(hints) | (bOneGlyph ? 4 : 0) | nKind << 3;
    key.nPhase = nPhaseX << 16 | nPhaseY;
    key.m[0] = float(linear.m11());
    key.m[1] = float(linear.m12());
    key.m[2] = float(linear.m21());
    key.m[3] = float(linear.m22());
    key.text = text;
    auto it = d.sprites.find(key);
    if (it == d.sprites.end())
    {
        // Room for antialiasing and the phase about the ink.
        const QRectF rc = linear.mapRect(rcLocal).adjusted(-3, -3, 4, 3);
        if (!rc.isValid() || rc.width() > c_nMaxSide || rc.height() > c_nMaxSide)
            return false;
        const int ox = int(std::ceil(-rc.left())), oy = int(std::ceil(-rc.top()));
        const int w = ox + int(std::ceil(rc.right())) + 1, h = oy + int(std::ceil(rc.bottom())) + 1;
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(d.nDpmX);
        img.setDotsPerMeterY(d.nDpmY);
        img.fill(0);
        {
            QPainter p(&img);
            p.setRenderHints(hints);
            p.setFont(font);
            p.setPen(g.pen());
            p.setTransform(linear * QTransform::fromTranslate(ox + dx, oy + dy));
            paint(p, pPaint);
        }
        // Trimmed to the ink.
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h; ++y)
        {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (qAlpha(line[x]) != 0)
                {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = y;
                }
        }
        CTextSprite s;
        if (x1 >= 0)
        {
            s.image = img.copy(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
            s.ptOffset = QPoint(x0 - ox, y0 - oy);
        }
        const size_t nBytes = size_t(s.image.sizeInBytes()) + sizeof(CKey) + size_t(text.size()) * 2 + 64;
        if (d.sprites.size() >= c_nMaxSprites || d.nBytes + nBytes > c_nMaxBytes)
        {
            // Emptied whole; the font slots stay.
            d.sprites.clear();
            d.nBytes = 0;
        }
        d.nBytes += nBytes;
        it = d.sprites.emplace(std::move(key), std::move(s)).first;
    }
    const CTextSprite& s = it->second;
    if (s.image.isNull())
        return true;
    const QPoint pt(int(ax) + s.ptOffset.x(), int(ay) + s.ptOffset.y());
    if (pTarget && pTarget->IsValid())
    {
        // Under Source the pen is opaque (Usable): its text blends as under SourceOver.
        BlendOver(*pTarget, s.image, pt);
        return true;
    }
    const QTransform saved = g.transform();
    const QPainter::CompositionMode mode = g.compositionMode();
    g.setTransform(QTransform());
    if (mode != QPainter::CompositionMode_SourceOver)
        g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    g.drawImage(pt, s.image);
    if (mode != QPainter::CompositionMode_SourceOver)
        g.setCompositionMode(mode);
    g.setTransform(saved);
    return true;
}
