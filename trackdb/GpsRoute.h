#pragma once
// A route: a planned polyline with an ordered list of control points along it, and the route
// following that turns a vehicle's history into events (came onto the route, left it, visited
// a control point, left it) for the route report.

#include "core/Colors.h"
#include "core/F2DPoint.h"
#include "core/F2DPointF.h"
#include "core/Time32.h"
#include "history/GpsNode.h"

#include <QPoint>
#include <QString>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class CGpsCondition;
class CGpsCtrlPt;
class CGpsRoverInfo;
class IControlOverlays;
class IGpsControlDb;
class IInetGeocoder;
class IRouteVisObject;
class ISheetWriter;
class QImage;
struct CEpochFullData;

// One event of route following.
class CGpsRouteAction
{
public:
    enum : int32_t {
        RA_NONE = 0,
        RA_ENTER_ROUTE = 1,
        RA_LEAVE_ROUTE = 2,
        RA_ON_ROUTE = 3,  // has a text for the reports, no producer
        RA_ENTER_CTRLPT = 4,
        RA_LEAVE_CTRLPT = 5,
    };

    CGpsRouteAction() = default;
    explicit CGpsRouteAction(int32_t nCode) : m_nCode(nCode) {}

    // The event's text; empty for 0 and unknown codes.
    QString GetActionText() const;

    int32_t m_nCode = RA_NONE;
    CTime32 m_tTime;        // of the record at which the event was seen
    QString m_strAddress;   // the geocoder's name of the position
    float m_fLon = 0;
    float m_fLat = 0;
};

class CGpsRoute : public CGpsNode
{
public:
    static constexpr uint32_t c_dwSchema = 4;
    static constexpr COLORREF c_crDefault = 120;  // dark red
    // Positions closer than this to the polyline are on the route.
    static constexpr double c_dNearDistance = 50.0;

    CGpsRoute();
    CGpsRoute& operator=(const CGpsRoute&) = delete;

    // The name, or "Маршрут %i" with the id.
    QString GetName() const override;
    // Also shows or hides the map object and has it drawn again.
    void SetCheck(int nCheck) override;
    // The route's picture under its colour.
    // Every stored field but the length, which is computed again when next written.
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int) const override { return nullptr; }
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    bool IsSame(const CGpsNode* pOther) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    // Replaces the map object by a new one listing the map objects of the route's control
    // points (which must have theirs already); returns it. Without a map model
    // nothing changes.
    virtual IRouteVisObject* CreateVisObject(IControlOverlays* pMap, IGpsControlDb* pDb);

    // The polyline in degrees and in map coordinates (one entry per vertex); the stored UTM
    // points and the length follow from it.
    void SetPolyline(std::vector<CF2DPointF> aPoints, std::vector<QPoint> aMapPoints);
    const std::vector<CF2DPointF>& GetPoints() const { return m_aPoints; }
    const std::vector<QPoint>& GetMapPoints() const { return m_aMapPoints; }
    // Each point in its own UTM zone, as stored.
    const std::vector<CF2DPointF>& GetUtmPoints() const { return m_aUtmPoints; }

    // The route's control points in route order; ids that name no control point are skipped.
    void GetControls(IGpsControlDb* pDb, std::vector<CGpsCtrlPt*>& aControls) const;
    static CGpsCtrlPt* FindControlAt(const std::vector<CGpsCtrlPt*>& aControls, const CF2DPointF& pt);

    // Route following measures in one plane: the UTM zone of the route's first point.
    // A position (x = longitude) in that plane.
    CF2DPoint ProjectToRoute(const CF2DPointF& pt) const;
    // A point of the route's plane lies less than 50 m from the polyline.
    bool IsNearRoute(const CF2DPoint& u) const;
    // The same over any polyline; the search begins at segment nStart, which is updated to
    // the segment found.
    static bool IsNearPolyline(const std::vector<CF2DPoint>& aPolyline, const CF2DPoint& u, int& nStart);
    // Length in metres of the polyline in the route's plane; 0 for fewer than two points.
    double GetLength() const;
    // The bounding box of the points in degrees; none without points.
    std::optional<CF2DRectF> GetBounds() const;

    // Events of the vehicle's stored records of the history query's period, for the route
    // report. Events with a position are named by the geocoder, when given.
    void AnalyseRun(IGpsControlDb* pDb, CGpsRoverInfo& rover, const CGpsCondition& condition,
                    IInetGeocoder* pGeocoder, std::vector<CGpsRouteAction>& aActions) const;
    // The same over records in time order.
    void AnalyseRun(IGpsControlDb* pDb, const std::vector<CEpochFullData>& aRecords, IInetGeocoder* pGeocoder,
                    std::vector<CGpsRouteAction>& aActions) const;

    // The polyline into the current sheet, named "Траектория": a heading row, then per point its
    // longitude, latitude and UTM easting, northing and zone in its own zone; the map picture, when
    // given, at F2 at half size. False when a cell, the name or the picture is refused.
    bool ExportToExcel(IGpsControlDb* pDb, ISheetWriter& sheet, const QImage* pPicture) const;

    IRouteVisObject* GetVisObject() const { return m_pVisObject; }
    // Forgets the map object without touching it (the map model removed it).
    void DetachVisObject() { m_pVisObject = nullptr; }

    int32_t m_nID = 0;
    int32_t m_nAutoName = 1;  // the editor names the route after its first and last control point
    QString m_strName;
    std::vector<int32_t> m_aControlIds;  // control points in route order
    COLORREF m_crColor = c_crDefault;
    double m_dLength = std::numeric_limits<double>::quiet_NaN();  // metres; NaN until set

private:
    CGpsRoute(const CGpsRoute& other);
    // The points in the route's plane, from the points in degrees.
    void RebuildPlane();
    static std::vector<CF2DPointF> OwnZoneUtm(const std::vector<CF2DPointF>& aPoints);

    std::vector<CF2DPointF> m_aPoints;
    std::vector<QPoint> m_aMapPoints;
    std::vector<CF2DPointF> m_aUtmPoints;
    IRouteVisObject* m_pVisObject = nullptr;  // owned by the map model

    int m_nZone = 0;
    std::vector<CF2DPoint> m_aPlane;
    mutable int m_nNearStart = 1;  // where the last successful IsNearRoute ended
};
