/*
 * Keeps one file-local pointer for the whole program; each set replaces the last.
 */
#include "trackdb/GpsAccountService.h"

namespace
{
IGpsAccountService* g_pAccountService = nullptr;
}

IGpsAccountService* GetGpsAccountService()
{
    return g_pAccountService;
}

void SetGpsAccountService(IGpsAccountService* pService)
{
    g_pAccountService = pService;
}
