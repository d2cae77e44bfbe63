/*
 * Keeps one pointer to the trail length store, null until the setter runs.
 */
#include "TrailLengthStore.h"

namespace
{
ITrailLengthStore* g_pTrailLengthStore = nullptr;
}

ITrailLengthStore* GetTrailLengthStore()
{
    return g_pTrailLengthStore;
}

void SetTrailLengthStore(ITrailLengthStore* pStore)
{
    g_pTrailLengthStore = pStore;
}
