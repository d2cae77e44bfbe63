#include "WorkspaceMap.h"

#include "map/MapDb.h"
#include "map/VectorMap.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"

void CVectorMapDeleter::operator()(CVectorMap* p) const
{
    delete p;
}

VectorMapPtr LoadVectorMap(CMapDb& db)
{
    // The run-time labels (street names, metro stations, areas) are made afresh for every view;
    // the builder keeps nothing between calls, so one serves every map.
    static CVisLabelBuilder s_labels;
    VectorMapPtr pMap(new CVectorMap(std::make_unique<CVisMapState>()));
    pMap->SerializeResources(db);
    pMap->m_pLabelBuilder = &s_labels;
    return pMap;
}
