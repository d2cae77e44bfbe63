#include "mapcontent/TextCache.h"

#include <QFontMetricsF>
#include <QPainter>

#include <unordered_map>

const CCachedText& CachedText(QPainter& g, const QString& text)
{
    // Plenty for the names of a few views; emptied whole when it grows past that.
    constexpr size_t c_nMaxTexts = 8192;
    thread_local std::unordered_map<QString, CCachedText> cache;
    // A layer draws its names in one font: its key is built once for a run of them.
    thread_local QFont lastFont;
    thread_local QString lastKey;
    const QFont& font = g.font();
    const QPaintDevice* pDevice = g.device();
    if (lastKey.isEmpty() || !(font == lastFont))
    {
        lastFont = font;
        lastKey = font.key();
    }
    QString key = lastKey;
    key += QChar(0);
    key += QString::number(pDevice ? pDevice->logicalDpiX() : 0);
    key += QChar(0);
    key += text;
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    if (cache.size() >= c_nMaxTexts)
        cache.clear();
    CCachedText t;
    const QFontMetricsF fm(font, pDevice);
    t.dAdvance = fm.horizontalAdvance(text);
    t.dAscent = fm.ascent();
    t.text.setText(text);
    t.text.setTextFormat(Qt::PlainText);
    t.text.prepare(g.transform(), font);
    return cache.emplace(std::move(key), std::move(t)).first->second;
}

void DrawCachedText(QPainter& g, QPointF pt, const QString& text)
{
    const CCachedText& t = CachedText(g, text);
    g.drawStaticText(QPointF(pt.x(), pt.y() - t.dAscent), t.text);
}
