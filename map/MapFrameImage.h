#pragma once
// An off-screen frame of the map: the map image, drawn in slices that the stop test may end,
// and the overlay image with a transparent fill, composed over it.

#include "map/MapViewport.h"

#include <QImage>

class CVectorMap;

class CMapFrameImage
{
public:
    explicit CMapFrameImage(QSize size);

    // A new frame: the map image is cleared and the model's frame invalidated.
    void Begin(CVectorMap& map);
    // One slice of the map frame; true when the frame is complete.
    bool DrawMapSlice(CVectorMap& map, const CMapViewport& viewport);
    // The overlays, drawn again from a transparent image.
    void DrawOverlays(CVectorMap& map, const CMapViewport& viewport);
    QImage Compose() const;

    QImage m_imgMap;
    QImage m_imgOverlay;
    // Nothing is drawn over the map: the overlay image is neither cleared nor composed.
    bool m_bOverlayEmpty = true;
};
