#pragma once
// The engine of the vector map view: the mapping between map units and client pixels (an
// origin at the client area's lower-left corner and a scale in pixels per map unit), pans and
// zooms from the mouse, wheel and keys, the tooltip on hover, and the frames. A frame is drawn
// off-screen in slices: each slice runs until the map model's stop test says stop (input of
// the stop range pending, or its time budget spent) and the view calls the next slice from a
// zero-interval timer. A frame keeps its map content as the base of the next: a pan by whole
// pixels moves it and draws only the uncovered strips, with the labels laid out again over it.
// A drag step (the drag snaps the origin to whole pixels) moves the last picture itself,
// labels included, and draws only the strips; when the drag rests (100 ms without a step, or
// the release) the whole frame is drawn with the labels laid out for the view. A zoom shows
// the last frame scaled at once while its own is drawn. Whatever else changes the picture comes through one signal per cause (Changes()),
// which drops what it makes stale. A zoom, and a drag that cannot move the last frame, draw
// the map model's fast form (no labels, overlays or callouts); the full frame follows 100 ms
// after the last input, and after the release of a drag.
//
// The view gets every mouse event, also over the tooltip (which takes none): hovers show,
// keep or hide the tip; a press and release without a drag step is a click, which selects the
// tree item of the vehicle, control point or area under it; a right press over one of them
// selects it too and its release shows that object's menu instead of the map's.

#include "MapChanges.h"

#include "core/F2DPointF.h"
#include "map/MapFrameCache.h"
#include "map/MapViewport.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGeoBuilding;
class CGeoDict;
class CMapTipContent;
class CGeoMapping;
class CGeoObject;
class CMapDb;
class CVectorMap;
class CVisCalloutBase;
class CVisObject;
class QMouseEvent;
class QPaintDevice;
class QPainter;
class QPrinter;
class QWidget;

// What the controller asks of the tooltip window.
class IMapToolTip
{
public:
    virtual ~IMapToolTip() = default;
    virtual void HideTip() = 0;
    virtual bool IsTipVisible() const = 0;
    // The shown tip is about the same objects as the content.
    virtual bool ShowsSame(const CMapTipContent& content) const = 0;
    // Shows a copy of the content a hover's hit test filled, for the cursor at a screen point;
    // false when it cannot be shown (the map window is not the active one).
    virtual bool ShowTip(const CMapTipContent& content, const QPoint& ptScreen, float fScale, const QPoint& ptOrigin) = 0;
    // The shown objects' part of a mouse event (a building's photo click); true when taken.
    virtual bool OnMouseMessage(const QMouseEvent& event) = 0;
};

class CMapController
{
public:
    // The background of the map; also the fill of an empty client area.
    static constexpr uint32_t c_clrBackground = 0xFFDCE6F0;  // RGB(220, 230, 240)
    // The largest scale ShowRect chooses, and the finite limit of every zoom.
    static constexpr float c_fMaxShowScale = 0.07f;
    static constexpr float c_fMaxScale = 64.0f;
    // Time budget of one frame slice, and the rest after the last input before the full frame.
    static constexpr int c_nSliceBudgetMs = 30;
    static constexpr int c_nFastModeRestMs = 100;

    // view: the owning widget, repainted when a frame is ready; it must outlive the controller.
    explicit CMapController(QWidget* pView);
    ~CMapController();
    CMapController(const CMapController&) = delete;
    CMapController& operator=(const CMapController&) = delete;

    // Binds the map; the database, dictionary and georeference may be null and must outlive
    // the controller while bound.
    void Initialize(CMapDb* pMapDb, CVectorMap* pVectorMap, CGeoDict* pDict, const CGeoMapping* pGeo);
    bool IsBound() const { return m_pVectorMap != nullptr; }

    // Conversions (client y grows downwards, map y upwards).
    QPoint MapToClient(int32_t x, int32_t y) const;
    QPoint ClientToMap(int32_t x, int32_t y) const;
    CMapRect GetViewRect() const;
    float GetFitScale() const;
    QPoint ClampOrigin(QPoint pt) const;
    // The same for a view of another size.
    QPoint ClampOrigin(QPoint pt, QSize szView) const;
    // rc, or where showing it would zoom out past the fit scale (the wheel's limit), the view at
    // the fit scale about rc's centre, clamped to the map as the wheel clamps it; the view in
    // view when it is at that limit already and shows rc's centre.
    CMapRect LimitZoomOut(const CMapRect& rc) const;
    float GetScale() const { return m_fScale; }
    QPoint GetOrigin() const { return m_ptOrigin; }
    void SetView(QPoint ptOrigin, float fScale);
    // The projection the frames are drawn with (the origin with its part below a unit).
    CMapViewport GetViewport() const { return Viewport(); }

    CMapRect ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo = {});
    CMapRect CenterAt(int32_t x, int32_t y);
    // Shows an address found by the search pane and marks it with a callout; the view shown,
    // or an empty rectangle when nothing was shown or no map object stands for the address.
    CMapRect ShowGeoObject(const CGeoObject* pObject, const CGeoBuilding* pBuilding);

    // Frames. RenderStep draws one slice; true when the frame is complete (the finished frame
    // is then in GetFrame). NeedsRender: a frame is incomplete or the view changed.
    bool RenderStep();
    bool NeedsRender() const;
    void ApplyView();
    const QImage& GetFrame() const { return m_imgFrame; }
    // The vehicles and other map objects moved: they are drawn again over the finished frame's
    // map (a frame still being drawn takes them at its end). FALSE when there was no frame.
    bool RedrawOverlays();
    // The shown objects changed beyond the vehicles: the frame of the same view is made again
    // (the map content is kept).
    void RedrawFrame();
    // The causes of a new picture of the same view.
    CMapChanges& Changes() { return m_changes; }
    // What is stale of the last frame.
    enum EStale : unsigned
    {
        staleOverlays = 1,  // the vehicles
        staleMap = 2,       // the labels, controls and callouts drawn over the content
        staleBase = 4,      // the map content
        staleAll = 7,
    };
    unsigned GetStale() const { return m_nStale; }
    // Called with every finished full frame, also one whose map objects were drawn again.
    std::function<void(const QImage&)> m_fnFrameDone;
    // A whole frame drawn at once at the client size, in the grey scheme when bGray.
    QImage RenderWholeFrame(bool bGray);
    // The current frame scaled by the ratio of printer and screen resolutions, centred on
    // the page; in grey when bGray.
    bool Print(QPrinter& printer, bool bGray);

    // Input, in client coordinates; ptScreen is the cursor's screen position.
    void OnLButtonDown(QPoint pt, QPoint ptScreen);
    void OnLButtonUp(QPoint pt, QPoint ptScreen = {});
    void OnMouseMove(QPoint pt, QPoint ptScreen, bool bLeftDown);
    void OnMouseWheel(int nDelta, QPoint ptClient, QPoint ptScreen);
    void OnRButtonDown(QPoint pt, QPoint ptScreen = {});
    // True when the map's context menu is to be shown (not over an object with a menu of
    // its own, which showed it).
    bool OnRButtonUp(QPoint pt, QPoint ptScreen = {});
    void OnSize(QSize size);
    void OnTimer(QPoint ptCursorClient);
    // The cursor left the view: no tip, no hover waiting for the frame.
    void OnMouseLeave();
    // Ends a drag whose release will not come (focus lost, a popup took it, the button is up);
    // the full frame follows as after a release.
    void EndDrag();
    bool IsDragging() const { return m_bDragging; }
    // A hover that came while the map was busy (a frame under way, fast mode) is waiting.
    bool IsHoverPending() const { return m_bHoverPending; }

    // The callout of ShowGeoObject, made by the map content: anchored at a map point, with a
    // copy of each found object and its label.
    struct CCalloutItem
    {
        std::unique_ptr<CVisObject> pObject;
        QString strLabel;
        // The dictionary id the entry is about: the searched house (the place without one)
        // for a building, the object's own dictionary id otherwise.
        int32_t nId = 0;
    };
    using MakeCalloutFn = std::function<std::unique_ptr<CVisCalloutBase>(QPoint ptAnchor, std::vector<CCalloutItem> items)>;
    MakeCalloutFn m_fnMakeCallout;
    // Milliseconds of a monotonic clock (tests inject their own).
    std::function<int64_t()> m_clock;

    CMapDb* m_pMapDb = nullptr;
    CVectorMap* m_pVectorMap = nullptr;
    CGeoDict* m_pGeoDict = nullptr;
    const CGeoMapping* m_pGeo = nullptr;
    // The view's tooltip; null: no hover tests.
    IMapToolTip* m_pToolTip = nullptr;
    bool m_bViewChanged = true;
    QPoint m_ptOrigin;
    QSize m_szFullView;
    float m_fScale = 1.0f;
    QPoint m_ptDrag;
    CF2DRectF m_rcGeoView;
    QSize m_szClient;
    bool m_bRightDown = false;
    bool m_bDragging = false;
    int64_t m_dwLastDrag = 0;
    bool m_bInvertWheel = true;
    // Frames begun, of them those that moved the last frame's content, and slices drawn
    // (tests and the benchmark read them).
    int m_nFrames = 0;
    int m_nPanFrames = 0;
    int m_nSlices = 0;

private:
    int64_t Now() const;
    void SetGeoView();
    void Invalidate();
    void MarkStale(unsigned nStale);
    void SetFastMode(bool bFast);
    // The view a pan would reach can move the last frame's content (whole pixels, same scale).
    bool CanPanTo(const CMapViewport& viewport) const;
    CMapViewport Viewport() const;
    void Hover(QPoint pt, QPoint ptScreen);
    // One drag step to a client point; false when the bound dropped it.
    bool DragTo(QPoint pt);
    // The objects under a client point, into content; false when nothing is there.
    bool HitTestAt(QPoint pt, CMapTipContent& content);

    QWidget* m_pView;
    // The drag's anchor: the client point and the origin it is measured from (the press, or the
    // last step after the view moved otherwise), and the origin the last step left.
    QPoint m_ptDragAnchor;
    QPoint m_ptAnchorOrigin;
    QPointF m_ptAnchorSubUnit;
    QPoint m_ptDragOrigin;
    bool m_bDragMoved = false;
    QPoint m_ptPress;
    bool m_bHoverPending = false;
    QPoint m_ptHover, m_ptHoverScreen;
    std::unique_ptr<CMapTipContent> m_pHover;
    // The objects under the last right press, which took it (their menu shows on release).
    std::unique_ptr<CMapTipContent> m_pRightPress;
    // The origin's part below a map unit, which a drag keeps so that it moves by whole pixels.
    QPointF m_ptSubUnit;
    CMapChanges m_changes;
    unsigned m_nStale = staleAll;
    std::unique_ptr<CMapFrameCache> m_pFrame;
    QImage m_imgFrame;
    // The view the shown frame (or its scaled stand-in) was drawn for.
    CMapViewport m_vpFrame;
    bool m_bFrameInProgress = false;
    bool m_bFrameFast = false;
    // A cause (not a view change) made the labels, controls or callouts stale: the next frame
    // draws them over the base rather than moving the last ones.
    bool m_bMapChanged = false;
    // The labels were laid out for the prepared view (a drag step leaves them out).
    bool m_bLabelsLaid = false;
};

// The fill alpha of closed areas at a scale.
uint8_t FillAlphaForScale(float fScale);
