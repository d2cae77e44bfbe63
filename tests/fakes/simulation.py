"""Simulated vehicles for the fake GIS service: they drive a city's streets, stop at crossings,
park, refuel, and now and then press the alarm button.

Nothing here reads a clock: advance(now) is handed the time, so tests drive it with their own.
The fake calls it with the wall clock before answering a map request and queues what it gives.

Streets: a list (or {"streets": [...]}) of entries {"name": text, "points": [[lat, lon], ...]}
("line", "polyline", "coords" or "coordinates" are read as well; a bare list of points is a
street without a name). Vehicles: a list (or {"vehicles": [...]}) of entries with "id" (or
"service_id"), optional "kind" ("vehicle" or "phone"/"tracker"), "name", "group", "password",
"home" ([lat, lon]: the vehicle starts at the crossing nearest to it) and "tank" (litres).

Each simulated tracker also keeps what the service knows of it for the alarm confirmation: the
time of its last message, and whether an alarm of its button awaits confirmation (meanwhile it
reports as often as a moving vehicle). A confirmation sent to it (confirm_alarm) reaches it with
its next message.
"""

import math
import random

EARTH_RADIUS_M = 6371008.8
KNOT_KMH = 1.852

# Record kinds of records without a position (low byte of the longitude).
KIND_IGNITION_ON = 5
KIND_IGNITION_OFF = 6
KIND_ALARM = 52

# Street points closer than this join as one crossing.
JOIN_METRES = 12.0

# Trackers the demo's service knows beyond those of the demo workspace's tree, so that adding a
# vehicle, a new vehicle group or a personal tracker can be tried; they drive like the others.
SPARE_TRACKERS = (
    {"id": 5001, "kind": "vehicle", "password": "demo5001"},
    {"id": 5002, "kind": "vehicle", "password": "demo5002"},
    {"id": 5003, "kind": "vehicle", "password": "demo5003"},
    {"id": 5101, "kind": "phone", "password": "demo5101"},
)


def pack_coordinate(deg):
    """Degrees -> whole degrees x 1,000,000 + minutes x 10,000 (the sign on the whole value)."""
    sign = -1 if deg < 0 else 1
    a = abs(deg)
    whole = int(a)
    minutes = int(round((a - whole) * 60 * 10000))
    if minutes >= 600000:
        whole += 1
        minutes -= 600000
    return sign * (whole * 1000000 + minutes)


def unpack_coordinate(v):
    whole = int(v / 1000000)
    rest = v - whole * 1000000
    return whole + rest / 10000.0 / 60.0


def distance_m(a, b):
    """Great-circle distance between two (lat, lon) points in metres."""
    la1, lo1, la2, lo2 = map(math.radians, (a[0], a[1], b[0], b[1]))
    h = (math.sin((la2 - la1) / 2) ** 2
         + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2)
    return 2 * EARTH_RADIUS_M * math.asin(min(1.0, math.sqrt(h)))


def kmh_to_value(kmh):
    """Speed as a fix carries it: hundredths of a knot."""
    return max(0, min(0xFFFF, int(round(kmh / KNOT_KMH * 100))))


def _points_of(entry):
    if isinstance(entry, dict):
        for key in ("points", "line", "polyline", "coords", "coordinates"):
            if key in entry:
                return entry[key]
        return []
    return entry


def load_streets(data):
    """[(name, [(lat, lon), ...]), ...] from the parsed streets file."""
    if isinstance(data, dict):
        data = data.get("streets", [])
    out = []
    for entry in data:
        pts = []
        for p in _points_of(entry):
            if isinstance(p, dict):
                p = (p.get("lat"), p.get("lon"))
            lat, lon = float(p[0]), float(p[1])
            if not (-90 <= lat <= 90 and -180 <= lon <= 180):
                raise ValueError("point out of range: %r" % (p,))
            if not pts or pts[-1] != (lat, lon):
                pts.append((lat, lon))
        if len(pts) >= 2:
            name = entry.get("name", "") if isinstance(entry, dict) else ""
            out.append((name, pts))
    if not out:
        raise ValueError("no street with two points")
    return out


def load_vehicles(data):
    """[{"id", "kind", "name", "group", "password"}, ...] from the parsed vehicles file."""
    if isinstance(data, dict):
        data = data.get("vehicles", [])
    out = []
    for entry in data:
        ident = entry.get("id", entry.get("service_id"))
        if ident is None:
            raise ValueError("a vehicle without id: %r" % (entry,))
        kind = str(entry.get("kind", "vehicle")).lower()
        home = entry.get("home")
        if home is not None:
            home = (float(home[0]), float(home[1]))
        tank = entry.get("tank")
        if tank is not None and not 0 <= float(tank) <= 2000:
            raise ValueError("a tank of %r litres" % (tank,))
        out.append({"id": int(ident),
                    "kind": "phone" if kind in ("phone", "tracker") else "vehicle",
                    "name": entry.get("name", ""), "group": entry.get("group", ""),
                    "password": entry.get("password"), "home": home,
                    "tank": float(tank) if tank else None})  # 0: no tank (a tracker)
    return out


class StreetGraph:
    """Crossings and the street pieces between them; nearby points of different streets join."""

    def __init__(self, streets):
        self.nodes = []        # (lat, lon)
        self.adjacent = []     # node -> [(node, metres)]
        cell = JOIN_METRES / 111000.0
        grid = {}

        def node_of(p):
            gx, gy = int(p[0] / cell), int(p[1] / cell)
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    for n in grid.get((gx + dx, gy + dy), ()):
                        if distance_m(self.nodes[n], p) <= JOIN_METRES:
                            return n
            self.nodes.append(p)
            self.adjacent.append([])
            grid.setdefault((gx, gy), []).append(len(self.nodes) - 1)
            return len(self.nodes) - 1

        for _name, pts in streets:
            prev = None
            for p in pts:
                n = node_of(p)
                if prev is not None and n != prev:
                    d = distance_m(self.nodes[prev], self.nodes[n])
                    if all(m != n for m, _ in self.adjacent[prev]):
                        self.adjacent[prev].append((n, d))
                        self.adjacent[n].append((prev, d))
                prev = n
        self.usable = [n for n, adj in enumerate(self.adjacent) if adj]
        if not self.usable:
            raise ValueError("the streets have no piece to drive")

    def nearest(self, p):
        return min(self.usable, key=lambda n: distance_m(self.nodes[n], p))


class Vehicle:
    DRIVING, STOPPED, PARKED, REFUELING = "driving", "stopped", "parked", "refueling"

    def __init__(self, spec, graph, rng, t):
        self.id = spec["id"]
        self.kind = spec["kind"]
        self.password = spec.get("password")
        # What the service knows of the tracker: its first and last message, a pressed alarm
        # button not yet confirmed, a confirmation waiting for the tracker's next message.
        self.first_message = t
        self.last_message = t
        self.alarm_pending = False
        self.confirm_queued = False
        self.rng = rng
        self.graph = graph
        start = graph.nearest(spec["home"]) if spec.get("home") else rng.choice(graph.usable)
        self.prev = start
        self.node_from = start
        self.node_to, self.edge_len = rng.choice(graph.adjacent[start])
        self.along = rng.uniform(0, self.edge_len)
        self.speed_kmh = 0.0
        self.cruise_kmh = rng.uniform(30, 60)
        self.tank = spec.get("tank") or rng.choice((60, 80, 100))
        self.fuel = rng.uniform(0.35, 0.95) * self.tank
        self.state = Vehicle.DRIVING
        self.until = t
        self.trip_end = t + rng.uniform(4, 15) * 60
        self.next_report = t
        self.next_fuel = t
        self.odometer_m = 0.0

    def position(self):
        a = self.graph.nodes[self.node_from]
        b = self.graph.nodes[self.node_to]
        f = 0.0 if self.edge_len <= 0 else min(1.0, self.along / self.edge_len)
        return (a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f)

    def _next_edge(self):
        here = self.node_to
        choices = [(n, d) for n, d in self.graph.adjacent[here] if n != self.node_from]
        if not choices:  # a dead end: turn round
            choices = self.graph.adjacent[here]
        self.node_from = here
        self.node_to, self.edge_len = self.rng.choice(choices)
        self.along = 0.0
        self.cruise_kmh = min(70.0, max(20.0, self.cruise_kmh + self.rng.uniform(-10, 10)))

    def step(self, t, sim):
        """One second of life ending at t; returns the records of that second."""
        out = []
        if self.state == Vehicle.DRIVING:
            target = self.cruise_kmh
            # Speed changes by at most 8 km/h a second: no jumps on the charts.
            self.speed_kmh += max(-8.0, min(8.0, target - self.speed_kmh))
            metres = self.speed_kmh / 3.6
            self.odometer_m += metres
            self.fuel = max(0.0, self.fuel - metres / 1000.0 * sim.litres_per_km)
            self.along += metres
            while self.along >= self.edge_len:
                rest = self.along - self.edge_len
                self._next_edge()
                self.along = rest
                if self.rng.random() < sim.crossing_stop_chance:
                    self.state = Vehicle.STOPPED
                    self.until = t + self.rng.uniform(10, 45)
                    self.speed_kmh = 0.0
                    break
            if self.state == Vehicle.DRIVING and self.fuel < 0.15 * self.tank:
                self.state = Vehicle.REFUELING
                self.until = t + self.rng.uniform(120, 300)
                self.speed_kmh = 0.0
                out.append(self._event(t, KIND_IGNITION_OFF))
            elif self.state == Vehicle.DRIVING and t >= self.trip_end:
                self.state = Vehicle.PARKED
                self.until = t + self.rng.uniform(sim.park_min_s, sim.park_max_s)
                self.speed_kmh = 0.0
                out.append(self._event(t, KIND_IGNITION_OFF))
        elif t >= self.until:
            if self.state in (Vehicle.PARKED, Vehicle.REFUELING):
                if self.state == Vehicle.REFUELING:
                    self.fuel = self.tank * self.rng.uniform(0.9, 1.0)
                    self.next_fuel = t
                out.append(self._event(t, KIND_IGNITION_ON))
                self.trip_end = t + self.rng.uniform(4, 15) * 60
            self.state = Vehicle.DRIVING

        pressed = False
        if not out and self.rng.random() < sim.alarm_chance:
            out.append(self._event(t, KIND_ALARM))
            sim.alarms += 1
            pressed = True
        if not out and t >= self.next_report:
            lat, lon = self.position()
            out.append((t, pack_coordinate(lat), pack_coordinate(lon), kmh_to_value(self.speed_kmh), 0))
            # A tracker whose alarm awaits confirmation reports at the moving rate.
            often = self.state == Vehicle.DRIVING or self.alarm_pending
            self.next_report = t + (sim.report_every if often else sim.parked_report_every)
        if out:
            if self.confirm_queued:
                # The confirmation went out with this message; an alarm pressed in this very
                # second is a new one.
                self.confirm_queued = False
                self.alarm_pending = False
            if pressed:
                self.alarm_pending = True
                self.next_report = min(self.next_report, t + sim.report_every)
            self.last_message = t
        return out

    def _event(self, t, kind):
        value = 1 if kind == KIND_IGNITION_ON else 0
        return (t, 0, kind, value, 0)

    def fuel_sample(self, t, sim):
        if self.kind != "vehicle" or t < self.next_fuel:
            return None
        self.next_fuel = t + sim.fuel_every
        return (t, int(round(self.fuel)))


class Simulation:
    """N vehicles on the street graph. advance(now) runs them second by second up to now and
    returns what they reported: {id: ([(t, lat, lon, v1, v2)], [(t, level)])}."""

    # A client that stayed away longer gets only this much of what it missed.
    MAX_CATCH_UP_S = 600

    def __init__(self, streets, vehicles, start_time, count=20, seed=1, report_every=10,
                 parked_report_every=60, fuel_every=60, alarm_per_hour=0.05, spares=()):
        self.graph = StreetGraph(streets)
        self.rng = random.Random(seed)
        self.report_every = max(1, int(report_every))
        self.parked_report_every = max(self.report_every, int(parked_report_every))
        self.fuel_every = max(1, int(fuel_every))
        self.litres_per_km = 0.12
        self.crossing_stop_chance = 0.12
        self.park_min_s, self.park_max_s = 300, 1200
        # Per vehicle and second.
        self.alarm_chance = float(alarm_per_hour) / 3600.0
        self.alarms = 0
        if not vehicles:
            vehicles = [{"id": 1001 + i, "kind": "vehicle", "name": "", "group": "", "password": None,
                         "home": None, "tank": None} for i in range(count)]
        self.specs = vehicles[:max(0, int(count))]
        # Spare trackers drive as well; an id already listed keeps its listed entry.
        taken = {v["id"] for v in vehicles}
        self.specs += [v for v in spares if v["id"] not in taken]
        self.vehicles = [Vehicle(s, self.graph, random.Random(self.rng.random()), int(start_time))
                         for s in self.specs]
        self.t = int(start_time)
        self._by_id = {v.id: v for v in self.vehicles}

    def vehicle(self, ident):
        """The simulated vehicle or tracker of that id, or None."""
        return self._by_id.get(int(ident))

    def confirm_alarm(self, ident):
        """Queues the confirmation of the alarm for the tracker's next message; False for an id
        that is not simulated."""
        v = self.vehicle(ident)
        if v is None:
            return False
        v.confirm_queued = True
        return True

    def advance(self, now):
        now = int(now)
        out = {v.id: ([], []) for v in self.vehicles}
        if now <= self.t:
            return out
        if now - self.t > self.MAX_CATCH_UP_S:
            self.t = now - self.MAX_CATCH_UP_S
        while self.t < now:
            self.t += 1
            for v in self.vehicles:
                items, fuel = out[v.id]
                items.extend(v.step(self.t, self))
                sample = v.fuel_sample(self.t, self)
                if sample is not None:
                    fuel.append(sample)
        return out
