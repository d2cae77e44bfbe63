#include "WorkspaceMap.h"

#include "map/MapDb.h"
#include "map/VectorMap.h"
#include "mapcontent/VisMapState.h"

void CVectorMapDeleter::operator()(CVectorMap* p) const
{
    delete p;
}

VectorMapPtr LoadVectorMap(CMapDb& db)
{
    VectorMapPtr pMap(new CVectorMap(std::make_unique<CVisMapState>()));
    pMap->SerializeResources(db);
    return pMap;
}
