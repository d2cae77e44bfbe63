/*
 * Finds a text's shaped layout and metrics by font, device resolution and string, and draws it
 * from a sprite or, failing that, as static text. CachedText fills an entry on a miss. The drawing
 * functions build an ink box from the entry's metrics, give it to the sprite store with a callback
 * that paints the text, and use drawStaticText when the store returns false. The tables are per
 * thread, so they need no lock, but a later call on that thread may empty them: use a returned
 * reference before the next lookup.
 */
#include "mapcontent/TextCache.h"

#include "mapcontent/RasterTarget.h"
#include "mapcontent/TextSprites.h"

#include <QFontMetricsF>
#include <QPainter>

#include <unordered_map>
#include <vector>

namespace {

// The box a text's ink stays in about the left end of its baseline, generous on both sides for
// overhanging glyphs.
QRectF InkBox(const CCachedText& t)
{
    const double h = t.dAscent + t.dDescent;
    // Ascent 10, descent 3 and advance 40 give h = 13 and a box from -6.5 to 46.5 across and from
    // -12 to 5 down.
    return QRectF(-h / 2, -t.dAscent - 2, t.dAdvance + h, h + 4);
}

// Drops the translation, since the sprite store gets the mapped position as a separate argument.
QTransform LinearPart(const QTransform& m)
{
    return QTransform(m.m11(), m.m12(), m.m21(), m.m22(), 0, 0);
}

}  // namespace

const CCachedText& CachedText(QPainter& g, const QString& text)
{
    return CachedText(g.font(), g.device(), g.transform(), text);
}

const CCachedText& CachedText(const QFont& font, const QPaintDevice* pDevice, const QTransform& layout,
                              const QString& text)
{
    // Plenty for the names of a few views; emptied whole when it grows past that.
    constexpr size_t c_nMaxTexts = 8192;
    struct CFontTexts
    {
        QFont font;
        int nDpi = 0;
        std::unordered_map<QString, CCachedText> texts;
    };
    thread_local std::vector<CFontTexts> fonts;
    thread_local size_t nLast = 0;
    thread_local size_t nCount = 0;
    const int nDpi = pDevice ? pDevice->logicalDpiX() : 0;
    // A layer draws its names in one font: the last one is tried first.
    if (nLast >= fonts.size() || fonts[nLast].nDpi != nDpi || !(fonts[nLast].font == font))
    {
        nLast = 0;
        while (nLast < fonts.size() && (fonts[nLast].nDpi != nDpi || !(fonts[nLast].font == font)))
            ++nLast;
        if (nLast == fonts.size())
        {
            if (fonts.size() >= 64)
            {
                // The count must fall with the slots, and index 0 is where the push below puts the
                // new font.
                fonts.clear();
                nCount = 0;
                nLast = 0;
            }
            fonts.push_back({font, nDpi, {}});
        }
    }
    auto& texts = fonts[nLast].texts;
    auto it = texts.find(text);
    if (it != texts.end())
        return it->second;
    if (nCount >= c_nMaxTexts)
    {
        // The limit counts texts over all fonts. Only the texts go: the slots stay, so nLast and
        // the reference held in texts remain valid.
        for (CFontTexts& f : fonts)
            f.texts.clear();
        nCount = 0;
    }
    CCachedText t;
    const QFontMetricsF fm(font, pDevice);
    t.dAdvance = fm.horizontalAdvance(text);
    t.dAscent = fm.ascent();
    t.dDescent = fm.descent();
    t.text.setText(text);
    t.text.setTextFormat(Qt::PlainText);
    t.text.prepare(layout, font);
    ++nCount;
    return texts.emplace(text, std::move(t)).first->second;
}

void DrawCachedText(QPainter& g, QPointF pt, const QString& text)
{
    const CCachedText& t = CachedText(g, text);
    const QTransform& m = g.transform();
    if (CTextSprites::Local().Draw(g, m.map(pt), LinearPart(m), 0, false, text, InkBox(t),
                                   [&text](QPainter& p) { p.drawText(QPointF(0, 0), text); }))
        return;
    // drawStaticText takes the top left corner, not the baseline, hence the ascent is subtracted.
    g.drawStaticText(QPointF(pt.x(), pt.y() - t.dAscent), t.text);
}

void DrawCachedText(QPainter& g, const QFont& font, QColor colour, const QTransform& m, QPointF pt,
                    const QString& text, const CRasterTarget* pTarget)
{
    const CCachedText& t = CachedText(font, g.device(), m, text);
    if (CTextSprites::Local().Draw(
            g, font, colour, m.map(pt), LinearPart(m), 0, false, text, InkBox(t),
            [&text](QPainter& p) { p.drawText(QPointF(0, 0), text); }, pTarget))
        return;
    g.save();
    g.setFont(font);
    g.setPen(QPen(colour, 0));
    g.setTransform(m);
    g.drawStaticText(QPointF(pt.x(), pt.y() - t.dAscent), t.text);
    g.restore();
}

void DrawUprightCachedText(QPainter& g, QPointF at, const QString& text, const CCachedText& t)
{
    const CRasterTarget target(g);
    if (CTextSprites::Local().Draw(
            g, at, QTransform(), 0, false, text, InkBox(t), [&text](QPainter& p) { p.drawText(QPointF(0, 0), text); },
            &target))
        return;
    const QTransform saved = g.worldTransform();
    // Replaces the painter's transform instead of adding to it, because at is already a device
    // point.
    g.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()));
    g.drawStaticText(QPointF(0, -t.dAscent), t.text);
    g.setWorldTransform(saved);
}
