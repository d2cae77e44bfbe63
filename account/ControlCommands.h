#pragma once
// What every change of a control point or area does besides the change itself, shared by the
// tree panel's commands and the automation objects: the tree learns of it through the
// database's node observer, the map objects follow the control, and the service receives the
// alarm database again when an alarm uses the control. UI thread only.

#include <QString>
#include <memory>

class CGeoMapping;
class CGpsAbstractControl;
class CGpsCtrlPt;
class CGpsCtrlPtSet;
class CGpsDb;

// Builds the alarm database from the tracking database and uploads it whole. False with the
// error text of the service call.
[[nodiscard]] bool UploadAlarmDb(QString& error, bool bSilent, CGpsDb* pDb);
// The same, only when an alarm refers to the control; true when none does.
[[nodiscard]] bool UploadAlarmDbIfUsed(QString& error, bool bSilent, CGpsDb* pDb, const CGpsAbstractControl* pControl);

// Centre (degrees, kept as floats), radius in metres, and the map centre and map radius through
// the georeference (unchanged without one).
void SetCtrlPtPlace(CGpsCtrlPt& point, const CGeoMapping* pGeo, double dLat, double dLon, double dRadius);

// Appends the control to the set, gives it its map object and shows it in the tree; returns it.
CGpsAbstractControl* AddControlToSet(CGpsDb& db, CGpsCtrlPtSet& set, std::unique_ptr<CGpsAbstractControl> pControl);
// The control's text or place changed: the tree item's text, and a new map object at the
// control's map place.
void ControlChanged(CGpsDb& db, CGpsAbstractControl& control);
// Takes the control out of the tree, then out of its set with its map object, and deletes it.
void RemoveControl(CGpsDb& db, CGpsAbstractControl* pControl);
// Adds a control-point set to the database and shows it last in the tree; null when the
// database refused it (an id it holds already).
CGpsCtrlPtSet* AddCtrlPtSet(CGpsDb& db, std::unique_ptr<CGpsCtrlPtSet> pSet);
