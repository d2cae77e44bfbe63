#!/usr/bin/env python3
"""Starts the fake GIS service on 127.0.0.1 with free ports.

Prints one JSON line with the ports ({"http_port", "udp_port", "proxy_port", "path",
"control_url"}) and serves until its standard input closes or it gets SIGTERM/SIGINT, so a
test that dies takes the fake with it. Control it with JSON posted to control_url (see
fake_gis.py).
"""

import argparse
import json
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import simulation  # noqa: E402
from fake_gis import DEFAULT_PATH, FakeGisService  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--sign-key", default="000102030405060708090a0b0c0d0e0f",
                    help="the 16-byte signing constant, in hex")
    ap.add_argument("--namespace", default="http://fake.test/gis/")
    ap.add_argument("--path", default=DEFAULT_PATH)
    ap.add_argument("--proxy-user", default="proxyuser")
    ap.add_argument("--proxy-password", default="proxypass")
    ap.add_argument("--setup", help="a JSON file with a list of control requests to run first")
    ap.add_argument("--no-stdin", action="store_true",
                    help="do not stop when standard input closes (run until a signal)")
    ap.add_argument("--port-file", help="also write the port line to this file (whole, when ready)")
    ap.add_argument("--osm-page", metavar="FILE",
                    help="the OSM page the map-page server offers (web/res/Google2.htm)")
    sim = ap.add_argument_group("simulation", "vehicles driving a city's streets in real time")
    sim.add_argument("--demo-workspace", metavar="DIR",
                     help="a demo workspace: its demo/streets.json and demo/vehicles.json are "
                          "driven, and the spare trackers besides (the demo's own start)")
    sim.add_argument("--simulate", metavar="STREETS_JSON", help="the streets to drive")
    sim.add_argument("--vehicles", metavar="VEHICLES_JSON",
                     help="the trackers to simulate (default: ids 1001 and up, any password)")
    sim.add_argument("--count", type=int, default=20, help="how many vehicles drive (default 20)")
    sim.add_argument("--report-seconds", type=int, default=10,
                     help="seconds between two fixes of a moving vehicle (default 10)")
    sim.add_argument("--alarms-per-hour", type=float, default=0.05, metavar="N",
                     help="alarm button presses per vehicle and hour (default 0.05)")
    sim.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    args = ap.parse_args()

    if not 0 <= args.alarms_per_hour <= 3600:
        ap.error("--alarms-per-hour takes 0 to 3600 (one a second)")
    key = bytes.fromhex(args.sign_key)
    if len(key) != 16:
        ap.error("the signing constant must be 16 bytes")
    fake = FakeGisService(sign_key=key, namespace=args.namespace, path=args.path,
                          proxy_user=args.proxy_user, proxy_password=args.proxy_password,
                          osm_page=args.osm_page)
    fake.start()
    if args.setup:
        with open(args.setup, encoding="utf-8") as f:
            for req in json.load(f):
                answer = fake.control(req)
                if not answer["ok"]:
                    print("setup failed: %s" % answer["error"], file=sys.stderr)
    spares = ()
    if args.demo_workspace:
        args.simulate = args.simulate or os.path.join(args.demo_workspace, "demo", "streets.json")
        args.vehicles = args.vehicles or os.path.join(args.demo_workspace, "demo", "vehicles.json")
        spares = simulation.SPARE_TRACKERS
    if args.simulate:
        with open(args.simulate, encoding="utf-8") as f:
            streets = json.load(f)
        vehicles = []
        if args.vehicles:
            with open(args.vehicles, encoding="utf-8") as f:
                vehicles = json.load(f)
        ids = fake.op_simulate(streets, vehicles, count=args.count,
                               seed=args.seed if args.seed is not None else time.time_ns(),
                               report_every=args.report_seconds, alarm_per_hour=args.alarms_per_hour,
                               spares=spares)
        print("simulating %d vehicles" % len(ids), file=sys.stderr)
    line = json.dumps(fake.ports())
    if args.port_file:
        aside = args.port_file + ".tmp"
        with open(aside, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        os.replace(aside, args.port_file)
    print(line, flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    if not args.no_stdin:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            done.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    while not done.wait(0.5):
        pass
    fake.stop()


if __name__ == "__main__":
    main()
