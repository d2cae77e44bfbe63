#pragma once
// The frames of the map view, kept for the next one. The base image holds the map content
// alone; the map image is the base with the labels, controls and callouts drawn over it for
// the view; the overlay image holds the vehicles and is composed over the map image. So a pan
// by whole pixels moves the base and draws only the strips it uncovered, the labels are laid
// out for the new view and drawn over it, and vehicles that moved are drawn again over the
// same map image. A drag step moves the map image itself, labels and all, and draws only its
// strips. Every step that draws content is resumable where the stop test stops it.

#include "map/MapViewport.h"

#include <QImage>
#include <QRect>

#include <vector>

class CVectorMap;

class CMapFrameCache
{
public:
    CMapFrameCache(QSize size, QRgb clrBackground);

    // A frame drawn whole: the base is cleared and the map model's frame invalidated.
    void BeginFull(CVectorMap& map, const CMapViewport& viewport);
    // A frame of the same size and scale whose picture lies ptOffset pixels from the base's
    // (a point at p in the base is at p + ptOffset now): the base is moved by it and the
    // strips it uncovered are queued. False when the base cannot serve (none, drawn in the
    // fast form, another size or scale, or moved out of the view).
    bool BeginPan(CVectorMap& map, const CMapViewport& viewport, QPoint ptOffset);
    // A frame of a drag step: the last map image, labels, controls and callouts included, is
    // moved by ptOffset into the next, and the strips it uncovered are queued to be drawn into
    // that image (the content, then the controls and callouts; labels wait for a frame laid out
    // for the view). The base stays as it was, no longer the view's: the next frame that is not
    // moved is drawn whole. False when the map image cannot serve (as BeginPan).
    bool BeginMove(CVectorMap& map, const CMapViewport& viewport, QPoint ptOffset);
    // One slice of the base (the whole of it, or the queued strips one after another, each
    // under a clip of its own); true when it is complete.
    bool DrawBaseSlice(CVectorMap& map);
    // The map image: the base with the labels, controls and callouts drawn over it.
    void DrawMap(CVectorMap& map);
    // The overlays, drawn again from a transparent image.
    void DrawOverlays(CVectorMap& map);
    // The map image, with the overlays over it when bOverlays.
    QImage Compose(bool bOverlays);

    // The base is complete, in the full form, and can be moved by a pan.
    bool CanPan() const { return m_bBaseDone && !m_bBaseFast && !m_bBaseStale; }
    // The last map image is complete, in the full form, and can be moved by a drag step.
    bool CanMove() const { return m_bMapDone && !m_bBaseFast; }
    // The frame under way, or the last one, was moved (its labels are the last layout's).
    bool IsMoved() const { return m_bMoving || m_bMapMoved; }
    bool IsBaseFast() const { return m_bBaseFast; }
    const CMapViewport& GetViewport() const { return m_viewport; }
    QSize GetSize() const { return m_imgBase.size(); }
    // The strips the last pan queued, in device pixels.
    const std::vector<QRect>& GetStrips() const { return m_strips; }

    // The map model's fast form is what the base holds (set by the frame's owner).
    bool m_bFast = false;

private:
    // Moves the pixels of an image by ptOffset in place (what moves out is lost; what is
    // uncovered keeps stale pixels).
    static void ShiftImage(QImage& img, QPoint ptOffset);
    // The strips a move by ptOffset uncovers, into m_strips.
    void QueueStrips(QPoint ptOffset);
    bool CanMoveBy(const CMapViewport& viewport, QPoint ptOffset) const;
    // The image the strips are drawn into.
    QImage& StripTarget() { return m_bMoving ? m_imgMap[m_nMap] : m_imgBase; }
    // The map rectangle under a device rectangle widened by nMargin pixels.
    CMapRect MapRectOf(const QRect& rc, int nMargin) const;

    QRgb m_clrBackground;
    CMapViewport m_viewport;
    QImage m_imgBase;
    // Two map images in turn: the one handed out last stays untouched while the next is made.
    QImage m_imgMap[2];
    int m_nMap = 0;
    QImage m_imgOverlay;
    bool m_bOverlayEmpty = true;
    bool m_bBaseDone = false;
    bool m_bBaseFast = false;
    // The base was left behind by moved frames.
    bool m_bBaseStale = false;
    // The current map image is complete; it was moved rather than drawn over the base.
    bool m_bMapDone = false;
    bool m_bMapMoved = false;
    // The frame under way moves the map image (its strips go there).
    bool m_bMoving = false;
    // The current map image was moved from the other by m_ptLastMove, with m_lastStrips drawn
    // into it: the other is then moved in place by both steps and given those strips, instead of
    // the current one being copied whole.
    bool m_bChained = false;
    QPoint m_ptLastMove;
    std::vector<QRect> m_lastStrips;
    // The strips of a pan still to draw, and the one under way (-1: the whole base).
    std::vector<QRect> m_strips;
    int m_nStrip = -1;
};

// The picture of a frame drawn for viewport vpFrame, moved and scaled to viewport vpNew (what
// a zoom shows until its own frame is drawn); the rest is the background.
QImage ScaleFrameImage(const QImage& frame, const CMapViewport& vpFrame, const CMapViewport& vpNew, QRgb clrBackground);
