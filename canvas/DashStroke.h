#pragma once

// The dashes of a wide dashed line with flat caps and round joins (the map's white border
// patterns) as outlines to fill, without Qt's dash stroker and its path machinery. The dashes
// are laid along the line as Qt's dash stroker lays them: lengths are the pattern times the pen
// width, the offset (in widths) is where in the pattern the line starts, a dash that reaches a
// corner goes on round it. Each dash's outline is traced as Qt's stroker traces it, joins and
// their quirks included, so that one winding fill of them covers the same pixels but for a few
// on the rims of join arcs.

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <functional>
#include <vector>

class QPainter;
class QPen;
struct CClipRun;

// The dash lengths, in logical units, of a pattern given in widths: its first 32 entries,
// negative ones as 0. Empty for an odd count (QPen pads one) or when they add up to nothing.
std::vector<double> DashLengths(const QList<qreal>& pattern, double dWidth);

// Calls figure(q, n) with the outline of each dash of the polyline p (one figure, logical units;
// repeated points are skipped), all traced the same way round, for one winding fill. dOffset is
// in widths; dPixelsPerUnit sets how finely join arcs are cut (within a twentieth of a pixel).
// Dashes whose stretch lies outside rcShown (logical units, grown by the width by the caller)
// are left out where it is not empty. As Qt's dash stroker does, a segment that would hold
// more than 10000 repetitions of the pattern is drawn solid.
void ForEachDashOutline(const QPoint* p, size_t n, double dWidth, const std::vector<double>& dashes, double dOffset,
                        double dPixelsPerUnit, const QRectF& rcShown,
                        const std::function<void(const QPointF*, size_t)>& figure);

// Strokes the runs of points p with types t (lines only) as StrokeClipped strokes a dashed pen
// run by run (each starting with its dash phase), filling the dashes straight into the painter's
// image. Only for an opaque solid dashed pen with flat caps and round joins, wider than a pixel,
// under a transform that scales both axes alike, where CRasterTarget allows; false, with nothing
// drawn, otherwise.
bool StrokeDashedRuns(QPainter& g, const std::vector<QPoint>& p, const std::vector<uint8_t>& t,
                      const std::vector<CClipRun>& runs, const QPen& pen);
