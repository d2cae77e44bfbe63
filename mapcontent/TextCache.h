#pragma once

// Names of map objects are measured and drawn again every frame. Each is laid out (shaped) once
// per font and device resolution and kept, a bounded number of them, so a frame neither
// measures nor shapes it again; where the painter allows, it is drawn from a kept sprite
// (mapcontent/TextSprites.h).

#include <QPointF>
#include <QStaticText>
#include <QString>

class QPainter;

struct CCachedText
{
    QStaticText text;
    double dAdvance = 0;  // as QFontMetricsF::horizontalAdvance measures it
    double dAscent = 0;
    double dDescent = 0;
};

// The text in the painter's font on its device.
const CCachedText& CachedText(QPainter& g, const QString& text);

// Draws text in the painter's font with the left end of its baseline at pt, as
// QPainter::drawText(pt, text) draws it.
void DrawCachedText(QPainter& g, QPointF pt, const QString& text);

// Draws the kept text t (of the painter's font) with the left end of its baseline at the device
// point at, as drawText draws it under a transform that only moves. The painter's transform may
// be any: it is the same afterwards.
void DrawUprightCachedText(QPainter& g, QPointF at, const QString& text, const CCachedText& t);
