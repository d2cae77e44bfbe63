#pragma once
// The map model's hit test over a tooltip content: the content's map, its objects and its
// stable rectangle (a QRect of x, y, width, height in map units; empty for none).

#include "mapcontent/MapTipContent.h"

#include "map/MapOverlayObjects.h"

class CMapTipHitContent : public IMapHitContent
{
public:
    // content must outlive this object.
    explicit CMapTipHitContent(CMapTipContent& content) : m_content(content) {}

    void SetMap(CVectorMap* pMap) override { m_content.m_pMap = pMap; }
    CMapRect GetValidRect() const override
    {
        const QRect& r = m_content.m_rcStable;
        return r.isEmpty() ? CMapRect{} : CMapRect{r.x(), r.y(), r.width(), r.height()};
    }
    void SetValidRect(const CMapRect& rc) override
    {
        m_content.m_rcStable = rc.width > 0 && rc.height > 0 ? QRect(rc.x, rc.y, rc.width, rc.height) : QRect();
    }
    int GetObjectCount() const override { return m_content.GetCount(); }
    CMapTipContent* GetTipContent() override { return &m_content; }

private:
    CMapTipContent& m_content;
};
