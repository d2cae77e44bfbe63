#pragma once
// The map model as the tracking database sees it: the overlays of vehicles and trackers and
// those of controls and routes. The vector map implements both; tests give a fake.

#include "history/RoverVisObject.h"
#include "trackdb/ControlOverlays.h"

class IGpsMapOverlays : public IRoverOverlays, public IControlOverlays
{
};
