#pragma once
// The content of the map tooltip and of a callout: clones of the hit map objects with the
// dictionary ids the hits are about and their tip rectangles, the joined text and its format,
// and the rectangle around the last tested point inside which nothing can be hit.

#include "map/VisObject.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CGeoDict;
class CVectorMap;

class CMapTipContent
{
public:
    // Text formats (the values of the design's DrawText flags).
    enum { DT_LEFT = 0x0, DT_TOP = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
           DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_NOPREFIX = 0x800 };

    CMapTipContent() { Reset(); }
    CMapTipContent(const CMapTipContent&) = delete;
    CMapTipContent& operator=(const CMapTipContent&) = delete;
    virtual ~CMapTipContent() = default;

    void Reset();
    // Appends a clone of the object with an empty tip rectangle and the id the hit is about.
    void AddObject(const CVisObject& object, int32_t nId);
    int GetCount() const { return int(m_arrObjects.size()); }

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
    int32_t m_nCloseState = 0;
};
