#pragma once
// What only the application's start makes, put in place by the tests of the accessors: the
// tracking database, the map view and the update rows.

#include "shell/OrvoApp.h"

#include <array>
#include <memory>

struct COrvoAppTestAccess
{
    static std::unique_ptr<CGpsDb>& GpsDb(COrvoApp& app) { return app.m_pGpsDb; }
    static COrvoView*& MapView(COrvoApp& app) { return app.m_pMapView; }
    static std::array<CUpdateComponent, 3>& Components(COrvoApp& app) { return app.m_components; }
};
