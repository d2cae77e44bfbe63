#pragma once
// What changes the picture of the map view besides the view itself, one signal per cause.
// The map controller listens and drops what each cause makes stale: the content (the base
// image a pan moves), the labels, controls and callouts drawn over it, or only the vehicles.

#include <QObject>

class CMapChanges : public QObject
{
    Q_OBJECT
signals:
    // A tree item, control point or area was selected: their marks are drawn with the map
    // and the vehicles.
    void selectionChanged();
    // The colour scheme (grey or normal): everything.
    void colorSchemeChanged();
    // An editor began or ended drawing over the map (its object is drawn with the map).
    void editModeChanged();
    // The map model's fast form was entered or left: everything.
    void fastModeChanged();
    // The visible groups changed under the part of the view a pan keeps: the content.
    void groupsLoaded();
    // Objects were shown or hidden (ticks in the tree, a track or segment marker).
    void shownObjectsChanged();
    // Received positions moved the vehicles: only they are drawn again.
    void positionReceived();
};
