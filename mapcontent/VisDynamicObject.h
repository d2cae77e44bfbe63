#pragma once
// Run-time labels, rebuilt for every layout of the map view: street names laid letter by
// letter along the street-name guide lines, metro station names beside a sign at each
// entrance, and area names (collected, never drawn). The map model owns the labels; a street
// label owns its pieces; metro and area labels refer to map objects of the visible groups.

#include "map/MapOverlayObjects.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CGeoDict;
class CMapGroup;
class CVisArea;
class CVisMetroEntry;
class CVisStreetName;
class QPainterPath;

class CVisDynamicObject : public IMapLabel
{
public:
    enum { DYN_STREET = 0, DYN_METRO = 1, DYN_AREA = 2 };
    void Draw(QPainter&, CVectorMap*) override {}

    // Runs once per layout after collection: the metro font and the entrances' hit radius.
    static void PrepareFrame(CVectorMap& map);
    static void SelectFontLevel(CVectorMap& map);

    int32_t m_nGeoId = 0;
    int32_t m_nLabelKind = DYN_STREET;
};

// The labels of one layout by what makes objects share a label (kind, place id and the street's
// label group or the area's place type), so that each object finds its label without walking
// the whole list. It follows the list it was synced with; a list changed elsewhere is indexed
// anew.
class CDynLabelIndex
{
public:
    void Sync(const CMapLabelList& labels);
    void Clear();
    // The first label of the list with this key, or null.
    CVisDynamicObject* Find(int32_t nKind, int32_t nGeoId, int32_t nSub) const;
    // Appends the label to the list and indexes it.
    CVisDynamicObject* Append(CMapLabelList& labels, std::unique_ptr<CVisDynamicObject> pLabel, int32_t nSub);

private:
    static uint64_t Key(int32_t nKind, int32_t nGeoId, int32_t nSub);
    void Index(const IMapLabel* p);

    std::unordered_map<uint64_t, CVisDynamicObject*> m_map;
    size_t m_nCount = 0;
    const IMapLabel* m_pLast = nullptr;
};

// A piece of one guide line inside the view; a chain of pieces is a CSupDynSegment.
class CDynSegment
{
public:
    explicit CDynSegment(const CVisStreetName* pSource = nullptr) : m_pSource(pSource) {}
    virtual ~CDynSegment() = default;
    CDynSegment(const CDynSegment&) = delete;
    CDynSegment& operator=(const CDynSegment&) = delete;

    // Sets the start offset and the length along the label's path; running grows by it.
    virtual void Measure(float& fRunning);
    // Where the last point asked for lies: the stretch it was found on (its end vertex, the
    // vertex before it, its start offset) and the piece. Asked again for a later offset, the
    // piece goes on from there instead of from its start (letters are placed in order).
    struct CWalk
    {
        const CDynSegment* pPiece = nullptr;
        int nVertex = 0, nPrev = 0;
        float fPos = 0;
    };
    // The point at offset d and its direction in degrees (left as it was when d is not on
    // the piece; the point is then (0, 0)). pWalk, when given, is read and updated; the answer
    // is the same with or without it.
    virtual QPoint GetPointAt(float d, float& fAngle, CWalk* pWalk) const;
    QPoint GetPointAt(float d, float& fAngle) const { return GetPointAt(d, fAngle, nullptr); }
    virtual void AddToPath(QPainterPath& path) const;
    virtual QPoint GetStart() const { return m_ptFrom; }
    virtual QPoint GetEnd() const { return m_ptTo; }
    virtual int GetMinX() const { return std::min(m_ptFrom.x(), m_ptTo.x()); }
    bool HoldsOffset(float d) const { return d >= m_fStart && d <= m_fStart + m_fLength; }

    void SetStart(QPoint pt, int nVertex);
    void SetEnd(QPoint pt, int nVertex);

    int32_t m_nType = 0;
    const CVisStreetName* m_pSource;
    float m_fLength = 0;
    float m_fStart = 0;
    // Vertex indexes of the guide line (32 bits, so that a line of more than 65,535
    // vertices does not wrap them).
    int32_t m_nFromVertex = 0, m_nToVertex = 0;
    float m_fFromLength = 0, m_fToLength = 0;
    QPoint m_ptFrom, m_ptTo;
    float m_fFromSweep = 0, m_fToSweep = 0;

private:
    // The length of the stretch ending at vertex i (first: the first stretch's end vertex).
    float StretchLength(int i, int nFirst) const;
};
using CDynSegmentList = std::vector<std::unique_ptr<CDynSegment>>;

class CSupDynSegment : public CDynSegment
{
public:
    CSupDynSegment() { m_nType = 1; }
    void Measure(float& fRunning) override;
    using CDynSegment::GetPointAt;
    QPoint GetPointAt(float d, float& fAngle, CWalk* pWalk) const override;
    void AddToPath(QPainterPath& path) const override;
    QPoint GetStart() const override { return m_arrParts.front()->GetStart(); }
    QPoint GetEnd() const override { return m_arrParts.back()->GetEnd(); }
    int GetMinX() const override;
    // Takes s at the end (its start near this chain's end) or at the front (its end near this
    // chain's start); a chain's parts are taken over and the chain deleted. s is left null.
    bool TryJoin(std::unique_ptr<CDynSegment>& s, float fTolerance);

    CDynSegmentList m_arrParts;
};

class CVisDynStreet : public CVisDynamicObject
{
public:
    CVisDynStreet() { m_nLabelKind = DYN_STREET; }
    bool Prepare(CVectorMap* pMap, CGeoDict* pDict) override;
    void Draw(QPainter& g, CVectorMap* pMap) override;

    static void CollectFromGroup(CMapGroup& group, const CMapRect& rcView, CVectorMap& map, CMapLabelList& labels,
                                 float fTolerance, CDynLabelIndex* pIndex = nullptr);
    // The pieces of a guide line inside the view (the guide line's clipping).
    static void ClipToView(const CVisStreetName& line, const CMapRect& rc, CDynSegmentList& pieces);
    void AddPieces(CDynSegmentList pieces, float fTolerance);
    QPoint GetPointAt(float d, float& fAngle, CDynSegment::CWalk* pWalk = nullptr) const;
    bool PlaceLetters(float fFont, float fLength, const std::vector<std::pair<int, int>>& words);

    int32_t m_nLabelGroup = 0;
    int32_t m_nFont = 0;
    int32_t m_nChars = 0;
    QString m_bstrText;
    std::vector<QPoint> m_pLetterPos;
    std::vector<float> m_pLetterAngles;
    CDynSegmentList m_arrPieces;
};

class CVisDynMetro : public CVisDynamicObject
{
public:
    CVisDynMetro() { m_nLabelKind = DYN_METRO; }
    bool Prepare(CVectorMap* pMap, CGeoDict* pDict) override;
    void Draw(QPainter& g, CVectorMap* pMap) override;
    static void CollectFromGroup(CMapGroup& group, const CMapRect& rcView, CVectorMap& map, CMapLabelList& labels,
                                 CDynLabelIndex* pIndex = nullptr);

    uint32_t m_bDots = 0;
    std::vector<const CVisMetroEntry*> m_arrEntries;
    std::vector<QPoint> m_arrSigns;
    std::vector<QPoint> m_arrTextPos;
    int32_t m_nChars = 0;
    QString m_bstrText;
};

class CVisDynArea : public CVisDynamicObject
{
public:
    CVisDynArea() { m_nLabelKind = DYN_AREA; }
    bool Prepare(CVectorMap* pMap, CGeoDict* pDict) override;
    static void CollectFromGroup(CMapGroup& group, const CMapRect& rcView, CVectorMap& map, CMapLabelList& labels,
                                 CDynLabelIndex* pIndex = nullptr);

    std::vector<const CVisArea*> m_arrAreas;
    QPoint m_ptCentre;
    uint8_t m_nGeoType = 0;
    int32_t m_nChars = 0;
    QString m_bstrText;
};

// The map content's label builder: streets, metro, areas for each visible group.
class CVisLabelBuilder : public IMapLabelBuilder
{
public:
    void BuildDynamicObjects(CMapGroup& group, const CMapRect& rcView, CVectorMap& map, CMapLabelList& labels,
                             float fJoinTolerance) override;
    void PrepareFrame(CVectorMap& map, CGeoDict* pDict, CMapLabelList& labels) override;

private:
    // Lives through one layout: the groups' calls share it, PrepareFrame empties it.
    CDynLabelIndex m_index;
};
