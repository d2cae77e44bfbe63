"""The fake GIS tracking service: SOAP methods over HTTP, the datagram login, a Basic-auth
forward proxy, scripted data and injected faults, all on 127.0.0.1 with free ports.

Use from Python:

    fake = FakeGisService(sign_key=bytes(range(16)), namespace="http://fake.test/gis/")
    fake.start()
    fake.add_tracker(1001, "secret", kind="vehicle")
    ...  # point the client at ("127.0.0.1:%d" % fake.http_port)
    fake.stop()

or from any language through the control endpoint: POST JSON {"op": NAME, ...arguments} to
http://127.0.0.1:<http_port>/control; the answer is JSON {"ok": true, "result": ...} or
{"ok": false, "error": text}. Every public method named op_NAME below is an operation.
run_fake_gis.py starts the service as a process and prints its ports.
"""

import base64
import http.client
import io
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import traceback
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import fake_geocoder as fg
import fake_photo as fp
import fake_webmap as fm
import gis_wire as w
import simulation as sim

DEFAULT_PATH = "/DurIvorure/Service.asmx"
SOAP_METHODS = ("GisPipe3", "GisPipeAccount", "PutCrashDump3", "PutLogFile")
FAULT_KINDS = ("http500", "no_result", "empty_result", "no_end_tag", "split_result", "bad_base64",
               "short", "payload", "damaged", "set_cookie", "stall", "refuse", "drop",
               "udp_silent", "udp_short", "udp_wrong_type", "udp_other_port", "endless")
SPLIT_AT = 10000


def _zip_one(name, content):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, content)
    return buf.getvalue()


def _account_command(data):
    """The command of an account frame; None when the frame does not parse."""
    try:
        return w.parse_account_frame(data)["command"]
    except Exception:
        return None


def _unzip_entry(blob, name):
    """Returns the entry's bytes, or None when the blob is no zip or lacks the entry."""
    try:
        with zipfile.ZipFile(io.BytesIO(blob)) as z:
            if z.testzip() is not None:
                return None
            for info in z.infolist():
                if info.filename.lower() == name.lower():
                    return z.read(info)
    except (zipfile.BadZipFile, OSError, ValueError):
        return None
    return None


# How often the serving loops look for a stop: a test waits this long at most for the fake to end.
POLL_INTERVAL = 0.02


class FakeGisService(fp.PhotoServiceMixin, fg.GeocoderMixin):
    def __init__(self, sign_key=bytes(range(16)), namespace="http://fake.test/gis/",
                 path=DEFAULT_PATH, proxy_user="proxyuser", proxy_password="proxypass", osm_page=None):
        self.sign_key = bytes(sign_key)
        self.namespace = namespace
        self.path = path
        self.proxy_user = proxy_user
        self.proxy_password = proxy_password
        self._lock = threading.Condition()
        self._release = threading.Event()
        self._held = 0              # replies held by a stall right now
        self._http = None
        self._proxy = None
        self._udp = None
        self._threads = []
        # The simulation's clock; tests hand in their own.
        self.clock = time.time
        # The map-page server of the web-map tabs, with tiles of the simulated streets.
        self.map_pages = fm.MapPages(osm_page=osm_page)
        self._reset_state()

    # -----------------------------------------------------------------------------------------
    # Life cycle

    def start(self):
        fake = self

        class SoapHandler(_SoapHandler):
            service = fake

        class ProxyHandler(_ProxyHandler):
            service = fake

        self._http = ThreadingHTTPServer(("127.0.0.1", 0), SoapHandler)
        self._http.daemon_threads = True
        self._proxy = ThreadingHTTPServer(("127.0.0.1", 0), ProxyHandler)
        self._proxy.daemon_threads = True
        self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._udp.bind(("127.0.0.1", 0))
        self._udp.settimeout(POLL_INTERVAL)
        self._running = True
        for target in (lambda: self._http.serve_forever(POLL_INTERVAL),
                       lambda: self._proxy.serve_forever(POLL_INTERVAL), self._udp_loop):
            t = threading.Thread(target=target, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        self._running = False
        self._release.set()
        for srv in (self._http, self._proxy):
            if srv:
                srv.shutdown()
                srv.server_close()
        for t in self._threads:
            t.join(timeout=2)
        if self._udp:
            self._udp.close()

    @property
    def http_port(self):
        return self._http.server_address[1]

    @property
    def proxy_port(self):
        return self._proxy.server_address[1]

    @property
    def udp_port(self):
        return self._udp.getsockname()[1]

    def ports(self):
        return {"http_port": self.http_port, "udp_port": self.udp_port,
                "proxy_port": self.proxy_port, "path": self.path,
                "control_url": "http://127.0.0.1:%d/control" % self.http_port}

    def _reset_state(self):
        self.trackers = {}          # id -> {"password", "kind", "flags"}
        self.sessions = set()
        self.next_session = 0x1000
        self.positions = {}         # id -> [(t, lat, lon, v1, v2)]
        self.sent_positions = {}    # id -> every position a map reply carried, in order
        self.fuel = {}              # id -> [(t, level)]
        self.commands = []          # encoded CClientCommand records
        self.map_text = ""
        self.server_time = None
        self.max_items = None
        self.stamp_escape = False
        self.accounts = {}          # name -> account dict
        self.alarm_db = None
        self.alarm_channels = {}    # alarm id -> the channel last registered for it
        self.channels = {}          # (alarm id, guid) -> every channel registered and not deleted
        self.next_alarm_id = 1
        self.tracker_info = {}      # id -> (version, record bytes)
        self.tracker_commands = []
        self.faults = []
        self.received = []
        self.uploads = []
        self.proxy_log = []
        self.udp_log = []
        self.simulation = None
        self.map_pages.set_streets(())
        self.map_polls = 0          # map requests answered
        self._reset_photos()
        self._reset_geocoder()
        self._release.clear()

    # -----------------------------------------------------------------------------------------
    # Control operations (also reachable as JSON through /control)

    def op_reset(self):
        with self._lock:
            self._release.set()
            self._reset_state()
        return True

    def op_ports(self):
        return self.ports()

    def op_add_tracker(self, id, password, kind="vehicle", flags=0):
        with self._lock:
            self.trackers[int(id)] = {"password": password, "kind": kind, "flags": int(flags)}
        return True

    def op_add_account(self, name, password, stamp=None, firms_gps_hex=None, rovers_hex=None,
                       clients=None, client_version=2):
        with self._lock:
            acc = self._account(name, create=True)
            acc["password"] = password
            acc["stamp"] = int(stamp) if stamp is not None else int(time.time())
            if firms_gps_hex is not None:
                content = bytes.fromhex(firms_gps_hex)
                acc["firms_gps"] = content
                acc["firms_zip"] = _zip_one("firms.gps", content)
            if rovers_hex is not None:
                acc["rovers"] = bytes.fromhex(rovers_hex)
            if clients is not None:
                body = struct.pack("<III", 1, client_version, len(clients))
                for c in clients:
                    body += w.make_client_record(*c)
                acc["clients"] = body
        return True

    def op_queue_positions(self, id, items):
        with self._lock:
            self.positions.setdefault(int(id), []).extend(tuple(int(x) for x in it) for it in items)
        return True

    def op_queue_positions_bulk(self, items_by_id):
        """queue_positions for many ids at once: {"id": [[t, lat, lon, v1, v2], ...], ...}."""
        with self._lock:
            for ident, items in items_by_id.items():
                self.positions.setdefault(int(ident), []).extend(tuple(int(x) for x in it) for it in items)
        return True

    def op_add_trackers(self, ids, password, kind="vehicle", flags=0):
        """add_tracker for many ids with one password."""
        for ident in ids:
            self.op_add_tracker(ident, password, kind, flags)
        return True

    def op_queue_fuel(self, id, samples):
        with self._lock:
            self.fuel.setdefault(int(id), []).extend(tuple(int(x) for x in s) for s in samples)
        return True

    def op_queue_command(self, kind, value=0, numbers=(), texts=()):
        with self._lock:
            self.commands.append(w.make_command(int(kind), int(value), list(numbers), list(texts)))
        return True

    def op_set_map_options(self, text=None, server_time=None, max_items=None, stamp_escape=None):
        with self._lock:
            if text is not None:
                self.map_text = text
            if server_time is not None:
                self.server_time = int(server_time)
            if max_items is not None:
                self.max_items = int(max_items) or None
            if stamp_escape is not None:
                self.stamp_escape = bool(stamp_escape)
        return True

    def op_set_tracker_info(self, id, version, record_hex):
        with self._lock:
            self.tracker_info[int(id)] = (int(version), bytes.fromhex(record_hex))
        return True

    def op_fault(self, kind, method=None, times=1, command=None, **params):
        """Queues a fault for the next matching exchange. method: a SOAP method name, "udp",
        or None for any SOAP call; command: only account frames of that command (so that one
        account call can be stalled while the others are answered). Parameters by kind: short cut=N; payload payload_hex=HEX;
        set_cookie cookie=TEXT; stall seconds=S; refuse message=TEXT; endless bytes=N (a body
        that does not end)."""
        if kind not in FAULT_KINDS:
            raise ValueError("unknown fault kind %s" % kind)
        with self._lock:
            self.faults.append({"kind": kind, "method": method, "times": int(times),
                                "command": None if command is None else int(command), **params})
        return True

    def op_simulate(self, streets, vehicles=(), count=20, seed=1, report_every=10,
                    parked_report_every=60, fuel_every=60, alarm_per_hour=0.05, spares=()):
        """Simulated vehicles drive the streets from now on (see simulation.py for the forms of
        streets and vehicles); spares (the same form) drive besides the first count listed.
        Their trackers are known to the logins (one listed without a password takes any) and to
        the tracker-info and tracker-command requests. Returns the simulated ids."""
        self.map_pages.set_streets(streets)
        streets = sim.load_streets(streets)
        vehicles = sim.load_vehicles(vehicles)
        spares = sim.load_vehicles(spares)
        with self._lock:
            self.simulation = sim.Simulation(
                streets, vehicles, self.clock(), count=count, seed=seed, report_every=report_every,
                parked_report_every=parked_report_every, fuel_every=fuel_every,
                alarm_per_hour=alarm_per_hour, spares=spares)
            for spec in self.simulation.specs:
                self.trackers[spec["id"]] = {"password": spec["password"], "kind": spec["kind"],
                                             "flags": 0}
            return [spec["id"] for spec in self.simulation.specs]

    def op_set_alarm_rate(self, alarm_per_hour):
        """Alarm button presses per simulated vehicle and hour from now on."""
        with self._lock:
            if self.simulation is None:
                raise ValueError("nothing is simulated")
            self._run_simulation()
            self.simulation.alarm_chance = float(alarm_per_hour) / 3600.0
        return True

    def op_wait_polls(self, count, timeout=10.0):
        """Blocks until at least count map requests have been answered; returns how many were."""
        deadline = time.monotonic() + float(timeout)
        with self._lock:
            while self.map_polls < int(count):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return self.map_polls

    def op_release(self):
        self._release.set()
        return True

    def op_held(self):
        """How many replies a stall holds right now: a client that gave up leaves its one held."""
        with self._lock:
            return self._held

    def op_received(self, since=0):
        with self._lock:
            return self.received[int(since):]

    def op_wait_requests(self, count, timeout=10.0):
        """Blocks until at least count SOAP requests have arrived; returns how many did."""
        deadline = time.monotonic() + float(timeout)
        with self._lock:
            while len(self.received) < int(count):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return len(self.received)

    def op_map_pages(self):
        """How many requests of each kind the map-page server answered (fake_webmap.py)."""
        return self.map_pages.served()

    def op_state(self):
        with self._lock:
            accounts = {}
            for name, a in self.accounts.items():
                accounts[name] = {
                    "password": a["password"], "stamp": a["stamp"],
                    "firms_gps_hex": a["firms_gps"].hex() if a["firms_gps"] is not None else None,
                    "rovers_hex": a["rovers"].hex() if a["rovers"] is not None else None,
                    "clients_hex": a["clients"].hex() if a["clients"] is not None else None}
            return {
                "accounts": accounts,
                "trackers": {str(k): v for k, v in self.trackers.items()},
                "sessions": sorted(self.sessions),
                "alarm_db": self.alarm_db,
                "alarm_channels": {str(k): v for k, v in self.alarm_channels.items()},
                "channels": [self.channels[k] for k in sorted(self.channels)],
                "tracker_commands": self.tracker_commands,
                "uploads": self.uploads,
                "proxy_log": self.proxy_log,
                "udp_log": self.udp_log,
                "pending_positions": {str(k): len(v) for k, v in self.positions.items()},
                "sent_positions": {str(k): v for k, v in self.sent_positions.items()},
                "pending_faults": len(self.faults)}

    def control(self, request):
        """Runs one control request given as a dict; returns the JSON-ready answer."""
        try:
            args = dict(request)
            op = args.pop("op")
            fn = getattr(self, "op_" + op, None)
            if fn is None:
                return {"ok": False, "error": "unknown op %s" % op}
            return {"ok": True, "result": fn(**args)}
        except Exception as e:  # the control client gets the reason
            return {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}

    # -----------------------------------------------------------------------------------------
    # Internals

    def _account(self, name, create=False):
        acc = self.accounts.get(name)
        if acc is None and create:
            acc = {"password": "", "stamp": 0, "firms_zip": None, "firms_gps": None,
                   "rovers": None, "clients": None}
            self.accounts[name] = acc
        return acc

    def _take_fault(self, method, command=None):
        with self._lock:
            for f in self.faults:
                if f["method"] is None and method == "udp":
                    continue
                if f.get("command") is not None and f["command"] != command:
                    continue
                if f["method"] is None or f["method"] == method:
                    f["times"] -= 1
                    if f["times"] <= 0:
                        self.faults.remove(f)
                    return dict(f)
        return None

    def _record(self, entry):
        with self._lock:
            entry["index"] = len(self.received)
            self.received.append(entry)
            self._lock.notify_all()

    def _new_session(self):
        self.next_session += 1
        self.sessions.add(self.next_session)
        return self.next_session

    def _tracker_ok(self, ident, crc):
        t = self.trackers.get(ident)
        if t is not None and t["password"] is None:  # a simulated tracker without a password
            return True
        return t is not None and w.crc32_text(t["password"]) == crc

    def _run_simulation(self):
        """Queues what the simulated vehicles reported up to now; keeps no more of it than a
        client could still ask for."""
        now = int(self.clock())
        for ident, (items, fuel) in self.simulation.advance(now).items():
            oldest = now - self.simulation.MAX_CATCH_UP_S
            self.positions[ident] = [x for x in self.positions.get(ident, []) if x[0] > oldest] + items
            self.fuel[ident] = [x for x in self.fuel.get(ident, []) if x[0] > oldest] + fuel

    def _simulated_tracker_info(self, ident, password):
        """(version, record) of a simulated tracker as the service knows it now; None for an id
        that is not simulated."""
        if self.simulation is None or self.simulation.vehicle(ident) is None:
            return None
        self._run_simulation()
        v = self.simulation.vehicle(ident)
        state = w.TRACKER_STATE_ALARM_PENDING if v.alarm_pending else 0
        return 7, w.make_tracker_record(ident, v.password if v.password is not None else password,
                                        v.last_message, v.first_message, state)

    # --- GisPipe3 ---------------------------------------------------------------------------

    def handle_packet(self, data, fault, summary):
        ptype = data[6] if len(data) > 6 else -1
        refuse = fault is not None and fault["kind"] == "refuse"
        with self._lock:
            if ptype == w.GIS_PACKET_LOGIN:
                p = w.parse_login_request(data)
                summary.update({"type": 0, "device_kind": p["device_kind"], "items": p["items"],
                                "checksum_ok": p["checksum_ok"], "length_ok": p["length_ok"]})
                st = [0 if refuse else int(self._tracker_ok(i, c)) for i, c in p["items"]]
                session = self._new_session() if any(st) else 0
                return w.make_login_reply(session, st)
            if ptype == w.GIS_PACKET_PASSWORD:
                p = w.parse_password_request(data)
                summary.update({"type": 9, "number": p["number"], "kind": p["kind"],
                                "new_password_hex": p["new_password_raw"].hex(),
                                "checksum_ok": p["checksum_ok"], "length_ok": p["length_ok"]})
                ok = not refuse and self._tracker_ok(p["number"], p["check"])
                if ok:
                    self.trackers[p["number"]]["password"] = p["new_password"]
                return w.make_password_reply(data, ok)
            if ptype == w.GIS_PACKET_CLIENT_LOG:
                p = w.parse_client_log(data)
                summary.update({"type": 17, "guid": w.guid_text(p["guid"]),
                                "client_text": p["client_text"],
                                "volume_serial": p["volume_serial"], "login_kind": p["login_kind"],
                                "vehicles": p["vehicles"], "phones": p["phones"],
                                "block_field": p["block_field"],
                                "checksum_ok": p["checksum_ok"], "length_ok": p["length_ok"]})
                items = p["vehicles"] + p["phones"]
                st = [2 if refuse or not self._tracker_ok(i, c) else 1 for i, c in items]
                flags = [self.trackers[i]["flags"] if i in self.trackers else 0 for i, _ in items]
                session = self._new_session()
                return w.make_client_log_reply(session, len(p["vehicles"]), len(p["phones"]), st,
                                               flags)
            if ptype == w.GIS_PACKET_MAP_REQUEST:
                p = w.parse_map_request(data)
                summary.update({"type": 19, "session": p["header"]["session"],
                                "session_ok": p["header"]["session"] in self.sessions,
                                "request_byte": p["request_byte"],
                                "request_word": p["request_word"],
                                "vehicles": p["vehicles"], "phones": p["phones"],
                                "length_field": p["header"]["length"],
                                "checksum_ok": p["checksum_ok"], "length_ok": p["length_ok"]})
                if fault is not None and fault["kind"] == "damaged":
                    return b"\xff\xff"  # 65535 entries announced, none sent
                if self.simulation is not None:
                    self._run_simulation()
                budget = self.max_items
                entries = []
                for ident, last, fuel_last in p["vehicles"] + p["phones"]:
                    queue = sorted(x for x in self.positions.get(ident, []) if x[0] > last)
                    if budget is not None:
                        queue = queue[:budget]
                        budget -= len(queue)
                    self.sent_positions.setdefault(ident, []).extend(queue)
                    # As the service does, a position goes only once the client's request
                    # says it has it: one sent to a client that ended before storing it
                    # comes again.
                    self.positions[ident] = [x for x in self.positions.get(ident, []) if x[0] > last]
                    fq = sorted(x for x in self.fuel.get(ident, []) if x[0] > fuel_last)
                    self.fuel[ident] = []
                    entries.append((ident, queue, fq))
                commands, self.commands = self.commands, []
                now = self.server_time if self.server_time is not None else int(self.clock())
                self.map_polls += 1
                self._lock.notify_all()
                return w.make_map_data(entries, now, self.map_text, commands,
                                       vehicle_count=len(p["vehicles"]))
        raise w.WireError("unknown packet type %d" % ptype)

    # --- GisPipeAccount ---------------------------------------------------------------------

    def handle_account(self, data, fault, summary):
        f = w.parse_account_frame(data)
        cmd = f["command"]
        summary.update({"command": cmd, "frame_version": f["version"], "account": f["account"],
                        "second_text": f["second_text"], "check": f["check"],
                        "blob_length": len(f["blob"]), "identifier": f["identifier"].hex(),
                        "trailing": f["trailing"]})
        reply = {"command": cmd, "result": 1, "message": "", "stamp": 0, "blob": b"",
                 "parameter": 0}
        with self._lock:
            acc = self.accounts.get(f["account"])
            if cmd == w.GIS_CMD_CREATE_ACCOUNT:
                if acc is not None:
                    reply.update(result=0, message="Учетная запись уже существует")
                else:
                    acc = self._account(f["account"], create=True)
                    acc["password"] = f["second_text"]
                    summary["password_crc_ok"] = w.crc32_text(f["second_text"]) == f["check"]
                    self._store_firms(acc, f["blob"], summary)
                    acc["stamp"] = int(time.time())
                    reply["stamp"] = acc["stamp"]
            elif cmd in (w.GIS_CMD_LOAD_ACCOUNT, w.GIS_CMD_SAVE_ACCOUNT,
                         w.GIS_CMD_GET_ACCOUNT_VERSION):
                if acc is None or w.crc32_text(acc["password"]) != f["check"]:
                    reply.update(result=0, message="Неверное имя учетной записи или пароль")
                elif cmd == w.GIS_CMD_LOAD_ACCOUNT:
                    reply.update(stamp=acc["stamp"], blob=acc["firms_zip"] or b"")
                elif cmd == w.GIS_CMD_SAVE_ACCOUNT:
                    if self._store_firms(acc, f["blob"], summary):
                        acc["stamp"] = max(int(time.time()), acc["stamp"] + 1)
                        reply["stamp"] = acc["stamp"]
                    else:
                        reply.update(result=0, message="Архив firms.gps повреждён")
                else:
                    reply["stamp"] = acc["stamp"]
            elif cmd == w.GIS_CMD_LOAD_ROVER_PARAMS:
                reply["blob"] = (acc or {}).get("rovers") or b""
            elif cmd in (w.GIS_CMD_SET_ROVER_INFO, w.GIS_CMD_SET_CLIENT_INFO):
                r = w.Reader(f["blob"])
                fmt, version, count = r.u32(), r.u32(), r.u32()
                summary.update({"list_format": fmt, "record_version": version, "count": count})
                acc = self._account(f["account"], create=True)
                acc["rovers" if cmd == w.GIS_CMD_SET_ROVER_INFO else "clients"] = f["blob"]
                reply["blob"] = struct.pack("<II", 1, count) + struct.pack("<H", 1) * count
            elif cmd == w.GIS_CMD_LOAD_CLIENT_INFO:
                reply["blob"] = (acc or {}).get("clients") or b""
            elif cmd == w.GIS_CMD_SAVE_ALARM_DB:
                content = _unzip_entry(f["blob"], "alarm.bin")
                summary["zip_ok"] = content is not None
                self.alarm_db = {"identifier": f["identifier"].hex(),
                                 "content_hex": content.hex() if content is not None else None}
            elif cmd == w.GIS_CMD_NEW_ALARM_ADDRESS:
                reply["parameter"] = self.next_alarm_id
                self.next_alarm_id += 1
            elif cmd in (w.GIS_CMD_SAVE_ALARM_ADDRESS, w.GIS_CMD_DELETE_ALARM_ADDRESS):
                ch = w.parse_channel(f["blob"])
                summary["channel"] = ch
                if fault is not None and fault["kind"] == "refuse":
                    pass  # a refused channel command changes nothing
                elif cmd == w.GIS_CMD_SAVE_ALARM_ADDRESS:
                    self.alarm_channels[ch["alarm_id"]] = ch
                    self.channels[(ch["alarm_id"], ch["guid"])] = ch
                else:
                    self.alarm_channels.pop(ch["alarm_id"], None)
                    self.channels.pop((ch["alarm_id"], ch["guid"]), None)
            elif cmd == w.GIS_CMD_GET_TRACKER_INFO:
                r = w.Reader(f["blob"])
                fmt, version, ident = r.u32(), r.u32(), r.u32()
                password = r.string()
                summary.update({"tracker_id": ident, "record_version": version})
                known = self.tracker_info.get(ident)
                if known is None:
                    known = self._simulated_tracker_info(ident, password)
                t = self.trackers.get(ident)
                if known is None or (t is not None and t["password"] not in (None, password)):
                    reply.update(result=0, message="Трекер не найден")
                else:
                    reply["blob"] = struct.pack("<II", 1, known[0]) + known[1]
            elif cmd == w.GIS_CMD_SEND_TRACKER_COMMAND:
                r = w.Reader(f["blob"])
                fmt, ident, code, arg = r.u32(), r.u32(), r.u16(), r.u32()
                entry = {"tracker_id": ident, "code": code, "argument": arg}
                self.tracker_commands.append(entry)
                summary.update(entry)
                if self.simulation is not None and code == w.TRACKER_COMMAND_CONFIRM_ALARM:
                    # Queued for the tracker's next message, not for what it sent before.
                    self._run_simulation()
                    self.simulation.confirm_alarm(ident)
            else:
                reply.update(result=0, message="Неизвестная команда %d" % cmd)
        if fault is not None and fault["kind"] == "refuse":
            reply.update(result=0, message=fault.get("message", ""), blob=b"")
        return w.make_account_frame(command=reply["command"], parameter=reply["parameter"],
                                    result=reply["result"], message=reply["message"],
                                    stamp=reply["stamp"], blob=reply["blob"],
                                    escape_stamp=self.stamp_escape)

    def _store_firms(self, acc, blob, summary):
        if not blob:
            summary["zip_ok"] = None
            return True
        content = _unzip_entry(blob, "firms.gps")
        summary["zip_ok"] = content is not None
        if content is None:
            return False
        acc["firms_zip"] = bytes(blob)
        acc["firms_gps"] = content
        return True

    # --- Uploads ----------------------------------------------------------------------------

    def handle_upload(self, method, data, params, fault, summary):
        entry = {"method": method, "str_guid": params.get("strGuid"), "length": len(data)}
        if method == "PutCrashDump3":
            try:
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    entry["entries"] = [i.filename for i in z.infolist()]
                    entry["zip_ok"] = z.testzip() is None
            except zipfile.BadZipFile:
                entry["entries"] = []
                entry["zip_ok"] = False
            entry["unzip_t"] = _unzip_test(data)
        else:
            entry["content_hex"] = data.hex()
        summary.update(entry)
        with self._lock:
            self.uploads.append(entry)
        ok = not (fault is not None and fault["kind"] == "refuse")
        return "true" if ok else "false"

    # --- Datagram login ---------------------------------------------------------------------

    def _udp_loop(self):
        while self._running:
            try:
                data, addr = self._udp.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            fault = self._take_fault("udp")
            summary = {"from_port": addr[1], "length": len(data)}
            try:
                reply = self.handle_packet(data, None, summary)
            except (w.WireError, struct.error) as e:
                summary["error"] = str(e)
                reply = None
            with self._lock:
                self.udp_log.append(summary)
                self._lock.notify_all()
            if reply is None or (fault and fault["kind"] == "udp_silent"):
                continue
            kind = fault["kind"] if fault else None
            if kind in ("udp_short", "udp_wrong_type", "udp_other_port"):
                # A reply the client must ignore; the genuine one follows unless told otherwise.
                bad = bytearray(reply)
                if kind == "udp_short":
                    bad = bad[:len(bad) - int(fault.get("cut", 1))]
                elif kind == "udp_wrong_type":
                    bad[6] = w.GIS_PACKET_CLIENT_LOG_REPLY
                else:
                    struct.pack_into("<I", bad, 7, 0xBAD)
                if kind == "udp_other_port":
                    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
                        other.bind(("127.0.0.1", 0))
                        other.sendto(bytes(bad), addr)
                else:
                    self._udp.sendto(bytes(bad), addr)
                if not fault.get("then_genuine", True):
                    continue
            self._udp.sendto(reply, addr)


def _unzip_test(data):
    """Runs `unzip -t` over the bytes; None when unzip is not installed."""
    if shutil.which("unzip") is None:
        return None
    fd, name = tempfile.mkstemp(suffix=".zip")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        r = subprocess.run(["unzip", "-t", name], capture_output=True, timeout=30)
        return {"ok": r.returncode == 0, "output": r.stdout.decode("utf-8", "replace")[-2000:]}
    finally:
        os.unlink(name)


class _SoapHandler(BaseHTTPRequestHandler):
    service = None
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _send(self, status, body, extra_headers=(), split=None, content_type="text/xml; charset=utf-8"):
        body = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for k, v in extra_headers:
            self.send_header(k, v)
        self.end_headers()
        if split:
            self.wfile.write(body[:split])
            self.wfile.flush()
            self.wfile.write(body[split:])
        else:
            self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def _send_endless(self, svc, limit):
        """A 200 reply whose body never ends (until the client hangs up, the release, or limit)."""
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"<x>" + b"A" * 65530 + b"</x>"
        sent = 0
        try:
            while sent < limit and not svc._release.is_set():
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True

    def _json(self, obj):
        body = json.dumps(obj).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        if self.path == "/control/ports":
            return self._json({"ok": True, "result": self.service.ports()})
        if self.service.serve_geocoder(self):
            return
        if self.path == "/Versions.htm":
            # As the demo's version server: a list that offers no update.
            return self._send(200, "")
        page = self.service.map_pages.answer(self.path, self.headers.get("Host", "127.0.0.1"))
        if page:
            status, content_type, body = page
            return self._send(status, body, content_type=content_type)
        self._send(404, "not found")

    def do_POST(self):
        svc = self.service
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/control":
            try:
                req = json.loads(body.decode("utf-8"))
            except ValueError as e:
                return self._json({"ok": False, "error": "bad JSON: %s" % e})
            return self._json(svc.control(req))
        entry = {"path": self.path, "cookie": self.headers.get("Cookie"),
                 "soap_action": self.headers.get("SOAPAction"),
                 "content_type": self.headers.get("Content-Type"),
                 "user_agent": self.headers.get("User-Agent"),
                 "proxy_authorization": self.headers.get("Proxy-Authorization"),
                 "via_proxy": self.headers.get("X-Fake-Proxy") == "1",
                 "http_version": self.request_version, "problems": []}
        try:
            self._soap(svc, body, entry)
        except Exception as e:  # a broken request gets a SOAP fault and is recorded
            entry["problems"].append("%s: %s" % (type(e).__name__, e))
            entry.setdefault("trace", traceback.format_exc())
            # A reply that fails after the request was recorded (a client that gave up on a
            # stalled answer) must not record it again, perhaps after a reset.
            if "index" not in entry:
                svc._record(entry)
            try:
                self._send(500, w.soap_fault(str(e)))
            except OSError:
                pass

    def _soap(self, svc, body, entry):
        if self.path == fp.PHOTO_PATH:
            return fp.serve_photo(self, svc, body, entry)
        if self.path != svc.path:
            raise w.WireError("unknown path %s" % self.path)
        method, namespace, params = w.parse_soap_request(body)
        entry["method"] = method
        entry["params"] = sorted(params)
        if method not in SOAP_METHODS:
            raise w.WireError("unknown method %s" % method)
        if namespace != svc.namespace:
            raise w.WireError("namespace %s" % namespace)
        if entry["soap_action"] != '"%s%s"' % (svc.namespace, method):
            raise w.WireError("SOAPAction %s" % entry["soap_action"])
        if entry["content_type"] != "text/xml; charset=utf-8":
            entry["problems"].append("content type %s" % entry["content_type"])
        data = w.b64_client(params.get("cIn", ""))
        digest = w.b64_client(params.get("cHash", ""))
        entry["request_hex"] = data.hex()
        entry["b64_layout_ok"] = w.b64_lines_ok(params.get("cIn", ""), data)
        entry["signature_ok"] = digest == w.sign(data, svc.sign_key)
        if not entry["signature_ok"]:
            raise w.WireError("bad signature")
        fault = svc._take_fault(method, _account_command(data) if method == "GisPipeAccount" else None)
        entry["fault"] = fault["kind"] if fault else None
        summary = {}
        entry["summary"] = summary
        if method == "GisPipe3":
            payload = svc.handle_packet(data, fault, summary)
            result = None
        elif method == "GisPipeAccount":
            payload = svc.handle_account(data, fault, summary)
            result = None
        else:
            payload = None
            result = svc.handle_upload(method, data, params, fault, summary)
        svc._record(entry)
        self._reply(svc, method, payload, result, fault)

    def _reply(self, svc, method, payload, result, fault):
        kind = fault["kind"] if fault else None
        headers = []
        split = None
        if kind == "stall":
            with svc._lock:
                svc._held += 1
            svc._release.wait(float(fault.get("seconds", 30)))
            with svc._lock:
                svc._held -= 1
        if kind == "drop":
            self.close_connection = True
            return
        if kind == "endless":
            return self._send_endless(svc, int(fault.get("bytes", 1 << 31)))
        if kind == "http500":
            return self._send(500, w.soap_fault("injected failure"))
        if kind == "set_cookie":
            headers.append(("Set-Cookie", fault.get("cookie", "ASP.NET_SessionId=fake1; path=/")))
        if payload is not None:
            if kind == "short":
                payload = payload[:max(0, len(payload) - int(fault.get("cut", 1)))]
            elif kind == "payload":
                payload = bytes.fromhex(fault.get("payload_hex", ""))
            result = base64.b64encode(payload).decode()
            if kind == "bad_base64":
                mid = len(result) // 2
                result = result[:mid] + "*" + result[mid:]
        if kind == "no_result":
            body = w.soap_reply(method, svc.namespace, "").replace(
                "<%sResult></%sResult>" % (method, method), "")
        elif kind == "empty_result":
            body = w.soap_reply(method, svc.namespace, "")
        elif kind == "no_end_tag":
            body = w.soap_reply(method, svc.namespace, result).replace(
                "</%sResult>" % method, "")
        else:
            body = w.soap_reply(method, svc.namespace, result)
        if kind == "split_result":
            tag = "<%sResult>" % method
            pos = body.index(tag)
            pad = SPLIT_AT - pos - len(tag) // 2
            body = body[:pos] + " " * max(pad, 0) + body[pos:]
            split = SPLIT_AT
        self._send(200, body, headers, split)


class _ProxyHandler(BaseHTTPRequestHandler):
    """A forward proxy for plain HTTP that demands Basic authentication and forwards only to
    the loopback address."""
    service = None
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _deny(self, status, text):
        body = text.encode()
        self.send_response(status)
        if status == 407:
            self.send_header("Proxy-Authenticate", 'Basic realm="fake"')
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        self._forward(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self._forward(self.rfile.read(length))

    def _forward(self, body):
        svc = self.service
        auth = self.headers.get("Proxy-Authorization")
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (svc.proxy_user, svc.proxy_password)).encode("cp1251")).decode()
        with svc._lock:
            svc.proxy_log.append({"path": self.path, "proxy_authorization": auth,
                                  "authorized": auth == expected})
        if auth != expected:
            return self._deny(407, "proxy authentication required")
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname not in ("127.0.0.1", "localhost"):
            return self._deny(403, "only loopback targets")
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-authorization", "proxy-connection", "connection")}
        headers["X-Fake-Proxy"] = "1"
        conn = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=60)
        try:
            target = url.path + ("?" + url.query if url.query else "")
            conn.request(self.command, target, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            self.send_response(resp.status)
            for k, v in resp.getheaders():
                if k.lower() not in ("connection", "transfer-encoding", "content-length"):
                    self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        finally:
            conn.close()
