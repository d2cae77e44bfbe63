#include "GpsEngineRelay.h"

#include "AppSettings.h"
#include "GpsDlg.h"
#include "GpsNodeCommands.h"
#include "GpsTimers.h"
#include "GpsTreeView.h"

#include "history/RoverVisObject.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"

#include <QMenu>
#include <QPointer>

CGpsEngineRelay::~CGpsEngineRelay()
{
    if (CVisGpsRover::s_menuRef.pWnd == this)
        CVisGpsRover::s_menuRef = {};
    if (CVisGpsAbstractControl::s_menuRef.pWnd == this)
        CVisGpsAbstractControl::s_menuRef = {};
}

void CGpsEngineRelay::Install(CGpsDb& db)
{
    // The engine's messages come here: the report layout and busy commands hold the merge
    // back, the tile timer restarts.
    CGpsEngineSteps& steps = db.GetEngineSteps();
    QPointer<CGpsDlg> self(&m_panel);
    steps.m_hooks.fnIsReportLayout = [self] { return self && !self->Relay().CanMergeAccount(); };
    steps.m_hooks.fnRestartOsmTimer = [self] {
        if (self)
            self->Relay().OnRestartOsmTimer();
    };
    if (!steps.m_hooks.fnSharedSwitch)
        steps.m_hooks.fnSharedSwitch = [self] {
            if (self && self->m_hooks.fnSharedAccount)
                return self->m_hooks.fnSharedAccount();
            return theSettings.m_values.sharing.bSharedAccount;
        };
    // The vehicles' right button selects their items here and shows the "Rover" popup.
    CVisGpsRover::s_menuRef = {138, POPUP_ROVER, this};
    CVisGpsAbstractControl::s_menuRef = {138, POPUP_CTRLPT, this};
}

void CGpsEngineRelay::Uninstall(CGpsDb& db)
{
    CGpsEngineSteps& steps = db.GetEngineSteps();
    steps.m_hooks.fnIsReportLayout = nullptr;
    steps.m_hooks.fnRestartOsmTimer = nullptr;
}

bool CGpsEngineRelay::CanMergeAccount()
{
    // A report or a command in a dialog looks at nodes the merge may replace.
    return !m_panel.ReportLayout() && !CGpsDlg::IsBusy();
}

int CGpsEngineRelay::OnGpsEngineRestart()
{
    if (CGpsDb* pDb = m_panel.Db())
    {
        // The stop waits a bounded time; a thread that has not ended is cut off, never killed.
        if (!pDb->StopHttpEngine(false))
            pDb->StopHttpEngine(true);
        pDb->StartHttpEngine();
    }
    return 0;
}

int CGpsEngineRelay::OnSelectNode(int nKind, const void* pObject)
{
    if (nKind != 1 && nKind != 2)
        return 0;
    CGpsTreeView& view = m_panel.View();
    view.m_curItem = view.FindNodeItemEx(nKind == 1 ? 1 : 3, pObject, {}, true);
    if (!view.m_curItem)
        return 0;
    view.m_curItem.Select();
    view.GetTree()->scrollToItem(view.m_curItem.GetItem());
    return 1;
}

int CGpsEngineRelay::SelectMapObjectNode(int nKind, const CVisObject* pObject)
{
    if (nKind == 1)
    {
        const auto* pRover = dynamic_cast<const CVisGpsRover*>(pObject);
        return pRover ? OnSelectNode(1, static_cast<const IRoverVisObject*>(pRover)) : 0;
    }
    if (nKind == 2)
    {
        const auto* pControl = dynamic_cast<const CVisGpsAbstractControl*>(pObject);
        CGpsAbstractControl* pNode = pControl ? pControl->GetNode() : nullptr;
        return pNode ? OnSelectNode(2, pNode->GetVisObject()) : 0;
    }
    return 0;
}

bool CGpsEngineRelay::TrackMapObjectPopup(int nMenu, int nPopup, const QPoint& ptScreen)
{
    QMenu* pMenu = nMenu == 138 ? m_panel.Commands().CreatePopup(nPopup, false) : nullptr;
    if (!pMenu)
        return false;
    if (m_panel.m_hooks.fnTrackPopup)
    {
        m_panel.m_hooks.fnTrackPopup(pMenu, ptScreen);
        pMenu->deleteLater();
    }
    else
    {
        // Not waited for: the caller may be a copy that its tooltip drops meanwhile.
        pMenu->setAttribute(Qt::WA_DeleteOnClose);
        pMenu->popup(ptScreen);
    }
    return true;
}

int CGpsEngineRelay::OnRestartOsmTimer()
{
    if (m_panel.m_pTimers)
        m_panel.m_pTimers->Start(CGpsTimers::Tiles);
    return 0;
}
