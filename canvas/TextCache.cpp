#include "canvas/TextCache.h"

#include "canvas/HashSlots.h"
#include "canvas/RasterTarget.h"
#include "canvas/TextSprites.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The box a text's ink stays in about the left end of its baseline, generous on both sides for
// overhanging glyphs.
QRectF InkBox(const CCachedText& t)
{
    const double h = t.dAscent + t.dDescent;
    return QRectF(-h / 2, -t.dAscent - 2, t.dAdvance + h, h + 4);
}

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
    // Plenty for the names of a few views; emptied whole when it grows past that. Kept in place
    // (the room is taken once), so a text handed out stays where it is until then.
    constexpr size_t c_nMaxTexts = 8192;
    struct CFont
    {
        QFont font;
        int nDpi = 0;
    };
    struct CEntry
    {
        size_t nFont = 0;
        QString text;
        CCachedText cached;
    };
    thread_local std::vector<CFont> fonts;
    thread_local size_t nLast = 0;
    thread_local std::vector<CEntry> entries;
    thread_local CHashSlots index;
    const int nDpi = pDevice ? pDevice->logicalDpiX() : 0;
    // A layer draws its names in one font: the last one is tried first.
    if (nLast >= fonts.size() || fonts[nLast].nDpi != nDpi || !(fonts[nLast].font == font))
    {
        nLast = 0;
        while (nLast < fonts.size() && (fonts[nLast].nDpi != nDpi || !(fonts[nLast].font == font)))
            ++nLast;
        if (nLast < fonts.size())
            fonts[nLast].font = font;  // as the caller holds it: the next test finds it the same at once
        else
        {
            if (fonts.size() >= 64)
            {
                fonts.clear();
                entries.clear();
                index.Clear();
                nLast = 0;
            }
            fonts.push_back({font, nDpi});
        }
    }
    const uint64_t nHash = (uint64_t(qHash(text, 0)) ^ (uint64_t(nLast) << 40)) * 0x9e3779b97f4a7c15ull;
    const long nAt =
        index.Find(nHash, [&](size_t n) { return entries[n].nFont == nLast && entries[n].text == text; });
    if (nAt >= 0)
        return entries[size_t(nAt)].cached;
    if (entries.size() >= c_nMaxTexts)
    {
        entries.clear();
        index.Clear();
    }
    entries.reserve(c_nMaxTexts);
    CEntry e;
    e.nFont = nLast;
    e.text = text;
    const QFontMetricsF fm(font, pDevice);
    e.cached.dAdvance = fm.horizontalAdvance(text);
    e.cached.dAscent = fm.ascent();
    e.cached.dDescent = fm.descent();
    e.cached.text.setText(text);
    e.cached.text.setTextFormat(Qt::PlainText);
    e.cached.text.prepare(layout, font);
    // Its glyphs, where they are all the text draws: not for lines through the text, nor for a
    // text the painter might lay out right to left.
    const bool bRightToLeft = std::any_of(text.begin(), text.end(), [](QChar c) {
        const QChar::Direction dir = c.direction();
        return dir == QChar::DirR || dir == QChar::DirAL || dir == QChar::DirRLE || dir == QChar::DirRLO ||
               dir == QChar::DirRLI || dir == QChar::DirFSI;
    });
    QTextLayout glyphLayout(text, font, const_cast<QPaintDevice*>(pDevice));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    glyphLayout.setTextOption(option);
    glyphLayout.beginLayout();
    QTextLine line = glyphLayout.createLine();
    glyphLayout.endLayout();
    if (line.isValid() && !bRightToLeft && !font.underline() && !font.strikeOut() && !font.overline())
    {
        e.cached.glyphs = glyphLayout.glyphRuns();
        for (QGlyphRun& run : e.cached.glyphs)
        {
            QList<QPointF> places = run.positions();
            for (QPointF& pt : places)
                pt.ry() -= line.ascent();
            run.setPositions(places);
        }
    }
    entries.push_back(std::move(e));
    index.Add(nHash, entries.size() - 1);
    return entries.back().cached;
}

void DrawCachedText(QPainter& g, QPointF pt, const QString& text)
{
    const CCachedText& t = CachedText(g, text);
    const QTransform& m = g.transform();
    if (CTextSprites::Local().Draw(g, m.map(pt), LinearPart(m), 0, false, text, InkBox(t),
                                   [&text](QPainter& p) { p.drawText(QPointF(0, 0), text); }))
        return;
    g.drawStaticText(QPointF(pt.x(), pt.y() - t.dAscent), t.text);
}

void DrawCachedText(QPainter& g, const QFont& font, QColor colour, const QTransform& m, QPointF pt,
                    const QString& text, const CCachedText& t, const CRasterTarget* pTarget)
{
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
    // Glyph by glyph: a name moved by a fraction of a pixel, or zoomed, finds its glyphs kept.
    const CRasterTarget target(g);
    // A name wholly outside the pixels that may be written draws nothing (the strips of a pan
    // pass many that only come near them); its glyphs reach a text height past its cell at most.
    if (target.IsValid() && std::isfinite(at.x()) && std::isfinite(at.y()) && std::abs(at.x()) < 1e6 &&
        std::abs(at.y()) < 1e6 && t.dAdvance >= 0 && t.dAdvance < 1e6 && t.dAscent + t.dDescent < 1e4)
    {
        const double h = t.dAscent + t.dDescent + 4;
        const QRectF rc(at.x() - h, at.y() - t.dAscent - h, t.dAdvance + 2 * h, t.dAscent + t.dDescent + 2 * h);
        if (!target.m_rcClip.intersects(rc.toAlignedRect()))
            return;
    }
    if (!t.glyphs.isEmpty() && CTextSprites::Local().DrawGlyphs(g, at, t.glyphs, &target))
        return;
    if (t.glyphs.isEmpty() && !text.isEmpty() &&
        CTextSprites::Local().Draw(
            g, at, QTransform(), 0, false, text, InkBox(t), [&text](QPainter& p) { p.drawText(QPointF(0, 0), text); },
            &target))
        return;
    const QTransform saved = g.worldTransform();
    g.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()));
    g.drawStaticText(QPointF(0, -t.dAscent), t.text);
    g.setWorldTransform(saved);
}
