#include "canvas/TextSprites.h"

#include "canvas/HashSlots.h"
#include "canvas/RasterTarget.h"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QHashFunctions>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

// A kept sprite and what it was drawn for: the font's slot, the pen's colour, kind, hints and
// phase, the transform and the text.
struct CEntry
{
    int nFont = 0;
    QRgb colour = 0;
    int nFlags = 0;
    int nPhase = 0;
    // Of a glyph sprite (nFont then names a raw font): the glyph's index in it.
    uint32_t nGlyph = 0;
    float m[4] = {};
    // The sprite's pixels (premultiplied, trimmed to the ink; none when nothing is drawn) and
    // their top left from the anchor pixel.
    const uint32_t* pBits = nullptr;
    int nWidth = 0, nHeight = 0;
    qsizetype nStride = 0;
    QPoint ptOffset;
    QString text;
    QImage image;

    bool SameAs(const CEntry& o) const
    {
        return nFont == o.nFont && colour == o.colour && nFlags == o.nFlags && nPhase == o.nPhase &&
               nGlyph == o.nGlyph && std::memcmp(m, o.m, sizeof m) == 0 && text == o.text;
    }
    uint64_t Hash() const
    {
        uint64_t h = qHash(text, 0);
        auto mix = [&h](uint64_t v) {
            h = (h ^ v) * 0x9e3779b97f4a7c15ull;
            h ^= h >> 29;
        };
        mix(uint64_t(uint32_t(nFont)) << 32 | colour);
        mix(uint64_t(uint32_t(nFlags)) << 32 | uint32_t(nPhase));
        mix(nGlyph);
        uint64_t u[2] = {};
        std::memcpy(u, m, sizeof m);
        mix(u[0]);
        mix(u[1]);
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

// Some of the n pixels are not all zero.
bool AnyInk(const uint32_t* line, int n)
{
    int i = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xffff)
        return true;
#endif
    uint32_t rest = 0;
    for (; i < n; ++i)
        rest |= line[i];
    return rest != 0;
}

// The premultiplied sprite over the target's pixels with its top left at pt, within the clip
// (the raster engine's SourceOver).
void BlendOver(const CRasterTarget& target, const CEntry& sprite, QPoint pt)
{
    const QRect rc = QRect(pt.x(), pt.y(), sprite.nWidth, sprite.nHeight) & target.m_rcClip;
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
        const uint32_t* s = sprite.pBits + (y - pt.y()) * sprite.nStride + (rc.left() - pt.x());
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
// The kind of glyph sprites (callers' kinds are small).
constexpr int c_nGlyphKind = 1 << 20;

}  // namespace

struct CTextSprites::CData
{
    std::vector<QFont> fonts;
    size_t nLastFont = 0;
    std::vector<CEntry> entries;
    CHashSlots index;
    size_t nBytes = 0;
    // Of the images the sprites were made for: point sizes depend on it.
    int nDpmX = 0, nDpmY = 0;
    // Where sprites are drawn, kept with its painter: a painter begun for each sprite cost more
    // than drawing it. Ink beyond a sprite's box is left there and cleared with the next box.
    QImage scratch;
    std::unique_ptr<QPainter> pScratch;
    // The fonts of glyph sprites.
    std::vector<QRawFont> rawFonts;
    size_t nLastRaw = 0;

    // The scratch painter, its image at least w x h at the resolution of the sprites.
    QPainter& Scratch(int w, int h)
    {
        if (!pScratch || scratch.width() < w || scratch.height() < h || scratch.dotsPerMeterX() != nDpmX ||
            scratch.dotsPerMeterY() != nDpmY)
        {
            pScratch.reset();
            scratch = QImage(std::max({w, scratch.width(), 128}), std::max({h, scratch.height(), 64}),
                             QImage::Format_ARGB32_Premultiplied);
            scratch.setDotsPerMeterX(nDpmX);
            scratch.setDotsPerMeterY(nDpmY);
            pScratch = std::make_unique<QPainter>(&scratch);
        }
        return *pScratch;
    }
};

CTextSprites::CTextSprites() : m_d(std::make_unique<CData>()) {}

void CTextSprites::EmptySprites()
{
    m_d->entries.clear();
    m_d->index.Clear();
    m_d->nBytes = 0;
}
CTextSprites::~CTextSprites() = default;

CTextSprites& CTextSprites::Local()
{
    thread_local CTextSprites sprites;
    return sprites;
}

void CTextSprites::Clear()
{
    EmptySprites();
    m_d->fonts.clear();
    m_d->nLastFont = 0;
    m_d->rawFonts.clear();
    m_d->nLastRaw = 0;
    m_d->nBytes = 0;
    // The scratch painter holds a font: it ends with the cache (before the application, for the
    // thread that empties the cache when it quits).
    m_d->pScratch.reset();
    m_d->scratch = QImage();
}

namespace {

// What a valid raster target has not made sure of: a painter's view transform would move the
// anchor, and only text in an opaque colour blends the same under Source as under SourceOver.
bool ModeUsable(const QPainter& g, QColor colour)
{
    if (g.viewTransformEnabled())
        return false;
    const QPainter::CompositionMode mode = g.compositionMode();
    return mode == QPainter::CompositionMode_SourceOver ||
           (mode == QPainter::CompositionMode_Source && colour.alpha() == 255);
}

bool DeviceUsable(const QPainter& g)
{
    const QPaintDevice* pDevice = g.device();
    if (!g.isActive() || !pDevice || pDevice->devType() != QInternal::Image || !g.paintEngine() ||
        g.paintEngine()->type() != QPaintEngine::Raster)
        return false;
    return static_cast<const QImage*>(pDevice)->devicePixelRatio() == 1.0 && g.opacity() == 1.0;
}

bool PenUsable(const QPen& pen)
{
    return pen.style() != Qt::NoPen && pen.brush().style() == Qt::SolidPattern;
}

}  // namespace

bool CTextSprites::Usable(const QPainter& g)
{
    return DeviceUsable(g) && PenUsable(g.pen()) && ModeUsable(g, g.pen().color());
}

bool CTextSprites::DrawWith(QPainter& g, QPointF at, const QTransform& linear, int nKind, bool bOneGlyph,
                            const QString& text, const QRectF& rcLocal, void (*paint)(QPainter&, const void*),
                            const void* pPaint, const CRasterTarget* pTarget)
{
    const QPen& pen = g.pen();
    return PenUsable(pen) && DrawIn(g, g.font(), pen.color(), at, linear, nKind, bOneGlyph, text, rcLocal, paint,
                                    pPaint, pTarget);
}

size_t CTextSprites::Count() const
{
    return m_d->entries.size();
}

size_t CTextSprites::Bytes() const
{
    return m_d->nBytes;
}


void CTextSprites::Prepare(const QPainter& g, const QFont& font)
{
    CData& d = *m_d;
    const QImage& device = *static_cast<const QImage*>(g.device());
    if (device.dotsPerMeterX() != d.nDpmX || device.dotsPerMeterY() != d.nDpmY)
    {
        Clear();
        d.nDpmX = device.dotsPerMeterX();
        d.nDpmY = device.dotsPerMeterY();
    }
    if (d.nLastFont >= d.fonts.size() || !(d.fonts[d.nLastFont] == font))
    {
        const auto it = std::find(d.fonts.begin(), d.fonts.end(), font);
        if (it != d.fonts.end())
        {
            // Kept as the painter holds it: the next test finds it the same at once.
            *it = font;
            d.nLastFont = size_t(it - d.fonts.begin());
        }
        else
        {
            if (d.fonts.size() >= c_nMaxFonts)
                Clear();
            d.fonts.push_back(font);
            d.nLastFont = d.fonts.size() - 1;
        }
    }
}

namespace {

// Draws the sprite (its anchor at the device pixel ptAnchor): straight into the target's pixels
// where it is valid, else by the painter.
void Put(QPainter& g, const CEntry& s, QPoint ptAnchor, const CRasterTarget* pTarget)
{
    if (!s.pBits)
        return;
    const QPoint pt = ptAnchor + s.ptOffset;
    if (pTarget)
    {
        // Under Source the pen is opaque (Usable): its text blends as under SourceOver.
        BlendOver(*pTarget, s, pt);
        return;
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
}

// The place of a single glyph drawn at x (in 1/64 pixel): the whole pixel left of it and the
// quarter-pixel phase at or above x + 1/64, as the raster engine takes them.
int GlyphPhase(double x, double& ax)
{
    ax = std::floor(x);
    int nPhase = int(std::floor((x - ax + 1.0 / 64) * 4));
    if (nPhase >= 4)
    {
        ax += 1;
        nPhase = 0;
    }
    return nPhase;
}

}  // namespace

long CTextSprites::Make(void* pKey, uint64_t nHash, const QTransform& linear, double dx, double dy,
                        const QFont& font, QColor colour, int nHints, const QRectF& rcLocal,
                        void (*paint)(QPainter&, const void*), const void* pPaint)
{
    CData& d = *m_d;
    CEntry& key = *static_cast<CEntry*>(pKey);
    // Room for antialiasing and the phase about the ink.
    const QRectF rc = linear.mapRect(rcLocal).adjusted(-3, -3, 4, 3);
    if (!rc.isValid() || rc.width() > c_nMaxSide || rc.height() > c_nMaxSide)
        return -1;
    const int ox = int(std::ceil(-rc.left())), oy = int(std::ceil(-rc.top()));
    const int w = ox + int(std::ceil(rc.right())) + 1, h = oy + int(std::ceil(rc.bottom())) + 1;
    QPainter& p = d.Scratch(w, h);
    p.setTransform(QTransform());
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 0, w, h), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::TextAntialiasing, (nHints & QPainter::TextAntialiasing) != 0);
    p.setRenderHint(QPainter::Antialiasing, (nHints & QPainter::Antialiasing) != 0);
    p.setFont(font);
    p.setPen(colour);
    p.setTransform(linear * QTransform::fromTranslate(ox + dx, oy + dy));
    paint(p, pPaint);
    const QImage& img = d.scratch;
    // Trimmed to the ink (a premultiplied pixel without alpha is all zero).
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
    {
        const auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        if (!AnyInk(line, w))
            continue;
        y0 = std::min(y0, y);
        y1 = y;
        int x = 0;
        while (x < x0 && line[x] == 0)
            ++x;
        x0 = std::min(x0, x);
        x = w - 1;
        while (x > x1 && line[x] == 0)
            --x;
        x1 = std::max(x1, x);
    }
    CEntry e = key;
    if (x1 >= 0)
    {
        e.image = img.copy(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        e.pBits = reinterpret_cast<const uint32_t*>(e.image.constBits());
        e.nWidth = e.image.width();
        e.nHeight = e.image.height();
        e.nStride = e.image.bytesPerLine() / 4;
        e.ptOffset = QPoint(x0 - ox, y0 - oy);
    }
    const size_t nBytes = size_t(e.image.sizeInBytes()) + sizeof(CEntry) + size_t(e.text.size()) * 2 + 64;
    if (d.entries.size() >= c_nMaxSprites || d.nBytes + nBytes > c_nMaxBytes)
    {
        // Emptied whole; the font slots stay.
        EmptySprites();
    }
    d.nBytes += nBytes;
    const long nAt = long(d.entries.size());
    d.entries.push_back(std::move(e));
    d.index.Add(nHash, size_t(nAt));
    return nAt;
}

bool CTextSprites::DrawIn(QPainter& g, const QFont& font, QColor colour, QPointF at, const QTransform& linear,
                          int nKind, bool bOneGlyph, const QString& text, const QRectF& rcLocal,
                          void (*paint)(QPainter&, const void*), const void* pPaint, const CRasterTarget* pTarget)
{
    const bool bDirect = pTarget && pTarget->IsValid();
    if (!(bDirect || DeviceUsable(g)) || !ModeUsable(g, colour) || !colour.isValid() || !std::isfinite(at.x()) ||
        !std::isfinite(at.y()) || std::abs(at.x()) > 1e6 || std::abs(at.y()) > 1e6)
        return false;
    CData& d = *m_d;
    Prepare(g, font);

    // The raster engine takes a text's place in 1/64 pixel (cut towards zero) and adds the
    // glyphs' advances to it. It draws a glyph from the whole pixel left of it, at the
    // quarter-pixel phase nearest above it, and rounds its baseline to the whole pixel. A single
    // glyph's sprite needs only that phase. A longer text's glyphs fall at their own phases, so
    // its sprite keeps the place to 1/64 pixel (the same glyphs wherever it is); turned, each
    // glyph's baseline is rounded apart, so the vertical place is kept as well.
    const bool bUpright = linear.m12() == 0 && linear.m21() == 0;
    const double tx = std::trunc(at.x() * 64) / 64, ty = std::trunc(at.y() * 64) / 64;
    double ax = std::floor(tx), ay = std::floor(ty + 0.5), dx = 0, dy = 0;
    int nPhaseX = 0, nPhaseY = 0;
    if (bOneGlyph)
    {
        nPhaseX = GlyphPhase(tx, ax);
        dx = nPhaseX / 4.0;
    }
    else if (bUpright)
    {
        nPhaseX = int((tx - ax) * 64);
        dx = nPhaseX / 64.0;
    }
    else
    {
        // Turned, each glyph's place is mapped and cut apart: the sprite keeps the text's own
        // place closer, to 1/1024 pixel.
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
        dy = split(at.y(), ay, nPhaseY);
    }
    const int nHints = int(g.renderHints() & (QPainter::TextAntialiasing | QPainter::Antialiasing));

    CEntry key;
    key.nFont = int(d.nLastFont);
    key.colour = colour.rgba();
    key.nFlags = nHints | (bOneGlyph ? 4 : 0) | nKind << 3;
    key.nPhase = nPhaseX << 16 | nPhaseY;
    key.m[0] = float(linear.m11());
    key.m[1] = float(linear.m12());
    key.m[2] = float(linear.m21());
    key.m[3] = float(linear.m22());
    key.text = text;
    const uint64_t nHash = key.Hash();
    long nAt = d.index.Find(nHash, [&](size_t n) { return d.entries[n].SameAs(key); });
    if (nAt < 0)
        nAt = Make(&key, nHash, linear, dx, dy, font, colour, nHints, rcLocal, paint, pPaint);
    if (nAt < 0)
        return false;
    Put(g, d.entries[size_t(nAt)], QPoint(int(ax), int(ay)), bDirect ? pTarget : nullptr);
    return true;
}

bool CTextSprites::DrawGlyphs(QPainter& g, QPointF at, const QList<QGlyphRun>& runs, const CRasterTarget* pTarget)
{
    const QPen& pen = g.pen();
    const QColor colour = pen.color();
    const bool bDirect = pTarget && pTarget->IsValid();
    if (!PenUsable(pen) || !(bDirect || DeviceUsable(g)) || !ModeUsable(g, colour) || !colour.isValid() ||
        !std::isfinite(at.x()) || !std::isfinite(at.y()) || std::abs(at.x()) > 1e6 || std::abs(at.y()) > 1e6)
        return false;
    CData& d = *m_d;
    Prepare(g, g.font());
    // As the raster engine places a text's glyphs: the text's place in 1/64 pixel (cut towards
    // zero), each glyph's place from it by the layout's advances, its baseline rounded.
    const double tx = std::trunc(at.x() * 64) / 64, ty = std::trunc(at.y() * 64) / 64;
    const int nHints = int(g.renderHints() & (QPainter::TextAntialiasing | QPainter::Antialiasing));
    CEntry key;
    key.colour = colour.rgba();
    key.nFlags = nHints | 4 | c_nGlyphKind << 3;
    key.m[0] = key.m[3] = 1;
    for (const QGlyphRun& run : runs)
    {
        const QRawFont raw = run.rawFont();
        if (d.nLastRaw >= d.rawFonts.size() || !(d.rawFonts[d.nLastRaw] == raw))
        {
            const auto it = std::find(d.rawFonts.begin(), d.rawFonts.end(), raw);
            if (it != d.rawFonts.end())
                d.nLastRaw = size_t(it - d.rawFonts.begin());
            else
            {
                if (d.rawFonts.size() >= c_nMaxFonts)
                {
                    // Glyph sprites name raw fonts by their slot.
                    EmptySprites();
                    d.rawFonts.clear();
                }
                d.rawFonts.push_back(raw);
                d.nLastRaw = d.rawFonts.size() - 1;
            }
        }
        key.nFont = int(d.nLastRaw);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < places.size(); ++i)
        {
            double ax = 0;
            key.nPhase = GlyphPhase(tx + places[i].x(), ax) << 16;
            key.nGlyph = glyphs[i];
            const uint64_t nHash = key.Hash();
            long nAt = d.index.Find(nHash, [&](size_t n) { return d.entries[n].SameAs(key); });
            if (nAt < 0)
            {
                QGlyphRun one;
                one.setRawFont(raw);
                one.setGlyphIndexes({glyphs[i]});
                one.setPositions({QPointF(0, 0)});
                const auto paint = [](QPainter& p, const void* pRun) {
                    p.drawGlyphRun(QPointF(0, 0), *static_cast<const QGlyphRun*>(pRun));
                };
                const double h = raw.ascent() + raw.descent();
                const QRectF rcInk = raw.boundingRect(glyphs[i]) | QRectF(0, -raw.ascent(), 1, h);
                nAt = Make(&key, nHash, QTransform(), (key.nPhase >> 16) / 4.0, 0, g.font(), colour, nHints,
                           rcInk.adjusted(-2, -2, 2, 2), paint, &one);
                if (nAt < 0)
                    continue;
            }
            const double ay = std::floor(ty + places[i].y() + 0.5);
            Put(g, d.entries[size_t(nAt)], QPoint(int(ax), int(ay)), bDirect ? pTarget : nullptr);
        }
    }
    return true;
}
