#pragma once
// The geofences of the account: control points (circles around a position) and control areas
// (polygons). Each keeps its geometry in degrees and in map coordinates and answers whether a
// position lies inside it in either system; visits, zone alarms, route following, the reports
// and the automation objects use these tests.

#include "core/Colors.h"
#include "core/F2DPointF.h"
#include "core/MapRect.h"
#include "history/ControlZone.h"
#include "history/GpsNode.h"

#include <QPoint>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class IControlOverlays;
class IControlVisObject;

class CGpsAbstractControl : public CGpsNode, public IControlZone
{
public:
    CGpsAbstractControl() = default;
    // Copies every stored field; the map object and the change flags are not copied.
    CGpsAbstractControl(const CGpsAbstractControl& other);
    CGpsAbstractControl& operator=(const CGpsAbstractControl&) = delete;

    // The name, or the id when the name is empty.
    QString GetName() const override;
    // Also shows or hides the map object and has it drawn again.
    void SetCheck(int nCheck) override;
    // The item's picture under the control's colour.
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int) const override { return nullptr; }
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    // Same id: control ids are unique over all sets, points and areas alike.
    bool IsSame(const CGpsNode* pOther) const override;

    // Resets what a reader fills: id and colour (and the kind's own fields).
    virtual void Clear();
    // Replaces the map object by a new one listed in the map model; returns it. Without a map
    // model nothing changes. pDb is not used.
    virtual IControlVisObject* CreateVisObject(IControlOverlays* pMap, IGpsNodeDb* pDb) = 0;
    virtual bool ContainsGeo(const CF2DPointF& pt) const = 0;  // x = longitude
    bool ContainsMap(const QPoint& pt) const override = 0;
    int32_t GetControlId() const override { return m_nID; }
    virtual CF2DPointF GetCentre() const = 0;

    IControlVisObject* GetVisObject() const { return m_pVisObject; }
    // Forgets the map object without touching it (the map model removed it).
    void DetachVisObject() { m_pVisObject = nullptr; }

    int32_t m_nID = 0;
    QString m_strName;
    COLORREF m_crColor = 0;
    int32_t m_nImage = 0;     // picture in the tree's image list; the next one is drawn over the colour
    int32_t m_nShowName = 0;  // the map shows the name

protected:
    IControlVisObject* ReplaceVisObject(IControlOverlays* pMap, std::unique_ptr<IControlVisObject> pNew);

    IControlVisObject* m_pVisObject = nullptr;  // owned by the map model
};

class CGpsCtrlPt : public CGpsAbstractControl
{
public:
    static constexpr uint32_t c_dwSchema = 6;

    CGpsCtrlPt();

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
    void Clear() override;
    IControlVisObject* CreateVisObject(IControlOverlays* pMap, IGpsNodeDb* pDb) override;
    // Within the radius in metres of the centre (plane distance in the position's UTM zone).
    bool ContainsGeo(const CF2DPointF& pt) const override;
    // Within the map radius of the map centre.
    bool ContainsMap(const QPoint& pt) const override;
    CF2DPointF GetCentre() const override { return m_ptCentre; }

    int32_t m_nAutoName = 1;
    uint32_t m_dwReserved = 0;  // stored and copied only
    CF2DPointF m_ptCentre;      // degrees
    QPoint m_ptMap;
    float m_fRadius = 500.0f;   // metres
    int32_t m_nMapRadius = 1000;
};

class CGpsCtrlArea : public CGpsAbstractControl
{
public:
    static constexpr uint32_t c_dwSchema = 6;

    CGpsCtrlArea();

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
    void Clear() override;
    IControlVisObject* CreateVisObject(IControlOverlays* pMap, IGpsNodeDb* pDb) override;
    // Crossing count over the polygon; fewer than 3 vertices contain nothing.
    bool ContainsGeo(const CF2DPointF& pt) const override;
    bool ContainsMap(const QPoint& pt) const override;
    // The mean of the vertices; (0, 0) for an area without vertices.
    CF2DPointF GetCentre() const override;
    // An area without vertices has no place (its centre means nothing).
    bool IsValid() const { return !m_aVertices.empty(); }

    CF2DRectF m_rcBounds;                 // smallest longitude, latitude, width, height
    std::vector<CF2DPointF> m_aVertices;  // degrees, in drawing order
    CMapRect m_rcMapBounds;
    std::vector<QPoint> m_aMapVertices;   // vertex i corresponds to geographic vertex i
};
