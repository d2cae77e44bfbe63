#pragma once
// The 11 stored kinds of map objects and their record codec. A record is the 32-bit byte
// image of the object: the 15-byte header (table slot, kind, flags, id, geo id, layer), the
// kind's fixed fields (pointer fields are slots whose stored values mean nothing), then the
// tail arrays. Objects here are native: their fields are parsed from the fixed part, their
// tail is one byte run in the stored layout, either a view of the mapped block or owned
// bytes. Writing gives back the record's exact bytes, the slots as they were read. Each
// kind lists its header, fixed fields and tail runs once, in one table (CVisField) that the
// record, the CRC, the packed form and the archive form all walk.
//
// Fixed sizes: polyline 28, text 67, border 29, road 29, corner point 33, street-name line 63,
// building 52, metro entrance 31, area 43, town 46, railway station 41.

#include "map/VisObject.h"

class CVisMapState;

#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>

#include <array>
#include <span>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The tail arrays of a record: a view of the block (never written through) or owned bytes.
// Copies always own their bytes.
class CVisTail
{
public:
    CVisTail() = default;
    CVisTail(const CVisTail& o) { Own(o.m_p, o.m_n); }
    CVisTail& operator=(const CVisTail& o)
    {
        if (this != &o)
            Own(o.m_p, o.m_n);
        return *this;
    }

    void View(const uint8_t* p, uint32_t n)
    {
        m_owned.reset();
        m_p = n ? p : nullptr;
        m_n = n;
    }
    void Own(const uint8_t* p, uint32_t n)
    {
        std::unique_ptr<uint8_t[]> b(n ? new uint8_t[n] : nullptr);
        if (n)
            memcpy(b.get(), p, n);
        m_owned = std::move(b);
        m_p = m_owned.get();
        m_n = n;
    }
    bool IsOwned() const { return m_owned != nullptr; }
    const uint8_t* Data() const { return m_p; }
    uint32_t Size() const { return m_n; }

private:
    const uint8_t* m_p = nullptr;
    uint32_t m_n = 0;
    std::unique_ptr<uint8_t[]> m_owned;
};

class CVisStoredObject;
// The kind's own code for one run of its tail arrays (VisStoredObject.cpp).
struct CVisTailCodec;

// One row of a kind's table: a field of the stored object (the header's included) or a run of
// its tail, with the forms that take it. The CRC, packed and archive forms take their rows in
// table order (a field that one form takes elsewhere has a second row for that form alone);
// the record places each field at its offset and ends with the tail runs. Slots (stored
// pointers) are in the record only.
struct CVisField
{
    enum Form : uint8_t { inRecord = 1, inCrc = 2, inPacked = 4, inArchive = 8 };

    uint8_t nOffset;
    uint8_t nSize;
    uint8_t nForms;
    uint8_t* (*pAt)(CVisStoredObject&);
    // A tail run's code; null for a field.
    const CVisTailCodec* pTail = nullptr;
};

template <typename> struct CVisMemberOf;
template <typename C, typename T> struct CVisMemberOf<T C::*>
{
    using Class = C;
    using Type = T;
};

constexpr uint8_t c_nVisEveryForm = CVisField::inRecord | CVisField::inCrc | CVisField::inPacked | CVisField::inArchive;

// The table row of member M at nOffset of the fixed record.
template <auto M> constexpr CVisField VisField(uint8_t nOffset, uint8_t nForms = c_nVisEveryForm)
{
    using Member = CVisMemberOf<decltype(M)>;
    return {nOffset, uint8_t(sizeof(typename Member::Type)), nForms, [](CVisStoredObject& o) {
                return reinterpret_cast<uint8_t*>(&(static_cast<typename Member::Class&>(o).*M));
            }};
}

// A kind's table, the size of the fixed record its fields fill, and the record's reads,
// writes and tail measure compiled from the table.
struct CVisLayout
{
    std::span<const CVisField> fields;
    int nFixedSize;
    void (*pReadFixed)(CVisStoredObject& o, const uint8_t* p);
    void (*pWriteFixed)(const CVisStoredObject& o, uint8_t* p);
    int64_t (*pMeasureTail)(const CVisStoredObject& o, const uint8_t* pTail, size_t nLeft);
};

// Common form of the stored kinds: the codec, which walks the kind's table for every byte form
// (record, CRC, packed, archive), and the tail.
class CVisStoredObject : public CVisObject
{
public:
    virtual const CVisLayout& Layout() const = 0;
    int GetFixedSize() const { return Layout().nFixedSize; }
    std::span<const CVisField> Fields() const { return Layout().fields; }
    // Reads the fixed part (exactly GetFixedSize bytes).
    void ReadFixed(const uint8_t* p) { Layout().pReadFixed(*this, p); }
    void WriteFixed(uint8_t* p) const { Layout().pWriteFixed(*this, p); }
    // The tail size the fixed fields ask for, checked against the nLeft bytes at pTail; -1
    // when the counts are negative or the arrays end past the bytes left.
    int64_t MeasureTail(const uint8_t* pTail, size_t nLeft) const { return Layout().pMeasureTail(*this, pTail, nLeft); }

    int GetRecordSize() const override { return GetFixedSize() + int(m_tail.Size()); }
    void WriteRecord(CMapDb* pDb) const override;
    void UpdateCrc(uint32_t* pCrc) const override;
    int GetPackedSize() const override;
    int Pack(bool bStore, uint8_t* p) override;
    void Serialize(CQelArchive& ar) override;
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = {}; }
    int DistanceTo(const QPoint&, int nInside) const override { return nInside; }
    // The full text of the dictionary place or typed object that the layer names.
    QString GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList& found) const override;

    CVisTail m_tail;

protected:
    CVisStoredObject() = default;
    CVisStoredObject(const CVisStoredObject&) = default;
};

class CVisPolyline : public CVisStoredObject
{
public:
    enum { VISPOLY_FILL = 1, VISPOLY_OUTLINE = 2 };
    CVisPolyline() { m_nKind = VISOBJ_POLYLINE; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisPolyline(*this)); }
    const CVisLayout& Layout() const override;

    // Drawing and geometry (VisPolyline.cpp). Geometry outside paths treats every point,
    // curve control points included, as a corner of a straight-edged outline.
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    // Even-odd over the figures, each closed on its own start.
    bool ContainsPoint(const QPoint& pt) const override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void Offset(const QPoint& d) override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    int DistanceTo(const QPoint& pt, int nInside) const override;
    // The points (a filled figure holds no point outside them).
    bool GetDistanceBox(CDistanceBox& box) const override;
    QPoint GetVisibleCentre(int32_t nId, CMapRect rcView) override;
    int SmoothToBeziers(const CSmoothParams& params) override;

    QPoint GetPoint(int i) const;
    uint8_t GetType(int i) const { return m_tail.Data()[8 * size_t(m_nPoints) + size_t(i)]; }
    std::vector<QPoint> GetPoints() const;
    std::vector<uint8_t> GetTypes() const;
    // The same into the caller's buffers, whose capacity is reused (drawing calls these per
    // object and frame).
    void ReadPoints(std::vector<QPoint>& out) const;
    void ReadTypes(std::vector<uint8_t>& out) const;
    // Replaces the points and types (owned tail); the kind's extra tail bytes are kept.
    void SetPoints(const std::vector<QPoint>& pts, const std::vector<uint8_t>& types);
    // The figure as a path with the even-odd fill rule: type 0 starts a figure, 1 draws a
    // line, 3 is the first of three curve points (two control points and the end).
    QPainterPath GetPath() const;
    // The path's points in order, curves flattened to within dFlatness map units.
    std::vector<QPointF> Flatten(double dFlatness) const;
    // The bytes of the points and types at the start of the tail.
    uint32_t PointBytes() const { return 9 * uint32_t(m_nPoints); }

    uint8_t m_nFillFlags = 0;
    int32_t m_nPoints = 0;
    uint32_t m_dwPointsSlot = 0, m_dwTypesSlot = 0;

protected:
    CVisPolyline(const CVisPolyline&) = default;
    // Draw and DrawDC with these fill flags in place of the object's.
    bool DrawFigure(QPainter& g, CVectorMap* pMap, uint8_t nFillFlags);
    bool DrawFigureDC(QPainter& dc, CVectorMap* pMap, uint8_t nFillFlags);
    // The three tests every drawing begins with; false: return bResult.
    bool OpenDrawing(CVectorMap* pMap, bool bDC, bool& bResult) const;
};

class CVisBorder : public CVisPolyline
{
public:
    CVisBorder() { m_nKind = VISOBJ_BORDER; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisBorder(*this)); }
    const CVisLayout& Layout() const override;
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;

    uint8_t m_nPen = 0;

protected:
    CVisBorder(const CVisBorder&) = default;
};

class CVisLineRoad : public CVisBorder
{
public:
    CVisLineRoad()
    {
        m_nKind = VISOBJ_LINEROAD;
        m_nPen = 5;
    }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisLineRoad(*this)); }
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;

protected:
    CVisLineRoad(const CVisLineRoad&) = default;
};

class CVisArea : public CVisPolyline
{
public:
    CVisArea();
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisArea(*this)); }
    const CVisLayout& Layout() const override;
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) override;
    QString GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList& found) const override;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    // The outline interrupted after the break points (areas of types 20 and 21).
    QPainterPath GetBrokenOutline() const;

    int16_t m_nBreaks[5];
    uint8_t m_nGeoType = 0;
    float m_fSpare;

protected:
    CVisArea(const CVisArea&) = default;
};

class CVisTown : public CVisPolyline
{
public:
    CVisTown() { m_nKind = VISOBJ_TOWN; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisTown(*this)); }
    const CVisLayout& Layout() const override;
    bool IsSame(const CVisObject& other) const override;
    void UpdateFrom(const CVisObject& other) override;
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) override;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;

    // The name's bytes (Windows-1251, no terminator); null when L is 0.
    const char* GetName() const;

    uint8_t m_nNameLen = 0;
    uint32_t m_dwNameSlot = 0;
    float m_fLabelScale = 0;
    uint8_t m_nLabelAlign = 0;
    int32_t m_ptLabel[2] = {0, 0};

protected:
    CVisTown(const CVisTown&) = default;
};

class CVisText : public CVisStoredObject
{
public:
    CVisText() { m_nKind = VISOBJ_TEXT; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisText(*this)); }
    const CVisLayout& Layout() const override;
    QString GetText() const;

    // Drawing and geometry (VisText.cpp); geometry uses the stored box corners.
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    // Strictly inside the box.
    bool ContainsPoint(const QPoint& pt) const override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void Offset(const QPoint& d) override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    int DistanceTo(const QPoint& pt, int nInside) const override;
    // The corners.
    bool GetDistanceBox(CDistanceBox& box) const override;
    QPoint GetCorner(int i) const { return QPoint(m_ptCorners[2 * i], m_ptCorners[2 * i + 1]); }
    // The box as a closed figure through the four corners.
    QPainterPath GetBoxPath() const;

    int16_t m_nFont = -1;
    int32_t m_ptPos[2] = {0, 0};
    float m_fAngle = 0;
    int16_t m_nLength = 0;
    int32_t m_ptCorners[8] = {};
    uint32_t m_dwTextSlot = 0;

protected:
    CVisText(const CVisText&) = default;
};

// Common form of the kinds that stand at one point (labelled points, metro entrances, railway
// stations): their drawing and geometry are in VisPoint.cpp. Marker sizes come from the map's
// object state (the sizes before the first frame where an operation has no map).
class CVisPointObject : public CVisStoredObject
{
public:
    void Offset(const QPoint& d) override;
    // The distance to the position; the limit is not used.
    int DistanceTo(const QPoint& pt, int nInside) const override;
    // The position.
    bool GetDistanceBox(CDistanceBox& box) const override;
    bool ContainsPoint(const QPoint& pt) const override;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) override;
    QPoint GetTipAnchor(QPoint pt, CMapTipContent* pContent, int nIndex) override;
    QPoint GetVisibleCentre(int32_t nId, CMapRect rcView) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) override;

    // ContainsPoint with the marker sizes of a map's state.
    virtual bool ContainsPointIn(const QPoint& pt, const CVisMapState& state) const = 0;
    // HitTest's own gate after ContainsPoint: the geo id or the label scale.
    virtual bool IsHitAt(const CVectorMap& map) const = 0;
    QPoint GetPos() const { return QPoint(m_ptPos[0], m_ptPos[1]); }

    int32_t m_ptPos[2] = {0, 0};

protected:
    CVisPointObject() = default;
    CVisPointObject(const CVisPointObject&) = default;
};

class CVisCnrPoint : public CVisPointObject
{
public:
    CVisCnrPoint() { m_nKind = VISOBJ_CNRPOINT; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisCnrPoint(*this)); }
    const CVisLayout& Layout() const override;
    bool IsSame(const CVisObject& other) const override;
    void UpdateFrom(const CVisObject& other) override;
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    bool ContainsPointIn(const QPoint& pt, const CVisMapState& state) const override;
    bool IsHitAt(const CVectorMap& map) const override;
    QString GetLabel() const;

    float m_fLabelScale = 0;
    uint8_t m_nLabelAlign = 0;
    uint8_t m_nLabelLen = 0;
    uint32_t m_dwLabelSlot = 0;

protected:
    CVisCnrPoint(const CVisCnrPoint&) = default;
};

class CVisMetroEntry : public CVisPointObject
{
public:
    CVisMetroEntry() { m_nKind = VISOBJ_METROENTRY; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisMetroEntry(*this)); }
    const CVisLayout& Layout() const override;
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    CMapRect GetClearRect(const QPoint& pt, CVectorMap* pMap) const override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    bool ContainsPointIn(const QPoint& pt, const CVisMapState& state) const override;
    bool IsHitAt(const CVectorMap& map) const override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) override;

    int16_t m_nLabelPos = 0;
    int16_t m_nFont = 0;
    float m_fLabelScale = 0;

protected:
    CVisMetroEntry(const CVisMetroEntry&) = default;
};

class CVisRailwayStat : public CVisPointObject
{
public:
    CVisRailwayStat() { m_nKind = VISOBJ_RAILWAYSTAT; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisRailwayStat(*this)); }
    const CVisLayout& Layout() const override;
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    bool ContainsPointIn(const QPoint& pt, const CVisMapState& state) const override;
    bool IsHitAt(const CVectorMap& map) const override;
    QString GetName() const;
    // The corners of the station's sign around its position, in order.
    std::array<QPoint, 4> GetCorners(const CVisMapState& state) const;

    float m_fDirX = 1.0f;
    float m_fDirY = 0;
    uint8_t m_nLabelAlign = 0;
    float m_fLabelScale = 0;
    uint8_t m_nNameLen = 0;
    uint32_t m_dwNameSlot = 0;

protected:
    CVisRailwayStat(const CVisRailwayStat&) = default;
};

class CVisStreetName : public CVisStoredObject
{
public:
    CVisStreetName() { m_nKind = VISOBJ_STREETNAME; }
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CVisStreetName(*this)); }
    const CVisLayout& Layout() const override;
    void UpdateFrom(const CVisObject& other) override;

    // Drawing, geometry and tips of the guide line (VisStreetName.cpp). The hit tolerance is
    // the object state's of the map whose codec read the object (m_pHitTolerance), the value
    // before the first hit test for an object made otherwise.
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) override;
    void InvertHighlight(QPainter& dc) override;
    bool ContainsPoint(const QPoint& pt) const override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void Offset(const QPoint& d) override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    CMapRect GetClearRect(const QPoint& pt, CVectorMap* pMap) const override;
    int DistanceTo(const QPoint& pt, int nInside) const override;
    // The vertices, and round an arc the square of its whole circle: an arc measures to its
    // circle.
    bool GetDistanceBox(CDistanceBox& box) const override;
    // The address of the nearest found house on this street or on another street found within
    // the hit tolerance of the point (a crossing), or of a building of another street met first
    // within twice the nearest object's distance; else the street's name with the found town
    // that holds the point.
    QString GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList& found) const override;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    QPoint GetVisibleCentre(int32_t nId, CMapRect rcView) override;

    bool ContainsPointWithin(const QPoint& pt, double dTolerance) const;
    // The guide line: straight runs as polylines, arcs from their start vertex around the
    // next entry (the centre) to the one after.
    void BuildPath(QPainterPath& path) const;
    // The band a label of the map's street-label width takes along the line.
    QPainterPath GetLabelBand(const CVectorMap* pMap) const;
    // The street-label font's size over the map's scale (200 without a font or scale).
    static double GetLabelWidth(const CVectorMap* pMap);

    QPoint GetPoint(int i) const;
    float GetSweep(int i) const;
    float GetLength(int i) const;
    // atan2 of the vector from a to b, the stretch ending at vertex nEnd. Labels lay their
    // letters again for every new view, mostly on the same stretches: the answer is kept per
    // end vertex with the vector it was worked out for.
    double StretchAtan2(int nEnd, QPoint a, QPoint b) const;

    int32_t m_rcBounds[4] = {};
    int32_t m_nPoints = 0;
    uint32_t m_dwPointsSlot = 0, m_dwSweepsSlot = 0, m_dwLengthsSlot = 0;
    int16_t m_nSpare = 0;
    int16_t m_nLabelGroup = 0;
    float m_fTextWidth = 0, m_fLength = 0, m_fMinScale = 0;
    // The hit tolerance of the map whose codec read the record (kept by clones); null: the
    // value before the first hit test.
    std::shared_ptr<const double> m_pHitTolerance;

protected:
    CVisStreetName(const CVisStreetName&) = default;

private:
    struct CStretchAngle
    {
        int64_t dx = 0, dy = 0;
        bool bKnown = false;
        double dAngle = 0;
    };
    mutable std::vector<CStretchAngle> m_stretchAngles;
};

class CVisBuilding : public CVisStoredObject
{
public:
    CVisBuilding() { m_nKind = VISOBJ_BUILDING; }
    std::unique_ptr<CVisObject> Clone() const override;
    const CVisLayout& Layout() const override;

    // Drawing, geometry and tips (VisBuilding.cpp); tip entries name a house by its id.
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override;
    void DrawPlates(QPainter& dc, CMapTipContent* pContent, int nIndex) override;
    void InvertHighlight(QPainter& dc) override;
    bool ContainsPoint(const QPoint& pt) const override;
    void AddToRegion(QPainterPath& region, CVectorMap* pMap) const override;
    bool IntersectsRect(const CMapRect& rc) const override;
    void Offset(const QPoint& d) override;
    void GetBounds(CVectorMap* pMap, CMapRect& rc) const override;
    // The distance to the nearest house anchor.
    int DistanceTo(const QPoint& pt, int nInside) const override;
    // The house anchors.
    bool GetDistanceBox(CDistanceBox& box) const override;
    // The address of the house nearest to the point.
    QString GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList& found) const override;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    QPoint GetTipAnchor(QPoint pt, CMapTipContent* pContent, int nIndex) override;
    QPoint GetVisibleCentre(int32_t nHouseId, CMapRect rcView) override;
    // A left press on a house with a photo opens the photo once the cursor has stayed within
    // 3 pixels for 100 ms (checked by a timer: the press still reaches the map, so a drag
    // starts as usual and opens nothing). Always false: the press goes on to the map.
    bool OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent* pContent, int nIndex) override;
    static constexpr int c_nPhotoClickMs = 100;

    enum { NUMFLAG_PHOTO = 4 };
    // Offsets into the tail.
    uint32_t TextBytes() const;  // T
    QPoint GetStep(int i) const;
    int32_t GetHouseId(int i) const;
    int32_t GetStreetId(int i) const;
    // The outline's n + 1 vertices, vertex 0 at the origin.
    std::vector<QPoint> GetVertices() const;
    // A house's number anchor (the top centre of its number), its text and run-time flags.
    QPoint GetAnchor(int i) const;
    QString GetNumber(int i) const;
    uint8_t GetNumFlags(int i) const;
    void SetNumFlags(int i, uint8_t nFlags);
    // The house whose id is the tip content's id at nIndex; -1 for none.
    int FindTipHouse(const CMapTipContent* pContent, int nIndex) const;

    int32_t m_ptOrigin[2] = {0, 0};
    uint32_t m_dwOutlineSlot = 0;
    int16_t m_nOutline = 0;
    int16_t m_nSpare = 0;
    uint8_t m_nNumbers = 0;
    uint32_t m_dwNumPosSlot = 0, m_dwNumTextSlot = 0, m_dwHouseIdsSlot = 0, m_dwStreetIdsSlot = 0,
             m_dwNumFlagsSlot = 0;

protected:
    CVisBuilding(const CVisBuilding&) = default;
};

// The path's figures with curves flattened to within dFlatness.
std::vector<QPolygonF> FlattenPath(const QPainterPath& path, double dFlatness);

// Writes text upright at a map point, in device pixels with the painter's font and pen:
// nHAlign 0 starts there, 1 ends there, any other value centres on it; the point is the
// text's baseline (bBaseline) or its top.
void DrawUprightText(QPainter& dc, const QPointF& ptMap, const QString& text, int nHAlign, bool bBaseline);
// False when a text of nChars characters that DrawUprightText would write there cannot touch a
// pixel the painter may write (the strips of a pan pass many names that only come near them):
// such a name need not be decoded, measured or drawn.
bool UprightTextMayShow(QPainter& dc, const QPointF& ptMap, int nChars, int nHAlign);

// The program's order of the stored kinds (that of the object-version list); -1 for a code
// that is no stored kind.
int GetStoredKindIndex(uint8_t nKind);
// A default object of a stored kind; null for any other code.
std::unique_ptr<CVisStoredObject> CreateStoredObject(uint8_t nKind);
