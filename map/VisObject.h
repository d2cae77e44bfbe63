#pragma once
// The interface of every object drawn on the vector map: the stored map content (its kinds
// live in mapcontent/), the tracking overlays and the callouts. The map model, the renderer
// and the hit test reach an object only through these operations.
//
// Stored records are 32-bit byte images with a table slot and pointer slots. They are never
// used in place: the record codec (IVisObjectCodec, implemented by the map content) parses
// each record into a native object whose variable-length arrays are either a view of the
// mapped block or owned bytes, and writes the same bytes back. No address is ever stored into
// a mapped block.

#include "core/MapRect.h"
#include "map/MapDb.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

class CVectorMap;
class CMapTipContent;
class CGeoDict;
class CQelArchive;
class QPainter;
class QPainterPath;
class QMouseEvent;

enum VisObjectKind : uint8_t
{
    VISOBJ_NONE = 0,
    VISOBJ_POLYLINE = 2,
    VISOBJ_TEXT = 3,
    VISOBJ_BORDER = 5,
    VISOBJ_LINEROAD = 7,
    VISOBJ_CNRPOINT = 8,
    VISOBJ_STREETNAME = 9,
    VISOBJ_BUILDING = 10,
    VISOBJ_METROENTRY = 11,
    VISOBJ_AREA = 12,
    VISOBJ_TOWN = 13,
    VISOBJ_RAILWAYSTAT = 14,
    VISOBJ_GPS = 15,
    VISOBJ_POINTER = 16,
};

enum VisObjectFlags : uint8_t
{
    VISFLAG_SELECTED = 1,
    VISFLAG_VISIBLE = 2,
    VISFLAG_NOLABEL = 4,
};

constexpr int c_nVisHeaderSize = 15;
constexpr int c_nMapLayerCount = 37;

// An entry of the nearest-object list: the distance and a clone owned by the list.
struct CFoundCloseObj
{
    int nDistance = 0;
    std::unique_ptr<class CVisObject> pObject;
};
using CFoundCloseObjList = std::vector<CFoundCloseObj>;

// A box round every point an object's DistanceTo measures to and every point it counts as
// inside: the distance it gives a point is never less than the point's distance to the box.
// Empty until a point is added.
struct CDistanceBox
{
    double x0 = 0, y0 = 0, x1 = -1, y1 = -1;

    bool IsEmpty() const { return x1 < x0 || y1 < y0; }
    void Add(double x, double y)
    {
        if (IsEmpty())
        {
            x0 = x1 = x;
            y0 = y1 = y;
            return;
        }
        x0 = x < x0 ? x : x0;
        x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0;
        y1 = y > y1 ? y : y1;
    }
    void Add(const QPoint& pt) { Add(double(pt.x()), double(pt.y())); }
};

// Parameters of fitting a polyline to curves: three integers handed to the fitting routine
// and the resampling step in map units.
struct CSmoothParams
{
    int nAllowLine = 1;
    int nPinEnds = 1;
    int nTolerance = 50;
    double dStep = 100;
};

class CVisObject
{
public:
    CVisObject() = default;
    CVisObject& operator=(const CVisObject&) = delete;
    virtual ~CVisObject() = default;

    // What every map object answers; the stored kinds answer all of it.
    virtual std::unique_ptr<CVisObject> Clone() const = 0;
    // False: the frame stops here (input pending or the time budget spent).
    virtual bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass);
    // The drawing of layers with plain pens and brushes; tolerates small mouse moves.
    virtual bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass);
    virtual void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) {}
    virtual void DrawPlates(QPainter& dc, CMapTipContent* pContent, int nIndex) {}
    virtual void InvertHighlight(QPainter& dc) {}
    virtual bool ContainsPoint(const QPoint& pt) const { return false; }
    virtual void AddToRegion(QPainterPath& region, CVectorMap* pMap) const {}
    virtual bool IntersectsRect(const CMapRect& rc) const { return true; }
    virtual void Offset(const QPoint& d) = 0;
    virtual void GetBounds(CVectorMap* pMap, CMapRect& rc) const = 0;
    virtual int DistanceTo(const QPoint& pt, int nInside) const = 0;
    // The box DistanceTo measures within (CDistanceBox); false when the kind cannot tell, and
    // the nearest-place search then measures the object every time.
    virtual bool GetDistanceBox(CDistanceBox& box) const { return false; }
    virtual QString GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList& found) const;
    virtual bool HitTest(const QPoint& pt, CMapTipContent* pContent) { return false; }
    virtual CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) { return {}; }
    virtual QString GetTipText(CMapTipContent* pContent, int nIndex) { return {}; }
    virtual QPoint GetTipAnchor(QPoint pt, CMapTipContent* pContent, int nIndex) { return pt; }
    virtual QPoint GetVisibleCentre(int32_t nId, CMapRect rcView) { return {}; }
    virtual bool OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent* pContent, int nIndex) { return false; }
    // A rectangle around pt in which this object is hit nowhere (pt itself not being hit).
    virtual CMapRect GetClearRect(const QPoint& pt, CVectorMap* pMap) const;
    // The clear rectangle for an object hit only within bounds.
    static CMapRect ClearRectOutside(const CMapRect& bounds, const QPoint& pt);
    // 1 when the points were replaced by fitted curves and lines, 0 when nothing changed.
    virtual int SmoothToBeziers(const CSmoothParams& params) { return 0; }
    virtual bool IsSame(const CVisObject& other) const;
    virtual void UpdateFrom(const CVisObject& other);
    // The CRC-32 of the object's pieces (the incoming value is not continued, as the stored
    // layer CRCs were computed that way).
    virtual void UpdateCrc(uint32_t* pCrc) const;
    virtual int GetRecordSize() const = 0;
    virtual void WriteRecord(CMapDb* pDb) const = 0;
    virtual int GetPackedSize() const = 0;
    // bStore: writes into the buffer; otherwise reads it, taking owned arrays. Returns the
    // bytes used.
    virtual int Pack(bool bStore, uint8_t* pBuffer);
    virtual void Serialize(CQelArchive& ar);

    void CopyFrom(const CVisObject& other);
    bool IsDrawnWhileMoving(const CVectorMap* pMap) const;
    // Which dictionary lookup the object's layer asks for (GetGeoLocation): 0 none, 1 a
    // place, otherwise the dictionary type of a typed object.
    static int GetGeoLookupType(uint8_t nLayer);

    uint8_t m_nKind = VISOBJ_NONE;
    uint8_t m_nFlags = 0;
    int32_t m_nId = 0;
    int32_t m_nGeoId = 0;
    uint8_t m_nLayer = 255;
    // The stored value of the record's table slot, written back as read.
    uint32_t m_dwTableSlot = 0;

protected:
    CVisObject(const CVisObject&) = default;
    // The input tests of Draw and DrawDC.
    static bool CheckInput(const CVectorMap* pMap);
    static bool CheckInputDC(const CVectorMap* pMap);
    // The header pieces of the CRC (kind, id, geo id, layer) into a running CRC-32.
    uint32_t HeaderCrc() const;
};

// What the map model needs of the map content to load and write group blocks, and the
// per-map state of the objects (marker sizes and the like), so that nothing depends on
// process-wide values. Implemented in mapcontent/ (CVisMapState).
class IVisObjectCodec
{
public:
    virtual ~IVisObjectCodec() = default;

    // Validates and parses the current-version record at p, with nLeft bytes left in the
    // block, into an object placed in arena whose arrays view the block (the block must stay
    // mapped while the object lives; destroy it with its destructor, not delete). Sets nSize
    // to the record size. A record that breaks the format throws CMapDbException (damaged).
    virtual CVisObject* BindRecord(const uint8_t* p, size_t nLeft, size_t& nSize, std::pmr::memory_resource& arena) = 0;
    // The same as a heap object that owns a copy of its arrays and keeps every stored field
    // (the copying load of editing mode, so that a block written back keeps its bytes).
    virtual std::unique_ptr<CVisObject> CopyRecord(const uint8_t* p, size_t nLeft, size_t& nSize) = 0;
    // The same for a record written with the file's older layouts: a heap object of the
    // current layout that owns its arrays. fileVersions is the file's object-version list.
    virtual std::unique_ptr<CVisObject> BindOldRecord(const uint8_t* p, size_t nLeft, size_t& nSize,
                                                      const std::vector<CVisObjVerInfo>& fileVersions) = 0;
    // The fewest bytes one record takes, in the current layouts or (pFileVersions given) in
    // the file's older ones; a block cannot hold more objects than that allows.
    virtual size_t GetMinRecordSize(const std::vector<CVisObjVerInfo>* pFileVersions) const { return 1; }
    // The marker sizes for a new view scale; returns the marker half.
    virtual int SetMarkerScale(float fScale) = 0;
    // The corner points' symbol size in map units for the frame being drawn.
    virtual void SetPointMarkerRadius(int nRadius) {}
    // The house numbers of a building (0 for any other object) and whether one of them is
    // the dictionary's house nHouseId.
    virtual int GetHouseCount(const CVisObject& object) const { return 0; }
    virtual bool HasHouse(const CVisObject& object, int32_t nHouseId) const { return false; }
};

// Running CRC-32 (the standard reflected one) over pieces joined in order; start with
// CrcBegin(), feed with CrcAdd, finish with CrcEnd.
uint32_t CrcBegin();
uint32_t CrcAdd(uint32_t crc, const void* p, size_t n);
template <typename T> uint32_t CrcAddValue(uint32_t crc, T v) { return CrcAdd(crc, &v, sizeof v); }
uint32_t CrcEnd(uint32_t crc);
