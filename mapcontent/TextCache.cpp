#include "mapcontent/TextCache.h"

#include <QFontMetricsF>
#include <QPainter>

#include <unordered_map>

double CachedTextAdvance(QPainter& g, const QString& text)
{
    // Plenty for the names of a few views; emptied whole when it grows past that.
    constexpr size_t c_nMaxTexts = 16384;
    thread_local std::unordered_map<QString, double> cache;
    const QFont& font = g.font();
    const QPaintDevice* pDevice = g.device();
    QString key = font.key();
    key += QChar(0);
    key += QString::number(pDevice ? pDevice->logicalDpiX() : 0);
    key += QChar(0);
    key += text;
    const auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    if (cache.size() >= c_nMaxTexts)
        cache.clear();
    const double d = QFontMetricsF(font, pDevice).horizontalAdvance(text);
    cache.emplace(std::move(key), d);
    return d;
}
