#!/usr/bin/python3
"""An automation client as a user's script would be: python3-dbus on the session bus.

Usage: client.py WORKSPACE. Prints one JSON object with what the service answered."""

import json
import sys

import dbus

SERVICE = "org.qel.Orvo"


def main():
    bus = dbus.SessionBus()
    factory = bus.get_object(SERVICE, "/GisDatabase")
    path = factory.Create(dbus_interface=SERVICE)
    db = dbus.Interface(bus.get_object(SERVICE, path), SERVICE + ".GisDatabase")
    out = {"path": str(path), "open_before": bool(db.IsOpen())}
    out["opened"] = bool(db.Open(sys.argv[1]))
    out["groups"] = int(db.GetGroupsCount())
    out["group0"] = str(db.GetGroupName(0))
    out["hour"] = int(db.GetHour(0.5))
    clients_path = db.CreateClients()
    clients = dbus.Interface(bus.get_object(SERVICE, clients_path), SERVICE + ".GisClients")
    out["added"] = [int(clients.AddClient(1, "Иван", "", "", 0)), int(clients.AddClient(1, "Пётр", "", "", 0))]
    out["clients"] = int(clients.GetClientsCount())
    try:
        db.GetRoversCount("not a number", signature="s")
        out["bad_argument"] = "accepted"
    except dbus.exceptions.DBusException as e:
        out["bad_argument"] = e.get_dbus_name()
    out["groups_after"] = int(db.GetGroupsCount())
    dbus.Interface(bus.get_object(SERVICE, clients_path), SERVICE + ".Object").Release()
    dbus.Interface(bus.get_object(SERVICE, path), SERVICE + ".Object").Release()
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
