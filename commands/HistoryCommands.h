#pragma once
// The tree panel's commands on history queries and trajectory segments: a new query of a
// vehicle or tracker, a query's properties, deleting one, and naming a segment's place. Each
// runs in the command frame (TreeCommandFrame.h).

#include <QString>

class CGpsDb;
class CTrajSegment;
class CTreeCommandFrame;

class CHistoryCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CHistoryCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnRoverHistory();       // vehicles and trackers
    void OnHistoryProperties();
    void OnDeleteHistory();
    void OnGeocodeSegment();

private:
    // The place of a segment by the geocoding mode: the internet geocoder under a progress
    // window that can cancel it, or the nearest named object of the vector map. Empty when
    // nothing names it or it was cancelled.
    QString PlaceOf(CGpsDb& db, const CTrajSegment& segment);

    CTreeCommandFrame& m_frame;
};
