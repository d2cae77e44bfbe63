#pragma once
// What every tracking overlay shares: its overlay kind, the map model it belongs to, and the
// sizes that keep its marks about the same size on screen at every scale.

#include "map/MapOverlayObjects.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPen>

class QPainter;

#include "core/Colors.h"

class CVectorMap;

enum GpsVisKind : int32_t
{
    GPSVIS_NONE = 0,
    GPSVIS_ROVER = 1,
    GPSVIS_CONTROL = 3,
    GPSVIS_PHONE = 4,
    GPSVIS_ROUTE = 5,
};

// The part of every overlay that is not the map model's: kind and owning model.
struct CGpsOverlayBase
{
    int32_t m_nOverlayKind = GPSVIS_NONE;
    // The model that owns the object (set by the overlays that create it); routes resolve
    // their control points through it.
    CVectorMap* m_pOwnerMap = nullptr;
};

namespace GpsOverlay {

// trunc(1000 / (100 s + sqrt s)) in single precision: pins, balls and stop signs.
int PinSize(float s);
// trunc(nBase / (100 s + sqrt s)).
int ScaledSize(float nBase, float s);
// A COLORREF (red in the low byte) with an alpha.
inline QColor Argb(COLORREF cr, int nAlpha)
{
    return QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr), nAlpha);
}
// The map's current label font (a default one when the map has none) and its em size in
// pixels.
QFont LabelFont(const CVectorMap* pMap);
float LabelEmPixels(const QFont& font);
// The label font's em size in map units (f).
float FontSizeMap(const CVectorMap* pMap);
// The view rectangle's point test (right and top edges excluded).
bool ViewHolds(const CMapRect& rc, int32_t x, int32_t y);

// Strokes in device pixels with the pen's width scaled: Qt strokes curves in the painter's
// own units, and map units seen at small scales make it cut curves into thousands of pieces.
void StrokePath(QPainter& g, const QPainterPath& path, const QPen& pen);
void StrokeLine(QPainter& g, QPointF a, QPointF b, const QPen& pen);
void StrokeEllipse(QPainter& g, const QRectF& rc, const QPen& pen);

}  // namespace GpsOverlay
