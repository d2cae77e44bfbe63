#pragma once
// How the tracking engine and the map objects reach the tree panel: the engine's hooks (the
// account merge held back while a report or a busy command looks at nodes, the tile timer
// restarted, the shared-account switch), the engine restart, and the map objects' right button,
// which selects their item and shows their popup (IMapObjectMenuTarget). UI thread only.

#include "overlays/MapObjectMenu.h"

class CGpsDb;
class CGpsDlg;

class CGpsEngineRelay : public IMapObjectMenuTarget
{
public:
    // The panel must outlive the relay.
    explicit CGpsEngineRelay(CGpsDlg& panel) : m_panel(panel) {}
    ~CGpsEngineRelay() override;
    CGpsEngineRelay(const CGpsEngineRelay&) = delete;
    CGpsEngineRelay& operator=(const CGpsEngineRelay&) = delete;

    // Points the engine's hooks and the map objects' menus here.
    void Install(CGpsDb& db);
    // Takes the engine's hooks back (the database stays).
    void Uninstall(CGpsDb& db);

    int OnGpsSyncDone() { return 0; }
    int OnGpsEngineRestart();
    // nKind 1: a vehicle or tracker object, 2: a control object.
    int OnSelectNode(int nKind, const void* pObject);
    // The object may be the tooltip's copy, so vehicles are found by their id and controls by
    // their node.
    int SelectMapObjectNode(int nKind, const CVisObject* pObject) override;
    bool TrackMapObjectPopup(int nMenu, int nPopup, const QPoint& ptScreen) override;
    int OnRestartOsmTimer();
    // The engine's account merge as the panel allows it: not while the report layout is shown
    // or a command is busy.
    bool CanMergeAccount();

private:
    CGpsDlg& m_panel;
};
