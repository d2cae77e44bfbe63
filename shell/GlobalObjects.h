#pragma once
// The program's process-wide objects, brought into their starting state by one explicit call
// at the top of main, in a fixed order (C++ leaves the order of static objects across files
// open), and released in the reverse order when the object ends:
//
//    1 the silent progress sink (theProgressStub)
//    2 the no-value marker of the history and report computations (a constant quiet NaN)
//    3 the WGS-84 earth model (theEllipsoid, a constant)
//    4 the network library's process set-up (libcurl stands in for the socket library start)
//    5 the service clock offset: 0
//    6 the gap areas of the trajectory-break search (constants of the history store)
//    7 the program log's file name: "Orvo.log" (the start-up puts the start directory in front)
//    8 the log folder's name "Logs" (no code of this program writes there)
//    9-10 the map and photo crypters (theCrypter, thePhotoCrypter): keys come with the settings
//   12 the map database parameters (theMapDbParams)
//   13 the automation class factory of "Orvo.GisDatabase": no Linux meaning yet
//   17 the application object (GetApp)
//   18 the single-instance lock (g_dwInstanceMutexError: ERROR_ALREADY_EXISTS when another
//      instance holds it)
//   19 the settings record with its defaults (theSettings)
//   20-21 the browser-emulation keys: no Linux meaning
//
// The map tooltip, report chart and page-call names (11, 14, 15) are constants of their
// subsystems; the names dictionary and the theme helper (16, 22) join here when their
// subsystems are built.

#include "InstanceLock.h"
#include "OrvoApp.h"

#include <QString>
#include <cstdint>
#include <memory>

extern uint32_t g_dwInstanceMutexError;

class CGlobalObjects
{
public:
    // instanceDir: the folder of the single-instance lock (the user's runtime folder when empty).
    explicit CGlobalObjects(const QString& instanceDir = QString());
    ~CGlobalObjects();
    CGlobalObjects(const CGlobalObjects&) = delete;
    CGlobalObjects& operator=(const CGlobalObjects&) = delete;

    COrvoApp& App() { return *m_pApp; }
    CInstanceLock* GetInstanceLock() { return m_pInstance.get(); }
    // The single-instance lock given up early (the update installation).
    void CloseInstanceLock();

private:
    std::unique_ptr<COrvoApp> m_pApp;
    std::unique_ptr<CInstanceLock> m_pInstance;
};

// The one object of the running program; nullptr outside main.
CGlobalObjects* GetGlobalObjects();
