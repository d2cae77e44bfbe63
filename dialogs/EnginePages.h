#pragma once
// The two pages of the properties sheets that act on their own: "Управление" (the tracker's
// firmware and the remote engine-start lock, through the service) and "Данные" (what the node's
// data file and its archives hold). The owner sets the tracking database and the node before the
// sheet runs; nothing is read back, so the pages hold no values.
//
//     CRoverCtrlPg ctrl;
//     ctrl.SetNode(pDb, pRover, bMayChange);
//     sheet.AddPage(&ctrl);
//
// Both do their work when their tab is first shown. The engine command may wait 20 seconds in a
// progress window (Esc or Cancel stop the wait, not the command); it finds its node again by id
// afterwards and ends quietly when the node is gone.

#include "alarms/BaseRoverInfo.h"
#include "core/Time32.h"
#include "dialogs/PropertySheet.h"

#include <functional>

class CGpsDb;
class CGpsRoverInfo;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

class CRoverCtrlPg : public CPropertyPage
{
    Q_OBJECT
public:
    CRoverCtrlPg();

    // The node whose tracker is asked through pGpsDb. Without bMayChange (the right to change
    // the group) the command button is disabled.
    void SetNode(CGpsDb* pGpsDb, CGpsRoverInfo* pRover, bool bMayChange = true);
    // The service's clock (null: GetServerTime) and the wait's step (2000 steps).
    void SetServerClock(std::function<CTime32()> fnServerTime) { m_fnServerTime = std::move(fnServerTime); }
    void SetWaitStep(int nMs) { m_nWaitStepMs = nMs; }

    bool OnInitDialog() override;
    // The command button: lock or allow the engine start (nothing without the control or the right).
    void OnEngineCommand();

private:
    void UpdateEngineControls();
    bool IsEngineControlAvailable() const;

    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;
    CBaseRoverInfo m_info;
    bool m_bMayChange = true;
    std::function<CTime32()> m_fnServerTime;
    int m_nWaitStepMs = 10;

    QLabel* m_pFirmware;
    QGroupBox* m_pFrame;
    QLabel* m_pState;
    QPushButton* m_pCommand;
};

class CRoverDataPg : public CPropertyPage
{
    Q_OBJECT
public:
    CRoverDataPg();

    // The node whose data file is listed.
    void SetNode(CGpsDb* pGpsDb, CGpsRoverInfo* pRover);

    bool OnInitDialog() override;

private:
    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;

    QTableWidget* m_pFragments;
    QTableWidget* m_pFiles;
};
