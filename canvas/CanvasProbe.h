#pragma once
// Our pixel writers stand in for Qt's raster engine only while they write the pixels it writes.
// A Qt version that rasterises otherwise must cost speed, never a wrong picture: at start a small
// probe frame (fills, one-pixel, round and dashed lines, markers, upright and turned text, street
// letters) is drawn through the canvas with the direct path and by the painter alone, and the
// direct path is switched off when they differ by more than the bound the whole-frame test holds
// the demo city to.

#include <QImage>

#include <functional>

// The share of a frame's pixels the direct path may draw otherwise than the painter: the rims
// of round joins and caps, whose outline is our own polygon.
inline constexpr double c_dMaxDirectPixelShare = 0.002;

// The probe frame drawn with the direct path on (bDirect) or off; the process-wide switch is
// left as it was. Needs a QGuiApplication for the fonts.
QImage DrawCanvasProbe(bool bDirect);

// Draws the probe both ways (draw(true) direct, draw(false) by the painter) and switches the
// direct path off, with a log line, when they differ past the bound. Returns whether the direct
// path stays on.
bool CheckDirectPixels(const std::function<QImage(bool)>& draw = DrawCanvasProbe);
