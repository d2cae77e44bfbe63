#pragma once

// Names and street-name letters are drawn again every frame in a few fonts and colours. The
// raster engine shapes, rasterises (again for every new turn of a letter) and blends them glyph by
// glyph; a text drawn once into a small premultiplied image and blitted at a whole device pixel
// costs a fraction of that. The sprite is what the painter itself draws there: the glyphs take
// their quarter-pixel horizontal phase and whole-pixel baseline as the raster engine places them.

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <memory>

class CRasterTarget;
class QPainter;

class CTextSprites
{
public:
    // Bounds: the cache is emptied whole when it grows past either.
    static constexpr size_t c_nMaxSprites = 8192;
    static constexpr size_t c_nMaxBytes = size_t(16) << 20;
    // Larger sprites are not kept: the caller draws those itself.
    static constexpr int c_nMaxSide = 512;

    // The sprites of this thread.
    static CTextSprites& Local();

    // The painter's state lets a sprite stand for its own drawing: an image of pixel ratio 1
    // under the raster engine, SourceOver at full opacity, a solid pen.
    static bool Usable(const QPainter& g);

    // Draws, in the painter's font, pen and text antialiasing, what paint(QPainter&) draws about
    // the origin (0, 0) under the transform linear (no translation), with that origin at the
    // device point at. nKind and text name the drawing within the font: the same pair draws the
    // same. bOneGlyph: paint draws one glyph at the origin (kept for 4 phases of a pixel instead
    // of 64 or more). rcLocal bounds its ink about the origin before the transform. pTarget: the
    // painter's pixels where it allows writing them (made before the painter's transform turned;
    // see canvas/RasterTarget.h), else the sprite is drawn by the painter. False (nothing
    // drawn: the caller draws it) when the painter's state does not allow a sprite (see Usable)
    // or it would be too large. The painter's transform is the same afterwards.
    template <class Paint>
    bool Draw(QPainter& g, QPointF at, const QTransform& linear, int nKind, bool bOneGlyph, const QString& text,
              const QRectF& rcLocal, const Paint& paint, const CRasterTarget* pTarget = nullptr)
    {
        return DrawWith(g, at, linear, nKind, bOneGlyph, text, rcLocal,
                        [](QPainter& p, const void* f) { (*static_cast<const Paint*>(f))(p); }, &paint, pTarget);
    }

    // The same in font and a solid pen of colour instead of the painter's own (which are left as
    // they are).
    template <class Paint>
    bool Draw(QPainter& g, const QFont& font, QColor colour, QPointF at, const QTransform& linear, int nKind,
              bool bOneGlyph, const QString& text, const QRectF& rcLocal, const Paint& paint,
              const CRasterTarget* pTarget = nullptr)
    {
        return DrawIn(g, font, colour, at, linear, nKind, bOneGlyph, text, rcLocal,
                      [](QPainter& p, const void* f) { (*static_cast<const Paint*>(f))(p); }, &paint, pTarget);
    }

    // Draws the glyphs of runs (an upright text laid out about the left end of its baseline, in
    // the painter's font) in the painter's pen with that point at the device point at, as
    // drawText draws the text there. Each glyph is kept by its font, index and quarter-pixel
    // phase, so a text moved by a fraction of a pixel, or another text, finds its glyphs kept.
    // pTarget and the result as for Draw.
    bool DrawGlyphs(QPainter& g, QPointF at, const QList<QGlyphRun>& runs, const CRasterTarget* pTarget = nullptr);

    size_t Count() const;
    size_t Bytes() const;
    void Clear();

    CTextSprites();
    ~CTextSprites();
    CTextSprites(const CTextSprites&) = delete;
    CTextSprites& operator=(const CTextSprites&) = delete;

private:
    bool DrawWith(QPainter& g, QPointF at, const QTransform& linear, int nKind, bool bOneGlyph, const QString& text,
                  const QRectF& rcLocal, void (*paint)(QPainter&, const void*), const void* pPaint,
                  const CRasterTarget* pTarget);

    bool DrawIn(QPainter& g, const QFont& font, QColor colour, QPointF at, const QTransform& linear, int nKind,
                bool bOneGlyph, const QString& text, const QRectF& rcLocal, void (*paint)(QPainter&, const void*),
                const void* pPaint, const CRasterTarget* pTarget);
    void EmptySprites();
    // Fits the cache to the painter's device and finds the font's slot.
    void Prepare(const QPainter& g, const QFont& font);
    // Draws and keeps the sprite of the entry pKey (its hash nHash); its index, or -1 when it
    // is too large to keep.
    long Make(void* pKey, uint64_t nHash, const QTransform& linear, double dx, double dy, const QFont& font,
              QColor colour, int nHints, const QRectF& rcLocal, void (*paint)(QPainter&, const void*),
              const void* pPaint);

    struct CData;
    std::unique_ptr<CData> m_d;
};
