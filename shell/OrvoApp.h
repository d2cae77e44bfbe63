#pragma once
// The application object: what the running program holds (start directory, area, version, the
// workspace's map and tracking database, the update components, open alarm windows) and the
// accessors through which the other subsystems find the tracking database, the tree panel, the
// document and the views. Each accessor answers nullptr while its object does not exist.

#include <QHash>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class CAlarmWarningDlg;
class CGoogleView;
class CGpsDb;
class CGpsDlg;
class CGpsFirmInfo;
class CMapDb;
class COrvoDoc;
class COrvoView;
class CVectorMap;
class CYandexView;
class QWidget;

// One updatable component: program, georeference or names dictionary.
struct CUpdateComponent
{
    QString m_strFile;     // file name of the component
    QString m_strArchive;  // zip archive on the version server that holds it
    bool m_bPrepared = false;  // a newer copy waits in the "NewVer" folder
};

class COrvoApp
{
public:
    COrvoApp();
    ~COrvoApp();
    COrvoApp(const COrvoApp&) = delete;
    COrvoApp& operator=(const COrvoApp&) = delete;

    uint32_t m_dwDictVersion = 0;
    QString m_strStartDir;  // no trailing separator
    QString m_strAreaTitle;
    QString m_strVersion;   // "%d.%d.%d.%d", empty without version information
    bool m_bDoMon = true;   // false keeps the tracking engine from starting
    CMapDb* m_pMapDb = nullptr;
    CVectorMap* m_pVectorMap = nullptr;
    CGpsDb* m_pGpsDb = nullptr;
    CGpsFirmInfo* m_pAppendedFiles = nullptr;
    QWidget* m_pMainWnd = nullptr;
    std::array<CUpdateComponent, 3> m_components;
    uint32_t m_dwVersionMS = 0;
    uint32_t m_dwVersionLS = 0;
    QHash<uint32_t, CAlarmWarningDlg*> m_mapRoverAlarms;  // vehicles, by node id
    QHash<uint32_t, CAlarmWarningDlg*> m_mapPhoneAlarms;  // every other node kind
    bool m_bOsmDone = false;

    // Set by the objects themselves when they are created and cleared when they go.
    CGpsDlg* m_pGpsDlg = nullptr;
    COrvoDoc* m_pDoc = nullptr;
    COrvoView* m_pMapView = nullptr;
    CGoogleView* m_pGoogleView = nullptr;
    CYandexView* m_pYandexView = nullptr;
};

// The application object of the running program; nullptr outside main and in tests that make none.
COrvoApp* GetApp();
void SetApp(COrvoApp* pApp);

CGpsDb* GetGpsDb();
CGpsDlg* GetGpsDlg();
COrvoDoc* GetOrvoDoc();
COrvoView* GetMapView();
CGoogleView* GetGoogleView();  // absent while the OpenStreetMap tab is off
CYandexView* GetYandexView();  // absent while the Yandex tab is off
