#pragma once
// The content of the map tooltip and of a callout: clones of the hit map objects with the
// dictionary ids the hits are about and their tip rectangles, the joined text and its format,
// and the rectangle around the last tested point inside which nothing can be hit.

#include "map/VisObject.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

class CGeoBuilding;
class CGeoDict;
class QMouseEvent;
class QPainter;
class CVectorMap;

class CMapTipContent
{
public:
    // Text formats (the Windows DrawText flag values the tip texts carry).
    enum { DT_LEFT = 0x0, DT_TOP = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
           DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_NOPREFIX = 0x800 };

    CMapTipContent() { Reset(); }
    CMapTipContent(const CMapTipContent&) = delete;
    CMapTipContent& operator=(const CMapTipContent&) = delete;
    virtual ~CMapTipContent() = default;

    void Reset();
    // Reset, then the texts, format, dictionary, map, rectangles, ids, clones of the objects,
    // the stable rectangle and the anchor of the other content.
    void CopyFrom(const CMapTipContent& other);
    // The same (id, object id) pairs, as many of them.
    bool IsSame(const CMapTipContent& other) const;
    // Appends a clone of the object with an empty tip rectangle and the id the hit is about.
    void AddObject(const CVisObject& object, int32_t nId);
    int GetCount() const { return int(m_arrObjects.size()); }
    // The first object's anchor for the point, or the point.
    QPoint GetAnchor(const QPoint& ptMap);
    bool OnMouseMessage(const QMouseEvent* pEvent);
    // The objects' texts joined by line feeds (a line feed before every object but the
    // first, also after an object without text), their tip rectangles measured on pDC (may be
    // null) and their union.
    void CollectTexts(QPainter* pDC);
    // Places the balloon of size (W, H) beside the tip (X, Y) near the objects' rectangle O
    // inside the view window V (screen pixels): right of the tip unless it would leave V,
    // above unless it would leave V at the top; the outline with its pointer in m_ptBalloon.
    void PlaceBalloon(const QRect& rcObjects, const QPoint& ptTip, const QRect& rcView, const QSize& size);
    // The balloon with its shadow and the close box, in the balloon's own coordinates.
    void DrawBalloon(QPainter& g) const;
    void DrawCloseBox(QPainter& g) const;
    // A tip text for an HTML page: names and addresses come from outside, so every character
    // that means markup is escaped before the line feeds become "<br>".
    static QString ToHtml(const QString& strText);

    // Margins and shadow offset of the balloon, pixels.
    static constexpr int s_nMarginX = 4, s_nMarginY = 2, s_nShadow = 5;

    QString m_strText;
    int32_t m_nTextFormat = DT_CENTER;
    bool m_bOwnObjects = true;
    QPoint m_ptPress;
    CGeoDict* m_pDict = nullptr;
    CVectorMap* m_pMap = nullptr;
    CMapRect m_rcObjects;
    std::vector<int32_t> m_arrIds;
    std::vector<std::unique_ptr<CVisObject>> m_arrObjects;
    std::vector<CMapRect> m_arrTipRects;
    // Left, top, right, bottom in map units; empty after Reset.
    QRect m_rcStable;
    QPoint m_ptAnchor;
    // Balloon geometry (pixels): body, shadow, the close box, the outline P0 (tip) .. P6.
    QRect m_rcBalloon;
    QRect m_rcShadow;
    QRect m_rcClose;
    std::array<QPoint, 7> m_ptBalloon{};
    int32_t m_nCloseState = 0;

    // The building photo click. The window that shows photos (none: no photo click); it gets
    // the dictionary building and the press's screen point.
    std::function<void(const CGeoBuilding& building, const QPoint& ptPress)> m_fnShowPhoto;
    // Runs fn after ms milliseconds on the UI thread (a single-shot timer; tests run it).
    std::function<void(int ms, std::function<void()> fn)> m_fnDefer;
    // The cursor's screen position (tests inject their own).
    std::function<QPoint()> m_fnCursorPos;
};

// Whether the tip entry at nIndex follows an entry of the same object (its later parts show
// no text of their own); false without content.
bool IsRepeatedPart(const CMapTipContent* pContent, int nIndex, int32_t nGeoId);

// Whether the object at nIndex is a copy of an earlier one (a map object that lies in several
// groups is found once per group): drawn again, a see-through highlight would add up to an
// opaque one.
bool IsCopyOfEarlier(const CMapTipContent& content, int nIndex);
