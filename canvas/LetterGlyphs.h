#pragma once

// Street names are drawn letter by letter, each letter centred on its point and turned along
// the street. Shaping each one-letter text again every frame was most of the labels' cost; the
// glyph and its place in the centred box are looked up once per font and letter instead.

#include <QChar>
#include <QFont>
#include <QGlyphRun>

#include <unordered_map>

class CRasterTarget;
class QPainter;

class CCentredLetters
{
public:
    // The letters of one font (kept for the process; a few label fonts are in use).
    static CCentredLetters& For(const QFont& font);

    // Draws ch centred on the painter's origin as drawText(QRectF(-100, -100, 200, 200),
    // Qt::AlignCenter, ch) draws it (the baseline may fall a pixel apart where the formatter
    // rounds it otherwise), from a kept sprite where the painter allows
    // (canvas/TextSprites.h). False (nothing drawn) when the font itself has no glyph for
    // it: the caller draws it as text, with the font fallback that brings.
    bool Draw(QPainter& g, QChar ch);
    // The same by the painter alone, without a sprite.
    bool DrawGlyph(QPainter& g, QChar ch);

    // Draws ch as Draw does under the transform m, from a kept sprite (into target's pixels
    // where valid), without changing the painter's transform; false (nothing drawn) where no
    // sprite can stand for it: the caller sets m and calls Draw.
    bool DrawSprite(QPainter& g, const QTransform& m, QChar ch, const CRasterTarget* pTarget);

private:
    struct CLetter
    {
        bool bOwnGlyph = false;
        QGlyphRun run;
        // The same glyph at the origin, where it is drawn into a sprite; its place in the box.
        QGlyphRun runAtOrigin;
        QPointF ptGlyph;
        QRectF rcInk;
        QString text;
    };
    explicit CCentredLetters(const QFont& font) : m_font(font) {}
    const CLetter& Letter(QChar ch);

    QFont m_font;
    std::unordered_map<char16_t, CLetter> m_letters;
};
