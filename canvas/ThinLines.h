#pragma once

// One-pixel lines written straight into a 32-bit pixel buffer. They choose the pixels Qt's raster
// engine chooses for a non-antialiased one-pixel pen (its cosmetic stroker): lines are cut to the
// device grown by a pixel or two, stepped in 26.6 fixed point along their major axis, each pixel
// whose centre lies in [start, end) of that axis; a square-capped open figure reaches half a pixel
// further at both ends; consecutive segments neither repeat the pixel they share nor leave a gap
// where the direction changes. What Qt's stroker keeps from one segment and figure to the next
// within one stroke is kept here the same way, so a stroker object stands for one stroke call.
// The stepper hands the pixels it chooses to a sink (SpanSink.h), run by run.

#include "canvas/PolylineClip.h"
#include "canvas/SpanSink.h"

#include <QPoint>
#include <QPointF>
#include <QRect>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;
class QPen;

struct CThinLineCanvas
{
    // The device: lines are cut to it grown by a pixel on the left and top and two on the right
    // and bottom, before they are stepped (where a line is cut decides the pixels it gets).
    QRect rcDevice;
    // The pixels that may be handed to the sink.
    QRect rcClip;
};

class CRasterTarget;
// The canvas of a valid raster target on the painter's device.
CThinLineCanvas ThinLineCanvasOf(const CRasterTarget& target);

class CThinLineStroker
{
public:
    // The pixels go to sink, which must outlive the stroker; bCaps: the pen's caps are not flat.
    CThinLineStroker(const CThinLineCanvas& canvas, ISpanSink& sink, bool bCaps);

    // Devices up to this size in each direction keep the fixed-point stepping inside 32 bits.
    static constexpr int c_nMaxDeviceSize = 16384;
    static bool Fits(const CThinLineCanvas& canvas);

    // One figure of device points, drawn as Qt draws a subpath of lines; bClosed when its first
    // and last points are the same point of the caller's own coordinates (before mapping).
    void DrawFigure(const QPointF* p, size_t n, bool bClosed);
    // A closed figure of a flattened curve: Qt sets up the join of its first segment to the
    // closing one from the last curve's second control point and end point (closeFrom, closeTo),
    // not from the last flattened segment.
    void DrawClosedCurveFigure(const QPointF* p, size_t n, QPointF closeFrom, QPointF closeTo);

private:
    struct CPixel
    {
        int x = 0;
        int y = 0;
        bool operator==(const CPixel&) const = default;
    };
    // The direction of a segment's stepping; a reversal on the same axis flips both bits of the
    // axis' pair.
    enum EDirection : uint8_t
    {
        c_nNoDirection = 0,
        c_nDown = 1,
        c_nUp = 2,
        c_nRight = 4,
        c_nLeft = 8,
    };

    bool Cut(double& x1, double& y1, double& x2, double& y2);
    void Segment(double x1, double y1, double x2, double y2, int nCaps);
    template<bool bXMajor>
    void Step(int a1, int b1, int a2, int b2, int nCaps);
    template<bool bXMajor>
    void Put(int a, int aEnd, int b, int nInc);
    template<bool bXMajor, class TSink>
    void PutTo(TSink& sink, int a, int aEnd, int b, int nInc);
    void TakeLastOfClosed(double x1, double y1, double x2, double y2);

    CThinLineCanvas m_canvas;
    ISpanSink& m_sink;
    CPixelWriter* m_pWriter;
    bool m_bCaps;
    double m_dMinX, m_dMaxX, m_dMinY, m_dMaxY;
    // The last pixel of the previous segment and how it was stepped. A figure starts without
    // one; a segment cut at its end forgets its column only (the row still steers a start cap).
    static constexpr int c_nNoPixel = INT_MIN;
    CPixel m_last{c_nNoPixel, c_nNoPixel};
    uint8_t m_nLastDir = c_nNoDirection;
    bool m_bLastFlat = false;
};

// The pens drawn here: solid, one device pixel wide whatever the transform (width 0, or a
// cosmetic width of 1), of an opaque solid colour; nPixel is the pixel they write.
bool IsThinOpaquePen(const QPen& pen, uint32_t& nPixel);

// Strokes the runs of points p with types t (0 move, 1 line, others skipped; no curves) as
// strokePath would stroke the path of those runs, writing the painter's image directly. False,
// with nothing drawn, where the pen or the painter's state does not allow it (CRasterTarget).
bool StrokeThinRuns(QPainter& g, const std::vector<QPoint>& p, const std::vector<uint8_t>& t,
                    const std::vector<CClipRun>& runs, const QPen& pen);
