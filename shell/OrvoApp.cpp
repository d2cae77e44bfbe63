#include "OrvoApp.h"

namespace
{
COrvoApp* s_pApp = nullptr;
}

COrvoApp::COrvoApp() = default;

COrvoApp::~COrvoApp()
{
    if (s_pApp == this)
        s_pApp = nullptr;
}

COrvoApp* GetApp()
{
    return s_pApp;
}

void SetApp(COrvoApp* pApp)
{
    s_pApp = pApp;
}

CGpsDb* GetGpsDb()
{
    return s_pApp ? s_pApp->m_pGpsDb : nullptr;
}

CGpsDlg* GetGpsDlg()
{
    return s_pApp ? s_pApp->m_pGpsDlg : nullptr;
}

COrvoDoc* GetOrvoDoc()
{
    return s_pApp ? s_pApp->m_pDoc : nullptr;
}

// The views belong to the document: none without it.
COrvoView* GetMapView()
{
    return s_pApp && s_pApp->m_pDoc ? s_pApp->m_pMapView : nullptr;
}

CGoogleView* GetGoogleView()
{
    return s_pApp && s_pApp->m_pDoc ? s_pApp->m_pGoogleView : nullptr;
}

CYandexView* GetYandexView()
{
    return s_pApp && s_pApp->m_pDoc ? s_pApp->m_pYandexView : nullptr;
}
