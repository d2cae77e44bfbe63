#pragma once
// What the layers above the shell (dialogs, commands, web maps, reports, automation) take from
// the running program, the way a host hands its plug-ins one interface: the workspace's objects,
// the windows they act on and the settings they read and change, as values. The application
// implements it and main hands it to each folder's installer, which gives it on to the windows
// and commands it makes; it outlives them all. An accessor answers null while its object does
// not exist. What the installers give back is CAppHooks: the dialogs the shell opens through
// them. UI thread only.

#include "AppSettings.h"
#include "service/ServiceContext.h"

#include "core/Time32.h"

#include <QString>
#include <cstdint>
#include <functional>

class CGeocoder;
class CGpsDb;
class CGpsDlg;
class CGpsRoverInfo;
class CGpsFirmInfo;
class CMainFrame;
class CMapDb;
class COrvoDoc;
class COrvoView;
class CVectorMap;
class CWebTabs;
class QWidget;

// What the first-login dialog answered (OK with its values, or Cancel).
struct CFirstLoginAnswer
{
    bool bOk = false;
    bool bDontShow = false;
    uint32_t nNumber = 0;
    QString strPassword;
    QString strOrganisation;
};

// The dialogs and commands the layers above hand the shell; main collects them from the
// installers and gives them to the application. Each may be null: the shell then does without.
struct CAppHooks
{
    // The first-login dialog over the freshly loaded tracking database.
    std::function<CFirstLoginAnswer(CGpsDb& db)> fnFirstLogin;
    // The recalculation-period dialog for an old georeference (days; a negative answer skips).
    std::function<int()> fnRecalcPeriod;
    // The settings sheet and the About box.
    std::function<void()> fnSettings;
    std::function<void()> fnAppAbout;
    // The message box of the shell's windows (the tree panel, the update installer); their own
    // default when unset.
    std::function<void(const QString& text)> fnMessageBox;
    // Makes the alarm window of a vehicle (bRover) or tracker, not yet shown (null: alarms open
    // nothing).
    std::function<QWidget*(CGpsDb* pDb, uint32_t nId, bool bRover, CTime32 tAlarm)> fnCreateAlarmWarning;
    // The vehicle whose report the report pane shows (null: none).
    std::function<const CGpsRoverInfo*()> fnReportedRover;
};

class IAppServices
{
public:
    virtual ~IAppServices() = default;

    // The start directory, without a trailing separator, and the area files in it:
    // "<start dir>/<title>.<ext>".
    virtual const QString& GetStartDir() const = 0;
    virtual QString AreaFile(const char* ext) const = 0;
    // "%d.%d.%d.%d", empty without version information.
    virtual const QString& GetVersion() const = 0;

    // The workspace's objects; null while it is closed. The appended files: the group of the
    // data files appended for reading.
    virtual CGpsDb* GetGpsDb() const = 0;
    virtual CMapDb* GetMapDb() const = 0;
    virtual CVectorMap* GetVectorMap() const = 0;
    virtual CGeocoder* GetGeocoder() const = 0;
    virtual CGpsFirmInfo* GetAppendedFiles() const = 0;

    // The windows: the main window, the application's tree panel, the document, the "Orvo"
    // tab's map view (null without the document) and the web-map tabs.
    virtual CMainFrame* GetMainWnd() const = 0;
    virtual CGpsDlg* GetGpsDlg() const = 0;
    virtual COrvoDoc* GetOrvoDoc() const = 0;
    virtual COrvoView* GetMapView() const = 0;
    virtual CWebTabs& GetWebTabs() = 0;
    // The web maps' markers after edits of vehicles, controls or routes.
    virtual void PostToGpsWindows() = 0;
    // A closing alarm window takes its entry out of the application's table (bRover: a
    // vehicle's, else a tracker's).
    virtual void RemoveAlarmWarning(uint32_t nId, bool bRover) = 0;
    // The vehicle whose report the report pane shows: its loaded history is the pane's (null:
    // no report shown).
    virtual const CGpsRoverInfo* GetReportedRover() const = 0;

    // The settings as values. SetSettings keeps the changeable ones in the settings record,
    // which is written at the end or by SaveSettings (false when the record was never loaded);
    // ApplySettings hands what the running program takes at once to its views. The service
    // context: what the layers below take of the settings as they are now.
    virtual CSettingsValues GetSettings() const = 0;
    virtual void SetSettings(const CSettingsValues& values) = 0;
    virtual bool SaveSettings() = 0;
    virtual void ApplySettings() = 0;
    virtual CServiceContext GetServiceContext() const = 0;
};

// What the automation takes besides: the workspace of another folder.
class IAutomationHost : public IAppServices
{
public:
    // Opens the area's workspace in strDir, which becomes the start directory and the current
    // one. False when it does not open or its database did not load: the workspace is closed
    // again and both directories are as they were.
    virtual bool OpenWorkspaceIn(const QString& strDir) = 0;
};
