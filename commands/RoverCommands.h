#pragma once
// The tree panel's commands on vehicles and personal trackers: add one to its group, its
// properties, remove it from its group, find a vehicle in the tree, and show one on the Google
// map page in the desktop's browser. Each runs in the command frame (TreeCommandFrame.h).

#include "dialogs/RoverPages.h"

#include <cstdint>

class CGpsDb;
class CGpsFirmInfo;
class CGpsRoverInfo;
class CPropertySheet;
class CTreeCommandFrame;

// The pages of a sheet that adds a vehicle (or a tracker): registration, display and parameters,
// set up for a new one of the frame's database.
struct CNewRoverPages
{
    CNewRoverPages(CTreeCommandFrame& frame, bool bPhone);
    void AddTo(CPropertySheet& sheet);
    // Creates the vehicle (tracker in a tracker group) of the registration page's number in the
    // group from the pages (an existing node of that number in the group is reused): number and
    // password, the display page completed with its defaults, the parameters, its data file and
    // its map object.
    CGpsRoverInfo* Create(CGpsDb& db, CGpsFirmInfo& group);

    CRegRoverPg reg;
    CRoverNamePg name;
    CRoverParamsPg params;
};

class CRoverCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CRoverCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnAddRover();       // on a vehicle group
    void OnAddPhone();       // on a tracker group
    void OnRoverProperties();  // vehicles and trackers
    void OnRemoveRover();
    void OnFindRover();
    void OnShowInGoogle();

private:
    void AddMember(bool bPhone);
    CTreeCommandFrame& m_frame;
};
