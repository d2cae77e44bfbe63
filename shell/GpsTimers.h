#pragma once
// The application's periodic work, each timer under its name and with its interval: the
// connection lamp (5 s), the save round of the vehicles' data files (30 min), the update check
// (after 1 min, once), the tracking engine's start (1 s, on the process's second tick), the tile
// downloads (5 min) and the guard of the tool menu's button (0.5 s, once). The application
// object owns them (a panel made without one owns its own); the tree panel they serve starts
// them and lends them its lamp, hooks and database. UI thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>

class CGpsDlg;

class CGpsTimers : public QObject
{
public:
    // The numbers the timers had as window timers; GetTimer and OnTimer take them.
    enum Id : int
    {
        ConnectionLamp = 1,
        SaveRound = 2,
        VersionCheck = 3,
        EngineStart = 4,
        MenuGuard = 5,
        Tiles = 7,
    };

    CGpsTimers();

    // The panel the timers work for (null: they do nothing).
    void SetPanel(CGpsDlg* pPanel) { m_pPanel = pPanel; }
    CGpsDlg* GetPanel() const { return m_pPanel; }
    // The lamp, the save round, the update check, the engine start and the tile downloads.
    void StartAll();
    void StopAll();
    void Start(Id id);
    void Stop(Id id);
    // Null for a number without a timer.
    QTimer* GetTimer(int nId) const;
    // The work of a timer's tick.
    void OnTimer(int nId);

private:
    QPointer<CGpsDlg> m_pPanel;
    QTimer m_connectionLamp;
    QTimer m_saveRound;
    QTimer m_versionCheck;
    QTimer m_engineStart;
    QTimer m_menuGuard;
    QTimer m_tiles;
};

// The first tick of the engine-start timer in this process has passed (the engine starts on
// the next one).
void ResetGpsDlgFirstTick();
