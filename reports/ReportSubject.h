#pragma once
// What the report pane shows, resolved once from the tree panel's items when a report opens: the
// vehicle or tracker, its history query and the history loaded for it. The pane's pages and the
// automation take this value instead of tree items.
//
// The loaded history (the vehicle's track) and the map object that draws it are read through the
// vehicle on every use: the vehicle replaces both when it gets a new map object. A subject made
// from tree items holds them as kept items and gives its vehicle and query only while those items
// are there and still show what they showed: the tree's items show live nodes, so whatever
// deletes or fills the tree anew, or replaces a node under its item, leaves the subject empty
// instead of pointing at freed nodes. A subject made from the nodes alone relies on its maker to
// keep them. UI thread only.

#include "ui/TreeCursor.h"

class CGpsCondition;
class CGpsNode;
class CGpsRoverInfo;
class CRoverTrack;
class CVisGpsRover;

class CReportSubject
{
public:
    CReportSubject() = default;
    // The nodes themselves, which must outlive the subject.
    CReportSubject(CGpsRoverInfo* pRover, const CGpsCondition* pQuery) : m_pRover(pRover), m_pQuery(pQuery) {}

    // The vehicle of the vehicle item (none unless it is a vehicle or a tracker) with pHistory as
    // its query (none unless it is a history query), for as long as both items are there.
    static CReportSubject Of(const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsNode* pHistory);

    // A vehicle or a tracker; null once its item is gone.
    CGpsRoverInfo* Rover() const { return IsLive() ? m_pRover : nullptr; }
    // One of its history queries; null once an item is gone.
    const CGpsCondition* Query() const { return IsLive() ? m_pQuery : nullptr; }
    // The vehicle's item and the query's item in the tree panel: the query's children are the
    // segments' items, whose check boxes the movement list mirrors. Empty where none was given
    // and once either is gone.
    CTreeCursor VehicleItem() const { return IsLive() ? m_vehicleItem.kept.Get() : CTreeCursor(); }
    CTreeCursor HistoryItem() const { return IsLive() ? m_historyItem.kept.Get() : CTreeCursor(); }
    // False once an item the subject was made from was deleted or shows another node.
    bool IsLive() const { return m_vehicleItem.IsLive() && m_historyItem.IsLive(); }

    // The history loaded for the vehicle; null while it has no map object.
    CRoverTrack* Track() const;
    // The vehicle's map object; null without one.
    CVisGpsRover* MapObject() const;
    // A vehicle with a map object and a query: what the list, the print and the export need.
    bool IsComplete() const { return Query() && MapObject(); }

private:
    CGpsRoverInfo* m_pRover = nullptr;
    const CGpsCondition* m_pQuery = nullptr;
    // The items the subject was made from, and what each showed then.
    struct CGivenItem
    {
        bool bGiven = false;
        CKeptTreeItem kept;
        const void* pData = nullptr;

        CGivenItem() = default;
        explicit CGivenItem(const CTreeCursor& item) : bGiven(item), kept(item), pData(item.GetData()) {}
        bool IsLive() const;
    };
    CGivenItem m_vehicleItem;
    CGivenItem m_historyItem;
};
