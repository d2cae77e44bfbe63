#pragma once
// The view's projection of the map: the map point at the view's bottom-left corner, the scale
// in pixels per map unit and the size of the view in pixels. Map y grows northwards, pixel y
// downwards. The view owns it and hands it to every layer's draw call.

#include "map/VisObject.h"

#include <QPointF>
#include <QSize>
#include <QTransform>

class CMapViewport
{
public:
    CMapViewport() = default;
    CMapViewport(QSize size, QPoint ptOrigin, float fScale, QPointF ptSubUnit = {})
        : m_size(size), m_ptOrigin(ptOrigin), m_fScale(fScale), m_ptSubUnit(ptSubUnit)
    {
    }

    // The map rectangle the view shows (whole map units, rounded outwards).
    CMapRect GetViewRect() const;
    // Map units to pixels, y upwards.
    QTransform GetTransform() const;
    QPointF MapToClient(QPointF ptMap) const;
    QPoint ClientToMap(QPointF ptClient) const;
    // A viewport of this size showing rc's centre at the scale that fits rc into it.
    static CMapViewport Fit(QSize size, const CMapRect& rc);
    // A viewport of this size at this scale centred on a map point.
    static CMapViewport CentredAt(QSize size, QPoint ptCentre, float fScale);
    // How far the picture of this view lies from other's in whole device pixels (a point drawn
    // at p in other is at p + offset here); false when the two differ otherwise (size, scale)
    // or by a fraction of a pixel.
    bool WholePixelOffset(const CMapViewport& other, QPoint& ptOffset) const;

    QSize m_size;
    QPoint m_ptOrigin;
    float m_fScale = 1;
    // The part of the origin below one map unit (0 <= x, y < 1): a pan by whole pixels at a
    // scale whose pixel is no whole number of units keeps the picture on the pixel grid.
    QPointF m_ptSubUnit;
};
