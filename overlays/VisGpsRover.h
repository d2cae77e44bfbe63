#pragma once
// The map object of a vehicle (CVisGpsRover) and of a personal tracker (CVisGpsPhone): it shows
// the node's track (recent records, the loaded history and its segments) and the markers put on
// it, hit-tests them and gives their tips. The track belongs to the node; the object only reads it.

#include "core/F2DPointF.h"
#include "history/MapEpoch.h"
#include "history/RoverMapDataItem.h"
#include "history/RoverTrack.h"
#include "history/RoverVisObject.h"
#include "history/TrajSegment.h"
#include "overlays/MapObjectMenu.h"
#include "overlays/GpsOverlayBase.h"

#include <QPoint>
#include <QString>

#include <vector>

class CGpsCondition;

class CVisGpsRover : public CVisGpsObject, public CGpsOverlayBase, public IRoverVisObject
{
public:
    // A marker of a chart, report or the history player: 0 an arrow at a point, 1 the path
    // of a segment, 2 an arrow at a segment's point.
    struct CTrajMarker
    {
        int32_t nKind = 0;
        QPoint ptMap;
        int32_t nSegment = 0;  // the segment's number
        CTime32 t;
        // The segment's end for a path marker (kind 1), else zero.
        CTime32 t2;
        QPoint ptMap2;
        CF2DPointF ptGeo;
        CF2DPointF ptGeo2;
    };

    CVisGpsRover();
    ~CVisGpsRover() override;

    // IRoverVisObject
    void SetFields(const CRoverVisFields& fields) override;
    void SetVisible(int32_t nVisible) override;
    void SetTrack(const CRoverTrack* pTrack) override;
    void OnTrackChanged(int nChanges) override;
    bool HasRecentData() const override;
    const std::vector<CTrajSegment>* GetSegments() const override { return &Track().m_aSegments; }
    uint32_t GetSegmentsVersion() const override { return Track().GetSegmentsVersion(); }

    // The track shown (an empty one when none was given).
    const CRoverTrack& Track() const { return *m_pTrack; }
    void ClearMarkers();

    // Map object operations.
    std::unique_ptr<CVisObject> Clone() const override;
    void CopyFrom(const CVisGpsRover& other);
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override;
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = m_rcBounds; }
    int DistanceTo(const QPoint&, int) const override;
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }
    int Pack(bool, uint8_t*) override { return 0; }
    void Serialize(CQelArchive& ar) override;
    void UpdateVisibility(const CMapRect&) override {}
    virtual int GetMaxJoinSeconds() const { return m_nMaxJoinSeconds; }
    virtual int GetMaxGapMinutes() const { return CRoverTrack::c_nVehicleGapMinutes; }

    // The steps of Draw; false: stopped for input.
    bool DrawRecentTrack(QPainter& g, CVectorMap* pMap);
    void DrawCurrentMark(QPainter& g, CVectorMap* pMap);
    bool DrawMovements(QPainter& g, CVectorMap* pMap);
    void DrawStopMarks(QPainter& g, CVectorMap* pMap);
    void DrawMarkers(QPainter& g, CVectorMap* pMap);
    void DrawSelectionRings(QPainter& g, const CMapRect& rc) const;

    // Status, tips, markers and the context menu (RoverStatus.cpp, RoverMarkers.cpp).
    // The popup "Rover" and the window that takes its commands (the tree panel sets it).
    static CMapObjectMenuRef s_menuRef;
    // The keyword the web maps show and the epoch that decides it; false (both untouched)
    // without a fix or a power or ignition event in the recent track.
    bool GetStatusKeyword(CMapEpoch& epoch, QString& strKeyword) const;
    // Tip of an element: nKind 0 recent epoch, 1 drawn-history entry, 2 segment. In HTML every
    // inserted text is escaped. *pFormat (may be null) gets the text's alignment.
    QString GetItemTipText(int nKind, int nIndex, int* pFormat, bool bHtml) const;
    // One marker on the history fix nearest to t (within 30 days), with rectangles around it.
    bool SetMarkerAtTime(CTime32 t, CMapRect& rcMap, CF2DRectF& rcGeo);
    // One marker on the segment and the bounds of its fixes; false when its range holds no
    // fix (the rectangles are then placed around its centre).
    bool SetMarkerOnSegment(const CTrajSegment& seg, CMapRect& rcMap, CF2DRectF& rcGeo);
    // Bounds of the segment's fixes grown by a tenth on every side.
    void GetSegmentBounds(const CTrajSegment& seg, CMapRect& rcMap, CF2DRectF& rcGeo) const;
    // Longitude and latitude of the selected element; (0, 0) without one.
    CF2DPointF GetSelectedGeoPoint() const;
    bool HitTest(const QPoint& pt, CMapTipContent* pContent) override;
    CMapRect GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex) override;
    QString GetTipText(CMapTipContent* pContent, int nIndex) override;
    QPoint GetTipAnchor(QPoint pt, CMapTipContent* pContent, int nIndex) override;
    void DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex) override;
    bool OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent* pContent, int nIndex) override;

    // Alpha of a dot m whole minutes older than the newest one.
    static int AgeAlpha(int64_t nMinutes);

    int32_t m_nGroupId = 0;
    int32_t m_nRoverId = 0;
    // Stored and copied; nothing sets it after construction.
    CTime32 m_tActiveUntil;
    QString m_strName;
    QString m_strComment;
    double m_dPercent = 0;
    CMapRect m_rcBounds;
    int32_t m_nSelKind = 0;
    int32_t m_nSelIndex = -1;
    COLORREF m_crColor = 255;
    int32_t m_nMaxJoinSeconds = 20;
    uint16_t m_wChanged = 0;
    // The node's map parameter: kept, not read.
    int32_t m_dwMapParam = 0;
    // Per history epoch of the track the index of the epoch when the last frame drew it (a fix
    // of a shown movement in view, or any epoch of a shown stop), else -1; sized by the frame.
    // Indices, so that a history that grows never leaves a stale reference.
    std::vector<int32_t> m_aDrawnHistory;
    std::vector<CTrajMarker> m_aMarkers;

private:
    const CRoverTrack* m_pTrack;
    // A clone's copy of the track it was made from (a tooltip keeps clones past a change).
    std::unique_ptr<CRoverTrack> m_pOwnTrack;
    void DrawActiveFlag(QPainter& g, int x, int y, float s) const;
    void DrawOfflineBall(QPainter& g, int x, int y, int c, int64_t nAge) const;
    void DrawNoPositionSign(QPainter& g, int x, int y, int c) const;
    void DrawReceiverSilentMark(QPainter& g, int x, int y, int c) const;
    void DrawPowerMark(QPainter& g, int x, int y, int c) const;
    void DrawIgnitionBall(QPainter& g, int x, int y, int c) const;
    void DrawStopSign(QPainter& g, int X, int Y, int c, int nSign) const;
};

class CVisGpsPhone : public CVisGpsRover
{
public:
    CVisGpsPhone();
    std::unique_ptr<CVisObject> Clone() const override;
    int GetMaxJoinSeconds() const override { return 1800; }
    int GetMaxGapMinutes() const override { return CRoverTrack::c_nPhoneGapMinutes; }
};
