#pragma once
// drawEllipse with the painter's pen and brush, written straight into the painter's image where
// its state allows (CRasterTarget, a brush that is none or opaque solid, a pen that is none or
// one opaque device pixel). The raster engine fills and strokes an ellipse as a path of four
// Bezier curves; setting that path up costs far more than the few pixels of a map marker. The
// curves are flattened here as the engine flattens them (for the fill in logical units to a
// quarter of a device pixel, for the pen by its own subdivision in device pixels), and the
// pieces go through our scan fill and one-pixel stroker, which choose the engine's pixels.

#include <QRectF>

class QPainter;

// False, with nothing drawn, where the painter must draw the ellipse itself.
bool DrawEllipseDirect(QPainter& g, const QRectF& rc);
