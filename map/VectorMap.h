#pragma once
// The in-memory model of one area's vector map: 37 layers, the detail levels with their
// groups, the fonts, the drawing state the map objects read, and the resource section of the
// map database in which layers, levels with group headers and fonts are stored.
//
// Resource section (plain, from the resource offset to the first block): i32 37 and 37
// "MapLayer" records; i32 level count and the level records; the font list record; written
// only: MT19937 padding up to the next multiple of 65536 of the file offset.

#include "map/DetailLevel.h"
#include "map/DrawStopTest.h"
#include "map/FontContainer.h"
#include "map/MapDrawLayer.h"
#include "map/MapLayer.h"
#include "map/MapOverlayObjects.h"
#include "map/MapViewport.h"
#include "map/VisObject.h"

#include <QFont>
#include <QPen>

#include <array>
#include <memory>
#include <vector>

class CMapDb;
class QPainter;

class CVectorMap
{
public:
    enum { c_nSpecialPens = 56, c_nMaxVisibleGroups = 12, c_nGdiFonts = 6 };

    // codec binds the records of the group blocks and holds the objects' per-map state (the
    // map content provides it); without one, groups cannot be loaded.
    explicit CVectorMap(std::unique_ptr<IVisObjectCodec> codec = nullptr);
    CVectorMap(const CVectorMap&) = delete;
    CVectorMap& operator=(const CVectorMap&) = delete;
    ~CVectorMap();

    void DeleteAll();
    // Reads the section when the database's stream mode is reading, writes it otherwise
    // (the caller positioned the file). Throws CMapDbException.
    void SerializeResources(CMapDb& db);
    void GetFullViewSize(int& nWidth, int& nHeight) const;
    int GetLayerPartSize() const { return 4 + c_nMapLayerCount * 22; }
    int GetLevelPartSize() const;
    int GetFontPartSize() const { return m_pFonts->GetRecordSize(); }
    void RegisterLabelFonts();
    void CreateGdiFonts();
    // Links each level with the next finer one, gives groups their parent and children and
    // sets the covered flags.
    void LinkLevels();

    // The choice of groups for a view (at most 12, coarse to fine) and the marking of their
    // visible objects; damaged blocks are skipped. Returns the number of groups chosen.
    int ChooseVisibleGroups(CMapDb& db, const CMapRect& rcView);
    IVisObjectCodec* GetObjectCodec() const { return m_pCodec.get(); }
    // Appends every object of this kind and geo id of the visible groups, group by group and
    // within a group from its last object to its first; the objects stay the groups'.
    void FindObjects(uint8_t nKind, int32_t nGeoId, std::vector<CVisObject*>& found) const;

    // Rendering. PrepareView chooses the groups and builds labels and callout layouts for a
    // viewport; Draw draws the map frame (content, then labels, controls and callouts outside
    // fast mode) and returns false when stopped, the next call going on where it stopped;
    // DrawOverlays draws vehicles and the controls' second pass into the overlay image.
    // Without bLabels the view has no labels until LayOutLabels lays them out (a drag moves
    // the last frame's labels with its picture).
    void PrepareView(CMapDb* pDb, CGeoDict* pDict, const CMapViewport& viewport, bool bLabels = true);
    // The labels of the prepared view.
    void LayOutLabels(CGeoDict* pDict);
    bool Draw(QPainter& g, const CMapViewport& viewport);
    void DrawOverlays(QPainter& g, const CMapViewport& viewport);
    void Invalidate();
    bool AreGroupsDrawn() const;
    bool DrawGroupLayer(CMapGroup& group, bool bGdiPlus, QPainter& g, int nLayer, int16_t nPass,
                        const CDrawStopTest& stop);
    bool IsLayerDrawnInPass(int nLayer, int16_t nPass) const;
    // Sets the painter's pen, brush, font and background for a layer drawn with plain pens
    // and brushes (DrawDC); the caller saved the painter's state and restores it afterwards.
    void SelectLayerTools(const CMapLayer& layer, QPainter& dc, int16_t nPass);
    // The layers of the map frame in drawing order, and of the overlay image.
    std::vector<IMapDrawLayer*> GetFrameLayers();
    std::vector<IMapDrawLayer*> GetOverlayLayers();
    // The layers drawn over the content in the strips of a moved frame: the controls and
    // callouts (the labels come with the frame drawn when the drag rests).
    std::vector<IMapDrawLayer*> GetStripLayers();
    CMapContentLayer& GetContentLayer() { return m_contentLayer; }

    // Special pens and colour schemes.
    void CreatePens();
    uint32_t GetPenColor(int i) const;  // COLORREF of the current scheme
    uint8_t GetPenAlpha(int i) const;
    float GetPenWidth(int i) const;
    void SetColorScheme(int nScheme);

    // Overlay arrays; the model owns what it is handed.
    CVisGpsObject* AddRover(std::unique_ptr<CVisGpsObject> pObject);
    CVisGpsObject* AddControl(std::unique_ptr<CVisGpsObject> pObject);
    CVisGpsObject* AddRoute(std::unique_ptr<CVisGpsObject> pObject);
    CVisCalloutBase* AddPointer(std::unique_ptr<CVisCalloutBase> pCallout, bool bReplace);
    // Delete the object, also when it is not listed.
    void RemoveRover(CVisGpsObject* pObject);
    void RemoveControl(CVisGpsObject* pObject);
    void RemoveRoute(CVisGpsObject* pObject);
    bool AreOverlaysDrawn() const;
    void SetOverlaysDrawn(bool bDrawn);

    // Places. HitTest asks the callouts with the cursor's point in the view (ptClient), then
    // vehicles, control points, routes, the map objects under ptMap and the control areas.
    bool HitTest(const QPoint& ptMap, const QPoint& ptClient, IMapHitContent& content);
    // The map objects of the visible groups showing a dictionary object of nType and id
    // nGeoId, or the building holding house nHouseId (-1: none).
    void FindGeoObjects(int nType, int32_t nGeoId, int32_t nHouseId, std::vector<CVisObject*>& found) const;
    // The place text of the nearest suitable object within 50000 map units that gives one, over
    // every group of the first level that meets the search square; false when none does. Only
    // districts (areas, towns) that hold pt are found, and they come after every other object.
    bool FindNearestLocation(CMapDb& db, CGeoDict* pDict, const QPoint& pt, QString& strText);

    // Padding generator (MT19937 of 1998); process-wide, seeded with 4357 on first use.
    static uint32_t MtGenRand();
    static void MtSeed(uint32_t seed);

    CMapDb* m_pMapDb = nullptr;
    CMapRect m_rcMap;
    CMapRect m_rcView;
    std::array<std::unique_ptr<CMapLayer>, c_nMapLayerCount> m_layers;
    std::vector<std::unique_ptr<CDetailLevel>> m_levels;
    std::unique_ptr<CFontContainer> m_pFonts;
    uint8_t m_byFillAlpha = 255;
    float m_fScale = 0;
    std::array<std::unique_ptr<QPen>, c_nSpecialPens> m_pens;
    std::array<std::unique_ptr<QPen>, c_nSpecialPens> m_gdiPens;
    // The stop range, cursor and tolerance of an interrupted frame live in the stop test.
    CDrawStopTest m_drawStop;
    int32_t m_bFastMode = 0;
    int16_t m_nLabelFont = -1;
    int16_t m_nLabelFont2 = -1;
    std::array<int32_t, c_nGdiFonts> m_gdiFontHeights{};
    std::array<std::unique_ptr<QFont>, c_nGdiFonts> m_gdiFonts;
    std::vector<std::unique_ptr<CVisGpsObject>> m_rovers, m_controls, m_routes;
    std::vector<std::unique_ptr<CVisCalloutBase>> m_pointers;
    CMapLabelList m_labels;
    // Builds the labels of a view; null: no labels.
    IMapLabelBuilder* m_pLabelBuilder = nullptr;
    int32_t m_nColorScheme = 0;
    std::array<CMapGroup*, c_nMaxVisibleGroups> m_visibleGroups{};
    // The pass the frame is in; a stopped frame resumes in it.
    int16_t m_nDrawPass = 0;

private:
    void ReadResources(CMapDb& db);
    void WriteResources(CMapDb& db);

    std::unique_ptr<IVisObjectCodec> m_pCodec;
    // The bounding area of each entry of m_controls and m_routes, taken when it was added.
    std::vector<int64_t> m_controlAreas, m_routeAreas;
    bool m_bPreparing = false;
    CMapContentLayer m_contentLayer{*this};
    CMapLabelLayer m_labelLayer{*this};
    CMapControlLayer m_controlLayer{*this, 0};
    CMapCalloutLayer m_calloutLayer{*this};
    CMapRoverLayer m_roverLayer{*this};
    CMapControlLayer m_controlOverlayLayer{*this, 1};
};

// Map rectangle helpers: a rectangle holds its left and top edges, not its right and bottom.
bool MapRectContains(const CMapRect& outer, const CMapRect& inner);
bool MapRectIntersect(CMapRect& out, const CMapRect& a, const CMapRect& b);
bool MapRectsOverlap(const CMapRect& a, const CMapRect& b);
bool MapRectHoldsPoint(const CMapRect& r, const QPoint& pt);
bool IsNearPoint(const QPoint& a, const QPoint& b, float fTolerance);
// Where an arc (fSweep != 0, around ptCentre) or the straight piece ptStart-ptEnd crosses the
// rectangle's edge; fAngleOut gets the arc's angle up to the crossing.
bool IntersectArcRect(const CMapRect& r, const QPoint& ptStart, const QPoint& ptEnd, const QPoint& ptCentre, float fSweep,
                      float fRadius, QPoint& ptOut, float& fAngleOut);
