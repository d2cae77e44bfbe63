#pragma once
// What the report pane shows, resolved once from the tree panel's items when a report opens: the
// vehicle or tracker, its history query and the history loaded for it. The pane's pages and the
// automation take this value instead of tree items.
//
// The loaded history (the vehicle's track) and the map object that draws it are read through the
// vehicle on every use: the vehicle replaces both when it gets a new map object. The vehicle and
// the query must outlive the report; the pane is left before either is deleted. UI thread only.

#include "ui/TreeCursor.h"

class CGpsCondition;
class CGpsNode;
class CGpsRoverInfo;
class CRoverTrack;
class CVisGpsRover;

struct CReportSubject
{
    CGpsRoverInfo* pRover = nullptr;        // a vehicle or a tracker
    const CGpsCondition* pQuery = nullptr;  // one of its history queries
    // The query's item in the tree panel: its children are the segments' items, whose check
    // boxes the movement list mirrors. Empty where nothing mirrors them.
    CTreeCursor historyItem;

    // The vehicle of the vehicle item (none unless it is a vehicle or a tracker) with pHistory as
    // its query (none unless it is a history query).
    static CReportSubject Of(const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsNode* pHistory);

    // The history loaded for the vehicle; null while it has no map object.
    CRoverTrack* Track() const;
    // The vehicle's map object; null without one.
    CVisGpsRover* MapObject() const;
    // A vehicle with a map object and a query: what the list, the print and the export need.
    bool IsComplete() const { return pQuery && MapObject(); }
};
