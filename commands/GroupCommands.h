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

    void OnNewFirm();        // 32783
    void OnNewPhoneSet();    // 32860
    void OnNewCtrlPtSet();   // 32797
    void OnNewAlarmSet();    // 32842
    void OnNewRouteSet();    // 32872

    // Up (true) or down among the siblings: 32811/32812 vehicle groups, 32781/32782 vehicles and
    // trackers, 32857/32858 control-point sets.
    void OnFirmMove(bool bUp);
    void OnRoverMove(bool bUp);
    void OnCtrlPtSetMove(bool bUp);

    void OnDeleteFirm();       // 32790
    void OnFirmProperties();   // 32773

private:
    void NewGroup(bool bPhones);
    void NewSet(GpsNodeKind nKind);
    // The tree's half of a move: the neighbouring item goes to the other side of the current one.
    void MoveNeighbourItem(const CTreeCursor& item, bool bUp);

    CTreeCommandFrame& m_frame;
};
