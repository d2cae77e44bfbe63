#pragma once
// The demo workspace: a start folder in which the program runs on the demo city without a real
// service or map.
//
//   <folder>/area3.ndb, .gdb, .g2n   the city (DemoCitySynth.h), enciphered with the demo keys
//   <folder>/Gps/Firms.gps           two vehicle groups, a tracker group, control points and
//                                    areas, a route and an alarm set
//   <folder>/Gps/*.rvr, *.phn        some weeks of history: trips along the streets, stops,
//                                    refuels and one drain
//   <folder>/config/QEL/Orvo.ini     the settings: the demo keys, the first view, and the
//                                    service address in [Orvo] GisServer (a placeholder that
//                                    the demo script rewrites); the program reads it with
//                                    XDG_CONFIG_HOME=<folder>/config
//   <folder>/demo/streets.json       every street: {"id", "name", "rank" ("local", "avenue",
//                                    "ring"), "points": [[lat, lon], ...]}
//   <folder>/demo/vehicles.json      every vehicle and tracker of Firms.gps: {"id", "kind"
//                                    ("vehicle"/"phone"), "name", "group", "password",
//                                    "home": [lat, lon]}
//   <folder>/demo/service.json       what the fake service must share with the settings:
//                                    {"sign_key", "namespace"}

#include "core/Rc5Crypter.h"
#include "tools/DemoCitySynth.h"

#include <QString>
#include <cstdint>

struct DemoWorkspaceParams
{
    DemoCityParams city;
    QString title = QStringLiteral("area3");
    int historyDays = 21;
    // End of the history (Unix time); 0: the program's clock. The data files keep only days near
    // the program's clock, so a time far from it must be set as the clock too.
    int64_t now = 0;
    int vehicles = 14;      // in the two vehicle groups
    int trackers = 6;       // in the tracker group

    // A small city and a few days, quick enough for tests.
    static DemoWorkspaceParams Small();
};

// The demo's own keys, never one of a real service.
CCipherKeys DemoCipherKeys();
// The request-signing key and the service namespace the demo's settings carry.
QByteArray DemoSigningKey();
QString DemoSoapNamespace();

// Settings key of the service address that the demo script sets.
inline constexpr const char* c_szDemoServerKey = "Orvo/GisServer";

// Writes the whole workspace into folder (created when missing); a demo workspace there is
// rewritten, its history included. A folder with tracking data or settings of its own is
// refused. False with an error text.
bool WriteDemoWorkspace(const QString& folder, const DemoWorkspaceParams& params, QString* pError);
