#pragma once
// The tree panel's commands on routes: adding a route to a route set, a route's properties and
// deleting a route (route sets cannot be deleted). Each runs in the command frame
// (TreeCommandFrame.h); changes reach the map and the web maps.

class CTreeCommandFrame;

class CRouteCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CRouteCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnAddRoute();         // on a route set
    void OnRouteProperties();
    void OnDeleteRoute();

private:
    CTreeCommandFrame& m_frame;
};
