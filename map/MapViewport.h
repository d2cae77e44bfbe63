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
    CMapViewport(QSize size, QPoint ptOrigin, float fScale) : m_size(size), m_ptOrigin(ptOrigin), m_fScale(fScale) {}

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

    QSize m_size;
    QPoint m_ptOrigin;
    float m_fScale = 1;
};
