#pragma once
// The one way map objects put fills, lines, ellipses and text on the map. A canvas is made per
// layer from the layer's painter; for each call it chooses our own pixel writers, where the
// painter's state lets them write the pixels Qt's raster engine would (RasterTarget.h), or the
// painter itself. The direct path is switched off for the whole process by a setting or an
// environment variable, or at start when a probe frame drawn both ways differs
// (CanvasProbe.h): everything is then drawn by the painter, slower but never otherwise.

#include "canvas/RasterClip.h"

#include <QBrush>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QColor;
class QFont;
class QPainter;
class QPainterPath;
class QPen;
class CCentredLetters;
struct CCachedText;

class CMapCanvas
{
public:
    // A layer makes its canvas once its clip rectangle is set, while the painter's transform is
    // the identity: the clip is recorded then, and calls need not ask the painter for it. Made
    // under another transform, the canvas asks the painter per call. g must outlive the canvas;
    // canvases of one painter end in the reverse order of their making.
    explicit CMapCanvas(QPainter& g);
    ~CMapCanvas();
    CMapCanvas(const CMapCanvas&) = delete;
    CMapCanvas& operator=(const CMapCanvas&) = delete;

    // The innermost canvas made for g on this thread, or null.
    static CMapCanvas* Find(const QPainter& g);

    // The process-wide switch of the direct path (on by default); a canvas takes it when made.
    static void SetDirectEnabled(bool bEnabled);
    // Some direct primitive is on.
    static bool IsDirectEnabled();

    // The direct primitives one by one, for weighing each against the painter (benchmarks); the
    // switch above turns them all on or off.
    enum EDirect : unsigned
    {
        c_nDirectFill = 1,         // scan fill of figures and paths
        c_nDirectThinLines = 2,    // one-pixel lines
        c_nDirectRoundLines = 4,   // wide round-joined lines from our own outline
        c_nDirectDashes = 8,       // wide dashed lines from our own dash outlines
        c_nDirectEllipses = 16,    // markers
        c_nDirectText = 32,        // texts from kept sprites and glyphs
        c_nDirectLetters = 64,     // street letters from kept sprites
        c_nDirectAll = 127,
    };
    static void SetDirectPrimitives(unsigned nMask);
    static unsigned GetDirectPrimitives();

    QPainter& Painter() const { return m_g; }

    // False when no pixel of the device rectangle rc may be written (it lies wholly outside the
    // clip and the device): what would be drawn only there need not even be laid out.
    bool MayTouch(const QRectF& rc) const;
    // The clip leaves out part of the device (the strip of a pan): only then are such tests
    // worth their cost for what a view's cells hold.
    bool HasNarrowClip() const;

    // fillPath(path, brush).
    void FillPath(const QPainterPath& path, const QBrush& brush);
    // drawPath(path) with brush instead of the painter's own and the painter's pen.
    void DrawPath(const QPainterPath& path, const QBrush& brush);
    // Fills the points p with the map's point types t (the first point and each of type 0 start a
    // figure, 1 continues it, 3 starts a curve of three points, others are skipped) as the path
    // of them is filled with rule.
    void FillFigures(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, Qt::FillRule rule,
                     const QBrush& brush);
    // Strokes the figures of p and t as strokePath strokes their path, leaving out the stretches
    // that cannot show; a dashed pen starts each shown stretch with the dash phase of what was
    // left out.
    void StrokePolyline(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, const QPen& pen);
    // drawPath of the figures with the last one closed, in the painter's pen and brush. p and t
    // are the caller's scratch: the closing point may be added to them.
    void FillAndStrokeClosed(std::vector<QPoint>& p, std::vector<uint8_t>& t);
    // drawEllipse(rc) with the painter's pen and brush.
    void Ellipse(const QRectF& rc);

    // Text in the painter's font and pen with the left end of its baseline at pt, as
    // drawText(pt, text) draws it.
    void Text(QPointF pt, const QString& text);
    // The kept text t (CachedText(font, device, m, text)) in font and a solid pen of colour under
    // the transform m instead of the painter's own, which stay as they are.
    void Text(const QFont& font, const QColor& colour, const QTransform& m, QPointF pt, const QString& text,
              const CCachedText& t);
    // The kept text t of the painter's font with the left end of its baseline at the device point
    // at, as drawText draws it under a transform that only moves there.
    void UprightText(QPointF at, const QString& text, const CCachedText& t);
    // The letters ch[i] of the painter's font, each centred on the origin of its transform m[i],
    // as drawText(QRectF(-100, -100, 200, 200), Qt::AlignCenter, ch[i]) draws it under m[i]. The
    // painter's transform is the same afterwards.
    void Letters(const QTransform* m, const QChar* ch, size_t n);

private:
    void StrokeRuns(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, const QPen& pen);

    bool Uses(EDirect e) const { return (m_nDirect & e) != 0; }

    QPainter& m_g;
    const CMapCanvas* m_pOuter;
    unsigned m_nDirect;
    // The clip recorded when the canvas was made under the identity transform.
    std::optional<CRasterClipScope> m_clip;
    // HasNarrowClip, found on first asking: -1 not yet, 0 no, 1 yes.
    mutable int m_nNarrowClip = -1;
};

// Adds the points [nFirst, nEnd) of p with the map's point types t to the path: the first with a
// move, the others by their types (0 move, 1 line, 3 the first of three curve points); other
// types are skipped, and an incomplete curve ends the run.
void AddPointRun(QPainterPath& path, const std::vector<QPoint>& p, const std::vector<uint8_t>& t, size_t nFirst,
                 size_t nEnd);

// The canvas the layer made for a painter, or one made for this drawing call where none was.
class CCanvasOf
{
public:
    explicit CCanvasOf(QPainter& g) : m_p(CMapCanvas::Find(g))
    {
        if (!m_p)
            m_p = &m_own.emplace(g);
    }
    CMapCanvas* operator->() const { return m_p; }
    CMapCanvas& operator*() const { return *m_p; }

private:
    std::optional<CMapCanvas> m_own;
    CMapCanvas* m_p;
};
