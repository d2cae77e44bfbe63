#pragma once
// Our own scan converter for opaque solid fills without antialiasing: it hands the rows' runs to
// a sink (SpanSink.h), the pixel writer for the frame's pixels (CRasterTarget). The map draws thousands of small polygons per frame; Qt's
// raster engine spends most of each such fill setting it up (mapping the outline, clipping,
// span callbacks). Pixels are sampled at their centres as the engine's aliased fill does: a row
// takes an edge when the edge's top lies above the row's centre line and its bottom on or below
// it, and a pixel is inside when its centre lies on or right of the crossing on its left. Points
// are rounded to 1/64 pixel and edges stepped in 16.16 fixed point, as the engine does, so that
// pixels on edges come out alike.

#include "canvas/RasterTarget.h"
#include "canvas/SpanSink.h"

#include <QPoint>
#include <QPointF>

#include <cstddef>
#include <cstdint>

class QPainter;
class QPainterPath;

class CScanFill
{
public:
    // The target must be valid. The edges are kept in per-thread scratch: one fill at a time
    // per thread (making one empties the scratch).
    explicit CScanFill(const CRasterTarget& target);
    CScanFill(const CScanFill&) = delete;
    CScanFill& operator=(const CScanFill&) = delete;

    // Adds a closed figure given in logical units (the last point joins the first).
    void AddFigure(const QPointF* p, size_t n);
    void AddFigure(const QPoint* p, size_t n);
    // Adds one edge in device pixels.
    void AddEdge(double x0, double y0, double x1, double y1);
    // Hands the runs of what was added to sink, within the target's clip, then forgets it.
    void Fill(Qt::FillRule rule, ISpanSink& sink);
    // Fills what was added with an opaque pixel value, then forgets it.
    void Fill(Qt::FillRule rule, uint32_t nPixel);

private:
    template <class TSink>
    void FillTo(Qt::FillRule rule, TSink& sink);
    template <class P>
    void AddFigureOf(const P* p, size_t n);
    void AddFarEdge(double x0, double y0, double x1, double y1);

    const CRasterTarget& m_target;
};

// Fill a path of straight segments, or a polygon, with a brush straight into the painter's
// image when the painter and brush allow (CRasterTarget, an opaque solid brush). False, with
// nothing drawn, otherwise (and for paths with curves): the caller draws with the painter.
bool ScanFillPath(const QPainter& g, const QPainterPath& path, const QBrush& brush);
bool ScanFillPolygon(const QPainter& g, const QPointF* p, size_t n, Qt::FillRule rule, const QBrush& brush);
bool ScanFillPolygon(const QPainter& g, const QPoint* p, size_t n, Qt::FillRule rule, const QBrush& brush);
// Points with the map's point types, as a path is built from them: the first point and each of
// type 0 start a figure, type 1 continues it, type 3 begins a curve (refused), others are skipped.
bool ScanFillPolyline(const QPainter& g, const QPoint* p, const uint8_t* t, size_t n, Qt::FillRule rule,
                      const QBrush& brush);
