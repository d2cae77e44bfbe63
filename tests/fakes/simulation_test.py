#!/usr/bin/env python3
"""The simulated vehicles of the fake service, driven by a clock of the test's own."""

import json
import math
import os
import struct
import sys
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fake_gis  # noqa: E402
import gis_wire as w  # noqa: E402
import simulation as sim  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "demo")
T0 = 1_800_000_000


def load(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return json.load(f)


def to_metres(p, origin):
    """Local flat (x, y) in metres around origin: good to centimetres over a few kilometres."""
    k = math.cos(math.radians(origin[0]))
    return ((p[1] - origin[1]) * 111319.49 * k, (p[0] - origin[0]) * 111319.49)


def distance_to_segment(p, a, b):
    px, py = p
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    f = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - f * dx, py - ay - f * dy)


def run(simulation, seconds, step=7):
    """Advances in uneven steps (as polls come) and gathers everything by id."""
    items, fuel = {}, {}
    t = simulation.t
    end = t + seconds
    while t < end:
        t = min(end, t + step)
        for ident, (i, f) in simulation.advance(t).items():
            items.setdefault(ident, []).extend(i)
            fuel.setdefault(ident, []).extend(f)
    return items, fuel


class SimulationTest(unittest.TestCase):
    def setUp(self):
        self.streets = sim.load_streets(load("streets.json"))
        self.vehicles = sim.load_vehicles(load("vehicles.json"))

    def make(self, **kw):
        kw.setdefault("count", 20)
        kw.setdefault("seed", 7)
        return sim.Simulation(self.streets, self.vehicles, T0, **kw)

    def test_coordinates_pack_as_degrees_and_minutes(self):
        for deg, packed in ((55.75, 55450000), (37.5, 37300000), (-0.5, -300000), (0.0, 0),
                            (55.999999999, 56000000)):
            self.assertEqual(sim.pack_coordinate(deg), packed, deg)
            self.assertAlmostEqual(sim.unpack_coordinate(packed), round(deg, 6), places=5)
        self.assertEqual(sim.kmh_to_value(60.0048), 3240)

    def test_fixes_lie_on_the_streets_at_plausible_speeds(self):
        s = self.make(count=4, report_every=5)
        items, _ = run(s, 3 * 3600)
        origin = self.streets[0][1][0]
        segments = [(to_metres(a, origin), to_metres(b, origin))
                    for _n, pts in self.streets for a, b in zip(pts, pts[1:])]
        for ident, records in items.items():
            fixes = [r for r in records if r[1] != 0]
            self.assertGreater(len(fixes), 500, ident)
            times = [r[0] for r in records]
            self.assertEqual(times, sorted(set(times)), "one record a second at most, in order")
            moved = 0.0
            for (t1, la1, lo1, _v, _w), (t2, la2, lo2, v2, _w2) in zip(fixes, fixes[1:]):
                p1 = (sim.unpack_coordinate(la1), sim.unpack_coordinate(lo1))
                p2 = (sim.unpack_coordinate(la2), sim.unpack_coordinate(lo2))
                d = sim.distance_m(p1, p2)
                moved += d
                self.assertLessEqual(d / (t2 - t1) * 3.6, 75.0, "too fast between %d and %d" % (t1, t2))
                self.assertLessEqual(v2 * sim.KNOT_KMH / 100, 75.0)
                xy = to_metres(p2, origin)
                self.assertLess(min(distance_to_segment(xy, a, b) for a, b in segments), 13.0,
                                "off the streets at %d" % t2)
            self.assertGreater(moved, 10000.0, "a vehicle drives some kilometres in three hours")

    def test_vehicles_park_refuel_and_press_the_alarm_button(self):
        s = self.make(count=4, alarm_per_hour=2.0)
        for v in s.vehicles:  # nearly empty tanks: the refuel comes soon
            v.fuel = 0.2 * v.tank
        items, fuel = run(s, 4 * 3600)
        kinds = [r[2] for records in items.values() for r in records if r[1] == 0]
        self.assertIn(sim.KIND_IGNITION_OFF, kinds)
        self.assertIn(sim.KIND_IGNITION_ON, kinds)
        self.assertGreaterEqual(kinds.count(sim.KIND_ALARM), 4)
        self.assertEqual(kinds.count(sim.KIND_ALARM), s.alarms)
        rises = 0
        for ident, samples in fuel.items():
            kind = next(v["kind"] for v in self.vehicles if v["id"] == ident)
            if kind != "vehicle":
                self.assertEqual(samples, [], "a personal tracker has no tank")
                continue
            self.assertGreater(len(samples), 100)
            for (t1, l1), (t2, l2) in zip(samples, samples[1:]):
                self.assertLess(t1, t2)
                if l2 > l1:
                    rises += 1
                    self.assertGreater(l2 - l1, 10, "a rise is a refuel of some litres")
        self.assertGreaterEqual(rises, 2)

    def test_an_alarm_awaits_confirmation_until_the_trackers_next_message(self):
        s = self.make(count=3, alarm_per_hour=600.0, report_every=5)
        for _ in range(600):
            s.advance(s.t + 1)
            pressed = [v for v in s.vehicles if v.alarm_pending]
            if pressed:
                break
        self.assertTrue(pressed, "no alarm within ten minutes at 600 an hour")
        v = pressed[0]
        self.assertEqual(v.last_message, s.t, "the alarm record is the tracker's last message")
        s.alarm_chance = 0.0
        pressed_at = s.t
        # Meanwhile it reports as often as a moving vehicle, even parked.
        v.state, v.until = sim.Vehicle.PARKED, s.t + 3600
        s.advance(s.t + 12)
        self.assertGreaterEqual(v.last_message, pressed_at + 5)
        self.assertTrue(v.alarm_pending)
        self.assertFalse(s.confirm_alarm(999999))
        self.assertTrue(s.confirm_alarm(v.id))
        # Until the tracker sends again the alarm stays pending; its next message takes the
        # confirmation.
        while True:
            before = v.last_message
            s.advance(s.t + 1)
            if v.last_message != before:
                break
            self.assertTrue(v.alarm_pending)
        self.assertFalse(v.alarm_pending)
        self.assertFalse(v.confirm_queued)

    def test_spare_trackers_drive_besides_the_first_listed(self):
        spares = sim.load_vehicles(sim.SPARE_TRACKERS)
        s = self.make(count=2, spares=spares + sim.load_vehicles([{"id": 1001, "password": "x"}]))
        ids = [v.id for v in s.vehicles]
        self.assertEqual(ids, [1001, 1002] + [v["id"] for v in spares], "a listed id is not taken twice")
        items, _ = run(s, 600)
        for spare in spares:
            self.assertTrue(any(r[1] != 0 for r in items[spare["id"]]), spare["id"])
            self.assertEqual(s.vehicle(spare["id"]).password, spare["password"])

    def test_stopped_vehicles_report_zero_speed(self):
        s = self.make(count=4)
        items, _ = run(s, 2 * 3600)
        speeds = [r[3] for records in items.values() for r in records if r[1] != 0]
        self.assertIn(0, speeds)
        self.assertGreater(max(speeds), sim.kmh_to_value(20))

    def test_the_same_seed_and_clock_give_the_same_records(self):
        a, b = self.make(), self.make()
        self.assertEqual(run(a, 900, step=10), run(b, 900, step=10))
        self.assertNotEqual(run(self.make(seed=8), 900, step=10), run(self.make(), 900, step=10))

    def test_time_standing_still_or_going_back_gives_nothing(self):
        s = self.make(count=2)
        s.advance(T0 + 60)
        for now in (T0 + 60, T0 + 10):
            self.assertTrue(all(i == [] and f == [] for i, f in s.advance(now).values()))

    def test_a_long_absence_catches_up_only_the_last_minutes(self):
        s = self.make(count=2, report_every=1)
        out = s.advance(T0 + 10 * 3600)
        for items, _ in out.values():
            self.assertGreater(items[0][0], T0 + 10 * 3600 - sim.Simulation.MAX_CATCH_UP_S)
            self.assertGreaterEqual(items[-1][0], T0 + 10 * 3600 - 60, "a parked vehicle reports each minute")

    def test_count_takes_the_first_listed_and_fills_with_numbers_without_a_list(self):
        self.assertEqual([v.id for v in self.make(count=2).vehicles], [1001, 1002])
        self.assertEqual(len(self.make().vehicles), len(self.vehicles))
        plain = sim.Simulation(self.streets, [], T0, count=20)
        self.assertEqual([v.id for v in plain.vehicles], list(range(1001, 1021)))

    def test_vehicles_start_at_the_crossing_nearest_their_home_with_their_tank(self):
        specs = sim.load_vehicles([{"id": 5, "home": [55.7401, 37.6199], "tank": 300},
                                   {"id": 6, "home": [55.78, 37.58]}])
        s = sim.Simulation(self.streets, specs, T0)
        self.assertEqual([s.graph.nodes[v.node_from] for v in s.vehicles], [(55.74, 37.62), (55.78, 37.58)])
        self.assertEqual(s.vehicles[0].tank, 300)
        self.assertLessEqual(s.vehicles[0].fuel, 300)
        self.assertIsNone(sim.load_vehicles([{"id": 7, "kind": "phone", "tank": 0}])[0]["tank"])
        with self.assertRaises(ValueError):
            sim.load_vehicles([{"id": 7, "tank": -5}])

    def test_bad_streets_are_refused(self):
        for bad in ([], {"streets": [{"name": "x", "points": [[55.0, 37.0]]}]},
                    [{"points": [[95.0, 37.0], [55.0, 37.0]]}], [{"points": [["a", 1], [2, 3]]}]):
            with self.assertRaises(ValueError, msg=repr(bad)):
                sim.Simulation(sim.load_streets(bad), [], T0)


def map_request(session, vehicles, phones):
    """A map request as the client sends it: [(id, last time, last fuel time)]."""
    items = vehicles + phones
    body = struct.pack("<BHhh", 8, 999, len(vehicles), len(phones))
    for i in items:
        body += struct.pack("<III", *i)
    return bytes(w.make_header(22 + 12 * len(items), w.GIS_PACKET_MAP_REQUEST, session)) + body


def client_log(items):
    """A login of type 17 for vehicles [(id, password)]."""
    p = w.make_header(w.CLIENT_LOG_FIXED + 8 * len(items), w.GIS_PACKET_CLIENT_LOG, 0)
    p += bytes(w.CLIENT_LOG_FIXED - w.HEADER_SIZE)
    struct.pack_into("<hh", p, 137, len(items), 0)
    for ident, password in items:
        p += struct.pack("<II", ident, w.crc32_text(password))
    return bytes(p)


class FakeServiceSimulationTest(unittest.TestCase):
    def setUp(self):
        self.now = T0
        self.fake = fake_gis.FakeGisService()
        self.fake.clock = lambda: self.now
        self.ids = self.fake.op_simulate(load("streets.json"), load("vehicles.json"), count=3, seed=3,
                                         report_every=1)

    def poll(self, last):
        reply = self.fake.handle_packet(map_request(0x1001, [(i, last.get(i, 0), 0) for i in self.ids], []),
                                        None, {})
        n = struct.unpack_from("<H", reply)[0]
        ends_ids = [struct.unpack_from("<II", reply, 2 + 8 * k) for k in range(n)]
        off = 2 + 8 * n
        total = struct.unpack_from("<I", reply, off)[0]
        records = [struct.unpack_from("<IiiHH", reply, off + 4 + 16 * k) for k in range(total)]
        out, start = {}, 0
        for end, ident in ends_ids:
            out[ident] = records[start:end]
            start = end
        server_time = struct.unpack_from("<I", reply, off + 4 + 16 * total)[0]
        return out, server_time

    def test_logins_take_listed_passwords_and_any_where_none_is_listed(self):
        reply = self.fake.handle_packet(client_log([(1001, "demo"), (1002, "wrong"), (1003, "whatever")]),
                                        None, {})
        statuses = list(reply[w.CLIENT_LOG_REPLY_FIXED:w.CLIENT_LOG_REPLY_FIXED + 3])
        self.assertEqual(statuses, [1, 2, 1])

    def test_polls_deliver_the_records_of_the_time_passed_once(self):
        first, server_time = self.poll({})
        self.assertEqual(server_time, T0)
        self.assertTrue(all(v == [] for v in first.values()))
        self.now += 30
        second, server_time = self.poll({})
        self.assertEqual(server_time, T0 + 30)
        self.assertEqual(sorted(second), self.ids)
        last = {}
        for ident, records in second.items():
            self.assertTrue(records, ident)
            self.assertTrue(all(T0 < r[0] <= T0 + 30 for r in records))
            last[ident] = records[-1][0]
        self.assertEqual(self.fake.op_wait_polls(2, timeout=0), 2)
        again, _ = self.poll(last)
        self.assertTrue(all(v == [] for v in again.values()), "nothing twice")

    def tracker_info(self, ident, password):
        """Command 17: None when refused, else (last message, state) of the record."""
        blob = struct.pack("<III", 1, 7, ident) + w.w_string(password)
        reply = w.parse_account_frame(self.fake.handle_account(
            w.make_account_frame(command=w.GIS_CMD_GET_TRACKER_INFO, blob=blob), None, {}))
        if reply["result"] != 1:
            return None
        r = w.Reader(reply["blob"])
        self.assertEqual((r.u32(), r.u32(), r.u32()), (1, 7, ident))
        self.assertEqual(r.string(), password)
        last, _first = r.u32(), r.u32()
        r.string()
        r.take(4 + 4 + 2 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4)
        state = r.u32()
        self.assertEqual(r.u32(), 0, "no extension record")
        self.assertEqual(r.remaining(), 0)
        return last, state

    def send_command(self, ident, code):
        blob = struct.pack("<IIHI", 1, ident, code, 0)
        reply = w.parse_account_frame(self.fake.handle_account(
            w.make_account_frame(command=w.GIS_CMD_SEND_TRACKER_COMMAND, blob=blob), None, {}))
        self.assertEqual(reply["result"], 1)

    def test_the_alarm_confirmation_exchange_with_a_simulated_tracker(self):
        ident = self.ids[0]
        self.assertEqual(self.tracker_info(ident, "demo"), (T0, 0))
        self.assertIsNone(self.tracker_info(ident, "wrong"))
        self.assertIsNone(self.tracker_info(424242, "demo"), "not simulated, not set")
        # The button is pressed; the record tells the time of the tracker's last message.
        v = self.fake.simulation.vehicle(ident)
        self.fake.simulation.alarm_chance = 0.0
        self.now += 3
        self.fake._run_simulation()
        v.alarm_pending = True
        last, state = self.tracker_info(ident, "demo")
        self.assertEqual(last, v.last_message)
        self.assertGreater(last, T0)
        self.assertEqual(state, w.TRACKER_STATE_ALARM_PENDING)
        # Another command confirms nothing; the confirmation reaches the tracker with its next
        # message (each second at report_every 1).
        self.send_command(ident, 7)
        self.assertEqual(self.tracker_info(ident, "demo")[1], w.TRACKER_STATE_ALARM_PENDING)
        self.send_command(ident, w.TRACKER_COMMAND_CONFIRM_ALARM)
        self.assertEqual(self.tracker_info(ident, "demo")[1], w.TRACKER_STATE_ALARM_PENDING)
        self.now += 2
        last, state = self.tracker_info(ident, "demo")
        self.assertEqual((last, state), (T0 + 5, 0))
        self.assertEqual(self.fake.tracker_commands[-1], {"tracker_id": ident, "code": 4, "argument": 0})
        # What a test set for an id still answers for it.
        self.fake.op_set_tracker_info(ident, 7, w.make_tracker_record(ident, "demo", 77, 1, 4).hex())
        self.assertEqual(self.tracker_info(ident, "demo"), (77, 4))

    def test_spare_trackers_log_in_and_answer_the_tracker_info(self):
        fake = fake_gis.FakeGisService()
        fake.clock = lambda: self.now
        ids = fake.op_simulate(load("streets.json"), load("vehicles.json"), count=2, seed=3,
                               spares=list(sim.SPARE_TRACKERS))
        self.assertEqual(ids[2:], [v["id"] for v in sim.SPARE_TRACKERS])
        spare = sim.SPARE_TRACKERS[0]
        reply = fake.handle_packet(client_log([(spare["id"], spare["password"]), (spare["id"], "x")]),
                                   None, {})
        self.assertEqual(list(reply[w.CLIENT_LOG_REPLY_FIXED:w.CLIENT_LOG_REPLY_FIXED + 2]), [1, 2])
        self.fake = fake
        self.assertEqual(self.tracker_info(spare["id"], spare["password"]), (T0, 0))

    def test_alarm_rate_can_change_and_the_version_list_offers_nothing(self):
        self.fake.op_set_alarm_rate(3600)
        self.assertEqual(self.fake.simulation.alarm_chance, 1.0)
        self.fake.start()
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/Versions.htm" % self.fake.http_port) as r:
                self.assertEqual((r.status, r.read()), (200, b""))
        finally:
            self.fake.stop()
        with self.assertRaises(ValueError):
            fake_gis.FakeGisService().op_set_alarm_rate(1)

    def test_records_nobody_asks_for_do_not_pile_up(self):
        for _ in range(5):
            self.now += 3600
            self.fake._run_simulation()
        oldest = self.now - sim.Simulation.MAX_CATCH_UP_S
        for ident in self.ids:
            self.assertTrue(all(r[0] > oldest for r in self.fake.positions[ident]))


if __name__ == "__main__":
    unittest.main()
