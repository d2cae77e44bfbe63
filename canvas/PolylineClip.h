#pragma once

// Cuts a polyline's figures down to the stretches that may show in a rectangle, so that long,
// mostly hidden lines are not stroked whole.

#include <QPoint>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <vector>

// Points [nFirst, nEnd) of one figure drawn as a subpath of their own; dSkipped is the length
// of the figure before nFirst (the dash phase a dashed pen must start with).
struct CClipRun
{
    size_t nFirst = 0;
    size_t nEnd = 0;
    double dSkipped = 0;
};

// The runs of points p with types t (0 move, 1 line, 3 the first of three curve points, others
// skipped) whose segments may meet rc. A segment is dropped only when both its ends (all four
// points of a curve) lie beyond the same edge of rc, so rc must already be grown by whatever
// the pen draws beyond a line's ends. bCurves tells whether a curve was met (dSkipped then
// counts a curve by its chord and is not a dash phase). Stops where an incomplete curve
// ends the point list, as the path would. Without bMeasure (solid pens need no dash phase) the
// lengths are not worked out and dSkipped stays 0.
void ClipPolylineRuns(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, const QRectF& rc,
                      std::vector<CClipRun>& out, bool& bCurves, bool bMeasure = true);
