#pragma once

// The outline of a wide solid line with round joins and caps, built without the general
// stroker (which spends most of a map frame working out the arcs of round joins): a rectangle
// for each segment and a disc at each point. All are wound the same way, so a winding fill of
// the path covers their union once, which is the area the stroker's outline covers.

#include <QPainterPath>
#include <QPoint>

#include <cstddef>
#include <functional>

// Adds the outline of the polyline p[0..n) stroked with half width dRadius (the units of p) to
// path. dPixelsPerUnit sets how finely the discs are cut (their sides stay within a twentieth
// of a pixel of the circle). The path's fill rule must be Qt::WindingFill. Adds nothing and
// answers false when the polyline has no segment of non-zero length (what the stroker makes
// of a lone point is left to it).
bool AddRoundStrokeOutline(QPainterPath& path, const QPoint* p, size_t n, double dRadius, double dPixelsPerUnit);

// The same outline as separate pieces, each wound as in the path: discs (convex, the flag set)
// and bands (a band's inner side may loop over itself where it bends; fill it with
// Qt::WindingFill). Filled one by one without antialiasing, pieces of an opaque brush cover
// the same pixels as the whole outline.
bool ForEachRoundStrokePiece(const QPoint* p, size_t n, double dRadius, double dPixelsPerUnit,
                             const std::function<void(const QPointF*, size_t, bool)>& piece);
