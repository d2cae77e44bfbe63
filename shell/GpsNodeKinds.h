#pragma once
// What the tree panel does with a node of each kind, in one table: its image, its popup, where
// it may be dropped, the family it belongs to and its maintenance commands. The panel looks a
// node's row up by its kind instead of asking the node what it is.

#include "history/GpsNode.h"
#include "shell/CommandIds.h"

#include <vector>

// Families of kinds.
enum : unsigned
{
    KINDF_GROUP = 0x01,    // vehicle or tracker group
    KINDF_ROVER = 0x02,    // vehicle or tracker
    KINDF_CONTROL = 0x04,  // control point or area
    KINDF_ALARM = 0x08,    // an alarm of any kind
};

// A command of a popup and its text.
struct CGpsMenuItem
{
    ECommand command;
    const char* text;
};

struct CGpsKindRow
{
    int nImage;                           // the tree's image; -1: GetGpsNodeImage's
    int nPopup;                           // the tree's popup menu; -1 none
    GpsNodeKind dropOn;                   // the parent kind an item may be dragged to; GPSNODE_NODE: none
    unsigned nFamily;                     // KINDF_*
    std::vector<CGpsMenuItem> debugItems;  // the maintenance commands under "/dl 2"
};

// The row of a kind; kinds outside the table get an empty row.
const CGpsKindRow& GpsKindRow(int nKind);
// The row of a node's kind (the empty row for null).
const CGpsKindRow& GpsKindRow(const CGpsNode* pNode);
// The id a node of its kind carries (a group's, vehicle's, set's, control's or route's); 0
// for kinds without one.
int64_t GpsNodeId(const CGpsNode* pNode);
inline bool IsKindOf(const CGpsNode* pNode, unsigned nFamily)
{
    return pNode && (GpsKindRow(pNode).nFamily & nFamily) != 0;
}
