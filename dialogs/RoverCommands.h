#pragma once
// The tree panel's commands on vehicles and personal trackers: add one to its group, its
// properties, remove it from its group, find a vehicle in the tree, and show one on the Google
// map page in the desktop's browser. Each runs in the command frame (TreeCommandFrame.h).

#include <cstdint>

class CGpsDb;
class CGpsFirmInfo;
class CGpsRoverInfo;
class CRegRoverPg;
class CRoverNamePg;
class CRoverParamsPg;
class CTreeCommandFrame;

// Creates the vehicle (tracker in a tracker group) of the registration page's number in the
// group from the pages of a new-vehicle sheet (an existing node of that number in the group is
// reused): number and password, the display page completed with its defaults, the parameters
// (none: left as they are), its data file and its map object.
CGpsRoverInfo* CreateRoverFromPages(CGpsDb& db, CGpsFirmInfo& group, const CRegRoverPg& reg, CRoverNamePg& name,
                                    const CRoverParamsPg* pParams);

class CRoverCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CRoverCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnAddRover();       // 32771, on a vehicle group
    void OnAddPhone();       // 32866, on a tracker group
    void OnRoverProperties();  // 32775, vehicles and trackers
    void OnRemoveRover();    // 32776
    void OnFindRover();      // 32803
    void OnShowInGoogle();   // 32785

private:
    void AddMember(bool bPhone);
    CTreeCommandFrame& m_frame;
};
