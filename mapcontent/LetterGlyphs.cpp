/*
 * Draws single letters centred on the painter's origin from glyph runs kept per font and letter,
 * so that a letter is laid out once; Draw returns false, with nothing drawn, for a letter that is
 * not exactly one real glyph.
 */
#include "mapcontent/LetterGlyphs.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <memory>

CCentredLetters& CCentredLetters::For(const QFont& font)
{
    thread_local std::unordered_map<QString, std::unique_ptr<CCentredLetters>> fonts;
    // Clearing destroys the cached objects, so a reference from an earlier call must not be kept
    // across another one.
    if (fonts.size() > 32)
        fonts.clear();
    auto& p = fonts[font.key()];
    if (!p)
        p.reset(new CCentredLetters(font));
    return *p;
}

bool CCentredLetters::Draw(QPainter& g, QChar ch)
{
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
        // Glyph index 0 is the font's missing-glyph box.
        if (line.isValid() && runs.size() == 1 && runs[0].glyphIndexes().size() == 1 && runs[0].glyphIndexes()[0] != 0)
        {
            // The box the text formatter centres, and the baseline in it.
            const QFontMetricsF fm(m_font);
            const QRectF box = fm.boundingRect(QRectF(-100, -100, 200, 200), Qt::AlignCenter, text);
            l.run = runs[0];
            l.run.setPositions({QPointF(box.left(), box.top() + fm.ascent())});
            l.bOwnGlyph = true;
        }
    }
    if (!l.bOwnGlyph)
        return false;
    g.drawGlyphRun(QPointF(0, 0), l.run);
    return true;
}
