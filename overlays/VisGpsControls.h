#pragma once
// The map objects of the tracking database's control points (a circle around a point),
// control areas (a polygon) and routes (a polyline with its control points). They read
// geometry, colour, name and flags from their node on every use.

#include "overlays/MapObjectMenu.h"
#include "overlays/GpsOverlayBase.h"
#include "trackdb/ControlOverlays.h"

#include <QPoint>
#include <QString>

#include <vector>

class CGpsAbstractControl;
class CGpsCtrlPt;
class CGpsCtrlArea;
class CGpsRoute;

class CVisGpsAbstractControl : public CVisGpsObject, public CGpsOverlayBase, public IControlVisObject
{
public:
    // IControlVisObject
    void SetNode(CGpsNode* pNode) override;
    void SetShown(int32_t nShown) override { m_bVisible = nShown; }
    void ClearDrawn() override { m_bDrawn = 0; }

    void Offset(const QPoint&) override {}
    int DistanceTo(const QPoint&, int) const override;
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }
    int Pack(bool, uint8_t*) override { return 0; }
    void Serialize(CQelArchive&) override {}
    // Visible when its bounds meet the view (an area around the whole view included).
    void UpdateVisibility(const CMapRect& rcView) override;
    virtual QPoint GetCentre() const = 0;
    // The hit test of the tooltip: the point is on the object.
    virtual bool HitsPoint(const QPoint& pt, const CVectorMap* pMap) const = 0;
    // On a hit the content gets the node's id and a clone of this object.
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    // The right button: the control's item selected, then the "CtrlPt" popup.
    bool OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent* pContent, int nIndex) override;
    // The popup and the window that takes its commands (the tree panel sets it).
    static CMapObjectMenuRef s_menuRef;

    CGpsAbstractControl* GetNode() const { return m_pNode; }
    void CopyFrom(const CVisGpsAbstractControl& other);

    int32_t m_bSelected = 0;
    CGpsAbstractControl* m_pNode = nullptr;

protected:
    CVisGpsAbstractControl();
    CVisGpsAbstractControl(const CVisGpsAbstractControl&) = default;
};

class CVisGpsCtrlPt : public CVisGpsAbstractControl
{
public:
    CVisGpsCtrlPt();
    std::unique_ptr<CVisObject> Clone() const override;
    // Pass 0: the radius circle of a selected point; pass 1: pin and name.
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& g, CVectorMap* pMap, int16_t nPass) override { return Draw(g, pMap, nPass); }
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    QPoint GetCentre() const override { return m_ptMap; }
    // Within one label-font size of the point (not the radius).
    bool HitsPoint(const QPoint& pt, const CVectorMap* pMap) const override;
    QString GetTipText(CMapTipContent* pContent, int) override;
    QPoint GetTipAnchor(QPoint, CMapTipContent*, int) override { return m_ptMap; }
    CMapRect GetTipRect(QPainter*, CMapTipContent* pContent, int) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int) override;

    void DrawRadius(QPainter& g) const;
    // A pin on the square (w x h) of size a; bSelected: the dark outline.
    void DrawPin(QPainter& g, int w, int h, int a, bool bSelected) const;
    void DrawLabel(QPainter& g, const CVectorMap* pMap, int w, int h) const;
    // The enlarged pin of the tooltip's selection.
    void DrawSelectionPin(QPainter& g, const CVectorMap* pMap) const;
    CGpsCtrlPt* GetPointNode() const;

    QPoint m_ptMap;
};

class CVisGpsCtrlArea : public CVisGpsAbstractControl
{
public:
    CVisGpsCtrlArea();
    std::unique_ptr<CVisObject> Clone() const override;
    // Pass 0: the polygon, hatched inside its border or filled when selected; pass 1: name.
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& g, CVectorMap* pMap, int16_t nPass) override { return Draw(g, pMap, nPass); }
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    QPoint GetCentre() const override;
    bool HitsPoint(const QPoint& pt, const CVectorMap* pMap) const override;
    QString GetTipText(CMapTipContent* pContent, int) override;
    CMapRect GetTipRect(QPainter*, CMapTipContent* pContent, int) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int) override;

    void DrawPolygon(QPainter& g, const CVectorMap* pMap) const;
    void DrawLabel(QPainter& g, const CVectorMap* pMap) const;
    // The coloured border of the tooltip's selection.
    void DrawSelectionBorder(QPainter& g, const CVectorMap* pMap) const;
    CGpsCtrlArea* GetAreaNode() const;
};

class CVisGpsRoute : public CVisGpsObject, public CGpsOverlayBase, public IRouteVisObject
{
public:
    CVisGpsRoute();
    std::unique_ptr<CVisObject> Clone() const override;

    // IRouteVisObject
    void SetNode(CGpsNode* pNode) override;
    void SetShown(int32_t nShown) override { m_bVisible = nShown; }
    void ClearDrawn() override { m_bDrawn = 0; }
    // Keeps the id of the point's node: the map object is looked up again at every use, as
    // editing a control replaces its object.
    void AddCtrlPtObject(IControlVisObject* pCtrlPt) override;

    // Pass 0: the polyline; pass 1: its control points, checked in the tree or not.
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& g, CVectorMap* pMap, int16_t nPass) override { return Draw(g, pMap, nPass); }
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    int DistanceTo(const QPoint&, int) const override;
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }
    int Pack(bool, uint8_t*) override { return 0; }
    void Serialize(CQelArchive&) override {}
    void UpdateVisibility(const CMapRect& rcView) override;
    QString GetTipText(CMapTipContent* pContent, int) override;
    CMapRect GetTipRect(QPainter*, CMapTipContent* pContent, int) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int) override;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    // Inside one of its control points (the polyline is not sensitive).
    bool HitsPoint(const QPoint& pt, const CVectorMap* pMap) const;

    // The current map objects of the route's control points, in route order; ids without one
    // are left out. pMap null: the owning model.
    std::vector<CVisGpsCtrlPt*> GetCtrlPtObjects(const CVectorMap* pMap = nullptr) const;
    void CopyFrom(const CVisGpsRoute& other);

    CGpsRoute* m_pNode = nullptr;
    std::vector<int32_t> m_aCtrlPtIds;

private:
    CVisGpsRoute(const CVisGpsRoute&) = default;
};
