#include "MapTipContent.h"

void CMapTipContent::Reset()
{
    m_strText.clear();
    m_arrObjects.clear();
    m_arrTipRects.clear();
    m_arrIds.clear();
    m_rcObjects = {};
    m_rcStable = QRect();
    m_nTextFormat = DT_CENTER;
    m_nCloseState = 0;
}

void CMapTipContent::AddObject(const CVisObject& object, int32_t nId)
{
    m_arrObjects.push_back(object.Clone());
    m_arrTipRects.push_back({});
    m_arrIds.push_back(nId);
}
