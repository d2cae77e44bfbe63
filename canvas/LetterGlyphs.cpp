/*
 * Turns a character into a positioned glyph once per font and letter, then draws it centred on the
 * origin of a transform. For picks the calling thread's letter table for a font, and Letter fills
 * an entry on first use. The drawing methods read that entry and return false, with nothing drawn,
 * when it has no usable glyph.
 */
#include "canvas/LetterGlyphs.h"

#include "canvas/RasterTarget.h"
#include "canvas/TextSprites.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

CCentredLetters& CCentredLetters::For(const QFont& font)
{
    thread_local std::unordered_map<QString, std::unique_ptr<CCentredLetters>> fonts;
    // Labels come in a few fonts: the last one is tried first.
    thread_local CCentredLetters* pLast = nullptr;
    if (pLast && pLast->m_font == font)
        return *pLast;
    // Clearing destroys the tables, so a reference from an earlier call must not be kept across a
    // call for another font. pLast dangles until it is set again below.
    if (fonts.size() > 32)
        fonts.clear();
    auto& p = fonts[font.key()];
    if (!p)
        p.reset(new CCentredLetters(font));
    pLast = p.get();
    return *p;
}

const CCentredLetters::CLetter& CCentredLetters::Letter(QChar ch)
{
    // A letter that fails the test below keeps its entry with bOwnGlyph false, so it is not shaped
    // again.
    auto [it, bNew] = m_letters.try_emplace(ch.unicode());
    CLetter& l = it->second;
    if (bNew)
    {
        const QString text(ch);
        QTextLayout layout(text, m_font);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (line.isValid() && runs.size() == 1 && runs[0].glyphIndexes().size() == 1 && runs[0].glyphIndexes()[0] != 0)
        {
            // The box the text formatter centres, and the baseline in it.
            const QFontMetricsF fm(m_font);
            const QRectF box = fm.boundingRect(QRectF(-100, -100, 200, 200), Qt::AlignCenter, text);
            // A box 10 wide and 20 high starts at (-5, -10); with an ascent of 16 the glyph goes
            // to (-5, 6).
            l.ptGlyph = QPointF(box.left(), box.top() + fm.ascent());
            l.run = runs[0];
            l.run.setPositions({l.ptGlyph});
            l.runAtOrigin = runs[0];
            l.runAtOrigin.setPositions({QPointF(0, 0)});
            // The glyph's box, and its cell should the box be tight.
            l.rcInk = l.runAtOrigin.boundingRect()
                          .united(QRectF(0, -fm.ascent(), box.width(), fm.height()))
                          .adjusted(-2, -2, 2, 2);
            l.text = text;
            l.bOwnGlyph = true;
        }
    }
    return l;
}

bool CCentredLetters::DrawSprite(QPainter& g, const QTransform& m, QChar ch, const CRasterTarget* pTarget)
{
    const CLetter& l = Letter(ch);
    if (!l.bOwnGlyph)
        return false;
    // A letter wholly outside the pixels that may be written draws nothing: the strips of a pan
    // pass many names that only come near them.
    if (pTarget && pTarget->IsValid())
    {
        const QRectF rc = m.mapRect(l.rcInk.translated(l.ptGlyph));
        // The limits keep toAlignedRect within int range; a box beyond them is not skipped.
        // Skipping returns true, so the caller does not draw the letter another way.
        if (std::isfinite(rc.left()) && std::isfinite(rc.right()) && std::isfinite(rc.top()) &&
            std::isfinite(rc.bottom()) && std::abs(rc.left()) < 1e6 && std::abs(rc.right()) < 1e6 &&
            std::abs(rc.top()) < 1e6 && std::abs(rc.bottom()) < 1e6 &&
            !pTarget->m_rcClip.intersects(rc.toAlignedRect().adjusted(-4, -4, 4, 4)))
            return true;
    }
    const QTransform linear(m.m11(), m.m12(), m.m21(), m.m22(), 0, 0);
    return CTextSprites::Local().Draw(
        g, m.map(l.ptGlyph), linear, 1, true, l.text, l.rcInk,
        [&l](QPainter& p) { p.drawGlyphRun(QPointF(0, 0), l.runAtOrigin); }, pTarget);
}

bool CCentredLetters::Draw(QPainter& g, QChar ch)
{
    const CLetter& l = Letter(ch);
    if (!l.bOwnGlyph)
        return false;
    // The glyph is known here, so false means only that no sprite could be used.
    if (!DrawSprite(g, g.transform(), ch, nullptr))
        g.drawGlyphRun(QPointF(0, 0), l.run);
    return true;
}

bool CCentredLetters::DrawGlyph(QPainter& g, QChar ch)
{
    const CLetter& l = Letter(ch);
    if (!l.bOwnGlyph)
        return false;
    g.drawGlyphRun(QPointF(0, 0), l.run);
    return true;
}
