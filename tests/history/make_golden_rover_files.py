#!/usr/bin/env python3
"""Writes the golden empty vehicle data files of the tests, independently of the C++ code.

A new file is version 4: a 42-byte header (version, id, the empty first/last times
2030-01-01 and 2000-01-01 local, twice, four zero floats, 400 slots) and 400 slots of
32 bytes (t0, t1, pos 0, len 0, four zero floats). Slot 0 starts at today's local midnight
minus 200 x 86,400 s; each next boundary is the previous one plus 86,400 s, moved by an hour
back onto midnight when the local hour is 23 (+1 h) or 1 (-1 h).
"""
import datetime as dt
import struct
import sys
from zoneinfo import ZoneInfo

CASES = [
    # file name, zone, clock as local time, vehicle id
    ("empty_moscow_1234.rvr", "Europe/Moscow", (2024, 3, 15, 12, 0, 0), 1234),
    ("empty_berlin_1234.rvr", "Europe/Berlin", (2024, 3, 30, 23, 30, 0), 1234),
]


def local_epoch(zone, *fields):
    return int(dt.datetime(*fields, tzinfo=zone).timestamp())


def corrected(zone, t):
    hour = dt.datetime.fromtimestamp(t, zone).hour
    if hour == 23:
        return t + 3600
    if hour == 1:
        return t - 3600
    return t


def build(zone_name, clock, rover_id):
    zone = ZoneInfo(zone_name)
    now = dt.datetime(*clock, tzinfo=zone)
    midnight = local_epoch(zone, now.year, now.month, now.day)
    first, last = local_epoch(zone, 2030, 1, 1), local_epoch(zone, 2000, 1, 1)
    out = struct.pack("<IiiiiiffffH", 4, rover_id, first, last, first, last, 0, 0, 0, 0, 400)
    boundary = corrected(zone, midnight - 17280000)
    for _ in range(400):
        nxt = corrected(zone, boundary + 86400)
        out += struct.pack("<iiIIffff", boundary, nxt, 0, 0, 0, 0, 0, 0)
        boundary = nxt
    assert len(out) == 12842
    return out, int(now.timestamp())


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for name, zone, clock, rover_id in CASES:
        data, now = build(zone, clock, rover_id)
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)
        print(name, "clock", now)
