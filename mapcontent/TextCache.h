#pragma once

// Names of map objects are measured again every frame to align them. Each advance is measured
// (shaped) once per font and device resolution and kept, a bounded number of them.

#include <QString>

class QPainter;

// The advance of text in the painter's font on its device, as QFontMetricsF measures it.
double CachedTextAdvance(QPainter& g, const QString& text);
