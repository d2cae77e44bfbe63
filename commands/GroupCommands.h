#pragma once
// The tree panel's commands on groups and sets: creating the five kinds of root groups and sets,
// moving vehicle groups, vehicles, trackers and control-point sets up and down, and the
// properties and deletion of a vehicle group. Each runs in the command frame
// (TreeCommandFrame.h).

#include "history/GpsNode.h"

class CTreeCommandFrame;
class CTreeCursor;

class CGroupCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CGroupCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnNewFirm();
    void OnNewPhoneSet();
    void OnNewCtrlPtSet();
    void OnNewAlarmSet();
    void OnNewRouteSet();

    // Up (true) or down among the siblings: vehicle groups, vehicles and trackers, control-point
    // sets.
    void OnFirmMove(bool bUp);
    void OnRoverMove(bool bUp);
    void OnCtrlPtSetMove(bool bUp);

    void OnDeleteFirm();
    void OnFirmProperties();

private:
    void NewGroup(bool bPhones);
    void NewSet(GpsNodeKind nKind);
    // The tree's half of a move: the neighbouring item goes to the other side of the current one.
    void MoveNeighbourItem(const CTreeCursor& item, bool bUp);

    CTreeCommandFrame& m_frame;
};
