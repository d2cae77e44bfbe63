#pragma once
// The frames of the map view, kept for the next one. The base image holds the map content
// alone; the map image is the base with the labels, controls and callouts drawn over it for
// the view; the overlay image holds the vehicles and is composed over the map image. So a pan
// by whole pixels moves the base and draws only the strips it uncovered, the labels are laid
// out for the new view and drawn over it, and vehicles that moved are drawn again over the
// same map image. A drag step moves the map image itself, labels and all, and draws only its
// strips; when nothing but the view shows that image, it is moved (and the next frame drawn)
// in place, without a copy.
// Every step that draws content is resumable where the stop test stops it.

#include "map/MapViewport.h"
#include "map/MovableImage.h"

#include <QImage>
#include <QRect>

#include <utility>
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
    // moved by ptOffset, and the strips it uncovered are queued to be drawn into it (the
    // content, then the controls and callouts; labels wait for a frame laid out for the view).
    // The image moves in place when nothing but imgShown holds it; imgShown, the caller's shown
    // picture, is then let go of (null) until the caller takes the map image again (Compose, or
    // GetMapImage for a step the stop test stopped). Otherwise the move goes into the other
    // image and the last one stays as it was. The base stays as it was, no longer the view's:
    // the next frame that is not moved is drawn whole. False when the map image cannot serve
    // (as BeginPan).
    bool BeginMove(CVectorMap& map, const CMapViewport& viewport, QPoint ptOffset, QImage& imgShown);
    // Before a further slice of a moved frame: a shown picture that is the map image under way
    // is let go of, so that the strips are drawn into it in place.
    void LetGoOfShown(QImage& imgShown);
    // One slice of the base (the whole of it, or the queued strips one after another, each
    // under a clip of its own); true when it is complete.
    bool DrawBaseSlice(CVectorMap& map);
    // The map image: the base with the labels, controls and callouts drawn over it. imgShown is
    // the caller's shown picture, let go of (as by BeginMove) when the last map image is drawn
    // over in place.
    void DrawMap(CVectorMap& map, QImage& imgShown);
    void DrawMap(CVectorMap& map)
    {
        QImage none;
        DrawMap(map, none);
    }
    // The overlays, drawn again from a transparent image.
    void DrawOverlays(CVectorMap& map);
    // The map image, with the overlays over it when bOverlays.
    QImage Compose(bool bOverlays);
    // The map image as it stands (of a moved frame under way: the strips not yet drawn show the
    // background).
    const QImage& GetMapImage() const { return m_map[m_nMap].Image(); }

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
    // Fills the queued strips of an image with the background.
    void ClearStrips(QImage& img) const;
    // The strips a move by ptOffset uncovers, into m_strips.
    void QueueStrips(QPoint ptOffset);
    bool CanMoveBy(const CMapViewport& viewport, QPoint ptOffset) const;
    // The image the strips are drawn into.
    QImage& StripTarget() { return m_bMoving ? m_map[m_nMap].Image() : m_imgBase; }
    // The map rectangle under a device rectangle widened by nMargin pixels.
    CMapRect MapRectOf(const QRect& rc, int nMargin) const;

    QRgb m_clrBackground;
    CMapViewport m_viewport;
    QImage m_imgBase;
    // Two map images in turn: the one handed out last stays untouched while the next is made,
    // unless nothing but the caller's shown picture holds it: then a drag step moves it and a
    // frame is drawn over it in place (its memory is the one last written and shown).
    CMovableImage m_map[2];
    int m_nMap = 0;
    QImage m_imgOverlay;
    bool m_bOverlayEmpty = true;
    // The runs of rows [first, end) of the overlay image that hold drawn pixels; the rest is
    // transparent.
    std::vector<std::pair<int, int>> m_overlayRows;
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
    // into it: when the current one is held elsewhere, the other is moved by both steps and given
    // those strips, instead of the current one being copied whole.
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
