#!/usr/bin/env python3
"""Writes tests/data/history/tracks.csv, the test tracks of the segmentation and run tests.

    python3 tests/history/make_tracks.py > tests/data/history/tracks.csv

Needs cs2cs of PROJ (Debian package proj-bin). Each track is laid out in metres in UTM zone 37N
(WGS 84) near Moscow, driving east, and converted to longitude and latitude by PROJ. Positions
are stored as the data file packs them: whole degrees x 1,000,000 + minutes x 10,000. The
program reads them back as single-precision floats, so the two fixes around each designed jump
are chosen among neighbouring packed values such that the distance of the float positions,
measured by PROJ in the zone of the first, is within 0.1 m of the length it was made with.

Columns: track, t (seconds after the track's start), packed latitude, packed longitude, map x,
map y. A record without position has latitude 0 and its record kind in the longitude.
"""
import struct
import subprocess
import sys

UTM = "+proj=utm +zone=37 +datum=WGS84 +units=m +no_defs"
GEO = "+proj=longlat +datum=WGS84 +no_defs"
E0, N0 = 412000.0, 6180000.0
STEP = 300.0  # metres every 30 s: 36 km/h

ET_POWER_ON, ET_POWER_OFF, ET_IGNITION_OFF = 3, 4, 6


def cs2cs(src, dst, points):
    text = "".join("%.10f %.10f\n" % p for p in points)
    out = subprocess.run(["cs2cs", src, "+to", dst, "-f", "%.10f"], input=text, capture_output=True,
                         text=True, check=True).stdout
    return [tuple(float(v) for v in line.split()[:2]) for line in out.splitlines()]


def pack(deg):
    whole = int(deg)
    return whole * 1000000 + int(round((deg - whole) * 60 * 10000))


def unpack_float(v):
    whole = int(v / 1000000)
    rest = v - whole * 1000000
    return struct.unpack("f", struct.pack("f", whole + rest / 10000.0 / 60.0))[0]


def dist(a, b):
    return ((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5


class Track:
    def __init__(self, name):
        self.name, self.rows = name, []  # (t, kind, easting) ; kind 0 is a fix
        self.jumps = []                   # (index of the fix before, designed length)

    def fixes(self, t, e, n, dt=30, de=STEP):
        for i in range(n):
            self.rows.append((t + i * dt, 0, e + i * de))
        return t + (n - 1) * dt, e + (n - 1) * de

    def event(self, t, kind):
        self.rows.append((t, kind, None))


def tracks():
    out = []
    # Parked 10 min, 20 min at 36 km/h, parked 10 min.
    tr = Track("trip")
    t, e = tr.fixes(0, E0, 21, de=0)
    t, e = tr.fixes(t + 30, e + STEP, 20)
    tr.fixes(t + 30, e, 20, de=0)
    out.append(tr)
    # Ten fixes, a gap (5 min 59 s or 6 min) over 3 km or 150 m, ten fixes.
    for name, gap, length in (("gap_559", 359, 3000), ("gap_600", 360, 3000), ("gap_600_near", 360, 150)):
        tr = Track(name)
        t, e = tr.fixes(0, E0, 10)
        tr.fixes(t + gap, e + length, 10)
        out.append(tr)
    # The ignition switched off 10 s after the tenth fix; driving on 30 s after it.
    tr = Track("ignition")
    t, e = tr.fixes(0, E0, 10)
    tr.event(t + 10, ET_IGNITION_OFF)
    tr.fixes(t + 30, e + STEP, 10)
    out.append(tr)
    # Power lost after the tenth fix and back 10 minutes later.
    tr = Track("power")
    t, e = tr.fixes(0, E0, 10)
    tr.event(t + 30, ET_POWER_OFF)
    tr.event(t + 630, ET_POWER_ON)
    tr.fixes(t + 660, e + STEP, 10)
    out.append(tr)
    # A jump of 16,666 or 16,667 m in 70 s: 200 km/h over at least 5 minutes allows 16,666.67 m.
    for name, length in (("jump_16666", 16666.0), ("jump_16667", 16667.0)):
        tr = Track(name)
        t, e = tr.fixes(0, E0, 10)
        tr.jumps.append((9, length))
        tr.fixes(t + 70, e + length, 10)
        out.append(tr)
    return out


def fit_jump(before, target):
    """Packed (lat, lon) of the fix after a jump whose float distance from before is target."""
    lat_b, lon_b = before
    (eb, nb), = cs2cs(GEO, UTM, [(unpack_float(lon_b), unpack_float(lat_b))])
    (lon, lat), = cs2cs(UTM, GEO, [(eb + target, nb)])
    plat, plon = pack(lat), pack(lon)
    cands = [(plat + dy, plon + dx) for dy in range(-3, 4) for dx in range(-30, 31)]
    utm = cs2cs(GEO, UTM, [(unpack_float(c[1]), unpack_float(c[0])) for c in cands])
    best = min(range(len(cands)), key=lambda i: abs(dist(utm[i], (eb, nb)) - target))
    got = dist(utm[best], (eb, nb))
    if abs(got - target) > 0.1:
        sys.exit("no packed position within 0.1 m of %.1f m (best %.3f)" % (target, got))
    return cands[best], got


def main():
    print("# Written by: python3 tests/history/make_tracks.py > tests/data/history/tracks.csv")
    print("# track,t,lat,lon,x,y")
    for tr in tracks():
        fixes = [r for r in tr.rows if r[1] == 0]
        geo = cs2cs(UTM, GEO, [(r[2], N0) for r in fixes])
        packed = {id(r): (pack(lat), pack(lon)) for r, (lon, lat) in zip(fixes, geo)}
        for before, length in tr.jumps:
            after = fixes[before + 1]
            packed[id(after)], got = fit_jump(packed[id(fixes[before])], length)
            print("# %s: jump of %.3f m" % (tr.name, got))
        for r in tr.rows:
            if r[1]:
                print("%s,%d,0,%d,0,0" % (tr.name, r[0], r[1]))
            else:
                lat, lon = packed[id(r)]
                print("%s,%d,%d,%d,%d,%d" % (tr.name, r[0], lat, lon, round(r[2] - 400000), round(N0 - 6170000)))


if __name__ == "__main__":
    main()
