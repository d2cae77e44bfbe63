#pragma once

// Names of map objects are measured and drawn again every frame. Each is laid out (shaped) once
// per font and device resolution and kept, a bounded number of them, so a frame neither
// measures nor shapes it again; where the painter allows, it is drawn from a kept sprite
// (canvas/TextSprites.h).

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QStaticText>
#include <QString>

class CRasterTarget;
class QFont;
class QPaintDevice;
class QPainter;
class QTransform;

struct CCachedText
{
    QStaticText text;
    double dAdvance = 0;  // as QFontMetricsF::horizontalAdvance measures it
    double dAscent = 0;
    double dDescent = 0;
    // Its glyphs laid out upright about the left end of the baseline; none where the text draws
    // more than its glyphs (underlined, struck out) or may run right to left.
    QList<QGlyphRun> glyphs;
};

// The text in the painter's font on its device.
const CCachedText& CachedText(QPainter& g, const QString& text);

// The text in font on the device, laid out (once) for the transform given.
const CCachedText& CachedText(const QFont& font, const QPaintDevice* pDevice, const QTransform& layout,
                              const QString& text);

// Draws text in the painter's font with the left end of its baseline at pt, as
// QPainter::drawText(pt, text) draws it.
void DrawCachedText(QPainter& g, QPointF pt, const QString& text);

// The same for the kept text t (as CachedText(font, g.device(), ...) gives it) in font and a
// solid pen of colour under the transform m, in place of the painter's own (which are left as
// they are); pTarget: the painter's pixels, taken under its own transform (see
// canvas/RasterTarget.h).
void DrawCachedText(QPainter& g, const QFont& font, QColor colour, const QTransform& m, QPointF pt,
                    const QString& text, const CCachedText& t, const CRasterTarget* pTarget);

// Draws the kept text t (of the painter's font) with the left end of its baseline at the device
// point at, as drawText draws it under a transform that only moves. The painter's transform may
// be any: it is the same afterwards. Where the painter allows, the text is written straight into
// its pixels.
void DrawUprightCachedText(QPainter& g, QPointF at, const QString& text, const CCachedText& t);
