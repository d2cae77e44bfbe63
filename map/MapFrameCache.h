#pragma once
// The frames of the map view, kept for the next one. The base image holds the map content
// alone; the map image is the base with the labels, controls and callouts drawn over it for
// the view; the overlay image holds the vehicles and is composed over the map image. So a pan
// by whole pixels moves the base and draws only the strips it uncovered, the labels are laid
// out for the new view and drawn over it, and vehicles that moved are drawn again over the
// same map image. Every step that draws content is resumable where the stop test stops it.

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
    bool CanPan() const { return m_bBaseDone && !m_bBaseFast; }
    bool IsBaseFast() const { return m_bBaseFast; }
    const CMapViewport& GetViewport() const { return m_viewport; }
    QSize GetSize() const { return m_imgBase.size(); }
    // The strips the last pan queued, in device pixels.
    const std::vector<QRect>& GetStrips() const { return m_strips; }

    // The map model's fast form is what the base holds (set by the frame's owner).
    bool m_bFast = false;

private:
    void ShiftBase(QPoint ptOffset);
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
    // The strips of a pan still to draw, and the one under way (-1: the whole base).
    std::vector<QRect> m_strips;
    int m_nStrip = -1;
};

// The picture of a frame drawn for viewport vpFrame, moved and scaled to viewport vpNew (what
// a zoom shows until its own frame is drawn); the rest is the background.
QImage ScaleFrameImage(const QImage& frame, const CMapViewport& vpFrame, const CMapViewport& vpNew, QRgb clrBackground);
