#pragma once
// The callout of a place found by the search pane: the found map objects highlighted and a
// balloon with their texts pointing at them, with a close box. It stays on the map until its
// close box is clicked or the next found place replaces it.

#include "map/MapOverlayObjects.h"
#include "mapcontent/MapTipContent.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class CVisObjPointer : public CVisCalloutBase
{
public:
    CVisObjPointer();
    CVisObjPointer(const CVisObjPointer& other);

    std::unique_ptr<CVisObject> Clone() const override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    bool IntersectsRect(const CMapRect&) const override { return true; }
    void Offset(const QPoint&) override {}
    // The bounding box of the balloon outline, relative to the callout's box.
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    int DistanceTo(const QPoint&, int) const override;
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }

    // Lays the content out for the view: texts, the objects' screen rectangle, the balloon.
    void UpdateLayout(const CMapViewport& viewport) override;
    // Lights the close box up or down as the cursor enters or leaves it, repainting only the
    // box; true when the point (view pixels) lies on the balloon's body.
    bool TrackMouse(const QPoint& ptClient) override;
    // True when the point (view pixels) lies on the close box.
    bool IsOnClose(const QPoint& ptClient) const override;

    // The view the close box repaints itself on (may be null: no repaint).
    QPointer<QWidget> m_pView;
    std::unique_ptr<CMapTipContent> m_pContent;
    // Layout results, view pixels: the box around objects, pointer and balloon with shadow.
    QRect m_rcBox;
    QRect m_rcObjectsScreen;
    QRect m_rcText;
    QTransform m_matMap;
    QFont m_font;
};
