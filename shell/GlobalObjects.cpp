/*
 * Builds the process-wide objects in one fixed sequence and takes them down again, with
 * GetGlobalObjects giving access to the current set while it lives. The application object is
 * registered before the instance lock is tried.
 */
#include "GlobalObjects.h"

#include "AppInstance.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "trackdb/GpsEngineSteps.h"
#include "service/WebMethod.h"

uint32_t g_dwInstanceMutexError = 0;

namespace
{
CGlobalObjects* s_pGlobals = nullptr;
}

CGlobalObjects::CGlobalObjects(const QString& instanceDir)
{
    s_pGlobals = this;
    theProgressStub();
    InitWebLibrary();
    g_tsServerOffset = CTimeSpan32(0);
    g_strLogFile = QStringLiteral("Orvo.log");
    m_pApp = std::make_unique<COrvoApp>();
    SetApp(m_pApp.get());
    m_pInstance = std::make_unique<CInstanceLock>(instanceDir);
    // Copied out, so the result stays readable after the lock object is gone.
    g_dwInstanceMutexError = m_pInstance->GetError();
}

CGlobalObjects::~CGlobalObjects()
{
    CloseInstanceLock();
    m_pInstance.reset();
    if (GetApp() == m_pApp.get())
        SetApp(nullptr);
    m_pApp.reset();
    if (s_pGlobals == this)
        s_pGlobals = nullptr;
}

void CGlobalObjects::CloseInstanceLock()
{
    if (m_pInstance)
        m_pInstance->Close();
}

CGlobalObjects* GetGlobalObjects()
{
    return s_pGlobals;
}
