#pragma once

// Names of map objects are measured and drawn again every frame. Each is laid out (shaped) once
// per font and device resolution and kept, a bounded number of them, so a frame neither
// measures nor shapes it again.

#include <QPointF>
#include <QStaticText>
#include <QString>

class QPainter;

struct CCachedText
{
    QStaticText text;
    double dAdvance = 0;  // as QFontMetricsF::horizontalAdvance measures it
    double dAscent = 0;
};

// The text in the painter's font on its device.
const CCachedText& CachedText(QPainter& g, const QString& text);

// Draws text in the painter's font with the left end of its baseline at pt, as
// QPainter::drawText(pt, text) draws it.
void DrawCachedText(QPainter& g, QPointF pt, const QString& text);
