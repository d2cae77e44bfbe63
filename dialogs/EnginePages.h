#pragma once
// The two pages of the properties sheets that act on their own: "Управление" (the tracker's
// firmware and the remote engine-start lock, through the service) and "Данные" (what the node's
// data file and its archives hold). The owner sets the tracking database and the node before the
// sheet runs; nothing is read back.
//
//     CRoverCtrlPg ctrl;
//     ctrl.m_pGpsDb = pDb; ctrl.m_pRover = pRover; ctrl.m_bMayChange = bMayChange;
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

    bool OnInitDialog() override;
    void UpdateEngineControls();
    // Button 1131: lock or allow the engine start.
    void OnEngineCommand();
    bool IsEngineControlAvailable() const;

    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;
    CBaseRoverInfo m_info;
    // The user may change the group; without it the command button is disabled.
    bool m_bMayChange = true;
    // The service's clock (null: GetServerTime) and the wait's step (2000 steps).
    std::function<CTime32()> m_fnServerTime;
    int m_nWaitStepMs = 10;

    QLabel* m_pFirmware;       // 1128
    QGroupBox* m_pFrame;       // 1129
    QLabel* m_pState;          // 1130
    QPushButton* m_pCommand;   // 1131
};

class CRoverDataPg : public CPropertyPage
{
    Q_OBJECT
public:
    CRoverDataPg();

    bool OnInitDialog() override;

    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;

    QTableWidget* m_pFragments;  // 1150
    QTableWidget* m_pFiles;      // 1151
};
